// The account model's entries as rows of the Ledger, and what the entry form
// offers.
#include <cmath>
#include <map>
#include <optional>

#include "ledger/accounts.hpp"
#include "ledger/accounts_util.hpp"
#include "money/currency.hpp"
#include "money/fxrates.hpp"
#include "money/metals.hpp"

namespace accounts {

using util::text;

namespace {

// Every column of the entry with its account's kind, name and currency.
constexpr const char* ENTRY_SQL =
    "SELECT t.*, b.bucket AS bucket, b.label AS label, b.currency AS currency "
    "FROM account_tx t JOIN balances b ON b.id=t.account_id";

bool is_move(const db::Row& r) { return among(MOVE_KINDS, r.str("kind")); }

json or_null(const db::Row& r, std::string_view k) { return r.has(k) ? r[k] : json(nullptr); }

std::string day_of(const db::Row& r) { return r.str("date").substr(0, 10); }

// The group an account kind is listed under; CASH for a kind outside GROUP.
std::string market_of(std::string_view bucket) {
  std::string_view g = kind_group(bucket);
  return g.empty() ? "CASH" : std::string(g);
}

std::string move_word(const db::Row& r) { return r.str("kind") == "exchange" ? "Exchange" : "Transfer"; }

// The type word of an entry that is no leg of a move.
std::string entry_type(const db::Row& r, bool metal) {
  std::string kind = r.str("kind");
  double a = r.num("amount");
  if (kind == "opening") return "Opening value";
  if (kind == "moved") return "Moved to fund";
  if (kind == "interest") return "Interest";
  if (kind == "rent") return "Rent";
  if (kind == "fee") return "Fee";
  if (r.integer("auto") != 0) return "Adjustment";
  if (a > 0) return metal ? "Buy" : "Deposit";
  return metal ? "Sell" : "Withdrawal";
}

// One side of a move: the leg's account and the money it sent or received
// (both positive).
json side(const db::Row& leg, bool from) {
  double a = leg.num("amount");
  return {{"account_type", leg["bucket"]}, {"name", leg["label"]}, {"id", leg["account_id"]},
          {"currency", leg["currency"]}, {"amount", from ? -a : a}};
}

// Both sides of the move `at` belongs to; `other` is its other leg when stored.
json move_sides(const db::Row& at, const db::Row* other) {
  bool out_here = at.num("amount") < 0;
  const db::Row* out = out_here ? &at : other;
  const db::Row* in = out_here ? other : &at;
  return {{"id", out ? (*out)["id"] : at["id"]},
          {"type", move_word(at)},
          {"date", day_of(at)},
          {"note", at.str("note")},
          {"rate", or_null(at, "rate")},
          {"from", out ? side(*out, true) : json(nullptr)},
          {"to", in ? side(*in, false) : json(nullptr)}};
}

// The one row of a move in the whole Ledger, made from its out leg.
json move_row(const db::Row& out, const db::Row& in, json sides) {
  return {{"kind", "account"},
          {"id", out["id"]},
          {"date", day_of(out)},
          {"type", move_word(out)},
          {"market", market_of(out.str("bucket"))},
          {"ticker", nullptr},
          {"account", out.str("label") + " → " + in.str("label")},
          {"account_id", out["account_id"]},
          {"account_type", out["bucket"]},
          {"qty", nullptr},
          {"price", or_null(out, "rate")},
          {"auto", false},
          {"direction", "deducted"},
          {"amount", out["amount"]},
          {"units", out["amount"]},
          {"currency", out["currency"]},
          {"note", out.str("note")},
          {"gross", nullptr},
          {"withholding", nullptr},
          {"transfer", false},
          {"internal", true},
          {"move", std::move(sides)},
          {"received", in["amount"]},
          {"received_currency", in["currency"]},
          {"created", or_null(out, "created")},
          {"updated", or_null(out, "updated")}};
}

// The day-rate reader is costly to make, so it is made only for the first
// ounce entry that needs it, once per call.
class LazyRates {
 public:
  explicit LazyRates(db::Conn& conn) : conn_(conn) {}
  double usd(const std::string& day) {
    if (!rates_) rates_.emplace(conn_);
    return rates_->usd(day).first;
  }

