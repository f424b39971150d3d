// Labels on holdings and accounts: what the account model needs of them.
#pragma once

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
