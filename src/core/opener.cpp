#include "core/opener.hpp"
#include "core/cookies.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "core/cache.hpp"
#include "text/i18n.hpp"

namespace opener {

namespace {

// The usual limits on following redirects: distinct addresses, and visits
// of one address.
constexpr int MAX_REDIRECTIONS = 10;
constexpr int MAX_REPEATS = 4;

// Guarded by ca_mu. A PEM file trusted instead of the system's store (tests).
std::mutex ca_mu;
std::string ca_file;

bool same_name(std::string_view a, std::string_view b) { return i18n::ascii_lower(a) == i18n::ascii_lower(b); }

// The scheme (lower case) and network location (exactly as written) of an
// address; either may be absent in a relative one.
struct Where {
  std::optional<std::string> scheme;
  std::optional<std::string> netloc;
};

Where split(std::string_view url) {
  Where w;
  size_t colon = url.find(':');
  if (colon != std::string_view::npos && colon > 0 &&
      std::isalpha(static_cast<unsigned char>(url[0]))) {
    bool ok = true;
    for (size_t i = 0; i < colon; ++i) {
      unsigned char c = static_cast<unsigned char>(url[i]);
      if (!(std::isalnum(c) || c == '+' || c == '-' || c == '.')) ok = false;
    }
    if (ok) {
      w.scheme = i18n::ascii_lower(url.substr(0, colon));
      url.remove_prefix(colon + 1);
    }
  }
  if (url.substr(0, 2) == "//") {
    url.remove_prefix(2);
    w.netloc = std::string(url.substr(0, url.find_first_of("/?#")));
  }
  return w;
}

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct Hop {
  std::string method;
  std::string url;
  Headers headers;
  std::string body;
};

using Clock = std::chrono::steady_clock;

struct Collected {
  Headers headers;
  std::string reason;
  std::string body;
  size_t max_body = 0;
  bool too_large = false;
  // Idle limit (zero: none) and when data last came.
  Clock::duration idle{};
  Clock::time_point last_data = Clock::now();
  bool idle_out = false;
  CURL* handle = nullptr;
};

size_t on_body(char* p, size_t size, size_t n, void* user) {
  auto* c = static_cast<Collected*>(user);
  c->last_data = Clock::now();
  if (c->max_body && c->body.size() + size * n > c->max_body) {
    c->too_large = true;
    return 0;
  }
  c->body.append(p, size * n);
  return size * n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* c = static_cast<Collected*>(user);
  if (c->idle.count() == 0) return 0;
  // Until the request is out, the connect time-out is the one that counts.
  curl_off_t ready = 0;
  curl_easy_getinfo(c->handle, CURLINFO_PRETRANSFER_TIME_T, &ready);
  if (ready == 0) {
    c->last_data = Clock::now();
    return 0;
  }
  if (Clock::now() - c->last_data > c->idle) {
    c->idle_out = true;
    return 1;
  }
  return 0;
}

NetKind kind_of(CURLcode rc, CURL* h, const Collected& got) {
  if (got.too_large) return NetKind::TooLarge;
  if (got.idle_out) return NetKind::Timeout;
  switch (rc) {
    case CURLE_COULDNT_CONNECT:
      return NetKind::Refused;
    case CURLE_OPERATION_TIMEDOUT: {
      curl_off_t sent = 0;
      curl_easy_getinfo(h, CURLINFO_PRETRANSFER_TIME_T, &sent);
      return sent > 0 ? NetKind::Timeout : NetKind::ConnectTimeout;
    }
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return NetKind::Tls;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return NetKind::Broken;
    default:
      return NetKind::Unreachable;
  }
}

size_t on_header(char* p, size_t size, size_t n, void* user) {
  auto* c = static_cast<Collected*>(user);
  c->last_data = Clock::now();
  std::string_view line(p, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.substr(0, 5) == "HTTP/") {
    // A new status line (an interim answer came first): start over.
    c->headers.clear();
    c->reason.clear();
    size_t a = line.find(' ');
    size_t b = a == std::string_view::npos ? a : line.find(' ', a + 1);
    if (b != std::string_view::npos) c->reason = std::string(line.substr(b + 1));
    return size * n;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return size * n;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  c->headers.emplace_back(i18n::ascii_lower(line.substr(0, colon)), std::string(value));
  return size * n;
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Sends one request and collects its answer; no redirect is followed here.
Response send(CURL* h, const Hop& hop, const Request& req, std::string& reason, CURLSH* share) {
  curl_easy_reset(h);  // keeps the connection and name caches
  if (share) {
    // The jar's cookies go out and the answer's come back into it.
    curl_easy_setopt(h, CURLOPT_SHARE, share);
    curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");
  }
  const double timeout = req.timeout;
  Collected got;
  got.max_body = req.max_body;
  got.handle = h;
  char err[CURL_ERROR_SIZE] = {0};
  std::unique_ptr<curl_slist, ListDeleter> list;
  bool expect = false;
  for (const auto& [name, value] : hop.headers) {
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    list.reset(curl_slist_append(list.release(), line.c_str()));
    if (same_name(name, "Expect")) expect = true;
  }
  // No "100 Continue" round trip before a body.
  if (!expect) list.reset(curl_slist_append(list.release(), "Expect:"));

  curl_easy_setopt(h, CURLOPT_URL, hop.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  if (!req.raw) curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  // Never trust an answer from a peer whose certificate or name does not check.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, err);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &got);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &got);
  if (timeout > 0) {
    long ms = std::max(1L, static_cast<long>(timeout * 1000));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, ms);
    if (req.idle_timeout) {
      got.idle = std::chrono::milliseconds(ms);
      curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
      curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
      curl_easy_setopt(h, CURLOPT_XFERINFODATA, &got);
    } else {
      curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, ms);
    }
  }
  {
    std::lock_guard<std::mutex> g(ca_mu);
    if (!ca_file.empty()) {
      curl_easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str());
      curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    }
  }
  const std::string method = hop.method.empty() ? "GET" : hop.method;
  const bool body = !hop.body.empty() || method == "POST";
  if (method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, hop.body.data());
    if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  // A question waiting on the network lets another one have the turn.
  cache::CALC.leave();
  got.last_data = Clock::now();
  CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    NetKind kind = kind_of(rc, h, got);
    std::string msg = kind == NetKind::TooLarge ? "the answer is larger than " +
                                                      std::to_string(req.max_body) + " bytes"
                      : kind == NetKind::Timeout && got.idle_out ? "no data came in time"
                      : err[0]                                   ? err
                                                                 : curl_easy_strerror(rc);
    throw NetError(hop.url + ": " + msg, kind);
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  reason = got.reason;
  Response resp;
  resp.status = static_cast<int>(status);
  resp.url = hop.url;
  resp.headers = std::move(got.headers);
  resp.body = std::move(got.body);
  return resp;
}

// `location` resolved against `base`; nullopt when it cannot be read.
std::optional<std::string> resolve(const std::string& base, std::string location) {
  for (size_t i = 0; (i = location.find(' ', i)) != std::string::npos;)
    location.replace(i, 1, "%20");
  CURLU* u = curl_url();
  if (!u) throw std::bad_alloc();
  std::optional<std::string> out;
  char* text = nullptr;
  if (curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_URL, location.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_URL, &text, 0) == CURLUE_OK) {
    out = text;
  }
  curl_free(text);
  curl_url_cleanup(u);
  return out;
}

// The follow-up request for a redirect answer, or the HttpError that refuses it.
Hop follow(const Hop& hop, Response& resp, const std::string& reason) {
  std::string location = resp.header("location");
  if (location.empty()) location = resp.header("uri");
  if (location.empty()) throw HttpError(resp.status, reason, resp);

  const Where from = split(hop.url);
  Where to = split(location);
  if (!to.scheme) to.scheme = from.scheme;
  if (from.scheme == "https" && to.scheme != "https")
    throw HttpError(resp.status, "redirect away from https refused", resp);

  std::optional<std::string> next = resolve(hop.url, location);
  if (!next) throw HttpError(resp.status, "redirect to an unreadable address refused", resp);
  to = split(*next);
  if (to.scheme != "http" && to.scheme != "https")
    throw HttpError(resp.status, "redirect to another scheme refused", resp);

  // The client's ordinary step: GET and HEAD follow every redirect, POST only
  // 301, 302 and 303 (as a GET); the follow-up carries no body.
  const std::string m = hop.method.empty() ? "GET" : hop.method;
  const int code = resp.status;
  bool ok = ((m == "GET" || m == "HEAD") && is_redirect(code)) ||
            (m == "POST" && (code == 301 || code == 302 || code == 303));
  if (!ok) throw HttpError(code, reason, resp);

  Hop out;
  out.method = m == "HEAD" ? "HEAD" : "GET";
  out.url = *next;
  for (const auto& h : hop.headers)
    if (!same_name(h.first, "Content-Length") && !same_name(h.first, "Content-Type"))
      out.headers.push_back(h);

  // Credentials stay with the address they were written for.
  if (from.scheme != to.scheme || from.netloc != to.netloc) {
    std::erase_if(out.headers, [](const auto& h) { return same_name(h.first, "Authorization"); });
  }
  return out;
}

}  // namespace

