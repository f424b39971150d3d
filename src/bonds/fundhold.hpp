// What a Turkish fund holds, from its newest public portfolio report: asked
// from the maker's account server, kept on this device in
// DATA/fund-holdings.json (never in the database), read into report groups
// and line kinds, and shaped into the fund holdings panel and a fund's
// default exposure. Every function is safe to call from any thread.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/db.hpp"

namespace fundhold {

using json = db::json;
using Day = checks::Day;

inline constexpr int FRESH = 86400;    // seconds a kept answer stays fresh
inline constexpr size_t MAX = 50;      // codes in one server call
inline constexpr int OLD_DAYS = 100;   // a report older than this is marked old
inline constexpr double CLEAR = 70.0;  // share that makes one group a fund's exposure
inline constexpr const char* PATH = "/v1/funds/holdings";
// The setting that holds the public disclosure platform's web address.
inline constexpr const char* KAP_SETTING = "kap_base_url";
inline constexpr const char* KAP_DEFAULT = "https://www.kap.org.tr";

// The six report groups, in order.
inline constexpr std::array<const char*, 6> ORDER = {"equity", "fixed_income", "cash", "metals", "crypto", "other"};

// One line kind: its shown name (a "fundline::" key) and report group ("" for none).
struct LineKind {
  const char* kind;
  const char* shown;
  const char* group;
};
extern const std::array<LineKind, 9> KINDS;

// A fund code (2 to 8 of A-Z and 0-9, upper-cased and trimmed), or nullopt.
std::optional<std::string> code(const json& c);
// The report group of a report's class name (or a line's kind name); "other"
// when no rule knows it.
std::string group(const json& cls);
// The line kind of a report's kind name, or nullopt.
std::optional<std::string> kind(const json& k);
// The shown name of a line kind in the thread's language, or nullopt.
std::optional<std::string> kind_name(std::string_view k);

// The fund's default exposure from its kept report: {exposure, as_of, parts,
// clear}, or null. Asks no server and writes nothing.
json from_report(const json& c);

// Asks the server for `want` and the owned funds whose kept answer is stale,
// in one call, and keeps what it answers: "ok", "guest" or "offline".
std::string refresh(db::Conn& conn, const std::string& want);
// The fund holdings panel's answer for `c`: {state, fund, first}. Refuses
// "That isn't a fund code". `today` defaults to the computer's date.
json get(db::Conn& conn, const json& c, std::optional<Day> today = std::nullopt);

namespace detail {
// The value of the first rule whose word occurs in the folded text of `words`.
std::optional<std::string> match(const json& rules, const json& words);
db::fs::path file();
// The kept answers; the same map is handed out until the file changes.
std::shared_ptr<const json> read();
// Replaces the kept file whole; a failure leaves the old file and is ignored.
void write(const json& d);
// One server call for at most MAX codes; the parsed answer.
json ask(db::Conn& conn, const std::vector<std::string>& codes);
// `v` as a number within [lo, hi], or nullopt.
std::optional<double> f(const json& v, double lo = 0.0, double hi = 1e15);
// The report's mix summed by report group, groups in order of first appearance.
json groups(const json& report);
// The kept report of a fund code, or null.
json report(const std::string& c);
// The fund codes the person owns: held funds and pension plan funds.
std::set<std::string> owned(db::Conn& conn);
// The panel of report `F` of fund `c` on `today`.
json view(db::Conn& conn, const std::string& c, const json& F, Day today);
// Test hook: fixes the clock the kept answers are stamped and aged with;
// nullopt goes back to the real clock.
void set_clock(std::optional<double> seconds);
}  // namespace detail

}  // namespace fundhold
