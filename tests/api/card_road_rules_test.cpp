// Rules of the viewer's road held through the exported entry points and the
// simulator alone: where a card is looked for, the oldest-file look-ahead at
// its exact bounds, the end of the newest-block walk at the ring's start,
// the null handle once a card is known, the records the catalogue accepts,
// the open-file scan's tag rule as the catalogue shows it, the tag rule past
// the 255th block load, and the seek's stamps. Nothing here looks inside the library, so the tests hold the
// rules wherever their code lives.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "api/kov_lib.h"
#include "sim/card_sim.h"
#include "tests/support/null_handle_calls.h"
#include "tests/support/single_card_test.h"
#include "tests/support/temp_dir.h"

namespace kovtest {
namespace {

using kovsim::kE;
using Version = std::array<uint8_t, KOV_VERSION_RECORD_BYTES>;

constexpr uint32_t kUntouched = 0xEEEEEEEE;
constexpr uint32_t kLookAhead = 250000;   // sectors from the newest block to the oldest search
constexpr uint32_t kOwnSectorAt = 8;      // block header: own_sector
constexpr uint32_t kNextAt = 12;          // block header: next
constexpr uint32_t kWrappedAt = 16;       // block header: wrapped (one byte)
constexpr uint32_t kFileNoAt = 36;        // block header: file_no
constexpr uint32_t kFirstStampAt = 48 + 12;  // the first packet's stamp, behind the header
constexpr uint32_t kConfigReadSector = 549092;  // the camera's configuration block
constexpr uint32_t kConfigMagic = 0x0ABCDEF0;

uint32_t u32_at(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24);
}
uint16_t u16_at(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

class CardRoad : public CardDrivesTest {
 protected:
  // KOV_Check_Kov_Device with the drive byte `byte` on entry; returns the
  // byte as the call leaves it.
  uint8_t check(uint8_t byte, Version* version = nullptr) {
    Version v;
    v.fill(0xEE);
    EXPECT_EQ(KOV_Check_Kov_Device(h_, &byte, v.data()), 0);
    if (version) *version = v;
    return byte;
  }

  // Drive 1 with an E ring of `ring_sectors` sectors, filled once with big
  // blocks and recorded on until the newest block lies at least `lead`
  // sectors into the second pass.
  kovsim::CardImage& wrapped_card(uint32_t ring_sectors, uint32_t lead, uint32_t drive = 1) {
    kovsim::CardOptions o;
    o.ring_end[kE] = o.ring_start[kE] + ring_sectors - 1;
    kovsim::CardImage& card = make_card(drive, o);
    const kovsim::FileRecipe big{.blocks = 2, .packets_per_block = 3, .payload_bytes = 200000,
                                 .zero_payload = true};
    while (!card.ring_wrapped(kE)) card.record(kE, big);
    while (card.newest_block(kE)->sector < o.ring_start[kE] + lead) card.record(kE, big);
    return card;
  }

  // A sector whose own_sector field names itself, with `file_no` and no
  // block magic: the look-ahead takes it for the oldest block.
  void write_self_naming(kovsim::CardImage& card, uint32_t sector, uint32_t file_no) {
    uint8_t s[512] = {};
    for (int i = 0; i < 4; ++i) {
      s[kOwnSectorAt + i] = static_cast<uint8_t>(sector >> (8 * i));
      s[kFileNoAt + i] = static_cast<uint8_t>(file_no >> (8 * i));
    }
    card.write_sector(sector, s);
  }

  // One more index record of E after the last one the camera wrote.
  void append_index_record(kovsim::CardImage& card, uint32_t block_sector, uint32_t magic,
                           int32_t sequence_step, uint32_t after = 0) {
    const auto& records = card.index_records(kE);
    card.write_index_record(kE, static_cast<uint32_t>(records.size()) + after, block_sector, magic,
                            records.back().sequence + sequence_step, 1);
  }

};

// ---- where the card is looked for -----------------------------------------

// Drive 9 is the last drive searched: a card there alone is found and
// reported as drive 9, whether the drives before it are missing or hold
// images that are no card.
class DriveNine : public CardRoad, public ::testing::WithParamInterface<bool> {};

TEST_P(DriveNine, CardThereAloneIsFoundAsDriveNine) {
  if (GetParam())
    for (uint32_t d = 1; d <= 8; ++d) make_card(d, {.signature = false});
  kovsim::CardImage& card = make_card(9, {.card_date = "D2026-09-09"});
  card.record_many(kE, 3);
  EXPECT_EQ(check(0), 9);
  Version v;
  EXPECT_EQ(KOV_Check_Version(h_, v.data()), 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(v.data() + 22)), "D2026-09-09");
  EXPECT_EQ(KOV_Get_File_Cnt(h_, kE), 3);
  EXPECT_EQ(bounds(9, kE).last, card.files(kE).back().file_no);
}

INSTANTIATE_TEST_SUITE_P(Drives, DriveNine, ::testing::Values(false, true),
                         [](const auto& info) {
                           return std::string(info.param ? "OthersHoldNoCard" : "OthersMissing");
                         });

// A drive byte that is not 0 on entry takes no card: the byte stays as it
// was, no card is known afterwards, and a byte of 0 then takes the card.
TEST_F(CardRoad, NonzeroDriveByteOnEntryTakesNoCard) {
  kovsim::CardImage& card = make_card(6);
  card.record_many(kE, 2);
  for (uint8_t byte : {7, 6, 1, 255}) {
    SCOPED_TRACE(static_cast<int>(byte));
    EXPECT_EQ(check(byte), byte);
    Version v;
    EXPECT_EQ(KOV_Check_Version(h_, v.data()), 1);
    EXPECT_EQ(v, Version{}) << "no card is known";
    EXPECT_EQ(KOV_Get_File_Cnt(h_, kE), 0);
  }
  EXPECT_EQ(check(0), 6);
  EXPECT_EQ(KOV_Get_File_Cnt(h_, kE), 2);
}

// ---- recording bounds -----------------------------------------------------

// The look-ahead's first candidate is the newest block's sector + 250000
// itself: a sector there that names itself gives first_file, even with
// another one right behind it.
TEST_F(CardRoad, LookAheadStartsAtExactlyTheNewestBlockPlus250000) {
  kovsim::CardImage& card = wrapped_card(400000, 20000);
  const uint32_t ahead = card.newest_block(kE)->sector + kLookAhead;
  ASSERT_LT(ahead + 1, card.options().ring_end[kE]);
  write_self_naming(card, ahead, 4321);
  write_self_naming(card, ahead + 1, 1234);
  const Bounds b = bounds(1, kE);
  EXPECT_EQ(b.newest, card.newest_block(kE)->sector);
  EXPECT_EQ(b.first, 4322u);
}

// When newest + 250000 is the partition's last sector, that sector is still
// looked at; only past it does the search go to the partition's start.
TEST_F(CardRoad, LookAheadOnThePartitionsLastSector) {
  // Blocks after the wrap lie at the same sectors whatever the ring's size:
  // a probe card tells where the newest block will be, and the ring is cut
  // to end exactly 250000 sectors behind it.
  const uint32_t lead = 20000;
  const uint32_t newest = wrapped_card(400000, lead, 2).newest_block(kE)->sector;
  kov_map_drive(2, nullptr);
  const uint32_t start = kovsim::CardOptions{}.ring_start[kE];
  kovsim::CardImage& card = wrapped_card(newest + kLookAhead - start + 1, lead);
  ASSERT_EQ(card.newest_block(kE)->sector, newest);
  const uint32_t last = card.options().ring_end[kE];
  ASSERT_EQ(last, newest + kLookAhead);
  const uint32_t start_file_no = u32_at(card.read_sector(start).data() + kFileNoAt);

  struct Case {
    const char* what;
    bool names_itself;
    uint32_t first;
  } cases[] = {
      {"the last sector names itself", true, 4322},
      {"it does not: the block at the start", false, start_file_no + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.names_itself)
      write_self_naming(card, last, 4321);
    else
      card.zero_sectors(last, 1);
    const Bounds b = bounds(1, kE);
    EXPECT_EQ(b.newest, newest);
    EXPECT_EQ(b.first, c.first);
  }
  ASSERT_NE(start_file_no, 4321u);
}

// A sector of the look-ahead that cannot be read ends the search for the
// oldest file there: first_file is not written (not taken from the block at
// the partition's start either), while the newest block is reported.
TEST_F(CardRoad, UnreadableLookAheadLeavesFirstFileUntouched) {
  kovsim::CardImage& card = wrapped_card(400000, 20000);
  const kovsim::WrittenBlock newest = *card.newest_block(kE);
  const uint32_t ahead = newest.sector + kLookAhead;
  ASSERT_LT(ahead + 10, card.options().ring_end[kE]);
  // Ten sectors that name no sector, then the end of the image.
  card.zero_sectors(ahead, 10);
  card.truncate(uint64_t{ahead + 10} * 512);
  const Bounds b = bounds(1, kE);
  EXPECT_EQ(b.newest, newest.sector);
  EXPECT_EQ(b.last, newest.file_no);
  EXPECT_EQ(b.first, kUntouched);
}

// Any nonzero wrapped byte (byte 16 of the newest block's header) means the
// ring has wrapped and sends the search to the look-ahead; 0 gives
// first_file 0, whatever bytes 17 to 19 hold.
TEST_F(CardRoad, AnyNonzeroWrappedFieldMeansTheRingHasWrapped) {
  kovsim::CardImage& card = wrapped_card(400000, 20000);
  const uint32_t newest = card.newest_block(kE)->sector;
  write_self_naming(card, newest + kLookAhead, 4321);
  struct Case {
    uint32_t wrapped, first;
  } cases[] = {{1, 4322}, {2, 4322}, {0xFF, 4322}, {0xFFFFFF00u, 0}, {0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wrapped);
    card.patch_u32(newest, kWrappedAt, c.wrapped);
    const Bounds b = bounds(1, kE);
    EXPECT_EQ(b.newest, newest);
    EXPECT_EQ(b.first, c.first);
  }
}

// The newest-block walk takes a block only where its header stands at its
// own sector: a header with the magic and a higher file number at the
// sector the newest block links to, naming another sector as its own, ends
// the walk before it.
TEST_F(CardRoad, AHeaderNotStandingAtItsSectorEndsTheNewestBlockWalk) {
  kovsim::CardImage& card = make_card(1);
  card.record_many(kE, 3, {.blocks = 2});
  const kovsim::WrittenBlock newest = *card.newest_block(kE);
  const uint32_t behind = newest.next;
  ASSERT_NE(behind, newest.sector);
  struct Case {
    const char* what;
    uint32_t own_sector;
    uint32_t newest;
  } cases[] = {{"names the sector behind it", behind + 1, newest.sector},
               {"stands at its sector", behind, behind}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t s[512] = {};
    for (int i = 0; i < 4; ++i) {
      s[i] = static_cast<uint8_t>(newest.magic >> (8 * i));
      s[kOwnSectorAt + i] = static_cast<uint8_t>(c.own_sector >> (8 * i));
      s[kNextAt + i] = static_cast<uint8_t>(behind >> (8 * i));
      s[kFileNoAt + i] = static_cast<uint8_t>((newest.file_no + 1) >> (8 * i));
    }
    card.write_sector(behind, s);
    EXPECT_EQ(bounds(1, kE).newest, c.newest);
  }
}

// A block whose next is the partition's start ends the newest-block walk:
// it stays the newest even when the block at the start carries an equal or
// higher file number and would pass every other test.
TEST_F(CardRoad, BlockLinkingToThePartitionsStartStaysNewest) {
  kovsim::CardImage& card = wrapped_card(400000, 20000);
  const uint32_t start = card.options().ring_start[kE];
  const kovsim::WrittenBlock* linking = nullptr;
  for (const kovsim::WrittenFile& f : card.files(kE))
    for (const kovsim::WrittenBlock& b : f.blocks)
      if (!b.overwritten && b.next == start && b.sector != start) linking = &b;
  ASSERT_NE(linking, nullptr);
  ASSERT_EQ(u32_at(card.read_sector(start).data() + kOwnSectorAt), start);

  // The index's last record names the linking block.
  append_index_record(card, linking->sector, linking->magic, 1);
  struct Case {
    const char* what;
    uint32_t file_no_at_start;
  } cases[] = {{"equal file number at the start", linking->file_no},
               {"higher file number at the start", linking->file_no + 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    card.patch_u32(start, kFileNoAt, c.file_no_at_start);
    const Bounds b = bounds(1, kE);
    EXPECT_EQ(b.newest, linking->sector);
    EXPECT_EQ(b.last, linking->file_no);
  }
}

// Index records with the same sequence number as the one before are taken;
// a lower one ends the index, and so does an empty record (no block sector,
// no aux word) even with both magics in place.
TEST_F(CardRoad, IndexRecordsOfEqualSequenceAreTaken) {
  kovsim::CardImage& card = make_card(1, {.close_chains = true});
  card.record_many(kE, 3, {.blocks = 2});
  const kovsim::WrittenBlock newest = *card.newest_block(kE);
  // A lone block far from the chain, ending a chain of its own.
  const uint32_t lone = card.write_position(kE) + 5000;
  uint8_t s[512] = {};
  for (int i = 0; i < 4; ++i) {
    s[i] = static_cast<uint8_t>(newest.magic >> (8 * i));
    s[kOwnSectorAt + i] = s[kNextAt + i] = static_cast<uint8_t>(lone >> (8 * i));
    s[kFileNoAt + i] = static_cast<uint8_t>(999u >> (8 * i));
  }
  card.write_sector(lone, s);

  struct Case {
    const char* what;
    std::vector<int32_t> steps;  // sequence of each record naming `lone`, from the last one's
    uint32_t newest;
    bool empty_before = false;  // an empty record with the magics comes first
  } cases[] = {
      {"one record of equal sequence", {0}, lone},
      {"two records of equal sequence", {0, 0}, lone},
      {"a higher sequence", {1}, lone},
      {"a lower sequence", {-1}, newest.sector},
      {"an empty record before", {1}, newest.sector, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint32_t after_last = static_cast<uint32_t>(card.index_records(kE).size());
    for (uint32_t i = 0; i < 2; ++i) card.zero_sectors(480002 + after_last + i, 1);
    const uint32_t at = c.empty_before ? 1 : 0;
    if (c.empty_before)
      card.write_index_record(kE, after_last, 0, newest.magic,
                              card.index_records(kE).back().sequence, 0);
    for (uint32_t i = 0; i < c.steps.size(); ++i)
      append_index_record(card, lone, newest.magic, c.steps[i], i + at);
    EXPECT_EQ(bounds(1, kE).newest, c.newest);
  }
}

// ---- the null handle once a card is known --------------------------------

// After discovery, with the catalogues loaded and a recording playing, every
// entry point given a null handle returns 0 (or returns at once) and changes
// nothing: not its outputs, not the card, not what the library holds (its
// lists, flags, sizes, version record, and where playback goes on).
TEST_F(CardRoad, NullHandleAfterDiscoveryChangesNothing) {
  kovsim::CardImage& card = make_card(1);
  card.record_many(kE, 2);
  // The camera's configuration block, so that a configuration write through
  // a real handle would write (checked at the end).
  uint8_t config[4 * 512] = {};
  for (int i = 0; i < 4; ++i) config[i] = static_cast<uint8_t>(kConfigMagic >> (8 * i));
  card.write_sector(kConfigReadSector, config, sizeof config);
  const kovsim::WrittenFile& played =
      card.record(kE, {.blocks = 8, .packets_per_block = 6, .payload_bytes = 300});
  card.record(kovsim::kR, {.blocks = 2});
  card.record(kE, {.blocks = 2, .open = true});
  ASSERT_EQ(check(0), 1);
  for (uint32_t t = 0; t < 4; ++t) KOV_Get_File_Cnt(h_, t);
  ASSERT_EQ(KOV_Get_PB_Pos(h_, kE, played.name.c_str()), played.start_sector);
  KOV_PB_Start(h_, 0, 0, played.start_sector);

  std::vector<const kovsim::WrittenPacket*> packets;
  for (const kovsim::WrittenBlock& b : played.blocks)
    for (const kovsim::WrittenPacket& p : b.packets) packets.push_back(&p);
  size_t next_packet = 0;
  std::vector<uint8_t> area(KOV_MAX_PAYLOAD_BYTES);
  // Plays one packet on and checks it is the next one of the recording.
  auto plays_on = [&](const char* after) {
    uint8_t channel = 0, kind = 0, sub_kind = 0;
    uint32_t size = 0, stamp = 0;
    ASSERT_LT(next_packet, packets.size());
    const kovsim::WrittenPacket& want = *packets[next_packet++];
    EXPECT_EQ(KOV_Read_Frame(h_, &channel, &kind, &sub_kind, &size, area.data(), &stamp), 0)
        << after;
    EXPECT_EQ(size, want.size) << after;
    EXPECT_EQ(stamp, want.stamp) << after;
    EXPECT_EQ(channel, want.channel) << after;
    EXPECT_TRUE(size == want.size && std::equal(want.payload.begin(), want.payload.end(), area.begin()))
        << after;
  };
  plays_on("the start");

  // What the library holds, as its entry points show it without changing it.
  auto held = [&] {
    std::vector<uint8_t> v(KOV_VERSION_RECORD_BYTES + 5 + 5 * 4);
    KOV_Check_Version(h_, v.data());
    uint8_t* f = v.data() + KOV_VERSION_RECORD_BYTES;
    KOV_Get_File_Flag(h_, f, f + 1, f + 2, f + 3, f + 4);
    uint32_t sizes[5];
    KOV_Get_PartitionSize(h_, sizes, sizes + 1, sizes + 2, sizes + 3, sizes + 4);
    std::memcpy(f + 5, sizes, sizeof sizes);
    for (uint32_t t = 0; t < 4; ++t) {
      std::vector<char> names(8 * KOV_FILE_NAME_BYTES);
      std::vector<uint32_t> numbers(8), lengths(8), durations(8);
      const int32_t n = KOV_Get_File_List_tt(h_, t, 8, names.data(), numbers.data(),
                                             lengths.data(), durations.data());
      v.push_back(static_cast<uint8_t>(n));
      v.insert(v.end(), names.begin(), names.end());
      for (auto* a : {&numbers, &lengths, &durations})
        for (uint32_t x : *a)
          for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
    }
    return v;
  };
  const std::vector<uint8_t> held_before = held();
  ASSERT_EQ(held_before[0], 'D') << "the version record of a known card";

  // Signature, partition table, index and file-table sectors, the
  // configuration blocks, the ring starts and the recording being played.
  const std::vector<uint64_t> watched = {480000, 480001, 480002, 480003, 499042, 499043,
                                         509052, 549092, 549097, 549100, 550000,
                                         played.start_sector, 1150000};
  auto card_now = [&] {
    std::vector<std::array<uint8_t, 512>> v;
    for (uint64_t s : watched) v.push_back(card.read_sector(s));
    return v;
  };
  const auto card_before = card_now();

  KOV_HANDLE owner = KOV_Create();
  KOV_DEVICE dev = KOV_Open(owner, 1);
  ASSERT_NE(dev, nullptr);
  std::vector<uint8_t> out(2 * KOV_MAX_PAYLOAD_BYTES, 0xEE);
  // Once a card is known: the write would go to the index area, the
  // playback to the recording being played.
  const std::vector<NullHandleCall> calls = null_handle_calls(
      {.device = dev,
       .bytes = out.data(),
       .words = reinterpret_cast<uint32_t*>(out.data() + KOV_MAX_PAYLOAD_BYTES),
       .name = played.name,
       .write_sector = 480003,
       .play_start = played.start_sector});
  for (const NullHandleCall& c : calls) {
    const char* what = c.name;
    EXPECT_EQ(c.call(), 0) << what;
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == 0xEE; }))
        << what << " wrote to an output";
    EXPECT_EQ(card_now(), card_before) << what << " wrote to the card";
    EXPECT_EQ(held(), held_before) << what << " changed what the library holds";
    plays_on(what);
  }
  // The device given to the null-handle KOV_Close is still open.
  std::array<uint8_t, 512> s;
  EXPECT_EQ(KOV_Read(owner, dev, 0, 0, s.data(), 1), 512u);
  KOV_Close(owner, dev);
  KOV_Delete(owner);
  // The card invited the writes the null handle refused: through a real
  // handle the configuration write does write.
  EXPECT_EQ(KOV_SetConfig(h_, null_handle_config, sizeof null_handle_config), 1);
  EXPECT_NE(card_now(), card_before);
}

