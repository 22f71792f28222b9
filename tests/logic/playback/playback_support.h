// Shared pieces of the playback tests: a simulated card mapped to drive 1,
// a reader that collects what each frame read hands out, and a session of
// the test's own opened on the card.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/kov_lib.h"
#include "logic/catalogue/catalogue_load.h"
#include "logic/discovery/bounds.h"
#include "logic/discovery/card_identity.h"
#include "logic/playback/seek.h"
#include "logic/playback/session.h"
#include "logic/playback/stream_region.h"
#include "sim/card_sim.h"
#include "tests/support/single_card_test.h"

namespace kovtest {

// What one KOV_Read_Frame call gave.
struct Frame {
  int32_t status = -1;
  uint8_t channel = 0xEE, kind = 0xEE, sub_kind = 0xEE;
  uint32_t size = 0xEEEEEEEE;
  uint32_t stamp = 0xEEEEEEEE;
  std::vector<uint8_t> payload;  // the first `size` bytes of the area, on delivery
};

// Frames read through the entry points, as the viewer reads them.
class PlaybackTest : public SingleCardTest {
 protected:
  void SetUp() override {
    area_.assign(KOV_MAX_PAYLOAD_BYTES, 0);
    SingleCardTest::SetUp();
  }

  // One frame read; its status.
  virtual int32_t read_frame(Frame& f) {
    return KOV_Read_Frame(h_, &f.channel, &f.kind, &f.sub_kind, &f.size, area_.data(), &f.stamp);
  }

  Frame read() {
    Frame f;
    f.status = read_frame(f);
    // Status 4 without a card still delivers (the step ran); 2 and 3 carry
    // the failure report, whose size is no payload.
    if ((f.status == 0 || f.status == 4) && f.size > 0 && f.size <= area_.size())
      f.payload.assign(area_.begin(), area_.begin() + f.size);
    return f;
  }

  // Reads until a call gives a status other than 0; every delivered packet
  // is collected. At most `max_calls` calls.
  std::vector<Frame> read_until_status(int32_t* last_status, int max_calls = 100000) {
    std::vector<Frame> delivered;
    for (int i = 0; i < max_calls; ++i) {
      Frame f = read();
      if (f.status != 0) {
        *last_status = f.status;
        last_ = f;
        return delivered;
      }
      if (f.size > 0) delivered.push_back(std::move(f));
    }
    *last_status = -1;
    return delivered;
  }

  Frame last_;  // the call that ended read_until_status
  std::vector<uint8_t> area_;
};

// Frames read by the playback session itself, on the parts of the state it
// works on, which the test builds: which drive holds the card, the block
// readers' buffer and load count, the session (its cursor and the start
// sector a lookup leaves), and for the read-ahead region the ring
// partitions and catalogues as at load (no ring known, no file listed), until
// a bounds search of the test's own loads the partitions.
class SessionTest : public PlaybackTest {
 protected:
  void TearDown() override {
    deinit();
    PlaybackTest::TearDown();
  }

  // The card is known on drive 1 and the session is initialised on it, as
  // discovery leaves it.
  void open_session() {
    card_id_.card_drive = kCardDrive;
    kov::playback_init(session_.playback, readers_, card_id_);
    ASSERT_NE(session_.playback.device, nullptr);
    ASSERT_NE(readers_.buffer.bytes, nullptr);
  }
  // Playback from `start_sector`, and the read-ahead region around it.
  void start(uint32_t start_sector) {
    kov::playback_start(session_.playback, readers_, start_sector);
    kov::set_playback_region(session_.playback, session_.playback_stops, rings_, *cats_,
                             start_sector);
  }
  void stop() { kov::playback_stop(session_.playback); }
  void deinit() { kov::playback_deinit(session_.playback, readers_); }
  int32_t seek(uint8_t block, uint8_t limit, uint32_t* stamp) {
    return kov::set_seek_pos(session_, block, limit, stamp);
  }
  int32_t read_frame(Frame& f) override {
    return kov::read_frame(session_.playback, readers_, card_id_, &f.channel, &f.kind, &f.sub_kind,
                           &f.size, area_.data(), &f.stamp);
  }

