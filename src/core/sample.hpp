// The read-only sample portfolio, shown while the marker "sample.on" exists
// in the data folder; its database is "sample.db" beside it.
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

#include "core/db.hpp"

namespace sample {

// The fixed day on which the sample's figures and daily history end; today()
// gives it while the sample is shown, so every computer sees the same figures.
inline constexpr std::string_view AS_OF = "2026-11-01";

// True while the sample portfolio is shown. Reads the disk.
inline bool on() {
  std::error_code ec;
  return std::filesystem::exists(db::DATA / "sample.on", ec);
}

}  // namespace sample
