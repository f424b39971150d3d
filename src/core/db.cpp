#include "core/db.hpp"
#include "core/db_batch.hpp"

#include <sqlite3.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cerrno>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "text/i18n.hpp"
#include "core/jobs.hpp"
#include "history/rebuild.hpp"

namespace db {

namespace {

fs::path program_folder() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fs::current_path();
  return fs::weakly_canonical(exe.parent_path(), ec);
}

// Guarded by ready_mu. Path texts of every file prepared in this run.
std::mutex ready_mu;
std::set<std::string> ready;

// One lock per file path, held through that file's preparation so that two
// threads never prepare the same file at once. Guarded by ready_mu.
std::map<std::string, std::shared_ptr<std::mutex>> prepare_locks;

std::shared_ptr<std::mutex> prepare_lock(const std::string& key) {
  std::lock_guard<std::mutex> g(ready_mu);
  auto& m = prepare_locks[key];
  if (!m) m = std::make_shared<std::mutex>();
  return m;
}

// The first keyword of a statement, lower case, past white space and comments.
std::string first_word(std::string_view sql) {
  size_t i = 0;
  while (i < sql.size()) {
    if (std::isspace(static_cast<unsigned char>(sql[i]))) {
      ++i;
    } else if (sql.compare(i, 2, "--") == 0) {
      while (i < sql.size() && sql[i] != '\n') ++i;
    } else if (sql.compare(i, 2, "/*") == 0) {
      size_t e = sql.find("*/", i + 2);
      i = e == std::string_view::npos ? sql.size() : e + 2;
    } else {
      break;
    }
  }
  std::string w;
  while (i < sql.size() && std::isalpha(static_cast<unsigned char>(sql[i])))
    w += static_cast<char>(std::tolower(static_cast<unsigned char>(sql[i++])));
  return w;
}

// A statement that changes rows: INSERT, UPDATE, DELETE or REPLACE, also
// behind a WITH clause. SQLite tells a WITH ... SELECT (which only reads)
// from one that writes; schema statements and pragmas are not row changes.
bool changes_rows(sqlite3_stmt* st) {
  std::string w = first_word(sqlite3_sql(st));
  if (w == "with") return !sqlite3_stmt_readonly(st);
  return w == "insert" || w == "update" || w == "delete" || w == "replace";
}

// SQLite gives a new database file (and its -wal and -shm files, which take
// the file's mode) the usual 0644; the file holds sign-in secrets, so it is
// made owner-only before SQLite sees it.
void create_private(const fs::path& path) {
  const std::string& p = path.native();
  if (p.empty() || p == ":memory:" || p.rfind("file:", 0) == 0) return;
  int fd = ::open(p.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
  // EEXIST: SQLite opens what is there; any other failure SQLite reports.
}

// A data file left readable by others (made by an older version) is made
// owner-only, with the side files that follow its mode.
void make_private(const fs::path& path) {
  for (const char* end : {"", "-wal", "-shm"}) {
    std::string p = path.native() + end;
    struct stat st;
    if (::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        (st.st_mode & 077) != 0)
      ::chmod(p.c_str(), st.st_mode & 0700);
  }
}

}  // namespace

namespace detail {

void bind(sqlite3_stmt* st, int i, const json& v) {
  int rc;
  switch (v.type()) {
    case json::value_t::null:
      rc = sqlite3_bind_null(st, i);
      break;
    case json::value_t::boolean:
      rc = sqlite3_bind_int64(st, i, v.get<bool>() ? 1 : 0);
      break;
    case json::value_t::number_integer:
      rc = sqlite3_bind_int64(st, i, v.get<int64_t>());
      break;
    case json::value_t::number_unsigned: {
      // SQLite keeps whole numbers as signed 64 bits; a larger one would wrap
      // (or, as text or real, lose digits), so it is refused.
      uint64_t u = v.get<uint64_t>();
      if (u > static_cast<uint64_t>(INT64_MAX))
        throw checks::Refusal(
            i18n::t("The whole number {n} is too large to store", {{"n", std::to_string(u)}}));
      rc = sqlite3_bind_int64(st, i, static_cast<int64_t>(u));
      break;
    }
    case json::value_t::number_float:
      rc = sqlite3_bind_double(st, i, v.get<double>());
      break;
    case json::value_t::string: {
      const auto& s = v.get_ref<const std::string&>();
      rc = sqlite3_bind_text(st, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
      break;
    }
    case json::value_t::binary: {
      const auto& b = v.get_binary();
      rc = sqlite3_bind_blob(st, i, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
      break;
    }
    default: {
      // Structured values are stored as their JSON text.
      std::string s = v.dump();
      rc = sqlite3_bind_text(st, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    }
  }
  if (rc != SQLITE_OK) throw Error(rc, sqlite3_errstr(rc));
}

json column_value(sqlite3_stmt* st, int i) {
  switch (sqlite3_column_type(st, i)) {
    case SQLITE_INTEGER:
      return sqlite3_column_int64(st, i);
    case SQLITE_FLOAT:
      return sqlite3_column_double(st, i);
    case SQLITE_TEXT: {
      const char* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
      return std::string(p, static_cast<size_t>(sqlite3_column_bytes(st, i)));
    }
    case SQLITE_BLOB: {
      const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(st, i));
      int n = sqlite3_column_bytes(st, i);
      return json::binary(std::vector<uint8_t>(p, p + n));
    }
    default:
      return nullptr;
  }
}

}  // namespace detail

fs::path ROOT = program_folder();
fs::path DATA = ROOT / "data";
fs::path DB_PATH = DATA / "tesk.db";
fs::path BACKUPS = DATA / "backups";
bool WEB = false;

void set_data_folder(const fs::path& folder) {
  DATA = folder;
  DB_PATH = folder / "tesk.db";
  BACKUPS = folder / "backups";
}

fs::path active_path() {
  std::error_code ec;
  if (fs::exists(DATA / "sample.on", ec)) return DATA / "sample.db";
  return DB_PATH;
}

std::optional<std::string> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return ss.str();
}

bool replace_file(const fs::path& target, std::string_view text, unsigned mode) {
  std::string tmp = target.string() + ".XXXXXX.tmp";
  int fd = ::mkostemps(tmp.data(), 4, O_CLOEXEC);  // a new file of our own, 0600
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, static_cast<mode_t>(mode)) == 0;
  for (size_t done = 0; ok && done < text.size();) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(tmp.c_str(), target.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

bool Error::damaged() const {
  int primary = code_ & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

std::string newer_message(int fmt) {
  // Stays English: the page shows it as the server sends it.
  return "This data was saved by a newer version of Vorn (data format " + std::to_string(fmt) +
         "; this version reads up to " + std::to_string(DB_VERSION) +
         "). Install the newer Vorn to open it. Nothing was changed.";
}

// ---- Row ----------------------------------------------------------------

const json& Row::operator[](std::string_view name) const {
  for (size_t i = 0; i < names_->size(); ++i)
    if ((*names_)[i] == name) return values_[i];
  throw std::out_of_range("no column " + std::string(name));
}

bool Row::has(std::string_view name) const {
  if (!names_) return false;
  for (const auto& n : *names_)
    if (n == name) return true;
  return false;
}

std::string Row::str(std::string_view name) const {
  const json& v = (*this)[name];
  if (v.is_null()) return "";
  if (v.is_string()) return v.get<std::string>();
  return v.dump();
}

double Row::num(std::string_view name, double dflt) const {
  const json& v = (*this)[name];
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) return checks::decimal(v.get_ref<const std::string&>()).value_or(dflt);
  return dflt;
}

int64_t Row::integer(std::string_view name, int64_t dflt) const {
  const json& v = (*this)[name];
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number()) return static_cast<int64_t>(v.get<double>());
  return dflt;
}

json Row::object() const {
  json o = json::object();
  for (size_t i = 0; i < values_.size(); ++i) o[(*names_)[i]] = values_[i];
  return o;
}

// ---- Conn ---------------------------------------------------------------

Conn::Conn(const fs::path& path, Mode mode) : path_(path) {
  int flags = mode == Mode::ReadOnly ? SQLITE_OPEN_READONLY
                                     : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  flags |= SQLITE_OPEN_NOMUTEX;
  if (mode == Mode::ReadWrite) create_private(path);
  int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw Error(rc, msg);
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, 30000);
}

Conn::~Conn() { close(); }

Conn::Conn(Conn&& o) noexcept
    : db_(o.db_), path_(std::move(o.path_)), cache_(std::move(o.cache_)), names_(std::move(o.names_)) {
  o.db_ = nullptr;
}

Conn& Conn::operator=(Conn&& o) noexcept {
  if (this != &o) {
    close();
    db_ = o.db_;
    path_ = std::move(o.path_);
    cache_ = std::move(o.cache_);
    names_ = std::move(o.names_);
    o.db_ = nullptr;
  }
  return *this;
}

void Conn::close() {
  if (!db_) return;
  for (auto& [sql, st] : cache_) sqlite3_finalize(st);
  cache_.clear();
  names_.clear();
  if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

void Conn::fail(int rc, std::string_view what) const {
  std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
  if (!what.empty()) msg += " (" + std::string(what.substr(0, 200)) + ")";
  throw Error(rc, msg);
}

sqlite3_stmt* Conn::prepare(std::string_view sql) {
  if (!db_) throw Error(SQLITE_MISUSE, "connection is closed");
  std::string key(sql);
  auto it = cache_.find(key);
  if (it != cache_.end()) {
    sqlite3_stmt* st = it->second;
    cache_.erase(it);  // taken out while in use, so a nested use prepares its own
    return st;
  }
  sqlite3_stmt* st = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v3(db_, key.c_str(), static_cast<int>(key.size()),
                              SQLITE_PREPARE_PERSISTENT, &st, &tail);
  if (rc != SQLITE_OK) fail(rc, sql);
  if (!st) throw Error(SQLITE_MISUSE, "empty statement");
  if (tail && *tail) {
    std::string_view rest(tail);
    if (rest.find_first_not_of(" \t\r\n;") != std::string_view::npos) {
      sqlite3_finalize(st);
      throw Error(SQLITE_MISUSE, "more than one statement; use executescript");
    }
  }
  names_[st] = column_names(st);
  return st;
}

std::shared_ptr<const std::vector<std::string>> Conn::column_names(sqlite3_stmt* st) {
  int n = sqlite3_column_count(st);
  auto names = std::make_shared<std::vector<std::string>>();
  names->reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) names->push_back(sqlite3_column_name(st, i));
  return names;
}

void Conn::release(sqlite3_stmt* st) {
  sqlite3_reset(st);
  sqlite3_clear_bindings(st);
  const char* sql = sqlite3_sql(st);
  auto [it, inserted] = cache_.emplace(sql, st);
  if (!inserted) {
    names_.erase(st);
    sqlite3_finalize(st);
  }
}

void Conn::begin_if_changing(sqlite3_stmt* st) {
  if (sqlite3_get_autocommit(db_) && changes_rows(st)) {
    int rc = sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) fail(rc, "BEGIN");
  }
}

