#include "desktop/winshell.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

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
  // Everything the children need is made before fork: after it they only
  // make system calls.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  sigset_t unblocked;
  sigemptyset(&unblocked);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return false;
  pid_t mid = ::fork();
  if (mid < 0) {
    ::close(report[0]);
    ::close(report[1]);
    return false;
  }
  if (mid == 0) {
    // The middle child ends at once so that the opener is never our child
    // to reap; the grandchild keeps none of our files (listening sockets
    // above all) open.
    pid_t leaf = ::fork();
    if (leaf == 0) {
      // The program keeps its stop signals blocked for its signal thread;
      // the opened program must get them as usual.
      ::sigprocmask(SIG_SETMASK, &unblocked, nullptr);
      ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
      ::execv(prog->c_str(), args.data());
      int err = errno;
      ssize_t w = ::write(report[1], &err, sizeof err);
      (void)w;
      ::_exit(127);
    }
    ::_exit(leaf < 0 ? 1 : 0);
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(mid, &status, 0) < 0 && errno == EINTR) {
  }
  bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  int err = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  return ok && n == 0;  // the pipe closed on a successful exec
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
