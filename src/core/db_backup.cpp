// Dated backups of the person's database, their packing, and the recognition
// of a damaged file.
#include <fcntl.h>
#include <signal.h>
#include <lzma.h>
#include <openssl/evp.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <system_error>
#include <thread>

#include "core/db.hpp"
#include "core/db_disk.hpp"
#include "text/i18n.hpp"
#include "core/regex.hpp"

namespace db {

const std::array<BackupReason, 9> REASONS = {{
    {"manual", i18n::N("on request")},
    {"pre-import", i18n::N("before an import")},
    {"pre-restore", i18n::N("before a restore")},
    {"pre-erase", i18n::N("before erasing")},
    {"weekly", i18n::N("weekly, automatic")},
    {"pre-merge", i18n::N("before merging cards")},
    {"pre-fund-move", i18n::N("before moving money into a fund")},
    {"pre-fund-move-undo", i18n::N("before undoing a move into a fund")},
    {"pre-code-change", i18n::N("before changing a holding's code")},
}};

namespace {

using namespace std::chrono;

constexpr size_t CHUNK = 1048576;
constexpr std::string_view UNCHECKED = "-unchecked";

// Taking, packing, pruning and deleting copies all hold this lock, so the
// background packer never picks up a copy that is still being written and two
// copies of one second never claim the same name. Also guards pack_failed.
std::mutex backup_mu;
// Guarded by backup_mu. Full paths of plain copies whose background packing
// failed in this run; not tried again until the program restarts.
std::set<std::string> pack_failed;

// Guarded by clock_mu. The tests' fixed local time, if any.
std::mutex clock_mu;
std::optional<LocalTime> fixed_clock;

LocalTime now_local() {
  {
    std::lock_guard<std::mutex> g(clock_mu);
    if (fixed_clock) return *fixed_clock;
  }
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return local_days{year{tm.tm_year + 1900} / month{unsigned(tm.tm_mon + 1)} / day{unsigned(tm.tm_mday)}} +
         hours{tm.tm_hour} + minutes{tm.tm_min} + seconds{tm.tm_sec};
}

struct Parts {
  year_month_day ymd;
  hh_mm_ss<seconds> hms;
};

Parts split(LocalTime t) {
  auto d = floor<days>(t);
  return {year_month_day{d}, hh_mm_ss<seconds>{t - d}};
}

// "%Y%m%d-%H%M%S"
std::string stamp_text(LocalTime t) {
  Parts p = split(t);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02u%02u-%02d%02d%02d", int(p.ymd.year()), unsigned(p.ymd.month()),
                unsigned(p.ymd.day()), int(p.hms.hours().count()), int(p.hms.minutes().count()),
                int(p.hms.seconds().count()));
  return buf;
}

// ISO 8601 to the minute, the form the page shows.
std::string minute_text(LocalTime t) {
  Parts p = split(t);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d", int(p.ymd.year()), unsigned(p.ymd.month()),
                unsigned(p.ymd.day()), int(p.hms.hours().count()), int(p.hms.minutes().count()));
  return buf;
}

bool is_backup_name(std::string_view name) {
  bool prefix = std::any_of(BACKUP_PREFIX.begin(), BACKUP_PREFIX.end(),
                            [&](const char* p) { return name.starts_with(p); });
  bool ending = std::any_of(BACKUP_EXT.begin(), BACKUP_EXT.end(),
                            [&](const char* e) { return name.ends_with(e); });
  return prefix && ending;
}

// A code is written into a file name, so it is held to the name's own
// alphabet; a code ending "-unchecked" would read back as a failed copy.
void check_reason(std::string_view reason) {
  bool ok = !reason.empty() &&
            std::all_of(reason.begin(), reason.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; }) &&
            !reason.ends_with(UNCHECKED);
  if (!ok)
    throw std::invalid_argument("a backup reason is lower-case letters a-z and hyphens, not ending in " +
                                std::string(UNCHECKED) + "; got \"" + std::string(reason) + "\"");
}

[[noreturn]] void fail_errno(const std::string& what, const fs::path& p) {
  throw fs::filesystem_error(what, p, std::error_code(errno, std::generic_category()));
}

