// The built-in Help: article files under app/help/<lang>/<slug>.md, their
// list, one article and the search, and what the person has already seen of
// the page's guidance (tours, page intros, the offer, the learn checklist).
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace db {
class Conn;
}

namespace helppage {

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// ---- Tables -------------------------------------------------------------------

struct Section {
  const char* id;
  const char* title;  // English, translated where it is sent
};
struct ArticleRow {
  const char* slug;
  const char* section;
  const char* title;  // English, translated where it is sent
  const char* home;   // "all", "TR", "US" or "OTHER"
  const char* tags;   // search words separated by commas
};

// The five sections in the order the page shows them.
extern const std::vector<Section> SECTIONS;
// Every article the page can show, in the order it shows them.
extern const std::vector<ArticleRow> ARTICLES;
// The kinds of device a list is made for: "computer" and "phone".
extern const std::vector<std::string> DEVICES;
// Words a search leaves out, in folded form.
extern const std::vector<std::string> STOP;
// The pages that have an introduction, and the guided tours (around, the
// pages, firstbuy).
extern const std::vector<std::string> PAGES;
extern const std::vector<std::string> TOURS;
// The learn checklist's items, in the page's order.
extern const std::vector<std::string> LEARN;
// The settings key of the seen record.
inline constexpr const char* SEEN_KEY = "help_seen";

// The folder of the language folders: app/help beside the program.
fs::path root();

// ---- One article's text (pure; never touches the disk) ---------------------------

using FrontMatter = std::map<std::string, std::string>;

// Splits the front matter (lower-case keys, trimmed values) from the body.
// Line breaks are taken as LF whatever the file used.
std::pair<FrontMatter, std::string> parse(std::string_view text);
// The body for one phone ("iphone" or "android"): lines marked for the other
// phone go, every "@iphone"/"@android" mark is taken out. Empty platform:
// the computer, every line stays.
std::string for_platform(std::string_view body, std::string_view platform = {});
// Text folded for matching: Turkish letters made plain, case folded, NFKD,
// combining marks dropped ("İstanbul Çağrı" -> "istanbul cagri").
std::string fold(std::string_view s);

// ---- The list, one article, the search ---------------------------------------------

// The article records for a language, a tax home ("TR", "US", "OTHER") and a
// device, from ARTICLES and the files under `folder` (empty: root()). A file
// that cannot be read or is not UTF-8 counts as missing (logged once).
json articles(std::string_view lang = "en", std::string_view home = "TR", const fs::path& folder = {},
              std::string_view device = "computer");
// The page's list: sections with their articles, and `ready`, the slugs of
// the articles that have text.
json index(std::string_view lang = "en", std::string_view home = "TR", const fs::path& folder = {},
           std::string_view device = "computer");
// One article, or nullopt when it is not listed for this home and device.
std::optional<json> article(std::string_view slug, std::string_view lang = "en", std::string_view home = "TR",
                            const fs::path& folder = {}, std::string_view device = "computer");
// The articles that match every word of `q`, best first, at most `limit`.
json search(std::string_view q, std::string_view lang = "en", std::string_view home = "TR",
            const fs::path& folder = {}, size_t limit = 12, std::string_view device = "computer");

// ---- What the person has seen ------------------------------------------------------

// The stored seen record, cleaned: tours, intros, offer, learn. Reads only.
json seen(db::Conn& conn);
// Records the one thing the object `b` names and saves the record (committed);
// returns it as saved. Refuses what it cannot use before writing anything.
json mark(db::Conn& conn, const json& b);
// Which of import, dividend, fire, goal and backup the data already shows as done.
json learn(db::Conn& conn);

namespace detail {
// The one-line summary under an article's title; possibly empty.
std::string lead(std::string_view body, const FrontMatter* meta = nullptr);
// The tour an article's button starts, or nullopt.
std::optional<std::string> tour(std::optional<std::string_view> t);
}  // namespace detail

}  // namespace helppage
