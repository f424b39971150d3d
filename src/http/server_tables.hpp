// The server module's tables that the API handlers read: constant
// vocabularies, the release-note patterns, and the state tables that change
// while the program runs (each guarded by a lock of its own).
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace server {

// Least seconds between two fetches asked for by hand.
inline constexpr double REFRESH_GAP = 60.0;
// Net-worth buckets the allocation targets setting may name.
inline const std::vector<std::string> BUCKET_IDS = {"tr",     "us",   "funds",  "eurobond",
                                                    "crypto", "cash", "metals", "retirement"};
inline const std::vector<std::string> DASH_HEADLINES = {"networth", "real", "fire"};
inline const std::vector<std::string> DASH_CARDS = {"return",    "liquid", "month",  "fire",  "allocation", "change",
                                                    "attention", "coming", "recent", "debts", "goals"};
inline const std::vector<std::string> DASH_AREAS = {"top", "main", "side", "bottom"};
inline constexpr int DASH_TOP_MAX = 3;
inline const std::vector<std::string> HOLD_COLS = {"qty", "avg_cost", "price", "value", "weight",
                                                   "day", "pl",       "total", "c90"};
inline const std::vector<std::string> HOLD_FIXED = {"qty", "value"};
// The settings key of the page's small remembered states.
inline constexpr const char* PAGE_MEMORY = "page_memory";
// The content type of workbook downloads.
inline constexpr const char* XLSX = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
// The tables that erasing all data empties, in order.
inline const std::vector<std::string> ERASED = {
    "trades",          "dividends",        "fees",          "balances",        "snapshots",
    "monthly",         "salary",           "quotes",        "corporate_actions", "calendar",
    "dividend_history", "drip",            "drip_resolved", "fetch_log",       "price_history",
    "bonds",           "staking",          "account_tx",    "snapshot_buckets", "snapshots_saved",
    "snapshot_buckets_saved", "dividend_review", "deposit_terms", "alert_events", "alert_dismissed",
    "alert_muted",     "instruments",      "exposures",     "pension_payouts", "fund_tax",
    "labels",          "label_links",      "reports",       "pay_changes",     "debts",
    "debt_payments",   "holding_notes",    "bes_pending",   "inv_accounts",    "ret_plans",
    "us_contrib",      "bank_kind",        "debt_statements", "properties",    "rents",
    "property_costs",  "pay_months",       "money_rules"};

// A key the page memory accepts, as the whole key.
bool mem_key(std::string_view key);
// A release-note line about the makers' internal work.
bool internal_line(std::string_view line);
// `note` without its bracketed remarks saying who asked for, built or tried
// a change (and the blanks before them).
std::string without_who(std::string_view note);
// True when `text` names the person the notes must not name.
bool names_person(std::string_view text);

// Undo notes: undo key -> when the change was made. At most 500 stay, the
// oldest going first; a note and its trimming are one step.
class UndoNotes {
 public:
  static constexpr size_t MAX = 500;
  void note(const std::string& key, double when);
  std::optional<double> find(const std::string& key) const;
  // The note, removed.
  std::optional<double> take(const std::string& key);
  size_t size() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, double> when_;
  std::multimap<double, std::string> order_;
};
extern UndoNotes UNDO;

// Fetch name -> monotonic seconds when a fetch asked for by hand was last
// let through. Guarded by its own lock.
class AskedTimes {
 public:
  std::optional<double> get(const std::string& name) const;
  void set(const std::string& name, double when);

 private:
  mutable std::mutex mu_;
  std::map<std::string, double> when_;
};
extern AskedTimes ASKED;

// The spacing of fetches asked for by hand: nullopt when the ask under
// `name` may go on (and is recorded at `now`), else the refusal
// {queued: false, busy, retry_in}.
std::optional<nlohmann::ordered_json> gate(const std::string& name, const std::string& job,
                                           std::optional<double> now = std::nullopt);

// Monotonic seconds of the last full price refresh asked for by hand;
// -REFRESH_GAP at start so the first is never held back.
class LastRefresh {
 public:
  double get() const;
  void set(double when);

 private:
  mutable std::mutex mu_;
  double when_ = -REFRESH_GAP;
};
extern LastRefresh LAST_REFRESH;

// Monotonic clock in seconds.
double monotonic();

}  // namespace server
