#include "plans/usplan.hpp"

#include <algorithm>

#include "plans/retire.hpp"

namespace usplan {

namespace {

using db::json;

bool account_key(const std::string& k) {
  return std::find(retire::US_PLAN_KEYS.begin(), retire::US_PLAN_KEYS.end(), k) != retire::US_PLAN_KEYS.end();
}

json member(const json& o, const char* k) { return o.is_object() && o.contains(k) ? o[k] : json(nullptr); }

}  // namespace

std::optional<json> setup_of(const std::optional<json>& record) {
  if (!record || !record->is_object() || record->empty() || member(*record, "country") != "US")
    return std::nullopt;
  json data = member(*record, "data");
  json s = json::object();
  if (data.is_object())
    for (const auto& [k, v] : data.items())
      if (!account_key(k)) s[k] = v;
  if (s.empty()) return std::nullopt;
  return s;
}

void write(db::Conn& conn, int64_t account_id, const std::optional<json>& s) {
  auto r = retire::get(conn, account_id);
  // A plan without a record has no kind of its own yet.
  json rec = r ? *r : json{{"kind", "OTHER"}, {"holder", nullptr}, {"data", json::object()}};
  json data = s ? *s : json::object();
  for (const auto& [k, v] : rec["data"].items())
    if (account_key(k)) data[k] = v;
  json kind = rec["kind"];
  retire::put(conn, account_id, "US", kind.is_string() ? kind.get<std::string>() : "OTHER", rec["holder"], data);
}

void repair(db::Conn& conn) {
  for (const auto& [id, rec] : retire::records(conn, "US")) {
    auto s = setup_of(rec);
    if (!s) continue;
    json funds = member(*s, "funds");
    if (!funds.is_array()) funds = json::array();
    json keep = json::array();
    for (const auto& f : funds) {
      bool stray = member(f, "name") == CASH_FUND && !db::given(member(f, "cash")) && !db::given(member(f, "ticker"));
      if (!stray) keep.push_back(f);
    }
    if (keep.size() == funds.size()) continue;
    (*s)["funds"] = keep;
    if (std::none_of(keep.begin(), keep.end(), [](const json& f) { return db::given(member(f, "cash")); }))
      s->erase("cash_base");
    write(conn, id, s);
  }
}

}  // namespace usplan
