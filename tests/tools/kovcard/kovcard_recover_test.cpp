// kovcard recover through the built program: the same stream files as
// export, the simulator's payloads after a format, and the card left as it
// was.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string_view>

#include "tests/recovery/recovery_fixture.h"
#include "tests/support/packet_record_file.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/kovcard/kovcard_run.h"

using namespace kovtest;
namespace fs = std::filesystem;

namespace {

// A digest of a whole image, read in pieces.
size_t digest(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::string piece(1 << 20, '\0');
  size_t h = 0;
  while (f.read(piece.data(), static_cast<std::streamsize>(piece.size())) || f.gcount() > 0) {
    std::string_view got(piece.data(), static_cast<size_t>(f.gcount()));
    h = h * 1000003u ^ std::hash<std::string_view>{}(got);
  }
  return h;
}

// Runs kovcard in the test's folder with the words given (none holds a
// space).
RunResult kovcard(const TempDir& dir, const std::string& words) {
  std::vector<std::string> args;
  std::istringstream in(words);
  for (std::string w; in >> w;) args.push_back(w);
  return run_kovcard(dir.path(), args);
}

// The streams a recording's packets make: payloads per channel and kind.
std::map<std::pair<int, int>, std::string> streams_of(const std::vector<Packet>& packets) {
  std::map<std::pair<int, int>, std::string> s;
  for (const Packet& p : packets)
    s[{p.channel, p.kind}].append(reinterpret_cast<const char*>(p.payload.data()), p.payload.size());
  return s;
}

// The stream files written for `base` in `folder`: (channel, kind) -> the
// payloads they hold (a .pkts file's records without their headers).
std::map<std::pair<int, int>, std::string> files_of(const fs::path& folder, const std::string& base) {
  std::map<std::pair<int, int>, std::string> s;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    int ch = -1, kind = -1;
    if (name.rfind(base + "_ch", 0) != 0) continue;
    if (std::sscanf(name.c_str() + base.size(), "_ch%d_kind%d", &ch, &kind) != 2) continue;
    if (e.path().extension() == ".mp4") continue;
    if (e.path().extension() == ".pkts") {
      kovtest::PacketRecordFile r = kovtest::parse_packet_records(read_bytes(e.path()));
      EXPECT_TRUE(r.well_formed) << e.path();
      s[{ch, kind}] = r.payloads;
    } else {
      s[{ch, kind}] = read_bytes(e.path());
    }
  }
  return s;
}

kovsim::FileRecipe recipe(uint32_t i) {
  kovsim::FileRecipe s;
  s.blocks = 2 + i % 2;
  s.packets_per_block = 5;
  s.payload_bytes = 4000 + 900 * i;
  return s;
}

TEST(KovcardRecover, WritesTheSameStreamsAsExport) {
  TempDir dir;
  kovsim::CardImage card(dir.file("card.img"), small_rings());
  for (uint32_t i = 0; i < 4; ++i) card.record(kovsim::kE, recipe(i));
  RunResult ex = kovcard(dir, "export " + card.path() + " --all --type E --no-mp4 -o " + dir.file("a"));
  ASSERT_EQ(ex.code, 0) << ex.err;
  RunResult rc = kovcard(dir, "recover " + card.path() + " --type E --no-mp4 -o " + dir.file("b"));
  ASSERT_EQ(rc.code, 0) << rc.err;
  EXPECT_NE(rc.out.find("4 recordings recovered: 4 complete, 0 partial"), std::string::npos)
      << rc.out;

  size_t compared = 0;
  for (const auto& e : fs::directory_iterator(dir.file("a"))) {
    if (e.path().stem() == "manifest") continue;  // each run's own record, compared elsewhere
    const fs::path twin = fs::path(dir.file("b")) / e.path().filename();
    ASSERT_TRUE(fs::exists(twin)) << twin;
    EXPECT_EQ(read_bytes(twin), read_bytes(e.path())) << twin;
    ++compared;
  }
  EXPECT_EQ(compared, 4u * 3u);  // three streams per file
  for (const kovsim::WrittenFile& f : card.files(kovsim::kE)) {
    std::vector<Packet> packets;
    for (const Expected& e : expected_files(card, kovsim::kE, false))
      if (e.file->file_no == f.file_no) packets = e.packets;
    EXPECT_EQ(files_of(dir.file("b"), f.name), streams_of(packets)) << f.name;
  }
}

