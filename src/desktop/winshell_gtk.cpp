// The WebKitGTK window shell, built as a module of its own and loaded by
// winshell::load() only when a window is to be opened.
#include <cstdlib>
#include <deque>
#include <memory>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "desktop/winshell.hpp"
#include "desktop/winshell_module.hpp"

namespace winshell {

namespace fs = std::filesystem;

namespace {

// Set once by the entry, before anything else of the module runs.
module::Host host{};

// Shell-thread state of the test hooks.
std::function<void(Window&)> loaded_hook;

std::string origin_of(const std::string& uri) {
  auto scheme_end = uri.find("://");
  if (scheme_end == std::string::npos) return {};
  auto host_end = uri.find_first_of("/?#", scheme_end + 3);
  std::string o = uri.substr(0, host_end);
  for (char& c : o) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return o;
}

std::string scheme_of(const std::string& uri) {
  auto colon = uri.find(':');
  if (colon == std::string::npos) return {};
  std::string s = uri.substr(0, colon);
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A file name for a download: the last part of what the server suggests,
// never a path, and numbered when the name is taken.
std::string download_path(const char* suggested) {
  std::string name = suggested ? suggested : "";
  auto slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name = name.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") name = "download";
  const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  fs::path folder = dir ? fs::path(dir) : fs::path(g_get_home_dir());
  std::error_code ec;
  fs::create_directories(folder, ec);
  fs::path p = folder / name;
  std::string stem = fs::path(name).stem().string(), ext = fs::path(name).extension().string();
  for (int i = 1; fs::exists(p, ec); ++i) p = folder / (stem + " (" + std::to_string(i) + ")" + ext);
  return p.string();
}

class GtkShell;

class GtkWin : public Window {
 public:
  GtkWin(GtkShell& shell, WindowSpec spec) : shell_(shell), spec_(std::move(spec)) {
    origin_ = origin_of(spec_.url);
  }
  void close() override {
    g_main_context_invoke(
        nullptr,
        [](gpointer p) -> gboolean {
          auto* self = static_cast<GtkWin*>(p);
          self->closing_ = true;
          self->destroy();
          return G_SOURCE_REMOVE;
        },
        this);
  }
  void build(WebKitWebContext* ctx);
  void destroy() {
    if (win_) gtk_widget_destroy(win_);
  }
  bool open() const { return win_ != nullptr; }
  WebKitWebView* view() const { return view_; }

 private:
  static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer p);
  static gboolean on_state(GtkWidget*, GdkEventWindowState* e, gpointer p);
  static gboolean on_map(GtkWidget*, GdkEvent*, gpointer p);
  static void on_destroy(GtkWidget*, gpointer p);
  static gboolean on_policy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t,
                            gpointer p);
  static void on_load(WebKitWebView*, WebKitLoadEvent ev, gpointer p);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer p);
  static gboolean on_key(GtkWidget*, GdkEventKey* e, gpointer p);
  static gboolean on_scroll(GtkWidget*, GdkEventScroll* e, gpointer p);
  void maximised_now(bool max);
  // True when the navigation to `uri` stays in the window.
  bool keep_inside(const std::string& uri);
  void zoom_by(double step);

  GtkShell& shell_;
  WindowSpec spec_;
  std::string origin_;
  GtkWidget* win_ = nullptr;  // shell thread only
  WebKitWebView* view_ = nullptr;
  int w_ = -1, h_ = -1, x_ = INT32_MIN, y_ = INT32_MIN;
  bool max_ = false;
  bool mapped_ = false;
  bool closing_ = false;  // close() came, maybe before the window was built
  std::function<void(Window&)> loaded_;
};

class GtkShell : public Shell {
 public:
  std::vector<Screen> screens() override {
    GdkDisplay* d = gdk_display_get_default();
    if (!d) throw std::runtime_error("no display");
    std::vector<Screen> out;
    int n = gdk_display_get_n_monitors(d);
    for (int i = 0; i < n; ++i) {
      GdkRectangle r;
      gdk_monitor_get_geometry(gdk_display_get_monitor(d, i), &r);
      out.push_back(Screen{r.x, r.y, r.width, r.height});
    }
    return out;
  }
  void allow_downloads() override { downloads_ = true; }
  void open_links_outside() override { outside_ = true; }
  Window& create(const WindowSpec& spec) override {
    windows_.push_back(std::make_unique<GtkWin>(*this, spec));
    pending_.push_back(windows_.back().get());
    return *windows_.back();
  }
  void start(const StartOptions& opts) override {
    if (pending_.empty()) throw std::runtime_error("no window to show");
    WebKitWebContext* ctx = context(opts);
    if (opts.icon && !opts.icon->empty()) gtk_window_set_default_icon_from_file(opts.icon->c_str(), nullptr);
    std::vector<GtkWin*> wins;
    wins.swap(pending_);
    open_ = 0;
    for (GtkWin* w : wins) {
      ++open_;
      w->build(ctx);  // a window closed before the loop goes at once
    }
    if (open_ > 0) gtk_main();
  }

