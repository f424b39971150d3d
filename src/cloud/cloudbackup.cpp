#include "cloud/cloudbackup.hpp"

#include <mutex>

#include "text/i18n.hpp"

namespace cloudbackup {

namespace {

std::mutex url_mu;
std::string url_;  // guarded by url_mu

std::string trim(std::string s) {
  const char* ws = " \t\r\n";
  size_t a = s.find_first_not_of(ws);
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(ws) - a + 1);
}

bool identifier(const std::string& s) {
  if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
  for (char c : s)
    if (!(c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
      return false;
  return true;
}

[[noreturn]] void refused(const opener::HttpError& e) {
  auto doc = json::parse(e.response().body, nullptr, false);
  std::string msg, code;
  if (doc.is_object()) {
    if (auto it = doc.find("error"); it != doc.end() && it->is_string()) msg = it->get<std::string>();
    if (auto it = doc.find("code"); it != doc.end() && it->is_string()) code = it->get<std::string>();
  }
  if (!identifier(code)) code.clear();
  if (msg.empty()) msg = i18n::t("The price server refused it ({code})", {{"code", e.status()}});
  throw BackupError(msg, code);
}

}  // namespace

void set_server_url(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  std::lock_guard<std::mutex> lock(url_mu);
  url_ = std::move(url);
}

std::string server_url() {
  std::lock_guard<std::mutex> lock(url_mu);
  return url_;
}

std::string token(db::Conn& conn) {
  auto v = db::get_setting(conn, "server_token");
  return v ? trim(*v) : std::string();
}

std::string call(db::Conn& conn, std::string_view path, std::string_view method,
                 const std::optional<std::string>& data, const std::optional<json>& json_body,
                 double timeout, bool auth, const opener::Headers& headers) {
  std::string base = server_url();
  if (base.empty()) throw BackupError(i18n::t("This copy of Vorn can't reach Vorn's server"));
  opener::Request req;
  req.method = std::string(method);
  req.url = base + std::string(path);
  req.timeout = timeout;
  if (auth) {
    std::string tok = token(conn);
    if (tok.empty()) throw BackupError(i18n::t("Sign in to your Vorn account first"));
    req.headers.emplace_back("Authorization", "Bearer " + tok);
  }
  if (json_body) {
    req.headers.emplace_back("Content-Type", "application/json");
    req.body = json_body->dump();
  } else if (data) {
    req.headers.emplace_back("Content-Type", "application/octet-stream");
    req.body = *data;
  }
  req.headers.insert(req.headers.end(), headers.begin(), headers.end());
  const std::string unreachable =
      i18n::t("Can't reach Vorn's servers. Check your internet connection and try again.");
  try {
    return opener::open(req).body;
  } catch (const opener::HttpError& e) {
    refused(e);
  } catch (const opener::NetError&) {
    throw BackupError(unreachable);
  }
}

void push_profile(db::Conn& conn, const std::function<json()>& body) {
  try {
    if (token(conn).empty()) return;
    call(conn, "/v1/account/profile", "POST", std::nullopt, body(), 5);
  } catch (const std::exception&) {
    // The profile only helps the person's other computers start with the
    // same answers; nothing here depends on it.
  }
}

}  // namespace cloudbackup
