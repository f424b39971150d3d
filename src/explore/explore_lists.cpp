// Watch lists: following instruments without holding them.
#include <algorithm>
#include <cmath>

#include "explore/explore.hpp"
#include "text/i18n.hpp"

namespace explore {

namespace {

constexpr const char* FAVORITES = i18n::N("Favorites");

// A list number: a whole number that is no truth value, or text of digits.
bool whole(const json& x) {
  if (x.is_number_integer() || x.is_number_unsigned()) return true;
  if (x.is_number_float()) {
    double v = x.get<double>();
    return std::isfinite(v) && std::floor(v) == v;
  }
  if (x.is_string()) {
    const std::string& s = x.get_ref<const std::string&>();
    return !s.empty() && s.size() < 18 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  }
  return false;
}

long long as_id(const json& x) {
  if (x.is_string()) return std::stoll(x.get<std::string>());
  if (x.is_number_float()) return static_cast<long long>(x.get<double>());
  return x.get<long long>();
}

// None, false, 0 and empty values name no list.
bool none(const json& x) { return !db::given(x); }

std::string clean_name(const json& name) {
  std::string s;
  if (!none(name)) s = name.is_string() ? name.get<std::string>() : db::json_text(name, false);
  std::string out;
  bool gap = false;
  for (char c : s) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      gap = !out.empty();
      continue;
    }
    if (gap) out += ' ';
    gap = false;
    out += c;
  }
  if (out.empty()) throw checks::Refusal(i18n::t("Give the list a name"));
  size_t n = 0;
  for (unsigned char c : out)
    if ((c & 0xC0) != 0x80) ++n;
  if (n > LIST_NAME_MAX)
    throw checks::Refusal(i18n::t("A list name is at most {NAME_MAX} characters", {{"NAME_MAX", LIST_NAME_MAX}}));
  return out;
}

bool list_exists(db::Conn& conn, long long id) {
  return conn.one("SELECT 1 FROM fav_lists WHERE id=?", {id}).has_value();
}

void need_list(db::Conn& conn, const json& lid) {
  if (!whole(lid) || !list_exists(conn, as_id(lid))) throw checks::Refusal(i18n::t("That list no longer exists"));
}

long long default_list(db::Conn& conn) {
  json id = conn.scalar("SELECT id FROM fav_lists ORDER BY pos, id LIMIT 1");
  if (!id.is_null()) return id.get<long long>();
  conn.execute("INSERT INTO fav_lists(name, pos, columns, created) VALUES(?, 0, NULL, ?)", {FAVORITES, checks::stamp()});
  long long out = conn.last_insert_rowid();
  conn.commit();
  return out;
}

void put_in(db::Conn& conn, long long lid, const std::string& market, const std::string& symbol) {
  if (conn.one("SELECT 1 FROM favorites WHERE list_id=? AND market=? AND symbol=?", {lid, market, symbol})) return;
  conn.execute(
      "INSERT INTO favorites(list_id, market, symbol, pos, added) "
      "VALUES(?, ?, ?, (SELECT COALESCE(MAX(pos) + 1, 0) FROM favorites WHERE list_id=?), ?)",
      {lid, market, symbol, lid, checks::stamp()});
}

json followed_in(db::Conn& conn, const std::string& market, const std::string& symbol) {
  json out = json::array();
  conn.each("SELECT list_id FROM favorites WHERE market=? AND symbol=? ORDER BY list_id", {market, symbol},
            [&](const db::Row& r) { out.push_back(r["list_id"]); });
  return out;
}

std::string shown_name(const std::string& stored) { return stored == FAVORITES ? i18n::t(FAVORITES) : stored; }

}  // namespace

json follow(db::Conn& conn, const std::string& market, const std::string& symbol, bool on, const json& list_id,
            const json& list_ids) {
  check_key(market, symbol);
  bool fetch = false;
  if (!list_ids.is_null()) {
    if (!list_ids.is_array() || !std::all_of(list_ids.begin(), list_ids.end(), whole))
      throw checks::Refusal(i18n::t("lists must be list numbers"));
    std::set<long long> want, current;
    for (const auto& x : list_ids) want.insert(as_id(x));
    for (long long id : want)
      if (!list_exists(conn, id)) throw checks::Refusal(i18n::t("That list no longer exists"));
    conn.each("SELECT list_id FROM favorites WHERE market=? AND symbol=?", {market, symbol},
              [&](const db::Row& r) { current.insert(r.integer("list_id")); });
    for (long long id : want)
      if (!current.count(id)) {
        put_in(conn, id, market, symbol);
        fetch = true;
      }
    for (long long id : current)
      if (!want.count(id))
        conn.execute("DELETE FROM favorites WHERE list_id=? AND market=? AND symbol=?", {id, market, symbol});
    conn.commit();
  } else if (!on && none(list_id)) {
    conn.execute("DELETE FROM favorites WHERE market=? AND symbol=?", {market, symbol});
    conn.commit();
    return json{{"ok", true}, {"followed", json::array()}};
  } else {
    if (!none(list_id) && !whole(list_id)) throw checks::Refusal(i18n::t("list must be a list number"));
    long long lid = none(list_id) ? default_list(conn) : as_id(list_id);
    if (!list_exists(conn, lid)) throw checks::Refusal(i18n::t("That list no longer exists"));
    if (on) put_in(conn, lid, market, symbol);
    else conn.execute("DELETE FROM favorites WHERE list_id=? AND market=? AND symbol=?", {lid, market, symbol});
    conn.commit();
    fetch = on;
  }
  if (fetch) request(conn, market, symbol);
  return json{{"ok", true}, {"followed", followed_in(conn, market, symbol)}};
}

