// Raw sector access: open a physical drive by number, read and write runs of
// 512-byte sectors at 64-bit sector numbers, close. Every other part of the
// library that touches the card goes through these.
#pragma once
#include <cstdint>

#include "io/platform.h"

namespace kov {

platform::Device open_card_drive(uint8_t drive);
void close_card_drive(platform::Device dev);

// Both return the bytes transferred (0 on failure, short at the end of the
// device). A count of 8,388,608 or more would overflow the 32-bit byte length:
// nothing is transferred and 0 is returned.
uint32_t read_sectors64(platform::Device dev, uint64_t sector, void* buffer, uint32_t count);
uint32_t write_sectors64(platform::Device dev, uint64_t sector, const void* buffer, uint32_t count);

// The library's own callers address 32-bit sector numbers (high half 0).
inline uint32_t read_sectors(platform::Device dev, uint32_t sector, void* buffer, uint32_t count) {
  return read_sectors64(dev, sector, buffer, count);
}
inline uint32_t write_sectors(platform::Device dev, uint32_t sector, const void* buffer,
                              uint32_t count) {
  return write_sectors64(dev, sector, buffer, count);
}

}  // namespace kov
