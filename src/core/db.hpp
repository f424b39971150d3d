// Storage: locations of the person's files, the one connection type and
// function, settings, the ledger counter, preparation, backups and damage checks.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/checks.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace db {

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// ---- Storage locations -------------------------------------------------
// Set once on the main thread at start (or by a test's fixture) before any
// other thread runs; only read afterwards.
extern fs::path ROOT;     // the program folder, the one holding app/
extern fs::path DATA;     // the person's data folder
extern fs::path DB_PATH;  // DATA / "tesk.db"
extern fs::path BACKUPS;  // DATA / "backups"
extern bool WEB;          // true only in the browser build
inline constexpr const char* JOURNAL = "WAL";
inline constexpr int DB_VERSION = 2;

// Points DATA, DB_PATH and BACKUPS at `folder`, in that order.
void set_data_folder(const fs::path& folder);

// DATA/"sample.db" while DATA/"sample.on" exists, else DB_PATH. Reads the disk.
fs::path active_path();

// Every byte of the file at `p`; nothing when it cannot be opened or read.
std::optional<std::string> read_file(const fs::path& p);
// Puts `text` at `target` whole or not at all: written to a new file beside it
// (created with `mode`, never through a link) and moved over the name, so a
// failed write leaves the old file and a link at the name is replaced, not
// followed. False when anything failed; nothing is left behind then.
bool replace_file(const fs::path& target, std::string_view text, unsigned mode);

// ---- Errors -------------------------------------------------------------
// An SQLite failure. `code` is the extended result code.
class Error : public std::runtime_error {
 public:
  Error(int code, const std::string& msg) : std::runtime_error(msg), code_(code) {}
  int code() const { return code_; }
  // True when SQLite says the file is damaged or is no database at all.
  bool damaged() const;

 private:
  int code_;
};

// A file written by a newer version of the program. Answered 409 "newer_database".
class NewerDatabase : public checks::Refusal {
 public:
  explicit NewerDatabase(const std::string& msg) : checks::Refusal(msg, 409, "newer_database") {}
};

// The refusal text for a file of data format `fmt`.
std::string newer_message(int fmt);

// ---- Rows ---------------------------------------------------------------
// One result row, readable by position and by column name. Values are JSON
// scalars: null, integer, float, text, or binary for blobs.
class Row {
 public:
  Row() = default;
  Row(std::shared_ptr<const std::vector<std::string>> names, std::vector<json> values)
      : names_(std::move(names)), values_(std::move(values)) {}
  const json& operator[](size_t i) const { return values_.at(i); }
  const json& operator[](std::string_view name) const;
  bool has(std::string_view name) const;
  size_t size() const { return values_.size(); }
  const std::vector<std::string>& names() const { return *names_; }
  // Text of a column, "" for null; number of a column, `dflt` for null.
  std::string str(std::string_view name) const;
  double num(std::string_view name, double dflt = 0.0) const;
  int64_t integer(std::string_view name, int64_t dflt = 0) const;
  // The row as an object keyed by column name, in column order.
  json object() const;

 private:
  std::shared_ptr<const std::vector<std::string>> names_;
  std::vector<json> values_;
};

using Params = std::vector<json>;

// ---- Connection ---------------------------------------------------------
// One SQLite connection with the program's transaction rules: a transaction
// begins by itself before the first INSERT, UPDATE, DELETE or REPLACE (also
// behind WITH) that compiled and took its values, and
// stays open until commit() or rollback(); a script commits first and runs
// each statement on its own; closing with a transaction open rolls it back.
// Used by the thread that opened it only.
class Conn {
 public:
  enum class Mode { ReadWrite, ReadOnly };
  // Opens `path` (created owner-only when missing in ReadWrite mode) with a 30 s busy
  // timeout. Does not prepare the file: db::connect does that.
  explicit Conn(const fs::path& path, Mode mode = Mode::ReadWrite);
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  Conn(Conn&& other) noexcept;
  Conn& operator=(Conn&& other) noexcept;

  // Runs one statement; gives the number of rows it changed.
  int64_t execute(std::string_view sql, const Params& params = {});
  // Runs one statement and collects every row.
  std::vector<Row> all(std::string_view sql, const Params& params = {});
  // The first row, if any.
  std::optional<Row> one(std::string_view sql, const Params& params = {});
  // The first column of the first row, or null.
  json scalar(std::string_view sql, const Params& params = {});
  // Calls `fn` for every row without collecting them.
  template <class F>
  void each(std::string_view sql, const Params& params, F&& fn) {
    Stepper s(*this, sql, params);
    while (s.next()) fn(s.row());
  }
  // Commits an open transaction, then runs each statement of `sql` on its own.
  void executescript(std::string_view sql);

  void commit();
  void rollback();
  bool in_transaction() const;
  int64_t last_insert_rowid() const;
  int64_t changes() const;
  // Closes now (rolling back an open transaction). Safe to call twice.
  void close();
  bool is_open() const { return db_ != nullptr; }
  const fs::path& path() const { return path_; }
  sqlite3* raw() { return db_; }

