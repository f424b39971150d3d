// The HTTP layer beneath the local server: an HTTP/1.0 listener on POSIX
// sockets serving each connection on a pooled thread, the request-line and
// header reader, and the status and header calls that answers are written
// through.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

namespace httpd {

// The peer went away: a broken pipe, a connection aborted here, or a reset.
class Gone : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A read or write on the connection waited longer than its time-out.
class Timeout : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The bytes of one connection. Used by the connection's thread only.
class Stream {
 public:
  virtual ~Stream() = default;
  // Up to `n` bytes; 0 once the peer has closed its side. Throws Timeout,
  // Gone or std::system_error.
  virtual size_t read_some(char* buf, size_t n) = 0;
  // Writes all of `data` or throws as read_some does.
  virtual void write_all(std::string_view data) = 0;
  // Writes `head`, then `body`; a socket sends them in one go.
  virtual void write_all(std::string_view head, std::string_view body) {
    write_all(head);
    write_all(body);
  }
  // The socket, or -1 for a connection without one.
  virtual int fd() const { return -1; }
  // Blocks until a byte can be read or the peer has closed its side, so a
  // buffer is taken only once there is something to put in it. Throws as
  // read_some does.
  virtual void wait_readable() {}
};

// A connected socket. Does not own the descriptor.
class SocketStream : public Stream {
 public:
  explicit SocketStream(int fd) : fd_(fd) {}
  size_t read_some(char* buf, size_t n) override;
  void write_all(std::string_view data) override;
  void write_all(std::string_view head, std::string_view body) override;
  int fd() const override { return fd_; }
  void wait_readable() override;

 private:
  int fd_;
};

// A request held in memory and the answer collected in memory: the door
// that drives the handler without a socket, and tests.
class MemoryStream : public Stream {
 public:
  explicit MemoryStream(std::string input) : in_(std::move(input)) {}
  size_t read_some(char* buf, size_t n) override;
  using Stream::write_all;
  void write_all(std::string_view data) override { out_ += data; }
  const std::string& output() const { return out_; }

 private:
  std::string in_;
  size_t pos_ = 0;
  std::string out_;
};

// Request headers in arrival order. Names match without regard to case and
// the first occurrence counts.
class Headers {
 public:
  void add(std::string name, std::string value) { items_.emplace_back(std::move(name), std::move(value)); }
  std::optional<std::string> get(std::string_view name) const;
  // The value, or "" when absent.
  std::string value(std::string_view name) const { return get(name).value_or(""); }
  const std::vector<std::pair<std::string, std::string>>& items() const { return items_; }
  void clear() { items_.clear(); }
  // A folded line continues the last header.
  void continue_last(std::string_view more) {
    if (!items_.empty()) items_.back().second += more;
  }

 private:
  std::vector<std::pair<std::string, std::string>> items_;
};

inline constexpr size_t MAX_LINE = 65536;
inline constexpr size_t MAX_HEADERS = 100;

// The standard reason phrase of an HTTP status.
std::string_view reason(int code);
// The current time in the HTTP date format, GMT.
std::string http_date();

// One connection's request handler: reads each request line and its headers,
// calls the entry for the method, and buffers the status line and headers
// until the end of the header block. Belongs to the connection's thread.
class Exchange {
 public:
  explicit Exchange(Stream& stream) : stream_(stream) {}
  virtual ~Exchange() = default;
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  // Serves requests until one ends with close_connection set.
  void handle();
  // Reads and answers one request; a time-out sets close_connection.
  void handle_one_request();

  // ---- The request, filled for each request ----
  std::string command;
  std::string path;  // as sent, except that leading slashes are cut to one
  std::string request_version;
  Headers headers;
  bool close_connection = true;
  Stream& stream() { return stream_; }
  // The connection's socket, or -1 without one.
  int socket() const { return stream_.fd(); }

  // ---- Input ----
  // One line up to and including its '\n', at most `limit` bytes.
  std::string readline(size_t limit);
  // Up to `n` bytes, from what was buffered first; 0 at end of input.
  size_t read(char* buf, size_t n);

