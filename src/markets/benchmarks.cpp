#include "markets/benchmarks.hpp"

#include <algorithm>
#include <chrono>

#include "core/jobs.hpp"
#include "markets/history.hpp"
#include "markets/housing.hpp"
#include "money/taxhome.hpp"
#include "prices/providers.hpp"
#include "text/i18n.hpp"

namespace benchmarks {

namespace {

using history::add_days;

checks::Day ymd(int y, unsigned m, unsigned d) {
  return checks::Day{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
}

std::string evds_key(db::Conn& conn) {
  return std::string(i18n::strip(db::get_setting(conn, "evds_key", "").value_or("")));
}

bool has(const std::vector<std::string>& v, std::string_view id) { return std::find(v.begin(), v.end(), id) != v.end(); }

}  // namespace

const std::array<SeriesRow, 7> SERIES = {{
    {"BIST100", "BIST 100", "BENCH", "BIST100", "TRY", "daily",
     i18n::N("Borsa Istanbul via Yahoo Finance (XU100.IS), price index")},
    {"SP500", "S&P 500", "BENCH", "SP500", "USD", "daily",
     i18n::N("S&P Dow Jones Indices via Yahoo Finance (^GSPC), price index")},
    {"GOLD", "Gold", "MOZ", "GOLD", "USD", "daily", i18n::N("Gold futures via Yahoo Finance (GC=F), USD per ounce")},
    {"CPI", i18n::N("Kept pace with Turkish inflation"), "BENCH", "CPI", "TRY", "monthly",
     i18n::N("TÜİK consumer price index via TCMB EVDS"), true},
    {"USCPI", i18n::N("Kept pace with US inflation"), "BENCH", "USCPI", "USD", "monthly",
     i18n::N("US BLS consumer price index (CPI-U) via FRED")},
    {"NASDAQ", "Nasdaq", "BENCH", "NASDAQ", "USD", "daily",
     i18n::N("Nasdaq Composite via Yahoo Finance (^IXIC), price index")},
    {"DEPOSIT", i18n::N("Lira deposit"), "BENCH", "DEPOSIT", "TRY", "weekly",
     i18n::N("TCMB weighted average rate on new TRY deposits, before tax, via EVDS"), true, true},
}};

const SeriesRow* row_of(std::string_view id) {
  for (const auto& r : SERIES)
    if (r.id == id) return &r;
  return nullptr;
}

int stale_days(std::string_view freq) { return freq == "daily" ? 7 : freq == "weekly" ? 21 : 50; }

Series::Series(db::Conn& conn, std::string_view sid) : meta_(row_of(sid)) {
  if (!meta_) throw std::out_of_range("no series " + std::string(sid));
  for (const auto& r : conn.all("SELECT date, close FROM price_history WHERE market=? AND symbol=? AND close IS NOT NULL "
                                "ORDER BY date",
                                {std::string(meta_->market), std::string(meta_->symbol)})) {
    d_.push_back(r.str("date"));
    v_.push_back(r.num("close"));
  }
  if (!meta_->rate || d_.empty()) return;
  // The value of one lira left on deposit: each day grows by the rate in
  // force that day, a 365-day year, no tax.
  const checks::Day start = checks::day(d_.front());
  const checks::Day end = std::max(checks::day(d_.back()), checks::today());
  std::vector<std::string> nd;
  std::vector<double> nv;
  size_t i = 0;
  double x = 1.0;
  for (checks::Day day = start; day <= end; day = add_days(day, 1)) {
    std::string s = checks::iso(day);
    while (i + 1 < d_.size() && d_[i + 1] <= s) ++i;
    nd.push_back(s);
    nv.push_back(x);
    x *= 1.0 + v_[i] / 100.0 / 365.0;
  }
  last_published_ = d_.back();
  d_ = std::move(nd);
  v_ = std::move(nv);
}

std::optional<std::string> Series::first() const {
  if (d_.empty()) return std::nullopt;
  return d_.front();
}

std::optional<std::string> Series::last() const {
  if (last_published_ && !last_published_->empty()) return last_published_;
  if (d_.empty()) return std::nullopt;
  return d_.back();
}

std::optional<double> Series::value(std::string_view day) const {
  std::string_view key = day.substr(0, 10);
  auto it = std::upper_bound(d_.begin(), d_.end(), key, [](std::string_view k, const std::string& d) { return k < d; });
  if (it == d_.begin()) return std::nullopt;
  return v_[static_cast<size_t>(it - d_.begin()) - 1];
}

std::vector<std::string> default_ids(db::Conn& conn) {
  if (taxhome::get(conn) == "TR") return {ORDER.begin(), ORDER.end()};
  return {ORDER_US.begin(), ORDER_US.end()};
}

std::vector<std::string> choices(db::Conn& conn) {
  std::vector<std::string> out = default_ids(conn);
  for (const auto& r : SERIES)
    if (!has(out, r.id)) out.emplace_back(r.id);
  if (!taxhome::tr_rules(conn))
    std::erase_if(out, [](const std::string& id) { return std::find(TR_ONLY.begin(), TR_ONLY.end(), id) != TR_ONLY.end(); });
  return out;
}

std::vector<std::string> saved(db::Conn& conn) {
  std::string text = db::get_setting(conn, "bench_ids", "").value_or("");
  json v = json::parse(text.empty() ? "[]" : text, nullptr, false);
  std::vector<std::string> out;
  if (!v.is_array()) return out;
  for (const auto& x : v)
    if (x.is_string() && row_of(x.get<std::string>())) out.push_back(x.get<std::string>());
  return out;
}

std::vector<std::string> order(db::Conn& conn) {
  const auto allowed = choices(conn);
  std::vector<std::string> out;
  for (auto& id : saved(conn))
    if (has(allowed, id)) out.push_back(id);
  return out.empty() ? default_ids(conn) : out;
}

json picks(db::Conn& conn) {
  json ch = json::array();
  for (const auto& id : choices(conn)) ch.push_back({{"id", id}, {"label", i18n::t(row_of(id)->label)}});
  return json{{"choices", ch}, {"picked", order(conn)}, {"default", default_ids(conn)}, {"max", PICK_MAX}};
}

json set_picks(db::Conn& conn, const json& ids) {
  const auto allowed = choices(conn);
  if (!ids.is_null() && !ids.is_array()) throw checks::Refusal(i18n::t("Choose benchmarks from the list"));
  std::vector<std::string> clean;
  if (ids.is_array())
    for (const auto& x : ids)
      if (x.is_string() && has(allowed, x.get<std::string>()) && !has(clean, x.get<std::string>()))
        clean.push_back(x.get<std::string>());
  if (clean.size() > PICK_MAX) throw checks::Refusal(i18n::t("Choose 6 benchmarks at most"));
  db::set_setting(conn, "bench_ids", clean.empty() ? std::string() : db::json_text(json(clean)));
  conn.commit();
  // A shown series with nothing stored is fetched by the next history run.
  const bool on = evds_on(conn);
  bool fetch = false;
  for (const auto& id : order(conn)) {
    const SeriesRow* r = row_of(id);
    if (r->evds && !on) continue;
    fetch = fetch || !conn.one("SELECT 1 FROM price_history WHERE market=? AND symbol=? LIMIT 1",
                               {std::string(r->market), std::string(r->symbol)});
  }
  if (fetch) jobs::request({"history"});
  return picks(conn);
}

std::string cpi_id(db::Conn& conn) { return taxhome::get(conn) == "TR" ? "CPI" : "USCPI"; }

std::map<std::string, std::string> evds_codes(db::Conn& conn) {
  std::map<std::string, std::string> out = {{"CPI", "TP.GENENDEKS.T1"}, {"DEPOSIT", "TP.TRY.MT02"},
                                            {"HPI", "TP.KFE.TR"},       {"RENT", "TP.YKKE.TR"},
                                            {"POLICY", "TP.APIFON4"},   {"PPI", "TP.TUFE1YI.T1"}};
  json stored = json::parse(db::get_setting(conn, "evds_codes", "{}").value_or("{}"), nullptr, false);
  if (stored.is_object())
    for (auto& [k, code] : out) {
      auto it = stored.find(k);
      if (it != stored.end() && it->is_string() && !it->get<std::string>().empty()) code = it->get<std::string>();
    }
  return out;
}

bool evds_on(db::Conn& conn) { return !evds_key(conn).empty() || providers::use_server(); }

json save_evds_key(db::Conn& conn, const json& key) {
  if (!key.is_null() && !key.is_string()) throw checks::Refusal(i18n::t("Paste the EVDS key as it was given to you"));
  const std::string k(key.is_null() ? std::string_view() : i18n::strip(key.get_ref<const std::string&>()));
  // Visible ASCII only: a line break would add headers to the statistics request.
  if (std::any_of(k.begin(), k.end(), [](char ch) { return ch < '!' || ch > '~'; }))
    throw checks::Refusal(i18n::t("Paste the EVDS key as it was given to you"));
  if (k.empty()) conn.execute("DELETE FROM settings WHERE key='evds_key'");
  else db::set_setting(conn, "evds_key", k);
  conn.commit();
  if (!k.empty()) jobs::request({"history"});
  return key_state(conn);
}

json key_state(db::Conn& conn) {
  const bool server = providers::use_server();
  const bool key = !evds_key(conn).empty();
  json last = conn.scalar("SELECT MAX(date) FROM price_history WHERE market='BENCH' AND symbol='CPI'");
  return json{{"set", server || key}, {"via", server ? json("server") : key ? json("key") : json(nullptr)},
              {"last", last.is_string() ? last : json(nullptr)}};
}

std::map<Key, checks::Day> wanted(db::Conn& conn, checks::Day d0) {
  std::map<Key, checks::Day> out;
  const checks::Day y2010 = ymd(2010, 1, 1);
  out[{"BENCH", "BIST100"}] = d0;
  out[{"BENCH", "SP500"}] = d0;
  out[{"MOZ", "GOLD"}] = d0;
  if (taxhome::get(conn) != "TR") {
    out[{"BENCH", "NASDAQ"}] = d0;
    out[{"BENCH", "USCPI"}] = std::min(add_days(d0, -62), y2010);
    out[{"BENCH", "USHPI_" + housing::us_area(conn)}] = y2010;
    out[{"BENCH", "USRENT"}] = y2010;
  }
  // A dollar property's value follows US prices from 2010; a ledger that
  // starts earlier still needs the series from its own start.
  if (conn.one("SELECT 1 FROM balances WHERE bucket='PROPERTY' AND currency='USD' LIMIT 1")) {
    auto it = out.find({"BENCH", "USCPI"});
    checks::Day d = std::min(add_days(d0, -62), y2010);
    out[{"BENCH", "USCPI"}] = it == out.end() ? d : std::min(it->second, d);
  }
  const bool on = evds_on(conn);
  if (on) {
    out[{"BENCH", "CPI"}] = std::min(add_days(d0, -62), ymd(2015, 1, 1));
    out[{"BENCH", "DEPOSIT"}] = add_days(d0, -31);
    out[{"BENCH", "PPI"}] = add_days(d0, -62);
    for (const auto& [sym, code] : housing::codes(conn, evds_codes(conn))) out[{"BENCH", sym}] = y2010;
  }
  for (const auto& id : saved(conn)) {
    const SeriesRow* r = row_of(id);
    if (r->evds && !on) continue;
    out.try_emplace({std::string(r->market), std::string(r->symbol)}, add_days(d0, -62));
  }
  return out;
}

void prepare(db::Conn& conn) {
  providers::Evds e;
  std::string key = evds_key(conn);
  if (!key.empty()) e.key = key;
  auto c = evds_codes(conn);
  for (const char* k : {"CPI", "DEPOSIT", "POLICY", "PPI"}) e.codes[k] = c[k];
  for (auto& [sym, code] : housing::codes(conn, c)) e.codes[sym] = code;
  providers::EVDS.set(std::move(e));
}

}  // namespace benchmarks
