#include "http/httpd.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <iostream>
#include <system_error>

namespace httpd {

namespace {

[[noreturn]] void fail_io(int err, const char* what) {
  if (err == EAGAIN || err == EWOULDBLOCK) throw Timeout(std::string(what) + " timed out");
  if (err == EPIPE || err == ECONNRESET || err == ECONNABORTED) throw Gone(std::strerror(err));
  throw std::system_error(err, std::generic_category(), what);
}

bool ascii_lower_eq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// White space as the request line is split: ASCII blanks and controls plus
// the Latin-1 next-line and no-break space.
bool line_space(unsigned char c) {
  return c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1c && c <= 0x1f) || c == 0x85 || c == 0xa0;
}

std::vector<std::string> split_words(std::string_view s) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && line_space(static_cast<unsigned char>(s[i]))) ++i;
    size_t j = i;
    while (j < s.size() && !line_space(static_cast<unsigned char>(s[j]))) ++j;
    if (j > i) words.emplace_back(s.substr(i, j - i));
    i = j;
  }
  return words;
}

// The offending text as shown in an error answer: quoted, every byte outside
// printable ASCII escaped, so the status line stays plain ASCII.
std::string quoted(std::string_view s) {
  static const char* hex = "0123456789abcdef";
  std::string out = "'";
  for (unsigned char c : s) {
    if (c == '\\' || c == '\'') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c >= 0x7f) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "'";
}

std::string html_escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

bool version_ok(std::string_view v, int& major) {
  if (v.substr(0, 5) != "HTTP/") return false;
  std::string_view num = v.substr(5);
  size_t dot = num.find('.');
  if (dot == std::string_view::npos) return false;
  std::string_view a = num.substr(0, dot), b = num.substr(dot + 1);
  for (std::string_view part : {a, b}) {
    if (part.empty() || part.size() > 10) return false;
    for (char c : part)
      if (c < '0' || c > '9') return false;
  }
  size_t first = a.find_first_not_of('0');
  major = first == std::string_view::npos ? 0 : (a.size() - first > 1 ? 2 : a[first] - '0');
  return true;
}

}  // namespace

// ---- Streams -----------------------------------------------------------

size_t SocketStream::read_some(char* buf, size_t n) {
  for (;;) {
    ssize_t r = ::recv(fd_, buf, n, 0);
    if (r >= 0) return static_cast<size_t>(r);
    if (errno != EINTR) fail_io(errno, "read");
  }
}

void SocketStream::wait_readable() {
  char c;
  for (;;) {
    ssize_t r = ::recv(fd_, &c, 1, MSG_PEEK);
    if (r >= 0) return;
    if (errno != EINTR) fail_io(errno, "read");
  }
}

void SocketStream::write_all(std::string_view data) {
  while (!data.empty()) {
    ssize_t r = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (r < 0) {
      if (errno == EINTR) continue;
      fail_io(errno, "write");
    }
    data.remove_prefix(static_cast<size_t>(r));
  }
}

void SocketStream::write_all(std::string_view head, std::string_view body) {
  while (!head.empty()) {
    iovec io[2] = {{const_cast<char*>(head.data()), head.size()}, {const_cast<char*>(body.data()), body.size()}};
    msghdr m{};
    m.msg_iov = io;
    m.msg_iovlen = body.empty() ? 1 : 2;
    ssize_t r = ::sendmsg(fd_, &m, MSG_NOSIGNAL);
    if (r < 0) {
      if (errno == EINTR) continue;
      fail_io(errno, "write");
    }
    size_t n = static_cast<size_t>(r);
    size_t from_head = std::min(n, head.size());
    head.remove_prefix(from_head);
    body.remove_prefix(n - from_head);
  }
  write_all(body);
}

size_t MemoryStream::read_some(char* buf, size_t n) {
  size_t k = std::min(n, in_.size() - pos_);
  std::memcpy(buf, in_.data() + pos_, k);
  pos_ += k;
  return k;
}

// ---- Headers -------------------------------------------------------------

std::optional<std::string> Headers::get(std::string_view name) const {
  for (const auto& [k, v] : items_)
    if (ascii_lower_eq(k, name)) return v;
  return std::nullopt;
}

std::string_view reason(int code) {
  switch (code) {
    case 100: return "Continue";
    case 200: return "OK";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 413: return "Request Entity Too Large";
    case 414: return "Request-URI Too Long";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "???";
  }
}

