// The price-server client, the source chains and the settings step, against
// the fake price server.
#include <gtest/gtest.h>

#include "prices/guest.hpp"
#include "prices/prices.hpp"
#include "test_providers_fixture.hpp"
#include "text/i18n.hpp"

namespace {

using json = providers::json;
using providers::NoData;
using providers::ProviderError;
using providers_test::Net;

std::string message_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const NoData& e) {
    return std::string("NoData: ") + e.what();
  } catch (const ProviderError& e) {
    return e.what();
  }
  return "no failure";
}

TEST_F(Net, WithNoAddressEveryCallEndsAtOnce) {
  EXPECT_FALSE(providers::use_server());
  EXPECT_EQ(message_of([] { providers::server_post("/v1/history", json::object()); }),
            "price server: not in use");
  EXPECT_EQ(message_of([] { providers::server_symbols(); }), "price server: not in use");
  EXPECT_EQ(message_of([] { providers::server_history("US", "ABC", "2024-01-01"); }),
            "price server: not in use");
  EXPECT_FALSE(providers::server_data("bist"));
  EXPECT_FALSE(providers::server_movers());
  i18n::use("tr");
  EXPECT_EQ(message_of([] { providers::server_company("US", "ABC"); }), "fiyat sunucusu: kullanılmıyor");
  i18n::use("en");
  EXPECT_TRUE(ps_.requests().empty());
}

TEST_F(Net, ServerCallsCarryTheCredentialInForce) {
  EXPECT_TRUE(providers::server_headers().empty());
  use_fake("tok");
  EXPECT_EQ(providers::server_headers(), (providers::Headers{{"Authorization", "Bearer tok"}}));
  ps_.series("US:ABC", json::array({json::array({"2024-01-02", 10.5})}));
  providers::server_history("US", "abc", "2024-01-01");
  auto got = ps_.requests("/v1/history");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].header("authorization"), "Bearer tok");
  EXPECT_EQ(json::parse(got[0].body)["items"][0],
            (json{{"market", "US"}, {"symbol", "ABC"}, {"start", "2024-01-01"}}));
}

TEST_F(Net, ServerPostFailuresAreProviderErrorsNamedByKind) {
  use_fake();
  struct Case {
    fakes::Reply reply;
    const char* want;
  };
  for (const Case& c : std::vector<Case>{
           {{503, {}, "{}"}, "price server: busy"},
           {{401, {}, "{}"}, "price server: HTTPError"},
           {{500, {}, "{}"}, "price server: HTTPError"},
           {{200, {}, "not json"}, "price server: JSONDecodeError"},
           {{200, {}, "", {}, 0, true}, "price server: ConnectionError"},
       }) {
    // A 503 must outlast both busy waits.
    int n = c.reply.status == 503 ? 3 : 1;
    for (int i = 0; i < n; ++i) ps_.then("/v1/facts", c.reply);
    EXPECT_EQ(message_of([] { providers::server_post("/v1/facts", json::object()); }), c.want);
  }
  // A guest sent elsewhere by the price server itself.
  use_fake("", true);
  ps_.then("/v1/facts", fakes::Reply{302, {{"Location", "http://127.0.0.1:1/v1/facts"}}, ""});
  EXPECT_EQ(message_of([] { providers::server_post("/v1/facts", json::object()); }),
            "price server: ProviderError");
}

