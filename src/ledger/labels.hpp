// Labels on holdings and accounts: what the account model needs of them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db.hpp"

namespace labels {

// Deletes every label link of the account ("a:" followed by its id), so a
// removed account takes its labels with it. Does not commit.
void forget_account(db::Conn& conn, int64_t account_id);

// The key a holdings row is labelled by: "a:" and the account id for an
// account, pension or balance row (its `id` when the account id is empty),
// else "h:" and the market, "/" and the ticker.
std::string ref_of(const db::json& row);

}  // namespace labels

namespace labels {

// A label filter: label ids (ascending, each once) with "any" or "all", or a
// saved report's id.
struct Filter {
  std::vector<int64_t> ids;
  std::string mode = "any";
  std::optional<int64_t> report;
};

// The filter of a request's query, from the first values of `report`,
// `labels` and `mode` (empty when absent). A `report` that is no whole number
// throws std::invalid_argument; nullopt when no filter is asked for.
std::optional<Filter> parse_filter(std::string_view report, std::string_view labels, std::string_view mode);

// The label ids and mode of a filter; a saved report that is gone is refused
// with "Report not found".
std::pair<std::vector<int64_t>, std::string> resolve(db::Conn& conn, const Filter& f);

// The holding and account refs that carry any (or, with "all", every) one of
// the labels `ids`. Shared per data version: callers must not change it.
std::shared_ptr<const std::set<std::string>> matching(db::Conn& conn, const std::vector<int64_t>& ids,
                                                      const std::string& mode);

// The refs the filter selects.
std::set<std::string> refs_for(db::Conn& conn, const Filter& f);

}  // namespace labels

// ---- Labels, links and saved reports --------------------------------------------------
namespace labels {

inline constexpr std::array<std::string_view, 10> COLORS = {"coral", "apricot", "butter", "mint", "aqua",
                                                             "sky",   "periwinkle", "lilac", "rose", "stone"};
inline constexpr std::array<std::string_view, 12> ICONS = {"tag",  "star", "heart", "flag",  "bolt", "leaf",
                                                           "home", "car",  "plane", "gift", "shield", "coin"};
inline constexpr int MAX_LABELS = 50;

// The icon a label's name suggests; "tag" when no keyword matches.
std::string suggest_icon(std::string_view name);
// `ref` when it is a holding ref or the ref of an existing account, else a
// refusal.
std::string check_ref(db::Conn& conn, const db::json& ref);
// {labels (each with count), links, colors, icons}; shared per data version:
// callers must not change it.
std::shared_ptr<const db::json> all_labels(db::Conn& conn);
// Each commits and answers {id, name, color, icon}.
db::json create(db::Conn& conn, const db::json& b);
db::json update(db::Conn& conn, int64_t id, const db::json& b);
// Deletes the label, its links, and takes it out of the saved reports:
// {ok, reports_removed}.
db::json remove(db::Conn& conn, int64_t id);
// Sets the labels of one ref: {ok, ref, labels}.
db::json assign(db::Conn& conn, const db::json& ref, const db::json& ids);
// Saved reports by name: {id, name, labels, mode}.
db::json reports(db::Conn& conn);
db::json save_report(db::Conn& conn, const db::json& b);
db::json delete_report(db::Conn& conn, int64_t id);

}  // namespace labels
