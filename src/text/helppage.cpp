#include "text/helppage.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <mutex>
#include <set>
#include <stdexcept>

#include "core/checks.hpp"
#include "cloud/cloudbackup.hpp"
#include "core/db.hpp"
#include "core/errlog.hpp"
#include "text/i18n.hpp"
#include "core/regex.hpp"

namespace helppage {

using i18n::N;

const std::vector<Section> SECTIONS = {
    {"start", N("Getting started")},
    {"pages", N("The pages")},
    {"howto", N("How do I\u2026")},
    {"words", N("Words Vorn uses")},
    {"data", N("Prices and data")},
};

const std::vector<ArticleRow> ARTICLES = {
    {"what-is-vorn", "start", N("What Vorn is, in 2 minutes"), "all", "about, nedir"},
    {"phone-what-is-vorn", "start", N("What Vorn is, in 2 minutes"), "all", "start, overview, intro"},
    {"add-what-you-own", "start", N("Add what you own"), "all", "add, holding, varlık, ekle"},
    {"phone-add-what-you-own", "start", N("Add what you own"), "all", "add, holding, ekle"},
    {"phone-photo", "howto", N("Add transactions from a photo"), "all",
     "photo, screenshot, camera, gallery, fotoğraf, ekran görüntüsü"},
    {"phone-statement", "howto", N("Add transactions from a statement"), "all",
     "statement, pdf, broker, import, ekstre, aracı kurum, içe aktar"},
    {"import", "start", N("Import from your broker"), "all", "import, csv, excel, broker, aracı kurum, içe aktar"},
    {"your-data", "start", N("Your data and privacy"), "all", "privacy, gizlilik, data, veri"},
    {"phone-your-data", "start", N("Your data and privacy"), "all", "privacy, gizlilik, data, veri"},
    {"tax-home", "start", N("Where you live and pay taxes"), "all", "tax home, country, vergi yeri, ülke"},
    {"vorn-account", "start", N("Your Vorn account"), "all",
     "account, sign up, sign in, sync, hesap, kayıt, giriş, eşitleme"},
    {"phone-vorn-account", "start", N("Your Vorn account"), "all", "account, sign up, sign in, sync, hesap"},
    {"starting-balances", "start", N("Starting balances"), "all",
     "opening balance, already mine, new money, moved from, açılış bakiyesi, zaten benimdi"},
    {"sample-portfolio", "start", N("The sample portfolio"), "all", "sample, demo, örnek"},
    {"update-vorn", "start", N("Update Vorn"), "all", "update, version, güncelle, sürüm"},
    {"glossary", "words", N("Words"), "all", "words, glossary, terms, terimler, sözlük"},
    {"guest-account-backups", "start", N("Guest, account and backups"), "all",
     "guest, misafir, account, hesap, backup, yedek"},
    {"bank-connection", "start", N("Does Vorn connect to my bank?"), "all", "bank, connect, banka, bağlantı"},
    {"phone-bank-connection", "start", N("Does Vorn connect to my bank?"), "all", "bank, connect, banka, bağlantı"},
    {"web-view", "start", N("Vorn in your browser"), "all", "web, browser, tarayıcı"},
    {"page-dashboard", "pages", N("Dashboard"), "all", "dashboard, özet"},
    {"page-holdings", "pages", N("Holdings"), "all", "holdings, varlıklar, portföy"},
    {"page-ledger", "pages", N("Ledger"), "all", "ledger, işlemler, defter"},
    {"page-dividends", "pages", N("Dividends"), "all", "dividends, temettü, income, gelir"},
    {"page-explore", "pages", N("Explore"), "all", "explore, keşfet, markets, piyasalar"},
    {"investors", "pages", N("Famous investors"), "all", "investors, 13F, famous, ünlü yatırımcılar"},
    {"page-review", "pages", N("Review"), "all", "review, değerlendirme"},
    {"page-plan", "pages", N("Plan"), "all", "plan, fire, goals, hedefler"},
    {"page-settings", "pages", N("Settings"), "all",
     "settings, ayarlar, theme, dark, light, mode, tema, koyu, mod, leaf, yaprak, green, yeşil, classic, klasik, "
     "shortcut, keyboard, kısayol, klavye, erase, delete, sil, data, veri, sample, örnek, tips, ipucu"},
    {"buy-sell-dividend", "howto", N("Buy, sell or record a dividend"), "all",
     "buy, sell, alış, satış, dividend, temettü"},
    {"phone-buy-sell-dividend", "howto", N("Buy, sell or record a dividend"), "all",
     "buy, sell, dividend, al, sat, temettü"},
    {"exchange-transfer", "howto", N("Exchange and transfer"), "all", "transfer, exchange, döviz, virman"},
    {"more-than-one-broker", "howto", N("More than one broker"), "all", "broker, investment account, aracı kurum"},
    {"split-bonus", "words", N("Splits, bonus and rights issues"), "all",
     "split, bölünme, bedelsiz, bedelli, bonus, rights issue, rüçhan"},
    {"cash-deposits-gold", "howto", N("Cash, deposits and gold"), "all",
     "cash, nakit, deposit, mevduat, gold, altın"},
    {"phone-cash-deposits-gold", "howto", N("Cash, deposits and gold"), "all",
     "cash, deposit, gold, nakit, mevduat, altın"},
    {"bonds-eurobonds", "howto", N("Bonds and Eurobonds"), "all", "bond, eurobond, coupon, tahvil, kupon"},
    {"crypto-staking", "howto", N("Crypto and staking"), "all", "crypto, staking, kripto"},
    {"credit-card", "howto", N("Add a credit card statement"), "all", "credit card, kredi kartı, ekstre, statement"},
    {"loan-payment", "howto", N("A loan payment"), "all", "loan, kredi, taksit, payment"},
    {"pay", "howto", N("Your pay and payday"), "all",
     "salary, maaş, pay, brüt, net, gross, take-home, payday, maaş günü, paycheck, bordro"},
    {"real-estate", "howto", N("Real estate and rent"), "all",
     "real estate, gayrimenkul, property, home, ev, rent, kira, mortgage"},
    {"bes", "howto", N("Set up BES"), "TR", "bes, bireysel emeklilik, pension, emeklilik"},
    {"us-retirement", "howto", N("Set up a 401(k), IRA or HSA"), "US", "401k, ira, roth, hsa, retirement"},
    {"pension-plan", "howto", N("Add a pension plan"), "OTHER", "pension, retirement, emeklilik, workplace pension"},
    {"labels-reports", "howto", N("Labels and saved reports"), "all", "labels, etiket, reports, rapor"},
    {"goal", "howto", N("Add a goal"), "all", "goal, hedef"},
    {"fire-plan", "howto", N("Set up your FIRE plan"), "all",
     "fire, emeklilik, financial independence, finansal özgürlük"},
    {"fire-simulation", "howto", N("Reading the FIRE simulation"), "all", "fire, simulation, simülasyon"},
    {"allocation-next-money", "howto", N("Allocation targets and Next money"), "all",
     "allocation, target, next money, dağılım"},
    {"tax-year", "howto", N("The tax year estimate"), "TR", "tax year, vergi, beyanname"},
    {"rental-income-us", "howto", N("Rental income and Schedule E"), "US",
     "rent, rental, schedule e, depreciation, kira"},
    {"phone-tax-year", "howto", N("The tax year estimate"), "TR", "tax year, vergi, beyanname"},
    {"second-currency", "howto", N("Your portfolio in dollars"), "all", "currency, dollar, dolar, kur"},
    {"notes-reminders", "howto", N("Notes and reminders"), "all", "note, reminder, not, hatırlatma"},
    {"export-reports", "howto", N("Export and reports"), "all", "export, report, dışa aktar, rapor"},
    {"alerts", "howto", N("Alerts"), "all", "alerts, uyarılar, bildirim, bell"},
    {"phone-alerts", "howto", N("Alerts"), "all", "alerts, uyarılar, bildirim"},
    {"phone-lock-notifications-widgets", "howto", N("Lock, notifications and widgets"), "all",
     "lock, notifications, widget, kilit, bildirim"},
    {"ai-connector", "howto", N("Use Vorn with your AI"), "all", "ai, claude, chatgpt, gemini, yapay zeka"},
    {"phone-assistant", "howto", N("Ask Siri or Gemini"), "all", "siri, gemini, assistant, asistan"},
    {"restore-backup", "howto", N("Restore a backup"), "all", "restore, geri yükle, backup, yedek"},
    {"new-computer", "howto", N("Move to a new computer"), "all", "move, taşı, new computer, yeni bilgisayar"},
    {"your-return", "words", N("Your return vs price change"), "all", "return, getiri, money-weighted, price change"},
    {"real-return", "words", N("Real return and inflation"), "all", "real, reel, inflation, enflasyon, cpi, tüfe"},
    {"buckets-labels", "words", N("Asset groups and labels"), "all", "bucket, sepet, label, etiket"},
    {"withholding", "words", N("Withholding (stopaj)"), "all", "stopaj, withholding, tax, vergi"},
    {"tax-lots", "words", N("Tax lots"), "all", "tax lots, lot, fifo, vergi"},
    {"estimated-declared-planned", "words", N("Estimated, declared, planned"), "all",
     "estimated, tahmini, declared, açıklanan, planned, planlanan"},
    {"where-prices-come-from", "data", N("Where prices come from"), "all",
     "prices, fiyat, source, kaynak, delay, gecikme"},
    {"old-price", "data", N("Why a price is old"), "all", "old price, eski fiyat, stale"},
    {"number-looks-wrong", "howto", N("When a number looks wrong"), "all", "wrong, mismatch, yanlış, fark"},
    {"fund-holdings", "data", N("What a fund holds"), "all",
     "fund, fon, kap, holdings, portföy dağılım, varlık, exposure"},
    {"sold-profile", "words", N("Your profile on Sold"), "all",
     "profile, profil, trader, al-satçı, sold, satılanlar, holding time, elde tutma, take profit, kâr al"},
    {"evds", "data", N("TCMB EVDS series"), "TR", "evds, tcmb, merkez bankası, series"},
};

const std::vector<std::string> DEVICES = {"computer", "phone"};

const std::vector<std::string> STOP = {"a",    "an",  "ben",    "benim",  "bir",     "can",  "do",
                                       "does", "for", "how",    "i",      "ile",     "in",   "is",
                                       "it",   "me",  "mi",     "mu",     "my",      "nasil", "ne",
                                       "neden", "nerede", "of", "on",     "the",     "to",   "ve",
                                       "what", "when", "where", "which",  "why"};

const std::vector<std::string> PAGES = {"dashboard", "holdings", "ledger", "dividends", "explore", "review", "plan"};
const std::vector<std::string> TOURS = {"around",  "dashboard", "holdings", "ledger",  "dividends",
                                        "explore", "review",    "plan",     "firstbuy"};
const std::vector<std::string> LEARN = {"country", "holding", "cash", "import", "dividend", "fire", "goal", "backup"};

namespace {

bool among(std::string_view v, const std::vector<std::string>& list) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

// Compiled once when the module loads; only read afterwards.
const regex::Pattern FRONT("\\x{FEFF}?---\\s*\\n(.*?)\\n---\\s*\\n?", PCRE2_ANCHORED | PCRE2_DOTALL);
const regex::Pattern PLATFORM_MARK("^(\\s*(?:[-*]|\\d+[.)])\\s+)?@(iphone|android)\\s+", PCRE2_MULTILINE);
const regex::Pattern PARAGRAPH_GAP("\\n\\s*\\n", 0);
const regex::Pattern NUMBERED("\\d+[.)]\\s", PCRE2_ANCHORED);
const regex::Pattern BOLD_ONLY("\\*\\*[^*]+\\*\\*:?\\z", PCRE2_ANCHORED);
const regex::Pattern LINK("\\[([^\\]]+)\\]\\(([^)]+)\\)", 0);
const regex::Pattern SPACES("\\s+", 0);
const regex::Pattern SENTENCE_END("[.!?](?=\\s|\\z)", 0);

// ---- Text helpers ---------------------------------------------------------------

size_t chars(std::string_view s) {
  size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

// The first `n` characters (code points) of `s`.
std::string first_chars(std::string_view s, size_t n) {
  size_t i = 0, count = 0;
  while (i < s.size() && count < n) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    ++count;
  }
  return std::string(s.substr(0, i));
}

std::string strip(std::string_view s) { return std::string(i18n::strip(s)); }

std::string ascii_upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::string lf_only(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') {
      out += '\n';
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Python's str.split(): pieces between runs of white space, none empty.
std::vector<std::string> words_of(std::string_view s) {
  std::vector<std::string> out;
  for (auto& piece : SPACES.split(strip(s)))
    if (!piece.empty()) out.push_back(piece);
  return out;
}

std::string trim_end_of(std::string s, std::string_view chars_) {
  while (!s.empty() && chars_.find(s.back()) != std::string_view::npos) s.pop_back();
  return s;
}

// ---- Files ------------------------------------------------------------------------

// Guarded by bad_mu: the help files already reported as unreadable in this run.
std::mutex bad_mu;
std::set<std::string> bad_reported;

// Says once per file and run that a help file was skipped. The error log
// module takes this over once it exists; until then it goes to stderr.
void note_bad_file(const fs::path& p, const std::string& why) {
  std::lock_guard<std::mutex> g(bad_mu);
  if (!bad_reported.insert(p.string()).second) return;
  errlog::record("help article " + p.filename().string(),
                 std::make_exception_ptr(std::runtime_error("skipped " + p.string() + ": " + why)));
}

enum class Read { Missing, Bad, Ok };

// The whole file as text with LF line breaks.
Read read_article(const fs::path& p, std::string& out) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return Read::Missing;
    note_bad_file(p, std::strerror(errno));
    return Read::Bad;
  }
  std::string data;
  char buf[16384];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      note_bad_file(p, std::strerror(e));
      return Read::Bad;
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (!i18n::valid_utf8(data)) {
    note_bad_file(p, "not UTF-8 text");
    return Read::Bad;
  }
  out = lf_only(data);
  return Read::Ok;
}

std::string value_of(const FrontMatter& fm, const char* key) {
  auto it = fm.find(key);
  return it == fm.end() ? std::string() : it->second;
}

bool truthy(const json& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0;
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  return !v.empty();
}

json reduce(const json& a, std::initializer_list<const char*> keys) {
  json out = json::object();
  for (const char* k : keys) out[k] = a[k];
  return out;
}

// ---- The seen record -----------------------------------------------------------

// Serialises marks in this process, so that two marks at once never lose one.
std::mutex mark_mu;

json sorted_unique(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return json(v);
}

std::vector<std::string> strings_of(const json& list) {
  std::vector<std::string> out;
  for (const auto& v : list) out.push_back(v.get<std::string>());
  return out;
}

bool exists(db::Conn& conn, std::string_view sql) { return conn.one(sql).has_value(); }

}  // namespace

