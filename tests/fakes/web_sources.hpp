// A stand-in for the public market-data sources on 127.0.0.1: it answers
// every source's documented requests from the recorded answers under
// tests/data/sources, reached as <base>/<real host><real path> (the address
// form providers::web_url gives once its stand-in base is set). Tests may
// replace any answer and count the requests each source received.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/http_server.hpp"

namespace fakes {

class WebSources {
 public:
  // `dir`: the folder of recorded answers; empty for the one under tests/data.
  explicit WebSources(std::string dir = "");
  // "http://127.0.0.1:<port>", the base to hand to providers::detail::set_web_base.
  std::string base() const;
  // Every request whose target (host and path, without the leading "/")
  // starts with `prefix` gets `reply` instead of the recorded answer.
  void set(const std::string& prefix, Reply reply);
  // As set(), with the answer made per request.
  void set(const std::string& prefix, Handler handler);
  void clear();
  // Requests received whose target starts with `prefix`.
  std::vector<Received> requests(std::string_view prefix = "") const;
  size_t count(std::string_view prefix = "") const { return requests(prefix).size(); }

 private:
  Reply answer(const Received& r);
  std::string dir_;
  mutable std::mutex mu_;  // guards overrides_
  std::vector<std::pair<std::string, Handler>> overrides_;
  std::unique_ptr<HttpServer> http_;
};

// The recorded answers' folder.
std::string sources_dir();

}  // namespace fakes
