// Reads the packet record file kovcard writes for packets of kinds other
// than video (.pkts), as its README describes it: a 16-byte file header
// ("KOVPKTS1", channel, kind, 2 zero bytes, stamp ticks per second) and per
// packet a 12-byte header (stamp, sub-kind, 3 zero bytes, size) and the
// payload, all little-endian.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kovtest {

struct PacketRecordFile {
  bool well_formed = false;  // header right and the records fill the file exactly
  int channel = -1, kind = -1;
  uint32_t ticks_per_second = 0;
  std::vector<uint32_t> stamps;
  std::vector<int> sub_kinds;
  std::string payloads;  // concatenated
};

inline PacketRecordFile parse_packet_records(const std::string& b) {
  auto u32 = [&](size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
  };
  PacketRecordFile r;
  if (b.size() < 16 || b.compare(0, 8, "KOVPKTS1") != 0 || b[10] != 0 || b[11] != 0) return r;
  r.channel = static_cast<uint8_t>(b[8]);
  r.kind = static_cast<uint8_t>(b[9]);
  r.ticks_per_second = u32(12);
  size_t at = 16;
  while (at + 12 <= b.size()) {
    const uint32_t size = u32(at + 8);
    if (b[at + 5] != 0 || b[at + 6] != 0 || b[at + 7] != 0 || size > b.size() - at - 12) return r;
    r.stamps.push_back(u32(at));
    r.sub_kinds.push_back(static_cast<uint8_t>(b[at + 4]));
    r.payloads.append(b, at + 12, size);
    at += 12 + size;
  }
  r.well_formed = at == b.size();
  return r;
}

}  // namespace kovtest
