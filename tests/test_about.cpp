#include <fstream>

#include <gtest/gtest.h>

#include "desktop/about.hpp"
#include "core/checks.hpp"
#include "core/db.hpp"
#include "testutil.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// A program folder of its own for the release notes, and a data folder.
class About : public testutil::DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    saved_root_ = db::ROOT;
    db::ROOT = root_.path();
    fs::create_directories(root_.path() / "app");
  }
  void TearDown() override {
    db::ROOT = saved_root_;
    about::set_folder_opener(nullptr);
    DataTest::TearDown();
  }
  void notes(const std::string& text) { write("app/whatsnew.md", text); }
  void readme(const std::string& text) { write("README.md", text); }
  void write(const std::string& rel, const std::string& text) {
    std::ofstream(root_.path() / rel, std::ios::binary) << text;
  }

  testutil::TempDir root_;
  fs::path saved_root_;
};

TEST(AboutPublic, NotesLoseWhoAskedAndTheAuthor) {
  struct Case {
    const char *in, *want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"Faster charts (asked in thread 12).", "Faster charts."},
           {"Faster charts (found by the Builder in wave 3).", "Faster charts."},
           {"Faster charts (threads are nice).", "Faster charts (threads are nice)."},
           {"Fixed the sort. Thanks to Ilvo for the report.", "Fixed the sort."},
           {"Fixed the sort! Ilvo found it? Done.", "Fixed the sort! Done."},
           {"Import: now reads files Ilvo sent.", ""},
           {"Import: Now reads more files. Ilvo helped.", "Import: Now reads more files."},
           {"Fixed *bold* thing. \"Quoted\" part by Ilvo.", "Fixed *bold* thing."},
           {"Ilvor is not a name we drop.", "Ilvor is not a name we drop."},
           {"  padded  ", "padded"},
       }) {
    EXPECT_EQ(about::detail::public_text(c.in), c.want) << c.in;
  }
}

TEST_F(About, ReleasesOfTheRunningUpdateNewestFirst) {
  notes(
      "# Notes\n\n"
      "## v0.56.3\n- Not out yet.\n\n"
      "## v0.56.2\n\n- Faster charts (asked in thread 12).\n- Fixed sort. Thanks Ilvo.\n\n"
      "## v0.56.10\n- Later than 0.56.2.\n\n"
      "## v0.56.1   \n- One.\n\n"
      "## v0.56.0\n- Zero.\n- Second line\n\n"
      "## v0.55.9\n- Other family.\n");
  json got = about::whats_new("0.56.2", "en");
  EXPECT_EQ(got.dump(),
            json({{"from", "0.56.2"},
                  {"version", "0.56.2"},
                  {"points", {"Faster charts.", "Fixed sort."}},
                  {"full", json::array()},
                  {"earlier",
                   {{{"version", "0.56.1"}, {"points", {"One."}}},
                    {{"version", "0.56.0"}, {"points", {"Zero.", "Second line"}}}}}})
                .dump());
}

TEST_F(About, TheLanguageSectionWinsEvenWhenEmptied) {
  notes(
      "## v1.2.1\n- English one.\n\n"
      "## v1.2.1 (tr)\n- Türkçe bir.\n\n"
      "## v1.2.0\n- English zero.\n\n"
      "## v1.2.0 (tr)\n- Ilvo istedi.\n\n"
      "## v1.1.9 (de)\n- Nur deutsch.\n");
  auto tr = about::detail::updates("1.2.5", "tr");
  ASSERT_EQ(tr.size(), 1u);
  EXPECT_EQ(tr[0].first, "1.2.1");
  EXPECT_EQ(tr[0].second, std::vector<std::string>{"Türkçe bir."});
  auto en = about::detail::updates("1.2.5", "en");
  ASSERT_EQ(en.size(), 2u);
  EXPECT_EQ(en[1].second, std::vector<std::string>{"English zero."});
  // A release with notes only in a third language is not listed.
  EXPECT_TRUE(about::detail::updates("1.1.9", "tr").empty());
}

TEST_F(About, AnEmptiedNewestReleaseGivesWayToTheNextOlder) {
  notes("## v2.0.1\n- Thanks Ilvo.\n\n## v2.0.0\n- First.\n");
  json got = about::whats_new("2.0.1", "en");
  EXPECT_EQ(got["from"], "2.0.0");
  EXPECT_EQ(got["version"], "2.0.0");
  EXPECT_EQ(got["earlier"], json::array());
}