std::string http_date() {
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The text changes once a second; each thread keeps its last one.
  thread_local std::time_t last = -1;
  thread_local std::string text;
  std::time_t now = std::time(nullptr);
  if (now == last) return text;
  std::tm t{};
  gmtime_r(&now, &t);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[t.tm_wday], t.tm_mday,
                months[t.tm_mon], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
  last = now;
  text = buf;
  return text;
}

// ---- Exchange -------------------------------------------------------------

bool Exchange::fill() {
  if (!inbuf_) {
    stream_.wait_readable();
    inbuf_.reset(new char[BUFFER]);
  }
  inpos_ = 0;
  inend_ = stream_.read_some(inbuf_.get(), BUFFER);
  return inend_ > 0;
}

std::string Exchange::readline(size_t limit) {
  std::string line;
  while (line.size() < limit) {
    if (inpos_ == inend_ && !fill()) break;
    size_t take = std::min(limit - line.size(), inend_ - inpos_);
    const char* start = inbuf_.get() + inpos_;
    const void* nl = std::memchr(start, '\n', take);
    if (nl) take = static_cast<size_t>(static_cast<const char*>(nl) - start) + 1;
    line.append(start, take);
    inpos_ += take;
    if (nl) break;
  }
  return line;
}

size_t Exchange::read(char* buf, size_t n) {
  if (inpos_ < inend_) {
    size_t k = std::min(n, inend_ - inpos_);
    std::memcpy(buf, inbuf_.get() + inpos_, k);
    inpos_ += k;
    return k;
  }
  return stream_.read_some(buf, n);
}

void Exchange::send_response(int code, std::string_view message) {
  if (request_version != "HTTP/0.9") {
    outbuf_ += "HTTP/1.0 " + std::to_string(code) + " ";
    outbuf_ += message.empty() ? reason(code) : message;
    outbuf_ += "\r\n";
  }
  send_header("Server", "Vorn");
  send_header("Date", http_date());
}

void Exchange::send_header(std::string_view name, std::string_view value) {
  if (request_version != "HTTP/0.9") {
    outbuf_.append(name);
    outbuf_ += ": ";
    outbuf_.append(value);
    outbuf_ += "\r\n";
  }
  if (ascii_lower_eq(name, "connection")) {
    if (ascii_lower_eq(value, "close")) close_connection = true;
    else if (ascii_lower_eq(value, "keep-alive")) close_connection = false;
  }
}

void Exchange::flush_headers() {
  if (request_version != "HTTP/0.9") outbuf_ += "\r\n";
  std::string out;
  out.swap(outbuf_);
  std::string_view body = body_after_;
  body_after_ = {};
  if (out.empty()) {
    if (!body.empty()) stream_.write_all(body);
  } else if (body.empty()) {
    stream_.write_all(out);
  } else {
    stream_.write_all(out, body);
  }
  // The buffer keeps its room for the next answer on this connection.
  out.clear();
  out.swap(outbuf_);
}

void Exchange::end_headers_with(std::string_view body) {
  body_after_ = body;
  try {
    end_headers();
  } catch (...) {
    body_after_ = {};
    throw;
  }
  // An end of headers that did not flush writes the body by itself.
  if (!body_after_.empty()) {
    body_after_ = {};
    write(body);
  }
}

void Exchange::send_error(int code, std::string_view message) {
  std::string msg(message.empty() ? reason(code) : message);
  send_response(code, msg);
  send_header("Connection", "close");
  std::string body;
  if (code >= 200 && code != 204 && code != 205 && code != 304) {
    body = "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Error response</title>"
           "</head>\n<body><h1>Error response</h1><p>Error code: " +
           std::to_string(code) + "</p><p>Message: " + html_escape(msg) + ".</p></body></html>\n";
    send_header("Content-Type", "text/html;charset=utf-8");
    send_header("Content-Length", std::to_string(body.size()));
  }
  end_headers();
  if (command != "HEAD" && !body.empty()) write(body);
}

