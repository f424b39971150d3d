#include "analysis/exposure.hpp"

#include <cctype>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "bonds/fundhold.hpp"
#include "prices/providers.hpp"
#include "text/i18n.hpp"
#include "valuation/calc.hpp"
#include "valuation/calc_nb.hpp"

namespace exposure {

namespace {

struct Rule {
  std::string_view cls;
  std::vector<std::string_view> words;
};
// Folded Turkish fund-type terms; the first rule with a word in the name wins.
const std::vector<Rule> RULES = {
    {"money_market", {"para piyasasi"}},
    {"metals", {"altin", "kiymetli maden", "gumus"}},
    {"equity", {"hisse"}},
    {"fixed_income", {"borclanma araclari", "kira sertifika", "eurobond", "tahvil", "bono"}},
    {"mixed", {"degisken", "karma", "fon sepeti", "serbest"}},
};

bool settable_market(std::string_view m) {
  for (auto s : SETTABLE_MARKETS)
    if (s == m) return true;
  return false;
}
bool settable_class(const json& v) {
  if (!v.is_string()) return false;
  for (auto s : SETTABLE)
    if (s == v.get_ref<const std::string&>()) return true;
  return false;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Guarded by etf_mu: the setting text parsed last and its map, replaced
// together so a reader never pairs a map with another text.
std::mutex etf_mu;
std::optional<std::string> etf_raw;
std::shared_ptr<const json> etf_map = std::make_shared<const json>(json::object());

json chosen_of(db::Conn& conn, std::string_view market, std::string_view ticker) {
  auto ch = chosen(conn);
  auto it = ch->find(std::pair<std::string, std::string>(market, upper(i18n::strip(ticker))));
  return it == ch->end() ? json(nullptr) : json(it->second);
}

}  // namespace

json server_etfs(db::Conn& conn) {
  const std::string text = db::get_setting(conn, "etf_exposure").value_or("");
  {
    std::lock_guard lock(etf_mu);
    if (etf_raw == text) return *etf_map;
  }
  json map = json::object();
  json v = text.empty() ? json(nullptr) : json::parse(text, nullptr, false);
  if (v.is_object()) {
    const json etfs = v.value("etfs", json(nullptr));
    if (etfs.is_object())
      for (const auto& [k, cls] : etfs.items())
        if (settable_class(cls)) map[upper(k)] = cls;
  }
  std::lock_guard lock(etf_mu);
  etf_raw = text;
  etf_map = std::make_shared<const json>(map);
  return map;
}

json default_of(db::Conn& conn, std::string_view market, std::string_view ticker) {
  if (market == "CR") return "crypto";
  if (market == "EB") return "fixed_income";
  if (market == "TR" || market == "US") {
    if (calc::instrument(conn, market, ticker) != "etf") return "equity";
    if (market == "TR") return nullptr;
    const json etfs = server_etfs(conn);
    auto it = etfs.find(upper(ticker));
    return it == etfs.end() ? json(nullptr) : *it;
  }
  if (market == "FN" || market == "PF") {
    const json rep = fundhold::from_report(std::string(ticker));
    return rep.is_object() ? rep.value("exposure", json(nullptr)) : json(nullptr);
  }
  return nullptr;
}

std::optional<std::string> suggest(std::string_view name) {
  const std::string folded = providers::fold(name);
  for (const auto& r : RULES)
    for (auto w : r.words)
      if (folded.find(w) != std::string::npos) return std::string(r.cls);
  return std::nullopt;
}

json info(db::Conn& conn, std::string_view market, std::string_view ticker) {
  const bool fund = market == "FN" || market == "PF";
  json name = nullptr;
  if (fund) {
    auto v = conn.scalar("SELECT name FROM fund_names WHERE ticker=?", {std::string(ticker)});
    if (!v.is_null()) name = v;
  }
  const json chosen = chosen_of(conn, market, ticker);
  const json dflt = default_of(conn, market, ticker);
  json settable = json::array();
  if (settable_market(market))
    for (auto s : SETTABLE) settable.push_back(s);
  json report = nullptr, suggested = nullptr;
  if (fund) {
    report = fundhold::from_report(std::string(ticker));
    const std::string n = name.is_string() ? name.get<std::string>() : std::string();
    if (report.is_null() && !n.empty())
      if (auto s = suggest(n)) suggested = *s;
  }
  return json{{"exposure", chosen.is_null() ? dflt : chosen},
              {"chosen", chosen},
              {"default", dflt},
              {"settable", std::move(settable)},
              {"name", name},
              {"suggested", suggested},
              {"report", report}};
}

}  // namespace exposure
