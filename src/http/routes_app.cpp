// App services routes: the about answer and opening its folders.
#include "desktop/about.hpp"
#include "http/server.hpp"

namespace server {

namespace {

Result about(db::Conn& c, const std::string&, const Query&, const Match&) {
  return about::info(c, VERSION());
}
VORN_HANDLER(about);

Result about_open(db::Conn&, const std::string& body, const Query&, const Match&) {
  Body b = parse_body(body);
  return about::open(b.get("folder"));
}
VORN_HANDLER(about_open);

}  // namespace

}  // namespace server