// An owned POSIX file descriptor.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd& operator=(Fd&&) = delete;
  int get() const { return fd_; }
  void close(const fs::path& p) {
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) fail_errno("close", p);
  }

 private:
  int fd_;
};

Fd open_read(const fs::path& p) {
  Fd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) fail_errno("open", p);
  return fd;
}

// Opens `p` for writing, owner-only even when it existed with other rights.
Fd open_write(const fs::path& p) {
  Fd fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (fd.get() < 0) fail_errno("open", p);
  if (::fchmod(fd.get(), 0600) != 0) fail_errno("chmod", p);
  return fd;
}

void write_all(int fd, const uint8_t* data, size_t n, const fs::path& p) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      fail_errno("write", p);
    }
    data += w;
    n -= static_cast<size_t>(w);
  }
}

// Reads up to `n` bytes; 0 at the end of the file.
size_t read_some(int fd, uint8_t* buf, size_t n, const fs::path& p) {
  for (;;) {
    ssize_t r = ::read(fd, buf, n);
    if (r >= 0) return static_cast<size_t>(r);
    if (errno != EINTR) fail_errno("read", p);
  }
}

// A new owner-only temporary file whose name ends in ".db"; its descriptor.
// The process id in the name tells the next start whose copy it is.
std::pair<fs::path, Fd> temp_db() {
  std::string tmpl = (fs::temp_directory_path() / ("vorn-" + std::to_string(::getpid()) + "-XXXXXX.db")).string();
  int fd = ::mkstemps(tmpl.data(), 3);
  if (fd < 0) fail_errno("mkstemps", tmpl);
  return {fs::path(tmpl), Fd(fd)};
}

// Removes an SQLite file with the side files a connection may leave beside it.
void remove_db_files(const fs::path& p) {
  std::error_code ec;
  for (const char* side : {"", "-journal", "-wal", "-shm"}) {
    fs::path f = p;
    f += side;
    fs::remove(f, ec);  // best effort: the file may never have existed
  }
}

void fsync_folder(const fs::path& folder) {
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0 || ::fsync(fd.get()) != 0) fail_errno("fsync", folder);
}

class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
  }
  ~Sha256() { EVP_MD_CTX_free(ctx_); }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(const uint8_t* p, size_t n) {
    if (EVP_DigestUpdate(ctx_, p, n) != 1) throw std::runtime_error("SHA-256 failed");
  }
  std::string digest() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_DigestFinal_ex(ctx_, md, &n) != 1) throw std::runtime_error("SHA-256 failed");
    return std::string(reinterpret_cast<char*>(md), n);
  }

 private:
  EVP_MD_CTX* ctx_;
};

class Lzma {
 public:
  Lzma() = default;
  ~Lzma() { lzma_end(&s); }
  Lzma(const Lzma&) = delete;
  Lzma& operator=(const Lzma&) = delete;
  lzma_stream s = LZMA_STREAM_INIT;
};

[[noreturn]] void lzma_fail(lzma_ret rc) {
  if (rc == LZMA_MEM_ERROR) throw std::bad_alloc();
  throw std::runtime_error("xz error " + std::to_string(static_cast<int>(rc)));
}

// Threads for packing and unpacking: a copy of a large ledger is packed
// while the person waits, and xz's blocks are independent. Fewer threads
// when they would together need more than XZ_MEMORY.
constexpr uint64_t XZ_MEMORY = 268435456;
uint32_t xz_threads() { return std::clamp<uint32_t>(std::thread::hardware_concurrency(), 1, 8); }

