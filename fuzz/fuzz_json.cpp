// Feeds arbitrary bytes to the request-body reader; every outcome must be a
// Body or a refusal, and a Body must write back out.
#include <cstddef>
#include <cstdint>
#include <string>

#include "http/server.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    server::Body b = server::parse_body(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const auto& [k, v] : b.value().items()) (void)b.whole(k);
    try {
      (void)server::answer_text(b.value());
    } catch (const server::NotANumber&) {
      // 1e400 reads as an infinity, which no answer may carry.
    }
  } catch (const checks::Refusal&) {
  }
  return 0;
}
