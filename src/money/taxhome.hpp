// The tax home (Türkiye, the United States or somewhere else) and the rules
// and defaults that follow from it. Keeps no state: every call reads the
// settings through the connection it is given.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/db.hpp"
#include "text/i18n.hpp"

namespace taxhome {

using json = nlohmann::ordered_json;

struct Home {
  std::string_view code;
  std::string_view name;  // English; translated where it is sent
  std::string_view flag;
};
inline constexpr std::array<Home, 3> HOMES{{
    {"TR", i18n::N("Türkiye"), "\U0001F1F9\U0001F1F7"},
    {"US", i18n::N("United States"), "\U0001F1FA\U0001F1F8"},
    {"OTHER", i18n::N("Somewhere else"), "\U0001F30D"},
}};

// The countries whose retirement plans the program keeps.
inline constexpr std::array<std::string_view, 2> PLAN_COUNTRIES{"TR", "US"};

inline constexpr std::array<std::string_view, 23> US_ZONES{
    "America/New_York", "America/Chicago",   "America/Denver",  "America/Los_Angeles",
    "America/Phoenix",  "America/Anchorage", "America/Detroit", "America/Boise",
    "America/Juneau",   "America/Adak",      "America/Nome",    "America/Sitka",
    "America/Yakutat",  "America/Metlakatla", "America/Menominee", "Pacific/Honolulu",
    "US/Eastern",       "US/Central",        "US/Mountain",     "US/Pacific",
    "US/Alaska",        "US/Hawaii",         "US/Arizona"};
inline constexpr std::array<std::string_view, 3> US_ZONE_PREFIX{
    "America/Indiana/", "America/Kentucky/", "America/North_Dakota/"};

inline constexpr std::array<std::pair<std::string_view, std::string_view>, 8> ZONE_NAMES{{
    {"America/New_York", i18n::N("Eastern Time")},
    {"America/Chicago", i18n::N("Central Time")},
    {"America/Denver", i18n::N("Mountain Time")},
    {"America/Phoenix", i18n::N("Mountain Time")},
    {"America/Los_Angeles", i18n::N("Pacific Time")},
    {"America/Anchorage", i18n::N("Alaska Time")},
    {"Pacific/Honolulu", i18n::N("Hawaii Time")},
    {"Europe/Istanbul", i18n::N("Istanbul time")},
}};

inline constexpr std::array<std::pair<std::string_view, std::string_view>, 5> LANG_NAMES{{
    {"en-US", i18n::N("English (US)")},
    {"tr", i18n::N("Turkish")},
    {"tr-TR", i18n::N("Turkish")},
    {"en", i18n::N("English")},
    {"en-GB", i18n::N("English (UK)")},
}};

// Tables whose rows mean an install already holds data.
inline constexpr std::array<std::string_view, 6> DATA_TABLES{
    "trades", "balances", "account_tx", "dividends", "fees", "debts"};

// Default share withheld from US dividends by home; OTHER takes US_WH_OTHER.
inline constexpr std::array<std::pair<std::string_view, double>, 2> US_WH{{{"US", 0.0}, {"TR", 0.2}}};
inline constexpr double US_WH_OTHER = 0.15;

struct Ref {
  std::string_view market, symbol, label;
};
struct RefSet {
  std::string_view ccy, cpi, cpi_label, cpi_source;
  Ref index, gold, fx;  // index labels are never translated
};
inline constexpr RefSet REFS_TR{"TRY", "CPI", i18n::N("Turkish inflation"),
                                i18n::N("TÜİK CPI, via TCMB EVDS"),
                                {"IDX", "BIST100", "BIST 100"},
                                {"METAL", "GOLD", i18n::N("Gram gold")},
                                {"FX", "USDTRY", i18n::N("US dollar")}};
inline constexpr RefSet REFS_US{"USD", "USCPI", i18n::N("US inflation"),
                                i18n::N("US BLS CPI-U, via FRED"),
                                {"IDX", "SP500", "S&P 500"},
                                {"METAL", "GOLD_USD", i18n::N("Gold (ounce)")},
                                {"IDX", "NASDAQ", i18n::N("Nasdaq")}};
inline constexpr std::string_view SAMPLE_SOURCE = i18n::N("Made up for the sample portfolio");

// ---- The answer --------------------------------------------------------------
// The decoded `tax_home` value; nullopt for no row, null, or text that is no JSON.
std::optional<json> raw(db::Conn& conn);
// The home in force: the stored code when it is TR, US or OTHER, else TR.
std::string get(db::Conn& conn);
// True when one of the three codes is stored.
bool asked(db::Conn& conn);
// The stored plan countries that are TR or US, in stored order.
std::vector<std::string> foreign_plans(db::Conn& conn);

// ---- The question --------------------------------------------------------------
bool is_us_zone(std::string_view tz);
// (home code, translated explanation) from the computer's time zone, its
// language tags (first preferred) and the country recorded at sign-up.
// The time zone wins over the languages.
std::pair<std::string, std::string> guess(std::string_view tz = {},
                                          const std::vector<std::string>& langs = {},
                                          std::string_view country = {});
// The question record (TaxHomeInfo).
json info(db::Conn& conn, std::string_view tz = {}, const std::vector<std::string>& langs = {},
          std::string_view country = {});
// (currency code, number format code) a home applies.
std::pair<std::string, std::string> defaults(std::string_view home);
// Keeps the answer `b` ({home, plans?, apply_defaults?}) and commits, then
// copies it to the account profile; gives info() with no hints. Refuses a
// wrong home or plan list before writing anything.
json save(db::Conn& conn, const json& b);
// Sends the home and plan countries to the account profile while signed in.
// Never fails. Call with no write transaction open.
void push(db::Conn& conn);
// After a sign-in: takes the home kept on the account (`acct`, the account
// record) when none was answered here.
void from_account(db::Conn& conn, const json& acct);
// An install that already holds data and has no answer becomes TR. Does not commit.
void settle_existing(db::Conn& conn);

// ---- Rules that follow from the home ---------------------------------------------
bool tr_home(db::Conn& conn);
// Anything Turkish held: a TR, FN or EB trade, or a BES, TR_CASH or lira account.
bool holds_tr(db::Conn& conn);
bool tr_rules(db::Conn& conn);
// True inside the sample portfolio's database.
bool made_up(db::Conn& conn);
// The home's reference set (ReferenceSet) with its labels translated.
json refs(db::Conn& conn);
// The share withheld from US dividends: typed, else the home's default.
double us_withholding(db::Conn& conn);
// Once: a US home still on the old 20 % share gets 0 %. Does not commit.
void migrate_us_withholding(db::Conn& conn);
// Ids of a US home's US dividends saved with about 20 % withheld, until answered.
std::vector<int64_t> us_wh_past(db::Conn& conn);
// Answers that question; with `zero` those dividends lose their withholding.
// Commits. Gives {ok: true, changed: n}.
json us_wh_past_answer(db::Conn& conn, bool zero);

}  // namespace taxhome
