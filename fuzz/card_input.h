// A compact description of a small card, as the fuzz targets take it.
//
// The card's layout starts at sector 480000 and its rings lie far beyond, so
// a whole image is no fuzz input. An input instead names the significant
// sectors and their bytes; every other sector reads as zeros.
//
//   input   := header record*
//   header  := flags:u8 choice:u8 extra:u16        (4 bytes, little-endian)
//   record  := region:u8 address length:u16 bytes[length]
//
// flags bit 0: start from the default signature sector;
//       bit 1: start from the default partition table (the small rings below,
//              all enabled, with its magic);
//       bit 2: a second copy of the card in drive 2;
//       bit 3: arm one device fault (see fault_from_header);
//       bit 4: the library reads sector by sector instead of in runs;
// choice, extra: free parameters of the target (which file, seek numbers,
//       configuration length, the fault's request number, ...).
//
// region (low 3 bits of the byte) and its address:
//   0 absolute sector         sector:u32
//   1 index-area sector       type:u8 (mod 4)  index:u16 (mod 3000)
//   2 file-table slot         type:u8 (mod 5)  slot:u16 (mod 10000)
//   3 ring sector             type:u8 (mod 4)  offset:u32 from the default ring start
//   4 partition table         (none)
//   5 signature sector        (none)
//   6 configuration block     sector:u8 (mod 4) of the block read at 549092
//   7 card size               sectors:u32; no length and no bytes follow
//
// The record's bytes (at most 4096, cut at the end of the input) are stored
// from byte 0 of the addressed sector on, running into the following sectors.
// The card ends just past its last stored sector or the default rings'
// end, whichever is higher, unless region 7 says otherwise.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "memcard/memory_card.h"

namespace kovfuzz {

// The small rings of fuzzed cards: 10000 sectors each, right behind the
// configuration area.
inline constexpr uint32_t kRingStart[4] = {550000, 560000, 570000, 580000};
inline constexpr uint32_t kRingEnd[4] = {559999, 569999, 579999, 589999};
inline constexpr uint32_t kMaxRecordBytes = 4096;

struct CardHeader {
  uint8_t flags = 0;
  uint8_t choice = 0;
  uint16_t extra = 0;
};

enum : uint8_t {
  kFlagSignature = 1,
  kFlagPartitionTable = 2,
  kFlagSecondCard = 4,
  kFlagFault = 8,
  kFlagLiteralReads = 16,
};

// Builds the card described by `data` in `drive` (and in drive 2 as well
// when the header asks for it). Returns the header.
CardHeader build_card(const uint8_t* data, size_t size, uint8_t drive = 1);

// The fault a header with kFlagFault asks for: the `extra`-th read (or write,
// or open), failing, short or corrupting as `choice` bits 4..6 say.
bool fault_from_header(const CardHeader& h, kovmem::Fault* out);

// The default sectors of bit 0 and bit 1.
kovmem::Sector default_signature();
kovmem::Sector default_partition_table();

// Encoding, for the seed generator: a card's sectors as absolute records,
// each sector's trailing zeros left out; runs of sectors are merged into one
// record of up to kMaxRecordBytes.
std::vector<uint8_t> encode_card(const kovmem::Snapshot& card, CardHeader header,
                                 uint64_t size_sectors);

}  // namespace kovfuzz
