#include "tools/kovcard/lookup.h"

#include <fmt/core.h>

#include "records/layout.h"
#include "tools/kovcard/errors.h"

namespace kovcard {

kov::SectorRange ring_of(const CardSession& s, uint32_t type) {
  if (type >= kov::layout::kRingTypeCount) return {};
  return s.partitions().range[type];
}

FileInfo require_file(CardSession& s, const std::string& name) {
  if (auto f = s.find(name)) return *f;
  size_t total = 0;
  for (uint32_t t = 0; t < kov::layout::kRingTypeCount; ++t) total += s.files(t).size();
  throw ToolError(kExitNoSuchFile,
                  fmt::format("no such file on the card: {} ({} file{} listed; see kovcard ls)",
                              name, total, total == 1 ? "" : "s"));
}

}  // namespace kovcard
