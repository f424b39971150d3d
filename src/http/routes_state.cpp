// The page's start-up state and the first-steps card's dismissal.
#include "http/server.hpp"
#include "ledger/accounts.hpp"
#include "valuation/calc.hpp"
#include "money/currency.hpp"
#include "money/metals.hpp"
#include "money/taxhome.hpp"
#include "prices/guest.hpp"
#include "prices/prices.hpp"
#include "text/helppage.hpp"

namespace server {

namespace {

// Group label (marked for translation) of every account kind it names.
const std::vector<std::pair<std::string, const char*>>& balance_group() {
  static const std::vector<std::pair<std::string, const char*>> table = [] {
    std::vector<std::pair<std::string, const char*>> t;
    const char* cash = i18n::N("Cash and deposits");
    for (const char* k : {"TRY_TIME", "TRY_DEMAND", "TRY_FUND", "BES", "US_RET", "RET", "USD_TIME", "USD_DEMAND",
                          "USD_FUND", "EUR_TIME", "EUR_DEMAND", "EUR_FUND"})
      t.emplace_back(k, cash);
    for (const auto& d : currency::deposit_types()) t.emplace_back(d.code, cash);
    const char* metal = i18n::N("Precious metals");
    for (auto k : metals::GRAMS) t.emplace_back(std::string(k), metal);
    for (const auto& c : metals::COINS) t.emplace_back(std::string(c.code), metal);
    for (const auto& o : metals::OUNCES) t.emplace_back(std::string(o.code), metal);
    t.emplace_back("TR_CASH", i18n::N("Broker cash"));
    t.emplace_back("US_CASH", i18n::N("Broker cash"));
    t.emplace_back("PROPERTY", i18n::N("Real estate"));
    return t;
  }();
  return table;
}
constexpr const char* OTHER_ASSETS = i18n::N("Other assets");

int64_t count(db::Conn& c, const char* table) {
  // Table names from this file's fixed list only.
  return c.scalar(std::string("SELECT COUNT(*) FROM ") + table).get<int64_t>();
}

bool holding(db::Conn& c) {
  bool held = false;
  c.each(
      "SELECT market, ticker, SUM(qty) AS q, EXISTS(SELECT 1 FROM corporate_actions a WHERE a.market=t.market AND "
      "a.ticker=t.ticker) AS acted FROM trades t WHERE market IN ('TR','US','CR','EB','FN') GROUP BY market, ticker",
      {}, [&](const db::Row& r) {
        if (held) return;
        double q = r.num("q", 0.0);
        if (r.integer("acted")) {
          q = 0;
          for (const auto& t : calc::effective_trades(c, r.str("market"), std::nullopt, r.str("ticker")))
            q += t["qty"].get<double>();
        }
        if (q > 1e-9) held = true;
      });
  if (held) return true;
  db::Params metals_list;
  std::string marks;
  for (auto m : accounts::METALS) {
    metals_list.emplace_back(std::string(m));
    marks += marks.empty() ? "?" : ",?";
  }
  return c.one("SELECT 1 FROM balances WHERE amount>1e-9 AND bucket IN (" + marks + ") LIMIT 1", metals_list)
      .has_value();
}

bool any_cash(db::Conn& c) {
  db::Params metals_list;
  std::string marks;
  for (auto m : accounts::METALS) {
    metals_list.emplace_back(std::string(m));
    marks += marks.empty() ? "?" : ",?";
  }
  return c.one("SELECT 1 FROM balances WHERE bucket NOT IN (" + marks + ") LIMIT 1", metals_list).has_value();
}

Result get_state(db::Conn& c, const std::string&, const Query&, const Match&) {
  int64_t trades = count(c, "trades"), balances = count(c, "balances"), snapshots = count(c, "snapshots");
  json setup = {{"country", taxhome::asked(c)},
                {"holding", holding(c)},
                {"cash", any_cash(c)},
                {"dismissed", db::get_setting(c, "setup_dismissed").has_value()},
                {"home", taxhome::get(c)}};
  json learned = helppage::learn(c);
  for (const auto& [k, v] : learned.items()) setup[k] = v;
  bool holds_try = c.one(
                        "SELECT 1 WHERE EXISTS(SELECT 1 FROM balances WHERE currency='TRY' AND amount>1e-9) OR "
                        "EXISTS(SELECT 1 FROM trades WHERE market IN ('TR','FN'))")
                       .has_value();
  bool has_bes = c.one("SELECT 1 FROM balances WHERE bucket='BES' LIMIT 1").has_value();
  bool has_us = c.one("SELECT 1 FROM balances WHERE bucket='US_RET' LIMIT 1").has_value();
  bool holds_tr = taxhome::holds_tr(c), tr_home = taxhome::tr_home(c);
  json notice = nullptr;
  if (auto v = db::get_setting(c, "sale_cash_notice"); v && !v->empty()) {
    notice = json::parse(*v, nullptr, false);
    if (notice.is_discarded()) notice = nullptr;
  }
  auto kept = accounts::kept_from(c);
  json types = json::object();
  for (const auto& k : accounts::TYPES) {
    const char* grp = OTHER_ASSETS;
    for (const auto& [code, label] : balance_group())
      if (code == k.code) grp = label;
    types[k.code] = {{"label", accounts::default_name(k.code)}, {"currency", k.unit}, {"group", i18n::t(grp)}};
  }
  return json{{"empty", trades == 0 && balances == 0},
              {"sale_cash_notice", notice},
              {"sale_cash_from", kept ? json(*kept) : json(nullptr)},
              {"setup", setup},
              {"sample", nullptr},
              {"holds_try", holds_try},
              {"has_bes", has_bes},
              {"has_us_plan", has_us},
              {"fifo", calc::cost_method(c) == "fifo"},
              {"holds_tr", holds_tr},
              {"signed_out", guest::was_signed_in(c).has_value()},
              {"tefas_date", prices::tefas_date(c)},
              {"tr_home", tr_home},
              {"tr_rules", tr_home || holds_tr},
              {"trades", trades},
              {"balances", balances},
              {"snapshots", snapshots},
              {"prices", db::get_setting(c, "last_refresh_ts").has_value()},
              {"fx_ok", calc::fx(c).ok},
              {"td_markets", prices::td_markets(c)},
              {"logo_base", logo_base()},
              {"balance_types", types}};
}
VORN_HANDLER(get_state);

Result post_setup_dismiss(db::Conn& c, const std::string&, const Query&, const Match&) {
  try {
    db::set_setting(c, "setup_dismissed", "1");
    c.commit();
  } catch (...) {
    c.rollback();
    throw;
  }
  return json{{"ok", true}};
}
VORN_HANDLER(post_setup_dismiss);

}  // namespace

}  // namespace server
