// One row of an import file into one ledger entry: trades, rewards,
// dividends, splits, fees, and the account rows (deposits, interest, metals,
// legs of moves).
#include <charconv>
#include <cmath>
#include <map>
#include <mutex>

#include "imports/txio.hpp"
#include "imports/txio_util.hpp"
#include "ledger/accounts.hpp"
#include "money/currency.hpp"
#include "money/metals.hpp"
#include "prices/providers.hpp"
#include "text/i18n.hpp"
#include "text/numfmt.hpp"

namespace txio {

std::string cell_text(const json& c) {
  if (c.is_null()) return "";
  if (c.is_string()) return c.get<std::string>();
  if (c.is_boolean()) return c.get<bool>() ? "True" : "False";
  if (c.is_number_integer()) return std::to_string(c.get<int64_t>());
  if (c.is_number()) {
    double v = c.get<double>();
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    std::string s(buf, r.ptr);
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
  }
  if (c.is_object() && c.contains("day")) return c["day"].get<std::string>();
  return c.dump();
}

namespace {

using Map = std::map<std::string, std::string, std::less<>>;

// Folded type word -> type.
const Map& types() {
  static const Map m = [] {
    Map t;
    auto add = [&](std::string_view type, std::initializer_list<std::string_view> words) {
      for (auto w : words) t.emplace(std::string(w), std::string(type));
    };
    add("Buy", {"buy", "b", "alis", "alim", "al", "purchase", "bought", "you bought", "buy to open"});
    add("Sell", {"sell", "s", "satis", "satim", "sat", "sold", "you sold", "sell to close"});
    add("Dividend", {"dividend", "div", "temettu", "qualified dividend", "non-qualified dividend",
                     "non qualified dividend", "nonqualified dividend", "cash dividend", "ordinary dividend",
                     "dividend received", "qual div", "non-qualified div"});
    add("Fee", {"fee", "commission", "komisyon", "masraf"});
    add("Reward", {"reward", "staking", "stake", "staking reward", "odul"});
    add("Split", {"split", "stock split", "bolunme", "bonus", "bonus issue", "bedelsiz"});
    add("Deposit", {"deposit", "para yatirma", "yatirma", "giris"});
    add("Withdrawal", {"withdrawal", "withdraw", "para cekme", "cekme", "cikis"});
    add("Interest", {"interest", "faiz"});
    add("Opening value", {"opening value", "opening", "opening balance", "acilis", "acilis degeri"});
    return t;
  }();
  return m;
}

const Map MARKETS = {
    {"fund", "FN"},   {"fon", "FN"},     {"tefas", "FN"},   {"fn", "FN"},      {"tefas fund", "FN"},
    {"yatirim fonu", "FN"}, {"tr", "TR"}, {"bist", "TR"},   {"turkey", "TR"},  {"turkiye", "TR"},
    {"try", "TR"},    {"tl", "TR"},      {"us", "US"},      {"usa", "US"},     {"nasdaq", "US"},
    {"nyse", "US"},   {"usd", "US"},     {"abd", "US"},     {"amex", "US"},    {"crypto", "CR"},
    {"cr", "CR"},     {"coin", "CR"},    {"kripto", "CR"},  {"eb", "EB"},      {"eurobond", "EB"},
    {"bond", "EB"},   {"tahvil", "EB"}};

const Map& cur_of() {
  static const Map m = [] {
    Map c;
    for (auto code : currency::CODES) c.emplace(i18n::ascii_lower(code), std::string(code));
    for (auto [w, code] : std::initializer_list<std::pair<const char*, const char*>>{
             {"tl", "TRY"}, {"dolar", "USD"}, {"euro", "EUR"}, {"sterlin", "GBP"}, {"frank", "CHF"},
             {"yen", "JPY"}, {"riyal", "SAR"}, {"ruble", "RUB"}, {"rubl", "RUB"}})
      c.emplace(w, code);
    return c;
  }();
  return m;
}

const Map ACCT_MARKETS = {{"cash", "CASH"},
                          {"cash and deposits", "CASH"},
                          {"nakit", "CASH"},
                          {"mevduat", "CASH"},
                          {"deposit", "CASH"},
                          {"deposits", "CASH"},
                          {"broker", "BROKER"},
                          {"broker cash", "BROKER"},
                          {"araci kurum", "BROKER"},
                          {"metal", "METAL"},
                          {"metals", "METAL"},
                          {"precious metals", "METAL"},
                          {"precious metal", "METAL"},
                          {"maden", "METAL"},
                          {"madenler", "METAL"},
                          {"kiymetli maden", "METAL"},
                          {"kiymetli madenler", "METAL"},
                          {"emtia", "METAL"}};

const std::map<std::string, std::pair<std::string, std::string>, std::less<>> MOVE_LEGS = {
    {"transfer in", {"Deposit", "transfer"}},    {"transfer out", {"Withdrawal", "transfer"}},
    {"exchange in", {"Deposit", "exchange"}},    {"exchange out", {"Withdrawal", "exchange"}},
    {"gelen transfer", {"Deposit", "transfer"}}, {"giden transfer", {"Withdrawal", "transfer"}},
    {"doviz alimi", {"Deposit", "exchange"}},    {"doviz satimi", {"Withdrawal", "exchange"}}};

const Map PLAIN_DEPOSIT = {{"", "DEMAND"},        {"cash", "DEMAND"},     {"deposit", "DEMAND"},
                           {"demand deposit", "DEMAND"}, {"vadesiz", "DEMAND"}, {"time deposit", "TIME"},
                           {"vadeli", "TIME"}};

std::string lower_us(std::string_view code) {
  std::string s = i18n::ascii_lower(code);
  for (char& c : s)
    if (c == '_') c = ' ';
  return s;
}

// Folded account name -> account kind.
const Map& acct_assets() {
  static const Map m = [] {
    Map a;
    auto put = [&](const std::string& w, std::string_view kind) { a[w] = std::string(kind); };
    for (const auto& k : accounts::TYPES) put(providers::fold(k.label), k.code);
    for (const auto& k : accounts::TYPES) put(lower_us(k.code), k.code);
    for (const auto& k : accounts::TYPES) put(i18n::ascii_lower(k.code), k.code);
    for (auto [k, name] : accounts::OLD_NAMES) put(providers::fold(name), k);
    for (auto [w, k] : std::initializer_list<std::pair<const char*, const char*>>{
             {"broker cash try", "TR_CASH"}, {"broker cash usd", "US_CASH"}, {"broker cash (try)", "TR_CASH"},
             {"broker cash (usd)", "US_CASH"}, {"gold", "GOLD"}, {"altin", "GOLD"}, {"gram altin", "GOLD"},
             {"silver", "SILVER"}, {"gumus", "SILVER"}, {"platinum", "PLATINUM"}, {"platin", "PLATINUM"},
             {"palladium", "PALLADIUM"}, {"paladyum", "PALLADIUM"}})
      put(w, k);
    for (const auto& c : metals::COINS) put(providers::fold(c.name), c.code);
    for (auto [w, k] : std::initializer_list<std::pair<const char*, const char*>>{
             {"ceyrek", "GOLD_CEYREK"}, {"yarim", "GOLD_YARIM"}, {"tam", "GOLD_TAM"}, {"tam altin", "GOLD_TAM"},
             {"cumhuriyet", "GOLD_ATA"}, {"cumhuriyet altini", "GOLD_ATA"}, {"ata", "GOLD_ATA"},
             {"ata altin", "GOLD_ATA"}, {"ata lira", "GOLD_ATA"}, {"ikibucuk", "GOLD_IKIBUCUK"},
             {"besli", "GOLD_BESLI"}, {"ceyrek ziynet", "GOLD_CEYREK"}, {"yarim ziynet", "GOLD_YARIM"},
             {"tam ziynet", "GOLD_TAM"}, {"besibiryerde", "GOLD_BESLI"}, {"bes", "BES"}, {"try", "TRY_DEMAND"},
             {"tl", "TRY_DEMAND"}, {"usd", "USD_DEMAND"}, {"eur", "EUR_DEMAND"}, {"euro", "EUR_DEMAND"}})
      put(w, k);
    for (auto code : currency::EXTRA) put(i18n::ascii_lower(code), std::string(code) + "_DEMAND");
    // The names the program gives the kinds in every language it speaks.
    std::string was = i18n::current();
    try {
      for (const auto& lang : i18n::codes()) {
        i18n::use(lang);
        for (const auto& k : accounts::TYPES) a.emplace(providers::fold(accounts::default_name(k.code)), k.code);
      }
    } catch (...) {
      i18n::use(was);
      throw;
    }
    i18n::use(was);
    std::vector<std::pair<std::string, std::string>> now(a.begin(), a.end());
    for (const auto& [w, k] : now) {
      std::string out;
      bool changed = false;
      size_t i = 0;
      while (i < w.size()) {
        size_t e = w.find(' ', i);
        if (e == std::string::npos) e = w.size();
        std::string word = w.substr(i, e - i);
        if (word == "tl") word = "try", changed = true;
        out += word;
        if (e < w.size()) out += ' ';
        i = e + 1;
      }
      if (changed) a.emplace(out, k);
    }
    for (auto code : currency::CODES) {
      std::string c(code);
      a.emplace(providers::fold(c + " account"), c + "_DEMAND");
      a.emplace(providers::fold(c + " hesabi"), c + "_DEMAND");
    }
    return a;
  }();
  return m;
}

std::string_view find(const Map& m, std::string_view k) {
  auto it = m.find(k);
  return it == m.end() ? std::string_view() : std::string_view(it->second);
}

std::string fold_text(const json& c) {
  if (c.is_null()) return "";
  std::string s = cell_text(c);
  return s.empty() ? s : providers::fold(s);
}

std::string trimmed(const json& c) { return std::string(i18n::strip(cell_text(c))); }

constexpr const char* TYPE_LIST = i18n::N(
    "Buy, Sell, Dividend, Fee, Reward, Split, Deposit, Withdrawal, Interest, Opening value, Transfer in, Transfer "
    "out, Exchange in, Exchange out");

bool has_letter(std::string_view tk) {
  for (char c : tk)
    if (c >= 'A' && c <= 'Z') return true;
  return false;
}
bool code_shape(std::string_view tk) {
  if (tk.empty() || tk.size() > 12) return false;
  auto ok = [](char c, bool first) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || (!first && (c == '.' || c == '-'));
  };
  for (size_t i = 0; i < tk.size(); ++i)
    if (!ok(tk[i], i == 0)) return false;
  return true;
}
bool isin(std::string_view tk) {
  if (tk.size() != 12) return false;
  for (size_t i = 0; i < 2; ++i)
    if (tk[i] < 'A' || tk[i] > 'Z') return false;
  for (size_t i = 2; i < 11; ++i)
    if (!((tk[i] >= 'A' && tk[i] <= 'Z') || (tk[i] >= '0' && tk[i] <= '9'))) return false;
  return tk[11] >= '0' && tk[11] <= '9';
}

[[noreturn]] void refuse(std::string_view key, const json& p = json::object()) { throw RowError(i18n::t(key, p)); }

std::optional<double> number(const TableRow& r, int f, std::optional<bool> style) {
  if (!r.present(f)) return std::nullopt;
  return num(r.at(f), style);
}

// The account branch: deposits, withdrawals, interest, fees, metals, legs.
json account_row(const TableRow& r, std::optional<bool> dot, const std::string& d, const std::string& cur_raw,
                 std::string typ, const std::pair<std::string, std::string>* move) {
  std::string ticker_f = r.present(TICKER) ? fold_text(r.at(TICKER)) : "";
  std::string asset(find(acct_assets(), ticker_f));
  std::string code(find(cur_of(), cur_raw));
  if (asset.empty() && !code.empty()) {
    auto term = find(PLAIN_DEPOSIT, ticker_f);
    if (!term.empty() && accounts::TYPES.contains(code + "_" + std::string(term))) asset = code + "_" + std::string(term);
  }
  if (!asset.empty() && !code.empty() &&
      (asset.ends_with("_DEMAND") || asset.ends_with("_TIME"))) {
    const auto* k = accounts::TYPES.find(asset);
    if (k && k->unit != code)
      refuse(i18n::N("{v1} is held in {v2}, but the Currency column says {code}. Name a {code} account, for example '{code} "
             "demand deposit'"),
             {{"v1", accounts::default_name(asset)}, {"v2", k->unit}, {"code", code}});
  }
  if (asset.empty()) {
    std::string t = ticker_f;
    for (char& c : t)
      if (c == '_') c = ' ';
    for (const auto& k : accounts::FUND_OLD)
      if (t == providers::fold(k.label) || t == lower_us(k.code)) throw RowError(i18n::t(accounts::FUND_NEW_HOME));
    refuse(i18n::N("Asset '{v1}' not recognized. Use the names from the entry form, for example 'TRY demand deposit', 'USD "
           "time deposit', 'BES', 'Broker cash account (TRY)' or 'Gold'"),
           {{"v1", r.present(TICKER) ? cell_text(r.at(TICKER)) : ""}});
  }
  std::string g(accounts::kind_group(asset));
  const auto* kind = accounts::TYPES.find(asset);
  std::string name = i18n::head(r.present(ACCOUNT) ? trimmed(r.at(ACCOUNT)) : "", 60);
  name = std::string(i18n::strip(name));
  bool old = false;
  for (auto [k, n] : accounts::OLD_NAMES) old = old || (k == asset && n == name);
  if (name.empty() || old) name = kind->label;
  std::string note = r.present(NOTE) ? trimmed(r.at(NOTE)) : "";
  if (note.empty()) note = "imported";
  bool opening = typ == "Opening value";
  if (opening) typ = g == "METAL" ? "Buy" : "Deposit";

  json e = Record(14)("acct", true)("date", d)("market", g)("account_type", asset)("name", name)("ticker", name)(
                "note", note).done();
  if (g == "METAL") {
    if (typ != "Buy" && typ != "Sell")
      refuse(i18n::N("Precious metals are bought or sold: use Buy or Sell with Quantity (grams, or coins for a gold coin) and "
             "Price (TRY per gram or per coin)"));
    auto q = number(r, QUANTITY, dot), p = number(r, PRICE, dot);
    if (!q || *q <= 0) refuse(i18n::N("Quantity (grams, or coins) is missing"));
    if (*q > 1e10) refuse(i18n::N("Quantity {qty} is too large to be right. Check the file's number format."), {{"qty", numfmt::q(*q)}});
    if (!p || *p < 0) refuse(i18n::N("Price (TRY per gram, or per coin) is missing"));
    e["type"] = typ;
    e["qty"] = std::fabs(*q);
    e["price"] = *p;
    e["units"] = typ == "Buy" ? std::fabs(*q) : -std::fabs(*q);
    if (opening) e["kind"] = "opening";
    return e;
  }
  if (typ == "Buy") typ = "Deposit";
  if (typ == "Sell") typ = "Withdrawal";
  if (typ == "Fee") {
    auto a = number(r, AMOUNT, dot);
    if (!a || *a <= 0) refuse(i18n::N("Fee needs a positive Amount"));
    e["type"] = "Fee";
    e["amount"] = std::fabs(*a);
    e["kind"] = "fee";
    e["currency"] = kind->unit;
    e["units"] = -std::fabs(*a);
    return e;
  }
  if (typ == "Interest") {
    auto a = number(r, AMOUNT, dot);
    double w = number(r, WITHHOLDING, dot).value_or(0.0);
    if (!a || *a <= 0) refuse(i18n::N("Interest needs a positive Amount (the gross interest)"));
    if (w < 0 || w > *a) refuse(i18n::N("Withholding must be between zero and the Amount"));
    e["type"] = "Interest";
    e["amount"] = *a - w;
    e["gross"] = *a;
    e["withholding"] = w;
    e["kind"] = "interest";
    e["currency"] = kind->unit;
    e["units"] = numfmt::round_half_even(*a - w, 8);
    return e;
  }
  if (typ != "Deposit" && typ != "Withdrawal") refuse(i18n::N("Cash moves with a Deposit, a Withdrawal or Interest"));
  auto a = number(r, AMOUNT, dot);
  if (!a || *a <= 0) refuse(i18n::N("{typ} needs a positive Amount"), {{"typ", i18n::t(typ)}});
  e["type"] = typ;
  e["amount"] = std::fabs(*a);
  e["currency"] = kind->unit;
  e["units"] = typ == "Deposit" ? std::fabs(*a) : -std::fabs(*a);
  if (move) e["kind"] = move->second;
  else if (opening) e["kind"] = "opening";
  return e;
}

}  // namespace

