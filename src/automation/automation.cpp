#include "automation/automation.hpp"

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "automation/catalogue.hpp"
#include "explore/explore.hpp"
#include "core/checks.hpp"
#include "core/errlog.hpp"
#include "core/jobs.hpp"
#include "core/lifecycle.hpp"
#include "core/sample.hpp"
#include "markets/divs.hpp"
#include "markets/history.hpp"
#include "prices/prices.hpp"
#include "prices/providers.hpp"

namespace automation {

namespace {

// Waits on the scheduler's own thread; a stop request ends the wait.
bool real_sleep(double seconds, std::stop_token stop) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock<std::mutex> g(mu);
  cv.wait_for(g, stop, std::chrono::duration<double>(seconds), [] { return false; });
  return !stop.stop_requested();
}

// A due test whose failure costs only its own job: logged, and the pass asks
// for the others.
bool asks(const std::function<bool()>& test) {
  try {
    return test();
  } catch (const std::exception&) {
    errlog::record("scheduler");
    return false;
  }
}

// Guarded by mu: the scheduler thread, while it runs.
std::mutex mu;
std::jthread scheduler;

}  // namespace

bool has_data(db::Conn& conn) {
  db::json n = conn.scalar("SELECT (SELECT COUNT(*) FROM trades)+(SELECT COUNT(*) FROM balances)");
  return n.is_number() && n.get<int64_t>() != 0;
}

bool refresh_due(db::Conn& conn, std::optional<db::LocalTime> now) {
  db::LocalTime at = now ? *now : history::_now();
  int minutes = prices::refresh_minutes(conn);
  if (minutes <= 0) return false;
  std::optional<std::string> last = db::get_setting(conn, "last_refresh_ts");
  if (!last || last->empty()) return true;
  std::optional<db::LocalTime> was = history::read_stamp(*last);
  if (!was) return true;  // unreadable: as if no refresh was ever noted
  return at - *was >= std::chrono::minutes(minutes);
}

void tick() {
  if (sample::on()) {
    // Only the person's own file is backed up while the sample is shown.
    db::Conn own = db::connect(db::DB_PATH);
    if (db::weekly_backup_due(own)) db::weekly_backup();
    return;
  }
  db::Conn conn = db::connect();
  // The sync outbox, the pension, US plan and regular bookings and the
  // Explore and sync requests come with their modules, which this build
  // does not have.
  // The jobs are asked first: they run on their own thread, while the weekly
  // copy of a large ledger is packed here for minutes (and a copy that fails
  // must not hold them back).
  if (has_data(conn)) {
    std::vector<std::string> names = {"prices_missing", "rebuild"};
    if (asks([&] { return refresh_due(conn); })) names.push_back("prices_due");
    if (asks([&] { return divs::refresh_due(conn); })) names.push_back("dividends");
    if (asks([&] { return history::due(conn); }))
      names.insert(names.end(), {"rates_history", "rebuild_first", "history"});
    // Without data nothing asks for the catalog but a search, which asks itself.
    if (asks([&] { return explore::catalog_due(conn); })) names.push_back("catalog");
    jobs::request(names);
  }
  if (db::weekly_backup_due(conn))
    db::weekly_backup();
  else
    db::pack_old_backup();
}

void detail::loop(const Hooks& hooks, std::stop_token stop) {
  if (!hooks.sleep(FIRST_WAIT, stop)) return;
  for (;;) {
    try {
      if (!hooks.restoring()) hooks.pass();
    } catch (const std::exception&) {
      errlog::record("scheduler");
    }
    if (!hooks.sleep(PASS_WAIT, stop)) return;
  }
}

void start() {
  jobs::set_runner([](const std::string& name) {
    // The network layer may retry a background fetch once.
    providers::background(true);
    return jobs::run(name);
  });
  std::lock_guard<std::mutex> g(mu);
  if (scheduler.joinable()) return;
  scheduler = std::jthread([](std::stop_token stop) {
    lifecycle::background_thread("vorn-scheduler");
    detail::loop({real_sleep, [] { return lifecycle::restoring(); }, tick}, stop);
  });
}

void stop() {
  std::jthread t;
  {
    std::lock_guard<std::mutex> g(mu);
    t = std::move(scheduler);
  }
  if (t.joinable()) {
    t.request_stop();
    t.join();
  }
  jobs::set_runner(nullptr);
}

}  // namespace automation
