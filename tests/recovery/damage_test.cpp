// Damaged headers and packets, unreadable sectors, oversized blocks: the pass
// still reads the partition once and nothing outside it, every block lands
// in one recording at most, and the undamaged files come back exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <tuple>

#include "records/bytes.h"
#include "records/layout.h"
#include "recovery_fixture.h"
#include "records/block_format.h"
#include "tests/support/temp_dir.h"

using namespace kovtest;
using kov::recovery::PacketStop;
using kov::recovery::Recording;
namespace L = kov::layout;

namespace {

// With four files the damaged one has undamaged neighbours before and after it, which must not
// suffer.
constexpr uint32_t kFiles = 4;
constexpr uint32_t kHurt = 2;  // the file each case damages

// Gives 15 packets per file, 5 in each block. The packet counts in the cases build on this: losing
// the whole middle block's packets leaves 10, and stopping at its third packet leaves 5 + 2 + 5 =
// 12.
kovsim::FileRecipe three_blocks() {
  kovsim::FileRecipe s;
  s.blocks = 3;
  s.packets_per_block = 5;
  s.payload_bytes = 3000;
  return s;
}

// The file must have been recorded, as the pointer from file() is used without a test; a block
// index out of range throws from at().
const kovsim::WrittenBlock& block(const kovsim::CardImage& c, uint32_t file_no, size_t i) {
  return c.file(kovsim::kE, file_no)->blocks.at(i);
}

struct DamageCase {
  const char* label;
  std::function<void(kovsim::CardImage&)> damage;
  // Checks the damaged file's recordings (null when none came back).
  std::function<void(const kovsim::CardImage&, const Recovered&)> check;
};

// The order of idx is kept, so comparing with the result also checks the order in which a
// recording lists its blocks.
std::vector<uint32_t> sectors_of(const kovsim::WrittenFile& f, std::initializer_list<size_t> idx) {
  std::vector<uint32_t> out;
  for (size_t i : idx) out.push_back(f.blocks.at(i).sector);
  return out;
}

// Looks for the file by number and magic together. It throws when nothing is found because gtest's
// ASSERT macros cannot be used in a function that returns a value; gtest reports the exception as
// a failure of the running test.
const Recording& hurt_recording(const kovsim::CardImage& c, const Recovered& r) {
  const kovsim::WrittenFile* f = c.file(kovsim::kE, kHurt);
  const Recording* rec = find_recording(r, f->file_no, f->magic);
  if (!rec) throw std::runtime_error("damaged file not recovered at all");
  return *rec;
}

void partial_with(const kovsim::CardImage& c, const Recovered& r,
                  std::initializer_list<size_t> blocks) {
  const Recording& rec = hurt_recording(c, r);
  EXPECT_FALSE(rec.complete);
  EXPECT_EQ(kov::recovery::block_sectors(r.ring.scan, rec), sectors_of(*c.file(kovsim::kE, kHurt), blocks));
}

void damaged_but_whole(const kovsim::CardImage& c, const Recovered& r, PacketStop stop,
                       uint32_t packets) {
  const Recording& rec = hurt_recording(c, r);
  EXPECT_TRUE(rec.damaged);
  EXPECT_EQ(kov::recovery::block_sectors(r.ring.scan, rec), sectors_of(*c.file(kovsim::kE, kHurt), {0, 1, 2}));
  EXPECT_EQ(rec.packets, packets);
  const auto& b = r.ring.scan.blocks.at(rec.blocks.at(1));
  EXPECT_EQ(b.stop, stop);
}

const DamageCase kCases[] = {
    {"data_size_past_partition_end",
     [](kovsim::CardImage& c) {
       // A size that cannot fit before the partition end disqualifies the header, so block 1 is
       // gone while blocks 0 and 2 still come back in one recording.
       c.patch_u32(block(c, kHurt, 1).sector, L::kBhDataSizeOffset, 0xFFFFFFF0u);
     },
     [](const auto& c, const auto& r) { partial_with(c, r, {0, 2}); }},
    {"data_size_reaching_the_partition_end",
     [](kovsim::CardImage& c) {
       const uint32_t s = block(c, kHurt, 1).sector;
       const uint32_t end = c.options().ring_end[kovsim::kE];
       // The largest size that still fits: the sectors from s through end, both included, less the
       // 48-byte header. The block now claims the space of the blocks behind it, yet those must
       // still be found.
       c.patch_u32(s, L::kBhDataSizeOffset, (end + 1 - s) * L::kSectorBytes - L::kBlockHeaderBytes);
     },
     // Its own packets, then the zero padding behind them ends the block.
     [](const auto& c, const auto& r) { damaged_but_whole(c, r, PacketStop::kNoPacket, 15); }},
    {"next_outside_the_partition",
     [](kovsim::CardImage& c) {
       // All three blocks are still found by the scan, but the link from block 1 to block 2 is
       // lost, so the recording consists of two segments.
       c.patch_u32(block(c, kHurt, 1).sector, L::kBhNextOffset, 0xFFFFFFFFu);
     },
     [](const auto& c, const auto& r) {
       partial_with(c, r, {0, 1, 2});
       EXPECT_EQ(hurt_recording(c, r).segments, 2u);
     }},
    {"next_back_to_its_first_block",
     [](kovsim::CardImage& c) {
       // The links now form a ring, 0 to 1 to 2 and back to 0. Following them must end without
       // taking block 0 twice, and the last block no longer confirms that it is the tail.
       c.patch_u32(block(c, kHurt, 2).sector, L::kBhNextOffset, block(c, kHurt, 0).sector);
     },
     [](const auto& c, const auto& r) {
       partial_with(c, r, {0, 1, 2});
       EXPECT_FALSE(hurt_recording(c, r).tail_confirmed);
     }},
    {"two_blocks_linking_to_each_other",
     [](kovsim::CardImage& c) {
       c.patch_u32(block(c, kHurt, 1).sector, L::kBhNextOffset, block(c, kHurt, 0).sector);
     },
     [](const auto& c, const auto& r) {
       const Recording& rec = hurt_recording(c, r);
       EXPECT_FALSE(rec.complete);
       std::vector<uint32_t> got = kov::recovery::block_sectors(r.ring.scan, rec);
       std::sort(got.begin(), got.end());
       EXPECT_EQ(got, sectors_of(*c.file(kovsim::kE, kHurt), {0, 1, 2}));
     }},
    {"next_to_itself_midway",
     [](kovsim::CardImage& c) {
       c.patch_u32(block(c, kHurt, 1).sector, L::kBhNextOffset, block(c, kHurt, 1).sector);
     },
     [](const auto& c, const auto& r) { partial_with(c, r, {0, 1, 2}); }},
    {"own_sector_wrong",
     [](kovsim::CardImage& c) {
       // A header must name the sector it stands in. Being off by one is enough for block 0 to be
       // dropped, and the recording then begins with block 1.
       c.patch_u32(block(c, kHurt, 0).sector, L::kBhOwnSectorOffset, block(c, kHurt, 0).sector + 1);
     },
     [](const auto& c, const auto& r) { partial_with(c, r, {1, 2}); }},
    {"magic_wrong",
     [](kovsim::CardImage& c) {
       // The change is in the upper three bytes of the magic, those that decide whether a sector
       // is a block at all.
       c.patch_u32(block(c, kHurt, 2).sector, L::kBhMagicOffset, 0xA5A5A400u);
     },
     [](const auto& c, const auto& r) { partial_with(c, r, {0, 1}); }},
    {"packet_running_past_data_size",
     [](kovsim::CardImage& c) {
       // 0x000FFFFF is 1048575, one byte below the 1 MiB limit, so the range test passes and the
       // stop is an overrun. It is the block's first packet, so none of its five are counted.
       c.patch_u32(block(c, kHurt, 1).sector, L::kBlockHeaderBytes + L::kPhSizeOffset, 0x000FFFFFu);
     },
     [](const auto& c, const auto& r) { damaged_but_whole(c, r, PacketStop::kOverrun, 10); }},
    {"packet_code_broken",
     [](kovsim::CardImage& c) {
       const auto& b = block(c, kHurt, 1);
       // Packet offsets count from behind the block header, so its size is added before splitting
       // into sector and byte. With 3000-byte payloads and 20-byte headers the third packet is at
       // 48 + 6040 = 6088, which is sector 11, byte 456 of the block.
       const uint64_t at = L::kBlockHeaderBytes + b.packets.at(2).offset;
       c.patch_u32(b.sector + at / L::kSectorBytes, at % L::kSectorBytes, 0);
     },
     [](const auto& c, const auto& r) { damaged_but_whole(c, r, PacketStop::kNoPacket, 12); }},
    {"packet_channel_out_of_range",
     [](kovsim::CardImage& c) {
       // Channel 8 is the highest one accepted, so 9 stops the walk at the first packet.
       c.patch_u8(block(c, kHurt, 1).sector, L::kBlockHeaderBytes + L::kPhChannelOffset, 9);
     },
     [](const auto& c, const auto& r) { damaged_but_whole(c, r, PacketStop::kOutOfRange, 10); }},
};

class DamagedHeaders : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedHeaders, PassStaysInsideAndOtherFilesComeBackExactly) {
  TempDir dir;
  kovsim::CardImage card(dir.file("card.img"), small_rings());
  card.record_many(kovsim::kE, kFiles, three_blocks());
  GetParam().damage(card);

