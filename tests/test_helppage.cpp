#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>

#include "core/checks.hpp"
#include "core/regex.hpp"
#include "core/db.hpp"
#include "core/errlog.hpp"
#include "text/helppage.hpp"
#include "text/i18n.hpp"
#include "testutil.hpp"

namespace {

using json = helppage::json;
namespace fs = std::filesystem;

// ---- One article's text ------------------------------------------------------------

TEST(HelpParse, FrontMatterAndBody) {
  struct Case {
    const char* text;
    helppage::FrontMatter fm;
    const char* body;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"No front matter\n---\ntitle: x\n---\n", {}, "No front matter\n---\ntitle: x\n---\n"},
           {"---\ntitle: Withholding (stopaj)\nsection: words\n---\nBody", {{"title", "Withholding (stopaj)"}, {"section", "words"}}, "Body"},
           {"---\nTitle : A: b\nno colon here\n: starts with colon\n---\nx", {{"title", "A: b"}}, "x"},
           {"---\n---\nbody", {}, "---\n---\nbody"},
           {"---\n\n---\nbody", {}, "body"},
           {"\xEF\xBB\xBF---\ntags: a, b\n---\nbody", {{"tags", "a, b"}}, "body"},
           {"\xEF\xBB\xBFplain", {}, "\xEF\xBB\xBFplain"},
           {"---   \n\n\ntitle: x\n---  \n\n\n   Indented first line\nsecond", {{"title", "x"}}, "Indented first line\nsecond"},
           {"---\r\ntitle: x\r\n---\r\nline one\r\nline two", {{"title", "x"}}, "line one\nline two"},
           {"---\rtitle: x\r---\rbody\r", {{"title", "x"}}, "body\n"},
           {"---\ntitle: first\ntitle: second\n---\n", {{"title", "second"}}, ""},
           {"---\ntitle: x\n------ more\n---\nb", {{"title", "x"}}, "--- more\n---\nb"},
       }) {
    auto [fm, body] = helppage::parse(c.text);
    EXPECT_EQ(fm, c.fm) << c.text;
    EXPECT_EQ(body, c.body) << c.text;
  }
}

TEST(HelpPlatform, PhoneLinesAndMarks) {
  const std::string body =
      "Intro\n- @android On Android, tap Add\n- @iphone On iPhone, tap Add\n"
      "@android Hold the icon\n2) @iphone Open Settings\n  * @iphone Nested\n@IPHONE loud\n  @iphone indented";
  EXPECT_EQ(helppage::for_platform(body, "iphone"),
            "Intro\n- On iPhone, tap Add\n2) Open Settings\n  * Nested\n@IPHONE loud\n  @iphone indented");
  EXPECT_EQ(helppage::for_platform(body, "android"),
            "Intro\n- On Android, tap Add\nHold the icon\n@IPHONE loud\n  @iphone indented");
  EXPECT_EQ(helppage::for_platform(body),
            "Intro\n- On Android, tap Add\n- On iPhone, tap Add\nHold the icon\n2) Open Settings\n  * Nested\n"
            "@IPHONE loud\n  @iphone indented");
}

TEST(HelpLead, Summary) {
  const std::string long_sentence = "This first sentence runs on and on " + std::string(120, 'x') + " until it ends.";
  const std::string letters(200, 'a');
  struct Case {
    std::string body;
    std::string lead;  // front matter lead, "" for none
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {"Hi. This is the summary we want to show.", "", "Hi. This is the summary we want to show."},
           {"A sentence that is long enough to stand alone. And another.", "",
            "A sentence that is long enough to stand alone."},
           {"Here is how:", "", "Here is how\u2026"},
           {"Short one.", "", "Short one."},
           {letters, "", std::string(140, 'a') + "\u2026"},
           {long_sentence + " Second.", "",
            "This first sentence runs on and on" + std::string("\u2026")},
           {"[the Ledger](#ledger) shows **every** entry.", "", "the Ledger shows every entry."},
           {"# Heading\n\n- a list\n- more\n\n**Before you start**:\n\n1. step\n\n> quote\n\n| a | b |\n\nThe `real` one.",
            "", "The real one."},
           {"Body text here.", "  From the front matter  ", "From the front matter"},
           {"Body text here.", "   ", "Body text here."},
           {"# Only a heading\n\n- and a list", "", ""},
           {"", "", ""},
           {"***\n\nAfter the rule.", "", "After the rule."},
           {"Line one\nline two;", "", "Line one line two\u2026"},
           {"Ends with dots, sort of. Tail", "", "Ends with dots, sort of. Tail\u2026"},
       }) {
    helppage::FrontMatter fm;
    if (!c.lead.empty()) fm["lead"] = c.lead;
    EXPECT_EQ(helppage::detail::lead(c.body, &fm), c.want) << c.body;
  }
  EXPECT_EQ(helppage::detail::lead("Short one."), "Short one.");
}

