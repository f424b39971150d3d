// The Undo records a module handed to the page and not yet used: an Undo is
// accepted only for a record noted here, unchanged, and only once.
#pragma once

#include <algorithm>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace undo_notes {

class Notes;

// Keeps back the notes handed out on this thread while it lives, so that
// work done in one transaction notes its records only once that transaction
// is kept: keep() hands them out, and leaving without keep() drops them.
class Hold {
 public:
  Hold() : prev_(current()) { current() = this; }
  ~Hold() { current() = prev_; }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  inline void keep();

 private:
  friend class Notes;
  static Hold*& current() {
    static thread_local Hold* h = nullptr;
    return h;
  }
  Hold* prev_;
  std::vector<std::pair<Notes*, nlohmann::ordered_json>> pending_;
};

// Safe to use from any thread.
class Notes {
 public:
  // Notes a record; the oldest notes go once `keep` are held.
  void hand_out(const nlohmann::ordered_json& rec) {
    if (Hold* h = Hold::current()) {
      h->pending_.emplace_back(this, rec);
      return;
    }
    nlohmann::json c = canon(rec);
    std::lock_guard lock(mu_);
    held_.push_back(std::move(c));
    while (held_.size() > KEEP) held_.pop_front();
  }
  // True (and forgotten) when the record was noted.
  bool take(const nlohmann::ordered_json& rec) {
    nlohmann::json c = canon(rec);
    std::lock_guard lock(mu_);
    auto it = std::find(held_.begin(), held_.end(), c);
    if (it == held_.end()) return false;
    held_.erase(it);
    return true;
  }
  void clear() {
    std::lock_guard lock(mu_);
    held_.clear();
  }

 private:
  static constexpr size_t KEEP = 2000;
  // Key-sorted, so a record read back from the page compares equal whatever
  // order its keys come in.
  static nlohmann::json canon(const nlohmann::ordered_json& r) { return nlohmann::json::parse(r.dump()); }
  std::mutex mu_;  // guards held_
  std::deque<nlohmann::json> held_;
};

void Hold::keep() {
  current() = prev_;
  for (auto& [notes, rec] : pending_) notes->hand_out(rec);
  pending_.clear();
}

}  // namespace undo_notes
