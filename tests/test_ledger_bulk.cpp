// One transaction around operations that commit their own work, and the Undo
// records held back until it is kept.
#include <gtest/gtest.h>

#include "core/db_batch.hpp"
#include "ledger/undo_notes.hpp"
#include "testutil.hpp"

namespace {

class BatchTest : public testutil::ConnTest {
 protected:
  int64_t rows() { return conn().scalar("SELECT COUNT(*) FROM t").get<int64_t>(); }
  void add(int x) {
    conn().execute("INSERT INTO t VALUES(?)", {x});
    conn().commit();  // as an operation that commits its own work
  }
};

TEST_F(BatchTest, KeepsEveryOperationOrNone) {
  conn().execute("CREATE TABLE t(x)");
  {
    db::Batch b(conn());
    add(1);
    add(2);
    EXPECT_TRUE(conn().in_transaction());
    b.commit();
  }
  EXPECT_EQ(rows(), 2);
  {
    db::Batch b(conn());
    add(3);
  }  // left without commit: a failure on the way
  EXPECT_EQ(rows(), 2);
  {
    db::Batch b(conn());
    add(4);
    conn().execute("INSERT INTO t VALUES(5)");
    conn().rollback();  // an operation that failed and went on
    add(6);
    EXPECT_THROW(b.commit(), std::logic_error);
  }
  EXPECT_EQ(rows(), 2);
  EXPECT_FALSE(conn().in_transaction());
  EXPECT_FALSE(db::held(conn()));
  add(7);  // the connection commits as before
  conn().rollback();
  EXPECT_EQ(rows(), 3);
}

TEST(UndoHold, NotesAreHandedOutOnlyWhenKept) {
  undo_notes::Notes notes;
  const nlohmann::ordered_json a = {{"kind", "trade"}, {"row", {{"id", 1}}}};
  const nlohmann::ordered_json b = {{"kind", "fee"}, {"row", {{"id", 2}}}};
  {
    undo_notes::Hold hold;
    notes.hand_out(a);
  }
  EXPECT_FALSE(notes.take(a));
  {
    undo_notes::Hold hold;
    notes.hand_out(b);
    EXPECT_FALSE(notes.take(b));
    hold.keep();
  }
  EXPECT_TRUE(notes.take(b));
}

}  // namespace
