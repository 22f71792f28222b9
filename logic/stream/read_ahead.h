// Read-ahead windows: a recording read as a stream.
//
// The camera writes a recording's blocks one behind the other: the next
// block's header stands in the sector right after the last sector of the
// previous block's packets. A reader of payloads that knows this reads the
// ring ahead of itself in large runs and serves the next block's header and
// packets from bytes it already has, instead of one or two requests a block.
//
// A window is a run of whole sectors, [first, first + sectors), read in
// requests that each came back whole. It never reaches past the region its reader
// was given: the ring partition the recording lives in, cut at the first
// sector where another recording is known to begin (the next file's start),
// so that the bytes it reads are bytes the reader will deliver. When a block
// needs bytes past the window's end, the bytes from the block on are moved
// to the front when the storage is full, and the window reads on behind
// them: nothing read is read twice while the blocks keep lying one behind
// the other.
//
// The window only ever holds what requests returned whole; a read that
// fails or comes back short leaves no window, and the reader goes on as it
// would without one. A write to the card since the window was read (format,
// configuration, raw writes) empties it, and so does any sign that the card
// is no longer the one it was read from (platform::medium_stamp): a card
// pulled out or swapped between two calls is noticed at the next block, as
// without a window.
#pragma once
#include <cstdint>

#include "io/platform.h"

namespace kov {

// Largest read ahead: 4 MiB in one request, about what a card reader moves
// in the time it takes to answer a request of any size. The window stores
// two such reads (8 MiB), so that what it holds moves to the front only
// every second read, not at every one.
inline constexpr uint32_t kReadAheadSectors = 8192;
inline constexpr uint32_t kWindowStorageSectors = 2 * kReadAheadSectors;
inline constexpr uint32_t kWindowStorageBytes = kWindowStorageSectors * 512;

// Where a reader's windows may lie. `stops` (ascending, may be empty) are
// sectors where other recordings begin: a window ends before the first stop
// past its start. A region with last < first allows no window.
struct StreamRegion {
  uint32_t first = 1;
  uint32_t last = 0;
  const uint32_t* stops = nullptr;
  uint32_t stop_count = 0;
};

// Sectors a window starting at `from` may cover: at most `capacity`, never
// past region.last, never reaching the first stop after `from`. 0 when
// `from` lies outside the region.
uint32_t window_sectors(const StreamRegion& region, uint64_t from, uint32_t capacity);

// Whether `sector` is one of the region's stops: another recording begins
// there.
bool is_stop(const StreamRegion& region, uint32_t sector);

struct StreamWindow {
  uint8_t* bytes = nullptr;  // kWindowStorageBytes of storage, or none: no windows
  uint32_t first = 0;
  uint32_t sectors = 0;  // 0: empty
  uint32_t writes_seen = 0;  // the card's write count when it was read
  uint64_t medium = 0;       // the drive's medium stamp when it was read
  // Sectors [failed_first, failed_end) where a window read failed: no
  // window is opened in there again (a bad spot costs one failed request).
  uint32_t failed_first = 0;
  uint32_t failed_end = 0;
};

// Whether the window holds sectors [sector, sector + count).
bool window_holds(const StreamWindow& w, uint64_t sector, uint64_t count);

// Reads on for a reader at `from`: one request of up to 4 MiB behind what
// the window holds from `from` on (from `from` itself when it holds
// nothing there), as far as `region` allows, with room in the storage for
// `room` sectors from `from` on. False, with the window emptied, when that
// read does not come back whole.
bool refill_window(StreamWindow& w, const StreamRegion& region, platform::Device dev,
                   uint32_t from, uint32_t room);

// Empties the window when the card was written since it was read, or the
// drive no longer holds what it held then.
void check_window(StreamWindow& w, platform::Device dev);

void drop_window(StreamWindow& w);

}  // namespace kov
