// The in-memory instrument index, the search over it, the recent list and
// the catalog's state.
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "core/cache.hpp"
#include "explore/explore.hpp"
#include "markets/history.hpp"
#include "money/metals.hpp"
#include "prices/prices.hpp"
#include "prices/providers.hpp"
#include "text/i18n.hpp"

namespace explore {

namespace {

// Guarded by ilock. `key` is the fingerprint of the stored lists and the
// language the rows were built for; empty means "build at the next use".
struct IndexState {
  std::string key;
  Rows rows = std::make_shared<const std::vector<Row>>();
  std::shared_ptr<const std::map<std::string, std::string>> exchange =
      std::make_shared<const std::map<std::string, std::string>>();
};
std::mutex ilock;
IndexState INDEX;

size_t market_pos(const std::string& m) {
  auto it = std::find(MARKET_ORDER.begin(), MARKET_ORDER.end(), m);
  return static_cast<size_t>(it - MARKET_ORDER.begin());
}

// The stored lists' part of the index key: each is a scan of the lists, so
// it is read once per data version, which any change of them moves on.
json lists_print(db::Conn& conn) {
  auto a = conn.one("SELECT COUNT(*) n, MAX(updated) u FROM symbols");
  auto b = conn.one("SELECT COUNT(*) n, MAX(updated) u FROM fund_names");
  json q = conn.scalar("SELECT COUNT(*) FROM quotes WHERE market IN ('TR','US','CR','FN','PF')");
  return json::array({(*a)["n"], (*a)["u"], (*b)["n"], (*b)["u"], q});
}
const auto LISTS_PRINT = cache::memo("explore.lists_print", &lists_print);

std::string index_key(db::Conn& conn) {
  json k = *LISTS_PRINT(conn);
  k.push_back(i18n::current());
  return db::json_text(k);
}

// Each run of letters begins with a capital ("avalanche-2" -> "Avalanche 2").
std::string coin_title(std::string id) {
  std::replace(id.begin(), id.end(), '-', ' ');
  bool in_run = false;
  for (char& c : id) {
    bool letter = std::isalpha(static_cast<unsigned char>(c));
    if (letter) c = in_run ? static_cast<char>(std::tolower(c)) : static_cast<char>(std::toupper(c));
    in_run = letter;
  }
  return id;
}

const std::map<std::string, std::string> COIN_NAMES = {
    {"BNB", "BNB"},        {"XRP", "XRP"},         {"AVAX", "Avalanche"},    {"MATIC", "Polygon (MATIC)"},
    {"POL", "Polygon"},    {"USDT", "Tether"},      {"USDC", "USD Coin"},     {"TRX", "TRON"},
    {"TON", "Toncoin"},    {"ATOM", "Cosmos"},      {"BCH", "Bitcoin Cash"},  {"ETC", "Ethereum Classic"},
    {"NEAR", "NEAR Protocol"}, {"LINK", "Chainlink"}, {"DOT", "Polkadot"}};

struct Gathered {
  std::optional<std::string> name;
  std::optional<std::string> kind;
};

bool empty(const std::optional<std::string>& s) { return !s || s->empty(); }

std::optional<std::string> text_or_none(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  return std::nullopt;
}

Rows build(db::Conn& conn, std::map<std::string, std::string>& exchange) {
  std::vector<Key> order;
  std::map<Key, Gathered> got;
  auto put = [&](const std::string& m, const std::string& s, std::optional<std::string> name = std::nullopt,
                 std::optional<std::string> kind = std::nullopt) {
    auto [it, fresh] = got.try_emplace({m, s});
    if (fresh) {
      order.push_back({m, s});
      it->second = {std::move(name), std::move(kind)};
      return;
    }
    if (empty(it->second.name) && !empty(name)) it->second.name = std::move(name);
    if (empty(it->second.kind) && !empty(kind)) it->second.kind = std::move(kind);
  };
  conn.each("SELECT market, symbol, name, kind, exchange FROM symbols WHERE market IN ('TR','US','CR','FN','PF')",
            {}, [&](const db::Row& r) {
              std::string m = r.str("market"), s = r.str("symbol");
              put(m, s, text_or_none(r["name"]), text_or_none(r["kind"]));
              std::string ex = r.str("exchange");
              if (!ex.empty() && m == "US") exchange[s] = ex;
            });
  conn.each("SELECT ticker, name FROM fund_names", {},
            [&](const db::Row& r) { put("FN", r.str("ticker"), text_or_none(r["name"]), "fund"); });
  conn.each("SELECT market, symbol FROM quotes WHERE market IN ('TR','US','CR','FN','PF')", {},
            [&](const db::Row& r) { put(r.str("market"), r.str("symbol")); });
  conn.each("SELECT DISTINCT market, ticker FROM trades WHERE market IN ('TR','US','CR','FN','PF')", {},
            [&](const db::Row& r) { put(r.str("market"), r.str("ticker")); });
  conn.each("SELECT market, ticker FROM instruments WHERE kind='etf'", {}, [&](const db::Row& r) {
    auto it = got.find({r.str("market"), r.str("ticker")});
    if (it != got.end()) it->second.kind = "etf";
  });
  for (const auto& [ticker, id] : providers::COINGECKO_IDS) {
    auto cn = COIN_NAMES.find(ticker);
    put("CR", ticker, cn != COIN_NAMES.end() && !cn->second.empty() ? cn->second : coin_title(id), "coin");
  }
  for (auto g : metals::GRAMS) {
    static const std::map<std::string_view, const char*> gram = {{"GOLD", i18n::N("Gram gold")},
                                                                 {"SILVER", i18n::N("Gram silver")},
                                                                 {"PLATINUM", i18n::N("Gram platinum")},
                                                                 {"PALLADIUM", i18n::N("Gram palladium")}};
    put("METAL", std::string(g), i18n::t(gram.at(g)), "metal");
  }
  for (const auto& c : metals::COINS) put("METAL", std::string(c.code), std::string(c.name), "coin_gold");
  for (const auto& p : fx_pairs()) put("FX", p, fx_name(p), "fx");
  for (const auto& x : IDX) put("IDX", x.code, std::string(x.name), "index");

  std::vector<Row> rows;
  rows.reserve(order.size());
  for (const auto& k : order) {
    const Gathered& g = got[k];
    Row r{k.first, k.second, g.name, g.kind.value_or(""), ""};
    if (r.kind.empty()) {
      const std::string& m = r.market;
      r.kind = (m == "FN" || m == "PF") ? "fund" : m == "CR" ? "coin" : "stock";
    }
    if (r.name && r.name->empty()) r.name.reset();
    if (r.name && (r.market == "TR" || r.market == "FN" || r.market == "PF")) r.name = tr_title(*r.name);
    r.folded = r.name ? providers::fold(*r.name) : "";
    rows.push_back(std::move(r));
  }
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    size_t pa = market_pos(a.market), pb = market_pos(b.market);
    if (pa != pb) return pa < pb;
    return a.symbol < b.symbol;
  });
  return std::make_shared<const std::vector<Row>>(std::move(rows));
}

