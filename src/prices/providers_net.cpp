// The guarded HTTP calls: guard, busy waits, one background retry, gzip.
#include <zlib.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "core/db.hpp"
#include "prices/providers.hpp"
#include "text/i18n.hpp"

namespace providers {

std::recursive_mutex SERVER_LOCK;

namespace {

// Guarded by server_mu (taken inside SERVER_LOCK by writers); readers copy.
std::mutex server_mu;
Server server_;

thread_local bool bg_on = false;
thread_local bool side_on = false;

// Guarded by sleep_mu. The replaceable clock's sleep (tests record waits).
std::mutex sleep_mu;
std::function<void(double)> sleep_fn;

std::atomic<size_t> tries_{0};

}  // namespace

// Addresses (scheme, host and port) found unreachable in one pass, with the
// failure each gave.
struct Pass::Dead {
  std::mutex mu;
  std::map<std::string, opener::NetError> hosts;  // guarded by mu
};

namespace {

thread_local std::shared_ptr<Pass::Dead> pass_on;

std::string address(const std::string& url) {
  const size_t s = url.find("://");
  return url.substr(0, url.find_first_of("/?#", s == std::string::npos ? 0 : s + 3));
}

// Fails at once with the earlier failure when this pass found `url`'s
// address unreachable.
void skip_dead(const std::string& url) {
  const auto pass = pass_on;
  if (!pass) return;
  std::lock_guard<std::mutex> g(pass->mu);
  auto it = pass->hosts.find(address(url));
  if (it != pass->hosts.end()) throw it->second;
}

// A failure to reach the address at all marks it for the rest of the pass;
// an answer of any kind (an error status included) does not.
void note_dead(const std::exception& failure, const std::string& url) {
  const auto pass = pass_on;
  auto* n = dynamic_cast<const opener::NetError*>(&failure);
  if (!pass || !n) return;
  switch (n->kind()) {
    case opener::NetKind::Unreachable:
    case opener::NetKind::Refused:
    case opener::NetKind::ConnectTimeout:
    case opener::NetKind::Tls:
      break;
    default:
      return;
  }
  std::lock_guard<std::mutex> g(pass->mu);
  pass->hosts.emplace(address(url), *n);
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Retry-After read as seconds and bounded to RETRY_WAIT..RETRY_MAX; a header
// that is not a number (an HTTP date, text) gives RETRY_WAIT.
double bounded_wait(const opener::HttpError& e) {
  std::string v(i18n::strip(e.response().header("retry-after")));
  double secs = 0;
  if (!v.empty()) {
    char* end = nullptr;
    secs = std::strtod(v.c_str(), &end);
    if (end != v.c_str() + v.size() || std::isnan(secs)) return RETRY_WAIT;
  }
  return std::min(std::max(secs, RETRY_WAIT), RETRY_MAX);
}

[[noreturn]] void too_large(size_t cap) {
  throw ProviderError("the answer is larger than " + std::to_string(cap >> 20) + " MiB");
}

opener::Request prepare(const std::string& url, const Headers& defaults, const Headers& extra,
                        double timeout, size_t max_body) {
  opener::Request req;
  req.url = url;
  req.timeout = timeout;
  req.idle_timeout = true;
  req.raw = true;
  req.max_body = max_body;
  // A guest may be sent nowhere but the price server, redirects included.
  req.check = [](const std::string& next) { detail::guard(next); };
  req.headers = defaults;
  for (const auto& [name, value] : extra) {
    const std::string wanted = i18n::ascii_lower(name);
    std::erase_if(req.headers, [&wanted](const auto& h) { return i18n::ascii_lower(h.first) == wanted; });
    req.headers.emplace_back(name, value);
  }
  return req;
}

// One try: the answer with its body unpacked.
opener::Response send(const opener::Request& req) {
  opener::Response resp;
  ++tries_;
  try {
    resp = opener::open(req);
  } catch (const opener::NetError& e) {
    if (e.kind() == opener::NetKind::TooLarge) too_large(req.max_body);
    throw;
  }
  resp.body = detail::unpack(std::move(resp.body), resp.header("content-encoding"), req.max_body);
  return resp;
}

// Sends `req` with the busy waits and, on background work, one more try.
std::string open_(const opener::Request& req) {
  detail::guard(req.url);
  skip_dead(req.url);
  int busy = 0;
  for (;;) {
    try {
      return send(req).body;
    } catch (const std::exception& failure) {
      detail::expired(failure, req.url);
      std::optional<double> busy_wait = detail::busy(failure);
      if (busy_wait && busy < BUSY_TRIES) {
        ++busy;
        detail::sleep(*busy_wait);
        continue;
      }
      // A busy answer never earns the background's last try.
      std::optional<double> wait;
      if (!busy_wait && in_background()) wait = detail::retry_after(failure);
      if (!wait) {
        note_dead(failure, req.url);
        throw;
      }
      detail::sleep(*wait);
    }
    // The last try (not made when another request of the pass found the
    // address unreachable meanwhile): its failure goes to the caller as it is.
    skip_dead(req.url);
    try {
      return send(req).body;
    } catch (const std::exception& failure) {
      note_dead(failure, req.url);
      throw;
    }
  }
}

}  // namespace

std::string kind_name(const std::exception& e) {
  if (dynamic_cast<const opener::HttpError*>(&e)) return "HTTPError";
  if (auto* n = dynamic_cast<const opener::NetError*>(&e)) {
    switch (n->kind()) {
      case opener::NetKind::Timeout:
        return "TimeoutError";
      case opener::NetKind::Broken:
        return "ConnectionError";
      case opener::NetKind::TooLarge:
        return "ProviderError";
      default:
        return "URLError";
    }
  }
  if (dynamic_cast<const json::parse_error*>(&e)) return "JSONDecodeError";
  if (dynamic_cast<const NoData*>(&e)) return "NoData";
  if (dynamic_cast<const ProviderError*>(&e)) return "ProviderError";
  if (dynamic_cast<const GzipError*>(&e)) return "GzipError";
  return "Error";
}

// ---- The record and the marks ----------------------------------------------

Server server() {
  std::lock_guard<std::mutex> g(server_mu);
  return server_;
}

void update_server(const std::function<void(Server&)>& change) {
  std::lock_guard<std::recursive_mutex> outer(SERVER_LOCK);
  std::lock_guard<std::mutex> g(server_mu);
  change(server_);
}

bool take_expired() {
  std::lock_guard<std::mutex> g(server_mu);
  return std::exchange(server_.expired, false);
}

void background(bool on) { bg_on = on; }
bool in_background() { return bg_on; }
void server_side(bool on) { side_on = on; }
bool use_server() { return !side_on && !server().url.empty(); }

bool sample_web() {
  if (!db::WEB) return false;
  std::error_code ec;
  return std::filesystem::exists(db::DATA / "sample.on", ec);
}

Pass::Pass() : outer_(pass_on) {
  if (!outer_) pass_on = std::make_shared<Dead>();
}

Pass::~Pass() {
  if (!outer_) pass_on.reset();
}

Pool::Pool(int workers) : workers_(workers < 1 ? 1 : workers), mark_(in_background()), pass_(pass_on) {}

void Pool::run(size_t n, const std::function<void(size_t)>& task) {
  std::atomic<size_t> next{0};
  std::vector<std::thread> threads;
  size_t count = std::min(n, static_cast<size_t>(workers_));
  threads.reserve(count);
  for (size_t t = 0; t < count; ++t) {
    threads.emplace_back([&, mark = mark_, pass = pass_] {
      background(mark);
      pass_on = pass;
      for (size_t i; (i = next++) < n;) task(i);
    });
  }
  for (auto& th : threads) th.join();
}

// ---- HTTP ------------------------------------------------------------------

std::string http_get(const std::string& url, double timeout, const Headers& headers) {
  return open_(prepare(url, {{"User-Agent", UA}, {"Accept", "*/*"}, {"Accept-Language", "tr,en;q=0.8"}},
                       headers, timeout, MAX_BODY));
}

std::string http_post_json(const std::string& url, const json& payload, double timeout,
                           const Headers& headers) {
  opener::Request req = prepare(
      url,
      {{"User-Agent", UA}, {"Accept", "application/json, text/plain, */*"}, {"Content-Type", "application/json"}},
      headers, timeout, MAX_BODY);
  req.method = "POST";
  req.body = db::json_text(payload);
  return open_(req);
}

Full http_get_full(const std::string& url, double timeout, const Headers& headers, size_t max_body) {
  opener::Request req = prepare(url, {{"User-Agent", UA}, {"Accept", "*/*"}}, headers, timeout, max_body);
  auto lowered = [](const opener::Headers& hs) {
    std::map<std::string, std::string> out;
    for (const auto& [k, v] : hs) out[i18n::ascii_lower(k)] = v;
    return out;
  };
  detail::guard(url);
  skip_dead(url);
  int busy = 0;
  for (;;) {
    try {
      opener::Response resp = send(req);
      return {resp.status, std::move(resp.body), lowered(resp.headers)};
    } catch (const opener::NetError& e) {
      note_dead(e, url);
      throw;
    } catch (const opener::HttpError& e) {
      detail::expired(e, url);
      if (e.status() == 304) return {304, "", lowered(e.response().headers)};
      std::optional<double> wait = detail::busy(e);
      if (!wait || busy >= BUSY_TRIES) throw;
      ++busy;
      detail::sleep(*wait);
    }
  }
}

namespace detail {

size_t tries() { return tries_; }

void set_sleep(std::function<void(double)> fn) {
  std::lock_guard<std::mutex> g(sleep_mu);
  sleep_fn = std::move(fn);
}

void sleep(double seconds) {
  std::function<void(double)> fn;
  {
    std::lock_guard<std::mutex> g(sleep_mu);
    fn = sleep_fn;
  }
  if (fn) return fn(seconds);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

void guard(const std::string& url) {
  Server s = server();
  if (s.guest && (s.url.empty() || !starts_with(url, s.url + "/")))
    throw ProviderError("Guests get prices from Vorn's price server only");
  if (sample_web()) throw ProviderError("the sample portfolio asks no server");
}

std::optional<double> busy(const std::exception& failure) {
  auto* e = dynamic_cast<const opener::HttpError*>(&failure);
  if (!e || e->status() != 503) return std::nullopt;
  return bounded_wait(*e);
}

std::optional<double> retry_after(const std::exception& failure) {
  if (auto* e = dynamic_cast<const opener::HttpError*>(&failure)) {
    if (e->status() == 429) return bounded_wait(*e);
    if (e->status() >= 500) return RETRY_WAIT;
    return std::nullopt;
  }
  if (auto* n = dynamic_cast<const opener::NetError*>(&failure)) {
    switch (n->kind()) {
      case opener::NetKind::Timeout:
      case opener::NetKind::ConnectTimeout:
      case opener::NetKind::Refused:
      case opener::NetKind::Broken:
        return RETRY_WAIT;
      default:
        return std::nullopt;
    }
  }
  return std::nullopt;
}

void expired(const std::exception& failure, const std::string& url) {
  auto* e = dynamic_cast<const opener::HttpError*>(&failure);
  if (!e || e->status() != 401) return;
  Server s = server();
  if (!(s.guest || s.pricekey) || s.url.empty() || !starts_with(url, s.url + "/")) return;
  // The body stays with the error for whoever reads it next.
  const std::string& body = e->response().body;
  json doc = body.empty() ? json::object() : json::parse(body, nullptr, false);
  if (!doc.is_object()) return;
  auto it = doc.find("code");
  if (it == doc.end() || !it->is_string()) return;
  const std::string code = it->get<std::string>();
  if (code == "guest_expired" || code == "sign_in_required")
    update_server([](Server& r) { r.expired = true; });
}

std::string unpack(std::string body, const std::string& content_encoding, size_t max_body) {
  bool marked = i18n::ascii_lower(content_encoding) == "gzip";
  bool magic = body.size() >= 2 && static_cast<unsigned char>(body[0]) == 0x1f &&
               static_cast<unsigned char>(body[1]) == 0x8b;
  if (!marked && !magic) return body;
  if (body.empty()) return body;

  std::string out;
  size_t pos = 0;
  char buf[65536];
  while (pos < body.size()) {
    // Padding of zero bytes may follow the last member.
    if (!out.empty() || pos > 0) {
      while (pos < body.size() && body[pos] == '\0') ++pos;
      if (pos == body.size()) break;
    }
    if (body.size() - pos < 2 || static_cast<unsigned char>(body[pos]) != 0x1f ||
        static_cast<unsigned char>(body[pos + 1]) != 0x8b)
      return body;  // not gzip after all
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) throw std::bad_alloc();
    z.next_in = reinterpret_cast<Bytef*>(body.data() + pos);
    z.avail_in = static_cast<uInt>(body.size() - pos);
    int rc;
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      rc = inflate(&z, Z_NO_FLUSH);
      out.append(buf, sizeof buf - z.avail_out);
      if (max_body && out.size() > max_body) {
        inflateEnd(&z);
        too_large(max_body);
      }
    } while (rc == Z_OK);
    std::string msg = z.msg ? z.msg : "";
    size_t used = (body.size() - pos) - z.avail_in;
    inflateEnd(&z);
    if (rc == Z_STREAM_END) {
      pos += used;
      continue;
    }
    // A stream that is not gzip after all comes back as it was read.
    if (msg == "incorrect header check" || msg == "unknown compression method" ||
        msg == "incorrect data check" || msg == "incorrect length check" ||
        msg == "unknown header flags set")
      return body;
    if (rc == Z_BUF_ERROR) throw GzipError("the packed answer ends early");
    throw GzipError("the packed answer is damaged" + (msg.empty() ? "" : ": " + msg));
  }
  return out;
}

}  // namespace detail

}  // namespace providers
