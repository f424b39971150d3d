// The import template, numbers and dates as people type them, the CSV and
// workbook readers and the table with its columns.
#include <unicode/ucnv.h>
#include <pugixml.hpp>
#include <zip.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>

#include "exports/exporter.hpp"
#include "imports/txio.hpp"
#include "imports/txio_util.hpp"
#include "prices/providers.hpp"
#include "text/i18n.hpp"

namespace txio {

const std::array<std::string_view, 12> TEMPLATE_HEADER_TR = {
    "Tarih", "İşlem", "Piyasa", "Kod", "Adet", "Fiyat", "Komisyon", "Tutar", "Stopaj", "Para birimi", "Açıklama", "Hesap"};

thread_local Guess GUESS;

namespace {

using Row12 = std::array<std::string_view, 12>;

// Example rows for a tax home of Türkiye; the last three are shared with the others'.
const std::array<Row12, 5> TEMPLATE_ROWS = {{
    {"2026-01-02", "Deposit", "Cash", "TRY demand deposit", "", "", "", "50000.00", "", "TRY", "example", "My bank"},
    {"2026-01-05", "Buy", "TR", "THYAO", "100", "265.40", "2.50", "", "", "TRY", "example", "Midas"},
    {"2026-01-15", "Buy", "US", "AAPL", "10", "185.50", "1.00", "", "", "USD", "example", ""},
    {"2026-03-10", "Sell", "US", "AAPL", "5", "172.30", "1.00", "", "", "USD", "example", ""},
    {"2026-05-17", "Dividend", "US", "AAPL", "", "", "", "1.25", "0.19", "USD", "example", ""},
}};
const std::array<Row12, 2> TEMPLATE_ROWS_US_OWN = {{
    {"2026-01-02", "Deposit", "Cash", "USD demand deposit", "", "", "", "5000.00", "", "USD", "example", "My bank"},
    {"2026-01-05", "Buy", "US", "VOO", "5", "590.20", "0.00", "", "", "USD", "example", "My broker"},
}};
const std::array<std::pair<std::string_view, std::string_view>, 10> TR_WORDS = {{
    {"Deposit", "Para yatırma"},
    {"Buy", "Alış"},
    {"Sell", "Satış"},
    {"Dividend", "Temettü"},
    {"Cash", "Nakit"},
    {"example", "örnek"},
    {"My bank", "Bankam"},
    {"My broker", "Aracı kurumum"},
    {"TRY demand deposit", "TL vadesiz mevduat"},
    {"USD demand deposit", "USD vadesiz mevduat"},
}};

bool dig(char32_t c) { return c >= '0' && c <= '9'; }
bool dig(char c) { return c >= '0' && c <= '9'; }

// -?\d+\.\d+ as the whole text.
bool plain_decimal(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && s[i] == '-') ++i;
  size_t d = i;
  while (i < s.size() && dig(s[i])) ++i;
  if (i == d || i >= s.size() || s[i] != '.') return false;
  size_t f = ++i;
  while (i < s.size() && dig(s[i])) ++i;
  return i > f && i == s.size();
}

}  // namespace

std::string template_csv(bool comma, std::string_view home, std::string_view lang) {
  std::vector<Row12> rows;
  if (home == "TR") rows.assign(TEMPLATE_ROWS.begin(), TEMPLATE_ROWS.end());
  else {
    rows.assign(TEMPLATE_ROWS_US_OWN.begin(), TEMPLATE_ROWS_US_OWN.end());
    rows.insert(rows.end(), TEMPLATE_ROWS.begin() + 2, TEMPLATE_ROWS.end());
  }
  bool tr = lang == "tr";
  auto cell = [&](std::string_view c, bool first) {
    std::string s(c);
    if (tr) {
      for (const auto& [en, t] : TR_WORDS)
        if (s == en) s = std::string(t);
      if (first && s.size() == 10) s = s.substr(8, 2) + "." + s.substr(5, 2) + "." + s.substr(0, 4);
    }
    if (comma && plain_decimal(s))
      for (char& ch : s)
        if (ch == '.') ch = ',';
    return s;
  };
  std::string sep = comma ? ";" : ",";
  std::string out = "\xEF\xBB\xBF";
  for (size_t i = 0; i < 12; ++i) {
    if (i) out += sep;
    out += cell(tr ? TEMPLATE_HEADER_TR[i] : std::string_view(exporter::TEMPLATE_HEADER[i]), false);
  }
  out += "\n";
  for (const auto& r : rows) {
    for (size_t i = 0; i < 12; ++i) {
      if (i) out += sep;
      out += cell(r[i], i == 0);
    }
    out += "\n";
  }
  return out;
}

// ---- Numbers -------------------------------------------------------------------------

namespace {

std::u32string u32(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto [c, n] = i18n::utf8_at(s, i);
    out.push_back(c < 0 ? 0xFFFD : static_cast<char32_t>(c));
    i += n;
  }
  return out;
}

