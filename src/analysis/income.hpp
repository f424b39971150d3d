// The income model: every payment the ledger holds as received income, and
// every payment the holdings are expected to make, from one context read
// once per day and data version. Reads only.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/checks.hpp"
#include "core/db.hpp"

namespace fxrates {
class Rates;
}

namespace income {

using json = db::json;
using Day = checks::Day;
using Key = std::pair<std::string, std::string>;  // (market, ticker)

// ---- Vocabulary -----------------------------------------------------------------

inline const std::vector<std::string> MARKETS = {"TR", "US", "EB", "CR", "DEP", "PROP"};
inline const std::map<std::string, std::string, std::less<>> CUR = {
    {"TR", "TRY"}, {"US", "USD"}, {"EB", "USD"}, {"CR", "USD"}};
inline const std::map<std::string, std::string, std::less<>> SRC = {
    {"TR", "tr"}, {"US", "us"}, {"EB", "eurobond"}, {"CR", "crypto"}, {"DEP", "cash"}, {"PROP", "property"}};
inline const std::map<std::string, std::string, std::less<>> TYPE = {
    {"TR", "dividend"}, {"US", "dividend"}, {"EB", "coupon"}, {"CR", "reward"}, {"DEP", "interest"}, {"PROP", "rent"}};
inline const std::vector<std::string> KEYS = {"net_try", "net_usd", "gross_try", "gross_usd"};
inline const std::vector<std::string> XKEYS = {"net_x", "gross_x"};
// (end day, rate): the BIST withholding of payouts before the end day.
inline const std::vector<std::pair<std::string, double>> TR_WH = {
    {"2021-12-22", 0.15}, {"2024-12-22", 0.10}, {"9999-12-31", 0.15}};

inline constexpr int MATCH_AFTER = 45;    // a payment still settles this long after the pay day
inline constexpr int KEEP_OVERDUE = 60;   // declared payments stay listed this long after
inline constexpr int SUSPEND_AFTER = 45;  // overdue beyond the interval: suspended
inline constexpr int WAIT_GUESS = 15;     // a guessed pay day is owed this long after

// ---- Amounts and days ---------------------------------------------------------

// The BIST cash-dividend withholding of a payout on `day` (its first ten
// characters count); `now` is the rate from 2024-12-22 on, 0.15 when absent.
double tr_withholding(std::string_view day, std::optional<double> now = std::nullopt);
// {net_try, net_usd, gross_try, gross_usd}. `eur` is the lira rate of `cur`
// for a currency other than lira and dollars.
json money(double net, double gross, std::string_view cur, double rate, std::optional<double> eur = std::nullopt);
json zero();
// Adds `b` into `a` key by key (the third-currency keys when `b` has them).
json& add(json& a, const json& b);
Day business_days_after(Day d, int n);
// The last day of the month 11 months after today's.
Day next12_end(Day today);
// The event without its private keys (those that begin with "_").
json public_(const json& e);

// ---- The context ---------------------------------------------------------------

// What the context reads once and shares with every copy.
struct Holdings {
  std::map<std::string, std::map<std::string, json>, std::less<>> pos;  // market -> ticker -> row
  // (market, ticker) -> the day of each trade and the quantity after it.
  std::map<Key, std::pair<std::vector<std::string>, std::vector<double>>> qty;
  std::shared_ptr<const fxrates::Rates> rates;
};

class Ctx {
 public:
  Ctx(db::Conn& conn, Day today, const std::vector<std::string>& markets = MARKETS);
  // A copy that reads through `conn`; the figures are shared.
  Ctx on(db::Conn& conn) const;

