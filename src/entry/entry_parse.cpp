// The typed-line reader: one line in English or Turkish into an entry.
#include <algorithm>

#include "entry/entry.hpp"
#include "ledger/accounts.hpp"
#include "text/i18n.hpp"
#include "text/numfmt.hpp"

namespace entry {

namespace {

constexpr std::array<std::string_view, 3> FEE_WORDS = {"fee", "komisyon", "masraf"};
constexpr std::array<std::string_view, 7> AT_WORDS = {"@", "at", "x", "fiyat", "price", "rate", "kur"};
// Words that join a line's parts and name nothing ("at 180 on 2025-03-03",
// "10 adet").
constexpr std::array<std::string_view, 7> FILLER = {"on", "adet", "tane", "lot", "shares", "pcs", "tarihinde"};
struct Filter {
  std::string_view type;
  std::vector<std::string> only, markets;
};
const std::array<Filter, 6>& filters() {
  static const std::array<Filter, 6> table = {{{"Reward", {"sec"}, {"CR"}},
                                               {"Dividend", {"sec"}, {"TR", "US", "EB"}},
                                               {"Interest", {"acct"}, {}},
                                               {"Deposit", {"acct", "kind"}, {}},
                                               {"Withdrawal", {"acct"}, {}},
                                               {"Fee", {"sec", "acct"}, {}}}};
  return table;
}

const std::vector<std::string>& need_of(std::string_view type) {
  static const std::map<std::string, std::vector<std::string>, std::less<>> NEED = {
      {"Buy", {"asset", "qty", "price"}},        {"Sell", {"asset", "qty", "price"}},
      {"Reward", {"asset", "qty", "price"}},     {"Dividend", {"asset", "gross"}},
      {"Interest", {"asset", "gross"}},          {"Deposit", {"asset", "amount"}},
      {"Withdrawal", {"asset", "amount"}},       {"Fee", {"amount"}},
      {"Transfer", {"asset", "to", "amount"}},   {"Exchange", {"asset", "to", "amount", "received"}}};
  static const std::vector<std::string> none;
  auto it = NEED.find(type);
  return it == NEED.end() ? none : it->second;
}

template <size_t N>
bool among(const std::array<std::string_view, N>& list, std::string_view w) {
  return std::find(list.begin(), list.end(), w) != list.end();
}

std::vector<std::string> tokens(std::string_view text) {
  std::string s;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '@') {
      s += " @ ";
      ++i;
    } else if (text.compare(i, 2, "\xC3\x97") == 0) {  // ×
      s += " x ";
      i += 2;
    } else {
      s += text[i++];
    }
  }
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    auto [c, len] = i18n::utf8_at(s, i);
    if (i18n::is_space(c)) {
      i += len;
      continue;
    }
    size_t j = i;
    while (j < s.size()) {
      auto [c2, len2] = i18n::utf8_at(s, j);
      if (i18n::is_space(c2)) break;
      j += len2;
    }
    std::string tok = s.substr(i, j - i);
    // A Turkish suffix after an apostrophe ("TL'den", "THYAO'nun") is no
    // part of the word it follows.
    for (std::string_view mark : {"'", "\xE2\x80\x99"})
      if (size_t at = tok.find(mark); at != std::string::npos && at > 0) tok.erase(at);
    out.push_back(std::move(tok));
    i = j;
  }
  return out;
}

