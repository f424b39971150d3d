// Guest mode: the welcome choice of a new install, the refusal of changes
// before it, the guest test the rest of the program asks, and this install's
// key for the price server. Every state is worked out afresh from three
// settings, the sign-in and the data tables.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/checks.hpp"
#include "core/db.hpp"

namespace guest {

using json = db::json;

inline constexpr const char* MODE = "guest_mode";
inline constexpr const char* KEY = "guest_key";
inline constexpr const char* CARD = "guest_backup_card";
// The price server's guest keys begin with this.
inline constexpr const char* KEY_PREFIX = "g_";

// The paths that may change data before the welcome choice (a plain prefix
// test on the path without its query).
inline constexpr std::array<std::string_view, 22> BEFORE_WELCOME = {
    "/api/guest/",          "/api/cloud-backup/", "/api/sync/choice",         "/api/sample/",
    "/api/settings/",       "/api/help/seen",     "/api/page-memory",         "/api/ccy-pair",
    "/api/about/",          "/api/update",        "/api/backup",              "/api/import/all",
    "/api/erase",           "/api/refresh",       "/api/price-history/refresh", "/api/state/setup-dismiss",
    "/api/ai-connector/",   "/api/alerts/",       "/api/explore/layout",      "/api/explore/presets",
    "/api/explore/recent",  "/api/benchmark/picks"};

// A change asked before the welcome choice.
class NotStarted : public checks::Refusal {
 public:
  NotStarted();
};

// A setting decoded as JSON; null for no row, a null value or text that is
// not JSON.
json flag(db::Conn& conn, std::string_view key);
// Signed in to an account on this computer: server_token is not blank.
bool signed_in(db::Conn& conn);
// Any row in the data tables; a table that cannot be read counts as empty.
bool has_data(db::Conn& conn);
// No choice yet, no data and not signed in.
bool undecided(db::Conn& conn);
// Refuses with NotStarted a change outside BEFORE_WELCOME while undecided.
void must_start(db::Conn& conn, std::string_view method, std::string_view path);
// A guest right now: guest_mode is true and nobody is signed in.
bool on(db::Conn& conn);
// At start: an undecided install that holds data or is signed in is decided
// as no guest. Commits what it writes.
void settle(db::Conn& conn);
// The welcome choice: Get started (`as_guest`) makes an empty, undecided
// install a guest; both choices point prices at the price server.
json start(db::Conn& conn, bool as_guest = true);
// The account's e-mail when this computer was signed in before and is not now.
std::optional<std::string> was_signed_in(db::Conn& conn);
// {guest, mode, signed_in, key, backup_card, again}.
json state(db::Conn& conn);
// The card suggesting an account is not shown again. Commits.
json dismiss_card(db::Conn& conn);
// A sign-in or a new account ends guest mode for good. Commits.
void account_made(db::Conn& conn);

// This install's guest key, or nullopt. The stored key (setting guest_key)
// unless `force`; with `ask` and no try in the last 600 s (15 s with `soon`)
// it asks the price server for one (POST /v1/guest, 15 s) and stores it,
// committing. Never raises for a failed request. Waits on the network: call
// it with no write transaction open.
std::optional<std::string> ensure_key(db::Conn& conn, bool force = false, bool ask = true,
                                      bool soon = false);

namespace detail {
// Forgets when the key was last asked for.
void reset();
}  // namespace detail

}  // namespace guest
