// Asset kinds, currencies and allocation buckets.
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <stdexcept>

#include "core/cache.hpp"
#include "money/currency.hpp"
#include "text/i18n.hpp"
#include "valuation/calc.hpp"

namespace calc {

const std::array<std::pair<std::string_view, std::string_view>, 9> BUCKET_NAMES = {{
    {"tr", i18n::N("BIST stocks")},
    {"us", i18n::N("US stocks")},
    {"funds", i18n::N("Funds and ETFs")},
    {"eurobond", "Eurobond"},
    {"crypto", i18n::N("Crypto")},
    {"cash", i18n::N("Cash / deposits")},
    {"metals", i18n::N("Precious metals")},
    {"retirement", i18n::N("Retirement")},
    {"property", i18n::N("Real estate")},
}};

std::optional<std::string_view> bucket_of_class(std::string_view name) {
  static const std::array<std::pair<std::string_view, std::string_view>, 12> FIXED = {{
      {"TRY", "cash"},
      {"USD", "cash"},
      {"EUR", "cash"},
      {"Precious metals", "metals"},
      {"Eurobond", "eurobond"},
      {"Crypto", "crypto"},
      {"TR Stocks", "tr"},
      {"US Stocks", "us"},
      {"Funds and ETFs", "funds"},
      {"Retirement", "retirement"},
      {"Real estate", "property"},
  }};
  for (const auto& [k, v] : FIXED)
    if (!k.empty() && k == name) return v;
  for (auto c : currency::EXTRA)
    if (c == name) return std::string_view("cash");
  return std::nullopt;
}

namespace {

BondInfo read_bonds(db::Conn& conn) {
  BondInfo out;
  conn.each("SELECT * FROM bonds", {}, [&](const db::Row& r) { out[r.str("ticker")] = r.object(); });
  return out;
}
const auto BONDS = cache::memo("calc.bond_info", &read_bonds);

const auto ETFS = cache::memo("calc.etfs", &etfs);

}  // namespace

std::shared_ptr<const BondInfo> bond_info(db::Conn& conn) { return BONDS(conn); }

bool is_byf(std::string_view name) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
  u.foldCase(U_FOLD_CASE_DEFAULT);
  u.findAndReplace(icu::UnicodeString(static_cast<UChar32>(0x0131)), icu::UnicodeString("i"));
  u.findAndReplace(icu::UnicodeString::fromUTF8("i\xCC\x87"), icu::UnicodeString("i"));
  std::string s;
  u.toUTF8String(s);
  s = " " + s + " ";
  return s.find("borsa yatirim fonu") != std::string::npos || s.find(" byf ") != std::string::npos ||
         s.find(" byf.") != std::string::npos;
}

EtfSet etfs(db::Conn& conn) {
  EtfSet out;
  conn.each("SELECT market, ticker FROM instruments WHERE kind='etf'", {},
            [&](const db::Row& r) { out.emplace(r.str("market"), r.str("ticker")); });
  conn.each(
      "SELECT s.market, s.symbol, s.name, s.kind FROM symbols s JOIN (SELECT DISTINCT market, ticker FROM trades "
      "WHERE market IN ('TR','US')) t ON t.market=s.market AND t.ticker=s.symbol",
      {}, [&](const db::Row& r) {
        std::string m = r.str("market");
        if (r.str("kind") == "etf" || (m == "TR" && is_byf(r.str("name")))) out.emplace(m, r.str("symbol"));
      });
  return out;
}

std::shared_ptr<const EtfSet> etfs_shared(db::Conn& conn) { return ETFS(conn); }

std::string cur_of(db::Conn& conn, std::string_view market, std::string_view ticker) {
  if (market == "TR" || market == "FN") return "TRY";
  if (market == "EB") {
    auto b = bond_info(conn);
    auto it = b->find(ticker);
    if (it != b->end()) {
      auto c = it->second.find("currency");
      if (c != it->second.end() && c->is_string() && !c->get<std::string>().empty()) return c->get<std::string>();
    }
  }
  return "USD";
}

std::string instrument(db::Conn& conn, std::string_view market, std::string_view ticker) {
  if (market == "EB") return "bond";
  if (market == "CR") return "coin";
  if (market == "FN") return "fund";
  auto e = etfs_shared(conn);
  return e->count(std::pair<std::string, std::string>(market, ticker)) ? "etf" : "stock";
}

std::string bucket_in(const EtfSet& etf, std::string_view market, std::string_view ticker) {
  if (market == "FN") return "funds";
  if (etf.count(std::pair<std::string, std::string>(market, ticker))) return "funds";
  if (market == "TR") return "tr";
  if (market == "US") return "us";
  if (market == "CR") return "crypto";
  if (market == "EB") return "eurobond";
  throw std::out_of_range("no allocation bucket for market " + std::string(market));
}

std::string bucket_of(db::Conn& conn, std::string_view market, std::string_view ticker) {
  return bucket_in(*etfs_shared(conn), market, ticker);
}

}  // namespace calc
