// Fund routes: the fund holdings panel, moving old fund accounts into fund
// units and back, and a fund's withholding profile.
#include <cmath>

#include "bonds/fundhold.hpp"
#include "bonds/funds.hpp"
#include "http/server.hpp"
#include "text/i18n.hpp"

namespace server {

namespace {

// The account of a move: absent, null, 0 and empty text are 0; a fraction
// loses its fractional part; text must hold a whole number.
int64_t account_of(const json& v) {
  if (v.is_null()) return 0;
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_integer() || v.is_number_unsigned()) return v.get<int64_t>();
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) throw NotANumber("cannot convert float to integer");
    return static_cast<int64_t>(std::trunc(d));
  }
  if (!v.is_string()) throw ShapeError("account_id must be a number");
  const std::string s(i18n::strip(v.get<std::string>()));
  if (s.empty()) return 0;
  size_t i = s[0] == '-' || s[0] == '+' ? 1 : 0;
  bool digits = i < s.size();
  for (size_t k = i; k < s.size(); ++k) digits = digits && std::isdigit(static_cast<unsigned char>(s[k]));
  if (!digits) throw NotANumber("invalid literal for int() with base 10: '" + s + "'");
  return std::stoll(s);
}

// The lots of a move: a list of objects; absent, null, empty text or an
// empty list is none. Anything else is a malformed request.
json lots_of(const json& v) {
  if (v.is_null() || (v.is_string() && v.get<std::string>().empty())) return json::array();
  if (!v.is_array()) throw ShapeError("lots must be a list");
  for (const auto& l : v)
    if (!l.is_object()) throw ShapeError("each lot must be an object");
  return v;
}

Result get_fund_holdings(db::Conn& c, const std::string&, const Query&, const Match& m) {
  return fundhold::get(c, m[1]);
}
VORN_HANDLER(get_fund_holdings);

Result get_fund_move(db::Conn& c, const std::string&, const Query&, const Match&) { return funds::open_accounts(c); }
VORN_HANDLER(get_fund_move);

Result post_fund_move(db::Conn& c, const std::string& body, const Query&, const Match&) {
  Body b = parse_body(body);
  return funds::move(c, account_of(b.get("account_id")), b.get("ticker"), lots_of(b.get("lots")), b.get("price"));
}
VORN_HANDLER(post_fund_move);

Result undo_fund_move(db::Conn& c, const std::string&, const Query&, const Match& m) {
  return funds::undo_move(c, std::stoll(m[1]));
}
VORN_HANDLER(undo_fund_move);

Result put_fund_tax(db::Conn& c, const std::string& body, const Query&, const Match& m) {
  return funds::set_profile(c, m[1], parse_body(body).value());
}
VORN_HANDLER(put_fund_tax);

}  // namespace

}  // namespace server
