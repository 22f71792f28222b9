// Loading a block into the block-image buffer.
//
// A block is stored as its header sector followed by its packets. Its image
// is counted in chunks of 3000 sectors from the header (data_size / 1,536,000
// + 1 of them), and one read of a whole chunk per chunk would fetch the
// block. Most blocks fill much less than their last chunk, so the run plan
// reads only the sectors the packets occupy, reuses the header sector the
// reader has just read, and reads further on demand when a packet reaches
// past them. What the readers can see is the same under both plans: the gap-
// free run of bytes from the header that whole-chunk reads would deliver, and
// a failed chunk wherever a whole-chunk read would fail.
#pragma once
#include <cstdint>

#include "io/platform.h"
#include "records/block_format.h"

namespace kov {

struct BlockImage {
  uint32_t own_sector = 0;
  uint32_t extent = 0;    // bytes the whole chunks cover (never past the buffer)
  uint32_t loaded = 0;    // image bytes [0, loaded) hold the block as read
  uint8_t complete = 0;   // a read came back short: no byte past `loaded` exists
};

enum class BlockLoad : uint8_t {
  kLoaded,
  kChunkFailed,  // a chunk read delivered nothing: the block cannot be read
};

// Loads the block of header `h`, whose sector the reader read at `position`
// into `header_sector` (`header_got` bytes), reading at least image bytes
// [0, want) where the block's chunks reach. `prefetched` bytes (whole
// sectors) read from `position` may already stand at the start of the image.
// The buffer must hold the block's chunks (chunk_count(h.data_size) x
// 1,536,000 <= 4 MiB).
BlockLoad load_block_image(platform::Device dev, uint8_t* image, const BlockHeader& h,
                           uint32_t position, const uint8_t* header_sector, uint32_t header_got,
                           uint64_t want, BlockImage* bi, uint32_t prefetched = 0);

// Sectors from a block's header on that its load reads under the plan of
// runs: its packets area, and with two chunks the second chunk's first sector.
uint32_t block_read_sectors(const BlockHeader& h);

// Makes image bytes [0, upto) present where the block has them; returns how
// many bytes from the header on are present now (at most `upto`, never past
// the extent).
uint32_t extend_block_image(platform::Device dev, uint8_t* image, BlockImage* bi, uint64_t upto);

}  // namespace kov
