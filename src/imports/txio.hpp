// The transaction import: the import template, reading CSV and workbook
// files, column matching, rows into ledger entries, duplicates and markets,
// the asset-code check, the analysis and preview, and the committed import.
//
// Cells are JSON values: null, text, a number, a boolean, or a day read from
// a workbook's date cell, held as the object {"day": "YYYY-MM-DD"}.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/checks.hpp"
#include "core/db.hpp"

namespace txio {

using json = db::json;

// ---- Template and vocabulary -------------------------------------------------------

inline constexpr std::array<std::string_view, 12> FIELDS = {"date",   "type",     "market",      "ticker",
                                                            "quantity", "price",  "fee",         "amount",
                                                            "withholding", "currency", "note", "account"};
enum Field { DATE, TYPE, MARKET, TICKER, QUANTITY, PRICE, FEE, AMOUNT, WITHHOLDING, CURRENCY, NOTE, ACCOUNT };
extern const std::array<std::string_view, 12> TEMPLATE_HEADER_TR;
inline constexpr std::string_view EXAMPLE_NOTE = "example";

// The template as CSV bytes: semicolons and decimal commas when `comma`,
// the examples of the tax home ("TR", else the others'), Turkish words and
// days when `lang` is "tr".
std::string template_csv(bool comma = false, std::string_view home = "TR", std::string_view lang = "en");

// ---- Limits ------------------------------------------------------------------------

inline constexpr size_t MAX_BYTES = 10485760;
inline constexpr uint64_t MAX_UNPACKED = 104857600;
inline constexpr size_t MAX_ENTRIES = 10000;
inline constexpr size_t MAX_ROWS = 100000;

// ---- Refusals ----------------------------------------------------------------------

// The refusal of a whole file; its message is the translated sentence.
class ImportError : public checks::Refusal {
 public:
  explicit ImportError(const std::string& msg) : checks::Refusal(msg) {}
};

// One column of the file, offered for matching by hand.
struct FileColumn {
  int i = 0;
  std::string header;
  std::optional<std::string> field;
  std::vector<std::string> samples;
};
json to_json(const FileColumn& c);

// The columns must be matched by hand; carries the file's columns.
class NeedsColumns : public ImportError {
 public:
  NeedsColumns(const std::string& msg, std::vector<FileColumn> cols) : ImportError(msg), columns(std::move(cols)) {}
  std::vector<FileColumn> columns;
};

// ---- Numbers and dates -------------------------------------------------------------

// A cell as a number; nullopt when it cannot be read with certainty.
// `dot_thousands`: true the Turkish style, false the English, nullopt by shape.
std::optional<double> num(const json& x, std::optional<bool> dot_thousands = std::nullopt);
// A cell as a day "YYYY-MM-DD", or nullopt.
std::optional<std::string> parse_date(const json& x);

// ---- Table -------------------------------------------------------------------------

// One data row: its number (the header is 1) and its cells by field; `has`
// marks the fields the file (or the mapping's words) gives.
struct TableRow {
  int line = 0;
  std::array<json, 12> cells;
  uint16_t has = 0;
  bool present(int f) const { return has & (1u << f); }
  const json& at(int f) const { return cells[f]; }
};

// The matching by hand: field -> column, and words for every row.
struct Mapping {
  std::vector<std::pair<std::string, json>> entries;  // in order
  bool empty() const { return entries.empty(); }
};

struct ImportTable {
  std::vector<TableRow> body;
  std::vector<std::pair<std::string, int>> colmap;  // in field order of matching
  std::vector<std::string> unknown;
  std::vector<FileColumn> columns;
  int examples = 0;
};

// The file as numbered rows keyed by field. ImportError or NeedsColumns.
ImportTable read_table(std::string_view raw, std::string_view filename, const Mapping& mapping = {});

// `date_order` and `detect_locale` over a table's rows.
bool date_order(const std::vector<TableRow>& body, bool us = false);
std::optional<bool> detect_locale(const std::vector<TableRow>& body);

// ---- Rows into entries -------------------------------------------------------------

// The refusal of one row, with the translated sentence.
class RowError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One row as an ImportEntry (a JSON record), or RowError.
json normalize(int line, const TableRow& r, std::optional<bool> dot_thousands = std::nullopt);

// ---- Analysis, preview and commit ------------------------------------------------------

struct ImportAnalysis {
  json items = json::array();  // ImportItem records
  std::vector<std::pair<std::string, int>> columns;
  std::vector<std::string> unknown_columns;
  std::vector<FileColumn> file_columns;
  int examples = 0;
};

ImportAnalysis analyse(db::Conn& conn, std::string_view raw, std::string_view filename, const Mapping& mapping = {});
json summary(const ImportAnalysis& a);
json new_accounts(db::Conn& conn, const ImportAnalysis& a);

// Reads, checks, backs up and writes a file, one commit at a time in the
// process. Commits its own transactions.
json commit(db::Conn& conn, std::string_view raw, std::string_view filename, std::string_view name,
            const Mapping& mapping = {});

// Links imported transfer and exchange legs; the number of pairs. Writes in
// the caller's transaction.
int pair_legs(db::Conn& conn, const std::vector<int64_t>& ids);

// The matching of the `map` query value; refuses text that is no JSON.
Mapping read_map(const std::optional<std::string>& text);

namespace detail {
// The file's rows as read, before the table steps.
std::vector<std::vector<json>> rows_from_csv(std::string_view raw);
std::vector<std::vector<json>> rows_from_xlsx(std::string_view raw);
json unguard(const json& c);
// The Turkish withholding on a BIST cash dividend paid on `day`.
double tr_withholding(std::string_view day, std::optional<double> now);
// The process-wide memory of code lookups is forgotten (tests).
void forget_checked();
// Runs before each write of the commit's transaction, with the entry's
// position; tests fail a write midway through it.
void set_before_write(std::function<void(size_t)> f);
// Runs in place of setting the after-import marker (tests).
void set_marker_hook(std::function<void()> f);
// Lookups of the asset-code check go here instead of the price sources (tests).
struct Lookup {
  bool found = false;
  std::string name;
  std::string reason;
};
void set_lookup(std::function<Lookup(std::string_view, std::string_view)> f);
// The largest number of parameters a statement of the leg relinking binds.
void set_slice(size_t n);
}  // namespace detail

}  // namespace txio
