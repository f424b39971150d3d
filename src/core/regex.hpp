#pragma once
// Regular expressions on UTF-8 text (PCRE2 with Unicode classes), compiled
// once and shared read-only between threads.

#include <pcre2.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace regex {

// Where one match and its groups lie in the searched text. A group that took
// no part has npos at both ends.
struct Match {
  std::vector<std::pair<size_t, size_t>> spans;  // [0] is the whole match

  size_t start() const { return spans[0].first; }
  size_t end() const { return spans[0].second; }
  bool took_part(size_t group) const { return group < spans.size() && spans[group].first != std::string::npos; }
  // The text of `group` in `s` (the text searched); "" when it took no part.
  std::string group(std::string_view s, size_t group) const;
};

class Pattern {
 public:
  // `flags` are PCRE2 compile options; UTF and Unicode classes are always on
  // and only "\n" ends a line. Throws std::logic_error for a bad pattern.
  Pattern(std::string_view text, uint32_t flags = 0);
  ~Pattern();
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  // The first match at or after byte `from`; none also for text that is not
  // valid UTF-8.
  std::optional<Match> search(std::string_view s, size_t from = 0) const;
  // Every match from left to right; after an empty match the search goes on
  // one character later.
  std::vector<Match> all(std::string_view s) const;
  // Every match replaced by `repl` ($1 for a group; a group that took no part
  // gives ""). Text that is not valid UTF-8 comes back as it is.
  std::string replace_all(std::string_view s, std::string_view repl) const;
  // The pieces of `s` between non-empty matches.
  std::vector<std::string> split(std::string_view s) const;

 private:
  pcre2_code* code_ = nullptr;
};

}  // namespace regex
