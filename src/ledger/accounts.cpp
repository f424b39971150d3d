// Account kinds and their tables, and the names of kinds and accounts.
#include "ledger/accounts.hpp"

#include <unicode/unistr.h>
#include <unicode/locid.h>

#include "core/checks.hpp"
#include "money/currency.hpp"
#include "text/i18n.hpp"

namespace accounts {

namespace {

std::vector<Kind> build_types() {
  std::vector<Kind> k = {
      {"TRY_TIME", i18n::N("TRY time deposit"), "TRY"},
      {"TRY_DEMAND", i18n::N("TRY demand deposit"), "TRY"},
      {"BES", i18n::N("BES (private pension)"), "TRY"},
      {"USD_TIME", i18n::N("USD time deposit"), "USD"},
      {"USD_DEMAND", i18n::N("USD demand deposit"), "USD"},
      {"EUR_TIME", i18n::N("EUR time deposit"), "EUR"},
      {"EUR_DEMAND", i18n::N("EUR demand deposit"), "EUR"},
  };
  for (const auto& d : currency::deposit_types()) k.push_back({d.code, d.label, d.currency});
  k.push_back({"GOLD", i18n::N("Gold (grams)"), "GR"});
  for (const auto& c : metals::COINS) k.push_back({std::string(c.code), std::string(c.name) + " (coins)", "PC"});
  k.push_back({"SILVER", i18n::N("Silver (grams)"), "GR"});
  k.push_back({"PLATINUM", i18n::N("Platinum (grams)"), "GR"});
  k.push_back({"PALLADIUM", i18n::N("Palladium (grams)"), "GR"});
  for (const auto& o : metals::OUNCES) k.push_back({std::string(o.code), std::string(o.name) + " (ounces)", "OZ"});
  k.push_back({"TR_CASH", i18n::N("Broker cash account (TRY)"), "TRY"});
  k.push_back({"US_CASH", i18n::N("Broker cash account (USD)"), "USD"});
  k.push_back({"US_RET", i18n::N("US retirement account"), "USD"});
  k.push_back({"RET", i18n::N("Retirement plan"), "EUR"});
  k.push_back({"PROPERTY", i18n::N("Real estate"), "TRY"});
  return k;
}

std::vector<std::pair<std::string, std::string>> build_group() {
  std::vector<std::pair<std::string, std::string>> g;
  for (const char* c : {"TRY_TIME", "TRY_DEMAND", "BES", "US_RET", "RET", "USD_TIME", "USD_DEMAND", "EUR_TIME",
                        "EUR_DEMAND"})
    g.emplace_back(c, "CASH");
  for (const auto& d : currency::deposit_types()) g.emplace_back(d.code, "CASH");
  for (const auto& f : FUND_OLD) g.emplace_back(f.code, "CASH");
  for (auto m : metals::ALL) g.emplace_back(std::string(m), "METAL");
  for (auto b : BROKER) g.emplace_back(std::string(b), "BROKER");
  for (const auto& l : LEGACY) g.emplace_back(l.code, "CASH");
  g.emplace_back("PROPERTY", "PROPERTY");
  return g;
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// A stored JSON value as text, the way the earlier names were written.
std::string value_text(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  if (v.is_null()) return "None";
  return v.dump();
}

}  // namespace

const KindTable TYPES(build_types());
const KindTable LEGACY({{"BOND_USD", i18n::N("Eurobond total (USD)"), "USD"},
                        {"BOND_OTHER_TRY", i18n::N("Other bonds (TRY)"), "TRY"},
                        {"CRYPTO_USD", i18n::N("Crypto total (USD)"), "USD"}});
const KindTable FUND_OLD({{"TRY_FUND", i18n::N("TRY fund"), "TRY"},
                          {"USD_FUND", i18n::N("USD fund"), "USD"},
                          {"EUR_FUND", i18n::N("EUR fund"), "EUR"}});
const std::vector<std::pair<std::string, std::string>> GROUP = build_group();

const Kind* KindTable::find(std::string_view code) const {
  for (const auto& k : rows_)
    if (k.code == code) return &k;
  return nullptr;
}

const Kind* kind_of(std::string_view typ) {
  if (const Kind* k = TYPES.find(typ)) return k;
  if (const Kind* k = LEGACY.find(typ)) return k;
  return FUND_OLD.find(typ);
}

std::string_view kind_group(std::string_view typ) {
  for (const auto& [k, g] : GROUP)
    if (k == typ) return g;
  return {};
}

bool linkable(std::string_view typ) {
  if (!TYPES.contains(typ) || among(RETIRE, typ)) return false;
  std::string_view g = kind_group(typ);
  return g == "CASH" || g == "BROKER";
}

std::string row_group(std::string_view bucket, const json& grp) {
  if (!linkable(bucket)) return {};
  if (grp.is_string()) {
    std::string g = grp.get<std::string>();
    if (g == "cash" || !lookup(LINK_GROUPS, g).empty()) return g;
  }
  std::string_view d = lookup(DEFAULT_GROUP, bucket);
  return d.empty() ? "cash" : std::string(d);
}

std::string group_of(const db::Row& row) {
  return row_group(row.str("bucket"), row.has("grp") ? row["grp"] : json());
}

std::string now() { return checks::stamp(); }

// ---- Names ---------------------------------------------------------------------

std::string lower(std::string_view s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string default_name(std::string_view typ) {
  if (const metals::Coin* c = metals::coin(typ)) return std::string(c->name);
  if (const metals::Ounce* o = metals::ounce(typ))
    return i18n::t("{metal} (ounces)", {{"metal", i18n::t(o->name)}});
  size_t us = typ.find('_');
  if (us != std::string_view::npos) {
    std::string_view cur = typ.substr(0, us), rest = typ.substr(us + 1);
    if (among(currency::EXTRA, cur)) {
      if (rest == "TIME") return i18n::t("{ccy} time deposit", {{"ccy", cur}});
      if (rest == "DEMAND") return i18n::t("{ccy} demand deposit", {{"ccy", cur}});
    }
  }
  if (const Kind* k = kind_of(typ)) return i18n::t(k->label);
  return i18n::t(typ);
}

std::string shown(std::string_view typ) {
  if (ends_with(typ, "_DEMAND")) return i18n::t("{ccy} account", {{"ccy", typ.substr(0, typ.find('_'))}});
  return default_name(typ);
}

std::string cur_word(std::string_view c) {
  std::string_view w = lookup(UNIT_WORD, c);
  return w.empty() ? std::string(c) : i18n::t(w);
}

std::set<std::string> old_names(std::string_view typ) {
  std::string_view tr = lookup(OLD_TR, typ);
  if (!tr.empty()) return {std::string(tr)};
  const metals::Coin* c = metals::coin(typ);
  if (!c) return {};
  std::set<std::string> out;
  for (const auto& lang : i18n::codes()) out.insert(i18n::t("{coin} (coins)", {{"coin", c->name}}, lang));
  out.insert(std::string(c->name) + " (coins)");
  return out;
}

std::vector<std::string> aka(const db::Row& row) {
  std::vector<std::string> out;
  if (!row.has("aka")) return out;
  const json& v = row["aka"];
  if (v.is_null()) return out;
  if (!v.is_string()) return out;
  std::string text = v.get<std::string>();
  if (text.empty()) return out;
  json a = json::parse(text, nullptr, false);
  if (a.is_discarded() || !a.is_array()) return out;
  for (const auto& e : a) out.push_back(value_text(e));
  return out;
}

std::map<std::pair<std::string, std::string>, std::string> aliases(db::Conn& conn) {
  std::set<std::pair<std::string, std::string>> current;
  for (const auto& r : conn.all("SELECT bucket, label FROM balances"))
    current.emplace(r.str("bucket"), lower(r.str("label")));
  std::map<std::pair<std::string, std::string>, std::string> out;
  for (const auto& r : conn.all("SELECT * FROM balances WHERE aka IS NOT NULL ORDER BY id")) {
    std::string bucket = r.str("bucket");
    for (const auto& name : aka(r)) {
      std::pair<std::string, std::string> key{bucket, lower(name)};
      if (current.count(key) || out.count(key)) continue;
      out.emplace(std::move(key), r.str("label"));
    }
  }
  return out;
}

std::string shown_label(std::string_view typ, std::string_view label) {
  const Kind* k = TYPES.find(typ);
  if (!k) k = LEGACY.find(typ);
  if (!k || label.empty()) return std::string(label);
  if (label == k->label) return default_name(typ);
  std::set<std::string> names = old_names(typ);
  const metals::Ounce* o = metals::ounce(typ);
  for (const auto& lang : i18n::codes()) {
    names.insert(i18n::t(k->label, json::object(), lang));
    if (o) names.insert(i18n::t("{metal} (ounces)", {{"metal", i18n::t(o->name, json::object(), lang)}}, lang));
  }
  return names.count(std::string(label)) ? default_name(typ) : std::string(label);
}

}  // namespace accounts
