// Translation: English texts are the keys of per-language catalogs lying in
// app/locales/<lang>.json; the language in use is chosen per thread.
#pragma once

#include <filesystem>
#include <memory>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace db {
class Conn;
}

namespace i18n {

using json = nlohmann::ordered_json;

// The language used when no other is chosen or available; built in, never read from a file.
inline constexpr const char* DEFAULT = "en";
// The country whose flag the language switch shows for English.
inline constexpr const char* EN_FLAG = "us";
// Separates a key's context from its text: "verb::Sell".
inline constexpr std::string_view CTX = "::";

// One language's catalog as read from its file. Shared by every caller and
// never changed after it is made; `meta` and `messages` are always objects.
struct Catalog {
  Catalog() = default;
  Catalog(const Catalog&) = delete;
  Catalog& operator=(const Catalog&) = delete;
  json meta = json::object();
  json messages = json::object();
  // The entry of `key` in `messages`, or nullptr.
  const json* find(std::string_view key) const;

 private:
  friend std::shared_ptr<const Catalog> load(std::string_view lang);
  std::unordered_map<std::string_view, const json*> index_;
};

// ---- Catalogs and the language in use --------------------------------------

// The catalog of `lang`, read from disk on its first use and then kept for the
// life of the process. A missing, unreadable or malformed file gives an empty
// catalog; nothing is reported. Safe to call from any thread.
std::shared_ptr<const Catalog> load(std::string_view lang);
// ("en", "English") first, then every catalog whose meta has a name, by file
// name. Lists the folder afresh on every call.
std::vector<std::pair<std::string, std::string>> languages();
// The codes of languages(), same order.
std::vector<std::string> codes();
// The language in use on the calling thread: its own choice made with use(),
// else the process-wide language (use_process), "en" until one is set.
std::string current();

// Appends code point `c` to `out` as UTF-8.
void put_utf8(std::string& out, uint32_t c);
// The UTF-8 character at byte `i` of `s` (i < size): its code point and
// length, or -1 and the length of the longest start of a valid sequence (at
// least 1), which is what one replacement character stands for.
std::pair<int32_t, size_t> utf8_at(std::string_view s, size_t i);
// The first `n` characters of UTF-8 text `s`, never cut inside one.
std::string head(std::string_view s, size_t n);
// True when `s` is wholly valid UTF-8 (no surrogates, no overlong forms).
bool valid_utf8(std::string_view s);
// `s` with each invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_fixed(std::string_view s);
// True for the code points that count as white space in typed text: the ASCII
// blanks and separators (9-13, 28-32) and the Unicode spaces.
bool is_space(int32_t c);
// `s` without white space at either end; an invalid sequence is no space.
std::string_view strip(std::string_view s);
// `s` with A-Z made a-z and every other byte left alone.
std::string ascii_lower(std::string_view s);
// Makes `lang` the calling thread's language when it is offered, else "en";
// returns the code stored. Other threads never see this choice: a request
// cannot change the language of another request or of a background job.
std::string use(std::string_view lang);
// Makes `lang` (when offered, else "en") the language of every thread that has
// not chosen its own with use(): the job worker, the scheduler and any other
// background thread. Called at start and when the person's saved choice
// changes; returns the code stored. Leaves the calling thread's own choice alone.
std::string use_process(std::string_view lang);
// The meta object of `lang`, or of current() when empty; an empty object for "en".
json meta(std::string_view lang = {});
// Code -> flag text, in the order of languages(); "en" maps to EN_FLAG and a
// catalog without a flag is left out.
json flags();
// The language codes an Accept-Language header asks for, best first.
std::vector<std::string> accept(std::string_view header);
// "tr" when the computer's environment or locale names Turkish and a Turkish
// catalog is offered, else "en". For the moment before the saved choice is read.
std::string system();
// The language for a connection and an Accept-Language header: the saved
// setting `language` when it names an offered code, else the header's first
// offered code, else "en". A database error reaches the caller.
std::string resolve(db::Conn& conn, std::string_view accept_header = {});
// What the page receives before its first script: lang, languages, flags,
// meta and messages of `lang` (a code that use() returned).
json page_data(std::string_view lang);

// ---- Translating -------------------------------------------------------------

// `key` in `lang` (or the calling thread's language when empty), with every
// {name} placeholder filled from the object `p`. Never fails: a missing
// translation gives the English text.
std::string t(std::string_view key, const json& p = json::object(), std::string_view lang = {});
// The plural form for the count `n`; `one` is the catalog key. {n} is filled
// with `n` (grouped by the thread's number format from 1000 up) unless `p`
// gives its own value.
std::string tn(std::string_view one, std::string_view other, double n,
               const json& p = json::object(), std::string_view lang = {});
// `s` with its first letter made a capital the language's way (Turkish and
// Azerbaijani i -> İ, ı -> I; otherwise the full Unicode upper case).
std::string cap(std::string_view s, std::string_view lang = {});
// Full month name, m in 1..12; the empty text for any other m.
std::string month_long(int m, std::string_view lang = {});
// Marks a text kept in a table for translation where it is sent.
constexpr const char* N(const char* key) { return key; }

namespace detail {
// The plural category ("one" or "other") of the count `n` in `lang`.
std::string plural(std::string_view lang, double n);
// `s` with {name} placeholders filled from `p`; `s` unchanged when `p` is empty.
std::string fill(std::string_view s, const json& p);
// The English text shown for a key: the part after the first "::".
std::string plain(std::string_view key);
// The computer's language from these names (environment values, then the
// locale's language), as system() decides it.
std::string system_from(const std::vector<std::string>& names);
// Test hook: reads catalogs from `folder` from now on (empty: the program's
// own folder) and forgets every catalog read so far.
void set_root(const std::filesystem::path& folder);
// Test hook: the calling thread follows the process's language again.
void forget_thread();
}  // namespace detail

}  // namespace i18n
