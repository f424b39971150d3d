// Request values: the JSON reader for request bodies, Body, the field checks,
// the sentence of a refusal, the query and the request target.
#include <locale.h>
#include <stdlib.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "text/i18n.hpp"
#include "http/server.hpp"

namespace server {

namespace {

[[noreturn]] void unreadable() { throw checks::Refusal(i18n::t("Vorn could not read this request.")); }

// The bytes decoded to UTF-8 text by the first bytes' evidence; nullopt when
// they do not decode.
std::optional<std::string> decode(std::string_view b) {
  auto u = [&](size_t k) { return static_cast<unsigned char>(b[k]); };
  auto starts = [&](std::initializer_list<unsigned char> p) {
    if (b.size() < p.size()) return false;
    size_t k = 0;
    for (unsigned char x : p)
      if (u(k++) != x) return false;
    return true;
  };
  enum { U8, U16BE, U16LE, U32BE, U32LE } enc = U8;
  size_t skip = 0;
  if (starts({0x00, 0x00, 0xFE, 0xFF})) {
    enc = U32BE;
    skip = 4;
  } else if (starts({0xFF, 0xFE, 0x00, 0x00})) {
    enc = U32LE;
    skip = 4;
  } else if (starts({0xFE, 0xFF})) {
    enc = U16BE;
    skip = 2;
  } else if (starts({0xFF, 0xFE})) {
    enc = U16LE;
    skip = 2;
  } else if (starts({0xEF, 0xBB, 0xBF})) {
    skip = 3;
  } else if (b.size() >= 4) {
    if (!u(0)) enc = u(1) ? U16BE : U32BE;
    else if (!u(1)) enc = (u(2) || u(3)) ? U16LE : U32LE;
  } else if (b.size() == 2) {
    if (!u(0)) enc = U16BE;
    else if (!u(1)) enc = U16LE;
  }
  b.remove_prefix(skip);
  std::string out;
  if (enc == U8) {
    if (!i18n::valid_utf8(b)) return std::nullopt;
    out.assign(b);
  } else if (enc == U16BE || enc == U16LE) {
    if (b.size() % 2) return std::nullopt;
    auto unit = [&](size_t k) -> uint32_t {
      return enc == U16BE ? (u(k) << 8 | u(k + 1)) : (u(k + 1) << 8 | u(k));
    };
    for (size_t i = 0; i < b.size(); i += 2) {
      uint32_t w = unit(i);
      if (w >= 0xD800 && w <= 0xDBFF) {
        if (i + 2 >= b.size()) return std::nullopt;
        uint32_t w2 = unit(i + 2);
        if (w2 < 0xDC00 || w2 > 0xDFFF) return std::nullopt;
        w = 0x10000 + ((w - 0xD800) << 10) + (w2 - 0xDC00);
        i += 2;
      } else if (w >= 0xDC00 && w <= 0xDFFF) {
        return std::nullopt;
      }
      i18n::put_utf8(out, w);
    }
  } else {
    if (b.size() % 4) return std::nullopt;
    for (size_t i = 0; i < b.size(); i += 4) {
      size_t k = i;
      uint32_t w = enc == U32BE ? (uint32_t(u(k)) << 24 | u(k + 1) << 16 | u(k + 2) << 8 | u(k + 3))
                                : (uint32_t(u(k + 3)) << 24 | u(k + 2) << 16 | u(k + 1) << 8 | u(k));
      if (w > 0x10FFFF || (w >= 0xD800 && w <= 0xDFFF)) return std::nullopt;
      i18n::put_utf8(out, w);
    }
  }
  return out;
}

locale_t c_locale() {
  static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

// A JSON reader with the request rules: the words NaN and Infinity refused
// by name, whole numbers checked for length and kept exact, later duplicate
// keys winning, nesting limited. Stops at the first fault. Linear in the
// text: members are found by a hash index once an object grows, and the
// place of a wide number is recorded without building its path.
class Reader {
 public:
  Reader(std::string_view s, detail::WideNumbers& big) : s_(s), big_(big) {}

  json document() {
    ws();
    json v = value(0);
    ws();
    if (i_ != s_.size()) unreadable();
    return v;
  }

 private:
  // A container being read and the member now being read in it.
  struct Frame {
    size_t node = detail::WideNumbers::NONE;
    const std::string* key = nullptr;  // the member's name; null in a list
    size_t index = 0;                  // the element's index in a list
  };
  static constexpr size_t INDEX_FROM = 16;  // members before a hash index pays

  void ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  bool word(std::string_view w) const { return s_.substr(i_, w.size()) == w; }

  static std::string part(const Frame& f) { return f.key ? *f.key : std::to_string(f.index); }

  // The node of frame `j`, made (with its ancestors) on first need.
  size_t node(size_t j) {
    Frame& f = frames_[j];
    if (f.node != detail::WideNumbers::NONE) return f.node;
    if (j == 0) return f.node = 0;
    size_t parent = node(j - 1);
    size_t id = next_node_++;
    big_.nodes[{parent, part(frames_[j - 1])}] = id;
    return f.node = id;
  }

  json value(int depth) {
    if (i_ >= s_.size()) unreadable();
    char c = s_[i_];
    if (c == '"') return string();
    if (c == '{') return object(depth + 1);
    if (c == '[') return array(depth + 1);
    if (word("null")) {
      i_ += 4;
      return nullptr;
    }
    if (word("true")) {
      i_ += 4;
      return true;
    }
    if (word("false")) {
      i_ += 5;
      return false;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      if (c == '-' && word("-Infinity")) checks::no_constants("-Infinity");
      return number();
    }
    if (word("NaN")) checks::no_constants("NaN");
    if (word("Infinity")) checks::no_constants("Infinity");
    unreadable();
  }

  json object(int depth) {
    if (depth > MAX_DEPTH) unreadable();
    ++i_;
    // Gathered with movable names, so growing never copies the values.
    std::vector<std::pair<std::string, json>> members;
    std::unordered_map<std::string, size_t> index;
    auto done = [&] {
      json obj = json::object();
      auto& out = static_cast<std::vector<std::pair<const std::string, json>>&>(obj.get_ref<json::object_t&>());
      out.reserve(members.size());
      for (auto& [k, v] : members) out.emplace_back(std::move(k), std::move(v));
      frames_.pop_back();
      return obj;
    };
    size_t me = frames_.size();
    frames_.emplace_back();
    if (me == 0) frames_[0].node = 0;
    ws();
    if (i_ < s_.size() && s_[i_] == '}') {
      ++i_;
      return done();
    }
    for (;;) {
      if (i_ >= s_.size() || s_[i_] != '"') unreadable();
      std::string k = string();
      ws();
      if (i_ >= s_.size() || s_[i_] != ':') unreadable();
      ++i_;
      ws();
      size_t at = members.size();
      if (members.size() < INDEX_FROM) {
        for (size_t m = 0; m < members.size(); ++m)
          if (members[m].first == k) at = m;
      } else {
        if (index.empty())
          for (size_t m = 0; m < members.size(); ++m) index.emplace(members[m].first, m);
        if (auto it = index.find(k); it != index.end()) at = it->second;
      }
      size_t mine = frames_[me].node;
      if (at < members.size() && mine != detail::WideNumbers::NONE) {
        // The later value replaces the earlier one, wide numbers included.
        big_.nodes.erase({mine, k});
        big_.digits.erase({mine, k});
      }
      frames_[me].key = &k;
      json v = value(depth);
      frames_[me].key = nullptr;
      if (at < members.size()) {
        members[at].second = std::move(v);
      } else {
        if (!index.empty()) index.emplace(k, at);
        members.emplace_back(std::move(k), std::move(v));
      }
      ws();
      if (i_ < s_.size() && s_[i_] == ',') {
        ++i_;
        ws();
        continue;
      }
      if (i_ < s_.size() && s_[i_] == '}') {
        ++i_;
        return done();
      }
      unreadable();
    }
  }

  json array(int depth) {
    if (depth > MAX_DEPTH) unreadable();
    ++i_;
    json arr = json::array();
    size_t me = frames_.size();
    frames_.emplace_back();
    ws();
    if (i_ < s_.size() && s_[i_] == ']') {
      ++i_;
      frames_.pop_back();
      return arr;
    }
    for (;;) {
      frames_[me].index = arr.size();
      arr.push_back(value(depth));
      ws();
      if (i_ < s_.size() && s_[i_] == ',') {
        ++i_;
        ws();
        continue;
      }
      if (i_ < s_.size() && s_[i_] == ']') {
        ++i_;
        frames_.pop_back();
        return arr;
      }
      unreadable();
    }
  }

  uint32_t hex4() {
    if (i_ + 4 > s_.size()) unreadable();
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      char c = s_[i_++];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') v |= static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= static_cast<uint32_t>(c - 'A' + 10);
      else unreadable();
    }
    return v;
  }

  std::string string() {
    ++i_;
    std::string out;
    for (;;) {
      if (i_ >= s_.size()) unreadable();
      // The plain run up to the next quote, escape or control in one piece.
      size_t run = i_;
      while (run < s_.size() && s_[run] != '"' && s_[run] != '\\' && static_cast<unsigned char>(s_[run]) >= 0x20)
        ++run;
      out.append(s_.data() + i_, run - i_);
      i_ = run;
      if (i_ >= s_.size()) unreadable();
      unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return out;
      }
      if (c < 0x20) unreadable();
      if (++i_ >= s_.size()) unreadable();
      char e = s_[i_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          uint32_t cp = hex4();
          if (cp >= 0xD800 && cp <= 0xDBFF && word("\\u")) {
            size_t back = i_;
            i_ += 2;
            uint32_t lo = hex4();
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            } else {
              i_ = back;
            }
          }
          // A surrogate left alone has no UTF-8 form.
          if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
          i18n::put_utf8(out, cp);
          break;
        }
        default:
          unreadable();
      }
    }
  }

  json number() {
    size_t start = i_;
    if (s_[i_] == '-') ++i_;
    if (i_ >= s_.size() || s_[i_] < '0' || s_[i_] > '9') unreadable();
    if (s_[i_] == '0') {
      ++i_;
    } else {
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    }
    bool whole = true;
    if (i_ + 1 < s_.size() && s_[i_] == '.' && s_[i_ + 1] >= '0' && s_[i_ + 1] <= '9') {
      whole = false;
      i_ += 1;
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      size_t k = i_ + 1;
      if (k < s_.size() && (s_[k] == '+' || s_[k] == '-')) ++k;
      if (k < s_.size() && s_[k] >= '0' && s_[k] <= '9') {
        whole = false;
        while (k < s_.size() && s_[k] >= '0' && s_[k] <= '9') ++k;
        i_ = k;
      }
    }
    std::string text(s_.substr(start, i_ - start));
    if (!whole) return ::strtod_l(text.c_str(), nullptr, c_locale());
    check_whole(text);
    int64_t v;
    auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (r.ec == std::errc()) return v;
    if (text[0] != '-') {
      uint64_t uv;
      auto ru = std::from_chars(text.data(), text.data() + text.size(), uv);
      if (ru.ec == std::errc()) return uv;
    }
    if (!frames_.empty()) {
      size_t top = frames_.size() - 1;
      big_.digits[{node(top), part(frames_[top])}] = text;
    }
    return ::strtod_l(text.c_str(), nullptr, c_locale());
  }

  std::string_view s_;
  size_t i_ = 0;
  detail::WideNumbers& big_;
  std::vector<Frame> frames_;
  size_t next_node_ = 1;
};

