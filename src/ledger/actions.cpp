#include "ledger/actions.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/checks.hpp"
#include "ledger/accounts_util.hpp"
#include "valuation/calc.hpp"
#include "ledger/ledger.hpp"
#include "text/i18n.hpp"

namespace actions {

namespace {

using accounts::util::field;
using accounts::util::text_of;

std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The later of a trade's day and the day its stored figures are adjusted through.
std::string basis_day(const json& t) {
  std::string from = t.value("date", "").substr(0, 10);
  const json& a = t.contains("adjusted_through") ? t["adjusted_through"] : json();
  std::string adj = a.is_string() ? a.get<std::string>().substr(0, 10) : "";
  return adj > from ? adj : from;
}

void keeps_sales_covered(db::Conn& conn, const std::string& mk, const std::string& tk, bool was_ok) {
  if (was_ok && !ledger::never_negative(conn, mk, tk))
    throw checks::Refusal(i18n::t("This would leave a later sale of {tk} larger than what its account held",
                                  {{"tk", tk}}));
}

}  // namespace

json traded(db::Conn& conn) {
  json out = {{"TR", json::array()}, {"US", json::array()}};
  for (const auto& r : conn.all("SELECT DISTINCT market, ticker FROM trades WHERE market IN ('TR','US') AND "
                                "ticker<>'' ORDER BY market, ticker"))
    out[r.str("market")].push_back(r.str("ticker"));
  return out;
}

json check(db::Conn& conn, const json& b, std::optional<std::string> today) {
  std::string day = today ? today->substr(0, 10) : checks::iso(checks::today());
  std::string market = accounts::util::text(field(b, "market"));
  if (std::find(MARKETS.begin(), MARKETS.end(), market) == MARKETS.end())
    throw checks::Refusal(i18n::t("Splits and bonus issues are kept for TR and US stocks"));
  std::string ticker = upper(std::string(i18n::strip(text_of(field(b, "ticker")))));
  if (ticker.empty()) throw checks::Refusal(i18n::t("Choose the holding"));
  double ratio = checks::finite(field(b, "ratio"), i18n::N("the ratio"));
  if (ratio <= 0 || ratio == 1)
    throw checks::Refusal(
        i18n::t("Check the ratio: new shares per old share, such as 2 for a 100% bonus issue or 0.1 for a "
                "1-for-10 reverse split"));
  std::string date =
      checks::iso_date(field(b, "date"), i18n::N("the effective date"));
  if (date > day)
    throw checks::Refusal(
        i18n::t("{d} has not come yet. Add the action on or after its effective date", {{"d", date}}));
  if (!conn.one("SELECT 1 FROM trades WHERE market=? AND ticker=? LIMIT 1", {market, ticker}))
    throw checks::Refusal(i18n::t("You have no trades in {tk} on the {mk} market, so there is nothing to adjust",
                                  {{"tk", ticker}, {"mk", market}}));
  if (conn.one("SELECT 1 FROM corporate_actions WHERE market=? AND ticker=? AND date=?", {market, ticker, date}))
    throw checks::Refusal(i18n::t("{tk} already has an action on {d}", {{"tk", ticker}, {"d", date}}));
  std::string note = accounts::util::cut(i18n::strip(text_of(field(b, "note"))), 200);
  return {{"market", market}, {"ticker", ticker}, {"date", date}, {"ratio", ratio}, {"note", note}};
}

void scale_closes(db::Conn& conn, std::string_view market, std::string_view ticker, std::string_view day,
                  double factor) {
  conn.execute("UPDATE price_history SET close=close*? WHERE market=? AND symbol=? AND date<?",
               {factor, std::string(market), std::string(ticker), std::string(day)});
}

namespace {

// A settings row holding a JSON object; anything else reads as {}.
json setting_object(db::Conn& conn, const char* key) {
  json v = json::parse(db::get_setting(conn, key).value_or("{}"), nullptr, false);
  return v.is_object() ? v : json::object();
}

// Whether `n` is the note of the split of `ratio` on `day`; a note of any
// other shape is no note.
bool note_of(const json& n, std::string_view day, double ratio) {
  if (!n.is_object()) return false;
  auto d = n.find("day"), r = n.find("ratio");
  return d != n.end() && d->is_string() && d->get_ref<const std::string&>() == day && r != n.end() &&
         r->is_number() && std::fabs(r->get<double>() - ratio) <= 1e-12 * ratio;
}

// The jump test and the rescale it calls for, without any note.
bool rescale_by_jump(db::Conn& conn, std::string_view market, std::string_view ticker, std::string_view day,
                     double ratio, bool removed) {
  db::Params key = {std::string(market), std::string(ticker), std::string(day)};
  json c0 = conn.scalar(
      "SELECT close FROM price_history WHERE market=? AND symbol=? AND date<? AND close>0 ORDER BY date DESC LIMIT 1",
      key);
  if (!c0.is_number()) return false;
  json c1 = conn.scalar(
      "SELECT close FROM price_history WHERE market=? AND symbol=? AND date>=? AND close>0 ORDER BY date LIMIT 1",
      key);
  // A jump is a move nearer, on a log scale, to the ratio than to no move;
  // with no close from the day on, nothing contradicts the split.
  bool jumps = true;
  if (c1.is_number()) {
    double move = std::log(c0.get<double>() / c1.get<double>());
    jumps = std::abs(move - std::log(ratio)) < std::abs(move);
  }
  if (removed == jumps) return false;
  scale_closes(conn, market, ticker, day, removed ? ratio : 1.0 / ratio);
  return true;
}

}  // namespace

bool rescale_closes(db::Conn& conn, std::string_view market, std::string_view ticker, std::string_view day,
                    double ratio, bool removed) {
  if (!(ratio > 0) || ratio == 1 || !std::isfinite(ratio)) return false;
  if (std::fabs(std::log(ratio)) < SURE) {
    forget_closes(conn, market, ticker);
    return true;
  }
  const std::string series = std::string(market) + ":" + std::string(ticker);
  json scaled = setting_object(conn, SCALED);
  json notes = scaled.contains(series) && scaled[series].is_array() ? scaled[series] : json::array();
  if (removed) {
    // The newest note of this very split says what adding it did. Without
    // one (an action older than the notes) the jump test decides.
    for (size_t i = notes.size(); i-- > 0;) {
      if (!note_of(notes[i], day, ratio)) continue;
      auto a = notes[i].find("applied");
      const bool applied = a != notes[i].end() && *a == true;
      notes.erase(notes.begin() + static_cast<std::ptrdiff_t>(i));
      if (notes.empty()) scaled.erase(series);
      else scaled[series] = notes;
      db::set_setting(conn, SCALED, scaled.dump());
      if (applied) scale_closes(conn, market, ticker, day, ratio);
      return applied;
    }
    return rescale_by_jump(conn, market, ticker, day, ratio, true);
  }
  const bool changed = rescale_by_jump(conn, market, ticker, day, ratio, false);
  // A note of the same split left over (its action gone with the data) is
  // replaced, so a later removal reads what this add did.
  json kept = json::array();
  for (const auto& n : notes)
    if (!note_of(n, day, ratio)) kept.push_back(n);
  kept.push_back({{"day", std::string(day)}, {"ratio", ratio}, {"applied", changed}});
  scaled[series] = kept;
  db::set_setting(conn, SCALED, scaled.dump());
  return changed;
}

void forget_closes(db::Conn& conn, std::string_view market, std::string_view ticker) {
  conn.execute("DELETE FROM price_history WHERE market=? AND symbol=?", {std::string(market), std::string(ticker)});
  const std::string series = std::string(market) + ":" + std::string(ticker);
  json tried = setting_object(conn, "ph_tried");
  tried.erase(series);
  db::set_setting(conn, "ph_tried", tried.dump());
  // The closes are gone, so no earlier rescale is left to undo.
  json scaled = setting_object(conn, SCALED);
  if (scaled.erase(series)) db::set_setting(conn, SCALED, scaled.dump());
}

namespace detail {

std::vector<std::string> affected(db::Conn& conn, const json& a) {
  std::vector<std::string> out;
  for (const auto& r : conn.all("SELECT date, qty, adjusted_through FROM trades WHERE market=? AND ticker=? AND "
                                "MAX(substr(date,1,10), COALESCE(adjusted_through, substr(date,1,10))) < ? "
                                "ORDER BY date",
                                {a["market"], a["ticker"], a["date"]}))
    out.push_back(r.str("date").substr(0, 10));
  return out;
}

}  // namespace detail

json preview(db::Conn& conn, const json& b, std::optional<std::string> today) {
  json a = check(conn, b, today);
  auto days = detail::affected(conn, a);
  std::string date = a["date"];
  double now = 0.0, before = 0.0;
  for (const auto& t : calc::effective_trades(conn, a["market"].get<std::string>(), std::nullopt,
                                              a["ticker"].get<std::string>())) {
    double q = t["qty"].get<double>();
    now += q;
    if (basis_day(t) < date) before += q;
  }
  json out = a;
  out["trades"] = days.size();
  out["first"] = days.empty() ? json(nullptr) : json(days.front());
  out["last"] = days.empty() ? json(nullptr) : json(days.back());
  out["qty_now"] = now;
  out["qty_after"] = now + (a["ratio"].get<double>() - 1) * before;
  return out;
}

json add(db::Conn& conn, const json& b, std::optional<std::string> today, std::optional<std::string> uid) {
  json a = check(conn, b, today);
  std::string mk = a["market"], tk = a["ticker"], date = a["date"];
  double ratio = a["ratio"];
  std::string u = uid && !uid->empty() ? *uid : splits::uid(mk, tk, date);
  int64_t id = 0;
  ledger::detail::write_block(conn, [&] {
    bool was_ok = ledger::never_negative(conn, mk, tk);
    conn.execute("INSERT INTO corporate_actions(market,ticker,date,ratio,note,uid) VALUES(?,?,?,?,?,?)",
                 {mk, tk, date, ratio, a["note"], u});
    id = conn.last_insert_rowid();
    keeps_sales_covered(conn, mk, tk, was_ok);
    rescale_closes(conn, mk, tk, date, ratio);
  });
  json out = {{"ok", true}, {"id", id}};
  out.update(a);
  return out;
}

json remove(db::Conn& conn, const json& id_, bool ask_again) {
  std::optional<int64_t> id;
  if (id_.is_number_integer()) {
    id = id_.get<int64_t>();
  } else if (id_.is_string()) {
    const std::string& s = id_.get_ref<const std::string&>();
    if (!s.empty() && s.size() < 19 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
      id = std::stoll(s);
  }
  auto row = id ? conn.one("SELECT * FROM corporate_actions WHERE id=?", {*id}) : std::nullopt;
  if (!row) throw checks::Refusal(i18n::t("That action no longer exists"));
  json r = row->object();
  std::string mk = row->str("market"), tk = row->str("ticker"), date = row->str("date");
  ledger::detail::write_block(conn, [&] {
    bool was_ok = ledger::never_negative(conn, mk, tk);
    conn.execute("DELETE FROM corporate_actions WHERE id=?", {*id});
    keeps_sales_covered(conn, mk, tk, was_ok);
    rescale_closes(conn, mk, tk, date, row->num("ratio"), true);
  });
  if (!ask_again) {
    splits::forgotten(conn, r);
    if (conn.in_transaction()) conn.commit();
  }
  return {{"ok", true},
          {"deleted",
           {{"market", r["market"]}, {"ticker", r["ticker"]}, {"date", r["date"]}, {"ratio", r["ratio"]},
            {"note", r["note"]}}}};
}

}  // namespace actions

namespace splits {

std::string uid(std::string_view market, std::string_view ticker, std::string_view date) {
  std::string text = "split:" + std::string(market) + ":" + std::string(ticker) + ":" + std::string(date);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(text.data(), text.size(), md, &n, EVP_md5(), nullptr);
  char out[2 * EVP_MAX_MD_SIZE + 1] = {};
  for (unsigned i = 0; i < n; ++i) std::snprintf(out + 2 * i, 3, "%02x", md[i]);
  return out;
}

void forgotten(db::Conn& conn, const db::json& row) {
  auto str = [&](const char* k) { return row.contains(k) && row[k].is_string() ? row[k].get<std::string>() : ""; };
  std::string mk = str("market"), tk = str("ticker"), date = str("date");
  if (str("uid") != uid(mk, tk, date)) return;
  conn.execute("INSERT OR REPLACE INTO alert_dismissed(key, ts) VALUES(?,?)",
               {"split_confirm:" + mk + ":" + tk + ":" + date, checks::stamp()});
}

}  // namespace splits
