// The comparison and statistics series the price history keeps for the
// benchmark pages, which of them the person compares with, and the
// statistics settings the fetch workers need. The comparison itself, which
// reads the net-worth history, is history/benchmarks_compare.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/checks.hpp"
#include "core/db.hpp"

namespace benchmarks {

using Key = std::pair<std::string, std::string>;
using json = db::json;

// ---- The reference series --------------------------------------------------------

// One reference series. Texts are English; label and source are translated
// where they are sent.
struct SeriesRow {
  std::string_view id;
  std::string_view label;
  std::string_view market, symbol;  // where price_history keeps it
  std::string_view cur;             // currency of the stored values
  std::string_view freq;            // "daily", "weekly" or "monthly"
  std::string_view source;
  bool evds = false;  // from the central bank's statistics service
  bool rate = false;  // stored as a yearly rate in percent, not a level
};
extern const std::array<SeriesRow, 7> SERIES;
// The row of `id`, nullptr for an id that is no series.
const SeriesRow* row_of(std::string_view id);
// How many days a series of `freq` may fall short at a range's ends.
int stale_days(std::string_view freq);

// One stored series, read once at construction. A rate series becomes the
// value of one lira kept on deposit, day by day up to the later of its last
// rate and today. Holds no connection afterwards.
class Series {
 public:
  Series(db::Conn& conn, std::string_view sid);
  const SeriesRow& meta() const { return *meta_; }
  const std::vector<std::string>& d() const { return d_; }
  const std::vector<double>& v() const { return v_; }
  std::optional<std::string> first() const;
  // The last published day: a rate series' last rate day, else the last day.
  std::optional<std::string> last() const;
  // The value of the last point on or before `day` (its first ten
  // characters), nullopt before the first point.
  std::optional<double> value(std::string_view day) const;

 private:
  const SeriesRow* meta_;
  std::vector<std::string> d_;
  std::vector<double> v_;
  std::optional<std::string> last_published_;
};

// ---- The person's choice ---------------------------------------------------------

inline constexpr std::array<std::string_view, 5> ORDER = {"BIST100", "SP500", "GOLD", "CPI", "DEPOSIT"};
inline constexpr std::array<std::string_view, 4> ORDER_US = {"SP500", "NASDAQ", "GOLD", "USCPI"};
inline constexpr std::array<std::string_view, 3> TR_ONLY = {"BIST100", "CPI", "DEPOSIT"};
inline constexpr size_t PICK_MAX = 6;

// The tax home's list.
std::vector<std::string> default_ids(db::Conn& conn);
// What the person may pick, in the order offered.
std::vector<std::string> choices(db::Conn& conn);
// The stored picks that are series ids, in stored order, unfiltered.
std::vector<std::string> saved(db::Conn& conn);
// The series the comparison shows.
std::vector<std::string> order(db::Conn& conn);
// {choices: [{id, label}], picked, default, max}.
json picks(db::Conn& conn);
// Saves a new choice (null or a list), commits, asks for the history of a
// shown series with nothing stored, and answers picks(). Refuses anything
// but null or a list, and more than PICK_MAX allowed ids.
json set_picks(db::Conn& conn, const json& ids);
// "CPI" for a Turkish tax home, else "USCPI".
std::string cpi_id(db::Conn& conn);

// ---- Statistics access and the wanted series ---------------------------------------

// EVDS series codes by key: the setting evds_codes over the defaults.
std::map<std::string, std::string> evds_codes(db::Conn& conn);
// True when the central bank's statistics can be had: through the price
// server, or with a key saved earlier.
bool evds_on(db::Conn& conn);
// Saves the person's own EVDS key (blanks around it dropped; empty or null
// removes it), asks for the statistics' history when one is saved, commits,
// and answers key_state(). Refuses anything but text of visible ASCII
// characters, since the key travels in a request header.
db::json save_evds_key(db::Conn& conn, const db::json& key);
// {set, via, last}: whether the statistics can be had now, through what
// ("server", "key" or null), and the newest stored CPI day or null. The key
// itself is never answered.
db::json key_state(db::Conn& conn);
// (market, symbol) -> first day of every comparison series, `d0` being the
// ledger's first day. Reads only.
std::map<Key, checks::Day> wanted(db::Conn& conn, checks::Day d0);
// Hands the statistics key and codes to the network layer, so that history
// fetches on worker threads need no connection.
void prepare(db::Conn& conn);

}  // namespace benchmarks
