// Crypto staking writes and reminders: switching a held coin's staking on or
// off, its yield, the coins due for a reward record, and remind-me-later.
// They read positions and trades through the valuation core; the reading
// side the pages share (listing, summary) is money/staking.
#pragma once

#include <optional>

#include "core/checks.hpp"
#include "money/staking.hpp"

namespace staking {

inline constexpr int REMIND_DAYS = 30;

// `enabled` must be a JSON boolean; `apy` null or "" gives none.
json set_staking(db::Conn& conn, std::string_view ticker, const json& enabled, const json& apy,
                 std::optional<checks::Day> today = std::nullopt);
json set_apy(db::Conn& conn, std::string_view ticker, const json& apy);
// Coins whose last record is REMIND_DAYS or more old, longest first.
json pending(db::Conn& conn, std::optional<checks::Day> today = std::nullopt);
json ack(db::Conn& conn, std::string_view ticker, std::optional<checks::Day> today = std::nullopt);

}  // namespace staking
