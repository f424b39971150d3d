// What an entry would do before it is saved.
#include "http/server.hpp"
#include "ledger/accounts.hpp"
#include "ledger/ledger.hpp"

namespace server {

namespace {

// The edited entry's id, when the body names one.
std::optional<int64_t> excluded(const json& v) {
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_float() && v.get<double>() == static_cast<double>(static_cast<int64_t>(v.get<double>())))
    return static_cast<int64_t>(v.get<double>());
  if (v.is_string() && !v.get<std::string>().empty() && v.get<std::string>().size() < 19 &&
      v.get<std::string>().find_first_not_of("0123456789") == std::string::npos)
    return std::stoll(v.get<std::string>());
  return std::nullopt;
}

Result post_preview(db::Conn& c, const std::string& body, const Query&, const Match&) {
  json b = parse_body(body).value();
  auto exclude = excluded(b.value("exclude", json()));
  json type = b.value("type", json()), market = b.value("market", json());
  if (type == "Transfer" || type == "Exchange") return accounts::preview_move(c, b, exclude);
  if (market == "CASH" || market == "METAL" || market == "BROKER") return accounts::preview(c, b, exclude);
  return ledger::preview_paid(c, b, exclude);
}
VORN_HANDLER(post_preview);

}  // namespace

}  // namespace server
