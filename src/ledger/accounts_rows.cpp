// The account model's entries as rows of the Ledger.
#include <cmath>
#include <map>
#include <set>

#include "ledger/accounts.hpp"
#include "ledger/accounts_util.hpp"

namespace accounts {

using util::text;

namespace {

struct Acc {
  std::string bucket, label, currency;
};

// The type shown for an entry that is not a move.
std::string entry_type(const db::Row& r, bool metal) {
  std::string kind = r.str("kind");
  double a = r.num("amount");
  if (kind == "opening") return "Opening value";
  if (kind == "moved") return "Moved to fund";
  if (kind == "interest") return "Interest";
  if (kind == "rent") return "Rent";
  if (kind == "fee") return "Fee";
  if (r.integer("auto") != 0) return "Adjustment";
  if (metal) return a > 0 ? "Buy" : "Sell";
  return a > 0 ? "Deposit" : "Withdrawal";
}

}  // namespace

std::vector<json> ledger_rows(db::Conn& conn, std::optional<int64_t> account_id,
                              const std::optional<std::string>& since) {
  std::map<int64_t, Acc> accs;
  for (const auto& r : conn.all("SELECT id, bucket, label, currency FROM balances"))
    accs[r.integer("id")] = {r.str("bucket"), r.str("label"), r.str("currency")};
  auto name = [&](int64_t id) -> json {
    auto it = accs.find(id);
    if (it == accs.end()) return nullptr;
    return shown_label(it->second.bucket, it->second.label);
  };

  std::string sql = "SELECT * FROM account_tx";
  db::Params p;
  if (account_id) {
    sql += " WHERE account_id=?";
    p.push_back(*account_id);
  } else if (since) {
    // Both legs of a move one of whose legs falls in the window.
    sql +=
        " WHERE substr(date,1,10)>=? OR id IN (SELECT link FROM account_tx WHERE substr(date,1,10)>=? AND "
        "kind IN ('transfer','exchange') AND link IS NOT NULL)";
    p = {*since, *since};
  }
  std::vector<db::Row> rows = conn.all(sql + " ORDER BY id", p);
  std::map<int64_t, const db::Row*> by_id;
  for (const auto& r : rows) by_id[r.integer("id")] = &r;
  // Legs whose other side is stored too (for one account's list: anywhere).
  auto other = [&](const db::Row& r) -> std::optional<db::Row> {
    if (!among(MOVE_KINDS, r.str("kind")) || !r["link"].is_number_integer()) return std::nullopt;
    int64_t link = r.integer("link");
    auto it = by_id.find(link);
    if (it != by_id.end()) return *it->second;
    if (!account_id) return std::nullopt;
    return conn.one("SELECT * FROM account_tx WHERE id=?", {link});
  };

  std::vector<json> out;
  for (const auto& r : rows) {
    int64_t aid = r.integer("account_id");
    const Acc* acc = accs.count(aid) ? &accs[aid] : nullptr;
    std::string bucket = acc ? acc->bucket : "";
    std::string cur = acc ? acc->currency : "";
    std::string_view grp = kind_group(bucket);
    json market = grp.empty() ? json("CASH") : json(std::string(grp));
    std::optional<db::Row> leg = other(r);
    std::string kind = r.str("kind");
    json row;
    if (leg && among(MOVE_KINDS, kind)) {
      std::string mtype = kind == "exchange" ? "Exchange" : "Transfer";
      json move = {{"kind", kind}, {"out", r.num("amount") < 0 ? r["id"] : leg->operator[]("id")},
                   {"in", r.num("amount") < 0 ? leg->operator[]("id") : r["id"]}};
      int64_t lid = leg->integer("account_id");
      std::string lcur = accs.count(lid) ? accs[lid].currency : "";
      if (!account_id) {
        // One row per stored pair, made from the leg taken out.
        if (r.num("amount") >= 0 && leg->num("amount") < 0) continue;
        if (r.num("amount") >= 0 && leg->num("amount") >= 0 && r.integer("id") > leg->integer("id")) continue;
        json n1 = name(aid), n2 = name(lid);
        row = {{"kind", "account"}, {"id", r["id"]}, {"date", r.str("date").substr(0, 10)}, {"type", mtype},
               {"market", market}, {"ticker", nullptr},
               {"account", (n1.is_string() ? n1.get<std::string>() : "?") + " → " +
                               (n2.is_string() ? n2.get<std::string>() : "?")},
               {"account_id", aid}, {"account_type", bucket}, {"qty", nullptr}, {"price", r["rate"]},
               {"auto", r.integer("auto") != 0}, {"direction", "deducted"}, {"amount", r.num("amount")},
               {"units", r.num("amount")}, {"currency", cur}, {"note", r.str("note")}, {"gross", nullptr},
               {"withholding", nullptr}, {"transfer", false}, {"internal", true}, {"move", move},
               {"received", leg->num("amount")}, {"received_currency", lcur}, {"created", r["created"]},
               {"updated", r.has("updated") ? r["updated"] : json(nullptr)}};
        out.push_back(std::move(row));
        continue;
      }
      row["__move"] = move;
      row["__type"] = mtype + (r.num("amount") > 0 ? " in" : " out");
    } else if (among(MOVE_KINDS, kind)) {
      row["__type"] = std::string(kind == "exchange" ? "Exchange" : "Transfer") +
                      (r.num("amount") > 0 ? " in" : " out");
    }
    const Kind* k = kind_of(bucket);
    bool metal = grp == "METAL";
    double a = r.num("amount");
    json amount = a;
    json currency = cur;
    if (metal) {
      amount = r["price"].is_number() ? -(a * r.num("price")) : 0.0;
      currency = "TRY";
    }
    json base = {{"kind", "account"}, {"id", r["id"]}, {"date", r.str("date").substr(0, 10)},
                 {"type", row.contains("__type") ? row["__type"] : json(entry_type(r, metal))},
                 {"market", market}, {"ticker", nullptr}, {"account", name(aid)}, {"account_id", aid},
                 {"account_type", bucket}, {"qty", metal ? json(std::abs(a)) : json(nullptr)},
                 {"price", r["price"]}, {"auto", r.integer("auto") != 0},
                 {"direction", a > 0 ? "added" : "deducted"}, {"amount", amount}, {"units", a},
                 {"currency", currency}};
    if (metal && k) base["unit"] = k->unit;
    base["note"] = r.str("note");
    base["gross"] = r["gross"];
    base["withholding"] = r["withholding"];
    base["transfer"] = kind == "moved";
    if (kind == "debt") base["debt_payment"] = true;
    if (kind == "salary" || kind == "regular") base["regular"] = kind;
    base["created"] = r["created"];
    base["updated"] = r.has("updated") ? r["updated"] : json(nullptr);
    if (row.contains("__move")) base["move"] = row["__move"];
    out.push_back(std::move(base));
  }
  return out;
}

}  // namespace accounts
