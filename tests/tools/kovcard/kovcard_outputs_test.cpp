// kovcard's outputs against a hostile output folder and hostile names: what
// stands in the folder is never opened or written through, names that
// clean alike never meet, existing outputs are skipped and named, and a
// half-written output never stands under its final name.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sim/card_sim.h"
#include "tests/support/packet_record_file.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/kovcard/kovcard_run.h"
#include "tools/kovcard/demo_card.h"

namespace {

using kovtest::expected_streams;
using kovtest::read_bytes;
using kovtest::run_kovcard;
using kovtest::RunResult;
using kovtest::same_bytes;
namespace fs = std::filesystem;

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Packets on channel 0 kind 1 and channel 1 kind 2 whose payloads are not
// H.264 (the video stream is a .bin file and no MP4 is tried; kind 2 is a
// packet record file).
std::vector<kovsim::PacketRecipe> plain_packets(uint32_t n, uint32_t size, uint8_t seed) {
  std::vector<kovsim::PacketRecipe> out;
  for (uint32_t i = 0; i < n; ++i) {
    kovsim::PacketRecipe p;
    p.channel = static_cast<uint8_t>(i % 2);
    p.kind = static_cast<uint8_t>(1 + i % 2);
    p.stamp = 100 + i;
    p.payload.assign(size, static_cast<uint8_t>(seed + i));
    p.payload[0] = 0xEE;  // never an Annex B start code
    out.push_back(p);
  }
  return out;
}

// The payloads a stream file holds (a packet record file unwrapped).
std::string payloads_of(const std::string& name, const std::string& bytes) {
  EXPECT_FALSE(name.ends_with(".pkts") && kovtest::stream_payloads(name, bytes).empty()) << name;
  return kovtest::stream_payloads(name, bytes);
}

std::string stream_name(const std::string& base, std::pair<int, int> key) {
  return kovtest::plain_stream_name(base, key.first, key.second);
}

// The regular files in `dir` (temporary names included) and their bytes.
std::map<std::string, std::string> regular_files(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (fs::is_regular_file(fs::symlink_status(e.path())))
      out[e.path().filename().string()] = read_bytes(e.path().string());
  return out;
}

// The names a run's report gives for what it wrote ("  channel C kind K: PATH (...)").
std::set<std::string> reported_names(const std::string& out) {
  std::set<std::string> names;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    size_t at = line.find(": ");
    if (line.rfind("manifest: ", 0) == 0) {  // "manifest: out/manifest.json and out/manifest.dfxml"
      const size_t and_at = line.find(" and ");
      names.insert(fs::path(line.substr(10, and_at - 10)).filename().string());
      names.insert(fs::path(line.substr(and_at + 5)).filename().string());
      continue;
    }
    if (!line.starts_with("  channel ") || at == std::string::npos) continue;
    std::string path = line.substr(at + 2);
    path = path.substr(0, path.find(" ("));
    names.insert(fs::path(path).filename().string());
  }
  return names;
}

struct PlantCase {
  const char* what;
  bool force;
};

class KovcardPlantedEntry : public ::testing::TestWithParam<PlantCase> {};

