// Verdicts and exit codes: each way a recording can come off the card less
// than complete, made on a simulator card, seen by ls (with and without
// --verify), export and play.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "records/layout.h"
#include "sim/card_sim.h"
#include "tests/tools/kovcard/kovcard_run.h"
#include "tests/support/temp_dir.h"

namespace {

using kovtest::run_kovcard;
using kovtest::RunResult;
using nlohmann::json;
namespace L = kov::layout;

struct VerdictCase {
  const char* what;
  // Damages the middle one of three E files (blocks of 6 packets of 700 bytes).
  std::function<void(kovsim::CardImage&, const kovsim::WrittenFile&)> damage;
  uint32_t blocks = 4;       // of the middle file
  const char* ls_state;      // kovcard ls, headers only
  const char* verify_state;  // kovcard ls --verify
  const char* outcome;       // export and play
  const char* reason;        // of the first loss ("" when complete)
  int exit_code;
  bool disagrees = false;    // ls --verify: the table's totals differ from the blocks'
};

// Sector and offset of the header of packet `k` of block `b`.
std::pair<uint64_t, uint32_t> packet_header(const kovsim::WrittenFile& f, size_t b, size_t k) {
  uint64_t at = L::kBlockHeaderBytes + uint64_t{f.blocks[b].packets[k].offset};
  return {f.blocks[b].sector + at / L::kSectorBytes, static_cast<uint32_t>(at % L::kSectorBytes)};
}

class Verdicts : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(Verdicts, ListingExportAndPlayAgree) {
  const VerdictCase& c = GetParam();
  kovtest::TempDir dir;
  kovsim::CardImage card(dir.file("card.img"));
  card.record(kovsim::kE);
  const kovsim::WrittenFile& f = card.record(kovsim::kE, {.blocks = c.blocks});
  card.record(kovsim::kE);
  c.damage(card, f);
  card.flush();

  auto row = [&](const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"ls", "card.img", "--type", "E", "--json"};
    args.insert(args.end(), extra.begin(), extra.end());
    RunResult r = run_kovcard(dir.path(), args);
    EXPECT_EQ(r.code, 0) << r.err;
    const json doc = json::parse(r.out);
    for (const json& j : doc["types"][0]["files"])
      if (j["name"] == f.name) return j;
    ADD_FAILURE() << f.name << " not listed";
    return json();
  };
  EXPECT_EQ(row({})["state"], c.ls_state);
  json verified = row({"--verify"});
  EXPECT_EQ(verified["state"], c.verify_state);
  EXPECT_EQ(verified["totals_disagree"], c.disagrees);

  RunResult ex = run_kovcard(dir.path(), {"export", "card.img", f.name, "-o", "out", "--no-mp4"});
  EXPECT_EQ(ex.code, c.exit_code) << ex.err;
  EXPECT_NE(ex.out.find(f.name + ": " + c.outcome + (*c.reason ? std::string(": ") + c.reason : "")),
            std::string::npos)
      << ex.out;
  EXPECT_EQ(ex.err.find("warning") != std::string::npos, c.exit_code != 0) << ex.err;

  RunResult play = run_kovcard(dir.path(), {"play", "card.img", f.name});
  EXPECT_EQ(play.code, c.exit_code) << play.err;
  EXPECT_NE(play.out.find(f.name + ": " + c.outcome), std::string::npos) << play.out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Verdicts,
    ::testing::Values(
        VerdictCase{"undamaged", [](kovsim::CardImage&, const kovsim::WrittenFile&) {}, 4,
                    "complete", "complete", "complete", "", 0},
        // A random sector over the third block's header: the chain ends there.
        VerdictCase{"middle_header_overwritten",
                    [](kovsim::CardImage& card, const kovsim::WrittenFile& f) {
                      std::array<uint8_t, 512> junk;
                      for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<uint8_t>(i * 37 + 11);
                      card.write_sector(f.blocks[2].sector, junk.data(), junk.size());
                    },
                    4, "partial", "partial", "partial", "header overwritten", 9},
        // A packet code broken inside the second block: its block headers are
        // fine, its packets stop early.
        VerdictCase{"packets_damaged",
                    [](kovsim::CardImage& card, const kovsim::WrittenFile& f) {
                      auto [sector, offset] = packet_header(f, 1, 1);
                      card.patch_u32(sector, offset, 0x12345678);
                    },
                    4, "complete", "partial", "partial", "damaged packets", 9, true},
        VerdictCase{"link_out_of_the_ring",
                    [](kovsim::CardImage& card, const kovsim::WrittenFile& f) {
                      card.patch_u32(f.blocks[1].sector, L::kBhNextOffset, 100);
                    },
                    4, "partial", "partial", "partial", "broken link", 9},
        // The table counts frames the blocks do not hold.
        VerdictCase{"table_counts_more",
                    [](kovsim::CardImage& card, const kovsim::WrittenFile& f) {
                      uint64_t entry = L::file_table_first_sector(kovsim::kE) + f.slot;
                      card.patch_u8(entry, L::kFeFrameCountOffset,
                                    static_cast<uint8_t>(f.frames[0] + 5));
                    },
                    4, "complete", "partial", "partial", "totals disagree", 9, true},
        // A one-block file whose first packet is broken: nothing of it can be read.
        VerdictCase{"nothing_readable",
                    [](kovsim::CardImage& card, const kovsim::WrittenFile& f) {
                      auto [sector, offset] = packet_header(f, 0, 0);
                      card.patch_u32(sector, offset, 0);
                    },
                    1, "complete", "partial", "failed", "damaged packets", 9, true}),
    [](const ::testing::TestParamInfo<VerdictCase>& info) { return std::string(info.param.what); });

