// Undo of account entries and whole accounts, and the upkeep of account
// data when a file is prepared.
#include <gtest/gtest.h>

#include <functional>

#include "ledger/accounts.hpp"
#include "core/checks.hpp"
#include "test_accounts_fixture.hpp"

using accounts::json;
using accounts_test::AccountsTest;
using accounts_test::refusal;

namespace {


// The page sends the record back as JSON text it read: keys may come in
// another order and whole floats as integers.
json through_the_page(const json& r) { return json::parse(nlohmann::json::parse(r.dump()).dump()); }

}  // namespace

class UndoTest : public AccountsTest {
 protected:
  json row(int64_t id) { return conn.one("SELECT * FROM account_tx WHERE id=?", {id})->object(); }
  json account_row(int64_t id) { return conn.one("SELECT * FROM balances WHERE id=?", {id})->object(); }
};

TEST_F(UndoTest, ADeletedDepositComesBackExactly) {
  int64_t a = open("TRY_DEMAND", "Bank", 100);
  json r = accounts::add(conn, {{"account_type", "TRY_DEMAND"}, {"name", "Bank"}, {"type", "Deposit"},
                                {"amount", 25.5}, {"date", "2025-02-01"}, {"note", "maaş"}});
  int64_t id = r["id"];
  conn.execute("UPDATE account_tx SET updated='2025-02-02T09:00:00', uid='00112233445566778899aabbccddeeff' WHERE id=?",
               {id});
  conn.commit();
  json before = row(id);
  json rec = accounts::delete_entry(conn, id);
  EXPECT_FALSE(conn.one("SELECT 1 FROM account_tx WHERE id=?", {id}));
  EXPECT_EQ(balance(a), 100.0);

  EXPECT_EQ(accounts::restore(conn, through_the_page(rec)), (json{{"ok", true}}));
  EXPECT_EQ(row(id), before);
  EXPECT_EQ(balance(a), 125.5);
  EXPECT_FALSE(conn.in_transaction());
  // A record is good for one Undo.
  EXPECT_EQ(refusal([&] { accounts::restore(conn, rec); }), "This change can no longer be undone");
}

TEST_F(UndoTest, AnAccountThatWentComesBackWithItsIdNameTermsAndLabels) {
  int64_t a = open("USD_DEMAND", "Dolar", 40);
  int64_t tx = conn.scalar("SELECT id FROM account_tx WHERE account_id=?", {a}).get<int64_t>();
  conn.execute("UPDATE balances SET grp='us', aka=?, uid='ffeeddccbbaa99887766554433221100' WHERE id=?",
               {"[\"Eski Dolar\"]", a});
  conn.execute("INSERT INTO labels(name) VALUES('Acil durum')");
  int64_t keep = conn.last_insert_rowid();
  conn.execute("INSERT INTO labels(name) VALUES('Geçici')");
  int64_t gone = conn.last_insert_rowid();
  for (int64_t l : {keep, gone})
    conn.execute("INSERT INTO label_links(label_id, ref) VALUES(?, ?)", {l, "a:" + std::to_string(a)});
  conn.commit();
  json acc_before = account_row(a);

  json rec = accounts::delete_entry(conn, tx);
  EXPECT_FALSE(conn.one("SELECT 1 FROM balances WHERE id=?", {a}));
  EXPECT_EQ(rec["_account"]["_labels"], (json{keep, gone}));
  EXPECT_TRUE(rec["_account"]["_terms"].is_null());
  conn.execute("DELETE FROM labels WHERE id=?", {gone});
  // Interest terms recorded with the account come back too.
  rec["_account"]["_terms"] = {{"account_id", 999}, {"enabled", 0}, {"rate", 0.4}, {"withholding", 0.15}};
  conn.commit();
  accounts::hand_out(rec);

  accounts::restore(conn, rec);
  json acc = account_row(a);
  for (const char* k : {"id", "bucket", "label", "currency", "grp", "uid", "aka", "amount"})
    EXPECT_EQ(acc[k], acc_before[k]) << k;
  auto terms = conn.one("SELECT * FROM deposit_terms WHERE account_id=?", {a});
  ASSERT_TRUE(terms);
  EXPECT_EQ(terms->num("withholding"), 0.15);
  auto links = conn.all("SELECT label_id FROM label_links WHERE ref=?", {"a:" + std::to_string(a)});
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0][0], keep);
}

