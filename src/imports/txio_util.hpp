// What the import's files share among themselves.
#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "imports/txio.hpp"

namespace txio {

// A reader's own failure; its text is the short name of the error's kind.
class ReadFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The guesses of the file being analysed on this thread, cleared after its rows.
struct Guess {
  bool tr = false;
  std::optional<bool> mdy;
  std::optional<double> tr_wh;
  std::map<std::string, std::string> held, known;
  std::string home;  // "TR", "US" or empty
  // Today when the analysis began, so each row's day is not checked against
  // the clock and the sample's flag file again; empty outside an analysis.
  std::string today;
};
extern thread_local Guess GUESS;

// An object built key by key, in order. A braced list makes and copies a
// temporary array for every pair, which a file of 100,000 rows pays for.
class Record {
 public:
  // `keys`: how many keys to make room for; growing copies every pair.
  explicit Record(size_t keys) { j_.get_ref<json::object_t&>().reserve(keys); }
  Record& operator()(std::string_view key, json value) {
    j_.get_ref<json::object_t&>().emplace(std::string(key), std::move(value));
    return *this;
  }
  json done() { return std::move(j_); }

 private:
  json j_ = json::object();
};

// A cell as text: numbers in their shortest form, a day as "YYYY-MM-DD".
std::string cell_text(const json& c);
// True when `folded` is a type word (of Buy or Sell only when asked).
bool is_type_word(const std::string& folded, bool buy_or_sell_only);

}  // namespace txio
