// The analysis of an import file: duplicates against the ledger, markets
// for rows without one, the asset-code check, the checks over time, and the
// preview summary with the accounts a file would open.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

#include "entry/symbols.hpp"
#include "imports/txio.hpp"
#include "imports/txio_util.hpp"
#include "ledger/accounts.hpp"
#include "ledger/invacct.hpp"
#include "money/taxhome.hpp"
#include "prices/providers.hpp"
#include "text/i18n.hpp"
#include "text/numfmt.hpp"
#include "valuation/calc.hpp"

namespace txio {

namespace {

constexpr std::array<std::string_view, 5> TRADE_MARKETS = {"TR", "US", "CR", "EB", "FN"};

// ---- Duplicate keys ----------------------------------------------------------------

std::string fixed(double v, int places) {
  double r = numfmt::round_half_even(v, places);
  if (r == 0) r = 0;  // no "-0"
  char buf[400];  // room for any double written in full
  auto end = std::to_chars(buf, buf + sizeof buf, r, std::chars_format::fixed, places).ptr;
  return std::string(buf, end);
}

constexpr char SEP = '\x1f';

struct Key {
  std::string text;    // every element, joined
  std::string prefix;  // the first five elements of a trade or reward key
  double price = 0;    // its price, rounded
};

Key trade_key(char kind, std::string_view market, std::string_view date, std::string_view ticker, double qty,
              double price) {
  Key k;
  k.prefix = std::string(1, kind) + SEP + std::string(market) + SEP + std::string(date) + SEP + std::string(ticker) +
             SEP + fixed(qty, 6);
  k.price = numfmt::round_half_even(price, 6);
  k.text = k.prefix + SEP + fixed(price, 6);
  return k;
}
std::string join(std::initializer_list<std::string> parts) {
  std::string s;
  for (const auto& p : parts) {
    if (!s.empty()) s += SEP;
    s += p;
  }
  return s;
}
std::string acct_key(std::string_view kind, std::string_view name, std::string_view date, double units,
                     double price) {
  return join({"a", std::string(kind), accounts::lower(name), std::string(date), fixed(units, 6), fixed(price, 6)});
}

double dbl(const json& v, double dflt = 0) { return v.is_number() ? v.get<double>() : dflt; }
std::string str(const json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

struct Counts {
  std::unordered_map<std::string, int> n;
  std::unordered_map<std::string, std::vector<std::pair<std::string, double>>> near;  // prefix -> keys in order
  void add(const Key& k) {
    auto [it, fresh] = n.try_emplace(k.text, 0);
    ++it->second;
    if (fresh && !k.prefix.empty()) near[k.prefix].emplace_back(k.text, k.price);
  }
  void add(const std::string& k) { ++n[k]; }
  int count(const std::string& k) const {
    auto it = n.find(k);
    return it == n.end() ? 0 : it->second;
  }
};

Counts existing_keys(db::Conn& conn) {
  Counts c;
  conn.each("SELECT market,date,ticker,qty,price,income FROM trades", {}, [&](const db::Row& r) {
    bool income = dbl(r[5]) != 0;
    c.add(trade_key(income ? 'r' : 't', str(r[0]), str(r[1]), str(r[2]), dbl(r[3]), dbl(r[4])));
  });
  conn.each("SELECT market,pay_date,ticker,gross FROM dividends WHERE source='manual'", {}, [&](const db::Row& r) {
    c.add(join({"d", str(r[0]), str(r[1]), str(r[2]), fixed(dbl(r[3]), 4)}));
  });
  conn.each("SELECT market,date,ticker FROM corporate_actions", {},
            [&](const db::Row& r) { c.add(join({"s", str(r[0]), str(r[1]), str(r[2])})); });
  conn.each("SELECT date,amount,currency FROM fees", {},
            [&](const db::Row& r) { c.add(join({"f", str(r[0]), fixed(dbl(r[1]), 4), str(r[2])})); });
  conn.each("SELECT t.date, t.amount, t.price, a.bucket, a.label FROM account_tx t JOIN balances a ON a.id=t.account_id",
            {}, [&](const db::Row& r) { c.add(acct_key(str(r[3]), str(r[4]), str(r[0]), dbl(r[1]), dbl(r[2]))); });
  return c;
}

Key key_of(const json& e, const std::map<std::pair<std::string, std::string>, std::string>& aliases) {
  if (e.contains("acct")) {
    std::string name = str(e["name"]);
    auto it = aliases.find({str(e["account_type"]), accounts::lower(name)});
    if (it != aliases.end()) name = it->second;
    return Key{acct_key(str(e["account_type"]), name, str(e["date"]), dbl(e["units"]), dbl(e.value("price", json()))),
               "", 0};
  }
  std::string t = str(e["type"]);
  if (t == "Reward" || t == "Buy" || t == "Sell") {
    double q = dbl(e["qty"]);
    return trade_key(t == "Reward" ? 'r' : 't', str(e["market"]), str(e["date"]), str(e["ticker"]),
                     t == "Sell" ? -q : q, dbl(e["price"]));
  }
  if (t == "Dividend")
    return Key{join({"d", str(e["market"]), str(e["date"]), str(e["ticker"]), fixed(dbl(e["gross"]), 4)}), "", 0};
  if (t == "Split") return Key{join({"s", str(e["market"]), str(e["date"]), str(e["ticker"])}), "", 0};
  return Key{join({"f", str(e["date"]), fixed(dbl(e["amount"]), 4), str(e["currency"])}), "", 0};
}

bool worked_out(double price) {
  double x = price * 10000;
  return std::fabs(x - std::round(x)) > 0.000001;
}

bool near_trade(Counts& c, const Key& k) {
  if (k.prefix.empty() || k.prefix.compare(2, 3, std::string("CR") + SEP) == 0) return false;
  auto it = c.near.find(k.prefix);
  if (it == c.near.end()) return false;
  double q = 0;
  {
    size_t at = k.prefix.rfind(SEP);
    q = std::fabs(std::strtod(k.prefix.c_str() + at + 1, nullptr));
  }
  for (const auto& [x, px] : it->second) {
    if (x == k.text || c.count(x) <= 0) continue;
    if (!worked_out(px) && !worked_out(k.price)) continue;
    if (std::fabs(px - k.price) * q > 0.0101) continue;
    --c.n[x];
    ++c.n[k.text];
    return true;
  }
  return false;
}

// ---- Markets -----------------------------------------------------------------------

std::map<std::string, std::string> held_markets(db::Conn& conn) {
  std::map<std::string, std::set<std::string>> seen;
  conn.each("SELECT DISTINCT market, ticker FROM trades WHERE market IN ('TR','US','CR','FN','EB')", {},
            [&](const db::Row& r) { seen[str(r[1])].insert(str(r[0])); });
  std::map<std::string, std::string> out;
  for (const auto& [tk, ms] : seen)
    if (ms.size() == 1) out[tk] = *ms.begin();
  return out;
}

std::map<std::string, std::string> known_markets(db::Conn& conn, const std::string& home) {
  std::map<std::string, std::set<std::string>> seen;
  conn.each("SELECT market, symbol FROM symbols WHERE market IN ('TR','US','CR','FN')", {},
            [&](const db::Row& r) { seen[str(r[1])].insert(str(r[0])); });
  if (conn.table_exists("fund_names"))
    conn.each("SELECT ticker FROM fund_names", {}, [&](const db::Row& r) { seen[str(r[0])].insert("FN"); });
  for (const auto& [code, id] : providers::COINGECKO_IDS) seen[code].insert("CR");
  std::map<std::string, std::string> out;
  for (const auto& [tk, ms] : seen) {
    if (ms.size() == 1) out[tk] = *ms.begin();
    else if (!home.empty() && ms.count(home)) out[tk] = home;
  }
  return out;
}

// ---- Asset-code check ----------------------------------------------------------------

constexpr double CHECKED_FOR = 600;
constexpr size_t MAX_CODES = 40;

// Guarded by checked_mu: lookups of every analysis in the process, by
// (market, code), with the monotonic time they were made.
std::mutex checked_mu;
std::map<std::pair<std::string, std::string>, std::pair<double, detail::Lookup>> checked;

std::mutex hook_mu;
std::function<detail::Lookup(std::string_view, std::string_view)> lookup_hook;

detail::Lookup ask(std::string_view market, std::string_view code) {
  std::function<detail::Lookup(std::string_view, std::string_view)> hook;
  {
    std::lock_guard lock(hook_mu);
    hook = lookup_hook;
  }
  if (hook) return hook(market, code);
  symbols::Lookup l = symbols::lookup(market, code);
  return {l.found, l.name, l.reason};
}

bool offline(const std::string& reason) {
  if (reason.empty()) return false;
  size_t from = 0;
  for (;;) {
    size_t end = reason.find(", ", from);
    std::string w = reason.substr(from, end == std::string::npos ? std::string::npos : end - from);
    bool net = w == "NoKey";
    for (auto n : symbols::NETWORK) net = net || w == n;
    if (!net) return false;
    if (end == std::string::npos) return true;
    from = end + 2;
  }
}

double mono() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void check_codes(db::Conn& conn, json& items) {
  std::vector<std::pair<std::string, std::string>> order;
  std::map<std::pair<std::string, std::string>, std::vector<size_t>> at;
  for (size_t i = 0; i < items.size(); ++i) {
    const json& it = items[i];
    if (it["status"] == "error" || it["entry"].is_null()) continue;
    const json& e = it["entry"];
    if (e.contains("acct")) continue;
    std::string t = str(e["type"]);
    if (t != "Buy" && t != "Sell" && t != "Reward" && t != "Dividend") continue;
    std::string m = str(e["market"]);
    bool listed = false;
    for (auto [mk, name] : symbols::MARKET_NAME) listed = listed || mk == m;
    if (!listed) continue;
    auto key = std::make_pair(m, str(e["ticker"]));
    auto [pos, fresh] = at.try_emplace(key);
    if (fresh) order.push_back(key);
    pos->second.push_back(i);
  }
  std::vector<std::pair<std::string, std::string>> unknown;
  for (const auto& k : order)
    if (!symbols::known(conn, k.first, k.second)) unknown.push_back(k);
  for (size_t i = MAX_CODES; i < unknown.size(); ++i)
    for (size_t p : at[unknown[i]]) items[p]["unchecked"] = true;
  if (unknown.size() > MAX_CODES) unknown.resize(MAX_CODES);
  if (unknown.empty()) return;
  symbols::need_key(conn);

  double now = mono();
  std::vector<std::pair<std::pair<std::string, std::string>, detail::Lookup>> results, asked;
  std::vector<std::pair<std::string, std::string>> to_ask;
  {
    std::lock_guard lock(checked_mu);
    for (const auto& k : unknown) {
      auto it = checked.find(k);
      if (it != checked.end() && now - it->second.first < CHECKED_FOR) results.emplace_back(k, it->second.second);
      else to_ask.push_back(k);
    }
  }
  if (!to_ask.empty()) {
    std::vector<detail::Lookup> got(to_ask.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> pool;
    size_t n = std::min<size_t>(8, to_ask.size());
    for (size_t w = 0; w < n; ++w)
      pool.emplace_back([&] {
        for (size_t i = next++; i < to_ask.size(); i = next++) got[i] = ask(to_ask[i].first, to_ask[i].second);
      });
    for (auto& t : pool) t.join();
    std::lock_guard lock(checked_mu);
    for (size_t i = 0; i < to_ask.size(); ++i) {
      results.emplace_back(to_ask[i], got[i]);
      if (got[i].reason.find("NoKey") == std::string::npos) checked[to_ask[i]] = {now, got[i]};
    }
  }
  bool reached = false;
  for (const auto& [k, l] : results) reached = reached || l.found || !offline(l.reason);
  for (const auto& [k, l] : results) {
    if (l.found) {
      try {
        conn.execute("INSERT OR REPLACE INTO symbols(market,symbol,name,source,updated) VALUES(?,?,?,'checked',?)",
                     {k.first, k.second, l.name.empty() ? json(nullptr) : json(l.name), checks::stamp()});
        conn.commit();
      } catch (const db::Error&) {
        conn.rollback();  // the code is simply not remembered
      }
    } else if (reached) {
      std::string shown;
      for (auto [mk, name] : symbols::MARKET_NAME)
        if (mk == k.first) shown = i18n::t(name);
      for (size_t p : at[k]) {
        items[p]["status"] = "error";
        items[p]["error"] = i18n::t("{tk} is not a {market} code Vorn can find: no price source knows it. Check the spelling.",
                                    {{"tk", k.second}, {"market", shown}});
      }
    } else {
      for (size_t p : at[k]) items[p]["unchecked"] = true;
    }
  }
}

// ---- Checks over time ------------------------------------------------------------------

struct Step {
  std::string day;
  int order;
  double qty;
  long source;  // position in items; -1 the ledger; -2 a split
};

// Walks one group; refuses the file's steps that take out more than is there.
template <class Refuse>
void walk(std::vector<Step> steps, const std::vector<Step>& splits, double tol, Refuse&& refuse_at) {
  steps.insert(steps.end(), splits.begin(), splits.end());
  std::stable_sort(steps.begin(), steps.end(), [](const Step& a, const Step& b) {
    if (a.day != b.day) return a.day < b.day;
    return a.order < b.order;
  });
  double held = 0;
  for (const auto& s : steps) {
    if (s.source == -2) held *= s.qty;
    else if (s.source >= 0 && s.qty < 0 && held + s.qty < -tol) refuse_at(s, held);
    else held += s.qty;
  }
}

// Groups keep the order in which they first appeared.
struct Groups {
  std::vector<std::string> order;
  std::unordered_map<std::string, std::vector<Step>> steps;
  void add(const std::string& g, Step s) {
    auto [it, fresh] = steps.try_emplace(g);
    if (fresh) order.push_back(g);
    it->second.push_back(std::move(s));
  }
};

bool ok(const json& item) { return item["status"] == "ok"; }

std::string int_key(const json& v) { return v.is_number_integer() ? "id:" + std::to_string(v.get<int64_t>()) : "none"; }

}  // namespace

ImportAnalysis analyse(db::Conn& conn, std::string_view raw, std::string_view filename, const Mapping& mapping) {
  ImportTable t = read_table(raw, filename, mapping);
  ImportAnalysis a;
  Counts counts = existing_keys(conn);
  std::optional<bool> style = detect_locale(t.body);
  auto aliases = accounts::aliases(conn);

  numfmt::from_conn(conn);
  GUESS.tr = numfmt::turkish();
  std::string home = taxhome::get(conn);
  GUESS.mdy = date_order(t.body, home == "US");
  GUESS.tr_wh = db::getf(conn, "tr_withholding_now", 0.15);
  GUESS.held = held_markets(conn);
  GUESS.home = taxhome::asked(conn) && (home == "TR" || home == "US") ? home : "";
  GUESS.known = known_markets(conn, GUESS.home);
  GUESS.today = checks::iso(checks::today());
  struct Clear {
    ~Clear() { GUESS = Guess{}; }
  } clear;

  json& items = a.items;
  for (const auto& row : t.body) {
    json raw_date = nullptr;
    if (row.present(DATE) && row.at(DATE).is_string()) {
      std::string s(i18n::strip(row.at(DATE).get_ref<const std::string&>()));
      if (!s.empty()) raw_date = i18n::head(s, 20);
    }
    json entry;
    try {
      entry = normalize(row.line, row, style);
    } catch (const RowError& e) {
      items.push_back(
          Record(6)("line", row.line)("status", "error")("error", e.what())("entry", nullptr)("raw_date", raw_date).done());
      continue;
    }
    Key k = key_of(entry, aliases);
    bool dup = counts.count(k.text) > 0 || near_trade(counts, k);
    if (dup) --counts.n[k.text];
    items.push_back(Record(6)("line", row.line)("status", dup ? "duplicate" : "ok")("entry", std::move(entry))(
                        "raw_date", std::move(raw_date))
                        .done());
  }
  GUESS = Guess{};
  t.body = {};  // the rows are read; the steps below need the memory more

  check_codes(conn, items);

  // Holdings per asset, and per investment account: both walk the ledger's
  // trades, read once and kept only as steps.
  auto asset_of = [](const std::string& m, const std::string& tk) { return m + SEP + tk; };
  Groups per_asset, per_acct;
  std::unordered_map<std::string, std::string> asset_of_group;
  for (auto m : TRADE_MARKETS)
    for (const auto& tr : calc::effective_trades(conn, m)) {
      double q = dbl(tr["qty"]);
      Step s{str(tr["date"]), q > 0 ? 0 : 1, q, -1};
      std::string asset = asset_of(str(tr["market"]), str(tr["ticker"]));
      std::string g = asset + SEP + int_key(tr.value("account_id", json()));
      per_asset.add(asset, s);
      per_acct.add(g, std::move(s));
      asset_of_group[g] = std::move(asset);
    }
  auto file_trade = [&](const json& item) {
    const json& e = item["entry"];
    if (!ok(item) || e.contains("acct")) return false;
    std::string t = str(e["type"]);
    return t == "Buy" || t == "Sell" || t == "Reward";
  };
  auto step_of = [&](const json& e, size_t i) {
    bool sell = e["type"] == "Sell";
    double q = dbl(e["qty"]);
    return Step{str(e["date"]), sell ? 1 : 0, sell ? -q : q, static_cast<long>(i)};
  };
  for (size_t i = 0; i < items.size(); ++i)
    if (file_trade(items[i])) per_asset.add(asset_of(str(items[i]["entry"]["market"]), str(items[i]["entry"]["ticker"])), step_of(items[i]["entry"], i));
  std::unordered_map<std::string, std::vector<Step>> splits;
  for (auto& item : items) {
    if (!ok(item) || item["entry"].contains("acct") || item["entry"]["type"] != "Split") continue;
    const json& e = item["entry"];
    std::string g = asset_of(str(e["market"]), str(e["ticker"]));
    if (!per_asset.steps.count(g)) {
      item["status"] = "error";
      item["error"] = i18n::t("You have no trades in {tk} on the {mk} market, so there is nothing to adjust",
                              {{"tk", e["ticker"]}, {"mk", e["market"]}});
      continue;
    }
    splits[g].push_back({str(e["date"]), -1, dbl(e["ratio"]), -2});
  }
  static const std::vector<Step> none;
  auto splits_of = [&](const std::string& g) -> const std::vector<Step>& {
    auto it = splits.find(g);
    return it == splits.end() ? none : it->second;
  };
  for (const auto& g : per_asset.order)
    walk(std::move(per_asset.steps[g]), splits_of(g), checks::DUST, [&](const Step& s, double held) {
      json& item = items[static_cast<size_t>(s.source)];
      const json& e = item["entry"];
      item["status"] = "error";
      item["error"] = i18n::t("Sells {qty} {ticker} on {date} but only {held} held at that point",
                              {{"qty", numfmt::q(-s.qty)}, {"ticker", e["ticker"]}, {"date", numfmt::day(s.day)},
                               {"held", numfmt::q(std::max(0.0, held))}});
    });

  // Holdings per investment account.
  auto byname = invacct::open_names(conn);
  auto dft = invacct::defaults(conn);
  auto acc_of = [&](const json& e) -> std::string {
    std::string n = str(e.value("inv_account", json("")));
    if (!n.empty()) {
      std::string l = accounts::lower(n);
      auto it = byname.find(l);
      return it != byname.end() ? "id:" + std::to_string(it->second) : "new:" + l;
    }
    auto it = dft.find(str(e["market"]));
    return it != dft.end() ? "id:" + std::to_string(it->second) : "none";
  };
  for (size_t i = 0; i < items.size(); ++i)
    if (file_trade(items[i])) {
      const json& e = items[i]["entry"];
      std::string asset = asset_of(str(e["market"]), str(e["ticker"]));
      std::string g = asset + SEP + acc_of(e);
      asset_of_group[g] = asset;
      per_acct.add(g, step_of(e, i));
    }
  std::optional<std::map<int64_t, std::string>> names;
  for (const auto& g : per_acct.order)
    walk(std::move(per_acct.steps[g]), splits_of(asset_of_group[g]), checks::DUST, [&](const Step& s, double held) {
      json& item = items[static_cast<size_t>(s.source)];
      const json& e = item["entry"];
      std::string account = str(e.value("inv_account", json("")));
      if (account.empty()) {
        std::string id = g.substr(g.rfind(SEP) + 1);
        if (id.rfind("id:", 0) == 0) {
          if (!names) names = invacct::names(conn);
          auto it = names->find(std::stoll(id.substr(3)));
          if (it != names->end()) account = it->second;
        }
      }
      if (account.empty()) account = i18n::t("its account");
      item["status"] = "error";
      item["error"] = i18n::t("Sells {qty} {ticker} on {date} from {account}, which held only {held} at that point",
                              {{"qty", numfmt::q(-s.qty)}, {"ticker", e["ticker"]}, {"date", numfmt::day(s.day)},
                               {"account", account}, {"held", numfmt::q(std::max(0.0, held))}});
    });

  // Cash and other accounts.
  Groups per_cash;
  conn.each("SELECT t.date, t.amount, a.bucket, a.label FROM account_tx t JOIN balances a ON a.id=t.account_id", {},
            [&](const db::Row& r) {
              double q = dbl(r[1]);
              per_cash.add(str(r[2]) + SEP + accounts::lower(str(r[3])), {str(r[0]), q > 0 ? 0 : 1, q, -1});
            });
  for (size_t i = 0; i < items.size(); ++i) {
    if (!ok(items[i]) || !items[i]["entry"].contains("acct")) continue;
    const json& e = items[i]["entry"];
    std::string name = str(e["name"]);
    auto it = aliases.find({str(e["account_type"]), accounts::lower(name)});
    if (it != aliases.end()) name = it->second;
    double q = dbl(e["units"]);
    per_cash.add(str(e["account_type"]) + SEP + accounts::lower(name), {str(e["date"]), q > 0 ? 0 : 1, q, static_cast<long>(i)});
  }
  for (const auto& g : per_cash.order)
    walk(std::move(per_cash.steps[g]), none, 0.000001, [&](const Step& s, double held) {
      json& item = items[static_cast<size_t>(s.source)];
      item["status"] = "error";
      item["error"] = i18n::t("Takes {qty} out of {name} on {date} but only {held} was there at that point",
                              {{"qty", numfmt::q(-s.qty)}, {"name", item["entry"]["name"]}, {"date", numfmt::day(s.day)},
                               {"held", numfmt::q(std::max(0.0, held))}});
    });

  a.columns = t.colmap;
  a.unknown_columns = t.unknown;
  a.file_columns = t.columns;
  a.examples = t.examples;
  return a;
}

json summary(const ImportAnalysis& a) {
  int ok_n = 0, dup = 0, err = 0;
  json by_type = json::object();
  std::vector<std::string> dates;
  std::set<std::string> unchecked;
  json rows = json::array(), problems = json::array();
  for (const auto& it : a.items) {
    std::string st = it["status"].get<std::string>();
    if (st == "ok") {
      ++ok_n;
      std::string t = it["entry"]["type"].get<std::string>();
      by_type[t] = by_type.value(t, 0) + 1;
      dates.push_back(it["entry"]["date"].get<std::string>());
      if (it.value("unchecked", false)) unchecked.insert(it["entry"]["ticker"].get<std::string>());
    } else if (st == "duplicate") ++dup;
    else {
      ++err;
      if (problems.size() < 200) problems.push_back({{"line", it["line"]}, {"error", it.value("error", json())}});
    }
    if (rows.size() < 300)
      rows.push_back({{"line", it["line"]}, {"status", st}, {"error", it.value("error", json())},
                      {"entry", it["entry"]}, {"raw_date", it.value("raw_date", json())}});
  }
  std::sort(dates.begin(), dates.end());
  std::vector<std::string> found;
  for (const auto& [f, i] : a.columns) found.push_back(f);
  std::sort(found.begin(), found.end());
  json cols = json::array();
  for (const auto& c : a.file_columns) cols.push_back(to_json(c));
  return {{"total", a.items.size()},
          {"ok", ok_n},
          {"duplicates", dup},
          {"errors", err},
          {"by_type", by_type},
          {"first", dates.empty() ? json(nullptr) : json(dates.front())},
          {"last", dates.empty() ? json(nullptr) : json(dates.back())},
          {"unknown_columns", a.unknown_columns},
          {"found_columns", found},
          {"rows", rows},
          {"file_columns", cols},
          {"examples", a.examples},
          {"unchecked", std::vector<std::string>(unchecked.begin(), unchecked.end())},
          {"problems", problems}};
}

json new_accounts(db::Conn& conn, const ImportAnalysis& a) {
  auto open = invacct::open_names(conn);
  json out = json::array();
  std::set<std::pair<std::string, std::string>> seen;
  std::set<std::string> seen_inv;
  for (const auto& it : a.items) {
    if (it["status"] != "ok" || it["entry"].is_null()) continue;
    const json& e = it["entry"];
    if (e.contains("acct")) {
      std::string name = e["name"].get<std::string>();
      auto key = std::make_pair(str(e["account_type"]), accounts::lower(name));
      if (seen.insert(key).second && !accounts::account(conn, key.first, name, false)) out.push_back(name);
    } else if (!str(e.value("inv_account", json(""))).empty()) {
      std::string n = e["inv_account"].get<std::string>();
      std::string l = accounts::lower(n);
      if (!open.count(l) && seen_inv.insert(l).second) out.push_back(n);
    }
  }
  return out;
}

namespace detail {
void forget_checked() {
  std::lock_guard lock(checked_mu);
  checked.clear();
}
void set_lookup(std::function<Lookup(std::string_view, std::string_view)> f) {
  std::lock_guard lock(hook_mu);
  lookup_hook = std::move(f);
}
}  // namespace detail

}  // namespace txio
