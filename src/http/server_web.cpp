// Page files, the person's appearance and the two page scripts.
#include <fstream>
#include <sstream>

#include "text/i18n.hpp"
#include "http/server.hpp"

namespace server {

namespace {

// Set once (first use, or the test hook before serving); read afterwards.
std::mutex web_mu;
fs::path web_override, icons_override;

fs::path package_folder() {
  std::error_code ec;
  fs::path p = fs::canonical(db::ROOT / "app", ec);
  return ec ? db::ROOT / "app" : p;
}

// `path` collapsed lexically: no "." or empty segments, each ".." taking
// the segment before it (none above the root), no trailing separator.
fs::path collapse(const fs::path& path) {
  fs::path out = path.lexically_normal();
  std::string s = out.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

bool strictly_inside(const fs::path& p, const fs::path& folder) {
  auto a = p.begin(), b = folder.begin();
  for (; b != folder.end(); ++a, ++b)
    if (a == p.end() || *a != *b) return false;
  return a != p.end();
}

// A saved choice among `allowed`: `missing` when the row is absent or empty,
// `fallback` when it cannot be read or is not allowed.
std::string saved_choice(const char* key, const char* missing, const std::vector<std::string>& allowed,
                         const std::string& fallback) {
  try {
    db::Conn conn = db::connect();
    std::optional<std::string> raw = db::get_setting(conn, key);
    std::string text = raw && !raw->empty() ? *raw : std::string("\"") + missing + "\"";
    json v = json::parse(text);
    if (v.is_string())
      for (const auto& a : allowed)
        if (v.get<std::string>() == a) return a;
    return fallback;
  } catch (const std::exception&) {
    return fallback;
  }
}

}  // namespace

fs::path web_folder() {
  std::lock_guard<std::mutex> g(web_mu);
  if (!web_override.empty()) return web_override;
  static const fs::path web = package_folder() / "web";
  return web;
}

fs::path icons_file() {
  std::lock_guard<std::mutex> g(web_mu);
  if (!icons_override.empty()) return icons_override;
  static const fs::path icons = package_folder() / "data" / "icons.json";
  return icons;
}

std::optional<fs::path> web_file(std::string_view path) {
  std::string rel;
  if (path.empty() || path == "/") {
    rel = "index.html";
  } else {
    size_t first = path.find_first_not_of('/');
    rel = first == std::string_view::npos ? std::string() : std::string(path.substr(first));
  }
  if (rel.find('\0') != std::string::npos) return std::nullopt;
  fs::path folder = web_folder();
  fs::path p = collapse(folder / rel);
  if (!strictly_inside(p, folder)) return std::nullopt;
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return std::nullopt;
  return p;
}

std::string theme() { return saved_choice("theme", "system", THEMES, "dark"); }

std::string light_style() { return saved_choice("light_style", "classic", LIGHT_STYLES, "classic"); }

std::string page_lang(std::optional<std::string_view> accept) {
  try {
    db::Conn conn = db::connect();
    return i18n::use(i18n::resolve(conn, accept.value_or("")));
  } catch (const std::exception&) {
    return i18n::DEFAULT;
  }
}

std::string themed(std::string_view page, std::optional<std::string_view> accept) {
  static constexpr std::string_view marker = "<html lang=\"en\">";
  std::string lang = page_lang(accept);
  std::string th = theme();
  std::string light = light_style();
  std::string out(page);
  size_t at = out.find(marker);
  if (at != std::string::npos)
    out.replace(at, marker.size(),
                "<html lang=\"" + lang + "\" data-theme=\"" + th + "\" data-light=\"" + light + "\">");
  return out;
}

std::string icons_script() {
  std::optional<std::string> read = db::read_file(icons_file());
  if (!read) throw std::runtime_error("cannot read " + icons_file().string());
  const std::string& text = *read;
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) throw std::runtime_error("icons file starts with a byte-order mark");
  json doc = json::parse(text);
  json out = json::object();
  for (const auto& [name, entry] : doc.at("icons").items()) out[name] = entry.at("d");
  return "window.VORN_ICONS=" + out.dump(-1, ' ', true) + ";";
}

std::string i18n_script(std::optional<std::string_view> accept) {
  std::string js = i18n::page_data(page_lang(accept)).dump(-1, ' ', false, json::error_handler_t::replace);
  std::string safe;
  safe.reserve(js.size());
  for (size_t i = 0; i < js.size(); ++i) {
    safe += js[i];
    if (js[i] == '<' && i + 1 < js.size() && js[i + 1] == '/') safe += '\\';
  }
  return "window.VORN_I18N=" + safe + ";";
}

namespace detail {

void set_web(const fs::path& web, const fs::path& icons) {
  std::lock_guard<std::mutex> g(web_mu);
  web_override = web;
  icons_override = icons;
}

}  // namespace detail

}  // namespace server