bool ws(char32_t c) { return i18n::is_space(static_cast<int32_t>(c)); }
void trim(std::u32string& s) {
  size_t a = 0, b = s.size();
  while (a < b && ws(s[a])) ++a;
  while (b > a && ws(s[b - 1])) --b;
  s = s.substr(a, b - a);
}
bool sign_char(char32_t c) { return c == U'$' || c == U'€' || c == U'£' || c == U'₺' || c == U'¥'; }
bool ascii_letter(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
constexpr char32_t MINUS = 0x2212;

// [-+]?\d+(?:[.,]\d+)?[eE][-+]?\d{1,3} as the whole text.
bool sci(const std::u32string& s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  size_t d = i;
  while (i < s.size() && dig(s[i])) ++i;
  if (i == d) return false;
  if (i < s.size() && (s[i] == '.' || s[i] == ',')) {
    size_t f = ++i;
    while (i < s.size() && dig(s[i])) ++i;
    if (i == f) return false;
  }
  if (i >= s.size() || (s[i] != 'e' && s[i] != 'E')) return false;
  ++i;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  size_t e = i;
  while (i < s.size() && dig(s[i])) ++i;
  return i - e >= 1 && i - e <= 3 && i == s.size();
}

// The length of a currency word or sign at the start (with the blanks after it).
size_t cur_head(const std::u32string& s) {
  size_t i = 0;
  if (!s.empty() && sign_char(s[0])) i = 1;
  else {
    while (i < s.size() && i < 3 && ascii_letter(s[i])) ++i;
    if (i < 2) return 0;
    if (i < s.size() && s[i] == '.') ++i;
  }
  while (i < s.size() && ws(s[i])) ++i;
  return i;
}
// The length of a currency word or sign at the end (with the blanks before it).
size_t cur_tail(const std::u32string& s, size_t from) {
  size_t e = s.size();
  size_t i = e;
  if (i > from && sign_char(s[i - 1])) --i;
  else {
    if (i > from && s[i - 1] == '.') --i;
    size_t l = 0;
    while (i > from && l < 3 && ascii_letter(s[i - 1])) --i, ++l;
    if (l < 2) return 0;
  }
  while (i > from && ws(s[i - 1])) --i;
  return e - i;
}

// \d{1,3}(?:S\d{3})+(?:[.,]\d+)? as the whole text.
bool grouped(const std::u32string& s, char32_t sep) {
  size_t i = 0;
  while (i < s.size() && dig(s[i])) ++i;
  if (i < 1 || i > 3) return false;
  int groups = 0;
  while (i + 4 <= s.size() && s[i] == sep && dig(s[i + 1]) && dig(s[i + 2]) && dig(s[i + 3]) &&
         (i + 4 == s.size() || !dig(s[i + 4]))) {
    i += 4;
    ++groups;
  }
  if (!groups) return false;
  if (i == s.size()) return true;
  if (s[i] != '.' && s[i] != ',') return false;
  size_t f = ++i;
  while (i < s.size() && dig(s[i])) ++i;
  return i > f && i == s.size();
}

std::optional<double> finite(const std::string& t) {
  if (t.empty()) return std::nullopt;
  bool any = false;
  for (char c : t) any = any || dig(c);
  if (!any) return std::nullopt;
  char* end = nullptr;
  double v = std::strtod(t.c_str(), &end);
  if (end != t.c_str() + t.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace

std::optional<double> num(const json& x, std::optional<bool> dot_thousands) {
  if (x.is_null() || x.is_boolean() || x.is_object() || x.is_array()) return std::nullopt;
  if (x.is_number()) {
    double v = x.get<double>();
    return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
  }
  if (!x.is_string()) return std::nullopt;
  std::u32string s = u32(x.get_ref<const std::string&>());
  trim(s);
  if (s.empty()) return std::nullopt;
  bool neg = (s.front() == '(' && s.back() == ')') || s.front() == '-' || s.front() == MINUS;
  // A bracket only counts as a minus when it closes what it opened: "(5" is
  // no number, not +5.
  size_t opens = 0, closes = 0;
  for (char32_t c : s) opens += c == '(', closes += c == ')';
  if ((opens || closes) && !(opens == 1 && closes == 1 && s.front() == '(' && s.back() == ')')) return std::nullopt;

  std::u32string t;
  for (char32_t c : s)
    if (c != ' ') t.push_back(c == MINUS ? U'-' : c);
  if (sci(t)) {
    std::string a;
    for (char32_t c : t) a.push_back(c == ',' ? '.' : static_cast<char>(c));
    return finite(a);
  }

  std::u32string core = s;
  for (char32_t& c : core)
    if (c == 0xA0) c = ' ';
  trim(core);
  size_t a = 0, b = core.size();
  while (a < b && (core[a] == '(' || core[a] == ')')) ++a;
  while (b > a && (core[b - 1] == '(' || core[b - 1] == ')')) --b;
  core = core.substr(a, b - a);
  trim(core);
  size_t head = cur_head(core);
  size_t tail = cur_tail(core, head);
  core = core.substr(head, core.size() - head - tail);

  for (char32_t c : core)
    if (!(dig(c) || c == ',' || c == '.' || ws(c) || c == '\'' || c == '+' || c == '-' || c == MINUS || c == '%' ||
          sign_char(c)))
      return std::nullopt;
  if (!core.empty() && (core.back() == '-' || core.back() == MINUS || core.front() == '-' || core.front() == MINUS))
    neg = true;

  std::u32string body = core;
  trim(body);
  if (!body.empty() && (body.front() == '+' || body.front() == '-' || body.front() == MINUS)) body.erase(0, 1);
  if (!body.empty() && (body.back() == '-' || body.back() == MINUS)) body.pop_back();
  std::u32string clean;
  for (char32_t c : body)
    if (!ws(c) && c != '\'') clean.push_back(c);
  body = clean;
  for (char32_t c : body)
    if (c == '%' || c == '+' || c == '-' || c == MINUS) return std::nullopt;
  for (char32_t sep : {U'.', U','}) {
    size_t n = 0;
    for (char32_t c : body) n += c == sep;
    if (n > 1 && !grouped(body, sep)) return std::nullopt;
  }
  std::string d;
  for (char32_t c : body)
    if (dig(c) || c == ',' || c == '.') d.push_back(static_cast<char>(c));
  if (d.empty()) return std::nullopt;

  size_t lc = d.rfind(','), ld = d.rfind('.');
  std::string out;
  if (lc != std::string::npos && ld != std::string::npos) {
    if (ld > lc) {
      for (char c : d)
        if (c != ',') out.push_back(c);
    } else {
      for (char c : d)
        if (c != '.') out.push_back(c == ',' ? '.' : c);
    }
  } else if (lc != std::string::npos) {
    std::string headp = d.substr(0, lc), tailp = d.substr(lc + 1);
    size_t commas = 0;
    for (char c : d) commas += c == ',';
    bool english = dot_thousands ? !*dot_thousands : !GUESS.tr;
    bool all_zero = headp.find_first_not_of("0,") == std::string::npos;
    bool grouping = commas > 1 || (english && tailp.size() == 3 && tailp.find(',') == std::string::npos &&
                                   !headp.empty() && !all_zero && headp.size() <= 3);
    if (grouping) {
      for (char c : d)
        if (c != ',') out.push_back(c);
    } else {
      out = headp + "." + tailp;
    }
  } else {
    size_t dots = 0;
    for (char c : d) dots += c == '.';
    bool dot1000 = d.size() >= 5 && d.size() <= 7 && d[0] >= '1' && d[0] <= '9' && d[d.size() - 4] == '.' &&
                   d.find('.') == d.size() - 4;
    if (dots > 1 || (dot_thousands.value_or(false) && dot1000)) {
      for (char c : d)
        if (c != '.') out.push_back(c);
    } else {
      out = d;
    }
  }
  auto v = finite(out);
  if (!v) return std::nullopt;
  return neg ? -*v : *v;
}

// ---- Dates ---------------------------------------------------------------------------

namespace {

bool real_day(int y, int m, int d) {
  if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
  std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(static_cast<unsigned>(m)),
                                  std::chrono::day(static_cast<unsigned>(d))};
  return ymd.ok();
}

std::string iso(int y, int m, int d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  return buf;
}

// The date part of a cell's text: trimmed, before the first blank and "T".
std::string date_part(const std::string& text) {
  std::u32string s = u32(text);
  trim(s);
  std::string out;
  i18n::put_utf8(out, 0);
  out.clear();
  for (char32_t c : s) {
    if (c == ' ' || c == 'T') break;
    i18n::put_utf8(out, static_cast<uint32_t>(c));
  }
  return out;
}

bool is_sep(char c) { return c == '-' || c == '/' || c == '.'; }

// (a, b, c) of `p1 sep p2 sep p3` where the parts' digit counts fit.
bool three(const std::string& s, int l1a, int l1b, int l2a, int l2b, int l3a, int l3b, int out[3]) {
  size_t i = 0;
  int lens[3][2] = {{l1a, l1b}, {l2a, l2b}, {l3a, l3b}};
  for (int k = 0; k < 3; ++k) {
    size_t st = i;
    while (i < s.size() && dig(s[i])) ++i;
    int n = static_cast<int>(i - st);
    if (n < lens[k][0] || n > lens[k][1]) return false;
    out[k] = std::atoi(s.substr(st, n).c_str());
    if (k < 2) {
      if (i >= s.size() || !is_sep(s[i])) return false;
      ++i;
    }
  }
  return i == s.size();
}

}  // namespace

std::optional<std::string> parse_date(const json& x) {
  if (x.is_object()) {
    if (x.contains("day") && x["day"].is_string()) return x["day"].get<std::string>();
    return std::nullopt;
  }
  if (!x.is_string()) return std::nullopt;  // numbers, flags and null give no day
  std::string s = date_part(x.get_ref<const std::string&>());
  if (s.empty()) return std::nullopt;
  int p[3];
  if (three(s, 4, 4, 1, 2, 1, 2, p)) {
    if (!real_day(p[0], p[1], p[2])) return std::nullopt;
    return iso(p[0], p[1], p[2]);
  }
  if (!three(s, 1, 2, 1, 2, 4, 4, p)) return std::nullopt;
  int a = p[0], b = p[1], y = p[2];
  bool mdy;
  if (GUESS.mdy) mdy = *GUESS.mdy;
  else mdy = b > 12 && a <= 12 && s.find('/') != std::string::npos;
  int m = mdy ? a : b, d = mdy ? b : a;
  if (!real_day(y, m, d)) return std::nullopt;
  return iso(y, m, d);
}

bool date_order(const std::vector<TableRow>& body, bool us) {
  int dmy = 0, mdy = 0, slash = 0;
  for (const auto& r : body) {
    if (!r.present(DATE)) continue;
    const json& c = r.at(DATE);
    if (!c.is_string()) continue;
    std::string s = date_part(c.get_ref<const std::string&>());
    int p[3];
    if (s.empty() || !three(s, 1, 2, 1, 2, 4, 4, p)) continue;
    bool d_first = real_day(p[2], p[1], p[0]), m_first = real_day(p[2], p[0], p[1]);
    if (d_first != m_first) (d_first ? dmy : mdy)++;
    if (s.find('/') != std::string::npos) ++slash;
  }
  if (mdy != dmy) return mdy > dmy;
  return us && slash > 0;
}

std::optional<bool> detect_locale(const std::vector<TableRow>& body) {
  int tr = 0, en = 0;
  for (const auto& r : body)
    for (int f : {QUANTITY, PRICE, FEE, AMOUNT, WITHHOLDING}) {
      if (!r.present(f) || !r.at(f).is_string()) continue;
      std::string d;
      for (char c : r.at(f).get_ref<const std::string&>())
        if (dig(c) || c == ',' || c == '.') d.push_back(c);
      if (d.empty()) continue;
      // \d\.\d{3},\d found, or \d+,(?:\d{1,2}|\d{4,}) whole; likewise English.
      auto found_in = [&](char g, char dec) {
        for (size_t i = 0; i + 6 < d.size() + 1; ++i)
          if (i + 6 <= d.size() && dig(d[i]) && d[i + 1] == g && dig(d[i + 2]) && dig(d[i + 3]) && dig(d[i + 4]) &&
              d[i + 5] == dec && i + 6 < d.size() && dig(d[i + 6]))
            return true;
        return false;
      };
      auto whole = [&](char dec) {
        size_t k = d.find(dec);
        if (k == std::string::npos || k == 0 || d.find(dec, k + 1) != std::string::npos) return false;
        for (size_t i = 0; i < d.size(); ++i)
          if (i != k && !dig(d[i])) return false;
        size_t tail = d.size() - k - 1;
        return tail == 1 || tail == 2 || tail >= 4;
      };
      if (found_in('.', ',') || whole(',')) ++tr;
      else if (found_in(',', '.') || whole('.')) ++en;
    }
  if (tr > en) return true;
  if (en > tr) return false;
  return std::nullopt;
}

// ---- CSV ---------------------------------------------------------------------------

namespace detail {

namespace {

// The whole of `raw` decoded by ICU's converter `name`; nullopt when a byte
// does not decode.
std::optional<std::string> decode(std::string_view raw, const char* name) {
  UErrorCode err = U_ZERO_ERROR;
  std::unique_ptr<UConverter, void (*)(UConverter*)> cnv(ucnv_open(name, &err), ucnv_close);
  if (U_FAILURE(err)) throw ReadFailure("LookupError");
  ucnv_setToUCallBack(cnv.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
  std::string out;
  out.reserve(raw.size() + raw.size() / 4);
  const char* src = raw.data();
  const char* end = raw.data() + raw.size();
  while (src < end) {
    err = U_ZERO_ERROR;
    UChar32 c = ucnv_getNextUChar(cnv.get(), &src, end, &err);
    if (U_FAILURE(err)) return std::nullopt;
    i18n::put_utf8(out, static_cast<uint32_t>(c));
  }
  return out;
}

std::string to_text(std::string_view raw) {
  if (i18n::valid_utf8(raw)) {
    if (raw.substr(0, 3) == "\xEF\xBB\xBF") raw.remove_prefix(3);
    return std::string(raw);
  }
  // Bytes that stand for no character in the Turkish code page.
  bool holes = false;
  for (unsigned char c : raw)
    if (c == 0x81 || c == 0x8D || c == 0x8E || c == 0x8F || c == 0x90 || c == 0x9D || c == 0x9E) holes = true;
  if (!holes)
    if (auto t = decode(raw, "windows-1254")) return *t;
  if (auto t = decode(raw, "ISO-8859-1")) return *t;
  throw ReadFailure("UnicodeDecodeError");
}

}  // namespace

std::vector<std::vector<json>> rows_from_csv(std::string_view raw) {
  std::string text = to_text(raw);
  // The separator most frequent in the first 4096 characters.
  size_t comma = 0, semi = 0, tab = 0, chars = 0;
  for (size_t i = 0; i < text.size() && chars < 4096; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) != 0x80) ++chars;
    comma += c == ',', semi += c == ';', tab += c == '\t';
  }
  char sep = ',';
  if (semi > comma && semi >= tab) sep = ';';
  if (tab > comma && tab > semi) sep = '\t';

  std::vector<std::vector<json>> rows;
  std::vector<json> row;
  std::string field;
  // in_field: a field has begun on this line (a separator or a character
  // was met); started: the current field holds something, so a quote is text.
  bool quoted = false, in_field = false, after_quote = false, started = false;
  size_t i = 0, n = text.size();
  auto end_field = [&] {
    row.emplace_back(std::move(field));
    field.clear();
    in_field = false;
    after_quote = false;
    started = false;
  };
  auto end_row = [&] {
    if (in_field || !row.empty() || after_quote) end_field();
    if (row.size() == 1 && row[0].get_ref<const std::string&>().empty()) row.clear();
    rows.push_back(std::move(row));
    row.clear();
  };
  while (i < n) {
    char c = text[i];
    if (quoted) {
      if (c == '"') {
        if (i + 1 < n && text[i + 1] == '"') {
          field.push_back('"');
          i += 2;
          continue;
        }
        quoted = false;
        after_quote = true;
        ++i;
        continue;
      }
      field.push_back(c);
      ++i;
      continue;
    }
    if (c == sep) {
      end_field();
      in_field = true;
      ++i;
      continue;
    }
    if (c == '\n') {
      end_row();
      ++i;
      continue;
    }
    if (c == '\r') {
      if (i + 1 < n && text[i + 1] == '\n') {
        end_row();
        i += 2;
        continue;
      }
      throw ReadFailure("csv.Error");
    }
    if (c == '"' && !started && !after_quote) {
      quoted = true;
      in_field = true;
      started = true;
      ++i;
      continue;
    }
    field.push_back(c);
    in_field = true;
    started = true;
    ++i;
  }
  if (quoted) throw ReadFailure("csv.Error");
  if (in_field || !row.empty() || after_quote) end_row();
  return rows;
}

json unguard(const json& c) {
  if (!c.is_string()) return c;
  const std::string& s = c.get_ref<const std::string&>();
  if (s.size() >= 2 && s[0] == '\'' && std::string_view("=+-@\t\r'").find(s[1]) != std::string_view::npos)
    return s.substr(1);
  return c;
}

// ---- Workbooks -------------------------------------------------------------------------

namespace {

std::string too_big() {
  return i18n::t("This Excel file unpacks to more than {mb} MB, far more than a list of transactions; it was not read.",
                 {{"mb", MAX_UNPACKED / 1048576}});
}

struct Zip {
  zip_t* z = nullptr;
  uint64_t inflated = 0;  // bytes actually unpacked so far, every part together
  ~Zip() {
    if (z) zip_discard(z);
  }
  // One part's bytes, nullopt when absent. Counts what is really inflated,
  // whatever the directory claims.
  std::optional<std::string> part(const std::string& name) {
    zip_int64_t idx = zip_name_locate(z, name.c_str(), 0);
    if (idx < 0) return std::nullopt;
    zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(idx), 0);
    if (!f) throw ReadFailure("BadZipFile");
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> guard(f, zip_fclose);
    std::string out;
    char buf[65536];
    for (;;) {
      zip_int64_t got = zip_fread(f, buf, sizeof buf);
      if (got < 0) throw ReadFailure("BadZipFile");
      if (got == 0) break;
      inflated += static_cast<uint64_t>(got);
      if (inflated > MAX_UNPACKED) throw ImportError(too_big());
      out.append(buf, static_cast<size_t>(got));
    }
    return out;
  }
};

// A workbook part as XML; a part that declares a document type (and so could
// name entities) is refused rather than parsed.
pugi::xml_document xml(Zip& zip, const std::string& name, bool required = true) {
  pugi::xml_document doc;
  auto text = zip.part(name);
  if (!text) {
    if (required) throw ReadFailure("KeyError");
    return doc;
  }
  if (text->find("<!DOCTYPE") != std::string::npos || text->find("<!ENTITY") != std::string::npos)
    throw ReadFailure("DTDForbidden");
  auto res = doc.load_buffer(text->data(), text->size(), pugi::parse_default & ~pugi::parse_doctype);
  if (!res) throw ReadFailure("XMLSyntaxError");
  return doc;
}

// The local name of an element (without its namespace prefix).
std::string_view local(const pugi::xml_node& n) {
  std::string_view s = n.name();
  size_t c = s.find(':');
  return c == std::string_view::npos ? s : s.substr(c + 1);
}
pugi::xml_node child(const pugi::xml_node& n, std::string_view name) {
  for (auto c : n.children())
    if (local(c) == name) return c;
  return {};
}

// True for a number format that shows a day.
bool date_format(int id, const std::map<int, std::string>& custom) {
  if ((id >= 14 && id <= 22) || (id >= 45 && id <= 47)) return true;
  auto it = custom.find(id);
  if (it == custom.end()) return false;
  bool quoted = false;
  for (size_t i = 0; i < it->second.size(); ++i) {
    char c = it->second[i];
    if (c == '"') quoted = !quoted;
    else if (c == '[') {
      size_t e = it->second.find(']', i);
      if (e == std::string::npos) break;
      i = e;
    } else if (!quoted && std::string_view("dmyDMY").find(c) != std::string_view::npos) return true;
  }
  return false;
}

std::string resolve(const std::string& base, std::string target) {
  if (!target.empty() && target[0] == '/') return target.substr(1);
  std::string dir = base.substr(0, base.rfind('/') + 1);
  std::string path = dir + target;
  // Fold "../" steps.
  std::vector<std::string> parts;
  size_t from = 0;
  while (from <= path.size()) {
    size_t e = path.find('/', from);
    if (e == std::string::npos) e = path.size();
    std::string p = path.substr(from, e - from);
    if (p == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!p.empty() && p != ".") parts.push_back(p);
    from = e + 1;
  }
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

json day_of_serial(double v, bool y1904) {
  using namespace std::chrono;
  sys_days base = y1904 ? sys_days(year(1904) / 1 / 1) : sys_days(year(1899) / 12 / 30);
  auto d = base + days(static_cast<int64_t>(std::floor(v)));
  year_month_day ymd(d);
  if (!ymd.ok() || int(ymd.year()) < 1 || int(ymd.year()) > 9999) return v;
  return json{{"day", checks::iso(ymd)}};
}

json number_cell(std::string_view v) {
  bool whole = !v.empty() && v.find_first_not_of("-0123456789") == std::string_view::npos;
  if (whole && v.size() < 18) return std::stoll(std::string(v));
  return std::strtod(std::string(v).c_str(), nullptr);
}

std::string text_of(const pugi::xml_node& si) {
  // A shared string is its <t>, or the <t> of every run.
  std::string out;
  for (auto c : si.children()) {
    if (local(c) == "t") out += c.text().get();
    else if (local(c) == "r")
      for (auto t : c.children())
        if (local(t) == "t") out += t.text().get();
  }
  return out;
}

int column_of(std::string_view ref) {
  int c = 0;
  for (char ch : ref) {
    if (ch >= 'A' && ch <= 'Z') c = c * 26 + (ch - 'A' + 1);
    else break;
  }
  return c - 1;
}

}  // namespace

std::vector<std::vector<json>> rows_from_xlsx(std::string_view raw) {
  zip_error_t zerr;
  zip_error_init(&zerr);
  zip_source_t* src = zip_source_buffer_create(raw.data(), raw.size(), 0, &zerr);
  if (!src) throw ReadFailure("BadZipFile");
  Zip zip;
  zip.z = zip_open_from_source(src, ZIP_RDONLY, &zerr);
  if (!zip.z) {
    zip_source_free(src);
    throw ReadFailure("BadZipFile");
  }
  zip_int64_t entries = zip_get_num_entries(zip.z, 0);
  if (entries < 0) throw ReadFailure("BadZipFile");
  uint64_t declared = 0;
  for (zip_int64_t i = 0; i < entries; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip.z, static_cast<zip_uint64_t>(i), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE))
      declared += st.size;
  }
  if (declared > MAX_UNPACKED || static_cast<uint64_t>(entries) > MAX_ENTRIES) throw ImportError(too_big());

  auto wb = xml(zip, "xl/workbook.xml");
  auto wbroot = wb.document_element();
  bool y1904 = false;
  if (auto pr = child(wbroot, "workbookPr")) {
    std::string v = pr.attribute("date1904").value();
    y1904 = v == "1" || v == "true";
  }
  auto sheets = child(wbroot, "sheets");
  pugi::xml_node first;
  for (auto s : sheets.children())
    if (local(s) == "sheet") {
      first = s;
      break;
    }
  if (!first) throw ReadFailure("IndexError");
  std::string rid;
  for (auto a : first.attributes()) {
    std::string_view n = a.name();
    if (n.size() >= 3 && n.substr(n.size() - 3) == ":id") rid = a.value();
  }
  std::string sheet_path = "xl/worksheets/sheet1.xml";
  {
    auto rels = xml(zip, "xl/_rels/workbook.xml.rels", false);
    for (auto r : rels.document_element().children())
      if (std::string_view(r.attribute("Id").value()) == rid) sheet_path = resolve("xl/workbook.xml", r.attribute("Target").value());
  }

  std::vector<std::string> shared;
  {
    auto ss = xml(zip, "xl/sharedStrings.xml", false);
    for (auto si : ss.document_element().children())
      if (local(si) == "si") shared.push_back(text_of(si));
  }
  std::vector<bool> date_style;
  {
    auto st = xml(zip, "xl/styles.xml", false);
    std::map<int, std::string> custom;
    auto root = st.document_element();
    for (auto f : child(root, "numFmts").children())
      custom[f.attribute("numFmtId").as_int()] = f.attribute("formatCode").value();
    for (auto xf : child(root, "cellXfs").children())
      date_style.push_back(date_format(xf.attribute("numFmtId").as_int(), custom));
  }

  auto sheet = xml(zip, sheet_path);
  std::vector<std::vector<json>> rows;
  size_t held = 0;
  for (auto r : child(sheet.document_element(), "sheetData").children()) {
    if (local(r) != "row") continue;
    size_t number = r.attribute("r").as_ullong(held + 1);
    // Rows the sheet leaves out are blank rows, counted like any other.
    while (held + 1 < number) {
      if (held >= MAX_ROWS) goto too_many;
      rows.emplace_back();
      ++held;
    }
    if (held >= MAX_ROWS) goto too_many;
    {
      std::vector<json> row;
      for (auto c : r.children()) {
        if (local(c) != "c") continue;
        int col = c.attribute("r") ? column_of(c.attribute("r").value()) : static_cast<int>(row.size());
        if (col < 0 || col > 16383) throw ReadFailure("ValueError");
        if (static_cast<int>(row.size()) < col) row.resize(static_cast<size_t>(col));
        std::string_view t = c.attribute("t").value();
        auto v = child(c, "v");
        json cell;
        if (t == "inlineStr") cell = text_of(child(c, "is"));
        else if (!v) cell = nullptr;
        else if (t == "s") {
          size_t k = v.text().as_ullong();
          cell = k < shared.size() ? json(shared[k]) : json(nullptr);
        } else if (t == "str" || t == "e") cell = std::string(v.text().get());
        else if (t == "b") cell = std::string_view(v.text().get()) == "1";
        else {
          std::string_view txt = v.text().get();
          cell = number_cell(txt);
          size_t s = c.attribute("s").as_uint(0);
          if (s < date_style.size() && date_style[s]) cell = day_of_serial(cell.get<double>(), y1904);
        }
        if (static_cast<int>(row.size()) == col) row.push_back(std::move(cell));
        else row[static_cast<size_t>(col)] = std::move(cell);
      }
      rows.push_back(std::move(row));
      ++held;
    }
  }
  return rows;
too_many:
  throw ImportError(i18n::tn("This file has more than {n} row. Split it into smaller files and import them one by one.",
                             "This file has more than {n} rows. Split it into smaller files and import them one by one.",
                             static_cast<double>(MAX_ROWS)));
}

}  // namespace detail

