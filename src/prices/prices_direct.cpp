// The refresh's network phase without a price server: every wanted price from
// the public sources, whole-market or batched answers first and one code at a
// time only for what they left out.
#include <algorithm>

#include "prices/direct.hpp"
#include "prices/sources.hpp"

namespace prices {

namespace {

constexpr const char* FUND_DAY_SQL =
    "INSERT INTO price_history(market, symbol, date, close, source) SELECT ?1,?2,?3,?4,'tefas' "
    "WHERE NOT EXISTS(SELECT 1 FROM quotes WHERE market=?1 AND symbol=?2 AND manual=1) "
    "ON CONFLICT(market, symbol, date) DO UPDATE SET close=excluded.close, source=excluded.source";

// One code's outcome of a per-code source: a price, or the failure's text.
struct Got {
  std::optional<double> price;
  std::string source;
  std::string error;
  std::optional<std::string> day;  // a fund price's own day
};

std::string what(const std::exception& e) {
  if (dynamic_cast<const providers::ProviderError*>(&e)) return e.what();
  return providers::kind_name(e) + ": " + e.what();
}

// Asks `fn` for each code on the pool; nothing of the Refresher is touched
// off the calling thread.
std::vector<Got> each(const std::vector<std::string>& codes, const std::function<Got(const std::string&)>& fn) {
  return providers::pool(4).map(
      [&](const std::string& c) {
        try {
          return fn(c);
        } catch (const std::exception& e) {
          return Got{std::nullopt, "", what(e), std::nullopt};
        }
      },
      codes);
}

}  // namespace

bool fetch_direct(db::Conn& conn, Refresher& r, bool partial, const Pick& pick) {
  std::vector<Key> list = server_items(conn, partial, pick, false);
  std::set<Key> in_list(list.begin(), list.end());
  std::set<Key> quiet;
  for (auto& k : followed(conn, pick))
    if (!in_list.count(k)) quiet.insert(k);
  list.insert(list.end(), quiet.begin(), quiet.end());
  if (list.empty()) return true;
  // A source that cannot be reached is asked once, not once per code.
  providers::Pass pass;

  std::map<std::string, std::vector<std::string>> by_market;
  for (const auto& [m, s] : list) by_market[m].push_back(s);
  std::map<Key, Got> got;
  bool all_ok = true;
  // One log row per source asked as a whole.
  auto whole = [&](const std::string& grp, const std::string& provider, const std::function<void()>& fn) {
    try {
      fn();
      r.log(grp, "all", provider, "ok");
      return true;
    } catch (const std::exception& e) {
      r.log(grp, "all", provider, LOG_FAIL, what(e));
      all_ok = false;
      return false;
    }
  };
  auto fill = [&](const std::string& m, const std::vector<std::string>& codes,
                  const std::function<Got(const std::string&)>& fn) {
    std::vector<std::string> left;
    for (const auto& c : codes)
      if (!got.count({m, c}) || !got[{m, c}].price) left.push_back(c);
    auto outs = each(left, fn);
    for (size_t i = 0; i < left.size(); ++i) {
      Got& g = got[{m, left[i]}];
      if (outs[i].price || g.error.empty()) g = outs[i];
      else g.error += "; " + outs[i].error;
    }
  };
  auto miss = [&](const std::string& m, const std::vector<std::string>& codes, const std::string& why) {
    for (const auto& c : codes)
      if (!got.count({m, c})) got[{m, c}] = Got{std::nullopt, "", why, std::nullopt};
  };

  // Day rates first: the metals are worked out from the dollar rate.
  std::optional<double> usdtry;
  if (by_market.count("FX")) {
    const auto& codes = by_market["FX"];
    whole("FX", "tcmb", [&] {
      for (const auto& [sym, v] : providers::tcmb_fx())
        if (std::find(codes.begin(), codes.end(), sym) != codes.end()) got[{"FX", sym}] = {v, "tcmb", "", {}};
    });
    fill("FX", codes, [](const std::string& sym) {
      return Got{providers::yahoo_price(sym + "=X"), "yahoo", "", std::nullopt};
    });
    if (got.count({"FX", "USDTRY"}) && got[{"FX", "USDTRY"}].price) usdtry = got[{"FX", "USDTRY"}].price;
  }
  if (by_market.count("METAL")) {
    if (!usdtry) {
      try {
        usdtry = providers::yahoo_price("USDTRY=X");
      } catch (const providers::ProviderError&) {
        // derived_metal names the missing rate for every metal below
      }
    }
    double rate = usdtry.value_or(0);
    fill("METAL", by_market["METAL"], [rate](const std::string& code) {
      return Got{providers::derived_metal(code, rate), "yahoo", "", std::nullopt};
    });
  }
  if (by_market.count("INDEX")) {
    fill("INDEX", by_market["INDEX"], [](const std::string& code) -> Got {
      if (code != "BIST100") throw providers::ProviderError("no source for index " + code);
      try {
        return {providers::mynet_index().at("BIST100"), "mynet", "", std::nullopt};
      } catch (const providers::ProviderError&) {
        return {providers::yahoo_index().at("BIST100"), "yahoo", "", std::nullopt};
      }
    });
  }
  // BIST: the whole list in one page on a full refresh or when shares are
  // wanted, then Yahoo for what the page left out.
  std::map<std::string, double> bist;
  if (by_market.count("TR") || !partial) {
    whole("TR", "mynet", [&] { bist = providers::mynet_bist(); });
    if (by_market.count("TR")) {
      for (const auto& c : by_market["TR"]) {
        auto it = bist.find(c);
        if (it != bist.end()) got[{"TR", c}] = {it->second, "mynet", "", {}};
      }
      fill("TR", by_market["TR"], [](const std::string& c) {
        return Got{providers::yahoo_bist(c), "yahoo", "", std::nullopt};
      });
    }
  }
  if (by_market.count("US")) {
    const auto& codes = by_market["US"];
    providers::Moves moves = providers::yahoo_moves(codes);
    for (const auto& c : codes) {
      auto it = moves.find(providers::detail::ascii_upper(c));
      if (it != moves.end()) got[{"US", c}] = {it->second.first, "yahoo", "", {}};
    }
    fill("US", codes, [](const std::string& c) { return Got{providers::nasdaq_us(c), "nasdaq", "", std::nullopt}; });
  }
  if (by_market.count("CR")) {
    const auto& codes = by_market["CR"];
    whole("CR", "coingecko", [&] {
      for (const auto& [t, p] : providers::coingecko_prices(codes)) got[{"CR", t}] = {p, "coingecko", "", {}};
    });
    fill("CR", codes, [](const std::string& c) { return Got{providers::binance_price(c), "binance", "", std::nullopt}; });
  }
  for (const char* m : {"FN", "PF"}) {
    if (!by_market.count(m)) continue;
    fill(m, by_market[m], [](const std::string& c) {
      providers::Points s = providers::tefas_series(c, 1);
      return Got{s.back().second, "tefas", "", s.back().first};
    });
  }
  for (const auto& [m, codes] : by_market) miss(m, codes, "no source for market " + m);

  for (const auto& k : list) {
    const auto& [m, s] = k;
    const Got& g = got[k];
    if (g.price) {
      r.store(m, s, *g.price, g.source, m);
      if (g.day && !r.manual.count(k)) r.ops.push_back({FUND_DAY_SQL, {m, s, *g.day, *g.price}});
    } else if (!quiet.count(k)) {
      all_ok = false;
      r.fail(m, s, g.error.empty() ? "no price" : g.error);
    }
  }
  if (!partial && !bist.empty()) {
    std::set<std::string> skip;
    for (const auto& [m, s] : list)
      if (m == "TR") skip.insert(s);
    json allq = json::object();
    for (const auto& [c, p] : bist) allq[c] = p;
    bist_extras(r, allq, skip);
  }
  return all_ok;
}

}  // namespace prices
