// Removing several chosen rows of the Ledger at once.
#include <cmath>

#include "core/db_batch.hpp"
#include "ledger/accounts.hpp"
#include "ledger/ledger.hpp"
#include "ledger/undo_notes.hpp"
#include "text/i18n.hpp"

namespace ledger {

namespace {

// A row's id: absent, null, 0 and the empty text give 0, which no row has.
int64_t row_id(const json& v) {
  if (v.is_null()) return 0;
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (std::isfinite(d) && d == std::floor(d) && std::abs(d) < 9e15) return static_cast<int64_t>(d);
  } else if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    if (s.empty()) return 0;
    if (s.size() < 19 && s.find_first_not_of("0123456789") == std::string::npos) return std::stoll(s);
  }
  throw checks::Refusal(i18n::t("That isn't a number"));
}

}  // namespace

json delete_rows(db::Conn& conn, const json& rows) {
  json done = json::array();
  undo_notes::Hold hold;
  {
    db::Batch batch(conn);
    for (const auto& r : rows) {
      if (!r.is_object()) continue;
      json k = r.value("kind", json());
      std::string kind = k.is_string() ? k.get<std::string>() : "";
      bool ledger_kind = kind == "trade" || kind == "dividend" || kind == "fee";
      if (kind != "account" && !ledger_kind) continue;
      int64_t id = row_id(r.value("id", json()));
      json row = kind == "account" ? accounts::delete_entry(conn, id) : delete_entry(conn, kind, id);
      done.push_back({{"kind", kind}, {"row", std::move(row)}});
    }
    batch.commit();
  }
  hold.keep();
  return done;
}

}  // namespace ledger
