// Preparation of a database file: the schema, its migrations, indexes and
// triggers, and the one-time repairs, in the order they must run.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "ledger/accounts.hpp"
#include "core/db.hpp"
#include "ledger/invacct.hpp"
#include "plans/retire.hpp"
#include "cloud/stats.hpp"
#include "cloud/devsync.hpp"
#include "cloud/syncmap.hpp"
#include "money/taxhome.hpp"
#include "plans/usplan.hpp"

namespace db {

// Every table is made with the columns it first had; the ones it gained later
// come from MIGRATIONS, so old and new files end with the same column order.
constexpr std::array<TableDef, 63> TABLES = {{
    {"settings", "CREATE TABLE IF NOT EXISTS settings(key TEXT PRIMARY KEY, value TEXT)"},
    {"quotes",
     "CREATE TABLE IF NOT EXISTS quotes(market TEXT, symbol TEXT, price REAL, ts TEXT, source TEXT, "
     "manual INTEGER DEFAULT 0, PRIMARY KEY(market, symbol))"},
    {"balances",
     "CREATE TABLE IF NOT EXISTS balances(id INTEGER PRIMARY KEY AUTOINCREMENT, bucket TEXT, label TEXT, "
     "currency TEXT, amount REAL, updated TEXT)"},
    {"trades",
     "CREATE TABLE IF NOT EXISTS trades(id INTEGER PRIMARY KEY AUTOINCREMENT, market TEXT, date TEXT, "
     "ticker TEXT, qty REAL, price REAL, note TEXT, date_approx INTEGER DEFAULT 0)"},
    {"dividends",
     "CREATE TABLE IF NOT EXISTS dividends(id INTEGER PRIMARY KEY AUTOINCREMENT, market TEXT, ticker TEXT, "
     "year INTEGER, amount REAL)"},
    {"snapshots",
     "CREATE TABLE IF NOT EXISTS snapshots(date TEXT PRIMARY KEY, total_try REAL, total_usd REAL, "
     "tr_stock_value REAL, bist100 REAL, source TEXT)"},
    {"monthly",
     "CREATE TABLE IF NOT EXISTS monthly(month TEXT PRIMARY KEY, start_value REAL, end_value REAL, "
     "usdtry REAL, dividend REAL, net_saving REAL)"},
    {"fetch_log",
     "CREATE TABLE IF NOT EXISTS fetch_log(id INTEGER PRIMARY KEY AUTOINCREMENT, ts TEXT, grp TEXT, "
     "symbol TEXT, provider TEXT, status TEXT, message TEXT)"},
    {"fees",
     "CREATE TABLE IF NOT EXISTS fees(id INTEGER PRIMARY KEY AUTOINCREMENT, date TEXT, amount REAL, "
     "currency TEXT, note TEXT)"},
    {"corporate_actions",
     "CREATE TABLE IF NOT EXISTS corporate_actions(id INTEGER PRIMARY KEY AUTOINCREMENT, market TEXT, "
     "ticker TEXT, date TEXT, ratio REAL, note TEXT)"},
    {"calendar",
     "CREATE TABLE IF NOT EXISTS calendar(id INTEGER PRIMARY KEY AUTOINCREMENT, market TEXT, ticker TEXT, "
     "ex_date TEXT, pay_date TEXT, per_share REAL, note TEXT)"},
    {"dividend_history",
     "CREATE TABLE IF NOT EXISTS dividend_history(market TEXT, ticker TEXT, ex_date TEXT, pay_date TEXT, "
     "amount REAL, source TEXT, fetched_at TEXT, PRIMARY KEY(market, ticker, ex_date))"},
    {"drip",
     "CREATE TABLE IF NOT EXISTS drip(market TEXT, ticker TEXT, enabled INTEGER DEFAULT 0, since TEXT, "
     "PRIMARY KEY(market, ticker))"},
    {"drip_resolved",
     "CREATE TABLE IF NOT EXISTS drip_resolved(market TEXT, ticker TEXT, ex_date TEXT, status TEXT, "
     "resolved_at TEXT, PRIMARY KEY(market, ticker, ex_date))"},
    {"bonds",
     "CREATE TABLE IF NOT EXISTS bonds(ticker TEXT PRIMARY KEY, name TEXT, currency TEXT DEFAULT 'USD', "
     "coupon_rate REAL, frequency INTEGER, maturity TEXT)"},
    {"staking",
     "CREATE TABLE IF NOT EXISTS staking(ticker TEXT PRIMARY KEY, enabled INTEGER DEFAULT 0, since TEXT, "
     "apy REAL, last_ack TEXT)"},
    {"price_history",
     "CREATE TABLE IF NOT EXISTS price_history(market TEXT, symbol TEXT, date TEXT, close REAL, "
     "source TEXT, PRIMARY KEY(market, symbol, date))"},
    {"alert_events",
     "CREATE TABLE IF NOT EXISTS alert_events(id INTEGER PRIMARY KEY AUTOINCREMENT, ts TEXT, kind TEXT, "
     "market TEXT, ticker TEXT, ex_date TEXT, data TEXT)"},
    {"alert_dismissed", "CREATE TABLE IF NOT EXISTS alert_dismissed(key TEXT PRIMARY KEY, ts TEXT)"},
    {"alert_muted",
     "CREATE TABLE IF NOT EXISTS alert_muted(market TEXT, ticker TEXT, ts TEXT, "
     "PRIMARY KEY(market, ticker))"},
    {"deposit_terms",
     "CREATE TABLE IF NOT EXISTS deposit_terms(account_id INTEGER PRIMARY KEY, enabled INTEGER DEFAULT 1, "
     "rate REAL, withholding REAL DEFAULT 0, start TEXT, maturity TEXT, snooze TEXT)"},
    {"dividend_review",
     "CREATE TABLE IF NOT EXISTS dividend_review(market TEXT, ticker TEXT, ex_date TEXT, status TEXT, "
     "dividend_id INTEGER, ts TEXT, PRIMARY KEY(market, ticker, ex_date))"},
    {"account_tx",
     "CREATE TABLE IF NOT EXISTS account_tx(id INTEGER PRIMARY KEY AUTOINCREMENT, account_id INTEGER, "
     "date TEXT, amount REAL, price REAL, note TEXT, auto INTEGER DEFAULT 0, created TEXT)"},
    {"snapshot_buckets",
     "CREATE TABLE IF NOT EXISTS snapshot_buckets(date TEXT, bucket TEXT, value_try REAL, value_usd REAL, "
     "PRIMARY KEY(date, bucket))"},
    {"instruments",
     "CREATE TABLE IF NOT EXISTS instruments(market TEXT, ticker TEXT, kind TEXT, "
     "PRIMARY KEY(market, ticker))"},
    {"symbols",
     "CREATE TABLE IF NOT EXISTS symbols(market TEXT, symbol TEXT, name TEXT, source TEXT, updated TEXT, "
     "PRIMARY KEY(market, symbol))"},
    {"exposures",
     "CREATE TABLE IF NOT EXISTS exposures(market TEXT, ticker TEXT, exposure TEXT, updated TEXT, "
     "PRIMARY KEY(market, ticker))"},
    {"fund_names", "CREATE TABLE IF NOT EXISTS fund_names(ticker TEXT PRIMARY KEY, name TEXT, updated TEXT)"},
    {"fund_tax",
     "CREATE TABLE IF NOT EXISTS fund_tax(ticker TEXT PRIMARY KEY, kind TEXT, rate_new REAL, "
     "rate_old REAL, updated TEXT)"},
    {"properties",
     "CREATE TABLE IF NOT EXISTS properties(account_id INTEGER PRIMARY KEY, kind TEXT, bought TEXT, "
     "cost REAL, area TEXT, sell_at_fire INTEGER DEFAULT 0)"},
    {"rents",
     "CREATE TABLE IF NOT EXISTS rents(id INTEGER PRIMARY KEY AUTOINCREMENT, property_id INTEGER, "
     "date TEXT, amount REAL, tx_id INTEGER, note TEXT, created TEXT)"},
    {"property_costs",
     "CREATE TABLE IF NOT EXISTS property_costs(id INTEGER PRIMARY KEY AUTOINCREMENT, "
     "property_id INTEGER, date TEXT, amount REAL, kind TEXT, tx_id INTEGER, note TEXT, created TEXT)"},
    {"ret_plans",
     "CREATE TABLE IF NOT EXISTS ret_plans(account_id INTEGER PRIMARY KEY, country TEXT, kind TEXT, "
     "holder TEXT, data TEXT, updated TEXT)"},
    {"us_contrib",
     "CREATE TABLE IF NOT EXISTS us_contrib(tx_id INTEGER PRIMARY KEY, who TEXT, tax TEXT, "
     "tax_year INTEGER)"},
    {"bank_kind", "CREATE TABLE IF NOT EXISTS bank_kind(account_id INTEGER PRIMARY KEY, kind TEXT, apy REAL)"},
    {"inv_accounts",
     "CREATE TABLE IF NOT EXISTS inv_accounts(id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, "
     "market_hint TEXT, tax TEXT DEFAULT 'taxable', pays_from INTEGER, created TEXT, closed TEXT)"},
    {"bes_pending",
     "CREATE TABLE IF NOT EXISTS bes_pending(id INTEGER PRIMARY KEY AUTOINCREMENT, account_id INTEGER, "
     "paid TEXT, lands TEXT, amount REAL, created TEXT)"},
    {"pension_payouts",
     "CREATE TABLE IF NOT EXISTS pension_payouts(id INTEGER PRIMARY KEY AUTOINCREMENT, "
     "account_id INTEGER, date TEXT, own REAL, state REAL, tax REAL, reason TEXT, note TEXT, "
     "created TEXT)"},
    {"labels",
     "CREATE TABLE IF NOT EXISTS labels(id INTEGER PRIMARY KEY AUTOINCREMENT, "
     "name TEXT UNIQUE COLLATE NOCASE, color TEXT, created TEXT)"},
    {"label_links",
     "CREATE TABLE IF NOT EXISTS label_links(label_id INTEGER, ref TEXT, PRIMARY KEY(label_id, ref))"},
    {"reports",
     "CREATE TABLE IF NOT EXISTS reports(id INTEGER PRIMARY KEY AUTOINCREMENT, "
     "name TEXT UNIQUE COLLATE NOCASE, labels TEXT, mode TEXT, created TEXT)"},
    {"explore_history",
     "CREATE TABLE IF NOT EXISTS explore_history(market TEXT, symbol TEXT, date TEXT, close REAL, "
     "source TEXT, PRIMARY KEY(market, symbol, date))"},
    {"explore_tried",
     "CREATE TABLE IF NOT EXISTS explore_tried(market TEXT, symbol TEXT, ts TEXT, ok INTEGER, "
     "message TEXT, PRIMARY KEY(market, symbol))"},
    {"market_moves",
     "CREATE TABLE IF NOT EXISTS market_moves(market TEXT, symbol TEXT, pct REAL, ts TEXT, "
     "PRIMARY KEY(market, symbol))"},
    {"fav_lists",
     "CREATE TABLE IF NOT EXISTS fav_lists(id INTEGER PRIMARY KEY AUTOINCREMENT, "
     "name TEXT UNIQUE COLLATE NOCASE, pos INTEGER DEFAULT 0, columns TEXT, created TEXT)"},
    {"favorites",
     "CREATE TABLE IF NOT EXISTS favorites(list_id INTEGER, market TEXT, symbol TEXT, "
     "pos INTEGER DEFAULT 0, added TEXT, PRIMARY KEY(list_id, market, symbol))"},
    {"fav_alerts",
     "CREATE TABLE IF NOT EXISTS fav_alerts(id INTEGER PRIMARY KEY AUTOINCREMENT, market TEXT, "
     "symbol TEXT, kind TEXT, value REAL, created TEXT)"},
    {"list_stats",
     "CREATE TABLE IF NOT EXISTS list_stats(market TEXT, symbol TEXT, asof TEXT, price REAL, day REAL, "
     "r1w REAL, r1m REAL, r3m REAL, r6m REAL, rytd REAL, r1y REAL, r3y REAL, r5y REAL, vol REAL, "
     "source TEXT, ts TEXT, PRIMARY KEY(market, symbol))"},
    {"list_presets",
     "CREATE TABLE IF NOT EXISTS list_presets(id INTEGER PRIMARY KEY AUTOINCREMENT, "
     "name TEXT UNIQUE COLLATE NOCASE, spec TEXT, created TEXT)"},
    // Same text as the key repair's rebuild, so a repaired file matches a new one.
    {"snapshots_saved",
     "CREATE TABLE IF NOT EXISTS snapshots_saved(date TEXT PRIMARY KEY, total_try REAL, total_usd REAL, "
     "tr_stock_value REAL, bist100 REAL, source TEXT)"},
    {"snapshot_buckets_saved",
     "CREATE TABLE IF NOT EXISTS snapshot_buckets_saved(date TEXT, bucket TEXT, value_try REAL, "
     "value_usd REAL, PRIMARY KEY(date, bucket))"},
    {"salary",
     "CREATE TABLE IF NOT EXISTS salary(year INTEGER PRIMARY KEY, total_received REAL, base REAL, "
     "extra REAL, raise_pct REAL, bonus REAL)"},
    {"pay_changes",
     "CREATE TABLE IF NOT EXISTS pay_changes(id INTEGER PRIMARY KEY AUTOINCREMENT, date TEXT, "
     "amount REAL, currency TEXT DEFAULT 'TRY', created TEXT)"},
    {"money_rules",
     "CREATE TABLE IF NOT EXISTS money_rules(id INTEGER PRIMARY KEY AUTOINCREMENT, account_id INTEGER, "
     "direction TEXT, amount REAL, rule TEXT, start TEXT, salary INTEGER DEFAULT 0, note TEXT, "
     "node TEXT, last TEXT, created TEXT, updated TEXT)"},
    {"pay_months", "CREATE TABLE IF NOT EXISTS pay_months(month TEXT PRIMARY KEY, net REAL, updated TEXT)"},
    {"holding_notes",
     "CREATE TABLE IF NOT EXISTS holding_notes(market TEXT, ticker TEXT, reason TEXT, look_on TEXT, "
     "set_on TEXT, price_then REAL, updated TEXT, PRIMARY KEY(market, ticker))"},
    {"debts",
     "CREATE TABLE IF NOT EXISTS debts(id INTEGER PRIMARY KEY AUTOINCREMENT, kind TEXT, name TEXT, "
     "currency TEXT, balance REAL, as_of TEXT, rate REAL, payment REAL, start TEXT, note TEXT, "
     "updated TEXT)"},
    {"debt_payments",
     "CREATE TABLE IF NOT EXISTS debt_payments(id INTEGER PRIMARY KEY AUTOINCREMENT, debt_id INTEGER, "
     "date TEXT, amount REAL, tx_id INTEGER, note TEXT, created TEXT)"},
    {"debt_statements",
     "CREATE TABLE IF NOT EXISTS debt_statements(id INTEGER PRIMARY KEY AUTOINCREMENT, debt_id INTEGER, "
     "closing TEXT, due TEXT, amount REAL, created TEXT)"},
    {"company_facts",
     "CREATE TABLE IF NOT EXISTS company_facts(market TEXT, symbol TEXT, ts TEXT, ok INTEGER, data TEXT, "
     "message TEXT, PRIMARY KEY(market, symbol))"},
    {"bist_sectors",
     "CREATE TABLE IF NOT EXISTS bist_sectors(symbol TEXT PRIMARY KEY, name TEXT, sector TEXT, "
     "market_cap REAL, pe REAL, pb REAL, ts TEXT)"},
    {"us_sectors",
     "CREATE TABLE IF NOT EXISTS us_sectors(symbol TEXT PRIMARY KEY, name TEXT, sector TEXT, "
     "industry TEXT, market_cap REAL, pct REAL, price REAL, ts TEXT)"},
    {"investor_reports",
     "CREATE TABLE IF NOT EXISTS investor_reports(id TEXT PRIMARY KEY, ts TEXT, filed TEXT, data TEXT, "
     "message TEXT)"},
}};

constexpr std::array<Migration, 84> MIGRATIONS = {{
    {"pay_changes", "stated", "TEXT"},
    {"pay_changes", "unit", "TEXT"},
    {"pay_changes", "status", "TEXT"},
    {"account_tx", "rule_id", "INTEGER"},
    {"debts", "auto_from", "INTEGER"},
    {"debts", "auto_how", "TEXT"},
    {"debts", "auto_amount", "REAL"},
    {"debts", "auto_node", "TEXT"},
    {"debts", "auto_since", "TEXT"},
    {"debts", "auto_last", "TEXT"},
    {"pay_changes", "take_home", "REAL"},
    {"pay_changes", "pretax", "REAL"},
    {"pay_changes", "new_job", "INTEGER DEFAULT 0"},
    {"labels", "icon", "TEXT DEFAULT 'tag'"},
    {"trades", "fee", "REAL DEFAULT 0"},
    {"trades", "adjusted_through", "TEXT"},
    {"trades", "income", "INTEGER DEFAULT 0"},
    {"dividends", "month", "INTEGER"},
    {"dividends", "pay_date", "TEXT"},
    {"dividends", "gross", "REAL"},
    {"dividends", "withholding", "REAL"},
    {"dividends", "source", "TEXT DEFAULT 'import-annual'"},
    {"dividends", "note", "TEXT"},
    {"trades", "tax", "REAL DEFAULT 0"},
    {"trades", "acquired", "TEXT"},
    {"trades", "moved", "INTEGER DEFAULT 0"},
    {"account_tx", "kind", "TEXT"},
    {"account_tx", "gross", "REAL"},
    {"account_tx", "withholding", "REAL"},
    {"alert_dismissed", "until", "TEXT"},
    {"alert_dismissed", "title", "TEXT"},
    {"alert_dismissed", "kind", "TEXT"},
    {"trades", "created", "TEXT"},
    {"trades", "updated", "TEXT"},
    {"dividends", "created", "TEXT"},
    {"dividends", "updated", "TEXT"},
    {"fees", "created", "TEXT"},
    {"fees", "updated", "TEXT"},
    {"account_tx", "updated", "TEXT"},
    {"account_tx", "link", "INTEGER"},
    {"account_tx", "rate", "REAL"},
    {"fees", "market", "TEXT"},
    {"fees", "ticker", "TEXT"},
    {"symbols", "kind", "TEXT"},
    {"symbols", "exchange", "TEXT"},
    {"market_moves", "price", "REAL"},
    {"balances", "aka", "TEXT"},
    {"balances", "grp", "TEXT"},
    {"debts", "due_day", "INTEGER"},
    {"debts", "property_id", "INTEGER"},
    {"properties", "rent", "REAL"},
    {"properties", "rent_day", "INTEGER"},
    {"debts", "due_date", "TEXT"},
    {"trades", "account_id", "INTEGER"},
    {"trades", "cash_out", "INTEGER DEFAULT 0"},
    {"deposit_terms", "renews", "INTEGER DEFAULT 0"},
    {"deposit_terms", "free", "REAL"},
    {"deposit_terms", "daily", "INTEGER DEFAULT 0"},
    {"properties", "land_pct", "REAL"},
    {"properties", "let_from", "TEXT"},
    {"properties", "withheld", "INTEGER"},
    {"properties", "country", "TEXT"},
    // The uid of every table that travels between devices, in the sync list's order.
    {"trades", "uid", "TEXT"},
    {"dividends", "uid", "TEXT"},
    {"fees", "uid", "TEXT"},
    {"account_tx", "uid", "TEXT"},
    {"balances", "uid", "TEXT"},
    {"corporate_actions", "uid", "TEXT"},
    {"calendar", "uid", "TEXT"},
    {"debts", "uid", "TEXT"},
    {"debt_payments", "uid", "TEXT"},
    {"debt_statements", "uid", "TEXT"},
    {"rents", "uid", "TEXT"},
    {"property_costs", "uid", "TEXT"},
    {"inv_accounts", "uid", "TEXT"},
    {"labels", "uid", "TEXT"},
    {"reports", "uid", "TEXT"},
    {"pay_changes", "uid", "TEXT"},
    {"pension_payouts", "uid", "TEXT"},
    {"bes_pending", "uid", "TEXT"},
    {"fav_lists", "uid", "TEXT"},
    {"fav_alerts", "uid", "TEXT"},
    {"list_presets", "uid", "TEXT"},
    {"money_rules", "uid", "TEXT"},
}};

namespace {

constexpr bool uid_migrations_follow_sync_list() {
  for (size_t i = 0; i < syncmap::UID.size(); ++i) {
    const Migration& m = MIGRATIONS[62 + i];
    if (m.table != syncmap::UID[i] || m.column != "uid" || m.decl != "TEXT") return false;
  }
  return true;
}
static_assert(uid_migrations_follow_sync_list());

std::string schema_script() {
  std::string out;
  for (const auto& t : TABLES) {
    out += t.sql;
    out += ";\n";
  }
  return out;
}

std::string indexes_script() {
  static constexpr std::array<std::array<std::string_view, 3>, 9> defs = {{
      {"ix_trades_mkt", "trades", "market, ticker, date"},
      {"ix_trades_date", "trades", "date"},
      {"trades_account", "trades", "account_id"},
      {"ix_acctx_acc", "account_tx", "account_id, date"},
      {"ix_div_mkt", "dividends", "market, ticker, source"},
      {"ix_div_src", "dividends", "source, pay_date"},
      {"ix_lblref", "label_links", "ref"},
      {"ix_alerts_ts", "alert_events", "ts"},
      {"ix_ca_mkt", "corporate_actions", "market, date"},
  }};
  std::string out;
  for (const auto& [name, table, cols] : defs)
    out += "CREATE INDEX IF NOT EXISTS " + std::string(name) + " ON " + std::string(table) + "(" +
           std::string(cols) + ");\n";
  return out;
}

std::string revs_script() {
  std::string out = "CREATE TABLE IF NOT EXISTS ledger_rev(n INTEGER);\n";
  for (auto t : LEDGER_TABLES) {
    std::string T(t);
    for (std::string op : {"INSERT", "UPDATE", "DELETE"}) {
      char letter = static_cast<char>(op[0] - 'A' + 'a');
      out += "CREATE TRIGGER IF NOT EXISTS rev_" + T + "_" + letter + " AFTER " + op + " ON " + T +
             " BEGIN UPDATE ledger_rev SET n=n+1; END;\n";
    }
  }
  return out;
}

// Stored closes move the net-worth history but not the ledger revision; their
// own counter lets the history keep what it read of them while it holds.
// The comparison series stay out, as they never feed the history.
std::string prices_rev_script() {
  return "CREATE TABLE IF NOT EXISTS prices_rev(n INTEGER);\n"
         "CREATE TRIGGER IF NOT EXISTS prices_rev_i AFTER INSERT ON price_history WHEN NEW.market IS NOT 'BENCH' "
         "BEGIN UPDATE prices_rev SET n=n+1; END;\n"
         "CREATE TRIGGER IF NOT EXISTS prices_rev_u AFTER UPDATE ON price_history WHEN NEW.market IS NOT 'BENCH' "
         "OR OLD.market IS NOT 'BENCH' BEGIN UPDATE prices_rev SET n=n+1; END;\n"
         "CREATE TRIGGER IF NOT EXISTS prices_rev_d AFTER DELETE ON price_history WHEN OLD.market IS NOT 'BENCH' "
         "BEGIN UPDATE prices_rev SET n=n+1; END;\n";
}

std::string stamps_script() {
  std::string out;
  for (const auto& [t, cols] : STAMP_COLS) {
    std::string T(t);
    // Entries of accounts keep the `created` their writer gives them.
    if (T != "account_tx")
      out += "CREATE TRIGGER IF NOT EXISTS stamp_" + T + "_i AFTER INSERT ON " + T +
             " WHEN NEW.created IS NULL BEGIN UPDATE " + T + " SET created=" + NOW_SQL +
             " WHERE id=NEW.id; END;\n";
    out += "CREATE TRIGGER IF NOT EXISTS stamp_" + T + "_u AFTER UPDATE OF " + std::string(cols) +
           " ON " + T + " WHEN NEW.updated IS OLD.updated BEGIN UPDATE " + T + " SET updated=" +
           NOW_SQL + " WHERE id=NEW.id; END;\n";
  }
  return out;
}

}  // namespace

const std::string SCHEMA = schema_script();
const std::string INDEXES = indexes_script();
const std::string REVS = revs_script();
const std::string STAMPS = stamps_script();

namespace detail {

void migrate(Conn& conn) {
  for (const auto& m : MIGRATIONS) {
    std::vector<std::string> cols = conn.columns(m.table);
    if (cols.empty()) continue;  // the table is not in this file
    if (std::find(cols.begin(), cols.end(), m.column) != cols.end()) continue;
    conn.execute("ALTER TABLE " + std::string(m.table) + " ADD COLUMN " + std::string(m.column) + " " +
                 std::string(m.decl));
  }
}

void key_saved(Conn& conn) {
  auto info = conn.all("SELECT pk FROM pragma_table_info('snapshots_saved')");
  if (info.empty()) return;
  for (const auto& r : info)
    if (r.integer("pk") != 0) return;
  // Older versions made it without a key, so replacing a day's row never
  // replaced anything; the first row of a day is the one kept. One
  // transaction, so that a stop half way never leaves the rows in the old table.
  conn.execute("BEGIN");
  conn.execute("ALTER TABLE snapshots_saved RENAME TO snapshots_saved_old");
  conn.execute(
      "CREATE TABLE snapshots_saved(date TEXT PRIMARY KEY, total_try REAL, total_usd REAL, "
      "tr_stock_value REAL, bist100 REAL, source TEXT)");
  conn.execute(
      "INSERT OR IGNORE INTO snapshots_saved SELECT date, total_try, total_usd, tr_stock_value, "
      "bist100, source FROM snapshots_saved_old ORDER BY rowid");
  conn.execute("DROP TABLE snapshots_saved_old");
  conn.commit();
}

}  // namespace detail

int64_t set_aside_snapshots(Conn& conn) {
  std::string cut;
  for (const char* q : {"SELECT MIN(date) FROM trades", "SELECT MIN(date) FROM account_tx"}) {
    json v = conn.scalar(q);
    if (v.is_null()) continue;
    std::string s = v.is_string() ? v.get<std::string>() : v.dump();
    if (s.empty()) continue;
    if (cut.empty() || s < cut) cut = s;
  }
  if (cut.empty()) return 0;
  cut = cut.substr(0, 10);
  if (!conn.one("SELECT date FROM snapshots WHERE source<>'ledger' AND date>=? LIMIT 1", {cut}))
    return 0;
  conn.execute("INSERT OR REPLACE INTO snapshots_saved SELECT * FROM snapshots WHERE source<>'ledger' AND date>=?",
               {cut});
  conn.execute(
      "INSERT OR REPLACE INTO snapshot_buckets_saved SELECT * FROM snapshot_buckets WHERE date IN "
      "(SELECT date FROM snapshots WHERE source<>'ledger' AND date>=?)",
      {cut});
  conn.execute(
      "DELETE FROM snapshot_buckets WHERE date IN (SELECT date FROM snapshots WHERE source<>'ledger' AND "
      "date>=?)",
      {cut});
  return conn.execute("DELETE FROM snapshots WHERE source<>'ledger' AND date>=?", {cut});
}

void prepare(Conn& conn) {
  const int fmt = static_cast<int>(conn.scalar("PRAGMA user_version").get<int64_t>());
  if (fmt > DB_VERSION) throw NewerDatabase(newer_message(fmt));
  conn.scalar(std::string("PRAGMA journal_mode=") + JOURNAL);
  // A brand-new file holds nothing to lose: its many schema steps skip the
  // disk flush and the file gets full durability back before any data goes in.
  const bool fresh =
      fmt == 0 && conn.scalar("SELECT count(*) FROM sqlite_master").get<int64_t>() == 0;
  if (fresh) conn.scalar("PRAGMA synchronous=OFF");
  detail::key_saved(conn);
  conn.executescript(SCHEMA);
  detail::migrate(conn);
  // A card's balance on its day becomes its first statement.
  conn.execute(
      "INSERT INTO debt_statements(debt_id, closing, due, amount, created) SELECT id, as_of, due_date, "
      "balance, updated FROM debts WHERE kind='card' AND id NOT IN (SELECT debt_id FROM debt_statements)");
  conn.executescript(INDEXES);
  conn.executescript(REVS);
  conn.executescript(prices_rev_script());
  conn.executescript(STAMPS);
  syncmap::fill(conn);
  conn.executescript(syncmap::schema());
  syncmap::alert_keys(conn);
  devsync::settings_triggers(conn);
  conn.executescript(syncmap::SYNC_TABLES);
  // Scripts above committed what came before them; from here on the rows
  // change in one transaction that the last step commits.
  if (!conn.one("SELECT 1 FROM ledger_rev")) conn.execute("INSERT INTO ledger_rev(n) VALUES(0)");
  if (!conn.one("SELECT 1 FROM prices_rev")) conn.execute("INSERT INTO prices_rev(n) VALUES(0)");
  invacct::migrate(conn);
  accounts::migrate(conn);
  accounts::migrate_openings(conn);
  accounts::resettle(conn);
  conn.execute("DELETE FROM quotes WHERE market='METAL' AND symbol LIKE 'GOLD^_%' ESCAPE '^'");
  set_aside_snapshots(conn);
  // Refreshes update fund prices again, also those once typed by hand.
  conn.execute("UPDATE quotes SET manual=0 WHERE market='FN' AND manual=1");
  taxhome::settle_existing(conn);
  if (fmt < DB_VERSION) taxhome::migrate_us_withholding(conn);
  stats::settle_first_run(conn);
  retire::adopt(conn);
  retire::heal_none(conn);
  usplan::repair(conn);
  devsync::node(conn);
  if (fmt != DB_VERSION) conn.execute("PRAGMA user_version=" + std::to_string(DB_VERSION));
  conn.commit();
  if (fresh) conn.scalar("PRAGMA synchronous=FULL");
}

// ---- JSON text ----------------------------------------------------------

namespace {

void put_string(std::string& out, const std::string& s, bool ascii) {
  static const char* hex = "0123456789abcdef";
  auto u4 = [&](unsigned v) {
    out += "\\u";
    for (int sh = 12; sh >= 0; sh -= 4) out += hex[(v >> sh) & 15];
  };
  out += '"';
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
          if (c < 0x20 || c == 0x7f) u4(c);
          else out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    // Decode one UTF-8 sequence; a broken byte stands for itself.
    int len = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
    unsigned cp = len == 4 ? c & 0x07 : len == 3 ? c & 0x0f : len == 2 ? c & 0x1f : c;
    bool ok = len > 1 && i + len <= s.size();
    for (int k = 1; ok && k < len; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xc0) != 0x80) ok = false;
      else cp = (cp << 6) | (d & 0x3f);
    }
    if (!ok) {
      u4(c);
      ++i;
      continue;
    }
    if (!ascii) {
      out.append(s, i, static_cast<size_t>(len));
    } else if (cp >= 0x10000) {
      cp -= 0x10000;
      u4(0xd800 + (cp >> 10));
      u4(0xdc00 + (cp & 0x3ff));
    } else {
      u4(cp);
    }
    i += static_cast<size_t>(len);
  }
  out += '"';
}