TEST_F(Net, TheCatalogIsAskedWithItsValidatorAndComesPacked) {
  use_fake();
  ps_.catalog({"market", "symbol", "name"}, {{"US", "AAPL", "Apple"}, {"TR", "ABC"}, {"CR", "BTC", "Bitcoin", 9}},
              "\"day-1\"");
  auto [rows, etag] = providers::server_symbols();
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[1], (json{{"market", "TR"}, {"symbol", "ABC"}}));
  EXPECT_EQ((*rows)[2], (json{{"market", "CR"}, {"symbol", "BTC"}, {"name", "Bitcoin"}}));
  EXPECT_EQ(etag, "\"day-1\"");
  auto first = ps_.requests("/v1/symbols").back();
  EXPECT_FALSE(first.has("if-none-match"));
  EXPECT_EQ(first.header("accept-encoding"), "gzip");

  auto [none, same] = providers::server_symbols(std::string("\"day-1\""));
  EXPECT_FALSE(none);
  EXPECT_EQ(same, "\"day-1\"");
  EXPECT_EQ(ps_.requests("/v1/symbols").back().header("if-none-match"), "\"day-1\"");

  // A changed day gives the new rows and the new validator.
  ps_.catalog({"market", "symbol"}, json::array({json::array({"US", "MSFT"})}), "\"day-2\"");
  auto [fresh, next] = providers::server_symbols(std::string("\"day-1\""));
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->size(), 1u);
  EXPECT_EQ(next, "\"day-2\"");
}

TEST_F(Net, ListReadsNeverFail) {
  use_fake();
  ps_.list("bist", {{"ABC", {12.5, "Abc A.S.", 0.01}}});
  EXPECT_EQ((*providers::server_data("bist"))["ABC"][1], "Abc A.S.");
  EXPECT_FALSE(providers::server_data("nothing"));  // 404
  ps_.then("/v1/data/bist", fakes::Reply{200, {}, R"({"other": 1})"});
  EXPECT_FALSE(providers::server_data("bist"));
  EXPECT_EQ((*providers::server_movers())["enabled"], false);
  ps_.busy(3);
  EXPECT_FALSE(providers::server_movers());
}

TEST_F(Net, CompanyFactsAndDividends) {
  use_fake();
  ps_.facts("US:ABC", {{"name", "Abc Inc"}}, {"web"});
  auto [facts, sources] = providers::server_company("US", "abc");
  EXPECT_EQ(facts["name"], "Abc Inc");
  EXPECT_EQ(sources, json({"web"}));
  EXPECT_EQ(message_of([] { providers::server_company("US", "XYZ"); }), "price server: no company facts");

  ps_.dividends("TR:ABC", {{{"ex_date", "2024-05-01"}, {"amount", 1.5}}});
  EXPECT_EQ(providers::server_dividends("TR", "abc")[0]["amount"], 1.5);
  ps_.pays_nothing("TR:ABC");
  EXPECT_EQ(message_of([] { providers::server_dividends("TR", "ABC"); }), "NoData: price server: no dividends");
  ps_.missing_reason("not covered");
  EXPECT_EQ(message_of([] { providers::server_dividends("US", "QQQ"); }), "price server: not covered");
  ps_.then("/v1/dividends", fakes::Reply{200, {}, "{}"});
  EXPECT_EQ(message_of([] { providers::server_dividends("US", "QQQ"); }), "price server: no answer");
}

TEST_F(Net, DailyHistoryNotesFundNamesAndRefilledSeries) {
  use_fake();
  ps_.series("FN:ABC", json::array({json::array({"2024-01-02", 1.25}), json::array({"2024-01-03", 1.5})}));
  ps_.fund_name("FN:ABC", "Abc Fund");
  ps_.fund_name("FN:EMPTY", "");
  ps_.rebased("US:ABC", "2024-06-10");
  ps_.rebased("us:ABC", "2024-06-10");
  ps_.rebased("ABCDEF:ABC", "2024-06-10");
  ps_.rebased("US:XYZ", "2024-6-10");
  providers::History h = providers::server_history_many(
      {{"FN", "ABC", "2024-01-03"}, {"FN", "NONE", "2024-01-01"}});
  EXPECT_EQ(h.series.at("FN:ABC"), (providers::Points{{"2024-01-03", 1.5}}));
  EXPECT_EQ(h.series.count("FN:NONE"), 0u);
  EXPECT_EQ(h.missing.size(), 1u);
  EXPECT_EQ(providers::TEFAS_NAMES.get(), (std::map<std::string, std::string>{{"ABC", "Abc Fund"}}));
  EXPECT_EQ(providers::REBASED.take(), (std::map<std::string, std::string>{{"US:ABC", "2024-06-10"}}));

  // A value that is no object, and "rebased" that is no object at all.
  ps_.then("/v1/history", fakes::Reply{200, {}, R"({"rebased": {"US:ABC": "2024-06-10"}})"});
  providers::server_history_many({{"US", "ABC", "2024-01-01"}});
  ps_.then("/v1/history", fakes::Reply{200, {}, R"({"rebased": ["US:ABC"]})"});
  providers::server_history_many({{"US", "ABC", "2024-01-01"}});
  EXPECT_TRUE(providers::REBASED.get().empty());
}

