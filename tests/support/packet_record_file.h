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

// The payloads a stream file named `name` holds: a packet record file's
// records unwrapped (empty when it is not well formed), any other file as
// it is.
inline std::string stream_payloads(const std::string& name, const std::string& bytes) {
  if (name.size() < 5 || name.compare(name.size() - 5, 5, ".pkts") != 0) return bytes;
  PacketRecordFile pr = parse_packet_records(bytes);
  return pr.well_formed ? pr.payloads : std::string();
}

// The native file kovcard writes for a stream whose payloads are not video
// it knows: .bin for kind 1 (video), .pkts for any other kind.
inline std::string plain_stream_name(const std::string& base, int channel, int kind) {
  return base + "_ch" + std::to_string(channel) + "_kind" + std::to_string(kind) +
         (kind == 1 ? ".bin" : ".pkts");
}

}  // namespace kovtest
