// The holdings table: position rows, account rows and the summary by market;
// and the costs of precious-metal accounts.
#include "core/unvalued.hpp"
#include "core/cache.hpp"
#include "ledger/accounts.hpp"
#include "money/currency.hpp"
#include "plans/retire.hpp"
#include "plans/usplan.hpp"
#include "valuation/calc_nb.hpp"

namespace calc {

json Holdings::to_json() const {
  return {{"rows", rows}, {"total_try", total_try}, {"fx", fx.to_json()}, {"summary", summary}, {"since", since}};
}

namespace {

MetalCosts read_metal_costs(db::Conn& conn) {
  std::string how = cost_method(conn);
  bool fifo = how == "fifo";
  std::string sql =
      "SELECT t.account_id, t.amount, t.price FROM account_tx t JOIN balances b ON b.id=t.account_id "
      "WHERE b.bucket IN (";
  db::Params p;
  for (size_t i = 0; i < METALS.size(); ++i) {
    sql += i ? ",?" : "?";
    p.emplace_back(std::string(METALS[i]));
  }
  sql += ") ORDER BY t.date, t.id";
  MetalCosts out;
  std::map<int64_t, Lots> lots;
  conn.each(sql, p, [&](const db::Row& r) {
    int64_t id = r.integer("account_id");
    MetalCost& c = out[id];
    double q = r.num("amount");
    std::optional<double> price;
    if (r["price"].is_number()) price = r["price"].get<double>();
    if (!fifo) {
      if (q > 0) {
        c.qty += q;
        if (price)
          c.cost += q * *price;
        else
          c.unknown += q;
      } else if (q < 0 && c.qty > 1e-12) {
        double s = std::min(-q, c.qty);
        double known = c.qty - c.unknown;
        double share = known / c.qty;
        double avg = known > 1e-12 ? c.cost / known : 0.0;
        double ks = s * share;
        if (price) c.realized += ks * (*price - avg);
        c.cost -= ks * avg;
        c.unknown -= s - ks;
        c.qty -= s;
      }
      return;
    }
    Lots& l = lots.try_emplace(id, "fifo").first->second;
    if (q > 0) {
      l.buy(q, price ? std::optional<double>(q * *price) : std::nullopt);
    } else if (q < 0 && l.qty > 1e-12) {
      double s = std::min(-q, l.qty);
      auto [took, unk] = l.take(s);
      if (price) c.realized += (s - unk) * *price - took;
      c.unknown -= unk;
    }
    c.qty = l.qty;
    c.cost = l.cost;
    if (q > 0 && !price) c.unknown += q;
  });
  for (auto& [id, c] : out) {
    double known = c.qty - c.unknown;
    if (known > 1e-12) c.avg_cost = c.cost / known;
    if (c.unknown < 1e-09) c.unknown = 0.0;
  }
  return out;
}

const auto METAL_COSTS = cache::memo("calc.metal_costs", &read_metal_costs);

json opt(const std::optional<double>& v) { return v ? json(*v) : json(nullptr); }

struct Builder {
  db::Conn& conn;
  Holdings t;
  std::optional<double> base;
  // Each market's table once per build, also where nothing is shared.
  std::map<std::string, std::shared_ptr<const json>, std::less<>> pos_;

  std::shared_ptr<const json> pos(std::string_view m) {
    auto it = pos_.find(m);
    if (it == pos_.end()) it = pos_.emplace(std::string(m), positions_shared(conn, m)).first;
    return it->second;
  }

  void add(json row) {
    double vt = row["value_try"].get<double>();
    row["value_usd"] = vt / t.fx.usdtry;
    bool outside = row.contains("outside") && row["outside"].is_boolean() && row["outside"].get<bool>();
    row["weight"] = base && !outside ? json(vt / *base) : json(nullptr);
    t.rows.push_back(std::move(row));
  }

  json summary_of(const json& pos, const char* cur) {
    return {{"unrealized", pos["unrealized"]},
            {"realized", pos["realized"]},
            {"dividends", pos["dividends"]},
            {"cost", pos["total_cost"]},
            {"currency", cur}};
  }