// Packs the file `from` into `p` as one xz stream with the SHA-256 check,
// forced to disk, chunk by chunk so a large file is never held whole; feeds
// every plain chunk to `seen` as it goes.
void write_xz(const fs::path& p, const fs::path& from, int preset,
              const std::function<void(const uint8_t*, size_t)>& seen) {
  Lzma z;
  lzma_mt mt{};
  mt.preset = static_cast<uint32_t>(preset);
  mt.check = LZMA_CHECK_SHA256;
  for (mt.threads = xz_threads(); mt.threads > 1; --mt.threads)
    if (lzma_stream_encoder_mt_memusage(&mt) <= XZ_MEMORY) break;
  lzma_ret rc = mt.threads > 1 ? lzma_stream_encoder_mt(&z.s, &mt)
                               : lzma_easy_encoder(&z.s, mt.preset, LZMA_CHECK_SHA256);
  if (rc != LZMA_OK) lzma_fail(rc);
  Fd in = open_read(from);
  Fd fd = open_write(p);
  std::vector<uint8_t> buf(CHUNK), out(CHUNK);
  bool end = false;
  for (;;) {
    if (z.s.avail_in == 0 && !end) {
      size_t n = read_some(in.get(), buf.data(), buf.size(), from);
      seen(buf.data(), n);
      z.s.next_in = buf.data();
      z.s.avail_in = n;
      end = n == 0;
    }
    z.s.next_out = out.data();
    z.s.avail_out = out.size();
    rc = lzma_code(&z.s, end ? LZMA_FINISH : LZMA_RUN);
    write_all(fd.get(), out.data(), out.size() - z.s.avail_out, p);
    if (rc == LZMA_STREAM_END) break;
    if (rc != LZMA_OK) lzma_fail(rc);
  }
  if (::fsync(fd.get()) != 0) fail_errno("fsync", p);
  fd.close(p);
}

// Streams the unpacked bytes of the xz file `p` into `sink`, chunk by chunk.
// Throws on a file error or on xz data that does not unpack (its SHA-256
// check included).
void unpack(const fs::path& p, const std::function<void(const uint8_t*, size_t)>& sink) {
  Lzma z;
  lzma_mt mt{};
  mt.threads = xz_threads();
  mt.flags = LZMA_CONCATENATED;
  mt.memlimit_threading = XZ_MEMORY;  // beyond it, fewer threads, not a failure
  mt.memlimit_stop = UINT64_MAX;
  lzma_ret rc = lzma_stream_decoder_mt(&z.s, &mt);
  if (rc != LZMA_OK) lzma_fail(rc);
  Fd fd = open_read(p);
  std::vector<uint8_t> in(CHUNK), out(CHUNK);
  lzma_action action = LZMA_RUN;
  for (;;) {
    if (z.s.avail_in == 0 && action == LZMA_RUN) {
      size_t n = read_some(fd.get(), in.data(), in.size(), p);
      z.s.next_in = in.data();
      z.s.avail_in = n;
      if (n == 0) action = LZMA_FINISH;
    }
    z.s.next_out = out.data();
    z.s.avail_out = out.size();
    rc = lzma_code(&z.s, action);
    if (size_t n = out.size() - z.s.avail_out) sink(out.data(), n);
    if (rc == LZMA_STREAM_END) return;
    if (rc != LZMA_OK) lzma_fail(rc);
  }
}

// Unpacks `xz` into a new temporary ".db" file; removes it again on failure.
fs::path unpack_to_temp(const fs::path& xz) {
  auto made = temp_db();
  const fs::path& tmp = made.first;
  Fd& fd = made.second;
  try {
    unpack(xz, [&](const uint8_t* p, size_t n) { write_all(fd.get(), p, n, tmp); });
    fd.close(tmp);
  } catch (...) {
    std::error_code ec;
    fs::remove(tmp, ec);
    throw;
  }
  return tmp;
}

// The first column of the first row of a check pragma is "ok".
bool check_ok(Conn& conn, std::string_view pragma) {
  json v = conn.scalar(pragma);
  return v.is_string() && v.get<std::string>() == "ok";
}

void make_folder() {
  fs::create_directories(BACKUPS);
  fs::permissions(BACKUPS, fs::perms::owner_all, fs::perm_options::replace);
}

// Claims the first free stem of this stamp and reason by creating its plain
// file exclusively. A stem is taken while any form of it exists, an unchecked
// copy included, so no copy ever replaces another. Caller holds backup_mu.
std::string claim_stem(const std::string& stamp, std::string_view reason) {
  auto taken = [](const std::string& stem) {
    std::error_code ec;
    for (const char* end : {".db", ".db.xz", "-unchecked.db", ".db.part"})
      if (fs::exists(BACKUPS / (stem + end), ec)) return true;
    return false;
  };
  for (int n = 1;; ++n) {
    std::string stem = "vorn-" + stamp + "-" + std::string(reason) + (n > 1 ? std::to_string(n) : "");
    if (taken(stem)) continue;
    // The copy is made under this name and takes its real one only once it
    // is whole and rid of the sign-in settings: a stop midway leaves no
    // partial file that reads as a backup.
    fs::path dst = BACKUPS / (stem + ".db.part");
    int fd = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      fail_errno("create", dst);
    }
    ::close(fd);
    return stem;
  }
}

