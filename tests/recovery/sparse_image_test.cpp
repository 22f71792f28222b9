// The pass over a sparse image file: the requests that would fall wholly in
// a hole are not made, and what the recovery finds does not change.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "io/file_holes.h"
#include "records/block_format.h"
#include "records/layout.h"
#include "recovery/recover.h"
#include "sim/card_sim.h"
#include "tests/support/temp_dir.h"

namespace {

namespace L = kov::layout;
namespace rec = kov::recovery;

// An image file read with pread, every request counted; with `holes` the
// file's holes are told as kovcard tells them.
struct CountedFile {
  int fd = -1;
  bool holes = false;
  uint64_t reads = 0;
  explicit CountedFile(const std::string& path, bool tell_holes)
      : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), holes(tell_holes) {}
  ~CountedFile() {
    if (fd >= 0) ::close(fd);
  }
  kov::SectorSource source() {
    kov::SectorSource s;
    s.context = this;
    s.read = [](void* context, uint64_t first, void* buffer, uint32_t count) -> uint32_t {
      auto* self = static_cast<CountedFile*>(context);
      ++self->reads;
      const ssize_t n = ::pread(self->fd, buffer, uint64_t{count} * L::kSectorBytes,
                                static_cast<off_t>(first * L::kSectorBytes));
      return n > 0 ? static_cast<uint32_t>(n) : 0;
    };
    if (holes)
      s.data_above = [](void* context, uint64_t sector) -> uint64_t {
        return kov::data_sector_at_or_above(static_cast<CountedFile*>(context)->fd, sector);
      };
    return s;
  }
};

// A block of `packets` packets of `payload` bytes each, written at `sector`.
// `data_size` 0: just the packets; larger: the header claims more data than
// its packets fill (the rest reads as zeros, where the packets stop).
struct PlacedBlock {
  uint32_t sector, next, file_no, packets, payload, data_size;
};

void put_block(kovsim::CardImage& card, const PlacedBlock& b) {
  const uint32_t used = b.packets * (L::kPacketHeaderBytes + b.payload);
  std::vector<uint8_t> bytes(L::kBlockHeaderBytes + used, 0);
  kov::BlockHeader h;
  h.magic = L::kBlockMagicBase | 0x11u;
  h.own_sector = b.sector;
  h.next = b.next;
  h.file_no = b.file_no;
  h.data_size = b.data_size ? b.data_size : used;
  kov::encode_block_header(h, bytes.data());
  uint32_t at = L::kBlockHeaderBytes;
  for (uint32_t k = 0; k < b.packets; ++k) {
    kov::PacketHeader p;
    p.code = L::kPacketCode;
    p.kind = 1;
    p.channel = static_cast<uint8_t>(k % 2);
    p.size = b.payload;
    p.stamp = b.sector + k;
    kov::encode_packet_header(p, bytes.data() + at);
    std::fill_n(bytes.data() + at + L::kPacketHeaderBytes, b.payload, static_cast<uint8_t>(0x5A));
    at += L::kPacketHeaderBytes + b.payload;
  }
  card.write_sector(b.sector, bytes.data(), bytes.size());
}

struct Layout {
  const char* name;
  uint32_t ring_start, ring_end;
  std::vector<PlacedBlock> blocks;
};

// Everything the recovery reports, in one comparable form.
struct Outcome {
  std::vector<std::vector<uint32_t>> blocks;
  std::vector<std::vector<uint64_t>> recordings;
  std::vector<uint64_t> totals;
  bool operator==(const Outcome&) const = default;
};

