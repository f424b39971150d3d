#include "desktop/desktop.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include "app.hpp"
#include "core/db.hpp"
#include "http/server.hpp"
#include "text/i18n.hpp"

namespace desktop {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// ---- The server as handed over --------------------------------------------------

// Guarded by server_mu. Set by set_server on the main thread before run().
std::mutex server_mu;
Server server_hooks;

Server with_stand_ins(Server s) {
  if (!s.saved_key) s.saved_key = detail::saved_key;
  if (!s.theme) s.theme = detail::saved_theme;
  if (!s.light_style) s.light_style = detail::saved_light_style;
  return s;
}

Server current_server() {
  std::lock_guard<std::mutex> g(server_mu);
  return with_stand_ins(server_hooks);
}

// ---- Shell and browser hooks --------------------------------------------------

// Guarded by hooks_mu.
std::mutex hooks_mu;
std::function<winshell::Shell*()> shell_loader;
std::function<bool(const std::string&)> browser_opener;

bool open_browser(const std::string& url) {
  std::function<bool(const std::string&)> open;
  {
    std::lock_guard<std::mutex> g(hooks_mu);
    open = browser_opener;
  }
  return open ? open(url) : winshell::open_in_browser(url);
}

// ---- Stopping -------------------------------------------------------------------

// One run's stop request (Ctrl+C, SIGTERM) and what it does on the road the
// run is on. Guarded by stop_mu; `open_window` too, so that a window made
// after a stop came closes at once.
std::mutex stop_mu;
std::condition_variable stop_cv;
bool stop_fired = false;
bool run_ending = false;
std::function<void()> stop_action;
winshell::Window* open_window = nullptr;

void reset_stop() {
  std::lock_guard<std::mutex> g(stop_mu);
  stop_fired = false;
  run_ending = false;
  stop_action = nullptr;
}

void fire_stop() {
  std::function<void()> act;
  {
    std::lock_guard<std::mutex> g(stop_mu);
    if (stop_fired) return;
    stop_fired = true;
    act = stop_action;
  }
  stop_cv.notify_all();
  if (act) act();
}

// Sets what a stop does from now on; runs it at once when one came already.
void on_stop(std::function<void()> act) {
  {
    std::lock_guard<std::mutex> g(stop_mu);
    if (!stop_fired) {
      stop_action = std::move(act);
      return;
    }
  }
  act();
}

bool stopping() {
  std::lock_guard<std::mutex> g(stop_mu);
  return stop_fired;
}

// Sleeps `d`; true when the run is stopping or ending meanwhile.
bool sleep_or_stop(std::chrono::milliseconds d) {
  std::unique_lock<std::mutex> g(stop_mu);
  return stop_cv.wait_for(g, d, [] { return stop_fired || run_ending; });
}

void wait_for_stop() {
  std::unique_lock<std::mutex> g(stop_mu);
  stop_cv.wait(g, [] { return stop_fired; });
}

void end_run() {
  {
    std::lock_guard<std::mutex> g(stop_mu);
    run_ending = true;
    stop_action = nullptr;
  }
  stop_cv.notify_all();
}

// While a run lasts, SIGINT and SIGTERM stop it instead of killing the
// process: they are blocked on the main thread (and so on every thread it
// starts) and taken by a watcher thread.
class Interrupts {
 public:
  Interrupts() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set_, &old_);
    watcher_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "vorn-signals");
      timespec tick{0, 100'000'000};
      while (!done_) {
        if (sigtimedwait(&set_, nullptr, &tick) > 0) fire_stop();
      }
    });
  }
  ~Interrupts() {
    done_ = true;
    watcher_.join();
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  Interrupts(const Interrupts&) = delete;
  Interrupts& operator=(const Interrupts&) = delete;

 private:
  sigset_t set_, old_;
  std::atomic<bool> done_{false};
  std::thread watcher_;
};