// Python's str.isspace over Unicode code points.
bool sto_name(std::string_view w) {
  for (const char* n : {"stoi", "stol", "stoll", "stoul", "stoull", "stof", "stod", "stold"})
    if (w == n) return true;
  return false;
}

bool non_finite(const json& v) {
  if (v.is_number_float()) return !std::isfinite(v.get<double>());
  if (v.is_structured())
    for (const auto& x : v)
      if (non_finite(x)) return true;
  return false;
}

}  // namespace

// ---- Body ---------------------------------------------------------------------

Body::Body(json object) : v_(std::move(object)) {
  if (!v_.is_object()) throw ShapeError("a request body must be an object");
}

const json& Body::at(std::string_view k) const {
  auto it = v_.find(k);
  if (it == v_.end()) throw checks::Refusal(i18n::t("missing field {k}", {{"k", std::string(k)}}));
  return *it;
}

json Body::get(std::string_view k, const json& dflt) const {
  auto it = v_.find(k);
  return it == v_.end() ? dflt : *it;
}

Body Body::obj(std::string_view k) const {
  const json& v = at(k);
  if (!v.is_object()) throw ShapeError("field " + std::string(k) + " is not an object");
  Body b(v);
  if (big_ && node_ != detail::WideNumbers::NONE) {
    auto n = big_->nodes.find({node_, std::string(k)});
    if (n != big_->nodes.end()) {
      b.big_ = big_;
      b.node_ = n->second;
    }
  }
  return b;
}

