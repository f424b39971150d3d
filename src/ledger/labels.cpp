#include "ledger/labels.hpp"

#include <string>

namespace labels {

void forget_account(db::Conn& conn, int64_t account_id) {
  conn.execute("DELETE FROM label_links WHERE ref=?", {"a:" + std::to_string(account_id)});
}

std::string ref_of(const db::json& row) {
  auto text = [&](const char* k) -> std::string {
    if (!row.contains(k)) return "";
    const db::json& v = row[k];
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
    if (v.is_number()) return db::json_text(v);
    return "";
  };
  std::string kind = text("kind");
  if (kind == "balance" || kind == "pension" || kind == "account") {
    std::string id = text("account_id");
    return "a:" + (id.empty() ? text("id") : id);
  }
  return "h:" + text("market") + "/" + text("ticker");
}

}  // namespace labels