// A thread that is always joined: `stop` runs first when the scope is left
// while it still runs.
class Joined {
 public:
  Joined() = default;
  Joined(std::thread t, std::function<void()> stop) : t_(std::move(t)), stop_(std::move(stop)) {}
  Joined(Joined&&) = default;
  Joined& operator=(Joined&& o) {
    finish();
    t_ = std::move(o.t_);
    stop_ = std::move(o.stop_);
    return *this;
  }
  ~Joined() { finish(); }
  // Joins without the stop: the thread ends by itself.
  void join() {
    if (t_.joinable()) t_.join();
  }
  void finish() {
    if (!t_.joinable()) return;
    if (stop_) stop_();
    t_.join();
  }

 private:
  std::thread t_;
  std::function<void()> stop_;
};

// Makes `w` the window that quit() closes while this lives; closes it at once
// when a stop came first.
class Registered {
 public:
  explicit Registered(winshell::Window& w) {
    std::lock_guard<std::mutex> g(stop_mu);
    open_window = &w;
    if (stop_fired) w.close();
  }
  ~Registered() {
    std::lock_guard<std::mutex> g(stop_mu);
    open_window = nullptr;
  }
  Registered(const Registered&) = delete;
  Registered& operator=(const Registered&) = delete;
};

void say(const std::string& line) { std::cout << line << std::endl; }

// ---- Sockets -----------------------------------------------------------------------

bool valid_port(int port) { return port >= 1 && port <= 65535; }

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// A connected socket to 127.0.0.1:`port`, or -1 after `timeout`.
int connect_loopback(int port, std::chrono::milliseconds timeout) {
  if (!valid_port(port)) return -1;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in a = loopback(port);
  int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  if (rc != 0 && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    rc = ::poll(&p, 1, static_cast<int>(timeout.count()));
    int err = 0;
    socklen_t len = sizeof err;
    if (rc == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) {
      rc = 0;
    } else {
      rc = -1;
    }
  }
  if (rc != 0) {
    ::close(fd);
    return -1;
  }
  int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

bool plain_header_value(const std::string& v) {
  for (unsigned char c : v)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

// The Content-Length of an answer's head: (false, _) for a value that is not
// a whole number, (true, nullopt) when the head has none.
std::pair<bool, std::optional<size_t>> content_length(std::string_view head) {
  std::string lower = i18n::ascii_lower(head);
  size_t at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) return {true, std::nullopt};
  size_t v = at + 17;
  size_t eol = lower.find("\r\n", v);
  auto n = server::content_length(std::string_view(lower).substr(v, eol == std::string::npos ? eol : eol - v));
  if (!n) return {false, std::nullopt};
  return {true, static_cast<size_t>(*n)};
}

// The body of GET /api/about on 127.0.0.1:`port` with `key` as X-Vorn-Key;
// nothing for any failure or a status other than 2xx. The connection and each
// read wait at most 2 s.
std::optional<std::string> get_about(int port, const std::string& key) {
  constexpr size_t kMaxAnswer = 1 << 20;
  Fd fd(connect_loopback(port, 2000ms));
  if (fd.get() < 0) return std::nullopt;
  timeval tv{2, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  std::string req = "GET /api/about HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) +
                    "\r\nAccept: application/json\r\nX-Vorn-Key: " + key + "\r\nConnection: close\r\n\r\n";
  for (size_t sent = 0; sent < req.size();) {
    ssize_t n = ::send(fd.get(), req.data() + sent, req.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return std::nullopt;
    sent += static_cast<size_t>(n);
  }
  // The server may keep the connection open after its answer, so the body is
  // read by its Content-Length; only an answer without one is read to the
  // close.
  std::string in;
  char buf[8192];
  size_t head_end = std::string::npos;
  std::optional<size_t> want;  // the whole answer's size, once known
  for (;;) {
    if (head_end != std::string::npos && want && in.size() >= *want) break;
    ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;  // time-out or reset
    if (n == 0) break;
    in.append(buf, static_cast<size_t>(n));
    if (in.size() > kMaxAnswer) return std::nullopt;
    if (head_end == std::string::npos) {
      head_end = in.find("\r\n\r\n");
      if (head_end == std::string::npos) continue;
      auto len = content_length(std::string_view(in).substr(0, head_end));
      if (!len.first) return std::nullopt;
      if (len.second) {
        if (*len.second > kMaxAnswer) return std::nullopt;
        want = head_end + 4 + *len.second;
      }
    }
  }
  if (head_end == std::string::npos || in.compare(0, 5, "HTTP/") != 0) return std::nullopt;
  size_t sp = in.find(' ');
  if (sp == std::string::npos || sp > head_end || sp + 4 > in.size()) return std::nullopt;
  int status = 0;
  auto r = std::from_chars(in.data() + sp + 1, in.data() + sp + 4, status);
  if (r.ec != std::errc() || status < 200 || status > 299) return std::nullopt;
  // A body shorter than its announced length is a broken answer.
  if (want && in.size() < *want) return std::nullopt;
  return in.substr(head_end + 4, want ? *want - head_end - 4 : std::string::npos);
}

// ---- Window state file ----------------------------------------------------------

std::optional<double> bounded(const json& obj, const char* key, double lo, double hi) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number()) return std::nullopt;
  double v = it->get<double>();
  if (!(v >= lo && v <= hi)) return std::nullopt;
  return v;
}

json bounded_value(const json& obj, const char* key, double lo, double hi) {
  if (!bounded(obj, key, lo, hi)) return nullptr;
  return obj.at(key);  // unchanged: whole numbers stay whole
}

bool truthy(const json& v) {
  switch (v.type()) {
    case json::value_t::boolean:
      return v.get<bool>();
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      return v.get<double>() != 0;
    case json::value_t::string:
      return !v.get_ref<const std::string&>().empty();
    case json::value_t::array:
    case json::value_t::object:
      return !v.empty();
    default:
      return false;
  }
}

// A value as the file holds it: whole numbers plain, fractions in their
// shortest form with at least one decimal.
std::string value_text(const json& v) {
  if (v.is_number_float()) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v.get<double>());
    std::string s(buf, r.ptr);
    if (s.find_first_of(".en") == std::string::npos) s += ".0";
    return s;
  }
  return v.dump();
}

