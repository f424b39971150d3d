// Whose private pension plan it is and whether it is automatic enrolment,
// kept in the plan's record.
#include "plans/pension.hpp"

#include "core/checks.hpp"
#include "ledger/accounts.hpp"
#include "plans/retire.hpp"
#include "text/i18n.hpp"

namespace pension {

namespace {

// The plan's record (a new one when it has none); refuses an account that is
// no private pension plan.
json record_of(db::Conn& conn, int64_t account_id) {
  auto acc = conn.one("SELECT bucket FROM balances WHERE id=?", {account_id});
  if (!acc || acc->str("bucket") != "BES") throw checks::Refusal(i18n::t("No such BES plan"));
  auto r = retire::get(conn, account_id);
  if (r && (*r)["country"] == "TR") return *r;
  return {{"country", "TR"}, {"kind", "BES"}, {"holder", nullptr}, {"data", json::object()}};
}

}  // namespace

void set_holder(db::Conn& conn, int64_t account_id, std::string_view name) {
  json r = record_of(conn, account_id);
  std::string h = accounts::squash(name, 40);
  retire::put(conn, account_id, "TR", r["kind"].is_string() ? r["kind"].get<std::string>() : "BES",
              h.empty() ? json(nullptr) : json(h), r["data"]);
}

void set_oks(db::Conn& conn, int64_t account_id, bool on) {
  json r = record_of(conn, account_id);
  retire::put(conn, account_id, "TR", on ? "OKS" : "BES", r["holder"], r["data"]);
}

}  // namespace pension
