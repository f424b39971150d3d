// What the server asks of other modules around a request and at start, in
// one place: the guards before a change, the steps after it, and the start's
// background threads. Each forwards to its module.
#pragma once

#include <string_view>

#include "core/db.hpp"

namespace server::neighbours {

// Refuses a change while the sample portfolio is shown or before the
// welcome was answered; lets every GET through.
void guards(db::Conn& conn, std::string_view method, std::string_view path);
// Investment accounts and payer cash brought in line with the ledger, on
// `conn`, inside its transaction. Does not commit.
void settle(db::Conn& conn);
// Fund prices typed on trades kept as price-history points; commits its own
// transaction.
void sync_trade_prices(db::Conn& conn);
// Queues the background jobs a ledger change can make necessary.
void follow_up();
// Restarts the usage-count timer after a change.
void stats_soon();
// Start: renew an out-of-date sample, settle guest mode, point the price
// chains at the price server.
void renew_sample();
void settle_guest(db::Conn& conn);
void apply_price_server(db::Conn& conn);
// Start: the scheduler, the update check and the presence threads.
void start_threads();
// The program's end: stops and joins them.
void stop_threads();
// The daily usage report, when one is due.
void send_stats(db::Conn& conn);

}  // namespace server::neighbours
