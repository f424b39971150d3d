// A stand-in for the maker's price server on 127.0.0.1: the market-data calls
// under /v1/ with their item limits, Bearer check, ETag and gzip, plus knobs
// for busy answers and one-off replies. Tests fill it with the data they need.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/http_server.hpp"

namespace fakes {

class PriceServer {
 public:
  using json = nlohmann::ordered_json;

  // Items one request may carry.
  static constexpr size_t QUOTES_MAX = 200;
  static constexpr size_t HISTORY_MAX = 50;

  PriceServer();
  // The base address, without a trailing "/".
  std::string url() const;
  // Requests received, optionally only those whose path starts with `prefix`.
  std::vector<Received> requests(std::string_view prefix = "") const;
  HttpServer& http() { return *http_; }

  // ---- Data ----
  // A current price: `fields` beside market and symbol ("price", "source", ...).
  void quote(const std::string& market, const std::string& symbol, json fields);
  // Daily points [[day, close], ...] of "MARKET:TICKER".
  void series(const std::string& key, json points);
  void fund_name(const std::string& key, const std::string& name);
  void rebased(const std::string& key, const std::string& day);
  // The symbol catalog and its validator.
  void catalog(json columns, json rows, const std::string& etag);
  void list(const std::string& name, json data);
  void movers(json answer);
  void facts(const std::string& key, json facts, json sources);
  void dividends(const std::string& key, json events);
  void pays_nothing(const std::string& key);
  // Why an unknown item is missing ("" sends no "error").
  void missing_reason(const std::string& reason);

  // ---- Behaviour ----
  // Every call but /v1/guest needs "Bearer <token>"; otherwise 401 with `code`.
  void require_token(const std::string& token, const std::string& code = "guest_expired");
  // What POST /v1/guest hands out.
  void guest_key(const std::string& key);
  // The next `times` requests answer 503 with this Retry-After ("" for none).
  void busy(int times, const std::string& retry_after = "");
  // The next request whose path starts with `prefix` gets `reply` instead;
  // a reply of status 0 lets that request be answered as usual, so that a
  // later one can be scripted.
  void then(const std::string& prefix, Reply reply);
  // Pack every JSON answer with gzip, marked or not.
  void gzip_all(bool on, bool marked = true);

 private:
  Reply answer(const Received& r);
  Reply route(const Received& r, const std::string& path);
  Reply pack(Reply r, bool wanted) const;

  struct State;
  std::shared_ptr<State> st_;
  std::unique_ptr<HttpServer> http_;
};

}  // namespace fakes
