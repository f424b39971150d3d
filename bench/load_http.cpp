// The program under load, as a person's page and a few at once would load it:
// the built program is started on a copy of a data folder (the generated
// ledger), and clients on loopback ask for the ledger page, the holdings and
// the Dashboard on fresh connections, while one of them buys and deletes
// once a second. Two runs: 5 clients, then 50; each for a bounded time, each
// request bounded by a receive timeout. Prints one line per run and the
// program's resident memory after the load.
//   load_http PROGRAM FOLDER [--few SECONDS] [--many SECONDS] [--clients N]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

struct Answer {
  int status = 0;
  std::string body;
};

// One request on a fresh connection, framed by its Content-Length; a request
// that gets no answer within `timeout_s` counts as status 0.
Answer ask(int port, const std::string& key, const std::string& method, const std::string& target,
           const std::string& body = "", int timeout_s = 120) {
  Answer out;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return out;
  timeval tv{};
  tv.tv_sec = timeout_s;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return out;
  }
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                    "\r\nX-Vorn-Key: " + key + "\r\nConnection: close\r\n";
  if (!body.empty())
    req += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  req += "\r\n" + body;
  for (size_t off = 0; off < req.size();) {
    ssize_t n = ::send(fd, req.data() + off, req.size() - off, MSG_NOSIGNAL);
    if (n <= 0) {
      ::close(fd);
      return out;
    }
    off += static_cast<size_t>(n);
  }
  std::string raw;
  char buf[65536];
  size_t head = std::string::npos, want = std::string::npos;
  while (want == std::string::npos || raw.size() < want) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    raw.append(buf, static_cast<size_t>(n));
    if (head == std::string::npos && (head = raw.find("\r\n\r\n")) != std::string::npos) {
      std::string h = raw.substr(0, head);
      size_t cl = h.find("\r\nContent-Length: ");
      if (cl != std::string::npos) want = head + 4 + std::stoul(h.substr(cl + 18));
    }
  }
  ::close(fd);
  if (head == std::string::npos || raw.size() < 12) return out;
  out.status = std::atoi(raw.c_str() + 9);
  out.body = raw.substr(head + 4);
  return out;
}

struct Sample {
  int kind;
  double ms;
  int status;
};

const char* const KINDS[] = {"ledger", "ledger_totals", "holdings", "dashboard", "write"};
const char* const TARGETS[] = {"/api/ledger?offset=0&limit=100&summary=0", "/api/ledger?offset=0&limit=100",
                               "/api/holdings", "/api/dashboard"};

double pct(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

long rss_kb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string l; std::getline(in, l);)
    if (l.rfind("VmRSS:", 0) == 0) return std::stol(l.substr(6));
  return -1;
}

// Where the resident memory is: the main heap, other anonymous mappings
// (thread stacks, big blocks, SQLite's mappings) and files; and the threads.
void print_memory(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
  long heap = 0, anon = 0, file = 0;
  std::string kind, cur;
  for (std::string l; std::getline(in, l);) {
    std::istringstream w(l);
    std::string first;
    w >> first;
    if (first.find('-') != std::string::npos && first.back() != ':') {
      std::string perms, off, dev, inode, name;
      w >> perms >> off >> dev >> inode;
      std::getline(w, name);
      name.erase(0, name.find_first_not_of(' '));
      cur = first + " " + name;
      kind = name == "[heap]" ? "heap" : (name.empty() || name[0] == '[') ? "anon" : "file";
    } else if (first == "Rss:") {
      long kb = 0;
      w >> kb;
      (kind == "heap" ? heap : kind == "anon" ? anon : file) += kb;
      if (kind == "anon" && kb > 1024 && std::getenv("LOAD_MAPS")) std::printf("    anon %s rss_kb=%ld\n", cur.c_str(), kb);
    }
  }
  long threads = 0;
  std::ifstream st("/proc/" + std::to_string(pid) + "/status");
  for (std::string l; std::getline(st, l);)
    if (l.rfind("Threads:", 0) == 0) threads = std::stol(l.substr(8));
  std::printf("  heap_mb=%.0f anon_mb=%.0f file_mb=%.0f threads=%ld\n", heap / 1024.0, anon / 1024.0, file / 1024.0,
              threads);
}

