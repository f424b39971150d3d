// The AI connector's helper process on standard input and output.
#pragma once

namespace mcp {

// Serves the connector until standard input ends.
void serve();

}  // namespace mcp
