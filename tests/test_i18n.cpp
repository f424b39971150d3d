#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <fstream>
#include <latch>
#include <thread>
#include <vector>

#include "core/db.hpp"
#include "text/i18n.hpp"
#include "text/numfmt.hpp"
#include "testutil.hpp"

namespace {

using json = i18n::json;
namespace fs = std::filesystem;

// Runs `fn` on a thread of its own, so that no language chosen there stays
// behind on the test's thread.
template <class F>
void on_thread(F fn) {
  std::thread t(fn);
  t.join();
}

// A catalog folder of the test's own; the program's folder comes back after.
class CatalogDir {
 public:
  CatalogDir() {
    dir_ = tmp_.path() / "locales";
    fs::create_directories(dir_);
    i18n::detail::set_root(dir_);
  }
  ~CatalogDir() {
    i18n::use_process("en");
    i18n::detail::set_root({});
  }
  void write_text(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  void write(const std::string& code, const json& doc) { write_text(code + ".json", doc.dump()); }
  // A Turkish catalog with the members most tests need.
  void turkish(json messages = json::object()) {
    write("tr", json{{"meta",
                      {{"name", "Türkçe"},
                       {"flag", "tr"},
                       {"months_long",
                        {"Ocak", "Şubat", "Mart", "Nisan", "Mayıs", "Haziran", "Temmuz", "Ağustos", "Eylül", "Ekim",
                         "Kasım", "Aralık"}}}},
                     {"messages", messages}});
  }
  testutil::TempDir tmp_;
  fs::path dir_;
};

class Catalogs : public ::testing::Test, public CatalogDir {};

using Names = std::vector<std::pair<std::string, std::string>>;

TEST_F(Catalogs, WithoutAFolderOnlyEnglishIsOffered) {
  i18n::detail::set_root(dir_ / "missing");
  EXPECT_EQ(i18n::languages(), (Names{{"en", "English"}}));
  EXPECT_EQ(i18n::codes(), std::vector<std::string>{"en"});
  on_thread([] { EXPECT_EQ(i18n::use("tr"), "en"); });
  EXPECT_EQ(i18n::t("Holdings", {}, "tr"), "Holdings");
}

TEST_F(Catalogs, ListsNamedCatalogsByFileNameAndSkipsTheRest) {
  turkish();
  write("de", json{{"meta", {{"flag", "de"}}}, {"messages", {{"Holdings", "Bestände"}}}});  // no name
  write_text("fr.json", "{\"meta\": {\"name\": \"Français\"},");                                 // not JSON
  write("en", json{{"meta", {{"name", "Another English"}}}});                                // never loaded
  write("pt-BR", json{{"meta", {{"name", "Português"}}}});
  write("pt_br", json{{"meta", {{"name", "Not a code"}}}});
  write_text("bad.json", "\xff\xfe{}");
  write_text("az.txt", "{}");
  EXPECT_EQ(i18n::languages(), (Names{{"en", "English"}, {"pt-BR", "Português"}, {"tr", "Türkçe"}}));
  on_thread([] {
    EXPECT_EQ(i18n::use("de"), "en");
    EXPECT_EQ(i18n::use("fr"), "en");
    EXPECT_EQ(i18n::use("pt-BR"), "pt-BR");
  });
  // A catalog that is not offered still translates when asked by code.
  EXPECT_EQ(i18n::t("Holdings", {}, "de"), "Bestände");
  EXPECT_EQ(i18n::flags(), (json{{"en", "us"}, {"tr", "tr"}}));
}

TEST_F(Catalogs, ACatalogAddedWhileRunningIsOfferedAtOnce) {
  EXPECT_EQ(i18n::codes(), std::vector<std::string>{"en"});
  turkish();
  EXPECT_EQ(i18n::codes(), (std::vector<std::string>{"en", "tr"}));
}

TEST_F(Catalogs, ACatalogIsReadOnceAndKept) {
  turkish({{"Holdings", "Varlıklar"}});
  EXPECT_EQ(i18n::t("Holdings", {}, "tr"), "Varlıklar");
  turkish({{"Holdings", "Başka"}});
  EXPECT_EQ(i18n::t("Holdings", {}, "tr"), "Varlıklar");
}

TEST(Accept, CodesBestFirst) {
  struct Case {
    const char* header;
    std::vector<std::string> want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"tr-TR,tr;q=0.9,en-US;q=0.8,en;q=0.7", {"tr", "tr", "en", "en"}},
           {"fr,de", {"fr", "de"}},
           {"de;q=0,fr", {"fr"}},
           {"*", {}},
           {"en;q=abc", {}},
           {"", {}},
           {"en;q=0.5,DE-at", {"de", "en"}},
           {"en;q=", {"en"}},
           {"en;q= 0.3 ,fr;q=0.2", {"en", "fr"}},
           {"en; q=0.5", {"en; q=0.5"}},
           {" , ,tr", {"tr"}},
           {"de;q=0.5,fr;q=0.5,es", {"es", "de", "fr"}},
       }) {
    EXPECT_EQ(i18n::accept(c.header), c.want) << c.header;
  }
}