json lists(db::Conn& conn) {
  json out = json::array();
  for (const auto& r : conn.all("SELECT id, name, columns FROM fav_lists ORDER BY pos, id")) {
    json items = json::array();
    conn.each("SELECT market, symbol FROM favorites WHERE list_id=? ORDER BY pos, added", {r["id"]},
              [&](const db::Row& i) { items.push_back(json{{"market", i["market"]}, {"symbol", i["symbol"]}}); });
    json cols = nullptr;
    std::string c = r.str("columns");
    if (!c.empty()) cols = json::parse(c, nullptr, false);
    if (cols.is_discarded()) cols = nullptr;
    out.push_back(json{{"id", r["id"]}, {"name", shown_name(r.str("name"))}, {"columns", cols}, {"items", items}});
  }
  return out;
}

json create_list(db::Conn& conn, const json& name) {
  std::string n = clean_name(name);
  if (conn.one("SELECT 1 FROM fav_lists WHERE name=? COLLATE NOCASE", {n}))
    throw checks::Refusal(i18n::t("You already have a list called {v1}", {{"v1", n}}));
  conn.execute("INSERT INTO fav_lists(name, pos, columns, created) "
               "VALUES(?, (SELECT COALESCE(MAX(pos) + 1, 0) FROM fav_lists), NULL, ?)",
               {n, checks::stamp()});
  long long id = conn.last_insert_rowid();
  conn.commit();
  return json{{"ok", true}, {"id", id}};
}

json update_list(db::Conn& conn, const json& lid, const json& b) {
  need_list(conn, lid);
  long long id = as_id(lid);
  try {
    if (b.contains("name")) {
      std::string n = clean_name(b["name"]);
      if (conn.one("SELECT 1 FROM fav_lists WHERE name=? COLLATE NOCASE AND id<>?", {n, id}))
        throw checks::Refusal(i18n::t("You already have a list called {v1}", {{"v1", n}}));
      conn.execute("UPDATE fav_lists SET name=? WHERE id=?", {n, id});
    }
    if (b.contains("columns")) {
      std::vector<std::string> kept;
      if (b["columns"].is_array())
        for (const auto& c : b["columns"])
          if (c.is_string() && std::find(COLUMNS.begin(), COLUMNS.end(), c.get<std::string>()) != COLUMNS.end())
            kept.push_back(c.get<std::string>());
      if (kept.empty()) throw checks::Refusal(i18n::t("Pick at least one column"));
      json stored = nullptr;
      if (kept != DEFAULT_COLUMNS) {
        json arr = json::array();
        for (const auto& k : kept)
          if (std::find(arr.begin(), arr.end(), k) == arr.end()) arr.push_back(k);
        stored = db::json_text(arr);
      }
      conn.execute("UPDATE fav_lists SET columns=? WHERE id=?", {stored, id});
    }
    if (b.contains("order") && b["order"].is_array()) {
      long long i = 0;
      for (const auto& e : b["order"]) {
        if (e.is_array() && e.size() == 2 && e[0].is_string() && e[1].is_string())
          conn.execute("UPDATE favorites SET pos=? WHERE list_id=? AND market=? AND symbol=?", {i, id, e[0], e[1]});
        ++i;
      }
    }
  } catch (...) {
    conn.rollback();
    throw;
  }
  conn.commit();
  return json{{"ok", true}};
}

json delete_list(db::Conn& conn, const json& lid) {
  need_list(conn, lid);
  long long id = as_id(lid);
  conn.execute("DELETE FROM favorites WHERE list_id=?", {id});
  conn.execute("DELETE FROM fav_lists WHERE id=?", {id});
  conn.commit();
  return json{{"ok", true}};
}

}  // namespace explore