fs::path root() { return db::ROOT / "app" / "help"; }

// ---- One article's text -------------------------------------------------------------

std::pair<FrontMatter, std::string> parse(std::string_view raw) {
  std::string text = lf_only(raw);
  FrontMatter fm;
  auto m = FRONT.search(text);
  if (!m) return {fm, text};
  std::string block = m->group(text, 1);
  size_t at = 0;
  while (at <= block.size()) {
    size_t nl = block.find('\n', at);
    std::string line = block.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string key = i18n::ascii_lower(strip(line.substr(0, colon)));
      if (!key.empty()) fm[key] = strip(line.substr(colon + 1));
    }
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return {fm, text.substr(m->end())};
}

std::string for_platform(std::string_view body, std::string_view platform) {
  std::string kept;
  if (platform.empty()) {
    kept = body;
  } else {
    bool first = true;
    size_t at = 0;
    while (true) {
      size_t nl = body.find('\n', at);
      std::string_view line = body.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
      auto m = PLATFORM_MARK.search(line);
      bool other = m && m->start() == 0 && m->group(line, 2) != platform;
      if (!other) {
        if (!first) kept += '\n';
        kept += line;
        first = false;
      }
      if (nl == std::string_view::npos) break;
      at = nl + 1;
    }
  }
  return PLATFORM_MARK.replace_all(kept, "$1");
}

