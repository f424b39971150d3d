#include "plans/pension.hpp"

#include <algorithm>
#include <numeric>

namespace pension {

namespace {

json data_of(const db::Row& r) {
  json d = r["data"].is_string() ? json::parse(r.str("data"), nullptr, false) : json();
  return d.is_object() ? d : json::object();
}

json member(const json& o, const char* k) {
  auto it = o.find(k);
  return it == o.end() ? json(nullptr) : *it;
}

}  // namespace

std::optional<json> get_plan(db::Conn& conn, int64_t account_id) {
  auto r = conn.one("SELECT holder, data FROM ret_plans WHERE account_id=? AND country='TR'", {account_id});
  if (!r) return std::nullopt;
  json d = data_of(*r);
  if (d.empty()) return std::nullopt;
  json emp = member(d, "employer");
  json flat = d;
  flat["holder"] = (*r)["holder"];
  flat["stmt_date"] = member(d, "stmt_date");
  flat["emp_pct"] = emp.is_object() ? member(emp, "pct") : json(nullptr);
  flat["emp_cap"] = emp.is_object() ? member(emp, "cap") : json(nullptr);
  return flat;
}

std::vector<Payment> bes_rows(db::Conn& conn, int64_t account_id) {
  // Plans of one person share the holder of their record; no record, or no
  // holder, is the person's own.
  auto h = conn.one("SELECT holder FROM ret_plans WHERE account_id=? AND country='TR'", {account_id});
  json holder = h ? (*h)[0] : json(nullptr);
  if (holder.is_string() && holder.get<std::string>().empty()) holder = nullptr;
  std::vector<Payment> out;
  for (const auto& r : conn.all(
           "SELECT t.date, t.amount, t.account_id FROM account_tx t JOIN balances b ON b.id=t.account_id "
           "LEFT JOIN ret_plans p ON p.account_id=b.id AND p.country='TR' "
           "WHERE b.bucket='BES' AND t.amount>0 AND (t.kind IS NULL OR t.kind<>'opening') "
           "AND COALESCE(NULLIF(p.holder,''), '') = COALESCE(?, '') ORDER BY t.date, t.id",
           {holder}))
    out.push_back({r.str("date"), r.num("amount"), r.integer("account_id")});
  return out;
}

json status(db::Conn& conn, int64_t account_id) {
  auto r = conn.one("SELECT amount FROM balances WHERE id=?", {account_id});
  return {{"value", r ? r->num("amount") : 0.0}};
}

double emp_match(const json& plan, double own) {
  json pct = member(plan, "emp_pct");
  if (!pct.is_number() || own <= 0) return 0.0;
  double v = own * pct.get<double>() / 100.0;
  json cap = member(plan, "emp_cap");
  if (cap.is_number()) v = std::min(v, cap.get<double>());
  return v;
}

double state_rate(std::string_view day) {
  std::string_view d = day.substr(0, std::min<size_t>(10, day.size()));
  double rate = STATE_RATES[0].second;
  for (const auto& [from, r] : STATE_RATES)
    if (from <= d) rate = r;
  return rate;
}

std::vector<double> state_by_row(const std::vector<std::pair<std::string, double>>& rows) {
  // The yearly room comes with the rules pack's minimum wages, which this
  // program does not carry yet; without it no year has a limit.
  std::vector<double> out;
  out.reserve(rows.size());
  for (const auto& [day, own] : rows) out.push_back(own > 0 ? own * state_rate(day) : 0.0);
  return out;
}

}  // namespace pension