// Copies the live file into the empty file `dst`, removes the sign-in
// settings and gives whether the copy passes the integrity check.
bool copy_into(const fs::path& dst) {
  {
    // Rebuilt row by row from one read of the live file, the copy carries
    // none of its free pages or cell gaps, where older secret values may
    // still lie; one pass instead of a page copy and a rebuild.
    Conn live(DB_PATH, Conn::Mode::ReadOnly);
    live.execute("VACUUM INTO ?", {dst.string()});
  }
  Conn copy(dst);
  // A rollback-mode copy opens read-only without leaving WAL side files
  // beside it, and its journal lives in memory so no page holding a secret is
  // written to a journal file. Preparation puts a restored file back in WAL.
  copy.scalar("PRAGMA journal_mode=MEMORY");
  copy.scalar("PRAGMA secure_delete=ON");
  std::string sql = "DELETE FROM settings WHERE key IN (?";
  Params keys{"evds_key"};
  for (const char* k : SIGN_IN) {
    sql += ",?";
    keys.emplace_back(k);
  }
  copy.execute(sql + ")", keys);
  copy.commit();
  return detail::sound(copy);
}

void prune_locked(const std::optional<std::string>& keep) {
  std::map<std::string, int> seen;
  for (const std::string& name : list_backups()) {
    std::string reason = detail::reason_of(name);
    int limit = reason == "weekly" ? KEEP_WEEKLY : KEEP_EACH;
    if (++seen[reason] > limit && (!keep || name != *keep)) {
      std::error_code ec;
      fs::remove(BACKUPS / name, ec);  // a copy that will not go is tried again next time
    }
  }
}

bool listed(std::string_view name) {
  auto names = list_backups();
  return std::find(names.begin(), names.end(), name) != names.end();
}

const regex::Pattern& reason_pattern() {
  static const regex::Pattern re(R"(^(?:vorn|tesk)-\d{8}-\d{6}-([a-z-]+?)\d*(-unchecked)?\.db(\.xz)?$)",
                                 PCRE2_DOLLAR_ENDONLY);
  return re;
}

bool contains_nocase(std::string_view hay, std::string_view needle) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end(),
                     [&](char a, char b) { return lower(a) == lower(b); }) != hay.end();
}

}  // namespace

fs::path make_temp_db() { return temp_db().first; }

int clean_leftovers() {
  static const regex::Pattern named(R"(^vorn-([0-9]{1,9})-[A-Za-z0-9]{6}\.db(?:-journal|-wal|-shm)?$)",
                                    PCRE2_DOLLAR_ENDONLY);
  // Made before copies carried their process id: gone once surely unused.
  static const regex::Pattern unnamed(R"(^vorn-[A-Za-z0-9]{6}\.db(?:-journal|-wal|-shm)?$)", PCRE2_DOLLAR_ENDONLY);
  int gone = 0;
  auto sweep = [&](const fs::path& folder, const std::function<bool(const fs::directory_entry&)>& left) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      std::error_code fe;
      if (!it->is_regular_file(fe) || !left(*it)) continue;
      if (fs::remove(it->path(), fe)) ++gone;  // one that will not go is tried at the next start
    }
  };
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (!ec) {
    const auto day_ago = fs::file_time_type::clock::now() - std::chrono::hours(24);
    sweep(tmp, [&](const fs::directory_entry& e) {
      std::string name = e.path().filename().string();
      if (auto m = named.search(name)) {
        long pid = std::stol(m->group(name, 1));
        // Only a process that is gone: a live one (this one, another running
        // copy, or an unrelated process that got the id) keeps its files.
        return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
      }
      std::error_code te;
      return unnamed.search(name) && e.last_write_time(te) < day_ago && !te;
    });
  }
  sweep(BACKUPS, [](const fs::directory_entry& e) {
    std::string name = e.path().filename().string();
    return name.starts_with("vorn-") &&
           (name.ends_with(".db.xz.part") || name.ends_with(".db.part") || name.ends_with(".db.part-journal"));
  });
  return gone;
}