TEST_F(Net, OneSeriesFailsWithTheServersReasons) {
  use_fake();
  struct Case {
    const char* answer;
    const char* want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {R"({"series": {"TR:ABC": []}, "missing": []})", "price server: no daily prices"},
           {R"({"missing": [{"error": "delisted"}]})", "price server: delisted"},
           {R"({"missing": [{}, {}]})", "price server: ; "},
       }) {
    ps_.then("/v1/history", fakes::Reply{200, {}, c.answer});
    EXPECT_EQ(message_of([] { providers::server_history("TR", "ABC", "2024-01-01"); }), c.want);
  }
}

TEST_F(Net, TheFakeKeepsTheBatchLimits) {
  use_fake();
  std::vector<providers::HistoryItem> items(51, {"FN", "X", "2024-01-01"});
  EXPECT_EQ(message_of([&] { providers::server_history_many(items); }), "price server: HTTPError");
  items.resize(50);
  EXPECT_EQ(providers::server_history_many(items).missing.size(), 50u);

  json quotes = json::array();
  for (int i = 0; i < 201; ++i) quotes.push_back({{"market", "US"}, {"symbol", "S" + std::to_string(i)}});
  ps_.quote("US", "S0", {{"price", 10}});
  EXPECT_THROW(providers::server_post("/v1/quotes", {{"items", quotes}}), ProviderError);
  quotes.erase(quotes.end() - 1);
  json ans = providers::server_post("/v1/quotes", {{"items", quotes}});
  EXPECT_EQ(ans["quotes"].size(), 1u);
  EXPECT_EQ(ans["quotes"][0]["price"], 10);
  EXPECT_EQ(ans["missing"].size(), 199u);
}

TEST_F(Net, ChainsNameThePriceServerWhileItIsUsed) {
  auto names = [](const auto& chain) {
    std::vector<std::string> out;
    for (const auto& [n, f] : chain) out.push_back(n);
    return out;
  };
  using V = std::vector<std::string>;
  // Without the server: the web lists.
  EXPECT_EQ(names(providers::history_chain("US", "abc", "2024-01-01")), (V{"yahoo-history", "nasdaq-history"}));
  EXPECT_EQ(names(providers::dividends_chain("TR", "ABC")), (V{"isyatirim", "yahoo"}));
  EXPECT_EQ(names(providers::history_chain("BENCH", "SP500", "2024-01-01")), V{"yahoo-history"});
  EXPECT_TRUE(providers::history_chain("BENCH", "UNKNOWN", "2024-01-01").empty());

  use_fake();
  ps_.series("US:ABC", json::array({json::array({"2024-01-02", 3.0})}));
  auto chain = providers::history_chain("US", "abc", "2024-01-01");
  EXPECT_EQ(names(chain), V{"server"});
  EXPECT_TRUE(ps_.requests().empty());  // building asks nothing
  EXPECT_EQ(chain[0].second(), (providers::Points{{"2024-01-02", 3.0}}));
  EXPECT_EQ(json::parse(ps_.requests("/v1/history")[0].body)["items"][0]["symbol"], "ABC");
  EXPECT_EQ(names(providers::history_chain("BENCH", "UNKNOWN", "2024-01-01")), V{"server"});
  EXPECT_TRUE(providers::history_chain("XX", "ABC", "2024-01-01").empty());
  EXPECT_EQ(names(providers::dividends_chain("TR", "ABC")), V{"server"});
  EXPECT_TRUE(providers::dividends_chain("CR", "BTC").empty());
  EXPECT_TRUE(providers::dividends_chain("FN", "ABC").empty());

  // The price server's own work goes to the web.
  providers::server_side(true);
  EXPECT_EQ(names(providers::dividends_chain("TR", "ABC")), (V{"isyatirim", "yahoo"}));
}

