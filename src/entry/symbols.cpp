#include "entry/symbols.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <set>

#include "core/checks.hpp"
#include "prices/guest.hpp"
#include "prices/prices.hpp"
#include "prices/providers.hpp"
#include "text/i18n.hpp"

namespace symbols {

namespace {

std::string_view shown_name(std::string_view market) {
  for (const auto& [m, n] : MARKET_NAME)
    if (m == market) return n;
  return {};
}

bool checked_market(std::string_view market) { return !shown_name(market).empty(); }

std::string fund_name(std::string_view tk) {
  auto names = providers::TEFAS_NAMES.get();
  auto it = names.find(std::string(tk));
  return it == names.end() ? std::string() : it->second;
}

// A CoinGecko id as a name: "usd-coin" -> "Usd Coin".
std::string coin_name(std::string_view id) {
  std::string out;
  bool start = true;
  for (char c : id) {
    if (c == '-') {
      out += ' ';
      start = true;
      continue;
    }
    out += start ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
                 : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    start = false;
  }
  return out;
}

}  // namespace

std::string upper(std::string_view s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string clean(std::string_view code) { return upper(i18n::strip(code)); }

bool known(db::Conn& conn, std::string_view market, std::string_view ticker) {
  std::string tk = clean(ticker), mk(market);
  if (tk.empty() || !checked_market(market)) return true;
  if (conn.one("SELECT 1 FROM trades WHERE market=? AND ticker=? LIMIT 1", {mk, tk})) return true;
  if (conn.one("SELECT 1 FROM quotes WHERE market=? AND symbol=? LIMIT 1", {mk, tk})) return true;
  if (conn.one("SELECT 1 FROM symbols WHERE market=? AND symbol=? LIMIT 1", {mk, tk})) return true;
  if (mk == "CR")
    for (const auto& [code, id] : providers::COINGECKO_IDS)
      if (code == tk) return true;
  if (mk == "FN" && conn.one("SELECT 1 FROM fund_names WHERE ticker=? LIMIT 1", {tk})) return true;
  return conn.one("SELECT 1 FROM explore_history WHERE market=? AND symbol=? LIMIT 1", {mk, tk}).has_value();
}

namespace detail {

std::optional<bool> ask_server(std::string_view market, std::string_view tk) {
  providers::Server s = providers::server();
  if (s.token.empty()) return std::nullopt;
  json answer;
  try {
    json body = {{"items", json::array({{{"market", market}, {"symbol", tk}}})}};
    answer = json::parse(providers::http_post_json(s.url + "/v1/quotes", body, 15, providers::server_headers()));
  } catch (const std::exception&) {
    // Unreachable, refused or unreadable: the caller reports it as such.
    return std::nullopt;
  }
  if (!answer.is_object() || !answer.contains("quotes") || !answer["quotes"].is_array()) return std::nullopt;
  for (const auto& q : answer["quotes"]) {
    if (!q.is_object() || q.value("market", json()) != market || q.value("symbol", json()) != tk) continue;
    return providers::ok(q.value("price", json()));
  }
  return false;
}

}  // namespace detail

void need_key(db::Conn& conn) {
  providers::Server s = providers::server();
  if (!providers::use_server() || !s.pricekey || !s.token.empty()) return;
  auto key = guest::ensure_key(conn, false, true, true);
  providers::update_server([&](providers::Server& r) {
    if (r.token.empty()) r.token = key.value_or("");
  });
}

Lookup lookup(std::string_view market, std::string_view tk) {
  std::vector<std::string> why;
  auto found = [&] { return Lookup{true, market == "FN" ? fund_name(tk) : std::string(), ""}; };
  bool via_server = providers::use_server();
  if (via_server) {
    auto got = detail::ask_server(market, tk);
    if (got == true) return found();
    if (got == false) why.push_back("ServerNoPrice");
    else why.push_back(providers::server().token.empty() ? "NoKey" : "URLError");
  }
  // The web sources of each market are not part of this program yet: with
  // no price server there is no source to ask.
  std::string reason;
  for (const auto& w : why) reason += (reason.empty() ? "" : ", ") + w;
  return Lookup{false, "", reason.empty() ? "URLError" : reason};
}

bool check(db::Conn& conn, std::string_view market, std::string_view ticker) {
  std::string tk = clean(ticker);
  if (known(conn, market, tk)) return true;
  need_key(conn);
  Lookup l = lookup(market, tk);
  json p = {{"tk", tk}, {"market", i18n::t(shown_name(market))}};
  if (!l.found) {
    if (l.reason.find("NoKey") != std::string::npos)
      throw checks::Refusal(i18n::t(
          "Vorn could not reach its price server to check {tk}. Check your connection and try again in a moment.", p));
    bool network = !l.reason.empty();
    size_t from = 0;
    while (network && from <= l.reason.size()) {
      size_t end = l.reason.find(", ", from);
      std::string w = l.reason.substr(from, end == std::string::npos ? std::string::npos : end - from);
      if (std::find(NETWORK.begin(), NETWORK.end(), w) == NETWORK.end()) network = false;
      if (end == std::string::npos) break;
      from = end + 2;
    }
    if (network)
      throw checks::Refusal(i18n::t("{tk} is not a {market} code Vorn can find: no price source knows it. Check the "
                                    "spelling (or your connection, since no source answered).",
                                    p));
    throw checks::Refusal(
        i18n::t("{tk} is not a {market} code Vorn can find: no price source knows it. Check the spelling.", p));
  }
  try {
    json name = market == "FN" && !fund_name(tk).empty() ? json(fund_name(tk)) : json(nullptr);
    conn.execute("INSERT OR REPLACE INTO symbols(market, symbol, name, source, updated) VALUES(?,?,?,?,?)",
                 {std::string(market), tk, name, "checked", checks::stamp()});
    conn.commit();
  } catch (...) {
    conn.rollback();
    throw;
  }
  return true;
}

std::vector<json> search(db::Conn& conn, std::string_view market, std::string_view q_in, size_t limit) {
  std::string q = clean(q_in), fq = providers::fold(q), mk(market);
  if (!checked_market(market)) return {};
  std::vector<std::pair<std::string, std::string>> cands;
  std::map<std::string, size_t> at;
  auto add = [&](const std::string& code, const std::string& name) {
    if (at.count(code)) return;
    at[code] = cands.size();
    cands.emplace_back(code, name);
  };
  conn.each("SELECT symbol, name FROM symbols WHERE market=?", {mk},
            [&](const db::Row& r) { add(r.str("symbol"), r.str("name")); });
  conn.each("SELECT symbol FROM quotes WHERE market=?", {mk}, [&](const db::Row& r) { add(r.str("symbol"), ""); });
  conn.each("SELECT DISTINCT ticker FROM trades WHERE market=?", {mk},
            [&](const db::Row& r) { add(r.str("ticker"), ""); });
  if (mk == "CR")
    for (const auto& [code, id] : providers::COINGECKO_IDS) add(code, coin_name(id));
  if (mk == "FN")
    conn.each("SELECT ticker, name FROM fund_names", {}, [&](const db::Row& r) {
      std::string code = r.str("ticker"), name = r.str("name");
      auto it = at.find(code);
      if (it == at.end()) add(code, name);
      else if (!name.empty()) cands[it->second].second = name;
    });
  auto held_list = prices::held(conn, mk);
  std::set<std::string> held(held_list.begin(), held_list.end());
  std::vector<std::pair<int, size_t>> ranked;
  for (size_t i = 0; i < cands.size(); ++i) {
    const auto& [code, name] = cands[i];
    int g;
    if (q.empty()) g = held.count(code) ? 0 : 1;
    else if (code.rfind(q, 0) == 0) g = 0;
    else if (code.find(q) != std::string::npos) g = 1;
    else if (!fq.empty() && providers::fold(name).find(fq) != std::string::npos) g = 2;
    else continue;
    ranked.emplace_back(g, i);
  }
  std::stable_sort(ranked.begin(), ranked.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return cands[a.second].first < cands[b.second].first;
  });
  std::vector<json> out;
  for (const auto& [g, i] : ranked) {
    if (out.size() >= limit) break;
    const auto& [code, name] = cands[i];
    out.push_back({{"symbol", code}, {"name", name.empty() ? json(nullptr) : json(name)}, {"held", held.count(code) > 0}});
  }
  return out;
}

}  // namespace symbols