TEST(HelpTour, Names) {
  struct Case {
    std::optional<std::string_view> t;
    std::optional<std::string> want;
  };
  for (const Case& c : std::initializer_list<Case>{{" Page-Holdings ", "holdings"},
                                                    {"first-buy", "firstbuy"},
                                                    {"page-first-buy", "firstbuy"},
                                                    {"around", "around"},
                                                    {"DASHBOARD", "dashboard"},
                                                    {"settings", std::nullopt},
                                                    {"", std::nullopt},
                                                    {std::nullopt, std::nullopt}}) {
    EXPECT_EQ(helppage::detail::tour(c.t), c.want) << c.t.value_or("(none)");
  }
}

TEST(HelpFold, IgnoresCaseTurkishLettersAndAccents) {
  struct Case {
    const char* s;
    const char* want;
  };
  for (const Case& c : std::initializer_list<Case>{{"İstanbul Çağrı", "istanbul cagri"},
                                                    {"Déjà", "deja"},
                                                    {"Straße", "strasse"},
                                                    {"ﬁ", "fi"},
                                                    {"…", "..."},
                                                    {"IŞIK ĞÜÖ", "isik guo"},
                                                    {"Nasıl", "nasil"},
                                                    {"", ""}}) {
    EXPECT_EQ(helppage::fold(c.s), c.want) << c.s;
  }
}

// ---- The list, one article, the search -------------------------------------------------

// A help folder and a language folder of the test's own.
class Help : public ::testing::Test {
 protected:
  void SetUp() override {
    help_ = tmp_.path() / "help";
    fs::path locales = tmp_.path() / "locales";
    fs::create_directories(locales);
    auto catalog = [&](const char* code, const json& doc) {
      std::ofstream(locales / (std::string(code) + ".json")) << doc.dump();
    };
    catalog("tr", {{"meta", {{"name", "Türkçe"}}},
                   {"messages",
                    {{"Withholding (stopaj)", "Stopaj"},
                     {"Getting started", "Başlarken"},
                     {"Dividends", "Temettüler"},
                     {"Buy, sell or record a dividend", "Alış, satış ya da temettü kaydı"}}}});
    catalog("de", {{"meta", {{"name", "Deutsch"}}}, {"messages", {{"Withholding (stopaj)", "Quellensteuer"}}}});
    i18n::detail::set_root(locales);
    saved_data_ = db::DATA;
    db::set_data_folder(tmp_.path() / "data");
  }
  void TearDown() override {
    i18n::detail::set_root({});
    db::set_data_folder(saved_data_);
  }
  fs::path saved_data_;

  void write(const std::string& lang, const std::string& slug, const std::string& text) {
    fs::create_directories(help_ / lang);
    std::ofstream(help_ / lang / (slug + ".md"), std::ios::binary) << text;
  }
  json list(const char* lang = "en", const char* home = "TR", const char* device = "computer") {
    return helppage::articles(lang, home, help_, device);
  }
  static const json* find(const json& arts, std::string_view slug) {
    for (const auto& a : arts)
      if (a["slug"] == slug) return &a;
    return nullptr;
  }
  std::vector<std::string> slugs(const json& hits) {
    std::vector<std::string> out;
    for (const auto& h : hits) out.push_back(h["slug"]);
    return out;
  }

  testutil::TempDir tmp_;
  fs::path help_;
};

TEST_F(Help, WithoutFilesEveryRowIsAStubForItsTaxHome) {
  struct Case {
    const char* home;
    size_t count;
  };
  for (const Case& c : std::initializer_list<Case>{{"TR", 72}, {"US", 70}, {"OTHER", 69}, {"XX", 68}, {"tr", 68}})
    EXPECT_EQ(list("en", c.home).size(), c.count) << c.home;
  json arts = list("tr");
  for (const auto& a : arts) {
    EXPECT_TRUE(a["stub"].get<bool>()) << a["slug"];
    EXPECT_EQ(a["lead"], "");
    EXPECT_TRUE(a["tour"].is_null());
    EXPECT_EQ(a["body"], "");
  }
  EXPECT_EQ((*find(arts, "withholding"))["title"], "Stopaj");
  EXPECT_EQ((*find(arts, "glossary"))["title"], "Words");
  EXPECT_TRUE(find(arts, "bes") && find(arts, "evds") && find(arts, "tax-year") && find(arts, "phone-tax-year"));
  EXPECT_FALSE(find(arts, "us-retirement") || find(arts, "rental-income-us") || find(arts, "pension-plan"));
  json us = list("en", "US");
  EXPECT_TRUE(find(us, "us-retirement") && find(us, "rental-income-us"));
  EXPECT_FALSE(find(us, "bes") || find(us, "pension-plan"));
  EXPECT_TRUE(find(list("en", "OTHER"), "pension-plan"));
  json idx = helppage::index("tr", "TR", help_);
  EXPECT_EQ(idx["ready"], json::array());
  EXPECT_EQ(idx["sections"][0]["title"], "Başlarken");
}