Conn::Stepper::Stepper(Conn& c, std::string_view sql, const Params& params) : c_(c), st_(nullptr) {
  st_ = c_.prepare(sql);
  names_ = c_.names_[st_];
  try {
    int want = sqlite3_bind_parameter_count(st_);
    if (want != static_cast<int>(params.size()))
      throw Error(SQLITE_RANGE, "statement takes " + std::to_string(want) + " parameters, " +
                                    std::to_string(params.size()) + " given");
    for (size_t i = 0; i < params.size(); ++i) detail::bind(st_, static_cast<int>(i + 1), params[i]);
    // Only a statement that compiled and took its values opens a transaction.
    c_.begin_if_changing(st_);
  } catch (...) {
    c_.release(st_);
    throw;
  }
}

Conn::Stepper::~Stepper() { c_.release(st_); }

bool Conn::Stepper::next() {
  if (done_) return false;
  int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) {
    if (!named_) {
      // A schema change since the statement was kept makes SQLite compile it
      // again on this step, and its columns may have changed with it.
      named_ = true;
      if (!same_names()) c_.names_[st_] = names_ = column_names(st_);
    }
    return true;
  }
  done_ = true;
  if (rc == SQLITE_DONE) return false;
  c_.fail(rc, sqlite3_sql(st_));
}