std::string Response::header(std::string_view name) const {
  std::string want = i18n::ascii_lower(name);
  for (const auto& [k, v] : headers)
    if (k == want) return v;
  return "";
}

namespace {

Response open_with(const Request& req, CURLSH* share) {
  std::unique_ptr<CURL, EasyDeleter> h(curl_easy_init());
  if (!h) throw NetError("the HTTP client could not start");
  Hop hop{req.method, req.url, req.headers, req.body};
  std::map<std::string, int> visited;
  for (;;) {
    std::string reason;
    Response resp = send(h.get(), hop, req, reason, share);
    if (is_redirect(resp.status)) {
      Hop next = follow(hop, resp, reason);
      if (req.check) req.check(next.url);
      auto it = visited.find(next.url);
      if (static_cast<int>(visited.size()) >= MAX_REDIRECTIONS ||
          (it != visited.end() && it->second >= MAX_REPEATS))
        throw HttpError(resp.status, "redirect loop", resp);
      ++visited[next.url];
      hop = std::move(next);
      continue;
    }
    if (resp.status >= 400) throw HttpError(resp.status, reason, resp);
    return resp;
  }
}

}  // namespace

Response open(const Request& req) { return open_with(req, nullptr); }

// ---- Cookie jars --------------------------------------------------------------

