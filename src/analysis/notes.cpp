// Saving a holding's note: why it was bought and a day to look again.
#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>

#include "analysis/holdinfo.hpp"
#include "core/checks.hpp"
#include "ledger/accounts.hpp"
#include "text/i18n.hpp"

namespace notes {

namespace {

constexpr std::array<std::string_view, 5> MARKETS = {"TR", "US", "CR", "EB", "FN"};

std::string text_of(const db::json& v) {
  if (v.is_null()) return {};
  if (v.is_string()) return v.get<std::string>();
  return v.dump();
}

}  // namespace

db::json save(db::Conn& conn, std::string_view market, std::string_view ticker_in, const db::json& b,
              std::optional<std::string> today) {
  if (std::find(MARKETS.begin(), MARKETS.end(), market) == MARKETS.end())
    throw checks::Refusal(i18n::t("Notes are kept for holdings of TR, US, CR, EB and FN"));
  const std::string day = today ? *today : checks::iso(checks::today());
  std::string ticker(ticker_in);
  for (auto& c : ticker) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string reason = accounts::squash(text_of(b.is_object() ? b.value("reason", db::json()) : db::json()), 500);
  const std::string look(i18n::strip(text_of(b.is_object() ? b.value("look_on", db::json()) : db::json())));
  if (!look.empty()) {
    bool form = look.size() == 10 && look[4] == '-' && look[7] == '-';
    for (size_t i = 0; i < look.size() && form; ++i)
      if (i != 4 && i != 7) form = std::isdigit(static_cast<unsigned char>(look[i]));
    if (!form) throw checks::Refusal(i18n::t("Give the date to look again as YYYY-MM-DD"));
    const checks::Day d{std::chrono::year{std::stoi(look.substr(0, 4))},
                        std::chrono::month{static_cast<unsigned>(std::stoi(look.substr(5, 2)))},
                        std::chrono::day{static_cast<unsigned>(std::stoi(look.substr(8, 2)))}};
    if (!d.ok()) throw checks::Refusal(i18n::t("{look} is not a real date", {{"look", look}}));
  }
  const std::string mk(market);
  try {
    if (reason.empty() && look.empty()) {
      conn.execute("DELETE FROM holding_notes WHERE market=? AND ticker=?", {mk, ticker});
      conn.commit();
      return nullptr;
    }
    const db::json old = get(conn, mk, ticker);
    const bool same = old.is_object() && old["reason"] == reason;
    const db::json price = conn.scalar("SELECT price FROM quotes WHERE market=? AND symbol=?", {mk, ticker});
    conn.execute(
        "INSERT OR REPLACE INTO holding_notes(market, ticker, reason, look_on, set_on, price_then, updated) "
        "VALUES(?,?,?,?,?,?,?)",
        {mk, ticker, reason, look.empty() ? db::json(nullptr) : db::json(look), same ? old["set_on"] : db::json(day),
         same ? old["price_then"] : price, day});
    conn.commit();
  } catch (...) {
    conn.rollback();
    throw;
  }
  return get(conn, mk, ticker);
}

}  // namespace notes
