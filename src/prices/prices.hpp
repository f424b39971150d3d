// Current prices. For now: bringing the price-server connection in force up
// to date from the settings.
#pragma once

#include "core/db.hpp"

namespace prices {

// The maker's server address (the one the account server uses; empty when
// none is configured), without a trailing "/".
std::string server_url();

// Fills providers::server() from the settings: the address, the signed-in
// account's token or else this install's guest key, and the guest flags. On
// background work with nobody signed in it may first ask the price server for
// a guest key (renewing an expired one); on behalf of the page it never waits
// on the network. Raises only what reading the settings raises.
void apply_server(db::Conn& conn);

}  // namespace prices