TEST_F(UndoTest, AnAccountThatStillExistsKeepsItsLabelsAsTheyAreNow) {
  int64_t a = open("TRY_DEMAND", "Bank", 100);
  json r = accounts::add(conn, {{"account_type", "TRY_DEMAND"}, {"name", "Bank"}, {"type", "Deposit"}, {"amount", 5},
                                {"date", "2025-02-01"}});
  conn.execute("INSERT INTO labels(name) VALUES('Old')");
  conn.execute("INSERT INTO label_links(label_id, ref) VALUES(?, ?)", {conn.last_insert_rowid(), "a:" + std::to_string(a)});
  conn.commit();
  json rec = accounts::delete_entry(conn, r["id"]);
  conn.execute("DELETE FROM label_links");
  conn.execute("UPDATE balances SET label='Renamed' WHERE id=?", {a});
  conn.commit();
  accounts::restore(conn, rec);
  EXPECT_FALSE(conn.one("SELECT 1 FROM label_links"));
  EXPECT_EQ(conn.scalar("SELECT label FROM balances WHERE id=?", {a}), "Renamed");
  EXPECT_EQ(balance(a), 105.0);
}

TEST_F(UndoTest, ADeletedTransferComesBackWithBothLegs) {
  int64_t a = open("TRY_DEMAND", "A", 100);
  int64_t b = open("TRY_DEMAND", "B", 1);
  auto [out, in] = transfer(a, b, 40);
  json out_before = row(out), in_before = row(in);

  json rec = accounts::delete_entry(conn, out);
  EXPECT_EQ(balance(b), 1.0);
  accounts::restore(conn, through_the_page(rec));
  EXPECT_EQ(row(out), out_before);
  EXPECT_EQ(row(in), in_before);
  EXPECT_EQ(balance(a), 60.0);
  EXPECT_EQ(balance(b), 41.0);
}

TEST_F(UndoTest, UndoOfAnEditThatMovedTheEntry) {
  int64_t a = open("TRY_DEMAND", "A", 100);
  int64_t b = open("TRY_DEMAND", "B", 10);
  int64_t tx = conn.scalar("SELECT MIN(id) FROM account_tx WHERE account_id=?", {a}).get<int64_t>();
  json before = row(tx);
  json r = accounts::update(conn, tx, {{"name", "B"}, {"type", "Deposit"}, {"amount", 100}, {"date", "2025-01-01"}});
  EXPECT_FALSE(conn.one("SELECT 1 FROM balances WHERE id=?", {a}));
  EXPECT_EQ(balance(b), 110.0);
  EXPECT_EQ(r["before"]["row"]["_account"]["label"], "A");

  accounts::restore(conn, through_the_page(r["before"]["row"]));
  json back = row(tx);
  for (const char* k : {"account_id", "date", "amount", "note", "kind", "created", "uid"}) EXPECT_EQ(back[k], before[k]) << k;
  EXPECT_EQ(balance(a), 100.0);
  EXPECT_EQ(balance(b), 10.0);
}

TEST_F(UndoTest, UndoThatWouldTakeAnAccountBelowZeroIsRefusedAndCanBeTriedAgain) {
  int64_t a = open("TRY_DEMAND", "A", 100);
  json w = accounts::add(conn, {{"account_type", "TRY_DEMAND"}, {"name", "A"}, {"type", "Withdrawal"}, {"amount", 60},
                                {"date", "2025-02-01"}});
  json rec = accounts::delete_entry(conn, w["id"]);
  accounts::add(conn, {{"account_type", "TRY_DEMAND"}, {"name", "A"}, {"type", "Withdrawal"}, {"amount", 90},
                       {"date", "2025-02-05"}});
  EXPECT_EQ(refusal([&] { accounts::restore(conn, rec); }), "A would go below zero on 5 Feb 2025 (by ₺50,00)");
  EXPECT_FALSE(conn.one("SELECT 1 FROM account_tx WHERE id=?", {w["id"]}));
  EXPECT_EQ(balance(a), 10.0);
  // Once the money is there again, the same record still undoes.
  accounts::add(conn, {{"account_type", "TRY_DEMAND"}, {"name", "A"}, {"type", "Deposit"}, {"amount", 50},
                       {"date", "2025-01-15"}});
  accounts::restore(conn, rec);
  EXPECT_EQ(balance(a), 0.0);
}

TEST_F(UndoTest, OnlyARecordThatWasHandedOutIsPutBack) {
  int64_t a = open("TRY_DEMAND", "A", 100);
  int64_t b = open("TRY_DEMAND", "B", 7);
  json r = accounts::add(conn, {{"account_type", "TRY_DEMAND"}, {"name", "A"}, {"type", "Deposit"}, {"amount", 5},
                                {"date", "2025-02-01"}});
  json rec = accounts::delete_entry(conn, r["id"]);
  int64_t b_tx = conn.scalar("SELECT MIN(id) FROM account_tx WHERE account_id=?", {b}).get<int64_t>();

  // Another row under a handed-out shape, a changed amount, a forged record.
  json other = rec;
  other["id"] = b_tx;
  json bigger = rec;
  bigger["amount"] = 5000;
  json forged = {{"id", 4242}, {"account_id", a}, {"date", "2025-02-01"}, {"amount", 1000}};
  for (const json& bad : {other, bigger, forged})
    EXPECT_EQ(refusal([&] { accounts::restore(conn, bad); }), "This change can no longer be undone") << bad.dump();
  EXPECT_EQ(balance(b), 7.0);
  EXPECT_EQ(balance(a), 100.0);
  EXPECT_EQ(accounts::restore(conn, rec)["ok"], true);
  EXPECT_EQ(balance(a), 105.0);
}

