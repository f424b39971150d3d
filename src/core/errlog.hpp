// The error log: "errors.log" in the data folder, one entry per unexpected
// error with where it happened, the error, and the call stack where it was
// raised. The person gets a short message with the entry's reference.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace errlog {

// The log is rolled over to "errors.old.log" before an entry would take it
// past this many bytes.
inline constexpr std::uintmax_t MAX_BYTES = 1048576;

// db::DATA / "errors.log", read at the time of the call.
std::filesystem::path path();

// Writes an entry for `exc` (by default the exception being handled) and
// gives its reference, six upper-case hexadecimal characters. `where` says
// where it happened ("GET /api/holdings", "background job prices" ...).
// Safe from any thread. Never throws: when writing fails the entry is lost
// and the reference is still given.
std::string record(std::string_view where,
                   std::exception_ptr exc = std::current_exception()) noexcept;

// As record(), for what is not an error of the program (a request refused
// as bad input, a stored row left out): the entry says where and what, with
// no call stack.
std::string note(std::string_view where, std::exception_ptr exc = std::current_exception()) noexcept;
std::string note(std::string_view where, std::string_view what) noexcept;

// The sentence the person sees for reference `ref`, in the calling thread's
// language.
std::string message(std::string_view ref);

// The call stack captured where `exc` was thrown, one frame a line, when this
// thread threw it among its recent throws; nullopt otherwise (thrown on
// another thread, or made without a throw).
std::optional<std::string> thrown_stack(const std::exception_ptr& exc);

namespace detail {
// A fresh reference from the system's strong random source.
std::string reference() noexcept;
// The entry as written: whole up to 20000 characters, else its first 10000
// and last 9000 characters around a marker (19021 characters).
std::string cut(const std::string& entry);
// Length in characters (UTF-8 code points).
std::size_t length(std::string_view s);
// Sizes, rolls over and appends under the log's lock; false when the entry
// was lost.
bool write(const std::string& entry);
}  // namespace detail

}  // namespace errlog
