// The start secret and its file, the page cookie, the Host, Origin and
// Sec-Fetch-Site checks, and download passes.
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "text/i18n.hpp"
#include "http/server.hpp"

namespace server {

namespace {

// Written by start_key once, before the first request is served; read
// without a lock afterwards.
Key KEY;

// Guarded by passes_mu: pass text -> pass.
std::mutex passes_mu;
std::map<std::string, std::shared_ptr<DownloadPass>> passes;

double wall_now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string lower_trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

bool same_secret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The value of cookie `name` in a Cookie header; "" when absent. Pieces
// that are not name=value are passed over.
std::string cookie_value(std::string_view header, std::string_view name) {
  size_t i = 0;
  while (i < header.size()) {
    size_t end = header.find(';', i);
    if (end == std::string_view::npos) end = header.size();
    std::string_view piece = header.substr(i, end - i);
    i = end + 1;
    size_t eq = piece.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view n = piece.substr(0, eq), v = piece.substr(eq + 1);
    while (!n.empty() && n.front() == ' ') n.remove_prefix(1);
    while (!n.empty() && n.back() == ' ') n.remove_suffix(1);
    while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
    while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
    if (n != name) continue;
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    return std::string(v);
  }
  return "";
}

bool local_host(const std::string& host) {
  if (!host.empty() && host[0] == '[') {
    if (host.rfind("[::1]", 0) != 0) return false;
    std::string_view rest = std::string_view(host).substr(5);
    if (rest.empty()) return true;
    if (rest[0] != ':' || rest.size() < 2 || rest.size() > 6) return false;
    for (char c : rest.substr(1))
      if (c < '0' || c > '9') return false;
    return true;
  }
  size_t colon = host.rfind(':');
  std::string name = colon == std::string::npos ? host : host.substr(0, colon);
  for (const auto& n : LOCAL_NAMES)
    if (name == n) return true;
  return false;
}

}  // namespace

const Key& key() { return KEY; }

std::string random_token(size_t bytes) {
  std::vector<unsigned char> b(bytes);
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) throw std::runtime_error("no random bytes");
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  size_t i = 0;
  for (; i + 3 <= b.size(); i += 3) {
    uint32_t v = (b[i] << 16) | (b[i + 1] << 8) | b[i + 2];
    for (int k = 18; k >= 0; k -= 6) out += abc[(v >> k) & 63];
  }
  if (b.size() - i == 1) {
    uint32_t v = b[i] << 16;
    out += abc[(v >> 18) & 63];
    out += abc[(v >> 12) & 63];
  } else if (b.size() - i == 2) {
    uint32_t v = (b[i] << 16) | (b[i + 1] << 8);
    out += abc[(v >> 18) & 63];
    out += abc[(v >> 12) & 63];
    out += abc[(v >> 6) & 63];
  }
  return out;
}

std::string cookie_name(int port) { return "vorn_key_" + std::to_string(port); }

std::string start_key(int port) {
  std::string secret = random_token(32);
  KEY.value = secret;
  KEY.port = port;
  // Owner-only from the first byte, so the secret never sits in a file others
  // can read.
  db::replace_file(db::DATA / KEY_FILE, std::to_string(port) + " " + secret, 0600);
  return secret;
}