std::optional<uint32_t> encoding_field(const fs::path& p) {
  Fd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  unsigned char b[4];
  if (::pread(fd.get(), b, sizeof b, 56) != static_cast<ssize_t>(sizeof b)) return std::nullopt;
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]};
}

bool mend_encoding(const fs::path& p, uint32_t field) {
  std::optional<uint32_t> now = encoding_field(p);
  // SQLite reads the low two bits, and 0 as UTF-8.
  auto meaning = [](uint32_t v) { return (v & 3) == 0 ? 1u : (v & 3); };
  if (!now || *now == field || meaning(*now) != meaning(field)) return false;
  {
    // A newer first page may wait in the write-ahead log.
    std::error_code ec;
    fs::path wal = p;
    wal += "-wal";
    if (fs::exists(wal, ec)) {
      Conn c(p);
      c.scalar("PRAGMA wal_checkpoint(TRUNCATE)");
    }
  }
  Fd fd(::open(p.c_str(), O_WRONLY | O_CLOEXEC));
  if (fd.get() < 0) fail_errno("open", p);
  const unsigned char b[4] = {static_cast<unsigned char>(field >> 24), static_cast<unsigned char>(field >> 16),
                              static_cast<unsigned char>(field >> 8), static_cast<unsigned char>(field)};
  if (::pwrite(fd.get(), b, sizeof b, 56) != static_cast<ssize_t>(sizeof b)) fail_errno("write", p);
  if (::fsync(fd.get()) != 0) fail_errno("fsync", p);
  fd.close(p);
  return true;
}

void remove_db(const fs::path& p) noexcept {
  try {
    remove_db_files(p);
  } catch (const std::exception&) {
    // Best effort by contract: a path that cannot even be formed stays.
  }
}

std::string ident(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// ---- Names ------------------------------------------------------------------

std::vector<std::string> list_backups() {
  std::error_code ec;
  if (!fs::exists(BACKUPS, ec)) return {};
  std::vector<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(BACKUPS)) {
    std::string name = e.path().filename().string();
    if (is_backup_name(name) && e.is_regular_file(ec)) names.push_back(std::move(name));
  }
  // Both prefixes are five characters, so what follows is the stamp first.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return std::string_view(a).substr(5) > std::string_view(b).substr(5);
  });
  return names;
}