std::string setting_or(db::Conn& conn, std::string_view key, const std::string& dflt) {
  auto v = db::get_setting(conn, key);
  return v && !v->empty() ? *v : dflt;
}

}  // namespace

Rows index(db::Conn& conn) {
  std::string key = index_key(conn);
  {
    std::lock_guard<std::mutex> g(ilock);
    if (!INDEX.key.empty() && INDEX.key == key) return INDEX.rows;
  }
  std::map<std::string, std::string> exchange;
  Rows rows = build(conn, exchange);
  std::set<std::string> etfs;
  for (const auto& r : *rows)
    if (r.market == "US" && r.kind == "etf") etfs.insert(r.symbol);
  auto ex = std::make_shared<const std::map<std::string, std::string>>(exchange);
  std::lock_guard<std::mutex> g(ilock);
  providers::US_ETFS.set(std::move(etfs));
  providers::US_EXCHANGE.set(exchange);
  INDEX.key = key;
  INDEX.rows = rows;
  INDEX.exchange = ex;
  return rows;
}

void forget_index() {
  std::lock_guard<std::mutex> g(ilock);
  INDEX.key.clear();
}

const Row* find(const Rows& rows, const std::string& market, const std::string& symbol) {
  // Sorted by market order then code: a binary search.
  auto lo = std::lower_bound(rows->begin(), rows->end(), std::make_pair(market_pos(market), symbol),
                             [](const Row& r, const std::pair<size_t, std::string>& k) {
                               size_t p = market_pos(r.market);
                               return p != k.first ? p < k.first : r.symbol < k.second;
                             });
  if (lo != rows->end() && lo->market == market && lo->symbol == symbol) return &*lo;
  return nullptr;
}

