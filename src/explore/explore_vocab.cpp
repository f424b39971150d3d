// The fixed vocabulary of Explore and the name rules that need no database.
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "explore/explore.hpp"
#include "prices/providers.hpp"
#include "text/i18n.hpp"

namespace explore {

const std::vector<std::string> MARKET_ORDER = {"TR", "FN", "PF", "US", "CR", "METAL", "FX", "IDX"};
const std::vector<std::string> HOLDABLE = {"TR", "US", "CR", "FN"};
const std::vector<std::string> FETCHABLE = {"TR", "US", "CR", "FN", "METAL", "FX", "IDX", "PF"};
const std::vector<std::string> LOOKUP_MARKETS = {"TR", "US", "CR", "FN", "PF"};
const std::vector<std::string> SERVER_MARKETS = {"US", "TR", "FN", "PF", "CR"};
const std::vector<std::string> PERIODS = {"1D", "1W", "1M", "3M", "6M", "YTD", "1Y", "3Y", "5Y"};
const std::vector<std::pair<std::string, int>> CMP_MONTHS = {{"1M", 1},  {"3M", 3},  {"6M", 6},
                                                             {"1Y", 12}, {"3Y", 36}, {"5Y", 60}};
const std::vector<Key> REFS = {{"FX", "USDTRY"}, {"IDX", "BIST100"}, {"IDX", "SP500"}, {"METAL", "GOLD"}};
const std::vector<std::string> COLUMNS = {"last", "day", "1W", "1M", "3M", "YTD", "1Y", "3Y", "5Y", "spark"};
const std::vector<std::string> DEFAULT_COLUMNS = {"last", "day", "1M", "1Y", "spark"};

const std::vector<FundCat> FUND_CATS = {
    {"fund_of_funds", i18n::N("Fund of funds"), {"fon sepeti"}},
    {"participation", i18n::N("Participation"), {"katilim"}},
    {"money_market", i18n::N("Money market"), {"para piyasasi"}},
    {"hedge", i18n::N("Hedge (serbest)"), {"serbest"}},
    {"gold", i18n::N("Gold and metals"), {"altin", "kiymetli maden", "gumus"}},
    {"equity", i18n::N("Equity"), {"hisse senedi", "hisse"}},
    {"debt", i18n::N("Debt"), {"borclanma", "tahvil", "bono", "eurobond", "kira sertifika"}},
    {"variable", i18n::N("Variable"), {"degisken"}},
    {"mixed", i18n::N("Mixed"), {"karma"}},
    {"index", i18n::N("Index"), {"endeks"}},
};

const std::vector<Index> IDX = {
    {"BIST100", "BIST 100", "TRY"},    {"SP500", "S&P 500", "USD"},        {"BIST30", "BIST 30", "TRY"},
    {"NASDAQ", "Nasdaq Composite", "USD"}, {"NDX", "Nasdaq 100", "USD"},  {"DOW", "Dow Jones", "USD"},
    {"DAX", "DAX", "EUR"},             {"FTSE", "FTSE 100", "GBP"},        {"STOXX50", "Euro Stoxx 50", "EUR"},
    {"NIKKEI", "Nikkei 225", "JPY"},
};

const std::vector<FxCcy> FX_CCY = {
    {"USD", i18n::N("US dollar"), i18n::N("dollars")},
    {"EUR", i18n::N("Euro"), i18n::N("euros")},
    {"GBP", i18n::N("British pound"), i18n::N("pounds")},
    {"CHF", i18n::N("Swiss franc"), i18n::N("francs")},
    {"JPY", i18n::N("Japanese yen"), i18n::N("ccy::yen")},
    {"SAR", i18n::N("Saudi riyal"), i18n::N("riyals")},
    {"RUB", i18n::N("Russian ruble"), i18n::N("rubles")},
    {"TRY", i18n::N("Turkish lira"), i18n::N("ccy::lira")},
    {"CAD", i18n::N("Canadian dollar"), i18n::N("Canadian dollars")},
    {"MXN", i18n::N("Mexican peso"), i18n::N("pesos")},
};

namespace {

// Folded words a person may type for a currency, in the order tried.
const std::vector<std::pair<std::string, std::vector<std::string>>> FX_ALIAS = {
    {"USD", {"usd", "dollar", "dolar", "us dollar", "amerikan dolari", "$"}},
    {"EUR", {"eur", "euro", "avro", "€"}},
    {"GBP", {"gbp", "pound", "sterling", "sterlin", "ingiliz sterlini", "£"}},
    {"CHF", {"chf", "franc", "frank", "swiss franc", "isvicre frangi"}},
    {"JPY", {"jpy", "yen", "japon yeni", "¥"}},
    {"SAR", {"sar", "riyal", "suudi riyali", "saudi riyal"}},
    {"RUB", {"rub", "ruble", "rouble", "rubl", "rus rublesi"}},
    {"TRY", {"try", "tl", "lira", "turk lirasi", "turkish lira", "₺"}},
};

const std::set<std::string> ACRONYMS = {"ABD", "AI",  "BES",    "BIST", "BYF", "ESG", "ETF",
                                        "EUR", "GSYF", "GYO",   "II",   "III", "KAP", "NASDAQ",
                                        "OKS", "S&P", "SPK",    "TEFAS", "TL", "USD"};

const FxCcy* fx_ccy(std::string_view code) {
  for (const auto& c : FX_CCY)
    if (code == c.code) return &c;
  return nullptr;
}

// Length in characters (code points) of UTF-8 text.
size_t chars(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// The currency a typed word means: an exact word, or the start of one from
// three characters on.
std::optional<std::string> cur_of(std::string_view word, bool whole_only = false) {
  std::string w(i18n::strip(word));
  if (w.empty()) return std::nullopt;
  for (const auto& [code, words] : FX_ALIAS) {
    for (const auto& x : words) {
      if (w == x) return code;
      if (!whole_only && chars(w) >= 3 && x.compare(0, w.size(), w) == 0) return code;
    }
  }
  return std::nullopt;
}

icu::UnicodeString u16(std::string_view s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}
std::string u8(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::vector<std::string> split_ws(const std::string& s) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

std::string title_word(const std::string& w) {
  static const std::string trims = "()&,-/";
  size_t a = 0, b = w.size();
  while (a < b && trims.find(w[a]) != std::string::npos) ++a;
  while (b > a && trims.find(w[b - 1]) != std::string::npos) --b;
  std::string core = w.substr(a, b - a);
  if (core.empty() || w.find('.') != std::string::npos || ACRONYMS.count(core)) return w;
  if (std::any_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; })) return w;
  if (w == "VE") return "ve";
  const icu::Locale tr("tr");
  icu::UnicodeString u = u16(w);
  u.toLower(tr);
  int32_t at = 0;
  if (u.length() > 0 && !u_isalpha(u.char32At(0))) at = u.moveIndex32(0, 1);
  if (at < u.length()) {
    int32_t end = u.moveIndex32(at, 1);
    icu::UnicodeString head = u.tempSubString(at, end - at);
    head.toUpper(tr);
    u.replace(at, end - at, head);
  }
  return u8(u);
}

}  // namespace

const std::vector<std::string>& fx_pairs() {
  static const std::vector<std::string> all = [] {
    std::vector<std::string> out;
    for (const auto& a : FX_CCY)
      for (const auto& b : FX_CCY)
        if (std::string_view(a.code) != b.code) out.push_back(std::string(a.code) + b.code);
    return out;
  }();
  return all;
}

std::vector<std::string> fx_query(std::string_view q) {
  std::string f = providers::fold(q);
  std::replace(f.begin(), f.end(), '/', ' ');
  std::replace(f.begin(), f.end(), '-', ' ');
  f = std::string(i18n::strip(f));
  if (f.empty()) return {};
  if (auto one = cur_of(f)) {
    const std::string& c = *one;
    if (c == "TRY") return {"USDTRY", "EURTRY", "GBPTRY", "TRYUSD"};
    std::vector<std::string> out{c + "TRY"};
    if (c != "USD") out.push_back(c + "USD");
    if (c != "EUR") out.push_back(c + "EUR");
    if (c == "USD") out.push_back("EURUSD");
    if (out.size() > 4) out.resize(4);
    return out;
  }
  std::vector<std::string> words = split_ws(f);
  std::optional<std::string> a, b;
  if (words.size() == 2) {
    a = cur_of(words[0]);
    b = cur_of(words[1]);
  } else if (words.size() == 1 && f.size() == 6 && chars(f) == 6) {
    a = cur_of(f.substr(0, 3), true);
    b = cur_of(f.substr(3), true);
  }
  if (a && b && *a != *b) return {*a + *b, *b + *a};
  return {};
}

std::string fx_name(const std::string& sym) {
  const FxCcy* a = fx_ccy(sym.substr(0, 3));
  std::string b = sym.size() > 3 ? sym.substr(3) : "";
  std::string an = a ? i18n::t(a->name) : sym.substr(0, 3);
  if (b == "TRY") return an;
  const FxCcy* bc = fx_ccy(b);
  return i18n::t("{a} in {b}", {{"a", an}, {"b", bc ? i18n::t(bc->in) : b}});
}

std::string tr_title(const std::string& s) {
  if (s.empty()) return s;
  icu::UnicodeString u = u16(s);
  for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1))
    if (u_islower(u.char32At(i))) return s;
  std::string out;
  size_t start = 0;
  while (true) {
    size_t sp = s.find(' ', start);
    std::string w = s.substr(start, sp == std::string::npos ? std::string::npos : sp - start);
    out += title_word(w);
    if (sp == std::string::npos) break;
    out += ' ';
    start = sp + 1;
  }
  return out;
}

