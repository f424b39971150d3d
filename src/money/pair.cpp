#include "money/pair.hpp"

#include <algorithm>
#include <span>

#include "cloud/cloudbackup.hpp"
#include "money/currency.hpp"
#include "text/i18n.hpp"
#include "money/taxhome.hpp"

namespace pair {

namespace {

std::optional<json> decode(const std::string& text) {
  json v = json::parse(text, nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

// A setting's JSON value, reading an absent or empty one as null; nullopt
// when the text is not JSON.
std::optional<json> setting_json(db::Conn& conn, std::string_view key) {
  auto text = db::get_setting(conn, key);
  return decode(text && !text->empty() ? *text : "null");
}

bool is_code(const json& v) {
  return v.is_string() && currency::is_code(v.get_ref<const std::string&>());
}

// (main, beside) of an object holding two different codes.
std::optional<Pair> valid(const json& v) {
  if (!v.is_object() || !v.contains("main") || !v.contains("beside")) return std::nullopt;
  const json& m = v["main"];
  const json& b = v["beside"];
  if (!is_code(m) || !is_code(b) || m == b) return std::nullopt;
  return Pair{m.get<std::string>(), b.get<std::string>()};
}

// The stored text of a pair: {"main": "USD", "beside": "EUR"}. Both are codes.
std::string pair_text(const Pair& p) {
  return "{\"main\": \"" + p.main + "\", \"beside\": \"" + p.beside + "\"}";
}

bool falsy(const json& v) {
  if (v.is_null()) return true;
  if (v.is_boolean()) return !v.get<bool>();
  if (v.is_number()) return v.get<double>() == 0.0;
  if (v.is_string()) return v.get_ref<const std::string&>().empty();
  return v.empty();  // list, map
}

bool is_base(std::string_view c) { return c == BASE[0] || c == BASE[1]; }

std::span<const std::string_view> chips(std::string_view home) {
  if (home == "TR") return CHIPS_TR;
  if (home == "US") return CHIPS_US;
  return CHIPS_OTHER;
}

bool is_word(std::string_view w) {
  return std::find(NOT_MONEY.begin(), NOT_MONEY.end(), w) != NOT_MONEY.end();
}

}  // namespace

// ---- The pair setting ----------------------------------------------------------

std::optional<Pair> raw(db::Conn& conn) {
  auto v = setting_json(conn, "ccy_pair");
  return v ? valid(*v) : std::nullopt;
}

Pair get(db::Conn& conn) {
  if (auto p = raw(conn)) return *p;
  std::string home = taxhome::get(conn);
  for (const HomePair& d : DEFAULTS)
    if (d.home == home) return {std::string(d.main), std::string(d.beside)};
  return {std::string(BASE[0]), std::string(BASE[1])};
}

std::optional<std::string> extra(db::Conn& conn) {
  Pair p = get(conn);
  if (!is_base(p.main)) return p.main;
  if (!is_base(p.beside)) return p.beside;
  return std::nullopt;
}

std::string default_code(db::Conn& conn) {
  std::string text = db::get_setting(conn, "default_ccy").value_or("");
  json v = decode(text).value_or(json(text));  // the older form had no quotes
  if (v == "main" || v == "beside") {
    Pair p = get(conn);
    v = v == "main" ? p.main : p.beside;
  }
  return is_code(v) ? v.get<std::string>() : "USD";
}

json info(db::Conn& conn) {
  Pair p = get(conn);
  std::string home = taxhome::get(conn);
  calc::FxSnapshot fx = calc::fx(conn);
  auto nonzero = [&](const std::string& c) { return fx.find(c).value_or(0.0) != 0.0; };
  bool ok = fx.ok && nonzero(p.main) && nonzero(p.beside);
  json rates = json::object();
  if (ok) {
    for (const auto& [c, r] : fx.rates)
      if (r != 0.0) rates[c] = r;
  } else {
    rates["TRY"] = 1.0;
  }
  json dflt = json::array({std::string(BASE[0]), std::string(BASE[1])});
  for (const HomePair& d : DEFAULTS)
    if (d.home == home) dflt = json::array({std::string(d.main), std::string(d.beside)});
  json chip_list = json::array();
  for (std::string_view c : chips(home)) chip_list.push_back(std::string(c));

  json out = json::object();
  out["main"] = p.main;
  out["beside"] = p.beside;
  out["saved"] = raw(conn).has_value();
  out["rates"] = std::move(rates);
  out["ok"] = ok;
  out["default"] = std::move(dflt);
  out["chips"] = std::move(chip_list);
  out["currencies"] = currency::infos();
  return out;
}

json save(db::Conn& conn, const json& main, const json& beside) {
  auto text = [](const json& v) {
    std::string s = falsy(v) ? "" : v.is_string() ? v.get<std::string>() : v.dump();
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
  };
  Pair want{text(main), text(beside)};
  if (!currency::is_code(want.main) || !currency::is_code(want.beside))
    throw checks::Refusal(i18n::t("Choose two currencies Vorn has rates for"));
  if (want.main == want.beside) throw checks::Refusal(i18n::t("Choose two different currencies"));

  Pair old = get(conn);
  try {
    // These settings name a side of the switch, so they keep meaning the same
    // side whatever currency the new pair puts there.
    for (std::string_view key : {"default_ccy", "open_ccy"}) {
      auto v = setting_json(conn, key);
      if (!v || !v->is_string()) continue;
      if (*v == old.main) {
        db::set_setting(conn, key, std::string("\"main\""));
      } else if (*v == old.beside) {
        db::set_setting(conn, key, std::string("\"beside\""));
      }
    }
    db::set_setting(conn, "ccy_pair", pair_text(want));
    // Committed before the push, so no write lock is held while the network waits.
    conn.commit();
  } catch (...) {
    conn.rollback();
    throw;
  }
  push(conn);
  return info(conn);
}

void push(db::Conn& conn) {
  cloudbackup::push_profile(conn, [&] {
    Pair p = get(conn);
    json body = json::object();
    body["tax_home"] = taxhome::get(conn);
    body["foreign_plans"] = taxhome::foreign_plans(conn);
    body["ccy_pair"] = {{"main", p.main}, {"beside", p.beside}};
    return body;
  });
}

void from_account(db::Conn& conn, const json& profile) {
  if (!profile.is_object() || profile.empty()) return;
  auto it = profile.find("ccy_pair");
  if (it == profile.end() || falsy(*it)) return;
  if (raw(conn)) return;  // a pair chosen on this computer wins
  if (auto p = valid(*it)) db::set_setting(conn, "ccy_pair", pair_text(*p));
}

bool not_money(std::string_view key, bool stem) {
  if (!stem && std::find(NOT_MONEY_KEYS.begin(), NOT_MONEY_KEYS.end(), key) != NOT_MONEY_KEYS.end())
    return true;
  size_t start = 0;
  while (true) {
    size_t end = key.find('_', start);
    std::string_view part = key.substr(start, end == std::string_view::npos ? end : end - start);
    if (is_word(part)) return true;
    if (part.size() > 1 && part.back() == 's' && is_word(part.substr(0, part.size() - 1)))
      return true;
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

// ---- Conversion into a third currency ---------------------------------------------

bool wanted(std::string_view path) {
  auto under = [&](std::string_view p) { return path.starts_with(p); };
  return std::any_of(REMAP.begin(), REMAP.end(), under) &&
         std::none_of(KEEP.begin(), KEEP.end(), under);
}

Conv::Conv(db::Conn& conn, std::string cur)
    : cur_(std::move(cur)), shared_(std::make_shared<Shared>(Shared{conn, calc::fx(conn), nullptr})) {
  double r = shared_->fx.find(cur_).value_or(0.0);
  if (r != 0.0) now_ = shared_->fx.usdtry / r;
}

Conv::Conv(const Conv& other, std::string cur) : cur_(std::move(cur)), shared_(other.shared_) {
  double r = shared_->fx.find(cur_).value_or(0.0);
  if (r != 0.0) now_ = shared_->fx.usdtry / r;
}

std::optional<double> Conv::per_usd(std::string_view day) {
  if (day.empty()) return now_;
  std::string key(day);
  if (auto it = days_.find(key); it != days_.end()) return it->second;
  if (!shared_->rates) shared_->rates = std::make_unique<fxrates::Rates>(shared_->conn);
  double u = shared_->rates->usd(day).first;
  double c = shared_->rates->rate(cur_, day).first;
  std::optional<double> v = c != 0.0 ? std::optional<double>(u / c) : now_;
  days_.emplace(std::move(key), v);
  return v;
}

std::optional<double> XFn::operator()(std::optional<double> usd, std::string_view day) const {
  if (!usd) return std::nullopt;
  auto k = conv_->per_usd(day.substr(0, 10));
  if (!k) return std::nullopt;
  return *usd * *k;
}

std::optional<XFn> x_of(db::Conn& conn) {
  auto x = extra(conn);
  if (!x) return std::nullopt;
  return XFn(std::make_shared<Conv>(conn, *x));
}

std::optional<double> xsum(const XFn& f,
                           const std::vector<std::pair<std::optional<double>, std::string>>& items) {
  double total = 0.0;
  for (const auto& [amount, day] : items) {
    auto v = f(amount, day);
    if (!v) return std::nullopt;
    total += *v;
  }
  return total;
}

// ---- Page answers -------------------------------------------------------------

namespace {

bool ends_with(std::string_view s, std::string_view e) { return s.ends_with(e); }

// The day a record's amounts belong to; empty when it has none of its own.
std::string_view day_of(const json& d) {
  for (auto it = d.begin(); it != d.end(); ++it) {
    const std::string& k = it.key();
    if (k.starts_with("value") || k.starts_with("unrealized") || k.starts_with("market_value"))
      return {};  // a holding: its dates are not the day of its figures
  }
  auto field = [&](const char* name) -> const json* {
    auto it = d.find(name);
    return it == d.end() ? nullptr : &*it;
  };
  const json* v = field("date");
  if (!v || falsy(*v)) v = field("pay_date");
  if (!v || !v->is_string()) return {};
  const std::string& s = v->get_ref<const std::string&>();
  if (s.size() < 10 || s[4] != '-') return {};
  return std::string_view(s).substr(0, 10);
}

// A whole side in a third currency: money times k, figures that are not money kept.
json scale(const json& v, double k) {
  if (v.is_number()) return v.get<double>() * k;
  if (v.is_object()) {
    json o = json::object();
    for (auto it = v.begin(); it != v.end(); ++it)
      o[it.key()] = not_money(it.key()) ? it.value() : scale(it.value(), k);
    return o;
  }
  if (v.is_array()) {
    json a = json::array();
    for (const json& e : v) a.push_back(scale(e, k));
    return a;
  }
  return v;
}

class Walker {
 public:
  Walker(db::Conn& conn, Pair p) : p_(std::move(p)) {
    // The x sides hold the first third currency (main before beside). A second
    // one gets its own conversion, so each side shows its own currency.
    for (const std::string* c : {&p_.main, &p_.beside}) {
      if (is_base(*c)) continue;
      if (!first_) {
        first_ = std::make_unique<Conv>(conn, *c);
      } else {
        second_ = std::make_unique<Conv>(*first_, *c);
      }
    }
  }

  json walk(const json& x, std::string_view day) {
    if (x.is_array()) {
      json a = json::array();
      for (const json& e : x) a.push_back(walk(e, day));
      return a;
    }
    if (!x.is_object()) return x;
    std::string_view own = day_of(x);
    if (!own.empty()) day = own;
    json o = json::object();
    auto& items = o.get_ref<json::object_t&>();
    for (auto it = x.begin(); it != x.end(); ++it) {
      const std::string& k = it.key();
      if (k == "x" || ends_with(k, "_x")) continue;
      json v;
      if ((k == "try" || k == "usd") && x.contains("try") && x.contains("usd")) {
        v = side(k == "try" ? p_.main : p_.beside, x, "try", "usd", "x", day, false);
      } else if ((ends_with(k, "_try") || ends_with(k, "_usd")) &&
                 both(x, std::string_view(k).substr(0, k.size() - 4))) {
        std::string stem = k.substr(0, k.size() - 4);
        v = side(ends_with(k, "_try") ? p_.main : p_.beside, x, stem + "_try", stem + "_usd",
                 stem + "_x", day, not_money(stem, true));
      } else {
        v = walk(it.value(), day);
      }
      // Keys of x are unique, so append without the map's search.
      items.emplace_back(k, std::move(v));
    }
    return o;
  }

 private:
  static bool both(const json& x, std::string_view stem) {
    std::string k(stem);
    return x.contains(k + "_try") && x.contains(k + "_usd");
  }

  Conv* conv(const std::string& cur) {
    if (first_ && first_->cur() == cur) return first_.get();
    if (second_ && second_->cur() == cur) return second_.get();
    return nullptr;
  }

  // The figure of `cur` for one pair of map d, walked with the map's day.
  json side(const std::string& cur, const json& d, const std::string& t_key,
            const std::string& u_key, const std::string& x_key, std::string_view day, bool pct) {
    if (cur == "TRY") return walk(d[t_key], day);
    if (cur == "USD") return walk(d[u_key], day);
    // The exact figure the page made wins, but it is in the first third
    // currency only.
    if (first_ && cur == first_->cur() && d.contains(x_key)) return walk(d[x_key], day);
    const json& u = d[u_key];
    if (pct) return walk(u, day);
    Conv* c = conv(cur);
    std::optional<double> k = c ? c->per_usd(day) : std::nullopt;
    if (u.is_null() || !k) return nullptr;
    return walk(scale(u, *k), day);
  }

  Pair p_;
  std::unique_ptr<Conv> first_;
  std::unique_ptr<Conv> second_;
};

}  // namespace

json remap(db::Conn& conn, const json& out, const std::optional<Pair>& p) {
  Pair pr = p && !p->main.empty() && !p->beside.empty() ? *p : get(conn);
  if (pr.main == BASE[0] && pr.beside == BASE[1]) return out;
  if (!out.is_object() && !out.is_array()) return out;
  Walker w(conn, pr);
  json r = w.walk(out, {});
  if (r.is_object()) r["_pair"] = json::array({pr.main, pr.beside});
  return r;
}

std::pair<std::string, double> native(db::Conn& conn, std::string_view ccy) {
  std::string c(ccy);
  std::transform(c.begin(), c.end(), c.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
  if (c == "TRY" || c == "USD") return {c, 1.0};
  if (!currency::is_code(c)) return {"USD", 1.0};
  calc::FxSnapshot fx = calc::fx(conn);
  double r = fx.find(c).value_or(0.0);
  return {"USD", r != 0.0 ? fx.usdtry / r : 1.0};
}

}  // namespace pair