TEST(KovcardRecover, AfterFormatGivesBackTheSurvivingFilesAndLeavesTheCard) {
  TempDir dir;
  kovsim::CardImage card(dir.file("card.img"), small_rings());
  for (uint32_t i = 0; i < 30; ++i) card.record(kovsim::kE, recipe(i));
  ASSERT_TRUE(card.ring_wrapped(kovsim::kE));
  RunResult fmt = kovcard(dir, "format " + card.path() + " --yes");
  ASSERT_EQ(fmt.code, 0) << fmt.err;

  const size_t before = digest(card.path());
  ASSERT_EQ(::chmod(card.path().c_str(), 0444), 0);
  RunResult list = kovcard(dir, "recover " + card.path() + " --type E --list --json -o " + dir.file("l"));
  ASSERT_EQ(list.code, 0) << list.err;
  EXPECT_FALSE(fs::exists(dir.file("l")));  // --list writes nothing
  RunResult rc = kovcard(dir, "recover " + card.path() + " --type E --no-mp4 -o " + dir.file("b"));
  EXPECT_EQ(digest(card.path()), before);  // not a byte written

  nlohmann::json doc = nlohmann::json::parse(list.out);
  std::map<uint32_t, nlohmann::json> by_no;
  for (const auto& j : doc) by_no[j["file_no"].get<uint32_t>()] = j;
  size_t surviving = 0, partial = 0;
  for (const Expected& e : expected_files(card, kovsim::kE, true)) {
    if (e.sectors.empty()) {
      EXPECT_EQ(by_no.count(e.file->file_no), 0u);
      continue;
    }
    ++surviving;
    SCOPED_TRACE("file " + std::to_string(e.file->file_no));
    ASSERT_EQ(by_no.count(e.file->file_no), 1u);
    const nlohmann::json& j = by_no[e.file->file_no];
    EXPECT_EQ(j["blocks"].get<std::vector<uint32_t>>(), e.sectors);
    EXPECT_EQ(j["packets"].get<uint64_t>(), e.packets.size());
    if (!e.all_blocks) {
      EXPECT_FALSE(j["complete"].get<bool>());
      EXPECT_EQ(j["verdict"]["outcome"], "partial");
      // Each one less than complete is named in a warning.
      EXPECT_NE(rc.err.find("warning: " + j["name"].get<std::string>() + " is partial"),
                std::string::npos);
      ++partial;
    }
    const std::string name = j["name"].get<std::string>();
    EXPECT_EQ(name, kov::recovery::fallback_name(kovsim::kE, e.file->file_no));
    EXPECT_EQ(files_of(dir.file("b"), name), streams_of(e.packets));
  }
  EXPECT_EQ(doc.size(), surviving);
  ASSERT_GT(partial, 0u);  // the format's empty block took the first file's place
  EXPECT_EQ(rc.code, 9) << rc.err;
}

