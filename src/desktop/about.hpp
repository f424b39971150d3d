// About: which version runs, where the files are, and what the update brought.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/db.hpp"

namespace about {

using json = nlohmann::ordered_json;

// The answer of GET /api/about for the running `version`: version, name,
// db_path, db_format, db_current (of the file `c` has open), error_log,
// data_folder, log_folder, whats_new, diagnose.
json info(db::Conn& c, const std::string& version);

// POST /api/about/open: shows the data folder ("data") or the error log's
// folder ("log"), creating it first; `folder` is the body's field (null when
// absent). Answers {ok, path}. Refuses any other value, and an opener failure.
json open(const json& folder);

// The opener open() calls; replaced by tests. Safe from any thread.
void set_folder_opener(std::function<void(const std::string&)> opener);

// What's new in the update `version` belongs to, in `lang` where the notes
// have it: from app/whatsnew.md, else from README.md, both below the program
// folder and read afresh on every call.
json whats_new(const std::string& version, const std::string& lang);
// The same in the calling thread's language.
json whats_new(const std::string& version);

namespace detail {
// The releases of `version`'s family up to it that app/whatsnew.md describes,
// newest first, each with its public points.
std::vector<std::pair<std::string, std::vector<std::string>>> updates(const std::string& version,
                                                                      const std::string& lang);
// A note as people read it: who-asked brackets removed, sentences naming the
// author dropped.
std::string public_text(const std::string& text);
}  // namespace detail

}  // namespace about
