// The unit of every transfer: 512-byte sectors, and the largest run one
// request may carry.
#pragma once
#include <cstdint>

namespace kov {

inline constexpr uint32_t kSectorBytes = 512;

// A transfer's byte length is count x 512 in 32 bits; larger counts overflow.
inline constexpr uint32_t kMaxTransferSectors = 8388608;

// Whole sectors that hold `bytes` bytes: the count rounded up.
constexpr uint64_t sectors_for_bytes(uint64_t bytes) {
  return (bytes + kSectorBytes - 1) / kSectorBytes;
}

}  // namespace kov
