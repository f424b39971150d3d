#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <latch>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/errlog.hpp"
#include "testutil.hpp"

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool is_reference(const std::string& r) {
  if (r.size() != 6) return false;
  for (char c : r)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

[[gnu::noinline]] void raise_deep_in_the_ledger() { throw std::runtime_error("the ledger broke"); }

[[gnu::noinline]] int read_past_the_end() {
  std::vector<int> v(2);
  return v.at(5);  // thrown inside the C++ library
}

#if defined(__SANITIZE_ADDRESS__)
extern "C" void __sanitizer_purge_allocator();
#endif

// Lets freed memory be given out again at once (the address checker holds
// freed blocks back otherwise).
void release_freed_memory() {
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_purge_allocator();
#endif
}

const void* address_of(const std::exception_ptr& e) {
  const void* p;
  std::memcpy(&p, static_cast<const void*>(&e), sizeof p);
  return p;
}

volatile int recorded = 0;

[[gnu::noinline]] std::string record_from_the_scheduler(std::exception_ptr e) {
  std::string ref = errlog::record("scheduler", e);
  recorded = recorded + 1;  // keeps this frame on the stack (no tail call)
  return ref;
}

class ErrLog : public testutil::DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    fs::create_directories(db::DATA);
  }
  fs::path log() const { return db::DATA / "errors.log"; }
  fs::path old() const { return db::DATA / "errors.old.log"; }
  void fill(const fs::path& p, size_t bytes, char c = 'o') {
    std::ofstream(p, std::ios::binary) << std::string(bytes, c);
  }
};

TEST(ErrLogReference, SixUpperCaseHexDigitsDrawnAfresh) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    std::string r = errlog::detail::reference();
    EXPECT_TRUE(is_reference(r)) << r;
    seen.insert(r);
  }
  // 64 draws from 16.7 million values: a repeat here means the source is broken.
  EXPECT_GE(seen.size(), 62u);
}

TEST(ErrLogCut, LongEntriesKeepTheirHeadAndTail) {
  struct Case { size_t chars; const char* unit; size_t want; };
  for (const Case& c : std::initializer_list<Case>{{19999, "a", 19999},
                                                   {20000, "a", 20000},
                                                   {20001, "a", 19021},
                                                   {60000, "a", 19021},
                                                   {20000, "\xC3\xA9", 20000},
                                                   {20001, "\xC3\xA9", 19021}}) {
    std::string entry;
    for (size_t i = 0; i < c.chars; ++i) entry += i == 0 ? "H" : i + 1 == c.chars ? "T" : c.unit;
    std::string got = errlog::detail::cut(entry);
    EXPECT_EQ(errlog::detail::length(got), c.want) << c.chars;
    if (c.want == 19021) {
      size_t u = std::string(c.unit).size();
      std::string marker = "\n... (shortened) ...\n";
      EXPECT_EQ(got.substr(0, 1 + 9999 * u), entry.substr(0, 1 + 9999 * u));
      EXPECT_EQ(got.substr(1 + 9999 * u, marker.size()), marker);
      EXPECT_EQ(got.substr(got.size() - (8999 * u + 1)), entry.substr(entry.size() - (8999 * u + 1)));
    } else {
      EXPECT_EQ(got, entry);
    }
  }
}

TEST_F(ErrLog, RollsOverOnlyWhenTheEntryWouldPassOneMebibyte) {
  struct Case { size_t log_bytes; size_t entry_chars; bool rolled; };
  const size_t max = errlog::MAX_BYTES;
  for (const Case& c : std::initializer_list<Case>{{max - 576, 600, true},
                                                   {max - 600, 600, false},
                                                   {max - 599, 600, true},
                                                   {max, 1, true},
                                                   {0, 600, false}}) {
    fill(log(), c.log_bytes);
    fill(old(), 10, 'x');  // an earlier old log is replaced by a roll-over
    std::string entry(c.entry_chars, 'e');
    ASSERT_TRUE(errlog::detail::write(entry));
    if (c.rolled) {
      EXPECT_EQ(fs::file_size(old()), c.log_bytes) << c.log_bytes;
      EXPECT_EQ(slurp(log()), entry) << c.log_bytes;
    } else {
      EXPECT_EQ(fs::file_size(old()), 10u) << c.log_bytes;
      EXPECT_EQ(fs::file_size(log()), c.log_bytes + c.entry_chars) << c.log_bytes;
    }
  }
}