// Shortest text that reads back, with an exponent only outside 1e-4..1e16,
// and a decimal point on whole numbers, as the stored texts have it.
void put_float(std::string& out, double d) {
  if (std::isnan(d)) { out += "NaN"; return; }
  if (std::isinf(d)) { out += d < 0 ? "-Infinity" : "Infinity"; return; }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string sci(buf, r.ptr);  // [-]d[.ddd]e[+-]XX
  size_t e = sci.find('e');
  int exp = std::stoi(sci.substr(e + 1));
  std::string mant = sci.substr(0, e);
  bool neg = mant[0] == '-';
  if (neg) mant.erase(0, 1);
  std::string digits;
  for (char c : mant)
    if (c != '.') digits += c;
  if (neg) out += '-';
  if (exp >= -4 && exp < 16) {
    if (exp < 0) {
      out += "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
    } else if (static_cast<size_t>(exp) + 1 >= digits.size()) {
      out += digits + std::string(static_cast<size_t>(exp) + 1 - digits.size(), '0') + ".0";
    } else {
      out += digits.substr(0, static_cast<size_t>(exp) + 1) + "." + digits.substr(static_cast<size_t>(exp) + 1);
    }
  } else {
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    char eb[16];
    std::snprintf(eb, sizeof eb, "e%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
    out += eb;
  }
}

void put(std::string& out, const json& v, bool ascii) {
  switch (v.type()) {
    case json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [k, x] : v.items()) {
        if (!first) out += ", ";
        first = false;
        put_string(out, k, ascii);
        out += ": ";
        put(out, x, ascii);
      }
      out += '}';
      break;
    }
    case json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& x : v) {
        if (!first) out += ", ";
        first = false;
        put(out, x, ascii);
      }
      out += ']';
      break;
    }
    case json::value_t::string: put_string(out, v.get_ref<const std::string&>(), ascii); break;
    case json::value_t::number_float: put_float(out, v.get<double>()); break;
    default: out += v.dump();  // null, booleans and whole numbers read the same everywhere
  }
}

}  // namespace

bool given(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
    case json::value_t::discarded: return false;
    case json::value_t::boolean: return v.get<bool>();
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float: return v.get<double>() != 0.0;
    case json::value_t::string: return !v.get_ref<const std::string&>().empty();
    case json::value_t::array:
    case json::value_t::object: return !v.empty();
    default: return true;
  }
}

std::string json_text(const json& v, bool ascii) {
  std::string out;
  put(out, v, ascii);
  return out;
}

}  // namespace db
