// The catalogs that ship beside the program: en.json lists every key the
// code marks (scripts/extract-texts writes it), and every other catalog
// translates all of them.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "core/db.hpp"
#include "text/i18n.hpp"

namespace {

using json = i18n::json;
namespace fs = std::filesystem;

fs::path app_dir() { return fs::canonical(db::ROOT / "app"); }
fs::path src_dir() { return fs::path(VORN_SOURCE_DIR) / "src"; }
// The page's sources: their texts go through the page's bare t( and tn(.
fs::path web_dir() { return fs::path(VORN_SOURCE_DIR) / "web" / "src"; }

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

json catalog(const std::string& code) {
  json doc = json::parse(read(app_dir() / "locales" / (code + ".json")), nullptr, false);
  EXPECT_FALSE(doc.is_discarded()) << code << ".json is not valid JSON";
  return doc.is_discarded() ? json::object() : doc;
}

// ---- A second reading of the sources, so that a text added without running
// scripts/extract-texts fails here. -------------------------------------------

// The source with comments blanked out; literals kept.
std::string without_comments(const std::string& src) {
  std::string out;
  size_t i = 0;
  while (i < src.size()) {
    if (src.compare(i, 2, "//") == 0) {
      while (i < src.size() && src[i] != '\n') ++i;
    } else if (src.compare(i, 2, "/*") == 0) {
      size_t e = src.find("*/", i + 2);
      i = e == std::string::npos ? src.size() : e + 2;
      out += ' ';
    } else if (src[i] == '"' || src[i] == '\'' || src[i] == '`') {
      char q = src[i];
      size_t j = i + 1;
      while (j < src.size() && src[j] != q) j += src[j] == '\\' ? 2 : 1;
      out.append(src, i, j + 1 - i);
      i = j + 1;
    } else {
      out += src[i++];
    }
  }
  return out;
}

// Letters, digits, the underscore and any byte of a non-ASCII character.
bool word(char c) {
  auto u = static_cast<unsigned char>(c);
  return u == '_' || std::isalnum(u) || u >= 0x80;
}

// Adjacent string literals from `i` joined, escapes decoded; nullopt when
// there is none. `i` ends past the last one.
std::optional<std::string> literals(const std::string& s, size_t& i) {
  std::optional<std::string> out;
  while (true) {
    size_t j = i;
    while (j < s.size() && std::isspace(static_cast<unsigned char>(s[j]))) ++j;
    if (s.compare(j, 2, "u8") == 0) j += 2;
    if (j >= s.size() || s[j] != '"') break;
    std::string text;
    for (++j; j < s.size() && s[j] != '"';) {
      if (s[j] != '\\') {
        text += s[j++];
        continue;
      }
      char e = s[j + 1];
      j += 2;
      auto hex = [&](size_t max) {
        uint32_t v = 0;
        for (size_t k = 0; k < max && j < s.size() && std::isxdigit(static_cast<unsigned char>(s[j])); ++k, ++j)
          v = v * 16 + static_cast<uint32_t>(std::stoi(std::string(1, s[j]), nullptr, 16));
        return v;
      };
      switch (e) {
        case 'n': text += '\n'; break;
        case 't': text += '\t'; break;
        case 'x': text += static_cast<char>(hex(8)); break;
        case 'u': i18n::put_utf8(text, hex(4)); break;
        case 'U': i18n::put_utf8(text, hex(8)); break;
        default: text += e;
      }
    }
    i = j + 1;
    out = out.value_or("") + text;
  }
  return out;
}

// Every key marked in the program's and the page's sources: text -> whether
// it is a plural key.
std::map<std::string, bool> marked_keys() {
  std::map<std::string, bool> keys;
  std::vector<fs::path> files;
  for (const auto& root : {src_dir(), web_dir()})
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
      files.push_back(it->path());
  for (const auto& file : files) {
    std::string ext = file.extension().string();
    bool page = ext == ".ts" || ext == ".tsx";
    if (ext != ".cpp" && ext != ".hpp" && ext != ".h" && !page) continue;
    std::string code = without_comments(read(file));
    std::vector<std::string> names = {"i18n::tn", "i18n::t", "i18n::N"};
    for (const char* bare : {"tn", "t", "N"})
      if (code.find(std::string("using i18n::") + bare + ";") != std::string::npos) names.push_back(bare);
    if (page) names = {"tn", "t"};
    for (size_t at = 0; at < code.size(); ++at) {
      if (at > 0 && (word(code[at - 1]) || code[at - 1] == ':' || code[at - 1] == '.' || code[at - 1] == '>'))
        continue;
      std::string fn;
      for (const auto& n : names)
        if (code.compare(at, n.size(), n) == 0 && !word(code[at + n.size()])) {
          fn = n;
          break;
        }
      if (fn.empty()) continue;
      size_t i = at + fn.size();
      while (i < code.size() && std::isspace(static_cast<unsigned char>(code[i]))) ++i;
      if (i >= code.size() || code[i] != '(') continue;
      ++i;
      auto first = literals(code, i);
      if (!first) continue;
      while (i < code.size() && std::isspace(static_cast<unsigned char>(code[i]))) ++i;
      if (i >= code.size() || (code[i] != ',' && code[i] != ')')) continue;
      bool plural = fn.size() >= 2 && fn.compare(fn.size() - 2, 2, "tn") == 0;
      if (plural) {
        ++i;
        if (!literals(code, i)) continue;
      }
      keys[*first] = keys[*first] || plural;
    }
  }
  return keys;
}

TEST(Locales, EveryMarkedTextIsListedInEnglish) {
  json en = catalog("en")["messages"];
  auto keys = marked_keys();
  ASSERT_GT(keys.size(), 100u);
  for (const auto& [key, plural] : keys) {
    auto it = en.find(key);
    ASSERT_NE(it, en.end()) << "app/locales/en.json lacks \"" << key << "\": run scripts/extract-texts";
    EXPECT_EQ(it->is_object(), plural) << key;
  }
  for (auto it = en.begin(); it != en.end(); ++it)
    EXPECT_TRUE(keys.count(it.key())) << "en.json lists \"" << it.key() << "\", which no code marks";
}

// The {name} placeholders of a text.
std::multiset<std::string> names_in(const std::string& s) {
  std::multiset<std::string> out;
  for (size_t i = s.find('{'); i != std::string::npos; i = s.find('{', i + 1)) {
    size_t j = i + 1;
    while (j < s.size() && word(s[j])) ++j;
    if (j > i + 1 && j < s.size() && s[j] == '}') out.insert(s.substr(i + 1, j - i - 1));
  }
  return out;
}

TEST(Locales, TurkishTranslatesEveryKeyWithTheSamePlaceholders) {
  json en = catalog("en")["messages"];
  json tr = catalog("tr")["messages"];
  ASSERT_FALSE(en.empty());
  for (auto it = en.begin(); it != en.end(); ++it) {
    const std::string& key = it.key();
    auto t = tr.find(key);
    if (t == tr.end()) {
      ADD_FAILURE() << "tr.json has no translation of \"" << key << "\"";
      continue;
    }
    std::set<std::string> want_names;
    for (const auto& n : names_in(key)) want_names.insert(n);
    if (it->is_object()) {
      for (const auto& n : names_in((*it)["other"].get<std::string>())) want_names.insert(n);
      ASSERT_TRUE(t->is_object()) << "the plural \"" << key << "\" needs one and other forms in tr.json";
      for (const char* form : {"one", "other"}) {
        auto f = t->find(form);
        ASSERT_TRUE(f != t->end() && f->is_string() && !f->get_ref<const std::string&>().empty())
            << key << " lacks its " << form << " form";
        std::set<std::string> got;
        for (const auto& n : names_in(f->get<std::string>())) got.insert(n);
        EXPECT_EQ(got, want_names) << key << " (" << form << ")";
      }
    } else {
      ASSERT_TRUE(t->is_string() && !t->get_ref<const std::string&>().empty()) << key;
      std::set<std::string> got;
      for (const auto& n : names_in(t->get<std::string>())) got.insert(n);
      EXPECT_EQ(got, want_names) << key;
    }
  }
}

TEST(Locales, TurkishMetaAndOffer) {
  json meta = catalog("tr")["meta"];
  EXPECT_EQ(meta["name"], "Türkçe");
  EXPECT_EQ(meta["flag"], "tr");
  EXPECT_EQ(meta["months"].size(), 12u);
  EXPECT_EQ(meta["months_long"].size(), 12u);
  EXPECT_EQ(meta["months"][6], "Tem");
  EXPECT_EQ(meta["percent"], "before");
  auto langs = i18n::languages();
  ASSERT_GE(langs.size(), 2u);
  EXPECT_EQ(langs[0], (std::pair<std::string, std::string>{"en", "English"}));
  EXPECT_NE(std::find(langs.begin(), langs.end(), std::pair<std::string, std::string>{"tr", "Türkçe"}), langs.end());
  for (const auto& [code, name] : langs) EXPECT_NE(code, "") << name;
}

}  // namespace