struct Program {
  pid_t pid = -1;
  int out = -1;
  ~Program() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      int st;
      ::waitpid(pid, &st, 0);
    }
    if (out >= 0) ::close(out);
  }
};

// One run: `clients` clients for `seconds`, the last of them the writer.
void run(int port, const std::string& key, int clients, int seconds, const std::string& market,
         const std::string& ticker, pid_t pid) {
  std::mutex mu;
  std::vector<Sample> samples;
  const auto end = clock_type::now() + std::chrono::seconds(seconds);
  auto timed = [&](int kind, const std::string& method, const std::string& target, const std::string& body) {
    auto t0 = clock_type::now();
    Answer a = ask(port, key, method, target, body);
    double ms = std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
    std::lock_guard<std::mutex> g(mu);
    samples.push_back({kind, ms, a.status});
    return a;
  };
  std::vector<std::thread> ts;
  for (int c = 0; c < clients - 1; ++c)
    ts.emplace_back([&, c] {
      for (int i = c; clock_type::now() < end; ++i) timed(i % 4, "GET", TARGETS[i % 4], "");
    });
  ts.emplace_back([&] {
    std::string id;
    for (auto next = clock_type::now(); next < end; next += std::chrono::seconds(1)) {
      std::this_thread::sleep_until(next);
      if (id.empty()) {
        std::string body = "{\"type\": \"Buy\", \"market\": \"" + market + "\", \"ticker\": \"" + ticker +
                           "\", \"qty\": 1, \"price\": 10, \"date\": \"2024-06-03\"}";
        Answer a = timed(4, "POST", "/api/ledger", body);
        size_t at = a.body.find("\"id\": ");
        if (a.status == 200 && at != std::string::npos) id = std::to_string(std::stoll(a.body.substr(at + 6)));
      } else {
        timed(4, "DELETE", "/api/ledger/trade/" + id, "");
        id.clear();
      }
    }
  });
  for (auto& t : ts) t.join();
  std::vector<double> per[5], all;
  int errors = 0, over10 = 0;
  for (const Sample& s : samples) {
    per[s.kind].push_back(s.ms);
    all.push_back(s.ms);
    if (s.status != 200) ++errors;
    if (s.ms > 10000) ++over10;
  }
  std::printf("clients=%d seconds=%d requests=%zu errors=%d over_10s=%d max_ms=%.0f\n", clients, seconds,
              samples.size(), errors, over10, pct(all, 1.0));
  for (int k = 0; k < 5; ++k)
    std::printf("  %-13s n=%-5zu median_ms=%-8.0f p90_ms=%-8.0f max_ms=%.0f\n", KINDS[k], per[k].size(),
                pct(per[k], 0.5), pct(per[k], 0.9), pct(per[k], 1.0));
  std::printf("  rss_mb_right_after=%.0f\n", static_cast<double>(rss_kb(pid)) / 1024);
  std::fflush(stdout);
}

