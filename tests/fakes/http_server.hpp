// A small threaded HTTP server on 127.0.0.1 for tests of outgoing calls. With
// a TLS identity it speaks HTTPS and plain HTTP on the same port, told apart
// by the first byte a client sends. One request per connection.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace fakes {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Received {
  bool tls = false;
  std::string method;
  std::string target;
  Headers headers;  // names in lower case
  std::string body;
  // The first header of that name (any letter case), or "" when absent.
  std::string header(std::string_view name) const;
  bool has(std::string_view name) const;
};

// More of the body, sent after a pause.
struct Piece {
  int wait_ms = 0;
  std::string data;
};

struct Reply {
  Reply() = default;
  Reply(int status, Headers headers = {}, std::string body = "", std::vector<Piece> pieces = {},
        int delay_ms = 0, bool hang_up = false)
      : status(status), headers(std::move(headers)), body(std::move(body)),
        pieces(std::move(pieces)), delay_ms(delay_ms), hang_up(hang_up) {}
  int status = 200;
  Headers headers;
  std::string body;
  // Sent after `body`, each after its pause; Content-Length counts them.
  std::vector<Piece> pieces;
  // Pause before anything of the answer is sent.
  int delay_ms = 0;
  // Close the connection without answering.
  bool hang_up = false;
};

using Handler = std::function<Reply(const Received&)>;

// A self-signed certificate for "localhost" and 127.0.0.1 with its key, made
// afresh with OpenSSL.
class TlsIdentity {
 public:
  TlsIdentity();
  ~TlsIdentity();
  TlsIdentity(const TlsIdentity&) = delete;
  TlsIdentity& operator=(const TlsIdentity&) = delete;
  // The certificate as PEM text, for a client to trust.
  std::string cert_pem() const;
  SSL_CTX* ctx() const { return ctx_; }

 private:
  EVP_PKEY* key_ = nullptr;
  X509* cert_ = nullptr;
  SSL_CTX* ctx_ = nullptr;
};

class HttpServer {
 public:
  // Serves every request with `handler` on its own thread. `tls` (optional,
  // must outlive the server) also lets clients speak HTTPS on the port.
  explicit HttpServer(Handler handler, const TlsIdentity* tls = nullptr);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  int port() const { return port_; }
  // "scheme://host:port" + path.
  std::string url(std::string_view scheme, std::string_view path = "/",
                  std::string_view host = "127.0.0.1") const;
  // Every request received so far, in order of arrival.
  std::vector<Received> requests() const;

 private:
  void accept_loop();
  void serve(int fd);

  Handler handler_;
  const TlsIdentity* tls_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mu_;  // guards workers_ and got_
  std::vector<std::thread> workers_;
  std::vector<Received> got_;
};

// `text` packed with gzip.
std::string gzip(std::string_view text);

}  // namespace fakes
