#include "app.hpp"

#include <fstream>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "db.hpp"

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

const std::string& name() { return name_; }

void setup() {
  std::call_once(once, [] {
    std::ifstream in(db::ROOT / "app" / "build.json", std::ios::binary);
    if (in) {
      std::stringstream ss;
      ss << in.rdbuf();
      name_ = shown_from(ss.str());
    }
  });
}

}  // namespace app