class Resolve : public testutil::DataTest, public CatalogDir {};

TEST_F(Resolve, SavedChoiceThenHeaderThenEnglish) {
  turkish();
  struct Case {
    const char* saved;  // nullptr: no row
    const char* header;
    const char* want;
  };
  db::Conn conn = db::connect();
  for (const Case& c : std::initializer_list<Case>{
           {"\"tr\"", "en-US,en", "tr"},
           {"\"tr\"", "", "tr"},
           {"\"\"", "tr-TR", "tr"},
           {"tr", "tr-TR", "tr"},
           {"tr", "", "en"},
           {"", "de,tr;q=0.5", "tr"},
           {"\"de\"", "", "en"},
           {"\"en\"", "tr", "en"},
           {nullptr, "fr", "en"},
           {nullptr, "tr", "tr"},
           {"null", "tr", "tr"},
       }) {
    conn.execute("DELETE FROM settings WHERE key='language'");
    if (c.saved) db::set_setting(conn, "language", std::string(c.saved));
    conn.commit();
    EXPECT_EQ(i18n::resolve(conn, c.header), c.want) << (c.saved ? c.saved : "(none)") << " / " << c.header;
  }
}

TEST_F(Catalogs, TheComputersLanguage) {
  struct Case {
    std::vector<std::string> names;
    bool offered;
    const char* want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {{"", "", "tr_TR.UTF-8", ""}, true, "tr"},
           {{"", "", "tr_TR.UTF-8", ""}, false, "en"},
           {{"de_DE", "de_DE", "de_DE.UTF-8", "de"}, true, "en"},
           {{"C", "", "", "Turkish_Turkey.1254"}, true, "tr"},
           {{"", "TR", "", ""}, true, "tr"},
           {{"", "", "", ""}, true, "en"},
       }) {
    fs::remove(dir_ / "tr.json");
    if (c.offered) turkish();
    EXPECT_EQ(i18n::detail::system_from(c.names), c.want) << c.names[2] << c.names[3];
  }
}

TEST_F(Catalogs, SystemReadsTheEnvironment) {
  turkish();
  testutil::EnvGuard env;  // a later start of the server reads these
  env.set("LC_ALL", std::nullopt);
  env.set("LC_MESSAGES", std::nullopt);
  env.set("LANG", "tr_TR.UTF-8");
  EXPECT_EQ(i18n::system(), "tr");
  env.set("LC_ALL", "TR");
  EXPECT_EQ(i18n::system(), "tr");
}

// The language in use belongs to the thread that chose it: another request,
// the job worker and the scheduler never see it; only use_process reaches
// the threads that have not chosen.
TEST_F(Catalogs, EachThreadKeepsItsOwnLanguage) {
  turkish({{"Holdings", "Varlıklar"}});
  std::latch a_chose(1), b_chose(1), seen_before(3), process_set(1);
  std::string a_before, b_before, bg_before, a_after, b_after, bg_after, a_text, bg_text;
  std::thread a([&] {
    i18n::use("tr");
    a_chose.count_down();
    b_chose.wait();
    a_before = i18n::current();
    a_text = i18n::t("Holdings");
    seen_before.count_down();
    process_set.wait();
    a_after = i18n::current();
  });
  std::thread b([&] {
    a_chose.wait();
    i18n::use("en");
    b_chose.count_down();
    b_before = i18n::current();
    seen_before.count_down();
    process_set.wait();
    b_after = i18n::current();
  });
  std::thread background([&] {
    b_chose.wait();
    bg_before = i18n::current();
    seen_before.count_down();
    process_set.wait();
    bg_after = i18n::current();
    bg_text = i18n::t("Holdings");
  });
  seen_before.wait();
  EXPECT_EQ(i18n::use_process("tr"), "tr");
  process_set.count_down();
  a.join();
  b.join();
  background.join();
  EXPECT_EQ(a_before, "tr");
  EXPECT_EQ(a_text, "Varlıklar");
  EXPECT_EQ(b_before, "en");
  EXPECT_EQ(bg_before, "en");  // neither request's choice reached it
  EXPECT_EQ(a_after, "tr");
  EXPECT_EQ(b_after, "en");  // its own choice wins over the process-wide one
  EXPECT_EQ(bg_after, "tr");
  EXPECT_EQ(bg_text, "Varlıklar");
  EXPECT_EQ(i18n::use_process("xx"), "en");
  on_thread([] { EXPECT_EQ(i18n::current(), "en"); });
}

