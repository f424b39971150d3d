// Dividend routes: fetching the dividend history again by hand.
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

}  // namespace

}  // namespace server
