#include "prices/guest.hpp"

#include <chrono>
#include <mutex>

#include "money/taxhome.hpp"
#include "prices/prices.hpp"
#include "prices/providers.hpp"
#include "text/i18n.hpp"

namespace guest {

namespace {

// Guarded by try_mu. When the key was last asked for (steady clock).
std::mutex try_mu;
std::optional<std::chrono::steady_clock::time_point> last_try;

std::string stored(db::Conn& conn, std::string_view key) {
  auto v = db::get_setting(conn, key);
  return v ? std::string(i18n::strip(*v)) : std::string();
}

void write(db::Conn& conn, std::string_view key, const std::string& text) {
  try {
    db::set_setting(conn, key, text);
    conn.commit();
  } catch (...) {
    conn.rollback();
    throw;
  }
}

bool is_true(const json& v) { return v.is_boolean() && v.get<bool>(); }
bool is_false(const json& v) { return v.is_boolean() && !v.get<bool>(); }

}  // namespace

NotStarted::NotStarted() : checks::Refusal(i18n::t("Choose Get started or sign in first"), 409, "not_started") {}

json flag(db::Conn& conn, std::string_view key) {
  auto v = db::get_setting(conn, key);
  if (!v) return nullptr;
  json d = json::parse(*v, nullptr, false);
  return d.is_discarded() ? json(nullptr) : d;
}

bool signed_in(db::Conn& conn) { return !stored(conn, "server_token").empty(); }

bool has_data(db::Conn& conn) {
  // Table names come from the fixed list, never from outside.
  for (auto table : taxhome::DATA_TABLES) {
    try {
      if (conn.one("SELECT 1 FROM " + std::string(table) + " LIMIT 1")) return true;
    } catch (const std::exception&) {
      // A table that cannot be read holds nothing for this question.
    }
  }
  return false;
}

bool undecided(db::Conn& conn) { return flag(conn, MODE).is_null() && !has_data(conn) && !signed_in(conn); }

void must_start(db::Conn& conn, std::string_view method, std::string_view path) {
  if (method == "GET") return;
  for (auto p : BEFORE_WELCOME)
    if (path.substr(0, p.size()) == p) return;
  if (undecided(conn)) throw NotStarted();
}

bool on(db::Conn& conn) { return is_true(flag(conn, MODE)) && !signed_in(conn); }

void settle(db::Conn& conn) {
  if (flag(conn, MODE).is_null() && (has_data(conn) || signed_in(conn))) write(conn, MODE, "false");
}

json start(db::Conn& conn, bool as_guest) {
  if (as_guest && flag(conn, MODE).is_null() && !has_data(conn) && !signed_in(conn)) write(conn, MODE, "true");
  prices::apply_server(conn);
  return state(conn);
}

std::optional<std::string> was_signed_in(db::Conn& conn) {
  if (signed_in(conn)) return std::nullopt;
  std::string email = stored(conn, "server_email");
  if (email.empty()) return std::nullopt;
  return email;
}

json state(db::Conn& conn) {
  json mode = flag(conn, MODE);
  bool g = on(conn), in = signed_in(conn);
  bool card = !g && !in && has_data(conn) && is_false(mode) && !db::given(flag(conn, CARD));
  auto again = was_signed_in(conn);
  return {{"guest", g},
          {"mode", mode.is_boolean() ? mode : json(nullptr)},
          {"signed_in", in},
          {"key", !stored(conn, KEY).empty()},
          {"backup_card", card},
          {"again", again ? json(*again) : json(nullptr)}};
}

json dismiss_card(db::Conn& conn) {
  write(conn, CARD, "true");
  return {{"ok", true}};
}

void account_made(db::Conn& conn) {
  try {
    db::set_setting(conn, MODE, "false");
    db::set_setting(conn, KEY, "");
    conn.commit();
  } catch (...) {
    conn.rollback();
    throw;
  }
}

std::optional<std::string> ensure_key(db::Conn& conn, bool force, bool ask, bool soon) {
  if (db::WEB) return std::nullopt;
  std::string key = stored(conn, KEY);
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
  json doc;
  try {
    json body = is_false(flag(conn, MODE)) ? json{{"kind", "prices"}} : json::object();
    doc = json::parse(providers::http_post_json(base + "/v1/guest", body, 15));
  } catch (const std::exception&) {
    // No key this time; the old one (if any) stays in use.
    return std::nullopt;
  }
  std::string got;
  if (doc.is_object() && doc.contains("guest") && doc["guest"].is_string()) got = doc["guest"].get<std::string>();
  if (got.rfind(KEY_PREFIX, 0) != 0) return std::nullopt;
  write(conn, KEY, got);
  return got;
}

namespace detail {
void reset() {
  std::lock_guard<std::mutex> g(try_mu);
  last_try.reset();
}
}  // namespace detail

}  // namespace guest
