#include <gtest/gtest.h>

#include <cmath>

#include "http/server.hpp"

namespace {

using server::json;

std::string refusal_of(std::string_view body) {
  try {
    server::parse_body(body);
  } catch (const checks::Refusal& e) {
    return e.what();
  }
  return "(read)";
}

std::string utf16le(std::string_view ascii, bool bom) {
  std::string out = bom ? std::string("\xFF\xFE", 2) : std::string();
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

std::string utf32be(std::string_view ascii, bool bom) {
  std::string out = bom ? std::string("\x00\x00\xFE\xFF", 4) : std::string();
  for (char c : ascii) {
    out += std::string(3, '\0');
    out += c;
  }
  return out;
}

TEST(BodyReader, RefusesEachFaultWithItsSentence) {
  const std::string unreadable = "Vorn could not read this request.";
  const std::string too_long = "A number in this request is too long.";
  struct Case {
    std::string body;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {" ", unreadable},
           {"[]", "Expected an object"},
           {"null", "Expected an object"},
           {"\"x\"", "Expected an object"},
           {"5", "Expected an object"},
           {"{\"a\": NaN}", "NaN is not a number Vorn accepts"},
           {"{\"a\": Infinity}", "Infinity is not a number Vorn accepts"},
           {"{\"a\": -Infinity}", "-Infinity is not a number Vorn accepts"},
           {"{\"a\": nan}", unreadable},
           {"{\"a\": NaN, }", "NaN is not a number Vorn accepts"},
           {"{\"a\": 1,, \"b\": 1234567890123456789012345678901}", unreadable},
           {"{\"a\": 1234567890123456789012345678901, \"b\": NaN}", too_long},
           {"{\"a\": -1234567890123456789012345678901}", too_long},
           {"{\"a\": 1} x", unreadable},
           {"{\"a\": \"tab\there\"}", unreadable},
           {"{\"a\": 01}", unreadable},
           {"{\"a\": .5}", unreadable},
           {"{\"a\": 1.}", unreadable},
           {"{\"a\": -}", unreadable},
           {"{\"a\": \"\\x\"}", unreadable},
           {"{\"a\": 1,}", unreadable},
           {"{a: 1}", unreadable},
           {"\xEF\xBB\xBF\xEF\xBB\xBF{}", unreadable},
           {"{\"a\": \"\xC3\x28\"}", unreadable},
           {"{\"a\": \"\xED\xA0\x80\"}", unreadable},
           {std::string(600, '[') + std::string(600, ']'), unreadable},
       }) {
    EXPECT_EQ(refusal_of(c.body), c.want) << c.body.substr(0, 60);
  }
}

TEST(BodyReader, ReadsEmptyBodiesEncodingsAndNumbers) {
  EXPECT_TRUE(server::parse_body("").empty());
  EXPECT_EQ(server::parse_body("\xEF\xBB\xBF{\"a\":1}")["a"], 1);
  for (const std::string& enc : {utf16le("{\"a\":\"x\"}", true), utf16le("{\"a\":\"x\"}", false),
                                 utf32be("{\"a\":\"x\"}", true), utf32be("{\"a\":\"x\"}", false)}) {
    EXPECT_EQ(server::parse_body(enc)["a"], "x");
  }
  server::Body b = server::parse_body(
      "{\"w\": 123456789012345678901234567890, \"n\": -123456789012345678901234567890, "
      "\"i\": -42, \"u\": 18446744073709551615, \"f\": 1e400, \"g\": 1234567890123456789012345678901234567890.5,"
      " \"s\": \"\\u00e7\\ud83d\\ude00\\ud800\"}");
  EXPECT_EQ(b.whole("w"), "123456789012345678901234567890");
  EXPECT_EQ(b.whole("n"), "-123456789012345678901234567890");
  EXPECT_DOUBLE_EQ(b["w"].get<double>(), 1.2345678901234568e29);
  EXPECT_EQ(b["i"].get<int64_t>(), -42);
  EXPECT_EQ(b.whole("i"), "-42");
  EXPECT_EQ(b["u"].get<uint64_t>(), 18446744073709551615ull);
  EXPECT_TRUE(std::isinf(b["f"].get<double>()));
  EXPECT_FALSE(b.whole("f"));
  EXPECT_TRUE(b["g"].is_number_float());
  EXPECT_EQ(b["s"], "\xC3\xA7\xF0\x9F\x98\x80\xEF\xBF\xBD");
}

TEST(BodyReader, LaterDuplicateWinsInTheFirstPlace) {
  server::Body b = server::parse_body("{\"a\": 1, \"b\": 0, \"a\": 2}");
  EXPECT_EQ(b.value().dump(), "{\"a\":2,\"b\":0}");
}

// Many members: found by the index, not by a search from the start.
TEST(BodyReader, ManyKeysKeepOrderAndDuplicates) {
  const int n = 80000;
  std::string text = "{";
  for (int i = 0; i < n; ++i) text += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ",";
  // Later values for a key among the first few and one far in.
  text += "\"k3\": -3, \"k70000\": 123456789012345678901234567890, \"last\": true}";
  server::Body b = server::parse_body(text);
  ASSERT_EQ(b.size(), static_cast<size_t>(n + 1));
  auto it = b.begin();
  EXPECT_EQ(it.key(), "k0");
  EXPECT_EQ(std::next(it, 3).key(), "k3");
  EXPECT_EQ(b["k3"], -3);
  EXPECT_EQ(std::next(it, 70000).key(), "k70000");
  EXPECT_EQ(b.whole("k70000"), "123456789012345678901234567890");
  EXPECT_EQ(b["k79999"], 79999);
  EXPECT_EQ(std::prev(b.end()).key(), "last");
}

// A wide number's digits belong to the place it stands in, and a later
// duplicate replaces them too.
TEST(BodyReader, WideNumbersByPlace) {
  server::Body b = server::parse_body(
      "{\"a\": {\"b\": 111111111111111111111111}, \"a/b\": 222222222222222222222222,"
      " \"l\": [333333333333333333333333, {\"c\": 444444444444444444444444}],"
      " \"d\": 555555555555555555555555, \"d\": 1.5,"
      " \"e\": {\"f\": 666666666666666666666666}, \"e\": {\"g\": 1},"
      " \"h\": {\"i\": 777777777777777777777777}, \"h\": {\"i\": 888888888888888888888888}}");
  EXPECT_EQ(b.obj("a").whole("b"), "111111111111111111111111");
  EXPECT_EQ(b.whole("a/b"), "222222222222222222222222");
  EXPECT_FALSE(b.whole("l"));
  EXPECT_FALSE(b.whole("d"));
  EXPECT_DOUBLE_EQ(b["d"].get<double>(), 1.5);
  EXPECT_EQ(b.obj("e").whole("g"), "1");
  EXPECT_FALSE(b.obj("e").whole("f"));
  EXPECT_EQ(b.obj("h").whole("i"), "888888888888888888888888");
  // An object under a list is its own Body, without the list's numbers.
  EXPECT_EQ(server::Body(b["l"][1]).whole("c"), std::nullopt);
  server::Body plain = server::parse_body("{\"x\": {\"y\": 1}}");
  EXPECT_EQ(plain.obj("x").whole("y"), "1");
}

TEST(BodyReader, MissingFieldsAreRefusedAtAnyDepth) {
  server::Body b = server::parse_body("{\"outer\": {\"big\": 99999999999999999999999, \"x\": 1}}");
  try {
    b["nope"];
    FAIL();
  } catch (const checks::Refusal& e) {
    EXPECT_STREQ(e.what(), "missing field nope");
  }
  server::Body inner = b.obj("outer");
  EXPECT_EQ(inner["x"], 1);
  EXPECT_EQ(inner.whole("big"), "99999999999999999999999");
  try {
    inner["y"];
    FAIL();
  } catch (const checks::Refusal& e) {
    EXPECT_STREQ(e.what(), "missing field y");
  }
  EXPECT_EQ(b.get("nope"), nullptr);
  EXPECT_EQ(b.get("nope", 5), 5);
  EXPECT_THROW(inner.obj("x"), server::ShapeError);
  EXPECT_THROW(server::Body(json::array()), server::ShapeError);
}

TEST(FieldChecks, TextAndLists) {
  EXPECT_EQ(server::text(" x ", "Name"), " x ");
  for (const json& bad : {json("   "), json(""), json(7), json(nullptr), json("\xE3\x80\x80\xC2\xA0")}) {
    try {
      server::text(bad, "Name");
      FAIL() << bad;
    } catch (const checks::Refusal& e) {
      EXPECT_STREQ(e.what(), "Name must be text");
    }
  }
  EXPECT_EQ(server::objs(nullptr, "Rows"), json::array());
  EXPECT_EQ(server::objs(json::array(), "Rows"), json::array());
  EXPECT_EQ(server::objs(json::parse("[{}]"), "Rows"), json::parse("[{}]"));
  for (const json& bad : {json::parse("[{}, 1]"), json::object(), json("x"), json(true)}) {
    try {
      server::objs(bad, "Rows");
      FAIL() << bad;
    } catch (const checks::Refusal& e) {
      EXPECT_STREQ(e.what(), "Rows must be a list of objects");
    }
  }
}

TEST(NumberFailures, AllBecomeOneSentence) {
  auto sentence = [](auto fn) {
    try {
      fn();
    } catch (const std::exception& e) {
      return std::make_pair(server::plain(e), server::overflow(e));
    }
    return std::make_pair(std::string("(none)"), false);
  };
  const std::string nan = "That isn't a number";
  EXPECT_EQ(sentence([] { (void)std::stoi("abc"); }), std::make_pair(nan, false));
  EXPECT_EQ(sentence([] { (void)std::stod("x"); }), std::make_pair(nan, false));
  EXPECT_EQ(sentence([] { throw server::NotANumber("cannot convert float NaN to integer"); }),
            std::make_pair(nan, false));
  EXPECT_EQ(sentence([] { (void)server::answer_text(json{{"x", std::nan("")}}); }), std::make_pair(nan, false));
  EXPECT_EQ(sentence([] { throw checks::Refusal("could not convert string to float: 'x'"); }),
            std::make_pair(nan, false));
  EXPECT_EQ(sentence([] { throw checks::Refusal("math domain error"); }), std::make_pair(nan, false));
  // Only the start counts, and with its letter case.
  EXPECT_EQ(sentence([] { throw checks::Refusal("Oops: could not convert string to float"); }).first,
            "Oops: could not convert string to float");
  EXPECT_EQ(sentence([] { throw checks::Refusal("Math domain error"); }).first, "Math domain error");
  // Too large to convert is the overflow kind, not a refusal.
  EXPECT_TRUE(sentence([] { (void)std::stoi("99999999999"); }).second);
  EXPECT_TRUE(sentence([] { throw std::overflow_error("big"); }).second);
  EXPECT_FALSE(sentence([] { (void)std::vector<int>().at(3); }).second);
}

TEST(AnswerText, KeepsOrderAndWritesNonAsciiAsItself) {
  json v = {{"z", 1}, {"a", "çğ"}, {"l", json::array({1.5, nullptr})}};
  EXPECT_EQ(server::answer_text(v), "{\"z\":1,\"a\":\"çğ\",\"l\":[1.5,null]}");
}

TEST(QueryParsing, FollowsTheFormRules) {
  server::Query q("a=1&a=2&b=&c&d=x+y%20z&e=%zz&f=%C3%A7&g=%FF&&h=a=b&%61=3");
  EXPECT_EQ(q.all("a"), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_FALSE(q.contains("b"));
  EXPECT_FALSE(q.contains("c"));
  EXPECT_EQ(q.first("d"), "x y z");
  EXPECT_EQ(q.first("e"), "%zz");
  EXPECT_EQ(q.first("f"), "ç");
  EXPECT_EQ(q.first("g"), "\xEF\xBF\xBD");
  EXPECT_EQ(q.first("h"), "a=b");
  EXPECT_EQ(q.last("a"), "3");
  EXPECT_TRUE(server::Query("").empty());
}

TEST(Targets, SplitLikeAddresses) {
  struct Case {
    std::string in, path, params, query, fragment;
  };
  for (const Case& c : std::vector<Case>{
           {"/api/x?a=1#f", "/api/x", "", "a=1", "f"},
           {"/api/x;p=1?q", "/api/x", "p=1", "q", ""},
           {"/a;b/c", "/a;b/c", "", "", ""},
           {"http://127.0.0.1:8000/api/export?dl=x", "/api/export", "", "dl=x", ""},
           {"/api/%2e%2e/x", "/api/%2e%2e/x", "", "", ""},
           {"api/x", "api/x", "", "", ""},
           {"", "", "", "", ""},
       }) {
    server::Target t = server::split_target(c.in);
    EXPECT_EQ(t.path, c.path) << c.in;
    EXPECT_EQ(t.params, c.params) << c.in;
    EXPECT_EQ(t.query, c.query) << c.in;
    EXPECT_EQ(t.fragment, c.fragment) << c.in;
  }
}

}  // namespace
