// The package set-up that runs once per process on either road of the start.
#pragma once

#include <string>

namespace app {

inline constexpr const char* BETA = "Vorn Beta";
// The name the program shows, fixed by setup().
const std::string& name();
// Fixes the shown name from app/build.json and installs the outgoing opener.
// Runs once; later calls do nothing.
void setup();
// The name for the install kind recorded in `build_json` text.
std::string shown_from(const std::string& build_json_text);

}  // namespace app