// ---- what the catalogue takes from a record --------------------------------

// A record is valid when its name has the type's letter at byte 0 and
// underscores at bytes 3 and 12; nothing else in the name counts. The
// duration is (channel-0 frames + 10) / frame rate, the remainder dropped.
TEST_F(CardRoad, RecordValidityAndDuration) {
  struct Case {
    const char* name;
    uint8_t frame_rate;
    uint32_t frames;
    bool valid;
    uint32_t duration;
  } cases[] = {
      {"E01_20261222_100001", 30, 1790, true, 60},
      {"E01_20261222_100002", 30, 1789, true, 59},
      {"E01X20261222_100003", 30, 900, false, 0},   // byte 3 is no underscore
      {"E01_20261222X100004", 30, 900, false, 0},   // byte 12 is no underscore
      {"R01_20261222_100005", 30, 900, false, 0},   // another type's letter
      {"EZZ_ZZZZZZZZ_", 25, 1490, true, 60},
      {"e01_20261222_100007", 30, 900, false, 0},   // the letter is upper case
      {"E01_2026122__100008", 25, 1489, true, 59},
  };
  kovsim::CardImage& card = make_card(1);
  card.record_many(kE, std::size(cases));
  const auto& files = card.files(kE);
  std::vector<std::string> valid_names;
  std::vector<uint32_t> durations;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const uint32_t frames[2] = {c.frames, 7};
    const uint32_t bytes[2] = {1000, 2000};
    auto e = kovsim::make_file_entry(c.name, files[i].start_sector, c.frame_rate, frames, bytes);
    card.write_file_entry(kE, files[i].slot, e.data());
    if (c.valid) {
      valid_names.push_back(c.name);
      durations.push_back(c.duration);
    }
  }
  ASSERT_EQ(check(0), 1);
  ASSERT_EQ(KOV_Get_File_Cnt(h_, kE), static_cast<int32_t>(valid_names.size()));
  const size_t n = valid_names.size();
  std::vector<char> names(n * KOV_FILE_NAME_BYTES);
  std::vector<uint32_t> numbers(n), sizes(n), got(n, kUntouched);
  ASSERT_EQ(KOV_Get_File_List_tt(h_, kE, static_cast<int32_t>(n), names.data(), numbers.data(),
                                 sizes.data(), got.data()),
            static_cast<int32_t>(n));
  for (size_t i = 0; i < n; ++i) {
    EXPECT_EQ(std::string(names.data() + i * KOV_FILE_NAME_BYTES), valid_names[i]) << i;
    EXPECT_EQ(got[i], durations[i]) << valid_names[i];
  }
}