std::string fold(std::string_view s) {
  static const std::pair<UChar32, UChar32> TR[] = {
      {0x131, 'i'}, {0x130, 'i'}, {0x15F, 's'}, {0x15E, 's'}, {0x11F, 'g'}, {0x11E, 'g'},
      {0xE7, 'c'},  {0xC7, 'c'},  {0xF6, 'o'},  {0xD6, 'o'},  {0xFC, 'u'},  {0xDC, 'u'}};
  icu::UnicodeString in = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  icu::UnicodeString plain;
  for (int32_t i = 0; i < in.length();) {
    UChar32 c = in.char32At(i);
    i += U16_LENGTH(c);
    for (const auto& [from, to] : TR)
      if (c == from) c = to;
    plain.append(c);
  }
  plain.foldCase(U_FOLD_CASE_DEFAULT);
  UErrorCode err = U_ZERO_ERROR;
  const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(err);
  icu::UnicodeString decomposed = U_SUCCESS(err) ? nfkd->normalize(plain, err) : plain;
  if (U_FAILURE(err)) decomposed = plain;
  icu::UnicodeString out;
  for (int32_t i = 0; i < decomposed.length();) {
    UChar32 c = decomposed.char32At(i);
    i += U16_LENGTH(c);
    if (u_getCombiningClass(c) == 0) out.append(c);
  }
  std::string result;
  out.toUTF8String(result);
  return result;
}

