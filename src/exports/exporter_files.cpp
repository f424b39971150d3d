// The one CSV writer and the one workbook maker, with their cell rules.
#include <xlsxwriter.h>

#include <charconv>
#include <chrono>
#include <optional>
#include <set>
#include <cmath>
#include <stdexcept>

#include "exports/exporter.hpp"
#include "text/i18n.hpp"

namespace exporter {

const std::vector<std::string> TEMPLATE_HEADER = {"Date",   "Type",        "Market",   "Ticker",
                                                  "Quantity", "Price",     "Fee",      "Amount",
                                                  "Withholding", "Currency", "Note",    "Account"};

namespace {

// The first characters a spreadsheet would take for a formula or a control.
constexpr std::string_view RISKY = "=+-@\t\r";

bool is_number(const json& v) { return v.is_number(); }  // true/false are not numbers in JSON

// -?\d+\.\d+ as the whole text.
bool plain_decimal(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && s[i] == '-') ++i;
  size_t d = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  if (i == d || i >= s.size() || s[i] != '.') return false;
  size_t f = ++i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  return i > f && i == s.size();
}

// The shortest text that reads back as `v`, written as a person would read
// it: positional from 1e-4 up to 1e16 (".0" when whole), else scientific
// with at least two exponent digits.
std::string repr(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  bool neg = sci[0] == '-';
  if (neg) sci.erase(0, 1);
  size_t e = sci.find('e');
  int exp = std::stoi(sci.substr(e + 1));
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  std::string out;
  double a = std::fabs(v);
  if (a == 0 || (a >= 1e-4 && a < 1e16)) {
    int point = exp + 1;  // digits before the point
    if (point <= 0) {
      out = "0." + std::string(static_cast<size_t>(-point), '0') + digits;
    } else if (static_cast<size_t>(point) >= digits.size()) {
      out = digits + std::string(static_cast<size_t>(point) - digits.size(), '0') + ".0";
    } else {
      out = digits.substr(0, static_cast<size_t>(point)) + "." + digits.substr(static_cast<size_t>(point));
    }
  } else {
    out = digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    char ex[16];
    std::snprintf(ex, sizeof ex, "e%c%02d", exp < 0 ? '-' : '+', std::abs(exp));
    out += ex;
  }
  return neg ? "-" + out : out;
}

// A decimal number as text: optional sign, digits with an optional point and
// fraction, optional exponent, blanks around; nullopt for anything else.
std::optional<double> read_decimal(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t ed = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++ed;
    if (ed == 0) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  std::string t(s[0] == '+' ? s.substr(1) : s);
  return std::strtod(t.c_str(), nullptr);
}

double number_of(const json& x) {
  if (x.is_number()) return x.get<double>();
  if (x.is_string()) {
    if (auto v = read_decimal(x.get<std::string>())) return *v;
    throw std::invalid_argument("not a number: " + x.get<std::string>());
  }
  throw std::invalid_argument("not a number");
}

size_t chars(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// The length a value shows as plain text, for column widths.
size_t shown_length(const json& v) {
  if (v.is_string()) return chars(v.get_ref<const std::string&>());
  if (v.is_number_integer() || v.is_number_unsigned()) return v.dump().size();
  if (v.is_number_float()) return repr(v.get<double>()).size();
  if (v.is_boolean()) return v.get<bool>() ? 4 : 5;
  return 0;
}

std::optional<lxw_datetime> iso_day(const json& v) {
  if (!v.is_string()) return std::nullopt;
  const std::string& s = v.get_ref<const std::string&>();
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return std::nullopt;
  int y = std::stoi(s.substr(0, 4)), m = std::stoi(s.substr(5, 2)), d = std::stoi(s.substr(8, 2));
  std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(static_cast<unsigned>(m)),
                                  std::chrono::day(static_cast<unsigned>(d))};
  if (!ymd.ok() || y < 1) return std::nullopt;
  lxw_datetime dt{};
  dt.year = y;
  dt.month = m;
  dt.day = d;
  return dt;
}

void check_lxw(lxw_error e, const char* what) {
  if (e != LXW_NO_ERROR) throw std::runtime_error(std::string(what) + ": " + lxw_strerror(e));
}

void fill(lxw_workbook* wb, lxw_worksheet* ws, const Sheet& sh, lxw_format* bold, lxw_format* date) {
  std::set<size_t> dates;
  for (size_t i = 0; i < sh.header.size(); ++i)
    if (sh.header[i] == "Date" && !sh.numeric.count(i)) dates.insert(i);
  (void)wb;
  for (size_t c = 0; c < sh.header.size(); ++c)
    check_lxw(worksheet_write_string(ws, 0, static_cast<lxw_col_t>(c), sh.header[c].c_str(), bold), "header");
  size_t last_col = sh.header.empty() ? 0 : sh.header.size() - 1;
  for (size_t r = 0; r < sh.rows.size(); ++r) {
    const auto& row = sh.rows[r];
    auto rr = static_cast<lxw_row_t>(r + 1);
    if (!row.empty()) last_col = std::max(last_col, row.size() - 1);
    for (size_t c = 0; c < row.size(); ++c) {
      const json& v = row[c];
      auto cc = static_cast<lxw_col_t>(c);
      bool blank = v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty());
      if (sh.numeric.count(c) && !blank) {
        check_lxw(worksheet_write_number(ws, rr, cc, number_of(v), nullptr), "number");
        continue;
      }
      if (dates.count(c)) {
        if (auto d = iso_day(v)) {
          check_lxw(worksheet_write_datetime(ws, rr, cc, &*d, date), "date");
          continue;
        }
      }
      if (v.is_string()) {
        if (!v.get_ref<const std::string&>().empty())
          check_lxw(worksheet_write_string(ws, rr, cc, v.get_ref<const std::string&>().c_str(), nullptr), "text");
      } else if (v.is_number()) {
        check_lxw(worksheet_write_number(ws, rr, cc, v.get<double>(), nullptr), "number");
      } else if (v.is_boolean()) {
        check_lxw(worksheet_write_boolean(ws, rr, cc, v.get<bool>(), nullptr), "flag");
      }
    }
  }
  worksheet_freeze_panes(ws, 1, 0);
  if (!sh.rows.empty())
    check_lxw(worksheet_autofilter(ws, 0, 0, static_cast<lxw_row_t>(sh.rows.size()),
                                   static_cast<lxw_col_t>(last_col)),
              "filter");
  for (size_t i = 0; i < sh.header.size(); ++i) {
    size_t longest = chars(sh.header[i]);
    for (const auto& row : sh.rows) {
      const json& v = row.at(i);  // a short row is the caller's fault
      if (!v.is_null()) longest = std::max(longest, shown_length(v));
    }
    double width = static_cast<double>(std::min<size_t>(std::max<size_t>(longest + 2, 10), 42));
    check_lxw(worksheet_set_column(ws, static_cast<lxw_col_t>(i), static_cast<lxw_col_t>(i), width, nullptr),
              "width");
  }
}