// ---- The settings step ----

TEST_F(Net, SignedInTheAccountTokenIsUsedAndNoKeyAsked) {
  cloudbackup::set_server_url(ps_.url() + "/");
  conn().execute("INSERT INTO settings VALUES(?, ?)", {"server_token", "  acct  "});
  db::set_setting(conn(), "guest_key", "gk-old");
  conn().commit();
  providers::background(true);
  prices::apply_server(conn());
  auto s = providers::server();
  EXPECT_EQ(s.url, ps_.url());
  EXPECT_FALSE(s.guest);
  EXPECT_FALSE(s.pricekey);
  EXPECT_EQ(s.token, "acct");
  EXPECT_TRUE(ps_.requests().empty());
}

TEST_F(Net, OnlyBackgroundWorkAsksForAGuestKey) {
  guest::detail::reset();
  cloudbackup::set_server_url(ps_.url());
  db::set_setting(conn(), "guest_mode", "true");
  conn().execute("INSERT INTO settings VALUES(?, ?)", {"server_token", "   "});
  conn().commit();
  // On behalf of the page: nothing asked, no token.
  prices::apply_server(conn());
  EXPECT_TRUE(ps_.requests().empty());
  EXPECT_EQ(providers::server().token, "");
  EXPECT_TRUE(providers::server().guest);
  EXPECT_TRUE(providers::server().pricekey);

  providers::background(true);
  ps_.guest_key("g_new");
  prices::apply_server(conn());
  EXPECT_EQ(ps_.requests("/v1/guest").size(), 1u);
  EXPECT_FALSE(ps_.requests("/v1/guest")[0].has("authorization"));
  EXPECT_EQ(providers::server().token, "g_new");

  // An expired key: the page leaves the mark; background work renews it
  // (after the spacing between tries).
  providers::update_server([](providers::Server& s) { s.expired = true; });
  providers::background(false);
  prices::apply_server(conn());
  EXPECT_TRUE(providers::server().expired);
  providers::background(true);
  guest::detail::reset();
  ps_.guest_key("g_newer");
  prices::apply_server(conn());
  EXPECT_FALSE(providers::server().expired);
  EXPECT_EQ(providers::server().token, "g_newer");
}

TEST_F(Net, AGuestKeyRefusedByTheServerIsMarkedForRenewal) {
  use_fake("gk-old", true);
  providers::update_server([](providers::Server& s) { s.pricekey = true; });
  ps_.require_token("gk-fresh", "guest_expired");
  EXPECT_EQ(message_of([] { providers::server_history("US", "ABC", "2024-01-01"); }), "price server: HTTPError");
  EXPECT_TRUE(providers::server().expired);
}

}  // namespace

namespace {

TEST_F(Net, AFailedKeyRequestIsNotRepeatedSoon) {
  guest::detail::reset();
  cloudbackup::set_server_url(ps_.url());
  providers::background(true);
  ps_.then("/v1/guest", fakes::Reply{400, {}, "{}"});
  prices::apply_server(conn());
  EXPECT_EQ(providers::server().token, "");
  prices::apply_server(conn());
  EXPECT_EQ(ps_.requests("/v1/guest").size(), 1u);
  // A key without the server's prefix is no key.
  guest::detail::reset();
  ps_.guest_key("not-a-key");
  prices::apply_server(conn());
  EXPECT_EQ(ps_.requests("/v1/guest").size(), 2u);
  EXPECT_EQ(providers::server().token, "");
  EXPECT_FALSE(db::get_setting(conn(), "guest_key"));
}

}  // namespace
