// Entries of the trade ledger: the vocabulary, the one parser, adding an
// entry, the sale guard and the dividend calendar.
#include <algorithm>
#include <cmath>

#include "core/checks.hpp"
#include "valuation/calc.hpp"
#include "ledger/invacct.hpp"
#include "ledger/ledger.hpp"
#include "ledger/ledger_util.hpp"
#include "core/db_batch.hpp"
#include "ledger/undo_notes.hpp"
#include "money/taxhome.hpp"
#include "text/i18n.hpp"
#include "text/numfmt.hpp"

namespace ledger {

const std::vector<Pair> ACC_BUCKET = [] {
  std::vector<Pair> t = {{"TR_CASH", "tr"},         {"US_CASH", "us"},    {"BOND_USD", "eurobond"},
                         {"BOND_OTHER_TRY", "eurobond"}, {"CRYPTO_USD", "crypto"}, {"BES", "retirement"},
                         {"US_RET", "retirement"}, {"RET", "retirement"}, {"PROPERTY", "property"}};
  for (std::string_view m : accounts::METALS) t.emplace_back(m, "metals");
  return t;
}();

const std::vector<Pair> TYPE_WORDS = {
    {"buy", "Buy"},           {"buys", "Buy"},          {"bought", "Buy"},        {"alış", "Buy"},
    {"alis", "Buy"},          {"alım", "Buy"},          {"alim", "Buy"},          {"sell", "Sell"},
    {"sells", "Sell"},        {"sold", "Sell"},         {"sale", "Sell"},         {"satış", "Sell"},
    {"satis", "Sell"},        {"satım", "Sell"},        {"dividend", "Dividend"}, {"dividends", "Dividend"},
    {"temettü", "Dividend"},  {"temettu", "Dividend"},  {"interest", "Interest"}, {"faiz", "Interest"},
    {"deposit", "Deposit"},   {"deposits", "Deposit"},  {"withdrawal", "Withdrawal"}, {"withdraw", "Withdrawal"},
    {"fee", "Fee"},           {"fees", "Fee"},          {"komisyon", "Fee"},      {"masraf", "Fee"},
    {"reward", "Reward"},     {"rewards", "Reward"},    {"split", "Split"},       {"splits", "Split"},
    {"bölünme", "Split"},     {"bolunme", "Split"},     {"bedelsiz", "Split"},    {"bonus", "Split"}};

bool is_market(std::string_view m) { return !accounts::lookup(CUR, m).empty(); }

namespace detail {

namespace {
// The Undo records of entries and moves handed to the page and not yet used.
undo_notes::Notes handed;
}  // namespace

void forget_undo() { handed.clear(); }
void hand_out(const json& rec) { handed.hand_out(rec); }
bool take(const json& rec) { return handed.take(rec); }

void write_block(db::Conn& conn, const std::function<void()>& f) {
  // Taking the write lock at the start means the guard and the write see one
  // ledger, and a second writer waits (busy timeout) instead of failing.
  // Inside a db::Batch the batch already holds the write lock.
  if (conn.in_transaction()) conn.commit();
  if (!db::held(conn)) conn.execute("BEGIN IMMEDIATE");
  try {
    f();
    conn.commit();
  } catch (...) {
    conn.rollback();
    throw;
  }
}

double pos_qty(db::Conn& conn, std::string_view market, std::string_view ticker,
               std::optional<int64_t> exclude_trade) {
  double sum = 0.0;
  for (const auto& t : calc::effective_trades(conn, market, std::nullopt, std::string(ticker))) {
    if (exclude_trade && t["id"].get<int64_t>() == *exclude_trade) continue;
    sum += t["qty"].get<double>();
  }
  return sum;
}

}  // namespace detail

using namespace util;

namespace util {

const json& get(const json& b, std::string_view k) {
  static const json none;
  if (!b.is_object()) return none;
  auto it = b.find(std::string(k));
  return it == b.end() ? none : *it;
}

const json& need(const json& b, std::string_view k) {
  if (b.is_object()) {
    auto it = b.find(std::string(k));
    if (it != b.end()) return *it;
  }
  throw checks::Refusal(i18n::t("missing field {k}", {{"k", std::string(k)}}));
}

bool blank(const json& v) {
  if (v.is_null()) return true;
  return v.is_string() && i18n::strip(v.get<std::string>()).empty();
}

std::string text(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null() || (v.is_boolean() && !v.get<bool>())) return "";
  return v.dump();
}

std::string entry_date(const json& s) { return checks::past_date(s.is_string() ? s : json(text(s))); }

std::string table_of(std::string_view kind) { return std::string(accounts::lookup(TABLE, kind)); }

std::optional<int64_t> opt_id(const json& v) {
  if (v.is_number_integer()) return v.get<int64_t>();
  return std::nullopt;
}

}  // namespace util

