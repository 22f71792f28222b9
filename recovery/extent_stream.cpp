/*
 * Answers sector reads over a list of extents from one read-ahead window, so that small reads in
 * sequence become few large requests to the source below. Choosing an extent or a range sets the
 * bounds reading ahead may not pass; reads then come back through the static callback and are
 * copied from the window, which is refilled when it falls short. The bounds are shared: a source
 * handed out earlier follows the newest ones.
 */
#include "recovery/extent_stream.h"

#include <algorithm>
#include <cstring>

namespace kov::recovery {

ExtentStream::ExtentStream(const SectorSource& under, const std::vector<Extent>& extents,
                           uint32_t first_window_sectors)
    : under_(under),
      first_of_(extents.size()),
      run_end_(extents.size()),
      window_limit_(std::clamp<uint32_t>(first_window_sectors, 1, kStreamWindowSectors)) {
  // From the last extent back: an extent that ends where the next one
  // begins shares that one's run end.
  for (size_t i = extents.size(); i-- > 0;) {
    const uint64_t end = extents[i].first + extents[i].sectors;
    first_of_[i] = extents[i].first;
    run_end_[i] = end;
    // Extents {100, 8}, {108, 8} and {200, 4} get the run ends 116, 116 and 204, so reading ahead
    // crosses from the first into the second but stops before the gap.
    if (i + 1 < extents.size() && extents[i].sectors != 0 && extents[i + 1].first == end &&
        extents[i + 1].sectors != 0)
      run_end_[i] = run_end_[i + 1];
  }
}

SectorSource ExtentStream::source(size_t i) {
  if (i >= run_end_.size()) return under_;
  lo_ = first_of_[i];
  hi_ = run_end_[i];
  return SectorSource{this, &ExtentStream::read};
}

SectorSource ExtentStream::source_within(uint64_t lo, uint64_t hi) {
  lo_ = lo;
  hi_ = hi;
  return SectorSource{this, &ExtentStream::read};
}

uint32_t ExtentStream::read(void* self, uint64_t first, void* buffer, uint32_t count) {
  return static_cast<ExtentStream*>(self)->read_sectors_at(first, buffer, count);
}

bool ExtentStream::holds(uint64_t first, uint64_t count) const {
  return window_sectors_ != 0 && first >= window_first_ &&
         first + count <= window_first_ + window_sectors_;
}

bool ExtentStream::refill(uint64_t from, uint32_t count) {
  // A window that failed is not tried again from any sector inside it; the caller then reads just
  // its own sectors from below.
  if (from >= failed_first_ && from < failed_end_) return false;
  // At least the read asked for (never more than a window, never past hi_).
  const uint64_t want = std::min<uint64_t>(std::max(window_limit_, count), hi_ - from);
  if (!window_) window_.reset(new uint8_t[uint64_t{kStreamWindowSectors} * kSourceSectorBytes]);
  uint64_t kept = 0;
  if (holds(from, 1)) {
    // With sectors 1000 to 1063 held, a read of 4 at 1062 keeps 2, moves them to the front and
    // fetches only what follows. The ranges may overlap, hence memmove.
    kept = std::min<uint64_t>(window_first_ + window_sectors_ - from, want);
    std::memmove(window_.get(), window_.get() + (from - window_first_) * kSourceSectorBytes,
                 kept * kSourceSectorBytes);
  }
  window_first_ = from;
  window_sectors_ = static_cast<uint32_t>(kept);
  if (kept == want) return true;
  const uint32_t missing = static_cast<uint32_t>(want - kept);
  window_limit_ = std::min<uint32_t>(kStreamWindowSectors, window_limit_ * 2);
  if (read_sectors(under_, from + kept, window_.get() + kept * kSourceSectorBytes, missing) !=
      missing * kSourceSectorBytes) {
    failed_first_ = from;
    failed_end_ = from + want;
    window_sectors_ = 0;
    return false;
  }
  window_sectors_ = static_cast<uint32_t>(want);
  return true;
}

uint32_t ExtentStream::read_sectors_at(uint64_t first, void* buffer, uint32_t count) {
  // Testing first < hi_ before the subtraction keeps hi_ - first from wrapping.
  const bool in_run = count != 0 && count <= kStreamWindowSectors && first >= lo_ &&
                      first < hi_ && count <= hi_ - first;
  if (!in_run) return read_sectors(under_, first, buffer, count);
  if (!holds(first, count) && !(refill(first, count) && holds(first, count)))
    return read_sectors(under_, first, buffer, count);
  std::memcpy(buffer, window_.get() + (first - window_first_) * kSourceSectorBytes,
              uint64_t{count} * kSourceSectorBytes);
  return count * kSourceSectorBytes;
}

}  // namespace kov::recovery
