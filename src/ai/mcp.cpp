#include "ai/mcp.hpp"

#include <iostream>
#include <string>

namespace mcp {

void serve() {
  // The connector's tools come with the AI connector; until then input is
  // read to its end so that the caller sees an orderly exit.
  std::string line;
  while (std::getline(std::cin, line)) {
  }
}

}  // namespace mcp