Outcome outcome_of(const rec::RingRecovery& r) {
  Outcome o;
  const rec::BlockScan& s = r.scan;
  for (const rec::FoundBlock& b : s.blocks)
    o.blocks.push_back({b.sector, b.next, b.magic(), b.file_no, b.data_size, b.sectors, b.packets,
                        b.first_stamp, b.last_stamp, b.wrapped, static_cast<uint32_t>(b.stop)});
  for (const rec::Recording& x : r.recordings) {
    std::vector<uint64_t> v{x.file_no, x.magic, x.packets, x.payload_bytes, x.segments,
                            x.head_confirmed, x.tail_confirmed, x.tail_unreadable, x.complete,
                            x.damaged, x.first_stamp, x.last_stamp, x.start_sector};
    for (uint32_t bi : x.blocks) v.push_back(s.blocks[bi].sector);
    for (const rec::PacketCount& c : x.counts) v.insert(v.end(), {c.channel, c.kind, c.packets, c.bytes});
    o.recordings.push_back(v);
  }
  o.totals = {s.sectors_read, s.sectors_unreadable, s.blocks_cut, s.unreadable.size()};
  return o;
}

rec::RingRecovery recover_file(CountedFile& f, const Layout& l) {
  return rec::recover_ring(f.source(), 0, rec::RingBounds{l.ring_start, l.ring_end});
}

void make_card(kovtest::TempDir& dir, const Layout& l,
               std::unique_ptr<kovsim::CardImage>& holder) {
  kovsim::CardOptions o;
  o.ring_start = {l.ring_start, 550000, 1150000, 1450000};
  o.ring_end = {l.ring_end, 1149999, 1449999, 2049999};
  o.enabled = {1, 0, 0, 0};
  o.formatted = false;
  holder = std::make_unique<kovsim::CardImage>(dir.file("card.img"), o);
  for (const PlacedBlock& b : l.blocks) put_block(*holder, b);
  holder->flush();
}

// Rings small enough to be read whole, their blocks apart with holes in
// between: read with the holes told and without, the recovery reports the
// same, and the holes cost no request.
TEST(SparseImage, HolesToldOrNotTheRecoveryIsTheSame) {
  constexpr uint32_t S = 2050000;
  const std::vector<Layout> layouts = {
      {"blocks far apart, chained",
       S, S + 199999,
       {{S, S + 6, 1, 3, 900, 0}, {S + 6, S + 70000, 1, 2, 300, 0},
        {S + 70000, S + 150000, 1, 4, 100, 0}, {S + 150000, S + 150000, 1, 1, 50, 0}}},
      // Its packets fill its two sectors up to the end of the pass's first
      // request; the next packet header would lie in the hole behind.
      {"a block whose data runs on into a hole",
       S, S + 99999,
       {{S + 8190, S + 50000, 2, 2, 468, 3000000}, {S + 50000, S + 50000, 2, 1, 64, 0}}},
      {"a block at the ring's last sector, the rest a hole",
       S, S + 99999, {{S + 99999, S + 99999, 3, 1, 100, 0}}},
      {"nothing but holes", S, S + 99999, {}},
      {"two recordings, one with a gap between its pieces",
       S, S + 150000,
       {{S + 10, S + 11, 4, 1, 200, 0}, {S + 11, S + 9000, 4, 1, 200, 0},
        {S + 100000, S + 100008, 5, 2, 2000, 0}, {S + 100008, S + 100008, 5, 1, 10, 0},
        {S + 120000, S + 120000, 4, 1, 30, 0}}},
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.name);
    kovtest::TempDir dir;
    std::unique_ptr<kovsim::CardImage> card;
    make_card(dir, l, card);
    CountedFile read_all(card->path(), false), told(card->path(), true);
    const rec::RingRecovery a = recover_file(read_all, l);
    const rec::RingRecovery b = recover_file(told, l);
    EXPECT_EQ(a.scan.blocks.size(), l.blocks.size());
    EXPECT_TRUE(outcome_of(a) == outcome_of(b));
    EXPECT_EQ(a.scan.sectors_skipped, 0u);
    EXPECT_GT(b.scan.sectors_skipped, 0u);
    // Each data region costs a request or two; the file table two.
    EXPECT_LE(told.reads, 2 + 2 * l.blocks.size() + 1);
    EXPECT_LT(told.reads, read_all.reads);
  }
}

