// Undo of removed and changed Ledger rows: the keys of the rows handed out
// and the route that writes a row back.
#include "http/routes_ledger_undo.hpp"

#include <chrono>
#include <cmath>

#include "http/server_tables.hpp"
#include "ledger/accounts.hpp"
#include "ledger/ledger.hpp"
#include "text/i18n.hpp"

namespace server {

namespace {

nlohmann::json canonical(const json& v) {
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (std::isfinite(d) && d == std::floor(d) && std::abs(d) < 9.2e18) return static_cast<int64_t>(d);
    return d;
  }
  if (v.is_object()) {
    nlohmann::json o = nlohmann::json::object();
    for (const auto& [k, x] : v.items()) o[k] = canonical(x);
    return o;
  }
  if (v.is_array()) {
    nlohmann::json a = nlohmann::json::array();
    for (const auto& x : v) a.push_back(canonical(x));
    return a;
  }
  return nlohmann::json::parse(v.dump());
}

// {kind, id} of the entry an edit turned the row into; null when there is
// none or it is the row itself. Anything else stays as sent, so it matches
// no key that an edit noted.
json replaced(const json& kind, const json& row, const json& rep) {
  if (!rep.is_object()) return rep;
  if (rep.size() != 2 || !rep.contains("kind") || !rep.contains("id")) return rep;
  json id = rep["id"];
  if (id.is_number_float() && std::isfinite(id.get<double>()) && id.get<double>() == std::floor(id.get<double>()))
    id = static_cast<int64_t>(id.get<double>());
  if (!id.is_number_integer()) return rep;
  json self_id = row.is_object() ? row.value("id", json()) : json();
  if (rep["kind"] == kind && self_id.is_number() && self_id == id) return nullptr;
  return json{{"kind", rep["kind"]}, {"id", id}};
}

double now_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string undo_key(const json& kind, const json& row, const json& replaces) {
  json rep = replaced(kind, row, replaces);
  return nlohmann::json::array({canonical(kind), canonical(row), canonical(rep)}).dump();
}

void note_undo(const json& kind, const json& row, const json& replaces) {
  UNDO.note(undo_key(kind, row, replaces), now_seconds());
}

namespace {

// Writes back a row that a removal or change of this run handed out, exactly
// as handed out; an edit that changed the entry's kind is undone only
// together with the entry it made. The key stays, so the same Undo sent
// twice writes the same row again.
Result restore(db::Conn& c, const std::string& body, const Query&, const Match&) {
  Body b = parse_body(body);
  json kind = b.get("kind"), row = b.get("row"), rep = b.get("replaces");
  if (!UNDO.find(undo_key(kind, row, rep)))
    throw checks::Refusal(i18n::t("This can no longer be undone. Add the entry again instead."));
  if (kind == "account") {
    // The key above is the check; the accounts module keeps a once-only note
    // of its own, renewed here so that a repeated Undo is accepted.
    accounts::hand_out(row);
    return accounts::restore(c, row);
  }
  std::string k = kind.is_string() ? kind.get<std::string>() : "";
  if (k != "trade" && k != "dividend" && k != "fee") throw checks::Refusal(i18n::t("bad kind"));
  return ledger::restore_entry(c, k, row, replaced(kind, row, rep));
}
VORN_HANDLER(restore);

}  // namespace

}  // namespace server
