#include <signal.h>

#include <string>
#include <vector>

#include "app.hpp"
#include "start.hpp"

namespace {

// Ctrl+C and SIGTERM must reach the program's own stop, whichever thread the
// kernel picks. Libraries start threads of their own while they load (the
// web engine's allocator does, before main and before any constructor of
// ours), and a thread inherits the mask it was made with; so the two are
// blocked here, ahead of every library's set-up, and taken by the start's
// signal thread.
void block_stop_signals(int, char**, char**) {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  sigprocmask(SIG_BLOCK, &stop, nullptr);
}

// The memory settings hold only for heaps made after them: set before any
// library's thread makes one of its own.
void early_memory(int, char**, char**) { app::keep_memory(); }

// The dynamic loader runs the program's pre-initialisers before it sets up
// any shared library.
__attribute__((used, section(".preinit_array"))) void (*const early_block)(int, char**, char**) =
    block_stop_signals;
__attribute__((used, section(".preinit_array"))) void (*const early_heap)(int, char**, char**) = early_memory;

}  // namespace

int main(int argc, char** argv) { return start::main(std::vector<std::string>(argv, argv + argc)); }
