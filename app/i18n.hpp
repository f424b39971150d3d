// Translation: English texts are the keys of per-language catalogs.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace i18n {

using json = nlohmann::ordered_json;

// `key` in `lang` (or the calling thread's language when empty), with every
// {name} placeholder filled from the object `p`. Never fails: a missing
// translation gives the English text.
std::string t(std::string_view key, const json& p = json::object(), std::string_view lang = {});
// The plural form for the count `n`; `one` is the catalog key.
std::string tn(std::string_view one, std::string_view other, double n,
               const json& p = json::object(), std::string_view lang = {});
// `s` with its first letter made a capital the language's way.
std::string cap(std::string_view s, std::string_view lang = {});
// Full month name, m in 1..12.
std::string month_long(int m, std::string_view lang = {});
// Marks a text kept in a table for translation where it is sent.
constexpr const char* N(const char* key) { return key; }
// The language in use on the calling thread.
std::string current();

}  // namespace i18n