// A valid entry whose start sector no longer holds its file's first block
// is not listed as a recording on the card; it is named as overwritten.
TEST(CompleteListing, EntryWhoseBlocksAreGoneIsNotListedAsPresent) {
  kovtest::TempDir dir;
  kovsim::CardImage card(dir.file("card.img"));
  card.record(kovsim::kE);
  const kovsim::WrittenFile& f = card.record(kovsim::kE, {.blocks = 3});
  // Slot 40 names the second block of another file, slot 41 an empty sector.
  const uint32_t frames[2] = {1, 1}, bytes[2] = {1, 1};
  auto e1 = kovsim::make_file_entry("E01_20260101_000041", f.blocks[1].sector, 30, frames, bytes);
  auto e2 = kovsim::make_file_entry("E01_20260101_000042", 900000, 30, frames, bytes);
  card.write_file_entry(kovsim::kE, 40, e1.data());
  card.write_file_entry(kovsim::kE, 41, e2.data());
  card.flush();

  RunResult r = run_kovcard(dir.path(), {"ls", "card.img", "--type", "E", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  json type = json::parse(r.out)["types"][0];
  std::vector<std::string> listed, gone;
  for (const json& j : type["files"]) listed.push_back(j["name"]);
  for (const json& j : type["overwritten_entries"]) gone.push_back(j["name"]);
  EXPECT_EQ(listed, (std::vector<std::string>{card.files(kovsim::kE)[0].name, f.name}));
  EXPECT_EQ(gone, (std::vector<std::string>{"E01_20260101_000041", "E01_20260101_000042"}));
  EXPECT_EQ(run_kovcard(dir.path(), {"export", "card.img", "E01_20260101_000041", "-o", "out"}).code, 5);
}

}  // namespace

namespace {

// An image cut short inside the last recording's second block: every
// command says how much of the layout is missing, the cut recording is
// partial (image ends) everywhere, the others stay complete, and nothing
// past the end is read as data.
TEST(CutImage, EveryCommandSaysSoAndTheCutRecordingIsPartial) {
  kovtest::TempDir dir;
  kovsim::CardImage card(dir.file("card.img"));
  card.record(kovsim::kE, {.blocks = 3});
  card.record(kovsim::kE, {.blocks = 3});
  const kovsim::WrittenFile& cut = card.record(kovsim::kE, {.blocks = 5});
  const uint64_t end = cut.blocks[2].sector + 3;  // inside the third block
  card.truncate(end * L::kSectorBytes);
  card.flush();

  RunResult info = run_kovcard(dir.path(), {"info", "card.img", "--json"});
  ASSERT_EQ(info.code, 0) << info.err;
  json image = json::parse(info.out)["image"];
  EXPECT_EQ(image["sectors"], end);
  EXPECT_TRUE(image["cut"].get<bool>());
  EXPECT_EQ(image["missing_sectors"], uint64_t{card.options().ring_end[3]} + 1 - end);
  EXPECT_EQ(image["cut_rings"], json({"E"}));
  EXPECT_EQ(image["missing_rings"], json({"R", "P", "M"}));

  RunResult ls = run_kovcard(dir.path(), {"ls", "card.img", "--type", "E", "--json"});
  ASSERT_EQ(ls.code, 0) << ls.err;
  json files = json::parse(ls.out)["types"][0]["files"];
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0]["state"], "complete");
  EXPECT_EQ(files[1]["state"], "complete");
  EXPECT_EQ(files[2]["state"], "partial");
  EXPECT_EQ(files[2]["verdict"]["losses"][0]["reason"], "image ends");
  EXPECT_EQ(files[2]["blocks"], 3u);  // the third block's header lies inside the image, its data not
  // Its packets are counted up to the image's end, and that is what the
  // count says of them: not damaged, not unreadable.
  for (const json& loss : files[2]["verdict"]["losses"]) EXPECT_EQ(loss["reason"], "image ends") << loss;
  RunResult text = run_kovcard(dir.path(), {"ls", "card.img", "--type", "E"});
  EXPECT_NE(text.err.find("sectors are missing; rings cut: E; rings missing: R, P, M"),
            std::string::npos)
      << text.err;

  RunResult ex = run_kovcard(dir.path(), {"export", "card.img", "--all", "-o", "out", "--no-mp4"});
  EXPECT_EQ(ex.code, 9) << ex.err;
  EXPECT_NE(ex.out.find(cut.name + ": partial: image ends"), std::string::npos) << ex.out;
  EXPECT_NE(ex.err.find("rings cut: E"), std::string::npos) << ex.err;
  EXPECT_NE(ex.err.find("1 recording partial, 0 failed, 2 complete"), std::string::npos) << ex.err;

  RunResult rec = run_kovcard(dir.path(), {"recover", "card.img", "--type", "E", "--list", "--json"});
  ASSERT_EQ(rec.code, 0) << rec.err;
  json found = json::parse(rec.out);
  ASSERT_EQ(found.size(), 3u);
  for (size_t i = 0; i < 2; ++i) EXPECT_TRUE(found[i]["complete"].get<bool>()) << i;
  EXPECT_FALSE(found[2]["complete"].get<bool>());
  EXPECT_FALSE(found[2]["tail_confirmed"].get<bool>());
  EXPECT_EQ(found[2]["verdict"]["losses"][0]["reason"], "image ends");
  RunResult rec_out = run_kovcard(dir.path(), {"recover", "card.img", "--type", "E", "-o", "rec", "--no-mp4"});
  EXPECT_EQ(rec_out.code, 9) << rec_out.err;
  EXPECT_NE(rec_out.err.find("rings cut: E"), std::string::npos) << rec_out.err;
}

}  // namespace

