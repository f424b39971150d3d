// Entry panel routes: the asset box, the typed line, the hint, the warnings
// before saving, saved entries and the code check.
#include "entry/entry.hpp"
#include "entry/entrytpl.hpp"
#include "entry/symbols.hpp"
#include "http/server.hpp"
#include "ledger/ledger.hpp"
#include "prices/prices.hpp"
#include "text/i18n.hpp"

namespace server {

namespace {

std::string first(const Query& qs, std::string_view name) { return qs.first(name).value_or(""); }

// A comma-separated list; empty parts dropped, parts not trimmed.
std::vector<std::string> list_of(const std::string& v) {
  std::vector<std::string> out;
  size_t from = 0;
  while (from <= v.size()) {
    size_t end = v.find(',', from);
    if (end == std::string::npos) end = v.size();
    if (end > from) out.push_back(v.substr(from, end - from));
    from = end + 1;
  }
  return out;
}

int64_t id_of(const Match& m) { return std::stoll(m[1]); }

Result entry_search(db::Conn& c, const std::string&, const Query& qs, const Match&) {
  return json(entry::search(c, first(qs, "q"), 12, list_of(first(qs, "only")), list_of(first(qs, "markets")),
                            first(qs, "named") == "1"));
}
VORN_HANDLER(entry_search);

Result entry_parse(db::Conn& c, const std::string&, const Query& qs, const Match&) {
  return entry::parse(c, first(qs, "q"));
}
VORN_HANDLER(entry_parse);

Result entry_hint(db::Conn& c, const std::string&, const Query& qs, const Match&) {
  json b = json::object();
  for (const auto& [k, vs] : qs.items())
    if (!vs.empty()) b[k] = vs.front();
  return entry::hint(c, b);
}
VORN_HANDLER(entry_hint);

Result entry_quote(db::Conn& c, const std::string&, const Query& qs, const Match&) {
  return prices::quote_one(c, symbols::upper(first(qs, "market")), symbols::upper(i18n::strip(first(qs, "ticker"))));
}
VORN_HANDLER(entry_quote);

Result entry_close(db::Conn& c, const std::string&, const Query& qs, const Match&) {
  return prices::close_on(c, symbols::upper(first(qs, "market")), symbols::upper(i18n::strip(first(qs, "ticker"))),
                          first(qs, "date"));
}
VORN_HANDLER(entry_close);

Result post_entry_check(db::Conn& c, const std::string& body, const Query&, const Match&) {
  return entry::check(c, parse_body(body).value());
}
VORN_HANDLER(post_entry_check);

Result get_templates(db::Conn& c, const std::string&, const Query&, const Match&) {
  return json(entrytpl::listing(c));
}
VORN_HANDLER(get_templates);

Result post_template(db::Conn& c, const std::string& body, const Query&, const Match&) {
  return entrytpl::save(c, parse_body(body).value());
}
VORN_HANDLER(post_template);

Result del_template(db::Conn& c, const std::string&, const Query&, const Match& m) {
  return entrytpl::remove(c, id_of(m));
}
VORN_HANDLER(del_template);

Result post_template_used(db::Conn& c, const std::string& body, const Query&, const Match& m) {
  return entrytpl::used(c, id_of(m), parse_body(body).get("date"));
}
VORN_HANDLER(post_template_used);

Result get_symbol_check(db::Conn& c, const std::string&, const Query& qs, const Match&) {
  try {
    symbols::check(c, first(qs, "market"), ledger::clean_ticker(json(first(qs, "ticker"))));
    return json{{"ok", true}};
  } catch (const checks::Refusal& e) {
    return json{{"ok", false}, {"error", e.what()}};
  }
}
VORN_HANDLER(get_symbol_check);

}  // namespace

}  // namespace server
