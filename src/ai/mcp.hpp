// The AI connector's helper process on standard input and output.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace mcp {

using json = nlohmann::ordered_json;

// Serves the connector until `in` ends, one JSON-RPC message a line in and
// one answer a line out, flushed at once. Throws std::runtime_error when an
// answer cannot be written.
void serve(std::istream& in, std::ostream& out);
// The same on the process's standard streams.
void serve();

// The answer line (without its line feed) for one input line; nothing for a
// blank line or a line that asks for no answer.
std::optional<std::string> answer_line(const std::string& line);

}  // namespace mcp