// ---- the open-file scan's tag rule, as the catalogue reports it -----------

// The open file's last block links to the first block of an older recording
// (another tag). The first two loads of a scan never end the file, so with a
// one-block file the older recording's first block is measured too; from the
// third load on a block of another tag ends the scan.
class TagRule : public CardRoad, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(TagRule, OpenFileScanEndsAtAnotherTagFromTheThirdLoad) {
  const uint32_t open_blocks = GetParam();
  kovsim::CardImage& card = make_card(1);
  const kovsim::WrittenFile& older = card.record(kE, {.blocks = 3});
  const kovsim::WrittenFile& open = card.record(kE, {.blocks = open_blocks, .open = true});
  ASSERT_NE(older.magic, open.magic);
  card.patch_u32(open.blocks.back().sector, kNextAt, older.blocks[0].sector);

  std::vector<const kovsim::WrittenBlock*> measured;
  for (const kovsim::WrittenBlock& b : open.blocks) measured.push_back(&b);
  if (open_blocks == 1) measured.push_back(&older.blocks[0]);
  uint32_t frames[2] = {0, 0}, bytes[2] = {0, 0};
  for (const kovsim::WrittenBlock* b : measured)
    for (const kovsim::WrittenPacket& p : b->packets) {
      if (p.channel > 1) continue;
      if (p.kind == 1) ++frames[p.channel];
      if (p.kind == 1 || p.kind == 2) bytes[p.channel] += p.size + 20;
    }

