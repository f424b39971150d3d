#include "core/regex.hpp"

#include <memory>
#include <stdexcept>

namespace regex {

namespace {

using MatchData = std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)>;

size_t next_char(std::string_view s, size_t i) {
  ++i;
  while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  return i;
}

}  // namespace

std::string Match::group(std::string_view s, size_t g) const {
  if (!took_part(g)) return {};
  return std::string(s.substr(spans[g].first, spans[g].second - spans[g].first));
}

Pattern::Pattern(std::string_view text, uint32_t flags) {
  std::unique_ptr<pcre2_compile_context, decltype(&pcre2_compile_context_free)> cc(
      pcre2_compile_context_create(nullptr), pcre2_compile_context_free);
  if (!cc) throw std::bad_alloc();
  pcre2_set_newline(cc.get(), PCRE2_NEWLINE_LF);
  int err = 0;
  PCRE2_SIZE off = 0;
  code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), flags | PCRE2_UTF | PCRE2_UCP,
                        &err, &off, cc.get());
  if (!code_) {
    PCRE2_UCHAR msg[256];
    pcre2_get_error_message(err, msg, sizeof msg);
    throw std::logic_error("bad pattern " + std::string(text) + ": " + reinterpret_cast<char*>(msg));
  }
}

Pattern::~Pattern() { pcre2_code_free(code_); }

std::optional<Match> Pattern::search(std::string_view s, size_t from) const {
  MatchData md(pcre2_match_data_create_from_pattern(code_, nullptr), pcre2_match_data_free);
  if (!md) throw std::bad_alloc();
  int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(s.data()), s.size(), from, 0, md.get(), nullptr);
  if (rc < 0) return std::nullopt;
  uint32_t n = pcre2_get_ovector_count(md.get());
  PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
  Match m;
  m.spans.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    if (ov[2 * i] == PCRE2_UNSET) m.spans.emplace_back(std::string::npos, std::string::npos);
    else m.spans.emplace_back(ov[2 * i], ov[2 * i + 1]);
  }
  return m;
}

std::vector<Match> Pattern::all(std::string_view s) const {
  std::vector<Match> out;
  size_t from = 0;
  while (from <= s.size()) {
    auto m = search(s, from);
    if (!m) break;
    from = m->end() > m->start() ? m->end() : next_char(s, m->end());
    out.push_back(std::move(*m));
  }
  return out;
}

std::string Pattern::replace_all(std::string_view s, std::string_view repl) const {
  uint32_t opts = PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_UNSET_EMPTY | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH;
  std::string out(s.size() + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    PCRE2_SIZE len = out.size();
    int rc = pcre2_substitute(code_, reinterpret_cast<PCRE2_SPTR>(s.data()), s.size(), 0, opts, nullptr, nullptr,
                              reinterpret_cast<PCRE2_SPTR>(repl.data()), repl.size(),
                              reinterpret_cast<PCRE2_UCHAR*>(out.data()), &len);
    if (rc >= 0) {
      out.resize(len);
      return out;
    }
    if (rc != PCRE2_ERROR_NOMEMORY) break;
    out.assign(len, '\0');
  }
  return std::string(s);
}

std::vector<std::string> Pattern::split(std::string_view s) const {
  std::vector<std::string> out;
  size_t last = 0;
  for (const Match& m : all(s)) {
    if (m.end() == m.start()) continue;
    out.emplace_back(s.substr(last, m.start() - last));
    last = m.end();
  }
  out.emplace_back(s.substr(last));
  return out;
}

}  // namespace regex
