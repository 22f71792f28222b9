// The packet record file (.pkts): the packets of one channel and kind that
// no standard container takes, kept with their stamps and boundaries.
//
//   file header, 16 bytes:  "KOVPKTS1", channel (u8), kind (u8), 2 zero
//                           bytes, stamp ticks per second (u32)
//   then per packet:        stamp (u32), sub-kind (u8), 3 zero bytes,
//                           payload size (u32), the payload
//
// All numbers little-endian.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "records/bytes.h"

namespace kovcard {

inline constexpr char kPacketRecordMagic[8] = {'K', 'O', 'V', 'P', 'K', 'T', 'S', '1'};
inline constexpr size_t kPacketRecordFileHeaderBytes = 16;
inline constexpr size_t kPacketRecordHeaderBytes = 12;

// Byte offsets in the two headers.
inline constexpr size_t kPrChannelOffset = 8, kPrKindOffset = 9, kPrTicksOffset = 12;
inline constexpr size_t kPrStampOffset = 0, kPrSubKindOffset = 4, kPrSizeOffset = 8;

inline std::array<uint8_t, kPacketRecordFileHeaderBytes> packet_record_file_header(
    uint8_t channel, uint8_t kind, uint32_t ticks_per_second) {
  std::array<uint8_t, kPacketRecordFileHeaderBytes> h{};
  std::memcpy(h.data(), kPacketRecordMagic, sizeof kPacketRecordMagic);
  h[kPrChannelOffset] = channel;
  h[kPrKindOffset] = kind;
  kov::store_u32(h.data() + kPrTicksOffset, ticks_per_second);
  return h;
}

inline std::array<uint8_t, kPacketRecordHeaderBytes> packet_record_header(uint32_t stamp,
                                                                          uint8_t sub_kind,
                                                                          uint32_t size) {
  std::array<uint8_t, kPacketRecordHeaderBytes> h{};
  kov::store_u32(h.data() + kPrStampOffset, stamp);
  h[kPrSubKindOffset] = sub_kind;
  kov::store_u32(h.data() + kPrSizeOffset, size);
  return h;
}

}  // namespace kovcard