TEST_F(UndoTest, RecordChecksComeFirst) {
  json rec = {{"id", 1}, {"account_id", 1}, {"date", "2025-01-01"}, {"amount", "abc"}};
  EXPECT_EQ(refusal([&] { accounts::restore(conn, rec); }), "Enter a valid amount as a number");
  rec["amount"] = 1;
  rec["price"] = nullptr;
  rec["date"] = "2025-04-01";
  EXPECT_EQ(refusal([&] { accounts::restore(conn, rec); }), "Date is in the future");
  rec.erase("date");
  EXPECT_EQ(refusal([&] { accounts::restore(conn, rec); }), "Enter the date");
}

TEST_F(UndoTest, ADebtPaymentComesBackOnlyWhileItsDebtExists) {
  int64_t a = open("TRY_DEMAND", "A", 100);
  for (bool debt_stays : {true, false}) {
    conn.execute("INSERT INTO debts(name) VALUES('Kart')");
    int64_t debt = conn.last_insert_rowid();
    conn.execute("INSERT INTO account_tx(account_id,date,amount,kind,auto,created) VALUES(?,'2025-02-02',-10,'debt',0,'x')", {a});
    int64_t tx = conn.last_insert_rowid();
    conn.execute("INSERT INTO debt_payments(debt_id,date,amount,tx_id,note) VALUES(?,'2025-02-02',10,?,'Kart')", {debt, tx});
    accounts::sync(conn, a);
    conn.commit();
    json rec = accounts::delete_entry(conn, tx);
    if (!debt_stays) {
      conn.execute("DELETE FROM debts WHERE id=?", {debt});
      conn.commit();
    }
    accounts::restore(conn, rec);
    EXPECT_EQ(conn.scalar("SELECT kind FROM account_tx WHERE id=?", {tx}), debt_stays ? json("debt") : json(nullptr));
    EXPECT_EQ(conn.one("SELECT 1 FROM debt_payments WHERE tx_id=?", {tx}).has_value(), debt_stays);
  }
  EXPECT_EQ(balance(a), 80.0);
}

TEST_F(UndoTest, ARecordWithoutAutoOrAccountIsWrittenAsRecorded) {
  int64_t a = open("TRY_DEMAND", "A", 100);
  json rec = {{"id", 77}, {"account_id", a}, {"date", "2025-02-01"}, {"amount", 3}, {"auto", nullptr}};
  accounts::hand_out(rec);
  accounts::restore(conn, rec);
  EXPECT_EQ(conn.scalar("SELECT auto FROM account_tx WHERE id=77"), 0);
  EXPECT_EQ(balance(a), 103.0);
}

// ---- Upkeep when a file is prepared -----------------------------------------------------------

TEST_F(AccountsTest, OpeningEntriesAreMarkedOncePerFile) {
  conn.execute("DELETE FROM settings WHERE key='openings_v0384'");
  struct Entry {
    int64_t account;
    const char* date;
    const char* note;
    int autov;
    const char* kind;
  };
  for (const Entry& e : std::initializer_list<Entry>{{1, "2024-05-01", "Opening balance", 0, nullptr},
                                                    {1, "2024-01-01", "Opening balance", 0, nullptr},
                                                    {2, "2024-01-01", "opening balance 2023", 0, nullptr},
                                                    {3, "2024-01-01", "Opening balance", 1, nullptr},
                                                    {4, "2024-01-01", "Opening balance", 0, "interest"},
                                                    {5, "2024-01-01", " Opening balance", 0, nullptr}})
    conn.execute("INSERT INTO account_tx(account_id,date,amount,note,auto,kind) VALUES(?,?,1,?,?,?)",
                 {e.account, e.date, e.note, e.autov, e.kind ? json(e.kind) : json(nullptr)});
  accounts::migrate_openings(conn);
  std::vector<json> kinds;
  for (const auto& r : conn.all("SELECT kind FROM account_tx ORDER BY id")) kinds.push_back(r[0]);
  EXPECT_EQ(kinds, (std::vector<json>{"opening", nullptr, "opening", nullptr, "interest", nullptr}));
  EXPECT_EQ(db::get_setting(conn, "openings_v0384"), "1");
  conn.execute("INSERT INTO account_tx(account_id,date,amount,note,auto) VALUES(9,'2024-01-01',1,'Opening balance',0)");
  accounts::migrate_openings(conn);
  EXPECT_TRUE(conn.scalar("SELECT kind FROM account_tx WHERE account_id=9").is_null());
  conn.rollback();

  for (const char* marker : {"0", ""}) {
    db::set_setting(conn, "openings_v0384", marker);
    conn.execute("INSERT INTO account_tx(account_id,date,amount,note,auto) VALUES(11,'2024-01-01',1,'Opening balance',0)");
    accounts::migrate_openings(conn);
    EXPECT_TRUE(conn.scalar("SELECT kind FROM account_tx WHERE account_id=11").is_null()) << marker;
    conn.rollback();
  }
}