  bool downloads() const { return downloads_; }
  bool outside() const { return outside_; }
  void window_gone() {
    if (--open_ <= 0 && gtk_main_level() > 0) gtk_main_quit();
  }

 private:
  WebKitWebContext* context(const StartOptions& opts) {
    std::string key = opts.private_mode ? std::string("\x01private") : opts.storage.string();
    auto it = contexts_.find(key);
    if (it != contexts_.end()) return it->second;
    WebKitWebsiteDataManager* mgr;
    if (opts.private_mode || opts.storage.empty()) {
      mgr = webkit_website_data_manager_new_ephemeral();
    } else {
      std::string data = (opts.storage / "data").string(), cache = (opts.storage / "cache").string();
      mgr = webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                            cache.c_str(), nullptr);
    }
    WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(mgr);
    if (!opts.private_mode && !opts.storage.empty()) {
      // Cookies stay in memory unless told where to live.
      std::string jar = (opts.storage / "cookies.sqlite").string();
      webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(ctx), jar.c_str(),
                                                   WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    }
    g_object_unref(mgr);
    g_signal_connect(ctx, "download-started", G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* dl, gpointer p) {
                       auto* self = static_cast<GtkShell*>(p);
                       if (!self->downloads()) {
                         webkit_download_cancel(dl);
                         return;
                       }
                       g_signal_connect(dl, "decide-destination",
                                        G_CALLBACK(+[](WebKitDownload* d, gchar* suggested, gpointer) -> gboolean {
                                          std::string path = download_path(suggested);
                                          gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
                                          if (uri) webkit_download_set_destination(d, uri);
                                          g_free(uri);
                                          return TRUE;
                                        }),
                                        nullptr);
                     }),
                     this);
    contexts_[key] = ctx;
    return ctx;
  }

  bool downloads_ = false;
  bool outside_ = false;
  int open_ = 0;
  std::deque<std::unique_ptr<GtkWin>> windows_;  // kept for the process: close() may come late
  std::vector<GtkWin*> pending_;
  std::map<std::string, WebKitWebContext*> contexts_;
};

// The page side of the bridge: each operation posts {op, args} and gives the
// promise of the host's answer.
std::string bridge_script(const WindowSpec& spec) {
  json names = json::array();
  for (const auto& [name, fn] : spec.bridge) names.push_back(name);
  return "(function(){var ops=" + names.dump() +
         ";var api={};ops.forEach(function(op){api[op]=function(){"
         "return window.webkit.messageHandlers.vorn.postMessage({op:op,args:Array.prototype.slice.call("
         "arguments)});};});window.vorn=api;})();";
}

void GtkWin::build(WebKitWebContext* ctx) {
  loaded_ = std::move(loaded_hook);
  loaded_hook = nullptr;
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  if (!spec_.bridge.empty()) {
    std::string js = bridge_script(spec_);
    WebKitUserScript* s = webkit_user_script_new(js.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, s);
    webkit_user_script_unref(s);
    g_signal_connect(ucm, "script-message-with-reply-received::vorn", G_CALLBACK(on_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "vorn", nullptr);
  }
  if (!spec_.text_select) {
    WebKitUserStyleSheet* css = webkit_user_style_sheet_new(
        "*{-webkit-user-select:none;user-select:none}", WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(ucm, css);
    webkit_user_style_sheet_unref(css);
  }
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm,
                                       nullptr));
  g_object_unref(ucm);
  GdkRGBA bg;
  if (gdk_rgba_parse(&bg, spec_.background.c_str())) webkit_web_view_set_background_color(view_, &bg);

  win_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win_), spec_.title.c_str());
  if (spec_.min_width > 0 || spec_.min_height > 0) {
    GdkGeometry g{};
    g.min_width = spec_.min_width;
    g.min_height = spec_.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(win_), nullptr, &g, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_default_size(GTK_WINDOW(win_), spec_.width, spec_.height);
  if (spec_.x && spec_.y) {
    gtk_window_move(GTK_WINDOW(win_), *spec_.x, *spec_.y);
  } else {
    gtk_window_set_position(GTK_WINDOW(win_), GTK_WIN_POS_CENTER);
  }
  if (spec_.maximized) gtk_window_maximize(GTK_WINDOW(win_));
  gtk_container_add(GTK_CONTAINER(win_), GTK_WIDGET(view_));

  g_signal_connect(win_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(win_, "window-state-event", G_CALLBACK(on_state), this);
  g_signal_connect(win_, "map-event", G_CALLBACK(on_map), this);
  g_signal_connect(win_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load), this);
  if (spec_.zoom) {
    g_signal_connect(view_, "key-press-event", G_CALLBACK(on_key), this);
    g_signal_connect(view_, "scroll-event", G_CALLBACK(on_scroll), this);
  }

  if (!spec_.url.empty()) {
    webkit_web_view_load_uri(view_, spec_.url.c_str());
  } else {
    webkit_web_view_load_html(view_, spec_.html.c_str(), nullptr);
  }
  if (closing_) {
    gtk_widget_destroy(win_);
    return;
  }
  gtk_widget_show_all(win_);
}