namespace {

// The example codes of the asset refusals, by the tax home; a home that cannot
// be read gives the Turkish example.
std::string home() {
  try {
    db::Conn c = db::connect();
    return taxhome::get(c);
  } catch (const std::exception&) {
    return "TR";
  }
}

// The sale tax of a fund sale, from the tax withheld or the amount received.
double sale_tax(std::string_view mk, std::string_view typ, double qty, double price, double fee, const json& b) {
  const json& tax = get(b, "tax");
  const json& received = get(b, "received");
  if (blank(tax) && blank(received)) return 0.0;
  if (!(typ == "Sell" && mk == "FN"))
    throw checks::Refusal(i18n::t("Tax withheld is entered only on the sale of a fund"));
  if (!blank(tax) && !blank(received))
    throw checks::Refusal(i18n::t("Enter either the tax withheld or the amount you received, not both"));
  double left = qty * price - fee;
  double t;
  if (!blank(tax)) {
    t = checks::finite(tax, i18n::N("the tax withheld"));
  } else {
    double r = checks::finite(received, i18n::N("the amount you received"));
    if (r < 0) throw checks::Refusal(i18n::t("The amount you received cannot be negative"));
    t = left - r;
  }
  if (t < -1e-09 || t > left + 1e-09)
    throw checks::Refusal(i18n::t("Tax withheld must be between zero and the sale value after fees ({left})",
                                  {{"left", numfmt::n(left)}}));
  return numfmt::round_half_even(std::max(t, 0.0), 8);
}

// The checked split of a dividend as JSON text, or null for none.
json split_of(db::Conn& conn, const json& v) { return invacct::split_text(conn, v); }

json note_or(const json& b, const std::string& dflt) {
  const json& n = get(b, "note");
  return blank(n) ? json(dflt) : json(text(n));
}

json acct_json(const std::optional<int64_t>& a) { return a ? json(*a) : json(nullptr); }

Parsed parse_trade(db::Conn& conn, const json& b, const std::string& typ, std::optional<int64_t> exclude) {
  std::string market = text(need(b, "market"));
  std::string tk = clean_ticker(get(b, "ticker"));
  double qty = checks::finite(get(b, "qty"), i18n::N("the quantity"));
  double price = checks::finite(get(b, "price"), i18n::N("the price"));
  const json& fv = get(b, "fee");
  double fee = blank(fv) ? 0.0 : checks::finite(fv, i18n::N("the fee"));
  if (price < 0) throw checks::Refusal(i18n::t("The price cannot be negative"));
  if (fee < 0) throw checks::Refusal(i18n::t("The fee cannot be negative"));
  if (qty <= 0) throw checks::Refusal(i18n::t("The quantity must be more than zero"));
  if (!is_market(market)) throw checks::Refusal(i18n::t("Check market, ticker, quantity, price and fee"));
  if (market == "EB") {
    if (price > 1000) throw checks::Refusal(i18n::t("Bond price is a percentage of par, for example 98.5"));
    price /= 100.0;
  }
  double tax = sale_tax(market, typ, qty, price, fee, b);
  std::optional<int64_t> acct = invacct::for_trade(conn, market, get(b, "account_id"), false);
  if (typ == "Sell") {
    double held = detail::pos_qty(conn, market, tk, exclude);
    if (qty > held + checks::DUST)
      throw checks::Refusal(i18n::t("Cannot sell {qty} {tk}: you hold {held}",
                                    {{"qty", numfmt::q(qty)}, {"tk", tk}, {"held", numfmt::q(held)}}));
    auto per = invacct::held_in(conn, market, tk, exclude);
    if (per.size() > 1 || (!per.empty() && !per.count(acct))) {
      double h = per.count(acct) ? per.of(acct) : 0.0;
      if (qty > h + checks::DUST) {
        std::string name;
        if (acct) {
          auto names = invacct::names(conn);
          auto it = names.find(*acct);
          name = it != names.end() && !it->second.empty() ? it->second : i18n::t("this account");
        } else {
          name = invacct::market_name(market);
        }
        throw checks::Refusal(i18n::t("Cannot sell {qty} {tk} from {acct}: you hold {h} {tk} there",
                                      {{"qty", numfmt::q(qty)}, {"tk", tk}, {"acct", name}, {"h", numfmt::q(h)}}));
      }
    }
    qty = -qty;
  }
  Parsed p{"trade", json::object()};
  auto& d = p.cols;
  d["market"] = market;
  d["date"] = entry_date(need(b, "date"));
  d["ticker"] = tk;
  d["qty"] = qty;
  d["price"] = price;
  d["fee"] = fee;
  d["tax"] = tax;
  d["note"] = note_or(b, "manual");
  d["date_approx"] = 0;
  d["income"] = 0;
  d["account_id"] = acct_json(acct);
  if (b.contains("cash")) d["cash_out"] = (get(b, "cash") == "out" && qty < 0) ? 1 : 0;
  return p;
}

Parsed parse_reward(db::Conn& conn, const json& b, std::optional<int64_t> exclude) {
  std::string tk = clean_ticker(get(b, "ticker"));
  std::optional<int64_t> acct = invacct::for_trade(conn, "CR", get(b, "account_id"), false);
  std::optional<std::string> day;
  std::optional<double> qty;
  const json& qn = get(b, "qty_now");
  if (!blank(qn)) {
    double now = checks::finite(qn, i18n::N("what you have now"));
    day = entry_date(need(b, "date"));
    auto per = invacct::held_in(conn, "CR", tk, exclude, day);
    double h = 0.0;
    if (acct) {
      h = per.count(acct) ? per.of(acct) : 0.0;
      auto def = invacct::defaults(conn);
      auto it = def.find("CR");
      if (it != def.end() && it->second == *acct && per.count(std::nullopt)) h += per.of(std::nullopt);
    } else if (per.count(std::nullopt)) {
      h = per.of(std::nullopt);
    }
    if (now - h <= checks::DUST)
      throw checks::Refusal(i18n::t("You held {held} {tk} on {date}, so {now} adds no reward",
                                    {{"held", numfmt::q(h)}, {"tk", tk}, {"date", numfmt::day(*day)},
                                     {"now", numfmt::q(now)}}));
    qty = numfmt::round_half_even(now - h, 12);
  }
  double q = qty ? *qty : checks::finite(get(b, "qty"), i18n::N("the quantity"));
  double price = checks::finite(need(b, "price"), i18n::N("the price"));
  if (q <= 0 || price < 0)
    throw checks::Refusal(i18n::t("Check the coin, the quantity received and its price in USD"));
  if (!day) day = entry_date(need(b, "date"));
  Parsed p{"trade", json::object()};
  auto& d = p.cols;
  d["market"] = "CR";
  d["date"] = *day;
  d["ticker"] = tk;
  d["qty"] = q;
  d["price"] = price;
  d["fee"] = 0.0;
  d["note"] = note_or(b, i18n::t("Staking reward"));
  d["date_approx"] = 0;
  d["income"] = 1;
  d["account_id"] = acct_json(acct);
  return p;
}

Parsed parse_dividend(db::Conn& conn, const json& b) {
  std::string market = text(need(b, "market"));
  std::string tk = clean_ticker(get(b, "ticker"));
  double gross = checks::finite(get(b, "gross"), i18n::N("the gross amount"));
  const json& wv = get(b, "withholding");
  double wh = blank(wv) ? 0.0 : checks::finite(wv, i18n::N("the withholding"));
  if (market == "CR") throw checks::Refusal(i18n::t("Crypto does not pay dividends"));
  if (market == "FN") throw checks::Refusal(i18n::t("A fund does not pay dividends; its income is in its price"));
  if (!is_market(market) || gross <= 0 || wh < 0 || wh > gross)
    throw checks::Refusal(i18n::t("Check asset, gross amount and withholding"));
  std::string pay = entry_date(need(b, "date"));
  Parsed p{"dividend", json::object()};
  auto& d = p.cols;
  d["market"] = market;
  d["ticker"] = tk;
  d["year"] = std::stoi(pay.substr(0, 4));
  d["month"] = std::stoi(pay.substr(5, 2));
  d["pay_date"] = pay;
  d["gross"] = gross;
  d["withholding"] = wh;
  d["amount"] = gross - wh;
  d["source"] = "manual";
  d["note"] = note_or(b, "");
  if (b.contains("split")) d["split"] = split_of(conn, b["split"]);
  return p;
}

Parsed parse_fee(const json& b) {
  double amount = checks::finite(get(b, "amount"), i18n::N("the amount"));
  const json& cv = get(b, "currency");
  std::string cur = cv.is_null() ? "TRY" : text(cv);
  if (amount <= 0 || (cur != "TRY" && cur != "USD" && cur != "EUR"))
    throw checks::Refusal(i18n::t("Check fee amount and currency"));
  std::string market = text(get(b, "market"));
  const json& tv = get(b, "ticker");
  std::optional<std::string> tk;
  if (!text(tv).empty()) tk = clean_ticker(tv);
  if ((!market.empty() || tk) && (market.empty() || !tk || !is_market(market)))
    throw checks::Refusal(i18n::t("Choose the holding the fee was charged on, or none"));
  Parsed p{"fee", json::object()};
  auto& d = p.cols;
  d["date"] = entry_date(need(b, "date"));
  d["amount"] = amount;
  d["currency"] = cur;
  d["note"] = note_or(b, "");
  d["market"] = market.empty() ? json(nullptr) : json(market);
  d["ticker"] = tk ? json(*tk) : json(nullptr);
  return p;
}

}  // namespace

