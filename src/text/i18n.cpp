#include "text/i18n.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>

#include "core/db.hpp"
#include "text/numfmt.hpp"

namespace i18n {

namespace fs = std::filesystem;

namespace {

const char* const MONTHS_EN[12] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

// Guarded by cat_mu: the catalogs read so far, and the test hook's folder.
// Held while a missing catalog is read, so that threads asking for the same
// new catalog wait for a single read.
std::mutex cat_mu;
std::map<std::string, std::shared_ptr<const Catalog>, std::less<>> cat;
std::optional<fs::path> root_override;

// Guarded by cur_mu: the language of every thread that has not chosen its own.
std::mutex cur_mu;
std::string cur = DEFAULT;

// This thread's own language; empty until the thread calls use().
thread_local std::string here;

fs::path root_locked() {
  if (root_override) return *root_override;
  return db::ROOT / "app" / "locales";
}

fs::path root() {
  std::lock_guard<std::mutex> g(cat_mu);
  return root_locked();
}

// [a-z]{2,3}(-[A-Z]{2})? in full.
bool is_code(std::string_view s) {
  auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
  auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  size_t n = 0;
  while (n < s.size() && lower(s[n])) ++n;
  if (n < 2 || n > 3) return false;
  if (n == s.size()) return true;
  return s.size() == n + 3 && s[n] == '-' && upper(s[n + 1]) && upper(s[n + 2]);
}

std::shared_ptr<const Catalog> empty_catalog() {
  static const std::shared_ptr<const Catalog> e = std::make_shared<const Catalog>();
  return e;
}

bool is_offered(std::string_view lang, const std::vector<std::string>& cs) {
  return std::find(cs.begin(), cs.end(), lang) != cs.end();
}

std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string trim(std::string_view s) {
  const char* ws = " \t\r\n\f\v";
  size_t a = s.find_first_not_of(ws);
  if (a == std::string_view::npos) return {};
  size_t b = s.find_last_not_of(ws);
  return std::string(s.substr(a, b - a + 1));
}

// Python's float() of an Accept-Language weight; nullopt when it is no number.
std::optional<double> weight_of(std::string_view text) {
  std::string s = trim(text);
  if (s.empty()) return std::nullopt;
  size_t i = (s[0] == '+') ? 1 : 0;
  double d;
  auto r = std::from_chars(s.data() + i, s.data() + s.size(), d);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return d;
}

// Letters and digits of any script, and the underscore.
bool word_cp(UChar32 c) {
  if (c == '_') return true;
  if (u_isalpha(c)) return true;
  int8_t cat_ = u_charType(c);
  return cat_ == U_DECIMAL_DIGIT_NUMBER || cat_ == U_LETTER_NUMBER || cat_ == U_OTHER_NUMBER;
}

std::string value_text(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_float()) return numfmt::shortest(v.get<double>());
  if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
  if (v.is_number_unsigned()) return std::to_string(v.get<uint64_t>());
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  return v.dump();
}

// A value that counts as present: not null, false, zero or empty.
bool truthy(const json& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0;
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  if (v.is_structured()) return !v.empty();
  return true;
}

std::string element_text(const json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

json count_value(double n) {
  if (std::isfinite(n) && n == std::trunc(n) && std::fabs(n) < 9.0e15)
    return static_cast<int64_t>(n);
  return n;
}

}  // namespace

const json* Catalog::find(std::string_view key) const {
  auto it = index_.find(key);
  return it == index_.end() ? nullptr : it->second;
}

// ---- Catalogs -----------------------------------------------------------------

std::shared_ptr<const Catalog> load(std::string_view lang) {
  // Only a language code names a file: anything else cannot reach outside the
  // folder, and is not kept, so the cache cannot grow without bound.
  if (!is_code(lang) || lang == DEFAULT) return empty_catalog();
  std::lock_guard<std::mutex> g(cat_mu);
  if (auto it = cat.find(lang); it != cat.end()) return it->second;
  auto c = std::make_shared<Catalog>();
  if (auto text = db::read_file(root_locked() / (std::string(lang) + ".json"))) {
    json data = json::parse(*text, nullptr, false);
    if (!data.is_discarded() && data.is_object()) {
      auto member = [&](const char* name) {
        auto it = data.find(name);
        return (it != data.end() && it->is_object() && !it->empty()) ? std::move(*it) : json::object();
      };
      c->meta = member("meta");
      c->messages = member("messages");
    }
  }
  c->index_.reserve(c->messages.size());
  for (auto it = c->messages.begin(); it != c->messages.end(); ++it)
    c->index_.emplace(std::string_view(it.key()), &it.value());
  std::shared_ptr<const Catalog> done = std::move(c);
  cat.emplace(std::string(lang), done);
  return done;
}

std::vector<std::pair<std::string, std::string>> languages() {
  std::vector<std::pair<std::string, std::string>> out{{DEFAULT, "English"}};
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(root(), ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    std::string code = name.substr(0, name.size() - 5);
    if (code == DEFAULT || !is_code(code)) continue;
    auto c = load(code);
    auto it = c->meta.find("name");
    if (it != c->meta.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
      out.emplace_back(code, it->get<std::string>());
  }
  return out;
}

std::vector<std::string> codes() {
  std::vector<std::string> out;
  for (auto& [code, name] : languages()) out.push_back(code);
  return out;
}

std::string current() {
  if (!here.empty()) return here;
  std::lock_guard<std::mutex> g(cur_mu);
  return cur;
}

std::string use(std::string_view lang) {
  here = is_offered(lang, codes()) ? std::string(lang) : std::string(DEFAULT);
  return here;
}

void detail::forget_thread() { here.clear(); }

std::string use_process(std::string_view lang) {
  std::string code = is_offered(lang, codes()) ? std::string(lang) : std::string(DEFAULT);
  std::lock_guard<std::mutex> g(cur_mu);
  cur = code;
  return code;
}

json meta(std::string_view lang) {
  std::string l = lang.empty() ? current() : std::string(lang);
  if (l == DEFAULT) return json::object();
  return load(l)->meta;
}

json flags() {
  json out = json::object();
  for (auto& [code, name] : languages()) {
    if (code == DEFAULT) {
      out[code] = EN_FLAG;
      continue;
    }
    const json& m = load(code)->meta;
    auto it = m.find("flag");
    if (it != m.end() && truthy(*it)) out[code] = element_text(*it);
  }
  return out;
}

std::vector<std::string> accept(std::string_view header) {
  struct Asked {
    std::string code;
    double weight;
  };
  std::vector<Asked> asked;
  size_t start = 0;
  while (start <= header.size()) {
    size_t comma = header.find(',', start);
    std::string_view part =
        header.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    std::string item = trim(part);
    std::string tag = item;
    double w = 1.0;
    if (size_t q = item.find(";q="); q != std::string::npos) {
      tag = item.substr(0, q);
      std::string wt = item.substr(q + 3);
      if (!wt.empty()) w = weight_of(wt).value_or(0.0);
    }
    if (!tag.empty() && tag != "*" && w > 0) asked.push_back({lower_ascii(tag.substr(0, tag.find('-'))), w});
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  std::stable_sort(asked.begin(), asked.end(), [](const Asked& a, const Asked& b) { return a.weight > b.weight; });
  std::vector<std::string> out;
  for (auto& a : asked) out.push_back(a.code);
  return out;
}

std::string system() {
  std::vector<std::string> names;
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    names.emplace_back(v ? v : "");
  }
  names.emplace_back(icu::Locale::getDefault().getLanguage());
  return detail::system_from(names);
}

std::string resolve(db::Conn& conn, std::string_view accept_header) {
  std::vector<std::string> cs = codes();
  auto saved = db::get_setting(conn, "language");
  if (saved && !saved->empty()) {
    json v = json::parse(*saved, nullptr, false);
    if (!v.is_discarded() && v.is_string() && is_offered(v.get_ref<const std::string&>(), cs))
      return v.get<std::string>();
  }
  for (const auto& code : accept(accept_header))
    if (is_offered(code, cs)) return code;
  return DEFAULT;
}

json page_data(std::string_view lang) {
  json langs = json::array();
  for (auto& [code, name] : languages()) langs.push_back(json::array({code, name}));
  auto c = load(lang);
  return json{{"lang", std::string(lang)},
              {"languages", std::move(langs)},
              {"flags", flags()},
              {"meta", c->meta},
              {"messages", c->messages}};
}

// ---- Translating ------------------------------------------------------------------

std::string t(std::string_view key, const json& p, std::string_view lang) {
  std::string l = lang.empty() ? current() : std::string(lang);
  if (l != DEFAULT) {
    auto c = load(l);
    if (const json* v = c->find(key); v && v->is_string() && !v->get_ref<const std::string&>().empty())
      return detail::fill(v->get_ref<const std::string&>(), p);
  }
  return detail::fill(detail::plain(key), p);
}

std::string tn(std::string_view one, std::string_view other, double n, const json& p, std::string_view lang) {
  std::string l = lang.empty() ? current() : std::string(lang);
  json q = p.is_object() ? p : json::object();
  if (auto it = q.find("n"); it == q.end() || it->is_null())
    q["n"] = std::fabs(n) >= 1000 ? json(numfmt::q(n)) : count_value(n);
  if (l != DEFAULT) {
    auto c = load(l);
    const json* v = c->find(one);
    if (v && v->is_object() && !v->empty()) {
      std::string text;
      auto form = v->find(detail::plural(l, n));
      if (form != v->end() && form->is_string()) text = form->get<std::string>();
      if (text.empty()) {
        auto oth = v->find("other");
        if (oth != v->end() && oth->is_string()) text = oth->get<std::string>();
      }
      if (!text.empty()) return detail::fill(text, q);
    }
  }
  return detail::fill(detail::plain(detail::plural(DEFAULT, n) == "one" ? one : other), q);
}

std::string cap(std::string_view s, std::string_view lang) {
  if (s.empty()) return std::string(s);
  std::string l = lang.empty() ? current() : std::string(lang);
  int32_t i = 0;
  UChar32 c;
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, static_cast<int32_t>(s.size()), c);
  if (c < 0) return std::string(s);
  std::string first;
  if ((l == "tr" || l == "az") && c == 'i') {
    first = "\xC4\xB0";  // İ
  } else if ((l == "tr" || l == "az") && c == 0x131) {
    first = "I";
  } else {
    icu::UnicodeString u(c);
    u.toUpper(icu::Locale::getRoot());
    u.toUTF8String(first);
  }
  return first + std::string(s.substr(static_cast<size_t>(i)));
}

std::string month_long(int m, std::string_view lang) {
  if (m < 1 || m > 12) return {};
  json mt = meta(lang);
  auto it = mt.find("months_long");
  if (it != mt.end() && it->is_array() && it->size() == 12) return element_text((*it)[static_cast<size_t>(m - 1)]);
  return MONTHS_EN[m - 1];
}

namespace detail {

std::string plural(std::string_view lang, double n) {
  double a = std::fabs(n);
  if (lang == "fr") return (a >= 0 && a < 2) ? "one" : "other";
  // en, tr, de and every language without a rule of its own
  return a == 1 ? "one" : "other";
}

std::string fill(std::string_view s, const json& p) {
  if (!p.is_object() || p.empty()) return std::string(s);
  const auto* b = reinterpret_cast<const uint8_t*>(s.data());
  const auto len = static_cast<int32_t>(s.size());
  std::string out;
  out.reserve(s.size());
  int32_t i = 0;
  while (i < len) {
    if (b[i] == '{') {
      int32_t j = i + 1;
      while (j < len) {
        int32_t k = j;
        UChar32 c;
        U8_NEXT(b, k, len, c);
        if (c < 0 || !word_cp(c)) break;
        j = k;
      }
      if (j > i + 1 && j < len && b[j] == '}') {
        auto it = p.find(std::string(s.substr(static_cast<size_t>(i + 1), static_cast<size_t>(j - i - 1))));
        if (it != p.end() && !it->is_null()) {
          out += value_text(*it);
          i = j + 1;
          continue;
        }
      }
    }
    out += static_cast<char>(b[i++]);
  }
  return out;
}

std::string plain(std::string_view key) {
  size_t p = key.find(CTX);
  return std::string(p == std::string_view::npos ? key : key.substr(p + CTX.size()));
}

std::string system_from(const std::vector<std::string>& names) {
  for (const auto& name : names) {
    std::string l = lower_ascii(name);
    if (l.rfind("tr", 0) == 0 || l.rfind("turkish", 0) == 0)
      return is_offered("tr", codes()) ? "tr" : DEFAULT;
  }
  return DEFAULT;
}

void set_root(const fs::path& folder) {
  std::lock_guard<std::mutex> g(cat_mu);
  if (folder.empty())
    root_override.reset();
  else
    root_override = folder;
  cat.clear();
}

}  // namespace detail

void put_utf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::pair<int32_t, size_t> utf8_at(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return {c, 1};
  size_t len;
  uint32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return {-1, 1};
  }
  for (size_t k = 1; k < len; ++k) {
    if (i + k >= s.size()) return {-1, k};
    unsigned char x = b(i + k);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (x < l || x > h) return {-1, k};
    cp = (cp << 6) | (x & 0x3F);
  }
  return {static_cast<int32_t>(cp), len};
}

std::string head(std::string_view s, size_t n) {
  size_t at = 0, chars = 0;
  while (at < s.size() && chars < n) {
    at += utf8_at(s, at).second;
    ++chars;
  }
  return std::string(s.substr(0, at));
}

bool valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    auto [cp, len] = utf8_at(s, i);
    if (cp < 0) return false;
    i += len;
  }
  return true;
}

std::string utf8_fixed(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto [cp, len] = utf8_at(s, i);
    if (cp < 0) out += "\xEF\xBF\xBD";
    else out.append(s, i, len);
    i += len;
  }
  return out;
}

bool is_space(int32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view strip(std::string_view s) {
  size_t begin = s.size(), end = 0;
  for (size_t i = 0; i < s.size();) {
    auto [cp, len] = utf8_at(s, i);
    if (cp < 0 || !is_space(cp)) {
      if (begin == s.size()) begin = i;
      end = i + len;
    }
    i += len;
  }
  return begin < end ? s.substr(begin, end - begin) : std::string_view();
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace i18n
