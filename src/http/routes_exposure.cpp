// Exposure and allocation routes, currency risk and the next-money split.
#include "analysis/exposure.hpp"
#include "analysis/fxrisk.hpp"
#include "analysis/nextmoney.hpp"
#include "http/server.hpp"
#include "money/pair.hpp"
#include "valuation/calc.hpp"

namespace server {

namespace {

Result get_alloc(db::Conn& c, const std::string&, const Query& qs, const Match&) {
  if (qs.first("by") == "exposure") return exposure::allocation(c);
  return calc::allocation(c);
}
VORN_HANDLER(get_alloc);

Result put_exposure(db::Conn& c, const std::string& body, const Query&, const Match& m) {
  return exposure::set_exposure(c, m[1], m[2], parse_body(body).get("exposure"));
}
VORN_HANDLER(put_exposure);

Result put_exposure_pf(db::Conn& c, const std::string& body, const Query&, const Match& m) {
  return exposure::set_exposure(c, "PF", m[2], parse_body(body).get("exposure"));
}
VORN_HANDLER(put_exposure_pf);

Result get_exposure_proposal(db::Conn& c, const std::string&, const Query&, const Match&) {
  auto table = calc::holdings(c);
  json now = json::object();
  for (const auto& r : exposure::allocation(c, table.get()))
    if (r["id"] != "unset") now[r["id"].get<std::string>()] = r["share_classified"];
  json groups = json::object(), choices = json::object();
  for (const auto& [id, label] : exposure::GROUPS) groups[std::string(id)] = i18n::t(label);
  for (const auto& [id, label] : exposure::CHOICES) choices[std::string(id)] = i18n::t(label);
  return json{{"proposal", exposure::proposal(c)},
              {"now", now},
              {"groups", groups},
              {"choices", choices},
              {"unclassified", exposure::unclassified_list(c, *table)}};
}
VORN_HANDLER(get_exposure_proposal);

Result get_ccy_exposure(db::Conn& c, const std::string&, const Query& qs, const Match&) {
  json given = json::object();
  for (const auto& m : fxrisk::MOVES())
    if (auto v = qs.first(m.id)) given[std::string(m.id)] = *v;
  return fxrisk::exposure(c, given);
}
VORN_HANDLER(get_ccy_exposure);

Result get_next_money(db::Conn& c, const std::string&, const Query& qs, const Match&) {
  const std::string asked = qs.first("ccy").value_or("TRY");
  const auto [work, rate] = pair::native(c, asked);
  const double k = rate;  // a plain copy: lambdas may not capture a structured binding under every compiler
  const bool mix = qs.first("mix") == "1", rebalance = qs.first("sell") == "1";
  const json amount = qs.first("amount") ? json(*qs.first("amount")) : json(nullptr);
  std::optional<double> typed;
  if (amount.is_string()) typed = checks::decimal(amount.get<std::string>());
  if (k == 1.0 || !typed) return nextmoney::split(c, amount, work, mix, rebalance);
  const double dollars = *typed / k;
  json out = nextmoney::split(c, dollars, work, mix, rebalance);
  auto back = [&](const json& rows) {
    json conv = json::array();
    if (rows.is_array())
      for (json r : rows) {
        for (const char* f : {"now", "add", "buy", "sell"})
          if (r.contains(f) && r[f].is_number()) r[f] = r[f].get<double>() * k;
        conv.push_back(std::move(r));
      }
    return conv;
  };
  out["ccy"] = asked;
  out["amount"] = dollars * k;
  out["rows"] = back(out.value("rows", json()));
  out["untargeted"] = back(out.value("untargeted", json()));
  return out;
}
VORN_HANDLER(get_next_money);

}  // namespace

}  // namespace server
