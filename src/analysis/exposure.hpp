// What a holding is invested in: the class the person chose, else the
// default that follows from its kind, and the panel the asset window shows.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db.hpp"
#include "text/i18n.hpp"
#include "valuation/calc.hpp"

namespace exposure {

using json = db::json;

// The classes a holding of each market can be given by hand, in order.
inline constexpr std::array<std::string_view, 4> SETTABLE_MARKETS = {"TR", "US", "FN", "PF"};
inline constexpr std::array<std::string_view, 5> SETTABLE = {"equity", "fixed_income", "money_market", "metals",
                                                             "mixed"};

// The exposure groups in allocation order, with their English labels.
inline constexpr std::array<std::pair<std::string_view, const char*>, 7> GROUPS = {{
    {"equity", i18n::N("Equities")},
    {"fixed_income", i18n::N("Fixed income")},
    {"cash", i18n::N("Cash and money market")},
    {"metals", i18n::N("Precious metals")},
    {"crypto", i18n::N("Crypto")},
    {"other", i18n::N("Mixed / other")},
    {"unset", i18n::N("Not classified yet")}}};
// The classes a holding can be given or shown as, with their English labels.
inline constexpr std::array<std::pair<std::string_view, const char*>, 6> CHOICES = {{
    {"equity", i18n::N("Equities")},
    {"fixed_income", i18n::N("Fixed income")},
    {"money_market", i18n::N("Money market")},
    {"metals", i18n::N("Precious metals")},
    {"crypto", i18n::N("Crypto")},
    {"mixed", i18n::N("Mixed / other")}}};
// The group of a class; empty for none or a text that is no class.
std::string_view group_of(std::string_view cls);

// The classes the person chose, by (market, upper-case ticker). Shared per
// data version inside read-only requests; callers must not change it.
using Chosen = std::map<std::pair<std::string, std::string>, std::string, std::less<>>;
std::shared_ptr<const Chosen> chosen(db::Conn& conn);
// The class a market holding counts as: the choice (looked up by the ticker
// in upper case), else its default; null for none.
json of(db::Conn& conn, std::string_view market, std::string_view ticker);
// Sets (or with null or "" clears) a holding's class; commits. Answers
// {ok, market, ticker (as stored), exposure (what it counts as now)}.
json set_exposure(db::Conn& conn, std::string_view market, std::string_view ticker, const json& value);

// The allocation by exposure group: seven rows {id, name, try, usd, share,
// share_classified (null on unset)}, `plans` on the other row when US plans
// without their funds qualify. Reads the shared holdings table when `h` is
// null.
json allocation(db::Conn& conn, const calc::Holdings* h = nullptr);
// The rows of `h` with a part not classified yet worth more than 0.005 lira,
// property aside, in table order; pointers into `h`.
std::vector<const json*> unclassified(db::Conn& conn, const calc::Holdings& h);
// The same rows as the page lists them, each {market, ticker, label,
// value_try}. A set-up pension plan gives one entry per fund without a class
// (market PF and the fund's code, so the person can classify it) and one for
// the rest of its unclassified part. `plans` are the pension status records
// as the holdings table reads them; null reads them.
json unclassified_list(db::Conn& conn, const calc::Holdings& h, const json& plans = nullptr);

// The saved targets by group (percent), in stored order; empty for none.
json targets(db::Conn& conn);
// The old targets by holding group carried over to exposure groups
// ({targets, left_out, old, total}); null once exposure targets exist or
// when nothing is left to carry.
json proposal(db::Conn& conn);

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