namespace detail {

std::string lead(std::string_view body, const FrontMatter* meta) {
  if (meta) {
    std::string l = strip(value_of(*meta, "lead"));
    if (!l.empty()) return l;
  }
  for (const std::string& para : PARAGRAPH_GAP.split(strip(body))) {
    std::string p = strip(para);
    if (p.empty()) continue;
    if (starts_with(p, "#") || starts_with(p, "- ") || starts_with(p, "* ") || starts_with(p, ">") ||
        starts_with(p, "|"))
      continue;
    if (NUMBERED.search(p) || BOLD_ONLY.search(p)) continue;
    std::string text = LINK.replace_all(p, "$1");
    text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '*' || c == '`'; }), text.end());
    text = strip(SPACES.replace_all(text, " "));
    // A paragraph made only of markup says nothing; the next one may.
    if (text.empty()) continue;
    for (size_t at = 0;;) {
      auto m = SENTENCE_END.search(text, at);
      if (!m) break;
      size_t n = chars(std::string_view(text).substr(0, m->end()));
      if (n >= 30 && n <= 150) return text.substr(0, m->end());
      if (n > 150) break;
      at = m->end();
    }
    if (chars(text) <= 140) {
      char last = text.back();
      if (last == '.' || last == '!' || last == '?') return text;
      return trim_end_of(text, ":;,") + "\u2026";
    }
    std::string cut = first_chars(text, 140);
    if (size_t sp = cut.rfind(' '); sp != std::string::npos) cut.resize(sp);
    return trim_end_of(cut, ":;,") + "\u2026";
  }
  return {};
}

