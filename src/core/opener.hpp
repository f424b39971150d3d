// The program's one outgoing HTTP(S) client. Every outgoing call goes through
// open(): it gives up the calling thread's calculation turn before each request
// (redirect follow-ups included), refuses redirects from https to another
// scheme, and drops Authorization when a redirect changes scheme or host:port.
#pragma once

#include <cstddef>
#include <functional>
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
  // The time-out bounds connecting and each wait for more data, not the
  // whole answer: a slow but steady answer is read to its end.
  bool idle_timeout = false;
  // The body exactly as sent: no Accept-Encoding asked for, nothing unpacked.
  bool raw = false;
  // Largest body taken (0: no limit); a longer one fails with NetError kind
  // TooLarge before more than this is held.
  size_t max_body = 0;
  // Called with every redirect target before it is asked; throwing refuses
  // the redirect and the exception reaches the caller unchanged.
  std::function<void(const std::string& url)> check;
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

// What went wrong when no usable answer came.
enum class NetKind {
  Unreachable,     // the name does not resolve, or another failure to reach it
  Refused,         // the connection was refused
  ConnectTimeout,  // connecting took longer than the time-out
  Tls,             // the TLS handshake or the certificate check failed
  Timeout,         // connected, but no (further) data came in time
  Broken,          // the connection was reset or closed mid-answer
  TooLarge,        // the body went past Request::max_body
};

// No answer at all: name lookup, connection, TLS or time-out failure, or a
// body past its limit.
class NetError : public std::runtime_error {
 public:
  explicit NetError(const std::string& msg, NetKind kind = NetKind::Unreachable)
      : std::runtime_error(msg), kind_(kind) {}
  NetKind kind() const { return kind_; }

 private:
  NetKind kind_;
};

// Sends `req` and follows redirects. Throws HttpError or NetError.
Response open(const Request& req);

namespace detail {
// Test hook: trust only the certificates in the PEM file `path` ("" goes back
// to the system's store).
void set_ca_file(const std::string& path);
}  // namespace detail

}  // namespace opener
