#include "accounts.hpp"

#include <algorithm>

namespace accounts {

namespace {

db::json decode_object(const std::optional<std::string>& text) {
  std::string s = text.value_or("");
  if (s.empty()) s = "{}";
  db::json v = db::json::parse(s, nullptr, false);
  return v.is_object() ? v : db::json::object();
}

std::string as_text(const db::json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  return v.dump();
}

bool digits_only(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// An account id from a stored value: whole numbers written with digits only.
std::optional<int64_t> stored_id(const db::json& v) {
  if (v.is_number_integer() || v.is_number_unsigned() || v.is_string()) {
    std::string s = v.is_string() ? v.get<std::string>() : v.dump();
    if (digits_only(s)) {
      try {
        return std::stoll(s);
      } catch (const std::out_of_range&) {
        return std::nullopt;
      }
    }
  }
  return std::nullopt;
}

bool choice_key(const std::string& k) {
  if (!link_kind(k).empty()) return true;
  return k.size() > 1 && k[0] == 'a' && digits_only(k.substr(1));
}

}  // namespace

std::string_view link_kind(std::string_view market) {
  for (const auto& l : LINK)
    if (l.market == market) return l.kind;
  return {};
}

std::map<std::string, int64_t> settle_choice(db::Conn& conn) {
  std::map<std::string, int64_t> out;
  db::json v = decode_object(db::get_setting(conn, "settle_accounts", "{}"));
  for (const auto& [k, x] : v.items()) {
    if (std::find(BROKER.begin(), BROKER.end(), k) == BROKER.end()) continue;
    if (auto id = stored_id(x)) out[k] = *id;
  }
  return out;
}

std::optional<db::Row> linked_account(db::Conn& conn, std::string_view typ) {
  auto choice = settle_choice(conn);
  if (auto it = choice.find(std::string(typ)); it != choice.end())
    if (auto r = conn.one("SELECT * FROM balances WHERE id=? AND bucket=?", {it->second, std::string(typ)}))
      return r;
  return conn.one("SELECT * FROM balances WHERE bucket=? ORDER BY id LIMIT 1", {std::string(typ)});
}

db::json old_follows(db::Conn& conn) {
  db::json out = db::json::object();
  db::json v = decode_object(db::get_setting(conn, "cash_follows", "{}"));
  for (const auto& [k, x] : v.items())
    if (!link_kind(k).empty() && db::given(x)) out[k] = as_text(x).substr(0, 10);
  return out;
}

db::json pay_setting(db::Conn& conn) {
  db::json out = db::json::object();
  auto row = conn.one("SELECT value FROM settings WHERE key='cash_pay'");
  if (!row) {
    db::json old = old_follows(conn);
    for (const auto& [k, day] : old.items()) out[k] = {{"account", nullptr}, {"since", day}};
    return out;
  }
  // An existing row never falls back to the older setting, even when damaged.
  db::json v = decode_object((*row)[0].is_null() ? std::nullopt : std::optional(row->str("value")));
  for (const auto& [k, x] : v.items()) {
    if (!choice_key(k) || !x.is_object() || !x.contains("since") || !db::given(x["since"])) continue;
    auto id = x.contains("account") ? stored_id(x["account"]) : std::nullopt;
    out[k] = {{"account", id ? db::json(*id) : db::json(nullptr)}, {"since", as_text(x["since"]).substr(0, 10)}};
  }
  return out;
}

db::json materialized(db::Conn& conn) {
  db::json p = pay_setting(conn);
  for (auto& [k, c] : p.items()) {
    if (!c["account"].is_null()) continue;
    std::string_view typ = link_kind(k);
    if (typ.empty()) continue;
    if (auto a = linked_account(conn, typ)) c["account"] = (*a)["id"];
  }
  return p;
}

void save_pay(db::Conn& conn, const db::json& p) {
  db::set_setting(conn, "cash_pay", db::json_text(p));
  conn.execute("DELETE FROM settings WHERE key='cash_follows'");
}

void migrate(db::Conn& conn) {
  // Pricing ounce entries again from their day's rate needs the day rates,
  // which are not kept by this program yet; entries keep their price.
  if (!conn.one("SELECT 1 FROM settings WHERE key='cash_pay'") && !old_follows(conn).empty())
    save_pay(conn, materialized(conn));
}

void migrate_openings(db::Conn& conn) {
  if (conn.one("SELECT 1 FROM settings WHERE key='openings_v0384'")) return;
  conn.execute(
      "UPDATE account_tx SET kind='opening' WHERE id IN (SELECT MIN(id) FROM account_tx GROUP BY "
      "account_id) AND kind IS NULL AND auto=0 AND note LIKE 'Opening balance%'");
  db::set_setting(conn, "openings_v0384", "1");
}

void resettle(db::Conn& /*conn*/) {
  // The cash that trades move is worked out by the broker cash flows, which
  // are not in this program yet; until then balances stay as stored.
}

}  // namespace accounts
