// The holdings answer of a data folder through the real request pipeline:
// one cold GET /api/holdings in a fresh process (nothing worked out or kept
// yet), then repeated GETs served from the answer cache, then the page's
// revalidation (304). Prints "cold_ms cached_median_ms not_modified_median_ms
// bytes rows start_ms" on one line; start_ms is the file's preparation before
// the server listens, as the program's own start does it.
// With BODY_FILE, the cold answer's body is written there too.
//   holdings_http FOLDER [REPEATS [BODY_FILE]]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app.hpp"
#include "core/db.hpp"
#include "http/server.hpp"

namespace {

const std::string KEY = "bench-start-key_0123456789abcdefghijklmnopqrstuv";

struct Answer {
  int status = 0;
  std::string etag;
  std::string body;
};

// One request on a fresh connection, asking the server to close it. The
// answer is framed by its Content-Length, so a server that keeps the
// connection open anyway cannot stall the run; a receive timeout ends a
// request that never answers.
Answer ask(int port, const std::string& extra) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("no socket");
  timeval tv{};
  tv.tv_sec = 60;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    throw std::runtime_error("connect failed");
  }
  std::string req = "GET /api/holdings HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                    "\r\nX-Vorn-Key: " + KEY + "\r\nConnection: close\r\n" + extra + "\r\n";
  for (size_t off = 0; off < req.size();) {
    ssize_t n = ::send(fd, req.data() + off, req.size() - off, MSG_NOSIGNAL);
    if (n <= 0) {
      ::close(fd);
      throw std::runtime_error("send failed");
    }
    off += static_cast<size_t>(n);
  }
  std::string raw;
  char buf[65536];
  size_t head = std::string::npos;
  size_t want = std::string::npos;  // header and body bytes, once known
  while (want == std::string::npos || raw.size() < want) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0) {
      ::close(fd);
      throw std::runtime_error("no answer in time");
    }
    if (n == 0) break;
    raw.append(buf, static_cast<size_t>(n));
    if (head == std::string::npos && (head = raw.find("\r\n\r\n")) != std::string::npos) {
      const std::string h = raw.substr(0, head);
      size_t cl = h.find("\r\nContent-Length: ");
      const int status = raw.size() >= 12 ? std::atoi(raw.c_str() + 9) : 0;
      if (cl != std::string::npos)
        want = head + 4 + std::stoul(h.substr(cl + 18, h.find("\r\n", cl + 18) - cl - 18));
      else if (status == 304 || status == 204)
        want = head + 4;
    }
  }
  ::close(fd);
  Answer out;
  if (raw.size() < 12 || head == std::string::npos) throw std::runtime_error("no answer");
  out.status = std::stoi(raw.substr(9, 3));
  size_t e = raw.find("\r\nETag: ");
  if (e != std::string::npos && e < head) out.etag = raw.substr(e + 8, raw.find("\r\n", e + 8) - e - 8);
  out.body = raw.substr(head + 4);
  return out;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

// The program sets its memory keeping before any library starts a thread;
// so does this stand-in for it.
void early_memory(int, char**, char**) { app::keep_memory(); }
__attribute__((used, section(".preinit_array"))) void (*const early_heap)(int, char**, char**) = early_memory;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FOLDER [REPEATS [BODY_FILE]]\n", argv[0]);
    return 2;
  }
  const int repeats = argc > 2 ? std::stoi(argv[2]) : 200;
  try {
    using clock = std::chrono::steady_clock;
    auto ms = [](clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    // The process set-up and what the program does before it listens, as
    // the program's start does them.
    app::setup();
    db::set_data_folder(argv[1]);
    // What the program does before it listens: the file's preparation
    // (migrations, settling broker cash) is the start's, not the answer's.
    auto s0 = clock::now();
    server::prepare();
    const double start_ms = ms(clock::now() - s0);
    server::Server srv(0, httpd::Options{});
    server::detail::set_key(KEY, srv.port());
    std::thread loop([&] { srv.serve_forever(); });

    auto t0 = clock::now();
    Answer cold = ask(srv.port(), "");
    const double cold_ms = ms(clock::now() - t0);
    if (cold.status != 200) throw std::runtime_error("cold answer " + std::to_string(cold.status) + ": " + cold.body);
    if (argc > 3) {
      std::ofstream(argv[3], std::ios::binary) << cold.body;
    }

    std::vector<double> cached, revalidated;
    for (int i = 0; i < repeats; ++i) {
      auto t = clock::now();
      Answer a = ask(srv.port(), "");
      cached.push_back(ms(clock::now() - t));
      if (a.status != 200 || a.body != cold.body) throw std::runtime_error("the kept answer differs");
      t = clock::now();
      Answer n = ask(srv.port(), "If-None-Match: " + cold.etag + "\r\n");
      revalidated.push_back(ms(clock::now() - t));
      if (n.status != 304) throw std::runtime_error("no 304 for the page's own copy");
    }
    srv.shutdown();
    loop.join();
    const auto rows = server::json::parse(cold.body)["rows"].size();
    std::printf("%.1f %.3f %.3f %zu %zu %.1f\n", cold_ms, median(cached), median(revalidated), cold.body.size(), rows,
                start_ms);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "holdings_http: %s\n", e.what());
    return 1;
  }
  return 0;
}
