// The request pipeline: dispatch of every request, the body reader, the
// runner with the answer cache and the after-change steps, the error reply,
// the AI connector's door and the sending of answers.
#include "http/server.hpp"

#include <malloc.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "ai/aiconnect.hpp"
#include "core/cache.hpp"
#include "core/cache_ask.hpp"
#include "core/db_disk.hpp"
#include "cloud/cloudbackup.hpp"
#include "core/errlog.hpp"
#include "text/i18n.hpp"
#include "core/lifecycle.hpp"
#include "text/numfmt.hpp"
#include "money/pair.hpp"
#include "http/server_neighbours.hpp"

namespace server {

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

bool starts(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

const std::vector<std::string>& not_cached() {
  static const std::vector<std::string> t = {
      "/api/ai-connector", "/api/ai-copy",       "/api/data-problems", "/api/status",
      "/api/download-token", "/api/sync",        "/api/backups",       "/api/backups/list",
      "/api/cloud-backup", "/api/about",         "/api/update",        "/api/tx-template",
      "/api/entry/search", "/api/entry/parse",   "/api/explore/search", "/api/entry/quote",
      "/api/entry/close",  "/api/explore/insiders", "/api/funds/holdings"};
  return t;
}

const std::vector<std::string>& display_only() {
  static const std::vector<std::string> t = [] {
    std::vector<std::string> out;
    for (const char* k : {"theme", "light_style", "open_privacy", "open_ccy", "dash_layout", "dash_headline",
                          "holdings_columns", "chart_patterns", "language"})
      out.push_back(std::string("/api/settings/") + k);
    return out;
  }();
  return t;
}

const std::vector<std::string>& no_follow_up() {
  static const std::vector<std::string> t = {
      "/api/feedback",           "/api/data-problems/",     "/api/explore/",
      "/api/update",             "/api/preview",            "/api/pension/state-estimate",
      "/api/tx-import/preview",  "/api/broker-import/read", "/api/photo-import/read",
      "/api/dividends/forecast", "/api/dividends/refresh",  "/api/price-history/refresh",
      "/api/alerts/dismiss",     "/api/alerts/mute",        "/api/alerts/stop",
      "/api/refresh",            "/api/settings/",          "/api/broker-cash/preview"};
  return t;
}

bool any_prefix(std::string_view p, const std::vector<std::string>& prefixes) {
  for (const auto& x : prefixes)
    if (starts(p, x)) return true;
  return false;
}

const std::map<std::string, std::string>& web_types() {
  static const std::map<std::string, std::string> t = {
      {".js", "text/javascript"}, {".css", "text/css"},         {".html", "text/html"},
      {".svg", "image/svg+xml"},  {".png", "image/png"},        {".ico", "image/x-icon"},
      {".txt", "text/plain"},     {".json", "application/json"}, {".woff2", "font/woff2"}};
  return t;
}

// Types the page folder may hold beyond the fixed table.
const std::map<std::string, std::string>& guessed_types() {
  static const std::map<std::string, std::string> t = {
      {".htm", "text/html"},       {".mjs", "text/javascript"}, {".map", "application/json"},
      {".jpg", "image/jpeg"},      {".jpeg", "image/jpeg"},     {".gif", "image/gif"},
      {".webp", "image/webp"},     {".woff", "font/woff"},      {".ttf", "font/ttf"},
      {".otf", "font/otf"},        {".xml", "text/xml"},        {".pdf", "application/pdf"},
      {".wasm", "application/wasm"}, {".webmanifest", "application/manifest+json"}, {".md", "text/markdown"}};
  return t;
}

std::string content_type_of(const fs::path& f) {
  std::string ext = i18n::ascii_lower(f.extension().string());
  if (auto it = web_types().find(ext); it != web_types().end()) return it->second;
  if (auto it = guessed_types().find(ext); it != guessed_types().end()) return it->second;
  return "application/octet-stream";
}

bool shape_error(const std::exception& e) {
  return dynamic_cast<const ShapeError*>(&e) || dynamic_cast<const json::type_error*>(&e) ||
         dynamic_cast<const json::out_of_range*>(&e);
}

json err(std::string error, std::string code) { return json{{"error", std::move(error)}, {"code", std::move(code)}}; }

// Test hook run after the settle pass; guarded by hook_mu.
std::mutex hook_mu;
std::function<void(db::Conn&)> after_settle;

// The path of a target without its query: what logs may name.
std::string loggable(std::string_view target) { return split_target(target).path; }

}  // namespace

// ---- Sending ----------------------------------------------------------------------

const std::vector<std::pair<std::string, std::string>>& security_headers() {
  // Built again only when the account server's address has changed, which
  // the images' source names.
  thread_local std::string origin_seen = "\x01";
  thread_local std::vector<std::pair<std::string, std::string>> h;
  std::string origin = cloudbackup::server_url();
  if (origin == origin_seen && !h.empty()) return h;
  std::string img = "img-src 'self' data: blob:";
  if (starts(origin, "https://")) {
    size_t slash = origin.find('/', 8);
    img += " " + origin.substr(0, slash);
  }
  h = {{"X-Frame-Options", "DENY"},
       {"Content-Security-Policy",
        "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; " + img +
            "; connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'self'; "
            "frame-ancestors 'none'"},
       {"X-Content-Type-Options", "nosniff"},
       {"Referrer-Policy", "no-referrer"}};
  origin_seen = std::move(origin);
  return h;
}

namespace {
// Leaves the restore gate when the request is done, however it ends.
struct GateLeave {
  ~GateLeave() { lifecycle::leave(); }
};
}  // namespace

bool Handler::enter_gate() {
  if (lifecycle::enter()) return true;
  send(503, err(i18n::t("A restore is in progress. Try again in a moment."), "restore_in_progress"),
       {{"Retry-After", "2"}});
  return false;
}

void Handler::end_headers() {
  for (const auto& [k, v] : security_headers()) send_header(k, v);
  flush_headers();
}

void Handler::out(std::string_view data) {
  try {
    end_headers_with(data);
  } catch (const httpd::Gone&) {
    // The page went away; nobody is left to answer.
    close_connection = true;
  }
}

void Handler::send_bytes(int status, std::string_view data, std::string_view ctype, const Headers& headers) {
  code = status;
  send_response(status);
  std::string ct(ctype);
  if (starts(ct, "text") || ct.find("json") != std::string::npos) ct += "; charset=utf-8";
  send_header("Content-Type", ct);
  send_header("Content-Length", std::to_string(data.size()));
  bool own_cache = false;
  for (const auto& [k, v] : headers) own_cache = own_cache || k == "Cache-Control";
  if (!own_cache) send_header("Cache-Control", "no-store");
  for (const auto& [k, v] : headers) send_header(k, v);
  out(data);
}

void Handler::send(int status, const json& payload, const Headers& headers) {
  send_bytes(status, answer_text(payload), "application/json", headers);
}

// ---- Error replies -------------------------------------------------------------------

Reply error_reply(const std::exception_ptr& ep, std::string_view method, std::string_view path) {
  std::string where = std::string(method) + " " + loggable(path);
  try {
    std::rethrow_exception(ep);
  } catch (const db::NewerDatabase&) {
    throw;
  } catch (const checks::Refusal& e) {
    Reply r{e.status(), err(plain(e), e.code()), {}};
    if (dynamic_cast<const lifecycle::Busy*>(&e)) r.headers.emplace_back("Retry-After", "2");
    return r;
  } catch (const std::exception& e) {
    if (number_failure(e)) return Reply{400, err(plain(e), "invalid"), {}};
    // Not a fault of the program, and the log could not be written anyway.
    if (db::is_full(e)) return Reply{507, err(db::full_message(), "disk_full"), {}};
    const bool unreadable = overflow(e) || (shape_error(e) && method != "GET");
    std::string ref = unreadable && !db::is_damage(e) ? errlog::note(where, ep) : errlog::record(where, ep);
    if (db::is_damage(e)) {
      std::optional<std::string> msg;
      try {
        msg = db::damaged();
      } catch (const std::exception&) {
        msg.reset();
      }
      json body = err(msg.value_or(errlog::message(ref)), "damaged");
      body["ref"] = ref;
      return Reply{500, body, {}};
    }
    if (unreadable) {
      json body = err(i18n::t("Vorn could not read this request. Nothing was changed (reference {ref}).",
                              {{"ref", ref}}),
                      "invalid");
      body["ref"] = ref;
      return Reply{400, body, {}};
    }
    json body = err(errlog::message(ref), "internal");
    body["ref"] = ref;
    return Reply{500, body, {}};
  } catch (...) {
    std::string ref = errlog::record(where, ep);
    json body = err(errlog::message(ref), "internal");
    body["ref"] = ref;
    return Reply{500, body, {}};
  }
}

// ---- Entries and dispatch ---------------------------------------------------------------

bool Handler::has_entry(const std::string& m) const {
  return m == "GET" || m == "POST" || m == "PUT" || m == "DELETE";
}

void Handler::entry(const std::string& m) {
  try {
    handle_request(m);
  } catch (const httpd::Timeout&) {
    throw;
  } catch (const httpd::Gone&) {
    throw;
  } catch (const std::exception&) {
    // The request ends without an answer; the failure is kept in the log
    // under the path alone (a query may carry a download pass).
    errlog::record(m + " " + loggable(path));
    close_connection = true;
  }
}

void Handler::handle_request(const std::string& method) {
  Target u = split_target(path);
  const std::string& p = u.path;
  if (starts(p, "/api/")) {
    api(method, p, u.query);
    return;
  }
  if (method != "GET") {
    send(405, json{{"error", i18n::t("method not allowed")}});
    return;
  }
  if (foreign_host()) {
    send_bytes(403, "Request refused: it was not addressed to this computer", "text/plain");
    return;
  }
  if (starts(p, "/open/")) {
    open(std::string_view(p).substr(6));
    return;
  }
  std::optional<std::string> accept = headers.get("Accept-Language");
  std::optional<std::string_view> acc;
  if (accept) acc = *accept;
  if (p == "/i18n-data.js") {
    send_bytes(200, i18n_script(acc), "text/javascript");
    return;
  }
  if (p == "/icons.js") {
    send_bytes(200, icons_script(), "text/javascript");
    return;
  }
  std::optional<fs::path> f = web_file(p);
  if (!f) {
    send_bytes(404, "not found", "text/plain");
    return;
  }
  std::optional<std::string> read = db::read_file(*f);
  if (!read) throw std::runtime_error("cannot read " + f->string());
  std::string data = std::move(*read);
  if (f->filename() == "index.html") data = themed(data, acc);
  send_bytes(200, data, content_type_of(*f));
}

void Handler::api(const std::string& method, std::string_view p, std::string_view query) {
  if (foreign()) {
    send(403, err(i18n::t("Request refused: it did not come from Vorn's own page"), "foreign_origin"));
    return;
  }
  if (starts(p, "/api/mcp/")) {
    mcp(method, p, query);
    return;
  }
  std::shared_ptr<DownloadPass> pass = pass_for(method, p, query);
  if (!has_key() && !pass) {
    send(403, err(i18n::t("This page was opened before Vorn last started. Open Vorn from its icon."), "no_key"));
    return;
  }
  if (!pass) {
    api_run(method, p, query);
    return;
  }
  code.reset();
  try {
    api_run(method, p, query);
  } catch (...) {
    if (code == 200) pass->served = true;
    throw;
  }
  if (code == 200) pass->served = true;
}

std::optional<std::string> Handler::read_body(std::string_view p) {
  close_connection = true;
  std::optional<std::string> te = headers.get("Transfer-Encoding");
  if (te && !te->empty()) {
    send(411, err(i18n::t("Send the length of the request (Content-Length)"), "length_required"));
    return std::nullopt;
  }
  std::optional<std::string> raw = headers.get("Content-Length");
  std::optional<uint64_t> n = raw ? content_length(std::string_view(*raw)) : content_length(std::nullopt);
  if (!n) {
    send(400, err(i18n::t("Invalid request: the Content-Length header is not a whole number"), "bad_length"));
    return std::nullopt;
  }
  size_t limit = body_limit(p);
  if (*n > limit) {
    uint64_t left = *n <= DRAIN ? *n : 0;
    std::string chunk(65536, '\0');
    try {
      while (left > 0) {
        size_t got = read(chunk.data(), static_cast<size_t>(std::min<uint64_t>(left, chunk.size())));
        if (got == 0) break;
        left -= got;
      }
    } catch (const std::exception&) {
      // A connection that fails while its surplus is thrown away still gets
      // the refusal, as far as it can.
    }
    send(413, err(i18n::t("Too large: this request may be {v1} MB at most", {{"v1", limit / 1048576}}),
                  "too_large"));
    return std::nullopt;
  }
  std::string body(static_cast<size_t>(*n), '\0');
  size_t have = 0;
  try {
    while (have < body.size()) {
      size_t got = read(body.data() + have, body.size() - have);
      if (got == 0) break;
      have += got;
    }
  } catch (const httpd::Timeout&) {
    return std::nullopt;
  } catch (const httpd::Gone&) {
    return std::nullopt;
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  if (have != body.size()) {
    send(400, err(i18n::t("Invalid request: it ended before its announced length"), "short_body"));
    return std::nullopt;
  }
  close_connection = false;
  return body;
}

void Handler::api_run(const std::string& method, std::string_view p, std::string_view query) {
  std::optional<std::string> body = read_body(p);
  if (!body) return;
  // During a restore the gate answers first, before any "not found".
  if (method == "GET" && p == "/api/sync" && lifecycle::restoring()) {
    send(200, json{{"version", "restoring"},
                   {"busy", true},
                   {"job", "restore"},
                   {"label", i18n::t("Restoring your data")},
                   {"done", 0},
                   {"total", 0},
                   {"waiting", json::array()},
                   {"last", json::object()},
                   {"restoring", true}});
    return;
  }
  if (!enter_gate()) return;
  GateLeave leave;
  std::optional<Hit> hit = find_route(method, p);
  if (!hit) {
    send(404, json{{"error", i18n::t("not found")}});
    return;
  }
  try {
    run(method, p, query, *body, *hit->route, hit->match);
  } catch (const db::NewerDatabase& e) {
    send(409, err(e.what(), "newer_database"));
  }
}

// ---- The runner --------------------------------------------------------------------------

namespace {
// What one working-out of a cacheable question gave: its answer or its
// failure, as every request that shared it sends it.
struct Outcome {
  int status;
  std::string bytes;
  Headers headers;
};

// Requests in the runner now, and whether one worked something out since the
// heap was last trimmed. The process keeps one heap that is trimmed late (see
// app::keep_memory), so without this the peak of a busy minute stayed
// resident for good; the last request out hands the free pages back.
std::atomic<int> in_runner{0};
std::atomic<bool> worked{false};

struct InRunner {
  InRunner() { ++in_runner; }
  ~InRunner() {
    if (--in_runner == 0 && worked.exchange(false)) malloc_trim(0);
  }
  InRunner(const InRunner&) = delete;
  InRunner& operator=(const InRunner&) = delete;
};
}  // namespace

void Handler::run(const std::string& method, std::string_view p, std::string_view query, const std::string& body,
                  const Route& route, const Match& m) {
  InRunner in_run;
  bool ro = reads_only(p, body);
  bool cacheable = method == "GET" && !any_prefix(p, not_cached()) && !starts(p, "/api/export") &&
                   !starts(p, "/api/ledger/export");
  if (method == "POST" && p == "/api/fire" && ro) cacheable = true;
  if (p == "/api/alerts" && query.find("view=count") != std::string_view::npos) cacheable = false;

  std::string ver = cacheable ? cache::version() : std::string();
  std::string lang_part;
  if (auto xl = headers.get("X-Vorn-Lang"))
    for (const auto& c : i18n::codes())
      if (c == *xl) lang_part = c;
  std::string cache_key = path + "|" + (lang_part.empty() ? headers.value("Accept-Language") : lang_part);
  if (method == "POST") cache_key += "|" + i18n::utf8_fixed(body);

  auto validators_of = [&](const std::string& v) -> Headers {
    return {{"ETag", cache::etag(v, cache_key)}, {"Cache-Control", "private, no-cache"}, {"X-Vorn-Version", v}};
  };
  Headers validators;
  if (cacheable) {
    std::string tag = cache::etag(ver, cache_key);
    validators = validators_of(ver);
    if (headers.get("If-None-Match") == tag) {
      ++cache::stats.not_modified;
      send_response(304);
      for (const auto& [k, v] : validators) send_header(k, v);
      out();
      return;
    }
    if (auto kept = cache::get_response(ver, cache_key)) {
      send_bytes(200, *kept, "application/json", validators);
      return;
    }
  }

  std::optional<db::Conn> conn;
  Result result;
  std::string failed_after;  // reference of an after-change step that failed
  std::optional<cache::Ask> ask;
  try {
    conn.emplace(db::connect());
    numfmt::from_conn(*conn);
    i18n::use(lang_part.empty() ? i18n::resolve(*conn, headers.value("Accept-Language")) : lang_part);
    if (!ro) neighbours::guards(*conn, method, p);
    Query qs(query);
    // The same question asked while another request works it out, or waits
    // to, shares that working-out; after a change only one request per
    // question works it out again.
    std::optional<cache::Turn::Scope> turn;
    if (cacheable) {
      for (;;) {
        ask.emplace(cache_key, ver);
        if (ask->owner()) break;
        std::shared_ptr<const void> got = ask->wait();
        ask.reset();
        if (got) {
          const auto& o = *static_cast<const Outcome*>(got.get());
          send_bytes(o.status, o.bytes, "application/json", o.headers);
          return;
        }
        // Its owner gave up (its page went away): ask again.
        ver = cache::version();
        validators = validators_of(ver);
        if (auto kept = cache::get_response(ver, cache_key)) {
          send_bytes(200, *kept, "application/json", validators);
          return;
        }
      }
      turn.emplace(cache::CALC);
      // The working-out reads the data as it is now, which may be newer
      // than when the question came.
      if (std::string now = cache::version(); now != ver) {
        ver = now;
        validators = validators_of(ver);
      }
      if (auto kept = cache::get_response(ver, cache_key)) {
        cache::CALC.leave();
        ask->done(std::make_shared<const Outcome>(Outcome{200, *kept, validators}));
        send_bytes(200, *kept, "application/json", validators);
        return;
      }
      if (gone(socket())) {
        close_connection = true;
        return;
      }
      ask->begin(ver);
      worked = true;
      cache::reading mark(ver);
      result = route.fn(*conn, body, qs, m);
    } else {
      worked = true;
      result = route.fn(*conn, body, qs, m);
    }

    if (method != "GET" && !(method == "POST" && ro) &&
        std::find(display_only().begin(), display_only().end(), p) == display_only().end()) {
      // The handler has committed its change; what follows must not undo or
      // deny it. A failing step is logged and the rest still runs.
      try {
        db::Conn second = db::connect();
        neighbours::settle(second);  // an exception leaves it uncommitted
        {
          std::lock_guard<std::mutex> g(hook_mu);
          if (after_settle) after_settle(second);
        }
        second.commit();
        neighbours::sync_trade_prices(second);
      } catch (const std::exception&) {
        failed_after = errlog::record(method + " " + loggable(path));
      }
      cache::bump();
      if (!any_prefix(p, no_follow_up())) neighbours::follow_up();
      neighbours::stats_soon();
    }

    if (!failed_after.empty()) {
      json body_out = err(i18n::t("Your change was saved, but Vorn could not finish the work that follows it. "
                                  "Settings → Data has the error log (reference {ref}).",
                                  {{"ref", failed_after}}),
                          "internal");
      body_out["ref"] = failed_after;
      send(500, body_out);
      return;
    }

    if (auto* raw = std::get_if<Raw>(&result)) {
      ask.reset();  // a file is not handed on: each request works its own out
      code = 200;
      send_response(200);
      std::string ct = raw->ctype;
      if (starts(ct, "text")) ct += "; charset=utf-8";
      send_header("Content-Type", ct);
      send_header("Content-Length", std::to_string(raw->data.size()));
      if (!raw->filename.empty())
        send_header("Content-Disposition", "attachment; filename=\"" + raw->filename + "\"");
      send_header("Cache-Control", "no-store");
      out(raw->data);
      return;
    }
    json& answer = std::get<json>(result);
    if (method == "GET" && answer.is_structured() && pair::wanted(p)) answer = pair::remap(*conn, answer);
    if (cacheable) {
      std::string bytes = answer_text(answer);
      cache::put_response(ver, cache_key, bytes);
      turn.reset();
      ask->done(std::make_shared<const Outcome>(Outcome{200, bytes, validators}));
      send_bytes(200, bytes, "application/json", validators);
    } else {
      send(200, answer, {{"X-Vorn-Version", cache::version()}});
    }
  } catch (const db::NewerDatabase&) {
    throw;
  } catch (const httpd::Gone&) {
    throw;
  } catch (const httpd::Timeout&) {
    throw;
  } catch (...) {
    Reply r = error_reply(std::current_exception(), method, path);
    conn.reset();
    // A failure is handed to every request that waited for it, never kept.
    if (ask && ask->owner())
      ask->done(std::make_shared<const Outcome>(Outcome{r.status, answer_text(r.body), r.headers}));
    send(r.status, r.body, r.headers);
  }
}

void detail::set_after_settle(std::function<void(db::Conn&)> fn) {
  std::lock_guard<std::mutex> g(hook_mu);
  after_settle = std::move(fn);
}

// ---- The AI connector's door -------------------------------------------------------------

void Handler::mcp(const std::string& method, std::string_view p, std::string_view query) {
  if (db::WEB) {
    send(404, json{{"error", i18n::t("not found")}});
    return;
  }
  if (method != "GET") {
    send(405, err(i18n::t("Vorn only answers questions here; it changes nothing."), "read_only"));
    return;
  }
  Query q(query);
  if (p == "/api/mcp/hello") {
    auto proofs = aiconnect::proofs(q.last("n").value_or(""), key().port.value_or(0));
    if (!proofs) {
      send(404, json{{"error", "not found"}});
      return;
    }
    send(200, json{{"proofs", *proofs}});
    return;
  }
  i18n::use("en");
  json app;
  try {
    app = aiconnect::check(headers.value("X-Vorn-AI"));
  } catch (const aiconnect::Refused& e) {
    send(e.status(), err(e.what(), e.code()));
    return;
  }
  if (!enter_gate()) return;
  GateLeave leave;
  Reply reply;
  try {
    db::Conn conn = db::connect();
    numfmt::from_conn(conn);
    i18n::use(i18n::resolve(conn));
    std::map<std::string, std::string> args;
    for (const auto& [name, values] : q.items()) args[name] = values.back();
    reply.body = aiconnect::answer(conn, app, p.substr(9), args);
  } catch (const aiconnect::Refused& e) {
    reply = Reply{e.status(), err(e.what(), e.code()), {}};
  } catch (const db::NewerDatabase& e) {
    reply = Reply{409, err(e.what(), "newer_database"), {}};
  } catch (const lifecycle::Busy& e) {
    reply = Reply{503, err(e.what(), "restore_in_progress"), {{"Retry-After", "2"}}};
  } catch (const checks::Refusal& e) {
    reply = Reply{400, err(plain(e), "bad_input"), {}};
  } catch (const std::exception& e) {
    if (number_failure(e)) {
      reply = Reply{400, err(plain(e), "bad_input"), {}};
    } else {
      std::string ref = errlog::record(method + " " + std::string(p));
      std::optional<std::string> msg;
      if (db::is_damage(e)) {
        try {
          msg = db::damaged();
        } catch (const std::exception&) {
          msg.reset();
        }
      }
      reply.status = 500;
      reply.body = err(msg.value_or(errlog::message(ref)), db::is_damage(e) ? "damaged" : "internal");
      reply.body["ref"] = ref;
    }
  }
  send(reply.status, reply.body, reply.headers);
}

}  // namespace server
