#include "desktop/about.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "app.hpp"
#include "core/checks.hpp"
#include "core/errlog.hpp"
#include "text/i18n.hpp"
#include "core/regex.hpp"
#include "http/server_tables.hpp"
#include "desktop/winshell.hpp"

namespace about {

namespace fs = std::filesystem;

namespace {

constexpr uint32_t M = PCRE2_MULTILINE;

const regex::Pattern& sentence_gap() {
  static const regex::Pattern re(R"((?<=[.!?:])\s+(?=[A-Z*"]))", 0);
  return re;
}
const regex::Pattern& edges() {
  static const regex::Pattern re(R"(^\s+|\s+$)", PCRE2_DOLLAR_ENDONLY);
  return re;
}

std::string strip(const std::string& s) {
  // Anchors without the multi-line flag: only the two ends go.
  return edges().replace_all(s, "");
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

// A release-notes file below the program folder; nothing when it cannot be
// read or is not UTF-8 text.
std::optional<std::string> read_notes(const fs::path& rel) {
  auto text = db::read_file(db::ROOT / rel);
  if (!text || !i18n::valid_utf8(*text)) return std::nullopt;
  return text;
}

// The lines of a block; any line boundary ends a line.
std::vector<std::string> lines(const std::string& s) {
  static const regex::Pattern re("\\r\\n|[\\n\\r\\x0b\\x0c\\x1c\\x1d\\x1e\\x{85}\\x{2028}\\x{2029}]", 0);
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
  regex::Pattern re(pat, M);
  auto m = re.search(text);
  if (!m) return std::nullopt;
  return m->group(text, 1);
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
  std::string rest = server::without_who(text);
  std::string out;
  for (const auto& sentence : sentence_gap().split(rest)) {
    if (server::names_person(sentence)) continue;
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
  static const regex::Pattern heading(R"(^## v(\d+\.\d+\.\d+)\b)", M);
  std::vector<std::string> versions;
  for (const auto& m : heading.all(*text)) {
    std::string v = m.group(*text, 1);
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
  regex::Pattern line_re(R"(^- \*\*v()" + escape(prefix) + R"(\d+):\*\*\s*(.+)$((?:\n  - .+)*))", M);
  struct Release {
    std::string version, paragraph, subs;
  };
  std::vector<Release> releases;
  for (const auto& m : line_re.all(*readme))
    releases.push_back({m.group(*readme, 1), m.group(*readme, 2), m.group(*readme, 3)});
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
    if (server::internal_line(p)) continue;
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