TEST_F(Help, TitlesComeFromTheLanguagesOwnFileOrTheTable) {
  write("tr", "withholding", "---\ntitle: Stopaj nedir\ntags: kesinti\n---\nStopaj, kaynağında kesilen vergidir.");
  write("tr", "tax-lots", "---\ntags: parti\n---\nVergi partileri hakkında kısa bir yazı, yeterince uzun.");
  write("en", "withholding", "---\ntitle: Withholding, explained\ntour: dashboard\n---\nTax taken at source, before it reaches you.");
  write("en", "glossary", "---\ntitle: All the words\n---\nThe words this program uses, one by one.");
  json tr = list("tr");
  EXPECT_EQ((*find(tr, "withholding"))["title"], "Stopaj nedir");
  EXPECT_EQ((*find(tr, "withholding"))["tags"], json({"kesinti", "stopaj", "withholding", "tax", "vergi"}));
  EXPECT_EQ((*find(tr, "withholding"))["tour"], nullptr);
  EXPECT_EQ((*find(tr, "tax-lots"))["title"], "Tax lots");  // no Turkish translation of the row's title
  EXPECT_EQ((*find(tr, "glossary"))["title"], "Words");      // the English file's own title never serves tr
  EXPECT_FALSE((*find(tr, "glossary"))["stub"].get<bool>());
  json de = list("de");
  const json& w = *find(de, "withholding");
  EXPECT_EQ(w["title"], "Quellensteuer");
  EXPECT_EQ(w["body"], "Tax taken at source, before it reaches you.");
  EXPECT_EQ(w["lead"], "Tax taken at source, before it reaches you.");
  EXPECT_EQ(w["tour"], "dashboard");
  json en = list("en");
  EXPECT_EQ((*find(en, "withholding"))["title"], "Withholding, explained");
  EXPECT_TRUE((*find(en, "tax-lots"))["stub"].get<bool>());
  EXPECT_EQ((*find(en, "tax-lots"))["title"], "Tax lots");
  std::vector<std::string> keys;
  for (auto it = w.begin(); it != w.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"slug", "section", "title", "tags", "tour", "stub", "lead", "body"}));
}

TEST_F(Help, FrontMatterMovesFiltersAndTags) {
  write("en", "glossary", "---\nsection: Words\n---\nx");
  write("en", "old-price", "---\nsection: words\n---\nx");
  write("en", "tax-lots", "---\nsection: data\n---\nx");
  write("en", "goal", "---\ntax_home: tr\n---\nx");
  write("en", "pay", "---\ntax_home: TR, US\n---\nx");
  write("en", "bes", "---\ntax_home: All\n---\nx");
  write("en", "alerts", "---\ndevices: Phone\n---\nx");
  write("en", "phone-alerts", "---\ndevices: phone\n---\nx");
  write("en", "import", "---\ndevices: computer\n---\nx");
  write("en", "export-reports", "---\ndevices: tablet\n---\nx");
  write("en", "withholding", "---\ntags: Stopaj, stopaj, ,\n---\nx");
  json tr = list("en", "TR");
  EXPECT_EQ((*find(tr, "glossary"))["section"], "words");
  EXPECT_EQ((*find(tr, "old-price"))["section"], "words");
  EXPECT_EQ((*find(tr, "tax-lots"))["section"], "data");
  EXPECT_TRUE(find(tr, "goal"));
  EXPECT_FALSE(find(list("en", "US"), "goal"));
  EXPECT_FALSE(find(tr, "pay"));
  EXPECT_FALSE(find(list("en", "US"), "pay"));
  EXPECT_TRUE(find(list("en", "US"), "bes"));
  EXPECT_FALSE(find(tr, "alerts"));
  EXPECT_FALSE(find(tr, "phone-alerts"));
  EXPECT_TRUE(find(tr, "import"));
  EXPECT_TRUE(find(tr, "export-reports"));
  EXPECT_EQ((*find(tr, "withholding"))["tags"], json({"Stopaj", "stopaj", "withholding", "tax", "vergi"}));
  json phone = list("en", "TR", "phone");
  EXPECT_TRUE(find(phone, "alerts") && find(phone, "phone-alerts") && find(phone, "export-reports"));
  EXPECT_FALSE(find(phone, "import"));
  json tablet = list("en", "TR", "tablet");  // an unknown device is the computer
  EXPECT_TRUE(find(tablet, "import"));
  EXPECT_FALSE(find(tablet, "alerts"));
}