 private:
  db::Conn& conn_;
  std::optional<fxrates::Rates> rates_;
};

}  // namespace

std::vector<json> ledger_rows(db::Conn& conn, std::optional<int64_t> account_id,
                              const std::optional<std::string>& since) {
  std::string sql = ENTRY_SQL;
  db::Params p;
  if (account_id) {
    sql += " WHERE t.account_id=?";
    p = {*account_id};
  } else if (since) {
    sql += " WHERE t.date>=?";
    p = {*since};
  }
  std::vector<db::Row> rows = conn.all(sql, p);

  // Entry id -> move leg, so that the other leg of every move can be found
  // even when it lies outside the filter. Only move legs go in: a link to
  // anything else finds no other leg.
  std::vector<db::Row> extra;
  std::string legs = std::string(ENTRY_SQL) + " WHERE t.kind IN ('transfer','exchange')";
  if (account_id) {
    extra = conn.all(legs + " AND (t.account_id=? OR t.link IN (SELECT id FROM account_tx WHERE account_id=?))",
                     {*account_id, *account_id});
  } else if (since) {
    extra = conn.all(legs + " AND (t.date>=? OR t.id IN (SELECT link FROM account_tx WHERE date>=?))",
                     {*since, *since});
  }
  std::map<int64_t, const db::Row*> leg_map;
  for (const auto& r : account_id || since ? extra : rows)
    if (is_move(r)) leg_map[r.integer("id")] = &r;

  std::map<int64_t, std::string> shown_names;
  auto shown_name = [&](const db::Row& r) -> const std::string& {
    auto [it, fresh] = shown_names.try_emplace(r.integer("account_id"));
    if (fresh) it->second = shown_label(r.str("bucket"), r.str("label"));
    return it->second;
  };
  LazyRates rates(conn);

  std::vector<json> out;
  out.reserve(rows.size());
  for (const auto& r : rows) {
    std::string bucket = r.str("bucket"), kind = r.str("kind");
    bool metal = among(METALS, bucket);
    double a = r.num("amount");
    std::string type;
    json sides;
    if (is_move(r)) {
      const db::Row* other = nullptr;
      if (r["link"].is_number_integer()) {
        auto it = leg_map.find(r.integer("link"));
        if (it != leg_map.end() && it->second->integer("id") != r.integer("id")) other = it->second;
      }
      sides = move_sides(r, other);
      if (!account_id && other) {
        // The leg money left carries the move.
        if (a > 0) continue;
        out.push_back(move_row(r, *other, std::move(sides)));
        continue;
      }
      type = move_word(r) + (a > 0 ? " in" : " out");
    } else {
      type = entry_type(r, metal);
    }

    json price = or_null(r, "price");
    std::string price_cur = "TRY";
    if (metals::ounce(bucket) && price.is_number() && price.get<double>() != 0) {
      json typed = or_null(r, "rate");
      if (typed.is_number() && typed.get<double>() != 0)
        price = typed;
      else
        price = price.get<double>() / rates.usd(day_of(r));
      price_cur = "USD";
    }

    json row = {{"kind", "account"},
                {"id", r["id"]},
                {"date", day_of(r)},
                {"type", type},
                {"market", market_of(bucket)},
                {"ticker", nullptr},
                {"account", shown_name(r)},
                {"account_id", r["account_id"]},
                {"account_type", bucket},
                {"qty", metal ? json(std::fabs(a)) : json(nullptr)},
                {"price", price},
                {"auto", r.integer("auto") != 0},
                {"direction", a > 0 ? "added" : "deducted"},
                {"amount", metal ? json(-(a * (price.is_number() ? price.get<double>() : 0.0))) : r["amount"]},
                {"units", r["amount"]},
                {"currency", metal ? json(price_cur) : r["currency"]}};
    if (metal) row["unit"] = metals::coin(bucket) ? "PC" : metals::ounce(bucket) ? "OZ" : "GR";
    row["note"] = r.str("note");
    row["gross"] = or_null(r, "gross");
    row["withholding"] = or_null(r, "withholding");
    row["transfer"] = kind == "moved";
    if (kind == "debt") row["debt_payment"] = true;
    if (kind == "salary" || kind == "regular") row["regular"] = kind;
    row["created"] = or_null(r, "created");
    row["updated"] = or_null(r, "updated");
    if (sides.is_object() && !sides["from"].is_null() && !sides["to"].is_null()) row["move"] = std::move(sides);
    out.push_back(std::move(row));
  }
  return out;
}

json options(db::Conn& conn) {
  std::map<int64_t, json> holders;
  for (const auto& r : conn.all("SELECT account_id, holder FROM ret_plans WHERE country='TR'"))
    holders[r.integer("account_id")] = r["holder"];
  std::map<int64_t, json> plans = us_plans(conn);

  json groups = json::object();
  for (const auto& [code, name] : GROUP_NAME) groups[std::string(code)] = i18n::t(name);

  json types = json::object();
  for (const Kind& k : TYPES) {
    json rec = {{"label", shown(k.code)}, {"currency", k.unit}, {"group", std::string(kind_group(k.code))}};
    if (k.code.ends_with("_TIME")) rec["old"] = true;
    types[k.code] = std::move(rec);
  }

  json extra = json::array();
  for (std::string_view c : currency::EXTRA) extra.push_back(std::string(c));

  json us = json::array();
  for (const UsPlan& u : US_PLANS)
    us.push_back({std::string(u.code), i18n::t(u.label), std::string(u.tax), i18n::t(lookup(US_HINT, u.code)),
                  among(US_EMP, u.code)});

  json accs = json::array();
  for (const auto& r : conn.all("SELECT id, bucket, label, amount, currency FROM balances ORDER BY label")) {
    std::string bucket = r.str("bucket");
    if (FUND_OLD.contains(bucket)) continue;
    int64_t id = r.integer("id");
    // An account the program named (broker cash made for a trade) shows its
    // name in the page's language; the name finds it again in that language.
    json rec = {{"id", r["id"]}, {"type", r["bucket"]}, {"name", shown_label(bucket, r.str("label"))}, {"amount", r["amount"]},
                {"currency", r["currency"]}};
    if (bucket == "BES") {
      auto it = holders.find(id);
      rec["holder"] = it == holders.end() ? json(nullptr) : it->second;
    } else if (bucket == "US_RET") {
      auto it = plans.find(id);
      rec["plan"] = it == plans.end() ? json(nullptr) : it->second;
    }
    accs.push_back(std::move(rec));
  }

  return {{"groups", std::move(groups)}, {"types", std::move(types)}, {"currencies", currency::infos()},
          {"extra", std::move(extra)}, {"us_plans", std::move(us)}, {"accounts", std::move(accs)}};
}

}  // namespace accounts
