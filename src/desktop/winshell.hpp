// The web-view window shell and the few system calls around the program's
// window: a WebKitGTK window on Linux where a display and WebKitGTK are there,
// the person's browser, and the Windows looks (answered as failures here).
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace winshell {

using json = nlohmann::ordered_json;

// One attached screen, in desktop pixels. A screen that reports no edge has
// the edge absent.
struct Screen {
  std::optional<int> x, y;
  int width = 0;
  int height = 0;
};

// A list of handlers called one after the other, in the order added. Safe to
// add and fire from any thread; a handler runs on the firing thread.
template <class... Args>
class Event {
 public:
  void add(std::function<void(Args...)> fn) {
    std::lock_guard<std::mutex> g(mu_);
    fns_.push_back(std::move(fn));
  }
  void fire(Args... args) {
    std::vector<std::function<void(Args...)>> fns;
    {
      std::lock_guard<std::mutex> g(mu_);
      fns = fns_;
    }
    for (auto& fn : fns) fn(args...);
  }

 private:
  std::mutex mu_;
  std::vector<std::function<void(Args...)>> fns_;
};

// What a window is made from.
struct WindowSpec {
  std::string title;
  std::string url;   // the address shown
  std::string html;  // shown instead, without an address, when `url` is empty
  int width = 0;
  int height = 0;
  std::optional<int> x, y;  // both absent: the shell centres the window
  int min_width = 0;
  int min_height = 0;
  std::string background = "#FFFFFF";  // "#RRGGBB"
  bool text_select = true;
  bool zoom = true;
  bool maximized = false;
  // The bridge: operations the page's script may call by name as
  // `window.vorn.<name>(...)`, which gives a promise of the answer. Each gets
  // the call's arguments as a JSON list. Called on the shell's thread.
  std::map<std::string, std::function<json(const json& args)>> bridge;
};

// A window of the shell. Events fire on the shell's thread.
class Window {
 public:
  virtual ~Window() = default;
  Event<double, double> resized;  // new width and height
  Event<double, double> moved;    // new x and y
  Event<> maximized;
  Event<> restored;
  Event<> closed;
  Event<> shown;
  // Closes the window. Safe from any thread, also after it has closed.
  virtual void close() = 0;
};

// How the window loop starts.
struct StartOptions {
  bool private_mode = false;             // keep no storage between starts
  std::filesystem::path storage;         // the web view's own storage folder
  std::optional<std::string> icon;       // an image file for the window, if any
};

// The web-view window shell. Used from one thread, the one that runs start().
class Shell {
 public:
  virtual ~Shell() = default;
  // The attached screens. Throws when they cannot be listed.
  virtual std::vector<Screen> screens() = 0;
  // Process-wide switches, applied to every window made afterwards.
  virtual void allow_downloads() = 0;
  virtual void open_links_outside() = 0;
  // Makes a window, shown when the loop starts; the shell owns it until the
  // loop has ended.
  virtual Window& create(const WindowSpec& spec) = 0;
  // Runs the window loop until every window made since the last start has
  // closed. Throws std::runtime_error when the loop cannot start.
  virtual void start(const StartOptions& opts) = 0;
};

// The shell cannot be used on this computer; what() names the kind of error.
class Unavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The window module is missing or broken; the shell cannot be loaded.
class ModuleMissing : public Unavailable {
 public:
  using Unavailable::Unavailable;
};

namespace module {
struct Table;
}

// The platform's shell, loaded once per process on the calling thread (which
// must be the thread that later runs its loop). Throws Unavailable, or
// ModuleMissing when the window module cannot be opened; the web engine is
// mapped only from here on.
Shell& load();

// Runs `argv` (the program found on PATH, no shell in between) without
// waiting for it. False when it could not be started.
bool launch(const std::vector<std::string>& argv);
// Opens an address in the person's default browser. False when no opener
// could be started.
bool open_in_browser(const std::string& url);
// Shows a folder in the system's file manager. Throws std::runtime_error when
// no opener could be started.
void open_folder(const std::string& path);

// ---- Windows looks -------------------------------------------------------
// Each is best effort and never throws; on other systems each does nothing
// and answers as on a failure.

// Native handles of this process's visible top-level windows titled `title`.
std::vector<void*> program_windows(const std::string& title);
// Sets this process's taskbar identity.
void set_app_id(const std::string& id);
// Puts the icon file `ico` on the window (big and small icon).
void set_icon(void* window, const std::filesystem::path& ico);
// Sets the dark-mode attribute (20, then 19); true when one took. Then lays
// the frame out anew, redraws it and repaints the caption.
bool set_dark_title(void* window, bool dark);
// Whether the computer is set to dark apps; absent when that cannot be read.
std::optional<bool> apps_dark();

namespace detail {
// Opens the window module at `file` and checks that it is of this build;
// throws ModuleMissing otherwise. load() opens the one beside the program.
const module::Table* open_module(const std::filesystem::path& file);
// Test hooks of the WebKitGTK shell. `loaded` runs on the shell's thread once
// the next window made has finished loading its page.
void when_loaded(std::function<void(Window&)> loaded);
// Writes the visible part of `w`'s page as a PNG, then calls `done` with
// whether it worked. Shell thread only.
void snapshot(Window& w, const std::filesystem::path& png, std::function<void(bool)> done);
// Writes the whole screen (X root window) as a PNG. Shell thread only.
bool screenshot(const std::filesystem::path& png);
}  // namespace detail

}  // namespace winshell
