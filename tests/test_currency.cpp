#include <gtest/gtest.h>

#include <vector>

#include "money/currency.hpp"

namespace {

TEST(CurrencyTable, DerivedListsFollowTheTableOrder) {
  std::vector<std::string_view> codes(currency::CODES.begin(), currency::CODES.end());
  EXPECT_EQ(codes, (std::vector<std::string_view>{"TRY", "USD", "EUR", "GBP", "CHF", "JPY", "SAR",
                                                  "RUB", "CAD", "MXN"}));
  ASSERT_EQ(currency::FOREIGN.size(), 9u);
  EXPECT_EQ(currency::FOREIGN.front(), "USD");
  ASSERT_EQ(currency::EXTRA.size(), 7u);
  EXPECT_EQ(currency::EXTRA.front(), "GBP");
  EXPECT_EQ(currency::EXTRA.back(), "MXN");
  for (std::string_view c : currency::EXTRA) EXPECT_FALSE(currency::words(c).empty()) << c;
  EXPECT_TRUE(currency::words("EUR").empty());
}

TEST(CurrencyTable, RowsAndLookups) {
  struct Case { const char* code; bool known; bool has_symbol; int decimals; };
  for (const Case& c : std::initializer_list<Case>{{"TRY", true, true, 2},
                                                    {"CHF", true, false, 2},
                                                    {"SAR", true, false, 2},
                                                    {"JPY", true, true, 0},
                                                    {"try", false, false, 0},
                                                    {"XYZ", false, false, 0},
                                                    {"", false, false, 0}}) {
    const currency::Currency* row = currency::find(c.code);
    EXPECT_EQ(row != nullptr, c.known) << c.code;
    EXPECT_EQ(currency::is_code(c.code), c.known) << c.code;
    if (!row) continue;
    EXPECT_EQ(row->symbol.has_value(), c.has_symbol) << c.code;
    EXPECT_EQ(row->decimals, c.decimals) << c.code;
  }
}

TEST(CurrencyTable, SymbolIsTheCodeAgainstTheLira) {
  EXPECT_EQ(currency::symbol("TRY"), "TRYTRY");
  EXPECT_EQ(currency::symbol("MXN"), "MXNTRY");
  EXPECT_EQ(currency::symbol("JPY"), "JPYTRY");
}

TEST(CurrencyTable, DepositKindsOfTheExtraCurrencies) {
  auto kinds = currency::deposit_types();
  ASSERT_EQ(kinds.size(), 14u);
  EXPECT_EQ(kinds.front().code, "GBP_TIME");
  EXPECT_EQ(kinds.front().label, "GBP time deposit");
  EXPECT_EQ(kinds.front().currency, "GBP");
  EXPECT_EQ(kinds[1].code, "GBP_DEMAND");
  EXPECT_EQ(kinds.back().code, "MXN_DEMAND");
  EXPECT_EQ(kinds.back().label, "MXN demand deposit");
  EXPECT_EQ(kinds.back().currency, "MXN");
  for (const auto& k : kinds) {
    EXPECT_FALSE(k.code.starts_with("TRY") || k.code.starts_with("USD") || k.code.starts_with("EUR"))
        << k.code;
  }
}

TEST(CurrencyTable, InfosAreFreshRecordsInTableOrder) {
  auto a = currency::infos();
  ASSERT_EQ(a.size(), 10u);
  EXPECT_EQ(a[0].dump(), R"({"code":"TRY","name":"Turkish lira","symbol":"₺","decimals":2})");
  EXPECT_TRUE(a[4]["symbol"].is_null());
  a[0]["name"] = "changed";
  EXPECT_EQ(currency::infos()[0]["name"], "Turkish lira");
  EXPECT_EQ(currency::find("TRY")->name, "Turkish lira");
}

}  // namespace
