// The whole database as one file, and its restore.
#include <fcntl.h>
#include <sys/stat.h>
#include <lzma.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "cloud/devsync.hpp"
#include "core/cache.hpp"
#include "core/db_disk.hpp"
#include "core/jobs.hpp"
#include "core/lifecycle.hpp"
#include "exports/exporter.hpp"
#include "history/rebuild.hpp"
#include "text/i18n.hpp"

namespace exporter {

namespace {

constexpr std::string_view XZ_MAGIC("\xFD" "7zXZ\0", 6);
constexpr std::string_view SQLITE_MAGIC("SQLite format 3\0", 16);

// Deletes the file and its companions when the scope ends, however it ends.
struct TempFile {
  fs::path path;
  explicit TempFile(fs::path p) : path(std::move(p)) {}
  ~TempFile() { db::remove_db(path); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
};

[[noreturn]] void sqlite_fail(sqlite3* d, int rc) {
  throw db::Error(rc, d ? sqlite3_errmsg(d) : sqlite3_errstr(rc));
}

// Every page of `src`'s main database into `dst` in one backup step; a busy
// or locked source is waited out a quarter second at a time.
void backup_all(db::Conn& src, db::Conn& dst) {
  sqlite3_backup* b = sqlite3_backup_init(dst.raw(), "main", src.raw(), "main");
  if (!b) sqlite_fail(dst.raw(), sqlite3_extended_errcode(dst.raw()));
  int rc;
  for (;;) {
    rc = sqlite3_backup_step(b, -1);
    if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  int fin = sqlite3_backup_finish(b);
  if (rc != SQLITE_DONE) throw db::Error(rc, sqlite3_errstr(rc));
  if (fin != SQLITE_OK) sqlite_fail(dst.raw(), fin);
}

// SQL "key IN (?,?,...)" over every entry of IDENTITY, repeats included.
std::pair<std::string, db::Params> identity_in() {
  std::string sql = "key IN (";
  db::Params ps;
  for (auto k : IDENTITY) {
    sql += ps.empty() ? "?" : ",?";
    ps.emplace_back(std::string(k));
  }
  return {sql + ")", ps};
}

// Opens a file of unknown origin so that nothing stored in it can run code
// of ours: no schema writes, no functions with side effects from its views
// or triggers.
void defend(db::Conn& c) {
  int on = 0;
  sqlite3_db_config(c.raw(), SQLITE_DBCONFIG_DEFENSIVE, 1, &on);
  sqlite3_db_config(c.raw(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, &on);
  c.execute("PRAGMA trusted_schema=OFF");
}

void copy_db(const fs::path& src, const fs::path& dst) {
  db::Conn s(src, db::Conn::Mode::ReadOnly);
  defend(s);
  db::Conn d(dst);  // declared last: closed first
  backup_all(s, d);
}

void replace(const fs::path& path) { copy_db(path, db::DB_PATH); }

// Tests spoil the replaced file through this, so the check after replacing
// can be seen to fail. Guarded by hook_mu.
std::mutex hook_mu;
std::function<void()> after_replace_hook;

void after_replace() {
  std::function<void()> f;
  {
    std::lock_guard<std::mutex> g(hook_mu);
    f = after_replace_hook;
  }
  if (f) f();
}

bool verify() {
  try {
    db::Conn c(db::DB_PATH);
    json ok = c.scalar("PRAGMA integrity_check");
    json ver = c.scalar("PRAGMA user_version");
    return ok.is_string() && ok.get<std::string>() == "ok" && ver.is_number_integer() &&
           ver.get<int64_t>() == db::DB_VERSION;
  } catch (const std::exception&) {
    return false;
  }
}

void forget() {
  db::reset();
  cache::reset();
  rebuild::forget_checked();
  cache::bump();
  jobs::forget_tried();
}

// The identity settings of this install, read from the live file.
std::vector<std::pair<std::string, json>> live_identity() {
  std::vector<std::pair<std::string, json>> kept;
  auto [in, ps] = identity_in();
  db::Conn live(db::DB_PATH, db::Conn::Mode::ReadOnly);
  sqlite3_busy_timeout(live.raw(), 5000);
  std::set<std::string> seen;
  for (const auto& r : live.all("SELECT key, value FROM settings WHERE " + in, ps))
    if (seen.insert(r.str("key")).second) kept.emplace_back(r.str("key"), r["value"]);
  return kept;
}

void keep_key(db::Conn& c) {
  std::vector<std::pair<std::string, json>> kept;
  bool read = true;
  try {
    kept = live_identity();
  } catch (const db::Error&) {
    read = false;
  }
  auto [in, ps] = identity_in();
  // The file's own identity rows never survive, whatever the live file says.
  c.execute("DELETE FROM settings WHERE " + in, ps);
  if (read)
    for (const auto& [k, v] : kept) c.execute("INSERT INTO settings(key, value) VALUES(?, ?)", {k, v});
  c.commit();
}

// What books itself becomes this device's.
void take_over(db::Conn& c, const std::string& node) {
  c.execute("UPDATE money_rules SET node=? WHERE node IS NOT ?", {node, node});
  c.execute("UPDATE debts SET auto_node=? WHERE auto_from IS NOT NULL AND auto_node IS NOT ?", {node, node});
  for (const auto& r : c.all("SELECT account_id, data FROM ret_plans WHERE country='US' AND data IS NOT NULL")) {
    json data = json::parse(r.str("data"), nullptr, false);
    if (!data.is_object() || !data.contains("pay") || !data["pay"].is_object()) continue;
    json& pay = data["pay"];
    if (!pay.contains("auto") || !pay["auto"].is_object()) continue;
    json& a = pay["auto"];
    if (a.contains("node") && a["node"] != node) {
      a["node"] = node;
      c.execute("UPDATE ret_plans SET data=? WHERE account_id=?", {db::json_text(data), r["account_id"]});
    }
  }
}

void this_device(db::Conn& c) {
  devsync::strip(c);
  std::string node;
  try {
    db::Conn live(db::DB_PATH, db::Conn::Mode::ReadOnly);
    sqlite3_busy_timeout(live.raw(), 5000);
    json v = live.scalar("SELECT value FROM settings WHERE key='sync_node'");
    if (v.is_string()) node = v.get<std::string>();
  } catch (const db::Error&) {
    node.clear();
  }
  if (!node.empty()) c.execute("INSERT OR REPLACE INTO settings(key, value) VALUES('sync_node', ?)", {node});
  take_over(c, devsync::node(c));
  c.commit();
}

// Brings the working copy up to this version with this install's identity,
// in rollback mode and with the live file's page size. Views and triggers of
// the file go before anything could run them.
void bring_up(const fs::path& work) {
  const std::string failed = i18n::t("This file could not be brought up to date and was not restored");
  int live_page = 0;
  try {
    db::Conn live(db::DB_PATH, db::Conn::Mode::ReadOnly);
    json ps = live.scalar("PRAGMA page_size");
    if (ps.is_number_integer()) live_page = static_cast<int>(ps.get<int64_t>());
  } catch (const db::Error&) {
    live_page = 0;  // no live file yet: the copy keeps its own size
  }
  try {
    db::Conn c(work);
    defend(c);
    std::vector<std::pair<std::string, std::string>> objs;
    for (const auto& r : c.all("SELECT name, type FROM sqlite_master WHERE type IN ('trigger','view')"))
      objs.emplace_back(r.str("name"), r.str("type"));
    for (const auto& [name, type] : objs)
      c.execute(std::string(type == "view" ? "DROP VIEW IF EXISTS " : "DROP TRIGGER IF EXISTS ") + db::ident(name));
    db::prepare(c);
    keep_key(c);
    this_device(c);
    json ok = c.scalar("PRAGMA integrity_check");
    if (!ok.is_string() || ok.get<std::string>() != "ok") throw ExportError(failed);
    c.scalar("PRAGMA wal_checkpoint(TRUNCATE)");
    c.scalar("PRAGMA journal_mode=DELETE");
    // Copying pages into a live file in WAL mode needs equal page sizes.
    json own = c.scalar("PRAGMA page_size");
    if (live_page > 0 && own.is_number_integer() && own.get<int64_t>() != live_page) {
      c.execute("PRAGMA page_size=" + std::to_string(live_page));
      c.execute("VACUUM");
    }
  } catch (const ExportError&) {
    throw;
  } catch (const db::Error& e) {
    if (db::is_full(e)) throw;
    throw ExportError(failed);
  } catch (const db::NewerDatabase&) {
    throw ExportError(failed);
  }
}

// Gives the working copy the live file's text encoding field. A field that
// differs only in bits SQLite ignores is rewritten; text kept in another
// encoding is refused, since copying its pages would garble every text.
void same_encoding(const fs::path& work) {
  uint32_t live = db::encoding_field(db::DB_PATH).value_or(1);
  if (db::encoding_field(work) == live) return;
  if (!db::mend_encoding(work, live))
    throw ExportError(i18n::t("This file keeps its text in another encoding than Vorn's data, so it was not restored"));
}

json load(const fs::path& path, std::string_view reason) {
  int64_t entries = detail::check(path.string());
  lifecycle::exclusive hold;
  TempFile work(db::make_temp_db());
  copy_db(path, work.path);
  same_encoding(work.path);
  bring_up(work.path);
  std::optional<std::string> backup = db::backup(reason);
  bool ok = false;
  try {
    replace(work.path);
    after_replace();
    if (!verify()) {
      if (backup) {
        auto [file, temporary] = db::backup_file(*backup);
        try {
          replace(file);
        } catch (...) {
          if (temporary) db::remove_db(file);
          throw;
        }
        if (temporary) db::remove_db(file);
      }
      throw ExportError(backup ? i18n::t("The restored data did not pass its check, so your previous data was put back")
                               : i18n::t("The restored data did not pass its check, and there was no earlier data "
                                         "to put back"));
    }
    ok = true;
  } catch (...) {
    forget();
    throw;
  }
  forget();
  if (ok) db::connect().close();
  return json{{"ok", true}, {"backup", backup ? json(*backup) : json(nullptr)}, {"entries", entries}};
}

// The xz stream's unpacked bytes go straight to disk, so the cap bounds the
// file and not our memory.
class FdOut {
 public:
  explicit FdOut(const std::string& p) : fd_(::open(p.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC)) {
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "open " + p);
    ::fchmod(fd_, 0600);
  }
  ~FdOut() {
    if (fd_ >= 0) ::close(fd_);
  }
  FdOut(const FdOut&) = delete;
  FdOut& operator=(const FdOut&) = delete;
  void write(const uint8_t* p, size_t n) {
    while (n > 0) {
      ssize_t w = ::write(fd_, p, n);
      if (w < 0) {
        if (errno == EINTR) continue;
        throw std::system_error(errno, std::generic_category(), "write");
      }
      p += w;
      n -= static_cast<size_t>(w);
    }
  }
  void close() {
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) throw std::system_error(errno, std::generic_category(), "close");
  }

 private:
  int fd_;
};

// The unpacked size that the index of the one xz stream filling `raw`
// declares; nullopt when `raw` is not exactly one stream with a readable
// index (bytes after it, several streams, damage).
std::optional<uint64_t> declared_size(std::string_view raw) {
  if (raw.size() < 2 * LZMA_STREAM_HEADER_SIZE) return std::nullopt;
  const auto* end = reinterpret_cast<const uint8_t*>(raw.data()) + raw.size();
  lzma_stream_flags footer;
  if (lzma_stream_footer_decode(&footer, end - LZMA_STREAM_HEADER_SIZE) != LZMA_OK) return std::nullopt;
  if (footer.backward_size > raw.size() - 2 * LZMA_STREAM_HEADER_SIZE) return std::nullopt;
  lzma_index* idx = nullptr;
  uint64_t memlimit = uint64_t{64} << 20;
  size_t pos = 0;
  const uint8_t* in = end - LZMA_STREAM_HEADER_SIZE - footer.backward_size;
  if (lzma_index_buffer_decode(&idx, &memlimit, nullptr, in, &pos, static_cast<size_t>(footer.backward_size)) !=
      LZMA_OK)
    return std::nullopt;
  std::optional<uint64_t> n;
  if (lzma_index_file_size(idx) == raw.size()) n = lzma_index_uncompressed_size(idx);
  lzma_index_end(idx, nullptr);
  return n;
}

}  // namespace

std::string stamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M", &tm);
  return buf;
}

std::string database_bytes() {
  TempFile tmp(db::make_temp_db());
  {
    db::Conn live(db::DB_PATH, db::Conn::Mode::ReadOnly);
    db::Conn out(tmp.path);  // declared last: closed first
    backup_all(live, out);
    out.scalar("PRAGMA journal_mode=DELETE");
    out.scalar("PRAGMA secure_delete=ON");
    auto [in, ps] = identity_in();
    out.execute("DELETE FROM settings WHERE " + in, ps);
    devsync::strip(out);
    out.commit();
    out.execute("VACUUM");
  }
  std::optional<std::string> bytes = db::read_file(tmp.path);
  if (!bytes) throw std::runtime_error("cannot read the export copy");
  return std::move(*bytes);
}

json restore_bytes(std::string_view raw) {
  TempFile upload(db::make_temp_db());
  if (raw.substr(0, XZ_MAGIC.size()) == XZ_MAGIC) {
    detail::unpack_xz(raw, upload.path.string());
    std::optional<std::string> head;
    char buf[16] = {};
    {
      int fd = ::open(upload.path.c_str(), O_RDONLY | O_CLOEXEC);
      ssize_t got = fd >= 0 ? ::read(fd, buf, sizeof buf) : -1;
      if (fd >= 0) ::close(fd);
      if (got == static_cast<ssize_t>(sizeof buf)) head = std::string(buf, sizeof buf);
    }
    if (!head || *head != SQLITE_MAGIC)
      throw ExportError(i18n::t(
          "This file is not a Vorn export or backup (choose the .db file made by Export everything)"));
  } else {
    if (raw.substr(0, SQLITE_MAGIC.size()) != SQLITE_MAGIC)
      throw ExportError(i18n::t(
          "This file is not a Vorn export or backup (choose the .db file made by Export everything)"));
    FdOut out(upload.path.string());
    out.write(reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
    out.close();
  }
  return load(upload.path, "pre-restore");
}

json restore_backup(std::string_view name) {
  std::pair<fs::path, bool> got;
  try {
    got = db::backup_file(name);
  } catch (const ExportError&) {
    throw;
  } catch (const checks::Refusal& e) {
    throw ExportError(e.what());
  }
  auto [file, temporary] = got;
  try {
    json r = load(file, "pre-restore");
    if (temporary) db::remove_db(file);
    return r;
  } catch (...) {
    if (temporary) db::remove_db(file);
    throw;
  }
}

namespace detail {

namespace {
// The ledger's columns (with the stored balances') that hold numbers, as this
// program's own tables declare them, not as a file's may: (table, column).
std::vector<std::pair<std::string, std::string>> number_columns() {
  static const std::vector<std::pair<std::string, std::string>> cols = [] {
    std::vector<std::pair<std::string, std::string>> out;
    auto numeric = [](std::string_view type) { return type.starts_with("REAL") || type.starts_with("INTEGER"); };
    auto ledger = [](std::string_view t) {
      return t == "balances" || std::find(db::LEDGER_TABLES.begin(), db::LEDGER_TABLES.end(), t) != db::LEDGER_TABLES.end();
    };
    for (const auto& def : db::TABLES) {
      if (!ledger(def.name)) continue;
      std::string_view sql = def.sql;
      size_t open = sql.find('('), close = sql.rfind(')');
      if (open == std::string_view::npos || close == std::string_view::npos) continue;
      std::string_view body = sql.substr(open + 1, close - open - 1);
      int depth = 0;
      size_t from = 0;
      for (size_t i = 0; i <= body.size(); ++i) {
        char c = i < body.size() ? body[i] : ',';
        if (c == '(') ++depth;
        if (c == ')') --depth;
        if (c != ',' || depth != 0) continue;
        std::string_view piece = body.substr(from, i - from);
        from = i + 1;
        while (!piece.empty() && piece.front() == ' ') piece.remove_prefix(1);
        size_t sp = piece.find(' ');
        if (sp == std::string_view::npos) continue;
        std::string_view name = piece.substr(0, sp), type = piece.substr(sp + 1);
        // "id INTEGER PRIMARY KEY" holds the row number, never anything else.
        if (numeric(type) && !type.starts_with("INTEGER PRIMARY KEY"))
          out.emplace_back(std::string(def.name), std::string(name));
      }
    }
    for (const auto& m : db::MIGRATIONS)
      if (ledger(m.table) && numeric(m.decl)) out.emplace_back(std::string(m.table), std::string(m.column));
    return out;
  }();
  return cols;
}
}  // namespace

void set_after_replace(std::function<void()> f) {
  std::lock_guard<std::mutex> g(hook_mu);
  after_replace_hook = std::move(f);
}

int64_t check(const std::string& path) {
  std::set<std::string> tables;
  int64_t fmt = 0;
  bool sound = false;
  int64_t entries = 0;
  std::optional<std::pair<std::string, std::string>> wrong;  // table and column
  try {
    db::Conn c(path, db::Conn::Mode::ReadOnly);
    defend(c);
    for (const auto& r : c.all("SELECT name FROM sqlite_master WHERE type='table'")) tables.insert(r.str("name"));
    json v = c.scalar("PRAGMA user_version");
    fmt = v.is_number_integer() ? v.get<int64_t>() : 0;
    json ok = c.scalar("PRAGMA integrity_check");
    sound = ok.is_string() && ok.get<std::string>() == "ok";
    bool all = true;
    for (const char* t : REQUIRED) all = all && tables.count(t);
    if (all) entries = c.scalar("SELECT (SELECT COUNT(*) FROM trades)+(SELECT COUNT(*) FROM balances)").get<int64_t>();
    // Text or bytes where the ledger keeps a number: every page that reads
    // the row would fail.
    if (sound)
      for (const auto& [table, column] : number_columns()) {
        if (!tables.count(table) ||
            !c.scalar("SELECT COUNT(*) FROM pragma_table_info(?) WHERE name=?", {table, column}).get<int64_t>())
          continue;
        if (c.scalar("SELECT EXISTS(SELECT 1 FROM " + db::ident(table) + " WHERE typeof(" + db::ident(column) +
                     ") NOT IN ('integer','real','null'))") == 1) {
          wrong = std::make_pair(table, column);
          break;
        }
      }
  } catch (const db::Error&) {
    throw ExportError(i18n::t("This file is damaged or is not a Vorn export or backup"));
  }
  for (const char* t : REQUIRED)
    if (!tables.count(t)) throw ExportError(i18n::t("This file is not a Vorn export or backup"));
  if (!sound) throw ExportError(i18n::t("This file is damaged and cannot be restored"));
  if (fmt > db::DB_VERSION) throw ExportError(db::newer_message(static_cast<int>(fmt)));
  if (wrong)
    throw ExportError(i18n::t("This file holds something other than a number in the column {column} of the table "
                              "{table}, so it was not restored",
                              {{"table", wrong->first}, {"column", wrong->second}}));
  return entries;
}

void unpack_xz(std::string_view raw, const std::string& dst, uint64_t cap) {
  const std::string damaged = i18n::t("This backup file is damaged and could not be unpacked");
  auto too_big = [] {
    return ExportError(i18n::t(
        "This backup unpacks to more than {gb} GB, far more than any Vorn database; it was not restored",
        {{"gb", MAX_UNPACKED >> 30}}));
  };
  // A stream that says so itself is refused before a byte reaches the disk;
  // the count below still holds one whose index is silent or lies.
  if (std::optional<uint64_t> n = declared_size(raw); n && *n > cap) throw too_big();
  lzma_stream s = LZMA_STREAM_INIT;
  struct End {
    lzma_stream* s;
    ~End() { lzma_end(s); }
  } end{&s};
  if (lzma_stream_decoder(&s, UINT64_MAX, 0) != LZMA_OK) throw std::bad_alloc();
  FdOut out(dst);
  s.next_in = reinterpret_cast<const uint8_t*>(raw.data());
  s.avail_in = raw.size();
  std::vector<uint8_t> buf(1 << 20);
  uint64_t total = 0;
  for (;;) {
    size_t room = static_cast<size_t>(std::min<uint64_t>(buf.size(), cap - total));
    if (room == 0) {
      // At the cap: one more byte out means the stream is larger than allowed.
      uint8_t probe;
      s.next_out = &probe;
      s.avail_out = 1;
      lzma_ret rc = lzma_code(&s, LZMA_FINISH);
      if (rc == LZMA_STREAM_END && s.avail_out == 1) break;
      if (s.avail_out == 0) throw too_big();
      throw ExportError(damaged);
    }
    s.next_out = buf.data();
    s.avail_out = room;
    lzma_ret rc = lzma_code(&s, LZMA_FINISH);
    size_t got = room - s.avail_out;
    total += got;
    out.write(buf.data(), got);
    if (rc == LZMA_STREAM_END) break;
    if (rc == LZMA_OK) continue;
    if (rc == LZMA_BUF_ERROR && s.avail_in == 0) throw ExportError(damaged);  // cut short
    if (rc == LZMA_MEM_ERROR) throw std::bad_alloc();
    throw ExportError(damaged);
  }
  out.close();
}

}  // namespace detail

}  // namespace exporter