TEST_F(Help, IndexAndOneArticle) {
  // Every article of "words" moved away: the section is still listed, empty.
  for (const auto& row : helppage::ARTICLES)
    if (std::string_view(row.section) == "words") write("en", row.slug, "---\nsection: data\n---\nText.");
  write("en", "phone-alerts", "---\ndevices: phone\n---\nOn the phone.");
  json idx = helppage::index("en", "TR", help_);
  ASSERT_EQ(idx["sections"].size(), 5u);
  std::vector<std::string> ids;
  for (const auto& s : idx["sections"]) ids.push_back(s["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"start", "pages", "howto", "words", "data"}));
  EXPECT_EQ(idx["sections"][2]["title"], "How do I\u2026");
  EXPECT_EQ(idx["sections"][3]["articles"], json::array());
  const json& first = idx["sections"][0]["articles"][0];
  EXPECT_EQ(first, (json{{"slug", "what-is-vorn"}, {"title", "What Vorn is, in 2 minutes"}, {"stub", true}, {"lead", ""}, {"tour", nullptr}}));
  std::vector<std::string> ready = idx["ready"];
  std::vector<std::string> want;
  for (const auto& row : helppage::ARTICLES)
    if (std::string_view(row.section) == "words") want.push_back(row.slug);
  EXPECT_EQ(ready, want);
  EXPECT_FALSE(helppage::article("phone-alerts", "en", "TR", help_));
  EXPECT_TRUE(helppage::article("phone-alerts", "en", "TR", help_, "phone"));
  EXPECT_FALSE(helppage::article("no-such-article", "en", "TR", help_));
  EXPECT_FALSE(helppage::article("../en/glossary", "en", "TR", help_));
  EXPECT_FALSE(helppage::article("bes", "en", "US", help_));
  auto g = helppage::article("glossary", "en", "TR", help_);
  ASSERT_TRUE(g);
  EXPECT_EQ((*g)["section"], "data");
  EXPECT_EQ((*g)["body"], "Text.");
}

TEST_F(Help, SearchScoresTitleTagsAndText) {
  write("en", "withholding", "Stopaj is the tax a payer keeps back and pays on your behalf.");
  write("en", "us-retirement", "An IRA is an account of your own.");
  write("en", "page-dividends", "Every dividend you received, and the ones to come.");
  struct Case {
    const char* q;
    const char* home;
    std::vector<std::string> want;  // slugs best first (all of them)
  };
  for (const Case& c : std::initializer_list<Case>{
           {"Nasıl stopaj", "TR", {"withholding"}},
           {"stopajlar", "TR", {"withholding"}},
           {"STOPAJ ne", "TR", {"withholding"}},
           {"stopaj nedir", "TR", {}},  // "nedir" is no stop word and only what-is-vorn has it
           {"dividend", "TR", {"page-dividends", "buy-sell-dividend", "phone-buy-sell-dividend"}},
           {"gold cash", "TR", {"cash-deposits-gold", "phone-cash-deposits-gold"}},
           {"the how", "TR", {}},
           {"", "TR", {}},
           {"   ", "TR", {}},
           {"stopaj zzz", "TR", {}},
       }) {
    EXPECT_EQ(slugs(helppage::search(c.q, "en", c.home, help_)), c.want) << c.q;
  }
  json us = helppage::search("ira", "en", "US", help_);
  ASSERT_GE(us.size(), 3u);
  EXPECT_EQ(us[0]["slug"], "us-retirement");
  std::vector<std::string> got = slugs(us);
  EXPECT_NE(std::find(got.begin(), got.end(), "real-estate"), got.end());  // its tag "kira" holds "ira"
  std::vector<std::string> tr = slugs(helppage::search("ira", "en", "TR", help_));
  EXPECT_EQ(std::find(tr.begin(), tr.end(), "us-retirement"), tr.end());
  json hit = helppage::search("stopaj", "en", "TR", help_)[0];
  EXPECT_EQ(hit, (json{{"slug", "withholding"},
                       {"title", "Withholding (stopaj)"},
                       {"section", "words"},
                       {"stub", false},
                       {"lead", "Stopaj is the tax a payer keeps back and pays on your behalf."}}));
}

TEST_F(Help, SearchScoresOfOneWord) {
  // Scores are not in the answer; their order shows them. Title 3 + tag 3 +
  // text 1 beats title 3 + tag 3, which beats a tag alone, ties in list order.
  write("tr", "buy-sell-dividend", "Temettü geldiğinde buraya yazın.");
  EXPECT_EQ(slugs(helppage::search("TEMETTÜ", "tr", "TR", help_)),
            (std::vector<std::string>{"buy-sell-dividend", "page-dividends", "phone-buy-sell-dividend"}));
  EXPECT_EQ(slugs(helppage::search("temettu", "tr", "TR", help_)),
            (std::vector<std::string>{"buy-sell-dividend", "page-dividends", "phone-buy-sell-dividend"}));
  // "güncelle" only in tags; "surum" folded from "sürüm".
  EXPECT_EQ(slugs(helppage::search("Güncelle sürüm", "tr", "TR", help_)), std::vector<std::string>{"update-vorn"});
}

TEST_F(Help, SearchStopsAtTheLimit) {
  // "e" occurs in almost every title.
  json all = helppage::search("e", "en", "TR", help_, 100);
  ASSERT_GT(all.size(), 12u);
  json first = helppage::search("e", "en", "TR", help_);
  ASSERT_EQ(first.size(), 12u);
  for (size_t i = 0; i < 12; ++i) EXPECT_EQ(first[i], all[i]);
  EXPECT_EQ(helppage::search("e", "en", "TR", help_, 3).size(), 3u);
}

TEST_F(Help, AnUnreadableFileIsSkippedLoggedOnceAndTheRestServed) {
  write("en", "withholding", "Stopaj is the tax a payer keeps back.");
  write("tr", "withholding", "Stopaj \xff\xfe bozuk");
  fs::create_directories(help_ / "en" / "glossary.md");  // a folder where a file should be
  json tr = list("tr");
  json idx = helppage::index("tr", "TR", help_);
  json hits = helppage::search("stopaj", "tr", "TR", help_);
  auto one = helppage::article("glossary", "tr", "TR", help_);
  std::ifstream in(errlog::path());
  std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const json& w = *find(tr, "withholding");
  EXPECT_EQ(w["body"], "Stopaj is the tax a payer keeps back.");  // the English file instead
  EXPECT_EQ(w["title"], "Stopaj");
  EXPECT_TRUE((*find(tr, "glossary"))["stub"].get<bool>());
  EXPECT_EQ(tr.size(), 72u);
  EXPECT_EQ(slugs(hits), std::vector<std::string>{"withholding"});
  ASSERT_TRUE(one);
  EXPECT_TRUE((*one)["stub"].get<bool>());
  auto count = [&](const std::string& what) {
    size_t n = 0;
    for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("tr/withholding.md"), 1u) << log;
  EXPECT_EQ(count("en/glossary.md"), 1u) << log;
}

// The articles that ship beside the program.
TEST(HelpFiles, ShippedArticlesReadAndListCleanly) {
  std::set<std::string> slugs;
  for (const auto& row : helppage::ARTICLES) EXPECT_TRUE(slugs.insert(row.slug).second) << row.slug;
  EXPECT_EQ(slugs.size(), 75u);
  fs::path root = helppage::root();
  ASSERT_TRUE(fs::is_directory(root / "en"));
  for (const auto& lang : fs::directory_iterator(root)) {
    for (const auto& f : fs::directory_iterator(lang.path())) {
      std::string slug = f.path().stem().string();
      EXPECT_EQ(f.path().extension(), ".md") << f.path();
      EXPECT_TRUE(slugs.count(slug)) << f.path() << " names no article";
    }
  }
  for (const char* lang : {"en", "tr"}) {
    testing::internal::CaptureStderr();
    json computer = helppage::articles(lang, "TR");
    json phone = helppage::articles(lang, "TR", {}, "phone");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << lang;
    for (const auto& a : computer)
      EXPECT_NE(a["slug"].get<std::string>().rfind("phone-", 0), 0u) << lang << " lists " << a["slug"] << " on the computer";
    size_t phone_rows = 0;
    for (const auto& a : phone) phone_rows += a["slug"].get<std::string>().rfind("phone-", 0) == 0;
    EXPECT_EQ(phone_rows, 13u) << lang;  // phone-tax-year too, for the Turkish home
    json idx = helppage::index(lang, "TR");
    EXPECT_FALSE(idx["ready"].empty()) << lang;
  }
}

// Whether `label` is `text` with each "{name}" filled in by something
// ("Total in TRY" fits "Total in {currency}").
bool fits(const std::string& label, const std::string& text) {
  size_t at = 0, from = 0;
  bool first = true;
  for (;;) {
    size_t open = text.find('{', from);
    std::string piece = text.substr(from, open == std::string::npos ? std::string::npos : open - from);
    if (open == std::string::npos) {
      if (first) return label == piece;
      return label.size() >= at + piece.size() && label.compare(label.size() - piece.size(), piece.size(), piece) == 0;
    }
    if (first ? label.compare(0, piece.size(), piece) != 0 : (at = label.find(piece, at)) == std::string::npos) return false;
    at += piece.size() + 1;  // a filled-in value is never empty
    size_t close = text.find('}', open);
    if (close == std::string::npos) return false;
    from = close + 1;
    first = false;
  }
}

TEST(HelpFiles, FilledInLabelsFitTheirText) {
  EXPECT_TRUE(fits("Total in TRY", "Total in {currency}"));
  EXPECT_TRUE(fits("TRY toplamı", "{currency} toplamı"));
  EXPECT_TRUE(fits("Gross interest (USD)", "Gross interest ({currency})"));
  EXPECT_TRUE(fits("Save", "Save"));
  EXPECT_FALSE(fits("Save it", "Save"));
  EXPECT_FALSE(fits("Total in ", "Total in {currency}"));
  EXPECT_FALSE(fits("Gross interest", "Gross interest ({currency})"));
}

// Every written article is written in both languages, and every screen label it
// quotes in **bold** is a text the page shows in that language, with any
// "{name}" filled in, so a renamed button cannot leave an article pointing at nothing.
TEST(HelpFiles, WrittenArticlesComeInBothLanguagesAndQuoteRealLabels) {
  auto load = [](const char* lang) {
    std::ifstream in(db::ROOT / "app" / "locales" / (std::string(lang) + ".json"));
    return json::parse(in)["messages"];
  };
  const json en = load("en"), tr = load("tr");
  std::set<std::string> en_texts, tr_texts;
  for (const auto& [k, v] : en.items()) {
    auto ctx = k.find("::");
    en_texts.insert(ctx == std::string::npos ? k : k.substr(ctx + 2));
  }
  for (const auto& [k, v] : tr.items())
    if (v.is_string()) tr_texts.insert(v.get<std::string>());
  auto shown = [](const std::set<std::string>& texts, const std::string& label) {
    if (texts.count(label)) return true;
    for (const auto& t : texts)
      if (t.find('{') != std::string::npos && fits(label, t)) return true;
    return false;
  };
  std::set<std::string> slugs;
  for (const auto& row : helppage::ARTICLES) slugs.insert(row.slug);

  const regex::Pattern bold("\\*\\*([^*]+)\\*\\*", 0);
  const regex::Pattern link("\\]\\(([^)]+)\\)", 0);
  fs::path root = helppage::root();
  size_t written = 0;
  for (const auto& row : helppage::ARTICLES) {
    std::map<std::string, std::pair<helppage::FrontMatter, std::string>> texts;
    for (const char* lang : {"en", "tr"}) {
      fs::path f = root / lang / (std::string(row.slug) + ".md");
      if (!fs::exists(f)) continue;
      std::ifstream in(f, std::ios::binary);
      std::string raw((std::istreambuf_iterator<char>(in)), {});
      auto parsed = helppage::parse(raw);
      if (i18n::strip(parsed.second).empty()) continue;  // a stub
      texts[lang] = parsed;
    }
    if (texts.empty()) continue;
    ++written;
    EXPECT_EQ(texts.size(), 2u) << row.slug << " is written in one language only";
    for (const auto& [lang, fm_body] : texts) {
      const auto& [fm, body] = fm_body;
      std::string where = std::string(lang) + "/" + row.slug;
      EXPECT_FALSE(helppage::detail::lead(body, &fm).empty()) << where << " has no lead";
      if (lang == "tr") {
        EXPECT_TRUE(fm.count("title")) << where << " has no Turkish title";
      }
      const auto& known = lang == "en" ? en_texts : tr_texts;
      for (const auto& m : bold.all(body)) {
        std::string label = m.group(body, 1);
        EXPECT_TRUE(shown(known, label)) << where << " quotes \"" << label << "\", which the page does not show";
      }
      for (const auto& m : link.all(body)) {
        std::string to = m.group(body, 1);
        if (to.rfind("http", 0) == 0 || to.rfind("#/", 0) == 0) continue;
        EXPECT_TRUE(slugs.count(to)) << where << " links to " << to << ", which is no article";
      }
    }
  }
  EXPECT_GT(written, 20u);
}

// ---- What the person has seen -----------------------------------------------------

class Seen : public testutil::DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    conn_.emplace(db::connect());
  }
  void TearDown() override {
    conn_.reset();
    DataTest::TearDown();
  }
  void store(const std::string& text) {
    db::set_setting(*conn_, helppage::SEEN_KEY, text);
    conn_->commit();
  }
  std::string refusal(const json& b) {
    try {
      helppage::mark(*conn_, b);
    } catch (const checks::Refusal& r) {
      return r.what();
    }
    return "(marked)";
  }
  std::optional<db::Conn> conn_;
};

