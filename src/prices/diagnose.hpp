// The data-source self-test: live checks of the price server and of every
// public source, each printed as one row (its label, ok or the failure's
// kind and reason, time), so a person on a networked machine can see which
// sources answer. Reads and writes none of the person's data.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "prices/providers.hpp"

namespace diagnose {

using json = providers::json;

// One check: its label and a call without arguments that returns a short
// result or raises with the reason.
struct Check {
  std::string label;
  std::function<json()> run;
};

struct Outcome {
  std::string label;
  bool ok = false;
  std::string detail;  // the short result, or the failure's kind and text
  double seconds = 0;
};

// The price server's 30 checks. The ten prices share one request and the six
// histories one call, made once per process.
std::vector<Check> server_checks();
// The public sources' 44 checks.
std::vector<Check> direct_checks();

// What the statistics-series checks are built from: the saved EVDS key
// (never shown), the series codes, the housing area, or why they could not
// be read.
struct EvdsSettings {
  std::string key;
  std::map<std::string, std::string> codes;
  std::string area = "TR";
  std::optional<std::string> error;
};
// The central bank's statistics-series rows for these settings.
std::vector<Check> evds_checks(const EvdsSettings& s);

// {"days", "first", "last"} of a daily series; raises for an empty one.
json hist(const providers::Points& pts);

// Runs every check, one after another, writing one row per check to `out`.
std::vector<Outcome> run(const std::vector<Check>& checks, std::ostream& out);

// `vorn --diagnose`: the price server's table when its address is set and
// `direct` is false, else the public sources' table; then the statistics
// series. 0 when every check passed, else 1.
int main(std::ostream& out, bool direct, const EvdsSettings& evds);

namespace detail {
// Test hook: the shared quote and history fetches forgotten.
void forget_memo();
}  // namespace detail

}  // namespace diagnose