// A 2 TiB image holding a few blocks (its ring ends at sector 0xFFFFFFFF):
// the pass asks for the sectors around the blocks and nothing of the rest.
TEST(SparseImage, TwoTebibyteImageRecoversInBoundedRequests) {
  constexpr uint32_t S = 2050000;
  constexpr uint32_t M = 0x80000000u, E = 0xFFFFFFF0u;
  const Layout l{"2 TiB",
                 S,
                 0xFFFFFFFFu,
                 {{S, S + 5, 1, 2, 1000, 0}, {S + 5, M, 1, 3, 200, 0}, {M, E, 1, 1, 500, 0},
                  {E, E, 1, 2, 100, 0}, {M + 5000, M + 5000, 2, 2, 30, 0}}};
  kovtest::TempDir dir;
  std::unique_ptr<kovsim::CardImage> card;
  make_card(dir, l, card);
  ASSERT_EQ(std::filesystem::file_size(card->path()), uint64_t{1} << 41);
  CountedFile told(card->path(), true);
  const rec::RingRecovery r = recover_file(told, l);
  EXPECT_LE(told.reads, 12u);
  ASSERT_EQ(r.scan.blocks.size(), l.blocks.size());
  EXPECT_EQ(r.scan.sectors_read, uint64_t{0xFFFFFFFFu} - S + 1);
  EXPECT_EQ(r.scan.sectors_unreadable, 0u);
  ASSERT_EQ(r.recordings.size(), 2u);
  const rec::Recording& one = r.recordings[0];
  EXPECT_EQ(one.file_no, 1u);
  EXPECT_EQ(one.segments, 1u);
  EXPECT_EQ(one.packets, 8u);
  EXPECT_EQ(one.payload_bytes, 2u * 1000 + 3u * 200 + 500 + 2u * 100);
  std::vector<uint32_t> sectors;
  for (uint32_t bi : one.blocks) sectors.push_back(r.scan.blocks[bi].sector);
  EXPECT_EQ(sectors, (std::vector<uint32_t>{S, S + 5, M, E}));
  EXPECT_TRUE(one.tail_confirmed);
  EXPECT_FALSE(one.damaged);
  EXPECT_EQ(r.recordings[1].file_no, 2u);
  EXPECT_EQ(r.recordings[1].packets, 2u);
}

#ifdef KOVCARD_PATH
// kovcard recover hands the image's holes to the pass: the same 2 TiB image
// lists its two recordings, block for block.
TEST(SparseImage, KovcardRecoverListsTheTwoTebibyteImage) {
  constexpr uint32_t S = 2050000;
  constexpr uint32_t M = 0x80000000u, E = 0xFFFFFFF0u;
  const Layout l{"2 TiB",
                 S,
                 0xFFFFFFFFu,
                 {{S, S + 5, 1, 2, 1000, 0}, {S + 5, M, 1, 3, 200, 0}, {M, E, 1, 1, 500, 0},
                  {E, E, 1, 2, 100, 0}, {M + 5000, M + 5000, 2, 2, 30, 0}}};
  kovtest::TempDir dir;
  std::unique_ptr<kovsim::CardImage> card;
  make_card(dir, l, card);
  const std::string out = dir.file("out.json");
  const std::string cmd = std::string(KOVCARD_PATH) + " recover " + card->path() +
                          " --type E --list --json >" + out + " 2>" + dir.file("err.txt");
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream f(out);
  std::stringstream text;
  text << f.rdbuf();
  // One line per recording, its block list first.
  const std::string listed = text.str();
  EXPECT_NE(listed.find("{\"blocks\":[" + std::to_string(S) + "," + std::to_string(S + 5) + "," +
                        std::to_string(M) + "," + std::to_string(E) + "]"),
            std::string::npos)
      << listed;
  EXPECT_NE(listed.find("{\"blocks\":[" + std::to_string(M + 5000) + "]"), std::string::npos) << listed;
}
#endif

}  // namespace