TEST_F(ErrLog, SizeTestCountsCharactersOfTheEntry) {
  // 300 two-byte characters count as 300 against the limit, as the log measures entries.
  fill(log(), errlog::MAX_BYTES - 300);
  std::string entry;
  for (int i = 0; i < 300; ++i) entry += "\xC3\xA7";
  ASSERT_TRUE(errlog::detail::write(entry));
  EXPECT_FALSE(fs::exists(old()));
}

TEST_F(ErrLog, EntryHasHeaderErrorAndTheStackWhereItWasRaised) {
  std::string ref;
  try {
    raise_deep_in_the_ledger();
  } catch (const std::exception&) {
    ref = errlog::record("GET /api/holdings");
  }
  ASSERT_TRUE(is_reference(ref)) << ref;
  std::string text = slurp(log());
  ASSERT_EQ(text.rfind("\n=== ", 0), 0u) << text;
  // "=== YYYY-MM-DDTHH:MM:SS  reference XXXXXX  where"
  std::string header = text.substr(1, text.find('\n', 1) - 1);
  ASSERT_EQ(header.size(), 4 + 19 + 12 + 6 + 2 + 17) << header;
  EXPECT_EQ(header[14], 'T') << header;
  EXPECT_EQ(header.substr(23), "  reference " + ref + "  GET /api/holdings");
  EXPECT_NE(text.find("\nstd::runtime_error: the ledger broke\n"), std::string::npos) << text;
  size_t raised = text.find("Raised at:\n");
  ASSERT_NE(raised, std::string::npos) << text;
  EXPECT_NE(text.find("raise_deep_in_the_ledger", raised), std::string::npos) << text;
  EXPECT_EQ(text.back(), '\n');
}

TEST_F(ErrLog, StackOfAThrowInsideTheLibraryNamesTheCaller) {
  std::exception_ptr e;
  try {
    read_past_the_end();
  } catch (...) {
    e = std::current_exception();
  }
  auto stack = errlog::thrown_stack(e);
  ASSERT_TRUE(stack.has_value());
  EXPECT_NE(stack->find("read_past_the_end"), std::string::npos) << *stack;
}

TEST_F(ErrLog, AnErrorMadeWithoutAThrowGetsTheStackWhereItIsRecorded) {
  auto e = std::make_exception_ptr(std::logic_error("made, not thrown"));
  EXPECT_FALSE(errlog::thrown_stack(e).has_value());
  std::string ref = record_from_the_scheduler(e);
  std::string text = slurp(log());
  EXPECT_NE(text.find("  reference " + ref + "  scheduler\n"), std::string::npos) << text;
  EXPECT_NE(text.find("std::logic_error: made, not thrown"), std::string::npos) << text;
  EXPECT_NE(text.find("record_from_the_scheduler"), std::string::npos) << text;
}

