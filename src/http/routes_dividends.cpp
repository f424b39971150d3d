// Dividend routes: fetching the dividend history again by hand, and whether
// the source's BIST amounts are gross or net.
#include "analysis/income.hpp"
#include "core/jobs.hpp"
#include "http/server.hpp"
#include "http/server_tables.hpp"
#include "markets/divs.hpp"

namespace server {

namespace {

Result refresh_divs(db::Conn& c, const std::string&, const Query& qs, const Match&) {
  if (qs.first("wait") == "1") return divs::refresh_history(c).to_json();
  if (auto refused = gate("dividends", "dividends_all")) return *refused;
  jobs::request({"dividends_all"});
  return json{{"queued", true}};
}
VORN_HANDLER(refresh_divs);

Result get_bist_basis(db::Conn& c, const std::string&, const Query&, const Match&) {
  income::Ctx ctx(c, checks::today(), {"TR"});
  return income::bist_basis(c, ctx);
}
VORN_HANDLER(get_bist_basis);

}  // namespace

}  // namespace server
