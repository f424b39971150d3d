// Sale money kept at the broker: while no account pays for a market, its sale
// and dividend money stays in the broker cash account of its currency and pays
// for later buys as far as it reaches. Worked out from the ledger on every
// call, one walk in date order per broker cash kind; never stored.
#include <algorithm>
#include <cmath>

#include "core/cache.hpp"
#include "core/db_cursor.hpp"
#include "ledger/accounts.hpp"
#include "ledger/accounts_util.hpp"
#include "ledger/invacct.hpp"
#include "text/numfmt.hpp"

namespace accounts {

using namespace util;

namespace {

struct Event {
  std::string day;
  int order;  // 0 money in and own entries, 1 money out
  double amount;
  bool emit;
  std::string_view what;  // a literal
  std::string ticker;
};

// The settle running on this thread and its walk.
struct SettlingSlot {
  db::Conn* conn = nullptr;
  std::shared_ptr<const KeptRows> walk;
};
thread_local SettlingSlot settling_slot;
// The slots of the settles this one runs inside, innermost last.
thread_local std::vector<SettlingSlot> settling_outer;

std::optional<json> decoded(db::Conn& conn, std::string_view key) {
  auto v = db::get_setting(conn, key);
  if (!v || v->empty()) return std::nullopt;
  json j = json::parse(*v, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

double n(const json& v) { return v.is_number() ? v.get<double>() : 0.0; }

bool has_key(const Pays& p, std::string_view k) {
  return std::any_of(p.begin(), p.end(), [&](const auto& e) { return e.first == k; });
}

// Broker cash kind -> its events, kinds in the order first met.
using EventMap = std::vector<std::pair<std::string, std::vector<Event>>>;

std::vector<Event>& events_of(EventMap& m, std::string_view kind) {
  for (auto& [k, ev] : m)
    if (k == kind) return ev;
  m.emplace_back(std::string(kind), std::vector<Event>{});
  return m.back().second;
}

EventMap kept_events(db::Conn& conn, const Pays& P, std::optional<int64_t> skip_trade) {
  std::set<std::string> eur;
  for (const auto& r : conn.all("SELECT ticker FROM bonds WHERE currency='EUR'")) eur.insert(r.str("ticker"));
  const std::string since = kept_from(conn).value_or("");
  auto kind_of_asset = [&](const std::string& m, const std::string& tk) -> std::string_view {
    std::string_view cur = (m == "TR" || m == "FN") ? "TRY" : (m == "EB" && eur.count(tk)) ? "EUR" : "USD";
    return lookup(KEPT_TYPE, cur);
  };
  auto before_start = [&](const db::Row& r) { return !since.empty() && r.str("created") <= since; };
  EventMap out;

  // Every trade of the ledger: read in place, no Row per trade. Not counted
  // first: a count reads the whole table once more.
  auto n_at = [](const db::Cursor& c, int i) { return c.is_number(i) ? c.num(i) : 0.0; };
  db::Cursor t(conn,
               "SELECT id, market, ticker, date, qty, price, fee, tax, account_id, created FROM trades "
               "WHERE COALESCE(income,0)=0 AND COALESCE(moved,0)=0 AND NOT (qty<0 AND COALESCE(cash_out,0)=1) "
               "ORDER BY id");
  while (t.next()) {
    std::string m = t.str(1);
    if (link_kind(m).empty() || has_key(P, m)) continue;
    std::string ticker = t.str(2);
    std::string_view kind = kind_of_asset(m, ticker);
    if (kind.empty() || (skip_trade && t.integer(0) == *skip_trade)) continue;
    if (t.is_number(8) && has_key(P, "a" + std::to_string(t.integer(8)))) continue;
    if (!since.empty() && t.str(9) <= since) continue;
    double amount = -n_at(t, 4) * n_at(t, 5) - n_at(t, 6) - n_at(t, 7);
    events_of(out, kind).push_back({first_chars(t.str(3), 10), amount > 0 ? 0 : 1, amount, true,
                                    amount > 0 ? "sale" : "buy", std::move(ticker)});
  }

  std::optional<invacct::Payouts> payouts;
  conn.each(
      "SELECT market, ticker, pay_date, amount, split, created FROM dividends WHERE source='manual' "
      "AND pay_date IS NOT NULL AND pay_date<>'' ORDER BY id",
      {}, [&](const db::Row& d) {
        std::string m = d.str("market"), tk = d.str("ticker");
        std::string_view kind = kind_of_asset(m, tk);
        if (kind.empty() || link_kind(m).empty() || before_start(d)) return;
        if (!payouts) payouts.emplace(conn);
        std::string day = first_chars(d.str("pay_date"), 10);
        for (const auto& [acct, share] : payouts->shares(m, tk, d.str("pay_date"), d["split"])) {
          double amount = n(d["amount"]) * share;
          if (has_key(P, m) || (acct && has_key(P, "a" + std::to_string(*acct))) || amount == 0) continue;
          events_of(out, kind).push_back({day, 0, amount, true, "dividend", tk});
        }
      });

  for (auto& entry : out) {
    auto acc = linked_account(conn, entry.first);
    if (!acc) continue;
    auto& ev = entry.second;
    conn.each("SELECT date, amount FROM account_tx WHERE account_id=? ORDER BY id", {(*acc)["id"]},
              [&](const db::Row& r) { ev.push_back({first_chars(r.str("date"), 10), 0, n(r["amount"]), false, "", ""}); });
  }
  return out;
}

KeptRows saved_walk_fresh(db::Conn& conn) { return detail::walk(conn, nullptr, std::nullopt); }

const auto SAVED_WALK = cache::memo("accounts.saved_walk", &saved_walk_fresh);

}  // namespace

bool kept_on(db::Conn& conn) {
  auto v = decoded(conn, "sale_cash");
  return !(v && v->is_string() && v->get<std::string>() == "off");
}

std::optional<std::string> kept_from(db::Conn& conn) {
  auto v = decoded(conn, "sale_cash_from");
  if (!v || !v->is_string()) return std::nullopt;
  std::string s = v->get<std::string>();
  if (s.size() < 10) return std::nullopt;
  return s.size() == 10 ? s + "T00:00:00" : s;
}

namespace detail {

KeptRows walk(db::Conn& conn, const Pays* p, std::optional<int64_t> skip_trade) {
  KeptRows out;
  if (!kept_on(conn)) return out;
  Pays own;
  if (!p) {
    own = pays(conn);
    p = &own;
  }
  EventMap events = kept_events(conn, *p, skip_trade);
  size_t count = 0;
  for (const auto& e : events) count += e.second.size();
  out.reserve(count);
  for (auto& [kind, ev] : events) {
    auto acc = linked_account(conn, kind);
    FlowKey k = acc ? FlowKey{acc->integer("id")} : FlowKey{kind};
    std::stable_sort(ev.begin(), ev.end(),
                     [](const Event& a, const Event& b) { return std::tie(a.day, a.order) < std::tie(b.day, b.order); });
    double cash = 0;
    // The events are not read again: their texts move into the rows.
    for (auto& e : ev) {
      if (e.amount >= 0 || !e.emit) {
        cash += e.amount;
        if (e.emit && e.amount != 0) out.push_back({k, std::move(e.day), e.amount, std::string(e.what), std::move(e.ticker)});
        continue;
      }
      double use = std::min(std::max(cash, 0.0), -e.amount);
      if (use > 1e-9) {
        cash -= use;
        out.push_back({k, std::move(e.day), -numfmt::round_half_even(use, 8), std::string(e.what), std::move(e.ticker)});
      }
    }
  }
  return out;
}

// A settle inside another one on the same connection (the start's resettle)
// shares the outer walk instead of walking the whole ledger again.
Settling::Settling(db::Conn& conn) : conn_(conn) {
  std::shared_ptr<const KeptRows> w = settling_slot.walk;
  if (settling_slot.conn != &conn_ || !w) w = std::make_shared<const KeptRows>(walk(conn_, nullptr, std::nullopt));
  settling_outer.push_back(settling_slot);
  settling_slot = {&conn_, std::move(w)};
}

Settling::~Settling() {
  SettlingSlot outer = settling_outer.back();
  settling_outer.pop_back();
  // A walk made again inside stays the outer one's: it is the newer.
  if (outer.conn == &conn_ && outer.walk) outer.walk = settling_slot.walk;
  settling_slot = outer;
}

void Settling::refresh() {
  settling_slot = {&conn_, std::make_shared<const KeptRows>(walk(conn_, nullptr, std::nullopt))};
}

}  // namespace detail

std::shared_ptr<const KeptRows> kept_walk(db::Conn& conn, const Pays* p, std::optional<int64_t> skip_trade) {
  if (p || skip_trade) return std::make_shared<const KeptRows>(detail::walk(conn, p, skip_trade));
  if (settling_slot.conn == &conn && settling_slot.walk) return settling_slot.walk;
  return SAVED_WALK(conn);
}

std::vector<Flow> kept_flows(db::Conn& conn, const Pays* p, std::optional<int64_t> skip_trade) {
  std::vector<Flow> out;
  auto w = kept_walk(conn, p, skip_trade);
  out.reserve(w->size());
  for (const auto& r : *w) out.push_back({r.key, r.day, r.amount});
  return out;
}

std::set<FlowKey> kept_keys(db::Conn& conn) {
  std::set<FlowKey> out;
  auto w = kept_walk(conn);
  for (const auto& r : *w) out.insert(r.key);
  return out;
}

json kept_moves(db::Conn& conn, int64_t account_id) {
  json out = json::array();
  auto w = kept_walk(conn);
  for (auto it = w->rbegin(); it != w->rend(); ++it) {
    const auto* id = std::get_if<int64_t>(&it->key);
    if (!id || *id != account_id || it->what.empty()) continue;
    out.push_back({{"date", it->day}, {"what", it->what}, {"ticker", it->ticker},
                   {"amount", numfmt::round_half_even(it->amount, 2)}});
  }
  return out;
}

json kept_totals(db::Conn& conn) {
  std::vector<std::pair<std::string, double>> sums;
  std::map<int64_t, std::string> cur_of;
  for (const auto& f : kept_flows(conn)) {
    std::string cur;
    if (const auto* kind = std::get_if<std::string>(&f.key)) {
      const Kind* k = TYPES.find(*kind);
      cur = k ? k->unit : "?";
    } else {
      int64_t id = std::get<int64_t>(f.key);
      auto it = cur_of.find(id);
      if (it == cur_of.end()) {
        auto r = conn.one("SELECT currency FROM balances WHERE id=?", {id});
        it = cur_of.emplace(id, r ? r->str("currency") : "?").first;
      }
      cur = it->second;
    }
    auto s = std::find_if(sums.begin(), sums.end(), [&](const auto& e) { return e.first == cur; });
    if (s == sums.end()) sums.emplace_back(cur, f.amount);
    else s->second += f.amount;
  }
  std::stable_partition(sums.begin(), sums.end(), [](const auto& e) { return e.first == "TRY"; });
  json out = json::array();
  for (const auto& [cur, amount] : sums)
    if (amount > 0.005) out.push_back({{"currency", cur}, {"amount", numfmt::round_half_even(amount, 2)}});
  return out;
}

void first_open(db::Conn& conn) {
  db::set_setting(conn, "sale_cash_seen", "1");
  if (!conn.one("SELECT 1 FROM trades LIMIT 1") && !conn.one("SELECT 1 FROM dividends WHERE source='manual' LIMIT 1"))
    return;
  const bool fresh = !kept_from(conn);
  json cash = fresh ? kept_totals(conn) : json::array();
  std::string stamp = conn.scalar(std::string("SELECT ") + db::NOW_SQL).get<std::string>();
  if (fresh) db::set_setting(conn, "sale_cash_from", db::json_text(stamp));
  if (!cash.empty())
    db::set_setting(conn, "sale_cash_notice", db::json_text({{"day", today()}, {"cash", cash}}));
  db::bump_rev(conn, true);
}

json answer_notice(db::Conn& conn, const json& answer) {
  if (!answer.is_string() || (answer != "apply" && answer != "keep"))
    refuse(i18n::t("Choose whether sale money stays at the broker"));
  return in_tx(conn, [&] {
    if (answer == "apply") conn.execute("DELETE FROM settings WHERE key='sale_cash_from'");
    conn.execute("DELETE FROM settings WHERE key='sale_cash_notice'");
    if (answer == "apply") {
      settle(conn);
      db::bump_rev(conn, true);
    }
    return json{{"ok", true}};
  });
}

}  // namespace accounts