bool Conn::Stepper::same_names() const {
  int n = sqlite3_column_count(st_);
  if (static_cast<size_t>(n) != names_->size()) return false;
  for (int i = 0; i < n; ++i)
    if ((*names_)[static_cast<size_t>(i)] != sqlite3_column_name(st_, i)) return false;
  return true;
}

Row Conn::Stepper::row() const {
  int n = sqlite3_column_count(st_);
  std::vector<json> values;
  values.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) values.push_back(detail::column_value(st_, i));
  return Row(names_, std::move(values));
}

int64_t Conn::execute(std::string_view sql, const Params& params) {
  Stepper s(*this, sql, params);
  while (s.next()) {
  }
  return sqlite3_changes64(db_);
}

std::vector<Row> Conn::all(std::string_view sql, const Params& params) {
  std::vector<Row> rows;
  Stepper s(*this, sql, params);
  while (s.next()) rows.push_back(s.row());
  return rows;
}

std::optional<Row> Conn::one(std::string_view sql, const Params& params) {
  Stepper s(*this, sql, params);
  if (s.next()) return s.row();
  return std::nullopt;
}

json Conn::scalar(std::string_view sql, const Params& params) {
  auto r = one(sql, params);
  if (!r || r->size() == 0) return nullptr;
  return (*r)[0];
}

