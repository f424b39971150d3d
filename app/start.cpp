#include "start.hpp"

#include <cstdlib>
#include <iostream>
#include <stdexcept>

#include "app.hpp"
#include "db.hpp"
#include "desktop.hpp"
#include "mcp.hpp"

namespace start {

namespace fs = std::filesystem;

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

void sandbox() {
  // Only a Mac sandbox limits the MIME table; nothing on this system reads one.
}

fs::path data_dir() {
  fs::path home = env("HOME").value_or(".");
  fs::path base = home / ".local" / "share";
  fs::path fresh = base / "Vorn";
  fs::path old = base / "Tesk";
  std::error_code ec;
  bool fresh_there = fs::exists(fs::symlink_status(fresh, ec));
  if (!fresh_there && fs::exists(fs::symlink_status(old / "tesk.db", ec))) {
    fs::rename(old, fresh, ec);
    if (ec) return old;  // in use or not allowed: use it now, try again next start
  }
  return fresh;
}

int first_port() {
  auto v = env("VORN_PORT");
  if (!v) return 8000;
  std::string s = *v;
  size_t a = s.find_first_not_of(" \t\r\n\f\v");
  size_t b = s.find_last_not_of(" \t\r\n\f\v");
  if (a == std::string::npos) throw std::invalid_argument("VORN_PORT is not a whole number: " + s);
  s = s.substr(a, b - a + 1);
  size_t i = (s[0] == '+' || s[0] == '-') ? 1 : 0;
  if (i == s.size() || s.find_first_not_of("0123456789", i) != std::string::npos)
    throw std::invalid_argument("VORN_PORT is not a whole number: " + *v);
  return std::stoi(s);
}

int main(const std::vector<std::string>& args) {
  try {
    sandbox();
    for (size_t i = 1; i < args.size(); ++i) {
      if (args[i] == "--mcp") {
        app::setup();
        mcp::serve();
        return 0;
      }
    }
    app::setup();
    fs::path folder = env("VORN_DATA") ? fs::path(*env("VORN_DATA")) : data_dir();
    bool created = fs::create_directories(folder);
    if (created) fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    db::set_data_folder(folder);
    int port = first_port();
    desktop::run(port);
    return 0;
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
}

}  // namespace start
