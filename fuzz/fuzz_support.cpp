/*
 * Wraps each fuzz run in a reset before and a release after, and gathers the files a replay feeds
 * in. run_target arms the request budget only once the handle exists, then runs the road. When the
 * card throws at the budget, the run ends with a note or an abort.
 */
#include "fuzz/fuzz_support.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>

#include "io/sector_walk.h"
#include "fuzz/card_input.h"
#include "api/library_state.h"
#include "logic/playback/session.h"
#include "memcard/memory_card.h"

namespace kovfuzz {

void begin_run() {
  end_run();
  kovmem::reset();
  kov::reset_library_state_for_load();
}

kov::ReadPlan read_plan_of(uint8_t flags) {
  return (flags & kFlagLiteralReads) ? kov::ReadPlan::kLiteral : kov::ReadPlan::kRuns;
}

void budget_exceeded() {
  // Read once, at the first cut-off; the count below also spans runs, so the note prints once per
  // process.
  static bool fatal = std::getenv("KOVFUZZ_BUDGET_FATAL") != nullptr;
  static uint64_t count = 0;
  if (fatal) {
    std::fprintf(stderr, "run cut off at the device request budget\n");
    std::abort();
  }
  if (++count == 1) std::fprintf(stderr, "note: a run was cut off at the device request budget\n");
}

void end_run() {
  // The state's reset would drop the buffer pointer; release it first.
  kov::playback_deinit();
}

int run_target(const uint8_t* data, size_t size, Road road) {
  begin_run();
  KOV_HANDLE h = KOV_Create();
  kovmem::set_request_budget(kRequestBudget, kByteBudget);
  try {
    road(data, size, h);
  } catch (const kovmem::RequestBudgetExceeded&) {
    budget_exceeded();
  }
  // Reached after a cut-off run too, since the catch swallows the exception.
  KOV_Delete(h);
  end_run();
  return 0;
}

void collect_inputs(const std::string& path, std::vector<std::string>& files) {
  struct stat st{};
  if (stat(path.c_str(), &st) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    files.push_back(path);
    return;
  }
  if (DIR* d = opendir(path.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      // Skipping dot names also drops "." and "..", which would send the recursion back into the
      // same folders.
      if (name[0] != '.') collect_inputs(path + "/" + name, files);
    }
    closedir(d);
  }
}

}  // namespace kovfuzz
