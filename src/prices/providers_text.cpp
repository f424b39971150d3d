// The text fold, the price sanity test and the HTML table reader.
#include <libxml/HTMLparser.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cmath>
#include <list>
#include <unordered_map>

#include "core/db.hpp"
#include "prices/providers.hpp"
#include "text/i18n.hpp"

namespace providers {

namespace {

constexpr size_t FOLD_MEMO = 8192;

// Guarded by memo_mu. The most recently used text first.
std::mutex memo_mu;
std::list<std::pair<std::string, std::string>> memo_order;
std::unordered_map<std::string, std::list<std::pair<std::string, std::string>>::iterator> memo;

std::string fold_uncached(std::string_view s) {
  // The Turkish i's first: decomposition keeps the dotless i a letter of its
  // own, and the default lower case of İ is i plus a combining dot.
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  text.findAndReplace(icu::UnicodeString(static_cast<UChar32>(0x130)), icu::UnicodeString(static_cast<UChar32>('I')));
  text.findAndReplace(icu::UnicodeString(static_cast<UChar32>(0x131)), icu::UnicodeString(static_cast<UChar32>('i')));
  UErrorCode err = U_ZERO_ERROR;
  const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(err);
  icu::UnicodeString decomposed = U_SUCCESS(err) ? nfkd->normalize(text, err) : text;
  if (U_FAILURE(err)) decomposed = text;
  icu::UnicodeString kept;
  for (int32_t i = 0; i < decomposed.length();) {
    UChar32 c = decomposed.char32At(i);
    if (u_getCombiningClass(c) == 0) kept.append(c);
    i += U16_LENGTH(c);
  }
  kept.toLower(icu::Locale::getRoot());
  std::string out;
  kept.toUTF8String(out);
  return std::string(i18n::strip(out));
}

}  // namespace

std::string fold(std::string_view s) {
  std::string key(s);
  {
    std::lock_guard<std::mutex> g(memo_mu);
    auto it = memo.find(key);
    if (it != memo.end()) {
      memo_order.splice(memo_order.begin(), memo_order, it->second);
      return it->second->second;
    }
  }
  std::string out = fold_uncached(s);
  std::lock_guard<std::mutex> g(memo_mu);
  if (memo.count(key)) return out;  // another thread stored the same result
  memo_order.emplace_front(key, out);
  memo[key] = memo_order.begin();
  if (memo.size() > FOLD_MEMO) {
    memo.erase(memo_order.back().first);
    memo_order.pop_back();
  }
  return out;
}

std::string fold_value(const json& v) {
  if (v.is_string()) return fold(v.get_ref<const std::string&>());
  if (v.is_null()) return "none";
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  return fold(db::json_text(v));
}

bool ok(double p, double lo, double hi) { return std::isfinite(p) && lo < p && p < hi; }

bool ok(const json& p, double lo, double hi) {
  if (!p.is_number()) return false;  // booleans and texts are no prices
  return ok(p.get<double>(), lo, hi);
}

namespace detail {
size_t fold_memo_size() {
  std::lock_guard<std::mutex> g(memo_mu);
  return memo.size();
}
bool fold_memo_has(const std::string& s) {
  std::lock_guard<std::mutex> g(memo_mu);
  return memo.count(s) > 0;
}
}  // namespace detail

// ---- HTML tables -----------------------------------------------------------------

namespace {

// The reader's state: one open row and one open cell, however deep the nesting.
struct Tables {
  std::vector<Table> tables;
  std::vector<Table> stack;
  std::optional<std::vector<std::string>> row;
  std::optional<std::string> cell;
};

std::string collapsed(std::string_view s) {
  std::string out;
  bool gap = false;
  for (size_t i = 0; i < s.size();) {
    auto [c, n] = i18n::utf8_at(s, i);
    if (c >= 0 && i18n::is_space(c)) {
      gap = true;
    } else {
      if (gap && !out.empty()) out += ' ';
      gap = false;
      out.append(s.substr(i, n));
    }
    i += n;
  }
  return out;
}

std::string_view tag(const xmlChar* name) { return reinterpret_cast<const char*>(name); }

void on_start(void* user, const xmlChar* name, const xmlChar**) {
  auto* t = static_cast<Tables*>(user);
  std::string_view n = tag(name);
  if (n == "table") {
    t->stack.emplace_back();
  } else if (n == "tr") {
    if (!t->stack.empty()) t->row.emplace();
  } else if (n == "td" || n == "th") {
    if (t->row) t->cell.emplace();
  }
}

void on_end(void* user, const xmlChar* name) {
  auto* t = static_cast<Tables*>(user);
  std::string_view n = tag(name);
  if (n == "td" || n == "th") {
    if (t->cell && t->row) {
      t->row->push_back(collapsed(*t->cell));
      t->cell.reset();
    }
  } else if (n == "tr") {
    if (t->row && !t->stack.empty()) {
      if (!t->row->empty()) t->stack.back().push_back(std::move(*t->row));
      t->row.reset();
    }
  } else if (n == "table") {
    if (!t->stack.empty()) {
      t->tables.push_back(std::move(t->stack.back()));
      t->stack.pop_back();
    }
  }
}

void on_text(void* user, const xmlChar* ch, int len) {
  auto* t = static_cast<Tables*>(user);
  if (t->cell) t->cell->append(reinterpret_cast<const char*>(ch), static_cast<size_t>(len));
}

}  // namespace

std::vector<Table> html_tables(std::string_view page) {
  std::string text = i18n::utf8_fixed(page);
  htmlSAXHandler sax{};
  sax.startElement = on_start;
  sax.endElement = on_end;
  sax.characters = on_text;
  sax.cdataBlock = on_text;
  Tables t;
  htmlParserCtxtPtr ctxt =
      htmlCreatePushParserCtxt(&sax, &t, nullptr, 0, nullptr, XML_CHAR_ENCODING_UTF8);
  if (!ctxt) throw std::bad_alloc();
  htmlCtxtUseOptions(ctxt, HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
  // Fed whole and never closed: a table whose end tag never comes is not
  // ended by the parser on our behalf.
  htmlParseChunk(ctxt, text.data(), static_cast<int>(text.size()), 0);
  htmlFreeParserCtxt(ctxt);
  return t.tables;
}

}  // namespace providers

namespace providers {

std::string tr_name(const std::string& name) {
  if (name.empty() || name.find("ı") == std::string::npos) return name;
  for (const auto& l : TR_ONLY)
    if (name.find(l) != std::string::npos) return name;
  std::string out;
  for (size_t i = 0; i < name.size();) {
    if (name.compare(i, 2, "ı") == 0) {
      out += 'i';
      i += 2;
    } else {
      out += name[i++];
    }
  }
  return out;
}

}  // namespace providers