// A partition table without its magic number: the ring bounds it still
// holds are used as they stand; a sector with nothing usable sends recover
// to the default layout and a scan for block headers. Either way it finds
// what it finds with the table intact, says which way it took, and
// `recover NAME` writes just that recording.
TEST(KovcardRecover, WithoutTheTablesMagicFallsBackAndSaysHow) {
  struct Case {
    const char* what;
    bool zero_sector;
    const char* says;
  };
  for (const Case& c : {Case{"magic gone", false, "used as they stand"},
                        Case{"sector zeroed", true, "scanned for block headers"}}) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    kovsim::CardImage card(dir.file("card.img"), small_rings());
    for (uint32_t t = 0; t < 4; ++t)
      for (uint32_t i = 0; i < (t == kovsim::kE ? 30u : 3u); ++i) card.record(t, recipe(i + t));
    ASSERT_TRUE(card.ring_wrapped(kovsim::kE));  // with a partly overwritten oldest file
    // An R recording no entry names any more: only its links tell its ring.
    card.zero_sectors(kov::layout::file_table_first_sector(kovsim::kR) + card.files(kovsim::kR)[2].slot, 1);
    card.flush();
    RunResult intact = kovcard(dir, "recover " + card.path() + " --list --json");
    ASSERT_EQ(intact.code, 0) << intact.err;
    RunResult whole = kovcard(dir, "recover " + card.path() + " --no-mp4 -o " + dir.file("a"));

    if (c.zero_sector)
      card.zero_sectors(kov::layout::kPartitionTableSector, 1);
    else
      card.patch_u32(kov::layout::kPartitionTableSector, 0, 0);
    card.flush();
    RunResult list = kovcard(dir, "recover " + card.path() + " --list --json");
    ASSERT_EQ(list.code, 0) << list.err;
    EXPECT_NE(list.err.find(c.says), std::string::npos) << list.err;
    EXPECT_EQ(nlohmann::json::parse(list.out), nlohmann::json::parse(intact.out));
    nlohmann::json doc = nlohmann::json::parse(list.out);
    size_t unnamed = 0;
    for (const auto& j : doc) unnamed += j["name"] == kov::recovery::fallback_name(kovsim::kR, 3);
    EXPECT_EQ(unnamed, 1u);
    size_t on_card = 3 * 3;
    for (const kovsim::WrittenFile& f : card.files(kovsim::kE))
      on_card += std::any_of(f.blocks.begin(), f.blocks.end(),
                             [](const kovsim::WrittenBlock& b) { return !b.overwritten; });
    ASSERT_EQ(doc.size(), on_card) << list.out;

    RunResult rc = kovcard(dir, "recover " + card.path() + " --no-mp4 -o " + dir.file("b"));
    EXPECT_EQ(rc.code, whole.code) << rc.err;
    // The streams (the run's manifest beside them names its own run).
    auto is_stream = [](const fs::path& p) { return p.filename().string().find("_kind") != std::string::npos; };
    size_t compared = 0;
    for (const auto& e : fs::directory_iterator(dir.file("a"))) {
      if (!is_stream(e.path())) continue;
      EXPECT_EQ(read_bytes(fs::path(dir.file("b")) / e.path().filename()), read_bytes(e.path())) << e.path();
      ++compared;
    }
    EXPECT_EQ(compared, doc.size() * 3u);

    // One recording by name, of the R ring.
    const std::string one = card.files(kovsim::kR)[1].name;
    RunResult named = kovcard(dir, "recover " + card.path() + " " + one + " --no-mp4 -o " + dir.file("c"));
    EXPECT_EQ(named.code, 0) << named.err;
    std::vector<std::string> written;
    for (const auto& e : fs::directory_iterator(dir.file("c")))
      if (is_stream(e.path())) written.push_back(e.path().filename());
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, (std::vector<std::string>{one + "_ch0_kind1.bin", one + "_ch0_kind2.pkts",
                                                 one + "_ch1_kind1.bin"}));
    EXPECT_EQ(files_of(dir.file("c"), one), files_of(dir.file("a"), one));
  }
}

TEST(KovcardRecover, RefusesWhatItCannotDo) {
  TempDir dir;
  kovsim::CardImage card(dir.file("card.img"), small_rings());
  card.record(kovsim::kE, recipe(0));
  EXPECT_EQ(kovcard(dir, "recover " + card.path() + " --type X --list").code, 2);
  EXPECT_EQ(kovcard(dir, "recover " + dir.file("none.img") + " --list").code, 3);
}

}  // namespace
