// Price history routes: how complete the daily history is, and fetching it
// again by hand.
#include <cmath>

#include "core/jobs.hpp"
#include "http/server.hpp"
#include "http/server_tables.hpp"
#include "markets/history.hpp"

namespace server {

std::optional<json> gate(const std::string& name, const std::string& job, std::optional<double> now) {
  if (jobs::active(job)) return json{{"queued", false}, {"busy", true}, {"retry_in", static_cast<int>(REFRESH_GAP)}};
  const double at = now ? *now : monotonic();
  const double last = ASKED.get(name).value_or(-REFRESH_GAP);
  const double wait = REFRESH_GAP - (at - last);
  if (wait > 0) return json{{"queued", false}, {"busy", false}, {"retry_in", static_cast<int>(std::trunc(wait)) + 1}};
  ASKED.set(name, now ? *now : monotonic());
  return std::nullopt;
}

namespace {

Result price_history_status(db::Conn& c, const std::string&, const Query&, const Match&) {
  return history::summary(c);
}
VORN_HANDLER(price_history_status);

Result price_history_refresh(db::Conn& c, const std::string&, const Query& qs, const Match&) {
  if (qs.first("wait") == "1") {
    json out = history::backfill(c, true).to_json();
    out["summary"] = history::summary(c);
    return out;
  }
  if (auto refused = gate("history", "history_all")) return *refused;
  jobs::request({"history_all", "rebuild"});
  return json{{"queued", true}};
}
VORN_HANDLER(price_history_refresh);

}  // namespace

}  // namespace server
