#include "fakes/price_server.hpp"

#include <mutex>

namespace fakes {

struct PriceServer::State {
  std::mutex mu;
  std::map<std::pair<std::string, std::string>, json> quotes;
  std::map<std::string, json> series;
  json names = json::object();
  json rebased = json::object();
  json catalog_columns = json::array(), catalog_rows = json::array();
  std::string catalog_etag;
  std::map<std::string, json> lists;
  json movers = json{{"enabled", false}};
  std::map<std::string, json> facts;
  std::map<std::string, json> dividends;
  std::set<std::string> pays_nothing;
  std::string missing_reason = "unknown symbol";
  std::string token, token_code;
  std::string guest_key = "g_test-key";
  int busy = 0;
  std::string busy_after;
  std::deque<std::pair<std::string, Reply>> scripted;
  bool gzip_all = false, gzip_marked = true;
};

namespace {

Reply json_reply(int status, const nlohmann::ordered_json& body) {
  return Reply{status, {{"Content-Type", "application/json"}}, body.dump()};
}

Reply refuse(const std::string& why) { return json_reply(400, {{"error", why}}); }

}  // namespace

PriceServer::PriceServer() : st_(std::make_shared<State>()) {
  http_ = std::make_unique<HttpServer>([this](const Received& r) { return answer(r); });
}

std::string PriceServer::url() const { return http_->url("http", ""); }

std::vector<Received> PriceServer::requests(std::string_view prefix) const {
  std::vector<Received> out;
  for (auto& r : http_->requests())
    if (r.target.compare(0, prefix.size(), prefix) == 0) out.push_back(r);
  return out;
}

#define LOCKED std::lock_guard<std::mutex> lock(st_->mu)

void PriceServer::quote(const std::string& market, const std::string& symbol, json fields) {
  LOCKED;
  st_->quotes[{market, symbol}] = std::move(fields);
}
void PriceServer::series(const std::string& key, json points) {
  LOCKED;
  st_->series[key] = std::move(points);
}
void PriceServer::fund_name(const std::string& key, const std::string& name) {
  LOCKED;
  st_->names[key] = name;
}
void PriceServer::rebased(const std::string& key, const std::string& day) {
  LOCKED;
  st_->rebased[key] = {{"on", day}};
}
void PriceServer::catalog(json columns, json rows, const std::string& etag) {
  LOCKED;
  st_->catalog_columns = std::move(columns);
  st_->catalog_rows = std::move(rows);
  st_->catalog_etag = etag;
}
void PriceServer::list(const std::string& name, json data) {
  LOCKED;
  st_->lists[name] = std::move(data);
}
void PriceServer::movers(json answer) {
  LOCKED;
  st_->movers = std::move(answer);
}
void PriceServer::facts(const std::string& key, json facts, json sources) {
  LOCKED;
  st_->facts[key] = {{"facts", std::move(facts)}, {"sources", std::move(sources)}};
}
void PriceServer::dividends(const std::string& key, json events) {
  LOCKED;
  st_->dividends[key] = std::move(events);
}
void PriceServer::pays_nothing(const std::string& key) {
  LOCKED;
  st_->pays_nothing.insert(key);
}
void PriceServer::missing_reason(const std::string& reason) {
  LOCKED;
  st_->missing_reason = reason;
}
void PriceServer::require_token(const std::string& token, const std::string& code) {
  LOCKED;
  st_->token = token;
  st_->token_code = code;
}
void PriceServer::guest_key(const std::string& key) {
  LOCKED;
  st_->guest_key = key;
}
void PriceServer::busy(int times, const std::string& retry_after) {
  LOCKED;
  st_->busy = times;
  st_->busy_after = retry_after;
}
void PriceServer::then(const std::string& prefix, Reply reply) {
  LOCKED;
  st_->scripted.emplace_back(prefix, std::move(reply));
}
void PriceServer::gzip_all(bool on, bool marked) {
  LOCKED;
  st_->gzip_all = on;
  st_->gzip_marked = marked;
}

Reply PriceServer::pack(Reply r, bool wanted) const {
  if (!wanted || r.status == 304) return r;
  r.body = gzip(r.body);
  if (st_->gzip_marked) r.headers.emplace_back("Content-Encoding", "gzip");
  return r;
}

Reply PriceServer::answer(const Received& r) {
  std::string path = r.target.substr(0, r.target.find('?'));
  LOCKED;
  for (auto it = st_->scripted.begin(); it != st_->scripted.end(); ++it) {
    if (path.compare(0, it->first.size(), it->first) == 0) {
      Reply out = std::move(it->second);
      st_->scripted.erase(it);
      if (out.status != 0) return out;
      break;
    }
  }
  if (st_->busy > 0) {
    --st_->busy;
    Reply out = json_reply(503, {{"error", "busy"}});
    if (!st_->busy_after.empty()) out.headers.emplace_back("Retry-After", st_->busy_after);
    return out;
  }
  if (path != "/v1/guest" && !st_->token.empty() && r.header("authorization") != "Bearer " + st_->token)
    return json_reply(401, {{"code", st_->token_code}});
  Reply out = route(r, path);
  bool catalog = path == "/v1/symbols" && out.status == 200;
  bool wants = r.header("accept-encoding").find("gzip") != std::string::npos;
  return pack(std::move(out), st_->gzip_all || (catalog && wants));
}

// Runs with st_->mu held.
Reply PriceServer::route(const Received& r, const std::string& path) {
  State& s = *st_;
  if (r.method == "GET") {
    if (path == "/v1/symbols") {
      if (!s.catalog_etag.empty() && r.header("if-none-match") == s.catalog_etag)
        return Reply{304, {{"ETag", s.catalog_etag}}, ""};
      Reply out = json_reply(200, {{"columns", s.catalog_columns}, {"symbols", s.catalog_rows}});
      if (!s.catalog_etag.empty()) out.headers.emplace_back("ETag", s.catalog_etag);
      return out;
    }
    if (path.rfind("/v1/data/", 0) == 0) {
      auto it = s.lists.find(path.substr(9));
      if (it == s.lists.end()) return json_reply(404, {{"error", "no such list"}});
      return json_reply(200, {{"data", it->second}});
    }
    if (path == "/v1/movers") return json_reply(200, s.movers);
    return json_reply(404, {{"error", "not found"}});
  }
  if (r.method != "POST") return json_reply(405, {{"error", "method"}});
  if (path == "/v1/guest") return json_reply(200, {{"guest", s.guest_key}});

  json body = json::parse(r.body, nullptr, false);
  if (!body.is_object() || !body.contains("items") || !body["items"].is_array())
    return refuse("items expected");
  const json& items = body["items"];
  for (const auto& i : items)
    if (!i.is_object() || !i.contains("market") || !i.contains("symbol") || !i["market"].is_string() ||
        !i["symbol"].is_string())
      return refuse("each item needs market and symbol");
  auto missing = [&](const json& item) {
    json m = {{"market", item["market"]}, {"symbol", item["symbol"]}};
    if (!s.missing_reason.empty()) m["error"] = s.missing_reason;
    return m;
  };
  auto key_of = [](const json& i) {
    return i["market"].get<std::string>() + ":" + i["symbol"].get<std::string>();
  };

  if (path == "/v1/quotes") {
    if (items.empty() || items.size() > QUOTES_MAX) return refuse("1 to 200 items");
    json quotes = json::array(), miss = json::array();
    for (const auto& i : items) {
      auto it = s.quotes.find({i["market"].get<std::string>(), i["symbol"].get<std::string>()});
      if (it == s.quotes.end()) {
        miss.push_back(missing(i));
        continue;
      }
      json q = {{"market", i["market"]}, {"symbol", i["symbol"]}};
      for (const auto& [k, v] : it->second.items()) q[k] = v;
      quotes.push_back(q);
    }
    return json_reply(200, {{"quotes", quotes}, {"missing", miss}});
  }
  if (path == "/v1/history") {
    if (items.empty() || items.size() > HISTORY_MAX) return refuse("1 to 50 items");
    json series = json::object(), miss = json::array();
    for (const auto& i : items) {
      if (!i.contains("start") || !i["start"].is_string()) return refuse("each item needs a start");
      std::string start = i["start"].get<std::string>();
      auto it = s.series.find(key_of(i));
      json pts = json::array();
      if (it != s.series.end())
        for (const auto& p : it->second)
          if (p[0].get<std::string>() >= start) pts.push_back(p);
      if (pts.empty()) miss.push_back(missing(i));
      else series[key_of(i)] = pts;
    }
    return json_reply(200, {{"series", series}, {"names", s.names}, {"rebased", s.rebased}, {"missing", miss}});
  }
  if (path == "/v1/facts" || path == "/v1/dividends") {
    if (items.size() != 1) return refuse("one item");
    json miss = json::array();
    std::string key = key_of(items[0]);
    for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (path == "/v1/facts") {
      json facts = json::object();
      auto it = s.facts.find(key);
      if (it == s.facts.end()) miss.push_back(missing(items[0]));
      else facts[key] = it->second;
      return json_reply(200, {{"facts", facts}, {"missing", miss}});
    }
    json none = json::array(), events = json::object();
    if (s.pays_nothing.count(key)) none.push_back(key);
    else if (auto it = s.dividends.find(key); it != s.dividends.end()) events[key] = it->second;
    else miss.push_back(missing(items[0]));
    return json_reply(200, {{"none", none}, {"events", events}, {"missing", miss}});
  }
  return json_reply(404, {{"error", "not found"}});
}

#undef LOCKED

}  // namespace fakes
