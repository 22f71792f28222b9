// Every way a frame read can end: the statuses 0, 2, 3 and 4, the outputs
// each leaves, the waits, the diagnostic lines, and where the next call goes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "io/sector_io.h"
#include "logic/playback/session.h"
#include "playback_support.h"

namespace kovtest {
namespace {

using kovsim::FileRecipe;
using kovsim::WrittenBlock;
using kovsim::WrittenFile;

using Clock = std::chrono::steady_clock;

class FrameStatus : public SessionTest {
 protected:
  // A closed file of `blocks` generated blocks followed by another recording.
  const WrittenFile& file_then_another(uint32_t blocks = 3) {
    kovsim::CardImage& card = make_card();
    const WrittenFile& f = card.record(kovsim::kE, FileRecipe{.blocks = blocks, .packets_per_block = 3});
    card.record(kovsim::kE);
    return f;
  }
  using SessionTest::start;
  void start(const WrittenFile& f) { start(f.start_sector); }
};

TEST_F(FrameStatus, BeforeAnyCardOnlyThePayloadSizeIsWritten) {
  Frame f = read();
  EXPECT_EQ(f.status, 4);
  EXPECT_EQ(f.size, 0u);
  EXPECT_EQ(f.channel, 0xEE);
  EXPECT_EQ(f.stamp, 0xEEEEEEEEu);
}

// The frame reader's own parts, built here rather than through the entry
// points: a cursor on the card's drive, the readers' buffer, the identity.
struct OwnParts {
  kov::PlaybackCursor pb{};
  kov::ChainReaders readers{};
  kov::CardIdentity card{};
  std::vector<uint8_t> buffer;
  explicit OwnParts(bool with_buffer) {
    if (with_buffer) {
      buffer.assign(kov::layout::kBlockImageBytes, 0);
      readers.buffer.bytes = buffer.data();
    }
    pb.device = kov::open_card_drive(kCardDrive);
  }
  ~OwnParts() {
    if (pb.device) kov::close_card_drive(pb.device);
  }
  Frame read(std::vector<uint8_t>& area) {
    Frame f;
    f.status = kov::read_frame(pb, readers, card, &f.channel, &f.kind, &f.sub_kind, &f.size,
                               area.data(), &f.stamp);
    if ((f.status == 0 || f.status == 4) && f.size > 0 && f.size <= area.size())
      f.payload.assign(area.begin(), area.begin() + f.size);
    return f;
  }
};

TEST_F(FrameStatus, WithoutAnIdentifiedCardTheStepRunsButReportsFour) {
  const WrittenFile& f = file_then_another();
  OwnParts parts(/*with_buffer=*/true);
  ASSERT_NE(parts.pb.device, nullptr);
  kov::playback_start(parts.pb, parts.readers, f.start_sector);
  parts.card.card_drive = 0;
  Frame got = parts.read(area_);
  EXPECT_EQ(got.status, 4);
  expect_same_packets({got}, {&f.blocks[0].packets[0]}, "first packet");
  // With the card identified the same step reports 0.
  parts.card.card_drive = kCardDrive;
  got = parts.read(area_);
  EXPECT_EQ(got.status, 0);
  expect_same_packets({got}, {&f.blocks[0].packets[1]}, "second packet");
}

TEST_F(FrameStatus, AfterDeInitNoDeviceMeansAStepWithoutPacket) {
  const WrittenFile& f = file_then_another();
  open_session();
  start(f);
  deinit();
  // The buffer is released and the device closed.
  EXPECT_EQ(readers_.buffer.bytes, nullptr);
  EXPECT_EQ(session_.playback.device, nullptr);
  Frame got = read();
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.size, 0u);
  EXPECT_EQ(got.channel, 0xEE);
}

TEST_F(FrameStatus, WithoutABufferNothingIsLoaded) {
  const WrittenFile& f = file_then_another();
  OwnParts parts(/*with_buffer=*/false);  // as if the allocation had failed
  ASSERT_NE(parts.pb.device, nullptr);
  parts.card.card_drive = kCardDrive;
  kov::playback_start(parts.pb, parts.readers, f.start_sector);
  Frame got = parts.read(area_);
  EXPECT_EQ(got.status, 3);
  expect_failure_report(got);
  EXPECT_EQ(got.stamp, 0xEEEEEEEEu);
  EXPECT_EQ(parts.readers.blocks_loaded, 0);
  EXPECT_EQ(parts.pb.loaded, 0);
}

TEST_F(FrameStatus, StopLeavesEveryOutputAloneUntilTheNextStart) {
  const WrittenFile& f = file_then_another();
  open_session();
  start(f);
  ASSERT_TRUE(delivered(read()));
  stop();
  EXPECT_EQ(session_.playback.header.own_sector, 0u) << "a stop zeroes the header";

  Frame left;  // outputs left from an earlier call
  left.size = 777;
  left.status = read_frame(left);
  EXPECT_EQ(left.status, 4);
  EXPECT_EQ(left.size, 777u);
  EXPECT_EQ(left.channel, 0xEE);
  EXPECT_EQ(left.kind, 0xEE);
  EXPECT_EQ(left.sub_kind, 0xEE);
  EXPECT_EQ(left.stamp, 0xEEEEEEEEu);

  // A seek moves the session but does not end the stop.
  session_.playback_start_sector = f.start_sector;  // as the file lookup leaves it
  uint32_t stamp = 0;
  EXPECT_EQ(seek(2, 255, &stamp), 1);
  EXPECT_EQ(read().status, 4);

  start(f);
  int32_t status = 0;
  expect_same_packets(read_until_status(&status), packets_of(f.blocks), "after restart");
  EXPECT_EQ(status, 2);
}

// The block's image is cut short by the end of the card: the packets that
// were read whole come out, the one that reaches past the cut finishes the
// block with a step that delivers nothing. The block names itself as next,
// so after it the chain has ended.
TEST_F(FrameStatus, NoPacketIsTakenFromBeyondTheBytesRead) {
  // Image bytes: packet 0 at 48 (payload 68..1,048,643), packet 1 header at
  // 1,048,644, payload 1,048,664..1,548,663 (into the second chunk), packet 2
  // header at 1,548,664, payload 1,548,684..1,548,783, packet 3 header at
  // 1,548,784, payload up to 1,548,808.
  struct Case {
    uint64_t cut;      // image bytes that exist
    size_t delivered;  // packets that come out
  } cases[] = {{1548663, 1}, {1548664, 2}, {1548683, 2}, {1548684, 2}, {1548783, 2},
               {1548784, 3}, {1548808, 3}, {1548809, 4}};
  for (const Case& c : cases) {
    kovsim::CardImage& card = make_card();
    FileRecipe recipe;
    recipe.block_data_limit = 4000000;
    recipe.packets = {make_packet(0, 1, 0, 1, 1048576, 1), make_packet(1, 1, 0, 2, 500000, 2),
                    make_packet(0, 2, 0, 3, 100, 3), make_packet(1, 2, 0, 4, 5, 4)};
    const WrittenFile& f = card.record(kovsim::kE, recipe);
    ASSERT_EQ(f.blocks.size(), 1u);
    ASSERT_EQ(f.blocks[0].packets[3].offset, 1548784u - 48);
    card.close_chain(kovsim::kE);
    card.truncate(uint64_t{f.start_sector} * 512 + c.cut);
    open_session();
    start(f);

    int32_t status = 0;
    std::vector<Frame> got;
    int steps_without_packet = 0;
    for (int i = 0; i < 10; ++i) {
      Frame fr = read();
      if (fr.status != 0) {
        status = fr.status;
        break;
      }
      if (fr.size > 0) got.push_back(fr);
      else ++steps_without_packet;
    }
    auto want = packets_of(f.blocks);
    want.resize(c.delivered);
    expect_same_packets(got, want, "cut " + std::to_string(c.cut));
    EXPECT_EQ(status, 2) << c.cut;
    EXPECT_EQ(steps_without_packet, c.delivered == 4 ? 0 : 1) << c.cut;
    deinit();
  }
}

// A header sector that cannot be read: 3 after a second, and the position
// stays, so the next call tries the same sector.
TEST_F(FrameStatus, UnreadableHeaderWaitsASecondAndKeepsThePosition) {
  kovsim::CardImage& card = make_card();
  const WrittenFile& f = card.record(kovsim::kE, FileRecipe{.blocks = 1, .open = true});
  const WrittenBlock& b = f.blocks[0];
  card.truncate(uint64_t{b.next} * 512);  // the block is whole, its successor gone
  open_session();
  start(f);
  std::vector<Frame> got;
  for (size_t i = 0; i < b.packets.size(); ++i) got.push_back(read());
  expect_same_packets(got, packets_of(f.blocks), "the block");
  Clock::time_point t0 = Clock::now();
  Frame again = read();
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(1000));
  EXPECT_EQ(again.status, 3);
  expect_failure_report(again);
  EXPECT_EQ(again.stamp, 0xEEEEEEEEu);
  EXPECT_EQ(session_.playback.header.own_sector, b.next);
}

