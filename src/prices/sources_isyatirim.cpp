// Cash dividends of Borsa Istanbul shares from İş Yatırım's capital-increase
// service, with one cookie session kept for the whole process: the card page
// is opened once per half hour, not once per share.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <memory>

#include "core/cookies.hpp"
#include "core/db.hpp"
#include "prices/sources.hpp"
#include "text/numfmt.hpp"

namespace providers {

namespace {

constexpr double SESSION_SECONDS = 1800;

// Guarded by isy_mu: the shared jar and when it was made. A renewal replaces
// the jar whole; requests already under way keep the one they took.
std::mutex isy_mu;
std::shared_ptr<opener::CookieJar> isy_jar;
double isy_at = 0;
std::function<double()> isy_clock;  // test hook; guarded by isy_mu

double now_locked() {
  if (isy_clock) return isy_clock();
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string origin() {
  const std::string u = web_url("isyatirim", "/");
  return u.substr(0, u.size() - 1);
}

// The day of an instant in milliseconds, in Türkiye's time.
std::string tr_day(long long ms) { return utc_day(ms / 1000 + TR_TZ_HOURS * 3600LL); }

std::optional<long long> whole(const json& v) {
  if (v.is_number_integer()) return v.get<long long>();
  if (v.is_number_float() && std::isfinite(v.get<double>())) return static_cast<long long>(v.get<double>());
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    long long out = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    if (!s.empty() && ec == std::errc() && p == s.data() + s.size()) return out;
  }
  return std::nullopt;
}

}  // namespace

bool isy_code_ok(std::string_view code) {
  return !code.empty() && code.size() <= 10 &&
         std::all_of(code.begin(), code.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

std::string isy_sermaye(const std::string& code) {
  // The code goes into the card page's address unchanged, so only a plain
  // share code may.
  if (!isy_code_ok(code)) throw ProviderError("isyatirim " + code + ": not a share code");
  const std::string card = web_url("isyatirim", std::string(ISY_CARD) + code);
  detail::guard(card);
  std::shared_ptr<opener::CookieJar> jar;
  {
    std::lock_guard<std::mutex> g(isy_mu);
    const double now = now_locked();
    if (!isy_jar || now - isy_at > SESSION_SECONDS) {
      auto fresh = std::make_shared<opener::CookieJar>();
      opener::Request req;
      req.url = card;
      req.timeout = 6;
      req.max_body = MAX_BODY;
      req.headers = {{"User-Agent", UA}, {"Accept-Language", "tr,en;q=0.8"}};
      req.check = [](const std::string& next) { detail::guard(next); };
      try {
        opener::open(req, *fresh);
      } catch (const std::exception&) {
        // Without the cookie the service still answers most of the time.
      }
      isy_jar = fresh;
      isy_at = now;
    }
    jar = isy_jar;
  }
  json body = {{"hisseKodu", code}, {"hisseTanimKodu", ""}, {"yil", 0},
               {"zaman", "HEPSI"},  {"endeksKodu", "09"},  {"sektorKodu", ""}};
  opener::Request req;
  req.method = "POST";
  req.url = web_url("isyatirim", ISY_SERMAYE);
  req.timeout = 8;
  req.body = db::json_text(body);
  req.max_body = MAX_BODY;
  req.headers = {{"User-Agent", UA},
                 {"Content-Type", "application/json; charset=UTF-8"},
                 {"Accept", "application/json, text/javascript, */*; q=0.01"},
                 {"X-Requested-With", "XMLHttpRequest"},
                 {"Referer", card},
                 {"Origin", origin()}};
  req.check = [](const std::string& next) { detail::guard(next); };
  return opener::open(req, *jar).body;
}

json isyatirim_dividends(const std::string& ticker, const std::optional<std::string>& raw) {
  std::string code = detail::ascii_upper(ticker);
  for (size_t at = code.find(".IS"); at != std::string::npos; at = code.find(".IS")) code.erase(at, 3);
  const std::string who = "isyatirim " + code;
  json list;
  try {
    json doc = json::parse(raw ? *raw : isy_sermaye(code));
    if (!doc.is_object()) throw json::type_error::create(302, "not an object", nullptr);
    json d = doc.contains("d") ? doc["d"] : json("[]");
    if (d.is_string()) d = json::parse(d.get<std::string>());
    list = d.is_null() || d.empty() ? json::array() : d;
    if (!list.is_array()) throw json::type_error::create(302, "not a list", nullptr);
  } catch (const std::exception& e) {
    throw ProviderError(who + ": " + source_kind(e));
  }
  std::map<std::string, double> days;
  for (const auto& item : list) {
    if (!item.is_object()) throw ProviderError(who + ": unexpected response");
    const json kind = item.contains("SHT_KODU") ? item["SHT_KODU"] : json();
    if (!kind.is_string() || kind.get<std::string>() != "04") continue;
    std::optional<long long> ms = item.contains("SHHE_TARIH") ? whole(item["SHHE_TARIH"]) : std::nullopt;
    if (!ms || *ms == 0) continue;
    double rate = 0;
    if (item.contains("SHHE_NAKIT_TM_ORAN")) {
      const json& r = item["SHHE_NAKIT_TM_ORAN"];
      if (r.is_number() && !r.is_boolean()) rate = r.get<double>();
      else if (r.is_string() && !r.get<std::string>().empty()) {
        std::optional<double> v = as_number(r);
        if (!v) continue;
        rate = *v;
      }
    }
    const double amount = rate / 100;
    if (!(amount > 0) || !std::isfinite(amount)) continue;
    const std::string day = tr_day(*ms);
    days[day] = numfmt::round_half_even(days[day] + amount, 6);
  }
  if (days.empty()) throw NoData(who + ": no cash dividends");
  json out = json::array();
  for (const auto& [day, amount] : days) out.push_back({{"ex_date", day}, {"pay_date", day}, {"amount", amount}});
  return out;
}

namespace detail {
void forget_isy_session(std::function<double()> clock) {
  std::lock_guard<std::mutex> g(isy_mu);
  isy_jar.reset();
  isy_at = 0;
  isy_clock = std::move(clock);
}
}  // namespace detail

}  // namespace providers