std::string clean_ticker(const json& raw) {
  std::string s(i18n::strip(text(raw)));
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  bool letter = std::any_of(s.begin(), s.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
  if (s.empty() || !letter) {
    std::string eg = home() == "TR" ? "THYAO, ASELS" : "AAPL, MSFT";
    if (s.empty())
      throw checks::Refusal(i18n::t("Enter the asset: a ticker or symbol such as {eg} or BTC", {{"eg", eg}}));
    throw checks::Refusal(i18n::t("'{tk}' is a number, not an asset. Enter a ticker or symbol such as {eg} or BTC",
                                  {{"tk", s}, {"eg", eg}}));
  }
  auto ok = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
  bool shaped = s.size() <= 12 && ok(s[0]) &&
                std::all_of(s.begin() + 1, s.end(), [&](char c) { return ok(c) || c == '.' || c == '-'; });
  if (!shaped)
    throw checks::Refusal(i18n::t(
        "'{tk}' does not look like a ticker or symbol (letters, digits, dot and dash only, 12 characters at most)",
        {{"tk", s}}));
  return s;
}

Parsed parse(db::Conn& conn, const json& b, std::optional<int64_t> exclude) {
  std::string typ = text(need(b, "type"));
  if (typ == "Buy" || typ == "Sell") return parse_trade(conn, b, typ, exclude);
  if (typ == "Reward") return parse_reward(conn, b, exclude);
  if (typ == "Dividend") return parse_dividend(conn, b);
  if (typ == "Fee") return parse_fee(b);
  throw checks::Refusal(i18n::t("Unknown transaction type"));
}

namespace util {

int64_t insert(db::Conn& conn, std::string_view kind, const json& cols, bool replace) {
  std::string names, marks;
  db::Params p;
  for (const auto& [k, v] : cols.items()) {
    names += (names.empty() ? "" : ", ") + k;
    marks += marks.empty() ? "?" : ", ?";
    p.push_back(v);
  }
  // Column names come from the parser or from the table's own column list.
  conn.execute(std::string(replace ? "INSERT OR REPLACE" : "INSERT") + " INTO " + table_of(kind) + "(" + names +
                   ") VALUES(" + marks + ")",
               p);
  return conn.last_insert_rowid();
}

void give_account(db::Conn& conn, Parsed& p) {
  if (p.kind == "trade" && p.cols["account_id"].is_null())
    p.cols["account_id"] = *invacct::for_trade(conn, p.cols["market"].get<std::string>());
}

}  // namespace util

json add_entry(db::Conn& conn, const json& b) {
  Parsed p = parse(conn, b);
  int64_t id = 0;
  detail::write_block(conn, [&] {
    give_account(conn, p);
    bool trade = p.kind == "trade";
    std::string mk = trade ? p.cols["market"].get<std::string>() : "";
    std::string tk = trade ? p.cols["ticker"].get<std::string>() : "";
    bool was_ok = !trade || never_negative(conn, mk, tk);
    id = insert(conn, p.kind, p.cols);
    if (trade) {
      guard(conn, mk, tk, was_ok, i18n::t("This entry"));
      invacct::remember(conn, mk, opt_id(p.cols["account_id"]));
    }
  });
  return {{"id", id}, {"kind", p.kind}};
}

// ---- Sale guard -------------------------------------------------------------------------

std::optional<json> short_sale(db::Conn& conn, std::string_view market, std::string_view ticker) {
  std::map<std::string, double> run;
  for (auto& t : calc::effective_trades(conn, market, std::nullopt, std::string(ticker))) {
    const json& a = t["account_id"];
    double& q = run[a.is_null() ? "-" : a.dump()];
    q += t["qty"].get<double>();
    if (q < -checks::DUST) return std::move(t);
  }
  return std::nullopt;
}

bool never_negative(db::Conn& conn, std::string_view market, std::string_view ticker) {
  return !short_sale(conn, market, ticker);
}

void guard(db::Conn& conn, std::string_view market, std::string_view ticker, bool was_ok, std::string_view what) {
  if (!was_ok) return;
  auto s = short_sale(conn, market, ticker);
  if (!s) return;
  std::string msg = i18n::t("{what} would leave a later sale larger than the position of {ticker}",
                            {{"what", std::string(what)}, {"ticker", std::string(ticker)}});
  msg += " " + i18n::t("It is the sale of {qty} on {date}.",
                       {{"qty", numfmt::q(std::abs((*s)["qty"].get<double>()))},
                        {"date", numfmt::day((*s)["date"].get<std::string>())}});
  throw checks::Refusal(msg);
}

// ---- Dividend calendar ------------------------------------------------------------------

json add_calendar(db::Conn& conn, const json& b) {
  std::string market = text(need(b, "market"));
  std::string tk = clean_ticker(get(b, "ticker"));
  double per = checks::finite(get(b, "per_share"), i18n::N("the amount per share"));
  if (!is_market(market) || tk.empty() || per <= 0)
    throw checks::Refusal(i18n::t("Check market, ticker and amount per share"));
  json ex = blank(get(b, "ex_date")) ? json(nullptr) : get(b, "ex_date");
  json pay = blank(get(b, "pay_date")) ? json(nullptr) : get(b, "pay_date");
  // Stored as the checked day, never as the text sent.
  if (!ex.is_null()) ex = checks::iso_date(ex, "the date");
  if (!pay.is_null()) pay = checks::iso_date(pay, "the date");
  if (ex.is_null() && pay.is_null()) throw checks::Refusal(i18n::t("Enter an ex-date or a pay date"));
  detail::write_block(conn, [&] {
    conn.execute("INSERT INTO calendar(market, ticker, ex_date, pay_date, per_share, note) VALUES(?,?,?,?,?,?)",
                 {market, tk, ex, pay, per, text(get(b, "note"))});
  });
  return {{"ok", true}};
}

}  // namespace ledger
