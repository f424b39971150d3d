#include "start.hpp"

#include <algorithm>

#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <iostream>
#include <stdexcept>
#include <system_error>

#include "app.hpp"
#include "core/db.hpp"
#include "desktop/desktop.hpp"
#include "text/i18n.hpp"
#include "ai/mcp.hpp"
#include "markets/benchmarks.hpp"
#include "markets/housing.hpp"
#include "prices/diagnose.hpp"
#include "prices/prices.hpp"
#include "prices/providers.hpp"
#include "http/server.hpp"

namespace start {

namespace fs = std::filesystem;

namespace {

// The user's home folder: HOME, else the account's entry.
fs::path home() {
  if (auto h = env("HOME")) return *h;
  struct passwd pw;
  struct passwd* found = nullptr;
  char buf[4096];
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return fs::current_path();
}

fs::path base_folder() {
#if defined(_WIN32)
  if (auto a = env("APPDATA")) return *a;
  return home() / "AppData" / "Roaming";
#elif defined(__APPLE__)
  return home() / "Library" / "Application Support";
#else
  return home() / ".local" / "share";
#endif
}

// Creates the data folder with any missing parents. A folder made here is
// the owner's only: it holds the ledger, keys and secrets.
void create_data_folder(const fs::path& folder) {
  fs::path f = folder.has_filename() ? folder : folder.parent_path();
  if (f.has_parent_path()) fs::create_directories(f.parent_path());
  if (::mkdir(f.c_str(), 0700) == 0) return;
  int err = errno;
  std::error_code ec;
  if (err == EEXIST && fs::is_directory(f, ec)) return;
  throw fs::filesystem_error("cannot create the data folder", f,
                             std::error_code(err == EEXIST ? ENOTDIR : err, std::generic_category()));
}

}  // namespace

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

void sandbox() {
  // Only a Mac sandbox limits the MIME table; nothing on this system reads one.
}

fs::path data_dir() {
  fs::path base = base_folder();
  fs::path fresh = base / "Vorn";
  fs::path old = base / "Tesk";
  std::error_code ec;
  // Anything named Vorn, even a file or a dangling link, keeps the old folder as it is.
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
  const char* ws = " \t\r\n\f\v";
  std::string_view s = *v;
  size_t a = s.find_first_not_of(ws);
  s = a == std::string_view::npos ? std::string_view{} : s.substr(a, s.find_last_not_of(ws) - a + 1);
  bool neg = !s.empty() && s[0] == '-';
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  int port = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), port);
  // from_chars would take a second sign; only digits may follow ours.
  if (s.empty() || s[0] < '0' || s[0] > '9' || ec != std::errc() || end != s.data() + s.size())
    throw std::invalid_argument(i18n::t("VORN_PORT must be a whole number, not {value}", {{"value", *v}}));
  return neg ? -port : port;
}

namespace {

// The local server as the desktop start drives it.
desktop::Server local_server() {
  // Made on the main thread by `serve`, then served on vorn-server and shut
  // down from the main thread; the mutex guards the hand-over.
  struct Slot {
    std::mutex mu;
    std::unique_ptr<server::Server> srv;
    bool stopped = false;
  };
  auto slot = std::make_shared<Slot>();
  desktop::Server s;
  s.serve = [slot](int port) {
    std::unique_ptr<server::Server> made;
    try {
      made = server::serve(port);
    } catch (const server::Damaged& e) {
      throw desktop::Damaged(e.what());
    }
    std::lock_guard<std::mutex> g(slot->mu);
    slot->srv = std::move(made);
    return server::key().value.value_or("");
  };
  s.serve_forever = [slot] {
    server::Server* srv;
    {
      std::lock_guard<std::mutex> g(slot->mu);
      if (slot->stopped || !slot->srv) return;
      srv = slot->srv.get();
    }
    srv->serve_forever();
  };
  s.shutdown = [slot] {
    std::lock_guard<std::mutex> g(slot->mu);
    slot->stopped = true;
    if (slot->srv) slot->srv->shutdown();
  };
  s.close = [slot] {
    std::lock_guard<std::mutex> g(slot->mu);
    if (slot->srv) slot->srv->server_close();
  };
  s.version = server::VERSION();
  s.saved_key = [](int port) { return server::saved_key(port); };
  s.theme = [] { return server::theme(); };
  s.light_style = [] { return server::light_style(); };
  return s;
}

}  // namespace

int main(const std::vector<std::string>& args) {
  try {
    sandbox();
    for (size_t i = 1; i < args.size(); ++i) {
      if (args[i] == "--mcp") {
        // The AI app stops its helper with a signal: only the windowed
        // program takes the stop signals on a thread of its own.
        sigset_t stop;
        sigemptyset(&stop);
        sigaddset(&stop, SIGINT);
        sigaddset(&stop, SIGTERM);
        pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
        app::setup();
        mcp::serve();
        return 0;
      }
      if (args[i] == "--diagnose") {
        app::setup();
        fs::path folder = env("VORN_DATA") ? fs::path(*env("VORN_DATA")) : data_dir();
        create_data_folder(folder);
        db::set_data_folder(folder);
        diagnose::EvdsSettings evds;
        try {
          db::Conn conn = db::connect();
          benchmarks::prepare(conn);  // the saved key, as a history fetch gets it
          evds.key = providers::EVDS.get().key.value_or("");
          evds.codes = benchmarks::evds_codes(conn);
          evds.area = housing::area(conn);
          prices::apply_server(conn);
        } catch (const std::exception& e) {
          evds.error = e.what();
        }
        const bool direct = std::find(args.begin(), args.end(), "--direct") != args.end();
        return diagnose::main(std::cout, direct, evds);
      }
    }
    app::setup();
    fs::path folder = env("VORN_DATA") ? fs::path(*env("VORN_DATA")) : data_dir();
    create_data_folder(folder);
    db::set_data_folder(folder);
    int port = first_port();
    desktop::set_server(local_server());
    // The server and its threads end here, before the exit handlers run: the
    // libraries a late job still uses (the hash of a backup being packed,
    // say) clean up in those handlers.
    struct Release {
      ~Release() { desktop::set_server({}); }
    } release;
    desktop::run(port);
    return 0;
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
}

}  // namespace start
