#include "history/rebuild.hpp"

#include <map>
#include <mutex>

namespace rebuild {

namespace {
// Guarded by mu: database path text -> ledger revision of the stored points.
std::mutex mu;
std::map<std::string, int64_t> ledger_at_;
}  // namespace

void note_ledger_at(const std::string& path, int64_t rev) {
  std::lock_guard<std::mutex> g(mu);
  ledger_at_.emplace(path, rev);
}

std::optional<int64_t> ledger_at(const std::string& path) {
  std::lock_guard<std::mutex> g(mu);
  auto it = ledger_at_.find(path);
  if (it == ledger_at_.end()) return std::nullopt;
  return it->second;
}

void set_ledger_at(const std::string& path, int64_t rev) {
  std::lock_guard<std::mutex> g(mu);
  ledger_at_[path] = rev;
}

bool stale(db::Conn& conn) {
  auto at = ledger_at(db::DB_PATH.string());
  return at && *at != db::ledger_rev(conn);
}

}  // namespace rebuild
