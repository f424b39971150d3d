#include "money/deptax.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/checks.hpp"

namespace deptax {

namespace {

std::string text_of(const json& t, const char* k) {
  auto it = t.find(k);
  if (it == t.end() || it->is_null()) return "";
  return it->is_string() ? it->get<std::string>() : it->dump();
}

// The server's copy kept by the small-tables job in the setting
// `deposit_tax`; null unless it is an object whose `rates` is an object.
json kept(db::Conn& conn) {
  auto v = db::get_setting(conn, "deposit_tax");
  if (!v) return nullptr;
  json t = json::parse(*v, nullptr, false);
  if (t.is_discarded() || !t.is_object() || !t.contains("rates") || !t["rates"].is_object()) return nullptr;
  return t;
}

}  // namespace

json app() {
  if (auto text = db::read_file(db::ROOT / FILE)) {
    json t = json::parse(*text, nullptr, false);
    if (!t.is_discarded() && t.is_object()) return t;
  }
  return {{"rates", json::object()}};
}

json table(db::Conn& conn) {
  json file = app();
  json server = kept(conn);
  json t = (!server.is_null() && text_of(server, "in_force_on") >= text_of(file, "in_force_on")) ? server : file;
  std::string until = text_of(t, "valid_until");
  t["expired"] = !until.empty() && checks::iso(checks::today()) > until;
  return t;
}

std::string_view term_of(std::optional<double> days) {
  if (!days || *days <= 0) return "demand";
  if (*days <= 184) return "upto_6m";
  if (*days <= 366) return "upto_1y";
  return "over_1y";
}

std::optional<double> rate(db::Conn& conn, std::string_view currency, std::optional<double> days) {
  json t = table(conn);
  if (t.value("expired", false)) return std::nullopt;
  json rates = t.contains("rates") && t["rates"].is_object() ? t["rates"] : json::object();
  std::string group = currency == "TRY" ? "TRY" : "FX";
  json g = rates.contains(group) && rates[group].is_object() ? rates[group] : json::object();
  std::string term(term_of(days));
  if (!g.contains(term) || g[term].is_null()) return std::nullopt;
  const json& v = g[term];
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    char* end = nullptr;
    double d = std::strtod(s.c_str(), &end);
    if (!s.empty() && end == s.c_str() + s.size()) return d;
  }
  return std::nullopt;
}

}  // namespace deptax