bool digits_only(std::string_view s, size_t most) {
  return !s.empty() && s.size() <= most && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A day written over two or three words ("3 March 2025", "March 3, 2025",
// "3 Mart"): the day and how many words it took, or nullopt.
std::optional<std::pair<std::string, size_t>> day_in_words(const std::vector<std::string>& toks, size_t i,
                                                           checks::Day today) {
  if (i + 1 >= toks.size()) return std::nullopt;
  auto bare = [](std::string w) {
    while (!w.empty() && (w.back() == ',' || w.back() == '.')) w.pop_back();
    return w;
  };
  std::string a = bare(toks[i]), b = bare(toks[i + 1]);
  std::string d, m;
  if (digits_only(a, 2) && detail::month(detail::fold(b))) d = a, m = b;
  else if (detail::month(detail::fold(a)) && digits_only(b, 2)) d = b, m = a;
  else return std::nullopt;
  if (i + 2 < toks.size() && digits_only(bare(toks[i + 2]), 4) && bare(toks[i + 2]).size() == 4)
    if (auto day = detail::day(d + "-" + m + "-" + bare(toks[i + 2]), today)) return std::pair{*day, size_t{3}};
  if (auto day = detail::day(d + "-" + m, today)) return std::pair{*day, size_t{2}};
  return std::nullopt;
}

bool is_acct(const json& item) { return item.is_object() && item.value("k", "") == "acct"; }
bool valued(const json& item) {
  std::string t = item.value("type", "");
  return std::find(accounts::VALUED.begin(), accounts::VALUED.end(), t) != accounts::VALUED.end();
}

}  // namespace

json parse(db::Conn& conn, std::string_view text, std::optional<checks::Day> today_in) {
  checks::Day today = today_in.value_or(checks::today());
  std::vector<std::string> toks = tokens(text);
  std::optional<std::string> type, date, currency, cur_token;
  std::vector<std::pair<double, bool>> numbers;
  std::vector<std::string> words;
  bool mark = false, fee_phrase = false;
  std::optional<double> fee;
  const auto& verbs = verb_of();

  for (size_t i = 0; i < toks.size(); ++i) {
    const std::string& tok = toks[i];
    std::string f = detail::fold(tok);
    // A verb opens the line, or (two letters at least, so that "brk b"
    // stays a code) comes later, as Turkish puts it last.
    if (!type && ((numbers.empty() && words.empty()) || f.size() > 1)) {
      auto v = verbs.find(f);
      if (v != verbs.end()) {
        type = v->second;
        continue;
      }
    }
    if (among(FILLER, f)) continue;
    if (auto d = day_in_words(toks, i, today)) {
      date = d->first;
      i += d->second - 1;
      continue;
    }
    if (among(FEE_WORDS, f) && type && i + 1 < toks.size()) {
      if (auto n = read_number(toks[i + 1])) {
        fee = *n;
        fee_phrase = true;
        ++i;
        continue;
      }
    }
    if (among(AT_WORDS, f)) {
      mark = true;
      continue;
    }
    bool cur_word = false;
    for (const auto& [w, code] : CUR_WORDS)
      if (f == w && !currency) {
        currency = std::string(code);
        cur_token = tok;
        cur_word = true;
      }
    if (cur_word) continue;
    if (auto d = detail::day(tok, today)) {
      date = *d;
      continue;
    }
    if (auto n = read_number(tok)) {
      numbers.emplace_back(*n, mark);
      mark = false;
      continue;
    }
    words.push_back(tok);
  }

  if (!type && numbers.empty()) return json::object();
  // A currency word beside other words may be part of an account's name
  // ("usd savings"); never of a security's.
  const bool acct_type = type && (*type == "Deposit" || *type == "Withdrawal" || *type == "Interest");
  if (currency && (acct_type || (!type && !words.empty()))) {
    std::string rest;
    for (const auto& w : words) rest += (rest.empty() ? "" : " ") + w;
    bool sec = false;
    if (!type)
      for (const auto& it : search(conn, rest, 1)) sec = it.value("k", "") == "sec";
    if (!sec) {
      words.insert(words.begin(), *cur_token);
      currency.reset();
    }
  }
  std::string q;
  for (const auto& w : words) q += (q.empty() ? "" : " ") + w;

  json out = {{"type", type ? json(*type) : json(nullptr)},
              {"asset", nullptr},
              {"to", nullptr},
              {"date", date ? json(*date) : json(nullptr)}};
  auto num = [&](size_t i) -> std::optional<double> {
    return i < numbers.size() ? std::optional<double>(numbers[i].first) : std::nullopt;
  };

  bool move = type && (*type == "Transfer" || *type == "Exchange");
  if (move || (!type && currency && q.empty())) {
    if (!type) type = "Exchange";
    out["type"] = *type;
    std::vector<json> cands;
    if (!q.empty()) {
      for (auto& it : search(conn, q, 6, {"acct"}))
        if (is_acct(it) && it.value("group", "") != "METAL" && !valued(it)) cands.push_back(std::move(it));
    } else if (currency) {
      std::vector<json> cash, rest;
      for (auto& it : search(conn, "", 40, {"acct"}))
        if (is_acct(it) && it.value("currency", json()) == *currency && it.value("group", "") != "METAL" &&
            !valued(it))
          (it.value("group", "") == "CASH" ? cash : rest).push_back(std::move(it));
      cands = std::move(cash);
      for (auto& it : rest) cands.push_back(std::move(it));
    }
    if (!cands.empty()) out["asset"] = cands.front();
    if (*type == "Exchange" && !cands.empty()) {
      std::string other = cands.front().value("currency", json()) == "TRY" ? "USD" : "TRY";
      for (auto& it : search(conn, "", 40, {"acct"}))
        if (is_acct(it) && it.value("currency", json()) == other && it.value("group", "") == "CASH" && !valued(it)) {
          out["to"] = it;
          break;
        }
    }
    if (auto a = num(0)) out["amount"] = *a;
    if (*type == "Exchange" && numbers.size() > 1) {
      out["received"] = numbers[1].second ? numfmt::round_half_even(numbers[0].first * numbers[1].first, 2)
                                          : numbers[1].first;
    }
  } else {
    json asset = nullptr;
    if (!q.empty()) {
      std::vector<std::string> only, markets;
      if (type)
        for (const auto& f : filters())
          if (f.type == *type) only = f.only, markets = f.markets;
      auto found = search(conn, q, 6, only, markets);
      if (!found.empty()) asset = found.front();
    }
    if (asset.is_null() && !q.empty() && (!type || *type == "Buy" || *type == "Sell")) {
      std::string code = q;
      std::erase(code, ' ');
      code = std::string(i18n::strip(code));
      for (auto& c : code) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      asset = {{"k", "sec"}, {"market", nullptr}, {"ticker", code}, {"chip", nullptr}, {"unknown", true}};
    }
    out["asset"] = asset;
    bool obj = asset.is_object();
    std::string k = obj ? asset.value("k", "") : "", grp = obj ? asset.value("group", "") : "";
    if (!type) type = obj && k != "sec" && grp != "METAL" ? "Deposit" : "Buy";
    if (obj && grp == "METAL") {
      if (*type == "Deposit") type = "Buy";
      else if (*type == "Withdrawal") type = "Sell";
    }
    out["type"] = *type;
    bool metal = obj && k != "sec" && grp == "METAL";
    if (*type == "Buy" || *type == "Sell" || *type == "Reward") {
      if (auto a = num(0)) out["qty"] = *a;
      if (auto a = num(1)) out["price"] = *a;
      if (!fee_phrase) fee = num(2);
      if (fee && !metal) out["fee"] = *fee;
    } else if (*type == "Dividend" || *type == "Interest") {
      if (auto a = num(0)) out["gross"] = *a;
      if (auto a = num(1)) out["withholding"] = *a;
    } else if (*type == "Deposit" || *type == "Withdrawal" || *type == "Fee") {
      if (auto a = num(0)) out["amount"] = *a;
    }
    if (*type == "Fee" && currency) out["currency"] = *currency;
  }

  json missing = json::array();
  for (const auto& key : need_of(out["type"].get<std::string>())) {
    auto it = out.find(key);
    if (it == out.end() || it->is_null() || (it->is_string() && it->get<std::string>().empty())) missing.push_back(key);
  }
  out["missing"] = missing;
  return out;
}

}  // namespace entry
