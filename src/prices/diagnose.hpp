// The data-source self-test: one live check per price-server call and per
// public source, each printed as one row (source, what was asked, ok or the
// failure's kind, time), so a person on a networked machine can see which
// sources answer. Reads and writes none of the person's data.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "prices/providers.hpp"

namespace diagnose {

using json = providers::json;

struct Check {
  std::string source;  // the source's short name ("yahoo", "price server" ...)
  std::string asked;   // what was asked, in a few words
  std::function<json()> run;  // a short result, or raises with the reason
};

struct Outcome {
  std::string source;
  std::string asked;
  bool ok = false;
  std::string detail;  // the short result, or the failure's kind and text
  double seconds = 0;
};

// The price server's checks; empty when no address is set.
std::vector<Check> server_checks();
// The public sources' checks.
std::vector<Check> direct_checks();

// Runs every check, one after another, writing one row per check to `out`.
std::vector<Outcome> run(const std::vector<Check>& checks, std::ostream& out);

// `vorn --diagnose`: the price server's checks (when its address is set)
// and every direct source's. 0 when every check passed, else 1.
int main(std::ostream& out);

}  // namespace diagnose
