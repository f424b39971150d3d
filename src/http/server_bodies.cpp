// Request bodies and connection state: body limits, the accepted
// Content-Length, requests that change nothing and pages that went away.
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>

#include "http/server.hpp"
#include "imports/txio.hpp"

namespace server {

namespace {

const std::vector<std::string>& read_only_paths() {
  static const std::vector<std::string> paths = {
      "/api/broker-cash/preview", "/api/broker-import/read", "/api/dividends/forecast",
      "/api/download-token",      "/api/entry/check",        "/api/feedback",
      "/api/pension/state-estimate", "/api/photo-import/read", "/api/preview",
      "/api/salary/preview",      "/api/tx-import/preview"};
  return paths;
}

}  // namespace

bool falsy(const json& v) {
  if (v.is_null()) return true;
  if (v.is_boolean()) return !v.get<bool>();
  if (v.is_number()) return v.get<double>() == 0;
  // The library's empty() is false for every text, the empty one included.
  if (v.is_string()) return v.get_ref<const std::string&>().empty();
  if (v.is_structured()) return v.empty();
  return false;
}

const std::vector<std::pair<std::string, size_t>>& large_body() {
  static const std::vector<std::pair<std::string, size_t>> rows = {
      {"/api/import/all", 209715200},
      {"/api/tx-import/", txio::MAX_BYTES},
      {"/api/broker-import/read", 67108864},
      {"/api/photo-import/read", 16777216},
  };
  return rows;
}

size_t body_limit(std::string_view path) {
  for (const auto& [prefix, limit] : large_body())
    if (path.substr(0, prefix.size()) == prefix) return limit;
  return MAX_BODY;
}

std::optional<uint64_t> content_length(std::optional<std::string_view> raw) {
  std::string_view s = raw.value_or("");
  auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1c && c <= 0x1f); };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  if (!raw || raw->empty()) return 0;
  if (s.empty() || s.size() > 12) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  uint64_t n = 0;
  std::from_chars(s.data(), s.data() + s.size(), n);
  return n;
}

bool reads_only(std::string_view path, std::string_view body) {
  for (const auto& p : read_only_paths())
    if (path == p) return true;
  if (path != "/api/fire") return false;
  json v = body.empty() ? json::object() : json::parse(body, nullptr, false);
  if (v.is_discarded() || !v.is_object()) return false;
  if (v.contains("reset") && !falsy(v["reset"])) return false;
  if (v.contains("plan_ccy")) return false;
  if (!v.contains("inputs")) return true;
  auto save = v.find("save");
  return save != v.end() && save->is_boolean() && !save->get<bool>();
}

bool gone(int fd) {
  if (fd < 0) return false;
  pollfd p{fd, POLLIN, 0};
  int r = ::poll(&p, 1, 0);
  if (r < 0 || (p.revents & POLLNVAL)) return true;
  if (r == 0) return false;
  char c;
  ssize_t n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  return n <= 0;
}

}  // namespace server
