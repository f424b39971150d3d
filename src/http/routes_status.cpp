// The hand-asked price refresh, the cheap "anything changed" question and
// the status line.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <mutex>

#include "cloud/cloudbackup.hpp"
#include "core/cache.hpp"
#include "core/jobs.hpp"
#include "history/rebuild.hpp"
#include "http/server.hpp"
#include "prices/guest.hpp"
#include "prices/prices.hpp"

namespace server {

namespace {

constexpr double REFRESH_GAP = 60.0;

// Guarded by refresh_mu. The steady clock's reading when this route last let
// a refresh through.
std::mutex refresh_mu;
double last_refresh = -REFRESH_GAP;

double now_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

Result do_refresh(db::Conn& c, const std::string&, const Query& qs, const Match&) {
  if (jobs::active("prices") || jobs::active("prices_due"))
    return json{{"queued", false}, {"busy", true}, {"retry_in", 0}};
  {
    std::lock_guard<std::mutex> g(refresh_mu);
    double now = now_seconds();
    double wait = REFRESH_GAP - (now - std::max(last_refresh, jobs::last_refresh()));
    if (wait > 0)
      return json{{"queued", false}, {"busy", false}, {"retry_in", static_cast<int64_t>(std::trunc(wait)) + 1}};
    last_refresh = now;
  }
  if (qs.first("wait") == "1") return prices::refresh(c);
  jobs::request({"prices", "rebuild"});
  return json{{"queued", true}};
}
VORN_HANDLER(do_refresh);

Result get_sync(db::Conn&, const std::string&, const Query&, const Match&) {
  json out{{"version", cache::version()}};
  json queue = jobs::status();
  for (auto& [k, v] : queue.items()) out[k] = std::move(v);
  out["restoring"] = false;
  return out;
}
VORN_HANDLER(get_sync);

Result get_status(db::Conn& c, const std::string&, const Query&, const Match&) {
  json out = prices::status(c);
  std::string token = cloudbackup::token(c);
  auto email = db::get_setting(c, "server_email");
  out["account"] = {{"signed_in", !token.empty()},
                    {"email", email && !email->empty() ? json(*email) : json(nullptr)},
                    {"server", true},
                    {"ended", nullptr},
                    {"choice", false}};
  out["guest"] = guest::state(c);
  out["rebuilding"] = rebuild::stale(c);
  if (std::filesystem::exists(db::DATA / "sample.on")) {
    out["age_minutes"] = 0;
    out["refresh_minutes"] = 0;
    out["sample"] = true;
  }
  return out;
}
VORN_HANDLER(get_status);

}  // namespace

}  // namespace server
