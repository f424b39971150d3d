#include "fakes/http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cctype>
#include <chrono>
#include <stdexcept>

namespace fakes {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

[[noreturn]] void ssl_fail(const char* what) {
  unsigned long e = ERR_get_error();
  char buf[256] = {0};
  ERR_error_string_n(e, buf, sizeof buf);
  throw std::runtime_error(std::string(what) + ": " + buf);
}

// Plain socket or TLS session, whichever the client chose.
class Stream {
 public:
  Stream(int fd, SSL_CTX* ctx) : fd_(fd) {
    if (!ctx) return;
    unsigned char first = 0;
    if (recv(fd, &first, 1, MSG_PEEK) == 1 && first == 0x16) {
      ssl_ = SSL_new(ctx);
      SSL_set_fd(ssl_, fd);
      if (SSL_accept(ssl_) != 1) ok_ = false;
    }
  }
  ~Stream() {
    if (ssl_) {
      if (ok_) SSL_shutdown(ssl_);
      SSL_free(ssl_);
    }
  }
  bool ok() const { return ok_; }
  bool tls() const { return ssl_ != nullptr; }
  long read(char* buf, size_t n) {
    if (ssl_) return SSL_read(ssl_, buf, static_cast<int>(n));
    return ::recv(fd_, buf, n, 0);
  }
  bool write(std::string_view s) {
    while (!s.empty()) {
      long n = ssl_ ? SSL_write(ssl_, s.data(), static_cast<int>(s.size()))
                    : ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      s.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

 private:
  int fd_;
  SSL* ssl_ = nullptr;
  bool ok_ = true;
};

const char* reason_of(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 429:
      return "Too Many Requests";
    case 503:
      return "Service Unavailable";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

}  // namespace

std::string Received::header(std::string_view name) const {
  std::string want = lower(name);
  for (const auto& [k, v] : headers)
    if (k == want) return v;
  return "";
}

bool Received::has(std::string_view name) const {
  std::string want = lower(name);
  for (const auto& h : headers)
    if (h.first == want) return true;
  return false;
}

// ---- TLS identity ---------------------------------------------------------

TlsIdentity::TlsIdentity() {
  key_ = EVP_EC_gen("P-256");
  if (!key_) ssl_fail("key");
  cert_ = X509_new();
  X509_set_version(cert_, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert_), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert_), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert_), 24 * 3600);
  X509_set_pubkey(cert_, key_);
  X509_NAME* name = X509_get_subject_name(cert_);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_set_issuer_name(cert_, name);
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, cert_, cert_, nullptr, nullptr, 0);
  for (auto [nid, value] : {std::pair{NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1"},
                            std::pair{NID_basic_constraints, "critical,CA:TRUE"},
                            std::pair{NID_key_usage, "critical,digitalSignature,keyCertSign"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
    if (!ext) ssl_fail("certificate extension");
    X509_add_ext(cert_, ext, -1);
    X509_EXTENSION_free(ext);
  }
  if (!X509_sign(cert_, key_, EVP_sha256())) ssl_fail("sign");
  ctx_ = SSL_CTX_new(TLS_server_method());
  if (!ctx_ || SSL_CTX_use_certificate(ctx_, cert_) != 1 || SSL_CTX_use_PrivateKey(ctx_, key_) != 1)
    ssl_fail("server context");
}

TlsIdentity::~TlsIdentity() {
  SSL_CTX_free(ctx_);
  X509_free(cert_);
  EVP_PKEY_free(key_);
}

std::string TlsIdentity::cert_pem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert_);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(n));
  BIO_free(bio);
  return out;
}

// ---- Server ---------------------------------------------------------------

HttpServer::HttpServer(Handler handler, const TlsIdentity* tls)
    : handler_(std::move(handler)), tls_(tls) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket");
  int one = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 64) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("bind");
  }
  socklen_t len = sizeof addr;
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

HttpServer::~HttpServer() {
  stopping_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  acceptor_.join();
  ::close(listen_fd_);
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> g(mu_);
    workers.swap(workers_);
  }
  for (auto& t : workers) t.join();
}

std::string HttpServer::url(std::string_view scheme, std::string_view path,
                            std::string_view host) const {
  return std::string(scheme) + "://" + std::string(host) + ":" + std::to_string(port_) +
         std::string(path);
}

std::vector<Received> HttpServer::requests() const {
  std::lock_guard<std::mutex> g(mu_);
  return got_;
}

void HttpServer::accept_loop() {
  while (!stopping_) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) return;
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    std::lock_guard<std::mutex> g(mu_);
    workers_.emplace_back([this, fd] {
      serve(fd);
      ::close(fd);
    });
  }
}

void HttpServer::serve(int fd) {
  Stream s(fd, tls_ ? tls_->ctx() : nullptr);
  if (!s.ok()) return;
  std::string buf;
  char chunk[4096];
  size_t end;
  while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
    long n = s.read(chunk, sizeof chunk);
    if (n <= 0) return;
    buf.append(chunk, static_cast<size_t>(n));
  }
  Received r;
  r.tls = s.tls();
  std::string_view head(buf.data(), end);
  size_t eol = head.find("\r\n");
  std::string_view first = head.substr(0, eol);
  size_t a = first.find(' '), b = first.rfind(' ');
  if (a == std::string_view::npos || b == a) return;
  r.method = std::string(first.substr(0, a));
  r.target = std::string(first.substr(a + 1, b - a - 1));
  size_t pos = eol == std::string_view::npos ? head.size() : eol + 2;
  while (pos < head.size()) {
    size_t next = head.find("\r\n", pos);
    if (next == std::string_view::npos) next = head.size();
    std::string_view line = head.substr(pos, next - pos);
    size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string_view v = line.substr(colon + 1);
      while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
      r.headers.emplace_back(lower(line.substr(0, colon)), std::string(v));
    }
    pos = next + 2;
  }
  r.body = buf.substr(end + 4);
  size_t want = r.has("content-length") ? std::stoul(r.header("content-length")) : 0;
  while (r.body.size() < want) {
    long n = s.read(chunk, sizeof chunk);
    if (n <= 0) return;
    r.body.append(chunk, static_cast<size_t>(n));
  }
  {
    std::lock_guard<std::mutex> g(mu_);
    got_.push_back(r);
  }
  Reply reply = handler_(r);
  if (reply.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(reply.delay_ms));
  if (reply.hang_up) return;
  size_t length = reply.body.size();
  for (const auto& p : reply.pieces) length += p.data.size();
  std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason_of(reply.status) +
                    "\r\nContent-Length: " + std::to_string(length) +
                    "\r\nConnection: close\r\n";
  for (const auto& [k, v] : reply.headers) out += k + ": " + v + "\r\n";
  out += "\r\n";
  if (r.method != "HEAD") out += reply.body;
  if (!s.write(out) || r.method == "HEAD") return;
  for (const auto& p : reply.pieces) {
    std::this_thread::sleep_for(std::chrono::milliseconds(p.wait_ms));
    if (!s.write(p.data)) return;
  }
}

std::string gzip(std::string_view text) {
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  std::string out(deflateBound(&z, text.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&z, Z_FINISH);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(z.total_out);
  return out;
}

}  // namespace fakes