std::optional<std::string> saved_key(int port) {
  try {
    int fd = ::open((db::DATA / KEY_FILE).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buf[256];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0 && text.size() < 4096) text.append(buf, static_cast<size_t>(n));
    ::close(fd);
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    if (words.size() != 2 || words[0] != std::to_string(port)) return std::nullopt;
    return words[1];
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string open_url(int port, std::optional<std::string> k) {
  if (!k || k->empty()) k = saved_key(port);
  std::string base = "http://127.0.0.1:" + std::to_string(port);
  return k ? base + "/open/" + *k : base;
}

bool Handler::foreign_host() const { return !local_host(lower_trim(headers.value("Host"))); }

bool Handler::foreign() const {
  if (foreign_host()) return true;
  std::string host = lower_trim(headers.value("Host"));
  std::string origin = lower_trim(headers.value("Origin"));
  if (!origin.empty() && origin != "null" && origin != "http://" + host && origin != "https://" + host)
    return true;
  std::string site = lower_trim(headers.value("Sec-Fetch-Site"));
  if (origin == "null") return true;
  if (site.empty()) return false;
  return site != "same-origin" && site != "none";
}

bool Handler::has_key() const {
  if (!KEY.value || KEY.value->empty()) {
    // Without a secret only the in-process door passes; a socket never does.
    return socket() < 0;
  }
  std::string got = headers.value("X-Vorn-Key");
  if (got.empty() && KEY.port) got = cookie_value(headers.value("Cookie"), cookie_name(*KEY.port));
  return same_secret(got, *KEY.value);
}

void Handler::open(std::string_view secret) {
  if (!KEY.value || KEY.value->empty() || !same_secret(secret, *KEY.value)) {
    send_bytes(403, i18n::t("Open Vorn from its icon."), "text/plain");
    return;
  }
  send_bytes(200,
             "<!doctype html><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" content=\"0;url=/\">"
             "<title>Vorn</title>",
             "text/html",
             {{"Set-Cookie", cookie_name(*KEY.port) + "=" + *KEY.value + "; Path=/; HttpOnly; SameSite=Strict"}});
}

// ---- Download passes ------------------------------------------------------------

std::shared_ptr<DownloadPass> find_pass(std::string_view token, std::string_view path) {
  if (token.empty()) return nullptr;  // most requests carry none
  std::lock_guard<std::mutex> g(passes_mu);
  auto it = passes.find(std::string(token));
  if (it == passes.end()) return nullptr;
  if (it->second->path != path || !(it->second->until > wall_now())) return nullptr;
  return it->second;
}

std::shared_ptr<DownloadPass> Handler::pass_for(const std::string& method, std::string_view p,
                                                std::string_view query) const {
  if (method != "GET") return nullptr;
  return find_pass(Query(query).first("dl").value_or(""), p);
}

namespace detail {

std::string make_pass(std::string_view path) {
  Target t = split_target(path);
  if (t.path.rfind("/api/", 0) != 0 || t.path.rfind("/api/download-token", 0) == 0)
    throw checks::Refusal(i18n::t("Vorn cannot save that file"));
  double now = wall_now();
  std::string token = random_token(18);
  auto pass = std::make_shared<DownloadPass>();
  pass->path = t.path;
  pass->until = now + DL_SECONDS;
  std::lock_guard<std::mutex> g(passes_mu);
  for (auto it = passes.begin(); it != passes.end();) it = it->second->until < now ? passes.erase(it) : std::next(it);
  passes[token] = std::move(pass);
  return token;
}

void clear_passes() {
  std::lock_guard<std::mutex> g(passes_mu);
  passes.clear();
}

void reset_key() { KEY = Key{}; }

void set_key(std::string value, int port) {
  KEY.value = std::move(value);
  KEY.port = port;
}

// Moves the clock of pass `token` (tests of running out).
void expire_pass(std::string_view token, double until) {
  std::lock_guard<std::mutex> g(passes_mu);
  auto it = passes.find(std::string(token));
  if (it != passes.end()) it->second->until = until;
}

}  // namespace detail

namespace {

Result post_download_token(db::Conn&, const std::string& body, const Query&, const Match&) {
  json v = body.empty() ? json::object() : json::parse(body, nullptr, false);
  std::string path;
  if (!v.is_discarded()) {
    if (!v.is_object()) throw ShapeError("the body of a download pass is no object");
    json p = v.contains("path") ? v["path"] : json();
    if (!falsy(p)) path = p.is_string() ? p.get<std::string>() : p.dump();
  }
  return json{{"token", detail::make_pass(path)}};
}
VORN_HANDLER(post_download_token);

Result get_download_token(db::Conn&, const std::string&, const Query&, const Match& m) {
  std::lock_guard<std::mutex> g(passes_mu);
  auto it = passes.find(m[1]);
  bool known = it != passes.end();
  return json{{"served", known && it->second->served.load()}, {"known", known}};
}
VORN_HANDLER(get_download_token);

}  // namespace

}  // namespace server
