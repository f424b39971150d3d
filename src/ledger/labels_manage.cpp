// Labels and the links that put them on holdings and accounts, and the
// saved reports (label filters kept under a name).
#include <algorithm>
#include <cmath>
#include <set>

#include "core/cache.hpp"
#include "core/checks.hpp"
#include "core/regex.hpp"
#include "ledger/accounts.hpp"
#include "ledger/labels.hpp"
#include "text/i18n.hpp"

namespace labels {

namespace {

using json = db::json;

constexpr std::array<std::pair<std::string_view, std::string_view>, 10> OLD_COLORS = {{{"blue", "sky"},
                                                                                      {"teal", "aqua"},
                                                                                      {"green", "mint"},
                                                                                      {"lime", "butter"},
                                                                                      {"amber", "apricot"},
                                                                                      {"orange", "apricot"},
                                                                                      {"red", "coral"},
                                                                                      {"pink", "rose"},
                                                                                      {"purple", "lilac"},
                                                                                      {"slate", "stone"}}};

struct IconWords {
  std::string_view icon;
  std::vector<std::string_view> words;
};
const std::vector<IconWords> ICON_WORDS = {
    {"car", {"car", "araba", "oto", "vehicle"}},
    {"home", {"home", "house", "ev ", "konut", "flat", "daire"}},
    {"plane", {"travel", "trip", "holiday", "tatil", "seyahat"}},
    {"coin", {"dividend", "temettü", "temettu", "income", "gelir", "cash", "nakit"}},
    {"shield", {"emergency", "acil", "safe", "güvenli", "reserve"}},
    {"gift", {"gift", "hediye", "kids", "çocuk", "cocuk"}},
    {"leaf", {"green", "esg", "yeşil", "long", "uzun"}},
    {"bolt", {"spec", "risk", "trade", "fast", "kısa"}},
    {"star", {"core", "favourite", "favorite", "ana", "çekirdek", "best"}},
    {"heart", {"family", "aile", "love"}},
    {"flag", {"goal", "hedef", "target"}},
};

std::string text_of(const json& v) {
  if (v.is_null()) return {};
  if (v.is_string()) return v.get<std::string>();
  return v.dump();
}

std::string name_of(const json& v) {
  const std::string out = accounts::squash(text_of(v), 40);
  if (out.empty()) throw checks::Refusal(i18n::t("Give the label a name"));
  return out;
}

std::string color_of(const json& v) {
  std::string c = text_of(v);
  for (const auto& [old, now] : OLD_COLORS)
    if (old == c) c = now;
  for (auto k : COLORS)
    if (k == c) return c;
  throw checks::Refusal(i18n::t("Choose one of the colors"));
}

std::string icon_of(const json& v) {
  const std::string s = text_of(v);
  for (auto k : ICONS)
    if (k == s) return s;
  throw checks::Refusal(i18n::t("Choose one of the symbols"));
}

bool filled(const json& b, const char* k) {
  return b.is_object() && b.contains(k) && !(b[k].is_null() || (b[k].is_string() && b[k].get<std::string>().empty()));
}

// Ids as whole numbers (text of one counts), once each, ascending.
std::vector<int64_t> ids_of(const json& v) {
  std::set<int64_t> out;
  if (v.is_array())
    for (const json& x : v) {
      if (x.is_number_integer()) out.insert(x.get<int64_t>());
      else if (x.is_number_float() && std::isfinite(x.get<double>()) && x.get<double>() == std::trunc(x.get<double>()))
        out.insert(static_cast<int64_t>(x.get<double>()));
      else if (x.is_string()) out.insert(std::stoll(std::string(i18n::strip(x.get<std::string>()))));
      else throw checks::Refusal(i18n::t("Label not found"));
    }
  else if (!v.is_null())
    throw checks::Refusal(i18n::t("Label not found"));
  return {out.begin(), out.end()};
}

bool label_exists(db::Conn& conn, int64_t id) { return conn.one("SELECT 1 FROM labels WHERE id=?", {id}).has_value(); }

std::string ids_text(const std::vector<int64_t>& ids) {
  std::string s = "[";
  for (size_t i = 0; i < ids.size(); ++i) s += (i ? ", " : "") + std::to_string(ids[i]);
  return s + "]";
}

template <class F>
auto in_one(db::Conn& conn, F&& fn) {
  try {
    auto r = fn();
    conn.commit();
    return r;
  } catch (...) {
    conn.rollback();
    throw;
  }
}

json read_all(db::Conn& conn) {
  json links = json::object();
  std::map<int64_t, int64_t> count;
  conn.each("SELECT label_id, ref FROM label_links ORDER BY label_id", {}, [&](const db::Row& r) {
    const std::string ref = r.str("ref");
    if (!links.contains(ref)) links[ref] = json::array();
    links[ref].push_back(r.integer("label_id"));
    ++count[r.integer("label_id")];
  });
  json list = json::array();
  conn.each("SELECT id, name, color, icon FROM labels ORDER BY name COLLATE NOCASE", {}, [&](const db::Row& r) {
    const std::string icon = r.str("icon");
    list.push_back({{"id", r.integer("id")},
                    {"name", r["name"]},
                    {"color", r["color"]},
                    {"icon", icon.empty() ? "tag" : icon},
                    {"count", count[r.integer("id")]}});
  });
  return json{{"labels", list}, {"links", links}, {"colors", COLORS}, {"icons", ICONS}};
}
const auto ALL = cache::memo("labels.all_labels", &read_all);

}  // namespace

std::string suggest_icon(std::string_view name) {
  const std::string s = " " + accounts::lower(name) + " ";
  for (const auto& row : ICON_WORDS)
    for (auto w : row.words)
      if (s.find(w) != std::string::npos) return std::string(row.icon);
  return "tag";
}

std::string check_ref(db::Conn& conn, const json& ref) {
  static const regex::Pattern FORM(R"(\A(?:h:(TR|US|CR|EB|FN)/([A-Z0-9._\-]{1,20})|a:(\d+))\z)");
  const std::string r = ref.is_string() ? ref.get<std::string>() : std::string();
  auto m = FORM.search(r);
  if (!m) throw checks::Refusal(i18n::t("Choose a holding or an account"));
  if (r.rfind("a:", 0) == 0) {
    const std::string digits = r.substr(2);
    if (digits.size() > 18 || !conn.one("SELECT 1 FROM balances WHERE id=?", {std::stoll(digits)}))
      throw checks::Refusal(i18n::t("That account no longer exists"));
  }
  return r;
}

std::shared_ptr<const json> all_labels(db::Conn& conn) { return ALL(conn); }

json create(db::Conn& conn, const json& b) {
  const std::string name = name_of(b.is_object() ? b.value("name", json()) : json());
  const int64_t n = conn.scalar("SELECT COUNT(*) FROM labels").get<int64_t>();
  const std::string color = filled(b, "color") ? color_of(b["color"]) : std::string(COLORS[n % COLORS.size()]);
  if (n >= MAX_LABELS) throw checks::Refusal(i18n::t("Up to {MAX_LABELS} labels", {{"MAX_LABELS", MAX_LABELS}}));
  if (conn.one("SELECT 1 FROM labels WHERE name=? COLLATE NOCASE", {name}))
    throw checks::Refusal(i18n::t("There is already a label called {name}", {{"name", name}}));
  const std::string icon = filled(b, "icon") ? icon_of(b["icon"]) : suggest_icon(name);
  const int64_t id = in_one(conn, [&] {
    conn.execute("INSERT INTO labels(name, color, created, icon) VALUES(?,?,?,?)", {name, color, checks::stamp(), icon});
    return conn.last_insert_rowid();
  });
  return json{{"id", id}, {"name", name}, {"color", color}, {"icon", icon}};
}

json update(db::Conn& conn, int64_t id, const json& b) {
  auto row = conn.one("SELECT name, color, icon FROM labels WHERE id=?", {id});
  if (!row) throw checks::Refusal(i18n::t("Label not found"));
  auto has = [&](const char* k) { return b.is_object() && b.contains(k); };
  const std::string name = has("name") ? name_of(b["name"]) : row->str("name");
  const std::string color = has("color") ? color_of(b["color"]) : row->str("color");
  std::string icon = has("icon") ? icon_of(b["icon"]) : row->str("icon");
  if (icon.empty()) icon = "tag";
  if (conn.one("SELECT 1 FROM labels WHERE name=? COLLATE NOCASE AND id<>?", {name, id}))
    throw checks::Refusal(i18n::t("There is already a label called {name}", {{"name", name}}));
  in_one(conn, [&] {
    conn.execute("UPDATE labels SET name=?, color=?, icon=? WHERE id=?", {name, color, icon, id});
    return 0;
  });
  return json{{"id", id}, {"name", name}, {"color", color}, {"icon", icon}};
}

json remove(db::Conn& conn, int64_t id) {
  if (!label_exists(conn, id)) throw checks::Refusal(i18n::t("Label not found"));
  json removed = json::array();
  in_one(conn, [&] {
    conn.execute("DELETE FROM label_links WHERE label_id=?", {id});
    conn.execute("DELETE FROM labels WHERE id=?", {id});
    for (const auto& r : conn.all("SELECT id, name, labels FROM reports ORDER BY id")) {
      json stored = r["labels"].is_string() ? json::parse(r.str("labels"), nullptr, false) : json::array();
      std::vector<int64_t> keep;
      if (stored.is_array())
        for (const json& x : stored)
          if (x.is_number() && x.get<int64_t>() != id) keep.push_back(x.get<int64_t>());
      if (keep.empty()) {
        conn.execute("DELETE FROM reports WHERE id=?", {r["id"]});
        removed.push_back(r["name"]);
      } else {
        conn.execute("UPDATE reports SET labels=? WHERE id=?", {ids_text(keep), r["id"]});
      }
    }
    return 0;
  });
  return json{{"ok", true}, {"reports_removed", removed}};
}

json assign(db::Conn& conn, const json& ref, const json& ids_in) {
  const std::string r = check_ref(conn, ref);
  const std::vector<int64_t> ids = ids_of(ids_in);
  for (int64_t id : ids)
    if (!label_exists(conn, id)) throw checks::Refusal(i18n::t("Label not found"));
  in_one(conn, [&] {
    conn.execute("DELETE FROM label_links WHERE ref=?", {r});
    for (int64_t id : ids) conn.execute("INSERT INTO label_links(label_id, ref) VALUES(?,?)", {id, r});
    return 0;
  });
  return json{{"ok", true}, {"ref", ref}, {"labels", ids}};
}

json reports(db::Conn& conn) {
  json out = json::array();
  conn.each("SELECT id, name, labels, mode FROM reports ORDER BY name COLLATE NOCASE", {}, [&](const db::Row& r) {
    json ids = r["labels"].is_string() ? json::parse(r.str("labels"), nullptr, false) : json::array();
    out.push_back({{"id", r.integer("id")}, {"name", r["name"]}, {"labels", ids.is_array() ? ids : json::array()}, {"mode", r["mode"]}});
  });
  return out;
}

json save_report(db::Conn& conn, const json& b) {
  const std::string name = name_of(b.is_object() ? b.value("name", json()) : json());
  const json raw = b.is_object() ? b.value("labels", json()) : json();
  const std::vector<int64_t> ids = ids_of(raw.is_string() && raw.get<std::string>().empty() ? json() : raw);
  const std::string mode = b.is_object() && b.value("mode", json()) == "all" ? "all" : "any";
  if (ids.empty()) throw checks::Refusal(i18n::t("Choose at least one label"));
  for (int64_t id : ids)
    if (!label_exists(conn, id)) throw checks::Refusal(i18n::t("Label not found"));
  const int64_t id = in_one(conn, [&] {
    auto found = conn.one("SELECT id FROM reports WHERE name=? COLLATE NOCASE", {name});
    if (found) {
      conn.execute("UPDATE reports SET labels=?, mode=? WHERE id=?", {ids_text(ids), mode, found->integer("id")});
      return found->integer("id");
    }
    conn.execute("INSERT INTO reports(name, labels, mode, created) VALUES(?,?,?,?)", {name, ids_text(ids), mode, checks::stamp()});
    return conn.last_insert_rowid();
  });
  return json{{"id", id}, {"name", name}, {"labels", ids}, {"mode", mode}};
}

json delete_report(db::Conn& conn, int64_t id) {
  in_one(conn, [&] {
    if (conn.execute("DELETE FROM reports WHERE id=?", {id}) == 0) throw checks::Refusal(i18n::t("Report not found"));
    return 0;
  });
  return json{{"ok", true}};
}

}  // namespace labels
