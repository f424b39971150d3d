// Running a part of this test program under a virtual X server, for the tests
// of the real window.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace xvfb {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline bool have(const char* program) {
  std::string cmd = std::string("command -v ") + program + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// Where screenshots go: build-test/screenshots beside the test program.
inline fs::path shots() {
  fs::path dir = fs::read_symlink("/proc/self/exe").parent_path() / "screenshots";
  fs::create_directories(dir);
  return dir;
}

// Runs this test program under xvfb-run with only the tests of `filter`, its
// environment extended by `env` ("NAME=value"), its output into `log`. Gives
// the exit status (-1 when killed after 90 s) and the output.
inline std::pair<int, std::string> run(const std::string& filter, const std::vector<std::string>& env,
                                       const fs::path& log) {
  using namespace std::chrono_literals;
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::string f = "--gtest_filter=" + filter;
  std::vector<std::string> envs = env;
  envs.push_back("ASAN_OPTIONS=detect_leaks=0");  // GTK keeps its set-up to the end
  pid_t pid = ::fork();
  if (pid == 0) {
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    // The child picks its tests by the filter alone: a shard of a sharded
    // run would leave it with none of them.
    for (const char* v : {"GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX", "GTEST_SHARD_STATUS_FILE"}) ::unsetenv(v);
    for (auto& e : envs) ::putenv(e.data());
    ::execlp("xvfb-run", "xvfb-run", "-a", "-s", "-screen 0 1600x1000x24", self.c_str(), f.c_str(),
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + 90s;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return {-1, read_file(log) + "\n(killed after 90 s)"};
    }
    std::this_thread::sleep_for(50ms);
  }
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(log)};
}

// True when the child's test program started but ran none of its tests, a
// fault of the run, never a missing X server.
inline bool ran_no_test(const std::string& out) { return out.find("Running 0 tests") != std::string::npos; }

}  // namespace xvfb
