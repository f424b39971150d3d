// A data folder with the account tables and a fixed today, shared by the
// account model's tests.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <utility>
#include <string>

#include "ledger/accounts.hpp"
#include "core/checks.hpp"
#include "core/db.hpp"
#include "text/i18n.hpp"
#include "text/numfmt.hpp"
#include "testutil.hpp"

namespace accounts_test {

using accounts::json;

// The tables the account model reads and writes, with every column they
// have once a file is prepared; a prepared file already holds them.
inline const char* TABLES =
    "CREATE TABLE IF NOT EXISTS settings(key TEXT PRIMARY KEY, value TEXT);"
    "CREATE TABLE IF NOT EXISTS balances(id INTEGER PRIMARY KEY AUTOINCREMENT, bucket TEXT, label TEXT, "
    "currency TEXT, amount REAL, updated TEXT, aka TEXT, grp TEXT, uid TEXT);"
    "CREATE TABLE IF NOT EXISTS account_tx(id INTEGER PRIMARY KEY AUTOINCREMENT, account_id INTEGER, date TEXT, "
    "amount REAL, price REAL, note TEXT, auto INTEGER DEFAULT 0, created TEXT, rule_id INTEGER, kind TEXT, "
    "gross REAL, withholding REAL, updated TEXT, link INTEGER, rate REAL, uid TEXT);"
    "CREATE TABLE IF NOT EXISTS deposit_terms(account_id INTEGER PRIMARY KEY, enabled INTEGER DEFAULT 1, "
    "rate REAL, withholding REAL DEFAULT 0, start TEXT, maturity TEXT, snooze TEXT, renews INTEGER DEFAULT 0, "
    "free REAL, daily INTEGER DEFAULT 0);"
    "CREATE TABLE IF NOT EXISTS bank_kind(account_id INTEGER PRIMARY KEY, kind TEXT, apy REAL);"
    "CREATE TABLE IF NOT EXISTS labels(id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT UNIQUE COLLATE NOCASE, "
    "color TEXT, created TEXT, icon TEXT DEFAULT 'tag', uid TEXT);"
    "CREATE TABLE IF NOT EXISTS label_links(label_id INTEGER, ref TEXT, PRIMARY KEY(label_id, ref));"
    "CREATE TABLE IF NOT EXISTS debts(id INTEGER PRIMARY KEY AUTOINCREMENT, kind TEXT, name TEXT, currency TEXT, "
    "balance REAL, as_of TEXT, rate REAL, payment REAL, start TEXT, note TEXT, updated TEXT);"
    "CREATE TABLE IF NOT EXISTS debt_payments(id INTEGER PRIMARY KEY AUTOINCREMENT, debt_id INTEGER, date TEXT, "
    "amount REAL, tx_id INTEGER, note TEXT, created TEXT, uid TEXT);"
    "CREATE TABLE IF NOT EXISTS rents(id INTEGER PRIMARY KEY AUTOINCREMENT, property_id INTEGER, date TEXT, "
    "amount REAL, tx_id INTEGER, note TEXT, created TEXT, uid TEXT);"
    "CREATE TABLE IF NOT EXISTS property_costs(id INTEGER PRIMARY KEY AUTOINCREMENT, property_id INTEGER, "
    "date TEXT, amount REAL, kind TEXT, tx_id INTEGER, note TEXT, created TEXT, uid TEXT);"
    "CREATE TABLE IF NOT EXISTS us_contrib(tx_id INTEGER PRIMARY KEY, who TEXT, tax TEXT, tax_year INTEGER);"
    "CREATE TABLE IF NOT EXISTS ret_plans(account_id INTEGER PRIMARY KEY, country TEXT, kind TEXT, holder TEXT, "
    "data TEXT, updated TEXT);"
    "CREATE TABLE IF NOT EXISTS quotes(market TEXT, symbol TEXT, price REAL, ts TEXT, source TEXT, "
    "manual INTEGER DEFAULT 0, PRIMARY KEY(market, symbol));"
    "CREATE TABLE IF NOT EXISTS price_history(market TEXT, symbol TEXT, date TEXT, close REAL, source TEXT, "
    "PRIMARY KEY(market, symbol, date));"
    "CREATE TABLE IF NOT EXISTS monthly(month TEXT PRIMARY KEY, start_value REAL, end_value REAL, usdtry REAL, "
    "dividend REAL, net_saving REAL);"
    "CREATE TABLE IF NOT EXISTS trades(id INTEGER PRIMARY KEY AUTOINCREMENT, market TEXT, date TEXT, ticker TEXT, "
    "qty REAL, price REAL, note TEXT, date_approx INTEGER DEFAULT 0, fee REAL DEFAULT 0, adjusted_through TEXT, "
    "income INTEGER DEFAULT 0, tax REAL DEFAULT 0, acquired TEXT, moved INTEGER DEFAULT 0, created TEXT, "
    "updated TEXT, account_id INTEGER, cash_out INTEGER DEFAULT 0, uid TEXT);"
    "CREATE TABLE IF NOT EXISTS dividends(id INTEGER PRIMARY KEY AUTOINCREMENT, market TEXT, ticker TEXT, "
    "year INTEGER, amount REAL, month INTEGER, pay_date TEXT, gross REAL, withholding REAL, "
    "source TEXT DEFAULT 'import-annual', note TEXT, created TEXT, updated TEXT, uid TEXT, split TEXT);"
    "CREATE TABLE IF NOT EXISTS fees(id INTEGER PRIMARY KEY AUTOINCREMENT, date TEXT, amount REAL, currency TEXT, "
    "note TEXT, created TEXT, updated TEXT, market TEXT, ticker TEXT, uid TEXT);"
    "CREATE TABLE IF NOT EXISTS bonds(ticker TEXT PRIMARY KEY, name TEXT, currency TEXT DEFAULT 'USD', "
    "coupon_rate REAL, frequency INTEGER, maturity TEXT);"
    "CREATE TABLE IF NOT EXISTS inv_accounts(id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, "
    "market_hint TEXT, tax TEXT DEFAULT 'taxable', pays_from INTEGER, created TEXT, closed TEXT, uid TEXT);";

// The sentence of the refusal `f` raises; empty when it raises none.
inline std::string refusal(const std::function<void()>& f) {
  try {
    f();
  } catch (const checks::Refusal& e) {
    return e.what();
  }
  return "";
}

class AccountsTest : public ::testing::Test {
 protected:
  AccountsTest() : saved_(db::DATA), conn(prepare(tmp_)) {}
  ~AccountsTest() override {
    conn.close();
    db::reset();
    db::set_data_folder(saved_);
    checks::detail::set_today(std::nullopt);
  }