  // Names of the columns of `table`, in order (PRAGMA table_info).
  std::vector<std::string> columns(std::string_view table);
  bool table_exists(std::string_view table);

 private:
  class Stepper {
   public:
    Stepper(Conn& c, std::string_view sql, const Params& params);
    ~Stepper();
    bool next();
    Row row() const;

   private:
    bool same_names() const;
    Conn& c_;
    sqlite3_stmt* st_;
    std::shared_ptr<const std::vector<std::string>> names_;
    bool named_ = false;  // names checked against the statement as it ran
    bool done_ = false;
  };
  friend class Stepper;

  sqlite3_stmt* prepare(std::string_view sql);
  void release(sqlite3_stmt* st);
  void begin_if_changing(sqlite3_stmt* st);
  static std::shared_ptr<const std::vector<std::string>> column_names(sqlite3_stmt* st);
  [[noreturn]] void fail(int rc, std::string_view what) const;

  sqlite3* db_ = nullptr;
  fs::path path_;
  // Prepared statements kept for reuse, by SQL text.
  std::unordered_map<std::string, sqlite3_stmt*> cache_;
  std::unordered_map<sqlite3_stmt*, std::shared_ptr<const std::vector<std::string>>> names_;
};

// Opens the database: `path` when given, else active_path(). The first
// connection to a file in this run prepares it; later ones only open it.
Conn connect(const fs::path& path = {});

// Forgets that DB_PATH was prepared (after a restore replaced it).
void reset();
// Forgets the preparation of any file (the sample portfolio uses this).
void forget(const fs::path& path);

// ---- Settings and the ledger counter ------------------------------------
std::optional<std::string> get_setting(Conn& conn, std::string_view key);
// `dflt` when there is no row; a row holding NULL gives nullopt.
std::optional<std::string> get_setting(Conn& conn, std::string_view key, std::string dflt);
void set_setting(Conn& conn, std::string_view key, const json& value);
double getf(Conn& conn, std::string_view key, double dflt = 0.0);
int64_t ledger_rev(Conn& conn);
// Marks the stored history as waiting for a rebuild and raises the counter.
// Does not commit.
void bump_rev(Conn& conn, bool follow = false);

// ---- Preparation ---------------------------------------------------------
// Makes a new file or brings an older one up to date; refuses a newer one
// with NewerDatabase before changing anything. Commits.
void prepare(Conn& conn);

// ---- Backups and damage ----------------------------------------------------
// Dated copies of DB_PATH in BACKUPS, named "vorn-YYYYMMDD-HHMMSS-<reason><n>"
// + ".db" (plain), ".db.xz" (packed, SHA-256 check) or "-unchecked.db" (failed
// its integrity check; never packed). Taking, packing, pruning and deleting
// copies share one process-wide lock; every function here is safe to call from
// any thread. Folder and files are owner-only.

// Local date and time, no zone attached (a copy's stamp is local time).
using LocalTime = std::chrono::local_seconds;

inline constexpr std::array<const char*, 2> BACKUP_PREFIX = {"vorn-", "tesk-"};
inline constexpr std::array<const char*, 2> BACKUP_EXT = {".db", ".db.xz"};
inline constexpr int XZ_FAST = 1;    // copies the person waits for
inline constexpr int XZ_STRONG = 6;  // weekly copies and background packing
inline constexpr int KEEP_WEEKLY = 12;
inline constexpr int KEEP_EACH = 10;
// Settings removed from every copy, together with "evds_key".
inline constexpr std::array<const char*, 7> SIGN_IN = {
    "server_token", "server_email", "server_user", "guest_key",
    "guest_mode",   "cloud_backup_secret", "sync_key"};
struct BackupReason {
  const char* code;
  const char* label;  // English; translated when a row is made
};
extern const std::array<BackupReason, 9> REASONS;
inline constexpr const char* SUPPORT_EMAIL = "support@vorn.app";

// Takes a copy of DB_PATH (through SQLite's online backup), removes the
// sign-in settings, checks and packs it, prunes the folder and gives the new
// file's name; nullopt when there is no database file. `reason` is lower-case
// letters and hyphens (std::invalid_argument otherwise). A copy that fails its
// check keeps the name ending "-unchecked.db". SQLite and file errors while
// copying reach the caller with no partial copy left behind.
std::optional<std::string> backup(std::string_view reason = "manual", int preset = XZ_FAST);
// Packs the oldest plain, checked copy not yet failed in this run (at most one
// per call); true when one was packed.
bool pack_old_backup();
// Keeps the newest KEEP_WEEKLY weekly copies and KEEP_EACH of every other
// reason (unchecked copies counted apart); never deletes `keep`.
void prune_backups(const std::optional<std::string>& keep = std::nullopt);
// Backup file names in BACKUPS, newest first; empty when there is no folder.
std::vector<std::string> list_backups();
// One row per backup for the page: file, taken, reason, why, size, checked.
json backup_rows();
// Deletes a listed backup; {"ok": true}. Refuses any other name with "Unknown backup".
json delete_backup(std::string_view name);
// A plain SQLite file of a listed backup and whether it is a temporary copy
// (the caller removes it). Refuses "Unknown backup" or "This backup could not
// be unpacked".
std::pair<fs::path, bool> backup_file(std::string_view name);
// True when the weekly copy should be taken now: auto_backup is "1", there
// is data, and no copy of any kind is younger than seven days. `conn` is open
// on the person's own file; `now` defaults to the local time.
bool weekly_backup_due(Conn& conn, std::optional<LocalTime> now = std::nullopt);
// Takes the weekly copy and trims weekly copies to KEEP_WEEKLY.
std::optional<std::string> weekly_backup();