const std::vector<std::vector<json>>& examples() {
  static const std::vector<std::vector<json>> t = [] {
    std::vector<std::vector<const char*>> raw = {
        {"2024-01-02", "Opening value", "Cash", "TRY demand deposit", "", "", "", "50000.00", "", "TRY", "", "My bank"},
        {"2024-01-15", "Buy", "US", "AAPL", "10.00", "185.50", "1.00", "", "", "USD", "", ""},
        {"2024-02-01", "Buy", "TR", "THYAO", "100.00", "265.40", "2.50", "", "", "TRY", "", ""},
        {"2024-02-15", "Fee", "US", "", "", "", "", "4.99", "", "USD", "Account fee", ""},
        {"2024-03-10", "Sell", "US", "AAPL", "5.00", "172.30", "1.00", "", "", "USD", "", ""},
        {"2024-04-01", "Deposit", "Cash", "TRY demand deposit", "", "", "", "10000.00", "", "TRY", "", "My bank"},
        {"2024-04-30", "Interest", "Cash", "TRY demand deposit", "", "", "", "400.00", "60.00", "TRY", "", "My bank"},
        {"2024-05-17", "Dividend", "US", "AAPL", "", "", "", "1.25", "0.19", "USD", "", ""},
        {"2024-06-10", "Split", "TR", "THYAO", "2.00", "", "", "", "", "TRY", "Bonus issue (bedelsiz)", ""},
        {"2024-07-01", "Buy", "Metals", "Gold", "10.00", "2450.00", "", "", "", "TRY", "", ""}};
    std::vector<std::vector<json>> out;
    for (const auto& r : raw) {
      std::vector<json> row;
      for (const char* c : r) row.emplace_back(c);
      out.push_back(std::move(row));
    }
    return out;
  }();
  return t;
}

}  // namespace