TEST_F(Catalogs, ConcurrentFirstUseReadsTheCatalogOnce) {
  turkish({{"Holdings", "Varlıklar"}});
  std::vector<std::thread> threads;
  std::atomic<int> right{0};
  std::latch go(8);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      go.arrive_and_wait();
      if (i18n::t("Holdings", {}, "tr") == "Varlıklar") ++right;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(right, 8);
  EXPECT_EQ(i18n::load("tr").get(), i18n::load("tr").get());
}

TEST_F(Catalogs, PageDataAndMeta) {
  turkish({{"Holdings", "Varlıklar"}});
  json en = i18n::page_data("en");
  EXPECT_EQ(en["lang"], "en");
  EXPECT_EQ(en["languages"], json::array({json::array({"en", "English"}), json::array({"tr", "Türkçe"})}));
  EXPECT_EQ(en["flags"], (json{{"en", "us"}, {"tr", "tr"}}));
  EXPECT_EQ(en["meta"], json::object());
  EXPECT_EQ(en["messages"], json::object());
  json tr = i18n::page_data("tr");
  EXPECT_EQ(tr["meta"]["name"], "Türkçe");
  EXPECT_EQ(tr["messages"], (json{{"Holdings", "Varlıklar"}}));
  std::vector<std::string> keys;
  for (auto it = tr.begin(); it != tr.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"lang", "languages", "flags", "meta", "messages"}));
  EXPECT_EQ(i18n::meta("en"), json::object());
  on_thread([] { EXPECT_EQ(i18n::meta(), json::object()); });
  on_thread([] {
    i18n::use("tr");
    EXPECT_EQ(i18n::meta()["flag"], "tr");
  });
}

TEST_F(Catalogs, BrokenMembersCountAsEmpty) {
  write("tr", json{{"meta", {{"name", "Türkçe"}}}, {"messages", nullptr}});
  write("de", json{{"meta", json::array({1})}, {"messages", {{"Holdings", "Bestände"}}}});
  write_text("fr.json", "[1, 2]");
  EXPECT_EQ(i18n::load("tr")->messages, json::object());
  EXPECT_EQ(i18n::load("de")->meta, json::object());
  EXPECT_EQ(i18n::load("fr")->meta, json::object());
  EXPECT_EQ(i18n::t("Holdings", {}, "de"), "Bestände");
  // A name that is not a language code never reaches the disk.
  write_text("x.json", json{{"messages", {{"Holdings", "no"}}}}.dump());
  EXPECT_EQ(i18n::t("Holdings", {}, "../locales/x"), "Holdings");
}

TEST_F(Catalogs, Translating) {
  turkish({{"verb::Sell", "Sat"},
           {"Sell", "Satış"},
           {"Buy", ""},
           {"Needs {n} more", "{n} tane daha gerekli"},
           {"{n} holding", {{"one", "{n} varlık"}, {"other", "{n} varlık"}}},
           {"Cash", 5}});
  struct Case {
    const char* key;
    json p;
    const char* lang;
    const char* want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"Needs {n} more", {{"n", 3}}, "en", "Needs 3 more"},
           {"Needs {n} more", json::object(), "en", "Needs {n} more"},
           {"Needs {n} more", {{"n", 3}}, "tr", "3 tane daha gerekli"},
           {"verb::Sell", json::object(), "en", "Sell"},
           {"verb::Sell", json::object(), "tr", "Sat"},
           {"noun::Sell", json::object(), "tr", "Sell"},
           {"a::b::c", json::object(), "tr", "b::c"},
           {"Buy", json::object(), "tr", "Buy"},
           {"{n} holding", json::object(), "tr", "{n} holding"},
           {"Cash", json::object(), "tr", "Cash"},
           {"Missing", json::object(), "tr", "Missing"},
           {"Sell", json::object(), "xx", "Sell"},
       }) {
    EXPECT_EQ(i18n::t(c.key, c.p, c.lang), c.want) << c.key << " in " << c.lang;
  }
  on_thread([] {
    i18n::use("tr");
    EXPECT_EQ(i18n::t("Sell"), "Satış");
  });
}