  double wh(std::string_view mk, std::string_view day) const;
  // A per-share amount of the dividend history made gross; the first BIST
  // amount asks once whether the source's amounts are net.
  double gross_per_share(std::string_view mk, double amount, std::string_view day);
  double rate(std::string_view day) const;  // lira per dollar on the day
  double qty_at(std::string_view mk, std::string_view tk, std::string_view day) const;
  std::string cur(std::string_view mk, std::string_view tk) const;
  double to_try(std::string_view mk, std::string_view tk) const;
  // Today's lira per unit of `cur`; nullopt for a currency without a rate.
  std::optional<double> rate_now(std::string_view cur) const;
  double held(std::string_view mk, std::string_view tk) const;
  const std::map<std::string, json>& pos(std::string_view mk) const;
  // The day of the instrument's first trade, "" when none.
  std::string first_trade(std::string_view mk, std::string_view tk) const;
  const fxrates::Rates& rates() const { return *data_->rates; }

  db::Conn& conn() const { return *conn_; }
  Day today;
  double u = 1.0;
  double e = 1.0;
  bool fx_ok = false;
  std::map<std::string, double, std::less<>> now;
  double us_wh = 0.0;
  double tr_now = 0.15;
  std::string basis;  // "gross" or "net" once asked

 private:
  Ctx() = default;
  db::Conn* conn_ = nullptr;
  std::shared_ptr<const Holdings> data_;
};

// The full context of `today`, built once per data version inside read-only
// requests, on the caller's connection.
Ctx shared_ctx(db::Conn& conn, std::optional<Day> today = std::nullopt);

// ---- Readers ---------------------------------------------------------------------

using History = std::map<Key, std::vector<json>>;
// Every dividend_history row by stock, ascending by ex_date.
History load_history(db::Conn& conn);
// (market, ticker, ex_date) -> status of the decided past payments.
using Decisions = std::map<std::tuple<std::string, std::string, std::string>, std::string>;
Decisions reviewed(db::Conn& conn);
// {account id: yearly savings rate}; empty on any failure.
std::map<int64_t, double> savings_apy(db::Conn& conn);
// Whether the source's BIST amounts are gross or net, judged against the
// person's own TR dividends: {basis, checked, gross_votes, net_votes}.
json bist_basis(db::Conn& conn, const Ctx& ctx, const History* hist = nullptr);

// Every payment the ledger holds, oldest first (a stable sort by date).
std::vector<json> received(const Ctx& ctx);

// ---- Patterns, lags and settling ---------------------------------------------------

// What a stock's dividend history shows: frequency, interval, last, last_ex,
// change (change_pct, change_date), suspended, next [[ex, amount]], lag.
json pattern(std::string_view market, const std::vector<json>& rows, Day today);
// The median days from ex-date to the person's own recorded dividends.
std::optional<int> own_lag(const std::vector<json>& rows, const std::vector<json*>& got);
int lag(std::string_view mk, const std::vector<json>& rows, const std::vector<json*>& got, int pat_lag);
Day pay_guess(std::string_view market, Day ex, int lag);

using ByAsset = std::map<Key, std::vector<json*>>;
// The received events that have a ticker, by stock; points into `paid`.
ByAsset by_asset(std::vector<json>& paid);
// The recorded payment that settles an expected one, marked as claimed;
// nullptr when none does.
json* settle(ByAsset& got, const std::string& mk, const std::string& tk, const std::string& ex,
             const std::string& pay);

// ---- Expected payments ---------------------------------------------------------------

struct Expected {
  std::vector<json> events;          // by (pay_date, ticker)
  std::map<Key, json> patterns;
};
// Every payment the holdings are expected to make from KEEP_OVERDUE days ago
// to `horizon`; marks the received payments that settle one.
Expected expected(Ctx& ctx, std::vector<json>& paid, Day horizon, const History* hist = nullptr,
                  const Decisions* seen = nullptr);

// The coming payments of one holding, declared and estimated, paid from
// today up to 365 days ahead, as the asset window lists them.
json for_asset(db::Conn& conn, std::string_view market, std::string_view ticker,
               std::optional<checks::Day> today = std::nullopt);

}  // namespace income