namespace detail {

std::string reason_of(std::string_view name) {
  auto m = reason_pattern().search(name);
  if (!m) return "";
  std::string reason = m->group(name, 1);
  if (m->took_part(2)) reason += UNCHECKED;
  return reason;
}

std::optional<LocalTime> stamp_of(std::string_view name) {
  if (name.size() < 20) return std::nullopt;
  std::string_view s = name.substr(5, 15);
  int v[6] = {};
  const int at[6] = {0, 4, 6, 9, 11, 13}, len[6] = {4, 2, 2, 2, 2, 2};
  if (s[8] != '-') return std::nullopt;
  for (int i = 0; i < 6; ++i)
    for (int k = 0; k < len[i]; ++k) {
      char c = s[at[i] + k];
      if (c < '0' || c > '9') return std::nullopt;
      v[i] = v[i] * 10 + (c - '0');
    }
  year_month_day ymd{year{v[0]}, month{unsigned(v[1])}, day{unsigned(v[2])}};
  if (!ymd.ok() || v[3] > 23 || v[4] > 59 || v[5] > 59) return std::nullopt;
  return local_days{ymd} + hours{v[3]} + minutes{v[4]} + seconds{v[5]};
}

bool sound(Conn& conn) { return check_ok(conn, "PRAGMA integrity_check"); }

std::optional<fs::path> pack(const fs::path& plain, int preset) {
  fs::path xz = plain;
  xz += ".xz";
  fs::path part = xz;
  part += ".part";
  try {
    Sha256 plain_sum;
    write_xz(part, plain, preset, [&](const uint8_t* p, size_t n) { plain_sum.update(p, n); });
    const std::string want = plain_sum.digest();
    Sha256 h;
    unpack(part, [&](const uint8_t* p, size_t n) { h.update(p, n); });
    if (h.digest() != want) throw std::runtime_error("packed copy does not read back the same");
    fs::rename(part, xz);
    fsync_folder(xz.parent_path());
    fs::remove(plain);
    return xz;
  } catch (const std::exception&) {
    // Packing only saves space: the plain copy stays and is named instead.
    std::error_code ec;
    fs::remove(part, ec);
    return std::nullopt;
  }
}

bool reads(const fs::path& p) noexcept {
  fs::path tmp;
  bool ok = false;
  try {
    fs::path file = p;
    if (p.string().ends_with(".xz")) file = tmp = unpack_to_temp(p);
    Conn c(file, Conn::Mode::ReadOnly);
    sqlite3_busy_timeout(c.raw(), 5000);
    // SQLite reads an empty or truncated file as an empty database that
    // passes every check; restoring it would lose everything.
    json pages = c.scalar("PRAGMA page_count");
    ok = pages.is_number_integer() && pages.get<int64_t>() > 0 && check_ok(c, "PRAGMA quick_check");
  } catch (const std::exception&) {
    ok = false;  // unreadable, not xz, not a database: not a good backup
  }
  if (!tmp.empty()) remove_db_files(tmp);
  return ok;
}

void set_backup_clock(std::optional<LocalTime> t) {
  std::lock_guard<std::mutex> g(clock_mu);
  fixed_clock = t;
}

}  // namespace detail

// ---- Taking, packing, pruning -------------------------------------------------

std::optional<std::string> backup(std::string_view reason, int preset) {
  check_reason(reason);
  std::lock_guard<std::mutex> g(backup_mu);
  std::error_code ec;
  if (!fs::exists(DB_PATH, ec)) return std::nullopt;
  make_folder();
  std::string stem = claim_stem(stamp_text(now_local()), reason);
  fs::path part = BACKUPS / (stem + ".db.part");
  bool ok;
  try {
    ok = copy_into(part);
  } catch (...) {
    // No file in the folder may keep the sign-in settings.
    remove_db_files(part);
    throw;
  }
  std::string name = ok ? stem + ".db" : stem + "-unchecked.db";
  fs::rename(part, BACKUPS / name);
  fsync_folder(BACKUPS);
  if (ok)
    if (auto packed = detail::pack(BACKUPS / name, preset)) name = packed->filename().string();
  prune_locked(name);
  return name;
}

bool pack_old_backup() {
  std::lock_guard<std::mutex> g(backup_mu);
  auto names = list_backups();
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    const std::string& name = *it;
    if (!name.ends_with(".db") || name.ends_with("-unchecked.db")) continue;
    std::string key = (BACKUPS / name).string();
    if (pack_failed.count(key)) continue;
    if (detail::pack(BACKUPS / name, XZ_STRONG)) return true;
    pack_failed.insert(key);
    return false;
  }
  return false;
}

void prune_backups(const std::optional<std::string>& keep) {
  std::lock_guard<std::mutex> g(backup_mu);
  prune_locked(keep);
}

json backup_rows() {
  json rows = json::array();
  for (const std::string& name : list_backups()) {
    std::string code = detail::reason_of(name);
    bool checked = !code.ends_with(UNCHECKED);
    if (!checked) code.resize(code.size() - UNCHECKED.size());
    std::string why = code;
    for (const BackupReason& r : REASONS)
      if (code == r.code) why = i18n::t(r.label);
    if (!checked) why = i18n::t("{why}; this copy did not pass its check", {{"why", why}});
    auto taken = detail::stamp_of(name);
    std::error_code ec;
    auto size = fs::file_size(BACKUPS / name, ec);
    rows.push_back({{"file", name},
                    {"taken", taken ? json(minute_text(*taken)) : json(nullptr)},
                    {"reason", code},
                    {"why", why},
                    {"size", ec ? json(nullptr) : json(size)},
                    {"checked", checked}});
  }
  return rows;
}

