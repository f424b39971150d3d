// The person's two currencies (main and beside), the conversion of USD
// figures into a third currency, and the rewriting of page answers so that
// every "try" side shows the main currency and every "usd" side the beside one.
// All calculations stay in TRY and USD.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "valuation/calc.hpp"
#include "core/checks.hpp"
#include "core/db.hpp"
#include "money/fxrates.hpp"

namespace pair {

using json = nlohmann::ordered_json;

struct Pair {
  std::string main;
  std::string beside;
  bool operator==(const Pair&) const = default;
};

inline constexpr std::array<std::string_view, 2> BASE{"TRY", "USD"};

struct HomePair {
  std::string_view home, main, beside;
};
inline constexpr std::array<HomePair, 3> DEFAULTS{{
    {"TR", "TRY", "USD"}, {"US", "USD", "EUR"}, {"OTHER", "USD", "EUR"}}};

// Currencies suggested on the settings panel, by tax home.
inline constexpr std::array<std::string_view, 3> CHIPS_TR{"USD", "EUR", "GBP"};
inline constexpr std::array<std::string_view, 6> CHIPS_US{"EUR", "CAD", "MXN", "GBP", "JPY", "TRY"};
inline constexpr std::array<std::string_view, 5> CHIPS_OTHER{"EUR", "GBP", "CAD", "JPY", "TRY"};

// Words that mark a key of an answer as not money, and whole keys that are not.
inline constexpr std::array<std::string_view, 8> NOT_MONEY{
    "pct", "share", "rate", "weight", "ratio", "real", "cagr", "progress"};
inline constexpr std::array<std::string_view, 1> NOT_MONEY_KEYS{"annual"};

// Answers rewritten into the pair, by path prefix; KEEP prefixes never are.
inline constexpr std::array<std::string_view, 24> REMAP{
    "/api/dashboard", "/api/returns",  "/api/benchmark",          "/api/group/",
    "/api/goals",     "/api/currency-exposure", "/api/next-money", "/api/review",
    "/api/fees-summary", "/api/debts", "/api/history",             "/api/report",
    "/api/holdings",  "/api/allocation", "/api/asset/",            "/api/dividends",
    "/api/outlook",   "/api/staking",  "/api/positions/",          "/api/balances",
    "/api/housing",   "/api/labels",   "/api/ledger",              "/api/explore/company/"};
inline constexpr std::array<std::string_view, 4> KEEP{
    "/api/ledger/export", "/api/ledger/assets", "/api/dividends/bist-basis", "/api/dividends/ics"};

// ---- The pair setting ----------------------------------------------------------
// The stored choice (setting ccy_pair), or nullopt when nothing valid is stored.
std::optional<Pair> raw(db::Conn& conn);
// The stored choice, else the tax home's default. Never fails on a bad value.
Pair get(db::Conn& conn);
// The pair's currency that is neither TRY nor USD (main before beside).
std::optional<std::string> extra(db::Conn& conn);
// The person's default currency (setting default_ccy) as a code; "USD" when unset.
std::string default_code(db::Conn& conn);
// The settings panel's answer (PairInfo).
json info(db::Conn& conn);
// Keeps a new pair, moves default_ccy and open_ccy so they keep their side of
// the switch, commits, sends the pair to the account and gives info().
// Refuses an unknown code or two equal codes before writing anything.
json save(db::Conn& conn, const json& main, const json& beside);
// Sends the tax home, plan countries and pair to the account profile while
// signed in. Never fails. Call with no write transaction open: it waits on
// the network for up to 5 seconds.
void push(db::Conn& conn);
// After a sign-in: takes the pair of the account's `profile` when none was
// chosen here. Not sent back. Does not commit.
void from_account(db::Conn& conn, const json& profile);
// True when the answer key does not hold money; `stem` marks a key whose
// "_try"/"_usd" ending was cut off.
bool not_money(std::string_view key, bool stem = false);

// ---- Conversion into a third currency ---------------------------------------------
// True when the answer of `path` (no query) is rewritten into the pair.
bool wanted(std::string_view path);

// Units of one third currency per US dollar, today and on any past day. Reads
// today's rates when made; builds the day rates on the first dated question.
// `conn` must stay open while the object lives. One thread.
class Conv {
 public:
  Conv(db::Conn& conn, std::string cur);
  // A Conv for `cur` that shares `other`'s today's rates and day rates.
  Conv(const Conv& other, std::string cur);
  // Today's units per USD when `day` is empty; nullopt when no rate is known.
  std::optional<double> per_usd(std::string_view day = {});
  const std::string& cur() const { return cur_; }
  // True once the day rates have been read.
  bool has_day_rates() const { return shared_->rates != nullptr; }

 private:
  struct Shared {
    db::Conn& conn;
    calc::FxSnapshot fx;
    std::unique_ptr<fxrates::Rates> rates;
  };
  std::string cur_;
  std::shared_ptr<Shared> shared_;
  std::optional<double> now_;
  std::unordered_map<std::string, std::optional<double>> days_;
};

// The conversion function for the pair's third currency: a USD amount of a
// day (empty for today) in that currency. A day is text beginning with
// "YYYY-MM-DD" (a date-time stamp too). Copies share one Conv.
class XFn {
 public:
  explicit XFn(std::shared_ptr<Conv> conv) : conv_(std::move(conv)) {}
  std::optional<double> operator()(std::optional<double> usd, std::string_view day = {}) const;
  const Conv& conv() const { return *conv_; }

 private:
  std::shared_ptr<Conv> conv_;
};

// The function for the pair's third currency; nullopt for TRY | USD and USD | TRY.
std::optional<XFn> x_of(db::Conn& conn);
// The sum of f(amount, day) over `items`, each at its own day; nullopt when
// any part has no value. 0.0 for no items.
std::optional<double> xsum(const XFn& f,
                           const std::vector<std::pair<std::optional<double>, std::string>>& items);

// ---- Page answers -------------------------------------------------------------
// `out` rewritten for the pair (`p`, else the stored pair): every "try" side
// holds the main currency's figure and every "usd" side the beside one's; x
// keys are dropped and a map answer gains "_pair". Gives `out` unchanged for
// TRY | USD and for an answer that is neither a map nor a list. Never raises
// for a missing figure or rate: that side becomes null.
json remap(db::Conn& conn, const json& out, const std::optional<Pair>& p = std::nullopt);
// The currency a page asked for with ?ccy= is worked out in (TRY or USD) and
// the factor into the asked currency.
std::pair<std::string, double> native(db::Conn& conn, std::string_view ccy);

}  // namespace pair
