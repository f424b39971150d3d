// The areas of src/ and the order they may include each other in, as
// src/README.md gives them: an include against the order must be one that
// README names, so the order on paper stays the order in the code.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Areas {
  std::vector<std::string> order;                        // bottom up
  std::map<std::string, std::set<std::string>> may_use;  // area -> areas it may include
  std::vector<std::vector<std::string>> named;           // code spans of each listed exception
};

std::vector<std::string> spans(const std::string& text) {
  std::vector<std::string> out;
  static const std::regex code("`([^`]+)`");
  for (std::sregex_iterator it(text.begin(), text.end(), code), end; it != end; ++it) out.push_back((*it)[1]);
  return out;
}

// Reads the area table and the list of calls against the order.
Areas read_areas(const std::string& readme) {
  Areas a;
  std::istringstream in(readme);
  std::string line;
  static const std::regex row(R"(^\| `([a-z]+)/` \|.*\| ([^|]*) \|\s*$)");
  bool in_list = false;
  std::string bullet;
  auto flush = [&] {
    if (!bullet.empty()) a.named.push_back(spans(bullet));
    bullet.clear();
  };
  while (std::getline(in, line)) {
    std::smatch m;
    if (std::regex_match(line, m, row)) {
      const std::string area = m[1];
      const std::string uses = m[2];
      std::set<std::string>& may = a.may_use[area];
      if (uses.find("everything above") != std::string::npos) may.insert(a.order.begin(), a.order.end());
      for (const std::string& s : spans(uses))
        if (!s.empty() && s.back() == '/') may.insert(s.substr(0, s.size() - 1));
      a.order.push_back(area);
      continue;
    }
    if (line.rfind("Calls that run against the order", 0) == 0) {
      in_list = true;
      continue;
    }
    if (!in_list) continue;
    if (line.rfind("- ", 0) == 0) {
      flush();
      bullet = line;
    } else if (line.rfind("  ", 0) == 0 && !bullet.empty()) {
      bullet += " " + line;
    } else if (line.empty() && !bullet.empty()) {
      flush();
      in_list = false;
    }
  }
  flush();
  return a;
}

bool starts(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// The includes of `file` (a path under src/, as "area/name.cpp") that run
// against the order and are not named.
std::vector<std::string> unnamed_upward(const Areas& a, const std::string& file, const std::vector<std::string>& includes) {
  std::vector<std::string> out;
  const std::string from = file.substr(0, file.find('/'));
  const auto may = a.may_use.find(from);
  for (const std::string& inc : includes) {
    const std::string to = inc.substr(0, inc.find('/'));
    if (to == from || (may != a.may_use.end() && may->second.count(to))) continue;
    bool named = false;
    for (const auto& spans : a.named) {
      bool caller = false, callee = false;
      for (const std::string& s : spans) {
        if (starts(s, from + "/") && starts(file, s)) caller = true;
        if (starts(s, to + "/") && starts(inc, s)) callee = true;
      }
      if (caller && callee) named = true;
    }
    if (!named) out.push_back(file + " -> " + inc);
  }
  return out;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

const fs::path SRC = fs::path(VORN_SOURCE_DIR) / "src";

TEST(Areas, EveryIncludeFollowsTheOrderOrIsNamed) {
  const Areas a = read_areas(slurp(SRC / "README.md"));
  ASSERT_GE(a.order.size(), 10u) << "the area table of src/README.md was not read";
  static const std::regex inc(R"re(#include "([a-z_]+/[^"]+)")re");
  std::vector<std::string> bad;
  for (const auto& e : fs::recursive_directory_iterator(SRC)) {
    if (!e.is_regular_file()) continue;
    const std::string ext = e.path().extension().string();
    if (ext != ".cpp" && ext != ".hpp") continue;
    const std::string rel = fs::relative(e.path(), SRC).generic_string();
    if (rel.find('/') == std::string::npos) continue;  // the program's top files may use any area
    const std::string text = slurp(e.path());
    std::vector<std::string> includes;
    for (std::sregex_iterator it(text.begin(), text.end(), inc), end; it != end; ++it) includes.push_back((*it)[1]);
    for (std::string& b : unnamed_upward(a, rel, includes)) bad.push_back(std::move(b));
  }
  std::string all;
  for (const std::string& b : bad) all += "\n  " + b;
  EXPECT_TRUE(bad.empty()) << "includes against the area order that src/README.md does not name:" << all;
}

TEST(Areas, EveryFolderIsInTheTable) {
  const Areas a = read_areas(slurp(SRC / "README.md"));
  const std::set<std::string> listed(a.order.begin(), a.order.end());
  for (const auto& e : fs::directory_iterator(SRC)) {
    if (!e.is_directory()) continue;
    EXPECT_TRUE(listed.count(e.path().filename().string())) << e.path().filename();
  }
}

// The checker itself on a small table: a named exception passes only for the
// file and module it names.
TEST(Areas, TheCheckerCatchesWhatIsNotNamed) {
  const std::string readme =
      "| area | holds | may use |\n"
      "| --- | --- | --- |\n"
      "| `core/` | storage | `text/` (messages) |\n"
      "| `text/` | languages | `core/` |\n"
      "| `ledger/` | accounts | everything above |\n"
      "| `plans/` | pensions | everything above |\n"
      "\n"
      "Calls that run against the order:\n"
      "- account entries (`ledger/accounts_entries.cpp`) book contributions\n"
      "  (`plans/`);\n"
      "- storage (`core/db.cpp`) notes a plan (`plans/retire`).\n"
      "\n"
      "Afterwards.\n"
      "- `ledger/` may use (`plans/`) - not part of the list.\n";
  const Areas a = read_areas(readme);
  ASSERT_EQ(a.order, (std::vector<std::string>{"core", "text", "ledger", "plans"}));
  struct Case {
    std::string file, include;
    bool ok;
  } cases[] = {
      {"ledger/accounts.cpp", "core/db.hpp", true},
      {"core/db.cpp", "text/i18n.hpp", true},
      {"text/i18n.cpp", "core/db.hpp", true},
      {"ledger/accounts_entries.cpp", "plans/usplan.hpp", true},
      {"ledger/accounts_life.cpp", "plans/usplan.hpp", false},
      {"core/db.cpp", "plans/retire.hpp", true},
      {"core/db.cpp", "plans/usplan.hpp", false},
      {"core/db_schema.cpp", "plans/retire.hpp", false},
      {"core/db.cpp", "ledger/accounts.hpp", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(unnamed_upward(a, c.file, {c.include}).empty(), c.ok) << c.file << " -> " << c.include;
}

}  // namespace