TEST_F(About, ReadmeReleaseLinesAndTheShortList) {
  readme(
      "# Vorn\n\n"
      "## What's new in v0.56\n- Charts are faster.\n- Tests now run in CI.\n\n"
      "## What's new in v0.56 (tr)\n- Grafikler hızlandı.\n\n"
      "## Releases\n"
      "- **v0.56.3:** Not out yet.\n"
      "- **v0.56.2:** Paragraph not shown.\n"
      "  - Fixed the sort.\n"
      "  - (internal) Moved code around.\n"
      "  - Golden files updated.\n"
      "- **v0.56.1:**   Whole paragraph kept (asked in thread 4).\n"
      "- **v0.56.0:** Code review changes to `app/server.py`.\n"
      "- **v0.55.9:** Other family.\n");
  json got = about::whats_new("0.56.2", "en");
  EXPECT_EQ(got.dump(), json({{"from", "0.56.0"},
                              {"points", {"Charts are faster.", "Tests now run in CI."}},
                              {"full", {"Fixed the sort.", "Whole paragraph kept."}}})
                            .dump());
  EXPECT_EQ(about::whats_new("0.56.2", "tr")["points"], json({"Grafikler hızlandı."}));
  EXPECT_EQ(about::whats_new("0.56.2", "de")["points"][0], "Charts are faster.");
}

TEST_F(About, ReadmeWithoutAShortListShowsTheReleasePoints) {
  readme("- **v3.1.0:** Only line.\n- **v3.1.1:** Has a test in it.\n");
  json got = about::whats_new("3.1.1", "en");
  EXPECT_EQ(got.dump(), json({{"from", "3.1.0"}, {"points", {"Only line."}}, {"full", json::array()}}).dump());
}

TEST_F(About, NoNotesAtAll) {
  EXPECT_EQ(about::whats_new("0.56.2", "en").dump(), R"({"from":"0.56.2","points":[]})");
  // Version "0": no release qualifies; only a short list for the family 0.
  readme("## What's new in v0\n- Early days.\n\n- **v0.1:** x\n");
  notes("## v0.0.1\n- Never shown.\n");
  json got = about::whats_new("0", "en");
  EXPECT_EQ(got["from"], "0");
  EXPECT_EQ(got["points"], json({"Early days."}));
  // Notes that are not UTF-8 count as unreadable.
  notes("## v0.56.2\n- Bad \xff byte.\n");
  readme("");
  EXPECT_EQ(about::whats_new("0.56.2", "en")["points"], json::array());
}

TEST_F(About, TheAboutAnswer) {
  db::Conn c = db::connect();
  json got = about::info(c, "0.56.2");
  std::vector<std::string> keys;
  for (auto& [k, v] : got.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "name", "db_path", "db_format", "db_current", "error_log",
                                             "data_folder", "log_folder", "whats_new", "diagnose"}));
  EXPECT_EQ(got["version"], "0.56.2");
  EXPECT_EQ(got["db_path"], db::DB_PATH.string());
  EXPECT_EQ(got["data_folder"], db::DATA.string());
  EXPECT_EQ(got["log_folder"], db::DATA.string());
  EXPECT_TRUE(got["db_format"].is_number_integer());
  EXPECT_EQ(got["db_current"], true);
  EXPECT_EQ(got["whats_new"]["from"], "0.56.2");
  EXPECT_EQ(got["diagnose"], "diagnose.bat");
  c.executescript("PRAGMA user_version = 1");
  EXPECT_EQ(about::info(c, "0.56.2")["db_current"], false);
}

TEST_F(About, OpeningAFolder) {
  std::vector<std::string> asked;
  about::set_folder_opener([&](const std::string& p) { asked.push_back(p); });
  fs::remove_all(db::DATA);
  json got = about::open("data");
  EXPECT_EQ(got.dump(), json({{"ok", true}, {"path", db::DATA.string()}}).dump());
  EXPECT_TRUE(fs::is_directory(db::DATA));  // made again before it is shown
  EXPECT_EQ(about::open("log")["path"], db::DATA.string());
  EXPECT_EQ(asked.size(), 2u);
  for (const json& bad : {json("Data"), json(""), json(nullptr), json("/etc"), json(1)}) {
    try {
      about::open(bad);
      ADD_FAILURE() << bad;
    } catch (const checks::Refusal& e) {
      EXPECT_EQ(std::string(e.what()), "Choose the data folder or the error log folder");
      EXPECT_EQ(e.status(), 400);
    }
  }
  EXPECT_EQ(asked.size(), 2u);
  about::set_folder_opener([](const std::string&) { throw std::runtime_error("no file manager"); });
  try {
    about::open("data");
    ADD_FAILURE();
  } catch (const checks::Refusal& e) {
    EXPECT_EQ(std::string(e.what()), "Couldn't open the folder: no file manager. It is " + db::DATA.string());
  }
}

}  // namespace
