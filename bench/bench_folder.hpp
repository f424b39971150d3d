// A data folder of its own for one benchmark, removed afterwards.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "core/db.hpp"

namespace bench {

class Folder {
 public:
  explicit Folder(const char* name) {
    path_ = std::filesystem::temp_directory_path() /
            ("vorn-bench-" + std::string(name) + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(path_);
    db::set_data_folder(path_);
  }
  ~Folder() {
    db::reset();
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

 private:
  std::filesystem::path path_;
};

// The day of the i-th of a run of rows spread in order from 2014 on:
// `per_year` rows a year, a new month every `per_month` rows.
inline std::string spread_day(int i, int per_year, int per_month) {
  int y = 2014 + i / per_year, m = 1 + (i / per_month) % 12, d = 1 + i % 28;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  return buf;
}

}  // namespace bench
