// Derived figures are worked out again whenever anything changed, and only
// then: the one calculation turn, the data-version token, whole GET answers
// kept under it, and results shared between the read-only requests of one
// token.
//
// Lock order: the calculation turn first, then the cache lock; nothing waits
// for the turn while the cache lock is held.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "core/db.hpp"

namespace cache {

// ---- Calculation turn ------------------------------------------------------
// The right to work out one page question. One holder at a time; a holder
// that must wait (network, another thread's result) gives it up with leave()
// and finishes its question outside the turn. Not re-entrant.
class Turn {
 public:
  // Takes the turn on entry (waiting without limit) and gives it up on exit
  // if this thread still holds it, also when the body throws.
  class Scope {
   public:
    explicit Scope(Turn& turn) : turn_(turn) { turn_.enter(); }
    ~Scope() { turn_.leave(); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    Turn& turn_;
  };

  // Waits for the turn and takes it. Throws std::logic_error when this thread
  // holds it already (it would wait for itself).
  void enter();
  // Gives the turn up if this thread holds it; otherwise does nothing. Never
  // waits; any thread, any number of times.
  void leave();
  // True while the calling thread holds the turn.
  bool held() const;

 private:
  std::mutex lock_;
};

// The one calculation turn of the process.
extern Turn CALC;

// ---- Data version and answer store ------------------------------------------
// Diagnostic counters, never reset during a run.
struct Stats {
  std::atomic<int64_t> hits{0};          // a kept answer was handed out
  std::atomic<int64_t> misses{0};        // the token matched but no answer was kept
  std::atomic<int64_t> memo_hits{0};     // a shared result was handed out
  std::atomic<int64_t> memo_misses{0};   // a shared result was worked out by its owner
  std::atomic<int64_t> not_modified{0};  // counted by the server for its 304 answers
};
extern Stats stats;

// The current token "run.epoch.bump.data_version.YYYY-MM-DD"; moves the store
// on to it (everything kept under an older token goes). Opens the watcher
// connection through db::connect when the active file changed, so the file's
// first preparation may run here. Any thread.
std::string version();
// Moves the token on without a commit (a change outside the database that
// pages show). Any thread.
void bump();
// Drops the watcher and everything kept; the next token has a new epoch.
// For code that replaces the database file. Any thread.
void reset();

// The validator of answer `path` at token `ver`: a CRC-32 in 8 lower-case hex
// digits between double quotes. Pure.
std::string etag(std::string_view ver, std::string_view path);
// The answer kept under `path` for token `ver`, or null. Any thread.
std::shared_ptr<const std::string> get_response(const std::string& ver, const std::string& path);
// Keeps `data` under `path` when `ver` is still the current token (checked
// with a fresh version()); otherwise keeps nothing. Any thread.
void put_response(const std::string& ver, const std::string& path, std::string data);

// ---- Shared results ----------------------------------------------------------
// Marks the calling thread's request read-only for token `ver`: wrapped
// functions share their results while it lasts. Exit clears the mark.
class reading {
 public:
  explicit reading(std::string ver);
  ~reading();
  reading(const reading&) = delete;
  reading& operator=(const reading&) = delete;
};

// Steps out of a read-only mark for a GET that must write; exit puts the mark
// back as it was.
class writing {
 public:
  writing();
  ~writing();
  writing(const writing&) = delete;
  writing& operator=(const writing&) = delete;

 private:
  std::optional<std::string> saved_;
};

// True while the calling thread is inside a read-only request.
bool sharing();
// The token whose results the calling thread may share, if any.
std::optional<std::string> shared_version();

// How long (seconds) a thread waits for another thread's result before it
// works the result out itself. Read at every wait.
extern std::atomic<double> FLIGHT_WAIT;

namespace detail {

using Result = std::shared_ptr<const void>;

// The memo key of one call: the function's name and result type, the
// calling thread's language and number format, then the arguments. Values,
// text, days and sequences of them form a key; JSON lists and objects and
// other types do not, and such a call is worked out afresh.
class Key {
 public:
  Key(std::string_view name, const std::type_info& result);
  const std::string& text() const { return text_; }

