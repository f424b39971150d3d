#include "ledger/labels.hpp"

#include <string>

namespace labels {

void forget_account(db::Conn& conn, int64_t account_id) {
  conn.execute("DELETE FROM label_links WHERE ref=?", {"a:" + std::to_string(account_id)});
}

}  // namespace labels
