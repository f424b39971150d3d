#include "core/jobs.hpp"
#include "history/rebuild.hpp"
#include "text/i18n.hpp"

namespace rebuild {

// The history points cannot be worked out yet, so a waiting ledger change is
// reported as a failure rather than passed off as up to date.
bool ensure(db::Conn& conn) {
  if (!stale(conn)) return false;
  throw jobs::Failed(i18n::t("The history chart cannot be rebuilt yet"));
}

}  // namespace rebuild