// A position without a block header: 3 after 100 ms, and the rejected bytes
// stay in the header, so the next call goes where their bytes 8..11 point.
TEST_F(FrameStatus, SectorWithoutBlockHeaderLeadsWhereItsBytesPoint) {
  const WrittenFile& f = file_then_another();
  const uint32_t stray = card_->write_position(kovsim::kE) + 50;
  uint8_t sector[512] = {};
  sector[0] = 0x78, sector[1] = 0x56, sector[2] = 0x34, sector[3] = 0x12;  // 0x12345678
  const uint32_t target = f.blocks[1].sector;
  for (int i = 0; i < 4; ++i) sector[8 + i] = static_cast<uint8_t>(target >> (8 * i));
  card_->write_sector(stray, sector);
  card_->patch_u32(f.blocks[0].sector, 12, stray);  // block 0's next
  open_session();
  start(f);

  int32_t status = 0;
  expect_same_packets(read_until_status(&status), packets_of(f.blocks, 0, 1), "block 0");
  EXPECT_EQ(status, 3);
  expect_failure_report(last_);
  EXPECT_EQ(session_.playback.header.magic, 0x12345678u);
  EXPECT_EQ(session_.playback.header.own_sector, target);
  EXPECT_EQ(readers_.blocks_loaded, 1) << "a rejected sector is no load";
  expect_same_packets(read_until_status(&status), packets_of(f.blocks, 1), "blocks 1 and 2");
  EXPECT_EQ(status, 2);
}

