// The card's records decoded from hand-built sectors, and the arithmetic
// rules around them: block test, chunk count, slots, partition size,
// signature, validity and the open-file condition.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "records/bytes.h"
#include "records/card_records.h"
#include "records/layout.h"
#include "records/file_entry.h"
#include "records/block_format.h"

namespace {
using namespace kov::layout;
using Sector = std::array<uint8_t, 512>;

// Little-endian bytes written out by hand, independent of the library's stores.
void put32(uint8_t* p, uint32_t v) {
  // Shifts by 0, 8, 16 and 24 bits, so 0x11223344 becomes 44 33 22 11 whatever the byte order of
  // the host.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

TEST(BlockTest, UpperThreeBytesDecide) {
  struct Case {
    uint32_t word;
    bool block;
  };
  // The low byte is free, so 0xA5A5A500 to 0xA5A5A5FF all count as blocks. 0xA5A5A4FF and
  // 0xA5A5A600 are the nearest words outside that range, and 0x00A5A5A5 has the pattern in the
  // wrong three bytes. Only the first element names Case, from which the list takes its type.
  for (Case c : {Case{0xA5A5A500u, true}, {0xA5A5A5FFu, true}, {0xA5A5A57Fu, true},
                 {0xA5A5A4FFu, false}, {0xA5A5A600u, false}, {0x00A5A5A5u, false},
                 {0u, false}, {0xDCDCDCDCu, false}})
    EXPECT_EQ(kov::is_block_magic(c.word), c.block) << std::hex << c.word;
}

TEST(ChunkCount, EveryBlockCostsAtLeastOneChunk) {
  struct Case {
    uint32_t data_size, chunks;
  };
  // The count is data_size / 1536000 + 1, so an exact multiple already costs one more chunk:
  // 1535999 gives 1, 1536000 gives 2. The largest size gives 2796 + 1 = 2797.
  for (Case c : {Case{0, 1}, {1, 1}, {1535999, 1}, {1536000, 2}, {3071999, 2}, {3072000, 3},
                 {0xFFFFFFFFu, 2797}})
    EXPECT_EQ(kov::chunk_count(c.data_size), c.chunks) << c.data_size;
}

TEST(Slots, NumbersWrapAt10000) {
  struct Case {
    uint32_t number, slot;
  };
  // The slot is the remainder by 10000; the largest number, 4294967295, leaves 7295.
  for (Case c : {Case{0, 0}, {9999, 9999}, {10000, 0}, {10001, 1}, {4294967295u, 7295}})
    EXPECT_EQ(kov::slot_of_number(c.number), c.slot) << c.number;
  // File numbers start at 1, so one is subtracted before the remainder is taken: 10000 lands in
  // slot 9999 and 10001 in slot 0. File number 0 wraps to 4294967295 and so lands in 7295.
  for (Case c : {Case{1, 0}, {10000, 9999}, {10001, 0}, {0, 7295}})
    EXPECT_EQ(kov::slot_of_file_no(c.number), c.slot) << "file_no " << c.number;
}

TEST(PartitionSize, UnitsOf2000SectorsInUnsignedArithmetic) {
  struct Case {
    uint32_t start, end, units;
  };
  // The units are (end - start) / 2000, rounded down, with no one added for the end sector: 551999
  // gives 1999 / 2000 = 0 and 552000 gives 1. An end of 0 wraps to 4294417296, which makes 2147208
  // units.
  for (Case c : {Case{550000, 2550000, 1000}, {550000, 0, 2147208}, {550000, 551999, 0},
                 {550000, 552000, 1}, {550000, 553999, 1}, {0, 0, 0}})
    EXPECT_EQ(kov::partition_size_units(c.start, c.end), c.units) << c.start << ".." << c.end;
}

// Builds a matching sector: the name's 11 letters at byte 0 without their zero byte, then the
// company text at byte 12. The 12 bytes copied there include its zero byte, which lands at byte
// 23.
Sector signature_sector() {
  Sector s{};
  std::memcpy(s.data(), kov::signature_name(), 11);
  std::memcpy(s.data() + 12, kov::signature_company(), 12);
  return s;
}

TEST(Signature, TextsAreTheBuildDefaults) {
  EXPECT_STREQ(kov::signature_name(), "KOVCAMERASD");
  EXPECT_STREQ(kov::signature_company(), "KOV Systems");
}

TEST(Signature, NameBytes10And11AreNotExamined) {
  Sector s = signature_sector();
  EXPECT_TRUE(kov::signature_matches(s.data()));
  // Byte 10 is the name's last letter and byte 11 the gap before the company text; neither may
  // affect the match.
  s[10] = 'x';
  s[11] = 0xFF;
  EXPECT_TRUE(kov::signature_matches(s.data()));
  // Byte 9 is the last one compared. Flipping 0x20 turns its capital into a small letter, so the
  // comparison is also shown to be case-sensitive.
  s[9] ^= 0x20;
  EXPECT_FALSE(kov::signature_matches(s.data()));
}

TEST(Signature, CompanyNeedsItsZeroByte) {
  Sector s = signature_sector();
  // Replaces the text's zero byte: a longer company text that merely begins the same way must not
  // match.
  s[23] = '!';
  EXPECT_FALSE(kov::signature_matches(s.data()));
  s = signature_sector();
  s[12] = 'k';
  EXPECT_FALSE(kov::signature_matches(s.data()));
  s = signature_sector();
  s[24] = 'z';  // past the company text: not examined
  EXPECT_TRUE(kov::signature_matches(s.data()));
}

TEST(PartitionTable, DecodesHandBuiltSector) {
  Sector s{};
  put32(s.data(), 0xABCDABCDu);
  // Eight different words, 1000, 2001, 3002 and so on, alternate start and end. Range 1 must
  // therefore be 3002 to 4003, and a swapped or shifted field would show.
  for (uint32_t i = 0; i < 8; ++i) put32(s.data() + 4 + 4 * i, 1000u * (i + 1) + i);
  s[36] = 1;
  s[37] = 0;
  // The flags come back as the bytes they are, so 0x80 and 2 must not be reduced to 1.
  s[38] = 0x80;
  s[39] = 2;
  kov::PartitionTable t = kov::parse_partition_table(s.data());
  EXPECT_TRUE(kov::has_partition_magic(t));
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(t.range[i].start, 1000u * (2 * i + 1) + 2 * i);
    EXPECT_EQ(t.range[i].end, 1000u * (2 * i + 2) + 2 * i + 1);
  }
  EXPECT_EQ(t.enabled[0], 1);
  EXPECT_EQ(t.enabled[1], 0);
  EXPECT_EQ(t.enabled[2], 0x80);
  EXPECT_EQ(t.enabled[3], 2);
  // Encoding into a zeroed sector must give back all 512 bytes, so the encoder has to put each
  // field where the parser found it.
  Sector again{};
  kov::encode_partition_table(t, again.data());
  EXPECT_EQ(again, s);
  // One bit off in the magic. Parsing does not report this itself; callers have to ask
  // has_partition_magic.
  put32(s.data(), 0xABCDABCCu);
  EXPECT_FALSE(kov::has_partition_magic(kov::parse_partition_table(s.data())));
}

TEST(BlockHeader, DecodesHandBuiltSector) {
  Sector s{};
  put32(s.data() + 0, 0xA5A5A5C3u);
  // This word and the one at byte 44 are not checked below; their odd values would show up if a
  // neighbouring field were read from the wrong offset.
  put32(s.data() + 4, 0x11111111u);
  put32(s.data() + 8, 600123);
  put32(s.data() + 12, 600130);
  s[16] = 1;
  s[17] = 0x77;  // reserved bytes around the fields
  s[35] = 0x77;
  // The largest 32-bit value, which must not turn negative or be cut on the way.
  put32(s.data() + 36, 4294967295u);
  put32(s.data() + 40, 1536000);
  put32(s.data() + 44, 0x99999999u);
  kov::BlockHeader h = kov::parse_block_header(s.data());
  EXPECT_EQ(h.magic, 0xA5A5A5C3u);
  EXPECT_EQ(h.own_sector, 600123u);
  EXPECT_EQ(h.next, 600130u);
  EXPECT_EQ(h.wrapped, 1);
  EXPECT_EQ(h.file_no, 4294967295u);
  EXPECT_EQ(h.data_size, 1536000u);
}

TEST(PacketHeader, DecodesAndPacketAtStaysInTheImage) {
  // A 48-byte block header, a 20-byte packet header with 5 bytes of payload, and room for exactly
  // one more packet header: 93 bytes in all.
  std::vector<uint8_t> image(48 + 20 + 5 + 20, 0);
  uint8_t* p = image.data() + 48;
  put32(p, 0xDCDCDCDCu);
  p[4] = 2;
  p[5] = 9;
  p[6] = 1;
  p[7] = 0x55;
  put32(p + 8, 5);
  put32(p + 12, 123456);
  put32(p + 16, 0xFFFFFFFFu);
  kov::PacketHeader h;
  bool present = false;
  // Offsets count from behind the block header, so offset 0 is image byte 48.
  ASSERT_TRUE(kov::packet_at(image.data(), image.size(), 0, &h, &present));
  EXPECT_TRUE(present);
  EXPECT_EQ(h.kind, 2);
  EXPECT_EQ(h.sub_kind, 9);
  EXPECT_EQ(h.channel, 1);
  EXPECT_EQ(h.size, 5u);
  EXPECT_EQ(h.stamp, 123456u);

  // The next position holds no code; one further would reach past the image.
  kov::Advance a = kov::advance(0, h.size, 25 + 20);
  // The step is the packet header plus its payload, 20 + 5 = 25.
  EXPECT_EQ(a.offset, 25u);
  EXPECT_FALSE(a.finished);
  // 48 + 25 + 20 is exactly the image size, so the header can still be read and the call succeeds;
  // present reports separately that no packet code stands there.
  ASSERT_TRUE(kov::packet_at(image.data(), image.size(), a.offset, &h, &present));
  EXPECT_FALSE(present);
  EXPECT_FALSE(kov::packet_at(image.data(), image.size(), a.offset + 1, &h, &present));
  // In 32 bits, this offset plus 48 + 20 would wrap round to 52 and seem to lie inside the image.
  EXPECT_FALSE(kov::packet_at(image.data(), image.size(), 0xFFFFFFF0u, &h, &present));
  // Offset 25 ends the block both when it equals data_size and when it has gone past it.
  EXPECT_TRUE(kov::advance(0, 5, 25).finished);
  EXPECT_TRUE(kov::advance(0, 5, 24).finished);
}

// The packet test every block reader shares, under each reader's options:
// the frame reader's (ranges), the scan's (nothing more), the tool's (whole
// packet inside data_size) and the recovery's (both).
TEST(PacketHeader, OneTestWithEachReadersOptions) {
  using J = kov::PacketJudgement;
  const kov::PacketTest frame{.check_ranges = true, .within_data = false};
  const kov::PacketTest scan{.check_ranges = false, .within_data = false};
  const kov::PacketTest tool{.check_ranges = false, .within_data = true};
  const kov::PacketTest recovery{.check_ranges = true, .within_data = true};
  struct Case {
    const char* what;
    uint32_t code, size, offset, data_size;
    uint8_t kind, channel;
    // The judgement expected under each of the four option sets, in the order they are declared
    // above.
    J frame, scan, tool, recovery;
  };
  const uint32_t C = 0xDCDCDCDCu;
  // A packet ends at offset + 20 + size, so size 100 at offset 0 just fits 120 and size 101 does
  // not. Near 2^32 that sum would wrap to 104 and seem to fit. Kind 6, channel 8 and 1 MiB are the
  // last values within range. The code is tested before the size, and the range before the extent,
  // which decides what the recovery reports when both are wrong.
  const Case cases[] = {
      {"a packet that fits", C, 100, 0, 120, 1, 0, J::kTaken, J::kTaken, J::kTaken, J::kTaken},
      {"no code, even without payload", C ^ 1, 0, 0, 120, 1, 0, J::kNoCode, J::kNoCode, J::kNoCode, J::kNoCode},
      {"size 0", C, 0, 0, 120, 1, 0, J::kEmpty, J::kEmpty, J::kEmpty, J::kEmpty},
      {"kind 7", C, 100, 0, 120, 7, 0, J::kOutOfRange, J::kTaken, J::kTaken, J::kOutOfRange},
      {"kind 6, channel 8", C, 100, 0, 120, 6, 8, J::kTaken, J::kTaken, J::kTaken, J::kTaken},
      {"channel 9", C, 100, 0, 120, 0, 9, J::kOutOfRange, J::kTaken, J::kTaken, J::kOutOfRange},
      {"1 MiB payload", C, 1048576, 0, 1048596, 1, 0, J::kTaken, J::kTaken, J::kTaken, J::kTaken},
      {"1 MiB + 1", C, 1048577, 0, 1048597, 1, 0, J::kOutOfRange, J::kTaken, J::kTaken, J::kOutOfRange},
      {"one byte past data_size", C, 101, 0, 120, 1, 0, J::kTaken, J::kTaken, J::kOverrun, J::kOverrun},
      {"ending at data_size behind others", C, 50, 50, 120, 1, 0, J::kTaken, J::kTaken, J::kTaken, J::kTaken},
      {"an offset near 2^32 does not wrap", C, 100, 0xFFFFFFF0u, 120, 1, 0, J::kTaken, J::kTaken, J::kOverrun, J::kOverrun},
      {"out of range before past data_size", C, 200, 0, 120, 9, 0, J::kOutOfRange, J::kTaken, J::kOverrun, J::kOutOfRange},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The judgement needs only the header's fields and two numbers, so no image has to be built.
    kov::PacketHeader p;
    p.code = c.code;
    p.size = c.size;
    p.kind = c.kind;
    p.channel = c.channel;
    EXPECT_EQ(kov::judge_packet(p, c.offset, c.data_size, frame), c.frame);
    EXPECT_EQ(kov::judge_packet(p, c.offset, c.data_size, scan), c.scan);
    EXPECT_EQ(kov::judge_packet(p, c.offset, c.data_size, tool), c.tool);
    EXPECT_EQ(kov::judge_packet(p, c.offset, c.data_size, recovery), c.recovery);
  }
}

TEST(IndexSector, DecodesAndKnowsEmptyRecords) {
  Sector s{};
  put32(s.data(), 0xCCCCCCCCu);
  put32(s.data() + 4, 777777);
  put32(s.data() + 8, 0xA5A5A512u);
  put32(s.data() + 12, 42);
  put32(s.data() + 16, 3);
  kov::IndexSector r = kov::parse_index_sector(s.data());
  EXPECT_EQ(r.magic, 0xCCCCCCCCu);
  EXPECT_EQ(r.block_sector, 777777u);
  EXPECT_EQ(r.block_magic, 0xA5A5A512u);
  EXPECT_EQ(r.sequence, 42u);
  EXPECT_EQ(r.aux, 3u);
  struct Case {
    uint32_t block_sector, aux;
    bool empty;
  };
  // Empty means that block_sector and aux are both 0. The magic and sequence 42 parsed above stay
  // in the record and do not count.
  for (Case c : {Case{0, 0, true}, {0, 1, false}, {1, 0, false}}) {
    r.block_sector = c.block_sector;
    r.aux = c.aux;
    EXPECT_EQ(kov::index_is_empty(r), c.empty);
  }
}

// Builds a directory record in zeroed bytes. The default counts are not zero, so a record counts
// as an open file only when a test asks for zeros. The name is copied without a length check and
// has to end before the start sector at byte 40.
kov::FileEntry entry_named(const char* name, uint32_t start = 550000, uint16_t frames0 = 10,
                           uint32_t bytes0 = 100) {
  kov::FileEntry e{};
  std::memcpy(e.bytes, name, std::strlen(name));
  put32(e.bytes + 40, start);
  // The frame count takes two bytes, low byte first.
  e.bytes[68] = static_cast<uint8_t>(frames0);
  e.bytes[69] = static_cast<uint8_t>(frames0 >> 8);
  put32(e.bytes + 100, bytes0);
  return e;
}

TEST(FileEntry, FieldsAtTheirOffsets) {
  kov::FileEntry e = entry_named("R01_20261222_100001", 1150000);
  e.bytes[52] = 25;
  // Channel 1 follows channel 0 directly: two bytes on for the frame counts, at 70, and four bytes
  // on for the byte counts, at 104.
  e.bytes[70] = 0x34;
  e.bytes[71] = 0x12;
  put32(e.bytes + 104, 0xDEADBEEFu);
  put32(e.bytes + 384, 9999);
  EXPECT_EQ(kov::entry_start_sector(e), 1150000u);
  EXPECT_EQ(kov::entry_frame_rate(e), 25);
  EXPECT_EQ(kov::entry_frame_count(e, 0), 10);
  EXPECT_EQ(kov::entry_frame_count(e, 1), 0x1234);
  EXPECT_EQ(kov::entry_byte_count(e, 0), 100u);
  EXPECT_EQ(kov::entry_byte_count(e, 1), 0xDEADBEEFu);
  EXPECT_EQ(kov::entry_slot(e), 9999u);
}

TEST(FileEntry, ValidityLooksAtLetterAndTwoUnderscoresOnly) {
  struct Case {
    const char* name;
    uint32_t type;
    bool valid;
  };
  // Types 0 to 3 need the letters E, R, P and M at byte 0, and each name needs underscores at
  // bytes 3 and 12.
  for (Case c : {Case{"E01_20261222_100001", 0, true}, {"R01_20261222_100001", 1, true},
                 {"P01_20261222_100001", 2, true}, {"M01_20261222_100001", 3, true},
                 {"E01_20261222_100001", 1, false},  // the letter of another type
                 {"E_01_20261222_10000", 0, false},  // first underscore at byte 1
                 {"E01_2026122_2100001", 0, false},  // second underscore not at 12
                 {"e01_20261222_100001", 0, false},  // lower-case letter
                 {"Exx_########_??????", 0, true},   // nothing else is looked at
                 {"E01_20261222_100001", 4, false}})  // type 4 has no letter
    EXPECT_EQ(kov::entry_is_valid(entry_named(c.name), c.type), c.valid) << c.name << " " << c.type;
  // A valid record with start sector 0 is still valid.
  EXPECT_TRUE(kov::entry_is_valid(entry_named("E01_20261222_100001", 0), 0));
}

TEST(FileEntry, OpenFileCondition) {
  struct Case {
    uint32_t start;
    uint16_t frames0;
    uint32_t bytes0;
    bool open;
  };
  // Open means a start sector other than 0 with both channel 0 counts at 0. The values 0x100 and
  // 0x1000000 have a zero low byte, so a test that looked at only that byte would wrongly call
  // these files open.
  for (Case c : {Case{550000, 0, 0, true}, {550000, 1, 0, false}, {550000, 0, 1, false},
                 {0, 0, 0, false}, {550000, 0x100, 0, false}, {550000, 0, 0x1000000, false}})
    EXPECT_EQ(kov::entry_is_open_file(entry_named("E01_20261222_100001", c.start, c.frames0, c.bytes0)),
              c.open)
        << c.start << " " << c.frames0 << " " << c.bytes0;
  // Channel 1 counts do not matter.
  kov::FileEntry e = entry_named("E01_20261222_100001", 550000, 0, 0);
  e.bytes[70] = 5;
  put32(e.bytes + 104, 500);
  EXPECT_TRUE(kov::entry_is_open_file(e));
}

}  // namespace