TEST_F(Seen, EmptyAndCleanedRecords) {
  json empty = {{"tours", json::object()}, {"intros", json::array()}, {"offer", nullptr}, {"learn", json::array()}};
  EXPECT_EQ(helppage::seen(*conn_), empty);
  store(R"({"tours": {"around": "done", "tour9": "done", "holdings": "seen"}, "intros": ["plan", "settings", "dashboard"],
            "offer": "later", "learn": ["tax", "import", "cash"], "other": 1})");
  EXPECT_EQ(helppage::seen(*conn_), (json{{"tours", {{"around", "done"}}},
                                          {"intros", {"dashboard", "plan"}},
                                          {"offer", nullptr},
                                          {"learn", {"cash", "import"}}}));
  for (const char* bad : {"not json", "[1, 2]", "null", R"({"tours": [1], "intros": {"a": 1}})"}) {
    store(bad);
    EXPECT_EQ(helppage::seen(*conn_), empty) << bad;
  }
}

TEST_F(Seen, MarkOneThingAtATime) {
  struct Step {
    json body;
    const char* refused;  // nullptr: marked
  };
  for (const Step& s : std::initializer_list<Step>{
           {{{"tour", "around"}}, "Unknown tour"},
           {{{"tour", nullptr}, {"intro", "plan"}}, "Unknown tour"},
           {{{"tour", "settings"}, {"status", "done"}}, "Unknown tour"},
           {{{"tour", "around"}, {"status", "seen"}}, "Unknown tour"},
           {{{"tour", "around"}, {"status", "skipped"}}, nullptr},
           {{{"tour", "holdings"}, {"status", "done"}}, nullptr},
           {{{"tour", "around"}, {"status", "done"}, {"intro", "plan"}}, nullptr},
           {{{"intro", "settings"}}, "Unknown page"},
           {{{"intro", "plan"}}, nullptr},
           {{{"offer", "later"}}, "Unknown answer"},
           {{{"offer", "taken"}}, nullptr},
           {{{"learn", "import"}}, "Unknown item"},
           {{{"learn", {"import", "tax"}}}, "Unknown item"},
           {{{"learn", {"import", "goal", "import"}}}, nullptr},
           {{{"learn", json::array()}}, nullptr},
           {{{"reset", 1}}, "Nothing to mark"},
           {{{"reset", "true"}}, "Nothing to mark"},
           {json::object(), "Nothing to mark"},
           {json::array({"tour"}), "Nothing to mark"},
       }) {
    std::string got = refusal(s.body);
    EXPECT_EQ(got, s.refused ? s.refused : "(marked)") << s.body.dump();
  }
  EXPECT_EQ(helppage::seen(*conn_), (json{{"tours", {{"around", "done"}, {"holdings", "done"}}},
                                          {"intros", {"plan"}},
                                          {"offer", "taken"},
                                          {"learn", {"goal", "import"}}}));
  json all = helppage::mark(*conn_, {{"intro", "all"}});
  EXPECT_EQ(all["intros"], json({"dashboard", "dividends", "explore", "holdings", "ledger", "plan", "review"}));
  EXPECT_EQ(helppage::mark(*conn_, {{"intro", "plan"}}), all);
}

