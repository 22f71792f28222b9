// The library as a freshly loaded process has it. ctest runs every test in a
// process of its own, but a test program run whole (or shuffled) runs them
// one after another in one process: each test that goes through the entry
// points starts from here, so none depends on what an earlier one left.
#pragma once

namespace kovtest {

// Releases the playback session (its buffer and device) and puts the
// library's state at its values at load. (The read plan needs nothing here:
// whoever changes it puts it back, memcard/read_plan.h.)
void put_library_at_load();

}  // namespace kovtest