// ---- Table ---------------------------------------------------------------------------

namespace {

// The folded header words of each field, in field order.
const std::array<std::vector<std::string_view>, 12> ALIASES = {{
    {"date", "tarih", "islem tarihi", "trade date", "pay date", "odeme tarihi"},
    {"type", "islem", "islem turu", "transaction", "side", "action", "alis satis", "tur", "islem tipi", "islem cinsi",
     "alis/satis", "a/s", "yon", "islem yonu", "buy/sell"},
    {"market", "piyasa", "borsa", "exchange"},
    {"ticker", "symbol", "hisse", "kod", "sembol", "asset", "stock", "hisse kodu", "enstruman", "menkul kiymet",
     "menkul", "kiymet", "hisse adi", "fon kodu", "varlik"},
    {"quantity", "qty", "adet", "lot", "shares", "miktar", "units"},
    {"price", "fiyat", "birim fiyat", "unit price"},
    {"fee", "fees", "commission", "komisyon", "masraf", "fees & comm", "fees and comm", "fees & commissions",
     "commissions & fees", "commission & fees", "fees/comm", "commissions and fees", "fees & commission"},
    {"amount", "tutar", "gross", "gross amount", "brut", "brut tutar", "dividend", "temettu tutari"},
    {"withholding", "tax", "stopaj", "vergi", "tax withheld"},
    {"currency", "para birimi", "doviz", "ccy"},
    {"note", "notes", "aciklama", "memo", "comment", "description"},
    {"account", "account name", "hesap", "hesap adi", "banka", "bank"},
}};

int field_of_word(const std::string& folded) {
  for (int f = 0; f < 12; ++f)
    for (auto w : ALIASES[f])
      if (w == folded) return f;
  return -1;
}

bool is_date_word(const std::string& folded) {
  for (auto w : ALIASES[DATE])
    if (w == folded) return true;
  return false;
}

std::string fold_cell(const json& c) {
  if (c.is_null()) return "";
  if (c.is_string()) {
    const std::string& s = c.get_ref<const std::string&>();
    return s.empty() ? std::string() : providers::fold(s);
  }
  return providers::fold(cell_text(c));
}

bool blank(const json& c) {
  if (c.is_null()) return true;
  if (c.is_string()) return i18n::strip(c.get_ref<const std::string&>()).empty();
  return false;
}

std::vector<FileColumn> make_columns(const std::vector<std::vector<json>>& rows, size_t start,
                                     const std::vector<std::pair<std::string, int>>& colmap) {
  std::map<int, std::string> inv;
  for (const auto& [f, i] : colmap) inv[i] = f;
  std::vector<FileColumn> out;
  const auto& head = rows[start];
  for (size_t i = 0; i < head.size(); ++i) {
    FileColumn c;
    c.i = static_cast<int>(i);
    c.header = head[i].is_null() ? "" : cell_text(head[i]);
    if (auto it = inv.find(c.i); it != inv.end()) c.field = it->second;
    for (size_t r = start + 1; r < rows.size() && r <= start + 5 && c.samples.size() < 3; ++r) {
      if (i >= rows[r].size()) continue;
      const json& v = rows[r][i];
      if (v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty())) continue;
      c.samples.push_back(i18n::head(cell_text(v), 40));
    }
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace

bool is_type_word(const std::string& folded, bool buy_or_sell_only);

ImportTable read_table(std::string_view raw, std::string_view filename, const Mapping& mapping) {
  if (raw.size() > MAX_BYTES) throw ImportError(i18n::t("File is larger than 10 MB"));
  if (raw.empty()) throw ImportError(i18n::t("The file is empty"));
  std::string lname = i18n::ascii_lower(filename);
  auto ends = [&](std::string_view e) { return lname.size() >= e.size() && lname.compare(lname.size() - e.size(), e.size(), e) == 0; };
  std::vector<std::vector<json>> read;
  try {
    if (ends(".xlsx") || ends(".xlsm") || raw.substr(0, 2) == "PK") read = detail::rows_from_xlsx(raw);
    else read = detail::rows_from_csv(raw);
  } catch (const ImportError&) {
    throw;
  } catch (const ReadFailure& e) {
    throw ImportError(i18n::t("Could not read the file ({v1}). Use a .csv or .xlsx file.", {{"v1", e.what()}}));
  } catch (const std::exception&) {
    throw ImportError(i18n::t("Could not read the file ({v1}). Use a .csv or .xlsx file.", {{"v1", "Error"}}));
  }

  std::vector<std::vector<json>> rows;
  rows.reserve(read.size() + 1);
  for (auto& r : read) {
    bool keep = false;
    for (const auto& c : r)
      if (!blank(c)) {
        keep = true;
        break;
      }
    if (!keep) continue;
    for (auto& c : r)  // only a text that begins with an apostrophe can be guarded
      if (c.is_string() && c.get_ref<const std::string&>().starts_with('\'')) c = detail::unguard(c);
    rows.push_back(std::move(r));
  }
  read.clear();
  read.shrink_to_fit();

  size_t start = 0;
  for (size_t i = 0; i < rows.size() && i < 10; ++i) {
    bool found = false;
    for (const auto& c : rows[i])
      if (c.is_string() && is_date_word(fold_cell(c))) found = true;
    if (found) {
      start = i;
      break;
    }
  }
  if (!rows.empty() && start == 0) {
    const auto& r0 = rows[0];
    bool date_word = false;
    for (const auto& c : r0) date_word = date_word || (c.is_string() && is_date_word(fold_cell(c)));
    if (!r0.empty() && parse_date(r0[0]) && !date_word) {
      std::vector<json> head;
      for (const auto& h : exporter::TEMPLATE_HEADER) head.emplace_back(h);
      rows.insert(rows.begin(), std::move(head));
    }
  }
  if (rows.size() - start < 2)
    throw ImportError(i18n::t("No transaction rows found (the file needs a header row and at least one row)"));

  const auto& header = rows[start];
  std::vector<std::string> folded;
  for (const auto& c : header) folded.push_back(fold_cell(c));

  ImportTable t;
  std::set<int> used_cols;
  auto has_field = [&](std::string_view f) {
    for (const auto& [k, v] : t.colmap)
      if (k == f) return true;
    return false;
  };
  if (!mapping.empty()) {
    for (const auto& [k, v] : mapping.entries) {
      bool field = false;
      for (auto f : FIELDS) field = field || f == k;
      if (!field || !v.is_number_integer() || has_field(k)) continue;
      int64_t i = v.get<int64_t>();
      if (i < 0 || i >= static_cast<int64_t>(header.size()) || used_cols.count(static_cast<int>(i))) continue;
      t.colmap.emplace_back(k, static_cast<int>(i));
      used_cols.insert(static_cast<int>(i));
    }
    for (size_t i = 0; i < header.size(); ++i)
      if (!folded[i].empty() && !used_cols.count(static_cast<int>(i))) t.unknown.push_back(cell_text(header[i]));
  } else {
    for (size_t i = 0; i < header.size(); ++i) {
      int f = field_of_word(folded[i]);
      if (f >= 0 && !has_field(FIELDS[f])) {
        t.colmap.emplace_back(std::string(FIELDS[f]), static_cast<int>(i));
        used_cols.insert(static_cast<int>(i));
      } else if (!folded[i].empty()) {
        t.unknown.push_back(cell_text(header[i]));
      }
    }
    if (has_field("date") && has_field("quantity") && !has_field("type") && !t.unknown.empty()) {
      std::optional<size_t> guess;
      for (size_t i = 0; i < header.size() && !guess; ++i) {
        if (folded[i].empty() || used_cols.count(static_cast<int>(i))) continue;
        bool any = false, all = true;
        for (size_t r = start + 1; r < rows.size() && all; ++r) {
          if (i >= rows[r].size()) continue;
          const json& c = rows[r][i];
          if (c.is_null() || (c.is_string() && c.get_ref<const std::string&>().empty())) continue;
          any = true;
          all = is_type_word(fold_cell(c), true);
        }
        if (any && all) guess = i;
      }
      if (guess) {
        auto cm = t.colmap;
        cm.emplace_back("type", static_cast<int>(*guess));
        throw NeedsColumns(i18n::t("Vorn thinks “{col}” says which rows are buys and which are sales. Check it below "
                                   "and read the file.",
                                   {{"col", cell_text(header[*guess])}}),
                           make_columns(rows, start, cm));
      }
      throw NeedsColumns(i18n::t("Vorn did not find which rows are buys and which are sales. Choose the Type column "
                                 "below, or leave it empty if every row is a buy."),
                         make_columns(rows, start, t.colmap));
    }
  }
  if (!has_field("date"))
    throw NeedsColumns(i18n::t("Vorn did not recognize the Date column. Match the file's columns below."),
                       make_columns(rows, start, t.colmap));
  if (!has_field("ticker") && !has_field("amount"))
    throw NeedsColumns(i18n::t("Vorn did not recognize the Ticker column. Match the file's columns below."),
                       make_columns(rows, start, t.colmap));

  std::vector<std::pair<int, std::string>> words;
  for (const auto& [k, v] : mapping.entries)
    if ((k == "market" || k == "account") && v.is_string() && !i18n::strip(v.get_ref<const std::string&>()).empty())
      words.emplace_back(k == "market" ? MARKET : ACCOUNT, v.get<std::string>());

  std::vector<std::pair<int, int>> cols;  // field index, column
  for (const auto& [k, i] : t.colmap)
    for (int f = 0; f < 12; ++f)
      if (FIELDS[f] == k) cols.emplace_back(f, i);
  t.columns = make_columns(rows, start, t.colmap);
  int line = 2;
  t.body.reserve(rows.size() - start - 1);
  for (size_t r = start + 1; r < rows.size(); ++r, ++line) {
    TableRow tr;
    tr.line = line;
    auto& src = rows[r];
    for (auto [f, i] : cols) {
      tr.has |= static_cast<uint16_t>(1u << f);
      if (static_cast<size_t>(i) < src.size()) tr.cells[f] = std::move(src[i]);
    }
    if (tr.present(NOTE)) {
      std::string n = fold_cell(tr.cells[NOTE]);
      if (n == EXAMPLE_NOTE || n == "ornek") {
        ++t.examples;
        continue;
      }
    }
    for (const auto& [f, w] : words) {
      tr.has |= static_cast<uint16_t>(1u << f);
      tr.cells[f] = w;
    }
    t.body.push_back(std::move(tr));
  }
  if (t.examples && t.body.empty())
    throw ImportError(i18n::t("This file has only the template's example rows. Add your own rows under them (or "
                              "delete the word “example” in their Note), then read the file again."));
  return t;
}

json to_json(const FileColumn& c) {
  return {{"i", c.i}, {"header", c.header}, {"field", c.field ? json(*c.field) : json(nullptr)}, {"samples", c.samples}};
}

}  // namespace txio
