// Changing, deleting and putting back entries, and moving trades and shares
// between investment accounts, each with its Undo.
#include <algorithm>
#include <cmath>

#include "core/checks.hpp"
#include "valuation/calc.hpp"
#include "ledger/invacct.hpp"
#include "ledger/ledger.hpp"
#include "ledger/ledger_util.hpp"
#include "text/i18n.hpp"
#include "text/numfmt.hpp"

namespace ledger {

using namespace util;

namespace {

using Holding = std::pair<std::string, std::string>;

// Ids are bound this many at a time, well below SQLite's parameter limit.
constexpr size_t CHUNK = 500;

std::optional<json> stored(db::Conn& conn, std::string_view kind, const json& id) {
  auto r = conn.one("SELECT * FROM " + table_of(kind) + " WHERE id=?", {id});
  if (!r) return std::nullopt;
  return r->object();
}

[[noreturn]] void not_found() { throw checks::Refusal(i18n::t("Entry not found")); }
[[noreturn]] void stale() {
  throw checks::Refusal(i18n::t("This can no longer be undone. Add the entry again instead."));
}

bool valid_kind(std::string_view k) { return !table_of(k).empty(); }

Holding holding_of(const json& row) { return {text(get(row, "market")), text(get(row, "ticker"))}; }

// A whole number from a number or text of digits.
std::optional<int64_t> whole_id(const json& v) {
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (std::isfinite(d) && d == std::floor(d) && std::abs(d) < 9e15) return static_cast<int64_t>(d);
    return std::nullopt;
  }
  if (v.is_string()) {
    std::string s(i18n::strip(v.get<std::string>()));
    if (!s.empty() && s.size() < 19 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::stoll(s);
  }
  return std::nullopt;
}

// The Undo record: `replaces` dropped where it names the row itself.
json entry_record(std::string_view kind, const json& row, json replaces) {
  if (replaces.is_object()) {
    std::string rk = text(get(replaces, "kind"));
    if (!valid_kind(rk)) {
      replaces = nullptr;
    } else {
      auto rid = whole_id(need(replaces, "id"));
      if (!rid) throw checks::Refusal(i18n::t("Vorn could not read this request"));
      if (rk == kind && get(row, "id") == json(*rid))
        replaces = nullptr;
      else
        replaces = {{"kind", rk}, {"id", *rid}};
    }
  } else {
    replaces = nullptr;
  }
  return {{"kind", std::string(kind)}, {"row", row}, {"replaces", replaces}};
}

// Runs `f` for the ids in chunks, each chunk bound as parameters.
template <class F>
void in_chunks(const std::vector<int64_t>& ids, F&& f) {
  for (size_t i = 0; i < ids.size(); i += CHUNK) {
    std::string marks;
    db::Params p;
    for (size_t j = i; j < std::min(ids.size(), i + CHUNK); ++j) {
      marks += marks.empty() ? "?" : ",?";
      p.push_back(ids[j]);
    }
    f(marks, p);
  }
}

std::string account_name(db::Conn& conn, int64_t id) {
  auto names = invacct::names(conn);
  auto it = names.find(id);
  return it == names.end() ? "?" : it->second;
}

std::optional<int64_t> source_of(const json& from_id) {
  if (from_id.is_null() || (from_id.is_string() && from_id.get<std::string>().empty())) return std::nullopt;
  auto v = whole_id(from_id);
  if (!v) throw checks::Refusal(i18n::t("Choose an open investment account"));
  return v;
}

json id_json(const std::optional<int64_t>& v) { return v ? json(*v) : json(nullptr); }

}  // namespace

// ---- Changes ----------------------------------------------------------------------------

json update_entry(db::Conn& conn, std::string_view kind, int64_t id, const json& b) {
  auto old = stored(conn, kind, id);
  if (!old) not_found();
  bool was_trade = kind == "trade";
  Parsed p = parse(conn, b, was_trade ? std::optional<int64_t>(id) : std::nullopt);
  bool is_trade = p.kind == "trade";
  Holding oldh = holding_of(*old);
  bool moves_away = was_trade && (!is_trade || holding_of(p.cols) != oldh);
  int64_t new_id = id;
  detail::write_block(conn, [&] {
    give_account(conn, p);
    Holding newh = is_trade ? holding_of(p.cols) : Holding();
    bool new_ok = !is_trade || never_negative(conn, newh.first, newh.second);
    bool old_ok = !moves_away || never_negative(conn, oldh.first, oldh.second);
    if (p.kind == kind) {
      std::string sets;
      db::Params params;
      for (const auto& [k, v] : p.cols.items()) {
        sets += (sets.empty() ? "" : ", ") + k + "=?";
        params.push_back(v);
      }
      params.push_back(id);
      conn.execute("UPDATE " + table_of(kind) + " SET " + sets + " WHERE id=?", params);
    } else {
      conn.execute("DELETE FROM " + table_of(kind) + " WHERE id=?", {id});
      json cols = p.cols;
      cols["created"] = (*old)["created"];
      new_id = insert(conn, p.kind, cols);
      conn.execute("UPDATE " + table_of(p.kind) + " SET updated=" + std::string(db::NOW_SQL) + " WHERE id=?",
                   {new_id});
    }
    std::string what = i18n::t("This change");
    if (is_trade) guard(conn, newh.first, newh.second, new_ok, what);
    if (moves_away) guard(conn, oldh.first, oldh.second, old_ok, what);
  });
  return {{"ok", true}, {"id", new_id}, {"kind", p.kind}, {"before", {{"kind", std::string(kind)}, {"row", *old}}}};
}

json delete_entry(db::Conn& conn, std::string_view kind, int64_t id) {
  auto old = stored(conn, kind, id);
  if (!old) not_found();
  detail::write_block(conn, [&] {
    bool trade = kind == "trade";
    Holding h = holding_of(*old);
    bool was_ok = !trade || never_negative(conn, h.first, h.second);
    conn.execute("DELETE FROM " + table_of(kind) + " WHERE id=?", {id});
    if (trade) guard(conn, h.first, h.second, was_ok, i18n::t("Deleting this entry"));
  });
  return *old;
}

json restore_entry(db::Conn& conn, std::string_view kind, const json& row_in, const json& replaces_in) {
  if (!valid_kind(kind)) throw checks::Refusal(i18n::t("Unknown kind of entry"));
  if (!row_in.is_object()) throw checks::Refusal(i18n::t("Vorn could not read this request"));
  json rec = entry_record(kind, row_in, replaces_in);
  json row = row_in;
  for (const char* k : {"qty", "price", "fee", "amount", "gross", "withholding"})
    if (row.contains(k) && !row[k].is_null()) checks::finite(row[k], k);
  // Dates go back as the checked day.
  for (const char* k : {"date", "pay_date"})
    if (row.contains(k) && !blank(row[k])) row[k] = checks::past_date(row[k]);
  bool trade = kind == "trade";
  if (trade) {
    if (!is_market(text(get(row, "market")))) throw checks::Refusal(i18n::t("Unknown market"));
    row["ticker"] = clean_ticker(get(row, "ticker"));
  }
  json kept = json::object();
  for (const auto& c : conn.columns(table_of(kind)))
    if (row.contains(c)) kept[c] = row[c];
  if (kept.contains("id") && !whole_id(kept["id"])) throw checks::Refusal(i18n::t("Vorn could not read this request"));
  if (kept.contains("id")) kept["id"] = *whole_id(kept["id"]);

  {
    const json& rp = rec["replaces"];
    std::optional<json> replaced;
    if (rp.is_object()) replaced = stored(conn, rp["kind"].get<std::string>(), rp["id"]);
    std::optional<json> over;
    if (kept.contains("id")) over = stored(conn, kind, kept["id"]);
    // A restore brings back its own entry only: never another live row under
    // the same id, nor a second copy of a row still stored elsewhere.
    if (over && get(*over, "uid") != get(kept, "uid")) stale();
    if (kept.contains("uid") && !kept["uid"].is_null()) {
      auto twin = conn.one("SELECT id FROM " + table_of(kind) + " WHERE uid=?", {kept["uid"]});
      if (twin && (!kept.contains("id") || twin->operator[]("id") != kept["id"])) stale();
    }
    Holding h = trade ? holding_of(kept) : Holding();
    bool over_moves = trade && over && holding_of(*over) != h;
    Holding oh = over_moves ? holding_of(*over) : Holding();
    bool rep_trade = replaced && rp["kind"] == "trade";
    Holding rh = rep_trade ? holding_of(*replaced) : Holding();
    detail::write_block(conn, [&] {
      bool ok1 = !trade || never_negative(conn, h.first, h.second);
      bool ok2 = !over_moves || never_negative(conn, oh.first, oh.second);
      bool ok3 = !rep_trade || never_negative(conn, rh.first, rh.second);
      if (replaced) conn.execute("DELETE FROM " + table_of(rp["kind"].get<std::string>()) + " WHERE id=?", {rp["id"]});
      // Column names are the table's own, read from the database.
      insert(conn, kind, kept, true);
      std::string what = i18n::t("Putting this entry back");
      if (trade) guard(conn, h.first, h.second, ok1, what);
      if (over_moves) guard(conn, oh.first, oh.second, ok2, what);
      if (rep_trade) guard(conn, rh.first, rh.second, ok3, what);
    });
  }
  return {{"ok", true}};
}

// ---- Moving trades ------------------------------------------------------------------------

json move_trades(db::Conn& conn, const json& ids_in, const json& account_id) {
  std::vector<int64_t> ids;
  if (ids_in.is_array())
    for (const auto& v : ids_in) {
      auto id = whole_id(v);
      if (!id) not_found();
      ids.push_back(*id);
    }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  auto target = whole_id(account_id);
  if (!target) throw checks::Refusal(i18n::t("Choose an open investment account"));
  json before = json::array();
  detail::write_block(conn, [&] {
    std::vector<db::Row> found;
    in_chunks(ids, [&](const std::string& marks, const db::Params& p) {
      for (auto& r : conn.all("SELECT id, market, ticker, account_id FROM trades WHERE id IN (" + marks +
                                  ") ORDER BY id",
                              p))
        found.push_back(std::move(r));
    });
    if (found.size() < ids.size()) not_found();
    std::set<Holding> holdings;
    for (const auto& r : found) {
      before.push_back({r["id"], r["account_id"]});
      holdings.emplace(r.str("market"), r.str("ticker"));
    }
    std::map<Holding, bool> was;
    for (const auto& h : holdings) was[h] = never_negative(conn, h.first, h.second);
    invacct::for_trade(conn, "", *target, false);
    std::set<std::string> markets;
    for (const auto& h : holdings) markets.insert(h.first);
    for (const auto& m : markets)
      if (!invacct::suits(conn, *target, m))
        throw checks::Refusal(i18n::t("{name} is not an account for {market}",
                                      {{"name", account_name(conn, *target)}, {"market", invacct::market_name(m)}}));
    in_chunks(ids, [&](const std::string& marks, db::Params p) {
      p.insert(p.begin(), *target);
      conn.execute("UPDATE trades SET account_id=? WHERE id IN (" + marks + ")", p);
    });
    for (const auto& h : holdings) {
      try {
        guard(conn, h.first, h.second, was[h], i18n::t("This change"));
      } catch (const checks::Refusal& e) {
        throw checks::Refusal(std::string(e.what()) + " " + i18n::t("Choose that sale too."));
      }
    }
  });
  detail::hand_out({{"before", before}});
  return before;
}

void put_back_accounts(db::Conn& conn, const json& before) {
  json rec = {{"before", before}};
  if (!before.is_array() || !detail::take(rec)) stale();
  try {
    detail::write_block(conn, [&] {
      std::set<Holding> holdings;
      for (const auto& pr : before) {
        auto r = conn.one("SELECT market, ticker FROM trades WHERE id=?", {pr.at(0)});
        if (r) holdings.emplace(r->str("market"), r->str("ticker"));
      }
      std::map<Holding, bool> was;
      for (const auto& h : holdings) was[h] = never_negative(conn, h.first, h.second);
      for (const auto& pr : before) conn.execute("UPDATE trades SET account_id=? WHERE id=?", {pr.at(1), pr.at(0)});
      for (const auto& h : holdings) guard(conn, h.first, h.second, was[h], i18n::t("Putting this entry back"));
    });
  } catch (...) {
    detail::hand_out(rec);
    throw;
  }
}

// ---- Moving shares ---------------------------------------------------------------------------

std::pair<double, double> figures(db::Conn& conn, std::string_view market, std::string_view ticker) {
  auto w = calc::walk(calc::effective_trades(conn, market, std::nullopt, std::string(ticker)), calc::cost_method(conn));
  return {numfmt::round_half_even(w.cost, 2), numfmt::round_half_even(w.realized, 2)};
}

json move_shares(db::Conn& conn, std::string_view market, std::string_view ticker, const json& from_in,
                 const json& to_in, const json& qty_in) {
  double qty = checks::finite(qty_in, i18n::N("Quantity"));
  std::optional<int64_t> from = source_of(from_in);
  auto to = whole_id(to_in);
  if (!to) throw checks::Refusal(i18n::t("Choose an open investment account"));
  if (qty <= 0) throw checks::Refusal(i18n::t("Quantity must be more than 0"));
  if (from && *from == *to) throw checks::Refusal(i18n::t("Choose two different accounts"));
  std::string mk(market), tk(ticker);
  json answer;
  detail::write_block(conn, [&] {
    invacct::for_trade(conn, mk, *to, false);
    if (!invacct::suits(conn, *to, mk))
      throw checks::Refusal(i18n::t("{name} is not an account for {market}",
                                    {{"name", account_name(conn, *to)}, {"market", invacct::market_name(mk)}}));
    std::map<int64_t, double> eff;
    double held = 0.0;
    for (const auto& t : calc::effective_trades(conn, mk, std::nullopt, tk)) {
      if (opt_id(t["account_id"]) != from) continue;
      eff[t["id"].get<int64_t>()] = t["qty"].get<double>();
      held += t["qty"].get<double>();
    }
    if (qty > held + checks::DUST)
      throw checks::Refusal(i18n::t("That account holds {held} {ticker}", {{"held", numfmt::q(held)}, {"ticker", tk}}));
    auto before = figures(conn, mk, tk);
    json undo = json::array();
    if (qty >= held - checks::DUST) {
      std::vector<int64_t> ids;
      for (const auto& r : conn.all("SELECT id FROM trades WHERE market=? AND ticker=? AND account_id IS ? ORDER BY id",
                                    {mk, tk, id_json(from)}))
        ids.push_back(r.integer("id"));
      in_chunks(ids, [&](const std::string& marks, db::Params p) {
        p.insert(p.begin(), *to);
        conn.execute("UPDATE trades SET account_id=? WHERE id IN (" + marks + ")", p);
      });
      if (figures(conn, mk, tk) != before)
        throw checks::Refusal(i18n::t(
            "This move would change the holding's cost, because {name} already holds {ticker} from before. Choose "
            "the entries to move in the Ledger.",
            {{"name", account_name(conn, *to)}, {"ticker", tk}}));
      for (int64_t id : ids) undo.push_back({{"id", id}, {"new", nullptr}});
      answer = {{"ok", true}, {"undo", undo}, {"from", id_json(from)}, {"all", true}};
      return;
    }
    auto buys = conn.all(
        "SELECT * FROM trades WHERE market=? AND ticker=? AND account_id IS ? AND qty>0 ORDER BY date DESC, id DESC",
        {mk, tk, id_json(from)});
    double left = qty;
    bool was_ok = never_negative(conn, mk, tk);
    for (const auto& r : buys) {
      if (left <= checks::DUST) break;
      int64_t id = r.integer("id");
      double q = r.num("qty");
      auto it = eff.find(id);
      double factor = it == eff.end() || it->second == 0.0 ? 1.0 : it->second / q;
      double taken = std::min(left, q * factor);
      left -= taken;
      double part = taken / factor;
      if (part >= q - checks::DUST) {
        conn.execute("UPDATE trades SET account_id=? WHERE id=?", {*to, id});
        undo.push_back({{"id", id}, {"qty", q}, {"new", nullptr}});
        continue;
      }
      double fee = r["fee"].is_number() ? r.num("fee") : 0.0;
      conn.execute("UPDATE trades SET qty=?, fee=? WHERE id=?", {q - part, fee * (q - part) / q, id});
      // A split is no edit of the purchase: it keeps its stamp.
      conn.execute("UPDATE trades SET updated=? WHERE id=?", {r["updated"], id});
      json copy = r.object();
      for (const char* k : {"id", "uid", "updated"}) copy.erase(k);
      copy["qty"] = part;
      copy["fee"] = fee * part / q;
      copy["account_id"] = *to;
      int64_t nid = insert(conn, "trade", copy);
      undo.push_back({{"id", id}, {"qty", q}, {"fee", fee}, {"new", nid}});
    }
    if (left > checks::DUST)
      throw checks::Refusal(
          i18n::t("That account holds {held} {ticker}", {{"held", numfmt::q(qty - left)}, {"ticker", tk}}));
    guard(conn, mk, tk, was_ok, i18n::t("This move"));
    if (figures(conn, mk, tk) != before)
      throw checks::Refusal(i18n::t(
          "Moving only part of it would change its cost, because an earlier sale stays behind in that account. Move "
          "all {held} shares, or choose the entries to move in the Ledger.",
          {{"held", numfmt::q(held)}}));
    answer = {{"ok", true}, {"undo", undo}, {"from", id_json(from)}};
  });
  detail::hand_out({{"undo", answer["undo"]}, {"from", answer["from"]}});
  return answer;
}

void unmove_shares(db::Conn& conn, const json& undo, const json& from_id) {
  json rec = {{"undo", undo}, {"from", from_id}};
  if (!undo.is_array() || !detail::take(rec)) stale();
  try {
    std::optional<int64_t> from = source_of(from_id);
    detail::write_block(conn, [&] {
      std::set<Holding> holdings;
      for (const auto& s : undo) {
        auto r = conn.one("SELECT market, ticker, qty FROM trades WHERE id=?", {s.at("id")});
        // The rows the move names must still be as it left them.
        if (!r) stale();
        const json& nid = get(s, "new");
        if (!nid.is_null() && nid != json(0)) {
          auto n = conn.one("SELECT qty FROM trades WHERE id=?", {nid});
          if (!n || std::abs(n->num("qty") + r->num("qty") - get(s, "qty").get<double>()) > checks::DUST) stale();
        }
        holdings.emplace(r->str("market"), r->str("ticker"));
      }
      std::map<Holding, bool> was;
      for (const auto& h : holdings) was[h] = never_negative(conn, h.first, h.second);
      for (const auto& s : undo) {
        const json& nid = get(s, "new");
        if (!nid.is_null() && nid != json(0)) {
          conn.execute("DELETE FROM trades WHERE id=?", {nid});
          const json& fee = get(s, "fee");
          json stamp = conn.scalar("SELECT updated FROM trades WHERE id=?", {s.at("id")});
          conn.execute("UPDATE trades SET qty=?, fee=? WHERE id=?",
                       {s.at("qty"), fee.is_number() ? fee : json(0.0), s.at("id")});
          conn.execute("UPDATE trades SET updated=? WHERE id=?", {stamp, s.at("id")});
        } else {
          conn.execute("UPDATE trades SET account_id=? WHERE id=?", {id_json(from), s.at("id")});
        }
      }
      for (const auto& h : holdings) guard(conn, h.first, h.second, was[h], i18n::t("Putting this entry back"));
    });
  } catch (...) {
    detail::hand_out(rec);
    throw;
  }
}

}  // namespace ledger
