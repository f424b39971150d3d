// The built program run as a child process, the way a person or an AI app
// starts it: its own standard streams, an environment of the test's making.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace program {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The program binary, built beside the test binary.
inline fs::path binary() { return fs::read_symlink("/proc/self/exe").parent_path() / "vorn"; }

// Exit status, or 128 + the signal that ended it.
inline int status_of(int st) { return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st); }

class Child {
 public:
  // Starts the program with `args` (the first is what it sees as its own
  // path) and the environment changed by `env` (nullopt removes a
  // variable). Standard input and output are pipes of the test's; standard
  // error goes to `err_file`. The child starts with no signal blocked.
  Child(const std::vector<std::string>& args, const std::map<std::string, std::optional<std::string>>& env,
        const fs::path& err_file)
      : err_file_(err_file) {
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      if (!env.count(kv.substr(0, kv.find('=')))) vars.push_back(kv);
    }
    for (auto& [name, value] : env)
      if (value) vars.push_back(name + "=" + *value);
    std::vector<char*> envp, argv;
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::vector<std::string> a = args;
    for (auto& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);

    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t at;
    posix_spawnattr_init(&at);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&at, &none);
    // A suite started in the background has SIGINT ignored, and the program
    // would inherit that: it starts as if launched from a terminal.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGQUIT);
    posix_spawnattr_setsigdefault(&at, &stops);
    posix_spawnattr_setflags(&at, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    fs::path exe = binary();
    int rc = posix_spawn(&pid_, exe.c_str(), &fa, &at, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&at);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
    if (rc != 0) {
      pid_ = -1;
      throw std::runtime_error("cannot start " + exe.string());
    }
  }
  ~Child() {
    close_in();
    if (out_ >= 0) ::close(out_);
    if (pid_ > 0 && !done_) {
      ::kill(pid_, SIGKILL);
      int st;
      ::waitpid(pid_, &st, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  void write_in(const std::string& s) {
    for (size_t done = 0; done < s.size();) {
      ssize_t n = ::write(in_, s.data() + done, s.size() - done);
      if (n <= 0) throw std::runtime_error("the program's input is closed");
      done += static_cast<size_t>(n);
    }
  }
  void close_in() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }
  // The next line of standard output without its line feed; nullopt at its
  // end or when nothing came within `limit`.
  std::optional<std::string> line(std::chrono::milliseconds limit = 60s) {
    auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      size_t nl = buf_.find('\n');
      if (nl != std::string::npos) {
        std::string l = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return l;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) != 1) continue;
      char b[4096];
      ssize_t n = ::read(out_, b, sizeof b);
      if (n <= 0) return std::nullopt;
      buf_.append(b, static_cast<size_t>(n));
    }
  }
  // Everything still to come on standard output, up to its end.
  std::string rest() {
    std::string all = buf_;
    buf_.clear();
    char b[4096];
    ssize_t n;
    while ((n = ::read(out_, b, sizeof b)) > 0) all.append(b, static_cast<size_t>(n));
    return all;
  }
  void signal(int sig) { ::kill(pid_, sig); }
  // Waits for the end: the exit status, or nullopt when it still runs after
  // `limit` (it is killed then).
  std::optional<int> wait(std::chrono::milliseconds limit = 60s) {
    auto until = std::chrono::steady_clock::now() + limit;
    int st = 0;
    while (::waitpid(pid_, &st, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > until) return std::nullopt;
      std::this_thread::sleep_for(10ms);
    }
    done_ = true;
    return status_of(st);
  }
  std::string err() const {
    std::ifstream in(err_file_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  fs::path err_file_;
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string buf_;
  bool done_ = false;
};

}  // namespace program
