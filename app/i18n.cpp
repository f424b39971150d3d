#include "i18n.hpp"

#include <charconv>

namespace i18n {

namespace {

std::string plain(std::string_view key) {
  size_t p = key.find("::");
  return std::string(p == std::string_view::npos ? key : key.substr(p + 2));
}

std::string value_text(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_float()) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v.get<double>());
    std::string s(buf, r.ptr);
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
  }
  return v.dump();
}

bool word_char(unsigned char c) { return c == '_' || std::isalnum(c) || c >= 0x80; }

std::string fill(std::string_view s, const json& p) {
  if (!p.is_object() || p.empty()) return std::string(s);
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == '{') {
      size_t j = i + 1;
      while (j < s.size() && word_char(static_cast<unsigned char>(s[j]))) ++j;
      if (j > i + 1 && j < s.size() && s[j] == '}') {
        std::string name(s.substr(i + 1, j - i - 1));
        auto it = p.find(name);
        if (it != p.end() && !it->is_null()) {
          out += value_text(*it);
          i = j + 1;
          continue;
        }
      }
    }
    out += s[i++];
  }
  return out;
}

}  // namespace

std::string t(std::string_view key, const json& p, std::string_view) { return fill(plain(key), p); }

std::string tn(std::string_view one, std::string_view other, double n, const json& p,
               std::string_view) {
  json q = p.is_object() ? p : json::object();
  if (!q.contains("n")) q["n"] = n == static_cast<long long>(n) ? json(static_cast<long long>(n)) : json(n);
  return fill(plain(std::abs(n) == 1 ? one : other), q);
}

std::string cap(std::string_view s, std::string_view) {
  std::string out(s);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 32);
  return out;
}

std::string month_long(int m, std::string_view) {
  static const char* names[] = {"January", "February", "March",     "April",   "May",      "June",
                                "July",    "August",   "September", "October", "November", "December"};
  return m >= 1 && m <= 12 ? names[m - 1] : "";
}

std::string current() { return "en"; }

}  // namespace i18n