TEST_F(FrameStatus, NoBlockHeaderWaitsATenthOfASecond) {
  kovsim::CardImage& card = make_card();
  open_session();
  start(card.options().ring_start[0] + 7);  // inside the empty ring
  Clock::time_point t0 = Clock::now();
  Frame f = read();
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(100));
  EXPECT_EQ(f.status, 3);
  expect_failure_report(f);
}

// A chunk that cannot be read: a step with channel 8, kind 6, sub-kind 3 and
// size 0, the " data = " line, and the next call loads the next block. The
// chunks are read from the sector that the header names, so a header whose
// own_sector lies past the card's end makes its first chunk fail.
TEST_F(FrameStatus, ChunkReadFailureGoesOnAtNext) {
  const WrittenFile& f = file_then_another(4);
  const WrittenBlock& b1 = f.blocks[1];
  card_->patch_u32(b1.sector, 8, 0xFFFF0000u);  // own_sector
  open_session();
  start(f);
  int32_t status = 0;
  std::vector<Frame> got;
  for (size_t i = 0; i < f.blocks[0].packets.size(); ++i) got.push_back(read());
  expect_same_packets(got, packets_of(f.blocks, 0, 1), "block 0");

  testing::internal::CaptureStderr();
  Frame failed = read();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            " data = " + std::to_string(static_cast<int32_t>(b1.data_size)) + "\n");
  EXPECT_EQ(failed.status, 0);
  EXPECT_EQ(failed.channel, 8);
  EXPECT_EQ(failed.kind, 6);
  EXPECT_EQ(failed.sub_kind, 3);
  EXPECT_EQ(failed.size, 0u);
  EXPECT_EQ(failed.stamp, 0xEEEEEEEEu);
  EXPECT_EQ(session_.playback.loaded, 0);
  EXPECT_EQ(session_.playback.header.own_sector, b1.next);
  EXPECT_EQ(readers_.blocks_loaded, 2) << "the failed block counts as a load";
  expect_same_packets(read_until_status(&status), packets_of(f.blocks, 2), "blocks 2 and 3");
  EXPECT_EQ(status, 2);
}

// The same through a card cut short: the last block of a closed chain spans
// two chunks and the card ends right behind the first. The block names
// itself, so after the failed chunk the chain has ended.
TEST_F(FrameStatus, ChunkReadFailureAtTheCardsEnd) {
  kovsim::CardImage& card = make_card();
  FileRecipe recipe;
  recipe.block_data_limit = 3000000;
  recipe.packets = {make_packet(0, 1, 0, 1, 1000, 1), make_packet(0, 1, 0, 2, 1048576, 2),
                  make_packet(0, 1, 0, 3, 1048576, 3)};
  const WrittenFile& f = card.record(kovsim::kE, recipe);
  card.close_chain(kovsim::kE);
  ASSERT_EQ(f.blocks.size(), 1u);
  card.truncate((uint64_t{f.start_sector} + 3000) * 512);
  open_session();
  start(f);
  testing::internal::CaptureStderr();
  Frame failed = read();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            " data = " + std::to_string(f.blocks[0].data_size) + "\n");
  EXPECT_EQ(failed.status, 0);
  EXPECT_EQ(failed.channel, 8);
  EXPECT_EQ(failed.size, 0u);
  EXPECT_EQ(read().status, 2);
  EXPECT_EQ(read().status, 2);
}

