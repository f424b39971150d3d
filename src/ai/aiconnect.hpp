// The AI connector: which AI applications may ask the program questions and
// the answers they get. What the server's door needs of it.
#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/db.hpp"

namespace aiconnect {

using json = nlohmann::ordered_json;

// The connector refusing an AI application's question: the sentence for the
// person, a short code and the HTTP status. Not a refusal of the request
// pipeline's kind.
class Refused : public std::runtime_error {
 public:
  Refused(const std::string& msg, std::string code, int status = 403)
      : std::runtime_error(msg), code_(std::move(code)), status_(status) {}
  const std::string& code() const { return code_; }
  int status() const { return status_; }

 private:
  std::string code_;
  int status_;
};

// The connected application that `key` belongs to; Refused "no_key" (401),
// "off" (403) or "too_many" (429).
json check(std::string_view key);
// The hello's proofs for nonce `n` on `port`; nullopt while the connector is
// off or for a nonce it does not take.
std::optional<std::vector<std::string>> proofs(std::string_view n, int port);
// The answer to `tool` with `args` for `app`; Refused "unknown_tool" (404)
// for a name it does not know.
json answer(db::Conn& conn, const json& app, std::string_view tool,
            const std::map<std::string, std::string>& args);

}  // namespace aiconnect