  ASSERT_EQ(check(0), 1);
  ASSERT_EQ(KOV_Get_File_Cnt(h_, kE), 2);
  const std::vector<uint8_t> e = entry(kE, 1);
  EXPECT_EQ(u16_at(e.data() + 68), static_cast<uint16_t>(frames[0]));
  EXPECT_EQ(u16_at(e.data() + 70), static_cast<uint16_t>(frames[1]));
  EXPECT_EQ(u32_at(e.data() + 100), bytes[0]);
  EXPECT_EQ(u32_at(e.data() + 104), bytes[1]);
}

INSTANTIATE_TEST_SUITE_P(OpenBlocks, TagRule, ::testing::Values(1u, 2u, 3u));

// The count of block loads stops at 255 rather than wrapping: a recording
// that takes 255, 256 or 257 loads still ends at the next recording's first
// block, where a count gone round to 0 would make that block one of the
// first two loads after a start, which never end a recording.
class LongRecording : public CardRoad, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(LongRecording, EndsAtTheNextRecordingPastTheLoadCountsEnd) {
  const uint32_t blocks = GetParam();
  kovsim::CardImage& card = make_card(1);
  const kovsim::WrittenFile& longest =
      card.record(kE, {.blocks = blocks, .packets_per_block = 1, .payload_bytes = 8});
  const kovsim::WrittenFile& next =
      card.record(kE, {.blocks = 3, .packets_per_block = 1, .payload_bytes = 8});
  ASSERT_NE(longest.magic, next.magic);
  ASSERT_EQ(check(0), 1);
  ASSERT_EQ(KOV_Get_File_Cnt(h_, kE), 2);
  ASSERT_EQ(KOV_Get_PB_Pos(h_, kE, longest.name.c_str()), longest.start_sector);
  KOV_PB_Start(h_, 0, 0, longest.start_sector);

