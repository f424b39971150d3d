// Guest mode as far as the price server needs it: whether the program runs
// as a guest, and this install's guest key for the price server.
#pragma once

#include <optional>
#include <string>

#include "core/db.hpp"

namespace guest {

// The price server's guest keys begin with this.
inline constexpr const char* KEY_PREFIX = "gk";

// True when the guest_mode setting is on and nobody is signed in.
bool on(db::Conn& conn);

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