  kov::CardIdentity card_id_{};
  kov::ChainReaders readers_;
  kov::PlaybackState session_{};
  kov::RingPartitions rings_ = partitions_at_load();
  std::unique_ptr<kov::Catalogues> cats_ = std::make_unique<kov::Catalogues>();

 private:
  static kov::RingPartitions partitions_at_load() {
    kov::RingPartitions r{};
    r.partition_range[0].start = kov::layout::kDefaultERingStart;
    return r;
  }
};

// The packets of `blocks` in chain order, as the simulator wrote them.
inline std::vector<const kovsim::WrittenPacket*> packets_of(
    const std::vector<kovsim::WrittenBlock>& blocks, size_t first = 0,
    size_t count = SIZE_MAX) {
  std::vector<const kovsim::WrittenPacket*> out;
  for (size_t b = first; b < blocks.size() && b - first < count; ++b)
    for (const kovsim::WrittenPacket& p : blocks[b].packets) out.push_back(&p);
  return out;
}

// Every delivered frame equals the written packet at the same place.
inline void expect_same_packets(const std::vector<Frame>& got,
                                const std::vector<const kovsim::WrittenPacket*>& want,
                                const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) {
    const kovsim::WrittenPacket& w = *want[i];
    const Frame& g = got[i];
    ASSERT_EQ(g.channel, w.channel) << what << " packet " << i;
    ASSERT_EQ(g.kind, w.kind) << what << " packet " << i;
    ASSERT_EQ(g.sub_kind, w.sub_kind) << what << " packet " << i;
    ASSERT_EQ(g.size, w.size) << what << " packet " << i;
    ASSERT_EQ(g.stamp, w.stamp) << what << " packet " << i;
    ASSERT_TRUE(g.payload == w.payload_bytes()) << what << " packet " << i;
  }
}

// A call that handed out a packet.
inline bool delivered(const Frame& f) { return f.status == 0 && f.size > 0; }

// The failure report: channel 8, kind 6, sub-kind 3, size 1024.
inline void expect_failure_report(const Frame& f) {
  EXPECT_EQ(f.channel, 8);
  EXPECT_EQ(f.kind, 6);
  EXPECT_EQ(f.sub_kind, 3);
  EXPECT_EQ(f.size, 1024u);
}

}  // namespace kovtest

namespace kovtest {

// An explicit packet with `size` payload bytes that depend on `seed`.
inline kovsim::PacketRecipe make_packet(uint8_t channel, uint8_t kind, uint8_t sub_kind,
                                      uint32_t stamp, uint32_t size, uint32_t seed) {
  kovsim::PacketRecipe p;
  p.channel = channel;
  p.kind = kind;
  p.sub_kind = sub_kind;
  p.stamp = stamp;
  p.payload.resize(size);
  uint32_t x = seed * 2654435761u + 12345u;
  for (uint32_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    p.payload[i] = static_cast<uint8_t>(x >> 16);
  }
  return p;
}

// Sector and offset of byte `at` of the block image whose header is at `sector`.
struct ImageByte {
  uint64_t sector;
  uint32_t offset;
};
inline ImageByte image_byte(uint32_t block_sector, uint64_t at) {
  return {block_sector + at / 512, static_cast<uint32_t>(at % 512)};
}

// Writes a little-endian word at byte `at` of a block image, across sectors
// if need be.
inline void patch_image_u32(kovsim::CardImage& card, uint32_t block_sector, uint64_t at,
                            uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    ImageByte b = image_byte(block_sector, at + i);
    card.patch_u8(b.sector, b.offset, static_cast<uint8_t>(value >> (8 * i)));
  }
}

}  // namespace kovtest