  Recovered r = recover(card.path(), kovsim::kE);
  expect_single_pass(r, kovsim::kE);
  std::set<size_t> seen;
  for (const Recording& rec : r.ring.recordings)
    for (size_t b : rec.blocks) EXPECT_TRUE(seen.insert(b).second) << "block in two recordings";

  for (const Expected& e : expected_files(card, kovsim::kE, false)) {
    if (e.file->file_no == kHurt) continue;
    SCOPED_TRACE("file " + std::to_string(e.file->file_no));
    const Recording* rec = find_recording(r, e.file->file_no, e.file->magic);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(kov::recovery::block_sectors(r.ring.scan, *rec), e.sectors);
    EXPECT_EQ(recovered_packets(card.path(), r, *rec), e.packets);
  }
  GetParam().check(card, r);
  // Whatever the scan counted, the packets handed out are the same ones.
  const Recording& hurt = hurt_recording(card, r);
  kov::recovery::ImageReader file(card.path());
  uint64_t handed = 0;
  kov::recovery::for_each_recovered_packet(file.reader(), r.ring.scan, hurt, [&](const auto&) {
    ++handed;
    return true;
  });
  EXPECT_EQ(handed, hurt.packets);
}

// The labels become part of the test names, so they may hold only letters, digits and underscores
// and must differ from one another.
INSTANTIATE_TEST_SUITE_P(Recovery, DamagedHeaders, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.label); });