json delete_backup(std::string_view name) {
  std::lock_guard<std::mutex> g(backup_mu);
  // Only listed names, so no other path can be reached through `name`.
  if (!listed(name)) throw checks::Refusal(i18n::t("Unknown backup"));
  fs::remove(BACKUPS / name);
  return {{"ok", true}};
}

std::pair<fs::path, bool> backup_file(std::string_view name) {
  std::lock_guard<std::mutex> g(backup_mu);
  std::error_code ec;
  fs::path p = BACKUPS / name;
  if (!listed(name) || !fs::is_regular_file(p, ec)) throw checks::Refusal(i18n::t("Unknown backup"));
  if (!name.ends_with(".xz")) return {p, false};
  try {
    return {unpack_to_temp(p), true};
  } catch (const std::exception&) {
    throw checks::Refusal(i18n::t("This backup could not be unpacked"));
  }
}

bool weekly_backup_due(Conn& conn, std::optional<LocalTime> now) {
  if (WEB) return false;
  if (get_setting(conn, "auto_backup", "1") != std::optional<std::string>("1")) return false;
  std::error_code ec;
  if (!fs::exists(DB_PATH, ec)) return false;
  json n = conn.scalar("SELECT (SELECT count(*) FROM trades) + (SELECT count(*) FROM balances)");
  if (!n.is_number_integer() || n.get<int64_t>() == 0) return false;
  std::optional<LocalTime> newest;
  for (const std::string& name : list_backups())
    if (auto t = detail::stamp_of(name); t && (!newest || *t > *newest)) newest = t;
  if (!newest) return true;
  return now.value_or(now_local()) - *newest >= seconds{604800};
}

std::optional<std::string> weekly_backup() {
  auto name = backup("weekly", XZ_STRONG);
  std::lock_guard<std::mutex> g(backup_mu);
  int weekly = 0;
  for (const std::string& n : list_backups()) {
    if (detail::reason_of(n) == "weekly" && ++weekly > KEEP_WEEKLY) {
      std::error_code ec;
      fs::remove(BACKUPS / n, ec);  // tried again at the next trim
    }
  }
  return name;
}

// ---- Damage -----------------------------------------------------------------

std::optional<std::string> damaged(const fs::path& path) {
  fs::path file = path.empty() ? active_path() : path;
  std::error_code ec;
  if (!fs::exists(file, ec)) return std::nullopt;  // made on first use
  bool sound = false;
  try {
    Conn c(file, Conn::Mode::ReadOnly);
    sound = check_ok(c, "PRAGMA quick_check");
  } catch (const Error&) {
    sound = false;  // any SQLite error here, a lock included, counts as not sound
  }
  if (sound) return std::nullopt;
  std::string msg = i18n::t("Vorn's data file is damaged, so Vorn can't open it. Nothing was changed.") + " ";
  json where = {{"folder", BACKUPS.string()}, {"data", file.string()}};
  for (const std::string& name : list_backups()) {
    if (detail::reads(BACKUPS / name)) {
      json p = where;
      p["file"] = name;
      return msg + i18n::t("Your newest good backup is {file} in {folder}. Close Vorn, put a copy of it in place "
                           "of {data} and start Vorn again.",
                           p);
    }
  }
  return msg + i18n::t(std::string("No backup that reads cleanly was found in {folder}. Write to ") + SUPPORT_EMAIL +
                           " and keep the file {data} as it is.",
                       where);
}

bool is_damage(const std::exception& e) noexcept {
  if (!dynamic_cast<const Error*>(&e)) return false;
  std::string_view text = e.what();
  return contains_nocase(text, "malformed") || contains_nocase(text, "not a database") ||
         contains_nocase(text, "disk image");
}

bool is_full(const std::exception& e) noexcept {
  if (auto* d = dynamic_cast<const Error*>(&e)) return (d->code() & 0xff) == SQLITE_FULL;
  if (auto* s = dynamic_cast<const std::system_error*>(&e)) return s->code().value() == ENOSPC;
  return false;
}

std::string full_message() {
  return i18n::t("The disk is full, so Vorn could not save this. Nothing was lost: free some space and try again.");
}

}  // namespace db
