#include "money/taxhome.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/checks.hpp"
#include "cloud/cloudbackup.hpp"
#include "money/pair.hpp"

namespace taxhome {

namespace {

// A stored JSON text, decoded; nullopt when it is not JSON.
std::optional<json> decode(const std::string& text) {
  json v = json::parse(text, nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

bool is_home(const json& v) {
  if (!v.is_string()) return false;
  for (const Home& h : HOMES)
    if (h.code == v.get_ref<const std::string&>()) return true;
  return false;
}

bool is_plan_country(const json& v) {
  return v.is_string() && (v == "TR" || v == "US");
}

const Home* home_row(std::string_view code) {
  for (const Home& h : HOMES)
    if (h.code == code) return &h;
  return nullptr;
}

// A list of codes as stored JSON text: ["TR", "US"].
std::string list_text(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + json(items[i]).dump();
  return out + "]";
}

bool has_row(db::Conn& conn, std::string_view key) {
  return conn.one("SELECT 1 FROM settings WHERE key=?", {std::string(key)}).has_value();
}

// A JSON number, or text holding one; nullopt for anything else.
std::optional<double> number_of(const json& v) {
  if (v.is_number()) return v.get<double>();
  if (!v.is_string()) return std::nullopt;
  std::string s = v.get<std::string>();
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return std::nullopt;
  s = s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
  char* end = nullptr;
  double d = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size()) return std::nullopt;
  return d;
}

std::optional<double> stored_share(db::Conn& conn) {
  auto text = db::get_setting(conn, "us_withholding");
  if (!text) return std::nullopt;
  auto v = decode(*text);
  return v ? number_of(*v) : std::nullopt;
}

bool truthy(const json& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0.0;
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  if (v.is_array() || v.is_object()) return !v.empty();
  return false;
}

}  // namespace

// ---- The answer ----------------------------------------------------------------

std::optional<json> raw(db::Conn& conn) {
  auto text = db::get_setting(conn, "tax_home");
  auto v = decode(text && !text->empty() ? *text : "null");
  if (!v || v->is_null()) return std::nullopt;
  return v;
}

std::string get(db::Conn& conn) {
  auto v = raw(conn);
  return v && is_home(*v) ? v->get<std::string>() : "TR";
}

bool asked(db::Conn& conn) {
  auto v = raw(conn);
  return v && is_home(*v);
}

std::vector<std::string> foreign_plans(db::Conn& conn) {
  auto text = db::get_setting(conn, "foreign_plans");
  auto v = decode(text && !text->empty() ? *text : "[]");
  std::vector<std::string> out;
  if (!v || !v->is_array()) return out;
  for (const json& e : *v)
    if (is_plan_country(e)) out.push_back(e.get<std::string>());
  return out;
}

// ---- The question ----------------------------------------------------------------

bool is_us_zone(std::string_view tz) {
  for (std::string_view z : US_ZONES)
    if (tz == z) return true;
  for (std::string_view p : US_ZONE_PREFIX)
    if (tz.starts_with(p)) return true;
  return false;
}

std::pair<std::string, std::string> guess(std::string_view tz, const std::vector<std::string>& langs,
                                          std::string_view country) {
  std::string first;
  for (const std::string& l : langs) {
    if (l.empty()) continue;
    first = l.substr(0, l.find_first_of(".@"));
    std::replace(first.begin(), first.end(), '_', '-');
    break;
  }
  std::string zone;
  for (const auto& [z, name] : ZONE_NAMES)
    if (z == tz) zone = i18n::t(name);
  if (zone.empty() && !tz.empty()) {
    size_t slash = tz.rfind('/');
    zone = std::string(slash == std::string_view::npos ? tz : tz.substr(slash + 1));
    std::replace(zone.begin(), zone.end(), '_', ' ');
  }
  std::string lang;
  bool have_lang = false;
  for (const std::string& l : langs)
    if (!l.empty()) have_lang = true;
  if (have_lang) {
    lang = first;
    for (const auto& [tag, name] : LANG_NAMES)
      if (tag == first) lang = name;
    lang = i18n::t(lang);
  }
  std::string why;
  if (!lang.empty() || !zone.empty()) {
    why = i18n::t("From your computer:") + " " + lang;
    if (!lang.empty() && !zone.empty()) why += ", ";
    why += zone;
  } else {
    why = i18n::t("No hint from your computer");
  }
  if (tz == "Europe/Istanbul") return {"TR", why};
  if (is_us_zone(tz)) return {"US", why};
  if (!tz.empty()) return {"OTHER", why};
  std::string lower = first;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower.starts_with("tr")) return {"TR", why};
  if (first == "en-US") return {"US", why};
  if (country == "TR" || country == "US") return {std::string(country), i18n::t("From where you signed up")};
  return {"OTHER", why};
}

json info(db::Conn& conn, std::string_view tz, const std::vector<std::string>& langs,
          std::string_view country) {
  auto [g, why] = guess(tz, langs, country);
  json out = json::object();
  out["home"] = get(conn);
  out["asked"] = asked(conn);
  out["plans"] = foreign_plans(conn);
  out["guess"] = g;
  out["why"] = why;
  json homes = json::array();
  for (const Home& h : HOMES)
    homes.push_back({std::string(h.code), i18n::t(h.name), std::string(h.flag)});
  out["homes"] = std::move(homes);
  json plans = json::array();
  for (std::string_view c : PLAN_COUNTRIES)
    plans.push_back({std::string(c), i18n::t(home_row(c)->name)});
  out["plan_countries"] = std::move(plans);
  return out;
}

std::pair<std::string, std::string> defaults(std::string_view home) {
  if (home == "TR") return {"TRY", "tr"};
  return {"USD", "en"};
}

json save(db::Conn& conn, const json& b) {
  const json none;
  const json& home_v = b.is_object() && b.contains("home") ? b["home"] : none;
  if (!is_home(home_v)) throw checks::Refusal(i18n::t("Choose Türkiye, United States or Somewhere else"));
  std::string home = home_v.get<std::string>();
  json plans;
  if (b.contains("plans")) {
    plans = b["plans"];
  } else {
    plans = foreign_plans(conn);
  }
  if (!plans.is_array() || !std::all_of(plans.begin(), plans.end(), is_plan_country))
    throw checks::Refusal(i18n::t("Unknown country for plans"));

  try {
    db::set_setting(conn, "tax_home", json(home).dump());
    std::vector<std::string> kept;
    for (const json& p : plans) {
      std::string c = p.get<std::string>();
      if (c != home && std::find(kept.begin(), kept.end(), c) == kept.end()) kept.push_back(c);
    }
    db::set_setting(conn, "foreign_plans", list_text(kept));
    if (truthy(b.value("apply_defaults", json()))) {
      auto [ccy, fmt] = defaults(home);
      db::set_setting(conn, "default_ccy", json(ccy).dump());
      db::set_setting(conn, "number_format", json(fmt).dump());
      // A saved pair without the home's currency gives way to the home's default.
      if (auto p = pair::raw(conn); p && p->main != ccy && p->beside != ccy)
        db::set_setting(conn, "ccy_pair", std::string("null"));
    }
    conn.commit();
  } catch (...) {
    conn.rollback();
    throw;
  }
  push(conn);
  return info(conn);
}

void push(db::Conn& conn) {
  cloudbackup::push_profile(conn, [&] {
    json body = json::object();
    body["tax_home"] = get(conn);
    body["foreign_plans"] = foreign_plans(conn);
    return body;
  });
}

void from_account(db::Conn& conn, const json& acct) {
  json p = json::object();
  if (acct.is_object() && acct.contains("profile") && acct["profile"].is_object()) p = acct["profile"];
  if (asked(conn) || !is_home(p.value("tax_home", json()))) return;
  json plans = json::array();
  if (p.contains("foreign_plans") && p["foreign_plans"].is_array())
    for (const json& e : p["foreign_plans"])
      if (is_plan_country(e)) plans.push_back(e);
  json b = json::object();
  b["home"] = p["tax_home"];
  b["plans"] = std::move(plans);
  b["apply_defaults"] = true;
  save(conn, b);
}

void settle_existing(db::Conn& conn) {
  if (raw(conn)) return;
  for (std::string_view table : DATA_TABLES) {
    bool any = false;
    try {
      // The name comes from the fixed list above, never from outside.
      any = conn.one("SELECT 1 FROM " + std::string(table) + " LIMIT 1").has_value();
    } catch (const db::Error&) {
      continue;  // a missing or unreadable table says nothing
    }
    if (any) {
      db::set_setting(conn, "tax_home", json("TR").dump());
      return;
    }
  }
}

// ---- Rules that follow from the home ---------------------------------------------

bool tr_home(db::Conn& conn) { return get(conn) == "TR"; }

bool holds_tr(db::Conn& conn) {
  return conn
      .one("SELECT 1 FROM trades WHERE market IN ('TR','FN','EB') "
           "UNION ALL SELECT 1 FROM balances WHERE bucket IN ('BES','TR_CASH') OR currency='TRY' "
           "LIMIT 1")
      .has_value();
}

bool tr_rules(db::Conn& conn) { return tr_home(conn) || holds_tr(conn); }

bool made_up(db::Conn& conn) {
  auto v = db::get_setting(conn, "sample");
  return v && *v == "1";
}

json refs(db::Conn& conn) {
  const RefSet& s = get(conn) == "TR" ? REFS_TR : REFS_US;
  auto ref = [](const Ref& r, bool translate) {
    return json::array({std::string(r.market), std::string(r.symbol),
                        translate ? i18n::t(r.label) : std::string(r.label)});
  };
  json out = json::object();
  out["ccy"] = std::string(s.ccy);
  out["cpi"] = std::string(s.cpi);
  out["cpi_label"] = i18n::t(s.cpi_label);
  out["cpi_source"] = i18n::t(made_up(conn) ? SAMPLE_SOURCE : s.cpi_source);
  out["index"] = ref(s.index, false);
  out["gold"] = ref(s.gold, true);
  out["fx"] = ref(s.fx, true);
  return out;
}

double us_withholding(db::Conn& conn) {
  if (auto v = stored_share(conn)) return *v;
  std::string home = get(conn);
  for (const auto& [h, share] : US_WH)
    if (h == home) return share;
  return US_WH_OTHER;
}

void migrate_us_withholding(db::Conn& conn) {
  if (has_row(conn, "us_wh_v0384")) return;
  if (get(conn) != "US") return;
  auto v = stored_share(conn);
  if (!v || !(std::abs(*v - 0.2) < 1e-09)) return;
  db::set_setting(conn, "us_withholding", std::string("0.0"));
  db::set_setting(conn, "us_wh_v0384", std::string("1"));
}

std::vector<int64_t> us_wh_past(db::Conn& conn) {
  std::vector<int64_t> ids;
  if (get(conn) != "US" || has_row(conn, "us_wh_past_done")) return ids;
  conn.each(
      "SELECT id FROM dividends WHERE market='US' AND gross>0 "
      "AND abs(withholding*1.0/gross - 0.2) < 0.005",
      {}, [&](const db::Row& r) { ids.push_back(r.integer("id")); });
  return ids;
}

json us_wh_past_answer(db::Conn& conn, bool zero) {
  std::vector<int64_t> ids = us_wh_past(conn);
  try {
    if (zero)
      for (int64_t id : ids)
        conn.execute("UPDATE dividends SET withholding=0, amount=gross WHERE id=?", {id});
    db::set_setting(conn, "us_wh_past_done", std::string("1"));
    conn.commit();
  } catch (...) {
    conn.rollback();
    throw;
  }
  json out = json::object();
  out["ok"] = true;
  out["changed"] = zero ? static_cast<int64_t>(ids.size()) : 0;
  return out;
}

}  // namespace taxhome
