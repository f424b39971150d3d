// What the Dashboard shows beside its figures: how fresh the holdings'
// prices are, the day's biggest moves and the alerts that need attention.
// Worked out from the shared holdings table at each request; reads only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/db.hpp"
#include "valuation/calc.hpp"

namespace dashboard {

using json = db::json;

// The clock price ages are measured against, "YYYY-MM-DDTHH:MM:SS" local:
// 18:00 on the sample's fixed day while the sample is shown.
std::string now();
// {updated, stale, missing, manual} over the position rows of TR, US, CR, EB
// and FN; a price typed by hand is never old.
json freshness(db::Conn& conn, const calc::Holdings& h, std::optional<std::string> clock = std::nullopt);
// One move per position and metal account that changed against its
// previous close: {market, ticker, label, pct, try, usd} (and account_id on
// a metal account), in the table's order.
json day_moves(db::Conn& conn, const calc::Holdings& h);
// The `n` largest moves by amount, with `asof`; moves measured from an old
// price are left out, and of the `n`, those under 0.05 %.
json movers(db::Conn& conn, const calc::Holdings& h, size_t n = 3, std::optional<std::string> clock = std::nullopt);
// {count, top}: the alerts shown now, at most `n` of them.
json attention(db::Conn& conn, size_t n = 3);
// {freshness, movers, attention} and the shared holdings table they read.
std::pair<json, std::shared_ptr<const calc::Holdings>> extras(db::Conn& conn);

}  // namespace dashboard
