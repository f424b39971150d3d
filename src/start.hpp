// The program's start: the connector road or the data folder and the window.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace start {

// Runs the start with the command line; gives the process's exit status.
int main(const std::vector<std::string>& args);
// The per-user data folder; may rename the early copies' "Tesk" folder.
std::filesystem::path data_dir();
// Inside the Mac sandbox, keeps the MIME table to its built-in entries.
void sandbox();
// The first port: VORN_PORT when set and not empty, else 8000. Throws
// std::invalid_argument for a value that is not a whole number.
int first_port();
// An environment variable; unset and empty both give nullopt.
std::optional<std::string> env(const char* name);

}  // namespace start
