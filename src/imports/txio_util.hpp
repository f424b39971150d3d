// What the import's files share among themselves.
#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>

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
};
extern thread_local Guess GUESS;

// A cell as text: numbers in their shortest form, a day as "YYYY-MM-DD".
std::string cell_text(const json& c);
// True when `folded` is a type word (of Buy or Sell only when asked).
bool is_type_word(const std::string& folded, bool buy_or_sell_only);

}  // namespace txio
