// A data folder of its own for one benchmark, removed afterwards.
#pragma once

#include <unistd.h>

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

}  // namespace bench