  template <class T>
  bool add(const T& v) {
    using U = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<U, bool>) {
      text_ += v ? "b1" : "b0";
      return true;
    } else if constexpr (std::is_enum_v<U>) {
      return add(static_cast<std::underlying_type_t<U>>(v));
    } else if constexpr (std::is_integral_v<U>) {
      text_ += 'i';
      text_ += std::to_string(v);
      text_ += ';';
      return true;
    } else if constexpr (std::is_floating_point_v<U>) {
      add_double(static_cast<double>(v));
      return true;
    } else if constexpr (std::is_same_v<U, nlohmann::ordered_json> ||
                         std::is_same_v<U, nlohmann::json>) {
      // JSON lists and objects are records the caller may change: no key.
      if (v.is_structured()) return false;
      text_ += 'j';
      add_text(v.dump());
      return true;
    } else if constexpr (std::is_convertible_v<const U&, std::string_view>) {
      text_ += 's';
      add_text(std::string_view(v));
      return true;
    } else if constexpr (std::is_same_v<U, checks::Day>) {
      text_ += 'd';
      text_ += std::to_string(int(v.year())) + "-" + std::to_string(unsigned(v.month())) + "-" +
               std::to_string(unsigned(v.day())) + ";";
      return true;
    } else if constexpr (is_optional<U>::value) {
      if (!v) {
        text_ += 'n';
        return true;
      }
      text_ += 'o';
      return add(*v);
    } else if constexpr (is_vector<U>::value) {
      text_ += "v" + std::to_string(v.size()) + "[";
      for (const auto& x : v)
        if (!add(x)) return false;
      text_ += ']';
      return true;
    } else if constexpr (is_tuple_like<U>::value) {
      text_ += "t[";
      bool ok = std::apply([this](const auto&... xs) { return (add(xs) && ...); }, v);
      text_ += ']';
      return ok;
    } else {
      return false;
    }
  }

 private:
  template <class T>
  struct is_optional : std::false_type {};
  template <class T>
  struct is_optional<std::optional<T>> : std::true_type {};
  template <class T>
  struct is_vector : std::false_type {};
  template <class T, class A>
  struct is_vector<std::vector<T, A>> : std::true_type {};
  template <class T>
  struct is_tuple_like : std::false_type {};
  template <class A, class B>
  struct is_tuple_like<std::pair<A, B>> : std::true_type {};
  template <class... T>
  struct is_tuple_like<std::tuple<T...>> : std::true_type {};

  // Length-prefixed, so no two argument lists share a key text.
  void add_text(std::string_view s);
  void add_double(double d);

  std::string text_;
};

// The single-flight step of a wrapped call inside reading(ver): hands out the
// result kept under `key`, waits for the thread working it out, or works it
// out with `compute` and keeps it.
Result shared(const std::string& ver, const std::string& key,
              const std::function<Result()>& compute);

// Threads waiting for another thread's result now (tests watch this).
size_t waiting_count();

}  // namespace detail

// A function whose first argument is the open connection, wrapped so that
// inside reading(ver) equal calls share one result per token, worked out by
// one thread while the others wait. The connection is not part of the key.
// Callers get the shared object and must not change it. Safe from any thread.
template <class R, class... Args>
class Memo {
 public:
  using Fn = std::function<R(db::Conn&, Args...)>;
  Memo(std::string name, Fn fn) : name_(std::move(name)), fn_(std::move(fn)) {}

  std::shared_ptr<const R> operator()(db::Conn& conn, Args... args) const {
    auto run = [&]() { return std::make_shared<const R>(fn_(conn, args...)); };
    std::optional<std::string> ver = shared_version();
    if (!ver) return run();
    detail::Key key(name_, typeid(R));
    if (!(key.add(args) && ...)) return run();
    detail::Result r = detail::shared(*ver, key.text(), [&]() -> detail::Result { return run(); });
    return std::static_pointer_cast<const R>(r);
  }

  const std::string& name() const { return name_; }

 private:
  std::string name_;
  Fn fn_;
};

// memo("calc.positions", &calc_positions) wraps a plain function; `name`
// (module and function) keeps its results apart from other functions'.
template <class R, class... Args>
Memo<R, Args...> memo(std::string name, R (*fn)(db::Conn&, Args...)) {
  return Memo<R, Args...>(std::move(name), fn);
}

}  // namespace cache
