// The seam between the program and its window module: the WebKitGTK shell is
// built apart and loaded only when a window is to be opened, so that the
// browser road and the connector never map the web engine.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "desktop/winshell.hpp"

namespace winshell::module {

// The module's file, beside the program.
inline constexpr const char* FILE_NAME = "vorn-window.so";
// The one symbol the module exports, of type Entry.
inline constexpr const char* ENTRY = "vorn_window_module";
// Raised whenever Table changes shape, so that a stale module is refused.
inline constexpr int VERSION = 1;

// What the module asks of the program.
struct Host {
  bool (*open_in_browser)(const std::string& url);
};

// What the module gives.
struct Table {
  int version;
  // Starts GTK on the calling thread; nullptr, with `failure` set, when the
  // display cannot be opened.
  Shell* (*load)(std::string& failure);
  void (*when_loaded)(std::function<void(Window&)> loaded);
  void (*snapshot)(Window& w, const std::filesystem::path& png, std::function<void(bool)> done);
  bool (*screenshot)(const std::filesystem::path& png);
};

using Entry = const Table* (*)(const Host* host);

}  // namespace winshell::module
