#include "core/cache.hpp"
#include "core/cache_ask.hpp"

#include <sys/random.h>
#include <zlib.h>

#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <set>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include "core/checks.hpp"
#include "text/i18n.hpp"
#include "text/numfmt.hpp"

namespace cache {

// ---- Calculation turn ------------------------------------------------------

namespace {
// The turn this thread holds, if any. Only its own thread reads or writes it.
thread_local const Turn* mine = nullptr;
}  // namespace

Turn CALC;

void Turn::enter() {
  if (mine == this) throw std::logic_error("the calculation turn is not re-entrant");
  lock_.lock();
  mine = this;
}

void Turn::leave() {
  if (mine != this) return;
  mine = nullptr;
  lock_.unlock();
}

bool Turn::held() const { return mine == this; }

// ---- Data version and answer store ------------------------------------------

Stats stats;
std::atomic<double> FLIGHT_WAIT{60.0};

namespace {

// This run's prefix of every token: 3 bytes from the system's secure source.
std::string draw_start() {
  unsigned char b[3];
  size_t got = 0;
  while (got < sizeof b) {
    ssize_t n = getrandom(b + got, sizeof b - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("no random bytes for the cache token");
    }
    got += static_cast<size_t>(n);
  }
  char out[7];
  std::snprintf(out, sizeof out, "%02x%02x%02x", b[0], b[1], b[2]);
  return out;
}

const std::string& start() {
  static const std::string s = draw_start();
  return s;
}

// The cache lock. Re-entrant: put_response asks version() while holding it,
// and a watcher's first preparation may come back into the cache.
std::recursive_mutex lock;

// Guarded by lock. The connection that reads PRAGMA data_version; it never writes.
struct Watch {
  std::optional<std::string> path;
  std::unique_ptr<db::Conn> conn;
  int64_t epoch = 0;
  int64_t bump = 0;
} watch;

// Guarded by lock. What is kept for the token `key`.
struct Store {
  std::optional<std::string> key;
  std::unordered_map<std::string, std::shared_ptr<const std::string>> responses;
  size_t response_bytes = 0;  // of every answer in `responses`
  std::unordered_map<std::string, detail::Result> memo;
} store;

// A one-shot signal: set once, waited for with a time limit by any number.
class Event {
 public:
  void set() {
    {
      std::lock_guard<std::mutex> g(m_);
      set_ = true;
    }
    cv_.notify_all();
  }
  bool wait_for(double seconds) {
    std::unique_lock<std::mutex> g(m_);
    return cv_.wait_for(g, std::chrono::duration<double>(seconds), [this] { return set_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool set_ = false;
};

using FlightKey = std::pair<std::string, std::string>;  // (token, memo key)

// Guarded by lock. A flight is in `flight` and `owner` exactly while its owner
// works the result out; a thread is in `waiting` exactly while it waits.
std::map<FlightKey, std::shared_ptr<Event>> flight;
std::map<FlightKey, std::thread::id> owner;
std::map<std::thread::id, FlightKey> waiting;

// The day of the token: the computer's own date (or the test hook's), never
// the sample portfolio's fixed day.
std::string local_day() { return checks::stamp().substr(0, 10); }

void close_watcher() {
  // Closing never raises here: Conn::close ignores SQLite's answer.
  watch.conn.reset();
}

void open_watcher(const std::string& file) {
  close_watcher();
  // db::connect prepares the file on its first connection of the run; its
  // connection serves as the watcher, which only ever reads a pragma.
  auto conn = std::make_unique<db::Conn>(db::connect(file));
  watch.conn = std::move(conn);
  watch.path = file;
  ++watch.epoch;
}

void empty_store() {
  // Swapped out, so the maps' own tables go too and not only their entries.
  std::unordered_map<std::string, std::shared_ptr<const std::string>>().swap(store.responses);
  std::unordered_map<std::string, detail::Result>().swap(store.memo);
  store.response_bytes = 0;
}

}  // namespace

std::string version() {
  std::lock_guard<std::recursive_mutex> g(lock);
  bool fresh = false;
  for (;;) {
    std::string file = db::active_path().string();
    if (!watch.conn || watch.path != file) {
      open_watcher(file);
      fresh = true;
    }
    int64_t counter;
    try {
      counter = watch.conn->scalar("PRAGMA data_version").get<int64_t>();
    } catch (const db::Error&) {
      close_watcher();
      // A watcher that fails as soon as it is opened will not do better on
      // the next try: the error goes to the caller.
      if (fresh) throw;
      continue;
    }
    std::string token = start();
    token += '.';
    token += std::to_string(watch.epoch);
    token += '.';
    token += std::to_string(watch.bump);
    token += '.';
    token += std::to_string(counter);
    token += '.';
    token += local_day();
    if (store.key != token) {
      store.key = token;
      empty_store();
    }
    return token;
  }
}

void bump() {
  std::lock_guard<std::recursive_mutex> g(lock);
  ++watch.bump;
}

void reset() {
  std::lock_guard<std::recursive_mutex> g(lock);
  close_watcher();
  store.key.reset();
  empty_store();
}

std::string etag(std::string_view ver, std::string_view path) {
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, reinterpret_cast<const Bytef*>(ver.data()), static_cast<uInt>(ver.size()));
  crc = crc32(crc, reinterpret_cast<const Bytef*>("|"), 1);
  crc = crc32(crc, reinterpret_cast<const Bytef*>(path.data()), static_cast<uInt>(path.size()));
  char out[11];
  std::snprintf(out, sizeof out, "\"%08lx\"", static_cast<unsigned long>(crc & 0xffffffffUL));
  return out;
}

std::shared_ptr<const std::string> get_response(const std::string& ver, const std::string& path) {
  std::lock_guard<std::recursive_mutex> g(lock);
  if (store.key != ver) return nullptr;
  auto it = store.responses.find(path);
  if (it == store.responses.end()) {
    ++stats.misses;
    return nullptr;
  }
  ++stats.hits;
  return it->second;
}

void put_response(const std::string& ver, const std::string& path, std::string data) {
  std::lock_guard<std::recursive_mutex> g(lock);
  if (store.key != ver) return;
  // Worked out from data that changed since `ver` was read, or on a day that
  // has ended: not kept. The fresh version() has emptied the store already.
  if (version() != ver) return;
  auto& slot = store.responses[path];
  if (slot) store.response_bytes -= slot->size();
  if (store.response_bytes + data.size() > MAX_KEPT_BYTES) {
    store.responses.erase(path);
    return;
  }
  store.response_bytes += data.size();
  slot = std::make_shared<const std::string>(std::move(data));
}

// ---- Shared answers ----------------------------------------------------------

struct Ask::Flight {
  std::optional<std::string> ver;  // set when the working-out begins
  bool ended = false;
  std::shared_ptr<const void> outcome;  // null when the owner gave up
};

namespace {

// Guarded by asks_mu, a lock of its own: held only to look at or change these
// tables, never while the turn or the cache lock is waited for. Per question:
// the working-out that waits for the turn, and the one that began last.
std::mutex asks_mu;
std::condition_variable asks_cv;
std::map<std::string, std::shared_ptr<Ask::Flight>> asks_waiting;
std::map<std::string, std::shared_ptr<Ask::Flight>> asks_begun;
size_t asks_joined = 0;

void drop(std::map<std::string, std::shared_ptr<Ask::Flight>>& table, const std::string& key,
          const std::shared_ptr<Ask::Flight>& f) {
  auto it = table.find(key);
  if (it != table.end() && it->second == f) table.erase(it);
}

}  // namespace

Ask::Ask(std::string key, const std::string& ver) : key_(std::move(key)) {
  std::lock_guard<std::mutex> g(asks_mu);
  if (auto w = asks_waiting.find(key_); w != asks_waiting.end()) {
    flight_ = w->second;
    return;
  }
  if (auto b = asks_begun.find(key_); b != asks_begun.end() && b->second->ver == ver) {
    flight_ = b->second;
    return;
  }
  flight_ = std::make_shared<Flight>();
  owner_ = true;
  asks_waiting[key_] = flight_;
}

Ask::~Ask() {
  if (!owner_) return;
  {
    std::lock_guard<std::mutex> g(asks_mu);
    if (flight_->ended) return;
    flight_->ended = true;
    drop(asks_waiting, key_, flight_);
    drop(asks_begun, key_, flight_);
  }
  asks_cv.notify_all();
}

void Ask::begin(const std::string& ver) {
  std::lock_guard<std::mutex> g(asks_mu);
  flight_->ver = ver;
  drop(asks_waiting, key_, flight_);
  asks_begun[key_] = flight_;
}

void Ask::done(std::shared_ptr<const void> outcome) {
  {
    std::lock_guard<std::mutex> g(asks_mu);
    flight_->outcome = std::move(outcome);
    flight_->ended = true;
    drop(asks_waiting, key_, flight_);
    drop(asks_begun, key_, flight_);
  }
  asks_cv.notify_all();
}

std::shared_ptr<const void> Ask::wait() {
  std::unique_lock<std::mutex> g(asks_mu);
  ++asks_joined;
  asks_cv.wait(g, [this] { return flight_->ended; });
  --asks_joined;
  return flight_->outcome;
}

// ---- Shared results ----------------------------------------------------------

namespace {
// The token whose results this thread may share; only its own thread uses it.
thread_local std::optional<std::string> ctx_ver;

// True when thread `t`, which works out what `me` wants, waits (through
// others) for something `me` works out. Called with the cache lock held.
bool cycle(std::optional<std::thread::id> t, std::thread::id me) {
  std::set<std::thread::id> seen;
  while (t && !seen.count(*t)) {
    if (*t == me) return true;
    seen.insert(*t);
    auto w = waiting.find(*t);
    if (w == waiting.end()) {
      t.reset();
    } else {
      auto o = owner.find(w->second);
      t = o == owner.end() ? std::nullopt : std::optional<std::thread::id>(o->second);
    }
  }
  return false;
}

// The result kept under `key` for `ver`, counted as a hit; null when none.
// Called with the cache lock held.
detail::Result kept(const std::string& ver, const std::string& key) {
  if (store.key != ver) return nullptr;
  auto it = store.memo.find(key);
  if (it == store.memo.end()) return nullptr;
  ++stats.memo_hits;
  return it->second;
}
}  // namespace

reading::reading(std::string ver) { ctx_ver = std::move(ver); }
reading::~reading() { ctx_ver.reset(); }

writing::writing() : saved_(std::move(ctx_ver)) { ctx_ver.reset(); }
writing::~writing() { ctx_ver = std::move(saved_); }

bool sharing() { return ctx_ver.has_value(); }
std::optional<std::string> shared_version() { return ctx_ver; }

namespace detail {

Key::Key(std::string_view name, const std::type_info& result) {
  add_text(name);
  add_text(result.name());
  // Results hold sentences: the language and number format are part of the key.
  add_text(i18n::current());
  text_ += numfmt::turkish() ? "T" : "F";
}

void Key::add_text(std::string_view s) {
  text_ += std::to_string(s.size());
  text_ += ':';
  text_ += s;
}

void Key::add_double(double d) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  text_ += 'f';
  text_.append(buf, r.ptr);
  text_ += ';';
}

Result shared(const std::string& ver, const std::string& key,
              const std::function<Result()>& compute) {
  enum class Role { Own, Alone, Wait } role;
  const FlightKey fk{ver, key};
  const std::thread::id me = std::this_thread::get_id();
  std::shared_ptr<Event> event;
  {
    std::lock_guard<std::recursive_mutex> g(lock);
    if (Result r = kept(ver, key)) return r;
    auto f = flight.find(fk);
    if (f == flight.end()) {
      event = std::make_shared<Event>();
      flight.emplace(fk, event);
      owner.emplace(fk, me);
      role = Role::Own;
    } else if (cycle(owner.at(fk), me)) {
      role = Role::Alone;
    } else {
      waiting[me] = fk;
      event = f->second;
      role = Role::Wait;
    }
  }

  if (role == Role::Alone) return compute();

  if (role == Role::Wait) {
    // Nothing to work out meanwhile: let another question have the turn.
    CALC.leave();
    bool done;
    {
      struct Unwait {
        std::thread::id me;
        ~Unwait() {
          std::lock_guard<std::recursive_mutex> g(lock);
          waiting.erase(me);
        }
      } unwait{me};
      done = event->wait_for(FLIGHT_WAIT.load());
    }
    if (!done) return compute();
    {
      std::lock_guard<std::recursive_mutex> g(lock);
      if (Result r = kept(ver, key)) return r;
    }
    // The owner failed or the token moved meanwhile.
    return compute();
  }

  // Owner. The flight ends whatever compute does; the result is in the store
  // before the flight goes and before the waiters wake, so they find it.
  struct Land {
    const FlightKey& fk;
    std::shared_ptr<Event> event;
    ~Land() {
      {
        std::lock_guard<std::recursive_mutex> g(lock);
        flight.erase(fk);
        owner.erase(fk);
      }
      event->set();
    }
  } land{fk, event};
  Result r = compute();
  ++stats.memo_misses;
  std::lock_guard<std::recursive_mutex> g(lock);
  if (store.key == ver) store.memo[key] = r;
  return r;
}

size_t waiting_count() {
  std::lock_guard<std::recursive_mutex> g(lock);
  return waiting.size();
}

size_t asking_count() {
  std::lock_guard<std::mutex> g(asks_mu);
  return asks_joined;
}

}  // namespace detail

}  // namespace cache