std::optional<std::string> exchange_of(db::Conn& conn, const std::string& market, const std::string& symbol) {
  if (market != "US") return std::nullopt;
  index(conn);
  std::shared_ptr<const std::map<std::string, std::string>> ex;
  {
    std::lock_guard<std::mutex> g(ilock);
    ex = INDEX.exchange;
  }
  auto it = ex->find(symbol);
  if (it == ex->end()) return std::nullopt;
  return it->second;
}

std::set<Key> held_keys(db::Conn& conn) {
  std::set<Key> out;
  for (const auto& m : HOLDABLE)
    for (const auto& t : prices::held(conn, m)) out.insert({m, t});
  conn.each("SELECT bucket, SUM(t.amount) q FROM balances a JOIN account_tx t ON t.account_id=a.id GROUP BY bucket",
            {}, [&](const db::Row& r) {
              std::string b = r.str("bucket");
              if (!metals::moz_of(b).empty() && r.num("q") > 1e-09) out.insert({"METAL", b});
            });
  return out;
}

bool ever_held(db::Conn& conn, const std::string& market, const std::string& symbol) {
  if (std::find(HOLDABLE.begin(), HOLDABLE.end(), market) == HOLDABLE.end()) return false;
  return conn.one("SELECT 1 FROM trades WHERE market=? AND ticker=? LIMIT 1", {market, symbol}).has_value();
}

std::set<Key> followed_keys(db::Conn& conn) {
  std::set<Key> out;
  conn.each("SELECT DISTINCT market, symbol FROM favorites", {},
            [&](const db::Row& r) { out.insert({r.str("market"), r.str("symbol")}); });
  return out;
}

// ---- Search -------------------------------------------------------------------------

namespace {

// What is held and followed is read once per data version, not per keystroke.
const auto HELD = cache::memo("explore.held", &held_keys);
const auto FOLLOWED = cache::memo("explore.followed", &followed_keys);

std::string code_query(std::string_view q) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(q.data(), static_cast<int32_t>(q.size())));
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  out.erase(std::remove(out.begin(), out.end(), ' '), out.end());
  return out;
}

bool lookup_code(const std::string& uq) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(uq);
  int32_t n = u.countChar32();
  if (n < 1 || n > 12) return false;
  bool letter = false;
  for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) {
    UChar32 c = u.char32At(i);
    if (!u_isalnum(c)) return false;
    if (u_isalpha(c)) letter = true;
  }
  return letter;
}

struct Hit {
  int close;
  int group;
  int sub;
  const Row* row;
  size_t mpos;
};

}  // namespace

