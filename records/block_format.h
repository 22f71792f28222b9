// The ring partitions' records: block headers, packet headers, index sectors,
// and the rules by which readers step through a block image.
#pragma once
#include <cstdint>

#include "records/layout.h"

namespace kov {

// First 48 bytes of the sector at which a block begins. Only the named fields
// are read by anyone; the reserved ranges are not kept.
struct BlockHeader {
  uint32_t magic = 0;       // 0xA5A5A5tt, tt the recording tag
  uint32_t reserved4 = 0;   // 0 after formatting; nobody reads it
  uint32_t own_sector = 0;  // where this header stands; a cursor's position
  uint32_t next = 0;        // header sector of the next block in the chain
  uint8_t wrapped = 0;      // recording has passed the partition end at least once
  uint32_t file_no = 0;     // number of the file the block belongs to
  uint32_t data_size = 0;   // bytes of packets behind the header
};

struct PacketHeader {
  uint32_t code = 0;  // 0xDCDCDCDC in every packet
  uint8_t kind = 0;
  uint8_t sub_kind = 0;
  uint8_t channel = 0;
  uint32_t size = 0;  // payload bytes behind the 20-byte header
  uint32_t stamp = 0;
};

struct IndexSector {
  uint32_t magic = 0;  // 0xCCCCCCCC
  uint32_t block_sector = 0;
  uint32_t block_magic = 0;
  uint32_t sequence = 0;
  uint32_t aux = 0;
};

// A sector begins a block when the upper 24 bits of its first word are 0xA5A5A5.
inline bool is_block_magic(uint32_t word) {
  return (word & layout::kBlockMagicMask) == layout::kBlockMagicBase;
}

// `p` must hold at least 48 bytes.
BlockHeader parse_block_header(const uint8_t* p);

// The sector bytes `p` (at least 48) read at `sector` hold a block header
// standing where it says it stands: block magic and own_sector == sector.
// Inside another block's data, such a sector is where that data was
// overwritten by a later block.
bool header_stands_at(const uint8_t* p, uint64_t sector);
// Writes the 48 header bytes (named fields; reserved bytes zero).
void encode_block_header(const BlockHeader& h, uint8_t* p);

// `p` must hold at least 20 bytes.
PacketHeader parse_packet_header(const uint8_t* p);
void encode_packet_header(const PacketHeader& h, uint8_t* p);

// `p` must hold at least 20 bytes.
IndexSector parse_index_sector(const uint8_t* p);
void encode_index_sector(const IndexSector& r, uint8_t* p);
inline bool index_is_empty(const IndexSector& r) { return r.block_sector == 0 && r.aux == 0; }

// Chunks of 3000 sectors a block image is read in: data_size / 1,536,000 + 1.
inline uint32_t chunk_count(uint32_t data_size) {
  return data_size / layout::kChunkBytes + 1;
}

// The packet header at image byte 48 + offset, if those 20 bytes lie within
// the first `image_bytes` bytes of the image. `present` tells whether its
// code is 0xDCDCDCDC. Returns false when the header would lie past the end.
bool packet_at(const uint8_t* image, uint32_t image_bytes, uint32_t offset, PacketHeader* out,
               bool* present);

// The one rule by which every reader of a block judges the packet header it
// finds at `offset` of the packets area. Every reader wants the packet code
// and a payload; the frame reader and the recovery also want the header's
// kind, channel and size within what a player accepts, and the readers that
// trust nothing past data_size (the tool, the recovery) want the whole packet
// inside it. Whether its bytes were read is the reader's own question.
enum class PacketJudgement : uint8_t {
  kTaken,
  kNoCode,      // no packet code at the offset
  kEmpty,       // size 0: no payload
  kOutOfRange,  // kind, channel or size outside what a player accepts
  kOverrun,     // header and payload would run past data_size
};
struct PacketTest {
  bool check_ranges = true;  // kind <= 6, channel <= 8, size <= 1 MiB
  bool within_data = false;  // offset + 20 + size <= data_size
};
PacketJudgement judge_packet(const PacketHeader& p, uint32_t offset, uint32_t data_size,
                             const PacketTest& test);

// Offset after a packet of `size` payload bytes, and whether the block is then
// finished (new offset >= data_size). Sums are taken modulo 2^32, as on the card.
struct Advance {
  uint32_t offset;
  bool finished;
};
inline Advance advance(uint32_t offset, uint32_t size, uint32_t data_size) {
  uint32_t n = offset + size + layout::kPacketHeaderBytes;
  return {n, n >= data_size};
}

}  // namespace kov
