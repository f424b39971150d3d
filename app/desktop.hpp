// The desktop program: the server and the window.
#pragma once

namespace desktop {

// Starts the program with `port` as the first port to try; returns when the
// program is to end.
void run(int port);

}  // namespace desktop