json search(db::Conn& conn, std::string_view q_in, long long limit) {
  std::string q(q_in);
  std::string fq = providers::fold(q);
  std::string uq = code_query(q);
  std::shared_ptr<const std::set<Key>> held_p = HELD(conn), followed_p = FOLLOWED(conn);
  const std::set<Key>& held = *held_p;
  const std::set<Key>& followed = *followed_p;
  std::vector<Key> rec = recent(conn);
  auto recency = [&](const Key& k) {
    auto it = std::find(rec.begin(), rec.end(), k);
    return it == rec.end() ? 99 : static_cast<int>(it - rec.begin());
  };
  auto group = [&](const Key& k) {
    return held.count(k) ? 0 : followed.count(k) ? 1 : recency(k) < 99 ? 2 : 3;
  };
  Rows rows = index(conn);
  std::vector<Hit> hits;
  std::vector<std::string> pairs;
  size_t cap = limit > 0 ? static_cast<size_t>(limit) : 0;
  if (!fq.empty()) {
    pairs = fx_query(q);
    for (size_t i = 0; i < pairs.size(); ++i)
      if (const Row* r = find(rows, "FX", pairs[i])) hits.push_back({-1, 0, static_cast<int>(i), r, market_pos(r->market)});
    const std::string blank_fq = " " + fq;
    for (const Row& r : *rows) {
      if (r.market == "FX") continue;
      int c;
      if (r.symbol == uq) c = 0;
      else if (!uq.empty() && r.symbol.compare(0, uq.size(), uq) == 0) c = 1;
      else if (r.folded.compare(0, fq.size(), fq) == 0 || r.folded.find(blank_fq) != std::string::npos) c = 2;
      else if (r.folded.find(fq) != std::string::npos || (uq.size() >= 2 && r.symbol.find(uq) != std::string::npos))
        c = 3;
      else continue;
      hits.push_back({c, group({r.market, r.symbol}), 0, &r, market_pos(r.market)});
    }
  } else {
    std::vector<Key> cands = rec;
    std::vector<Key> rest;
    for (const auto& k : followed)
      if (std::find(rec.begin(), rec.end(), k) == rec.end()) rest.push_back(k);
    cands.insert(cands.end(), rest.begin(), rest.end());
    if (cands.size() > cap) cands.resize(cap);
    for (const auto& k : cands)
      if (const Row* r = find(rows, k.first, k.second)) hits.push_back({0, group(k), recency(k), r, market_pos(r->market)});
  }
  // Only the first `cap` hits are ever shown: a one-letter query matches most
  // of the index, so the rest is never put in order.
  auto before = [](const Hit& a, const Hit& b) {
    if (a.close != b.close) return a.close < b.close;
    if (a.group != b.group) return a.group < b.group;
    if (a.sub != b.sub) return a.sub < b.sub;
    if (a.mpos != b.mpos) return a.mpos < b.mpos;
    if (a.row->symbol.size() != b.row->symbol.size()) return a.row->symbol.size() < b.row->symbol.size();
    return a.row->symbol < b.row->symbol;
  };
  if (hits.size() > cap) {
    std::partial_sort(hits.begin(), hits.begin() + static_cast<long>(cap), hits.end(), before);
  } else {
    std::sort(hits.begin(), hits.end(), before);
  }
  if (hits.size() > cap) hits.resize(cap);

  std::shared_ptr<const std::map<std::string, std::string>> ex;
  {
    std::lock_guard<std::mutex> g(ilock);
    ex = INDEX.exchange;
  }
  json results = json::array();
  bool exact = false;
  for (const Hit& h : hits) {
    const Row& r = *h.row;
    Key k{r.market, r.symbol};
    if (r.symbol == uq) exact = true;
    json e = json::object();
    e["type"] = "instrument";
    e["market"] = r.market;
    e["symbol"] = r.symbol;
    e["name"] = r.name ? json(*r.name) : json(nullptr);
    e["kind"] = r.kind;
    e["held"] = held.count(k) > 0;
    e["followed"] = followed.count(k) > 0;
    json exch = nullptr;
    if (r.market == "US") {
      auto it = ex->find(r.symbol);
      if (it != ex->end()) exch = it->second;
    }
    e["exchange"] = exch;
    results.push_back(std::move(e));
  }
  json lookup = nullptr;
  if (!fq.empty() && pairs.empty() && lookup_code(uq) && !exact) {
    lookup = json::object();
    lookup["symbol"] = uq;
    lookup["markets"] = LOOKUP_MARKETS;
  }
  if (!fq.empty()) {
    conn.each("SELECT id, label, bucket, currency FROM balances ORDER BY label", {}, [&](const db::Row& r) {
      if (providers::fold(r.str("label")).find(fq) == std::string::npos) return;
      if (r.str("label").empty()) return;
      results.push_back(json{{"type", "account"}, {"id", r["id"]}, {"name", r["label"]},
                             {"bucket", r["bucket"]}, {"currency", r["currency"]}});
    });
    conn.each("SELECT id, name, color FROM labels ORDER BY name", {}, [&](const db::Row& r) {
      if (providers::fold(r.str("name")).find(fq) == std::string::npos) return;
      results.push_back(json{{"type", "label"}, {"id", r["id"]}, {"name", r["name"]}, {"color", r["color"]}});
    });
  }
  return json{{"results", results}, {"catalog", catalog_state(conn)}, {"lookup", lookup}};
}