#include <cstdlib>

#include "tools/kovcard/demo_card.h"

namespace {

// ffprobe's answer for the video track of `channel` (tracks in channel order).
std::string probe(const kovtest::TempDir& dir, const std::string& args, const std::string& file,
                  int channel) {
  std::string out = dir.file("probe.txt");
  std::string cmd = "ffprobe -v error " + args + " -select_streams v:" + std::to_string(channel) + " -of csv=p=0 '" + file +
                    "' > '" + out + "'";
  if (std::system(cmd.c_str()) != 0) return "ffprobe failed";
  std::string s = kovtest::read_bytes(out);
  while (!s.empty() && (s.back() == '\n' || s.back() == ',')) s.pop_back();
  return s;
}

// A format writes its empty block over the first recording's first block,
// where the camera put the stream's parameter sets and its key frame. The
// recovered recording borrows the next one's parameter sets and its MP4
// holds every picture that survived.
TEST(RecoveryThatPlays, FirstRecordingAfterAFormatBorrowsParameterSets) {
  if (std::system("command -v ffprobe >/dev/null 2>&1 && command -v ffmpeg >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "ffmpeg/ffprobe not installed";
  kovtest::TempDir dir;
  kovcard::Scenario s;
  s.types = "E";
  s.files = 3;
  auto card = kovcard::make_demo_card(dir.file("demo.img"), s);
  ASSERT_EQ(run_kovcard(dir.path(), {"format", "demo.img", "--yes"}).code, 0);

  RunResult r = run_kovcard(dir.path(), {"recover", "demo.img", "--type", "E", "-o", "rec"});
  EXPECT_EQ(r.code, 9) << r.err;  // the first recording is partial
  const kovsim::WrittenFile& first = card->files(kovsim::kE)[0];
  const kovsim::WrittenFile& second = card->files(kovsim::kE)[1];
  for (int channel = 0; channel < 2; ++channel) {
    SCOPED_TRACE("channel " + std::to_string(channel));
    uint32_t surviving = 0;  // pictures behind the overwritten first block
    for (size_t b = 1; b < first.blocks.size(); ++b)
      for (const kovsim::WrittenPacket& p : first.blocks[b].packets)
        surviving += p.channel == channel && p.kind == 1;
    ASSERT_GT(surviving, 0u);
    EXPECT_NE(r.out.find("channel " + std::to_string(channel) +
                         ": H.264 parameter sets borrowed from E_recovered_000002"),
              std::string::npos)
        << r.out;
    // The native stream starts with the next recording's SPS and PPS.
    const std::string raw = kovtest::read_bytes(
        dir.file("rec/E_recovered_000001_ch" + std::to_string(channel) + "_kind1.h264"));
    const std::string lender = kovtest::expected_streams(second)[{channel, 1}];
    ASSERT_GT(raw.size(), 8u);
    EXPECT_EQ(static_cast<uint8_t>(raw[4]) & 0x1F, 7);  // an SPS first
    EXPECT_EQ(raw.substr(0, 4), lender.substr(0, 4));
    const std::string mp4 = dir.file("rec/E_recovered_000001.mp4");
    EXPECT_EQ(probe(dir, "-count_packets -show_entries stream=nb_read_packets", mp4, channel),
              std::to_string(surviving));
    // Every one of them decodes (no key frame survives, so the decoder is
    // asked to show pictures it would otherwise hold back).
    EXPECT_EQ(probe(dir, "-flags2 +showall -count_frames -show_entries stream=nb_read_frames", mp4,
                    channel),
              std::to_string(surviving));
  }
  for (const auto& e : std::filesystem::directory_iterator(dir.file("rec")))
    EXPECT_GT(std::filesystem::file_size(e.path()), 0u) << e.path();  // no empty MP4 left behind
}

}  // namespace
