#include "bonds/funds.hpp"

#include <algorithm>
#include <cmath>
#include <deque>

#include "bonds/bonds.hpp"
#include "core/checks.hpp"
#include "ledger/accounts.hpp"
#include "valuation/calc.hpp"
#include "ledger/invacct.hpp"
#include "ledger/ledger.hpp"
#include "text/i18n.hpp"
#include "text/numfmt.hpp"

namespace funds {

const TaxKind KINDS[2] = {{"other", i18n::N("Other funds")}, {"equity", i18n::N("Equity-intensive fund (0%)")}};

namespace {

constexpr double OPEN_ABOVE = 0.005;
constexpr const char* MOVED_FROM = "Moved from ";
constexpr const char* MOVED_TO = "Moved to fund ";

[[noreturn]] void refuse(const char* msg, const json& p = json::object()) {
  throw checks::Refusal(i18n::t(msg, p));
}

bool is_kind(const json& k) {
  if (!k.is_string()) return false;
  for (const auto& x : KINDS)
    if (k.get<std::string>() == x.code) return true;
  return false;
}

// Missing, null, or text that is empty once trimmed.
bool blank(const json& v) { return v.is_null() || (v.is_string() && i18n::strip(v.get<std::string>()).empty()); }

// A withholding rate: null when not entered, else a fraction from 0 to 1.
json read_rate(const json& v) {
  if (v.is_null() || (v.is_string() && v.get<std::string>().empty())) return nullptr;
  double r = checks::finite(v, i18n::N("the withholding rate"));
  if (r < 0.0 || r > 1.0) refuse(i18n::N("A withholding rate is between 0% and 100%"));
  return r;
}

// The open fund accounts with their value in lira.
json listed(db::Conn& conn, std::optional<int64_t> only = std::nullopt) {
  calc::FxSnapshot fx = calc::fx(conn);
  json out = json::array();
  for (const auto& r : conn.all("SELECT id, bucket, label, currency, amount FROM balances "
                                "WHERE amount > ? ORDER BY label",
                                {OPEN_ABOVE})) {
    if (!accounts::FUND_OLD.contains(r.str("bucket"))) continue;
    if (only && r.integer("id") != *only) continue;
    std::string cur = r.str("currency");
    double bal = r.num("amount");
    double rate = cur == "USD" ? fx.usdtry : cur == "EUR" ? fx.eurtry : 1.0;
    out.push_back({{"id", r.integer("id")},
                   {"label", r.str("label")},
                   {"type", r.str("bucket")},
                   {"currency", cur},
                   {"balance", bal},
                   {"value_try", bal * rate}});
  }
  return out;
}

// The closing entry of an earlier move of this account into this fund on
// this day. Two such moves would leave purchases no undo can tell apart.
bool moved_already(db::Conn& conn, int64_t account_id, const std::string& day, const std::string& code) {
  return !conn.scalar("SELECT 1 FROM account_tx WHERE account_id=? AND kind='moved' AND substr(date,1,10)=? "
                      "AND note=? LIMIT 1",
                      {account_id, day, std::string(MOVED_TO) + code})
              .is_null();
}

// The fund code written after "Moved to fund " at the start of a note.
std::optional<std::string> code_in(const std::string& note) {
  const std::string head = MOVED_TO;
  if (note.compare(0, head.size(), head) != 0) return std::nullopt;
  size_t i = head.size();
  while (i < note.size()) {
    auto [c, n] = i18n::utf8_at(note, i);
    if (c >= 0 && i18n::is_space(c)) break;
    i += n;
  }
  if (i == head.size()) return std::nullopt;
  return note.substr(head.size(), i - head.size());
}

}  // namespace

// ---- Withholding profiles and estimate ----------------------------------------

json profile(db::Conn& conn, std::string_view ticker) {
  std::string code = bonds::detail::upper(ticker);
  auto r = conn.one("SELECT kind, rate_new, rate_old FROM fund_tax WHERE ticker=?", {code});
  return {{"ticker", code},
          {"kind", r ? (*r)["kind"] : json(nullptr)},
          {"rate_new", r ? (*r)["rate_new"] : json(nullptr)},
          {"rate_old", r ? (*r)["rate_old"] : json(nullptr)}};
}

json set_profile(db::Conn& conn, std::string_view ticker, const json& b) {
  auto field = [&](const char* k) { return b.is_object() ? b.value(k, json(nullptr)) : json(nullptr); };
  json kind = field("kind");
  if (!is_kind(kind)) refuse(i18n::N("Choose the kind of fund"));
  json rate_new = read_rate(field("rate_new"));
  json rate_old = read_rate(field("rate_old"));
  ledger::detail::write_block(conn, [&] {
    conn.execute("INSERT OR REPLACE INTO fund_tax(ticker, kind, rate_new, rate_old, updated) VALUES(?,?,?,?,?)",
                 {bonds::detail::upper(ticker), kind, rate_new, rate_old, checks::stamp()});
  });
  return profile(conn, ticker);
}

json lots(db::Conn& conn, std::string_view ticker) {
  std::deque<json> held;
  for (const auto& t : calc::effective_trades(conn, "FN", std::nullopt, bonds::detail::upper(ticker))) {
    double q = t["qty"].get<double>();
    if (q > 0) {
      json acq = t.value("acquired", json(nullptr));
      bool has_acq = acq.is_string() && !acq.get<std::string>().empty();
      std::string day = (has_acq ? acq.get<std::string>() : t.value("date", std::string())).substr(0, 10);
      json fee = t.value("fee", json(nullptr));
      double f = fee.is_number() ? fee.get<double>() : 0.0;
      json approx = t.value("date_approx", json(nullptr));
      json moved = t.value("moved", json(nullptr));
      held.push_back({{"date", day},
                      {"units", q},
                      {"cost", (q * t["price"].get<double>() + f) / q},
                      {"date_assumed", db::given(approx) && !has_acq},
                      {"cost_assumed", moved.is_number() && moved.get<double>() == 2}});
      continue;
    }
    double left = -q;
    while (left > checks::DUST && !held.empty()) {
      double u = held.front()["units"].get<double>();
      double k = std::min(u, left);
      left -= k;
      if (u - k <= checks::DUST) held.pop_front();
      else held.front()["units"] = u - k;
    }
  }
  json out = json::array();
  for (auto& l : held) out.push_back(std::move(l));
  return out;
}

json rate_for(const json& prof, std::string_view date) {
  if (prof.value("kind", json(nullptr)) == "equity") return 0.0;
  return std::string(date) >= CUTOFF ? prof.value("rate_new", json(nullptr)) : prof.value("rate_old", json(nullptr));
}

db::json estimate(db::Conn& conn, std::string_view ticker, std::optional<double> price, std::optional<double> units) {
  const std::string code = bonds::detail::upper(ticker);
  json prof = profile(conn, code);
  if (!price) {
    json q = conn.scalar("SELECT price FROM quotes WHERE market='FN' AND symbol=?", {code});
    if (q.is_number()) price = q.get<double>();
  }
  if (!price)
    return {{"tax", nullptr}, {"unknown", true}, {"price_missing", true}, {"lots", json::array()}, {"profile", prof}};

  std::optional<double> left = units;
  json taken = json::array();
  double tax = 0.0, gain = 0.0, value = 0.0;
  bool unknown = prof["kind"].is_null(), assumed = false;
  for (const auto& l : lots(conn, code)) {
    if (left && *left <= checks::DUST) break;
    double u = l["units"].get<double>();
    if (left) {
      u = std::min(u, *left);
      *left -= u;
    }
    double g = std::max(0.0, (*price - l["cost"].get<double>()) * u);
    json r = prof["kind"].is_null() ? json(nullptr) : rate_for(prof, l["date"].get<std::string>());
    if (r.is_null()) unknown = true;
    json t = r.is_null() ? json(nullptr) : json(g * r.get<double>());
    json lot = l;
    lot["units"] = u;
    lot["gain"] = g;
    lot["rate"] = r;
    lot["tax"] = t;
    taken.push_back(std::move(lot));
    gain += g;
    value += u * *price;
    if (!t.is_null()) tax += t.get<double>();
    if (l["date_assumed"].get<bool>()) assumed = true;
  }
  return {{"tax", unknown ? json(nullptr) : json(tax)},
          {"unknown", unknown},
          {"price", *price},
          {"value", value},
          {"gain", gain},
          {"net", unknown ? json(nullptr) : json(value - tax)},
          {"lots", taken},
          {"date_assumed", assumed},
          {"profile", prof},
          {"cutoff", CUTOFF}};
}

json summary(db::Conn& conn, std::string_view ticker) {
  json kinds = json::array();
  for (const auto& k : KINDS) kinds.push_back({{"kind", k.code}, {"label", i18n::t(k.label)}});
  return {{"profile", profile(conn, ticker)}, {"kinds", kinds}, {"estimate", estimate(conn, ticker)}, {"cutoff", CUTOFF}};
}

// ---- Moving old fund accounts -------------------------------------------------

json open_accounts(db::Conn& conn) { return listed(conn); }

std::set<std::string> from_notes(db::Conn& conn, int64_t account_id) {
  std::set<std::string> out;
  auto r = conn.one("SELECT * FROM balances WHERE id=?", {account_id});
  if (!r) return out;
  out.insert(bonds::detail::cut(MOVED_FROM + r->str("label"), 60));
  for (const auto& name : accounts::aka(*r)) out.insert(bonds::detail::cut(MOVED_FROM + name, 60));
  return out;
}

json move(db::Conn& conn, int64_t account_id, const json& ticker, const json& lots_in, const json& price,
          std::optional<checks::Day> today) {
  const std::string day = checks::iso(today.value_or(checks::today()));
  auto acc = conn.one("SELECT * FROM balances WHERE id=?", {account_id});
  if (!acc || !accounts::FUND_OLD.contains(acc->str("bucket"))) refuse(i18n::N("Choose one of your fund accounts"));
  json open = listed(conn, account_id);
  if (open.empty()) refuse(i18n::N("This fund account has no balance left to move"));
  const double value_try = open[0]["value_try"].get<double>();
  const std::string code = ledger::clean_ticker(ticker);

  struct Lot {
    double units;
    std::optional<std::string> acquired;
    std::optional<double> cost;
  };
  std::vector<Lot> lots_ok;
  if (lots_in.is_array()) {
    for (const auto& l : lots_in) {
      auto get = [&](const char* k) { return l.is_object() ? l.value(k, json(nullptr)) : json(nullptr); };
      Lot x;
      x.units = checks::finite(get("units"), i18n::N("the units"));
      if (x.units <= 0) refuse(i18n::N("Enter the number of units (more than zero)"));
      if (!blank(get("acquired"))) x.acquired = checks::past_date(get("acquired"), i18n::N("the purchase date"));
      if (!blank(get("cost"))) {
        x.cost = checks::finite(get("cost"), i18n::N("the cost per unit"));
        if (*x.cost < 0) refuse(i18n::N("The cost per unit cannot be negative"));
      }
      lots_ok.push_back(std::move(x));
    }
  }
  if (lots_ok.empty()) refuse(i18n::N("Enter the units you hold"));
  double total = 0.0;
  for (const auto& l : lots_ok) total += l.units;
  const bool typed = !blank(price);
  const double unit_price = typed ? checks::finite(price, i18n::N("today's price per unit")) : value_try / total;
  if (!(unit_price > 0)) refuse(i18n::N("Today's price per unit must be more than zero"));
  if (moved_already(conn, account_id, day, code))
    refuse(i18n::N("This account was already moved into {tk} on this day; undo that move first"), {{"tk", code}});

  auto backup = db::backup("pre-fund-move");
  const std::string stamp = checks::stamp();
  const std::string note = bonds::detail::cut(MOVED_FROM + acc->str("label"), 60);
  ledger::detail::write_block(conn, [&] {
    // Checked again under the write lock: a move that ran meanwhile has
    // emptied the account or booked this very move.
    if (moved_already(conn, account_id, day, code))
      refuse(i18n::N("This account was already moved into {tk} on this day; undo that move first"), {{"tk", code}});
    auto fresh = conn.one("SELECT * FROM balances WHERE id=?", {account_id});
    if (!fresh) refuse(i18n::N("Choose one of your fund accounts"));
    // The closing entry nets the entries as stored now, so the account ends
    // at exactly zero even when its cached balance was stale.
    const double balance = accounts::expected_balance(conn, *fresh).first;
    if (!(balance > OPEN_ABOVE)) refuse(i18n::N("This fund account has no balance left to move"));
    json inv = nullptr;
    if (auto a = invacct::for_trade(conn, "FN", nullptr, false)) inv = *a;
    for (const auto& l : lots_ok) {
      conn.execute("INSERT INTO trades(market, date, ticker, qty, price, fee, note, date_approx, income, tax, "
                   "acquired, moved, account_id) VALUES('FN',?,?,?,?,0,?,?,0,0,?,?,?)",
                   {day, code, l.units, l.cost.value_or(unit_price), note, l.acquired ? 0 : 1,
                    l.acquired ? json(*l.acquired) : json(nullptr), l.cost ? 1 : 2, inv});
    }
    conn.execute("INSERT INTO account_tx(account_id, date, amount, price, note, auto, created, kind) "
                 "VALUES(?,?,?,NULL,?,0,?,'moved')",
                 {account_id, day, -balance, std::string(MOVED_TO) + code, stamp});
    if (typed) {
      conn.execute("INSERT OR REPLACE INTO quotes(market, symbol, price, ts, source, manual) "
                   "VALUES('FN',?,?,?,'manual',0)",
                   {code, unit_price, stamp});
    } else {
      conn.execute("INSERT OR IGNORE INTO quotes(market, symbol, price, ts, source, manual) "
                   "VALUES('FN',?,?,?,'move-estimate',0)",
                   {code, unit_price, stamp});
    }
    accounts::sync(conn, account_id);
  });
  return {{"ok", true},       {"backup", backup ? json(*backup) : json(nullptr)},
          {"ticker", code},   {"units", total},
          {"price", unit_price}, {"value_try", value_try}};
}

json undo_move(db::Conn& conn, int64_t moved_id) {
  auto e = conn.one("SELECT t.account_id, t.date, t.note, b.label FROM account_tx t JOIN balances b "
                    "ON b.id = t.account_id WHERE t.id=? AND t.kind='moved'",
                    {moved_id});
  if (!e) refuse(i18n::N("That is not a fund move"));
  auto code = code_in(e->str("note"));
  if (!code) refuse(i18n::N("The fund of this move is not known; restore the backup taken before it instead"));
  const int64_t account_id = e->integer("account_id");
  const std::string day = e->str("date").substr(0, 10);
  const std::set<std::string> notes = from_notes(conn, account_id);

  auto theirs = [&] {
    std::set<int64_t> ids;
    for (const auto& r : conn.all("SELECT id, note FROM trades WHERE market='FN' AND ticker=? AND substr(date,1,10)=? "
                                  "AND COALESCE(moved,0) > 0",
                                  {*code, day}))
      if (notes.count(r.str("note"))) ids.insert(r.integer("id"));
    return ids;
  };
  const std::set<int64_t> ids = theirs();

  std::vector<json> rest;
  for (auto& t : calc::effective_trades(conn, "FN", std::nullopt, *code))
    if (!ids.count(t["id"].get<int64_t>())) rest.push_back(std::move(t));
  std::stable_sort(rest.begin(), rest.end(), [](const json& a, const json& b) {
    auto key = [](const json& t) {
      return std::make_tuple(t.value("date", std::string()).substr(0, 10), t["qty"].get<double>() > 0 ? 0 : 1,
                             t["id"].get<int64_t>());
    };
    return key(a) < key(b);
  });
  double running = 0.0;
  for (const auto& t : rest) {
    running += t["qty"].get<double>();
    if (running < -1e-09)
      refuse(i18n::N("A sale of {tk} on {date} uses the moved units; delete or change that sale first"),
             {{"tk", *code}, {"date", numfmt::day(t.value("date", std::string()).substr(0, 10))}});
  }

  auto backup = db::backup("pre-fund-move-undo");
  size_t removed = 0;
  ledger::detail::write_block(conn, [&] {
    if (conn.scalar("SELECT 1 FROM account_tx WHERE id=? AND kind='moved'", {moved_id}).is_null())
      refuse(i18n::N("That is not a fund move"));
    for (int64_t id : ids) removed += conn.execute("DELETE FROM trades WHERE id=?", {id});
    conn.execute("DELETE FROM account_tx WHERE id=?", {moved_id});
    conn.execute("DELETE FROM quotes WHERE market='FN' AND symbol=? AND source='move-estimate'", {*code});
    accounts::sync(conn, account_id);
  });
  return {{"ok", true},
          {"backup", backup ? json(*backup) : json(nullptr)},
          {"ticker", *code},
          {"trades_removed", removed},
          {"account", e->str("label")}};
}

}  // namespace funds
