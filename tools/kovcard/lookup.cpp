/*
 * Finds recordings and files on a card by name, and gathers from a session what the listing code
 * needs. listing_input packs a type's ring, viewer files, newest sector and image size into one
 * input, and each listing call then adjusts that input before list_type runs. Recordings are
 * looked up through UnwalkedListings, which lists one type at a time until the name turns up;
 * require_listed walks the single match afterwards. Separately, image_cut compares the partition
 * table with the image size and image_cut_text words the result.
 */
#include "tools/kovcard/lookup.h"

#include <fmt/core.h>

#include <algorithm>

#include "records/layout.h"
#include "recovery/recover.h"
#include "tools/kovcard/errors.h"
#include "tools/kovcard/passed_stamps.h"
#include "tools/kovcard/text.h"

namespace kovcard {

kov::SectorRange ring_of(const CardSession& s, uint32_t type) {
  if (type >= kov::layout::kRingTypeCount) return {};
  return s.partitions().range[type];
}

uint32_t listing_newest_sector(CardSession& s, uint32_t type) {
  // The type indexes the table unchecked here, unlike in ring_of, so callers must pass one below
  // kRingTypeCount.
  return s.partitions().enabled[type] ? s.newest_sector(type) : 0;
}

namespace {
ListingInput listing_input(CardSession& s, uint32_t type) {
  ListingInput in;
  in.read = s.source();
  in.type = type;
  in.ring = ring_of(s, type);
  for (const FileInfo& f : s.files(type)) in.viewer.emplace_back(f.name, f.start_sector);
  in.newest_sector = listing_newest_sector(s, type);
  in.image_sectors = s.image_sectors();
  return in;
}
}  // namespace

TypeListing list_card_type(CardSession& s, uint32_t type, bool verify,
                           kov::recovery::FileTableCopy* table) {
  ListingInput in = listing_input(s, type);
  in.count_all = verify;
  in.table_out = table;
  return list_type(in);
}

TypeListing list_card_type_for_stream(CardSession& s, uint32_t type) {
  ListingInput in = listing_input(s, type);
  in.walk = false;
  return list_type(in);
}

void add_ring_pass(CardSession& s, TypeListing& l, Progress* progress, PassedStamps* stamps,
                   const kov::recovery::FileTableCopy* table) {
  kov::recovery::RingBounds bounds{l.ring.start, l.ring.end};
  // An empty ring, or one starting at or before the config write sector, leaves the listing as it
  // was.
  if (bounds.sectors() == 0 || bounds.start <= kov::layout::kConfigWriteSector) return;
  kov::recovery::ScanOptions opt;
  if (progress) {
    opt.progress_context = progress;
    opt.progress = [](void* ctx, uint64_t done_sectors, uint64_t) {
      static_cast<Progress*>(ctx)->update(done_sectors * kov::layout::kSectorBytes);
    };
  }
  if (stamps) {
    opt.seen_context = stamps;
    opt.seen = [](void* ctx, uint64_t first, const uint8_t* bytes, uint32_t sectors) {
      static_cast<PassedStamps*>(ctx)->seen(first, bytes, sectors);
    };
  }
  const kov::SectorSource reader = s.source();
  merge_ring_pass(l, table ? kov::recovery::recover_ring(reader, l.type, bounds, *table, opt)
                           : kov::recovery::recover_ring(reader, l.type, bounds, opt));
}

uint32_t listed_duration(CardSession& s, const ListedRecording& r) {
  if (r.origin == Origin::kViewer)
    for (const FileInfo& f : s.files(r.type))
      if (f.name == r.name && f.start_sector == r.entry_start) return f.duration;
  // Whole seconds, rounded down: 100 frames at 30 per second give 3. A frame rate of 0 gives 0
  // instead of a division by zero.
  return r.frame_rate ? r.frames(0) / r.frame_rate : 0;
}

std::pair<TypeListing*, size_t> UnwalkedListings::find(const std::string& name) {
  size_t total = 0;
  for (uint32_t t = 0; t < kov::layout::kRingTypeCount; ++t) {
    auto it = made_.find(t);
    // Inserting into a std::map moves no existing element, so pointers returned by earlier calls
    // survive later ones.
    if (it == made_.end()) it = made_.emplace(t, list_card_type_for_stream(s_, t)).first;
    TypeListing& l = it->second;
    for (size_t i = 0; i < l.rows.size(); ++i)
      if (l.rows[i].name == name) return {&l, i};
    total += l.rows.size();
  }
  throw ToolError(kExitNoSuchFile,
                  fmt::format("no such file on the card: {} ({} recording{} listed; see kovcard ls)",
                              shown_name(name), total, total == 1 ? "" : "s"));
}

UnwalkedRow require_unwalked(CardSession& s, const std::string& name) {
  UnwalkedListings listings(s);
  auto [listing, row] = listings.find(name);
  // The map dies with this function, so the listing is moved out; the row is an index and still
  // fits it.
  return {std::move(*listing), row};
}

ListedRecording require_listed(CardSession& s, const std::string& name) {
  // Only the recording asked for is walked (and counted where the listing
  // would count it): the others' chains are not read.
  UnwalkedRow u = require_unwalked(s, name);
  ListedRecording& r = u.listing.rows[u.row];
  walk_and_count(listing_input(s, r.type), r);
  return std::move(r);
}

FileInfo require_file(CardSession& s, const std::string& name) {
  if (auto f = s.find(name)) return *f;
  size_t total = 0;
  for (uint32_t t = 0; t < kov::layout::kRingTypeCount; ++t) total += s.files(t).size();
  throw ToolError(kExitNoSuchFile,
                  fmt::format("no such file on the card: {} ({} file{} listed; see kovcard ls)",
                              shown_name(name), total, total == 1 ? "" : "s"));
}

std::optional<ImageCut> image_cut(const CardSession& s) {
  namespace L = kov::layout;
  ImageCut cut;
  cut.image_sectors = s.image_sectors();
  if (cut.image_sectors == 0) return std::nullopt;
  cut.layout_sectors = uint64_t{L::kConfigWriteSector} + L::kConfigSectors;
  const kov::PartitionTable& pt = s.partitions();
  for (uint32_t t = 0; t < L::kRingTypeCount; ++t) {
    const kov::SectorRange r = pt.range[t];
    // Inverted ranges and rings starting at sector 0 count towards neither the layout nor the
    // lists.
    if (r.end < r.start || r.start == 0) continue;
    cut.layout_sectors = std::max<uint64_t>(cut.layout_sectors, uint64_t{r.end} + 1);
    // The range's end is inclusive. With 1000 image sectors (0 to 999), a ring 900-1200 is cut,
    // 1000-1500 is gone and 500-999 is whole; the layout then reaches 1501 sectors.
    if (r.start >= cut.image_sectors)
      cut.gone_types.push_back(t);
    else if (r.end >= cut.image_sectors)
      cut.cut_types.push_back(t);
  }
  // Past this check missing() cannot wrap below zero.
  if (cut.layout_sectors <= cut.image_sectors) return std::nullopt;
  return cut;
}

std::string image_cut_text(const ImageCut& cut) {
  auto letters = [](const std::vector<uint32_t>& types) {
    std::string s;
    for (uint32_t t : types) s += fmt::format("{}{}", s.empty() ? "" : ", ", type_letter(t));
    return s;
  };
  // Counts become last sector numbers: 1000 and 1501 print as 999 and 1500, with 501 missing.
  std::string text = fmt::format(
      "the image ends at sector {}, before the card's layout does (at sector {}): {} sectors are "
      "missing",
      cut.image_sectors - 1, cut.layout_sectors - 1, cut.missing());
  if (!cut.cut_types.empty()) text += "; rings cut: " + letters(cut.cut_types);
  if (!cut.gone_types.empty()) text += "; rings missing: " + letters(cut.gone_types);
  return text;
}

}  // namespace kovcard
