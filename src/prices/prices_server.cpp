#include "cloud/cloudbackup.hpp"
#include "prices/guest.hpp"
#include "prices/prices.hpp"
#include "prices/providers.hpp"

namespace prices {

std::string server_url() { return cloudbackup::server_url(); }

void apply_server(db::Conn& conn) {
  const bool g = guest::on(conn);
  const std::string url = server_url();
  if (providers::in_background() && cloudbackup::token(conn).empty()) {
    // The address first, so that the key request knows where to go.
    providers::update_server([&](providers::Server& s) { s.url = url; });
    guest::ensure_key(conn, providers::take_expired(), true);
  }
  std::lock_guard<std::recursive_mutex> lock(providers::SERVER_LOCK);
  std::string token = cloudbackup::token(conn);
  const bool pricekey = token.empty();
  if (pricekey) token = guest::ensure_key(conn, false, false).value_or("");
  providers::update_server([&](providers::Server& s) {
    s.url = url;
    s.token = token;
    s.guest = g;
    s.pricekey = pricekey;
  });
}

}  // namespace prices
