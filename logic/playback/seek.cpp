#include "logic/playback/seek.h"

#include "records/bytes.h"
#include "records/layout.h"
#include "io/sector_io.h"
#include "records/block_format.h"
#include "logic/stream/block_cursor.h"
#include "logic/stream/link_guard.h"

namespace kov {
using namespace layout;

namespace {

// The first packet of a block starts right behind the header, inside the
// header's own sector, so one sector read gives both.
uint32_t first_packet_stamp(const uint8_t* sector) {
  return load_u32(sector + kBlockHeaderBytes + kPhStampOffset);
}

}  // namespace

// Block 1 is the block at the playback start sector, block k + 1 the one its
// `next` names. The walk trusts nothing but the links: each header must stand
// at the sector it was reached by. A stop survives a seek, and the tag of the
// session's first packet still ends the file.
int32_t set_seek_pos(PlaybackState& s, uint8_t block, uint8_t limit, uint32_t* stamp) {
  const uint32_t start = s.playback_start_sector;
  uint8_t n = block > limit ? limit : block;
  if (start == 0) return 0;
  platform::Device dev = s.playback.device;
  uint8_t sector[kSectorBytes] = {};

  if (n == 0) {
    // Block 1 without the link check. A first stamp of 0 is reported as 1 so
    // that the caller never sees 0 here; an unreadable sector changes nothing
    // and still counts as done.
    if (read_sectors(dev, start, sector, 1) > 0) {
      const uint32_t first = first_packet_stamp(sector);
      if (stamp) *stamp = first == 0 ? 1 : first;
      place_before(s.playback, sector);
    }
    return 1;
  }

  // A seek counts blocks along the links, round a loop too: its block
  // number (at most 255) is the walk's budget. A chain whose tail names
  // itself keeps the walk on the tail, so a block number past the end lands
  // there.
  LinkGuard guard = link_guard(n, /*check_loops=*/false);
  uint32_t cur = start;
  while (guard_step(guard, cur) == LinkStep::kGo) {
    if (read_sectors(dev, cur, sector, 1) == 0) return 0;
    const BlockHeader h = parse_block_header(sector);
    if (h.own_sector != cur) return 0;
    if (--n == 0) {
      if (!read_landing_header(dev, cur, sector)) return 0;
      if (stamp) *stamp = first_packet_stamp(sector);
      place_before(s.playback, sector);
      return 1;
    }
    cur = h.next;
  }
  return 0;  // not reached: the walk lands when its count runs out
}

}  // namespace kov
