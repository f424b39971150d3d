// A full price refresh of 500 held codes across the share, coin and fund
// markets with no price server: every price from the stand-in public sources,
// and the requests each source received per run counted beside the time.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "cloud/cloudbackup.hpp"
#include "core/db.hpp"
#include "fakes/web_sources.hpp"
#include "prices/prices.hpp"
#include "prices/sources.hpp"

namespace {

namespace fs = std::filesystem;
using json = prices::json;

// 120 BIST shares, 120 US shares, 24 coins, 118 funds and 118 pension funds.
constexpr int TR = 120, US = 120, FN = 118, PF = 118;

class Portfolio {
 public:
  Portfolio() {
    path_ = fs::temp_directory_path() / ("vorn-bench-direct-" + std::to_string(::getpid()));
    fs::remove_all(path_);
    db::set_data_folder(path_);
    conn_ = std::make_unique<db::Conn>(db::connect());
    cloudbackup::set_server_url("");
    providers::detail::set_web_base(web_.base());
    auto buy = [&](const std::string& market, const std::string& code) {
      conn_->execute("INSERT INTO trades(market, date, ticker, qty, price) VALUES(?, '2024-01-02', ?, 10, 1)",
                     {market, code});
    };
    std::string page = "<table><tr><th>Hisseler</th><th>Son</th><th>% Fark</th></tr>";
    for (int i = 0; i < 600; ++i) {
      std::string code = "B" + std::to_string(i);
      if (i < TR) buy("TR", code);
      page += "<tr><td>" + code + " Şirket " + std::to_string(i) + "</td><td>" + std::to_string(5 + i) +
              ",25</td><td>%0,5</td></tr>";
    }
    page += "</table>";
    web_.set("finans.mynet.com/borsa/hisseler/", fakes::Reply(200, {}, page));
      for (int i = 0; i < US; ++i) buy("US", "U" + std::to_string(i));
    web_.set("query1.finance.yahoo.com/v7/finance/spark", fakes::Handler([](const fakes::Received& r) {
               std::string list = r.target.substr(r.target.find("symbols=") + 8);
               json res = json::array();
               for (size_t at = 0; at <= list.size();) {
                 size_t comma = list.find(',', at);
                 std::string sym = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
                 res.push_back({{"symbol", sym},
                                {"response", json::array({{{"meta", {{"regularMarketPrice", 101.5}, {"chartPreviousClose", 100.0}}}}})}});
                 if (comma == std::string::npos) break;
                 at = comma + 1;
               }
               return fakes::Reply(200, {}, json({{"spark", {{"result", res}}}}).dump());
             }));
    json coins = json::object();
    for (const auto& [t, id] : providers::COINGECKO_IDS) {
      buy("CR", t);
      coins[id] = {{"usd", 1.5}};
    }
    web_.set("api.coingecko.com", fakes::Reply(200, {}, coins.dump()));
    for (int i = 0; i < FN; ++i) buy("FN", "F" + std::to_string(i));
    json funds = json::array();
    for (int i = 0; i < PF; ++i) funds.push_back({{"code", "P" + std::to_string(i)}});
    conn_->execute("INSERT INTO ret_plans(account_id, country, kind, data) VALUES(1, 'TR', 'bes', ?)",
                   {json({{"funds", funds}}).dump()});
    web_.set("www.tefas.gov.tr", fakes::Handler([](const fakes::Received& r) {
               json body = json::parse(r.body);
               json rows = json::array({{{"tarih", "2024-06-06T00:00:00"}, {"fonKodu", body["fonKodu"]}, {"fiyat", 1.25}},
                                        {{"tarih", "2024-06-07T00:00:00"}, {"fonKodu", body["fonKodu"]}, {"fiyat", 1.26}}});
               return fakes::Reply(200, {}, json({{"resultList", rows}}).dump());
             }));
    conn_->commit();
  }
  ~Portfolio() {
    conn_.reset();
    providers::detail::set_web_base("");
    db::reset();
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  db::Conn& conn() { return *conn_; }
  fakes::WebSources& web() { return web_; }

 private:
  fs::path path_;
  fakes::WebSources web_;
  std::unique_ptr<db::Conn> conn_;
};

void BM_DirectRefresh(benchmark::State& state) {
  Portfolio p;
  size_t before = 0;
  double runs = 0;
  json last;
  for (auto _ : state) {
    last = prices::refresh(p.conn());
    ++runs;
  }
  size_t n = p.web().count() - before;
  state.counters["requests_per_run"] = double(n) / runs;
  state.counters["spark_per_run"] = double(p.web().count("query1.finance.yahoo.com/v7/finance/spark")) / runs;
  state.counters["tefas_per_run"] = double(p.web().count("www.tefas.gov.tr")) / runs;
  state.counters["coingecko_per_run"] = double(p.web().count("api.coingecko.com")) / runs;
  state.counters["mynet_per_run"] = double(p.web().count("finans.mynet.com")) / runs;
  state.counters["ok"] = last["counts"]["ok"].get<double>();
  state.counters["failed"] = last["counts"]["failed"].get<double>();
}
BENCHMARK(BM_DirectRefresh)->Unit(benchmark::kMillisecond);

}  // namespace