  std::vector<uint8_t> area(KOV_MAX_PAYLOAD_BYTES);
  std::vector<uint32_t> stamps;
  int32_t status = KOV_FRAME_STEP;
  // Every block gives its packet and a step past its end: a bound well
  // beyond what the two recordings hold.
  for (uint32_t calls = 0; calls < 4 * (blocks + 3) && status == KOV_FRAME_STEP; ++calls) {
    uint8_t channel, kind, sub_kind;
    uint32_t size = 0, stamp = 0;
    status = KOV_Read_Frame(h_, &channel, &kind, &sub_kind, &size, area.data(), &stamp);
    if (status == KOV_FRAME_STEP && size > 0) stamps.push_back(stamp);
  }
  EXPECT_EQ(status, KOV_FRAME_END);
  std::vector<uint32_t> want;
  for (const kovsim::WrittenBlock& b : longest.blocks) want.push_back(b.packets[0].stamp);
  EXPECT_EQ(stamps, want);
}

INSTANTIATE_TEST_SUITE_P(Blocks, LongRecording, ::testing::Values(255u, 256u, 257u));

// ---- seeking --------------------------------------------------------------

// A first packet whose stamp is 0 is reported as 1 by a seek to block 0 and
// as 0 by a seek that walks to its block (block 1 and beyond).
TEST_F(CardRoad, SeekReportsAStampOfZeroAsItIsExceptForBlockZero) {
  kovsim::CardImage& card = make_card(1, {.close_chains = true});
  const kovsim::WrittenFile& f = card.record(kE, {.blocks = 4, .packets_per_block = 3});
  card.record(kE, {.blocks = 2});
  for (size_t i : {0u, 2u}) card.patch_u32(f.blocks[i].sector, kFirstStampAt, 0);
  ASSERT_EQ(check(0), 1);
  ASSERT_EQ(KOV_Get_File_Cnt(h_, kE), 2);
  ASSERT_EQ(KOV_Get_PB_Pos(h_, kE, f.name.c_str()), f.start_sector);

  struct Case {
    uint32_t n, stamp;
  } cases[] = {{0, 1}, {1, 0}, {2, f.blocks[1].packets[0].stamp}, {3, 0}, {259, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    KOV_PB_Start(h_, 0, 0, f.start_sector);
    uint8_t channel, kind, sub_kind;
    uint32_t size, stamp = kUntouched;
    std::vector<uint8_t> area(KOV_MAX_PAYLOAD_BYTES);
    ASSERT_EQ(KOV_Read_Frame(h_, &channel, &kind, &sub_kind, &size, area.data(), &stamp), 0);
    stamp = kUntouched;
    ASSERT_EQ(KOV_Set_Seek_Pos(h_, c.n, 255, &stamp), 1);
    EXPECT_EQ(stamp, c.stamp);
  }
}

// Only the low byte of the block number and of the limit counts: 256 is
// block 0 and 257 block 1, 5 + 256 under a limit of 3 + 512 is block 3, and
// a broken link at block 3 fails 3 + 256 as it fails 3, the session playing
// on where it was.
TEST_F(CardRoad, SeekTakesTheLowBytesOfTheBlockAndTheLimit) {
  kovsim::CardImage& card = make_card(1, {.close_chains = true});
  const kovsim::WrittenFile& f = card.record(kE, {.blocks = 5, .packets_per_block = 3});
  card.record(kE, {.blocks = 2});
  card.patch_u32(f.blocks[0].sector, kFirstStampAt, 0);
  card.patch_u32(f.blocks[3].sector, kOwnSectorAt, f.blocks[3].sector + 1);
  ASSERT_EQ(check(0), 1);
  ASSERT_EQ(KOV_Get_File_Cnt(h_, kE), 2);
  ASSERT_EQ(KOV_Get_PB_Pos(h_, kE, f.name.c_str()), f.start_sector);

  struct Case {
    uint32_t n, limit;
    int32_t result;
    uint32_t stamp;
  } cases[] = {{256, 255, 1, 1},
               {257, 255, 1, 0},
               {5 + 256, 3 + 512, 1, f.blocks[2].packets[0].stamp},
               {3, 255, 1, f.blocks[2].packets[0].stamp},
               {4, 255, 0, kUntouched},
               {4 + 256, 255, 0, kUntouched}};
  std::vector<uint8_t> area(KOV_MAX_PAYLOAD_BYTES);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.n << " " << c.limit);
    KOV_PB_Start(h_, 0, 0, f.start_sector);
    uint8_t channel, kind, sub_kind;
    uint32_t size, stamp = kUntouched;
    ASSERT_EQ(KOV_Read_Frame(h_, &channel, &kind, &sub_kind, &size, area.data(), &stamp), 0);
    stamp = kUntouched;
    EXPECT_EQ(KOV_Set_Seek_Pos(h_, c.n, c.limit, &stamp), c.result);
    EXPECT_EQ(stamp, c.stamp);
    if (c.result == 0) {
      // The session plays on where it was: the first block's second packet.
      ASSERT_EQ(KOV_Read_Frame(h_, &channel, &kind, &sub_kind, &size, area.data(), &stamp), 0);
      EXPECT_EQ(stamp, f.blocks[0].packets[1].stamp);
      EXPECT_EQ(size, f.blocks[0].packets[1].size);
    }
  }
}

}  // namespace
}  // namespace kovtest