std::string html_escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#x27;"; break;
      default: out += c;
    }
  }
  return out;
}

int whole(const json& v, int dflt) {
  if (!v.is_number()) return dflt;
  return static_cast<int>(v.get<double>());
}

std::optional<int> place(const json& v) {
  if (!v.is_number()) return std::nullopt;
  return static_cast<int>(v.get<double>());
}

// The live record of an open window: written by the shell's event handlers,
// saved by the close handler.
struct Live {
  std::mutex mu;
  json st;
};

}  // namespace

// ---- Server hand-over -------------------------------------------------------------

void set_server(Server s) {
  std::lock_guard<std::mutex> g(server_mu);
  server_hooks = std::move(s);
}

namespace detail {

std::optional<std::string> saved_key(int port) { return server::saved_key(port); }

namespace {
// The JSON text of a setting on a read-only connection of its own.
std::optional<json> setting(const char* key) {
  db::Conn c(db::active_path(), db::Conn::Mode::ReadOnly);
  auto v = db::get_setting(c, key);
  if (!v) return std::nullopt;
  return json::parse(*v);
}
}  // namespace

std::string saved_theme() {
  try {
    auto v = setting("theme");
    if (!v) return "system";
    if (v->is_string()) {
      std::string t = v->get<std::string>();
      if (t == "dark" || t == "light" || t == "system") return t;
    }
  } catch (const std::exception&) {
    // unreadable: the dark look below
  }
  return "dark";
}

std::string saved_light_style() {
  try {
    auto v = setting("light_style");
    if (v && v->is_string() && v->get<std::string>() == "leaf") return "leaf";
  } catch (const std::exception&) {
    // unreadable: the classic style
  }
  return "classic";
}

bool same(const std::string& a, const std::string& b) {
  auto real = [](const std::string& p) {
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    if (ec) return p;
    fs::path r = fs::weakly_canonical(abs, ec);
    return (ec ? abs : r).lexically_normal().string();
  };
  std::string x = real(a), y = real(b);
  // A trailing separator names the same folder.
  while (x.size() > 1 && x.back() == '/') x.pop_back();
  while (y.size() > 1 && y.back() == '/') y.pop_back();
  return x == y;
}

void set_shell(std::function<winshell::Shell*()> loader) {
  std::lock_guard<std::mutex> g(hooks_mu);
  shell_loader = std::move(loader);
}

void set_browser(std::function<bool(const std::string&)> open) {
  std::lock_guard<std::mutex> g(hooks_mu);
  browser_opener = std::move(open);
}

void interrupt() { fire_stop(); }

}  // namespace detail