// libcurl calls these around every use of the shared cookies, from whichever
// thread runs the request; one mutex per kind of shared data.
struct CookieJar::Impl {
  CURLSH* share = nullptr;
  std::mutex locks[CURL_LOCK_DATA_LAST];
};

namespace {
void jar_lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<CookieJar::Impl*>(user)->locks[data].lock();
}
void jar_unlock(CURL*, curl_lock_data data, void* user) { static_cast<CookieJar::Impl*>(user)->locks[data].unlock(); }
}  // namespace

CookieJar::CookieJar() : impl_(std::make_unique<Impl>()) {
  impl_->share = curl_share_init();
  if (!impl_->share) throw NetError("the HTTP client could not start");
  curl_share_setopt(impl_->share, CURLSHOPT_LOCKFUNC, jar_lock);
  curl_share_setopt(impl_->share, CURLSHOPT_UNLOCKFUNC, jar_unlock);
  curl_share_setopt(impl_->share, CURLSHOPT_USERDATA, impl_.get());
  curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
}

CookieJar::~CookieJar() { curl_share_cleanup(impl_->share); }

std::vector<std::pair<std::string, std::string>> CookieJar::cookies() const {
  std::vector<std::pair<std::string, std::string>> out;
  std::unique_ptr<CURL, EasyDeleter> h(curl_easy_init());
  if (!h) return out;
  curl_easy_setopt(h.get(), CURLOPT_SHARE, impl_->share);
  curl_easy_setopt(h.get(), CURLOPT_COOKIEFILE, "");
  curl_slist* list = nullptr;
  if (curl_easy_getinfo(h.get(), CURLINFO_COOKIELIST, &list) != CURLE_OK) return out;
  // Netscape lines: domain, subdomains, path, secure, expiry, name, value.
  for (curl_slist* l = list; l; l = l->next) {
    std::string line = l->data;
    std::vector<std::string> f;
    size_t from = 0;
    for (size_t at; (at = line.find('\t', from)) != std::string::npos; from = at + 1) f.push_back(line.substr(from, at - from));
    f.push_back(line.substr(from));
    if (f.size() >= 7) out.emplace_back(f[5], f[6]);
  }
  curl_slist_free_all(list);
  return out;
}

void CookieJar::clear() {
  std::unique_ptr<CURL, EasyDeleter> h(curl_easy_init());
  if (!h) return;
  curl_easy_setopt(h.get(), CURLOPT_SHARE, impl_->share);
  curl_easy_setopt(h.get(), CURLOPT_COOKIELIST, "ALL");
}

Response open(const Request& req, CookieJar& jar) { return open_with(req, jar.impl_->share); }

namespace detail {
void set_ca_file(const std::string& path) {
  std::lock_guard<std::mutex> g(ca_mu);
  ca_file = path;
}
}  // namespace detail

}  // namespace opener