TEST_F(Seen, ResetKeepsTheChecklistAndBringsItBack) {
  store(R"({"tours": {"around": "done"}, "intros": ["plan"], "offer": "dismissed", "learn": ["import"], "junk": 1})");
  db::set_setting(*conn_, "setup_dismissed", "1");
  conn_->commit();
  json r = helppage::mark(*conn_, {{"reset", true}});
  json want = {{"tours", json::object()}, {"intros", json::array()}, {"offer", nullptr}, {"learn", {"import"}}};
  EXPECT_EQ(r, want);
  db::Conn other = db::connect();
  EXPECT_EQ(helppage::seen(other), want);
  EXPECT_FALSE(db::get_setting(other, "setup_dismissed"));
  EXPECT_FALSE(conn_->in_transaction());
}

TEST_F(Seen, ARefusalWritesNothing) {
  store(R"({"tours": {"around": "done", "bogus": "done"}})");
  EXPECT_EQ(refusal({{"offer", "maybe"}}), "Unknown answer");
  EXPECT_EQ(db::get_setting(*conn_, helppage::SEEN_KEY), R"({"tours": {"around": "done", "bogus": "done"}})");
}

// A file of the learn checklist's own, with just the columns it reads.
class Learn : public ::testing::Test {
 protected:
  void SetUp() override {
    conn_.emplace(tmp_.path() / "learn.db");
    conn_->executescript(
        "CREATE TABLE settings(key TEXT PRIMARY KEY, value TEXT);"
        "CREATE TABLE trades(id INTEGER PRIMARY KEY, note TEXT);"
        "CREATE TABLE account_tx(id INTEGER PRIMARY KEY, note TEXT);"
        "CREATE TABLE dividends(id INTEGER PRIMARY KEY, source TEXT, note TEXT);");
  }
  json learn() { return helppage::learn(*conn_); }
  void reset() {
    conn_->executescript("DELETE FROM settings; DELETE FROM trades; DELETE FROM account_tx; DELETE FROM dividends;");
  }
  testutil::TempDir tmp_;
  std::optional<db::Conn> conn_;
};

