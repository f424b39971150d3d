// The program's one outgoing HTTP(S) client. Every outgoing call goes through
// open(): it gives up the calling thread's calculation turn before each request
// (redirect follow-ups included), refuses redirects from https to another
// scheme, and drops Authorization when a redirect changes scheme or host:port.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace opener {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  double timeout = 30.0;  // seconds, for connecting and for the whole answer
};

struct Response {
  int status = 0;
  std::string url;  // the address that finally answered
  Headers headers;  // names in lower case
  std::string body;  // gzip already undone
  std::string header(std::string_view name) const;
};

// An answer with status 400 or above, or a refused redirect (reason
// "redirect away from https refused", status of the redirect).
class HttpError : public std::runtime_error {
 public:
  HttpError(int status, std::string reason, Response resp)
      : std::runtime_error(std::to_string(status) + " " + reason),
        status_(status), reason_(std::move(reason)), resp_(std::move(resp)) {}
  int status() const { return status_; }
  const std::string& reason() const { return reason_; }
  const Response& response() const { return resp_; }

 private:
  int status_;
  std::string reason_;
  Response resp_;
};

// No answer at all: name lookup, connection, TLS or time-out failure.
class NetError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Sends `req` and follows redirects. Throws HttpError or NetError.
Response open(const Request& req);

namespace detail {
// Test hook: trust only the certificates in the PEM file `path` ("" goes back
// to the system's store).
void set_ca_file(const std::string& path);
}  // namespace detail

}  // namespace opener