// A header written into the partition's last sector: with no packets it is a
// block of its own; with data that would run past the end it is none.
TEST(Recovery, HeaderAtThePartitionEnd) {
  for (uint32_t data_size : {0u, 1000u}) {
    TempDir dir;
    kovsim::CardImage card(dir.file("card.img"), small_rings());
    card.record_many(kovsim::kE, 2, three_blocks());
    const uint32_t end = card.options().ring_end[kovsim::kE];
    kov::BlockHeader h;
    h.magic = 0xA5A5A577u;
    h.own_sector = end;
    h.next = end;
    h.file_no = 77;
    h.data_size = data_size;
    uint8_t sector[L::kSectorBytes] = {};
    kov::encode_block_header(h, sector);
    card.write_sector(end, sector, sizeof sector);

    Recovered r = recover(card.path(), kovsim::kE);
    expect_single_pass(r, kovsim::kE);
    const Recording* rec = find_recording(r, 77, 0xA5A5A577u);
    if (data_size == 0) {
      ASSERT_NE(rec, nullptr);
      EXPECT_EQ(kov::recovery::block_sectors(r.ring.scan, *rec), std::vector<uint32_t>{end});
      EXPECT_EQ(rec->packets, 0u);
    } else {
      EXPECT_EQ(rec, nullptr);
    }
    EXPECT_EQ(r.ring.recordings.size(), data_size == 0 ? 3u : 2u);
  }
}

