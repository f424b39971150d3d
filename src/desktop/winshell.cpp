#include "desktop/winshell.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "desktop/winshell_module.hpp"


namespace winshell {

namespace fs = std::filesystem;

namespace {

// The program `name` as a path: itself when it holds a slash, else the
// first executable of that name on PATH.
std::optional<std::string> find_program(const std::string& name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    if (::access(name.c_str(), X_OK) == 0) return name;
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (dir.empty()) dir = ".";
    std::string full = dir + "/" + name;
    if (::access(full.c_str(), X_OK) == 0 && !fs::is_directory(full)) return full;
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace

bool launch(const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  auto prog = find_program(argv[0]);
  if (!prog) return false;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The program keeps its stop signals blocked for its signal thread and may
  // ignore some: the opened program starts with no signal blocked and every
  // signal at its default, set by the spawn itself rather than by code that
  // runs in a forked copy of this process.
  posix_spawnattr_t attr;
  if (::posix_spawnattr_init(&attr) != 0) return false;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawn_file_actions_t files;
  if (::posix_spawn_file_actions_init(&files) != 0) {
    ::posix_spawnattr_destroy(&attr);
    return false;
  }
  // It keeps none of our files (listening sockets above all) open.
  bool ready = ::posix_spawnattr_setsigmask(&attr, &none) == 0 && ::posix_spawnattr_setsigdefault(&attr, &all) == 0 &&
               ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0 &&
               ::posix_spawn_file_actions_addclosefrom_np(&files, 3) == 0;
  pid_t pid = -1;
  // A failed exec is reported by the spawn itself.
  int rc = ready ? ::posix_spawn(&pid, prog->c_str(), &files, &attr, args.data(), environ) : -1;
  ::posix_spawn_file_actions_destroy(&files);
  ::posix_spawnattr_destroy(&attr);
  if (rc != 0) return false;
  // Not waited for here; its end is collected so it leaves no zombie.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

bool open_in_browser(const std::string& url) { return launch({"xdg-open", url}); }

void open_folder(const std::string& path) {
  if (!launch({"xdg-open", path})) throw std::runtime_error("xdg-open could not be started");
}

// ---- Windows looks: nothing to change on this system ------------------------

std::vector<void*> program_windows(const std::string&) { return {}; }
void set_app_id(const std::string&) {}
void set_icon(void*, const fs::path&) {}
bool set_dark_title(void*, bool) { return false; }
std::optional<bool> apps_dark() { return std::nullopt; }

// ---- The WebKitGTK shell, from its module ----------------------------------

namespace {

// The module's answer holds for the process: it is opened at most once, and
// never unloaded (GTK and the web engine cannot be taken down again).
std::mutex module_mu;
const module::Table* table = nullptr;  // guarded by module_mu
std::optional<std::string> module_failure;

fs::path module_path() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return (ec ? fs::current_path() : exe.parent_path()) / module::FILE_NAME;
}

const module::Table* module_table() {
  std::lock_guard<std::mutex> g(module_mu);
  if (!table && !module_failure) {
    try {
      table = detail::open_module(module_path());
    } catch (const ModuleMissing& e) {
      module_failure = e.what();
    }
  }
  if (!table) throw ModuleMissing(*module_failure);
  return table;
}

const module::Table* loaded_table() {
  std::lock_guard<std::mutex> g(module_mu);
  return table;
}

}  // namespace

Shell& load() {
  const char* x = std::getenv("DISPLAY");
  const char* wl = std::getenv("WAYLAND_DISPLAY");
  // Without a display the module is not even opened.
  if ((!x || !*x) && (!wl || !*wl)) throw Unavailable("no display");
  const module::Table* t = module_table();
  std::string failure;
  Shell* shell = t->load(failure);
  if (!shell) throw Unavailable(failure);
  return *shell;
}

namespace detail {

const module::Table* open_module(const fs::path& file) {
#ifndef VORN_HAVE_WEBKIT
  (void)file;
  throw ModuleMissing("not built with WebKitGTK");
#else
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) throw ModuleMissing(file.string() + ": no such file");
  // The loader's own error text is not used: under the address sanitizer its
  // buffer is freed before it can be read.
  void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) throw ModuleMissing(file.string() + ": not a loadable module or its libraries are missing");
  auto entry = reinterpret_cast<module::Entry>(::dlsym(handle, module::ENTRY));
  static const module::Host host{open_in_browser};
  const module::Table* t = entry ? entry(&host) : nullptr;
  if (!t || t->version != module::VERSION) {
    ::dlclose(handle);
    throw ModuleMissing(file.string() + ": not a window module of this version");
  }
  return t;
#endif
}

void when_loaded(std::function<void(Window&)> loaded) {
  // Set before the first load: the module is opened for it, GTK not yet.
  try {
    module_table()->when_loaded(std::move(loaded));
  } catch (const ModuleMissing&) {
    // no window will be made to call it
  }
}

void snapshot(Window& w, const fs::path& png, std::function<void(bool)> done) {
  auto* t = loaded_table();
  if (!t) {
    done(false);
    return;
  }
  t->snapshot(w, png, std::move(done));
}

bool screenshot(const fs::path& png) {
  auto* t = loaded_table();
  return t && t->screenshot(png);
}

}  // namespace detail

}  // namespace winshell
