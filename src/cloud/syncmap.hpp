// Which tables travel between the person's devices, how their rows are known
// there, and the uid machinery and sync tables that every file gets.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "core/db.hpp"

namespace syncmap {

// A fresh uid: 32 lower-case hexadecimal characters, as SQL.
inline constexpr const char* UID_SQL = "lower(hex(randomblob(16)))";

// Tables whose rows carry a permanent `uid`, in the order every walk uses.
inline constexpr std::array<std::string_view, 22> UID = {
    "trades",       "dividends",       "fees",           "account_tx",      "balances",
    "corporate_actions", "calendar",   "debts",          "debt_payments",   "debt_statements",
    "rents",        "property_costs",  "inv_accounts",   "labels",          "reports",
    "pay_changes",  "pension_payouts", "bes_pending",    "fav_lists",       "fav_alerts",
    "list_presets", "money_rules"};

// Tables whose rows are known by their own key, with the key columns in order
// (unused places empty).
struct Keyed {
  std::string_view table;
  std::array<std::string_view, 3> cols;
};
inline constexpr std::array<Keyed, 22> KEYED = {{
    {"settings", {"key"}},
    {"salary", {"year"}},
    {"drip", {"market", "ticker"}},
    {"drip_resolved", {"market", "ticker", "ex_date"}},
    {"staking", {"ticker"}},
    {"bonds", {"ticker"}},
    {"exposures", {"market", "ticker"}},
    {"instruments", {"market", "ticker"}},
    {"holding_notes", {"market", "ticker"}},
    {"alert_muted", {"market", "ticker"}},
    {"alert_dismissed", {"key"}},
    {"dividend_review", {"market", "ticker", "ex_date"}},
    {"fund_tax", {"ticker"}},
    {"label_links", {"label_id", "ref"}},
    {"favorites", {"list_id", "market", "symbol"}},
    {"deposit_terms", {"account_id"}},
    {"bank_kind", {"account_id"}},
    {"ret_plans", {"account_id"}},
    {"properties", {"account_id"}},
    {"us_contrib", {"tx_id"}},
    {"pay_months", {"month"}},
    {"quotes", {"market", "symbol"}},
}};

// Every column that holds another row's local id, with the table it points at.
struct Ref {
  std::string_view table;
  std::string_view column;
  std::string_view target;
};
inline constexpr std::array<Ref, 25> REFS = {{
    {"trades", "account_id", "inv_accounts"},
    {"account_tx", "account_id", "balances"},
    {"account_tx", "link", "account_tx"},
    {"debt_payments", "debt_id", "debts"},
    {"debt_payments", "tx_id", "account_tx"},
    {"debt_statements", "debt_id", "debts"},
    {"pension_payouts", "account_id", "balances"},
    {"bes_pending", "account_id", "balances"},
    {"inv_accounts", "pays_from", "balances"},
    {"label_links", "label_id", "labels"},
    {"favorites", "list_id", "fav_lists"},
    {"dividend_review", "dividend_id", "dividends"},
    {"deposit_terms", "account_id", "balances"},
    {"bank_kind", "account_id", "balances"},
    {"ret_plans", "account_id", "balances"},
    {"properties", "account_id", "balances"},
    {"debts", "property_id", "balances"},
    {"rents", "property_id", "balances"},
    {"rents", "tx_id", "account_tx"},
    {"property_costs", "property_id", "balances"},
    {"property_costs", "tx_id", "account_tx"},
    {"us_contrib", "tx_id", "account_tx"},
    {"money_rules", "account_id", "balances"},
    {"account_tx", "rule_id", "money_rules"},
    {"debts", "auto_from", "balances"},
}};

// Settings keys that belong to one device and never travel.
inline constexpr std::array<std::string_view, 37> DEVICE_SETTINGS = {
    "language",        "language_seen",   "theme",          "light_style",
    "number_format",   "auto_backup",     "refresh_minutes", "price_source",
    "privacy_default", "dash_layout",     "dash_headline",  "holdings_columns",
    "chart_patterns",  "open_ccy",        "open_privacy",   "explore_layout",
    "explore_recent",  "lists_seen",      "inv_last",       "ph_tried",
    "ph_rebased",      "past_dividends_notice", "setup_dismissed", "hist_sig",
    "sample",          "us_moves_src",    "server_movers",  "housing_area",
    "housing_area_us", "send_counts",     "help_seen",      "page_memory",
    "sale_cash_seen",  "sale_cash_notice", "money_ask",     "money_skip",
    "ph_scaled"};

// Key prefixes of settings that belong to one device, in this order.
inline constexpr std::array<std::string_view, 8> DEVICE_PREFIXES = {
    "last_", "catalog_", "acct_edits:", "update_", "telemetry", "server_", "sync_", "stats_"};

// Alert kinds that are about one row, with that row's table.
struct AlertRef {
  std::string_view kind;
  std::string_view table;
};
inline constexpr std::array<AlertRef, 12> ALERT_REFS = {{
    {"deposit_matured", "balances"},
    {"deposit_soon", "balances"},
    {"cash_negative", "balances"},
    {"pension_due", "balances"},
    {"us_pay_due", "balances"},
    {"ret_pay_due", "balances"},
    {"pension_setup", "balances"},
    {"fav_move", "fav_alerts"},
    {"fav_price", "fav_alerts"},
    {"debt_pay", "debts"},
    {"card_due", "debts"},
    {"debt_due", "debts"},
}};

// The three sync tables and the outbox index, each statement on its own line.
inline constexpr const char* SYNC_TABLES =
    "CREATE TABLE IF NOT EXISTS sync_outbox(n INTEGER PRIMARY KEY, tbl TEXT NOT NULL, rid INTEGER, "
    "key TEXT, ms INTEGER NOT NULL);\n"
    "CREATE INDEX IF NOT EXISTS ix_sync_outbox ON sync_outbox(tbl, key);\n"
    "CREATE TABLE IF NOT EXISTS sync_rows(tbl TEXT NOT NULL, key TEXT NOT NULL, hlc TEXT NOT NULL, "
    "deleted INTEGER NOT NULL DEFAULT 0, PRIMARY KEY(tbl, key));\n"
    "CREATE TABLE IF NOT EXISTS sync_held(seq INTEGER PRIMARY KEY, change TEXT NOT NULL);\n";

// The script of each uid table's unique uid index and its insert trigger that
// gives a new row without a uid a fresh one.
std::string schema();

// Gives every uid-table row without a uid one of its own. Does not commit.
void fill(db::Conn& conn);

// The reference an alert about row `row_id` carries: the row's uid, or the
// id as decimal text while the row has none or is gone. `kind` must be one of
// ALERT_REFS.
std::string alert_ref(db::Conn& conn, std::string_view kind, int64_t row_id);

// Dismissals saved with a row's local number get the row's uid in its place.
// Does not commit.
void alert_keys(db::Conn& conn);

}  // namespace syncmap