// A block bigger than the block-image buffer yields the packets that lie
// within the buffer's size and no more.
TEST(Recovery, OversizedBlockIsCutAtTheImageBuffer) {
  TempDir dir;
  kovsim::CardOptions o = small_rings();
  // The partition has to hold the whole block of 48 + 5 x 1,000,020 bytes, so that the cut comes
  // from the buffer and not from the partition end.
  o.ring_end[kovsim::kE] = 559999;
  kovsim::CardImage card(dir.file("card.img"), o);
  kovsim::FileRecipe big;
  // High enough to keep all five packets in a single block, which the check on blocks.size()
  // confirms.
  big.block_data_limit = 8000000;
  for (uint32_t k = 0; k < 5; ++k) {
    kovsim::PacketRecipe p;
    p.stamp = 100 + k;
    p.payload.resize(1000000);
    // Adding k makes the payloads differ, so a packet delivered twice or in the wrong place would
    // not compare equal.
    for (size_t i = 0; i < p.payload.size(); ++i) p.payload[i] = static_cast<uint8_t>(i * 7 + k);
    big.packets.push_back(std::move(p));
  }
  const kovsim::WrittenFile& f = card.record(kovsim::kE, big);
  ASSERT_EQ(f.blocks.size(), 1u);

  Recovered r = recover(card.path(), kovsim::kE);
  const Recording* rec = find_recording(r, f.file_no, f.magic);
  ASSERT_NE(rec, nullptr);
  EXPECT_TRUE(rec->damaged);
  EXPECT_EQ(r.ring.scan.blocks.at(rec->blocks.at(0)).stop, PacketStop::kCut);
  std::vector<Packet> want = expected_files(card, kovsim::kE, false).at(0).packets;
  want.resize(4);  // 4 x 1,000,020 bytes fit in 4 MiB - 48, the fifth does not
  EXPECT_EQ(recovered_packets(card.path(), r, *rec), want);
}

// Unreadable sectors cost the blocks they hold and nothing else.
TEST(Recovery, UnreadableSectorsCostOnlyTheirBlocks) {
  TempDir dir;
  kovsim::CardImage card(dir.file("card.img"), small_rings());
  card.record_many(kovsim::kE, kFiles, three_blocks());
  const uint64_t bad = block(card, kHurt, 1).sector + 3;
  Recovered r = recover(card.path(), kovsim::kE, {bad});
  EXPECT_EQ(r.ring.scan.sectors_unreadable, 128u);  // retried in pieces of 128 sectors
  const uint64_t piece = r.ring.scan.bounds.start + (bad - r.ring.scan.bounds.start) / 128 * 128;
  for (const Expected& e : expected_files(card, kovsim::kE, false)) {
    bool touched = std::any_of(e.file->blocks.begin(), e.file->blocks.end(), [&](const auto& b) {
      return b.sector < piece + 128 && b.sector + b.sectors > piece;
    });
    if (touched) continue;
    const Recording* rec = find_recording(r, e.file->file_no, e.file->magic);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(kov::recovery::block_sectors(r.ring.scan, *rec), e.sectors);
  }
  EXPECT_FALSE(find_recording(r, kHurt, card.file(kovsim::kE, kHurt)->magic)->complete);
}