  void positions() {
    std::map<std::pair<std::string, std::string>, json, std::less<>> quotes;
    unvalued::name_stored(conn);
    conn.each("SELECT * FROM quotes WHERE " + unvalued::fits_sql("price"), {}, [&](const db::Row& r) {
      quotes[{r.str("market"), r.str("symbol")}] = r.object();
    });
    auto bonds = bond_info(conn);
    std::set<std::pair<std::string, std::string>, std::less<>> drip;
    conn.each("SELECT market, ticker FROM drip WHERE enabled=1", {},
              [&](const db::Row& r) { drip.emplace(r.str("market"), r.str("ticker")); });
    auto etf = etfs_shared(conn);
    auto own_exposure = nb::exposures(conn);
    const double usd = t.fx.usdtry, eur = t.fx.eurtry;
    struct M {
      const char* code;
      const char* cur;
      double rate;
    };
    const M markets[] = {{"TR", "TRY", 1.0}, {"US", "USD", usd}, {"CR", "USD", usd}, {"EB", "USD", usd}, {"FN", "TRY", 1.0}};
    static const json EMPTY = json::object();
    for (const M& m : markets) {
      auto pos = this->pos(m.code);
      for (const json& p : (*pos)["open"]) {
        std::string tk = p["ticker"].get<std::string>();
        auto qi = quotes.find(std::pair<std::string, std::string>(m.code, tk));
        const json& q = qi == quotes.end() ? EMPTY : qi->second;
        std::string cur = m.cur;
        double rate = m.rate;
        json bond = nullptr;
        if (std::string_view(m.code) == "EB") {
          cur = p["currency"].get<std::string>();
          rate = cur == "EUR" ? eur : usd;
          auto bi = bonds->find(tk);
          if (bi != bonds->end()) bond = bi->second;
        }
        double value = p["value"].get<double>();
        json row;
        row["bucket"] = bucket_in(*etf, m.code, tk);
        std::string_view mk = m.code;
        row["instrument"] = mk == "EB" ? "bond" : mk == "CR" ? "coin" : mk == "FN" ? "fund"
                            : etf->count({std::string(m.code), tk})      ? "etf"
                                                            : "stock";
        row["kind"] = "stock";
        row["market"] = m.code;
        row["ticker"] = tk;
        row["label"] = tk;
        row["currency"] = cur;
        row["qty"] = p["qty"];
        row["accrued"] = p.contains("accrued") ? p["accrued"] : json(0.0);
        row["clean_value"] = p.contains("clean_value") ? p["clean_value"] : p["value"];
        row["avg_cost"] = p["avg_cost"];
        row["price"] = p["price"];
        row["price_ts"] = q.contains("ts") ? q["ts"] : json(nullptr);
        row["price_source"] = q.contains("source") ? q["source"] : json(nullptr);
        row["manual"] = q.contains("manual") && q["manual"].is_number() ? q["manual"] : json(0);
        row["value_native"] = value;
        row["value_try"] = value * rate;
        row["cost_basis"] = p["cost_basis"];
        row["pl"] = p["pl"];
        row["pl_pct"] = p["pl_pct"];
        row["realized"] = p["realized"];
        row["total_return"] = p["total_return"];
        row["drip"] = drip.count({m.code, tk}) > 0;
        row["bond"] = bond;
        row["dividends"] = p["dividends"];
        row["missing_price"] = p["missing_price"];
        row["exposure"] = nb::exposure_of(own_exposure, m.code, tk, *etf);
        add(std::move(row));
      }
    }
    for (const M& m : markets) {
      auto pos = this->pos(m.code);
      if (std::string_view(m.code) != "EB") {
        t.summary[m.code] = summary_of(*pos, m.cur);
        continue;
      }
      double un = 0.0, rl = 0.0, dv = 0.0, cost = 0.0;
      auto k = [&](const json& p) { return cur_of(conn, "EB", p["ticker"].get<std::string>()) == "EUR" ? t.fx.eurusd : 1.0; };
      for (const auto& p : (*pos)["open"]) {
        un += p["pl"].get<double>() * k(p);
        cost += p["cost_basis"].get<double>() * k(p);
      }
      for (const char* part : {"open", "closed"})
        for (const auto& p : (*pos)[part]) {
          rl += p["realized"].get<double>() * k(p);
          dv += p["dividends"].get<double>() * k(p);
        }
      t.summary["EB"] = {{"unrealized", un}, {"realized", rl}, {"dividends", dv}, {"cost", cost}, {"currency", "USD"}};
    }
  }

  json& metal_summary() {
    if (!t.summary.contains("METAL"))
      t.summary["METAL"] = {{"unrealized", 0.0}, {"realized", 0.0}, {"dividends", 0.0}, {"cost", 0.0}, {"currency", "TRY"}};
    return t.summary["METAL"];
  }