// What stands at an output's name before the export: a link to a file
// outside the folder, a link to nothing, a FIFO. Without --force the
// export refuses (nothing is opened there: a FIFO would hang it); with
// --force the entry itself is replaced by the output, and nothing is
// written through it.
TEST_P(KovcardPlantedEntry, APlantedEntryInTheOutputFolderIsNeverFollowed) {
  const PlantCase& c = GetParam();
  kovtest::TempDir dir;
  kovsim::CardImage card(dir.file("card.img"));
  const kovsim::WrittenFile& f = card.record(kovsim::kE, {.packets = plain_packets(20, 3000, 1)});
  card.flush();
  fs::create_directory(dir.file("out"));
  fs::create_directory(dir.file("victim"));
  write_file(dir.file("victim/kept"), "the victim's own bytes");
  const std::string name = f.name + "_ch0_kind1.bin";
  const std::string planted = dir.file("out/" + name);
  const std::string what = c.what;
  if (what == "link_to_file") fs::create_symlink("../victim/kept", planted);
  if (what == "dangling_link") fs::create_symlink("../victim/made", planted);
  if (what == "fifo") {
    ASSERT_EQ(::mkfifo(planted.c_str(), 0600), 0);
  }

  std::vector<std::string> args = {"export", "card.img", f.name, "-o", "out", "--no-mp4"};
  if (c.force) args.push_back("--force");
  RunResult r = run_kovcard(dir.path(), args);

  EXPECT_TRUE(read_bytes(dir.file("victim/kept")) == "the victim's own bytes");
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.file("victim/made"))));
  const fs::file_status st = fs::symlink_status(planted);
  if (c.force) {
    EXPECT_EQ(r.code, 0) << r.err;
    ASSERT_TRUE(fs::is_regular_file(st));
    EXPECT_TRUE(same_bytes(read_bytes(planted), expected_streams(f)[{0, 1}]));
  } else {
    EXPECT_EQ(r.code, 8) << r.err;
    EXPECT_NE(r.err.find("exists"), std::string::npos) << r.err;
    EXPECT_EQ(what == "fifo", fs::is_fifo(st));
    EXPECT_EQ(what != "fifo", fs::is_symlink(st));
  }
  // Nothing half-made stays behind under any name.
  for (const auto& [file, bytes] : regular_files(dir.file("out"))) {
    EXPECT_NE(file.front(), '.') << "left behind: " << file;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Planted, KovcardPlantedEntry,
    ::testing::Values(PlantCase{"link_to_file", false}, PlantCase{"link_to_file", true},
                      PlantCase{"dangling_link", false}, PlantCase{"dangling_link", true},
                      PlantCase{"fifo", false}, PlantCase{"fifo", true}),
    [](const ::testing::TestParamInfo<PlantCase>& info) {
      return std::string(info.param.what) + (info.param.force ? "_force" : "");
    });

TEST(KovcardOutputs, NamesThatCleanAlikeGetStableDistinctFiles) {
  // Two names that differ only in a byte a file name cannot carry, and a
  // name the table holds twice (for two recordings).
  kovtest::TempDir dir;
  kovsim::CardImage card(dir.file("card.img"));
  std::vector<const kovsim::WrittenFile*> files = {
      &card.record(kovsim::kE, {.packets = plain_packets(6, 900, 1), .name = "E01_2026/222_100001"}),
      &card.record(kovsim::kE, {.packets = plain_packets(6, 900, 2), .name = "E01_2026:222_100001"}),
      &card.record(kovsim::kE, {.packets = plain_packets(6, 900, 3), .name = "E03_20261222_100003"}),
      &card.record(kovsim::kE, {.packets = plain_packets(6, 900, 4), .name = "E03_20261222_100003"})};
  card.flush();
  std::multiset<std::string> want;
  for (const kovsim::WrittenFile* f : files)
    for (const auto& [key, bytes] : expected_streams(*f)) want.insert(bytes);

  std::map<std::string, std::string> first;
  for (const char* out : {"one", "two"}) {
    RunResult r = run_kovcard(dir.path(), {"export", "card.img", "--all", "-o", out, "--no-mp4"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    std::map<std::string, std::string> got = regular_files(dir.file(out));
    std::multiset<std::string> contents;
    std::set<std::string> names;
    for (const auto& [name, bytes] : got) {
      if (name.rfind("manifest.", 0) != 0) contents.insert(payloads_of(name, bytes));  // the run's manifest aside
      names.insert(name);
    }
    EXPECT_TRUE(contents == want) << "each stream once, none overwritten";
    EXPECT_EQ(reported_names(r.out), names) << r.out;
    if (first.empty()) {
      first = got;
    } else {
      for (const char* m : {"manifest.json", "manifest.dfxml"}) {
        got.erase(m);  // its times and folder differ from run to run
        first.erase(m);
      }
      EXPECT_TRUE(got == first) << "the same card gives the same names";
    }
  }
}

TEST(KovcardOutputs, ExistingOutputsAreSkippedNamedAndLeftAlone) {
  kovtest::TempDir dir;
  kovsim::CardImage card(dir.file("card.img"));
  std::vector<const kovsim::WrittenFile*> files;
  for (uint8_t i = 0; i < 3; ++i)
    files.push_back(&card.record(kovsim::kE, {.packets = plain_packets(6, 700, i)}));
  card.flush();
  const std::string kept = files[1]->name + "_ch0_kind1.bin";

  struct Run {
    std::string out;
    std::vector<std::string> args;
    int code;
  };
  const std::vector<Run> runs = {
      {"a", {"export", "card.img", "--all", "--no-mp4", "-o", "a"}, 8},
      {"b", {"export", "card.img", "--all", "--no-mp4", "-o", "b", "--skip-existing"}, 0},
      {"c", {"recover", "card.img", "--no-mp4", "-o", "c"}, 8},
      {"d", {"recover", "card.img", "--no-mp4", "-o", "d", "--skip-existing"}, 0},
  };
  for (const Run& run : runs) {
    const std::string& out = run.out;
    fs::create_directory(dir.file(out));
    write_file(dir.file(out + "/" + kept), "mine");
    RunResult r = run_kovcard(dir.path(), run.args);
    EXPECT_EQ(r.code, run.code) << out << ": " << r.out << r.err;
    EXPECT_TRUE(read_bytes(dir.file(out + "/" + kept)) == "mine") << out;
    EXPECT_NE(r.out.find("left as they are:\n  " + out + "/" + kept + "\n"), std::string::npos)
        << r.out;
    // Everything else is written in full, the recordings after it included.
    for (const kovsim::WrittenFile* f : files)
      for (const auto& [key, bytes] : expected_streams(*f)) {
        const std::string name = stream_name(f->name, key);
        if (name != kept) {
          EXPECT_TRUE(same_bytes(payloads_of(name, read_bytes(dir.file(out + "/" + name))), bytes))
              << out << "/" << name;
        }
      }
  }
}

TEST(KovcardOutputs, AHalfWrittenOutputNeverStandsUnderItsFinalName) {
  // The file-size limit cuts the stream file while it is written; an older
  // complete output under the same name (replaced with --force) survives.
  kovtest::TempDir dir;
  kovsim::CardImage card(dir.file("card.img"));
  const kovsim::WrittenFile& f = card.record(kovsim::kE, {.packets = plain_packets(40, 4000, 5)});
  card.flush();
  fs::create_directory(dir.file("fresh"));
  fs::create_directory(dir.file("old"));
  const std::string name = f.name + "_ch0_kind1.bin";
  write_file(dir.file("old/" + name), "an earlier complete export");

  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  rlimit small = before;
  small.rlim_cur = 16 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  RunResult fresh = run_kovcard(dir.path(), {"export", "card.img", f.name, "-o", "fresh", "--no-mp4"});
  RunResult old = run_kovcard(dir.path(), {"export", "card.img", f.name, "-o", "old", "--no-mp4", "--force"});
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);

  EXPECT_NE(fresh.code, 0);
  EXPECT_NE(old.code, 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.file("fresh/" + name))));
  EXPECT_TRUE(read_bytes(dir.file("old/" + name)) == "an earlier complete export");
}

