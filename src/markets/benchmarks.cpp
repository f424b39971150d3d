#include "markets/benchmarks.hpp"

#include <algorithm>

#include "markets/history.hpp"
#include "markets/housing.hpp"
#include "money/taxhome.hpp"
#include "prices/providers.hpp"

namespace benchmarks {

namespace {

using history::add_days;
using json = db::json;

checks::Day ymd(int y, unsigned m, unsigned d) {
  return checks::Day{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
}

std::string evds_key(db::Conn& conn) { return db::get_setting(conn, "evds_key", "").value_or(""); }

}  // namespace

std::map<std::string, std::string> evds_codes(db::Conn& conn) {
  std::map<std::string, std::string> out = {{"HPI", "TP.KFE.TR"}, {"RENT", "TP.YKKE.TR"}};
  json saved = json::parse(db::get_setting(conn, "evds_codes", "{}").value_or("{}"), nullptr, false);
  if (saved.is_object())
    for (const char* k : {"CPI", "DEPOSIT", "HPI", "RENT", "POLICY", "PPI"}) {
      auto it = saved.find(k);
      if (it != saved.end() && it->is_string() && !it->get<std::string>().empty()) out[k] = it->get<std::string>();
    }
  return out;
}

bool stats_available(db::Conn& conn) { return providers::use_server() || !evds_key(conn).empty(); }

json key_state(db::Conn& conn) {
  const bool server = providers::use_server();
  const bool key = !evds_key(conn).empty();
  json last = conn.scalar("SELECT MAX(date) FROM price_history WHERE market='BENCH' AND symbol='CPI'");
  return json{{"set", server || key}, {"via", server ? json("server") : key ? json("key") : json(nullptr)},
              {"last", last.is_string() ? last : json(nullptr)}};
}

std::map<Key, checks::Day> wanted(db::Conn& conn, checks::Day d0) {
  std::map<Key, checks::Day> out;
  out[{"BENCH", "BIST100"}] = d0;
  out[{"BENCH", "SP500"}] = d0;
  out[{"MOZ", "GOLD"}] = d0;
  if (taxhome::get(conn) != "TR") {
    out[{"BENCH", "NASDAQ"}] = d0;
    out[{"BENCH", "USCPI"}] = std::min(add_days(d0, -62), ymd(2010, 1, 1));
    out[{"BENCH", "USHPI_" + housing::us_area(conn)}] = ymd(2010, 1, 1);
    out[{"BENCH", "USRENT"}] = ymd(2010, 1, 1);
  }
  if (stats_available(conn)) {
    out[{"BENCH", "CPI"}] = std::min(add_days(d0, -62), ymd(2015, 1, 1));
    out[{"BENCH", "DEPOSIT"}] = add_days(d0, -31);
    out[{"BENCH", "PPI"}] = add_days(d0, -62);
    for (const auto& [sym, code] : housing::codes(conn, evds_codes(conn))) out[{"BENCH", sym}] = ymd(2010, 1, 1);
  }
  return out;
}

void prepare(db::Conn& conn) {
  providers::Evds e;
  std::string key = evds_key(conn);
  if (!key.empty()) e.key = key;
  e.codes = evds_codes(conn);
  for (auto& [sym, code] : housing::codes(conn, e.codes)) e.codes[sym] = code;
  providers::EVDS.set(std::move(e));
}

}  // namespace benchmarks
