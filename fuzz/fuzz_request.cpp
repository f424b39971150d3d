// Feeds arbitrary bytes to the HTTP layer's request reader and to the
// request-value parsers that read what it hands over.
#include <cstddef>
#include <cstdint>
#include <string>

#include "http/httpd.hpp"
#include "http/server.hpp"

namespace {

class Probe : public httpd::Exchange {
 public:
  using httpd::Exchange::Exchange;

 protected:
  bool has_entry(const std::string& m) const override { return m == "GET" || m == "POST"; }
  void entry(const std::string&) override {
    server::Target t = server::split_target(path);
    server::Query q(t.query);
    (void)server::unquote(t.path);
    auto n = server::content_length(headers.get("Content-Length"));
    std::string body;
    if (n && *n <= 4096) {
      body.resize(*n);
      size_t got = 0;
      while (got < body.size()) {
        size_t r = read(body.data() + got, body.size() - got);
        if (r == 0) break;
        got += r;
      }
      body.resize(got);
      close_connection = got != *n;
    }
    send_response(200);
    send_header("Content-Length", std::to_string(body.size()));
    end_headers();
    write(body);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  httpd::MemoryStream s(std::string(reinterpret_cast<const char*>(data), size));
  Probe p(s);
  p.handle();
  return 0;
}
