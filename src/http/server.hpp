// The local HTTP server: the one door through which the page, the browser
// build and the AI connector reach the program. Request values, the route
// table, page files and scripts, the start secret and download passes, the
// request pipeline and the server's start.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/checks.hpp"
#include "core/db.hpp"
#include "http/httpd.hpp"

namespace server {

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// ============================================================================
// Request values: JSON bodies, field checks, file answers
// ============================================================================

// A value of the wrong kind where a request needed another, or a named part a
// value lacks. Met while changing data it means the request was malformed.
class ShapeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A number conversion that failed (text that is no number, NaN or an
// infinity where a whole number or JSON needs a finite one). The person
// reads "That isn't a number".
class NotANumber : public checks::Refusal {
 public:
  explicit NotANumber(const std::string& detail) : checks::Refusal(detail) {}
};

namespace detail {
// Whole numbers wider than 64 bits as written. Each container of the
// document that holds one (at any depth) is a node, the root object node 0;
// a place is its container's node and the member's name or index.
struct WideNumbers {
  static constexpr size_t NONE = static_cast<size_t>(-1);
  using Place = std::pair<size_t, std::string>;
  std::map<Place, size_t> nodes;
  std::map<Place, std::string> digits;
};
}  // namespace detail

// One JSON object read from a request. Fields keep document order; a later
// duplicate replaced an earlier one. A required lookup of an absent field is
// the request's fault: the refusal "missing field {k}".
class Body {
 public:
  Body() : v_(json::object()) {}
  // From any object; ShapeError for another value.
  explicit Body(json object);

  // Required lookup: the field's value, or the refusal "missing field {k}".
  const json& at(std::string_view k) const;
  const json& operator[](std::string_view k) const { return at(k); }
  // Lookup with a default (null unless given); never refuses.
  json get(std::string_view k, const json& dflt = nullptr) const;
  bool contains(std::string_view k) const { return v_.contains(k); }
  size_t size() const { return v_.size(); }
  bool empty() const { return v_.empty(); }
  // A nested object as a Body, with the same required lookups. Refuses an
  // absent field; ShapeError when the field is no object.
  Body obj(std::string_view k) const;
  // The exact digits of a whole-number field as written, also beyond 64
  // bits (such fields hold the nearest double); nullopt for other values.
  std::optional<std::string> whole(std::string_view k) const;

  json::const_iterator begin() const { return v_.begin(); }
  json::const_iterator end() const { return v_.end(); }
  // The whole object.
  const json& value() const { return v_; }

 private:
  friend Body parse_body(std::string_view bytes);
  json v_;
  // Exact digits of whole numbers wider than 64 bits, kept beside the values
  // by the document's containers; `node_` is this object's container, npos
  // when nothing under it is that wide.
  std::shared_ptr<const detail::WideNumbers> big_;
  size_t node_ = detail::WideNumbers::NONE;
};

// A file answer: sent as it is, never kept, never rewritten.
struct Raw {
  std::string data;
  std::string ctype;
  std::string filename;  // empty: no Content-Disposition
};

// What a route handler answers: JSON (an object or a list) or a file.
using Result = std::variant<json, Raw>;

// Reads a request body: empty bytes read as {}; UTF-8, or UTF-16/32 told by
// the first bytes, a byte-order mark skipped. Refuses with "Vorn could not
// read this request." (undecodable, not JSON, trailing text, too deep),
// "{name} is not a number Vorn accepts" (NaN, Infinity, -Infinity), "A number
// in this request is too long." (a whole number of more than 30 digits) or
// "Expected an object"; the first fault in the document decides.
Body parse_body(std::string_view bytes);
// The deepest nesting parse_body reads.
inline constexpr int MAX_DEPTH = 500;
// Refuses a whole number written with more than 30 digits (minus aside).
void check_whole(std::string_view digits);
// `v` unchanged when it is text holding something other than white space;
// else the refusal "{what} must be text".
const json& text(const json& v, std::string_view what);
// A list of objects: null gives an empty list; else the refusal "{what} must
// be a list of objects".
json objs(const json& v, std::string_view what);
// The sentence the person reads for a refusal: "That isn't a number" for a
// failed number conversion, else the refusal's own text.
std::string plain(const std::exception& e);
// True for the failures of number conversions: NotANumber, the
// invalid_argument of std::sto*, and texts beginning like those of other
// runtimes' conversions.
bool number_failure(const std::exception& e);
// True for a number too large to convert: std::overflow_error and the
// out_of_range of std::sto*.
bool overflow(const std::exception& e);
// JSON text of an answer: keys in order, non-ASCII as itself. NotANumber for
// a NaN or an infinity anywhere in it.
std::string answer_text(const json& v);

// ============================================================================
// Route table
// ============================================================================

// The query of a request target, parsed by the form rules: each name with its
// values in order of arrival; empty values and fields without "=" are left out.
class Query {
 public:
  Query() = default;
  // Parses `query` (the text after "?").
  explicit Query(std::string_view query);
  // The first value of `name`.
  std::optional<std::string> first(std::string_view name) const;
  // The last value of `name`.
  std::optional<std::string> last(std::string_view name) const;
  // Every value of `name`, empty when absent.
  std::vector<std::string> all(std::string_view name) const;
  bool contains(std::string_view name) const { return find(name) != nullptr; }
  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  const std::vector<std::pair<std::string, std::vector<std::string>>>& items() const { return items_; }
  void add(std::string name, std::string value);

 private:
  const std::vector<std::string>* find(std::string_view name) const;
  std::vector<std::pair<std::string, std::vector<std::string>>> items_;
};

// A request target split like an address: the path keeps its text exactly
// (no decoding); a scheme and host before it, ";" parameters of the last
// segment, the query and the fragment are set apart.
struct Target {
  std::string path;
  std::string params;
  std::string query;
  std::string fragment;
};
Target split_target(std::string_view target);

// Percent escapes decoded (a "%" without two hex digits stays), "+" read as a
// blank when `plus`, invalid UTF-8 replaced by U+FFFD.
std::string unquote(std::string_view s, bool plus = true);

// The match of a route pattern on a path: group(0) the whole path, group(i)
// the i-th group's text as it stood in the path (not decoded).
class Match {
 public:
  Match() = default;
  explicit Match(std::vector<std::string> groups) : groups_(std::move(groups)) {}
  const std::string& group(size_t i) const { return groups_.at(i); }
  const std::string& operator[](size_t i) const { return group(i); }
  size_t size() const { return groups_.size(); }

 private:
  std::vector<std::string> groups_;
};

// Every API handler: the request's connection (the handler commits what it
// keeps), the raw body, the parsed query and the path match.
using RouteHandler =
    std::function<Result(db::Conn& c, const std::string& body, const Query& qs, const Match& m)>;

// One entry of the written-out table: method, pattern (without anchors) and
// the name of its handler.
struct RouteSpec {
  const char* method;
  const char* pattern;
  const char* handler;
};
// Every route of the API in table order.
const std::vector<RouteSpec>& route_table();

struct Route {
  std::string method;
  std::string pattern;
  std::string name;
  RouteHandler fn;
  std::shared_ptr<void> code;  // the compiled pattern
};

// Names `fn` as the handler of the route-table entry called `name`. Meant for
// static initialisation in the routes_*.cpp files (VORN_HANDLER); true so it
// can initialise a static.
bool define(const char* name, RouteHandler fn);
#define VORN_HANDLER(fn) \
  [[maybe_unused]] static const bool vorn_handler_##fn = ::server::define(#fn, fn)

// The address prefix under which the page loads a share's logo: the maker's
// price server followed by "/v1/logo/" while that server is in force, else
// null (the page shows the share's letters).
json logo_base();

// The explicit start-up step: builds the live table from the route table and
// the defined handlers, compiling every pattern once. Runs before any request
// thread; later calls do nothing.
void load();
// The live table: the entries whose handler is built, in table order.
const std::vector<Route>& routes();
// Handler names of the table that nothing defines yet, in table order.
std::vector<std::string> missing_handlers();

struct Hit {
  const Route* route;
  Match match;
};
// The first live entry whose method equals `method` and whose pattern
// matches the whole `path` (not decoded).
std::optional<Hit> find_route(std::string_view method, std::string_view path);

// ============================================================================
// Page files, appearance and page scripts
// ============================================================================

inline const std::vector<std::string> THEMES = {"dark", "light", "system"};
inline const std::vector<std::string> LIGHT_STYLES = {"classic", "leaf"};

// The page folder (app/web) and the icon drawings (app/data/icons.json).
fs::path web_folder();
fs::path icons_file();
// The file of the page folder a request path names ("/" is index.html),
// decided from the path as written: "..", "." and repeated separators
// collapse lexically and the result must lie strictly inside the folder and
// name a regular file (a link to one counts). nullopt otherwise.
std::optional<fs::path> web_file(std::string_view path);
// The saved appearance; "dark" when it cannot be read.
std::string theme();
// The saved style of the light appearance; "classic" when it cannot be read.
std::string light_style();
// The page's language for an Accept-Language value, set on the calling
// thread; "en" when nothing can be read.
std::string page_lang(std::optional<std::string_view> accept = std::nullopt);
// index.html with its first `<html lang="en">` carrying language and appearance.
std::string themed(std::string_view page, std::optional<std::string_view> accept = std::nullopt);
// window.VORN_ICONS=...; plain ASCII. Throws for a missing or malformed file.
std::string icons_script();
// window.VORN_I18N=...; with "</" written as "<\/".
std::string i18n_script(std::optional<std::string_view> accept = std::nullopt);

// ============================================================================
// Start secret, page cookie, origin checks and download passes
// ============================================================================

// This start's secret and port. Written once by start_key before the first
// request; read without a lock afterwards.
struct Key {
  std::optional<std::string> value;
  std::optional<int> port;
};
const Key& key();
inline constexpr const char* KEY_FILE = "session.key";
inline const std::vector<std::string> LOCAL_NAMES = {"127.0.0.1", "localhost", "[::1]"};

// A new secret for this start: kept in key() and written to session.key
// ("<port> <secret>", mode 0600). Never fails.
std::string start_key(int port);
// The secret session.key holds for `port`, if any. Never fails.
std::optional<std::string> saved_key(int port);
// The window's address: /open/<secret> when a secret is known.
std::string open_url(int port, std::optional<std::string> key = std::nullopt);
std::string cookie_name(int port);
// Random bytes from the system's strong source in URL-safe Base64 without "=".
std::string random_token(size_t bytes);

inline constexpr double DL_SECONDS = 120;
// A short-lived permission to GET one API path without the secret.
struct DownloadPass {
  std::string path;
  double until = 0;  // wall-clock seconds
  std::atomic<bool> served{false};
};
// The pass named by `token` when it opens a GET of `path` now.
std::shared_ptr<DownloadPass> find_pass(std::string_view token, std::string_view path);

// ============================================================================
// The request pipeline
// ============================================================================

inline constexpr size_t MAX_BODY = 1048576;
inline constexpr size_t DRAIN = 67108864;
// Path prefix -> largest body, the first matching row applies.
const std::vector<std::pair<std::string, size_t>>& large_body();
// The largest body a path takes.
size_t body_limit(std::string_view path);
// A Content-Length value read the accepted way: white space trimmed, 1 to 12
// ASCII digits; absent or empty is 0. nullopt for anything else.
std::optional<uint64_t> content_length(std::optional<std::string_view> raw);
// True when a request other than a GET changes nothing.
bool reads_only(std::string_view path, std::string_view body);
// False-like: null, false, zero, an empty text, an empty list or object.
bool falsy(const json& v);
// True when the peer of `fd` has closed its side (or the socket failed);
// never blocks. -1 gives false.
bool gone(int fd);

// An answer to send: status, JSON or bytes with a type, extra headers.
struct Reply {
  int status = 200;
  json body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// The request handler of one connection; the HTTP layer calls its entries.
class Handler : public httpd::Exchange {
 public:
  explicit Handler(httpd::Stream& s) : httpd::Exchange(s) {}
  // Adds the four security headers, then ends the header block.
  void end_headers() override;
  // Writes one whole answer: a JSON value, or bytes with `ctype`.
  void send(int code, const json& payload, const std::vector<std::pair<std::string, std::string>>& headers = {});
  void send_bytes(int code, std::string_view data, std::string_view ctype,
                  const std::vector<std::pair<std::string, std::string>>& headers = {});
  // Ends the headers and writes `data`; a peer that went away only sets
  // close_connection.
  void out(std::string_view data = {});
  // The status of the last answer sent through send, or nullopt.
  std::optional<int> code;

 protected:
  bool has_entry(const std::string& m) const override;
  void entry(const std::string& m) override;

 private:
  void handle_request(const std::string& method);
  void api(const std::string& method, std::string_view p, std::string_view query);
  void api_run(const std::string& method, std::string_view p, std::string_view query);
  std::optional<std::string> read_body(std::string_view p);
  void run(const std::string& method, std::string_view p, std::string_view query, const std::string& body,
           const Route& route, const Match& m);
  void mcp(const std::string& method, std::string_view p, std::string_view query);
  // Passes the restore gate, or answers 503 and gives false.
  bool enter_gate();
  void open(std::string_view secret);
  bool foreign_host() const;
  bool foreign() const;
  bool has_key() const;
  std::shared_ptr<DownloadPass> pass_for(const std::string& method, std::string_view p,
                                         std::string_view query) const;
};

// The four security headers of every answer, in order.
const std::vector<std::pair<std::string, std::string>>& security_headers();

// The error reply of the pipeline for a failure of a request: status, the
// ErrorReply and its headers. Logs what it must under "<method> <path>".
// NewerDatabase is not answered here: it is rethrown.
Reply error_reply(const std::exception_ptr& e, std::string_view method, std::string_view path);

// ============================================================================
// Start
// ============================================================================

// Ends the process with its text on standard error and status 1.
class ExitRequest : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// The data file is damaged; the text is the message for the person.
class Damaged : public ExitRequest {
 public:
  using ExitRequest::ExitRequest;
};

// The program's version, read from the file VERSION once.
const std::string& VERSION();

// Readies the process for work on the database. Throws Damaged for a
// damaged file and ExitRequest for one from a newer version.
void prepare();

// A listening server made by serve().
class Server {
 public:
  Server(int port, httpd::Options opts);
  // Stops the background threads that serve() started with this server.
  ~Server();
  int port() const { return http_.port(); }
  void serve_forever() { http_.serve_forever(); }
  void shutdown() { http_.shutdown(); }
  void server_close() { http_.server_close(); }

 private:
  friend std::unique_ptr<Server> serve(int port, httpd::Options opts);
  bool owns_threads_ = false;
  httpd::Server http_;
};

// prepare(), the start's background threads, a server bound to 127.0.0.1
// and a new start secret. Listening, not yet serving.
std::unique_ptr<Server> serve(int port = 8000, httpd::Options opts = {});

namespace detail {
// Test hooks. Replace the live route table (nothing may be serving).
void set_routes(std::vector<Route> r);
// Compiles `pattern` anchored at both ends for a test route.
Route make_route(std::string method, std::string pattern, RouteHandler fn);
// Clears the start secret (as before the first start), or sets one without
// writing the file.
void reset_key();
void set_key(std::string value, int port);
// Sets when pass `token` runs out.
void expire_pass(std::string_view token, double until);
// Forgets every download pass.
void clear_passes();
// The next pass made for a path, as the making route does.
std::string make_pass(std::string_view path);
// Points the page folder and the icons file elsewhere; empty paths go back.
void set_web(const fs::path& web, const fs::path& icons);
// Runs right after the settle pass of every change (nullptr: nothing).
void set_after_settle(std::function<void(db::Conn&)> fn);
// The version text a VERSION file at `path` gives.
std::string version_from(const fs::path& path);
// Seconds the daily thread waits before its first pass (5).
extern std::atomic<double> DAILY_DELAY;
}  // namespace detail

}  // namespace server