bool Exchange::parse_request(const std::string& raw) {
  command.clear();
  path.clear();
  headers.clear();
  request_version = "HTTP/0.9";
  close_connection = true;
  std::string_view line(raw);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  std::vector<std::string> words = split_words(line);
  if (words.empty()) return false;
  if (words.size() >= 3) {
    const std::string& version = words.back();
    int major = 0;
    if (!version_ok(version, major)) {
      request_version.clear();
      send_error(400, "Bad request version (" + quoted(version) + ")");
      return false;
    }
    if (major >= 2) {
      request_version.clear();
      send_error(505, "Invalid HTTP version (" + quoted(version.substr(5)) + ")");
      return false;
    }
    request_version = version;
  }
  if (words.size() < 2 || words.size() > 3) {
    if (request_version == "HTTP/0.9") request_version.clear();
    send_error(400, "Bad request syntax (" + quoted(line) + ")");
    return false;
  }
  if (words.size() == 2) {
    close_connection = true;
    if (words[0] != "GET") {
      send_error(400, "Bad HTTP/0.9 request type (" + quoted(words[0]) + ")");
      return false;
    }
  }
  command = words[0];
  path = words[1];
  if (path.size() >= 2 && path[0] == '/' && path[1] == '/') {
    size_t first = path.find_first_not_of('/');
    path = "/" + (first == std::string::npos ? std::string() : path.substr(first));
  }
  size_t count = 0;
  for (;;) {
    std::string h = readline(MAX_LINE + 1);
    if (h.size() > MAX_LINE) {
      send_error(431, "Line too long");
      return false;
    }
    if (h.empty() || h == "\r\n" || h == "\n") break;
    if (++count > MAX_HEADERS) {
      send_error(431, "Too many headers");
      return false;
    }
    while (!h.empty() && (h.back() == '\n' || h.back() == '\r')) h.pop_back();
    if (!h.empty() && (h[0] == ' ' || h[0] == '\t')) {
      headers.continue_last(h);
      continue;
    }
    size_t colon = h.find(':');
    if (colon == std::string::npos) continue;
    std::string name = h.substr(0, colon);
    size_t v = h.find_first_not_of(" \t", colon + 1);
    headers.add(std::move(name), v == std::string::npos ? std::string() : h.substr(v));
  }
  if (ascii_lower_eq(headers.value("Connection"), "close")) close_connection = true;
  return true;
}

void Exchange::handle_one_request() {
  try {
    std::string raw = readline(MAX_LINE + 1);
    if (raw.size() > MAX_LINE) {
      request_version.clear();
      command.clear();
      send_error(414);
      return;
    }
    if (raw.empty()) {
      close_connection = true;
      return;
    }
    if (!parse_request(raw)) return;
    if (!has_entry(command)) {
      send_error(501, "Unsupported method (" + quoted(command) + ")");
      return;
    }
    entry(command);
  } catch (const Timeout&) {
    close_connection = true;
  }
}

void Exchange::handle() {
  close_connection = true;
  handle_one_request();
  while (!close_connection) handle_one_request();
}

// ---- Server ------------------------------------------------------------------

Server::Server(const std::string& host, int port, Serve serve, Options opts)
    : serve_(std::move(serve)), opts_(opts) {
  // Non-blocking, so the loop can take every waiting connection in a row.
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listen_fd_ < 0) throw std::system_error(errno, std::generic_category(), "socket");
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
    ::close(listen_fd_);
    throw std::system_error(EINVAL, std::generic_category(), "address " + host);
  }
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, opts_.backlog) != 0) {
    int err = errno;
    ::close(listen_fd_);
    throw std::system_error(err, std::generic_category(), "bind " + host + ":" + std::to_string(port));
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) {
    int err = errno;
    ::close(listen_fd_);
    throw std::system_error(err, std::generic_category(), "eventfd");
  }
  opts_.max_connections = std::max<size_t>(opts_.max_connections, 1);
  pool_.reserve(opts_.max_connections);
}

