// The card's record decoders on arbitrary bytes. Each decoder is handed a
// heap copy of exactly the bytes it may read, so a read past its record
// shows. Decoding and encoding again must give back the named fields.
//
// Input: selector:u8 offset:u32 bytes...  (offset is the packet offset for
// packet_at; the selector picks the decoders to run, all of them when 0).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "records/bytes.h"
#include "records/card_records.h"
#include "records/layout.h"
#include "records/file_entry.h"
#include "fuzz/fuzz_support.h"
#include "records/block_format.h"

namespace {

using namespace kov;
using namespace kov::layout;

// A buffer of exactly n bytes, filled from the input (zero where it is short).
std::vector<uint8_t> exact(const uint8_t* data, size_t size, size_t n) {
  // The vector starts zeroed and the copy is capped at n, so surplus input is ignored and an empty
  // input gives an all-zero record.
  std::vector<uint8_t> v(n);
  std::memcpy(v.data(), data, size < n ? size : n);
  return v;
}

// Checks each parsed field against a raw load at its layout offset, then encodes and parses again.
// The round trip compares fields, not bytes, so header bytes that belong to no field do not matter
// here.
void block_header(const uint8_t* d, size_t n) {
  std::vector<uint8_t> b = exact(d, n, kBlockHeaderBytes);
  BlockHeader h = parse_block_header(b.data());
  KOVFUZZ_CHECK(h.magic == load_u32(b.data() + kBhMagicOffset));
  KOVFUZZ_CHECK(h.own_sector == load_u32(b.data() + kBhOwnSectorOffset));
  KOVFUZZ_CHECK(h.next == load_u32(b.data() + kBhNextOffset));
  KOVFUZZ_CHECK(h.wrapped == b[kBhWrappedOffset]);
  KOVFUZZ_CHECK(h.file_no == load_u32(b.data() + kBhFileNoOffset));
  KOVFUZZ_CHECK(h.data_size == load_u32(b.data() + kBhDataSizeOffset));
  // The low byte of the magic is free: 0xA5A5A512 shifted right by 8 is 0xA5A5A5 and must be
  // accepted.
  KOVFUZZ_CHECK(is_block_magic(h.magic) == ((h.magic >> 8) == 0xA5A5A5u));
  std::vector<uint8_t> again(kBlockHeaderBytes);
  encode_block_header(h, again.data());
  BlockHeader h2 = parse_block_header(again.data());
  KOVFUZZ_CHECK(h2.magic == h.magic && h2.own_sector == h.own_sector && h2.next == h.next &&
                h2.wrapped == h.wrapped && h2.file_no == h.file_no && h2.data_size == h.data_size);
  // Both divisions round down before 1 is added, so a size of 0 still gives one chunk, and a size
  // of exactly one full chunk gives two.
  const uint32_t chunks = chunk_count(h.data_size);
  KOVFUZZ_CHECK(chunks >= 1 && chunks == (h.data_size / kSectorBytes) / kChunkSectors + 1);
}

void packet(const uint8_t* d, size_t n, uint32_t offset) {
  std::vector<uint8_t> b = exact(d, n, kPacketHeaderBytes);
  PacketHeader p = parse_packet_header(b.data());
  KOVFUZZ_CHECK(p.code == load_u32(b.data()) && p.kind == b[kPhKindOffset] &&
                p.sub_kind == b[kPhSubKindOffset] && p.channel == b[kPhChannelOffset] &&
                p.size == load_u32(b.data() + kPhSizeOffset) &&
                p.stamp == load_u32(b.data() + kPhStampOffset));
  std::vector<uint8_t> again(kPacketHeaderBytes);
  encode_packet_header(p, again.data());
  PacketHeader p2 = parse_packet_header(again.data());
  KOVFUZZ_CHECK(p2.code == p.code && p2.kind == p.kind && p2.size == p.size && p2.stamp == p.stamp);

  // A packet header anywhere in an image of exactly the input's length.
  std::vector<uint8_t> image(d, d + n);
  PacketHeader at;
  bool present = false;
  // The offset counts from the end of the block header and comes unchecked from the input, so it
  // may point far past the image.
  const bool inside = packet_at(image.data(), static_cast<uint32_t>(image.size()), offset, &at, &present);
  // The sum is formed in 64 bits; in 32 bits an offset near 4294967295 would wrap to a small
  // number and seem to lie inside.
  KOVFUZZ_CHECK(inside == (uint64_t{kBlockHeaderBytes} + offset + kPacketHeaderBytes <= n));
  if (inside) KOVFUZZ_CHECK(present == (at.code == kPacketCode));
  // The third argument comes from bytes 16 to 19 of the header copy. Whatever it holds, the new
  // offset must depend only on the old offset and the packet size.
  const Advance a = advance(offset, p.size, load_u32(b.data() + 16));
  KOVFUZZ_CHECK(a.offset == offset + p.size + kPacketHeaderBytes);
}

void index_sector(const uint8_t* d, size_t n) {
  std::vector<uint8_t> b = exact(d, n, kIndexRecordBytes);
  IndexSector r = parse_index_sector(b.data());
  KOVFUZZ_CHECK(r.magic == load_u32(b.data()) && r.block_sector == load_u32(b.data() + 4) &&
                r.block_magic == load_u32(b.data() + 8) && r.sequence == load_u32(b.data() + 12) &&
                r.aux == load_u32(b.data() + 16));
  // Only these two fields decide emptiness; a record with a nonzero magic or sequence can still
  // count as empty.
  KOVFUZZ_CHECK(index_is_empty(r) == (r.block_sector == 0 && r.aux == 0));
  std::vector<uint8_t> again(kIndexRecordBytes);
  encode_index_sector(r, again.data());
  // The whole record is compared, so every byte of it has to be carried by one of the parsed
  // fields.
  KOVFUZZ_CHECK(std::memcmp(again.data(), b.data(), kIndexRecordBytes) == 0);
}

void partition_table(const uint8_t* d, size_t n) {
  std::vector<uint8_t> b = exact(d, n, 40);
  PartitionTable t = parse_partition_table(b.data());
  // The encoder gets 48 bytes of room although the decoder reads 40; only the first 40 are
  // compared.
  std::vector<uint8_t> again(48);
  encode_partition_table(t, again.data());
  KOVFUZZ_CHECK(std::memcmp(again.data(), b.data(), 40) == 0);
  for (uint32_t i = 0; i < kRingTypeCount; ++i) {
    const uint32_t units = partition_size_units(t.range[i].start, t.range[i].end);
    // The division by 2 and then by 1000 each round down: a ring from 550000 to 559999 gives 9999,
    // then 4999, then 4 units.
    KOVFUZZ_CHECK(units == ((t.range[i].end - t.range[i].start) / 2u) / 1000u);
  }
  KOVFUZZ_CHECK(has_partition_magic(t) == (t.magic == kPartitionMagic));
}

void signature(const uint8_t* d, size_t n) {
  std::vector<uint8_t> b = exact(d, n, kSigCompanyOffset + kSigCompanyBytes);
  const bool match = signature_matches(b.data());
  // Only these two stretches may decide the match; differences in other bytes must not change it.
  const bool expect = std::memcmp(b.data(), signature_name(), kSigNameCompared) == 0 &&
                      std::memcmp(b.data() + kSigCompanyOffset, signature_company(), 12) == 0;
  KOVFUZZ_CHECK(match == expect);
}

void file_entry(const uint8_t* d, size_t n) {
  std::vector<uint8_t> b = exact(d, n, kFileEntryBytes);
  FileEntry e;
  std::memcpy(e.bytes, b.data(), kFileEntryBytes);
  // Runs past the ring types on purpose: a type out of range must be refused, and kTypeLetters is
  // indexed only in the else branch, where t is in range.
  for (uint32_t t = 0; t < 8; ++t) {
    const bool valid = entry_is_valid(b.data(), t);
    if (t >= kRingTypeCount) KOVFUZZ_CHECK(!valid);
    else
      KOVFUZZ_CHECK(valid == (b[0] == static_cast<uint8_t>(kTypeLetters[t]) && b[3] == '_' && b[12] == '_'));
  }
  // The nonzero start sector tells an open file from an all-zero entry, whose counts are zero too.
  KOVFUZZ_CHECK(entry_is_open_file(e) == (entry_frame_count(e, 0) == 0 && entry_byte_count(e, 0) == 0 &&
                                          entry_start_sector(e) != 0));
  const uint32_t n32 = load_u32(b.data() + 40);
  KOVFUZZ_CHECK(slot_of_number(n32) < kFileTableSlots);
  // Number 1 maps to slot 0. Number 0 wraps to 4294967295 before the remainder is taken, so it
  // still lands inside the table.
  KOVFUZZ_CHECK(slot_of_file_no(n32) == (n32 - 1u) % kFileTableSlots);
  set_entry_slot(e, n32);
  // The entry keeps the full 32-bit value; it is not reduced to the table's range.
  KOVFUZZ_CHECK(entry_slot(e) == n32);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const uint8_t selector = data[0];
  const uint32_t offset = load_u32(data + 1);
  const uint8_t* d = data + 5;
  const size_t n = size - 5;
  // Multiples of 7 run all decoders, while 9, for example, leaves 2 and runs only the packet
  // checks. With no bytes after the five-byte prefix, the decoders work on zeros.
  const int which = selector % 7;
  if (which == 0 || which == 1) block_header(d, n);
  if (which == 0 || which == 2) packet(d, n, offset);
  if (which == 0 || which == 3) index_sector(d, n);
  if (which == 0 || which == 4) partition_table(d, n);
  if (which == 0 || which == 5) signature(d, n);
  if (which == 0 || which == 6) file_entry(d, n);
  return 0;
}