void GtkWin::maximised_now(bool max) {
  if (max == max_) return;
  max_ = max;
  if (max) {
    maximized.fire();
  } else {
    restored.fire();
  }
}

gboolean GtkWin::on_configure(GtkWidget* widget, GdkEvent*, gpointer p) {
  auto* self = static_cast<GtkWin*>(p);
  // A maximise may reach us as a new size before its state change: say it
  // first, so that the size of a maximised window is never taken as its own.
  if (GdkWindow* gw = gtk_widget_get_window(widget))
    self->maximised_now((gdk_window_get_state(gw) & GDK_WINDOW_STATE_MAXIMIZED) != 0);
  int w, h, x, y;
  gtk_window_get_size(GTK_WINDOW(widget), &w, &h);
  gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
  if (w != self->w_ || h != self->h_) {
    self->w_ = w;
    self->h_ = h;
    self->resized.fire(w, h);
  }
  if (x != self->x_ || y != self->y_) {
    self->x_ = x;
    self->y_ = y;
    self->moved.fire(x, y);
  }
  return FALSE;
}

gboolean GtkWin::on_state(GtkWidget*, GdkEventWindowState* e, gpointer p) {
  if (e->changed_mask & GDK_WINDOW_STATE_MAXIMIZED)
    static_cast<GtkWin*>(p)->maximised_now((e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0);
  return FALSE;
}

gboolean GtkWin::on_map(GtkWidget*, GdkEvent*, gpointer p) {
  auto* self = static_cast<GtkWin*>(p);
  if (!self->mapped_) {
    self->mapped_ = true;
    self->shown.fire();
  }
  return FALSE;
}

void GtkWin::on_destroy(GtkWidget*, gpointer p) {
  auto* self = static_cast<GtkWin*>(p);
  self->win_ = nullptr;
  self->view_ = nullptr;
  self->closed.fire();
  self->shell_.window_gone();
}

bool GtkWin::keep_inside(const std::string& uri) {
  std::string scheme = scheme_of(uri);
  if (scheme == "about" || scheme == "data" || scheme == "blob" || scheme == "javascript") return true;
  bool web = scheme == "http" || scheme == "https";
  if (web && !origin_.empty() && origin_of(uri) == origin_) return true;
  if (!shell_.outside()) return web;
  // Only web and mail addresses go to the person's own programs; anything
  // else a page might name (files, other handlers) is not opened at all.
  if (web || scheme == "mailto") host.open_in_browser(uri);
  return false;
}

gboolean GtkWin::on_policy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t, gpointer p) {
  auto* self = static_cast<GtkWin*>(p);
  switch (t) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(d);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
      WebKitURIRequest* req = webkit_navigation_action_get_request(action);
      std::string uri = webkit_uri_request_get_uri(req);
      bool inside = self->keep_inside(uri);
      if (!inside) {
        webkit_policy_decision_ignore(d);
      } else if (t == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // One window only: a page of our own asked in a new window opens here.
        webkit_policy_decision_ignore(d);
        if (self->view_) webkit_web_view_load_request(self->view_, req);
      } else {
        webkit_policy_decision_use(d);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* r = WEBKIT_RESPONSE_POLICY_DECISION(d);
      WebKitURIResponse* resp = webkit_response_policy_decision_get_response(r);
      SoupMessageHeaders* h = webkit_uri_response_get_http_headers(resp);
      const char* disp = h ? soup_message_headers_get_one(h, "Content-Disposition") : nullptr;
      bool attachment = disp && g_ascii_strncasecmp(disp, "attachment", 10) == 0;
      if (!attachment && webkit_response_policy_decision_is_mime_type_supported(r)) {
        webkit_policy_decision_use(d);
      } else if (self->shell_.downloads()) {
        webkit_policy_decision_download(d);
      } else {
        webkit_policy_decision_ignore(d);
      }
      return TRUE;
    }
    default:
      return FALSE;
  }
}

void GtkWin::on_load(WebKitWebView*, WebKitLoadEvent ev, gpointer p) {
  auto* self = static_cast<GtkWin*>(p);
  if (ev == WEBKIT_LOAD_FINISHED && self->loaded_) {
    auto fn = std::move(self->loaded_);
    self->loaded_ = nullptr;
    fn(*self);
  }
}

