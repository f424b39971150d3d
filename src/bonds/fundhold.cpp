#include "bonds/fundhold.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>

#include "bonds/bonds.hpp"
#include "cloud/cloudbackup.hpp"
#include "core/cache.hpp"
#include "core/regex.hpp"
#include "prices/prices.hpp"
#include "prices/providers.hpp"
#include "text/i18n.hpp"
#include "text/numfmt.hpp"

namespace fundhold {

const std::array<LineKind, 9> KINDS = {{
    {"repo", i18n::N("fundline::Repo"), "cash"},
    {"gov_bond", i18n::N("fundline::Government bond"), "fixed_income"},
    {"corp_bond", i18n::N("fundline::Corporate bond"), "fixed_income"},
    {"lease", i18n::N("fundline::Lease certificate"), "fixed_income"},
    {"deposit", i18n::N("fundline::Deposit"), "cash"},
    {"gold", i18n::N("fundline::Gold"), "metals"},
    {"share", i18n::N("fundline::Share"), "equity"},
    {"fund", i18n::N("fundline::Fund"), ""},
    {"foreign", i18n::N("fundline::Foreign security"), ""},
}};

namespace {

// The classification table beside the program, read once on first use and
// never changed afterwards (a function-local static: its start is thread-safe).
const json& rules() {
  static const json table = [] {
    auto text = db::read_file(db::ROOT / "app" / "data" / "fund-classes.json");
    json t = text ? json::parse(*text, nullptr, false) : json(nullptr);
    return t.is_object() ? t : json::object();
  }();
  return table;
}

const json& rules_of(const char* key) {
  static const json none = json::array();
  const json& t = rules();
  auto it = t.find(key);
  return it != t.end() && it->is_array() ? *it : none;
}

// The text of a value; null, false, zero and "" give "".
std::string text_of(const json& v) {
  if (!db::given(v)) return "";
  if (v.is_string()) return v.get<std::string>();
  return v.dump();
}

bool is_group(std::string_view g) {
  return std::any_of(ORDER.begin(), ORDER.end(), [&](const char* x) { return g == x; });
}

const LineKind* line_kind(std::string_view k) {
  for (const auto& x : KINDS)
    if (k == x.kind) return &x;
  return nullptr;
}

std::string_view exposure_of(std::string_view g) {
  if (g == "equity" || g == "fixed_income" || g == "metals") return g;
  if (g == "cash") return "money_market";
  return "mixed";
}

// The kept answers with the file state they were read at; the key and the
// map are replaced together under kept_mu, and a map once handed out never changes.
struct Kept {
  std::string path;
  int64_t mtime_ns = -1;
  int64_t size = -1;
  std::shared_ptr<const json> map = std::make_shared<const json>(json::object());
};
std::mutex kept_mu;
Kept kept;

// Held for each read-modify-write of the kept file; never across a server call.
std::mutex file_lock;

constexpr double NO_CLOCK = -1.0;
std::atomic<double> fixed_clock{NO_CLOCK};

double now_seconds() {
  double f = fixed_clock.load();
  if (f != NO_CLOCK) return f;
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

double at_of(const json& answer) {
  if (!answer.is_object()) return 0.0;
  auto v = detail::f(answer.value("at", json(nullptr)), -1e300, 1e300);
  return v.value_or(0.0);
}

json entry(const json& map, const std::string& c) {
  auto it = map.find(c);
  return it == map.end() ? json(nullptr) : *it;
}

bool sample_on() { return db::fs::exists(db::DATA / "sample.on"); }

std::string cut_trim(const json& v, size_t n) {
  return bonds::detail::cut(i18n::strip(text_of(v)), n);
}

json source_of(const json& F) {
  std::string s = cut_trim(F.value("source", json(nullptr)), 60);
  return s.empty() ? json(nullptr) : json(s);
}

json kap_url(db::Conn& conn, const json& F) {
  std::string id = text_of(F.value("kap_id", json(nullptr)));
  if (id.empty() || !std::all_of(id.begin(), id.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
    return nullptr;
  std::string base = db::get_setting(conn, KAP_SETTING, KAP_DEFAULT).value_or(KAP_DEFAULT);
  if (base.empty()) base = KAP_DEFAULT;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/tr/Bildirim/" + id;
}

std::string as_of_of(const json& F) { return text_of(F.value("as_of", json(nullptr))).substr(0, 10); }

// The kept file's text: the stored-JSON form (", " and ": ", shortest
// floats) with characters beyond ASCII written as they are.
std::string text_of_file(const json& v) {
  if (v.is_string()) return v.dump(-1, ' ', false, json::error_handler_t::replace);
  if (!v.is_object() && !v.is_array()) return db::json_text(v);
  std::string out(1, v.is_object() ? '{' : '[');
  bool first = true;
  for (const auto& [k, x] : v.items()) {
    if (!first) out += ", ";
    first = false;
    if (v.is_object()) out += json(k).dump(-1, ' ', false, json::error_handler_t::replace) + ": ";
    out += text_of_file(x);
  }
  return out + (v.is_object() ? '}' : ']');
}

Day local_today() { return checks::day(checks::stamp().substr(0, 10)); }

}  // namespace

// ---- Codes, groups and kinds ------------------------------------------------------

std::optional<std::string> code(const json& c) {
  std::string s = bonds::detail::upper(i18n::strip(text_of(c)));
  if (s.size() < 2 || s.size() > 8) return std::nullopt;
  for (char ch : s)
    if (!((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9'))) return std::nullopt;
  return s;
}

std::string group(const json& cls) {
  std::string g = i18n::ascii_lower(i18n::strip(text_of(cls)));
  if (is_group(g)) return g;
  auto m = detail::match(rules_of("classes"), cls);
  return m && !m->empty() ? *m : "other";
}

std::optional<std::string> kind(const json& k) { return detail::match(rules_of("kinds"), k); }

std::optional<std::string> kind_name(std::string_view k) {
  const LineKind* x = line_kind(k);
  if (!x) return std::nullopt;
  return i18n::t(x->shown);
}

// ---- Default exposure ----------------------------------------------------------

json from_report(const json& c) {
  json F = detail::report(code(c).value_or(""));
  if (!F.is_object()) return nullptr;
  json mix = detail::groups(F);
  double tot = 0.0;
  for (const auto& [g, p] : mix.items()) tot += p.get<double>();
  if (tot == 0.0) return nullptr;
  json parts = json::array();
  for (const auto& [g, p] : mix.items())
    parts.push_back({{"group", g}, {"pct", numfmt::round_half_even(p.get<double>() / tot * 100, 1)}});
  std::stable_sort(parts.begin(), parts.end(),
                   [](const json& a, const json& b) { return a["pct"].get<double>() > b["pct"].get<double>(); });
  const json& top = parts[0];
  bool clear = top["pct"].get<double>() >= CLEAR;
  json two = json::array();
  for (size_t i = 0; i < parts.size() && i < 2; ++i) two.push_back(parts[i]);
  return {{"exposure", clear ? std::string(exposure_of(top["group"].get<std::string>())) : "mixed"},
          {"as_of", as_of_of(F)},
          {"parts", two},
          {"clear", clear}};
}

// ---- Refresh and panel -----------------------------------------------------------

std::string refresh(db::Conn& conn, const std::string& want) {
  const double now = now_seconds();
  std::vector<std::string> codes{want};
  {
    std::lock_guard<std::mutex> hold(file_lock);
    auto map = detail::read();
    std::vector<std::string> stale;
    for (const auto& c : detail::owned(conn))
      if (c != want && now - at_of(entry(*map, c)) > FRESH) stale.push_back(c);
    std::sort(stale.begin(), stale.end());
    for (size_t i = 0; i < stale.size() && codes.size() < MAX; ++i) codes.push_back(stale[i]);
  }
  json answer;
  try {
    answer = detail::ask(conn, codes);
  } catch (const cloudbackup::BackupError& e) {
    return e.server_code() == "account_needed" ? "guest" : "offline";
  } catch (const std::exception&) {
    // Unreachable, busy or unreadable: the kept answers stay as they were.
    return "offline";
  }
  if (!answer.is_object() || !answer.contains("funds") || !answer["funds"].is_object()) return "offline";
  std::set<std::string> missing;
  if (answer.contains("missing") && answer["missing"].is_array())
    for (const auto& m : answer["missing"])
      if (auto c = code(m)) missing.insert(*c);
  {
    std::lock_guard<std::mutex> hold(file_lock);
    json copy = *detail::read();
    const json& funds = answer["funds"];
    for (const auto& c : codes) {
      json got = entry(funds, c);
      if (got.is_object() && !text_of(got.value("as_of", json(nullptr))).empty())
        copy[c] = {{"at", now}, {"fund", got}};
      else if (missing.count(c))
        copy[c] = {{"at", now}, {"fund", nullptr}};
    }
    detail::write(copy);
  }
  cache::bump();
  return "ok";
}

json get(db::Conn& conn, const json& c, std::optional<Day> today_in) {
  auto cd = code(c);
  if (!cd) throw checks::Refusal(i18n::t("That isn't a fund code"));
  const Day today = today_in.value_or(local_today());
  json k = entry(*detail::read(), *cd);
  const bool first = k.is_null();
  // The sample portfolio brings no fund reports of its own, and the server is
  // never asked for it.
  if (sample_on()) return {{"state", "missing"}};
  std::string state = "ok";
  if (cloudbackup::token(conn).empty()) {
    state = first ? "guest" : "ok";
  } else if (first || now_seconds() - at_of(k) > FRESH) {
    state = refresh(conn, *cd);
    json fresh = entry(*detail::read(), *cd);
    if (!fresh.is_null()) k = fresh;
  }
  if (state == "guest" && k.is_null()) return {{"state", "guest"}};
  if (k.is_null()) return {{"state", state == "offline" ? "offline" : "missing"}};
  json F = k.is_object() ? k.value("fund", json(nullptr)) : json(nullptr);
  if (!db::given(F)) return {{"state", "missing"}};
  json out = {{"state", "ok"}, {"fund", detail::view(conn, *cd, F, today)}};
  if (first) out["first"] = true;
  return out;
}

namespace detail {

std::optional<std::string> match(const json& rules, const json& words) {
  std::string folded = providers::fold(text_of(words));
  std::replace(folded.begin(), folded.end(), '_', ' ');
  for (const auto& r : rules) {
    if (!r.is_array() || r.size() < 2 || !r[0].is_string() || !r[1].is_string()) continue;
    if (folded.find(r[0].get<std::string>()) != std::string::npos) return r[1].get<std::string>();
  }
  return std::nullopt;
}

db::fs::path file() { return db::DATA / "fund-holdings.json"; }

std::shared_ptr<const json> read() {
  const db::fs::path p = file();
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::make_shared<const json>(json::object());
  const int64_t mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  const int64_t size = static_cast<int64_t>(st.st_size);
  {
    std::lock_guard<std::mutex> hold(kept_mu);
    if (kept.path == p.string() && kept.mtime_ns == mtime && kept.size == size) return kept.map;
  }
  auto text = db::read_file(p);
  json parsed = text ? json::parse(*text, nullptr, false) : json(nullptr);
  auto map = std::make_shared<const json>(parsed.is_object() ? std::move(parsed) : json::object());
  std::lock_guard<std::mutex> hold(kept_mu);
  kept = Kept{p.string(), mtime, size, map};
  return map;
}

void write(const json& d) { db::replace_file(file(), text_of_file(d), 0600); }

json ask(db::Conn& conn, const std::vector<std::string>& codes) {
  std::string body = cloudbackup::call(conn, PATH, "POST", std::nullopt, json{{"codes", codes}}, 15);
  return json::parse(body);
}

std::optional<double> f(const json& v, double lo, double hi) {
  std::optional<double> x;
  if (v.is_boolean()) x = v.get<bool>() ? 1.0 : 0.0;
  else if (v.is_number()) x = v.get<double>();
  else if (v.is_string()) x = checks::decimal(v.get<std::string>());
  if (!x || !std::isfinite(*x) || *x < lo || *x > hi) return std::nullopt;
  return x;
}

json groups(const json& report) {
  json out = json::object();
  if (!report.is_object() || !report.contains("mix") || !report["mix"].is_array()) return out;
  for (const auto& e : report["mix"]) {
    if (!e.is_object()) continue;
    auto p = f(e.value("pct", json(nullptr)), 0, 100);
    if (!p || *p == 0.0) continue;
    std::string g = group(e.value("class", json(nullptr)));
    out[g] = out.value(g, 0.0) + *p;
  }
  return out;
}

json report(const std::string& c) {
  if (sample_on()) return nullptr;
  json k = entry(*read(), c);
  if (!k.is_object()) return nullptr;
  return k.value("fund", json(nullptr));
}

std::set<std::string> owned(db::Conn& conn) {
  std::set<std::string> out;
  for (const auto& list : {prices::held(conn, "FN"), prices::pension_codes(conn)})
    for (const auto& c : list)
      if (auto x = code(c)) out.insert(*x);
  return out;
}

void set_clock(std::optional<double> seconds) { fixed_clock.store(seconds.value_or(NO_CLOCK)); }

json view(db::Conn& conn, const std::string& c, const json& F, Day today) {
  static const regex::Pattern DATED(R"(^\D.*\s\d{2}[./]\d{2}[./](?:\d{2}|\d{4})$)");
  static const regex::Pattern US_LINE(R"(^([A-Z][A-Z0-9.]{0,5}) US(?:\s+(.*))?$)");

  // 1. The mix by report group, "other" last, larger first.
  json mix = json::array();
  const json summed = groups(F);
  for (const auto& [g, p] : summed.items()) {
    double r = numfmt::round_half_even(p.get<double>(), 1);
    if (r > 0) mix.push_back({{"group", g}, {"pct", r}});
  }
  std::stable_sort(mix.begin(), mix.end(), [](const json& a, const json& b) {
    bool ao = a["group"] == "other", bo = b["group"] == "other";
    if (ao != bo) return !ao;
    return a["pct"].get<double>() > b["pct"].get<double>();
  });

  // 2. The person's tickers.
  std::set<std::string> mine;
  for (const char* m : {"TR", "FN", "US"})
    for (const auto& t : prices::held(conn, m)) mine.insert(t);

  // 3. The ten largest lines.
  json H = F.value("holdings", json(nullptr));
  if (!(H.is_object() && H.contains("top") && H["top"].is_array() && !H["top"].empty())) H = nullptr;
  const json& src = H.is_object() ? H : F;
  std::vector<json> lines;
  if (src.contains("top") && src["top"].is_array())
    for (const auto& l : src["top"])
      if (l.is_object()) lines.push_back(l);
  std::stable_sort(lines.begin(), lines.end(), [](const json& a, const json& b) {
    return f(a.value("pct", json(nullptr)), 0, 100).value_or(0) > f(b.value("pct", json(nullptr)), 0, 100).value_or(0);
  });
  if (lines.size() > 10) lines.resize(10);

  struct Line {
    json line;
    double p;
    std::string tk;
    std::optional<std::string> k;
    std::string name;
    bool us = false;
  };
  std::vector<Line> kept_lines;
  for (const auto& l : lines) {
    auto p = f(l.value("pct", json(nullptr)), 0, 100);
    if (!p) continue;
    Line x{l, *p, code(l.value("ticker", json(nullptr))).value_or(""), kind(l.value("kind", json(nullptr))),
           cut_trim(l.value("name", json(nullptr)), 90)};
    if (x.tk.empty() && !x.k && text_of(l.value("isin", json(nullptr))).empty() && DATED.search(x.name)) {
      x.k = kind(x.name);
      if (!x.k) x.k = "deposit";
    }
    if (!x.tk.empty()) {
      // The ticker is letters and digits only, so it stands literally in the pattern.
      regex::Pattern lead("^" + x.tk + R"((?![\w.])\s*-?\s*)");
      x.name = lead.replace_all(x.name, "");
    } else if (x.k == "foreign") {
      if (auto m = US_LINE.search(x.name)) {
        std::string t = m->group(x.name, 1);
        std::string rest(i18n::strip(m->group(x.name, 2)));
        x.tk = t;
        x.us = true;
        x.name = rest == t || rest == t + " US" ? "" : rest;
      }
    }
    kept_lines.push_back(std::move(x));
  }

  // 5. Catalog names in one query.
  std::set<std::string> wanted;
  for (const auto& x : kept_lines)
    if (!x.tk.empty()) wanted.insert(x.tk);
  std::map<std::pair<std::string, std::string>, std::string> catalog;
  if (!wanted.empty()) {
    std::string sql = "SELECT symbol, market, name FROM symbols WHERE market IN ('TR','FN','US') AND symbol IN (";
    db::Params ps;
    for (const auto& w : wanted) {
      sql += ps.empty() ? "?" : ",?";
      ps.push_back(w);
    }
    sql += ")";
    for (const auto& r : conn.all(sql, ps)) catalog[{r.str("symbol"), r.str("market")}] = r.str("name");
  }

  // 6. The rows.
  json top = json::array();
  for (auto& x : kept_lines) {
    json market = nullptr;
    if (!x.tk.empty()) {
      std::vector<const char*> order = x.us ? std::vector<const char*>{"US"} : std::vector<const char*>{"TR", "FN", "US"};
      for (const char* m : order)
        if (catalog.count({x.tk, m})) {
          market = m;
          break;
        }
      if (x.name.empty() && market.is_string()) x.name = catalog[{x.tk, market.get<std::string>()}];
    }
    std::string kind_text = text_of(x.line.value("kind", json(nullptr)));
    std::string g = !kind_text.empty() ? group(kind_text) : market == "TR" ? "equity" : "other";
    if (g == "other" && x.k)
      if (const LineKind* lk = line_kind(*x.k); lk && *lk->group) g = lk->group;
    if (market == "TR" && g == "other") g = "equity";
    json row = {{"pct", numfmt::round_half_even(x.p, 2)},
                {"group", g},
                {"held", !x.tk.empty() && mine.count(x.tk) > 0}};
    if (!x.tk.empty()) {
      row["code"] = x.tk;
      row["name"] = x.name;
      row["market"] = market;
    } else if (auto shown = x.k ? kind_name(*x.k) : std::nullopt) {
      row["name"] = *shown;
      row["detail"] = x.name.empty() ? json(nullptr) : json(x.name);
    } else {
      row["name"] = x.name.empty() ? cut_trim(x.line.value("kind", json(nullptr)), 60) : x.name;
      row["detail"] = nullptr;
    }
    top.push_back(std::move(row));
  }

  // 7. The report's age.
  std::string as_of = as_of_of(F);
  bool old = false;
  try {
    Day d = bonds::parse_day(as_of);
    old = (std::chrono::sys_days(today) - std::chrono::sys_days(d)).count() > OLD_DAYS;
  } catch (const std::invalid_argument&) {
    old = false;  // an unreadable date is never old
  }

  const json& rest_src = H.is_object() ? H : F;
  json panel = {{"code", c},
                {"as_of", as_of},
                {"old", old},
                {"source", source_of(F)},
                {"kap_url", kap_url(conn, F)},
                {"size", [&] {
                   auto s = f(F.value("total_value", json(nullptr)));
                   return s ? json(*s) : json(nullptr);
                 }()},
                {"mix", mix},
                {"top", top},
                {"rest", numfmt::round_half_even(f(rest_src.value("other_pct", json(nullptr)), 0, 100).value_or(0), 1)}};
  if (H.is_object()) {
    std::string h_as_of = as_of_of(H);
    json h_source = source_of(H);
    if (h_as_of != as_of || h_source != panel["source"])
      panel["lines"] = {{"as_of", h_as_of}, {"source", h_source}, {"kap_url", kap_url(conn, H)}};
  }
  return panel;
}

}  // namespace detail

}  // namespace fundhold