TEST(Fill, PlaceholdersAndValues) {
  struct Case {
    const char* s;
    json p;
    const char* want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"{a} and {b}", {{"a", 1}, {"b", "x"}}, "1 and x"},
           {"{a} stays", {{"b", 1}}, "{a} stays"},
           {"{a} stays", {{"a", nullptr}}, "{a} stays"},
           {"{} { a } {", {{"a", 1}}, "{} { a } {"},
           {"{{a}}", {{"a", 3}}, "{3}"},
           {"{a}", {{"a", "{b}"}, {"b", "x"}}, "{b}"},
           {"{ad_ı}·{n2}", {{"ad_ı", "Ada"}, {"n2", -2}}, "Ada·-2"},
           {"{x}", {{"x", 2.5}}, "2.5"},
           {"{x}", {{"x", 3.0}}, "3.0"},
           {"{x}", {{"x", 0.0001}}, "0.0001"},
           {"{x}", {{"x", 0.00001}}, "1e-05"},
           {"{x}", {{"x", 1e16}}, "1e+16"},
           {"{x}", {{"x", 123456789012345.6}}, "123456789012345.6"},
           {"{x}", {{"x", -0.0}}, "-0.0"},
           {"{x}", {{"x", true}}, "True"},
           {"{x} {x}", {{"x", "y"}}, "y y"},
           {"no {x}", json::object(), "no {x}"},
       }) {
    EXPECT_EQ(i18n::detail::fill(c.s, c.p), c.want) << c.s << " " << c.p.dump();
  }
}

TEST_F(Catalogs, PluralForms) {
  turkish({{"{n} holding", {{"one", "{n} varlık (bir)"}, {"other", "{n} varlık"}}},
           {"{n} file", {{"other", "{n} dosya"}}},
           {"{n} day", {{"one", ""}, {"other", "{n} gün"}}},
           {"{n} note", json::object()},
           {"{n} row", "{n} satır"}});
  write("fr", json{{"meta", {{"name", "Français"}}},
                   {"messages", {{"{n} holding", {{"one", "{n} ligne"}, {"other", "{n} lignes"}}}}}});
  write("de", json{{"meta", {{"name", "Deutsch"}}},
                   {"messages", {{"{n} holding", {{"one", "{n} Position"}, {"other", "{n} Positionen"}}}}}});
  struct Case {
    const char* one;
    const char* other;
    double n;
    const char* lang;
    const char* want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"{n} holding", "{n} holdings", 1, "en", "1 holding"},
           {"{n} holding", "{n} holdings", 0, "en", "0 holdings"},
           {"{n} holding", "{n} holdings", 2, "en", "2 holdings"},
           {"{n} holding", "{n} holdings", -1, "en", "-1 holding"},
           {"{n} holding", "{n} holdings", 1.5, "en", "1.5 holdings"},
           {"{n} holding", "{n} holdings", 0, "fr", "0 ligne"},
           {"{n} holding", "{n} holdings", 1.5, "fr", "1.5 ligne"},
           {"{n} holding", "{n} holdings", 2, "fr", "2 lignes"},
           {"{n} holding", "{n} holdings", 1, "tr", "1 varlık (bir)"},
           {"{n} holding", "{n} holdings", 0, "tr", "0 varlık"},
           {"{n} holding", "{n} holdings", 1, "de", "1 Position"},
           {"{n} holding", "{n} holdings", 0, "de", "0 Positionen"},
           {"{n} file", "{n} files", 1, "tr", "1 dosya"},
           {"{n} day", "{n} days", 1, "tr", "1 gün"},
           {"{n} note", "{n} notes", 1, "tr", "1 note"},
           {"{n} row", "{n} rows", 2, "tr", "2 rows"},
           {"{n} file", "{n} files", 0, "fr", "0 files"},
       }) {
    EXPECT_EQ(i18n::tn(c.one, c.other, c.n, json::object(), c.lang), c.want) << c.one << " " << c.n << " " << c.lang;
  }
}

TEST_F(Catalogs, PluralCountsFromAThousandAreGrouped) {
  on_thread([] {
    EXPECT_EQ(i18n::tn("{n} row", "{n} rows", 1500, json::object(), "en"), "1.500 rows");
    EXPECT_EQ(i18n::tn("{n} row", "{n} rows", 999, json::object(), "en"), "999 rows");
    EXPECT_EQ(i18n::tn("{n} row", "{n} rows", -2500.5, json::object(), "en"), "-2.500,5 rows");
    EXPECT_EQ(i18n::tn("{n} row", "{n} rows", 1500, {{"n", "many"}}, "en"), "many rows");
    EXPECT_EQ(i18n::tn("{n} row since {d}", "{n} rows since {d}", 1, {{"d", "May"}}, "en"), "1 row since May");
    numfmt::use("en");
    EXPECT_EQ(i18n::tn("{n} row", "{n} rows", 1500, json::object(), "en"), "1,500 rows");
  });
}