  // (bucket, rate) of an account kind; nullopt for a kind the table lacks.
  std::optional<std::pair<std::string, double>> kind_of(std::string_view k, std::string_view cur) {
    const FxSnapshot& f = t.fx;
    auto in = [&](const auto& list) {
      for (auto x : list)
        if (x == k) return true;
      return false;
    };
    if (in(TRY_B)) return std::pair<std::string, double>{"cash", 1.0};
    if (in(USD_B)) return std::pair<std::string, double>{"cash", f.usdtry};
    if (in(EUR_B)) return std::pair<std::string, double>{"cash", f.eurtry};
    for (const auto& d : currency::deposit_types())
      if (d.code == k) return std::pair<std::string, double>{"cash", f.find(d.currency).value_or(0.0)};
    if (metals::is_metal(k)) return std::pair<std::string, double>{"metals", f.metal(k)};
    if (k == "BOND_USD") return std::pair<std::string, double>{"eurobond", f.usdtry};
    if (k == "BOND_OTHER_TRY") return std::pair<std::string, double>{"eurobond", 1.0};
    if (k == "CRYPTO_USD") return std::pair<std::string, double>{"crypto", f.usdtry};
    if (k == "TR_CASH") return std::pair<std::string, double>{"tr", 1.0};
    if (k == "US_CASH") return std::pair<std::string, double>{"us", f.usdtry};
    if (k == "US_RET") return std::pair<std::string, double>{"retirement", f.usdtry};
    if (k == "RET") return std::pair<std::string, double>{"retirement", rate(f, cur)};
    if (k == "PROPERTY") return std::pair<std::string, double>{"property", rate(f, cur)};
    return std::nullopt;
  }

