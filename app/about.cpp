#include "about.hpp"

#include <pcre2.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "app.hpp"
#include "checks.hpp"
#include "errlog.hpp"
#include "i18n.hpp"
#include "winshell.hpp"

namespace about {

namespace fs = std::filesystem;

namespace {

// ---- Regular expressions --------------------------------------------------

struct Match {
  size_t start = 0, end = 0;
  std::vector<std::optional<std::string>> groups;  // [0] is the whole match
};

// A compiled pattern with Unicode classes, as the release notes are Unicode.
class Re {
 public:
  Re(const std::string& pattern, uint32_t options) {
    int err = 0;
    PCRE2_SIZE off = 0;
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                          options | PCRE2_UTF | PCRE2_UCP, &err, &off, nullptr);
    if (!code_) {
      PCRE2_UCHAR msg[256];
      pcre2_get_error_message(err, msg, sizeof msg);
      throw std::logic_error("bad pattern " + pattern + ": " + reinterpret_cast<char*>(msg));
    }
  }
  ~Re() { pcre2_code_free(code_); }
  Re(const Re&) = delete;
  Re& operator=(const Re&) = delete;

  std::optional<Match> search(const std::string& s, size_t from = 0) const {
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> md(
        pcre2_match_data_create_from_pattern(code_, nullptr), pcre2_match_data_free);
    int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(s.data()), s.size(), from, 0, md.get(), nullptr);
    if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
    if (rc < 0) throw std::runtime_error("pattern match failed");
    uint32_t n = pcre2_get_ovector_count(md.get());
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
    Match m;
    m.start = ov[0];
    m.end = ov[1];
    for (uint32_t i = 0; i < n; ++i) {
      if (ov[2 * i] == PCRE2_UNSET) {
        m.groups.emplace_back(std::nullopt);
      } else {
        m.groups.emplace_back(s.substr(ov[2 * i], ov[2 * i + 1] - ov[2 * i]));
      }
    }
    return m;
  }

  std::vector<Match> all(const std::string& s) const {
    std::vector<Match> out;
    size_t from = 0;
    while (from <= s.size()) {
      auto m = search(s, from);
      if (!m) break;
      from = m->end > m->start ? m->end : next_char(s, m->end);
      out.push_back(std::move(*m));
    }
    return out;
  }

  std::string remove(const std::string& s) const {
    std::string out;
    size_t last = 0;
    for (const auto& m : all(s)) {
      out.append(s, last, m.start - last);
      last = m.end;
    }
    out.append(s, last);
    return out;
  }

  std::vector<std::string> split(const std::string& s) const {
    std::vector<std::string> out;
    size_t last = 0;
    for (const auto& m : all(s)) {
      if (m.end == m.start) continue;
      out.push_back(s.substr(last, m.start - last));
      last = m.end;
    }
    out.push_back(s.substr(last));
    return out;
  }

 private:
  static size_t next_char(const std::string& s, size_t i) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    return i;
  }
  pcre2_code* code_ = nullptr;
};

constexpr uint32_t M = PCRE2_MULTILINE;
constexpr uint32_t I = PCRE2_CASELESS;

// A bracketed note saying who asked for or found a change, with the blanks before it.
const Re& who() {
  static const Re re(
      R"(\s*\((?:[^()]*\b(?:Ilvo|builder|Mac mini|wave \d|approved plan|peer feedback|thread|retest|beta test|UI/UX)\b[^()]*)\))",
      I);
  return re;
}
// The author's first name.
const Re& named() {
  static const Re re(R"(\bIlvo\b)", 0);
  return re;
}
// Release lines about internal work.
const Re& internal() {
  static const Re re(R"(^\(internal\)|golden|\btests?\b|code review|harness|\bCI\b|`(?:app|tools|docs)/)", I);
  return re;
}
const Re& sentence_gap() {
  static const Re re(R"((?<=[.!?:])\s+(?=[A-Z*"]))", 0);
  return re;
}
const Re& edges() {
  static const Re re(R"(^\s+|\s+$)", PCRE2_DOLLAR_ENDONLY);
  return re;
}

std::string strip(const std::string& s) {
  // Anchors without the multi-line flag: only the two ends go.
  return edges().remove(s);
}

std::string escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x80 && !std::isalnum(u) && c != '_') out += '\\';
    out += c;
  }
  return out;
}

