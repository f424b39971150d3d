// Shared test fixture: every test gets its own data folder.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "cloud/cloudbackup.hpp"
#include "core/checks.hpp"
#include "core/db.hpp"

namespace testutil {

namespace fs = std::filesystem;

// A fresh temporary folder, removed with the object.
class TempDir {
 public:
  TempDir() {
    static std::atomic<int> n{0};
    std::random_device rd;
    path_ = fs::temp_directory_path() /
            ("vorn-test-" + std::to_string(::getpid()) + "-" + std::to_string(n++) + "-" +
             std::to_string(rd()));
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The public price sources of every test, and of every program a test starts:
// a closed local port, so no test ever reaches the internet. Tests of the
// sources point them at their fake instead, and back here after.
inline constexpr const char* NO_WEB = "http://127.0.0.1:9";
inline const bool no_web_set = (::setenv("VORN_WEB_SOURCES", NO_WEB, 0), true);

// Sets environment variables for one test and puts the old values back, so
// that no test sees another's.
class EnvGuard {
 public:
  EnvGuard() = default;
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;
  ~EnvGuard() {
    for (auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }
  void set(const std::string& name, std::optional<std::string> value) {
    if (!saved_.count(name)) {
      const char* v = std::getenv(name.c_str());
      saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
    }
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// Points storage at a fresh data folder for the test.
class DataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = db::DATA;
    db::set_data_folder(tmp_.path() / "data");
  }
  void TearDown() override {
    db::reset();
    db::set_data_folder(saved_);
  }
  TempDir tmp_;
  fs::path saved_;
};

// A data folder with one open connection to its database; no account
// server address outlives the test.
class ConnTest : public DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    conn_ = std::make_unique<db::Conn>(db::connect());
  }
  void TearDown() override {
    conn_.reset();
    cloudbackup::set_server_url("");
    DataTest::TearDown();
  }
  db::Conn& conn() { return *conn_; }
  std::unique_ptr<db::Conn> conn_;
};

// A connection test on a fixed day, so figures that depend on today stay put.
class DayTest : public ConnTest {
 protected:
  void SetUp() override {
    ConnTest::SetUp();
    checks::detail::set_today(checks::day("2025-07-15"));
  }
  void TearDown() override {
    checks::detail::set_today(std::nullopt);
    ConnTest::TearDown();
  }
};

}  // namespace testutil
