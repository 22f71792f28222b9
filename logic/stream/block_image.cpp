#include "logic/stream/block_image.h"

#include <algorithm>
#include <cstring>

#include "records/layout.h"
#include "io/sector_walk.h"
#include "io/sector_io.h"

namespace kov {
using namespace layout;

namespace {

uint32_t round_up_to_sector(uint64_t bytes) {
  return static_cast<uint32_t>((bytes + kSectorBytes - 1) / kSectorBytes * kSectorBytes);
}

// Whole-chunk reads, as the block's format counts them: one request per
// chunk. Only the gap-free run of bytes from the header counts as read.
BlockLoad load_whole_chunks(platform::Device dev, uint8_t* image, const BlockHeader& h,
                            BlockImage* bi) {
  const uint32_t chunks = chunk_count(h.data_size);
  uint32_t valid = 0;
  for (uint32_t i = 0; i < chunks; ++i) {
    const uint32_t got =
        read_sectors(dev, h.own_sector + kChunkSectors * i, image + kChunkBytes * i, kChunkSectors);
    if (got == 0) return BlockLoad::kChunkFailed;
    if (valid == kChunkBytes * i) valid += got;
  }
  bi->loaded = valid;
  bi->complete = 1;
  return BlockLoad::kLoaded;
}

// Reads image bytes [bi->loaded, upto) (sector aligned) in one request.
// False when the answer is short: what exists past that point is then not
// known as the whole-chunk reads would know it.
bool read_more(platform::Device dev, uint8_t* image, BlockImage* bi, uint32_t upto) {
  const uint32_t from = bi->loaded;
  const uint32_t count = (upto - from) / kSectorBytes;
  const uint32_t got = read_sectors(dev, bi->own_sector + from / kSectorBytes, image + from, count);
  if (got != count * kSectorBytes) return false;
  bi->loaded = upto;
  return true;
}

}  // namespace

BlockLoad load_block_image(platform::Device dev, uint8_t* image, const BlockHeader& h,
                           uint32_t position, const uint8_t* header_sector, uint32_t header_got,
                           uint64_t want, BlockImage* bi, uint32_t prefetched) {
  *bi = BlockImage{};
  bi->own_sector = h.own_sector;
  bi->extent = chunk_count(h.data_size) * kChunkBytes;
  if (read_plan() == ReadPlan::kLiteral) return load_whole_chunks(dev, image, h, bi);

  if (h.own_sector == position && prefetched >= kSectorBytes) {
    // The reader read the header together with the sectors behind it.
    bi->loaded = std::min(prefetched / kSectorBytes * kSectorBytes, bi->extent);
  } else if (h.own_sector == position && header_got == kSectorBytes) {
    // The header sector is the block's first sector: it is not read again.
    std::memcpy(image, header_sector, kSectorBytes);
    bi->loaded = kSectorBytes;
  }
  // With two chunks, at least the second chunk's first sector, which the
  // whole-chunk plan reads whatever the packets need.
  if (bi->extent > kChunkBytes) want = std::max<uint64_t>(want, kChunkBytes + kSectorBytes);
  const uint32_t upto = std::min(round_up_to_sector(std::max<uint64_t>(want, 1)), bi->extent);
  if (upto <= bi->loaded || read_more(dev, image, bi, upto)) return BlockLoad::kLoaded;
  // Something in the block cannot be read: read it as whole chunks after all,
  // so that the outcome is the one those reads give.
  return load_whole_chunks(dev, image, h, bi);
}

uint32_t block_read_sectors(const BlockHeader& h) {
  const uint32_t extent = chunk_count(h.data_size) * kChunkBytes;
  uint64_t want = uint64_t{kBlockHeaderBytes} + h.data_size;
  if (extent > kChunkBytes) want = std::max<uint64_t>(want, kChunkBytes + kSectorBytes);
  return std::min(round_up_to_sector(want), extent) / kSectorBytes;
}

uint32_t extend_block_image(platform::Device dev, uint8_t* image, BlockImage* bi, uint64_t upto) {
  const uint64_t cap = std::min<uint64_t>(upto, bi->extent);
  if (!bi->complete && cap > bi->loaded) {
    // Read on in steps of at least 64 KiB, so that a run of packets reaching
    // past the packets area costs few requests. A short answer ends the block
    // where it ends.
    const uint64_t step = std::max<uint64_t>(cap, uint64_t{bi->loaded} + 65536);
    const uint32_t target = std::min(round_up_to_sector(step), bi->extent);
    const uint32_t from = bi->loaded;
    const uint32_t got = read_sectors(dev, bi->own_sector + from / kSectorBytes, image + from,
                                      (target - from) / kSectorBytes);
    bi->loaded = from + got;
    if (bi->loaded != target) bi->complete = 1;
  }
  return static_cast<uint32_t>(std::min<uint64_t>(bi->loaded, upto));
}

}  // namespace kov