gboolean GtkWin::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer p) {
  auto* self = static_cast<GtkWin*>(p);
  JSCContext* jsc = jsc_value_get_context(value);
  json answer;
  try {
    gchar* text = jsc_value_to_json(value, 0);
    json msg = json::parse(text ? text : "null");
    g_free(text);
    std::string op = msg.value("op", "");
    auto it = self->spec_.bridge.find(op);
    if (it == self->spec_.bridge.end()) {
      webkit_script_message_reply_return_error_message(reply, "unknown operation");
      return TRUE;
    }
    json args = msg.contains("args") && msg["args"].is_array() ? msg["args"] : json::array();
    answer = it->second(args);
  } catch (const std::exception& e) {
    webkit_script_message_reply_return_error_message(reply, e.what());
    return TRUE;
  }
  std::string text = answer.dump();
  JSCValue* out = jsc_value_new_from_json(jsc, text.c_str());
  webkit_script_message_reply_return_value(reply, out);
  g_object_unref(out);
  return TRUE;
}

void GtkWin::zoom_by(double step) {
  if (!view_) return;
  double z = step == 0 ? 1.0 : webkit_web_view_get_zoom_level(view_) * step;
  if (z < 0.3) z = 0.3;
  if (z > 3.0) z = 3.0;
  webkit_web_view_set_zoom_level(view_, z);
}

gboolean GtkWin::on_key(GtkWidget*, GdkEventKey* e, gpointer p) {
  if (!(e->state & GDK_CONTROL_MASK)) return FALSE;
  auto* self = static_cast<GtkWin*>(p);
  switch (e->keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
      self->zoom_by(1.1);
      return TRUE;
    case GDK_KEY_minus:
    case GDK_KEY_KP_Subtract:
      self->zoom_by(1 / 1.1);
      return TRUE;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
      self->zoom_by(0);
      return TRUE;
    default:
      return FALSE;
  }
}

gboolean GtkWin::on_scroll(GtkWidget*, GdkEventScroll* e, gpointer p) {
  if (!(e->state & GDK_CONTROL_MASK)) return FALSE;
  auto* self = static_cast<GtkWin*>(p);
  if (e->direction == GDK_SCROLL_UP) {
    self->zoom_by(1.1);
  } else if (e->direction == GDK_SCROLL_DOWN) {
    self->zoom_by(1 / 1.1);
  } else if (e->direction == GDK_SCROLL_SMOOTH && e->delta_y != 0) {
    self->zoom_by(e->delta_y < 0 ? 1.1 : 1 / 1.1);
  } else {
    return FALSE;
  }
  return TRUE;
}

}  // namespace


namespace {

// GTK is set up once per process; the answer holds for the process.
Shell* load_shell(std::string& failure) {
  static std::unique_ptr<GtkShell> shell;
  static std::string failed;
  static bool tried = false;
  if (!tried) {
    tried = true;
    if (gtk_init_check(nullptr, nullptr)) {
      shell = std::make_unique<GtkShell>();
    } else {
      failed = "the display cannot be opened";
    }
  }
  if (!shell) failure = failed;
  return shell.get();
}


void when_loaded(std::function<void(Window&)> loaded) { loaded_hook = std::move(loaded); }

void snapshot(Window& w, const fs::path& png, std::function<void(bool)> done) {
  auto* win = dynamic_cast<GtkWin*>(&w);
  if (!win || !win->view()) {
    done(false);
    return;
  }
  struct Job {
    std::string path;
    std::function<void(bool)> done;
  };
  auto* job = new Job{png.string(), std::move(done)};
  webkit_web_view_get_snapshot(
      win->view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      +[](GObject* src, GAsyncResult* res, gpointer p) {
        std::unique_ptr<Job> job(static_cast<Job*>(p));
        cairo_surface_t* s = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(src), res, nullptr);
        bool ok = s && cairo_surface_write_to_png(s, job->path.c_str()) == CAIRO_STATUS_SUCCESS;
        if (s) cairo_surface_destroy(s);
        job->done(ok);
      },
      job);
}

bool screenshot(const fs::path& png) {
  GdkWindow* root = gdk_get_default_root_window();
  if (!root) return false;
  int w = gdk_window_get_width(root), h = gdk_window_get_height(root);
  GdkPixbuf* pb = gdk_pixbuf_get_from_window(root, 0, 0, w, h);
  if (!pb) return false;
  bool ok = gdk_pixbuf_save(pb, png.c_str(), "png", nullptr, nullptr);
  g_object_unref(pb);
  return ok;
}


const module::Table table{module::VERSION, load_shell, when_loaded, snapshot, screenshot};

}  // namespace

}  // namespace winshell

extern "C" __attribute__((visibility("default"))) const winshell::module::Table* vorn_window_module(
    const winshell::module::Host* host) {
  winshell::host = *host;
  return &winshell::table;
}