  // ---- Output ----
  // Buffers the status line (reason `message`, else the standard phrase)
  // and the layer's Server and Date headers.
  void send_response(int code, std::string_view message = {});
  // Buffers one header line. Connection: close / keep-alive set or clear
  // close_connection.
  void send_header(std::string_view name, std::string_view value);
  // Ends the header block; a subclass adds its own headers, then calls
  // flush_headers().
  virtual void end_headers() { flush_headers(); }
  // The blank line, then every buffered line in one write, together with
  // the body given to end_headers_with.
  void flush_headers();
  // end_headers(), with `body` written in the same write as the headers.
  void end_headers_with(std::string_view body);
  // The layer's own error answer: status, Connection: close and a short
  // HTML page (not for HEAD, nor for 1xx, 204, 205 and 304).
  void send_error(int code, std::string_view message = {});
  // Writes body bytes.
  void write(std::string_view data) { stream_.write_all(data); }

 protected:
  // Whether there is an entry for the method, and calling it.
  virtual bool has_entry(const std::string& method) const = 0;
  virtual void entry(const std::string& method) = 0;

 private:
  bool parse_request(const std::string& raw);
  // Refills the input buffer; false at end of input.
  bool fill();

  static constexpr size_t BUFFER = 16384;
  Stream& stream_;
  // Taken when the first bytes arrive, so an idle connection holds none.
  std::unique_ptr<char[]> inbuf_;
  size_t inpos_ = 0;
  size_t inend_ = 0;
  std::string outbuf_;
  std::string_view body_after_;  // set only inside end_headers_with
};

struct Options {
  double timeout = 60.0;  // seconds a read or write on a connection may wait
  int backlog = 128;
  // Connections served at once; further ones wait in the listen backlog.
  size_t max_connections = 64;
  // How a connection is taken from the listening socket: a descriptor, or -1
  // with errno set. Empty: accept4. Tests put failures in here.
  std::function<int(int listen_fd)> accept;
  // How a serving thread is started; throws std::system_error when it
  // cannot be. Empty: std::thread. Tests put failures in here.
  std::function<std::thread(std::function<void()>)> start_thread;
};

// Serves one accepted connection; called on the connection's own thread.
using Serve = std::function<void(Stream&)>;

// A listening socket on an IPv4 address. Each connection is served on a
// thread of its own, taken from a pool that grows with the load up to
// max_connections and keeps its idle threads for the next connections.
class Server {
 public:
  // Binds (SO_REUSEADDR) and listens. Throws std::system_error when the
  // port is taken. Port 0 picks a free port.
  Server(const std::string& host, int port, Serve serve, Options opts = {});
  // Stops serving, closes the socket, ends open connections and waits for
  // their threads.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int port() const { return port_; }
  // The accept loop on the calling thread until shutdown() is called. A
  // connection that cannot be taken or given a thread is dropped alone.
  void serve_forever();
  // Asks the accept loop to stop and waits until it has; any thread but the
  // loop's own. Asked before the loop runs, the loop returns at once.
  void shutdown();
  // Closes the listening socket.
  void server_close();

  // Connections being served or waiting for a thread, and serving threads
  // started: what tests look at.
  size_t connections() const;
  size_t threads() const;

 private:
  int take();               // the next connection, or -1 with errno
  void hand_over(int fd);   // to an idle thread, or a new one
  void work();              // one pool thread
  void wake();              // the accept loop, from another thread
  bool pause(int ms);       // waits for a wake; true when asked to stop

  int listen_fd_ = -1;
  int wake_fd_ = -1;  // eventfd that wakes the accept loop
  int port_ = 0;
  Serve serve_;
  Options opts_;
  std::atomic<bool> stop_{false};
  // Guarded by mu_.
  std::mutex mu_;
  std::condition_variable cv_;
  bool running_ = false;

  // The pool, guarded by pool_mu_.
  mutable std::mutex pool_mu_;
  std::condition_variable pool_cv_;
  std::deque<int> queue_;         // accepted, waiting for a thread
  std::unordered_set<int> live_;  // being served
  size_t idle_ = 0;               // threads waiting for a connection
  size_t starting_ = 0;           // threads started, not yet waiting
  bool closing_ = false;
  std::vector<std::thread> pool_;  // capacity max_connections, never more
};

}  // namespace httpd