// nullopt when `path` (default: active_path()) is missing or passes SQLite's
// quick check; else the translated message naming the newest backup that
// reads cleanly. Only reads, through its own read-only connection.
std::optional<std::string> damaged(const fs::path& path = {});
// True when `e` is an SQLite error meaning a damaged file (not busy, locked,
// full or a constraint). Never throws.
bool is_damage(const std::exception& e) noexcept;

namespace detail {
// Packs `plain` into plain + ".xz" after checking the packed bytes read back
// to the same SHA-256; removes `plain`. nullopt (plain kept) on failure.
std::optional<fs::path> pack(const fs::path& plain, int preset);
// PRAGMA integrity_check answers "ok".
bool sound(Conn& conn);
// The reason code of a backup name ("manual-unchecked" for a failed copy);
// "" when the name does not fit.
std::string reason_of(std::string_view name);
// The stamp of a backup name, nullopt when it does not read.
std::optional<LocalTime> stamp_of(std::string_view name);
// True when a backup file (plain or packed) opens and passes the quick check.
bool reads(const fs::path& p) noexcept;
// Test hook: fixes the local time that stamps new copies; nullopt: the clock.
void set_backup_clock(std::optional<LocalTime> t);
}  // namespace detail

// ---- Schema ----------------------------------------------------------------
// Local time to the second as SQL text (2025-03-01T14:05:09): what the stamp
// triggers write into `created` and `updated`, for other statements to share.
inline constexpr const char* NOW_SQL = "strftime('%Y-%m-%dT%H:%M:%S','now','localtime')";

// One table of the schema with its CREATE TABLE IF NOT EXISTS statement,
// holding the columns the table was first made with.
struct TableDef {
  std::string_view name;
  std::string_view sql;
};
extern const std::array<TableDef, 63> TABLES;

// A column a table gained after it was first made, added by preparation in
// this order (also on a new file, so that it stands after the created ones).
struct Migration {
  std::string_view table;
  std::string_view column;
  std::string_view decl;
};
extern const std::array<Migration, 84> MIGRATIONS;

// Tables whose every changed row raises the ledger counter.
inline constexpr std::array<std::string_view, 7> LEDGER_TABLES = {
    "trades", "account_tx", "dividends", "fees", "corporate_actions", "bonds", "instruments"};

// Per stamped table, the columns whose change counts as an edit of the row.
struct StampCols {
  std::string_view table;
  std::string_view cols;  // comma-separated, no blanks
};
inline constexpr std::array<StampCols, 4> STAMP_COLS = {{
    {"trades", "market,date,ticker,qty,price,fee,tax,note,income"},
    {"dividends", "market,ticker,pay_date,gross,withholding,amount,note"},
    {"fees", "date,amount,currency,note"},
    {"account_tx", "account_id,date,amount,price,note,gross,withholding"},
}};

// The scripts preparation runs, each statement followed by a line break.
extern const std::string SCHEMA;   // every CREATE TABLE of TABLES, in order
extern const std::string INDEXES;  // the nine indexes
extern const std::string REVS;     // ledger_rev and its 21 counter triggers
extern const std::string STAMPS;   // the seven stamp triggers

// Moves history points that were not worked out from the ledger, dated on or
// after the first ledger entry, to the saved tables; gives how many points
// moved. Does not commit.
int64_t set_aside_snapshots(Conn& conn);

// JSON text as stored in settings and records: ", " and ": " between items,
// characters beyond ASCII escaped (kept as they are when `ascii` is false),
// floats in their shortest form.
std::string json_text(const json& v, bool ascii = true);

// `name` as a double-quoted SQL identifier, inner quotes doubled: for names
// read from a file's own schema, never from a request.
std::string ident(std::string_view name);

// A new, empty, owner-only file in the system's temporary folder whose name
// ends ".db"; its handle is already closed.
fs::path make_temp_db();
// Removes an SQLite file and its -journal, -wal and -shm companions, each on
// its own; a file that is missing or will not go is passed over.
void remove_db(const fs::path& p) noexcept;

// Whether a stored value counts as given: not null, false, zero, or an empty
// text, list or object.
bool given(const json& v);

namespace detail {
// Steps of preparation, reachable for tests.
void migrate(Conn& conn);
void key_saved(Conn& conn);
}  // namespace detail

}  // namespace db