TEST_F(Catalogs, CapitalFirstLetter) {
  struct Case {
    const char* s;
    const char* lang;
    const char* want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"istanbul", "tr", "İstanbul"},
           {"istanbul", "az", "İstanbul"},
           {"istanbul", "en", "Istanbul"},
           {"istanbul", "tr-TR", "Istanbul"},
           {"ılık", "tr", "Ilık"},
           {"ılık", "az", "Ilık"},
           {"ılık", "en", "Ilık"},
           {"", "tr", ""},
           {"ßtraße", "de", "SStraße"},
           {"ﬁle", "en", "FIle"},
           {"ǆem", "en", "Ǆem"},
           {"éte", "fr", "Éte"},
           {"çay", "tr", "Çay"},
           {"3 days", "en", "3 days"},
           {"Already", "tr", "Already"},
       }) {
    EXPECT_EQ(i18n::cap(c.s, c.lang), c.want) << c.s << " in " << c.lang;
  }
  turkish();
  on_thread([] {
    i18n::use("tr");
    EXPECT_EQ(i18n::cap("ithalat"), "İthalat");
  });
}

TEST_F(Catalogs, LongMonthNames) {
  turkish();
  write("de", json{{"meta", {{"name", "Deutsch"}, {"months_long", json::array({"a", "b", "c", "d", "e", "f", "g",
                                                                                   "h", "i", "j", "k"})}}}});
  EXPECT_EQ(i18n::month_long(1, "en"), "January");
  EXPECT_EQ(i18n::month_long(12, "en"), "December");
  EXPECT_EQ(i18n::month_long(8, "tr"), "Ağustos");
  EXPECT_EQ(i18n::month_long(2, "de"), "February");
  EXPECT_EQ(i18n::month_long(0, "tr"), "");
  EXPECT_EQ(i18n::month_long(13, "en"), "");
}

TEST(Plural, Rules) {
  struct Case {
    const char* lang;
    double n;
    const char* want;
  };
  for (const Case& c : std::initializer_list<Case>{{"en", 1, "one"},
                                                    {"en", -1, "one"},
                                                    {"en", 0, "other"},
                                                    {"tr", 1, "one"},
                                                    {"de", 2, "other"},
                                                    {"fr", 0, "one"},
                                                    {"fr", 1.99, "one"},
                                                    {"fr", -1.5, "one"},
                                                    {"fr", 2, "other"},
                                                    {"xx", 1, "one"}}) {
    EXPECT_EQ(i18n::detail::plural(c.lang, c.n), c.want) << c.lang << " " << c.n;
  }
}

}  // namespace

TEST(Utf8, ValidityAndRepair) {
  struct Case {
    std::string in;
    bool valid;
    std::string fixed;
  };
  const std::string R = "\xEF\xBF\xBD";
  std::vector<Case> cases = {
      {"", true, ""},
      {"a\xC3\xA7\xF0\x9F\x98\x80", true, "a\xC3\xA7\xF0\x9F\x98\x80"},
      {"\xFF", false, R},
      {"\xC0\xAF", false, R + R},                     // overlong: neither byte starts a sequence
      {"\xED\xA0\x80", false, R + R + R},             // a surrogate
      {"\xE2\x82", false, R},                         // a cut-off character is one replacement
      {"\xE2\x82x", false, R + "x"},
      {"\xF4\x90\x80\x80", false, R + R + R + R},     // above U+10FFFF
      {"\xF0\x9F\x98", false, R},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(i18n::valid_utf8(c.in), c.valid) << testing::PrintToString(c.in);
    EXPECT_EQ(i18n::utf8_fixed(c.in), c.fixed) << testing::PrintToString(c.in);
  }
}

TEST(Utf8, StripTakesUnicodeSpaceFromBothEndsOnly) {
  std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {" \t\n", ""},
      {"\u00A0 a \u2009 b\u3000", "a \u2009 b"},
      {"\u0085x\x1F", "x"},
      {" \xFF ", "\xFF"},        // a broken byte is kept, not taken for space
      {"\u200Bx", "\u200Bx"},    // zero-width space is no white space
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(i18n::strip(in), want) << testing::PrintToString(in);
}
