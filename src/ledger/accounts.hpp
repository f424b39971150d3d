// The account model: account kinds and their tables, dated account entries
// whose sum is the balance, the checks an entry passes, the cached balance,
// the Undo of entries and whole accounts, account names, the upkeep a file
// gets when it is prepared, and the cash that trades move in broker cash and
// paying accounts.
//
// Functions that write take the connection first. Unless a comment says an
// operation commits, it writes inside the caller's transaction and leaves the
// commit to the caller. Every refusal is a checks::Refusal carrying the
// translated sentence.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/db.hpp"
#include "text/i18n.hpp"
#include "money/metals.hpp"

namespace accounts {

using json = db::json;

// ---- Account kinds -----------------------------------------------------------

// One account kind: its code, English name (marked for translation where the
// table says so) and the currency or metal unit ("GR", "PC", "OZ") it holds.
struct Kind {
  std::string code;
  std::string label;
  std::string unit;
};

// An ordered table of kinds, built once at load and never changed.
class KindTable {
 public:
  explicit KindTable(std::vector<Kind> rows) : rows_(std::move(rows)) {}
  const Kind* find(std::string_view code) const;
  bool contains(std::string_view code) const { return find(code) != nullptr; }
  size_t size() const { return rows_.size(); }
  const Kind& operator[](size_t i) const { return rows_[i]; }
  auto begin() const { return rows_.begin(); }
  auto end() const { return rows_.end(); }

