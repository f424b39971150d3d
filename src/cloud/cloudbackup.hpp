// Client of the maker's account server. For now only the one helper every
// account-server call goes through, and the signed-in account's token.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/checks.hpp"
#include "core/db.hpp"
#include "core/opener.hpp"

namespace cloudbackup {

using json = nlohmann::ordered_json;

// A failed account-server call, with the sentence shown to the person. A
// refusal that names the server's code answers "server_" + that code, any
// other one "invalid".
class BackupError : public checks::Refusal {
 public:
  explicit BackupError(const std::string& msg, std::string server_code = "")
      : checks::Refusal(msg, 400, server_code.empty() ? "invalid" : "server_" + server_code),
        server_code_(std::move(server_code)) {}
  // The server's own short code; empty when it gave none.
  const std::string& server_code() const { return server_code_; }

 private:
  std::string server_code_;
};

// The base address of the account server, without a trailing "/"; empty
// while none is configured. Set at start before threads run; any thread reads.
void set_server_url(std::string url);
std::string server_url();

// The signed-in account's bearer token (setting server_token, blanks
// trimmed); empty when nobody is signed in.
std::string token(db::Conn& conn);

// One request to the account server at `path`. A `json_body` goes as JSON,
// otherwise `data` as octet-stream; with `auth` the token goes as a Bearer
// authorization. Gives the answer's body. Raises BackupError when no server
// is configured, when `auth` is asked and nobody is signed in, when the server
// cannot be reached, and with the server's message when it refuses.
// Call it with no write transaction open: it waits on the network.
std::string call(db::Conn& conn, std::string_view path, std::string_view method = "GET",
                 const std::optional<std::string>& data = std::nullopt,
                 const std::optional<json>& json_body = std::nullopt, double timeout = 120,
                 bool auth = true, const opener::Headers& headers = {});

// Sends the fields `body` gives to the account's profile (POST
// /v1/account/profile, 5 s) while signed in; nothing otherwise. Best effort:
// any failure, building the body included, is dropped and nothing is retried.
// Call it with no write transaction open.
void push_profile(db::Conn& conn, const std::function<json()>& body);

}  // namespace cloudbackup