namespace detail {

std::string num(double v) {
  if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e15) {
    char buf[32];
    auto res = std::to_chars(buf, buf + sizeof buf, static_cast<int64_t>(v));
    std::string s(buf, res.ptr);
    if (v == 0 && std::signbit(v)) s = "-0";
    return s;
  }
  return repr(v);
}

}  // namespace detail

std::string n(const json& x, double scale) {
  if (x.is_null()) return "";
  double v = number_of(x) * scale;
  int d = 8;
  if (v != 0 && std::fabs(v) < 0.1) d = std::min(20, 7 - static_cast<int>(std::floor(std::log10(std::fabs(v)))));
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, d);
  std::string s(buf, res.ptr);
  size_t point = s.find('.');
  if (point == std::string::npos) {
    s += ".";
    point = s.size() - 1;
  }
  while (s.size() > point + 1 && s.back() == '0') s.pop_back();
  std::string whole = s.substr(0, point), frac = s.substr(point + 1);
  if (frac.size() == 3) frac += "0";
  while (frac.size() < 2) frac += "0";
  return whole + "." + frac;
}

json plain(const json& v) {
  if (!v.is_string()) return v;
  const std::string& s = v.get_ref<const std::string&>();
  if (!s.empty() && (RISKY.find(s[0]) != std::string_view::npos || s[0] == '\'')) return "'" + s;
  return v;
}

bool comma_csv(db::Conn& conn) {
  std::string raw = db::get_setting(conn, "number_format").value_or("");
  if (raw.empty()) raw = "\"tr\"";
  json v = json::parse(raw, nullptr, false);
  return !(v.is_string() && v.get<std::string>() == "en");
}

std::string csv(const std::vector<std::string>& header, const std::vector<std::vector<json>>& rows, bool comma) {
  const char delim = comma ? ';' : ',';
  std::string out = "\xEF\xBB\xBF";
  auto field = [&](const std::string& s) {
    if (s.find(delim) != std::string::npos || s.find('"') != std::string::npos ||
        s.find('\n') != std::string::npos || s.find('\r') != std::string::npos) {
      out += '"';
      for (char c : s) {
        if (c == '"') out += '"';
        out += c;
      }
      out += '"';
    } else {
      out += s;
    }
  };
  for (size_t i = 0; i < header.size(); ++i) {
    if (i) out += delim;
    field(header[i]);
  }
  out += '\n';
  for (const auto& row : rows) {
    for (size_t i = 0; i < row.size(); ++i) {
      if (i) out += delim;
      const json& v = row[i];
      std::string text;
      if (is_number(v)) {
        text = detail::num(v.get<double>());
      } else {
        json g = plain(v);
        if (g.is_string()) text = g.get<std::string>();
        else if (!g.is_null()) text = g.dump();
      }
      if (comma && plain_decimal(text)) text[text.find('.')] = ',';
      field(text);
    }
    out += '\n';
  }
  return out;
}

std::string xlsx(const std::vector<Sheet>& sheets) {
  fs::path tmp = db::make_temp_db();
  fs::path file = tmp;
  file.replace_extension(".xlsx");
  struct Gone {
    fs::path a, b;
    ~Gone() {
      std::error_code ec;
      fs::remove(a, ec);
      fs::remove(b, ec);
    }
  } gone{tmp, file};
  lxw_workbook_options opts{};
  std::string tmpdir = fs::temp_directory_path().string();
  opts.tmpdir = tmpdir.data();
  lxw_workbook* wb = workbook_new_opt(file.c_str(), &opts);
  if (!wb) throw std::runtime_error("cannot make a workbook");
  try {
    lxw_format* bold = workbook_add_format(wb);
    format_set_bold(bold);
    lxw_format* date = workbook_add_format(wb);
    format_set_num_format(date, "yyyy-mm-dd");
    for (const Sheet& sh : sheets) {
      lxw_worksheet* ws = workbook_add_worksheet(wb, sh.title.c_str());
      if (!ws) throw std::runtime_error("cannot add sheet " + sh.title);
      fill(wb, ws, sh, bold, date);
    }
  } catch (...) {
    workbook_close(wb);
    throw;
  }
  check_lxw(workbook_close(wb), "save");
  std::optional<std::string> bytes = db::read_file(file);
  if (!bytes) throw std::runtime_error("cannot read the workbook back");
  return std::move(*bytes);
}

std::string template_xlsx() {
  return xlsx({Sheet{"Transactions", TEMPLATE_HEADER, {}, {}},
               Sheet{"Examples", TEMPLATE_HEADER, examples(), {4, 5, 6, 7, 8}}});
}

}  // namespace exporter