int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(fd);
  return ntohs(a.sin_port);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s PROGRAM FOLDER [--few SECONDS] [--many SECONDS] [--clients N]\n", argv[0]);
    return 2;
  }
  int few = 30, many = 60, clients = 50;
  for (int i = 3; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--few") few = std::stoi(argv[i + 1]);
    else if (a == "--many") many = std::stoi(argv[i + 1]);
    else if (a == "--clients") clients = std::stoi(argv[i + 1]);
  }
  // Bounded whatever is asked: a run never outlasts ten minutes.
  few = std::clamp(few, 1, 600);
  many = std::clamp(many, 1, 600);
  clients = std::clamp(clients, 2, 200);
  try {
    char tmpl[] = "/tmp/vorn-load-XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("no temporary folder");
    fs::path work = tmpl, data = work / "data", bin = work / "bin";
    fs::create_directories(data);
    fs::create_directories(bin);
    for (const char* f : {"tesk.db", "tesk.journal"})
      if (fs::exists(fs::path(argv[2]) / f)) fs::copy_file(fs::path(argv[2]) / f, data / f);
    std::string market = "US", ticker = "AAPL";
    {
      sqlite3* d = nullptr;
      if (sqlite3_open((data / "tesk.db").c_str(), &d) != SQLITE_OK) throw std::runtime_error("cannot open the copy");
      sqlite3_exec(d, "INSERT OR REPLACE INTO settings(key, value) VALUES('guest_mode', 'false')", nullptr, nullptr,
                   nullptr);
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(d, "SELECT market, ticker FROM trades ORDER BY id LIMIT 1", -1, &st, nullptr);
      if (st && sqlite3_step(st) == SQLITE_ROW) {
        market = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        ticker = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
      }
      sqlite3_finalize(st);
      sqlite3_close(d);
    }
    {
      std::ofstream(bin / "xdg-open") << "#!/bin/sh\nexit 0\n";
      fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    }
    const int port = free_port();
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      std::string name = kv.substr(0, kv.find('='));
      if (name != "DISPLAY" && name != "WAYLAND_DISPLAY" && name != "PATH" && name.rfind("VORN_", 0) != 0)
        env.push_back(kv);
    }
    env.push_back("VORN_DATA=" + data.string());
    env.push_back("VORN_PORT=" + std::to_string(port));
    env.push_back("VORN_BROWSER=1");
    env.push_back("PATH=" + bin.string() + ":/usr/bin:/bin");
    std::vector<char*> envp, args{argv[1], nullptr};
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    Program prog;
    if (posix_spawn(&prog.pid, argv[1], &fa, nullptr, args.data(), envp.data()) != 0)
      throw std::runtime_error("cannot start the program");
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    prog.out = out[0];
    std::string line;
    auto start_until = clock_type::now() + std::chrono::seconds(120);
    while (line.find('\n') == std::string::npos && clock_type::now() < start_until) {
      pollfd p{prog.out, POLLIN, 0};
      if (::poll(&p, 1, 1000) != 1) continue;
      char b[512];
      ssize_t n = ::read(prog.out, b, sizeof b);
      if (n <= 0) break;
      line.append(b, static_cast<size_t>(n));
    }
    if (line.find("running at") == std::string::npos) throw std::runtime_error("the program did not start: " + line);
    std::string key;
    {
      std::ifstream k(data / "session.key");
      std::string p;
      k >> p >> key;
    }
    std::printf("program pid=%d rss_mb_at_start=%.0f\n", prog.pid, static_cast<double>(rss_kb(prog.pid)) / 1024);
    for (int k = 0; k < 4; ++k) {
      auto t0 = clock_type::now();
      Answer a = ask(port, key, "GET", TARGETS[k]);
      std::printf("cold %-13s status=%d ms=%.0f bytes=%zu\n", KINDS[k], a.status,
                  std::chrono::duration<double, std::milli>(clock_type::now() - t0).count(), a.body.size());
    }
    std::fflush(stdout);
    run(port, key, 5, few, market, ticker, prog.pid);
    run(port, key, clients, many, market, ticker, prog.pid);
    // Memory once the load is over: after a quiet spell, then one kept answer.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    ask(port, key, "GET", TARGETS[0]);
    std::printf("rss_mb_after_load=%.0f\n", static_cast<double>(rss_kb(prog.pid)) / 1024);
    print_memory(prog.pid);
    std::fflush(stdout);
    ::kill(prog.pid, SIGTERM);
    int st = 0;
    ::waitpid(prog.pid, &st, 0);
    prog.pid = -1;
    fs::remove_all(work);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "load_http: %s\n", e.what());
    return 1;
  }
  return 0;
}
