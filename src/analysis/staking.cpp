#include "analysis/staking.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>

#include "text/i18n.hpp"
#include "valuation/calc.hpp"

namespace staking {

namespace {

std::string upper(std::string_view t) {
  std::string s(i18n::strip(t));
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The yield as a fraction, or null for none given.
json read_apy(const json& v) {
  if (v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty())) return nullptr;
  double x;
  if (v.is_number()) {
    x = v.get<double>();
  } else if (v.is_string()) {
    const std::optional<double> d = checks::decimal(v.get<std::string>());
    if (!d) throw checks::Refusal(i18n::t("Yield must be a number"));
    x = *d;
  } else {
    throw checks::Refusal(i18n::t("Yield must be a number"));
  }
  if (!(x >= 0 && x <= 2)) throw checks::Refusal(i18n::t("Yield must be between 0% and 200% a year"));
  return x;
}

bool held(db::Conn& conn, const std::string& ticker) {
  const json pos = calc::positions(conn, "CR");
  for (const json& o : pos["open"])
    if (o["ticker"].is_string() && o["ticker"].get<std::string>() == ticker) return true;
  return false;
}

}  // namespace

json set_staking(db::Conn& conn, std::string_view ticker_in, const json& enabled, const json& apy_in,
                 std::optional<checks::Day> today) {
  const std::string ticker = upper(ticker_in);
  // Only a JSON boolean switches: the text "false" must never switch it on.
  if (!enabled.is_boolean()) throw checks::Refusal(i18n::t("Staking is switched with true or false"));
  const bool on = enabled.get<bool>();
  if (!held(conn, ticker)) throw checks::Refusal(i18n::t("Staking can only be switched on for a coin you hold"));
  const json apy = read_apy(apy_in);
  try {
    if (on)
      conn.execute(
          "INSERT INTO staking(ticker,enabled,since,apy,last_ack) VALUES(?,1,?,?,NULL) ON CONFLICT(ticker) DO UPDATE SET "
          "since=CASE WHEN staking.enabled=1 THEN staking.since ELSE excluded.since END, enabled=1, "
          "apy=COALESCE(excluded.apy, staking.apy)",
          {ticker, checks::iso(today ? *today : checks::today()), apy});
    else
      conn.execute("INSERT INTO staking(ticker,enabled) VALUES(?,0) ON CONFLICT(ticker) DO UPDATE SET enabled=0", {ticker});
    conn.commit();
  } catch (...) {
    conn.rollback();
    throw;
  }
  return {{"ok", true}};
}

json set_apy(db::Conn& conn, std::string_view ticker, const json& apy) {
  auto r = conn.one("SELECT enabled FROM staking WHERE ticker=?", {upper(ticker)});
  if (!r || r->integer("enabled") == 0) throw checks::Refusal(i18n::t("Switch staking on for this coin first"));
  return set_staking(conn, ticker, true, apy);
}

json pending(db::Conn& conn, std::optional<checks::Day> today_in) {
  const checks::Day today = today_in ? *today_in : checks::today();
  json out = json::array();
  const json list = listing(conn);
  if (list.empty()) return out;
  const auto quotes = calc::quotes(conn, "CR");
  const std::vector<json> trades = calc::effective_trades(conn, "CR");
  std::map<std::string, std::string> last_reward;
  for (const json& t : trades) {
    const json inc = t.value("income", json(nullptr));
    if (!(inc.is_number() ? inc.get<double>() != 0 : inc.is_boolean() && inc.get<bool>())) continue;
    std::string& top = last_reward[t["ticker"].get<std::string>()];
    top = std::max(top, t["date"].get<std::string>());
  }
  std::vector<std::pair<int64_t, json>> due;
  for (const json& s : list) {
    const std::string tk = s["ticker"].get<std::string>();
    std::string ref;
    for (const json& v : {s["since"], last_reward.count(tk) ? json(last_reward[tk]) : json(nullptr), s["last_ack"]})
      if (v.is_string() && !v.get<std::string>().empty()) ref = std::max(ref, v.get<std::string>());
    if (ref.empty()) continue;
    const int64_t days =
        (std::chrono::sys_days(today) - std::chrono::sys_days(checks::day(ref.substr(0, 10)))).count();
    if (days < REMIND_DAYS) continue;
    double qty = 0;
    for (const json& t : trades)
      if (t["ticker"] == tk && t["date"].get<std::string>() <= ref) qty += t["qty"].is_number() ? t["qty"].get<double>() : 0;
    const double apy = s["apy"].is_number() ? s["apy"].get<double>() : 0.0;
    const json est = apy != 0 ? json(qty * apy * double(days) / 365) : json(nullptr);
    auto q = quotes.find(tk);
    const json price = q != quotes.end() && q->second.is_number() ? q->second : json(nullptr);
    json value = nullptr;
    if (est.is_number() && est.get<double>() != 0 && price.is_number() && price.get<double>() != 0)
      value = est.get<double>() * price.get<double>();
    due.push_back({days, {{"ticker", tk}, {"since", ref}, {"days", days}, {"apy", s["apy"]}, {"est_qty", est},
                          {"price", price}, {"est_value", value}}});
  }
  std::stable_sort(due.begin(), due.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (auto& [d, r] : due) out.push_back(std::move(r));
  return out;
}

json ack(db::Conn& conn, std::string_view ticker, std::optional<checks::Day> today) {
  try {
    conn.execute("UPDATE staking SET last_ack=? WHERE ticker=?",
                 {checks::iso(today ? *today : checks::today()), upper(ticker)});
    conn.commit();
  } catch (...) {
    conn.rollback();
    throw;
  }
  return {{"ok", true}};
}

}  // namespace staking
