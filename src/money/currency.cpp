#include "money/currency.hpp"

namespace currency {

const Currency* find(std::string_view code) {
  for (const Currency& c : CURRENCIES)
    if (c.code == code) return &c;
  return nullptr;
}

bool is_code(std::string_view code) { return find(code) != nullptr; }

std::string_view words(std::string_view code) {
  for (const auto& [c, w] : WORDS)
    if (c == code) return w;
  return {};
}

json infos() {
  json out = json::array();
  for (const Currency& c : CURRENCIES) {
    json r = json::object();
    r["code"] = std::string(c.code);
    r["name"] = i18n::t(c.name);
    r["symbol"] = c.symbol ? json(std::string(*c.symbol)) : json(nullptr);
    r["decimals"] = c.decimals;
    out.push_back(std::move(r));
  }
  return out;
}

std::string symbol(std::string_view cur) { return std::string(cur) + "TRY"; }

std::vector<DepositKind> deposit_types() {
  std::vector<DepositKind> out;
  out.reserve(EXTRA.size() * 2);
  for (std::string_view c : EXTRA) {
    std::string code(c);
    out.push_back({code + "_TIME", code + " time deposit", code});
    out.push_back({code + "_DEMAND", code + " demand deposit", code});
  }
  return out;
}

}  // namespace currency
