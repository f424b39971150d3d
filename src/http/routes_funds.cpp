// Fund holdings panel route.
#include "bonds/fundhold.hpp"
#include "http/server.hpp"

namespace server {

namespace {

Result get_fund_holdings(db::Conn& c, const std::string&, const Query&, const Match& m) {
  return fundhold::get(c, m[1]);
}
VORN_HANDLER(get_fund_holdings);

}  // namespace

}  // namespace server