// ---- Running copy and port probe ------------------------------------------------

std::string open_url(int port, const std::optional<std::string>& key) {
  std::string base = "http://127.0.0.1:" + std::to_string(port);
  std::optional<std::string> k = key;
  if (!k) k = current_server().saved_key(port);
  if (!k || k->empty()) return base;
  return base + "/open/" + *k;
}

bool port_free(int port) {
  if (!valid_port(port)) return false;
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return false;
  // The server reuses a port whose last connections are still closing.
  int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a = loopback(port);
  return ::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

namespace {
bool wait_ready_or_stop(int port, int tries) {
  for (int i = 0; i < tries; ++i) {
    int fd = connect_loopback(port, 500ms);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
    if (i + 1 < tries && sleep_or_stop(200ms)) return false;
  }
  return false;
}
}  // namespace

bool wait_ready(int port, int tries) {
  for (int i = 0; i < tries; ++i) {
    int fd = connect_loopback(port, 500ms);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
    if (i + 1 < tries) std::this_thread::sleep_for(200ms);
  }
  return false;
}

bool running_vorn(int port) {
  try {
    if (!valid_port(port) || port_free(port)) return false;
    auto key = current_server().saved_key(port).value_or("");
    if (!plain_header_value(key)) key.clear();
    auto body = get_about(port, key);
    if (!body) return false;
    json doc = json::parse(*body, nullptr, false);
    if (doc.is_discarded() || !doc.is_object() || !doc.contains("version")) return false;
    auto it = doc.find("data_folder");
    if (it == doc.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return false;
    return detail::same(it->get<std::string>(), db::DB_PATH.parent_path().string());
  } catch (const std::exception&) {
    return false;
  }
}

std::optional<int> find_running(int port, int n) {
  for (int p = port; p < port + n; ++p)
    if (running_vorn(p)) return p;
  return std::nullopt;
}

// ---- Window state file -------------------------------------------------------------

fs::path state_file() { return db::DATA / "window.json"; }

json load_state() {
  json obj = json::object();
  if (auto text = db::read_file(state_file())) {
    json doc = json::parse(*text, nullptr, false);
    if (!doc.is_discarded() && doc.is_object()) obj = std::move(doc);
  }
  json st = json::object();
  st["width"] = bounded(obj, "width", MIN_SIZE.first, 10000) ? obj["width"] : json(SIZE.first);
  st["height"] = bounded(obj, "height", MIN_SIZE.second, 10000) ? obj["height"] : json(SIZE.second);
  json x = bounded_value(obj, "x", -20000, 20000);
  json y = bounded_value(obj, "y", -20000, 20000);
  if (x.is_null() || y.is_null()) x = y = nullptr;
  st["x"] = x;
  st["y"] = y;
  st["maximized"] = obj.contains("maximized") && truthy(obj["maximized"]);
  return st;
}

json on_screen(const json& st, const std::vector<winshell::Screen>& screens) {
  if (!st.contains("x") || st["x"].is_null() || screens.empty()) return st;
  double x = st["x"].get<double>();
  double y = st.contains("y") && st["y"].is_number() ? st["y"].get<double>() : 0;
  for (const auto& s : screens) {
    double sx = s.x.value_or(0), sy = s.y.value_or(0);
    if (sx - 40 <= x && x <= sx + s.width - 120 && sy - 40 <= y && y <= sy + s.height - 80) return st;
  }
  json out = st;
  out["x"] = nullptr;
  out["y"] = nullptr;
  return out;
}

json fit_screen(const json& st, const std::vector<winshell::Screen>& screens) {
  if (screens.empty()) return st;
  const winshell::Screen* on = &screens.front();
  if (st.contains("x") && st["x"].is_number() && st.contains("y") && st["y"].is_number()) {
    double x = st["x"].get<double>(), y = st["y"].get<double>();
    for (const auto& s : screens) {
      double sx = s.x.value_or(0), sy = s.y.value_or(0);
      if (sx <= x && x < sx + s.width && sy <= y && y < sy + s.height) {
        on = &s;
        break;
      }
    }
  }
  json out = st;
  auto hold = [&](const char* k, int most) {
    if (most > 0 && out.contains(k) && out[k].is_number() && out[k].get<double>() > most) out[k] = most;
  };
  hold("width", on->width);
  hold("height", on->height);
  return out;
}

void save_state(const json& st) {
  std::string text = "{";
  bool first = true;
  for (const char* k : {"width", "height", "x", "y", "maximized"}) {
    if (!first) text += ", ";
    first = false;
    text += "\"";
    text += k;
    text += "\": ";
    text += st.contains(k) ? value_text(st[k]) : "null";
  }
  text += "}";
  db::replace_file(state_file(), text, 0644);
}

// ---- Windows title bar, icon and theme ----------------------------------------

std::string title() { return app::name(); }

fs::path ico() { return db::ROOT / "app" / "web" / "vorn.ico"; }

std::vector<void*> win_windows() { return winshell::program_windows(title()); }

void win_app_id() { winshell::set_app_id("Vorn.Desktop"); }

bool win_icon(const fs::path& icon_file) {
  auto found = win_windows();
  for (void* w : found) winshell::set_icon(w, icon_file);
  return !found.empty();
}

bool system_dark() { return winshell::apps_dark().value_or(true); }

bool title_bar(const std::string& mode, std::optional<bool> dark) {
  if (mode != "dark" && mode != "light" && mode != "system") return false;
  bool d = dark ? *dark : (mode == "dark" || (mode == "system" && system_dark()));
  bool ok = false;
  for (void* w : win_windows())
    if (winshell::set_dark_title(w, d)) ok = true;
  return ok;
}

// ---- Native window -----------------------------------------------------------------

std::string background(const std::string& theme, const std::string& light_style) {
  std::string key = theme == "light" && light_style == "leaf" ? "leaf" : theme;
  if (key == "light") return "#F4F6F9";
  if (key == "leaf") return "#F4F8F5";
  return "#0B0F14";
}

namespace {

// Why no window can be shown: a catalog key and what fills it.
struct Why {
  const char* key;
  json params;
};

std::pair<winshell::Shell*, std::optional<Why>> find_shell() {
  const char* b = std::getenv("VORN_BROWSER");
  if (b && *b) return {nullptr, Why{i18n::N("VORN_BROWSER is set"), json::object()}};
  std::function<winshell::Shell*()> loader;
  {
    std::lock_guard<std::mutex> g(hooks_mu);
    loader = shell_loader;
  }
  const char* missing = i18n::N("the WebKitGTK window is not available ({error})");
  try {
    winshell::Shell* shell = loader ? loader() : &winshell::load();
    if (!shell) return {nullptr, Why{missing, {{"error", "not loaded"}}}};
    // The Edge WebView2 question has no meaning here: it counts as yes.
    return {shell, std::nullopt};
  } catch (const winshell::ModuleMissing& e) {
    return {nullptr, Why{i18n::N("the window module cannot be loaded ({error})"), {{"error", e.what()}}}};
  } catch (const std::exception& e) {
    return {nullptr, Why{missing, {{"error", e.what()}}}};
  }
}

}  // namespace

std::pair<winshell::Shell*, std::optional<std::string>> webview() {
  auto [shell, why] = find_shell();
  if (!shell) return {nullptr, i18n::t(why->key, why->params, "en")};
  return {shell, std::nullopt};
}

void quit() {
  std::lock_guard<std::mutex> g(stop_mu);
  if (open_window) open_window->close();
}

bool window(const std::string& url, const std::optional<std::string>& icon) {
  auto [shell, why] = find_shell();
  if (!shell) {
    say(i18n::t("Opening Vorn in your browser: {reason}.", {{"reason", i18n::t(why->key, why->params)}}));
    return false;
  }
  json st = load_state();
  try {
    auto screens = shell->screens();
    st = fit_screen(on_screen(st, screens), screens);
  } catch (const std::exception&) {
    // the screens cannot be listed: the place as loaded
  }
  try {
    shell->allow_downloads();
  } catch (const std::exception&) {
    // a switch that cannot be set is passed over
  }
  try {
    shell->open_links_outside();
  } catch (const std::exception&) {
    // as above
  }
  Server srv = current_server();

  winshell::WindowSpec spec;
  spec.title = title();
  spec.url = url;
  spec.width = whole(st["width"], SIZE.first);
  spec.height = whole(st["height"], SIZE.second);
  spec.x = place(st["x"]);
  spec.y = place(st["y"]);
  if (!spec.x || !spec.y) spec.x = spec.y = std::nullopt;
  // A screen smaller than the usual least size lowers it, so the window fits.
  spec.min_width = std::min(MIN_SIZE.first, spec.width);
  spec.min_height = std::min(MIN_SIZE.second, spec.height);
  spec.background = background(srv.theme(), srv.light_style());
  spec.text_select = true;
  spec.zoom = true;
  spec.maximized = st["maximized"].get<bool>();
  spec.bridge["theme"] = [](const json& args) -> json {
    std::string mode = !args.empty() && args[0].is_string() ? args[0].get<std::string>() : "";
    std::optional<bool> dark;
    if (args.size() > 1 && !args[1].is_null()) dark = truthy(args[1]);
    return Api::theme(mode, dark);
  };
  winshell::Window& w = shell->create(spec);

  auto now = std::make_shared<Live>();
  now->st = st;
  w.resized.add([now](double width, double height) {
    std::lock_guard<std::mutex> g(now->mu);
    if (now->st["maximized"].get<bool>()) return;
    now->st["width"] = static_cast<int>(width);
    now->st["height"] = static_cast<int>(height);
  });
  w.moved.add([now](double x, double y) {
    std::lock_guard<std::mutex> g(now->mu);
    if (now->st["maximized"].get<bool>()) return;
    now->st["x"] = static_cast<int>(x);
    now->st["y"] = static_cast<int>(y);
  });
  w.maximized.add([now] {
    std::lock_guard<std::mutex> g(now->mu);
    now->st["maximized"] = true;
  });
  w.restored.add([now] {
    std::lock_guard<std::mutex> g(now->mu);
    now->st["maximized"] = false;
  });
  w.closed.add([now] {
    std::lock_guard<std::mutex> g(now->mu);
    save_state(now->st);
  });

  // The quit hook (self-update, Ctrl+C) closes this window from any thread.
  Registered registered(w);

  fs::path icon_file = ico();
  std::error_code ec;
  if (fs::exists(icon_file, ec)) {
    win_app_id();
    w.shown.add([icon_file] { win_icon(icon_file); });
  }
  auto theme = srv.theme;
  w.shown.add([theme] { title_bar(theme()); });

  winshell::StartOptions opts;
  opts.private_mode = false;
  opts.storage = db::DATA / "webview";
  opts.icon = icon;
  try {
    shell->start(opts);
  } catch (const std::exception& e) {
    say(i18n::t("The Vorn window could not open ({error}); opening your browser instead.", {{"error", e.what()}}));
    return false;
  }
  return true;
}

bool fatal(const std::string& msg) {
  auto [shell, reason] = webview();
  if (!shell) return false;
  try {
    winshell::WindowSpec spec;
    spec.title = "Vorn";
    spec.width = 560;
    spec.height = 320;
    spec.html =
        "<!doctype html><meta charset=\"utf-8\">"
        "<body style=\"font:15px system-ui,sans-serif;margin:28px;line-height:1.5;color:#111;background:#fff\">"
        "<h2 style=\"font-size:18px;margin:0 0 12px\">Vorn</h2>"
        "<p style=\"user-select:text\">" +
        html_escape(msg) + "</p></body>";
    winshell::Window& w = shell->create(spec);
    Registered registered(w);
    winshell::StartOptions opts;
    opts.private_mode = true;  // no address and no server: nothing to keep
    shell->start(opts);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

// ---- Start and stop -----------------------------------------------------------------

void run(int port, const std::optional<std::string>& icon) {
  Server srv = current_server();
  reset_stop();
  Interrupts interrupts;
  struct EndRun {
    ~EndRun() { end_run(); }
  } end;
  on_stop(quit);

  if (auto p = find_running(port)) {
    // Our copy already serves this data folder: show its page and end.
    std::string address = open_url(*p);
    if (!window(address, icon)) open_browser(address);
    return;
  }

  // A stop that came while the start looked around ends it before anything
  // is started.
  if (stopping()) return;

  int chosen = -1;
  for (int p = port; p < port + PORTS; ++p) {
    if (port_free(p)) {
      chosen = p;
      break;
    }
  }
  if (chosen < 0)
    throw std::runtime_error(
        i18n::t("Ports {first} to {last} are all in use on this computer, so Vorn can't start.",
                {{"first", port}, {"last", port + PORTS - 1}}));
  if (!srv.serve || !srv.serve_forever || !srv.shutdown || !srv.close)
    throw std::runtime_error(i18n::t("This build of Vorn has no local server."));

  std::string key;
  try {
    key = srv.serve(chosen);
  } catch (const Damaged& e) {
    if (fatal(e.what())) return;
    throw;
  }
  std::string address = open_url(chosen, key);
  say(i18n::t("Vorn {version} running at http://127.0.0.1:{port}", {{"version", srv.version}, {"port", chosen}}));

  auto serve_loop = [srv] {
    try {
      srv.serve_forever();
    } catch (const std::exception& e) {
      std::cerr << e.what() << std::endl;
    }
  };

  if (webview().first) {
    Joined serving(std::thread([serve_loop] {
                     pthread_setname_np(pthread_self(), "vorn-server");
                     serve_loop();
                   }),
                   srv.shutdown);
    wait_ready_or_stop(chosen, 100);
    bool shown = stopping() || window(address, icon);
    if (shown) {
      if (srv.closed) srv.closed();
      srv.shutdown();
      serving.join();
      srv.close();
      return;
    }
    // The shell is there but its window did not open: the browser instead.
    Joined opener(std::thread([address] {
                    if (!sleep_or_stop(500ms)) open_browser(address);
                  }),
                  end_run);
    say(i18n::t("Keep this window open while you use Vorn. Close it to stop Vorn."));
    wait_for_stop();
    srv.shutdown();
    serving.join();
    srv.close();
    return;
  }

  // No window shell: the browser, with the serve loop on this thread.
  Joined opener(std::thread([chosen, address] {
                  wait_ready_or_stop(chosen, 100);
                  if (!stopping()) open_browser(address);
                }),
                end_run);
  say(i18n::t("Keep this window open while you use Vorn. Close it to stop Vorn. (Ctrl+C stops it too.)"));
  on_stop(srv.shutdown);
  serve_loop();
  end_run();
  opener.join();
  srv.close();
}

}  // namespace desktop
