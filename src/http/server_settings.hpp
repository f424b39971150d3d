// The page's settings: the vocabulary it may write, the check of each value,
// what follows a write, the listing, the page memory, and erasing all data.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/db.hpp"

namespace server {

using json = nlohmann::ordered_json;

// The 23 keys the page may set, in order, with the value the page is given
// while a key has no row. Built once, read without a lock.
const std::vector<std::pair<std::string, json>>& SETTING_DEFAULTS();
// The default of `key`, nullopt for a key outside the vocabulary.
std::optional<json> setting_default(std::string_view key);

// The stored form of `v` for the vocabulary key `key`, or a refusal. A value
// of a shape no rule foresees throws ShapeError. Reads and writes nothing.
json clean_setting(std::string_view key, const json& v);

// What follows a committed write of `k` (each step commits its own work).
void after_setting(db::Conn& c, std::string_view k, const json& v);

// Every setting of the vocabulary (stored or default) and the entries the
// page needs beside them.
json all_settings(db::Conn& c);

// The page memory: key -> text, only accepted keys with text values.
json page_memory(db::Conn& c);
// Applies `body`'s members to the page memory and stores it whole.
json put_page_memory(db::Conn& c, const json& body);

// Settings rows about the person's data that erasing removes: every key
// beginning "last_" or "acct_edits:", and these.
extern const std::vector<std::string> ERASED_SETTINGS;

// Empties every table of ERASED and the settings worked out from the data,
// after a "pre-erase" backup, in one transaction; sync is switched off and
// forgotten first unless a sync key is stored. The backup's file name, or
// nullopt when there was no database file.
std::optional<std::string> erase_data(db::Conn& c);

}  // namespace server