  void accounts_rows(bool property_counted) {
    std::map<int64_t, json> plans;
    for (const auto& p : nb::pension_plans(conn)) plans[p["account_id"].get<int64_t>()] = p;
    std::optional<std::map<int64_t, json>> props;
    std::optional<std::map<int64_t, json>> us_records;
    std::shared_ptr<const MetalCosts> costs;
    conn.each("SELECT * FROM balances ORDER BY id", {}, [&](const db::Row& r) {
      if (!unvalued::figure(r["amount"], true)) {
        unvalued::note("balances", r.integer("id"), "amount");
        return;
      }
      int64_t id = r.integer("id");
      std::string k = r.str("bucket");
      double amount = r.num("amount");
      if ((k == "TRY_FUND" || k == "USD_FUND" || k == "EUR_FUND") && std::abs(amount) < 0.005) return;
      if (k == "BES") {
        const json& s = plans[id];
        json split = nb::pension_split(conn, s);
        json row;
        row["bucket"] = "retirement";
        row["kind"] = "pension";
        row["id"] = id;
        row["account_id"] = id;
        row["market"] = nullptr;
        row["ticker"] = nullptr;
        row["label"] = r["label"];
        row["currency"] = "TRY";
        row["value_native"] = s["value"];
        row["value_try"] = s["value"];
        row["balance_bucket"] = "BES";
        row["updated"] = r["updated"];
        row["exposure"] = nullptr;
        row["split"] = split;
        for (const char* key : {"set_up", "paid_in", "accessible", "own_value", "state_value", "source", "next_due", "holder"})
          row[key] = s[key];
        add(std::move(row));
        return;
      }
      std::string cur = r.str("currency");
      auto kr = kind_of(k, cur);
      // A kind the table does not know still shows, at its own currency.
      std::string bucket = kr ? kr->first : "cash";
      double rate_ = kr ? kr->second : rate(t.fx, cur);
      std::string g = nb::row_group(r);
      if (!g.empty()) bucket = g;
      json extra = json::object();
      bool metal = metals::is_metal(k);
      if (metal) {
        if (!costs) costs = metal_costs(conn);
        auto ci = costs->find(id);
        MetalCost c = ci == costs->end() ? MetalCost{} : ci->second;
        double v = amount * rate_;
        bool known = c.unknown == 0.0;
        std::optional<double> pl, pct;
        if (known && rate_ != 0.0) pl = v - c.cost;
        if (known && rate_ != 0.0 && c.cost > 0) pct = (v - c.cost) / c.cost;
        extra["avg_cost"] = opt(c.avg_cost);
        extra["cost_basis"] = known ? json(c.cost) : json(nullptr);
        extra["realized"] = c.realized;
        extra["cost_unknown"] = c.unknown != 0.0 ? json(c.unknown) : json(nullptr);
        extra["pl"] = opt(pl);
        extra["pl_pct"] = opt(pct);
        json& ms = metal_summary();
        ms["realized"] = ms["realized"].get<double>() + c.realized;
        if (pl) {
          ms["unrealized"] = ms["unrealized"].get<double>() + *pl;
          ms["cost"] = ms["cost"].get<double>() + c.cost;
        }
      }
      if (k == "PROPERTY") {
        if (!props) props = nb::realestate_details(conn);
        auto pi = props->find(id);
        json p = pi == props->end() ? json::object() : pi->second;
        json kindv = p.contains("kind") && p["kind"].is_string() && !p["kind"].get<std::string>().empty() ? p["kind"] : json("home");
        extra["property"] = {{"kind", kindv},
                             {"bought", p.contains("bought") ? p["bought"] : json(nullptr)},
                             {"area", p.contains("area") ? p["area"] : json(nullptr)},
                             {"sell_at_fire", p.contains("sell_at_fire") && p["sell_at_fire"].is_number() &&
                                                  p["sell_at_fire"].get<double>() != 0}};
        bool has = p.contains("cost") && p["cost"].is_number() && p["cost"].get<double>() != 0.0;
        double c = has ? p["cost"].get<double>() : 0.0;
        extra["cost_basis"] = has ? json(c * rate_) : json(nullptr);
        extra["pl"] = has ? json((amount - c) * rate_) : json(nullptr);
        extra["pl_pct"] = has ? json((amount - c) / c) : json(nullptr);
        extra["outside"] = !property_counted;
      }
      if (k == "US_RET") {
        if (!us_records) us_records = retire::records(conn, "US");
        auto ri = us_records->find(id);
        std::optional<json> rec;
        if (ri != us_records->end()) rec = ri->second;
        json plan = nullptr;
        if (rec) {
          std::string pk = (*rec)["kind"].is_string() ? (*rec)["kind"].get<std::string>() : "OTHER";
          std::string tax = pk == "ROTH401K" || pk == "ROTHIRA" ? "roth" : pk == "HSA" ? "hsa" : "pre";
          const json& d = (*rec)["data"];
          plan = {{"plan", pk}, {"label", pk}, {"tax", tax},
                  {"employer", d.is_object() && d.contains("employer") ? d["employer"] : json(nullptr)}};
        }
        extra["plan"] = plan;
        extra["set_up"] = usplan::setup_of(rec).has_value();
        json split = nb::us_plan_split(conn, id, amount * rate_);
        if (!split.is_null()) extra["split"] = std::move(split);
      }
      json row;
      row["bucket"] = bucket;
      row["kind"] = "balance";
      row["id"] = id;
      row["market"] = nullptr;
      row["ticker"] = nullptr;
      row["label"] = accounts::shown_label(k, r.str("label"));
      row["currency"] = r["currency"];
      row["unit_price"] = metal ? json(rate_) : json(nullptr);
      row["value_native"] = amount;
      row["value_try"] = amount * rate_;
      row["balance_bucket"] = k;
      row["updated"] = r["updated"];
      row["exposure"] = nb::of_balance(k);
      for (auto& [key, v] : extra.items()) row[key] = v;
      if (nb::broker_cash(k, bucket)) row["broker_cash"] = true;
      add(std::move(row));
    });
  }
};

Holdings build(db::Conn& conn, const NetWorth* given) {
  NetWorth own;
  if (!given) own = networth(conn);
  const NetWorth& nw = given ? *given : own;
  Builder b{conn, {}, std::nullopt, {}};
  b.t.fx = nw.fx;
  b.t.total_try = nw.total_try;
  if (std::abs(nw.total_try) > 0.005) b.base = nw.total_try;
  b.positions();
  b.accounts_rows(nw.property_counted);
  b.metal_summary();
  json a = conn.scalar("SELECT MIN(date) FROM trades"), c = conn.scalar("SELECT MIN(date) FROM account_tx");
  std::optional<std::string> since;
  for (const json* d : {&a, &c})
    if (!d->is_null()) {
      std::string s = d->is_string() ? d->get<std::string>().substr(0, 10) : d->dump();
      if (!since || s < *since) since = s;
    }
  b.t.since = since ? json(*since) : json(nullptr);
  return std::move(b.t);
}

Holdings shared_table(db::Conn& conn) { return build(conn, nullptr); }

const auto HOLDINGS = cache::memo("calc._holdings_shared", &shared_table);

}  // namespace

std::shared_ptr<const MetalCosts> metal_costs(db::Conn& conn) { return METAL_COSTS(conn); }

std::shared_ptr<const Holdings> holdings(db::Conn& conn) { return HOLDINGS(conn); }

Holdings holdings(db::Conn& conn, const NetWorth& now) { return build(conn, &now); }

}  // namespace calc