TEST_F(Learn, NothingDoneOnAnEmptyFile) {
  EXPECT_EQ(learn(), (json{{"import", false}, {"dividend", false}, {"fire", false}, {"goal", false}, {"backup", false}}));
}

TEST_F(Learn, Import) {
  struct Case {
    const char* table;
    const char* note;
    bool want;
  };
  for (const Case& c : std::initializer_list<Case>{{"trades", "imported (broker.csv)", true},
                                                    {"account_tx", "Imported (file)", true},
                                                    {"dividends", "imported (x)", true},
                                                    {"trades", "imported", false},
                                                    {"trades", "not imported (x)", false}}) {
    reset();
    if (std::string_view(c.table) == "dividends")
      conn_->execute("INSERT INTO dividends(source, note) VALUES('web', ?)", {c.note});
    else
      conn_->execute(std::string("INSERT INTO ") + c.table + "(note) VALUES(?)", {c.note});
    EXPECT_EQ(learn()["import"], c.want) << c.table << ": " << c.note;
  }
}

TEST_F(Learn, Dividend) {
  struct Case {
    const char* source;
    json note;
    bool want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"manual", "From dividend history \u00b7 ex 2026-01-02", false},
           {"manual", "From dividend history \u00b7 ex 2026-01-02 \u00b7 confirmed by you", true},
           {"manual", nullptr, true},
           {"manual", "paid in cash", true},
           {"manual", "from DIVIDEND history", false},
           {"history", "anything", false},
           {"history", nullptr, false}}) {
    reset();
    conn_->execute("INSERT INTO dividends(source, note) VALUES(?, ?)", {c.source, c.note});
    EXPECT_EQ(learn()["dividend"], c.want) << c.source << ": " << c.note.dump();
  }
}

TEST_F(Learn, FireGoalAndBackupFromSettings) {
  struct Case {
    const char* key;
    json value;
    const char* item;
    bool want;
  };
  for (const Case& c : std::initializer_list<Case>{{"fire_inputs", "{}", "fire", true},
                                                    {"fire_inputs", nullptr, "fire", true},
                                                    {"goals", "[]", "goal", false},
                                                    {"goals", "{}", "goal", false},
                                                    {"goals", "", "goal", false},
                                                    {"goals", "not json", "goal", false},
                                                    {"goals", R"([{"name": "car"}])", "goal", true},
                                                    {"server_token", "  ", "backup", false},
                                                    {"server_token", " tok ", "backup", true}}) {
    reset();
    conn_->execute("INSERT INTO settings VALUES(?, ?)", {c.key, c.value});
    EXPECT_EQ(learn()[c.item], c.want) << c.key << " = " << c.value.dump();
  }
}

}  // namespace
