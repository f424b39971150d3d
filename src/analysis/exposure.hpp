// What a holding is invested in: the class the person chose, else the
// default that follows from its kind, and the panel the asset window shows.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/db.hpp"

namespace exposure {

using json = db::json;

// The classes a holding of each market can be given by hand, in order.
inline constexpr std::array<std::string_view, 4> SETTABLE_MARKETS = {"TR", "US", "FN", "PF"};
inline constexpr std::array<std::string_view, 5> SETTABLE = {"equity", "fixed_income", "money_market", "metals",
                                                             "mixed"};

// The US ETF classes of the kept server list (setting etf_exposure), by
// upper-case ticker. Parsed again only when the setting's text changes.
json server_etfs(db::Conn& conn);
// The class a market holding has without a choice; null for none.
json default_of(db::Conn& conn, std::string_view market, std::string_view ticker);
// The class a fund's official name suggests; nullopt for none.
std::optional<std::string> suggest(std::string_view name);
// The exposure panel of one holding: exposure, chosen, default, settable,
// name, suggested, report.
json info(db::Conn& conn, std::string_view market, std::string_view ticker);

}  // namespace exposure
