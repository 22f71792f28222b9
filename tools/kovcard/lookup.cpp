#include "tools/kovcard/lookup.h"

#include <fmt/core.h>

#include "records/layout.h"
#include "tools/kovcard/errors.h"

namespace kovcard {

kov::SectorRange ring_of(const CardSession& s, uint32_t type) {
  if (type >= kov::layout::kRingTypeCount) return {};
  return s.partitions().range[type];
}

TypeListing list_card_type(CardSession& s, uint32_t type, bool verify) {
  ListingInput in;
  in.read = s.source();
  in.type = type;
  in.ring = ring_of(s, type);
  for (const FileInfo& f : s.files(type)) in.viewer.emplace_back(f.name, f.start_sector);
  in.newest_sector = s.partitions().enabled[type] ? s.newest_sector(type) : 0;
  in.image_sectors = s.image_sectors();
  in.count_all = verify;
  return list_type(in);
}

ListedRecording require_listed(CardSession& s, const std::string& name) {
  size_t total = 0;
  for (uint32_t t = 0; t < kov::layout::kRingTypeCount; ++t) {
    TypeListing l = list_card_type(s, t);
    for (ListedRecording& r : l.rows)
      if (r.name == name) return std::move(r);
    total += l.rows.size();
  }
  throw ToolError(kExitNoSuchFile,
                  fmt::format("no such file on the card: {} ({} recording{} listed; see kovcard ls)",
                              name, total, total == 1 ? "" : "s"));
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
