// A raw-socket HTTP client for the server tests: sends exact bytes and reads
// exact bytes back.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

namespace testclient {

struct Response {
  std::string status_line;
  int status = 0;
  std::string head;  // status line and header lines, as sent
  std::string body;
  // The first header of that name (exact letter case of the name as given
  // in lower case); "" when absent.
  std::string header(std::string_view name) const {
    std::string lname(name);
    for (auto& c : lname) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    size_t pos = head.find("\r\n");
    while (pos != std::string::npos && pos + 2 < head.size()) {
      size_t end = head.find("\r\n", pos + 2);
      std::string line = head.substr(pos + 2, end - pos - 2);
      size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string n = line.substr(0, colon);
        for (auto& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (n == lname) return line.substr(colon + 2);
      }
      pos = end;
    }
    return "";
  }
  // How often a header of that exact name occurs.
  int count(std::string_view name) const {
    int n = 0;
    std::string key = "\r\n" + std::string(name) + ": ";
    for (size_t p = head.find(key); p != std::string::npos; p = head.find(key, p + 1)) ++n;
    return n;
  }
};

class Client {
 public:
  explicit Client(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
      throw std::runtime_error("connect failed");
  }
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  void send(std::string_view data) {
    while (!data.empty()) {
      ssize_t r = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (r <= 0) return;  // the server may have closed early; the answer tells
      data.remove_prefix(static_cast<size_t>(r));
    }
  }
  void shut_write() { ::shutdown(fd_, SHUT_WR); }

  // Everything until the server closes the connection (or `secs` pass).
  std::string read_all(double secs = 10) {
    std::string out;
    auto until = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(secs));
    for (;;) {
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      until - std::chrono::steady_clock::now())
                                      .count());
      if (left <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, left) <= 0) break;
      char buf[65536];
      ssize_t r = ::recv(fd_, buf, sizeof buf, 0);
      if (r <= 0) {
        closed_ = true;
        break;
      }
      out.append(buf, static_cast<size_t>(r));
    }
    return out;
  }
  bool closed() const { return closed_; }

  // True when the server has closed the connection within `secs`.
  bool wait_closed(double secs) {
    read_all(secs);
    return closed_;
  }

  // One answer framed by its Content-Length (or by the connection's end).
  Response read_response(double secs = 10) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(secs));
    while (buf_.find("\r\n\r\n") == std::string::npos && more(until)) {
    }
    size_t end = buf_.find("\r\n\r\n");
    if (end == std::string::npos) throw std::runtime_error("no answer head: " + buf_);
    Response r;
    r.head = buf_.substr(0, end);
    buf_.erase(0, end + 4);
    r.status_line = r.head.substr(0, r.head.find("\r\n"));
    if (r.status_line.size() > 12) r.status = std::stoi(r.status_line.substr(9, 3));
    std::string cl = r.header("Content-Length");
    if (!cl.empty()) {
      size_t n = std::stoul(cl);
      while (buf_.size() < n && more(until)) {
      }
      r.body = buf_.substr(0, n);
      buf_.erase(0, std::min(n, buf_.size()));
    } else if (r.status != 304) {
      while (more(until)) {
      }
      r.body = buf_;
      buf_.clear();
    }
    return r;
  }

 private:
  bool more(std::chrono::steady_clock::time_point until) {
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now())
            .count());
    if (left <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, left) <= 0) return false;
    char tmp[65536];
    ssize_t r = ::recv(fd_, tmp, sizeof tmp, 0);
    if (r <= 0) {
      closed_ = true;
      return false;
    }
    buf_.append(tmp, static_cast<size_t>(r));
    return true;
  }

  int fd_ = -1;
  bool closed_ = false;
  std::string buf_;
};

// Sends `request` on a new connection and reads everything until the server
// closes it.
inline std::string exchange(int port, std::string_view request, double secs = 10) {
  Client c(port);
  c.send(request);
  return c.read_all(secs);
}

}  // namespace testclient
