#include "analysis/fields.hpp"
#include "analysis/groups.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

#include "analysis/holding.hpp"
#include "history/benchmarks_compare.hpp"
#include "history/rebuild.hpp"
#include "history/returns.hpp"
#include "ledger/accounts.hpp"
#include "markets/history.hpp"
#include "money/fxrates.hpp"
#include "money/metals.hpp"
#include "money/pair.hpp"
#include "text/i18n.hpp"
#include "valuation/calc.hpp"
#include "core/unvalued.hpp"

namespace groups {

namespace {

std::string acc_bucket(std::string_view kind) {
  for (const auto& [k, b] : rebuild::ACC_BUCKET)
    if (k == kind) return std::string(b);
  if (metals::is_metal(kind)) return "metals";
  return "cash";
}

bool mkt_known(std::string_view m) {
  for (const auto& [k, b] : rebuild::MKT_BUCKET)
    if (k == m) return true;
  return false;
}

json num_or_null(double x, bool has) { return has && std::isfinite(x) ? json(x) : json(nullptr); }


}  // namespace

std::string check(std::string_view bucket) {
  for (auto b : rebuild::BUCKETS)
    if (b == bucket) return std::string(bucket);
  throw checks::Refusal(i18n::t("Choose one of the asset groups"));
}

std::set<int64_t> outside(db::Conn& conn) {
  std::set<int64_t> out = accounts::payer_ids(conn);
  for (const auto& r : conn.all("SELECT id FROM balances WHERE bucket IN ('TR_CASH','US_CASH')")) out.insert(r.integer("id"));
  return out;
}

Refs refs(db::Conn& conn, std::string_view bucket_in, bool broker_cash) {
  const std::string bucket = check(bucket_in);
  const auto etf = calc::etfs_shared(conn);
  const std::set<int64_t> skip = broker_cash ? std::set<int64_t>{} : outside(conn);
  Refs out;
  for (const auto& r : conn.all("SELECT DISTINCT market, ticker FROM trades")) {
    const std::string m = r.str("market"), t = r.str("ticker");
    if (mkt_known(m) && calc::bucket_in(*etf, m, t) == bucket) out.insert("h:" + m + "/" + t);
  }
  for (const auto& r : conn.all("SELECT * FROM balances")) {
    std::string g = accounts::group_of(r);
    if (g.empty()) g = acc_bucket(r.str("bucket"));
    if (g == bucket && !skip.count(r.integer("id"))) out.insert("a:" + std::to_string(r.integer("id")));
  }
  return out;
}

json extras(db::Conn& conn, std::string_view bucket, double value, double u,
            const std::function<double(std::string_view)>& rate, std::optional<checks::Day> today_in,
            std::optional<double> held) {
  const checks::Day today = today_in ? *today_in : checks::today();
  const std::string t_iso = checks::iso(today);
  const std::string since = checks::iso(history::add_days(today, -365));
  const Refs rf = refs(conn, bucket, false);
  std::set<std::string> eur;
  for (const auto& r : conn.all("SELECT ticker FROM bonds WHERE currency='EUR'")) eur.insert(r.str("ticker"));
  double income = 0.0;
  for (const auto& ref : rf) {
    if (ref.rfind("h:", 0) == 0) {
      const size_t slash = ref.find('/', 2);
      const std::string m = ref.substr(2, slash - 2), t = ref.substr(slash + 1);
      const std::string cur = m == "EB" && eur.count(t) ? "EUR" : calc::cur_of(conn, m, t);
      const double k = rate(cur);
      income += k * conn.scalar("SELECT COALESCE(SUM(amount),0) FROM dividends WHERE market=? AND ticker=? AND "
                                "source='manual' AND substr(pay_date,1,10)>=? AND " +
                                    unvalued::fits_sql("amount"),
                                {m, t, since})
                        .get<double>();
      income += k * conn.scalar("SELECT COALESCE(SUM(qty*price),0) FROM trades WHERE market=? AND ticker=? AND "
                                "COALESCE(income,0)=1 AND substr(date,1,10)>=?",
                                {m, t, since})
                        .get<double>();
    } else if (ref.rfind("a:", 0) == 0) {
      const int64_t id = std::stoll(ref.substr(2));
      auto acc = conn.one("SELECT currency FROM balances WHERE id=?", {id});
      if (!acc) continue;
      income += rate(acc->str("currency")) *
                conn.scalar("SELECT COALESCE(SUM(amount),0) FROM account_tx WHERE account_id=? AND kind='interest' AND "
                            "substr(date,1,10)>=?",
                            {id, since})
                    .get<double>();
    }
  }
  const fxrates::Rates rates(conn);
  double in_t = 0, in_u = 0, out_t = 0, out_u = 0;
  std::optional<std::string> first;
  std::map<std::string, std::pair<double, double>> by_day;
  for (const auto& f : benchmarks::label_flows(conn, rf)) {
    if (f.amount == 0) continue;
    auto b = rates.both(f.amount, f.cur, f.day);
    if (!first || f.day < *first) first = f.day;
    auto& d = by_day[f.day];
    d.first += b.lira;
    d.second += b.usd;
    if (f.amount > 0) {
      in_t += b.lira;
      in_u += b.usd;
    } else {
      out_t -= b.lira;
      out_u -= b.usd;
    }
  }
  const double end = held ? *held : value;
  json mwr = nullptr;
  if (first && *first <= t_iso) {
    const int days = history::days_between(checks::day(*first), today);
    if (days >= 1) {
      returns::Flows ft, fu;
      for (const auto& [d, v] : by_day) {
        if (d > t_iso) continue;
        const double off = history::days_between(checks::day(*first), checks::day(d));
        ft.emplace_back(off, v.first);
        fu.emplace_back(off, v.second);
      }
      auto side = [&](const returns::Flows& fl, double v) {
        json m = returns::measure(0.0, fl, v, days);
        return json{{"pct", m["pct"]}, {"annual", m["annual"]}};
      };
      mwr = {{"since", *first}, {"to", t_iso}, {"days", days}, {"try", side(ft, end)}, {"usd", side(fu, end / u)}};
    }
  }
  json line = json::array();
  double rt = 0, ru = 0;
  for (const auto& [d, v] : by_day) {
    rt += v.first;
    ru += v.second;
    line.push_back({d, rt, ru});
  }
  return json{{"mwr", mwr},
              {"flow_line", line},
              {"income_12m", {{"try", income}, {"usd", income / u}}},
              {"income_yield", value > 0 ? json(income / value) : json(nullptr)},
              {"put_in", {{"try", in_t}, {"usd", in_u}}},
              {"taken_out", {{"try", out_t}, {"usd", out_u}}},
              {"first", first ? json(*first) : json(nullptr)}};
}

json& pair_sides(db::Conn& conn, json& out) {
  const pair::Pair p = pair::get(conn);
  if (p.main == pair::BASE[0] && p.beside == pair::BASE[1]) return out;
  const auto X = pair::x_of(conn);
  auto side = [&](const std::string& cur, const json& t, const json& u, const std::string& day) -> json {
    if (cur == "TRY") return t;
    if (cur == "USD" || !u.is_number()) return u;
    if (!X) return nullptr;
    auto x = (*X)(u.get<double>(), day);
    return x ? json(*x) : json(nullptr);
  };
  json hist = json::array();
  if (out.contains("history") && out["history"].is_array())
    for (const auto& pt : out["history"]) {
      const std::string d = pt[0].get<std::string>();
      hist.push_back({d, side(p.main, pt[1], pt[2], d), side(p.beside, pt[1], pt[2], d)});
    }
  out["history"] = hist;
  json fl = json::array();
  double pt_ = 0, pu = 0, rm = 0, rb = 0;
  if (out.contains("flow_line") && out["flow_line"].is_array())
    for (const auto& pt : out["flow_line"]) {
      const std::string d = pt[0].get<std::string>();
      const double t = pt[1].is_number() ? pt[1].get<double>() : 0.0, u = pt[2].is_number() ? pt[2].get<double>() : 0.0;
      const json st = t - pt_, su = u - pu;
      pt_ = t;
      pu = u;
      json m = side(p.main, st, su, d), b = side(p.beside, st, su, d);
      rm += m.is_number() ? m.get<double>() : 0.0;
      rb += b.is_number() ? b.get<double>() : 0.0;
      fl.push_back({d, rm, rb});
    }
  out["flow_line"] = fl;
  auto pcts = [&](json& r) {
    for (const char* k : {"pl_pct", "total_pct"}) {
      const std::string ku = std::string(k) + "_usd";
      if (!r.contains(k) || !r.contains(ku)) continue;
      const json lira = r[k], dollar = r[ku];
      r[k] = p.main == "TRY" ? lira : dollar;
      r[ku] = p.beside == "TRY" ? lira : dollar;
    }
  };
  pcts(out);
  if (out.contains("rows") && out["rows"].is_array())
    for (auto& r : out["rows"]) pcts(r);
  return out;
}

json page(db::Conn& conn, std::string_view bucket_in, const json& rows) {
  const std::string bucket = check(bucket_in);
  const auto h = calc::holdings(conn);
  const calc::FxSnapshot& fx = h->fx;
  const double u = fx.usdtry;
  auto rate = [&fx](std::string_view code) { return calc::rate(fx, code.empty() ? "USD" : code); };
  const auto etf = calc::etfs_shared(conn);
  std::vector<const json*> members;
  for (const auto& r : rows)
    if (fields::text(r, "bucket") == bucket) members.push_back(&r);
  const std::set<int64_t> left_out = outside(conn);
  const auto then = holding::then_values(conn);

  // Ledger figures per holding in TRY and USD: pl, cost, realized, dividends, invested.
  struct Fig {
    std::array<std::array<double, 5>, 2> c{};
  };
  std::map<std::pair<std::string, std::string>, Fig> ledger;
  std::vector<std::pair<std::string, std::string>> made;
  for (const auto& [market, b] : rebuild::MKT_BUCKET) {
    const json pos = calc::positions(conn, market);
    for (const char* list : {"open", "closed"}) {
      if (!pos.contains(list)) continue;
      for (const auto& rec : pos[list]) {
        const std::string t = fields::text(rec, "ticker");
        if (calc::bucket_in(*etf, market, t) != bucket) continue;
        std::string cur = rec.contains("currency") && rec["currency"].is_string() ? rec["currency"].get<std::string>() : "";
        if (cur.empty()) cur = calc::cur_of(conn, market, t);
        const bool open = std::string_view(list) == "open";
        const std::array<double, 5> own = {open ? fields::num(rec, "pl") : 0.0, open ? fields::num(rec, "cost_basis") : 0.0,
                                           fields::num(rec, "realized"), fields::num(rec, "dividends"),
                                           holding::invested(conn, market, t)};
        auto key = std::make_pair(std::string(market), t);
        if (!ledger.count(key)) made.push_back(key);
        Fig& f = ledger[key];
        for (int i = 0; i < 2; ++i) {
          const char* disp = i == 0 ? "TRY" : "USD";
          std::array<double, 5> src = own;
          double factor = 1.0;
          if (cur != disp) {
            auto tv = then->rows.find(key);
            if (tv != then->rows.end() && tv->second.contains(disp)) {
              const json& r = tv->second[disp];
              src = {fields::num(r, "pl"), fields::num(r, "cost"), fields::num(r, "realized"), fields::num(r, "dividends"), fields::num(r, "invested")};
            } else {
              factor = i == 0 ? rate(cur) : rate(cur) / u;
            }
          }
          for (int k = 0; k < 5; ++k) f.c[i][k] += src[k] * factor;
        }
      }
    }
  }
  double value = 0, day_now = 0, day_prev = 0;
  std::array<double, 2> unreal{}, cost{}, realized{}, divs{}, bought{};
  int n_pl = 0, n_hold = 0, n_acc = 0;
  double weight = 0;
  std::set<std::pair<std::string, std::string>> no_price;
  std::vector<json> list;
  for (const json* rp : members) {
    const json& r = *rp;
    const bool pos = fields::text(r, "kind") == "stock";
    const bool bal = fields::text(r, "kind") == "balance";
    pos ? ++n_hold : ++n_acc;
    const auto key = std::make_pair(fields::text(r, "market"), fields::text(r, "ticker"));
    const Fig* lf = nullptr;
    if (pos)
      if (auto it = ledger.find(key); it != ledger.end()) lf = &it->second;
    const bool priced = r.contains("price") && r["price"].is_number();
    std::optional<std::array<double, 2>> pl;
    if (pos && priced && lf) pl = std::array<double, 2>{lf->c[0][0], lf->c[1][0]};
    else if (bal && r.contains("pl") && r["pl"].is_number()) pl = std::array<double, 2>{r["pl"].get<double>(), r["pl"].get<double>() / u};
    const double vt = fields::num(r, "value_try");
    value += vt;
    weight += fields::num(r, "weight");
    if (pl) {
      for (int i = 0; i < 2; ++i) {
        unreal[i] += (*pl)[i];
        cost[i] += pos ? lf->c[i][1] : (i == 0 ? fields::num(r, "cost_basis") : fields::num(r, "cost_basis") / u);
      }
      ++n_pl;
    }
    if (pos && !pl) no_price.insert(key);
    if (bal && pl) {
      double b = fields::num(r, "cost_basis");
      if (metals::is_metal(fields::text(r, "balance_bucket")))
        b = conn.scalar("SELECT COALESCE(SUM(amount*price),0) FROM account_tx WHERE account_id=? AND amount>0 AND "
                        "price IS NOT NULL",
                        {r.contains("id") && r["id"].is_number_integer() ? r["id"].get<int64_t>() : int64_t{0}})
                .get<double>();
      bought[0] += b;
      bought[1] += b / u;
    }
    if (bal) {
      realized[0] += fields::num(r, "realized");
      realized[1] += fields::num(r, "realized") / u;
    }
    const bool moves = (pos && priced) || (bal && bucket == "metals");
    const json dp = r.value("day_pct", json(nullptr));
    if (moves && dp.is_number() && std::isfinite(dp.get<double>()) && dp.get<double>() > -1) {
      day_now += vt;
      day_prev += vt / (1 + dp.get<double>());
    }
    json m = {{"kind", r.value("kind", json(nullptr))},   {"market", r.value("market", json(nullptr))},
              {"ticker", r.value("ticker", json(nullptr))}, {"id", r.value("id", json(nullptr))},
              {"label", r.value("label", json(nullptr))},   {"currency", r.value("currency", json(nullptr))},
              {"value_try", vt},                           {"value_usd", vt / u},
              {"weight", r.value("weight", json(nullptr))}};
    m["pl_try"] = pl ? json((*pl)[0]) : json(nullptr);
    m["pl_usd"] = pl ? json((*pl)[1]) : json(nullptr);
    json pct[2] = {nullptr, nullptr};
    if (pl && pos)
      for (int i = 0; i < 2; ++i) pct[i] = lf->c[i][1] > 0 ? json((*pl)[i] / lf->c[i][1]) : json(nullptr);
    else if (pl)
      pct[0] = pct[1] = r.value("pl_pct", json(nullptr));
    m["pl_pct"] = pct[0];
    m["pl_pct_usd"] = pct[1];
    json tot[2] = {nullptr, nullptr}, tpct[2] = {nullptr, nullptr};
    if (pos && pl)
      for (int i = 0; i < 2; ++i) {
        const double t = (*pl)[i] + lf->c[i][2] + lf->c[i][3];
        tot[i] = t;
        tpct[i] = lf->c[i][4] > 0 ? json(t / lf->c[i][4]) : json(nullptr);
      }
    m["total_try"] = tot[0];
    m["total_usd"] = tot[1];
    m["total_pct"] = tpct[0];
    m["total_pct_usd"] = tpct[1];
    m["day_pct"] = moves ? dp : json(nullptr);
    list.push_back(std::move(m));
  }
  for (const auto& key : made) {
    const Fig& f = ledger[key];
    for (int i = 0; i < 2; ++i) {
      realized[i] += f.c[i][2];
      divs[i] += f.c[i][3];
      if (!no_price.count(key)) bought[i] += f.c[i][4];
    }
  }
  // The value line from one point before the group first held anything.
  json hist = json::array();
  {
    std::vector<json> pts;
    for (const auto& p : rebuild::history(conn)) {
      if (!p.contains("buckets") || !p["buckets"].is_object() || !p["buckets"].contains(bucket)) continue;
      const json& b = p["buckets"][bucket];
      pts.push_back({p["date"], b.value("try", json(nullptr)), b.value("usd", json(nullptr))});
    }
    size_t i = pts.size();
    for (size_t k = 0; k < pts.size(); ++k)
      if (pts[k][1].is_number() && std::abs(pts[k][1].get<double>()) > 0.005) {
        i = k;
        break;
      }
    if (i < pts.size())
      for (size_t k = i == 0 ? 0 : i - 1; k < pts.size(); ++k) hist.push_back(pts[k]);
  }
  std::stable_sort(list.begin(), list.end(),
                   [](const json& a, const json& b) { return a["value_try"].get<double>() > b["value_try"].get<double>(); });
  double held = value;
  for (const json* rp : members)
    if (fields::text(*rp, "kind") == "balance" && (*rp)["id"].is_number_integer() && left_out.count((*rp)["id"].get<int64_t>()))
      held -= fields::num(*rp, "value_try");
  const bool has_pl = n_pl > 0;
  std::array<double, 2> total{};
  for (int i = 0; i < 2; ++i) total[i] = unreal[i] + realized[i] + divs[i];
  auto pair_of = [](double t, double u2, bool has) { return json{{"try", num_or_null(t, has)}, {"usd", num_or_null(u2, has)}}; };
  json out = {{"bucket", bucket}};
  std::string name;
  for (const auto& [id, n] : calc::BUCKET_NAMES)
    if (id == bucket) name = i18n::t(n);
  out["name"] = name;
  out["value"] = pair_of(value, value / u, true);
  out["cost"] = pair_of(cost[0], cost[1], has_pl);
  out["unrealized"] = pair_of(unreal[0], unreal[1], has_pl);
  out["pl_pct"] = has_pl && cost[0] > 0 ? json(unreal[0] / cost[0]) : json(nullptr);
  out["pl_pct_usd"] = has_pl && cost[1] > 0 ? json(unreal[1] / cost[1]) : json(nullptr);
  out["realized"] = pair_of(realized[0], realized[1], true);
  out["dividends"] = pair_of(divs[0], divs[1], true);
  out["total"] = pair_of(total[0], total[1], true);
  out["total_pct"] = bought[0] > 0 ? json(total[0] / bought[0]) : json(nullptr);
  out["total_pct_usd"] = bought[1] > 0 ? json(total[1] / bought[1]) : json(nullptr);
  out["invested"] = pair_of(bought[0], bought[1], bought[0] > 0);
  out["day"] = pair_of(day_now - day_prev, (day_now - day_prev) / u, day_prev > 0);
  out["day_pct"] = day_prev > 0 ? json(day_now / day_prev - 1) : json(nullptr);
  out["weight"] = weight;
  out["holdings"] = n_hold;
  out["accounts"] = n_acc;
  out["since"] = hist.empty() ? json(nullptr) : hist[0][0];
  out["history"] = hist;
  out["rows"] = list;
  const json more = extras(conn, bucket, value, u, rate, std::nullopt, held);
  for (const auto& [k, v] : more.items()) out[k] = v;
  return pair_sides(conn, out);
}

}  // namespace groups
