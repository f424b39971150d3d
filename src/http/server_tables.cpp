#include "http/server_tables.hpp"

#include "core/regex.hpp"

namespace server {

UndoNotes UNDO;
AskedTimes ASKED;
LastRefresh LAST_REFRESH;

namespace {

const regex::Pattern& internal_pattern() {
  static const regex::Pattern p(R"(^\(internal\)|golden|\btests?\b|code review|harness|\bCI\b|`(?:app|tools|docs)/)",
                         PCRE2_CASELESS);
  return p;
}

const regex::Pattern& who_pattern() {
  static const regex::Pattern p(R"(\s*\((?:[^()]*\b(?:Ilvo|builder|Mac mini|wave \d|approved plan|peer feedback|)"
                         R"(thread|retest|beta test|UI/UX)\b[^()]*)\))",
                         PCRE2_CASELESS);
  return p;
}

const regex::Pattern& named_pattern() {
  static const regex::Pattern p(R"(\bIlvo\b)", 0);
  return p;
}

}  // namespace

bool mem_key(std::string_view key) {
  return key == "ccy" || key == "priv" || key == "ownSkip" || key == "vorn-update-told";
}

bool internal_line(std::string_view line) { return internal_pattern().search(line).has_value(); }

std::string without_who(std::string_view note) { return who_pattern().replace_all(note, ""); }

bool names_person(std::string_view text) { return named_pattern().search(text).has_value(); }

void UndoNotes::note(const std::string& key, double when) {
  std::lock_guard<std::mutex> g(mu_);
  auto it = when_.find(key);
  if (it != when_.end()) {
    for (auto o = order_.lower_bound(it->second); o != order_.end() && o->first == it->second; ++o)
      if (o->second == key) {
        order_.erase(o);
        break;
      }
  }
  when_[key] = when;
  order_.emplace(when, key);
  while (when_.size() > MAX) {
    auto oldest = order_.begin();
    when_.erase(oldest->second);
    order_.erase(oldest);
  }
}

std::optional<double> UndoNotes::find(const std::string& key) const {
  std::lock_guard<std::mutex> g(mu_);
  auto it = when_.find(key);
  if (it == when_.end()) return std::nullopt;
  return it->second;
}

std::optional<double> UndoNotes::take(const std::string& key) {
  std::lock_guard<std::mutex> g(mu_);
  auto it = when_.find(key);
  if (it == when_.end()) return std::nullopt;
  double when = it->second;
  for (auto o = order_.lower_bound(when); o != order_.end() && o->first == when; ++o)
    if (o->second == key) {
      order_.erase(o);
      break;
    }
  when_.erase(it);
  return when;
}

size_t UndoNotes::size() const {
  std::lock_guard<std::mutex> g(mu_);
  return when_.size();
}

std::optional<double> AskedTimes::get(const std::string& name) const {
  std::lock_guard<std::mutex> g(mu_);
  auto it = when_.find(name);
  if (it == when_.end()) return std::nullopt;
  return it->second;
}

void AskedTimes::set(const std::string& name, double when) {
  std::lock_guard<std::mutex> g(mu_);
  when_[name] = when;
}

double LastRefresh::get() const {
  std::lock_guard<std::mutex> g(mu_);
  return when_;
}

void LastRefresh::set(double when) {
  std::lock_guard<std::mutex> g(mu_);
  when_ = when;
}

double monotonic() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace server
