#include "ai/mcp.hpp"

#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>

#include "core/db.hpp"
#include "text/i18n.hpp"

namespace mcp {

namespace {

constexpr int PARSE_ERROR = -32700;
constexpr int INVALID_REQUEST = -32600;
// JSON-RPC leaves -32000 and below to the server for its own errors.
constexpr int NOT_AVAILABLE = -32000;

// An error answer's line: ", " and ": " between items, the message's letters
// beyond ASCII as themselves.
std::string error(const json& id, int code, const std::string& message) {
  return R"({"jsonrpc": "2.0", "id": )" + db::json_text(id) + R"(, "error": {"code": )" + std::to_string(code) +
         R"(, "message": )" + json(message).dump(-1, ' ', false, json::error_handler_t::replace) + "}}";
}

// The answer to one message: none for a notification (no id, or id null).
// The connector's tools are not built yet, so every request is told so
// plainly rather than left waiting.
std::optional<std::string> answer(const json& msg) {
  auto id = msg.find("id");
  if (id == msg.end() || id->is_null()) return std::nullopt;
  return error(*id, NOT_AVAILABLE, i18n::t("The Vorn AI connector is not available in this version yet."));
}

bool blank(const std::string& line) { return line.find_first_not_of(" \t\r\n\v\f") == std::string::npos; }

}  // namespace

std::optional<std::string> answer_line(const std::string& line) {
  if (blank(line)) return std::nullopt;
  json msg = json::parse(line, nullptr, false);
  if (msg.is_discarded()) return error(nullptr, PARSE_ERROR, "Parse error");
  if (msg.is_object()) return answer(msg);
  if (msg.is_array()) {
    std::string answers;
    for (const auto& m : msg) {
      if (!m.is_object()) continue;
      if (auto a = answer(m)) answers += (answers.empty() ? "" : ", ") + *a;
    }
    if (answers.empty()) return std::nullopt;
    return "[" + answers + "]";
  }
  return error(nullptr, INVALID_REQUEST, "Invalid request");
}

void serve(std::istream& in, std::ostream& out) {
  // The helper speaks the language the program was in when the AI app was
  // connected.
  const char* lang = std::getenv("VORN_LANG");
  i18n::use(lang ? lang : i18n::DEFAULT);
  std::string line;
  while (std::getline(in, line)) {
    auto a = answer_line(line);
    if (!a) continue;
    out << *a << '\n' << std::flush;
    if (!out) throw std::runtime_error("the AI app's end of the connection is closed");
  }
}

void serve() { serve(std::cin, std::cout); }

}  // namespace mcp
