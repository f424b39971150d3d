// Guest mode routes: its state, the welcome choice and the backup card.
#include "http/server.hpp"
#include "prices/guest.hpp"

namespace server {

namespace {

Result get_guest(db::Conn& c, const std::string&, const Query&, const Match&) { return guest::state(c); }
VORN_HANDLER(get_guest);

Result post_guest_start(db::Conn& c, const std::string& body, const Query&, const Match&) {
  Body b = parse_body(body);
  return guest::start(c, !db::given(b.get("account", false)));
}
VORN_HANDLER(post_guest_start);

Result post_guest_card(db::Conn& c, const std::string&, const Query&, const Match&) { return guest::dismiss_card(c); }
VORN_HANDLER(post_guest_card);

}  // namespace

}  // namespace server
