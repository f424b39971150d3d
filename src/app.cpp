#include "app.hpp"

#include <curl/curl.h>
#include <malloc.h>

#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "core/db.hpp"

namespace app {

namespace {
std::once_flag once;
std::string name_ = BETA;  // written only inside setup's call_once
}  // namespace

std::string shown_from(const std::string& text) {
  auto doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return BETA;
  auto it = doc.find("install");
  if (it == doc.end() || !it->is_string()) return BETA;
  const std::string& kind = it->get_ref<const std::string&>();
  return (kind == "store" || kind == "macstore") ? "Vorn" : BETA;
}

namespace detail {
std::string shown_at(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return BETA;
  auto text = db::read_file(path);
  return text ? shown_from(*text) : BETA;
}
}  // namespace detail

const std::string& name() { return name_; }

void keep_memory() {
  // A thread's own heap starts empty: the one answer a fresh thread works out
  // would touch only new pages. The few threads here rarely allocate at once.
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

void setup() {
  std::call_once(once, [] {
    keep_memory();
    name_ = detail::shown_at(db::ROOT / "app" / "build.json");
    // The outgoing opener's client needs its process-wide start before any
    // thread sends a request.
    CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (rc != CURLE_OK)
      throw std::runtime_error(std::string("HTTP client set-up failed: ") + curl_easy_strerror(rc));
  });
}

}  // namespace app