std::vector<Key> recent(db::Conn& conn) {
  json v = json::parse(setting_or(conn, "explore_recent", "[]"), nullptr, false);
  std::vector<Key> out;
  if (!v.is_array()) return out;
  for (const auto& e : v)
    if (e.is_array() && e.size() == 2 && e[0].is_string() && e[1].is_string())
      out.push_back({e[0].get<std::string>(), e[1].get<std::string>()});
  return out;
}

json add_recent(db::Conn& conn, const std::string& market, const std::string& symbol) {
  check_key(market, symbol);
  json list = json::array({json::array({market, symbol})});
  for (const auto& k : recent(conn)) {
    if (k == Key{market, symbol}) continue;
    if (list.size() >= static_cast<size_t>(RECENT_MAX)) break;
    list.push_back(json::array({k.first, k.second}));
  }
  db::set_setting(conn, "explore_recent", db::json_text(list));
  conn.commit();
  return json{{"ok", true}};
}

json clear_recent(db::Conn& conn) {
  db::set_setting(conn, "explore_recent", std::string("[]"));
  conn.commit();
  return json{{"ok", true}};
}

namespace {
// The lists' counts by market, read once per data version.
json list_counts(db::Conn& conn) {
  json out = json::object();
  for (const char* m : {"TR", "US", "FN"}) out[m] = 0;
  conn.each("SELECT market, COUNT(*) n FROM symbols WHERE source='list' AND market IN ('TR','US','FN') GROUP BY market",
            {}, [&](const db::Row& r) { out[r.str("market")] = r["n"]; });
  return out;
}
const auto LIST_COUNTS = cache::memo("explore.list_counts", &list_counts);
}  // namespace

json catalog_state(db::Conn& conn) {
  json out = json::object();
  auto at = db::get_setting(conn, "catalog_at");
  out["at"] = at ? json(*at) : json(nullptr);
  std::string retry = setting_or(conn, "catalog_retry", "");
  out["retry"] = retry.empty() ? json(nullptr) : json(retry);
  json errs = json::parse(setting_or(conn, "catalog_errors", "{}"), nullptr, false);
  std::vector<std::string> failed;
  if (errs.is_object())
    for (const auto& [k, v] : errs.items()) failed.push_back(k);
  std::sort(failed.begin(), failed.end());
  out["failed"] = failed;
  std::shared_ptr<const json> counts = LIST_COUNTS(conn);
  for (const auto& [m, n] : counts->items()) out[m] = n;
  return out;
}

bool catalog_due(db::Conn& conn) {
  auto now = history::_now();
  std::string retry = setting_or(conn, "catalog_retry", "");
  if (!retry.empty()) {
    auto t = history::read_stamp(retry);
    return !t || now >= *t;
  }
  std::string at = setting_or(conn, "catalog_at", "");
  if (at.empty()) return true;
  auto t = history::read_stamp(at);
  return !t || now - *t >= std::chrono::hours(CATALOG_HOURS);
}

}  // namespace explore
