// Benchmark and asset-group routes: the portfolio, a label's holdings or an
// asset group measured on the same money against the reference series, the
// choice of series, and an asset group's window.
#include "analysis/groups.hpp"
#include "core/regex.hpp"
#include "history/benchmarks_compare.hpp"
#include "http/server.hpp"
#include "ledger/labels.hpp"
#include "markets/benchmarks.hpp"

namespace server {

namespace {

struct Range {
  std::string from;
  std::string to;  // empty: up to today
};

// The comparison's days: `from` required, `to` optional, both YYYY-MM-DD.
Range range_of(const Query& qs) {
  static const regex::Pattern re("^[0-9]{4}-[0-9]{2}-[0-9]{2}$");
  Range r{i18n::head(qs.first("from").value_or(""), 10), i18n::head(qs.first("to").value_or(""), 10)};
  if (!re.search(r.from) || (!r.to.empty() && !re.search(r.to)))
    throw checks::Refusal(i18n::t("Give from (and optionally to) as YYYY-MM-DD"));
  return r;
}

std::string ccy_of(const Query& qs) { return qs.first("ccy").value_or("TRY"); }

json nothing(const std::string& why) { return json{{"ok", false}, {"why", why}}; }

Result get_benchmark(db::Conn& c, const std::string&, const Query& qs, const Match&) {
  const Range r = range_of(qs);
  std::optional<benchmarks::Refs> refs;
  if (auto f = labels::parse_filter(qs.first("report").value_or(""), qs.first("labels").value_or(""),
                                    qs.first("mode").value_or(""))) {
    refs = labels::refs_for(c, *f);
    if (refs->empty()) return nothing(i18n::t("Nothing carries this label yet."));
  }
  return benchmarks::compare(c, r.from, r.to, ccy_of(qs), refs);
}
VORN_HANDLER(get_benchmark);

Result get_benchmark_group(db::Conn& c, const std::string&, const Query& qs, const Match& m) {
  const Range r = range_of(qs);
  const std::string bucket = groups::check(m[1]);
  const auto refs = groups::refs(c, bucket, false);
  if (refs.empty()) return nothing(i18n::t("Nothing is in this group yet."));
  return benchmarks::compare(c, r.from, r.to, ccy_of(qs), refs);
}
VORN_HANDLER(get_benchmark_group);

Result get_bench_picks(db::Conn& c, const std::string&, const Query&, const Match&) { return benchmarks::picks(c); }
VORN_HANDLER(get_bench_picks);

Result put_bench_picks(db::Conn& c, const std::string& body, const Query&, const Match&) {
  return benchmarks::set_picks(c, parse_body(body).get("ids"));
}
VORN_HANDLER(put_bench_picks);

Result get_group(db::Conn& c, const std::string&, const Query&, const Match& m) {
  const std::string bucket = groups::check(m[1]);
  // The window reads the Holdings answer's rows, day changes included.
  auto hit = find_route("GET", "/api/holdings");
  Result h = hit->route->fn(c, "", Query(), hit->match);
  return groups::page(c, bucket, std::get<json>(h)["rows"]);
}
VORN_HANDLER(get_group);

}  // namespace

}  // namespace server