std::optional<std::string> tour(std::optional<std::string_view> t) {
  std::string s = i18n::ascii_lower(strip(t.value_or("")));
  for (size_t at; (at = s.find("first-buy")) != std::string::npos;) s.replace(at, 9, "firstbuy");
  if (starts_with(s, "page-")) s.erase(0, 5);
  if (among(s, TOURS)) return s;
  return std::nullopt;
}

}  // namespace detail

// ---- The list, one article, the search ------------------------------------------------

json articles(std::string_view lang, std::string_view home, const fs::path& folder, std::string_view device) {
  fs::path base = folder.empty() ? root() : folder;
  std::string dev = among(device, DEVICES) ? std::string(device) : "computer";
  json out = json::array();
  for (const ArticleRow& row : ARTICLES) {
    std::string file = std::string(row.slug) + ".md";
    std::string text;
    bool own_language = true;
    Read r = read_article(base / std::string(lang) / file, text);
    if (r != Read::Ok && lang != "en") {
      own_language = false;
      r = read_article(base / "en" / file, text);
    }
    FrontMatter fm;
    std::string body;
    if (r == Read::Ok) std::tie(fm, body) = parse(text);
    body = for_platform(body);

    std::string home_of = value_of(fm, "tax_home");
    home_of = ascii_upper(home_of.empty() ? row.home : home_of);
    if (home_of != "ALL" && home_of != home) continue;
    std::string devices = value_of(fm, "devices");
    devices = i18n::ascii_lower(strip(devices.empty() ? "all" : devices));
    if (among(devices, DEVICES) && devices != dev) continue;

    std::string section = row.section;
    std::string fm_section = value_of(fm, "section");
    for (const Section& s : SECTIONS)
      if (fm_section == s.id) section = s.id;

    std::string title = value_of(fm, "title");
    if (!own_language || title.empty()) title = i18n::t(row.title, json::object(), lang);

    json tags = json::array();
    std::set<std::string> had;
    std::string all_tags = value_of(fm, "tags") + "," + row.tags;
    size_t at = 0;
    while (true) {
      size_t comma = all_tags.find(',', at);
      std::string piece = strip(std::string_view(all_tags).substr(at, comma == std::string::npos ? std::string::npos : comma - at));
      if (!piece.empty() && had.insert(piece).second) tags.push_back(piece);
      if (comma == std::string::npos) break;
      at = comma + 1;
    }

    std::optional<std::string> tr;
    if (auto it = fm.find("tour"); it != fm.end()) tr = detail::tour(std::string_view(it->second));
    bool stub = strip(body).empty();
    std::string lead = detail::lead(body, &fm);
    out.push_back(json{{"slug", row.slug},
                       {"section", section},
                       {"title", title},
                       {"tags", std::move(tags)},
                       {"tour", tr ? json(*tr) : json(nullptr)},
                       {"stub", stub},
                       {"lead", lead},
                       {"body", body}});
  }
  return out;
}