  // Opens an account with one entry dated 2025-01-01 (a purchase at `price`
  // for a metal) through the entry operations; gives its id.
  int64_t open(const char* kind, const char* name, double amount, double price = 0) {
    json b = {{"account_type", kind}, {"name", name}, {"date", "2025-01-01"}};
    if (metals::is_metal(kind)) {
      b["type"] = "Buy";
      b["qty"] = amount;
      b["price"] = price;
    } else {
      b["type"] = "Deposit";
      b["amount"] = amount;
    }
    return accounts::add(conn, b)["account_id"].get<int64_t>();
  }
  // Writes one entry straight into the ledger and brings the cache in line.
  void deposit(int64_t account, double amount, const char* day = "2025-02-01") {
    conn.execute("INSERT INTO account_tx(account_id, date, amount, auto, created) VALUES(?,?,?,0,'2025-02-01T10:00:00')",
                 {account, day, amount});
    accounts::sync(conn, account);
    conn.commit();
  }
  // Books a transfer of `amount` from `from` to `to` as two linked legs;
  // gives the ids of the leg out and the leg in.
  std::pair<int64_t, int64_t> transfer(int64_t from, int64_t to, double amount, const char* day = "2025-02-01") {
    conn.execute("INSERT INTO account_tx(account_id,date,amount,kind,rate,auto,created) "
                 "VALUES(?,?,?,'transfer',1,0,'2025-02-01T10:00:00')",
                 {from, day, -amount});
    int64_t out = conn.last_insert_rowid();
    conn.execute("INSERT INTO account_tx(account_id,date,amount,kind,link,rate,auto,created) "
                 "VALUES(?,?,?,'transfer',?,1,0,'2025-02-01T10:00:00')",
                 {to, day, amount, out});
    int64_t in = conn.last_insert_rowid();
    conn.execute("UPDATE account_tx SET link=? WHERE id=?", {in, out});
    accounts::sync(conn, from);
    accounts::sync(conn, to);
    conn.commit();
    return {out, in};
  }
  double balance(const json& account) {
    json v = conn.scalar("SELECT amount FROM balances WHERE id=?", {account});
    return v.is_number() ? v.get<double>() : NAN;
  }

 private:
  static db::Conn prepare(const testutil::TempDir& dir) {
    db::set_data_folder(dir.path() / "data");
    checks::detail::set_today(checks::Day{std::chrono::year{2025}, std::chrono::March, std::chrono::day{20}});
    i18n::use("en");
    numfmt::use("tr");
    accounts::detail::forget_undo();
    db::Conn c = db::connect();
    c.executescript(TABLES);
    return c;
  }
  testutil::TempDir tmp_;
  std::filesystem::path saved_;

 protected:
  db::Conn conn;
};

}  // namespace accounts_test
