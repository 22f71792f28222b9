#include "tools/kovcard/passed_stamps.h"

#include <algorithm>
#include <cstring>

#include "records/layout.h"

namespace kovcard {
namespace L = kov::layout;

namespace {

bool same_header(const kov::BlockHeader& a, const kov::BlockHeader& b) {
  return a.magic == b.magic && a.reserved4 == b.reserved4 && a.own_sector == b.own_sector &&
         a.next == b.next && a.wrapped == b.wrapped && a.file_no == b.file_no &&
         a.data_size == b.data_size;
}

// The held sectors as a source; a read they do not cover wholly is refused
// (and noted), never sent to the card.
struct HeldSource {
  const std::vector<uint8_t>* held = nullptr;
  uint64_t first = 0;
  bool refused = false;

  static uint32_t read(void* self, uint64_t sector, void* buffer, uint32_t count) {
    auto* h = static_cast<HeldSource*>(self);
    const uint64_t sectors = h->held->size() / L::kSectorBytes;
    if (sector < h->first || sector - h->first > sectors || count > sectors - (sector - h->first)) {
      h->refused = true;
      return 0;
    }
    std::memcpy(buffer, h->held->data() + (sector - h->first) * L::kSectorBytes,
                uint64_t{count} * L::kSectorBytes);
    return count * L::kSectorBytes;
  }
};

}  // namespace

PassedStamps::PassedStamps(const TypeListing& listing) : ring_(listing.ring) {
  for (const ListedRecording& r : listing.rows) {
    if (!r.walked) continue;
    const std::vector<kov::recovery::Extent> extents = block_extents(r.blocks, ring_);
    for (size_t i = 0; i < r.blocks.size(); ++i) {
      // count_packet_headers reads at most these sectors of the block.
      const uint64_t bytes =
          std::min(extents[i].sectors * L::kSectorBytes, block_image_bytes(r.blocks[i], ring_));
      Planned p;
      p.first = r.blocks[i].sector;
      p.end = p.first + L::sectors_for_bytes(bytes);
      p.block = r.blocks[i];
      p.extent = extents[i];
      if (p.end - p.first <= kHeldSectors) planned_.push_back(p);
    }
  }
  std::stable_sort(planned_.begin(), planned_.end(),
                   [](const Planned& a, const Planned& b) { return a.first < b.first; });
}

void PassedStamps::count(const Planned& p) {
  HeldSource src{&held_, held_first_};
  StampRun run;
  count_packet_headers(kov::SectorSource{&src, &HeldSource::read}, p.block, p.extent, ring_, nullptr,
                       [&](const kov::PacketHeader& ph) { run.add(ph.stamp); });
  if (src.refused) return;  // read as before
  runs_.insert_or_assign(Key{p.block.sector, p.extent.first, p.extent.sectors},
                         Counted{p.block.header, std::move(run)});
}

// Drops the held sectors before `sector`.
void PassedStamps::hold_from(uint64_t sector) {
  const uint64_t held_end = held_first_ + held_.size() / L::kSectorBytes;
  if (sector <= held_first_) return;
  if (sector >= held_end) {
    held_.clear();
    held_first_ = sector;
    return;
  }
  held_.erase(held_.begin(), held_.begin() + static_cast<ptrdiff_t>((sector - held_first_) * L::kSectorBytes));
  held_first_ = sector;
}

void PassedStamps::seen(uint64_t first, const uint8_t* bytes, uint32_t sectors) {
  if (next_ >= planned_.size() || sectors == 0) return;
  // Only a run of sectors in one piece is held: what the pass stepped over
  // or could not read breaks it.
  if (first != held_first_ + held_.size() / L::kSectorBytes) {
    held_.clear();
    held_first_ = first;
  }
  const uint64_t end = first + sectors;
  // Nothing is kept before the first block still waiting.
  hold_from(std::min(planned_[next_].first, end));
  const uint64_t from = std::max(first, held_first_ + held_.size() / L::kSectorBytes);
  if (from < end)
    held_.insert(held_.end(), bytes + (from - first) * L::kSectorBytes, bytes + uint64_t{sectors} * L::kSectorBytes);
  while (next_ < planned_.size() && planned_[next_].end <= end) {
    if (planned_[next_].first >= held_first_) count(planned_[next_]);
    ++next_;  // counted, or left to be read as before
  }
  // What is kept lies in the next block still waiting, short of its end:
  // less than kHeldSectors.
  hold_from(next_ < planned_.size() ? std::min(planned_[next_].first, end) : end);
}

const StampRun* PassedStamps::find(const BlockRef& b, const kov::recovery::Extent& extent) const {
  auto it = runs_.find(Key{b.sector, extent.first, extent.sectors});
  if (it == runs_.end() || !same_header(it->second.header, b.header)) return nullptr;
  return &it->second.run;
}

}  // namespace kovcard
