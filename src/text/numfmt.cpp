#include "text/numfmt.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/db.hpp"
#include "text/i18n.hpp"

namespace numfmt {

namespace {

const char* const MON[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const MINUS = "\xE2\x88\x92";  // U+2212

// This thread's format: empty (never set, counts as "tr"), "tr" or "en".
thread_local std::string fmt;

std::string special(double x) {
  if (std::isnan(x)) return "nan";
  return x < 0 ? "-inf" : "inf";
}

// The "en" shape with groups: "-1,234.50".
std::string grouped(double x, int places) {
  std::string s = fixed(x, places);
  if (!std::isfinite(x)) return s;
  size_t start = s[0] == '-' ? 1 : 0;
  size_t dot = s.find('.');
  size_t end = dot == std::string::npos ? s.size() : dot;
  std::string out = s.substr(0, start);
  for (size_t i = start; i < end; ++i) {
    if (i > start && (end - i) % 3 == 0) out += ',';
    out += s[i];
  }
  out += s.substr(end);
  return out;
}

std::string percent(double x, double shown, int d) {
  std::string sign = x < 0 ? MINUS : "";
  return detail::pc(sign, detail::swap(grouped(shown, d)));
}

// Python's int() of a short field: optional blanks, an optional sign, digits.
bool whole(std::string_view s, int& out) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string_view::npos) return false;
  size_t b = s.find_last_not_of(" \t");
  s = s.substr(a, b - a + 1);
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  int v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return false;
  out = neg ? -v : v;
  return true;
}

// The first `n` characters (code points) of UTF-8 text.
std::string_view first_chars(std::string_view s, size_t n) {
  size_t i = 0, count = 0;
  while (i < s.size() && count < n) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    ++count;
  }
  return s.substr(0, i);
}

}  // namespace

// ---- Rounding -------------------------------------------------------------------

namespace {

// Writes x with `places` decimals into `buf` (exact binary value, ties to
// even, the sign of -0.0 kept) and returns the end. `buf` holds at least
// places + 330 chars: a double's exact expansion has at most 309 integer digits.
char* write_fixed(char* buf, size_t size, double x, int places) {
  return std::to_chars(buf, buf + size, x, std::chars_format::fixed, places).ptr;
}

// Room on the stack for the usual number of places; more goes to the heap.
constexpr int STACK_PLACES = 40;

}  // namespace

std::string fixed(double x, int places) {
  if (!std::isfinite(x)) return special(x);
  if (places < 0) places = 0;
  if (places <= STACK_PLACES) {
    char buf[STACK_PLACES + 330];
    return std::string(buf, write_fixed(buf, sizeof buf, x, places));
  }
  std::vector<char> buf(static_cast<size_t>(places) + 330);
  return std::string(buf.data(), write_fixed(buf.data(), buf.size(), x, places));
}

double round_half_even(double x, int places) {
  if (!std::isfinite(x)) return x;
  if (places < 0) places = 0;
  double out = 0;
  if (places <= STACK_PLACES) {
    char buf[STACK_PLACES + 330];
    std::from_chars(buf, write_fixed(buf, sizeof buf, x, places), out);
    return out;
  }
  std::string s = fixed(x, places);
  std::from_chars(s.data(), s.data() + s.size(), out);
  return out;
}

std::string shortest(double x) {
  if (!std::isfinite(x)) return special(x);
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string sci(buf, r.ptr);  // "-1.2345e+02" or "5e-07"
  size_t e = sci.find('e');
  int exp = std::atoi(sci.c_str() + e + 1);
  std::string sign = sci[0] == '-' ? "-" : "";
  std::string digits;
  for (size_t i = sign.size(); i < e; ++i)
    if (sci[i] != '.') digits += sci[i];
  if (exp < -4 || exp >= 16) {
    std::string out = sign + digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    std::string ex = std::to_string(std::abs(exp));
    if (ex.size() < 2) ex = "0" + ex;
    return out + "e" + (exp < 0 ? "-" : "+") + ex;
  }
  std::string whole_part, frac;
  if (exp < 0) {
    whole_part = "0";
    frac = std::string(static_cast<size_t>(-exp - 1), '0') + digits;
  } else {
    size_t k = static_cast<size_t>(exp) + 1;
    if (digits.size() <= k) {
      whole_part = digits + std::string(k - digits.size(), '0');
    } else {
      whole_part = digits.substr(0, k);
      frac = digits.substr(k);
    }
  }
  if (frac.empty()) frac = "0";
  return sign + whole_part + "." + frac;
}

// ---- The thread's number format ------------------------------------------------

void use(std::string_view f) { fmt = f == "en" ? "en" : "tr"; }

void from_conn(db::Conn& conn) {
  auto row = conn.one("SELECT value FROM settings WHERE key='number_format'");
  if (!row) {
    use("tr");
    return;
  }
  // A stored NULL reads as the text "None", which is not "en".
  std::string v = (*row)[0].is_null() ? "None" : row->str("value");
  size_t a = v.find_first_not_of('"');
  size_t b = v.find_last_not_of('"');
  use(a == std::string::npos ? std::string() : v.substr(a, b - a + 1));
}

bool turkish() { return fmt != "en"; }

// ---- Writers --------------------------------------------------------------------

std::string n(double x, int d) { return detail::swap(grouped(x, d)); }

std::string q(double x) {
  std::string s = grouped(x, 6);
  if (std::isfinite(x)) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  if (s == "-0") s = "0";
  return detail::swap(s);
}

std::string g(double x) {
  if (!std::isfinite(x)) return special(x);
  char buf[64];
  // The %g rule: six significant digits, plain from 1e-4 to below 1e6, trailing zeros dropped.
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::general, 6);
  return detail::swap(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
}

std::string p(double x, int d) { return percent(x, std::fabs(x) * 100, d); }

std::string pn(double v, int d) { return percent(v, std::fabs(v), d); }

std::string day(std::string_view iso) {
  if (iso.empty()) return {};
  std::string_view s = first_chars(iso, 10);
  int y, m, dd;
  auto field = [&](size_t from, size_t len, int& out) {
    return s.size() > from && whole(s.substr(from, len), out);
  };
  if (!field(0, 4, y) || !field(5, 2, m) || !field(8, 2, dd)) return std::string(s);
  // A month outside 1..12 cannot be named; such text comes back as it is.
  if (m < 1 || m > 12) return std::string(s);
  return std::to_string(dd) + " " + detail::months()[static_cast<size_t>(m - 1)] + " " + std::to_string(y);
}

std::string day(checks::Day d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                static_cast<unsigned>(d.day()));
  return day(std::string_view(buf));
}

namespace detail {

std::string swap(std::string_view s) {
  std::string out(s);
  if (!turkish()) return out;
  for (char& c : out) {
    if (c == ',')
      c = '.';
    else if (c == '.')
      c = ',';
  }
  return out;
}

std::vector<std::string> months() {
  i18n::json m = i18n::meta();
  auto it = m.find("months");
  std::vector<std::string> out;
  if (it != m.end() && it->is_array() && it->size() == 12) {
    for (const auto& v : *it) out.push_back(v.is_string() ? v.get<std::string>() : v.dump());
  } else {
    out.assign(std::begin(MON), std::end(MON));
  }
  return out;
}

std::string pc(std::string_view sign, std::string_view s) {
  i18n::json m = i18n::meta();
  auto it = m.find("percent");
  bool before = it != m.end() && it->is_string() && it->get_ref<const std::string&>() == "before";
  std::string out(sign);
  if (before) return out + "%" + std::string(s);
  return out + std::string(s) + "%";
}

}  // namespace detail

}  // namespace numfmt
