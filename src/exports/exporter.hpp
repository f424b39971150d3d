// Files in and out: the whole database as one SQLite file and its restore,
// the CSV and workbook writers, the ledger in the import template, the
// template workbook and the holdings report. The identity keys live in
// core/exporter.hpp, which lower areas read.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/checks.hpp"
#include "core/db.hpp"
#include "core/exporter.hpp"

namespace exporter {

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// ---- Whole database -----------------------------------------------------------

// A restore refused; its message is the translated sentence.
class ExportError : public checks::Refusal {
 public:
  explicit ExportError(const std::string& msg) : checks::Refusal(msg) {}
};

// The most bytes an xz source may unpack to (2 GiB).
inline constexpr uint64_t MAX_UNPACKED = uint64_t{1} << 31;
// Tables every acceptable file has.
inline constexpr std::array<const char*, 6> REQUIRED = {"balances", "dividends", "fees",
                                                        "settings", "snapshots", "trades"};

// Local time to the minute as "%Y%m%d-%H%M", for download names.
std::string stamp();

// The person's own database (never the sample's) as the bytes of one plain
// SQLite file, less the identity settings and the device's sync state, with
// no page left holding a removed row. Takes no lock of the program; safe on
// any thread. Database and file errors reach the caller; no temporary file
// (nor its -wal/-shm companions) stays behind either way.
std::string database_bytes();

// Puts a whole-database file (plain, or one xz stream) in place of the live
// database, or leaves the live one as it was. Answers {ok, backup, entries}.
// ExportError for a file it will not take, lifecycle::Busy when the program
// cannot be taken. The caller has closed its own connection.
json restore_bytes(std::string_view raw);
// The same for a listed local backup by name.
json restore_backup(std::string_view name);

// ---- Spreadsheet files -----------------------------------------------------------

// A number as plain text the import reads the English way: a decimal point,
// at least two and never exactly three decimals. Null gives "".
std::string n(const json& x, double scale = 1.0);
// `v` with one apostrophe in front when it is text beginning with = + - @ tab
// CR or an apostrophe; anything else unchanged.
json plain(const json& v);
// True when CSV files take semicolons and decimal commas (any number format
// but "en").
bool comma_csv(db::Conn& conn);
// A CSV file: byte order mark, header, rows (text, number or null cells),
// records ending in a line feed, every text cell guarded.
std::string csv(const std::vector<std::string>& header, const std::vector<std::vector<json>>& rows,
                bool comma = false);

// One sheet of a workbook: columns listed in `numeric` (zero-based) are
// written as numbers.
struct Sheet {
  std::string title;
  std::vector<std::string> header;
  std::vector<std::vector<json>> rows;
  std::set<size_t> numeric;
};
// An XLSX workbook of the given sheets (the first is the one the import
// reads): bold frozen header, a filter over rows when there are any, column
// widths from the contents, number and date cells, never a formula.
// std::invalid_argument for a text in a numeric column that is no number.
std::string xlsx(const std::vector<Sheet>& sheets);
// The import template as a workbook: an empty "Transactions" sheet and ten
// examples.
std::string template_xlsx();

// The twelve columns of the import template.
extern const std::vector<std::string> TEMPLATE_HEADER;

// ---- Ledger and holdings --------------------------------------------------------

// An entry of the ledger by kind ("trade", "dividend", "action", "fee",
// "account") and stored id.
using EntryKey = std::pair<std::string, int64_t>;
// Every ledger entry (or those of `keep`, a transfer by either half) as
// rows of the import template, in day order.
std::vector<std::vector<json>> transaction_rows(db::Conn& conn,
                                                const std::optional<std::set<EntryKey>>& keep = std::nullopt);
std::string transactions_csv(db::Conn& conn, const std::optional<std::set<EntryKey>>& keep = std::nullopt);
std::string transactions_xlsx(db::Conn& conn, const std::optional<std::set<EntryKey>>& keep = std::nullopt);

// What the person owns now, one row per holding or account, then a total.
std::vector<std::vector<json>> holdings_rows(db::Conn& conn);
std::string holdings_csv(db::Conn& conn);
std::string holdings_xlsx(db::Conn& conn);

namespace detail {
// The first check of a restore source, read-only: the trades plus balances
// count, or ExportError.
int64_t check(const std::string& path);
// Unpacks one xz stream held in memory into the new file `dst`, stopping at
// `cap` bytes. ExportError when damaged, cut short or over the cap.
void unpack_xz(std::string_view raw, const std::string& dst, uint64_t cap = MAX_UNPACKED);
// Runs `f` right after a restore has replaced the live file and before its
// check; an empty function stops that. For tests.
void set_after_replace(std::function<void()> f);
// The shortest round-trip text of a CSV number cell.
std::string num(double v);
}  // namespace detail

}  // namespace exporter
