// Settings routes: one setting written, the listing, the page memory, the
// US withholding question, and erasing all data.
#include "http/server.hpp"
#include "http/server_settings.hpp"
#include "markets/benchmarks.hpp"
#include "money/taxhome.hpp"
#include "prices/providers.hpp"
#include "text/i18n.hpp"

namespace server {

namespace {

Result put_setting(db::Conn& c, const std::string& body, const Query&, const Match& m) {
  const std::string& k = m.group(1);
  // The person's EVDS key is a secret: stored apart from the vocabulary and
  // answered only as whether the statistics can be had.
  if (k == "evds_key") return benchmarks::save_evds_key(c, parse_body(body).get("value"));
  // Only the page's own vocabulary: keys such as sign-in tokens or the
  // guest key are never written from a page request.
  if (!setting_default(k)) throw checks::Refusal(i18n::t("Unknown setting {k}", {{"k", k}}));
  Body b = parse_body(body);
  json v = clean_setting(k, b.at("value"));
  std::string text = db::json_text(v);
  if (k == "language" && db::get_setting(c, "language") == text) return json{{"ok", true}, {"same", true}};
  db::set_setting(c, k, text);
  c.commit();
  after_setting(c, k, v);
  return json{{"ok", true}};
}
VORN_HANDLER(put_setting);

Result all_settings(db::Conn& c, const std::string&, const Query&, const Match&) {
  return server::all_settings(c);
}
VORN_HANDLER(all_settings);

Result put_page_memory(db::Conn& c, const std::string& body, const Query&, const Match&) {
  return server::put_page_memory(c, parse_body(body).value());
}
VORN_HANDLER(put_page_memory);

Result get_us_wh_past(db::Conn& c, const std::string&, const Query&, const Match&) {
  return json{{"count", taxhome::us_wh_past(c).size()}};
}
VORN_HANDLER(get_us_wh_past);

Result post_us_wh_past(db::Conn& c, const std::string& body, const Query&, const Match&) {
  Body b = parse_body(body);
  return taxhome::us_wh_past_answer(c, !falsy(b.get("zero", false)));
}
VORN_HANDLER(post_us_wh_past);

// The typed confirmation as compared: folded, then upper case. Blanks
// around it stay, so a word with a trailing blank never matches.
std::string confirm_form(std::string_view s) {
  std::string_view inner = i18n::strip(s);
  size_t lead = inner.empty() ? s.size() : static_cast<size_t>(inner.data() - s.data());
  std::string f = std::string(s.substr(0, lead)) + providers::fold(inner) +
                  std::string(s.substr(std::min(s.size(), lead + inner.size())));
  for (char& ch : f)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  return f;
}

Result erase(db::Conn& c, const std::string& body, const Query&, const Match&) {
  std::set<std::string> accepted = {confirm_form("ERASE")};
  for (const auto& lang : i18n::codes()) accepted.insert(confirm_form(i18n::t("erase::ERASE", {}, lang)));
  Body b = parse_body(body);
  json sent = b.get("confirm");
  std::string typed;
  if (!falsy(sent)) typed = sent.is_string() ? sent.get<std::string>() : db::json_text(sent);
  if (!accepted.count(confirm_form(typed)))
    throw checks::Refusal(i18n::t("Type {word} to confirm", {{"word", i18n::t("erase::ERASE")}}));
  std::optional<std::string> backup = erase_data(c);
  return json{{"ok", true}, {"backup", backup ? json(*backup) : json(nullptr)}, {"ai_off", false}};
}
VORN_HANDLER(erase);

}  // namespace

}  // namespace server
