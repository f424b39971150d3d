// Ledger routes: the Ledger's rows, adding, changing and removing entries of
// every kind, their Undo, moving shares between investment accounts, acting
// on several chosen rows at once and the export of what the filters show.
#include <cmath>

#include "entry/symbols.hpp"
#include "exports/exporter.hpp"
#include "http/routes_ledger_undo.hpp"
#include "http/server.hpp"
#include "http/server_tables.hpp"
#include "ledger/accounts.hpp"
#include "ledger/invacct.hpp"
#include "ledger/ledger.hpp"
#include "text/i18n.hpp"

namespace server {

namespace {

ledger::Query ledger_query(const Query& qs) {
  ledger::Query q;
  for (const auto& [k, vs] : qs.items()) q[k] = vs;
  return q;
}

std::string text_of(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  return v.is_null() ? "" : v.dump();
}

bool is_move(const json& b) {
  std::string t = text_of(b.value("type", json()));
  return t == "Transfer" || t == "Exchange";
}

bool is_account_entry(const json& b) {
  std::string m = text_of(b.value("market", json()));
  return m == "CASH" || m == "METAL" || m == "BROKER";
}

// The code and market a Buy, Reward or Dividend is checked under: a Eurobond
// ISIN exactly as typed, every other code in its clean form; a Reward is
// always a crypto code. nullopt for entries whose code is not checked.
std::optional<std::pair<std::string, std::string>> code_to_check(const json& b) {
  std::string type = text_of(b.value("type", json()));
  if (type != "Buy" && type != "Reward" && type != "Dividend") return std::nullopt;
  json raw = b.value("ticker", json());
  if (text_of(raw).empty()) return std::nullopt;
  std::string market = text_of(b.value("market", json()));
  std::string code = market == "EB" ? text_of(raw) : ledger::clean_ticker(raw);
  return std::pair{type == "Reward" ? std::string("CR") : market, code};
}

int64_t path_id(const Match& m, size_t group) { return std::stoll(m[group]); }

Result get_ledger(db::Conn& c, const std::string&, const Query& qs, const Match&) {
  json out = ledger::list_ledger(c, ledger_query(qs));
  json inv = json::array();
  // Each market's trades in an account of their own: nothing to filter by.
  if (!invacct::one_account_each(c))
    for (const auto& r : c.all("SELECT id, name FROM inv_accounts ORDER BY name, id"))
      inv.push_back({{"id", r["id"]}, {"name", r["name"]}});
  out["inv"] = inv;
  out["inv_open"] = invacct::open_list(c);
  return out;
}
VORN_HANDLER(get_ledger);

Result ledger_assets(db::Conn& c, const std::string&, const Query&, const Match&) { return ledger::assets(c); }
VORN_HANDLER(ledger_assets);

Result post_ledger(db::Conn& c, const std::string& body, const Query&, const Match&) {
  json b = parse_body(body).value();
  if (is_move(b)) return accounts::add_move(c, b);
  if (is_account_entry(b)) return accounts::add(c, b);
  if (auto code = code_to_check(b)) {
    // The entry's own refusals come before asking a price source.
    ledger::parse(c, b);
    symbols::check(c, code->first, code->second);
  }
  return ledger::add_entry(c, b);
}
VORN_HANDLER(post_ledger);

Result put_ledger(db::Conn& c, const std::string& body, const Query&, const Match& m) {
  json b = parse_body(body).value();
  const std::string& kind = m[1];
  int64_t id = path_id(m, 2);
  if (auto code = code_to_check(b)) {
    // A code the ledger already holds in that market is not asked about again.
    bool known = c.one("SELECT 1 FROM trades WHERE market=? AND ticker=? UNION SELECT 1 FROM dividends "
                       "WHERE market=? AND ticker=?",
                       {code->first, code->second, code->first, code->second})
                     .has_value();
    if (!known) {
      ledger::parse(c, b, kind == "trade" ? std::optional<int64_t>(id) : std::nullopt);
      symbols::check(c, code->first, code->second);
    }
  }
  json r = ledger::update_entry(c, kind, id, b);
  note_undo(r["before"]["kind"], r["before"]["row"], {{"kind", r["kind"]}, {"id", r["id"]}});
  return r;
}
VORN_HANDLER(put_ledger);

Result del_ledger(db::Conn& c, const std::string&, const Query&, const Match& m) {
  json r = {{"kind", m[1]}, {"row", ledger::delete_entry(c, m[1], path_id(m, 2))}};
  note_undo(r["kind"], r["row"]);
  return r;
}
VORN_HANDLER(del_ledger);

Result put_account_tx(db::Conn& c, const std::string& body, const Query&, const Match& m) {
  json b = parse_body(body).value();
  int64_t id = path_id(m, 1);
  json r = is_move(b) ? accounts::update_move(c, id, b) : accounts::update(c, id, b);
  note_undo(r["before"]["kind"], r["before"]["row"]);
  return r;
}
VORN_HANDLER(put_account_tx);

Result del_account_tx(db::Conn& c, const std::string&, const Query&, const Match& m) {
  json r = {{"kind", "account"}, {"row", accounts::delete_entry(c, path_id(m, 1))}};
  note_undo(r["kind"], r["row"]);
  return r;
}
VORN_HANDLER(del_account_tx);

Result holding_move(db::Conn& c, const std::string& body, const Query&, const Match&) {
  Body b = parse_body(body);
  json undo = b.get("undo");
  if (!undo.is_null()) {
    ledger::unmove_shares(c, undo, b.get("from"));
    return json{{"ok", true}};
  }
  return ledger::move_shares(c, text_of(b.get("market")), text_of(b.get("ticker")), b.get("from"), b.get("to"),
                             b.get("qty"));
}
VORN_HANDLER(holding_move);

Result ledger_export(db::Conn& c, const std::string&, const Query& qs, const Match&) {
  bool book = qs.first("format").value_or("") == "xlsx";
  auto chosen = ledger::keys(c, ledger_query(qs));
  std::set<exporter::EntryKey> keep(chosen.begin(), chosen.end());
  std::string name = "vorn-ledger-" + exporter::stamp();
  if (book) return Raw{exporter::transactions_xlsx(c, keep), XLSX, name + ".xlsx"};
  return Raw{exporter::transactions_csv(c, keep), "text/csv", name + ".csv"};
}
VORN_HANDLER(ledger_export);

// ---- Several chosen rows at once ----------------------------------------------

constexpr size_t MOST_ROWS = 500;

bool digits(const std::string& s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos; }

// A whole number, or the refusal "That isn't a number".
int64_t whole(const json& v) {
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_float() && std::isfinite(v.get<double>()) && v.get<double>() == std::floor(v.get<double>()))
    return static_cast<int64_t>(v.get<double>());
  std::string s = text_of(v);
  if (digits(s) && s.size() < 19) return std::stoll(s);
  throw NotANumber("not a whole number: " + v.dump());
}

json move(db::Conn& c, const json& rows, const Body& b) {
  json ids = json::array();
  for (const auto& r : rows)
    if (r.value("kind", json()) == "trade" && digits(text_of(r.value("id", json()))))
      ids.push_back(std::stoll(text_of(r["id"])));
  if (ids.empty()) throw checks::Refusal(i18n::t("Choose trades to move"));
  json before = ledger::move_trades(c, ids, b.get("account_id"));
  return {{"ok", true}, {"n", ids.size()}, {"before", before}};
}

json unmove(db::Conn& c, const Body& b) {
  json pairs = json::array();
  json given = b.get("before");
  if (!given.is_null()) {
    if (!given.is_array()) throw checks::Refusal(i18n::t("Vorn could not read this request"));
    // Every element is read before anything is put back.
    for (const auto& p : given) {
      if (!p.is_array() || p.size() != 2) throw checks::Refusal(i18n::t("Vorn could not read this request"));
      pairs.push_back({whole(p[0]), p[1].is_null() ? json(nullptr) : json(whole(p[1]))});
    }
  }
  if (!pairs.empty()) ledger::put_back_accounts(c, pairs);
  return {{"ok", true}};
}

Result ledger_bulk(db::Conn& c, const std::string& body, const Query&, const Match&) {
  Body b = parse_body(body);
  json rows = json::array();
  json given = b.get("rows");
  if (given.is_array())
    for (const auto& r : given)
      if (r.is_object() && rows.size() < MOST_ROWS) rows.push_back(r);
  json action = b.get("action");
  if (action == "move") return move(c, rows, b);
  if (action == "unmove") return unmove(c, b);
  if (action == "delete") {
    // One transaction for the whole batch; the keys only once it is kept.
    json done = ledger::delete_rows(c, rows);
    for (const auto& d : done) note_undo(d["kind"], d["row"]);
    return json{{"ok", true}, {"n", done.size()}, {"undo", done}};
  }
  throw checks::Refusal(i18n::t("bad kind"));
}
VORN_HANDLER(ledger_bulk);

}  // namespace

}  // namespace server
