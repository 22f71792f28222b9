/*
 * Builds the simulated card's fixed sectors and file-table entries in memory, from card options or
 * plain values. Each array starts as all zeros, so bytes that no field covers stay zero, and it is
 * returned by value for the caller to put on a card. Nothing is kept between calls, so the same
 * arguments give the same bytes and names.
 */
#include "sim/sim_records.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "records/bytes.h"
#include "records/card_records.h"
#include "records/layout.h"
#include "records/block_format.h"

namespace kovsim {
using namespace kov::layout;

namespace detail {

namespace {
// Cuts text longer than `room` and adds no terminator, so text that fills its field has no zero
// byte after it there. Shorter text relies on the zeros already in the sector.
void put_text(uint8_t* at, const std::string& text, size_t room) {
  std::memcpy(at, text.data(), std::min(text.size(), room));
}
}  // namespace

Sector signature_sector(const CardOptions& o) {
  Sector s{};
  // Both texts are 11 characters followed by a zero byte.
  std::memcpy(s.data() + kSigNameOffset, kov::signature_name(), 11);
  std::memcpy(s.data() + kSigCompanyOffset, kov::signature_company(), 11);
  put_text(s.data() + kSigCardDateOffset, o.card_date, kSigCardDateBytes);
  put_text(s.data() + kSigCardVersionOffset, o.card_version, kSigCardVersionBytes);
  return s;
}

Sector partition_table_sector(const CardOptions& o) {
  Sector s{};
  kov::PartitionTable t;
  // Without the magic, the ranges and flags are still filled in.
  t.magic = o.partition_magic ? kPartitionMagic : 0;
  for (uint32_t i = 0; i < kRingTypeCount; ++i) {
    t.range[i] = {o.ring_start[i], o.ring_end[i]};
    t.enabled[i] = o.enabled[i];
  }
  kov::encode_partition_table(t, s.data());
  return s;
}

Sector formatted_block_sector(uint32_t ring_start) {
  Sector s{};
  kov::BlockHeader h;
  h.magic = kBlockMagicBase;
  h.own_sector = ring_start;
  h.next = ring_start;
  kov::encode_block_header(h, s.data());
  return s;
}

Sector index_sector(uint32_t block_sector, uint32_t block_magic, uint32_t sequence,
                    uint32_t aux) {
  Sector s{};
  kov::encode_index_sector({kIndexMagic, block_sector, block_magic, sequence, aux}, s.data());
  return s;
}

std::vector<uint8_t> generated_payload(uint32_t type, uint32_t file_no, uint32_t n,
                                       uint32_t bytes) {
  std::vector<uint8_t> p(bytes);
  // The start value lies in 0..250: type 1, file 2, packet 3 give 61 + 34 + 87 = 182, so the bytes
  // run from 183 up to 251 and then go on at 1.
  uint32_t v = (type * 61u + file_no * 17u + n * 29u) % 251u;
  for (uint32_t i = 0; i < bytes; ++i) {
    p[i] = static_cast<uint8_t>(v + 1);  // 1..251, never 0xA5 twice in a row
    v = (v + 1) % 251u;
  }
  return p;
}

}  // namespace detail

std::array<uint8_t, 388> make_file_entry(const std::string& name, uint32_t start_sector,
                                         uint8_t frame_rate, const uint32_t frames[2],
                                         const uint32_t bytes[2]) {
  std::array<uint8_t, 388> e{};
  std::memcpy(e.data() + kFeNameOffset, name.data(), std::min<size_t>(name.size(), kFeNameBytes));
  kov::store_u32(e.data() + kFeStartSectorOffset, start_sector);
  e[kFeFrameRateOffset] = frame_rate;
  for (int c = 0; c < 2; ++c) {
    // Frame counts keep only their low 16 bits, so 70000 is stored as 4464; byte counts keep all
    // 32.
    kov::store_u16(e.data() + kFeFrameCountOffset + 2 * c, static_cast<uint16_t>(frames[c]));
    kov::store_u32(e.data() + kFeByteCountOffset + 4 * c, bytes[c]);
  }
  return e;
}

std::string default_file_name(uint32_t type, uint32_t file_no) {
  // One second per file from 2026-12-22 10:00:00, so every name is distinct.
  static const char kLetters[] = {'E', 'R', 'P', 'M', 'N'};
  const char letter = type < 5 ? kLetters[type] : 'X';
  uint64_t t = 36000u + uint64_t{file_no};
  uint64_t days = t / 86400u, secs = t % 86400u;
  // Civil date of (2026-12-22 + days), by days since 1970-01-01.
  int64_t z = 20809 + static_cast<int64_t>(days);  // 2026-12-22
  // Counting from 0000-03-01 puts a leap day at the end of its year. File 0 has z = 740277: era 5,
  // day 9792 in it, year 26, day 296, which is 22 December 2026.
  z += 719468;
  int64_t era = z / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // January and February end the March-based year but belong to the next calendar year.
  if (m <= 2) ++y;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%c01_%04lld%02lld%02lld_%02llu%02llu%02llu", letter,
                static_cast<long long>(y), static_cast<long long>(m), static_cast<long long>(d),
                static_cast<unsigned long long>(secs / 3600), static_cast<unsigned long long>(secs / 60 % 60),
                static_cast<unsigned long long>(secs % 60));
  return buf;
}

}  // namespace kovsim