std::optional<std::string> Body::whole(std::string_view k) const {
  auto it = v_.find(k);
  if (it == v_.end()) return std::nullopt;
  if (it->is_number_integer()) return it->dump();
  if (big_ && node_ != detail::WideNumbers::NONE) {
    auto b = big_->digits.find({node_, std::string(k)});
    if (b != big_->digits.end()) return b->second;
  }
  return std::nullopt;
}

// ---- Reading bodies -------------------------------------------------------------

void check_whole(std::string_view digits) {
  size_t n = digits.size() - (!digits.empty() && digits[0] == '-' ? 1 : 0);
  if (n > 30) throw checks::Refusal(i18n::t("A number in this request is too long."));
}

Body parse_body(std::string_view bytes) {
  std::optional<std::string> text = bytes.empty() ? std::string("{}") : decode(bytes);
  if (!text) unreadable();
  auto big = std::make_shared<detail::WideNumbers>();
  json v = Reader(*text, *big).document();
  if (!v.is_object()) throw checks::Refusal(i18n::t("Expected an object"));
  Body b(std::move(v));
  if (!big->digits.empty()) {
    b.big_ = std::move(big);
    b.node_ = 0;
  }
  return b;
}

const json& text(const json& v, std::string_view what) {
  if (v.is_string()) {
    std::string_view s = v.get_ref<const std::string&>();
    for (size_t i = 0; i < s.size();) {
      auto [cp, len] = i18n::utf8_at(s, i);
      if (cp < 0 || !i18n::is_space(cp)) return v;
      i += len;
    }
  }
  throw checks::Refusal(i18n::t("{what} must be text", {{"what", std::string(what)}}));
}