// The pass is handed the partition request by request: a block's packets
// go on from one request into the next, packet headers straddling two
// requests among them. Whatever the request size, it finds the same blocks
// with the same packets, and those come back as written.
TEST(Recovery, AnyRequestSizeFindsTheSameBlocksAndPackets) {
  TempDir dir;
  kovsim::CardImage card(dir.file("card.img"), small_rings());
  kovsim::FileRecipe recipe = three_blocks();
  recipe.payload_bytes = 605;  // one header in each block straddles two sectors
  card.record_many(kovsim::kE, 3, recipe);
  // The fixture is what it should be: headers straddle sector boundaries.
  size_t straddling = 0;
  for (const Expected& e : expected_files(card, kovsim::kE, false))
    for (const kovsim::WrittenBlock& b : e.file->blocks)
      for (const kovsim::WrittenPacket& p : b.packets)
        straddling += (L::kBlockHeaderBytes + p.offset) % L::kSectorBytes > L::kSectorBytes - L::kPacketHeaderBytes;
  ASSERT_GT(straddling, 2u);

  kov::recovery::ImageReader file(card.path());
  kov::PartitionTable table;
  ASSERT_TRUE(kov::recovery::read_partition_table(file.reader(), &table));
  const kov::recovery::RingBounds bounds = kov::recovery::ring_bounds(table, kovsim::kE);
  const kov::recovery::BlockScan whole = kov::recovery::scan_blocks(file.reader(), bounds);
  for (uint32_t request : {1u, 2u, 3u, 7u, 8192u}) {
    SCOPED_TRACE(request);
    kov::recovery::ScanOptions opt;
    opt.request_sectors = request;
    const kov::recovery::BlockScan scan = kov::recovery::scan_blocks(file.reader(), bounds, opt);
    ASSERT_EQ(scan.blocks.size(), whole.blocks.size());
    for (size_t i = 0; i < scan.blocks.size(); ++i) {
      const kov::recovery::FoundBlock& a = scan.blocks[i];
      const kov::recovery::FoundBlock& b = whole.blocks[i];
      EXPECT_EQ(std::tie(a.sector, a.next, a.file_no, a.data_size, a.sectors, a.packets, a.first_stamp,
                         a.last_stamp, a.tag, a.wrapped, a.stop),
                std::tie(b.sector, b.next, b.file_no, b.data_size, b.sectors, b.packets, b.first_stamp,
                         b.last_stamp, b.tag, b.wrapped, b.stop));
    }
    ASSERT_EQ(scan.counts.size(), whole.counts.size());
    for (size_t i = 0; i < scan.counts.size(); ++i) {
      EXPECT_EQ(scan.counts[i].count.packets, whole.counts[i].count.packets);
      EXPECT_EQ(scan.counts[i].count.bytes, whole.counts[i].count.bytes);
    }
    Recovered r;
    r.ring.scan = scan;
    r.ring.recordings = kov::recovery::group_recordings(
        kovsim::kE, r.ring.scan, [](uint32_t) -> const kov::FileEntry* { return nullptr; });
    for (const Expected& e : expected_files(card, kovsim::kE, false)) {
      const Recording* rec = find_recording(r, e.file->file_no, e.file->magic);
      ASSERT_NE(rec, nullptr);
      EXPECT_FALSE(rec->damaged);
      EXPECT_EQ(recovered_packets(card.path(), r, *rec), e.packets);
    }
  }
}

// A later block's header standing inside a packet's payload: that block
// overwrote the rest, the packets end before it and the block says so.
// Found in the same request the packet is judged in, the packet it cuts is
// not counted; found only in a later request, the block still ends there.
TEST(Recovery, APacketRunningIntoALaterHeaderEndsItsBlockAsOverwritten) {
  kovsim::FileRecipe recipe;
  recipe.blocks = 1;
  recipe.packets_per_block = 6;
  recipe.payload_bytes = 700;
  for (uint32_t request : {8192u, 1u}) {
    SCOPED_TRACE(request);
    TempDir dir;
    kovsim::CardImage card(dir.file("card.img"), small_rings());
    const kovsim::WrittenFile& f = card.record(kovsim::kE, recipe);
    const kovsim::WrittenBlock& b = f.blocks.at(0);
    const uint32_t cut = 4;  // the image sector the later header stands at
    ASSERT_GT(b.sectors, cut + 1);
    kov::BlockHeader later;
    later.magic = L::kBlockMagicBase | 0x33;
    later.own_sector = b.sector + cut;
    later.next = later.own_sector;
    later.file_no = 99;
    later.data_size = 100;
    uint8_t sector[L::kSectorBytes] = {};
    kov::encode_block_header(later, sector);
    card.write_sector(later.own_sector, sector);
    // The packets wholly before it, and one it runs into.
    size_t before = 0;
    while (before < b.packets.size() && L::kBlockHeaderBytes + b.packets[before].offset +
                                                L::kPacketHeaderBytes + b.packets[before].size <=
                                            cut * L::kSectorBytes)
      ++before;
    ASSERT_LT(before, b.packets.size());
    ASSERT_LT(L::kBlockHeaderBytes + b.packets[before].offset, cut * L::kSectorBytes);

    kov::recovery::ImageReader file(card.path());
    kov::PartitionTable table;
    ASSERT_TRUE(kov::recovery::read_partition_table(file.reader(), &table));
    kov::recovery::ScanOptions opt;
    opt.request_sectors = request;
    const kov::recovery::BlockScan scan =
        kov::recovery::scan_blocks(file.reader(), kov::recovery::ring_bounds(table, kovsim::kE), opt);
    const long i = kov::recovery::find_block(scan, b.sector);
    ASSERT_GE(i, 0);
    const kov::recovery::FoundBlock& found = scan.blocks[static_cast<size_t>(i)];
    EXPECT_EQ(found.stop, PacketStop::kOverwritten);
    EXPECT_EQ(found.sectors, cut);
    if (request == 8192) {
      EXPECT_EQ(found.packets, before);
    }
  }
}

