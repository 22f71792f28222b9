// The two records at the start of the card's layout: the signature sector
// (480000), which marks a card as the camera's, and the partition table
// (480001), which bounds the ring partitions.
#pragma once
#include <cstdint>

#include "records/layout.h"

namespace kov {

// The signature texts this build recognises (build options KOV_SIGNATURE_NAME
// and KOV_SIGNATURE_COMPANY): an 11-letter name and an 11-character company
// text followed by its zero byte.
const char* signature_name();
const char* signature_company();

// True when bytes 0..9 match the first ten characters of the name signature
// and bytes 12..23 match the company signature with its zero byte.
bool signature_matches(const uint8_t* sector);

struct SectorRange {
  uint32_t start = 0;
  uint32_t end = 0;
};

struct PartitionTable {
  uint32_t magic = 0;
  SectorRange range[layout::kRingTypeCount];
  uint8_t enabled[layout::kRingTypeCount] = {};
};

// `p` must hold at least 40 bytes.
PartitionTable parse_partition_table(const uint8_t* p);
void encode_partition_table(const PartitionTable& t, uint8_t* p);
inline bool has_partition_magic(const PartitionTable& t) { return t.magic == layout::kPartitionMagic; }

// Size of a ring partition in units of 2000 sectors: (end - start) halved and
// then divided by 1000, in unsigned 32-bit arithmetic (the subtraction wraps).
inline uint32_t partition_size_units(uint32_t start, uint32_t end) {
  return ((end - start) / 2u) / 1000u;
}

}  // namespace kov
