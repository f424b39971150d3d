// Review routes: the review of a month or a year, the fees summary and a
// fund's yearly fee.
#include "analysis/fees.hpp"
#include "analysis/review.hpp"
#include "analysis/soldprofile.hpp"
#include "http/server.hpp"

namespace server {

namespace {

Result get_review(db::Conn& c, const std::string&, const Query& qs, const Match&) {
  json out = review::period(c, qs.first("kind").value_or("month"), qs.first("key"));
  const std::string key = out["key"].get<std::string>();
  if (out["kind"] == "year" && !key.empty() &&
      key.find_first_not_of("0123456789") == std::string::npos)
    out["profile"] = soldprofile::year(c, std::stoi(key));
  return out;
}
VORN_HANDLER(get_review);

Result get_fees_summary(db::Conn& c, const std::string&, const Query&, const Match&) { return fees::summary(c); }
VORN_HANDLER(get_fees_summary);

Result put_fund_fee(db::Conn& c, const std::string& body, const Query&, const Match& m) {
  return fees::set_fund_fee(c, m[1], parse_body(body).get("fee"));
}
VORN_HANDLER(put_fund_fee);

}  // namespace

}  // namespace server
