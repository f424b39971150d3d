#include "http/httpd.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "test_server_client.hpp"

namespace {

// Answers GET and POST with the path and a few headers; `keep` clears
// close_connection so the connection waits for a further request.
class Echo : public httpd::Exchange {
 public:
  using httpd::Exchange::Exchange;
  void end_headers() override {
    send_header("X-Last", "yes");
    flush_headers();
  }

 protected:
  bool has_entry(const std::string& m) const override { return m == "GET" || m == "POST"; }
  void entry(const std::string& m) override {
    if (path == "/keep") close_connection = false;
    std::string body = m + " " + path + " host=" + headers.value("host") + " x=" + headers.value("X-A");
    send_response(200);
    send_header("Content-Length", std::to_string(body.size()));
    end_headers();
    write(body);
  }
};

httpd::Options with_timeout(double timeout) {
  httpd::Options o;
  o.timeout = timeout;
  return o;
}

struct Running {
  explicit Running(double timeout = 60) : Running(with_timeout(timeout)) {}
  explicit Running(httpd::Options o) {
    server = std::make_unique<httpd::Server>(
        "127.0.0.1", 0, [](httpd::Stream& s) { Echo(s).handle(); }, o);
    loop = std::thread([this] { server->serve_forever(); });
  }
  ~Running() {
    server->shutdown();
    loop.join();
    server.reset();
  }
  int port() const { return server->port(); }
  std::unique_ptr<httpd::Server> server;
  std::thread loop;
};

std::string status_line(const std::string& raw) { return raw.substr(0, raw.find("\r\n")); }

TEST(Httpd, AnswersMalformedRequestLinesItself) {
  Running r;
  struct Case {
    std::string line;
    std::string want_status;
  };
  for (const Case& c : std::vector<Case>{
           {"GET / HTTP/x\r\n\r\n", "HTTP/1.0 400 Bad request version ('HTTP/x')"},
           {"GET / HTTP/1.1.1\r\n\r\n", "HTTP/1.0 400 Bad request version ('HTTP/1.1.1')"},
           {"GET / HTTP/12345678901.0\r\n\r\n", "HTTP/1.0 400 Bad request version ('HTTP/12345678901.0')"},
           {"GET / HTTP/1.\r\n\r\n", "HTTP/1.0 400 Bad request version ('HTTP/1.')"},
           {"GET / HTTP/2.0\r\n\r\n", "HTTP/1.0 505 Invalid HTTP version ('2.0')"},
           {"GET / HTTP/10.1\r\n\r\n", "HTTP/1.0 505 Invalid HTTP version ('10.1')"},
           {"GET / x HTTP/1.0\r\n\r\n", "HTTP/1.0 400 Bad request syntax ('GET / x HTTP/1.0')"},
           {"GET\r\n\r\n", "HTTP/1.0 400 Bad request syntax ('GET')"},
           {"HEAD / HTTP/1.0\r\n\r\n", "HTTP/1.0 501 Unsupported method ('HEAD')"},
           {"PATCH /x HTTP/1.1\r\n\r\n", "HTTP/1.0 501 Unsupported method ('PATCH')"},
       }) {
    std::string got = testclient::exchange(r.port(), c.line);
    EXPECT_EQ(status_line(got), c.want_status) << c.line;
    EXPECT_NE(got.find("\r\nConnection: close\r\n"), std::string::npos) << c.line;
    EXPECT_NE(got.find("\r\nX-Last: yes\r\n\r\n"), std::string::npos) << "own end of headers: " << c.line;
  }
}

TEST(Httpd, HeadErrorHasNoPageAndOtherErrorsHaveOne) {
  Running r;
  std::string head = testclient::exchange(r.port(), "HEAD / HTTP/1.0\r\n\r\n");
  EXPECT_EQ(head.substr(head.find("\r\n\r\n") + 4), "");
  EXPECT_NE(head.find("Content-Type: text/html;charset=utf-8"), std::string::npos);
  std::string patch = testclient::exchange(r.port(), "PATCH / HTTP/1.0\r\n\r\n");
  EXPECT_NE(patch.find("<h1>Error response</h1>"), std::string::npos);
}

TEST(Httpd, OldStyleRequestsGetBodiesOnly) {
  Running r;
  EXPECT_EQ(testclient::exchange(r.port(), "GET /x\r\n\r\n"), "GET /x host= x=");
  std::string post = testclient::exchange(r.port(), "POST /x\r\n");
  EXPECT_EQ(post.rfind("<!doctype html>", 0), 0u) << post;
  EXPECT_NE(post.find("Bad HTTP/0.9 request type ('POST')"), std::string::npos) << post;
}

TEST(Httpd, RequestLineLimitIsExact) {
  Running r;
  std::string prefix = "GET /", suffix = " HTTP/1.0\r\n";
  std::string fits = prefix + std::string(httpd::MAX_LINE - prefix.size() - suffix.size(), 'a') + suffix;
  ASSERT_EQ(fits.size(), 65536u);
  EXPECT_EQ(status_line(testclient::exchange(r.port(), fits + "\r\n")), "HTTP/1.0 200 OK");
  std::string over = prefix + std::string(httpd::MAX_LINE + 1 - prefix.size() - suffix.size(), 'a') + suffix;
  EXPECT_EQ(status_line(testclient::exchange(r.port(), over + "\r\n")), "HTTP/1.0 414 Request-URI Too Long");
}

TEST(Httpd, HeaderLimits) {
  Running r;
  std::string many = "GET / HTTP/1.0\r\n";
  for (int i = 0; i < 100; ++i) many += "X-" + std::to_string(i) + ": v\r\n";
  EXPECT_EQ(status_line(testclient::exchange(r.port(), many + "\r\n")), "HTTP/1.0 200 OK");
  EXPECT_EQ(status_line(testclient::exchange(r.port(), many + "X-too: v\r\n\r\n")),
            "HTTP/1.0 431 Too many headers");
  std::string longline = "GET / HTTP/1.0\r\nX-A: " + std::string(httpd::MAX_LINE, 'b') + "\r\n\r\n";
  EXPECT_EQ(status_line(testclient::exchange(r.port(), longline)), "HTTP/1.0 431 Line too long");
}

TEST(Httpd, HeadersMatchWithoutCaseAndTheFirstCounts) {
  Running r;
  std::string got = testclient::exchange(r.port(),
                                         "GET //index.html HTTP/1.0\r\nHOST:  127.0.0.1:8000\r\n"
                                         "x-a: one\r\nX-A: two\r\n\r\n");
  EXPECT_EQ(got.substr(got.find("\r\n\r\n") + 4), "GET /index.html host=127.0.0.1:8000 x=one");
  EXPECT_EQ(status_line(got), "HTTP/1.0 200 OK");
  EXPECT_NE(got.find("\r\nServer: Vorn\r\nDate: "), std::string::npos);
}

TEST(Httpd, BlankRequestLineEndsWithoutAnswer) {
  Running r;
  EXPECT_EQ(testclient::exchange(r.port(), "\r\n"), "");
  testclient::Client c(r.port());
  c.shut_write();
  EXPECT_EQ(c.read_all(), "");
  EXPECT_TRUE(c.closed());
}

TEST(Httpd, ConnectionStaysOnlyWhenTheHandlerClearsTheMark) {
  Running r;
  testclient::Client c(r.port());
  c.send("GET /keep HTTP/1.0\r\n\r\n");
  auto a = c.read_response();
  EXPECT_EQ(a.body, "GET /keep host= x=");
  c.send("GET /second HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  auto b = c.read_response();
  EXPECT_EQ(b.status_line, "HTTP/1.0 200 OK");
  EXPECT_EQ(b.body, "GET /second host= x=");
  EXPECT_TRUE(c.wait_closed(5));
}

TEST(Httpd, SilentClientIsDroppedAfterTheTimeout) {
  Running r(0.3);
  testclient::Client c(r.port());
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(c.wait_closed(5));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  // A client that stalls inside its headers is dropped the same way, unanswered.
  testclient::Client slow(r.port());
  slow.send("GET / HTTP/1.0\r\nX-A: 1\r\n");
  EXPECT_EQ(slow.read_all(5), "");
  EXPECT_TRUE(slow.closed());
}

TEST(Httpd, ServesManyConnectionsAtOnce) {
  Running r;
  std::atomic<int> ok{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 40; ++i)
    ts.emplace_back([&, i] {
      std::string got = testclient::exchange(r.port(), "GET /n" + std::to_string(i) + " HTTP/1.0\r\n\r\n");
      if (got.find("GET /n" + std::to_string(i) + " ") != std::string::npos) ++ok;
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(ok, 40);
}

TEST(Httpd, BindingATakenPortFails) {
  Running r;
  EXPECT_THROW(httpd::Server("127.0.0.1", r.port(), [](httpd::Stream&) {}), std::system_error);
}

TEST(Httpd, ShutdownWithoutServingReturns) {
  httpd::Server s("127.0.0.1", 0, [](httpd::Stream&) {});
  s.shutdown();
  s.server_close();
  SUCCEED();
}

// Waits (at most ten seconds) until `done` holds.
template <class F>
bool eventually(F done) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(HttpdPool, ThreadsAreReusedAcrossConnections) {
  Running r;
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(status_line(testclient::exchange(r.port(), "GET / HTTP/1.0\r\n\r\n")), "HTTP/1.0 200 OK");
  // Each answer ends with the connection's close, after which its thread
  // is idle again before the next connection is taken.
  EXPECT_EQ(r.server->threads(), 1u);
}

TEST(HttpdPool, ConnectionsBeyondTheBoundWaitInTheBacklog) {
  httpd::Options o;
  o.max_connections = 2;
  Running r(o);
  testclient::Client a(r.port()), b(r.port());
  ASSERT_TRUE(eventually([&] { return r.server->connections() == 2; }));
  testclient::Client c(r.port());  // taken by the kernel, not yet by the server
  c.send("GET /third HTTP/1.0\r\n\r\n");
  EXPECT_EQ(c.read_all(0.3), "");
  EXPECT_EQ(r.server->connections(), 2u);
  EXPECT_LE(r.server->threads(), 2u);
  a.shut_write();  // a place comes free
  std::string got = c.read_all();
  EXPECT_NE(got.find("GET /third "), std::string::npos) << got;
  EXPECT_LE(r.server->threads(), 2u);
}

// A thread that cannot be started drops its connection alone; the loop goes
// on and shutdown returns.
TEST(HttpdPool, AThreadThatCannotStartDropsOnlyItsConnection) {
  std::atomic<int> refused{0};
  httpd::Options o;
  o.start_thread = [&](std::function<void()> body) {
    if (refused < 2) {
      ++refused;
      throw std::system_error(EAGAIN, std::generic_category(), "pthread_create");
    }
    return std::thread(std::move(body));
  };
  Running r(o);
  for (int i = 0; i < 2; ++i) {
    testclient::Client c(r.port());
    c.send("GET /lost HTTP/1.0\r\n\r\n");
    EXPECT_EQ(c.read_all(), "");
    EXPECT_TRUE(c.closed()) << "the dropped connection is closed, not leaked";
  }
  EXPECT_EQ(refused, 2);
  EXPECT_EQ(r.server->connections(), 0u);
  std::string got = testclient::exchange(r.port(), "GET /after HTTP/1.0\r\n\r\n");
  EXPECT_NE(got.find("GET /after "), std::string::npos) << got;
}

TEST(HttpdPool, ShutdownReturnsWhenNoThreadCanStart) {
  httpd::Options o;
  o.start_thread = [](std::function<void()>) -> std::thread {
    throw std::system_error(EAGAIN, std::generic_category(), "pthread_create");
  };
  Running r(o);
  testclient::Client c(r.port());
  c.send("GET / HTTP/1.0\r\n\r\n");
  EXPECT_TRUE(c.wait_closed(10));
  r.server->shutdown();  // returns; the destructor then joins the loop
}

// Accept failures: out of descriptors pauses before the next try instead of
// spinning on the waiting connection; other failures are passed over; an
// exception from the accept does not end the loop either.
TEST(HttpdPool, AcceptFailuresKeepTheLoopGoing) {
  struct Case {
    int err;
    bool pauses;
  };
  for (const Case& k : std::vector<Case>{{EMFILE, true}, {ENFILE, true}, {ECONNABORTED, false}, {0, false}}) {
    std::mutex mu;
    std::vector<std::chrono::steady_clock::time_point> failed;
    httpd::Options o;
    o.accept = [&](int fd) {
      std::lock_guard<std::mutex> g(mu);
      if (failed.size() < 3) {
        failed.push_back(std::chrono::steady_clock::now());
        if (k.err == 0) throw std::runtime_error("accept hook");
        errno = k.err;
        return -1;
      }
      return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    };
    Running r(o);
    std::string got = testclient::exchange(r.port(), "GET /late HTTP/1.0\r\n\r\n");
    EXPECT_NE(got.find("GET /late "), std::string::npos) << k.err << ": " << got;
    std::lock_guard<std::mutex> g(mu);
    ASSERT_EQ(failed.size(), 3u);
    if (k.pauses) {
      for (size_t i = 1; i < failed.size(); ++i)
        EXPECT_GE(failed[i] - failed[i - 1], std::chrono::milliseconds(50)) << k.err;
    }
  }
}

// Input buffers are taken only once bytes have arrived: an idle connection
// waits without one.
TEST(HttpdPool, BufferIsTakenOnlyAfterBytesArrive) {
  class Recording : public httpd::MemoryStream {
   public:
    using httpd::MemoryStream::MemoryStream;
    void wait_readable() override { calls += "w"; }
    size_t read_some(char* buf, size_t n) override {
      calls += "r";
      return MemoryStream::read_some(buf, n);
    }
    std::string calls;
  };
  Recording m("GET /a HTTP/1.0\r\n\r\n");
  Echo e(m);
  e.handle();
  EXPECT_EQ(m.calls.substr(0, 2), "wr");
  EXPECT_EQ(m.calls.find('w', 1), std::string::npos) << m.calls;
}

TEST(Httpd, MemoryStreamDrivesTheSameHandler) {
  httpd::MemoryStream m("GET /mem HTTP/1.0\r\nX-A: z\r\n\r\n");
  Echo e(m);
  e.handle();
  EXPECT_EQ(m.output().substr(m.output().find("\r\n\r\n") + 4), "GET /mem host= x=z");
  EXPECT_TRUE(e.close_connection);
}

}  // namespace
