#include "markets/housing.hpp"

#include "core/jobs.hpp"
#include "markets/benchmarks.hpp"
#include "money/taxhome.hpp"
#include "prices/providers.hpp"
#include "text/i18n.hpp"

namespace housing {

const std::vector<Area> AREAS = {
    {"TR", "Türkiye"},
    {"TR10", "İstanbul"},
    {"TR51", "Ankara"},
    {"TR31", "İzmir"},
    {"TR42", "Kocaeli, Sakarya, Düzce, Bolu, Yalova"},
    {"TR41", "Bursa, Eskişehir, Bilecik"},
    {"TR61", "Antalya, Isparta, Burdur"},
    {"TR32", "Aydın, Denizli, Muğla"},
    {"TR62", "Adana, Mersin"},
    {"TR21", "Tekirdağ, Edirne, Kırklareli"},
    {"TR22", "Balıkesir, Çanakkale"},
    {"TR33", "Manisa, Afyonkarahisar, Kütahya, Uşak"},
    {"TR52", "Konya, Karaman"},
    {"TR63", "Hatay, Kahramanmaraş, Osmaniye"},
    {"TR7", i18n::N("Central Anatolia: Kırıkkale, Aksaray, Niğde, Nevşehir, Kırşehir, Kayseri, Sivas, Yozgat")},
    {"TR8", i18n::N("West Black Sea: Zonguldak, Karabük, Bartın, Kastamonu, Çankırı, Sinop, Samsun, Tokat, "
                    "Çorum, Amasya")},
    {"TR9", i18n::N("East Black Sea: Trabzon, Ordu, Giresun, Rize, Artvin, Gümüşhane")},
    {"TRA", i18n::N("Northeast Anatolia: Erzurum, Erzincan, Bayburt, Ağrı, Kars, Iğdır, Ardahan")},
    {"TRB", i18n::N("Central East Anatolia: Malatya, Elazığ, Bingöl, Tunceli, Van, Muş, Bitlis, Hakkari")},
    {"TRC", i18n::N("Southeast Anatolia: Gaziantep, Adıyaman, Kilis, Şanlıurfa, Diyarbakır, Mardin, Batman, "
                    "Şırnak, Siirt")},
};

const std::vector<UsArea> US_AREAS = {
    {"US", i18n::N("United States")},
    {"C20", i18n::N("20 large metro areas")},
    {"ATL", "Atlanta"},
    {"BOS", "Boston"},
    {"CLT", "Charlotte"},
    {"CHI", "Chicago"},
    {"CLE", "Cleveland"},
    {"DAL", "Dallas"},
    {"DEN", "Denver"},
    {"DET", "Detroit"},
    {"LV", "Las Vegas"},
    {"LA", "Los Angeles"},
    {"MIA", "Miami"},
    {"MIN", "Minneapolis"},
    {"NY", "New York"},
    {"PHX", "Phoenix"},
    {"POR", "Portland"},
    {"SD", "San Diego"},
    {"SF", "San Francisco"},
    {"SEA", "Seattle"},
    {"TPA", "Tampa"},
    {"WDC", "Washington, DC"},
};

const std::map<std::string, std::string> GROUP_OF = {
    {"TR71", "TR7"}, {"TR72", "TR7"}, {"TR81", "TR8"}, {"TR82", "TR8"}, {"TR83", "TR8"},
    {"TR90", "TR9"}, {"TRA1", "TRA"}, {"TRA2", "TRA"}, {"TRB1", "TRB"}, {"TRB2", "TRB"},
    {"TRC1", "TRC"}, {"TRC2", "TRC"}, {"TRC3", "TRC"},
};

const char* area_name(const std::string& code) {
  for (const auto& a : AREAS)
    if (code == a.code) return a.name;
  return nullptr;
}

const char* us_name(const std::string& code) {
  for (const auto& a : US_AREAS)
    if (code == a.code) return a.name;
  return nullptr;
}

const char* us_fred(const std::string& code) {
  if (!us_name(code)) return nullptr;
  const std::string key = "USHPI_" + code;
  for (const auto& [k, v] : providers::FRED)
    if (k == key) return v.c_str();
  return nullptr;
}

bool _us(db::Conn& conn) { return taxhome::get(conn) != "TR"; }

std::string area(db::Conn& conn) {
  std::string a = db::get_setting(conn, "housing_area", "TR").value_or("");
  if (a.empty()) a = "TR";
  if (auto g = GROUP_OF.find(a); g != GROUP_OF.end()) a = g->second;
  return area_name(a) ? a : "TR";
}

std::string us_area(db::Conn& conn) {
  std::string a = db::get_setting(conn, "housing_area_us", "US").value_or("");
  return us_name(a) ? a : "US";
}

json set_area(db::Conn& conn, const std::string& a) {
  const bool us = _us(conn);
  if (!(us ? us_name(a) : area_name(a))) throw checks::Refusal(i18n::t("Choose an area from the list"));
  db::set_setting(conn, us ? "housing_area_us" : "housing_area", a);
  conn.commit();
  jobs::request({"history"});
  return json{{"area", a}};
}

std::map<std::string, std::string> codes(db::Conn& conn, const std::map<std::string, std::string>& c) {
  const std::string a = area(conn);
  auto code = [&](const char* k) {
    auto it = c.find(k);
    return it == c.end() ? std::string() : it->second;
  };
  return {{"HPI_" + a, a == "TR" ? code("HPI") : "TP.KFE." + a}, {"RENT", code("RENT")}};
}

Points _series(db::Conn& conn, const std::string& sym) {
  Points out;
  conn.each(
      "SELECT date, close FROM price_history WHERE market='BENCH' AND symbol=? AND close IS NOT NULL ORDER BY date",
      {sym}, [&](const db::Row& r) { out.emplace_back(r.str("date"), r.num("close")); });
  return out;
}

std::optional<double> _chg(const Points& pts, int months) {
  if (months < 0 || pts.size() <= static_cast<size_t>(months)) return std::nullopt;
  const double a = pts[pts.size() - 1 - months].second;
  const double b = pts.back().second;
  if (a == 0) return std::nullopt;
  return b / a - 1;
}

namespace {

json opt(std::optional<double> v) { return v ? json(*v) : json(nullptr); }

json pairs(const Points& pts) {
  json out = json::array();
  for (const auto& [d, v] : pts) out.push_back(json::array({d, v}));
  return out;
}

std::string month(const std::string& d) { return d.substr(0, 7); }

// One index block; `cpi` is the inflation series both blocks of a page measure
// against.
json one(const Points& pts, const std::string& label, const std::string& code, const std::string& source,
         const Points& cpi) {
  json b = {{"label", label}, {"code", code}, {"source", source}, {"points", pairs(pts)}};
  if (pts.empty()) return b;
  auto y = _chg(pts, 12);
  std::optional<double> infl;
  if (!cpi.empty() && month(cpi.back().first) >= month(pts.back().first)) infl = _chg(cpi, 12);
  std::optional<double> real;
  if (y && infl) real = (1 + *y) / (1 + *infl) - 1;
  b["last"] = pts.back().first;
  b["level"] = pts.back().second;
  b["m1"] = opt(_chg(pts, 1));
  b["y1"] = opt(y);
  b["real_y1"] = opt(real);
  b["y5"] = opt(_chg(pts, 60));
  return b;
}

// House prices against rents since the first row both have, 100 at the start.
// Rows pair by `key` of their dates (the whole date, or the month). Left out
// when a level it would divide by is zero: the line would be meaningless.
std::optional<json> ratio(const Points& hp, const Points& rent, std::string (*key)(const std::string&)) {
  if (hp.empty() || rent.empty()) return std::nullopt;
  std::map<std::string, double> by;
  for (const auto& [d, v] : rent) by[key(d)] = v;  // a later row of the same key wins
  std::vector<std::tuple<std::string, double, double>> common;
  for (const auto& [d, h] : hp)
    if (auto it = by.find(key(d)); it != by.end()) common.emplace_back(d, h, it->second);
  if (common.empty()) return std::nullopt;
  const auto& [d0, h0, r0] = common.front();
  if (h0 == 0 || r0 == 0) return std::nullopt;
  json out = json::array();
  for (const auto& [d, h, r] : common) {
    if (r == 0) return std::nullopt;
    out.push_back(json::array({d, (h / h0) / (r / r0) * 100}));
  }
  return out;
}

std::string whole(const std::string& d) { return d; }

std::string before_colon(const std::string& s) {
  auto i = s.find(':');
  return i == std::string::npos ? s : s.substr(0, i);
}

}  // namespace

json page(db::Conn& conn) {
  if (_us(conn)) return us_page(conn);
  const std::string a = area(conn);
  const auto c = benchmarks::evds_codes(conn);
  json key = benchmarks::key_state(conn);
  const Points hp = _series(conn, "HPI_" + a), rent = _series(conn, "RENT"), cpi = _series(conn, "CPI");
  const std::string name = i18n::t(area_name(a));
  json areas = json::array();
  for (const auto& r : AREAS) areas.push_back(json::array({r.code, i18n::t(r.name)}));
  const auto cs = codes(conn, c);
  json out = {{"area", a},
              {"area_name", name},
              {"areas", areas},
              {"evds", key},
              {"hpi", one(hp, i18n::t("House prices, {v1}", {{"v1", before_colon(name)}}), cs.at("HPI_" + a),
                          i18n::t("TCMB house price index (KFE, 2017=100), monthly, via EVDS"), cpi)},
              {"rent", one(rent, i18n::t("New-tenant rents, Türkiye"), c.count("RENT") ? c.at("RENT") : "",
                           i18n::t("TCMB new-tenant rent index, monthly, via EVDS"), cpi)}};
  if (auto r = ratio(hp, rent, whole)) out["ratio"] = *r;
  return out;
}

json us_page(db::Conn& conn) {
  const std::string a = us_area(conn);
  const Points hp = _series(conn, "USHPI_" + a), rent = _series(conn, "USRENT"), cpi = _series(conn, "USCPI");
  const std::string name = i18n::t(us_name(a));
  json areas = json::array();
  for (const auto& r : US_AREAS) areas.push_back(json::array({r.code, i18n::t(r.name)}));
  std::string rent_code;
  for (const auto& [k, v] : providers::FRED)
    if (k == "USRENT") rent_code = v;
  json out = {
      {"home", "US"},
      {"area", a},
      {"area_name", name},
      {"areas", areas},
      {"evds", {{"set", true}, {"via", "fred"}, {"last", nullptr}}},
      {"hpi", one(hp, i18n::t("Home prices, {v1}", {{"v1", name}}), us_fred(a),
                  i18n::t("S&P CoreLogic Case-Shiller home price index (January 2000 = 100), monthly, not "
                          "seasonally adjusted, via FRED"),
                  cpi)},
      {"rent", one(rent, i18n::t("Rents, United States"), rent_code,
                   i18n::t("US CPI, rent of primary residence (1982-84 = 100), monthly, via FRED"), cpi)},
      {"cpi_label", i18n::t("US inflation")},
      {"source_note", i18n::t("S&P CoreLogic Case-Shiller indexes and the US CPI (BLS), via FRED")}};
  if (auto r = ratio(hp, rent, month)) out["ratio"] = *r;
  return out;
}

}  // namespace housing