TEST(KovcardOutputs, DashOutputIsOneStreamOnStandardOutput) {
  kovtest::TempDir dir;
  kovsim::CardImage card(dir.file("card.img"));
  const kovsim::WrittenFile& f = card.record(kovsim::kE, {.packets = plain_packets(12, 1500, 7)});
  card.flush();
  auto want = expected_streams(f);
  struct Case {
    std::vector<std::string> extra;
    std::pair<int, int> stream;
  };
  for (const Case& c : {Case{{}, {0, 1}}, Case{{"--channel", "1"}, {1, 2}},
                        Case{{"--channel", "1", "--kind", "2"}, {1, 2}}}) {
    std::vector<std::string> args = {"export", "card.img", f.name, "-o", "-"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    RunResult r = run_kovcard(dir.path(), args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(same_bytes(payloads_of(stream_name("-", c.stream), r.out), want[c.stream]))
        << c.stream.first << "/" << c.stream.second;
  }
  RunResult none = run_kovcard(dir.path(), {"export", "card.img", f.name, "-o", "-", "--channel", "5"});
  EXPECT_EQ(none.code, 1);
  EXPECT_TRUE(none.out.empty());
  RunResult all = run_kovcard(dir.path(), {"export", "card.img", "--all", "-o", "-"});
  EXPECT_EQ(all.code, 2);
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.file("-"))));
}

TEST(KovcardOutputs, PathsBeginningWithADashAreOnlyPaths) {
  // An output folder whose name reads as an option: every path under it
  // begins with "-". The MP4 is still made, and plays.
  kovtest::TempDir dir;
  kovsim::CardImage card(dir.file("card.img"));
  const kovsim::WrittenFile& f =
      card.record(kovsim::kE, {.packets = kovcard::demo_packets(30, 1, false)});
  card.flush();
  RunResult r = run_kovcard(dir.path(), {"export", "card.img", f.name, "--output=-y"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  const std::string mp4 = dir.file("-y/" + f.name + ".mp4");
  std::string cmd = "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                    "stream=nb_read_frames -of csv=p=0 '" + mp4 + "' > '" + dir.file("frames") + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(std::stoul(read_bytes(dir.file("frames"))), f.frames[0]);
}

}  // namespace
