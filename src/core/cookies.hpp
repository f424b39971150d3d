// Cookie keeping for the outgoing opener: a jar that several requests share,
// on any threads at once, through libcurl's share interface.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/opener.hpp"

namespace opener {

// Safe to use from several threads at once: every access to the stored
// cookies is locked by the jar.
class CookieJar {
 public:
  CookieJar();
  ~CookieJar();
  CookieJar(const CookieJar&) = delete;
  CookieJar& operator=(const CookieJar&) = delete;

  // Every cookie held, (name, value), in the jar's order.
  std::vector<std::pair<std::string, std::string>> cookies() const;
  void clear();

  struct Impl;

 private:
  friend Response open(const Request& req, CookieJar& jar);
  std::unique_ptr<Impl> impl_;
};

// As open(req): the jar's cookies are sent and the cookies that the answers
// (redirects included) set are kept in it.
Response open(const Request& req, CookieJar& jar);

}  // namespace opener
