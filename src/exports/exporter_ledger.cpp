// The ledger in the import template's twelve columns.
#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>

#include "core/unvalued.hpp"
#include "exports/exporter.hpp"
#include "ledger/accounts.hpp"
#include "valuation/calc.hpp"
#include "ledger/invacct.hpp"

namespace exporter {

namespace {

const std::map<std::string, std::string>& market_name() {
  static const std::map<std::string, std::string> t = {
      {"TR", "TR"}, {"US", "US"}, {"CR", "Crypto"}, {"EB", "Eurobond"}, {"FN", "Fund"}};
  return t;
}

std::string market_word(const std::string& code) {
  auto it = market_name().find(code);
  if (it == market_name().end()) throw std::runtime_error("a ledger entry of unknown market " + code);
  return it->second;
}

json note_of(const db::Row& r) {
  const json& v = r["note"];
  return v.is_string() ? v : json("");
}

bool outflow(const std::string& type) {
  return type == "Withdrawal" || type == "Sell" || type == "Transfer out" || type == "Exchange out";
}

bool set(const json& v) { return v.is_number() && v.get<double>() != 0; }

}  // namespace

std::vector<std::vector<json>> transaction_rows(db::Conn& conn, const std::optional<std::set<EntryKey>>& keep) {
  std::optional<std::set<EntryKey>> chosen = keep;
  if (chosen) {
    for (const auto& r : conn.all("SELECT id, link FROM account_tx WHERE link IS NOT NULL")) {
      EntryKey a{"account", r.integer("id")}, b{"account", r.integer("link")};
      if (chosen->count(a) || chosen->count(b)) {
        chosen->insert(a);
        chosen->insert(b);
      }
    }
  }
  auto wanted = [&](const char* kind, int64_t id) { return !chosen || chosen->count({kind, id}); };
  std::map<int64_t, std::string> names = invacct::names(conn);
  std::vector<std::vector<json>> rows;

  for (const auto& t : conn.all("SELECT * FROM trades ORDER BY date, id")) {
    if (!wanted("trade", t.integer("id"))) continue;
    if (const char* bad = unvalued::unfit(t, {}, {"qty", "price", "fee", "tax"})) {
      unvalued::note("trades", t.integer("id"), bad);
      continue;
    }
    std::string market = t.str("market");
    bool reward = set(t["income"]);
    double qty = t.num("qty");
    json acct = "";
    if (t["account_id"].is_number_integer())
      if (auto it = names.find(t.integer("account_id")); it != names.end()) acct = it->second;
    rows.push_back({t["date"], reward ? "Reward" : (qty > 0 ? "Buy" : "Sell"), market_word(market), t["ticker"],
                    n(std::fabs(qty)), n(t["price"].is_null() ? json(0) : t["price"], market == "EB" ? 100 : 1),
                    reward ? "" : n(t["fee"].is_null() ? json(0) : t["fee"]), "",
                    set(t["tax"]) ? n(t["tax"]) : "", calc::cur_of(conn, market, t.str("ticker")), note_of(t), acct});
  }
  for (const auto& d : conn.all("SELECT * FROM dividends WHERE source='manual' ORDER BY pay_date, id")) {
    if (!wanted("dividend", d.integer("id"))) continue;
    if (const char* bad = unvalued::unfit(d, {}, {"amount", "gross", "withholding"})) {
      unvalued::note("dividends", d.integer("id"), bad);
      continue;
    }
    std::string market = d.str("market");
    rows.push_back({d["pay_date"], "Dividend", market_word(market), d["ticker"], "", "", "",
                    n(d["gross"].is_null() ? d["amount"] : d["gross"]),
                    n(d["withholding"].is_null() ? json(0) : d["withholding"]),
                    calc::cur_of(conn, market, d.str("ticker")), note_of(d), ""});
  }
  for (const auto& a : conn.all("SELECT * FROM corporate_actions ORDER BY date, id")) {
    if (!wanted("action", a.integer("id"))) continue;
    if (const char* bad = unvalued::unfit(a, {}, {"ratio"})) {
      unvalued::note("corporate_actions", a.integer("id"), bad);
      continue;
    }
    std::string market = a.str("market");
    auto it = market_name().find(market);
    rows.push_back({a["date"], "Split", it == market_name().end() ? json(a["market"]) : json(it->second),
                    a["ticker"], n(a["ratio"]), "", "", "", "", calc::cur_of(conn, market, a.str("ticker")),
                    note_of(a), ""});
  }
  for (const auto& f : conn.all("SELECT * FROM fees ORDER BY date, id")) {
    if (!wanted("fee", f.integer("id"))) continue;
    if (const char* bad = unvalued::unfit(f, {}, {"amount"})) {
      unvalued::note("fees", f.integer("id"), bad);
      continue;
    }
    std::string market = f.has("market") ? f.str("market") : "";
    auto it = market_name().find(market);
    json ticker = f.has("ticker") && f["ticker"].is_string() ? f["ticker"] : json("");
    rows.push_back({f["date"], "Fee", it == market_name().end() ? json("") : json(it->second), ticker, "", "", "",
                    n(f["amount"]), "", f["currency"], note_of(f), ""});
  }
  for (const auto& e : conn.all("SELECT t.*, a.bucket, a.label, a.currency FROM account_tx t "
                                "JOIN balances a ON a.id=t.account_id ORDER BY t.date, t.id")) {
    if (!wanted("account", e.integer("id"))) continue;
    if (const char* bad = unvalued::unfit(e, {}, {"amount", "price", "gross", "withholding"})) {
      unvalued::note("account_tx", e.integer("id"), bad);
      continue;
    }
    std::string typ = e.str("bucket");
    const accounts::Kind* k = accounts::TYPES.find(typ);
    if (!k || typ == "PROPERTY" || typ == "RET") continue;
    std::string group(accounts::kind_group(typ));
    std::string kind = e.str("kind");
    double amount = e.num("amount");
    if (group == "METAL") {
      rows.push_back({e["date"], kind == "opening" ? "Opening value" : (amount > 0 ? "Buy" : "Sell"), "Metals",
                      k->label, n(std::fabs(amount)), n(e["price"].is_null() ? json(0) : e["price"]), "", "", "",
                      "TRY", note_of(e), e["label"]});
      continue;
    }
    std::string word = group == "BROKER" ? "Broker cash" : "Cash";
    std::string type;
    json amt = "", wh = "";
    if (kind == "transfer" || kind == "exchange") {
      type = std::string(1, static_cast<char>(kind[0] - 'a' + 'A')) + kind.substr(1) + (amount > 0 ? " in" : " out");
      amt = n(std::fabs(amount));
    } else if (kind == "opening" && amount > 0) {
      type = "Opening value";
      amt = n(amount);
    } else if (kind == "fee") {
      type = "Fee";
      amt = n(std::fabs(amount));
    } else if (kind == "interest") {
      type = "Interest";
      amt = n(e["gross"].is_null() ? e["amount"] : e["gross"]);
      wh = n(e["withholding"].is_null() ? json(0) : e["withholding"]);
    } else {
      type = amount > 0 ? "Deposit" : "Withdrawal";
      amt = n(std::fabs(amount));
    }
    rows.push_back({e["date"], type, word, k->label, "", "", "", amt, wh, e["currency"], note_of(e), e["label"]});
  }
  std::stable_sort(rows.begin(), rows.end(), [](const std::vector<json>& a, const std::vector<json>& b) {
    std::string da = a[0].is_string() ? a[0].get<std::string>() : "", db_ = b[0].is_string() ? b[0].get<std::string>() : "";
    if (da != db_) return da < db_;
    bool sa = a[1] == "Split", sb = b[1] == "Split";
    if (sa != sb) return sa;
    return !outflow(a[1].get<std::string>()) && outflow(b[1].get<std::string>());
  });
  return rows;
}

std::string transactions_csv(db::Conn& conn, const std::optional<std::set<EntryKey>>& keep) {
  return csv(TEMPLATE_HEADER, transaction_rows(conn, keep), comma_csv(conn));
}

std::string transactions_xlsx(db::Conn& conn, const std::optional<std::set<EntryKey>>& keep) {
  return xlsx({Sheet{"Transactions", TEMPLATE_HEADER, transaction_rows(conn, keep), {4, 5, 6, 7, 8}}});
}

}  // namespace exporter
