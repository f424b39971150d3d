#include <gtest/gtest.h>

#include "http/server_tables.hpp"

namespace {

TEST(ServerTables, ReleaseNotePatterns) {
  struct Case {
    std::string line;
    bool internal;
  };
  for (const Case& c : std::vector<Case>{
           {"(internal) new build box", true},
           {"Golden files updated", true},
           {"More tests for imports", true},
           {"A test of sync", true},
           {"Contest entries are faster", false},
           {"Code review fixes", true},
           {"Test harness", true},
           {"ci runs faster", true},
           {"Decimals fixed", false},
           {"Moved `app/x.py`", true},
           {"Moved `web/x.js`", false},
           {"Faster holdings page", false},
       })
    EXPECT_EQ(server::internal_line(c.line), c.internal) << c.line;
  EXPECT_EQ(server::without_who("Faster imports (asked by Ilvo). Dark mode (wave 3 retest) done (really)"),
            "Faster imports. Dark mode done (really)");
  EXPECT_TRUE(server::names_person("Thanks Ilvo!"));
  EXPECT_FALSE(server::names_person("Ilvos and ilvo"));
  EXPECT_TRUE(server::mem_key("ownSkip"));
  EXPECT_FALSE(server::mem_key("ownskip"));
  EXPECT_EQ(server::ERASED.size(), 48u);
  EXPECT_EQ(server::LAST_REFRESH.get(), -server::REFRESH_GAP);
}

TEST(ServerTables, UndoNotesKeepTheNewest500) {
  server::UndoNotes notes;
  for (int i = 0; i < 510; ++i) notes.note("k" + std::to_string(i), i);
  EXPECT_EQ(notes.size(), 500u);
  EXPECT_FALSE(notes.find("k9"));
  EXPECT_EQ(notes.find("k10"), 10.0);
  notes.note("k10", 1000);  // a note made again counts as new
  notes.note("n", 1001);
  EXPECT_EQ(notes.find("k10"), 1000.0);
  EXPECT_FALSE(notes.find("k11"));
  EXPECT_EQ(notes.take("k10"), 1000.0);
  EXPECT_FALSE(notes.take("k10"));
}

}  // namespace
