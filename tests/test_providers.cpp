// The network layer: guard, busy waits, the one background retry, gzip,
// time-outs, size caps and the expired-key mark, against a fake server.
#include <gtest/gtest.h>

#include <thread>

#include "test_providers_fixture.hpp"

namespace {

using json = providers::json;
using providers::ProviderError;
using providers_test::Net;

// The failure a call raised, for checks on its kind.
template <class F>
std::exception_ptr failure_of(F call) {
  try {
    call();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

std::string kind_of(std::exception_ptr p) {
  if (!p) return "none";
  try {
    std::rethrow_exception(p);
  } catch (const std::exception& e) {
    return providers::kind_name(e);
  }
}

fakes::Reply status(int code, fakes::Headers headers = {}) { return fakes::Reply{code, std::move(headers), "x"}; }

TEST_F(Net, GuestsAskThePriceServerOnly) {
  fakes::HttpServer web([](const fakes::Received&) { return fakes::Reply{200, {}, "web"}; });
  ps_.list("bist", {{"A", 1}});
  use_fake("", true);
  EXPECT_EQ(json::parse(providers::http_get(ps_.url() + "/v1/data/bist"))["data"]["A"], 1);
  for (const std::string& url : {web.url("http", "/page"), ps_.url(), ps_.url() + "x/v1/data/bist"}) {
    try {
      providers::http_get(url);
      ADD_FAILURE() << url << " asked";
    } catch (const ProviderError& e) {
      EXPECT_STREQ(e.what(), "Guests get prices from Vorn's price server only") << url;
    }
  }
  EXPECT_TRUE(web.requests().empty());

  // With no address a guest may ask nothing at all.
  providers::update_server([](providers::Server& s) { s.url.clear(); });
  EXPECT_THROW(providers::http_get(ps_.url() + "/v1/data/bist"), ProviderError);
  EXPECT_EQ(ps_.requests().size(), 1u);
}

TEST_F(Net, TheGuestRuleHoldsOnEveryRedirectTarget) {
  fakes::HttpServer web([](const fakes::Received&) { return fakes::Reply{200, {}, "web"}; });
  ps_.then("/v1/data/bist", fakes::Reply{302, {{"Location", web.url("http", "/elsewhere")}}, ""});
  use_fake("", true);
  try {
    providers::http_get(ps_.url() + "/v1/data/bist");
    ADD_FAILURE() << "redirect followed";
  } catch (const ProviderError& e) {
    EXPECT_STREQ(e.what(), "Guests get prices from Vorn's price server only");
  }
  EXPECT_TRUE(web.requests().empty());

  // Someone signed in may follow it.
  use_fake("tok", false);
  ps_.then("/v1/data/bist", fakes::Reply{302, {{"Location", web.url("http", "/elsewhere")}}, ""});
  EXPECT_EQ(providers::http_get(ps_.url() + "/v1/data/bist"), "web");
}

TEST_F(Net, BusyAnswersAreWaitedOnAsTheyAsk) {
  struct Case {
    const char* retry_after;
    double wait;
  };
  ps_.list("bist", json::object());
  for (const Case& c : std::initializer_list<Case>{{"5", 5},
                                                   {"60", 10},
                                                   {"0", 2},
                                                   {"", 2},
                                                   {"Wed, 21 Oct 2026 07:28:00 GMT", 2},
                                                   {"3.5", 3.5}}) {
    waits_.clear();
    ps_.busy(1, c.retry_after);
    EXPECT_NO_THROW(providers::http_get(ps_.url() + "/v1/data/bist")) << c.retry_after;
    EXPECT_EQ(waits(), std::vector<double>{c.wait}) << c.retry_after;
  }
}

TEST_F(Net, TheThirdBusyAnswerIsRaisedInTheBackgroundToo) {
  ps_.list("bist", json::object());
  for (bool bg : {false, true}) {
    waits_.clear();
    providers::background(bg);
    size_t before = ps_.requests().size();
    ps_.busy(3);
    try {
      providers::http_get(ps_.url() + "/v1/data/bist");
      ADD_FAILURE() << "busy taken as an answer";
    } catch (const opener::HttpError& e) {
      EXPECT_EQ(e.status(), 503);
    }
    EXPECT_EQ(waits(), (std::vector<double>{2, 2})) << bg;
    EXPECT_EQ(ps_.requests().size() - before, 3u) << bg;
    ps_.busy(0);
  }
}

TEST_F(Net, OnlyBackgroundWorkTriesOnceMore) {
  struct Case {
    fakes::Reply first;
    bool background;
    size_t sent;
    std::vector<double> waits;
  };
  ps_.list("bist", json::object());
  std::vector<Case> cases = {
      {status(500), false, 1, {}},
      {status(500), true, 2, {2}},
      {status(429, {{"Retry-After", "3"}}), true, 2, {3}},
      {status(429, {{"Retry-After", "3"}}), false, 1, {}},
      {status(404), true, 1, {}},
      {status(401), true, 1, {}},
      {status(403), true, 1, {}},
      {fakes::Reply{200, {}, "", {}, 0, true}, true, 2, {2}},  // broken connection
      {fakes::Reply{200, {}, "", {}, 0, true}, false, 1, {}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    waits_.clear();
    providers::background(c.background);
    size_t before = ps_.requests().size();
    ps_.then("/v1/data/bist", c.first);
    auto err = failure_of([&] { providers::http_get(ps_.url() + "/v1/data/bist"); });
    EXPECT_EQ(err == nullptr, c.sent == 2) << "case " << i;
    EXPECT_EQ(ps_.requests().size() - before, c.sent) << "case " << i;
    EXPECT_EQ(waits(), c.waits) << "case " << i;
  }
}

TEST_F(Net, TheLastTryIsRaisedUnchanged) {
  providers::background(true);
  ps_.then("/v1/data/bist", status(500));
  ps_.then("/v1/data/bist", status(502));
  try {
    providers::http_get(ps_.url() + "/v1/data/bist");
    ADD_FAILURE();
  } catch (const opener::HttpError& e) {
    EXPECT_EQ(e.status(), 502);
  }
  EXPECT_EQ(ps_.requests().size(), 2u);
}

TEST_F(Net, ABusyAnswerThenATimeOutInTheBackground) {
  providers::background(true);
  ps_.list("bist", json::object());
  ps_.then("/v1/data/bist", status(503));
  ps_.then("/v1/data/bist", fakes::Reply{200, {}, "late", {}, 2500});
  EXPECT_NO_THROW(providers::http_get(ps_.url() + "/v1/data/bist", 0.4));
  EXPECT_EQ(waits(), (std::vector<double>{2, 2}));
  EXPECT_EQ(ps_.requests().size(), 3u);
}

TEST_F(Net, TheTimeOutBoundsEachWaitForDataNotTheWholeAnswer) {
  fakes::Reply steady{200, {}, "a"};
  for (int i = 0; i < 8; ++i) steady.pieces.push_back({250, "b"});
  fakes::Reply stalled{200, {}, "a", {{2500, "b"}}};
  fakes::HttpServer web([&](const fakes::Received& r) { return r.target == "/steady" ? steady : stalled; });
  // Eight pauses of a quarter second: two seconds in all, under a 1 s limit.
  EXPECT_EQ(providers::http_get(web.url("http", "/steady"), 1.0), "abbbbbbbb");
  auto err = failure_of([&] { providers::http_get(web.url("http", "/stalled"), 0.5); });
  EXPECT_EQ(kind_of(err), "TimeoutError");
}

TEST_F(Net, FailureKindsKeepTheirNames) {
  // A port nobody listens on.
  std::string closed;
  {
    fakes::HttpServer gone([](const fakes::Received&) { return fakes::Reply{}; });
    closed = gone.url("http", "/");
  }
  EXPECT_EQ(kind_of(failure_of([&] { providers::http_get(closed); })), "URLError");
  fakes::HttpServer web([](const fakes::Received&) { return fakes::Reply{200, {}, "", {}, 0, true}; });
  EXPECT_EQ(kind_of(failure_of([&] { providers::http_get(web.url("http", "/")); })), "ConnectionError");
}

TEST_F(Net, CertificatesAreCheckedOnEveryTlsCall) {
  fakes::TlsIdentity stranger;
  fakes::HttpServer untrusted([](const fakes::Received&) { return fakes::Reply{200, {}, "{}"}; }, &stranger);
  EXPECT_EQ(kind_of(failure_of([&] { providers::http_get(untrusted.url("https", "/")); })), "URLError");
  EXPECT_EQ(kind_of(failure_of([&] { providers::http_get_full(untrusted.url("https", "/")); })), "URLError");
  EXPECT_TRUE(untrusted.requests().empty());
}

TEST_F(Net, GzipAnswersAreUnpackedByTheirRules) {
  const std::string packed = fakes::gzip("hello");
  std::string bad_crc = packed;
  bad_crc[bad_crc.size() - 8] ^= 0x55;
  struct Case {
    std::string body, encoding;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {packed, "GZIP", "hello"},
           {packed, "", "hello"},                       // unmarked but begins 1F 8B
           {"plain text", "gzip", "plain text"},        // not gzip after all
           {packed + fakes::gzip(" world"), "gzip", "hello world"},  // two members
           {packed + std::string(4, '\0'), "gzip", "hello"},
           {"", "gzip", ""},
           {bad_crc, "gzip", bad_crc},
           {packed, "gzip, br", "hello"},  // unmarked for the header, but the bytes say gzip
           {"plain", "x-gzip", "plain"},
       }) {
    EXPECT_EQ(providers::detail::unpack(c.body, c.encoding, providers::MAX_BODY), c.want) << c.encoding;
  }
  // Cut short inside the packed data.
  const std::string big = fakes::gzip(std::string(100000, 'x') + "tail");
  EXPECT_THROW(providers::detail::unpack(big.substr(0, big.size() / 2), "gzip", providers::MAX_BODY),
               providers::GzipError);

  // Through the network, marked or not.
  ps_.list("bist", {{"A", 1}});
  for (bool marked : {true, false}) {
    ps_.gzip_all(true, marked);
    EXPECT_EQ(json::parse(providers::http_get(ps_.url() + "/v1/data/bist"))["data"]["A"], 1);
  }
}

TEST_F(Net, AnOversizedAnswerFailsAsASourceFailure) {
  // A body past the limit, and a small body that unpacks past it.
  std::string huge(providers::MAX_BODY + 1, 'x');
  std::string bomb = fakes::gzip(std::string(providers::MAX_BODY + 1, '\0'));
  fakes::HttpServer web([&](const fakes::Received& r) {
    if (r.target == "/huge") return fakes::Reply{200, {}, huge};
    return fakes::Reply{200, {{"Content-Encoding", "gzip"}}, bomb};
  });
  for (const char* path : {"/huge", "/bomb"}) {
    try {
      providers::http_get(web.url("http", path));
      ADD_FAILURE() << path << " taken";
    } catch (const ProviderError& e) {
      EXPECT_NE(std::string(e.what()).find("larger than"), std::string::npos) << path;
    }
  }
  // The catalog's own, larger limit takes it.
  EXPECT_EQ(providers::http_get_full(web.url("http", "/bomb"), 60, {}, providers::MAX_CATALOG).body.size(),
            providers::MAX_BODY + 1);
}

TEST_F(Net, AnExpiredGuestKeyIsMarkedAndTheBodyKept) {
  struct Case {
    std::string body;
    bool guest, pricekey, own_host;
    bool expired;
  };
  fakes::HttpServer other([](const fakes::Received&) {
    return fakes::Reply{401, {}, R"({"code": "guest_expired"})"};
  });
  for (const Case& c : std::vector<Case>{
           {R"({"code": "guest_expired"})", true, false, true, true},
           {R"({"code": "sign_in_required"})", false, true, true, true},
           {R"({"code": "other"})", true, true, true, false},
           {"", true, true, true, false},
           {"not json", true, true, true, false},
           {R"(["guest_expired"])", true, true, true, false},
           {R"({"code": "guest_expired"})", false, false, true, false},
           {R"({"code": "guest_expired"})", false, true, false, false},
       }) {
    providers::update_server([&](providers::Server& s) {
      s = providers::Server{};
      s.url = ps_.url();
      s.pricekey = c.pricekey;
    });
    ps_.then("/v1/data/x", fakes::Reply{401, {}, c.body});
    // A guest cannot reach another host at all; that case goes unguarded.
    std::string url = c.own_host ? ps_.url() + "/v1/data/x" : other.url("http", "/v1/data/x");
    if (c.guest) providers::update_server([](providers::Server& s) { s.guest = true; });
    try {
      providers::background(true);
      providers::http_get(url);
      ADD_FAILURE();
    } catch (const opener::HttpError& e) {
      EXPECT_EQ(e.status(), 401);
      EXPECT_EQ(e.response().body, c.own_host ? c.body : R"({"code": "guest_expired"})");
    }
    EXPECT_EQ(providers::server().expired, c.expired) << c.body;
  }
  EXPECT_TRUE(providers::take_expired() == false);
}

TEST_F(Net, RequestHeadersAndTheJsonBody) {
  fakes::HttpServer web([](const fakes::Received&) { return fakes::Reply{200, {}, "{}"}; });
  providers::http_get(web.url("http", "/g"), 12, {{"accept", "text/html"}});
  providers::http_post_json(web.url("http", "/p"), json{{"name", "Çay"}, {"n", {1, 2}}});
  auto got = web.requests();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].header("user-agent"), providers::UA);
  EXPECT_EQ(got[0].header("accept"), "text/html");
  EXPECT_EQ(got[0].header("accept-language"), "tr,en;q=0.8");
  EXPECT_FALSE(got[0].has("accept-encoding"));
  EXPECT_EQ(got[1].method, "POST");
  EXPECT_EQ(got[1].header("content-type"), "application/json");
  EXPECT_EQ(got[1].header("accept"), "application/json, text/plain, */*");
  EXPECT_FALSE(got[1].has("accept-language"));
  EXPECT_EQ(got[1].body, R"({"name": "\u00c7ay", "n": [1, 2]})");
}

TEST_F(Net, ConditionalGetTakesNotModifiedAsAResult) {
  ps_.catalog({"market", "symbol"}, json::array({json::array({"US", "AAPL"})}), "\"v1\"");
  auto full = providers::http_get_full(ps_.url() + "/v1/symbols", 60, {{"If-None-Match", "\"v1\""}});
  EXPECT_EQ(full.status, 304);
  EXPECT_EQ(full.body, "");
  EXPECT_EQ(full.headers["etag"], "\"v1\"");

  // 503, then 304: one busy wait.
  ps_.busy(1);
  EXPECT_EQ(providers::http_get_full(ps_.url() + "/v1/symbols", 60, {{"If-None-Match", "\"v1\""}}).status,
            304);
  EXPECT_EQ(waits(), std::vector<double>{2});

  // An expired guest key is noted before the 401 is raised.
  use_fake("gk-old", true);
  ps_.then("/v1/symbols", fakes::Reply{401, {}, R"({"code": "guest_expired"})"});
  EXPECT_THROW(providers::http_get_full(ps_.url() + "/v1/symbols"), opener::HttpError);
  EXPECT_TRUE(providers::take_expired());

  // No second try for a 500, in the background too.
  providers::background(true);
  size_t before = ps_.requests().size();
  ps_.then("/v1/symbols", status(500));
  EXPECT_THROW(providers::http_get_full(ps_.url() + "/v1/symbols"), opener::HttpError);
  EXPECT_EQ(ps_.requests().size() - before, 1u);
}

TEST_F(Net, PoolThreadsCarryTheBackgroundMarkOfTheirMaker) {
  auto marks = [](providers::Pool& p) {
    return p.map([](int) { return providers::in_background() && providers::use_server(); },
                 std::vector<int>{1, 2, 3, 4, 5, 6});
  };
  use_fake();
  providers::background(true);
  providers::server_side(true);  // the maker's other mark stays with the maker
  providers::Pool bg = providers::pool(4);
  providers::background(false);
  EXPECT_EQ(marks(bg), std::vector<bool>(6, true));
  providers::Pool fg = providers::pool(4);
  EXPECT_EQ(marks(fg), std::vector<bool>(6, false));
  EXPECT_FALSE(providers::use_server());
  providers::server_side(false);
  EXPECT_TRUE(providers::use_server());

  // Results keep the order of the inputs; a failure is raised after all ran.
  EXPECT_EQ(fg.map([](int i) { return i * 10; }, std::vector<int>{3, 1, 2}), (std::vector<int>{30, 10, 20}));
  EXPECT_THROW(fg.map([](int i) { return i == 2 ? throw ProviderError("no") : i; }, std::vector<int>{1, 2, 3}),
               ProviderError);
}

}  // namespace
