#include "prices/guest.hpp"

#include <chrono>
#include <mutex>

#include "cloud/cloudbackup.hpp"
#include "prices/providers.hpp"
#include "text/i18n.hpp"

namespace guest {

using json = nlohmann::ordered_json;

namespace {

// Guarded by try_mu. When the key was last asked for (steady clock).
std::mutex try_mu;
std::optional<std::chrono::steady_clock::time_point> last_try;

// The guest_mode setting: true, false, or nullopt when never chosen. It is
// stored as a flag's text ("True"/"False", or JSON true/false, 1/0).
std::optional<bool> guest_mode(db::Conn& conn) {
  auto v = db::get_setting(conn, "guest_mode");
  if (!v) return std::nullopt;
  std::string t = i18n::ascii_lower(i18n::strip(*v));
  if (t == "true" || t == "1") return true;
  if (t == "false" || t == "0") return false;
  return std::nullopt;
}

std::string stored_key(db::Conn& conn) {
  auto v = db::get_setting(conn, "guest_key");
  return v ? std::string(i18n::strip(*v)) : std::string();
}

}  // namespace

bool on(db::Conn& conn) {
  if (guest_mode(conn) != true) return false;
  return cloudbackup::token(conn).empty();
}

std::optional<std::string> ensure_key(db::Conn& conn, bool force, bool ask, bool soon) {
  if (db::WEB) return std::nullopt;
  std::string key = stored_key(conn);
  auto have = [&]() -> std::optional<std::string> {
    if (key.empty()) return std::nullopt;
    return key;
  };
  if (!key.empty() && !force) return key;
  {
    std::lock_guard<std::mutex> g(try_mu);
    auto now = std::chrono::steady_clock::now();
    auto spacing = std::chrono::seconds(soon ? 15 : 600);
    if (!ask || (last_try && now - *last_try < spacing)) return have();
    last_try = now;
  }
  std::string base = providers::server().url;
  if (base.empty()) return std::nullopt;
  try {
    json body = guest_mode(conn) == false ? json{{"kind", "prices"}} : json::object();
    json doc = json::parse(providers::http_post_json(base + "/v1/guest", body, 15));
    std::string got;
    if (doc.is_object() && doc.contains("guest") && doc["guest"].is_string()) got = doc["guest"].get<std::string>();
    if (got.rfind(KEY_PREFIX, 0) != 0) return std::nullopt;
    db::set_setting(conn, "guest_key", got);
    conn.commit();
    return got;
  } catch (const std::exception&) {
    // No key this time; the old one (if any) stays in use.
    return std::nullopt;
  }
}

namespace detail {
void reset() {
  std::lock_guard<std::mutex> g(try_mu);
  last_try.reset();
}
}  // namespace detail

}  // namespace guest