// Handing a block's packets over again, the recovery reads its header
// sector and then reads on as the packets need it: a sector that cannot be
// read deep inside the block costs only the packets from the request that
// reaches it, not the block.
TEST(Recovery, ABadSectorDeepInABlockCostsItsReReadOnlyWhatLiesFromThere) {
  TempDir dir;
  kovsim::CardImage card(dir.file("card.img"), small_rings());
  kovsim::FileRecipe recipe;
  recipe.blocks = 1;
  recipe.packets_per_block = 60;
  recipe.payload_bytes = 2500;
  const kovsim::WrittenFile& f = card.record(kovsim::kE, recipe);
  const kovsim::WrittenBlock& b = f.blocks.at(0);
  ASSERT_GT(b.sectors, 250u);
  const uint64_t bad = b.sector + 200;
  Recovered r = recover(card.path(), kovsim::kE, {bad});
  const Recording* rec = find_recording(r, f.file_no, f.magic);
  ASSERT_NE(rec, nullptr);

  LoggingReader log(card.path());
  log.failing = {bad};
  std::vector<Packet> got;
  kov::recovery::for_each_recovered_packet(log.reader(), r.ring.scan, *rec,
                                           [&](const kov::recovery::RecoveredPacket& p) {
                                             got.push_back({p.channel, p.kind, p.sub_kind, p.stamp,
                                                            std::vector<uint8_t>(p.payload, p.payload + p.size)});
                                             return true;
                                           });
  const std::vector<Packet> written = expected_files(card, kovsim::kE, false).at(0).packets;
  // What it gives back is what was written, from the first packet on, and
  // nothing that reaches the bad sector.
  ASSERT_LE(got.size(), written.size());
  EXPECT_TRUE(std::equal(got.begin(), got.end(), written.begin()));
  auto end_sector = [&](size_t k) {
    return b.sector + (L::kBlockHeaderBytes + uint64_t{b.packets[k].offset} + L::kPacketHeaderBytes +
                       b.packets[k].size - 1) / L::kSectorBytes;
  };
  if (!got.empty()) {
    EXPECT_LT(end_sector(got.size() - 1), bad);
  }
  // At least the packets in the block's first 65 sectors: its header sector
  // and the first request reading on.
  size_t early = 0;
  while (early < b.packets.size() && end_sector(early) < b.sector + 65) ++early;
  ASSERT_GT(early, 5u);
  EXPECT_GE(got.size(), early);
}

// One pass in 4 MiB requests over a partition of several requests, with a
// progress report after each.
TEST(Recovery, ReadsEachSectorOnceInLargeRequests) {
  TempDir dir;
  kovsim::CardOptions o = small_rings();
  o.ring_end[kovsim::kE] = 599999;
  kovsim::CardImage card(dir.file("card.img"), o);
  card.record_many(kovsim::kE, 3, three_blocks());
  Recovered r = recover(card.path(), kovsim::kE);
  expect_single_pass(r, kovsim::kE);
  EXPECT_EQ(r.ring.recordings.size(), 3u);

  kov::recovery::ImageReader file(card.path());
  std::vector<std::pair<uint64_t, uint64_t>> calls;
  kov::recovery::ScanOptions opt;
  opt.progress_context = &calls;
  // The lambda captures nothing; the list it appends to arrives through ctx, which must be the
  // address stored in progress_context.
  opt.progress = [](void* ctx, uint64_t done, uint64_t total) {
    static_cast<std::vector<std::pair<uint64_t, uint64_t>>*>(ctx)->emplace_back(done, total);
  };
  kov::recovery::scan_blocks(file.reader(), r.ring.scan.bounds, opt);
  ASSERT_EQ(calls.size(), 7u);  // 50,000 sectors: six whole requests and a short one
  // The done count must grow with every report and end at the total, so a caller can use it
  // directly as a progress value.
  for (size_t i = 1; i < calls.size(); ++i) EXPECT_GT(calls[i].first, calls[i - 1].first);
  EXPECT_EQ(calls.back().first, 50000u);
  EXPECT_EQ(calls.back().second, 50000u);
}

}  // namespace