std::optional<std::string> fund_category(const std::string& name) {
  std::string f = providers::fold(name);
  if (f.empty()) return std::nullopt;
  for (const auto& c : FUND_CATS)
    for (const char* w : c.words)
      if (f.find(w) != std::string::npos) return std::string(c.key);
  return std::nullopt;
}

std::optional<std::string> fund_cat_label(const std::string& key) {
  for (const auto& c : FUND_CATS)
    if (key == c.key) return std::string(c.label);
  return std::nullopt;
}

std::optional<std::string> fund_founder(const std::string& name) {
  std::vector<std::string> words = split_ws(name);
  for (size_t i = 0; i < words.size(); ++i) {
    if (providers::fold(words[i]) != "portfoy") continue;
    if (i < 1 || i > 4) return std::nullopt;
    std::string joined;
    for (size_t k = 0; k <= i; ++k) joined += (k ? " " : "") + words[k];
    return tr_title(joined);
  }
  return std::nullopt;
}

void check_key(const std::string& market, const std::string& symbol) {
  if (std::find(MARKET_ORDER.begin(), MARKET_ORDER.end(), market) == MARKET_ORDER.end())
    throw checks::Refusal(i18n::t("unknown market"));
  bool ok = !symbol.empty() && i18n::valid_utf8(symbol);
  if (ok) {
    icu::UnicodeString u = u16(symbol);
    if (u.countChar32() > 24) ok = false;
    for (int32_t i = 0; ok && i < u.length(); i = u.moveIndex32(i, 1)) {
      UChar32 c = u.char32At(i);
      if (!(u_isalnum(c) || c == '.' || c == '_' || c == '-')) ok = false;
    }
  }
  if (ok && market == "IDX")
    ok = std::any_of(IDX.begin(), IDX.end(), [&](const Index& x) { return symbol == x.code; });
  if (!ok) throw checks::Refusal(i18n::t("unknown code"));
}

}  // namespace explore
