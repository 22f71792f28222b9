/*
 * Turns a flat byte string into an in-memory card and a card snapshot back into such a string.
 * build_card reads a four-byte header, lays down the default sectors its flags ask for, then
 * applies records until the input runs out. encode_card writes the same layout, so its field order
 * and byte order must stay in step with build_card. fault_from_header derives an I/O fault from
 * the header that build_card returned.
 */
#include "fuzz/card_input.h"

#include <algorithm>
#include <cstring>

#include "records/bytes.h"
#include "records/card_records.h"
#include "records/layout.h"

namespace kovfuzz {
namespace {

using namespace kov::layout;

struct Reader {
  const uint8_t* p;
  size_t left;
  // All or nothing: when fewer than n bytes remain, neither the output nor the position changes.
  bool take(void* out, size_t n) {
    if (left < n) return false;
    std::memcpy(out, p, n);
    p += n;
    left -= n;
    return true;
  }
  bool u8(uint8_t* v) { return take(v, 1); }
  bool u16(uint16_t* v) {
    uint8_t b[2];
    if (!take(b, 2)) return false;
    *v = kov::load_u16(b);
    return true;
  }
  bool u32(uint32_t* v) {
    uint8_t b[4];
    if (!take(b, 4)) return false;
    *v = kov::load_u32(b);
    return true;
  }
};

// Low byte first: 0x1234 becomes 0x34, 0x12.
void put_u16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

// The sector starts zeroed, so bytes outside the four copied fields stay zero.
kovmem::Sector default_signature() {
  kovmem::Sector s{};
  std::memcpy(s.data() + kSigNameOffset, kov::signature_name(), 11);
  std::memcpy(s.data() + kSigCompanyOffset, kov::signature_company(), 11);  // zero byte follows
  std::memcpy(s.data() + kSigCardDateOffset, "D2026-12-22", 11);
  std::memcpy(s.data() + kSigCardVersionOffset, "V01_1222", 8);
  return s;
}

kovmem::Sector default_partition_table() {
  kovmem::Sector s{};
  kov::PartitionTable t;
  t.magic = kPartitionMagic;
  for (int i = 0; i < 4; ++i) {
    t.range[i] = {kRingStart[i], kRingEnd[i]};
    t.enabled[i] = 1;
  }
  kov::encode_partition_table(t, s.data());
  return s;
}

CardHeader build_card(const uint8_t* data, size_t size, uint8_t drive) {
  Reader in{data, size};
  CardHeader h;
  in.u8(&h.flags);
  in.u8(&h.choice);
  in.u16(&h.extra);

  // Ring ends are inclusive, hence the extra sector in the count.
  kovmem::insert_card(drive, uint64_t{kRingEnd[3]} + 1);
  // Default sectors go in before the records, so a record can overwrite them.
  if (h.flags & kFlagSignature) kovmem::put_sector(drive, kSignatureSector, default_signature().data());
  if (h.flags & kFlagPartitionTable)
    kovmem::put_sector(drive, kPartitionTableSector, default_partition_table().data());

  uint64_t highest_end = uint64_t{kRingEnd[3]} + 1;
  bool size_given = false;
  uint64_t size_sectors = 0;
  uint8_t region = 0;
  while (in.u8(&region)) {
    uint64_t sector = 0;
    uint8_t t8 = 0;
    uint16_t u16 = 0;
    uint32_t u32 = 0;
    bool ok = true;
    // Only the low three bits select the region, so any byte is valid: 0x0B selects case 3.
    switch (region & 7) {
      case 0:
        ok = in.u32(&u32);
        sector = u32;
        break;
      case 1:
        ok = in.u8(&t8) && in.u16(&u16);
        // The remainders keep any input inside the index areas: t8 = 6 picks area 2.
        sector = index_area_first_sector(t8 % 4) + u16 % kIndexRecordCount;
        break;
      case 2:
        ok = in.u8(&t8) && in.u16(&u16);
        sector = file_table_first_sector(t8 % 5) + u16 % kFileTableSlots;
        break;
      case 3:
        ok = in.u8(&t8) && in.u32(&u32);
        // The offset is not reduced, so it may pass the ring's end; the 64-bit sum keeps it from
        // wrapping.
        sector = uint64_t{kRingStart[t8 % 4]} + u32;
        break;
      case 4:
        sector = kPartitionTableSector;
        break;
      case 5:
        sector = kSignatureSector;
        break;
      case 6:
        ok = in.u8(&t8);
        sector = kConfigReadSector + t8 % kConfigSectors;
        break;
      case 7:
        ok = in.u32(&u32);
        size_given = true;
        size_sectors = u32;
        // Continues the while loop, because a size record has no length or data.
        continue;
    }
    if (!ok) break;
    uint16_t length = 0;
    if (!in.u16(&length)) break;
    // A length larger than the remaining input is clipped, so a truncated last record still writes
    // what it has.
    size_t n = std::min<size_t>({length, kMaxRecordBytes, in.left});
    if (n == 0) continue;
    kovmem::put_bytes(drive, sector * kSectorBytes, in.p, n);
    in.p += n;
    in.left -= n;
    highest_end = std::max<uint64_t>(highest_end, sector + sectors_for_bytes(n));
  }
  kovmem::set_size(drive, size_given ? size_sectors : highest_end);

  if (h.flags & kFlagSecondCard) {
    // Copied last, so the second card gets the final size and contents.
    kovmem::insert_card(2, kovmem::size_sectors(drive));
    kovmem::replace_contents(2, kovmem::snapshot(drive));
  }
  return h;
}

// Without the fault flag, returns false and leaves *out alone. Example: choice 0x52 gives kWrite
// (low bits 2), kShort (bits 4-5 hold 1) and sticky (0x40 set).
bool fault_from_header(const CardHeader& h, kovmem::Fault* out) {
  if (!(h.flags & kFlagFault)) return false;
  kovmem::Fault f;
  static constexpr kovmem::Op kOps[4] = {kovmem::Op::kRead, kovmem::Op::kRead, kovmem::Op::kWrite,
                                         kovmem::Op::kOpen};
  f.op = kOps[h.choice & 3];
  static constexpr kovmem::Effect kEffects[4] = {kovmem::Effect::kFail, kovmem::Effect::kShort,
                                                 kovmem::Effect::kCorrupt, kovmem::Effect::kFail};
  f.effect = kEffects[(h.choice >> 4) & 3];
  f.sticky = (h.choice & 0x40) != 0;
  // Counts from one: extra 0 gives nth 1.
  f.nth = uint64_t{h.extra} + 1;
  f.corrupt_offset = h.extra;
  *out = f;
  return true;
}

std::vector<uint8_t> encode_card(const kovmem::Snapshot& card, CardHeader header,
                                 uint64_t size_sectors) {
  std::vector<uint8_t> out;
  out.push_back(header.flags);
  out.push_back(header.choice);
  put_u16(out, header.extra);
  constexpr size_t kRun = kMaxRecordBytes / kSectorBytes;
  uint64_t highest_end = uint64_t{kRingEnd[3]} + 1;
  for (auto it = card.begin(); it != card.end();) {
    const uint64_t first = it->first;
    std::vector<uint8_t> bytes;
    size_t k = 0;
    // Joins adjacent sectors up to kRun, as build_card clips longer records. Sectors 10, 11 and 13
    // give two records, starting at 10 and 13.
    while (it != card.end() && it->first == first + k && k < kRun && first + k <= 0xFFFFFFFFu) {
      bytes.insert(bytes.end(), it->second.begin(), it->second.end());
      ++it;
      ++k;
    }
    if (k == 0) {  // a sector beyond 32 bits: not expressible
      ++it;
      continue;
    }
    while (!bytes.empty() && bytes.back() == 0) bytes.pop_back();
    out.push_back(0);
    put_u32(out, static_cast<uint32_t>(first));
    put_u16(out, static_cast<uint16_t>(bytes.size()));
    out.insert(out.end(), bytes.begin(), bytes.end());
    highest_end = std::max<uint64_t>(highest_end, first + k);
  }
  if (size_sectors != highest_end) {
    // Region 7 carries an explicit size, which build_card prefers to the one it computes.
    out.push_back(7);
    put_u32(out, static_cast<uint32_t>(size_sectors));
  }
  return out;
}

}  // namespace kovfuzz
