// kovcard report: report.json says what ls, info, hash and timeline say of
// the same card, and report.html, looked at in headless Chromium straight
// from the file, shows it without fetching anything, with its thumbnails
// and with hostile names as text. The screenshot stays in the build folder.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <tuple>
#include <vector>
#include <string>

#include "sim/card_sim.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/kovcard/kovcard_run.h"
#include "tools/kovcard/demo_card.h"
#include "tools/kovcard/demo_clip.h"

namespace {

using kovtest::read_bytes;
using kovtest::run_kovcard;
using kovtest::RunResult;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kChromium = "/usr/bin/chromium";
const std::string kHostile = "R<i_\"/../x'>_<img src=x onerror=f()>";

std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

json run_json(const std::string& dir, const std::vector<std::string>& args) {
  RunResult r = run_kovcard(dir, args);
  EXPECT_EQ(r.code, 0) << r.err;
  return r.code == 0 ? json::parse(r.out) : json::object();
}

TEST(CaseReport, SaysWhatTheOtherCommandsSayAndShowsInABrowser) {
  kovtest::TempDir dir;
  kovsim::CardOptions options;
  options.ring_start = {550000, 560000, 570000, 580000};
  options.ring_end = {559999, 569999, 579999, 589999};
  {
    kovsim::CardImage card(dir.file("card.img"), options);
    kovsim::FileRecipe recipe;
    recipe.frame_rate = kovcard::kDemoClipFrameRate;
    recipe.packets = kovcard::demo_packets(20, 2, true);
    recipe.block_data_limit = 32 * 1024;
    card.record(kovsim::kE, recipe);
    card.record(kovsim::kE, recipe);
    kovsim::FileRecipe hostile = recipe;
    hostile.name = kHostile;
    card.record(kovsim::kR, hostile);
    // A recording the file table says nothing about: only the ring holds it.
    kovsim::FileRecipe unlisted = recipe;
    unlisted.write_entry = false;
    card.record(kovsim::kR, unlisted);
    card.flush();
  }
  RunResult r = run_kovcard(dir.path(), {"report", "card.img", "-o", "case"});
  ASSERT_EQ(r.code, 0) << r.err;
  const json report = json::parse(read_bytes(dir.file("case/report.json")));

  // The image, its hashes and its layout as hash and info give them.
  const json hash = run_json(dir.path(), {"hash", "card.img", "--json"});
  EXPECT_EQ(report["image"]["hashes"]["sha256"], hash["sha256"]);
  EXPECT_EQ(report["image"]["hashes"]["md5"], hash["md5"]);
  const json info = run_json(dir.path(), {"info", "card.img", "--json"});
  EXPECT_EQ(report["layout"], info["layout"]);

  // Every recording ls lists, with its verdict and frames; the one only the
  // ring holds among those recovery brings back.
  const json ls = run_json(dir.path(), {"ls", "card.img", "--json"});
  std::map<std::string, json> listed;
  for (const json& t : ls["types"])
    for (const json& f : t["files"]) listed[f["name"]] = f;
  ASSERT_EQ(listed.size(), 3u);
  ASSERT_EQ(report["recordings"].size(), listed.size());
  size_t thumbnails = 0;
  for (const json& rec : report["recordings"]) {
    const std::string name = rec["name"];
    ASSERT_TRUE(listed.count(name)) << name;
    EXPECT_EQ(rec["verdict"], listed[name]["verdict"]) << name;
    EXPECT_EQ(rec["frames"], listed[name]["frames"]) << name;
    EXPECT_EQ(rec["start_sector"], listed[name]["start_sector"]) << name;
    thumbnails += rec.contains("thumbnail");
  }
  ASSERT_EQ(report["recoverable"].size(), 1u);
  EXPECT_EQ(report["recoverable"][0]["found"], "ring");
  thumbnails += report["recoverable"][0].contains("thumbnail");
  // Its times are the timeline's.
  const std::string first = report["recordings"][0]["name"];
  RunResult tl = run_kovcard(dir.path(), {"timeline", "card.img", "--format", "jsonl"});
  ASSERT_EQ(tl.code, 0);
  EXPECT_NE(tl.out.find("\"datetime\":\"" + report["recordings"][0]["times"][0]["utc"].get<std::string>()),
            std::string::npos);
  // An existing report is not replaced without --force.
  EXPECT_EQ(run_kovcard(dir.path(), {"report", "card.img", "-o", "case", "--no-hash"}).code, 8);

  EXPECT_EQ(thumbnails, 4u);
  if (::access(kChromium, X_OK) != 0) GTEST_SKIP() << "chromium is not installed";
  fs::create_directories(REPORT_ARTIFACTS);
  const std::string log = dir.file("browser.log");
  const std::string cmd = std::string(kPython) + " " + quote(REPORT_CHECK) + " --report " +
                          quote(dir.file("case/report.html")) + " --thumbnails " +
                          std::to_string(thumbnails) + " --layout-rows " +
                          std::to_string(info["layout"]["regions"].size()) + " --hostile-name " +
                          quote(kHostile) + " --shot " + quote(std::string(REPORT_ARTIFACTS) + "/report.png") +
                          " >" + quote(log) + " 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << read_bytes(log);
}


// The times of each recording, as the report gives them and as the
// timeline (which reads the packet headers of each recording itself) gives
// them: (event, time source, seconds from its first packet, UTC).
using Times = std::vector<std::tuple<std::string, std::string, double, std::string>>;

std::map<std::string, Times> report_times(const json& report) {
  std::map<std::string, Times> out;
  for (const char* list : {"recordings", "recoverable"})
    for (const json& rec : report[list]) {
      Times& t = out[rec["name"].get<std::string>() + "@" + std::to_string(rec["start_sector"].get<uint64_t>())];
      for (const json& e : rec["times"])
        t.emplace_back(e["event"], e["time_source"], e["relative_seconds"], e["utc"].is_null() ? "" : e["utc"]);
    }
  return out;
}

std::map<std::string, Times> timeline_times(const std::string& jsonl) {
  std::map<std::string, Times> out;
  std::istringstream lines(jsonl);
  for (std::string line; std::getline(lines, line);) {
    const json e = json::parse(line);
    out[e["recording"].get<std::string>() + "@" + std::to_string(e["start_sector"].get<uint64_t>())]
        .emplace_back(e["event"], e["time_source"], e["relative_seconds"], e["datetime"]);
  }
  return out;
}

// The report takes the stamps of the listed recordings from its pass over
// the ring instead of reading their packet headers again: its times are
// still the timeline's, whatever the stamps do at the blocks' edges, where
// a block is too large to be held, where a packet is damaged and where the
// image ends inside a recording.
TEST(CaseReport, TimesTakenFromTheRingPassAreTheTimelines) {
  // Packets of 1000 bytes (header included), ten to a block.
  constexpr uint32_t kPayload = 980, kBlockData = 10000;
  struct Case {
    const char* what;
    std::vector<uint32_t> stamps;
    size_t gaps;  // the timeline's
    uint32_t payload = kPayload;
    uint32_t block_data = kBlockData;
    uint32_t odd_kind_at = UINT32_MAX;  // this packet is of a kind the camera never writes
  };
  auto steady = [](uint32_t n, uint32_t from = 0) {
    std::vector<uint32_t> v;
    for (uint32_t i = 0; i < n; ++i) v.push_back(from + 33 * i);
    return v;
  };
  auto paused_at = [&](uint32_t at, uint32_t n = 40) {
    std::vector<uint32_t> v = steady(n);
    for (uint32_t i = at; i < v.size(); ++i) v[i] += 5000;
    return v;
  };
  // Back at the third block's start, then a jump beyond the newest stamp
  // before it: the gap is measured from that newest stamp.
  std::vector<uint32_t> back = steady(20);
  for (uint32_t i = 0; i < 10; ++i) back[10 + i] = 9000 + 1000 * i;
  back.insert(back.end(), {5000, 9000, 21000, 21033, 21066});
  // A block of 14 MiB with a hole of the sparse image inside it, two of
  // the pass's requests long (zeros: packets stop there). Its packet 50 is
  // of a kind recovery's pass takes for the block's end, so that the pass
  // steps over the hole, while the timeline reads on to the hole.
  std::vector<uint32_t> hole_stamps = steady(14 * 1024);
  for (uint32_t i = 100; i < hole_stamps.size(); ++i) hole_stamps[i] += 5000;
  const std::vector<Case> cases = {
      {"steady stamps", steady(40), 0},
      {"a pause inside a block", paused_at(15), 1},
      {"a pause where a block begins", paused_at(20), 1},
      {"stamps back where a block begins", back, 2},
      {"pauses in a block larger than the pass holds", paused_at(9, 20), 1, 1024 * 1024 - 20, 24 * 1024 * 1024},
      {"a damaged packet header", paused_at(25), 1},
      // Packets of 1 KiB, so that what follows the hole would line up
      // with the packets it replaced.
      {"a hole the pass steps over", hole_stamps, 1, 1004, 14 * 1024 * 1024, 50},
      {"the image ends inside it", paused_at(12), 1},
  };
  kovtest::TempDir dir;
  kovsim::CardOptions options;
  options.ring_start = {550000, 650000, 660000, 670000};
  options.ring_end = {649999, 659999, 669999, 679999};
  uint64_t damaged_at = 0, cut_at = 0, hole_at = 0;
  {
    kovsim::CardImage card(dir.file("card.img"), options);
    for (const Case& c : cases) {
      kovsim::FileRecipe recipe;
      recipe.block_data_limit = c.block_data;
      for (uint32_t stamp : c.stamps) {
        const uint8_t kind = recipe.packets.size() == c.odd_kind_at ? 9 : 1;
        recipe.packets.push_back({0, kind, 0, stamp, std::vector<uint8_t>(c.payload, 0)});
      }
      card.record(kovsim::kE, recipe);
    }
    card.flush();
    const auto& files = card.files(kovsim::kE);
    // The first packet header of the damaged one's third block, and the
    // middle of the last one's second block, where the image ends.
    damaged_at = uint64_t{files[5].blocks[2].sector} * 512 + 48;
    cut_at = (uint64_t{files[7].blocks[1].sector} + files[7].blocks[1].sectors / 2) * 512;
    // The pass reads the ring in requests of 8192 sectors from its start.
    const kovsim::WrittenBlock& big = files[6].blocks[0];
    hole_at = options.ring_start[0] + (big.sector + 200 - options.ring_start[0] + 8191) / 8192 * 8192;
    ASSERT_LE(hole_at + 2 * 8192, uint64_t{big.sector} + big.sectors);
  }
  {
    const int fd = ::open(dir.file("card.img").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(hole_at * 512),
                          2 * 8192 * 512),
              0);
    ::close(fd);
  }
  {
    std::fstream f(dir.file("card.img"), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(damaged_at));
    f.write("\xff\xff\xff\xff", 4);
    ASSERT_TRUE(f.good());
  }
  ASSERT_EQ(::truncate(dir.file("card.img").c_str(), static_cast<off_t>(cut_at)), 0);

  RunResult r = run_kovcard(dir.path(), {"report", "card.img", "-o", "case", "--no-hash", "--thumbnails", "0"});
  ASSERT_EQ(r.code, 0) << r.err;
  RunResult tl = run_kovcard(dir.path(), {"timeline", "card.img", "--format", "jsonl"});
  ASSERT_EQ(tl.code, 0) << tl.err;
  const std::map<std::string, Times> got = report_times(json::parse(read_bytes(dir.file("case/report.json"))));
  const std::map<std::string, Times> want = timeline_times(tl.out);
  ASSERT_EQ(got.size(), cases.size()) << run_kovcard(dir.path(), {"ls", "card.img"}).out;
  size_t i = 0;
  for (const auto& [key, times] : want) {
    ASSERT_LT(i, cases.size());
    SCOPED_TRACE(cases[i].what);
    ASSERT_TRUE(got.count(key)) << key;
    EXPECT_EQ(got.at(key), times) << key;
    size_t gaps = 0;
    for (const auto& t : times) gaps += std::get<0>(t) == "gap start";
    EXPECT_EQ(gaps, cases[i].gaps) << key;
    ++i;
  }
}

}  // namespace