// A block whose chunks would not fit the 4 MiB buffer is passed over unread.
TEST_F(FrameStatus, BlockTooLargeForTheBufferIsPassedOver) {
  const WrittenFile& f = file_then_another();
  card_->patch_u32(f.blocks[0].sector, 40, 3072000);  // three chunks
  open_session();
  start(f);
  testing::internal::CaptureStderr();
  Frame got = read();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.size, 0u);
  EXPECT_EQ(got.channel, 0xEE);
  int32_t status = 0;
  expect_same_packets(read_until_status(&status), packets_of(f.blocks, 1), "blocks 1 and 2");
  EXPECT_EQ(status, 2);
}

// The value ranges of a packet: what is delivered, and what finishes the
// block (with or without a diagnostic line).
TEST_F(FrameStatus, PacketValueRanges) {
  struct Case {
    const char* what;
    uint8_t channel, kind;
    uint32_t size;
    uint32_t code;  // 0: the packet keeps its code
    bool delivered;
    std::string line;  // diagnostic, with @ for the next block's sector
  } cases[] = {
      {"kind 6 channel 8", 8, 6, 300, 0, true, ""},
      {"largest size", 0, 1, 1048576, 0, true, ""},
      {"kind 7", 0, 7, 300, 0, false, " packet skip next = @  \n"},
      {"channel 9", 9, 1, 300, 0, false, " packet skip next = @  \n"},
      {"size too large", 1, 1, 1048577, 0, false, " packet skip next = @  \n"},
      {"size 0", 0, 1, 0, 0, false, ""},
      {"no code", 0, 1, 300, 0x0BADC0DE, false, " tmp_stream.code = badc0de \n"},
  };
  for (const Case& c : cases) {
    kovsim::CardImage& card = make_card();
    FileRecipe recipe;
    const kovsim::PacketRecipe first = make_packet(1, 2, 0xFF, 10, 50, 1);
    kovsim::PacketRecipe odd = make_packet(c.channel, c.kind, 0xAB, 20, c.size, 2);
    const kovsim::PacketRecipe after = make_packet(0, 1, 0, 30, 60, 3);
    const kovsim::PacketRecipe next_block = make_packet(0, 1, 0, 40, 70, 4);
    recipe.packets = {first, odd, after, next_block};
    recipe.block_data_limit = 3 * 20 + 50 + c.size + 60;
    const WrittenFile& f = card.record(kovsim::kE, recipe);
    card.record(kovsim::kE, FileRecipe{.blocks = 1});
    ASSERT_EQ(f.blocks.size(), 2u) << c.what;
    const WrittenBlock& b0 = f.blocks[0];
    if (c.code) patch_image_u32(card, b0.sector, 48 + b0.packets[1].offset, c.code);
    open_session();
    start(f);

    std::vector<const kovsim::WrittenPacket*> want = {&b0.packets[0]};
    if (c.delivered) want.push_back(&b0.packets[1]), want.push_back(&b0.packets[2]);
    want.push_back(&f.blocks[1].packets[0]);
    std::string line = c.line;
    if (auto at = line.find('@'); at != std::string::npos)
      line.replace(at, 1, std::to_string(f.blocks[1].sector));

    testing::internal::CaptureStderr();
    int32_t status = 0;
    std::vector<Frame> got = read_until_status(&status);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), line) << c.what;
    expect_same_packets(got, want, c.what);
    EXPECT_EQ(status, 2) << c.what;
    deinit();
  }
}

// The first packet that passes the code and size tests sets the tag memo,
// even when its value ranges then make the reader pass the block over.
TEST_F(FrameStatus, SkippedFirstPacketStillSetsTheTag) {
  kovsim::CardImage& card = make_card();
  FileRecipe recipe;
  recipe.packets = {make_packet(9, 1, 0, 1, 10, 1)};
  const WrittenFile& f = card.record(kovsim::kE, recipe);
  open_session();
  start(f);
  Frame got = read();
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.size, 0u);
  EXPECT_EQ(session_.playback.tag_memo, f.magic);
}

