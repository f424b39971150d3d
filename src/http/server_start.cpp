// The server's start: preparing the process, the listening server, the
// program's version and the daily usage-count thread.
#include <condition_variable>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/db_disk.hpp"
#include "core/errlog.hpp"
#include "core/lifecycle.hpp"
#include "text/i18n.hpp"
#include "http/server.hpp"
#include "http/server_neighbours.hpp"

namespace server {

namespace detail {
std::atomic<double> DAILY_DELAY{5.0};
}  // namespace detail

namespace {

// The daily thread: one per process, stopped and joined at the process's
// normal end so it never writes after shutdown begins.
class Daily {
 public:
  void start() {
    std::lock_guard<std::mutex> g(mu_);
    if (thread_.joinable()) return;
    thread_ = std::thread([this] { run(); });
  }
  ~Daily() {
    {
      std::lock_guard<std::mutex> g(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  // False once the process is ending.
  bool sleep(double secs) {
    std::unique_lock<std::mutex> g(mu_);
    return !cv_.wait_for(g, std::chrono::duration<double>(secs), [this] { return stop_; });
  }
  void run() {
    // It lives as long as the process, so it must never be the thread a
    // stop signal lands on.
    lifecycle::background_thread("vorn-daily");
    if (!sleep(detail::DAILY_DELAY)) return;
    for (;;) {
      try {
        db::Conn conn = db::connect();
        neighbours::send_stats(conn);
      } catch (const std::exception&) {
        // A failed pass is tried again a day later, without a trace.
      }
      if (!sleep(86400)) return;
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread thread_;
};

Daily daily;

}  // namespace

std::string detail::version_from(const fs::path& path) {
  std::string v(i18n::strip(db::read_file(path).value_or("")));
  return v.empty() ? "0" : v;
}

const std::string& VERSION() {
  static const std::string v = detail::version_from(db::ROOT / "VERSION");
  return v;
}

void prepare() {
  load();
  (void)VERSION();
  i18n::use_process(i18n::system());
  db::clean_leftovers();
  try {
    // A header a restore once spoiled would stop every backup from now on.
    db::mend_encoding(db::DB_PATH);
  } catch (const std::exception&) {
    errlog::record("start: text encoding field");
  }
  if (std::optional<std::string> msg = db::damaged()) throw Damaged(*msg);
  neighbours::renew_sample();
  try {
    db::Conn first = db::connect();
  } catch (const db::NewerDatabase& e) {
    throw ExitRequest("\n" + std::string(e.what()) + "\n");
  }
  db::Conn conn = db::connect();
  neighbours::settle_guest(conn);
  neighbours::apply_price_server(conn);
  i18n::use_process(i18n::resolve(conn));
}

Server::Server(int port, httpd::Options opts)
    : http_("127.0.0.1", port,
            [](httpd::Stream& s) {
              Handler h(s);
              h.handle();
            },
            opts) {}

Server::~Server() {
  if (owns_threads_) neighbours::stop_threads();
}

std::unique_ptr<Server> serve(int port, httpd::Options opts) {
  prepare();
  auto server = std::make_unique<Server>(port, opts);
  neighbours::start_threads();
  server->owns_threads_ = true;
  daily.start();
  start_key(server->port());
  return server;
}

}  // namespace server