json objs(const json& v, std::string_view what) {
  if (v.is_null()) return json::array();
  if (v.is_array()) {
    bool all = true;
    for (const auto& x : v) all = all && x.is_object();
    if (all) return v;
  }
  throw checks::Refusal(i18n::t("{what} must be a list of objects", {{"what", std::string(what)}}));
}

bool number_failure(const std::exception& e) {
  if (dynamic_cast<const NotANumber*>(&e)) return true;
  if (dynamic_cast<const std::invalid_argument*>(&e) && sto_name(e.what())) return true;
  std::string_view w = e.what();
  for (std::string_view p : {"could not convert string to float", "invalid literal for int()",
                             "invalid literal for float()", "cannot convert float", "Out of range float",
                             "math domain error"})
    if (w.substr(0, p.size()) == p) return true;
  return false;
}

bool overflow(const std::exception& e) {
  if (dynamic_cast<const std::overflow_error*>(&e)) return true;
  return dynamic_cast<const std::out_of_range*>(&e) && sto_name(e.what());
}

std::string plain(const std::exception& e) {
  if (number_failure(e)) return i18n::t("That isn't a number");
  return e.what();
}

std::string answer_text(const json& v) {
  if (non_finite(v)) throw NotANumber("Out of range float values are not JSON compliant");
  return v.dump(-1, ' ', false, json::error_handler_t::replace);
}

