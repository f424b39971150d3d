#include "core/errlog.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <typeinfo>

#include <backtrace.h>
#include <boost/core/demangle.hpp>
#include <boost/stacktrace/safe_dump_to.hpp>
#include <openssl/rand.h>

#include "core/checks.hpp"
#include "core/db.hpp"
#include "text/i18n.hpp"

namespace errlog {

namespace {

namespace fs = std::filesystem;
// A frame is its return address, as the stack capture stores it.
using native_frame_ptr_t = const void*;

constexpr std::size_t MAX_ENTRY = 20000;
constexpr std::size_t HEAD = 10000;
constexpr std::size_t TAIL = 9000;
constexpr const char* MARKER = "\n... (shortened) ...\n";

// Held only while one entry is sized, rolled over and appended; nothing that
// runs under it records an error.
std::mutex log_mu;

// ---- Stacks captured where an exception is thrown ----------------------

constexpr std::size_t MAX_FRAMES = 64;
constexpr std::size_t RING = 8;

// Every exception object gets a number of its own when it is allocated,
// never used again; the table keeps the latest number by the object's
// address. An address freed and used again gets a new number, so a stack
// kept for an earlier object there never matches an object made later
// (thrown or not). Two live objects sharing a table slot only lose a stack.
constexpr std::size_t TAGS = 16384;
std::atomic<std::uint64_t> tags[TAGS];
std::atomic<std::uint64_t> last_tag{0};

std::atomic<std::uint64_t>& tag_of(const void* obj) {
  auto a = static_cast<std::uint64_t>(reinterpret_cast<uintptr_t>(obj));
  return tags[((a >> 4) * 0x9E3779B97F4A7C15ull) >> 50];  // 14 bits: TAGS
}
static_assert(TAGS == 1u << 14);

// Plain data only: the hook runs for every throw, also while memory runs
// out and while threads end, so it must neither allocate nor need a
// destructor.
struct Thrown {
  const void* object;
  std::uint64_t tag;  // the object's number when it was thrown
  std::size_t count;  // frames in use
  native_frame_ptr_t frames[MAX_FRAMES + 1];
};
thread_local Thrown thrown[RING];
thread_local unsigned thrown_next;

const void* object_of(const std::exception_ptr& e) {
  // libstdc++ keeps exactly the thrown object's address in an exception_ptr.
  static_assert(sizeof(std::exception_ptr) == sizeof(void*));
  const void* p;
  std::memcpy(&p, static_cast<const void*>(&e), sizeof p);
  return p;
}

// ---- Naming the frames ---------------------------------------------------

// One symbol reader for the whole process, made at first use: it reads the
// program's debug information once and keeps it, where a reader per thread
// would read it again (and keep it) for every request thread that records.
// Guarded by symbols_mu.
std::mutex symbols_mu;
backtrace_state* symbols() {
  static backtrace_state* state = backtrace_create_state(
      nullptr, 1, [](void*, const char*, int) {}, nullptr);
  return state;
}

// What the symbol reader says of one address: the function with any calls
// inlined into it, innermost first. Its callbacks run inside C code, so they
// only keep the reader's own long-lived texts and never allocate or throw.
struct Found {
  struct Place {
    const char* fn;
    const char* file;
    int line;
  };
  Place places[16];
  int count = 0;
  const char* symbol = nullptr;
};

void frame_line(std::string& out, int& n, const char* fn, std::string_view rest) {
  char num[16];
  std::snprintf(num, sizeof num, "%2d# ", n++);
  out += num;
  out += fn && *fn ? boost::core::demangle(fn) : std::string("??");
  out += rest;
  out += '\n';
}

// The frames as text, one line each, innermost first; a call inlined into
// its caller gets a line of its own.
std::string name_frames(const native_frame_ptr_t* frames, std::size_t count) {
  std::lock_guard<std::mutex> g(symbols_mu);
  backtrace_state* st = symbols();
  std::string out;
  int n = 0;
  for (std::size_t i = 0; i < count && frames[i]; ++i) {
    // A return address points after the call; the call itself is one byte back.
    uintptr_t pc = reinterpret_cast<uintptr_t>(frames[i]) - 1;
    Found found;
    if (st)
      backtrace_pcinfo(
          st, pc,
          [](void* data, uintptr_t, const char* file, int line, const char* fn) -> int {
            auto* f = static_cast<Found*>(data);
            if (fn && f->count < 16) f->places[f->count++] = {fn, file, line};
            return 0;
          },
          [](void*, const char*, int) {}, &found);
    if (found.count > 0) {
      for (int k = 0; k < found.count; ++k) {
        const Found::Place& p = found.places[k];
        frame_line(out, n, p.fn, p.file ? std::string(" at ") + p.file + ":" + std::to_string(p.line) : "");
      }
      continue;
    }
    if (st)
      backtrace_syminfo(
          st, pc,
          [](void* data, uintptr_t, const char* sym, uintptr_t, uintptr_t) {
            static_cast<Found*>(data)->symbol = sym;
          },
          [](void*, const char*, int) {}, &found);
    const char* name = found.symbol;
    Dl_info info{};
    std::string module;
    if (dladdr(reinterpret_cast<const void*>(pc), &info) && info.dli_fname) {
      module = std::string(" in ") + info.dli_fname;
      if (!name) name = info.dli_sname;
      if (!name) {
        // No name here: the offset lets the module's debug files name it later.
        char off[32];
        std::snprintf(off, sizeof off, " (+0x%zx)", static_cast<std::size_t>(pc + 1 - reinterpret_cast<uintptr_t>(info.dli_fbase)));
        module = off + module;
      }
    }
    frame_line(out, n, name, module);
  }
  return out;
}

// ---- Text --------------------------------------------------------------

// Byte offset of the character numbered `chars` in valid UTF-8 text.
std::size_t offset_of(std::string_view s, std::size_t chars) {
  std::size_t i = 0;
  for (; i < s.size() && chars > 0; ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (--chars == 0) {
        ++i;
        while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
        return i;
      }
    }
  return i;
}

// The error's kind and message: the exception's type and what().
std::string describe(const std::exception_ptr& exc) {
  if (!exc) return "(no error object)\n";
  try {
    std::rethrow_exception(exc);
  } catch (const std::exception& e) {
    return boost::core::demangle(typeid(e).name()) + ": " + e.what() + "\n";
  } catch (...) {
    const std::type_info* t = exc.__cxa_exception_type();
    return (t ? boost::core::demangle(t->name()) : std::string("unknown error")) + "\n";
  }
}

// `here` is the stack at the time of recording, named only when needed.
std::string report(const std::exception_ptr& exc, const native_frame_ptr_t* here, std::size_t here_count) {
  std::string out = describe(exc);
  if (auto raised = thrown_stack(exc)) {
    out += "Raised at:\n" + *raised;
  } else {
    // No stack from the throw (another thread threw it, or it was made
    // without a throw): the stack where it was recorded is the next best.
    out += "Raised at an unknown place; recorded at:\n" + name_frames(here, here_count);
  }
  if (out.empty() || out.back() != '\n') out += '\n';
  return out;
}

}  // namespace

std::optional<std::string> thrown_stack(const std::exception_ptr& exc) {
  if (!exc) return std::nullopt;
  const void* obj = object_of(exc);
  std::uint64_t tag = tag_of(obj).load(std::memory_order_relaxed);
  if (tag == 0) return std::nullopt;
  for (unsigned k = 1; k <= RING; ++k) {
    const Thrown& slot = thrown[(thrown_next - k) % RING];
    if (slot.object == obj && slot.tag == tag && slot.count > 0)
      return name_frames(slot.frames, slot.count);
  }
  return std::nullopt;
}

fs::path path() { return db::DATA / "errors.log"; }

std::string message(std::string_view ref) {
  return i18n::t(
      "Something went wrong inside Vorn. Nothing was changed by this request. Settings → Data has the "
      "error log (reference {ref}).",
      {{"ref", std::string(ref)}});
}

std::string record(std::string_view where, std::exception_ptr exc) noexcept {
  // Taken first and cheaply (addresses only); named only when the throw left no stack.
  native_frame_ptr_t here[MAX_FRAMES + 1];
  std::size_t n = boost::stacktrace::safe_dump_to(1, here, sizeof here);
  std::string ref = detail::reference();
  try {
    std::string entry = "\n=== " + checks::stamp() + "  reference " + ref + "  " +
                        i18n::utf8_fixed(where) + "\n" + i18n::utf8_fixed(report(exc, here, n > 0 ? n - 1 : 0));
    detail::write(detail::cut(entry));
  } catch (...) {
    // Recording never disturbs its caller: the entry is lost, the reference
    // is still given.
  }
  return ref;
}

std::string note(std::string_view where, std::string_view what) noexcept {
  std::string ref = detail::reference();
  try {
    std::string entry = "\n=== " + checks::stamp() + "  reference " + ref + "  " + i18n::utf8_fixed(where) + "\n" +
                        i18n::utf8_fixed(what);
    if (entry.back() != '\n') entry += '\n';
    detail::write(detail::cut(entry));
  } catch (...) {
    // As record(): the entry is lost, the reference is still given.
  }
  return ref;
}

std::string note(std::string_view where, std::exception_ptr exc) noexcept {
  try {
    return note(where, describe(exc));
  } catch (...) {
    return note(where, std::string_view("(error not described)"));
  }
}

namespace detail {

std::string reference() noexcept {
  unsigned char b[3] = {0, 0, 0};
  if (RAND_bytes(b, sizeof b) != 1) {
    // OpenSSL could not seed itself; the kernel's source is as strong.
    if (getrandom(b, sizeof b, 0) != static_cast<ssize_t>(sizeof b)) b[0] = b[1] = b[2] = 0;
  }
  char out[7];
  std::snprintf(out, sizeof out, "%02X%02X%02X", b[0], b[1], b[2]);
  return std::string(out, 6);
}

std::size_t length(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

std::string cut(const std::string& entry) {
  std::size_t n = length(entry);
  if (n <= MAX_ENTRY) return entry;
  std::size_t head = offset_of(entry, HEAD);
  std::size_t tail = offset_of(entry, n - TAIL);
  return entry.substr(0, head) + MARKER + entry.substr(tail);
}

bool write(const std::string& entry) {
  std::lock_guard<std::mutex> g(log_mu);
  fs::path file = path();
  fs::path dir = file.parent_path();
  struct stat st;
  if (!dir.empty() && ::stat(dir.c_str(), &st) != 0) {
    // The data folder holds secrets: owner only. Its parent must exist.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  if (::stat(file.c_str(), &st) == 0 &&
      static_cast<std::uintmax_t>(st.st_size) + length(entry) > MAX_BYTES) {
    if (std::rename(file.c_str(), (dir / "errors.old.log").c_str()) != 0) return false;
  }
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const char* p = entry.data();
  std::size_t left = entry.size();
  bool ok = true;
  while (left > 0) {
    ssize_t w = ::write(fd, p, left);
    if (w < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    p += w;
    left -= static_cast<std::size_t>(w);
  }
  ::close(fd);
  return ok;
}

}  // namespace detail

}  // namespace errlog

// ---- Interposed throw ----------------------------------------------------

// Every exception object is allocated through here first, to get its number;
// then the runtime's own allocator makes it.
namespace __cxxabiv1 {
extern "C" void* __cxa_allocate_exception(std::size_t size) noexcept {
  using namespace errlog;
  using Allocate = void* (*)(std::size_t);
  static Allocate real = reinterpret_cast<Allocate>(dlsym(RTLD_NEXT, "__cxa_allocate_exception"));
  if (!real) {
    std::fputs("vorn: the C++ runtime's __cxa_allocate_exception is missing\n", stderr);
    std::abort();
  }
  void* obj = real(size);
  tag_of(obj).store(last_tag.fetch_add(1, std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  return obj;
}

// Every throw goes through here first: the stack is kept with the thrown
// object's number, then the runtime's own __cxa_throw (or a sanitizer's
// wrapper of it) does the throw.
extern "C" void __cxa_throw(void* obj, std::type_info* tinfo, void (*dest)(void*)) {
  using namespace errlog;
  Thrown& slot = thrown[thrown_next++ % RING];
  slot.object = obj;
  slot.tag = tag_of(obj).load(std::memory_order_relaxed);
  // Skip this function's own frame.
  std::size_t n = boost::stacktrace::safe_dump_to(1, slot.frames, sizeof slot.frames);
  slot.count = n > 0 ? n - 1 : 0;  // less the closing null
  using Throw = void (*)(void*, std::type_info*, void (*)(void*));
  static Throw real = reinterpret_cast<Throw>(dlsym(RTLD_NEXT, "__cxa_throw"));
  if (!real) {
    std::fputs("vorn: the C++ runtime's __cxa_throw is missing\n", stderr);
    std::abort();
  }
  real(obj, tinfo, dest);
  __builtin_unreachable();
}
}  // namespace __cxxabiv1
