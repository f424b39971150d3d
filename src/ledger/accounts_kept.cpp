// Sale money kept at the broker: while no account pays for a market, its sale
// and dividend money stays in the broker cash account of its currency and pays
// for later buys as far as it reaches. Worked out from the ledger on every
// call, one walk in date order per broker cash kind; never stored.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "core/cache.hpp"
#include "core/db_cursor.hpp"
#include "ledger/accounts.hpp"
#include "ledger/accounts_util.hpp"
#include "ledger/invacct.hpp"
#include "text/numfmt.hpp"
#include "core/unvalued.hpp"

namespace accounts {

using namespace util;

namespace {

struct Event {
  std::string day;
  double amount;
  uint32_t kind;  // index into Events::kinds
  uint8_t order;  // 0 money in and own entries, 1 money out
  bool emit;
  std::string_view what;  // a literal
  std::string ticker;
};

// Every broker cash kind's events in one list, kinds in the order first met.
struct Events {
  std::vector<std::string> kinds;
  std::vector<Event> list;

  uint32_t kind_of(std::string_view kind) {
    for (size_t i = 0; i < kinds.size(); ++i)
      if (kinds[i] == kind) return static_cast<uint32_t>(i);
    kinds.emplace_back(kind);
    return static_cast<uint32_t>(kinds.size() - 1);
  }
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

// A day as yyyymmdd when it is one in the stored form, else nothing: such
// days order as their texts do.
std::optional<uint32_t> day_number(std::string_view d) {
  if (d.size() != 10 || d[4] != '-' || d[7] != '-') return std::nullopt;
  uint32_t v = 0;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (d[i] < '0' || d[i] > '9') return std::nullopt;
    v = v * 10 + static_cast<uint32_t>(d[i] - '0');
  }
  return v;
}

// The text of a column: in place for text, else as Row::str spells it.
std::string_view text_at(const db::Cursor& c, int i, std::string& spare) {
  if (c.is_text(i)) return c.text(i);
  spare = c.str(i);
  return spare;
}

// Passes every sale, buy and dividend event of the rule, in the order read,
// to `take` (false stops the pass); kinds are numbered in `out.kinds`.
template <class Take>
void gather(db::Conn& conn, const Pays& P, std::optional<int64_t> skip_trade, Events& out, Take take) {
  std::set<std::string> eur;
  for (const auto& r : conn.all("SELECT ticker FROM bonds WHERE currency='EUR'")) eur.insert(r.str("ticker"));
  const std::string since = kept_from(conn).value_or("");
  auto kind_of_asset = [&](std::string_view m, const std::string& tk) -> std::string_view {
    std::string_view cur = (m == "TR" || m == "FN") ? "TRY" : (m == "EB" && eur.count(tk)) ? "EUR" : "USD";
    return lookup(KEPT_TYPE, cur);
  };
  auto before_start = [&](const db::Row& r) { return !since.empty() && r.str("created") <= since; };
  // Investment accounts with a choice of their own ("a" and the id).
  std::set<int64_t> own;
  for (const auto& [k, c] : P) {
    if (k.size() < 2 || k[0] != 'a') continue;
    int64_t id = 0;
    auto [end, ec] = std::from_chars(k.data() + 1, k.data() + k.size(), id);
    if (ec == std::errc() && end == k.data() + k.size() && "a" + std::to_string(id) == k) own.insert(id);
  }
  // Every trade of the ledger: read in place, no Row per trade.
  auto n_at = [](const db::Cursor& c, int i) { return c.is_number(i) ? c.num(i) : 0.0; };
  db::Cursor t(conn,
               "SELECT id, market, ticker, date, qty, price, fee, tax, account_id, created FROM trades "
               "WHERE COALESCE(income,0)=0 AND COALESCE(moved,0)=0 AND NOT (qty<0 AND COALESCE(cash_out,0)=1) "
               "ORDER BY id");
  std::string spare;
  while (t.next()) {
    const std::string_view m = t.text(1);
    if (link_kind(m).empty() || has_key(P, m)) continue;
    std::string ticker = t.is_text(2) ? std::string(t.text(2)) : t.str(2);
    std::string_view kind = kind_of_asset(m, ticker);
    if (kind.empty() || (skip_trade && t.integer(0) == *skip_trade)) continue;
    if (t.is_number(8) && own.count(t.integer(8))) continue;
    if (!since.empty() && text_at(t, 9, spare) <= since) continue;
    double amount = -n_at(t, 4) * n_at(t, 5) - n_at(t, 6) - n_at(t, 7);
    if (!take(Event{first_chars(text_at(t, 3, spare), 10), amount, out.kind_of(kind),
                    static_cast<uint8_t>(amount > 0 ? 0 : 1), true, amount > 0 ? "sale" : "buy", std::move(ticker)}))
      return;
  }

  std::optional<invacct::Payouts> payouts;
  for (const auto& d : conn.all("SELECT market, ticker, pay_date, amount, split, created FROM dividends "
                                "WHERE source='manual' AND pay_date IS NOT NULL AND pay_date<>'' AND " +
                                unvalued::fits_sql("amount") + " ORDER BY id")) {
    std::string m = d.str("market"), tk = d.str("ticker");
    std::string_view kind = kind_of_asset(m, tk);
    if (kind.empty() || link_kind(m).empty() || before_start(d)) continue;
    if (!payouts) payouts.emplace(conn);
    std::string day = first_chars(d.str("pay_date"), 10);
    for (const auto& [acct, share] : payouts->shares(m, tk, d.str("pay_date"), d["split"])) {
      double amount = n(d["amount"]) * share;
      if (has_key(P, m) || (acct && has_key(P, "a" + std::to_string(*acct))) || amount == 0) continue;
      if (!take(Event{day, amount, out.kind_of(kind), 0, true, "dividend", tk})) return;
    }
  }
}

// Every event of the walk: the rule's own and, for each kind met, the
// entries of its broker cash account.
Events kept_events(db::Conn& conn, const Pays& P, std::optional<int64_t> skip_trade) {
  Events out;
  // Sized once: the highest id bounds the number of trades (within reason).
  json top = conn.scalar("SELECT MAX(id) FROM trades");
  if (top.is_number_integer()) out.list.reserve(static_cast<size_t>(std::clamp<int64_t>(top.get<int64_t>(), 0, 1 << 20)));
  gather(conn, P, skip_trade, out, [&](Event&& e) {
    out.list.push_back(std::move(e));
    return true;
  });
  for (uint32_t k = 0; k < out.kinds.size(); ++k) {
    auto acc = linked_account(conn, out.kinds[k]);
    if (!acc) continue;
    conn.each("SELECT date, amount FROM account_tx WHERE account_id=? ORDER BY id", {(*acc)["id"]},
              [&](const db::Row& r) { out.list.push_back({first_chars(r.str("date"), 10), n(r["amount"]), k, 0, false, "", ""}); });
  }
  return out;
}

// The events' walking order: by kind as first met, then day and money in
// before money out, ties in the order read. Days in their stored form sort
// as numbers packed into one key with the read position; any other day text
// falls back to comparing texts.
std::vector<uint32_t> walk_order(const Events& ev) {
  const size_t n = ev.list.size();
  std::vector<uint32_t> idx(n);
  std::vector<uint64_t> keys;
  keys.reserve(n);
  bool packed = ev.kinds.size() < 256 && n < (size_t{1} << 28);
  for (size_t i = 0; packed && i < n; ++i) {
    const Event& e = ev.list[i];
    auto d = day_number(e.day);
    if (!d) packed = false;
    else keys.push_back(uint64_t(e.kind) << 56 | uint64_t(*d) << 29 | uint64_t(e.order) << 28 | i);
  }
  if (packed) {
    std::sort(keys.begin(), keys.end());
    for (size_t i = 0; i < n; ++i) idx[i] = static_cast<uint32_t>(keys[i] & ((uint64_t{1} << 28) - 1));
    return idx;
  }
  for (size_t i = 0; i < n; ++i) idx[i] = static_cast<uint32_t>(i);
  std::stable_sort(idx.begin(), idx.end(), [&](uint32_t a, uint32_t b) {
    const Event& x = ev.list[a];
    const Event& y = ev.list[b];
    return std::tie(x.kind, x.day, x.order) < std::tie(y.kind, y.day, y.order);
  });
  return idx;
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
  Events events = kept_events(conn, *p, skip_trade);
  std::vector<FlowKey> keys;
  for (const auto& kind : events.kinds) {
    auto acc = linked_account(conn, kind);
    keys.push_back(acc ? FlowKey{acc->integer("id")} : FlowKey{kind});
  }
  out.reserve(events.list.size());
  double cash = 0;
  uint32_t kind = UINT32_MAX;
  // The events are not read again: their texts move into the rows.
  for (uint32_t i : walk_order(events)) {
    Event& e = events.list[i];
    if (e.kind != kind) {
      kind = e.kind;
      cash = 0;
    }
    const FlowKey& k = keys[e.kind];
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
  auto from_walk = [&](const KeptRows& w) {
    for (const auto& r : w) out.insert(r.key);
    return out;
  };
  if (settling_slot.conn == &conn && settling_slot.walk) return from_walk(*settling_slot.walk);
  if (!kept_on(conn)) return out;
  // A kind has rows once money comes in under the rule: a sale or a payout
  // settles it, and the pass ends once every kind is settled. A kind with
  // only money out has rows only if its own entries put money there first:
  // that takes the whole walk.
  const Pays P = pays(conn);
  Events ev;
  std::vector<char> in, out_only;
  size_t settled = 0;
  gather(conn, P, std::nullopt, ev, [&](Event&& e) {
    if (e.kind >= in.size()) {
      in.resize(e.kind + 1, 0);
      out_only.resize(e.kind + 1, 0);
    }
    if (e.amount > 0) {
      if (!in[e.kind]) ++settled;
      in[e.kind] = 1;
    } else if (e.amount < 0) {
      out_only[e.kind] = 1;
    }
    return settled < KEPT_TYPE.size();
  });
  for (uint32_t k = 0; k < ev.kinds.size(); ++k) {
    if (!in[k] && !out_only[k]) continue;
    auto acc = linked_account(conn, ev.kinds[k]);
    if (in[k]) {
      out.insert(acc ? FlowKey{acc->integer("id")} : FlowKey{ev.kinds[k]});
    } else if (acc && conn.one("SELECT 1 FROM account_tx WHERE account_id=? AND amount>0 LIMIT 1", {(*acc)["id"]})) {
      out.clear();
      return from_walk(*kept_walk(conn));
    }
  }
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
