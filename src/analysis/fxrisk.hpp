// How much of net worth moves with the lira, the dollar, the euro and gold,
// and what a few simple moves would do to it, from today's holdings table
// and debts. Reads only.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db.hpp"

namespace fxrisk {

using json = db::json;

// Currency groups in answer order (not the exposure groups).
inline constexpr std::array<std::string_view, 5> GROUPS = {"TRY", "USD", "EUR", "Gold", "Other"};
// The largest fall a move may have, in percent; the largest rise is 500.
inline constexpr double LIMIT = 95;
// The least share of net worth the largest holding needs for a move of its own.
inline constexpr double TOP_SHARE = 0.15;

// One move of the table: id, English label (null for the largest holding),
// default size in percent and its kind.
struct Move {
  std::string_view id;
  const char* label;
  int dflt;
  std::string_view what;
};
// Every move the page may size, in table order.
const std::vector<Move>& MOVES();

// One move offered: id, translated label, size, default, kind.
struct Offered {
  std::string id;
  std::string label;
  double p;
  int dflt;
  std::string what;
};
using Holding = std::pair<std::string, std::string>;  // market, ticker

// The moves offered for a tax home ("TR" or anything else), with the sizes
// `given` (move id -> number or text) checked; refuses the first bad size.
std::vector<Offered> moves(const json& given, std::string_view home, bool lira, std::string_view other,
                           const std::optional<Holding>& top);

// The currency exposure answer: groups, total_try, total_usd, whatif,
// usdtry, home, other, note. `given` as for moves().
json exposure(db::Conn& conn, const json& given = json::object());

namespace detail {

// One part of a holdings row: the row, its currency group, its market tag
// (empty for none) and its share of the row's value.
struct Part {
  const json* row;
  std::string group;
  std::string tag;
  double share;
};
using Factor = std::function<double(const json* row, std::string_view group, std::string_view tag)>;

std::string group_of(const json& row);
// `known` is the class the holdings row carries (null: asked of exposure).
std::string tag(db::Conn& conn, std::string_view market, std::string_view ticker, const json& known = nullptr);
// The multiplier a move of kind `what` and factor `k` applies to a part;
// `row` is null for a debt.
Factor factor(std::string_view what, double k, const std::optional<Holding>& top);
std::optional<Holding> top(const std::vector<const json*>& rows, const std::vector<Part>& parts, double tot);

}  // namespace detail

}  // namespace fxrisk
