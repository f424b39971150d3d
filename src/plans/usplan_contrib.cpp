// US retirement plans: the contribution record of a Deposit booked on the
// entry form.
#include "plans/usplan.hpp"

#include "ledger/accounts.hpp"

namespace usplan {

using json = db::json;

void note_contrib(db::Conn& conn, int64_t tx_id, int64_t account_id, const db::json& b, const std::string& date) {
  auto member = [&](const char* k) -> std::string {
    auto it = b.find(k);
    return it != b.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  std::string who = member("us_who");
  if (who != "employer" && who != "rollover") who = "you";
  auto rec = conn.one("SELECT kind FROM ret_plans WHERE account_id=? AND country='US'", {account_id});
  std::string plan = rec ? rec->str("kind") : "";
  std::string own_tax = "pre";
  for (const auto& p : accounts::US_PLANS)
    if (p.code == plan) own_tax = std::string(p.tax);
  std::string tax = member("us_tax");
  if (tax != "pre" && tax != "roth") tax = who == "employer" && own_tax == "roth" ? "pre" : own_tax;
  int year = std::stoi(date.substr(0, 4));
  // An IRA paid from 1 January to 15 April may count for the year before.
  if ((plan == "IRA" || plan == "ROTHIRA") && date.substr(5, 5) <= "04-15" &&
      (member("us_year") == std::to_string(year - 1) || b.value("us_year", json()) == json(year - 1)))
    --year;
  conn.execute("INSERT OR REPLACE INTO us_contrib(tx_id, who, tax, tax_year) VALUES(?,?,?,?)",
               {tx_id, who, tax, year});
}

}  // namespace usplan
