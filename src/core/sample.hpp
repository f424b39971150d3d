// The read-only sample portfolio, shown while the marker "sample.on" exists
// in the data folder; its database is "sample.db" beside it.
#pragma once

#include <string_view>

namespace sample {

// The fixed day on which the sample's figures and daily history end; today()
// gives it while the sample is shown, so every computer sees the same figures.
inline constexpr std::string_view AS_OF = "2026-11-01";

}  // namespace sample
