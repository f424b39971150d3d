// The program started with --mcp, as an AI app starts it: JSON-RPC on its
// standard streams.
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

#include "program.hpp"
#include "testutil.hpp"

namespace {

using namespace std::chrono_literals;

const std::string NOT_YET = "The Vorn AI connector is not available in this version yet.";

std::string not_yet(const std::string& id, const std::string& message = NOT_YET) {
  return R"({"jsonrpc": "2.0", "id": )" + id + R"(, "error": {"code": -32000, "message": ")" + message + "\"}}";
}

class Connector : public ::testing::Test {
 protected:
  std::unique_ptr<program::Child> start(std::map<std::string, std::optional<std::string>> env = {}) {
    env.emplace("VORN_LANG", std::nullopt);
    env.emplace("VORN_DATA", (tmp_.path() / "data").string());
    return std::make_unique<program::Child>(std::vector<std::string>{"vorn", "--mcp"}, env,
                                            tmp_.path() / "stderr.txt");
  }
  testutil::TempDir tmp_;
};

TEST_F(Connector, EachRequestIsAnsweredAtOnceAndTheHelperEndsWithItsInput) {
  auto vorn = start();
  // The answer comes while the input is still open: the AI app waits for it.
  vorn->write_in(R"({"jsonrpc": "2.0", "id": 1, "method": "initialize", "params": {"protocolVersion": "2025-06-18"}})"
                 "\n");
  EXPECT_EQ(vorn->line(), not_yet("1"));

  struct Case {
    const char* what;
    std::string in;
    std::vector<std::string> out;
  };
  std::vector<Case> cases{
      {"a text id", R"({"jsonrpc": "2.0", "id": "a-7", "method": "tools/list"})", {not_yet("\"a-7\"")}},
      {"ids that look empty are ids", R"([{"id": 0, "method": "ping"}, {"id": "", "method": "ping"}])",
       {"[" + not_yet("0") + ", " + not_yet("\"\"") + "]"}},
      {"id false", R"({"id": false, "method": "ping"})", {not_yet("false")}},
      {"a notification", R"({"jsonrpc": "2.0", "method": "notifications/initialized"})", {}},
      {"an id of null is a notification", R"({"id": null, "method": "ping"})", {}},
      {"a blank line", " \t\r", {}},
      {"not JSON", "{", {R"({"jsonrpc": "2.0", "id": null, "error": {"code": -32700, "message": "Parse error"}})"}},
      {"not UTF-8", "{\"id\": \"\xff\", \"method\": \"ping\"}",
       {R"({"jsonrpc": "2.0", "id": null, "error": {"code": -32700, "message": "Parse error"}})"}},
      {"a bare number", "5",
       {R"({"jsonrpc": "2.0", "id": null, "error": {"code": -32600, "message": "Invalid request"}})"}},
      {"a batch answers its requests only", R"([{"id": 2, "method": "ping"}, 5, {"method": "x"}])",
       {"[" + not_yet("2") + "]"}},
      {"an empty batch", "[]", {}},
      {"a batch of notifications", R"([{"method": "a"}, {"method": "b"}])", {}},
  };
  std::vector<std::string> want;
  for (const auto& c : cases) {
    vorn->write_in(c.in + "\n");
    want.insert(want.end(), c.out.begin(), c.out.end());
  }
  // The last line may end without its line feed.
  vorn->write_in(R"({"id": 3, "method": "ping"})");
  want.push_back(not_yet("3"));
  vorn->close_in();

  std::vector<std::string> got;
  while (auto l = vorn->line()) got.push_back(*l);
  EXPECT_EQ(got, want);
  EXPECT_EQ(vorn->wait(), 0) << vorn->err();
}

TEST_F(Connector, NeverMapsTheWebEngineEvenWithADisplay) {
  auto vorn = start({{"DISPLAY", ":0"}});
  vorn->write_in(R"({"id": 1, "method": "ping"})" "\n");
  ASSERT_TRUE(vorn->line());
  std::ifstream in("/proc/" + std::to_string(vorn->pid()) + "/maps");
  std::string maps((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(maps.empty());
  for (const char* lib : {"webkit", "javascriptcore", "libgtk", "vorn-window"})
    EXPECT_EQ(maps.find(lib), std::string::npos) << lib;
  vorn->close_in();
  EXPECT_EQ(vorn->wait(), 0);
}

TEST_F(Connector, TheMessageIsInTheLanguageTheAppWasConnectedIn) {
  for (auto [lang, message] : std::vector<std::pair<std::string, std::string>>{
           {"tr", "Vorn yapay zekâ bağlayıcısı bu sürümde henüz kullanılamıyor."},
           {"xx", NOT_YET},
           {"../../tr", NOT_YET}}) {
    auto vorn = start({{"VORN_LANG", lang}});
    vorn->write_in(R"({"id": 9, "method": "tools/call", "params": {"name": "net_worth"}})"
                   "\n");
    vorn->close_in();
    // Letters beyond ASCII go out as themselves.
    EXPECT_EQ(vorn->rest(), not_yet("9", message) + "\n") << lang;
    EXPECT_EQ(vorn->wait(), 0) << vorn->err();
  }
}

TEST_F(Connector, AStopSignalEndsTheHelper) {
  for (int sig : {SIGTERM, SIGINT}) {
    auto vorn = start();
    vorn->write_in("{\"id\": 1, \"method\": \"ping\"}\n");
    ASSERT_TRUE(vorn->line());  // in its loop now
    vorn->signal(sig);
    EXPECT_EQ(vorn->wait(), 128 + sig) << sig;
  }
}

}  // namespace
