// kovcard's work on hostile cards is bounded by what the card holds: blocks
// whose data overlap later blocks, a chain claiming more than its ring,
// table entries that all name one recording, streams of channels and kinds
// the camera never writes, an endless configuration file.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "records/block_format.h"
#include "records/layout.h"
#include "sim/card_sim.h"
#include "tests/support/packet_record_file.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/kovcard/kovcard_run.h"

namespace {

using kovtest::read_bytes;
using kovtest::run_kovcard;
using kovtest::RunResult;
namespace fs = std::filesystem;
namespace L = kov::layout;

// The run's manifest beside the outputs is not card data.
bool is_manifest(const fs::path& p) { return p.stem() == "manifest"; }

// The payload bytes of the stream files in `dir` (packet record files
// unwrapped).
uint64_t folder_bytes(const std::string& dir) {
  uint64_t n = 0;
  for (const auto& e : fs::directory_iterator(dir))
    if (!is_manifest(e.path()))
      n += kovtest::stream_payloads(e.path().filename().string(), read_bytes(e.path().string())).size();
  return n;
}

// Block `i` of `count` that stand one sector apart from the recording `f`'s
// start on, of `f`'s file and tag; the last one ends the chain.
kov::BlockHeader chained_header(const kovsim::WrittenFile& f, uint32_t i, uint32_t count,
                                uint32_t data_size) {
  kov::BlockHeader h;
  h.magic = f.magic;
  h.own_sector = f.start_sector + i;
  h.next = i + 1 < count ? h.own_sector + 1 : h.own_sector;
  h.file_no = f.file_no;
  h.data_size = data_size;
  return h;
}

// Overwrites the recording `f` with `count` blocks one sector apart, each
// holding a 100-byte packet in its own sector and a 64000-byte packet whose
// payload runs over the headers of the blocks behind it. Returns the bytes
// of channel 0 kind 1 that the blocks hold once each: every block's small
// packet, and the big packet only of the last block (nothing stands in its
// data).
std::string plant_overlapping_blocks(kovsim::CardImage& card, const kovsim::WrittenFile& f,
                                     uint32_t count) {
  constexpr uint32_t kSmall = 100, kBig = 64000;
  std::string once;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t at = f.start_sector + i;
    std::array<uint8_t, L::kSectorBytes> s{};
    kov::encode_block_header(chained_header(f, i, count, 2 * L::kPacketHeaderBytes + kSmall + kBig),
                             s.data());
    kov::PacketHeader p;
    p.code = L::kPacketCode;
    p.kind = 1;
    p.channel = 0;
    p.size = kSmall;
    p.stamp = i;
    uint32_t o = L::kBlockHeaderBytes;
    kov::encode_packet_header(p, s.data() + o);
    o += L::kPacketHeaderBytes;
    for (uint32_t k = 0; k < kSmall; ++k) s[o + k] = static_cast<uint8_t>(0xE0 + i % 16);
    once.append(reinterpret_cast<const char*>(s.data() + o), kSmall);
    o += kSmall;
    p.size = kBig;
    kov::encode_packet_header(p, s.data() + o);
    o += L::kPacketHeaderBytes;
    for (uint32_t k = o; k < L::kSectorBytes; ++k) s[k] = 0x5A;
    card.write_sector(at, s.data());
    if (i + 1 == count) {
      once.append(reinterpret_cast<const char*>(s.data() + o), L::kSectorBytes - o);
      once.append(kBig - (L::kSectorBytes - o), '\0');
    }
  }
  card.zero_sectors(f.start_sector + count, 200);
  return once;
}