Server::~Server() {
  shutdown();
  server_close();
  {
    std::lock_guard<std::mutex> g(pool_mu_);
    closing_ = true;
    // Ends the connections being served; their threads close them.
    for (int fd : live_) ::shutdown(fd, SHUT_RDWR);
    for (int fd : queue_) ::close(fd);
    queue_.clear();
  }
  pool_cv_.notify_all();
  for (auto& t : pool_)
    if (t.joinable()) t.join();
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

size_t Server::connections() const {
  std::lock_guard<std::mutex> g(pool_mu_);
  return queue_.size() + live_.size();
}

size_t Server::threads() const {
  std::lock_guard<std::mutex> g(pool_mu_);
  return pool_.size();
}

void Server::wake() {
  uint64_t one = 1;
  [[maybe_unused]] ssize_t w = ::write(wake_fd_, &one, sizeof one);
}

bool Server::pause(int ms) {
  pollfd p{wake_fd_, POLLIN, 0};
  if (::poll(&p, 1, ms) > 0) {
    uint64_t drain;
    [[maybe_unused]] ssize_t r = ::read(wake_fd_, &drain, sizeof drain);
  }
  return stop_;
}

int Server::take() {
  if (opts_.accept) return opts_.accept(listen_fd_);
  return ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
}

void Server::hand_over(int fd) {
  std::lock_guard<std::mutex> g(pool_mu_);
  queue_.push_back(fd);
  // No idle or starting thread for this one: start another. The loop takes
  // no more than max_connections, so the pool stays within it too.
  if (queue_.size() > idle_ + starting_ && pool_.size() < pool_.capacity()) {
    try {
      auto body = [this] { work(); };
      pool_.push_back(opts_.start_thread ? opts_.start_thread(body) : std::thread(body));
      ++starting_;
    } catch (const std::exception& e) {
      // Without a thread this connection is dropped; the next may fare better.
      queue_.pop_back();
      ::close(fd);
      std::cerr << "vorn: a connection was dropped: " << e.what() << "\n";
      return;
    }
  }
  pool_cv_.notify_one();
}

void Server::work() {
  pthread_setname_np(pthread_self(), "vorn-request");
  std::unique_lock<std::mutex> g(pool_mu_);
  --starting_;
  // A thread is always idle or serving whenever the lock is free, so the
  // pool's count of who can take a connection is exact.
  ++idle_;
  for (;;) {
    pool_cv_.wait(g, [this] { return closing_ || !queue_.empty(); });
    if (closing_) break;
    --idle_;
    int fd = queue_.front();
    queue_.pop_front();
    live_.insert(fd);
    g.unlock();
    try {
      SocketStream s(fd);
      serve_(s);
    } catch (const Gone&) {
      // The peer went away mid-request; nobody is left to tell.
    } catch (const std::exception& e) {
      // The connection ends without an answer; the caller's own serving
      // logs what it can name.
      std::cerr << "vorn: a connection ended early: " << e.what() << "\n";
    } catch (...) {
      std::cerr << "vorn: a connection ended early\n";
    }
    g.lock();
    // The loop stops taking connections while all places are taken.
    bool was_full = queue_.size() + live_.size() >= opts_.max_connections;
    live_.erase(fd);  // from here on no other thread touches this socket
    // Counted idle already: the thread goes straight back to the queue.
    ++idle_;
    if (was_full) wake();
    g.unlock();
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
    g.lock();
  }
  --idle_;
}

void Server::serve_forever() {
  {
    std::lock_guard<std::mutex> g(mu_);
    running_ = true;
  }
  // However the loop ends, shutdown() must hear of it.
  struct Done {
    Server* s;
    ~Done() {
      uint64_t drain;
      while (::read(s->wake_fd_, &drain, sizeof drain) > 0) {
      }
      std::lock_guard<std::mutex> g(s->mu_);
      s->stop_ = false;
      s->running_ = false;
      s->cv_.notify_all();
    }
  } done{this};
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(opts_.timeout);
  tv.tv_usec = static_cast<suseconds_t>((opts_.timeout - std::floor(opts_.timeout)) * 1e6);
  while (!stop_) {
    // At the bound, the loop listens only for a stop or a freed place;
    // new connections wait in the backlog.
    bool room = connections() < opts_.max_connections;
    pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {room ? listen_fd_ : -1, POLLIN, 0}};
    int r = ::poll(fds, 2, 500);
    if (r > 0 && (fds[0].revents & POLLIN)) {
      uint64_t drain;
      [[maybe_unused]] ssize_t n = ::read(wake_fd_, &drain, sizeof drain);
    }
    if (stop_) break;
    if (r <= 0 || !room || !(fds[1].revents & POLLIN)) continue;
    // Takes what is waiting, up to the bound, before polling again.
    while (!stop_ && connections() < opts_.max_connections) {
      int fd;
      try {
        fd = take();
      } catch (const std::exception& e) {
        std::cerr << "vorn: a connection could not be taken: " << e.what() << "\n";
        pause(100);
        break;
      }
      if (fd < 0) {
        int err = errno;
        if (err == EAGAIN || err == EWOULDBLOCK) break;
        // Out of descriptors or memory: the waiting connection stays
        // readable, so trying again at once would only spin. Give others
        // time to close.
        if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) pause(100);
        // That one connection failed (reset before it was taken): the next.
        if (err == ECONNABORTED || err == EPROTO || err == EINTR) continue;
        break;
      }
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      try {
        hand_over(fd);
      } catch (const std::exception& e) {
        ::close(fd);
        std::cerr << "vorn: a connection was dropped: " << e.what() << "\n";
      }
    }
  }
}

void Server::shutdown() {
  // A stop asked for before the loop runs makes the loop return at once.
  std::unique_lock<std::mutex> g(mu_);
  stop_ = true;
  if (!running_) return;
  wake();
  cv_.wait(g, [this] { return !running_; });
}

void Server::server_close() {
  std::lock_guard<std::mutex> g(mu_);
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
  }
}

}  // namespace httpd
