#include "taxhome.hpp"

#include <cmath>

namespace taxhome {

namespace {

db::json decode(const std::optional<std::string>& text) {
  if (!text || text->empty()) return nullptr;
  return db::json::parse(*text, nullptr, false);  // discarded on bad text
}

bool is_home(const db::json& v) {
  return v.is_string() && (v == "TR" || v == "US" || v == "OTHER");
}

}  // namespace

db::json raw(db::Conn& conn) {
  db::json v = decode(db::get_setting(conn, "tax_home"));
  return v.is_discarded() ? db::json(nullptr) : v;
}

std::string get(db::Conn& conn) {
  db::json v = raw(conn);
  return is_home(v) ? v.get<std::string>() : "TR";
}

void settle_existing(db::Conn& conn) {
  if (!raw(conn).is_null()) return;
  for (auto t : DATA_TABLES) {
    bool has_row;
    try {
      // Table names come from DATA_TABLES only.
      has_row = conn.one("SELECT 1 FROM " + std::string(t) + " LIMIT 1").has_value();
    } catch (const db::Error&) {
      continue;  // a table that cannot be read counts as empty
    }
    if (has_row) {
      db::set_setting(conn, "tax_home", db::json_text("TR"));
      return;
    }
  }
}

void migrate_us_withholding(db::Conn& conn) {
  if (conn.one("SELECT 1 FROM settings WHERE key='us_wh_v0384'")) return;
  auto row = conn.one("SELECT value FROM settings WHERE key='us_withholding'");
  if (get(conn) != "US" || !row) return;
  db::json v = decode(row->str("value").empty() ? std::nullopt : std::optional(row->str("value")));
  double x;
  if (v.is_number()) {
    x = v.get<double>();
  } else if (v.is_string()) {
    try {
      size_t used;
      std::string s = v.get<std::string>();
      x = std::stod(s, &used);
      if (s.find_first_not_of(" \t\r\n", used) != std::string::npos) return;
    } catch (const std::exception&) {
      return;
    }
  } else {
    return;
  }
  if (std::fabs(x - 0.2) < 1e-09) {
    db::set_setting(conn, "us_withholding", "0.0");
    db::set_setting(conn, "us_wh_v0384", "1");
  }
}

}  // namespace taxhome