TEST(KovcardBounds, OverlappingBlocksExportEachByteOnce) {
  kovtest::TempDir dir;
  kovsim::CardImage card(dir.file("card.img"));
  card.record(kovsim::kE, {.blocks = 1});
  const kovsim::WrittenFile& f = card.record(kovsim::kE, {.blocks = 1});
  const std::string once = plant_overlapping_blocks(card, f, 200);
  card.flush();

  // The blocks' data was overwritten by the blocks behind them: partial.
  RunResult ex = run_kovcard(dir.path(), {"export", "card.img", f.name, "-o", "out", "--no-mp4"});
  ASSERT_EQ(ex.code, 9) << ex.out << ex.err;
  EXPECT_NE(ex.out.find("where a later block's header stands"), std::string::npos) << ex.out;
  // One loss per cut block, but the verdict keeps only the first ones and
  // counts the rest: its line does not grow with the card.
  EXPECT_NE(ex.out.find("and 135 more losses"), std::string::npos) << ex.out;
  EXPECT_TRUE(kovtest::same_bytes(read_bytes(dir.file("out/" + f.name + "_ch0_kind1.bin")), once));
  EXPECT_EQ(folder_bytes(dir.file("out")), once.size());
  EXPECT_NE(ex.out.find("199 blocks end early"), std::string::npos) << ex.out;

  // Counting from the packet headers ends each block's data where the block
  // behind it stands, as export does: each block's small packet and the last
  // block's big one, and the same report.
  RunResult ls = run_kovcard(dir.path(), {"ls", "card.img", "--type", "E", "--json", "--verify"});
  ASSERT_EQ(ls.code, 0) << ls.err;
  bool listed = false;
  const nlohmann::json listing = nlohmann::json::parse(ls.out);
  for (const auto& row : listing["types"][0]["files"]) {
    if (row["name"] != f.name) continue;
    listed = true;
    EXPECT_EQ(row["packets"], 200u + 1);
    EXPECT_EQ(row["frames"][0], 200u + 1);
    EXPECT_EQ(row["state"], "partial");
    EXPECT_NE(row.dump().find("where a later block's header stands"), std::string::npos) << row.dump();
  }
  EXPECT_TRUE(listed) << ls.out;

  RunResult list = run_kovcard(dir.path(), {"recover", "card.img", "--type", "E", "--list", "--json"});
  ASSERT_EQ(list.code, 0) << list.err;
  bool seen = false;
  for (const auto& r : nlohmann::json::parse(list.out)) {
    if (r["file_no"] != f.file_no) continue;
    seen = true;
    EXPECT_EQ(r["payload_bytes"], once.size());
    EXPECT_EQ(r["blocks"].size(), 200u);
  }
  EXPECT_TRUE(seen) << list.out;
  RunResult rec = run_kovcard(dir.path(), {"recover", "card.img", "--type", "E", "-o", "rec", "--no-mp4"});
  EXPECT_TRUE(rec.code == 0 || rec.code == 9) << rec.out << rec.err;
  EXPECT_TRUE(kovtest::same_bytes(read_bytes(dir.file("rec/" + f.name + "_ch0_kind1.bin")), once));
}

// Blocks one sector apart from the recording `f`'s start on, each holding a
// 100-byte packet in its own sector but claiming `claim` sectors of data:
// together they claim count x claim sectors, though they stand in `count`.
// The last one ends the chain.
void plant_claiming_blocks(kovsim::CardImage& card, const kovsim::WrittenFile& f, uint32_t count,
                           uint32_t claim) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t at = f.start_sector + i;
    std::array<uint8_t, L::kSectorBytes> s{};
    kov::encode_block_header(chained_header(f, i, count, claim * L::kSectorBytes - L::kBlockHeaderBytes),
                             s.data());
    kov::PacketHeader p;
    p.code = L::kPacketCode;
    p.kind = 1;
    p.channel = 0;
    p.size = 100;
    p.stamp = i;
    kov::encode_packet_header(p, s.data() + L::kBlockHeaderBytes);
    for (uint32_t k = 0; k < p.size; ++k)
      s[L::kBlockHeaderBytes + L::kPacketHeaderBytes + k] = static_cast<uint8_t>(0xE0 + i % 16);
    card.write_sector(at, s.data());
  }
  card.zero_sectors(f.start_sector + count, 200);
}

// A recording's blocks never share a sector, so a chain whose blocks claim
// more sectors than their ring holds is not one the camera wrote. The
// listing's walk spends at most the ring's sectors, every sector of each
// block it takes, and says where it stopped (text and JSON); export reads
// no block past it. A chain that claims exactly the ring is walked to its
// end.
TEST(KovcardBounds, AChainClaimingMoreThanItsRingStopsAtTheWalkCeiling) {
  constexpr uint32_t kRingSectors = 4000, kClaim = 100, kFits = kRingSectors / kClaim;
  struct Case {
    uint32_t count;
    bool ceiling;
  };
  for (const Case& c : {Case{kFits, false}, Case{kFits + 1, true}, Case{3 * kFits, true}}) {
    SCOPED_TRACE(c.count);
    kovtest::TempDir dir;
    kovsim::CardOptions o;
    o.ring_end[kovsim::kE] = o.ring_start[kovsim::kE] + kRingSectors - 1;
    kovsim::CardImage card(dir.file("card.img"), o);
    const kovsim::WrittenFile f = card.record(kovsim::kE, {.blocks = 1});
    plant_claiming_blocks(card, f, c.count, kClaim);
    card.flush();
    const uint32_t walked = std::min(c.count, kFits);

    RunResult ls = run_kovcard(dir.path(), {"ls", "card.img", "--type", "E", "--json", "--verify"});
    ASSERT_EQ(ls.code, 0) << ls.err;
    const nlohmann::json doc = nlohmann::json::parse(ls.out);
    bool listed = false;
    for (const auto& row : doc["types"][0]["files"]) {
      if (row["file_no"] != f.file_no) continue;
      listed = true;
      EXPECT_EQ(row["blocks"], walked);
      EXPECT_EQ(row["walk_ceiling"], c.ceiling);
      bool reported = false;
      for (const auto& loss : row["verdict"]["losses"])
        reported = reported || loss["reason"] == "walk ceiling";
      EXPECT_EQ(reported, c.ceiling) << row.dump();
    }
    EXPECT_TRUE(listed) << ls.out;
    RunResult text = run_kovcard(dir.path(), {"ls", "card.img", "--type", "E"});
    ASSERT_EQ(text.code, 0) << text.err;
    EXPECT_EQ(text.out.find("walk ceiling") != std::string::npos, c.ceiling) << text.out;

    // Each block yields its small packet (its data is cut at the next
    // block's header), and only the blocks the walk took are read.
    RunResult ex = run_kovcard(dir.path(), {"export", "card.img", f.name, "-o", "out", "--no-mp4"});
    ASSERT_EQ(ex.code, 9) << ex.out << ex.err;
    EXPECT_EQ(read_bytes(dir.file("out/" + f.name + "_ch0_kind1.bin")).size(), walked * 100u);
    EXPECT_EQ(ex.out.find("walk ceiling") != std::string::npos, c.ceiling) << ex.out;
  }
}

