// Labels, saved reports and the holding note routes.
#include "analysis/holdinfo.hpp"
#include "http/server.hpp"
#include "ledger/labels.hpp"

namespace server {

namespace {

Result get_labels(db::Conn& c, const std::string&, const Query&, const Match&) {
  json out = *labels::all_labels(c);  // a copy: the shared list stays as it is
  out["reports"] = labels::reports(c);
  return out;
}
VORN_HANDLER(get_labels);

Result post_label(db::Conn& c, const std::string& body, const Query&, const Match&) {
  return labels::create(c, parse_body(body).value());
}
VORN_HANDLER(post_label);

Result put_label(db::Conn& c, const std::string& body, const Query&, const Match& m) {
  return labels::update(c, std::stoll(m[1]), parse_body(body).value());
}
VORN_HANDLER(put_label);

Result del_label(db::Conn& c, const std::string&, const Query&, const Match& m) {
  return labels::remove(c, std::stoll(m[1]));
}
VORN_HANDLER(del_label);

Result assign_labels(db::Conn& c, const std::string& body, const Query&, const Match&) {
  Body b = parse_body(body);
  return labels::assign(c, b.get("ref"), b.get("labels"));
}
VORN_HANDLER(assign_labels);

Result post_report(db::Conn& c, const std::string& body, const Query&, const Match&) {
  return labels::save_report(c, parse_body(body).value());
}
VORN_HANDLER(post_report);

Result del_report(db::Conn& c, const std::string&, const Query&, const Match& m) {
  return labels::delete_report(c, std::stoll(m[1]));
}
VORN_HANDLER(del_report);

Result put_holding_note(db::Conn& c, const std::string& body, const Query&, const Match& m) {
  return notes::save(c, m[1], m[2], parse_body(body).value());
}
VORN_HANDLER(put_holding_note);

}  // namespace

}  // namespace server
