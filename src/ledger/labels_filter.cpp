// Label filters: read from a request, a saved report turned into its labels,
// and the holdings and accounts a filter selects.
#include <algorithm>
#include <map>
#include <stdexcept>

#include "core/cache.hpp"
#include "core/checks.hpp"
#include "ledger/labels.hpp"
#include "text/i18n.hpp"

namespace labels {

namespace {

std::string_view trimmed(std::string_view s) {
  const char* blanks = " \t\r\n\f\v";
  size_t a = s.find_first_not_of(blanks);
  if (a == std::string_view::npos) return {};
  return s.substr(a, s.find_last_not_of(blanks) - a + 1);
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A whole number as a person may type it (blanks around, a sign); anything
// else fails the way every number conversion of a request does.
int64_t whole(std::string_view text) {
  std::string_view s = trimmed(text);
  std::string_view body = s;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
  if (!all_digits(body) || body.size() > 18)
    throw std::invalid_argument("invalid literal for int() with base 10: '" + std::string(text) + "'");
  return std::stoll(std::string(s));
}

std::set<std::string> match_refs(db::Conn& conn, std::vector<int64_t> ids, std::string mode) {
  std::map<std::string, std::set<int64_t>> links;
  conn.each("SELECT ref, label_id FROM label_links", {},
            [&](const db::Row& r) { links[r.str("ref")].insert(r.integer("label_id")); });
  const std::set<int64_t> wanted(ids.begin(), ids.end());
  std::set<std::string> out;
  for (const auto& link : links) {
    const std::set<int64_t>& have = link.second;
    bool hit = mode == "all" ? std::includes(have.begin(), have.end(), wanted.begin(), wanted.end())
                             : std::any_of(wanted.begin(), wanted.end(), [&](int64_t id) { return have.count(id); });
    if (hit) out.insert(link.first);
  }
  return out;
}

const auto matching_memo = cache::memo("labels.matching", &match_refs);

}  // namespace

std::optional<Filter> parse_filter(std::string_view report, std::string_view labels, std::string_view mode) {
  if (!report.empty()) {
    Filter f;
    f.report = whole(report);
    return f;
  }
  std::set<int64_t> ids;
  size_t from = 0;
  while (from <= labels.size()) {
    size_t comma = labels.find(',', from);
    std::string_view piece = trimmed(labels.substr(from, comma == std::string_view::npos ? labels.npos : comma - from));
    if (all_digits(piece) && piece.size() <= 18) ids.insert(std::stoll(std::string(piece)));
    if (comma == std::string_view::npos) break;
    from = comma + 1;
  }
  if (ids.empty()) return std::nullopt;
  Filter f;
  f.ids.assign(ids.begin(), ids.end());
  f.mode = mode == "all" ? "all" : "any";
  return f;
}

std::pair<std::vector<int64_t>, std::string> resolve(db::Conn& conn, const Filter& f) {
  if (!f.report) return {f.ids, f.mode};
  auto r = conn.one("SELECT labels, mode FROM reports WHERE id=?", {*f.report});
  if (!r) throw checks::Refusal(i18n::t("Report not found"));
  std::vector<int64_t> ids;
  db::json stored = (*r)["labels"].is_string() ? db::json::parse(r->str("labels"), nullptr, false) : db::json();
  if (stored.is_array())
    for (const db::json& v : stored)
      if (v.is_number_integer()) ids.push_back(v.get<int64_t>());
  return {ids, (*r)["mode"].is_string() ? r->str("mode") : std::string()};
}

std::shared_ptr<const std::set<std::string>> matching(db::Conn& conn, const std::vector<int64_t>& ids,
                                                      const std::string& mode) {
  return matching_memo(conn, ids, mode);
}

std::set<std::string> refs_for(db::Conn& conn, const Filter& f) {
  auto [ids, mode] = resolve(conn, f);
  return *matching(conn, ids, mode);
}

}  // namespace labels