bool valid_utf8(const std::string& s) {
  static const uint32_t lowest[] = {0, 0x80, 0x800, 0x10000};
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c >> 5) == 0x6) {
      n = 1, cp = c & 0x1F;
    } else if ((c >> 4) == 0xE) {
      n = 2, cp = c & 0x0F;
    } else if ((c >> 3) == 0x1E) {
      n = 3, cp = c & 0x07;
    } else {
      return false;
    }
    if (i + n >= s.size()) return false;
    for (size_t k = 1; k <= n; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (cp < lowest[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

// A release-notes file below the program folder; nothing when it cannot be
// read or is not UTF-8 text.
std::optional<std::string> read_notes(const fs::path& rel) {
  std::ifstream in(db::ROOT / rel, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  std::string text = ss.str();
  if (!valid_utf8(text)) return std::nullopt;
  return text;
}

// The lines of a block; any line boundary ends a line.
std::vector<std::string> lines(const std::string& s) {
  static const Re re("\\r\\n|[\\n\\r\\x0b\\x0c\\x1c\\x1d\\x1e\\x{85}\\x{2028}\\x{2029}]", 0);
  auto out = re.split(s);
  if (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

// The public points of a bullet block.
std::vector<std::string> points_of(const std::string& block) {
  std::vector<std::string> out;
  for (const auto& line : lines(block)) {
    if (line.rfind("- ", 0) != 0) continue;
    std::string p = detail::public_text(strip(line.substr(2)));
    if (!p.empty()) out.push_back(p);
  }
  return out;
}

using Number = std::vector<long long>;

// A version as its list of whole numbers; a part that is not one counts by
// its leading digits (0 without any).
Number number(const std::string& v) {
  Number out;
  size_t start = 0;
  for (;;) {
    size_t dot = v.find('.', start);
    std::string part = v.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    long long n = 0;
    std::from_chars(part.data(), part.data() + part.size(), n);
    out.push_back(n);
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return out;
}

// The first two parts of a version joined by ".", without the final dot.
std::string family(const std::string& v) {
  size_t first = v.find('.');
  if (first == std::string::npos) return v;
  size_t second = v.find('.', first + 1);
  return v.substr(0, second);
}

bool in_update(const std::string& release, const std::string& running) {
  std::string prefix = family(running) + ".";
  return release.rfind(prefix, 0) == 0 && !(number(running) < number(release));
}

// The bullet block of the first section headed `heading` (escaped), in
// language `lang` when given.
std::optional<std::string> section(const std::string& text, const std::string& heading, const std::string& lang) {
  std::string pat = "^" + heading + (lang.empty() ? "" : " \\(" + escape(lang) + "\\)") + R"(\s*\n((?:- .+\n?)+))";
  Re re(pat, M);
  auto m = re.search(text);
  if (!m) return std::nullopt;
  return m->groups[1];
}

std::optional<std::string> section_in(const std::string& text, const std::string& heading, const std::string& lang) {
  if (lang != "en") {
    if (auto s = section(text, heading, lang)) return s;
  }
  return section(text, heading, "");
}

std::mutex opener_mu;
std::function<void(const std::string&)> folder_opener;  // guarded by opener_mu

}  // namespace

namespace detail {

std::string public_text(const std::string& text) {
  std::string rest = who().remove(text);
  std::string out;
  for (const auto& sentence : sentence_gap().split(rest)) {
    if (named().search(sentence)) continue;
    if (!out.empty()) out += ' ';
    out += sentence;
  }
  return strip(out);
}

std::vector<std::pair<std::string, std::vector<std::string>>> updates(const std::string& version,
                                                                      const std::string& lang) {
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  auto text = read_notes(fs::path("app") / "whatsnew.md");
  if (!text) return out;
  static const Re heading(R"(^## v(\d+\.\d+\.\d+)\b)", M);
  std::vector<std::string> versions;
  for (const auto& m : heading.all(*text)) {
    const std::string& v = *m.groups[1];
    if (std::find(versions.begin(), versions.end(), v) == versions.end() && in_update(v, version))
      versions.push_back(v);
  }
  std::stable_sort(versions.begin(), versions.end(),
                   [](const std::string& a, const std::string& b) { return number(b) < number(a); });
  for (const auto& v : versions) {
    // A section in the person's language wins even when the filter empties it.
    auto block = section_in(*text, "## v" + escape(v), lang);
    if (!block) continue;
    auto pts = points_of(*block);
    if (!pts.empty()) out.emplace_back(v, std::move(pts));
  }
  return out;
}

}  // namespace detail

json whats_new(const std::string& version, const std::string& lang) {
  auto ups = detail::updates(version, lang);
  if (!ups.empty()) {
    json earlier = json::array();
    for (size_t i = 1; i < ups.size(); ++i) earlier.push_back({{"version", ups[i].first}, {"points", ups[i].second}});
    return {{"from", ups[0].first},
            {"version", ups[0].first},
            {"points", ups[0].second},
            {"full", json::array()},
            {"earlier", earlier}};
  }
  auto readme = read_notes("README.md");
  if (!readme) return {{"from", version}, {"points", json::array()}};

  std::string prefix = family(version) + ".";
  Re line_re(R"(^- \*\*v()" + escape(prefix) + R"(\d+):\*\*\s*(.+)$((?:\n  - .+)*))", M);
  struct Release {
    std::string version, paragraph, subs;
  };
  std::vector<Release> releases;
  for (const auto& m : line_re.all(*readme))
    releases.push_back({*m.groups[1], *m.groups[2], m.groups[3].value_or("")});
  std::stable_sort(releases.begin(), releases.end(),
                   [](const Release& a, const Release& b) { return number(b.version) < number(a.version); });
  Number running = number(version);
  std::erase_if(releases, [&](const Release& r) { return running < number(r.version); });

  std::vector<std::string> taken;
  for (const auto& r : releases) {
    std::vector<std::string> subs;
    for (const auto& l : lines(r.subs)) {
      std::string s = strip(l);
      if (!s.empty()) subs.push_back(s.substr(std::min<size_t>(2, s.size())));
    }
    if (subs.empty()) {
      taken.push_back(strip(r.paragraph));
    } else {
      taken.insert(taken.end(), subs.begin(), subs.end());
    }
  }
  json release_points = json::array();
  for (const auto& p : taken) {
    if (internal().search(p)) continue;
    std::string pub = detail::public_text(p);
    if (!pub.empty()) release_points.push_back(pub);
  }
  json short_list = json::array();
  if (auto block = section_in(*readme, "## What's new in v" + escape(family(version)), lang))
    for (auto& p : points_of(*block)) short_list.push_back(p);

  std::string from = releases.empty() ? version : releases.back().version;
  if (!short_list.empty()) return {{"from", from}, {"points", short_list}, {"full", release_points}};
  return {{"from", from}, {"points", release_points}, {"full", json::array()}};
}

json whats_new(const std::string& version) { return whats_new(version, i18n::current()); }

json info(db::Conn& c, const std::string& version) {
  json fmt = c.scalar("PRAGMA user_version");
  fs::path log = errlog::path();
  return {{"version", version},
          {"name", app::name()},
          {"db_path", db::DB_PATH.string()},
          {"db_format", db::DB_VERSION},
          {"db_current", fmt.is_number_integer() && fmt.get<int64_t>() == db::DB_VERSION},
          {"error_log", log.string()},
          {"data_folder", db::DB_PATH.parent_path().string()},
          {"log_folder", log.parent_path().string()},
          {"whats_new", whats_new(version)},
          {"diagnose", "diagnose.bat"}};
}

void set_folder_opener(std::function<void(const std::string&)> opener) {
  std::lock_guard<std::mutex> g(opener_mu);
  folder_opener = std::move(opener);
}

json open(const json& folder) {
  std::string which = folder.is_string() ? folder.get<std::string>() : "";
  if (which != "data" && which != "log")
    throw checks::Refusal(i18n::t("Choose the data folder or the error log folder"));
  fs::path dir = which == "data" ? db::DB_PATH.parent_path() : errlog::path().parent_path();
  fs::create_directories(dir);  // a folder that cannot be made fails the request
  std::function<void(const std::string&)> opener;
  {
    std::lock_guard<std::mutex> g(opener_mu);
    opener = folder_opener;
  }
  try {
    if (opener) {
      opener(dir.string());
    } else {
      winshell::open_folder(dir.string());
    }
  } catch (const std::exception& e) {
    throw checks::Refusal(i18n::t("Couldn't open the folder: {e}. It is {p}", {{"e", e.what()}, {"p", dir.string()}}));
  }
  return {{"ok", true}, {"path", dir.string()}};
}

}  // namespace about