// The first two loads after a start never end the file: a one-block file
// plays on into the first block of the next recording, and the end comes at
// that recording's second block, which then delivers its packets.
TEST_F(FrameStatus, FirstTwoLoadsNeverEndTheFile) {
  kovsim::CardImage& card = make_card();
  const WrittenFile& one = card.record(kovsim::kP, FileRecipe{.blocks = 1});
  const WrittenFile& next = card.record(kovsim::kP, FileRecipe{.blocks = 3});
  const WrittenFile& third = card.record(kovsim::kP, FileRecipe{.blocks = 2});
  ASSERT_NE(one.magic, next.magic);
  open_session();
  start(one);

  int32_t status = 0;
  std::vector<const kovsim::WrittenPacket*> want = packets_of(one.blocks);
  for (auto* p : packets_of(next.blocks, 0, 1)) want.push_back(p);
  expect_same_packets(read_until_status(&status), want, "one block and the next file's first");
  EXPECT_EQ(status, 2);
  expect_failure_report(last_);
  EXPECT_EQ(session_.playback.tag_memo, 0u);
  EXPECT_EQ(session_.playback.loaded, 1) << "the new block stays loaded";

  // Played on from there, the new recording's tag is remembered.
  Frame first = read();
  EXPECT_EQ(session_.playback.tag_memo, next.magic);
  std::vector<Frame> rest = read_until_status(&status);
  rest.insert(rest.begin(), first);
  expect_same_packets(rest, packets_of(next.blocks, 1), "the rest of the next file");
  EXPECT_EQ(status, 2);
  EXPECT_EQ(session_.playback.header.own_sector, third.start_sector);
}

// The load count stops at 255: a recording change at the 256th load after a
// start still ends the file (a count that wrapped would make it a first load).
TEST_F(FrameStatus, LoadCountSaturatesSoTheTagRuleHoldsPastTheWrap) {
  kovsim::CardImage& card = make_card();
  const WrittenFile& longest =
      card.record(kovsim::kE, FileRecipe{.blocks = 255, .packets_per_block = 1, .payload_bytes = 8});
  card.record(kovsim::kE, FileRecipe{.blocks = 3, .packets_per_block = 1, .payload_bytes = 8});
  open_session();
  start(longest);
  int32_t status = 0;
  expect_same_packets(read_until_status(&status), packets_of(longest.blocks), "255 blocks");
  EXPECT_EQ(status, 2);
  EXPECT_EQ(readers_.blocks_loaded, 255);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(read().status, 0);
  EXPECT_EQ(readers_.blocks_loaded, 255);
}

// The last packet of a block, ending exactly at data_size, finishes the
// block in the call that delivers it.
TEST_F(FrameStatus, LastPacketFinishesItsBlock) {
  const WrittenFile& f = file_then_another(2);
  open_session();
  start(f);
  for (size_t i = 0; i < f.blocks[0].packets.size(); ++i) {
    ASSERT_TRUE(delivered(read()));
    const bool last = i + 1 == f.blocks[0].packets.size();
    EXPECT_EQ(session_.playback.loaded, last ? 0 : 1) << i;
  }
  EXPECT_EQ(session_.playback.header.own_sector, f.blocks[1].sector);
  EXPECT_EQ(session_.playback.offset, 0u);
}

// A start whose sector cannot be read keeps the earlier header; after a stop
// that header is all zeros, so the next load reads sector 0.
TEST_F(FrameStatus, StartOnAnUnreadableSectorKeepsTheHeader) {
  const WrittenFile& f = file_then_another();
  open_session();
  start(f);
  ASSERT_TRUE(delivered(read()));
  start(0xFFFF0000u);
  EXPECT_EQ(session_.playback.header.own_sector, f.blocks[0].sector) << "kept";
  EXPECT_EQ(session_.playback.loaded, 0);
  EXPECT_EQ(readers_.blocks_loaded, 0);
  EXPECT_EQ(session_.playback.tag_memo, 0u);
  Frame again = read();  // the same block, loaded afresh from its first packet
  expect_same_packets({again}, {&f.blocks[0].packets[0]}, "reloaded");

  stop();
  start(0xFFFF0000u);
  EXPECT_EQ(session_.playback.header.own_sector, 0u);
  Frame at_zero = read();
  EXPECT_EQ(at_zero.status, 3);  // sector 0 of the card holds no block
}

}  // namespace
}  // namespace kovtest