void Conn::executescript(std::string_view sql) {
  if (!db_) throw Error(SQLITE_MISUSE, "connection is closed");
  commit();
  std::string text(sql);
  // sqlite3_exec runs each statement by itself in autocommit mode.
  char* err = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    throw Error(sqlite3_extended_errcode(db_), msg);
  }
}

namespace {
// The connections a Batch holds on this thread, each with whether an
// operation inside asked for a rollback. A connection is used by one thread.
thread_local std::map<const Conn*, bool> batches;
}  // namespace

bool held(const Conn& conn) { return batches.count(&conn) > 0; }

void Conn::commit() {
  if (held(*this)) return;
  if (db_ && !sqlite3_get_autocommit(db_)) {
    int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) fail(rc, "COMMIT");
  }
}

void Conn::rollback() {
  if (auto it = batches.find(this); it != batches.end()) {
    it->second = true;
    return;
  }
  if (db_ && !sqlite3_get_autocommit(db_)) {
    int rc = sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) fail(rc, "ROLLBACK");
  }
}

bool Conn::in_transaction() const { return db_ && !sqlite3_get_autocommit(db_); }

Batch::Batch(Conn& c) : c_(c) {
  if (held(c_)) throw std::logic_error("a batch is already open on this connection");
  c_.commit();
  c_.execute("BEGIN IMMEDIATE");
  batches[&c_] = false;
}

Batch::~Batch() {
  if (done_) return;
  batches.erase(&c_);
  try {
    c_.rollback();
  } catch (const std::exception& e) {
    // A destructor cannot pass the failure on; closing the connection rolls back too.
    std::fprintf(stderr, "batch rollback failed: %s\n", e.what());
  }
}

