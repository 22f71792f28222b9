// The camera's fixed records and generated content, as byte sectors.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "sim/card_sim.h"

namespace kovsim::detail {

using Sector = std::array<uint8_t, 512>;

Sector signature_sector(const CardOptions& o);
Sector partition_table_sector(const CardOptions& o);
// The block a freshly formatted ring starts with: empty, linking to itself.
Sector formatted_block_sector(uint32_t ring_start);
Sector index_sector(uint32_t block_sector, uint32_t block_magic, uint32_t sequence,
                    uint32_t aux);

// Generated payload of packet `n` of a file. Consecutive bytes always differ,
// so a payload never holds a block-magic or packet-code word.
std::vector<uint8_t> generated_payload(uint32_t type, uint32_t file_no, uint32_t n,
                                       uint32_t bytes);

}  // namespace kovsim::detail