namespace {

// Headers that stand at their own sector but say anything else at random,
// written over a card with real files, some of them with packet headers
// behind them: whatever they claim, the pass reads the partition once, every
// block lands in one recording at most, and the packets handed out are
// exactly the ones counted, never read from outside what was scanned.
TEST(Recovery, RandomHeadersNeverLeadThePassAstray) {
  for (uint32_t seed = 1; seed <= 24; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TempDir dir;
    kovsim::CardImage card(dir.file("card.img"), small_rings());
    card.record_many(kovsim::kE, kFiles, three_blocks());
    const uint32_t start = card.options().ring_start[kovsim::kE];
    const uint32_t end = card.options().ring_end[kovsim::kE];
    uint64_t state = seed * 0x9E3779B97F4A7C15ull;
    auto next_random = [&]() {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      return static_cast<uint32_t>(state >> 16);
    };
    auto pick = [&](std::initializer_list<uint32_t> choices) {
      return *(choices.begin() + next_random() % choices.size());
    };
    for (int k = 0; k < 60; ++k) {
      const uint32_t s = start + next_random() % (end - start + 1);
      kov::BlockHeader h;
      h.magic = 0xA5A5A500u | pick({1, 2, 3, next_random() & 0xFF});
      h.own_sector = s;
      h.next = pick({s, start, end, end + 1, start + next_random() % (end - start + 1),
                     next_random(), block(card, 1 + next_random() % kFiles, next_random() % 3).sector});
      h.file_no = pick({1, 2, 3, 0, next_random()});
      h.data_size = pick({0, 20, next_random() % 40000, (end + 1 - s) * L::kSectorBytes - 48,
                          (end + 1 - s) * L::kSectorBytes - 47, 3072000, next_random()});
      h.wrapped = static_cast<uint8_t>(next_random() & 1);
      uint8_t sector[L::kSectorBytes] = {};
      kov::encode_block_header(h, sector);
      // A packet or two behind some of them, with sizes that may run on.
      for (uint32_t at = L::kBlockHeaderBytes; at + L::kPacketHeaderBytes <= L::kSectorBytes &&
                                               next_random() % 3 != 0;) {
        kov::PacketHeader p;
        p.code = L::kPacketCode;
        p.kind = static_cast<uint8_t>(next_random() % 8);
        p.channel = static_cast<uint8_t>(next_random() % 10);
        p.size = pick({0, 1, 100, next_random() % 2000000, next_random()});
        kov::encode_packet_header(p, sector + at);
        at += L::kPacketHeaderBytes + (p.size % 200);
      }
      card.write_sector(s, sector, sizeof sector);
    }

    Recovered r = recover(card.path(), kovsim::kE);
    expect_single_pass(r, kovsim::kE);
    std::set<size_t> seen;
    LoggingReader file(card.path());
    for (const Recording& rec : r.ring.recordings) {
      ASSERT_FALSE(rec.blocks.empty());
      EXPECT_EQ(r.ring.scan.blocks[rec.blocks.front()].sector, rec.start_sector);
      EXPECT_EQ(r.ring.scan.blocks[rec.blocks.back()].sector, rec.tail_sector);
      for (size_t b : rec.blocks) {
        ASSERT_LT(b, r.ring.scan.blocks.size());
        EXPECT_TRUE(seen.insert(b).second) << "block in two recordings";
        const auto& fb = r.ring.scan.blocks[b];
        EXPECT_GE(fb.sector, start);
        EXPECT_LE(uint64_t{fb.sector} + fb.sectors - 1, end);
      }
      uint64_t handed = 0;
      kov::recovery::for_each_recovered_packet(file.reader(), r.ring.scan, rec, [&](const auto& p) {
        EXPECT_LE(p.size, L::kMaxPayloadBytes);
        ++handed;
        return true;
      });
      EXPECT_EQ(handed, rec.packets);
    }
    for (const auto& q : file.requests) {  // the packets' reads stay inside too
      EXPECT_GE(q.sector, start);
      EXPECT_LE(q.sector + q.count - 1, end);
    }
  }
}

}  // namespace