json index(std::string_view lang, std::string_view home, const fs::path& folder, std::string_view device) {
  json list = articles(lang, home, folder, device);
  json sections = json::array();
  for (const Section& s : SECTIONS) {
    json items = json::array();
    for (const auto& a : list)
      if (a["section"] == s.id) items.push_back(reduce(a, {"slug", "title", "stub", "lead", "tour"}));
    sections.push_back(json{{"id", s.id}, {"title", i18n::t(s.title, json::object(), lang)}, {"articles", items}});
  }
  json ready = json::array();
  for (const auto& a : list)
    if (!a["stub"].get<bool>()) ready.push_back(a["slug"]);
  return json{{"sections", std::move(sections)}, {"ready", std::move(ready)}};
}

std::optional<json> article(std::string_view slug, std::string_view lang, std::string_view home,
                            const fs::path& folder, std::string_view device) {
  // Only a listed slug can name a file, so the slug never reaches the disk.
  bool listed = std::any_of(ARTICLES.begin(), ARTICLES.end(), [&](const ArticleRow& r) { return slug == r.slug; });
  if (!listed) return std::nullopt;
  for (auto& a : articles(lang, home, folder, device))
    if (a["slug"] == slug) return std::move(a);
  return std::nullopt;
}

json search(std::string_view q, std::string_view lang, std::string_view home, const fs::path& folder, size_t limit,
            std::string_view device) {
  std::vector<std::string> words;
  for (auto& w : words_of(fold(q)))
    if (!among(w, STOP)) words.push_back(w);
  json hits = json::array();
  if (words.empty()) return hits;

  struct Scored {
    int score;
    size_t order;
    const json* a;
  };
  json list = articles(lang, home, folder, device);
  std::vector<Scored> kept;
  for (size_t i = 0; i < list.size(); ++i) {
    const json& a = list[i];
    std::string title = fold(a["title"].get<std::string>());
    std::string body = fold(a["body"].get<std::string>());
    std::vector<std::string> tags;
    for (const auto& t : a["tags"]) tags.push_back(fold(t.get<std::string>()));
    int score = 0;
    bool all = true;
    for (const auto& w : words) {
      int pts = 0;
      if (title.find(w) != std::string::npos) pts += 3;
      for (const auto& tag : tags) {
        if (tag.find(w) != std::string::npos || (chars(tag) >= 4 && starts_with(w, tag))) {
          pts += 3;
          break;
        }
      }
      if (body.find(w) != std::string::npos) pts += 1;
      if (pts == 0) {
        all = false;
        break;
      }
      score += pts;
    }
    if (all) kept.push_back({score, i, &a});
  }
  std::stable_sort(kept.begin(), kept.end(), [](const Scored& x, const Scored& y) { return x.score > y.score; });
  for (size_t i = 0; i < kept.size() && i < limit; ++i)
    hits.push_back(reduce(*kept[i].a, {"slug", "title", "section", "stub", "lead"}));
  return hits;
}

// ---- What the person has seen ------------------------------------------------------------