TEST(KovcardBounds, EntriesSharingAStartSectorExportOnce) {
  kovtest::TempDir dir;
  kovsim::CardImage card(dir.file("card.img"));
  const kovsim::WrittenFile& first = card.record(kovsim::kE, {.blocks = 2});
  std::vector<std::string> others;
  for (int i = 0; i < 30; ++i) others.push_back(card.record(kovsim::kE, {.blocks = 1}).name);
  // Every later entry now names the first recording's start.
  for (uint32_t slot = 1; slot <= others.size(); ++slot) {
    const uint32_t none[2] = {0, 0};
    auto e = kovsim::make_file_entry(others[slot - 1], first.start_sector, 30, none, none);
    card.write_file_entry(kovsim::kE, slot, e.data());
  }
  card.flush();
  RunResult r = run_kovcard(dir.path(), {"export", "card.img", "--all", "-o", "out", "--no-mp4"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  // Only the first recording is written, once: the block at the shared
  // start belongs to its slot alone.
  const auto want = kovtest::expected_streams(first);
  size_t files = 0;
  uint64_t want_bytes = 0;
  for (const auto& [key, bytes] : want) want_bytes += bytes.size();
  for (const auto& e : fs::directory_iterator(dir.file("out"))) {
    if (is_manifest(e.path())) continue;
    ++files;
    EXPECT_EQ(e.path().filename().string().rfind(first.name, 0), 0u) << e.path();
  }
  EXPECT_EQ(files, want.size());
  EXPECT_EQ(folder_bytes(dir.file("out")), want_bytes);
  for (const std::string& name : others) EXPECT_EQ(r.out.find(name), std::string::npos) << name;
}

TEST(KovcardBounds, StreamsOutsideTheCamerasChannelsAndKindsNeedAllKinds) {
  kovtest::TempDir dir;
  kovsim::CardImage card(dir.file("card.img"));
  std::vector<kovsim::PacketRecipe> packets;
  // (channel, kind): two the camera writes, three it never does.
  const std::vector<std::pair<uint8_t, uint8_t>> streams = {{0, 1}, {8, 6}, {9, 1}, {0, 7}, {200, 250}};
  for (uint32_t i = 0; i < 40; ++i) {
    kovsim::PacketRecipe p;
    p.channel = streams[i % streams.size()].first;
    p.kind = streams[i % streams.size()].second;
    p.stamp = i;
    p.payload.assign(300, static_cast<uint8_t>(0xE0 + i % 8));
    packets.push_back(p);
  }
  const kovsim::WrittenFile& f = card.record(kovsim::kE, {.packets = packets});
  card.flush();
  struct Case {
    std::vector<std::string> extra;
    size_t files;
  };
  for (const Case& c : {Case{{}, 2}, Case{{"--all-kinds"}, 5}}) {
    std::vector<std::string> args = {"export", "card.img", f.name, "-o", "out" + std::to_string(c.files), "--no-mp4"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    RunResult r = run_kovcard(dir.path(), args);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const auto want = kovtest::expected_streams(f);
    size_t files = 0;
    for (const auto& [key, bytes] : want) {
      const std::string name = kovtest::plain_stream_name(f.name, key.first, key.second);
      const std::string path = dir.file("out" + std::to_string(c.files) + "/" + name);
      const bool camera = key.first <= 8 && key.second <= 6;
      EXPECT_EQ(fs::exists(path), camera || c.files == 5) << path;
      if (fs::exists(path)) {
        ++files;
        EXPECT_TRUE(kovtest::same_bytes(kovtest::stream_payloads(name, read_bytes(path)), bytes)) << path;
      }
    }
    EXPECT_EQ(files, c.files);
    EXPECT_EQ(r.out.find("left out") != std::string::npos, c.files == 2) << r.out;
  }
}

// A 2 TiB sparse image (a few megabytes of data) whose E ring ends at the
// last sector, with an index record naming a sector near it: every command
// that finds the newest block steps over the hole instead of reading 2 TiB
// of zeros (that took a quarter of an hour per command).
TEST(KovcardBounds, SparseTwoTebibyteImageListsWithoutReadingItsHoles) {
  kovtest::TempDir dir;
  kovsim::CardOptions o;
  o.ring_start = {2050000, 550000, 1150000, 1450000};
  o.ring_end = {0xFFFFFFFFu, 1149999, 1449999, 2049999};
  o.enabled = {1, 0, 0, 0};
  kovsim::CardImage card(dir.file("card.img"), o);
  card.record(kovsim::kE, {.blocks = 2});
  const kovsim::WrittenFile& f = card.record(kovsim::kE, {.blocks = 2});
  const kovsim::WrittenIndex last = card.index_records(kovsim::kE).back();
  card.write_index_record(kovsim::kE, last.index + 1, 0xFFFFFFF0u, last.block_magic,
                          last.sequence + 1, last.aux);
  card.flush();
  ASSERT_EQ(fs::file_size(dir.file("card.img")), uint64_t{1} << 41);
  RunResult r = run_kovcard(dir.path(), {"ls", "card.img", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find(f.name), std::string::npos) << r.out;
  RunResult v = run_kovcard(dir.path(), {"ls", "card.img", "--as-viewer"});
  ASSERT_EQ(v.code, 0) << v.err;
  EXPECT_NE(v.out.find(f.name), std::string::npos) << v.out;
}

// A partition table that names a ring start outside the card: format
// refuses before its first write, so the tables stay as they were and an
// image file keeps its size.
TEST(KovcardBounds, FormatRefusesATableOutsideTheCardWithNothingWritten) {
  struct Case {
    const char* what;
    uint32_t type;
    uint32_t ring_start;     // written into the table (0: as it is)
    uint64_t image_sectors;  // the image is cut to this (0: as it is)
  };
  for (const Case& c : {Case{"ring start at 0xFFFFFFF0", 0, 0xFFFFFFF0u, 0},
                        Case{"image ends before the M ring", 3, 0, 1750000},
                        Case{"ring start inside the fixed regions", 1, 480001, 0}}) {
    SCOPED_TRACE(c.what);
    kovtest::TempDir dir;
    kovsim::CardImage card(dir.file("card.img"));
    const kovsim::WrittenFile& f = card.record(kovsim::kE);
    if (c.ring_start)
      card.patch_u32(L::kPartitionTableSector, L::kPtRangesOffset + 8 * c.type, c.ring_start);
    if (c.image_sectors) card.truncate(c.image_sectors * L::kSectorBytes);
    card.flush();
    const uint64_t size = fs::file_size(dir.file("card.img"));
    const uint64_t entry = L::file_table_first_sector(kovsim::kE);
    const auto entry_before = card.read_sector(entry);
    const auto index_before = card.read_sector(L::index_area_first_sector(kovsim::kE));
    RunResult r = run_kovcard(dir.path(), {"format", "card.img", "--yes"});
    EXPECT_EQ(r.code, 6) << r.out << r.err;
    EXPECT_NE(r.err.find("nothing written"), std::string::npos) << r.err;
    EXPECT_EQ(fs::file_size(dir.file("card.img")), size);
    EXPECT_EQ(card.read_sector(entry), entry_before);
    EXPECT_EQ(card.read_sector(L::index_area_first_sector(kovsim::kE)), index_before);
    if (c.type != kovsim::kE) {  // E's recording is still listed
      RunResult ls = run_kovcard(dir.path(), {"ls", "card.img"});
      EXPECT_NE(ls.out.find(f.name), std::string::npos) << ls.out << ls.err;
    }
  }
}

TEST(KovcardBounds, ConfigReadsNoMoreOfAnEndlessFileThanTheBlockHolds) {
  kovtest::TempDir dir;
  kovsim::CardImage card(dir.file("card.img"));
  card.flush();
  RunResult r = run_kovcard(dir.path(), {"config", "card.img", "/dev/zero", "--yes"});
  EXPECT_EQ(r.code, 2) << r.err;
  EXPECT_NE(r.err.find("more than 2040 bytes"), std::string::npos) << r.err;
}

}  // namespace
