#include "numfmt.hpp"

#include <cmath>
#include <cstdio>
#include <string>

namespace numfmt {

namespace {
thread_local bool english = false;  // a thread that never chose writes the Turkish way
}  // namespace

void use(std::string_view fmt) { english = fmt == "en"; }

bool turkish() { return !english; }

std::string q(double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6f", x);
  std::string s(buf);
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  if (s == "-0") s = "0";
  bool neg = s[0] == '-';
  std::string digits = neg ? s.substr(1) : s;
  size_t dot = digits.find('.');
  std::string whole = digits.substr(0, dot), frac = dot == std::string::npos ? "" : digits.substr(dot + 1);
  std::string grouped;
  for (size_t i = 0; i < whole.size(); ++i) {
    if (i && (whole.size() - i) % 3 == 0) grouped += turkish() ? '.' : ',';
    grouped += whole[i];
  }
  if (!frac.empty()) grouped += (turkish() ? "," : ".") + frac;
  return (neg ? "-" : "") + grouped;
}

std::string day(std::string_view iso) {
  static const char* m[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (iso.size() < 10) return std::string(iso);
  int month = std::stoi(std::string(iso.substr(5, 2)));
  int d = std::stoi(std::string(iso.substr(8, 2)));
  return std::to_string(d) + " " + (month >= 1 && month <= 12 ? m[month - 1] : "") + " " +
         std::string(iso.substr(0, 4));
}

}  // namespace numfmt