TEST_F(AccountsTest, OlderCashForTradesSettingIsCarriedForward) {
  conn.execute("INSERT INTO balances(bucket,label,currency,amount) VALUES('US_CASH','Broker','USD',0)");
  int64_t us = conn.last_insert_rowid();
  conn.execute("DELETE FROM settings WHERE key IN ('cash_pay','cash_follows')");
  db::set_setting(conn, "cash_follows", "{\"US\": \"2024-03-01T10:00:00\", \"XX\": \"2024-01-01\", \"TR\": \"\"}");
  accounts::migrate(conn);
  EXPECT_FALSE(db::get_setting(conn, "cash_follows"));
  json pay = json::parse(*db::get_setting(conn, "cash_pay"));
  EXPECT_EQ(pay, (json{{"US", {{"account", us}, {"since", "2024-03-01"}}}}));
  conn.rollback();

  for (const char* old : {"{\"TR\": \"\"}", "[1, 2]"}) {
    conn.execute("DELETE FROM settings WHERE key IN ('cash_pay','cash_follows')");
    db::set_setting(conn, "cash_follows", old);
    accounts::migrate(conn);
    EXPECT_FALSE(db::get_setting(conn, "cash_pay")) << old;
    EXPECT_EQ(db::get_setting(conn, "cash_follows"), old);
    conn.rollback();
  }
}

// ---- Trades that move broker cash ------------------------------------------------------------------

TEST_F(AccountsTest, BrokerCashFollowsTradesFromItsDay) {
  conn.execute("INSERT INTO trades(market,date,ticker,qty,price,fee,tax) VALUES('US','2024-02-29','AAPL',10,5,1,0.5)");
  conn.execute("INSERT INTO trades(market,date,ticker,qty,price,fee) VALUES('US','2024-03-01','AAPL',10,5,1)");
  conn.execute("INSERT INTO trades(market,date,ticker,qty,price,fee) VALUES('US','2024-03-02','AAPL',-10,5,1)");
  conn.execute("INSERT INTO trades(market,date,ticker,qty,price,income) VALUES('US','2024-03-03','AAPL',1,5,1)");
  db::set_setting(conn, "cash_pay", "{\"US\": {\"account\": null, \"since\": \"2024-03-01\"}}");
  conn.commit();
  // No broker cash account yet: the movements wait under its kind; settling makes it.
  auto tot = accounts::flow_totals(conn);
  ASSERT_EQ(tot.count(accounts::FlowKey{std::string("US_CASH")}), 1u);
  accounts::settle(conn);
  auto us = accounts::linked_account(conn, "US_CASH");
  ASSERT_TRUE(us);
  EXPECT_EQ(us->str("label"), accounts::default_name("US_CASH"));
  EXPECT_EQ(balance(us->integer("id")), -51.0 + 49.0);
  EXPECT_EQ(accounts::flow_sum(conn, *us), -2.0);
  // It may stay below zero, and an entry of its own adds to the trades.
  EXPECT_EQ(refusal([&] { accounts::check(conn, us->integer("id"), "Broker"); }), "");
  conn.execute("INSERT INTO account_tx(account_id,date,amount,auto) VALUES(?,'2024-03-05',100,0)", {us->integer("id")});
  accounts::sync(conn, us->integer("id"));
  EXPECT_EQ(balance(us->integer("id")), 98.0);
  conn.commit();
  // Switched off, the sale's money stays at the broker by default; with that
  // rule off too, it holds its own entries only.
  db::set_setting(conn, "cash_pay", "{}");
  accounts::settle(conn);
  EXPECT_EQ(balance(us->integer("id")), 149.0);
  db::set_setting(conn, "sale_cash", "\"off\"");
  accounts::settle(conn);
  EXPECT_EQ(balance(us->integer("id")), 100.0);
  conn.commit();
}