TEST_F(ErrLog, AnErrorMadeWithoutAThrowNeverTakesTheStackOfAnEarlierThrowAtItsPlace) {
  // An error thrown and freed, then one of the same kind made without a throw
  // in the same memory (as the help pages report a file they could not read).
  for (int attempt = 0; attempt < 100; ++attempt) {
    const void* was = nullptr;
    try {
      raise_deep_in_the_ledger();
    } catch (...) {
      was = address_of(std::current_exception());
    }
    release_freed_memory();
    auto e = std::make_exception_ptr(std::runtime_error("the help file could not be read"));
    if (address_of(e) != was) continue;
    EXPECT_FALSE(errlog::thrown_stack(e).has_value());
    record_from_the_scheduler(e);
    std::string text = slurp(log());
    EXPECT_EQ(text.find("raise_deep_in_the_ledger"), std::string::npos) << text;
    EXPECT_NE(text.find("Raised at an unknown place; recorded at:\n"), std::string::npos) << text;
    return;
  }
  GTEST_SKIP() << "the allocator never gave the freed memory out again";
}

TEST_F(ErrLog, MissingDataFolderIsMadeWhenItsParentExists) {
  db::set_data_folder(tmp_.path() / "fresh");
  std::string ref = errlog::record("background job prices",
                                   std::make_exception_ptr(std::runtime_error("x")));
  EXPECT_TRUE(is_reference(ref));
  EXPECT_NE(slurp(db::DATA / "errors.log").find(ref), std::string::npos);
  EXPECT_EQ(fs::status(db::DATA).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(ErrLog, EntryThatCannotBeWrittenStillGivesAReference) {
  db::set_data_folder(tmp_.path() / "missing" / "data");
  std::string ref = errlog::record("scheduler", std::make_exception_ptr(std::runtime_error("x")));
  EXPECT_TRUE(is_reference(ref));
  EXPECT_FALSE(fs::exists(tmp_.path() / "missing"));

  db::set_data_folder(tmp_.path() / "data");
  fs::create_directories(log());  // a folder where the log should be
  EXPECT_TRUE(is_reference(errlog::record("scheduler", std::exception_ptr())));
}

TEST_F(ErrLog, EntriesFromManyThreadsNeverInterleave) {
  constexpr int THREADS = 8, EACH = 12;
  std::latch go(THREADS);
  std::vector<std::thread> workers;
  for (int t = 0; t < THREADS; ++t) {
    workers.emplace_back([t, &go] {
      go.arrive_and_wait();
      for (int k = 0; k < EACH; ++k) {
        try {
          throw std::runtime_error(std::string(2000, static_cast<char>('a' + t)));
        } catch (...) {
          errlog::record("thread " + std::to_string(t) + " entry " + std::to_string(k));
        }
      }
    });
  }
  for (auto& w : workers) w.join();
  std::string text = slurp(log());
  ASSERT_FALSE(fs::exists(old()));
  std::vector<std::string> entries;
  for (size_t at = 0; (at = text.find("\n=== ", at)) != std::string::npos;) {
    size_t next = text.find("\n=== ", at + 1);
    entries.push_back(text.substr(at, next == std::string::npos ? std::string::npos : next - at));
    at = next == std::string::npos ? text.size() : next;
  }
  ASSERT_EQ(entries.size(), static_cast<size_t>(THREADS * EACH));
  std::set<std::string> wheres;
  for (const std::string& e : entries) {
    size_t w = e.find("  thread ");
    ASSERT_NE(w, std::string::npos) << e.substr(0, 200);
    int t = e[w + 9] - '0';
    wheres.insert(e.substr(w, e.find('\n', w) - w));
    std::string mine = "std::runtime_error: " + std::string(2000, static_cast<char>('a' + t)) + "\n";
    EXPECT_NE(e.find(mine), std::string::npos) << e.substr(0, 200);
    for (int o = 0; o < THREADS; ++o)
      if (o != t) {
        EXPECT_EQ(e.find(std::string(50, static_cast<char>('a' + o))), std::string::npos);
      }
  }
  EXPECT_EQ(wheres.size(), entries.size());
}

TEST(ErrLogMessage, NamesTheReference) {
  EXPECT_EQ(errlog::message("3FA2C1"),
            "Something went wrong inside Vorn. Nothing was changed by this request. Settings → Data has "
            "the error log (reference 3FA2C1).");
}

}  // namespace
