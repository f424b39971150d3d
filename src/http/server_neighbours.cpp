#include "http/server_neighbours.hpp"

#include "ledger/accounts.hpp"
#include "ledger/invacct.hpp"
#include "automation/automation.hpp"
#include "core/jobs.hpp"
#include "markets/history.hpp"
#include "prices/guest.hpp"
#include "prices/prices.hpp"

namespace server::neighbours {

// The sample portfolio, usage counts, price-server settings and the start's
// threads come with their own modules; until those exist there is nothing
// to guard, settle, store, count or start, and those steps do nothing.

void guards(db::Conn& conn, std::string_view method, std::string_view path) {
  guest::must_start(conn, method, path);
}

void settle(db::Conn& conn) {
  invacct::settle(conn);
  accounts::settle(conn);
}

void sync_trade_prices(db::Conn& conn) { history::sync_trade_prices(conn); }

void follow_up() { jobs::follow_up(); }

void stats_soon() {}

void renew_sample() {}

void settle_guest(db::Conn& conn) { guest::settle(conn); }

void apply_price_server(db::Conn& conn) { prices::apply_server(conn); }

void start_threads() { automation::start(); }

void stop_threads() { automation::stop(); }

void send_stats(db::Conn&) {}

}  // namespace server::neighbours