 private:
  std::vector<Kind> rows_;
};

// The 42 kinds offered, in the order the entry form lists them.
extern const KindTable TYPES;
// Older totals kept readable, never offered for a new account.
extern const KindTable LEGACY;
// The fund account kinds of older files.
extern const KindTable FUND_OLD;
// TYPES, else LEGACY, else FUND_OLD; nullptr for an unknown code.
const Kind* kind_of(std::string_view typ);

inline constexpr std::array<std::string_view, 3> RETIRE = {"BES", "US_RET", "RET"};
// Kinds whose balance is a value the person states, not money moved.
inline constexpr std::array<std::string_view, 4> VALUED = {"BES", "US_RET", "RET", "PROPERTY"};

struct UsPlan {
  std::string_view code;
  std::string_view label;
  std::string_view tax;  // "pre", "roth" or "hsa"
};
inline constexpr std::array<UsPlan, 11> US_PLANS = {{
    {"401K", "401(k)", "pre"},
    {"ROTH401K", i18n::N("Roth 401(k)"), "roth"},
    {"403B", "403(b)", "pre"},
    {"457B", "457(b)", "pre"},
    {"TSP", i18n::N("TSP (Thrift Savings Plan)"), "pre"},
    {"IRA", i18n::N("Traditional IRA"), "pre"},
    {"ROTHIRA", i18n::N("Roth IRA"), "roth"},
    {"SEP", "SEP IRA", "pre"},
    {"SIMPLE", "SIMPLE IRA", "pre"},
    {"HSA", i18n::N("HSA (health savings)"), "hsa"},
    {"OTHER", i18n::N("Other plan"), "pre"},
}};

using Pair = std::pair<std::string_view, std::string_view>;

inline constexpr std::array<Pair, 11> US_HINT = {{
    {"401K", i18n::N("Through a company job.")},
    {"ROTH401K",
     i18n::N("The Roth part of a company plan. If it is on the same statement as your 401(k), pick 401(k) and "
     "type the Roth part there.")},
    {"403B", i18n::N("Schools, hospitals, charities.")},
    {"457B", i18n::N("State and city jobs; its own limit, on top of a 401(k) or 403(b).")},
    {"TSP", i18n::N("Federal employees and the military.")},
    {"IRA", i18n::N("Opened by yourself; old 401(k)s are often rolled into one.")},
    {"ROTHIRA", i18n::N("Opened by yourself, after-tax, below an income limit.")},
    {"SEP", i18n::N("Self-employed, paid in by the business.")},
    {"SIMPLE", i18n::N("Small businesses; the employer must add 2–3%.")},
    {"HSA", i18n::N("A health account next to a high-deductible health plan.")},
    {"OTHER", i18n::N("Anything else for retirement (not education accounts such as 529 or Coverdell).")},
}};
// Plans that come with an employer, whose name the plan keeps.
inline constexpr std::array<std::string_view, 8> US_EMP = {"401K", "ROTH401K", "403B", "457B",
                                                          "TSP",  "SIMPLE",   "HSA",  "OTHER"};

// Metal unit code -> the word a sentence uses instead.
inline constexpr std::array<Pair, 3> UNIT_WORD = {{{"GR", i18n::N("grams")}, {"PC", i18n::N("coins")}, {"OZ", i18n::N("ounces")}}};
// Turkish names older versions gave a new broker cash account.
inline constexpr std::array<Pair, 2> OLD_TR = {
    {{"TR_CASH", "Aracı kurum nakit hesabı (TL)"}, {"US_CASH", "Aracı kurum nakit hesabı (USD)"}}};
// English names older versions gave it, which import files may carry.
inline constexpr std::array<Pair, 2> OLD_NAMES = {{{"TR_CASH", "TR broker cash"}, {"US_CASH", "US broker cash"}}};

inline constexpr const std::array<std::string_view, 16>& METALS = metals::ALL;

inline constexpr const char* FUND_NEW_HOME = i18n::N(
    "Funds are holdings now: record them with Market Fund (TEFAS fund), the fund's code, the units and "
    "the price per unit. A fund account you already have is moved on the Holdings page.");

// Kind code -> the group it is listed under ("CASH", "METAL", "BROKER", "PROPERTY").
extern const std::vector<std::pair<std::string, std::string>> GROUP;
// The group of a kind; empty for a code outside GROUP.
std::string_view kind_group(std::string_view typ);
inline constexpr std::array<Pair, 4> GROUP_NAME = {
    {{"CASH", i18n::N("Cash and deposits")}, {"METAL", i18n::N("Precious metals")}, {"BROKER", i18n::N("Broker cash")}, {"PROPERTY", i18n::N("Real estate")}}};

// Limits of balances typed over a cash balance on one day.
inline constexpr int MAX_STREAK = 3;
inline constexpr int MAX_PER_DAY = 6;

// Each market's default broker cash kind.
struct Link {
  std::string_view market;
  std::string_view kind;
};
inline constexpr std::array<Link, 5> LINK = {{
    {"TR", "TR_CASH"}, {"US", "US_CASH"}, {"CR", "US_CASH"}, {"EB", "US_CASH"}, {"FN", "TR_CASH"}}};
inline constexpr std::array<Pair, 5> MARKET_NAME = {
    {{"TR", i18n::N("BIST stocks")}, {"US", i18n::N("US stocks")}, {"CR", i18n::N("Crypto")}, {"EB", "Eurobond"}, {"FN", i18n::N("TEFAS funds")}}};
inline constexpr std::array<Pair, 5> LINK_GROUPS = {
    {{"tr", i18n::N("BIST stocks")}, {"us", i18n::N("US stocks")}, {"funds", i18n::N("Funds and ETFs")}, {"eurobond", "Eurobond"}, {"crypto", i18n::N("Crypto")}}};
inline constexpr std::array<Pair, 2> DEFAULT_GROUP = {{{"TR_CASH", "tr"}, {"US_CASH", "us"}}};
inline constexpr std::array<Pair, 5> MKT_GROUP = {
    {{"TR", "tr"}, {"US", "us"}, {"CR", "crypto"}, {"EB", "eurobond"}, {"FN", "funds"}}};
inline constexpr std::array<Pair, 5> GROUP_MKT = {
    {{"tr", "TR"}, {"us", "US"}, {"crypto", "CR"}, {"eurobond", "EB"}, {"funds", "FN"}}};
// Market -> the currencies an account may hold to pay for its trades.
struct PayCur {
  std::string_view market;
  std::array<std::string_view, 2> curs;  // empty second place when only one
};
inline constexpr std::array<PayCur, 5> PAY_CUR = {{
    {"TR", {"TRY", ""}}, {"FN", {"TRY", ""}}, {"US", {"USD", ""}}, {"CR", {"USD", ""}}, {"EB", {"USD", "EUR"}}}};
inline constexpr std::array<std::string_view, 2> BROKER = {"TR_CASH", "US_CASH"};
inline constexpr std::array<Pair, 2> KEPT_TYPE = {{{"TRY", "TR_CASH"}, {"USD", "US_CASH"}}};
// Conditions on `trades` (aliased t) for the sums of trade cash: euro
// Eurobonds move only euro accounts.
inline constexpr const char* NOT_EUR =
    "NOT (t.market='EB' AND t.ticker IN (SELECT ticker FROM bonds WHERE currency='EUR'))";
inline constexpr const char* ONLY_EUR =
    "(t.market<>'EB' OR t.ticker IN (SELECT ticker FROM bonds WHERE currency='EUR'))";
// Entry kinds with a second leg in another account.
inline constexpr std::array<std::string_view, 2> MOVE_KINDS = {"transfer", "exchange"};
// Kinds no transfer or exchange may move money into or out of.
inline constexpr std::array<std::string_view, 2> NO_MOVE = {"BES", "PROPERTY"};

// The value for `key` in a table of pairs; empty when absent.
std::string_view lookup(const auto& table, std::string_view key) {
  for (const auto& [k, v] : table)
    if (k == key) return v;
  return {};
}
template <class T>
bool among(const T& list, std::string_view x) {
  for (const auto& v : list)
    if (v == x) return true;
  return false;
}

// Whether a kind can count in an asset group: in TYPES, listed under CASH or
// BROKER, and no retirement kind.
bool linkable(std::string_view typ);
// The asset group an account counts in (its `grp` when valid, else its kind's
// default); empty for a kind that cannot be linked.
std::string group_of(const db::Row& row);
std::string row_group(std::string_view bucket, const json& grp);

// Local time now, "YYYY-MM-DDTHH:MM:SS", as written to created and updated.
std::string now();

// ---- Account names -------------------------------------------------------------

// The name of kind `typ` in the language in use (an account made without a
// typed name gets it).
std::string default_name(std::string_view typ);
// The name under which a kind is offered (demand deposits as "{ccy} account").
std::string shown(std::string_view typ);
// A currency code, or a unit code as a word, for a sentence.
std::string cur_word(std::string_view c);
// The names older versions gave a new account of kind `typ`, in every language.
std::set<std::string> old_names(std::string_view typ);
// The earlier names kept in a row's `aka`.
std::vector<std::string> aka(const db::Row& row);
// (kind, earlier name in lower case) -> the account's name now.
std::map<std::pair<std::string, std::string>, std::string> aliases(db::Conn& conn);
// The name to show for an account of kind `typ` stored under `label`.
std::string shown_label(std::string_view typ, std::string_view label);
// Default Unicode lower-casing (no language rule).
std::string lower(std::string_view s);

// ---- The entry form and its parse -------------------------------------------------

// What a parsed entry form hands on.
struct ParsedEntry {
  std::string date;              // "YYYY-MM-DD"
  double amount = 0;             // signed, in the account's currency or unit
  std::optional<double> price;   // TRY per unit for a metal entry
  json extras = json::object();  // kind, gross, withholding
};

// Today as "YYYY-MM-DD" (checks::today()).
std::string today();
// The day of an entry: refuses "Enter the date", "Date not understood",
// "Date is in the future" (later than `today`, default today()).
std::string date(const json& s, const std::optional<std::string>& today = std::nullopt);
// A number of the form (checks::number with no limits; empty refused).
double num(const json& x, std::string_view what);
// The whole entry form; reads no database.
ParsedEntry parse(const json& b, const std::optional<std::string>& today = std::nullopt);
// The account of kind `typ` with the typed name, found the ways a name can
// match, or made at zero when `create` (nullopt when none and not made).
std::optional<db::Row> account(db::Conn& conn, std::string_view typ, const json& name, bool create = true);

// ---- Checks, ounce prices, withholding, typed balance ------------------------------------

// Refuses "{label} would go below zero on {date} (by {v1})" when the running
// sum of the account's entries, by date then id, dips below -1e-6. Accounts
// that trades move are exempt.
void check(db::Conn& conn, int64_t account_id, std::string_view label);
// An ounce entry's typed USD price turned into TRY at that day's rate, the
// typed price kept as `usd_price`; any other record unchanged.
json usd_metal(db::Conn& conn, const json& b);
// Ounce entries priced again from their kept USD price once the day's own
// rate is known; gives how many changed. Commits what is pending on `conn`.
int reprice_ounces(db::Conn& conn);
// The share of an account's interest withheld as tax, or nullopt.
std::optional<double> stopaj(db::Conn& conn, const db::Row& acc);
// An Interest entry given as the balance now turned into gross and tax
// withheld; gives the record to parse and what the account held on the day.
std::pair<json, std::optional<double>> from_balance(db::Conn& conn, const json& b,
                                                    std::optional<int64_t> exclude,
                                                    const std::optional<std::string>& today = std::nullopt);

// ---- Adding, changing, deleting and previewing entries ---------------------------------

// Interest must go to an account that exists.
void needs_account(db::Conn& conn, const json& b);
// The refusal for changing or deleting a balance moved into a fund.
checks::Refusal moved_only_undo();
// Private pension: a Deposit answered "not the monthly payment" is a top-up.
json bes_topup(const json& b, double amount, const json& extras);
// Private pension: money out of a plan set up from its statement is refused.
void bes_payout(db::Conn& conn, const json& b, double amount);

// Books one entry of the form; commits. {"id", "kind": "account", "account_id"}.
json add(db::Conn& conn, const json& b, const std::optional<std::string>& today = std::nullopt);
// Changes one entry; commits. {"ok", "id", "kind", "account_id", "before"}.
json update(db::Conn& conn, int64_t id, const json& b, const std::optional<std::string>& today = std::nullopt);
// Deletes one entry with what belongs to it; commits. The Undo record's row.
json delete_entry(db::Conn& conn, int64_t id);
// What an entry would do, without writing anything.
json preview(db::Conn& conn, const json& b, std::optional<int64_t> exclude = std::nullopt);

// ---- Cached balance ----------------------------------------------------------------

// Flow key -> (total moved, number of movements). A key is an account id, or
// a broker cash kind code while that account is still to be made.
using FlowKey = std::variant<int64_t, std::string>;
using Totals = std::map<FlowKey, std::pair<double, int64_t>>;
using Payers = std::set<int64_t>;

// The account's balance from the ledger (rounded to 8 places) and whether it
// stays when it holds nothing.
std::pair<double, bool> expected_balance(db::Conn& conn, const db::Row& acc, const Totals* totals = nullptr,
                                         const Payers* payers = nullptr);
// True when the account stays even with no entry.
bool set_up(db::Conn& conn, const db::Row& acc);
// Brings the cached amount in line, or removes an empty account; the balance,
// or nullopt when the account is gone or never was.
std::optional<double> sync(db::Conn& conn, int64_t account_id, const Totals* totals = nullptr,
                           const Payers* payers = nullptr);

// ---- Undo ----------------------------------------------------------------------------

// Every field of the account with `_terms` and `_labels`.
json with_extras(db::Conn& conn, const json& acc);
// The other leg of a transfer or exchange, or nullopt.
std::optional<json> pair_of(db::Conn& conn, const json& row);
// Puts an entry (and its other leg, its account and related row) back from an
// Undo record this program handed out; commits. {"ok": true}.
json restore(db::Conn& conn, const json& row);
// Notes an Undo record handed to the page, so that restore accepts it once.
// update and delete_entry note theirs; other producers call this.
void hand_out(const json& row);

// ---- Account rows of the Ledger -----------------------------------------------------

// Every entry of account_tx as a Ledger row (kind "account"): only one
// account's when `account_id` is given (each leg of a move a row of its own,
// typed in or out); else only those dated on or after `since` when given.
// Outside one account's list a move whose two legs are stored is one row,
// carried by the leg money left. Not sorted; reads only.
std::vector<json> ledger_rows(db::Conn& conn, std::optional<int64_t> account_id = std::nullopt,
                              const std::optional<std::string>& since = std::nullopt);

// What the entry form offers: {"groups", "types", "currencies", "extra",
// "us_plans", "accounts"}, texts in the language in use. Reads only.
json options(db::Conn& conn);

// ---- Upkeep when a file is prepared ------------------------------------------------------

// Ounce entries priced again and the older cash-for-trades setting carried
// forward. The repricing commits what is pending.
void migrate(db::Conn& conn);
// Once per file: each account's first entry noted "Opening balance" counts as
// its opening value. Does not commit.
void migrate_openings(db::Conn& conn);
// The check when a file is prepared: the sale-cash rule enters a file once (its
// start moment and notice), else the balances that follow trades are set to
// what the ledger says. Does not commit.
void resettle(db::Conn& conn);

// ---- Broker cash and the cash that trades move ---------------------------------------------

// The broker cash kind of `market`; empty for a market outside LINK.
std::string_view link_kind(std::string_view market);
// The settle choice (setting `settle_accounts`): broker cash kind -> account id.
std::map<std::string, int64_t> settle_choice(db::Conn& conn);
// The default broker cash account of kind `typ`: the chosen one while it
// exists with that kind, else the lowest id of the kind, else (with
// `create`) a new one at zero.
std::optional<db::Row> linked_account(db::Conn& conn, std::string_view typ, bool create = false);
// Markets of the older setting `cash_follows` with their first day.
json old_follows(db::Conn& conn);
// The saved cash-for-trades choices: key -> {"account": id or null, "since"}.
json pay_setting(db::Conn& conn);
// pay_setting with each market's null account set to its default broker cash account.
json materialized(db::Conn& conn);
// Stores `p` as `cash_pay` and drops `cash_follows`. Does not commit.
void save_pay(db::Conn& conn, const json& p);

// A resolved choice: from which day, paid by which account (nullopt only for
// a market whose broker cash account does not exist yet).
struct Choice {
  std::string since;
  std::optional<db::Row> payer;
};
using Pays = std::vector<std::pair<std::string, Choice>>;
Pays pays(db::Conn& conn);
// What-if choices of a preview, by market: a day (switched on from it, paid by
// the account paying now or the default broker cash) or a whole choice.
using WhatIf = std::vector<std::pair<std::string, std::variant<std::string, Choice>>>;
// The saved choices, or with `f` exactly the markets it names together with
// every saved investment-account choice.
Pays resolve(db::Conn& conn, const WhatIf* f = nullptr);
// Ids of the accounts whose balance follows trades: the payers of the choices
// and the existing accounts in which the sale-cash rule moves money.
Payers payer_ids(db::Conn& conn, const Pays* p = nullptr);
bool is_linked(db::Conn& conn, const db::Row& acc);
// One cash movement caused by the ledger.
struct Flow {
  FlowKey key;
  std::string day;
  double amount;
};
// Every movement: the sale-cash rule's first, then trades, manual dividends
// and fees. Not sorted by day.
std::vector<Flow> flows(db::Conn& conn, std::optional<int64_t> skip_trade = std::nullopt,
                        const WhatIf* f = nullptr);
// The same movements added up per key, trades and fees summed by the database.
Totals flow_totals(db::Conn& conn, std::optional<int64_t> skip_trade = std::nullopt, const WhatIf* f = nullptr);
// The currency of every key that flows() gives for the saved choices.
std::map<FlowKey, std::string> flow_currency(db::Conn& conn);

// ---- Sale money kept at the broker ----------------------------------------------------

// Whether sale money of markets nobody pays for stays at the broker (setting
// `sale_cash`, on unless "off").
bool kept_on(db::Conn& conn);
// From which moment (by `created`) entries follow that rule; nullopt: all.
std::optional<std::string> kept_from(db::Conn& conn);
// One movement of the rule: what it was ("sale", "dividend" or "buy") and of
// which asset.
struct KeptRow {
  FlowKey key;
  std::string day;
  double amount;
  std::string what;
  std::string ticker;
};
using KeptRows = std::vector<KeptRow>;
// The walk in date order per broker cash kind: sales and dividends put money
// in, later buys take what is there. With neither `p` nor `skip_trade` the
// result may be shared: the running settle's walk on this connection, else
// one walk per data version for read-only requests.
std::shared_ptr<const KeptRows> kept_walk(db::Conn& conn, const Pays* p = nullptr,
                                          std::optional<int64_t> skip_trade = std::nullopt);
std::vector<Flow> kept_flows(db::Conn& conn, const Pays* p = nullptr,
                             std::optional<int64_t> skip_trade = std::nullopt);
// The keys the rule moves money in under the saved choices.
std::set<FlowKey> kept_keys(db::Conn& conn);
// What the rule moved in one broker cash account, newest first:
// [{"date", "what", "ticker", "amount"}], amounts to 2 places.
json kept_moves(db::Conn& conn, int64_t account_id);
// What the rule keeps per currency after the buys it paid, TRY first, only
// totals above 0.005: [{"currency", "amount"}].
json kept_totals(db::Conn& conn);
// Once per file and device: a file holding entries keeps its numbers (the
// rule starts now) and gets a notice when the rule would keep earlier money.
// Does not commit.
void first_open(db::Conn& conn);
// The answer to that notice, "apply" (earlier entries follow the rule too) or
// "keep"; commits. {"ok": true}. Refuses "Choose whether sale money stays at
// the broker".
json answer_notice(db::Conn& conn, const json& answer);
// What trades move in the account in total; 0 unless it follows trades.
double flow_sum(db::Conn& conn, const db::Row& acc, std::optional<int64_t> skip_trade = std::nullopt);
// Brings every broker cash and deposit account in line with the ledger.
void settle(db::Conn& conn);
// Makes broker cash account `account_id` (a whole number or its text) the one
// its currency's trades settle in, moving the saved choices that paid from
// that kind over to it, and settles; commits. {"account": label, "type": kind}.
// Refuses "Choose a broker cash account".
json choose_settle(db::Conn& conn, const json& account_id);

// ---- Naming the choices, switching a market, asset groups -------------------------------

// The name of choice key `k`: a market's name, an investment account's name
// ("an investment account" when it has none), else `k` itself.
std::string pay_name(db::Conn& conn, std::string_view k);
// Paying account id -> {"markets": names of the choices it pays for, "since":
// the earliest day among them}.
std::map<int64_t, json> link_info(db::Conn& conn);
// How many accounts of kind `typ` exist.
int64_t others(db::Conn& conn, std::string_view typ);
// The accounts that may pay for `market` (a LINK key), by id: linkable, in one
// of its currencies, and broker cash or counting in the market's group.
std::vector<db::Row> candidates(db::Conn& conn, std::string_view market);
// The account `account_id` names, when it may pay for `market`; refuses
// "This account no longer exists" or "{label} cannot pay for {v1}: ...".
db::Row payer_for(db::Conn& conn, std::string_view market, const json& account_id);
// What switching `market` on from `since` (off when empty), paid by
// `account_id` or the current or default payer, would do. Writes nothing.
json follow_preview(db::Conn& conn, const json& market, const json& since, const json& account_id);
// Switches `market` on from `since` or off, saves the choices whole and
// settles; commits. {"ok", "market", "on"[, "account", "since"]}.
json set_pay(db::Conn& conn, const json& market, const json& account_id, const json& since);
// The Cash for trades list: one row per market, TR, US, FN, EB, CR.
json pay_rows(db::Conn& conn);
// Sets a cash account's asset group ("cash" or a LINK_GROUPS id; empty is
// "cash"); with `pay` also switches the group's market to or off this
// account from `since` (default today). Drops market choices the account no
// longer fits; settles; commits. {"ok", "group", "pays"}.
json set_group(db::Conn& conn, const json& account_id, const json& group, const json& pay = nullptr,
               const json& since = nullptr);
// What the account window shows about the account's asset group.
json group_info(db::Conn& conn, const json& account_id);

// ---- Transfers and exchanges -------------------------------------------------------------

// A move request read: its day, the amount sent and received (both above
// zero), the received-per-sent rate of an exchange, and the legs' kind.
struct MoveParse {
  std::string day;
  double amount = 0;
  double received = 0;
  std::optional<double> rate;
  std::string kind;
};
// The currency of one side ({"account_type", "name"}); nullopt for a kind
// outside TYPES.
std::optional<std::string> side_cur(db::Conn& conn, const json& side);
MoveParse parse_move(db::Conn& conn, const json& b, const std::optional<std::string>& today = std::nullopt);
// The account of one side; refuses a kind no move may touch and a sending
// account that does not exist. With `create` a missing account is made.
db::Row move_side(db::Conn& conn, const json& side, bool from, bool create);
// (sending account, receiving account or nullopt when not made).
std::pair<db::Row, std::optional<db::Row>> move_accounts(db::Conn& conn, const json& b, bool create);
// A move between two existing US plans is put to the rollover rules.
void rollover_ok(db::Conn& conn, const json& b, const std::optional<db::Row>& there, const std::string& day);
// Refuses a rollover from plan `src` into `dst` on `day` that the US rules forbid.
void check_rollover(db::Conn& conn, int64_t src, int64_t dst, const std::string& day);
// What a move would do to both balances; reads only. `exclude` (with its
// other leg) is left out, for the preview of a change.
json preview_move(db::Conn& conn, const json& b, std::optional<int64_t> exclude = std::nullopt);
// Books a move; commits. {"id": out leg, "kind": "account", "account_id", "pair": in leg}.
json add_move(db::Conn& conn, const json& b, const std::optional<std::string>& today = std::nullopt);
// Books a parsed move inside the caller's transaction, with the US plan
// contribution record of its in leg.
json book_move(db::Conn& conn, const json& b, const MoveParse& m);
// Changes both legs of a move (`id` either leg); commits. The answer's
// "before" is the Undo record.
json update_move(db::Conn& conn, int64_t id, const json& b, const std::optional<std::string>& today = std::nullopt);

// ---- Opening, US plan kinds, renaming, deleting, typed balances ------------------------------

// Runs of white space made one space, ends trimmed, cut to `n` characters.
std::string squash(std::string_view s, size_t n);
// Countries whose rules-pack folder holds a retirement pack, sorted.
std::vector<std::string> rule_countries();
// Country `cc`'s retirement pack; refuses "Choose the country of the plan"
// for a country not among rule_countries().
json rule_pack(std::string_view cc);
// Interest terms of a new deposit checked against the period's first day:
// {"rate", "withholding", "maturity", "start", "renews"}.
json check_terms(const json& terms, const std::string& start);
// The employer's name kept for a US plan kind that has one.
std::optional<std::string> employer_of(std::string_view plan, const json& b);
// Account id -> {"plan", "label", "tax", "employer"} of every US plan record.
std::map<int64_t, json> us_plans(db::Conn& conn);
// Writes the plan kind and employer into the account's record. Does not commit.
void put_us_plan(db::Conn& conn, int64_t account_id, std::string_view plan, const std::optional<std::string>& employer);
// Changes a US plan account's kind (`plan`, `employer` of `b`); commits.
json set_us_plan(db::Conn& conn, int64_t account_id, const json& b);
// Opens an account from the new-account form in one transaction: the account,
// its opening value or moved money, bank kind, plan record, US contribution,
// pension holder and interest terms land together or not at all.
json open_account(db::Conn& conn, const json& b, const std::optional<std::string>& today = std::nullopt);
// Renames an account, keeping the name it had among its earlier names and
// renaming it in saved entries; commits.
json rename(db::Conn& conn, int64_t account_id, const json& name);
// Deletes an account with everything that belongs to it alone and unlinks
// what only points at it; commits. Refuses broker cash that keeps sale money.
json delete_account(db::Conn& conn, int64_t account_id);
// Books the difference between a typed balance and the ledger's as one
// automatic entry of `today`, merging runs of them; commits.
json set_balance(db::Conn& conn, int64_t account_id, const json& new_amount, bool confirm = false,
                 const std::optional<std::string>& today = std::nullopt);

namespace detail {
// The walk afresh, never shared.
KeptRows walk(db::Conn& conn, const Pays* p, std::optional<int64_t> skip_trade);
// While alive, kept_walk on `conn` from this thread hands out one walk.
class Settling {
 public:
  explicit Settling(db::Conn& conn);
  ~Settling();
  Settling(const Settling&) = delete;
  Settling& operator=(const Settling&) = delete;
  // Walks again (after a broker cash account was made).
  void refresh();

 private:
  db::Conn& conn_;
};
// Reads the rules packs from `p` instead of the folder beside the program
// (tests); nullopt goes back.
void set_rules_root(const std::optional<std::filesystem::path>& p);
// Forgets every handed-out Undo record (tests).
void forget_undo();
// The sign-and-number text of a shortfall in the running-balance refusal.
std::string money(double v, std::string_view currency);
}  // namespace detail

}  // namespace accounts
