// The page's settings vocabulary and checks, what follows a write, the
// listing, the page memory and erasing all data.
#include "http/server_settings.hpp"

#include <cmath>

#include "alerts/alerts.hpp"
#include "analysis/exposure_targets.hpp"
#include "cloud/devsync.hpp"
#include "core/cache.hpp"
#include "core/checks.hpp"
#include "http/server.hpp"
#include "http/server_tables.hpp"
#include "ledger/accounts.hpp"
#include "markets/benchmarks.hpp"
#include "money/currency.hpp"
#include "money/pair.hpp"
#include "money/taxhome.hpp"
#include "text/i18n.hpp"
#include "text/numfmt.hpp"

namespace server {

namespace {

bool among(const std::vector<std::string>& list, const json& v) {
  if (!v.is_string()) return false;
  const std::string& s = v.get_ref<const std::string&>();
  return std::find(list.begin(), list.end(), s) != list.end();
}

std::vector<std::string> with_codes(std::vector<std::string> head) {
  for (const auto& c : currency::CODES) head.emplace_back(c);
  return head;
}

[[noreturn]] void refuse(std::string_view msg, const json& p = json::object()) {
  throw checks::Refusal(i18n::t(msg, p));
}

int64_t whole_minutes(const json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number()) {
    double d = v.get<double>();
    if (!std::isfinite(d)) refuse(i18n::N("unsupported interval"));
    return static_cast<int64_t>(std::trunc(d));
  }
  if (v.is_string()) {
    std::string_view s = i18n::strip(v.get_ref<const std::string&>());
    size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
    if (i == s.size() || s.size() > 12) refuse(i18n::N("unsupported interval"));
    for (size_t k = i; k < s.size(); ++k)
      if (s[k] < '0' || s[k] > '9') refuse(i18n::N("unsupported interval"));
    return std::stoll(std::string(s));
  }
  throw ShapeError("refresh_minutes must be a number");
}

json clean_layout(const json& v) {
  if (!v.is_object()) refuse(i18n::N("Send the cards to show in each place"));
  if (v.empty()) return json::object();
  const json* ver = v.contains("v") ? &v["v"] : nullptr;
  if (!ver || !ver->is_number() || ver->is_boolean() || ver->get<double>() != 2)
    refuse(i18n::N("Send the layout of v0.31.1 or later"));
  json out = json::object();
  out["v"] = 2;
  std::set<std::string> placed;
  for (const auto& area : DASH_AREAS) {
    json list = v.contains(area) ? v[area] : json::array();
    if (!list.is_array()) refuse(i18n::N("Unknown or repeated card in {a}"), {{"a", area}});
    for (const auto& card : list) {
      if (!among(DASH_CARDS, card) || placed.count(card.get<std::string>()))
        refuse(i18n::N("Unknown or repeated card in {a}"), {{"a", area}});
      placed.insert(card.get<std::string>());
    }
    out[area] = list;
  }
  if (out["top"].size() > static_cast<size_t>(DASH_TOP_MAX))
    refuse(i18n::N("{DASH_TOP_MAX} cards at most in the top row"), {{"DASH_TOP_MAX", DASH_TOP_MAX}});
  json off = v.contains("off") ? v["off"] : json::array();
  if (!off.is_array()) refuse(i18n::N("Unknown hidden card"));
  json pairs = json::array();
  for (const auto& p : off) {
    if (!p.is_array() || p.size() != 2 || !among(DASH_CARDS, p[0]) || placed.count(p[0].get<std::string>()) ||
        !among(DASH_AREAS, p[1]))
      refuse(i18n::N("Unknown hidden card"));
    if (std::find(pairs.begin(), pairs.end(), p) == pairs.end()) pairs.push_back(p);
  }
  out["off"] = pairs;
  json known = json::array();
  if (v.contains("known") && v["known"].is_array()) {
    for (const auto& c : v["known"])
      if (among(DASH_CARDS, c)) known.push_back(c);
  } else {
    for (const auto& c : DASH_CARDS) known.push_back(c);
  }
  out["known"] = known;
  return out;
}

json clean_columns(const json& v) {
  if (!v.is_array()) refuse(i18n::N("Unknown column"));
  for (const auto& c : v)
    if (!among(HOLD_COLS, c)) refuse(i18n::N("Unknown column"));
  if (!v.empty())
    for (const auto& f : HOLD_FIXED)
      if (std::find(v.begin(), v.end(), json(f)) == v.end()) refuse(i18n::N("Quantity and Value always show"));
  json out = json::array();
  for (const auto& c : v)
    if (std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
  return out;
}

json clean_follows(const json& v) {
  if (falsy(v)) return json::object();
  if (!v.is_object()) throw ShapeError("cash_follows must be an object");
  json out = json::object();
  for (const auto& [market, day] : v.items()) {
    bool known = false;
    for (const auto& l : accounts::LINK) known = known || l.market == market;
    if (!known) refuse(i18n::N("unknown market"));
    if (falsy(day)) continue;
    std::string text = day.is_string() ? day.get<std::string>() : db::json_text(day);
    std::string head = text.substr(0, 10);
    checks::Day d = checks::day(head);  // refuses text that is no date
    out[market] = checks::iso(d);
  }
  return out;
}

double rate(const json& v) {
  double x = checks::finite(v, i18n::t("the withholding rate"));
  if (!(x >= 0 && x < 1)) refuse(i18n::N("Withholding must be between 0% and 99%"));
  return x;
}

void check_total(double sum) {
  if (std::fabs(sum - 100) > 0.01)
    refuse(i18n::N("Targets must total 100% (now {v1}%)"), {{"v1", numfmt::q(numfmt::round_half_even(sum, 4))}});
}

json clean_targets(const json& v) {
  if (falsy(v)) return json::object();
  if (!v.is_object()) throw ShapeError("targets must be an object");
  std::vector<std::pair<std::string, double>> got;
  for (const auto& [k, x] : v.items()) got.emplace_back(k, checks::finite(x, i18n::t("each target")));
  json out = json::object();
  double sum = 0;
  for (const auto& [k, x] : got) {
    if (std::find(BUCKET_IDS.begin(), BUCKET_IDS.end(), k) == BUCKET_IDS.end() || x < 0) refuse(i18n::N("invalid target"));
    out[k] = x;
    sum += x;
  }
  if (!got.empty()) check_total(sum);
  return out;
}

struct Choice {
  const char* key;
  std::vector<std::string> choices;
  const char* refusal;
};

const std::vector<Choice>& choice_keys() {
  static const std::vector<Choice> t = {
      {"realestate_nw", {"on", "off"}, i18n::N("Choose whether real estate counts in net worth")},
      {"sale_cash", {"stay", "off"}, i18n::N("Choose whether sale money stays at the broker")},
      {"cost_method", {"avg", "fifo"}, i18n::N("Choose Average or FIFO")},
      {"open_ccy", with_codes({"last", "main", "beside"}), i18n::N("Choose last used or one of your two currencies")},
      {"default_ccy", with_codes({"main", "beside"}), i18n::N("Choose one of your two currencies")},
      {"light_style", LIGHT_STYLES, i18n::N("Choose Classic or Leaf")},
      {"theme", THEMES, i18n::N("Choose dark, light or same as system")},
      {"open_privacy", {"last", "on", "off"}, i18n::N("Choose last used, on or off")},
      {"number_format", {"en", "tr"}, i18n::N("number format must be en or tr")},
      {"dash_headline", DASH_HEADLINES, i18n::N("Choose net worth, real growth or financial freedom")}};
  return t;
}

// Keys of the page memory are few, values short and the list bounded.
constexpr size_t MEM_TEXT = 64;
constexpr size_t MEM_MAX = 40;

size_t code_points(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

json explore_defaults(db::Conn& c) {
  bool tr = taxhome::get(c) == "TR";
  json order = tr ? json::array({"TR", "US", "CR", "FN", "OT"}) : json::array({"US", "CR", "OT", "TR", "FN"});
  return json{{"lists", tr ? "TR" : "US"}, {"sectors", tr ? "TR" : "US"}, {"list_order", order}};
}

}  // namespace

const std::vector<std::pair<std::string, json>>& SETTING_DEFAULTS() {
  static const std::vector<std::pair<std::string, json>> t = {
      {"refresh_minutes", 30},       {"auto_backup", 1},          {"open_ccy", "last"},
      {"open_privacy", "last"},      {"default_ccy", "USD"},      {"number_format", "tr"},
      {"cash_follows", json::object()}, {"alerts", alerts::DEFAULTS()}, {"privacy_default", 0},
      {"us_withholding", 0.2},       {"tr_withholding_now", 0.15}, {"targets", json::object()},
      {"exposure_targets", json::object()}, {"theme", "system"},  {"light_style", "classic"},
      {"chart_patterns", 0},         {"dash_layout", json::object()}, {"holdings_columns", json::array()},
      {"language", ""},              {"cost_method", "avg"},      {"sale_cash", "stay"},
      {"realestate_nw", "on"},       {"dash_headline", "networth"}};
  return t;
}

std::optional<json> setting_default(std::string_view key) {
  for (const auto& [k, v] : SETTING_DEFAULTS())
    if (k == key) return v;
  return std::nullopt;
}

json clean_setting(std::string_view key, const json& v) {
  for (const Choice& c : choice_keys())
    if (key == c.key) {
      if (!among(c.choices, v)) refuse(c.refusal);
      return v;
    }
  if (key == "language") {
    if (v == "") return v;
    if (!among(i18n::codes(), v)) refuse(i18n::N("Vorn has no such language"));
    return v;
  }
  if (key == "refresh_minutes") {
    int64_t m = whole_minutes(v);
    for (int64_t ok : {0, 15, 30, 60, 120, 360})
      if (m == ok) return m;
    refuse(i18n::N("unsupported interval"));
  }
  if (key == "auto_backup" || key == "privacy_default" || key == "chart_patterns") return falsy(v) ? 0 : 1;
  if (key == "dash_layout") return clean_layout(v);
  if (key == "holdings_columns") return clean_columns(v);
  if (key == "alerts") return alerts::clean_config(v);
  if (key == "cash_follows") return clean_follows(v);
  if (key == "us_withholding" || key == "tr_withholding_now") return rate(v);
  if (key == "exposure_targets") return exposure::clean_targets(v);
  if (key == "targets") return clean_targets(v);
  throw std::logic_error("no check for setting " + std::string(key));
}

void after_setting(db::Conn& c, std::string_view k, const json& v) {
  if (k == "exposure_targets") {
    c.execute("DELETE FROM settings WHERE key='targets'");
    c.commit();
  }
  if (k == "cash_follows") {
    json p = db::get_setting(c, "cash_pay") ? accounts::materialized(c) : json::object();
    json choices = json::object();
    for (const auto& [market, day] : v.items()) {
      json acct = nullptr;
      if (p.contains(market) && p[market].is_object() && !p[market].value("account", json()).is_null())
        acct = p[market]["account"];
      else if (auto a = accounts::linked_account(c, accounts::link_kind(market))) acct = (*a)["id"];
      choices[market] = json{{"account", acct}, {"since", day}};
    }
    accounts::save_pay(c, choices);
    c.commit();
  }
  if (k == "sale_cash") {
    db::bump_rev(c, true);
    c.commit();
  }
  if (k == "language" || k == "theme" || k == "light_style" || k == "number_format") {
    cache::bump();
    // While the sample is shown the look also goes to the person's own file,
    // so it stays the same when the sample is closed.
    if (db::active_path() != db::DB_PATH) {
      db::Conn own = db::connect(db::DB_PATH);
      db::set_setting(own, k, db::json_text(v));
      own.commit();
    }
  }
}

json all_settings(db::Conn& c) {
  json out = json::object();
  for (const auto& [k, dflt] : SETTING_DEFAULTS()) {
    std::optional<std::string> row = db::get_setting(c, k);
    if (!row) {
      out[k] = dflt;
      continue;
    }
    json v = json::parse(*row, nullptr, false);
    out[k] = v.is_discarded() ? json(*row) : v;
  }
  out["tax_home"] = taxhome::get(c);
  out["foreign_plans"] = taxhome::foreign_plans(c);
  std::optional<json> asked = taxhome::raw(c);
  out["tax_home_asked"] = asked ? *asked : json(nullptr);
  out["us_withholding"] = taxhome::us_withholding(c);
  out["us_wh_typed"] = db::get_setting(c, "us_withholding").has_value();
  out["explore_defaults"] = explore_defaults(c);
  out["ccy_pair"] = pair::info(c);
  out["language_used"] = i18n::current();
  out["page_memory"] = page_memory(c);
  out["evds"] = benchmarks::key_state(c);
  json& t = out["targets"];
  if (t.is_object() && t.contains("gold")) {
    json g = t["gold"];
    t.erase("gold");
    t["metals"] = g;
  }
  return out;
}

json page_memory(db::Conn& c) {
  std::string raw = db::get_setting(c, PAGE_MEMORY).value_or("");
  if (raw.empty()) raw = "{}";
  json v = json::parse(raw, nullptr, false);
  json out = json::object();
  if (!v.is_object()) return out;
  for (const auto& [k, x] : v.items())
    if (mem_key(k) && x.is_string()) out[k] = x;
  return out;
}

json put_page_memory(db::Conn& c, const json& body) {
  json mem = page_memory(c);
  for (const auto& [k, x] : body.items()) {
    if (!mem_key(k)) continue;
    mem.erase(k);
    std::optional<std::string> text;
    if (x.is_string()) text = x.get<std::string>();
    else if (x.is_number()) text = db::json_text(x);
    if (text && code_points(*text) <= MEM_TEXT) mem[k] = *text;
  }
  while (mem.size() > MEM_MAX) mem.erase(mem.begin());
  db::set_setting(c, PAGE_MEMORY, db::json_text(mem));
  c.commit();
  return mem;
}

const std::vector<std::string> ERASED_SETTINGS = {
    "alerts",          "cash_follows",      "cash_pay",       "settle_accounts", "hist_sig",
    "ph_tried",        "ph_rebased",        "ph_scaled",      "fire_inputs",    "goals",           "fire_target_usd",
    "monthly_spend_usd", "targets",         "exposure_targets", "min_wage",      "proj_growth",
    "proj_yield",      "proj_monthly",      "past_dividends_done", "past_dividends_notice", "ret_birth_years"};

std::optional<std::string> erase_data(db::Conn& c) {
  std::optional<std::string> backup = db::backup("pre-erase");
  std::string key = db::get_setting(c, "sync_key").value_or("");
  if (key.empty()) devsync::disable(c);
  try {
    // The list is our own: no name here comes from a request.
    for (const auto& t : ERASED)
      if (c.table_exists(t)) c.execute("DELETE FROM " + db::ident(t));
    std::string sql = "DELETE FROM settings WHERE substr(key, 1, 5)='last_' OR substr(key, 1, 11)='acct_edits:' "
                      "OR key IN (";
    db::Params ps;
    for (const auto& k : ERASED_SETTINGS) {
      sql += ps.empty() ? "?" : ",?";
      ps.emplace_back(k);
    }
    c.execute(sql + ")", ps);
    c.commit();
  } catch (...) {
    c.rollback();
    throw;
  }
  return backup;
}

}  // namespace server