json seen(db::Conn& conn) {
  std::string text = db::get_setting(conn, SEEN_KEY, "{}").value_or("null");
  json stored = json::parse(text, nullptr, false);
  if (stored.is_discarded() || !stored.is_object()) stored = json::object();

  json tours = json::object();
  if (auto it = stored.find("tours"); it != stored.end() && it->is_object()) {
    for (auto t = it->begin(); t != it->end(); ++t)
      if (among(t.key(), TOURS) && (t.value() == "done" || t.value() == "skipped")) tours[t.key()] = t.value();
  }
  std::vector<std::string> intros, learned;
  if (auto it = stored.find("intros"); it != stored.end() && it->is_array())
    for (const auto& v : *it)
      if (v.is_string() && among(v.get_ref<const std::string&>(), PAGES)) intros.push_back(v.get<std::string>());
  if (auto it = stored.find("learn"); it != stored.end() && it->is_array())
    for (const auto& v : *it)
      if (v.is_string() && among(v.get_ref<const std::string&>(), LEARN)) learned.push_back(v.get<std::string>());
  json offer = nullptr;
  if (auto it = stored.find("offer"); it != stored.end() && (*it == "taken" || *it == "dismissed")) offer = *it;
  // Sorted without removing repeats: reading shows what is stored, cleaned.
  std::sort(intros.begin(), intros.end());
  std::sort(learned.begin(), learned.end());
  return json{{"tours", std::move(tours)}, {"intros", intros}, {"offer", offer}, {"learn", learned}};
}

json mark(db::Conn& conn, const json& b) {
  std::lock_guard<std::mutex> g(mark_mu);
  json rec = seen(conn);
  auto has = [&](const char* k) { return b.is_object() && b.contains(k); };
  if (has("tour")) {
    const json& t = b["tour"];
    auto st = b.find("status");
    bool ok = t.is_string() && among(t.get_ref<const std::string&>(), TOURS) && st != b.end() &&
              (*st == "done" || *st == "skipped");
    if (!ok) throw checks::Refusal(i18n::t("Unknown tour"));
    rec["tours"][t.get<std::string>()] = *st;
  } else if (has("intro")) {
    const json& v = b["intro"];
    if (!(v.is_string() && (v == "all" || among(v.get_ref<const std::string&>(), PAGES))))
      throw checks::Refusal(i18n::t("Unknown page"));
    std::vector<std::string> ids = strings_of(rec["intros"]);
    if (v == "all")
      ids.insert(ids.end(), PAGES.begin(), PAGES.end());
    else
      ids.push_back(v.get<std::string>());
    rec["intros"] = sorted_unique(ids);
  } else if (has("offer")) {
    const json& v = b["offer"];
    if (!(v == "taken" || v == "dismissed")) throw checks::Refusal(i18n::t("Unknown answer"));
    rec["offer"] = v;
  } else if (has("learn")) {
    const json& v = b["learn"];
    bool ok = v.is_array() && std::all_of(v.begin(), v.end(), [](const json& x) {
                return x.is_string() && among(x.get_ref<const std::string&>(), LEARN);
              });
    if (!ok) throw checks::Refusal(i18n::t("Unknown item"));
    std::vector<std::string> items = strings_of(rec["learn"]);
    for (const auto& x : v) items.push_back(x.get<std::string>());
    rec["learn"] = sorted_unique(items);
  } else if (has("reset") && b["reset"].is_boolean() && b["reset"].get<bool>()) {
    rec = json{{"tours", json::object()}, {"intros", json::array()}, {"offer", nullptr}, {"learn", rec["learn"]}};
    conn.execute("DELETE FROM settings WHERE key='setup_dismissed'");
    conn.commit();
  } else {
    throw checks::Refusal(i18n::t("Nothing to mark"));
  }
  try {
    db::set_setting(conn, SEEN_KEY, rec);
    conn.commit();
  } catch (...) {
    conn.rollback();
    throw;
  }
  return rec;
}

json learn(db::Conn& conn) {
  bool imported = false;
  for (const char* table : {"trades", "account_tx", "dividends"}) {
    // The table names come from this fixed list.
    if (exists(conn, std::string("SELECT 1 FROM ") + table + " WHERE note LIKE 'imported (%' LIMIT 1")) {
      imported = true;
      break;
    }
  }
  bool dividend = exists(conn,
                         "SELECT 1 FROM dividends WHERE source='manual' AND "
                         "(COALESCE(note,'') NOT LIKE 'From dividend history%' OR note LIKE '%confirmed by you%') "
                         "LIMIT 1");
  bool fire = exists(conn, "SELECT 1 FROM settings WHERE key='fire_inputs'");
  std::string goals = db::get_setting(conn, "goals").value_or("");
  json g = json::parse(goals.empty() ? "[]" : goals, nullptr, false);
  bool goal = !g.is_discarded() && truthy(g);
  bool backup = !cloudbackup::token(conn).empty();
  return json{{"import", imported}, {"dividend", dividend}, {"fire", fire}, {"goal", goal}, {"backup", backup}};
}

}  // namespace helppage