// ---- Query and target -------------------------------------------------------------


std::string unquote(std::string_view s, bool plus) {
  std::string bytes;
  bytes.reserve(s.size());
  auto hexv = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+' && plus) {
      bytes += ' ';
    } else if (c == '%' && i + 2 < s.size() && hexv(s[i + 1]) >= 0 && hexv(s[i + 2]) >= 0) {
      bytes += static_cast<char>(hexv(s[i + 1]) * 16 + hexv(s[i + 2]));
      i += 2;
    } else {
      bytes += c;
    }
  }
  return i18n::utf8_fixed(bytes);
}

Query::Query(std::string_view q) {
  size_t i = 0;
  while (i <= q.size()) {
    size_t amp = q.find('&', i);
    if (amp == std::string_view::npos) amp = q.size();
    std::string_view field = q.substr(i, amp - i);
    i = amp + 1;
    size_t eq = field.find('=');
    if (eq == std::string_view::npos || eq + 1 == field.size()) continue;
    add(unquote(field.substr(0, eq)), unquote(field.substr(eq + 1)));
  }
}

void Query::add(std::string name, std::string value) {
  for (auto& [n, vs] : items_)
    if (n == name) {
      vs.push_back(std::move(value));
      return;
    }
  items_.emplace_back(std::move(name), std::vector<std::string>{std::move(value)});
}

const std::vector<std::string>* Query::find(std::string_view name) const {
  for (const auto& [n, vs] : items_)
    if (n == name) return &vs;
  return nullptr;
}

std::optional<std::string> Query::first(std::string_view name) const {
  const auto* vs = find(name);
  if (!vs) return std::nullopt;
  return vs->front();
}

std::optional<std::string> Query::last(std::string_view name) const {
  const auto* vs = find(name);
  if (!vs) return std::nullopt;
  return vs->back();
}

std::vector<std::string> Query::all(std::string_view name) const {
  const auto* vs = find(name);
  return vs ? *vs : std::vector<std::string>{};
}

Target split_target(std::string_view url) {
  Target t;
  size_t hash = url.find('#');
  if (hash != std::string_view::npos) {
    t.fragment = url.substr(hash + 1);
    url = url.substr(0, hash);
  }
  size_t q = url.find('?');
  if (q != std::string_view::npos) {
    t.query = url.substr(q + 1);
    url = url.substr(0, q);
  }
  size_t colon = url.find(':');
  if (colon != std::string_view::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(url[0])) &&
      static_cast<unsigned char>(url[0]) < 0x80) {
    bool scheme = true;
    for (char c : url.substr(0, colon))
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.') ||
          static_cast<unsigned char>(c) >= 0x80)
        scheme = false;
    if (scheme) url = url.substr(colon + 1);
  }
  if (url.substr(0, 2) == "//") {
    size_t end = url.find('/', 2);
    url = end == std::string_view::npos ? std::string_view() : url.substr(end);
  }
  size_t slash = url.rfind('/');
  size_t semi = url.find(';', slash == std::string_view::npos ? 0 : slash);
  if (semi != std::string_view::npos) {
    t.params = url.substr(semi + 1);
    url = url.substr(0, semi);
  }
  t.path = url;
  return t;
}

}  // namespace server
