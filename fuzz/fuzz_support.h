// What every fuzz target shares: a check that stops the run with a message
// (so a broken rule shows as a crash with its input), and the fresh start of
// each run.
#pragma once
#include <cstdio>
#include <cstdlib>

#define KOVFUZZ_CHECK(cond)                                                       \
  do {                                                                            \
    if (!(cond)) {                                                                \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                               \
    }                                                                             \
  } while (0)

namespace kovfuzz {

// Forgets every card and fault and puts the library at its values at load.
void begin_run();
// Releases what a run may have left (the playback buffer and device).
void end_run();

}  // namespace kovfuzz
