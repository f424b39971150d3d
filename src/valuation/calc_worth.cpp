// Net worth by class and the allocation by bucket.
#include "core/unvalued.hpp"
#include "ledger/accounts.hpp"
#include "money/currency.hpp"
#include "text/i18n.hpp"
#include "valuation/calc_nb.hpp"

namespace calc {

json NetWorth::to_json() const {
  return {{"fx", fx.to_json()},
          {"classes", classes},
          {"total_try", total_try},
          {"total_usd", total_usd},
          {"total_eur", total_eur},
          {"tr_stock_value", tr_stock_value},
          {"us_stock_value_usd", us_stock_value_usd},
          {"property_try", property_try},
          {"property_counted", property_counted}};
}

double us_ret(db::Conn& conn) {
  // Plans valued from their investments belong to the US plan module; until
  // it offers them every plan counts at its typed balance.
  double v = 0.0;
  conn.each("SELECT id, amount FROM balances WHERE bucket='US_RET'", {},
            [&](const db::Row& r) { v += r.num("amount"); });
  return v;
}

NetWorth networth(db::Conn& conn, std::optional<std::string> today) {
  (void)today;  // reaches the deposit interest, not counted yet
  NetWorth nw;
  nw.fx = fx(conn);
  const FxSnapshot& f = nw.fx;
  double u = f.usdtry;
  double prop = 0.0, ret = 0.0;
  std::map<std::string, double, std::less<>> b;
  conn.each("SELECT id, bucket, amount, currency FROM balances", {}, [&](const db::Row& r) {
    if (!unvalued::figure(r["amount"], true)) {
      unvalued::note("balances", r.integer("id"), "amount");
      return;
    }
    std::string k = r.str("bucket");
    double amt = r.num("amount");
    if (k == "PROPERTY")
      prop += amt * rate(f, r.str("currency"));
    else if (k == "RET")
      ret += amt * rate(f, r.str("currency"));
    else
      b[k] += amt;
  });
  nw.property_counted = nb::realestate_counted(conn);
  struct Linked {
    std::string group, currency;
    double amount;
  };
  std::vector<Linked> linked;
  conn.each("SELECT * FROM balances WHERE grp IS NOT NULL", {}, [&](const db::Row& r) {
    if (!unvalued::figure(r["amount"], true)) {
      unvalued::note("balances", r.integer("id"), "amount");
      return;
    }
    std::string g = nb::row_group(r);
    if (g.empty()) return;
    std::string k = r.str("bucket");
    std::string_view d = accounts::lookup(accounts::DEFAULT_GROUP, k);
    if (g == (d.empty() ? std::string_view("cash") : d)) return;
    double amt = r.num("amount");
    b[k] -= amt;
    linked.push_back({g, r.str("currency"), amt});
  });
  auto PT = positions_shared(conn, "TR"), PU = positions_shared(conn, "US");
  double tr = (*PT)["total_value"].get<double>(), us = (*PU)["total_value"].get<double>();
  auto E = etfs_shared(conn);
  double etf_tr = 0.0, etf_us = 0.0;
  for (const auto& r : (*PT)["open"])
    if (E->count({std::string("TR"), r["ticker"].get<std::string>()})) etf_tr += r["value"].get<double>();
  for (const auto& r : (*PU)["open"])
    if (E->count({std::string("US"), r["ticker"].get<std::string>()})) etf_us += r["value"].get<double>();
  double cr = (*positions_shared(conn, "CR"))["total_value"].get<double>();
  double fn = (*positions_shared(conn, "FN"))["total_value"].get<double>();
  double eb = 0.0;
  auto PE = positions_shared(conn, "EB");
  for (const auto& r : (*PE)["open"])
    eb += r["value"].get<double>() * (r["currency"] == "EUR" ? f.eurtry : u);
  auto sum = [&](const auto& kinds) {
    double s = 0.0;
    for (auto k : kinds) s += b[std::string(k)];
    return s;
  };
  std::vector<std::pair<std::string, double>> cls;
  cls.emplace_back("TRY", sum(TRY_B));
  cls.emplace_back("USD", sum(USD_B) * u);
  cls.emplace_back("EUR", sum(EUR_B) * f.eurtry);
  for (auto c : currency::EXTRA) {
    std::string cc(c);
    cls.emplace_back(cc, (b[cc + "_TIME"] + b[cc + "_DEMAND"]) * f.find(cc).value_or(0.0));
  }
  double metal = 0.0;
  for (auto m : METALS) metal += b[std::string(m)] * f.metal(m);
  cls.emplace_back("Precious metals", metal);
  cls.emplace_back("Eurobond", eb + b["BOND_USD"] * u + b["BOND_OTHER_TRY"]);
  cls.emplace_back("Crypto", (cr + b["CRYPTO_USD"]) * u);
  cls.emplace_back("TR Stocks", tr - etf_tr + b["TR_CASH"]);
  cls.emplace_back("US Stocks", (us - etf_us + b["US_CASH"]) * u);
  cls.emplace_back("Funds and ETFs", etf_tr + etf_us * u + fn);
  cls.emplace_back("Retirement", nb::pension_value(nb::pension_plans(conn)) + us_ret(conn) * u + ret);
  if (nw.property_counted) cls.emplace_back("Real estate", prop);
  for (const auto& l : linked) {
    std::string name = l.group == "cash" ? l.currency : std::string(accounts::lookup(GROUP_CLASS, l.group));
    auto it = std::find_if(cls.begin(), cls.end(), [&](const auto& c) { return c.first == name; });
    if (it == cls.end()) it = cls.insert(cls.end(), {name, 0.0});
    it->second += l.amount * rate(f, l.currency);
  }
  double total = 0.0;
  for (const auto& [n, v] : cls) total += v;
  for (const auto& [n, v] : cls)
    nw.classes.push_back({{"name", n},
                          {"try", v},
                          {"usd", v / u},
                          {"eur", v / f.eurtry},
                          {"share", total != 0.0 ? json(v / total) : json(0)}});
  nw.total_try = total;
  nw.total_usd = total / u;
  nw.total_eur = total / f.eurtry;
  nw.tr_stock_value = tr;
  nw.us_stock_value_usd = us;
  nw.property_try = prop;
  return nw;
}

json allocation(db::Conn& conn, const NetWorth* given) {
  NetWorth own;
  if (!given) own = networth(conn);
  const NetWorth& nw = given ? *given : own;
  std::map<std::string_view, double> by;
  for (const auto& c : nw.classes) {
    // A class no bucket names (a linked account in an unlisted currency) is
    // still money: it counts as cash.
    std::string_view bk = bucket_of_class(c["name"].get<std::string>()).value_or("cash");
    by[bk] += c["try"].get<double>();
  }
  double div = nw.total_try != 0.0 ? nw.total_try : 1.0;
  json out = json::array();
  for (const auto& [id, name] : BUCKET_NAMES) {
    if (id == "property" && !nw.property_counted) continue;
    double v = by[id];
    out.push_back({{"id", id}, {"name", i18n::t(name)}, {"try", v}, {"usd", v / nw.fx.usdtry}, {"share", v / div}});
  }
  return out;
}

}  // namespace calc
