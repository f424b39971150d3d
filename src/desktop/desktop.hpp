// The desktop program: finding a running copy, choosing a port, starting the
// local server on its own thread, and the window with its saved size and place.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/winshell.hpp"

namespace desktop {

using json = nlohmann::ordered_json;

// ---- What the start needs of the local server ----------------------------

// The data file is damaged; what() is the message for the person. The
// server's `serve` throws it before it starts anything.
class Damaged : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The local server as the start uses it. The server module fills it in and
// hands it over with set_server() before run(); the fields with a default
// work without it.
struct Server {
  // Prepares the process (damage check, database, guest state, background
  // threads) and binds 127.0.0.1:`port`, listening but not serving; writes and
  // gives this start's secret. Throws Damaged, or lets a bind error through.
  std::function<std::string(int port)> serve;
  // Serves until shutdown() is called. May run on any one thread.
  std::function<void()> serve_forever;
  // Stops serve_forever and returns once it has ended; called from another
  // thread. Also works when called before serve_forever began, which then
  // returns at once.
  std::function<void()> shutdown;
  // Closes the listening socket.
  std::function<void()> close;
  // Presence says "closed" to the account server; may be empty.
  std::function<void()> closed;
  // The running version.
  std::string version = "0";
  // The secret that this data folder's session.key holds for `port`.
  std::function<std::optional<std::string>(int port)> saved_key;
  // The saved Appearance ("dark", "light", "system") and light style
  // ("classic", "leaf"); each never throws.
  std::function<std::string()> theme;
  std::function<std::string()> light_style;
};

// Hands the server over; any field left empty keeps its stand-in.
void set_server(Server s);

// ---- Start and stop ---------------------------------------------------------

inline constexpr int PORTS = 10;

// Starts the program with `port` as the first of ten ports and returns when it
// is to end. Throws std::runtime_error with the message for the person when
// the start cannot go on (all ports taken, a damaged database without a
// window); the caller ends the process with status 1. Runs on the main thread.
void run(int port, const std::optional<std::string>& icon = std::nullopt);

// Shows `msg` in a small window of its own; true once the person closed it,
// false when there is no window shell or the window failed.
bool fatal(const std::string& msg);

// ---- Running copy and port probe --------------------------------------------

// True when a copy of the program with this data folder answers on `port`
// (it accepts our saved secret and names our data folder). Never throws.
bool running_vorn(int port);
// The first of `port` .. `port`+n-1 where running_vorn holds.
std::optional<int> find_running(int port, int n = PORTS);
// True when 127.0.0.1:`port` can be bound the way the server binds it.
bool port_free(int port);
// True once 127.0.0.1:`port` accepts a connection; false after `tries`.
bool wait_ready(int port, int tries = 100);
// "http://127.0.0.1:<port>/open/<key>", the key given or else the saved one;
// without either, only "http://127.0.0.1:<port>".
std::string open_url(int port, const std::optional<std::string>& key = std::nullopt);

// ---- Window state file --------------------------------------------------------

inline constexpr std::pair<int, int> MIN_SIZE{960, 640};
inline constexpr std::pair<int, int> SIZE{1440, 900};

// window.json in the data folder.
std::filesystem::path state_file();
// The saved size, place and maximised state, each value held to its bounds.
// Never throws.
json load_state();
// `st`, with its place dropped when it lies on none of `screens`.
json on_screen(const json& st, const std::vector<winshell::Screen>& screens);
// `st`, its size held to the screen it opens on (the one holding its place,
// else the first): a saved or default size never opens past a smaller screen.
json fit_screen(const json& st, const std::vector<winshell::Screen>& screens);
// Writes the five keys of `st`; failures are ignored.
void save_state(const json& st);

// ---- Native window ---------------------------------------------------------------

// The window's background by the page's look: "dark", "light", "leaf".
std::string background(const std::string& theme, const std::string& light_style);
// Shows `url` in the program's window and returns true once it has closed;
// false at once when no window can be shown (the reason printed), and the
// caller opens the browser. Main thread only.
bool window(const std::string& url, const std::optional<std::string>& icon = std::nullopt);
// Closes the open window, if any; safe from any thread. The self-update's quit
// hook is this.
void quit();

// Whether a window can be shown here: the shell, or the reason when none.
std::pair<winshell::Shell*, std::optional<std::string>> webview();

// ---- Windows title bar, icon and theme ------------------------------------

// The window title, the program's shown name.
std::string title();
// The icon file beside the page.
std::filesystem::path ico();
std::vector<void*> win_windows();
void win_app_id();
bool win_icon(const std::filesystem::path& ico);
// True when the computer is set to dark apps, and whenever that cannot be read.
bool system_dark();
// Colours the title bar for `mode` ("dark", "light", "system"); `dark` given
// wins. True when the attribute took on at least one window.
bool title_bar(const std::string& mode, std::optional<bool> dark = std::nullopt);

// What the page can ask of its window.
struct Api {
  static bool theme(const std::string& mode, std::optional<bool> dark = std::nullopt) {
    return title_bar(mode, dark);
  }
};

namespace detail {
bool same(const std::string& a, const std::string& b);
// Replaces the shell loader (nullptr: the platform's again).
void set_shell(std::function<winshell::Shell*()> loader);
// Replaces how an address is opened in the browser (nullptr: the platform's).
void set_browser(std::function<bool(const std::string&)> open);
// Stops a run as Ctrl+C or SIGTERM would.
void interrupt();
// The stand-ins used while no server was handed over.
std::optional<std::string> saved_key(int port);
std::string saved_theme();
std::string saved_light_style();
}  // namespace detail

}  // namespace desktop
