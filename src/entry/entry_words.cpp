// The entry panel's words: folding, entry-type words, typed numbers and days.
#include <cctype>
#include <chrono>

#include "entry/entry.hpp"
#include "prices/providers.hpp"
#include "text/i18n.hpp"

namespace entry {

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }
bool letter(char c) { return c >= 'a' && c <= 'z'; }

void erase_all(std::string& s, std::string_view what) {
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at)) s.erase(at, what.size());
}

// An optional sign, digits, an optional point and digits; a point may lead
// or trail, but one digit at least.
std::optional<double> plain_real(const std::string& s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  bool point = false;
  for (; i < s.size(); ++i) {
    if (digit(s[i])) ++digits;
    else if (s[i] == '.' && !point) point = true;
    else return std::nullopt;
  }
  if (!digits) return std::nullopt;
  return std::strtod(s.c_str(), nullptr);
}

int to_int(std::string_view s) {
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

}  // namespace

const std::map<std::string, std::string, std::less<>>& verb_of() {
  static const std::map<std::string, std::string, std::less<>> table = [] {
    std::map<std::string, std::string, std::less<>> m;
    for (const auto& [type, words] : VERBS) {
      size_t from = 0;
      while (from < words.size()) {
        size_t end = words.find(' ', from);
        if (end == std::string_view::npos) end = words.size();
        if (end > from) m.emplace(std::string(words.substr(from, end - from)), std::string(type));
        from = end + 1;
      }
    }
    return m;
  }();
  return table;
}

std::optional<double> read_number(std::string_view t) {
  std::string s = i18n::ascii_lower(i18n::strip(t));
  for (std::string_view sign : {"₺", "$", "€"}) erase_all(s, sign);
  double mult = 1;
  if (!s.empty() && s.back() == 'k') {
    mult = 1000;
    s.pop_back();
  }
  bool any_digit = false;
  for (char c : s) {
    if (digit(c)) any_digit = true;
    else if (c != '.' && c != ',' && c != '-') return std::nullopt;
  }
  if (!any_digit) return std::nullopt;
  json plain = checks::parse_number(json(s));
  if (!plain.is_string()) return std::nullopt;
  auto v = plain_real(plain.get<std::string>());
  if (!v) return std::nullopt;
  return *v * mult;
}

namespace detail {

std::string fold(std::string_view s) {
  if (s.empty()) return {};
  return providers::fold(s);
}

int month(std::string_view w) {
  if (w.size() < 3) return 0;
  int found = 0;
  for (const auto& names : MONTH_NAMES)
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i].substr(0, w.size()) == w && names[i].size() >= w.size()) {
        int m = static_cast<int>(i) + 1;
        if (found && found != m) return 0;
        found = m;
      }
  return found;
}

std::optional<std::string> day(std::string_view tok, checks::Day today) {
  using namespace std::chrono;
  std::string f = fold(tok);
  for (const auto& [word, back] : DAY_WORDS)
    if (f == word) return checks::iso(year_month_day(sys_days(today) - days(back)));
  if (f.empty() || !digit(f[0])) return std::nullopt;
  for (char c : f)
    if (!digit(c) && !letter(c) && c != '.' && c != '/' && c != '-') return std::nullopt;

  std::vector<std::string> parts;
  for (size_t i = 0; i < f.size();) {
    if (!digit(f[i]) && !letter(f[i])) {
      ++i;
      continue;
    }
    bool num = digit(f[i]);
    size_t j = i;
    while (j < f.size() && (num ? digit(f[j]) : letter(f[j]))) ++j;
    parts.push_back(f.substr(i, j - i));
    i = j;
  }
  auto is_letters = [](const std::string& p) { return !p.empty() && letter(p[0]); };
  if (parts.size() == 1 && parts[0].size() == 8) {
    const std::string& p = parts[0];
    bool year_first = (p.compare(0, 2, "19") == 0 || p.compare(0, 2, "20") == 0) && to_int(p.substr(4, 2)) <= 12;
    parts = year_first ? std::vector<std::string>{p.substr(0, 4), p.substr(4, 2), p.substr(6, 2)}
                       : std::vector<std::string>{p.substr(0, 2), p.substr(2, 2), p.substr(4, 4)};
  }

  std::string d, m, y;
  int month_no = 0;
  bool any_letters = false;
  for (const auto& p : parts) any_letters = any_letters || is_letters(p);
  if (any_letters) {
    if (parts.size() != 2 && parts.size() != 3) return std::nullopt;
    if (!is_letters(parts[1]) || is_letters(parts[0]) || (parts.size() == 3 && is_letters(parts[2])))
      return std::nullopt;
    month_no = month(parts[1]);
    if (!month_no) return std::nullopt;
    if (parts.size() == 3 && parts[0].size() == 4) {
      y = parts[0];
      d = parts[2];
    } else {
      d = parts[0];
      if (parts.size() == 3) y = parts[2];
    }
  } else if (parts.size() == 3) {
    if (parts[0].size() == 4) {
      y = parts[0], m = parts[1], d = parts[2];
    } else {
      d = parts[0], m = parts[1], y = parts[2];
    }
  } else if (parts.size() == 2 && f.find('/') != std::string::npos) {
    d = parts[0], m = parts[1];
  } else {
    return std::nullopt;
  }
  if (d.empty() || d.size() > 2) return std::nullopt;
  if (!month_no && (m.empty() || m.size() > 2)) return std::nullopt;
  if (!y.empty() && y.size() != 2 && y.size() != 4) return std::nullopt;

  int yy = y.empty() ? static_cast<int>(today.year()) : y.size() == 2 ? 2000 + to_int(y) : to_int(y);
  int mm = month_no ? month_no : to_int(m);
  int dn = to_int(d);
  if (yy < 1900 || yy > 2099) return std::nullopt;
  year_month_day out{year(yy), std::chrono::month(static_cast<unsigned>(mm)), std::chrono::day(static_cast<unsigned>(dn))};
  if (mm < 1 || mm > 12 || !out.ok()) return std::nullopt;
  if (sys_days(out) > sys_days(today)) {
    if (!y.empty()) return std::nullopt;
    out = year_month_day{year(yy - 1), out.month(), out.day()};
    if (!out.ok()) return std::nullopt;
  }
  return checks::iso(out);
}

}  // namespace detail

}  // namespace entry
