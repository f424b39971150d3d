// Shared answers: one working-out of a page question for every request that
// asks it of the same data. Part of the answer cache (core/cache.hpp).
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace cache {

// Whole answers are kept up to this many bytes per token; past it an answer
// is sent but not kept, so many distinct pages cannot grow the store without
// end.
inline constexpr size_t MAX_KEPT_BYTES = size_t{64} << 20;

// A request joins the working-out of `key` that has not begun yet (it will
// read data at least as new as the request), or the one that began at the
// request's own token; otherwise it opens a new one and owns it. The owner
// begins under the calculation turn, then hands its outcome, success or
// failure alike, to every request that joined; nothing here keeps the
// outcome afterwards. Waiting never holds the turn or the cache lock. Any
// thread.
class Ask {
 public:
  Ask(std::string key, const std::string& ver);
  // An owner that leaves without done() gives the working-out up: its waiters
  // wake empty-handed and ask again.
  ~Ask();
  Ask(const Ask&) = delete;
  Ask& operator=(const Ask&) = delete;

  bool owner() const { return owner_; }
  // Owner: the working-out now reads the data of token `ver`.
  void begin(const std::string& ver);
  // Owner: hands `outcome` to every request that joined.
  void done(std::shared_ptr<const void> outcome);
  // Not the owner: waits for the owner's outcome; null when it gave up.
  std::shared_ptr<const void> wait();

  struct Flight;  // one working-out; its fields live in the .cpp

 private:
  std::string key_;
  std::shared_ptr<Flight> flight_;
  bool owner_ = false;
};

namespace detail {
// Requests waiting for another request's answer now (tests watch this).
size_t asking_count();
}  // namespace detail

}  // namespace cache