bool is_type_word(const std::string& folded, bool buy_or_sell_only) {
  auto t = find(types(), folded);
  if (t.empty()) return false;
  return !buy_or_sell_only || t == "Buy" || t == "Sell";
}

namespace detail {
double tr_withholding(std::string_view day, std::optional<double> now) {
  std::string_view d = day.substr(0, 10);
  if (d < "2021-12-22") return 0.15;
  if (d < "2024-12-22") return 0.10;
  return now.value_or(0.15);
}
}  // namespace detail

json normalize(int, const TableRow& r, std::optional<bool> dot) {
  // 1. Day.
  auto d = r.present(DATE) ? parse_date(r.at(DATE)) : std::nullopt;
  if (!d) refuse(i18n::N("Date not understood (use YYYY-MM-DD or DD.MM.YYYY)"));
  try {
    // A day after the one the analysis began on is asked of the clock again.
    std::string day = checks::iso_date(*d);
    if (GUESS.today.empty() || day > GUESS.today) checks::past_date(*d);
  } catch (const checks::Refusal& e) {
    throw RowError(e.what());
  }
  // 2. Numbers are numbers.
  static constexpr std::array<std::pair<int, const char*>, 5> NUMERIC = {{{QUANTITY, i18n::N("Quantity")},
                                                                           {PRICE, i18n::N("Price")},
                                                                           {FEE, i18n::N("Fee")},
                                                                           {AMOUNT, i18n::N("Amount")},
                                                                           {WITHHOLDING, i18n::N("Withholding")}}};
  for (auto [f, label] : NUMERIC) {
    if (!r.present(f) || !r.at(f).is_string()) continue;
    std::string t = trimmed(r.at(f));
    if (t.empty() || t == "-" || t == "–" || t == "—") continue;
    if (!num(r.at(f), dot)) refuse(i18n::N("{column}: '{value}' is not a number"), {{"column", i18n::t(label)}, {"value", i18n::head(t, 30)}});
  }
  // 3-6. Code, market and currency words, broker suffix, type word.
  std::string tk = r.present(TICKER) ? trimmed(r.at(TICKER)) : "";
  for (char& c : tk)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  std::string mk_raw = r.present(MARKET) ? fold_text(r.at(MARKET)) : "";
  std::string cur_raw = r.present(CURRENCY) ? fold_text(r.at(CURRENCY)) : "";
  std::string market(find(MARKETS, mk_raw));
  if (tk.ends_with(".IS") || tk.ends_with(".E")) {
    tk = tk.substr(0, tk.rfind('.'));
    if (market.empty()) market = "TR";
  }
  std::string t_raw = r.present(TYPE) ? fold_text(r.at(TYPE)) : "";
  std::string typ(find(types(), t_raw));
  // 7. Account rows.
  std::string grp(find(ACCT_MARKETS, mk_raw));
  auto mv = MOVE_LEGS.find(t_raw);
  const std::pair<std::string, std::string>* move = mv == MOVE_LEGS.end() ? nullptr : &mv->second;
  if (move) {
    typ = move->first;
    if (grp.empty()) grp = "CASH";
  }
  if (!grp.empty() || typ == "Deposit" || typ == "Withdrawal" || typ == "Interest" || typ == "Opening value")
    return account_row(r, dot, *d, cur_raw, typ, move);
  // 8-9. Type.
  if (!t_raw.empty() && typ.empty())
    refuse(i18n::N("Type '{v1}' not recognized. Use one of: {types}"), {{"v1", cell_text(r.at(TYPE))}, {"types", i18n::t(TYPE_LIST)}});
  if (typ.empty()) {
    auto q0 = number(r, QUANTITY, dot);
    if (!q0) refuse(i18n::N("Type missing and no quantity to infer it from"));
    typ = *q0 > 0 ? "Buy" : "Sell";
  }
  // 10-12. Bonds, first market guess, numbers.
  if (market.empty() && isin(tk)) market = "EB";
  std::string mk_guess = market;
  if (mk_guess.empty() && (cur_raw == "try" || cur_raw == "tl")) mk_guess = "TR";
  if (mk_guess.empty() && (cur_raw == "usd" || cur_raw == "dolar")) mk_guess = "US";
  std::optional<bool> qstyle = dot ? dot : (mk_guess == "TR" ? std::optional<bool>(true) : std::nullopt);
  auto qty = number(r, QUANTITY, qstyle);
  auto price = number(r, PRICE, dot), fee = number(r, FEE, dot), amount = number(r, AMOUNT, dot),
       wh = number(r, WITHHOLDING, dot);
  std::string note = r.present(NOTE) ? trimmed(r.at(NOTE)) : "";
  // 13. Fees.
  if (typ == "Fee") {
    auto amt = amount ? amount : fee;
    if (!amt || *amt <= 0) refuse(i18n::N("Fee needs a positive Amount"));
    std::string cur;
    if (cur_raw == "usd" || cur_raw == "$" || cur_raw == "dolar") cur = "USD";
    else if (cur_raw == "eur" || cur_raw == "euro" || cur_raw == "€") cur = "EUR";
    else if (cur_raw == "try" || cur_raw == "tl" || cur_raw.empty()) cur = cur_raw.empty() && market == "US" ? "USD" : "TRY";
    else refuse(i18n::N("Fee currency must be TRY, USD or EUR"));
    json e = Record(7)("type", "Fee")("date", *d)("amount", std::fabs(*amt))("currency", cur)(
                  "note", note.empty() ? "imported" : note).done();
    if (!market.empty() && !tk.empty()) e["market"] = market, e["ticker"] = tk;
    return e;
  }
  // 14. Code checks.
  if (tk.empty()) refuse(i18n::N("Ticker is missing"));
  if (!has_letter(tk)) refuse(i18n::N("Ticker '{tk}' is a number, not an asset code"), {{"tk", tk}});
  // 15. Splits.
  if (typ == "Split") {
    std::string m = market.empty() ? mk_guess : market;
    if (m != "TR" && m != "US") refuse(i18n::N("Splits and bonus issues are kept for TR and US stocks"));
    auto ratio = number(r, QUANTITY, dot);
    if (!ratio || *ratio <= 0 || *ratio == 1)
      refuse(i18n::N("Check the ratio: new shares per old share, such as 2 for a 100% bonus issue or 0.1 for a 1-for-10 "
             "reverse split"));
    return {{"type", "Split"}, {"date", *d}, {"market", m}, {"ticker", tk}, {"ratio", *ratio}, {"note", i18n::head(note, 200)}};
  }
  // 16. Staking rewards.
  if (typ == "Reward") {
    auto q = number(r, QUANTITY, dot);
    if (!q || *q <= 0) refuse(i18n::N("Reward needs the quantity of coins received"));
    if (!price || *price < 0) refuse(i18n::N("Reward needs the price in USD on the day it was received"));
    return {{"type", "Reward"}, {"date", *d}, {"market", "CR"}, {"ticker", tk}, {"qty", std::fabs(*q)},
            {"price", *price}, {"fee", 0.0}, {"note", note.empty() ? "Staking reward" : note},
            {"inv_account", i18n::head(r.present(ACCOUNT) ? trimmed(r.at(ACCOUNT)) : "", 60)}};
  }
  // 17. Market of a trade or dividend.
  if (market.empty()) {
    if (cur_raw == "try" || cur_raw == "tl") market = "TR";
    else if (cur_raw == "usd" || cur_raw == "dolar") market = "US";
    else if (auto it = GUESS.held.find(tk); it != GUESS.held.end()) market = it->second;
    else if (auto k = GUESS.known.find(tk); k != GUESS.known.end()) market = k->second;
    else market = GUESS.home;
  }
  if (market.empty()) refuse(i18n::N("Market missing: add a Market column (TR or US) or a Currency column"));
  // 18. Currency agrees with market.
  std::string mcur = market == "TR" || market == "FN" ? "TRY" : market == "US" ? "USD" : "";
  std::string ccur(find(cur_of(), cur_raw));
  if (!mcur.empty() && !ccur.empty() && mcur != ccur)
    refuse(i18n::N("Currency {ccy} does not match market {market}, whose prices are in {mcur}: check the row"),
           {{"ccy", ccur}, {"market", market}, {"mcur", mcur}});
  // 19-20. Code shape and note.
  if (!code_shape(tk)) refuse(i18n::N("Ticker '{tk}' looks invalid"), {{"tk", tk}});
  if (note.empty()) note = "imported";
  // 21. Dividends.
  if (typ == "Dividend") {
    if (market == "CR") refuse(i18n::N("Crypto does not pay dividends"));
    if (!amount || *amount <= 0) refuse(i18n::N("Dividend needs a positive Amount (gross); for a bond, the coupon amount"));
    std::optional<double> w = wh;
    if (!w && !r.present(WITHHOLDING) && market == "TR")
      w = numfmt::round_half_even(*amount * detail::tr_withholding(*d, GUESS.tr_wh), 2);
    double wv = std::fabs(w.value_or(0.0));
    if (wv > *amount) refuse(i18n::N("Withholding is larger than the dividend"));
    return Record(7)("type", "Dividend")("date", *d)("market", market)("ticker", tk)("gross", std::fabs(*amount))(
               "withholding", wv)("note", note).done();
  }
  // 22. Buys and sells.
  if (!qty || *qty == 0) refuse(i18n::N("Quantity is missing"));
  if (*qty < 0 && !t_raw.empty() && typ == "Buy") refuse(i18n::N("The quantity must be more than zero"));
  double limit = market == "CR" ? 1e14 : 1e10;
  if (std::fabs(*qty) > limit)
    refuse(i18n::N("Quantity {qty} is too large to be right. Check the file's number format."), {{"qty", numfmt::q(std::fabs(*qty))}});
  if (!price || *price < 0) refuse(i18n::N("Price is missing"));
  if (fee && *fee < 0) refuse(i18n::N("Fee must not be negative"));
  double p = *price;
  if (market == "EB") {
    if (p > 1000) refuse(i18n::N("Bond price is a percentage of par, for example 98.5"));
    p = p / 100;
  }
  double tax = 0;
  if (typ == "Sell" && market == "FN" && wh && *wh != 0) {
    tax = std::fabs(*wh);
    if (tax > std::fabs(*qty) * p - std::fabs(fee.value_or(0)) + 1e-09)
      refuse(i18n::N("Withholding is larger than the sale value after fees"));
  }
  return Record(10)("type", typ)("date", *d)("market", market)("ticker", tk)("qty", std::fabs(*qty))("price", p)(
             "fee", std::fabs(fee.value_or(0)))("tax", tax)("note", note)(
             "inv_account", i18n::head(r.present(ACCOUNT) ? trimmed(r.at(ACCOUNT)) : "", 60))
      .done();
}

}  // namespace txio
