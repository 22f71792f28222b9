// Raw sector access: open a physical drive by number, read and write runs of
// 512-byte sectors at 64-bit sector numbers, close. Every other part of the
// library that touches the card goes through these.
#pragma once
#include <cstdint>

#include "io/platform.h"

namespace kov {

platform::Device open_card_drive(uint8_t drive);
void close_card_drive(platform::Device dev);

// `count` sectors from sector `first_sector` on, to or from `buffer`
// (count x 512 bytes). Both return the bytes transferred (0 on failure, short
// at the end of the device). A count of 8,388,608 or more would overflow the
// 32-bit byte length: nothing is transferred and 0 is returned.
uint32_t read_sectors(platform::Device dev, uint64_t first_sector, void* buffer, uint32_t count);
uint32_t write_sectors(platform::Device dev, uint64_t first_sector, const void* buffer,
                       uint32_t count);

// Write requests made so far (any device, any outcome): a reader that keeps
// sectors it read earlier drops them when this has moved.
uint32_t sector_writes();

}  // namespace kov
