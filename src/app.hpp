// The package set-up that runs once per process on either road of the start.
#pragma once

#include <filesystem>
#include <string>

namespace app {

inline constexpr const char* BETA = "Vorn Beta";
// The name the program shows, fixed by setup().
const std::string& name();
// Fixes the shown name from app/build.json and readies the outgoing opener.
// Runs once; later calls do nothing. Call before any other thread starts.
void setup();
// Keeps the memory the process has worked in for its later work: one heap
// for every thread, blocks up to 32 MB taken from it, freed memory not handed
// back below 256 MB. Touching fresh memory costs a page fault per page, which
// on some machines is a large share of a cold answer. It holds only for
// heaps made after it: the program calls it before any library starts a
// thread, setup() again for other starts; calling it twice does no harm.
void keep_memory();
// The name for the install kind recorded in `build_json` text.
std::string shown_from(const std::string& build_json_text);

namespace detail {
// The name for the build.json file at `path`; the beta name when it is
// missing or unreadable.
std::string shown_at(const std::filesystem::path& path);
}  // namespace detail

}  // namespace app
