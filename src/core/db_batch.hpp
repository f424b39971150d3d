// One write transaction around several operations that each commit their own
// work, so that all of them are kept or none is.
#pragma once

#include "core/db.hpp"

namespace db {

// While a Batch lives, commit() and rollback() of the connection leave its
// transaction open. Begins with BEGIN IMMEDIATE (after committing what was
// pending); rolls back unless commit() ran. A rollback asked for inside
// means an operation failed: commit() then rolls everything back and throws.
// Used on the connection's own thread only.
class Batch {
 public:
  explicit Batch(Conn& c);
  ~Batch();
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;
  void commit();

 private:
  Conn& c_;
  bool done_ = false;
};

// True while a Batch holds `conn`.
bool held(const Conn& conn);

}  // namespace db