void Batch::commit() {
  done_ = true;
  bool undone = batches[&c_];
  batches.erase(&c_);
  if (undone) {
    c_.rollback();
    throw std::logic_error("an operation of the batch rolled back; nothing was kept");
  }
  c_.commit();
}
int64_t Conn::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
int64_t Conn::changes() const { return sqlite3_changes64(db_); }

std::vector<std::string> Conn::columns(std::string_view table) {
  // PRAGMA arguments cannot be bound; table_xinfo via the table-valued form can.
  std::vector<std::string> out;
  for (const Row& r : all("SELECT name FROM pragma_table_info(?)", {std::string(table)}))
    out.push_back(r.str("name"));
  return out;
}

bool Conn::table_exists(std::string_view table) {
  return one("SELECT 1 FROM sqlite_master WHERE type='table' AND name=?", {std::string(table)})
      .has_value();
}

// ---- connect ------------------------------------------------------------

Conn connect(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_directory(DATA, ec)) {
    if (!fs::create_directory(DATA, ec) && !fs::is_directory(DATA)) {
      throw fs::filesystem_error("cannot create the data folder", DATA, ec);
    }
    // The data folder holds secrets: owner only.
    fs::permissions(DATA, fs::perms::owner_all, fs::perm_options::replace, ec);
  }
  fs::path file = path.empty() ? active_path() : path;
  make_private(file);
  std::string key = file.string();
  auto lock = prepare_lock(key);
  std::lock_guard<std::mutex> g(*lock);
  bool needs;
  {
    std::lock_guard<std::mutex> r(ready_mu);
    needs = !ready.count(key) || !fs::exists(file, ec);
  }
  Conn conn(file);
  if (needs) {
    prepare(conn);  // on failure conn closes and rolls back; the key stays out
    std::lock_guard<std::mutex> r(ready_mu);
    ready.insert(key);
  }
  return conn;
}

void reset() { forget(DB_PATH); }

void forget(const fs::path& path) {
  std::lock_guard<std::mutex> r(ready_mu);
  ready.erase(path.string());
}

// ---- Settings and the ledger counter ------------------------------------

std::optional<std::string> get_setting(Conn& conn, std::string_view key) {
  auto row = conn.one("SELECT value FROM settings WHERE key=?", {std::string(key)});
  if (!row || (*row)[0].is_null()) return std::nullopt;
  return row->str("value");
}

std::optional<std::string> get_setting(Conn& conn, std::string_view key, std::string dflt) {
  auto row = conn.one("SELECT value FROM settings WHERE key=?", {std::string(key)});
  if (!row) return dflt;
  if ((*row)[0].is_null()) return std::nullopt;
  return row->str("value");
}

void set_setting(Conn& conn, std::string_view key, const json& value) {
  json text;
  if (value.is_null()) {
    text = nullptr;
  } else if (value.is_string()) {
    text = value;
  } else if (value.is_boolean()) {
    text = value.get<bool>() ? "True" : "False";
  } else {
    text = value.dump();
  }
  conn.execute("INSERT OR REPLACE INTO settings VALUES(?,?)", {std::string(key), text});
}

double getf(Conn& conn, std::string_view key, double dflt) {
  auto v = get_setting(conn, key);
  if (!v) return dflt;
  return checks::decimal(*v).value_or(dflt);
}

int64_t ledger_rev(Conn& conn) {
  auto row = conn.one("SELECT n FROM ledger_rev");
  if (!row || (*row)[0].is_null()) return 0;
  return row->integer("n");
}

void bump_rev(Conn& conn, bool follow) {
  rebuild::note_ledger_at(DB_PATH.string(), ledger_rev(conn));
  conn.execute("UPDATE ledger_rev SET n=n+1");
  if (follow) jobs::request({"rebuild"});
}

}  // namespace db
