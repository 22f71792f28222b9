// export --all reads each ring once, as a stream read ahead on a thread of
// its own, across the starts of the recordings that follow one another;
// naming the recordings reads each one as a stream of its own, its windows
// stopping where the next recording begins. Both must write the
// same files with the same bytes, report every recording the same way and
// record the same outputs (verdicts, byte runs, digests) in the manifest,
// on cards whose damage lies inside the stretches read ahead.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sim/card_sim.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/kovcard/kovcard_run.h"

namespace {

using json = nlohmann::json;
using kovtest::read_bytes;
using kovtest::run_kovcard;
using kovtest::RunResult;
namespace fs = std::filesystem;

// Recordings of blocks of varying size (up to about 1 MB), one behind the
// other, on a ring large enough for read-ahead windows of 4 MiB.
kovsim::FileRecipe varied(uint32_t blocks) {
  return {.blocks = blocks, .packets_per_block = 3, .payload_bytes = 0,
          .block_payload_bytes = {330000, 20000, 120000, 300000, 4000}};
}

struct Case {
  const char* name;
  std::function<void(kovsim::CardImage&)> make;
  kovsim::CardOptions options = {};
};

std::vector<Case> cases() {
  std::vector<Case> c;
  c.push_back({"damage inside the windows", [](kovsim::CardImage& card) {
                 for (int i = 0; i < 5; ++i) card.record(kovsim::kE, varied(12));
                 const auto& files = card.files(kovsim::kE);
                 // A zeroed block header in the second, the first packet
                 // header of a block overwritten with garbage in the fourth:
                 // both far inside a window.
                 card.zero_sectors(files[1].blocks[6].sector, 1);
                 const uint32_t at = files[3].blocks[3].sector;
                 std::array<uint8_t, 512> sector = card.read_sector(at);
                 std::fill(sector.begin() + 48, sector.end(), 0x5A);
                 card.write_sector(at, sector.data());
               }});
  c.push_back({"image cut short inside a read ahead", [](kovsim::CardImage& card) {
                 for (int i = 0; i < 4; ++i) card.record(kovsim::kE, varied(12));
                 const kovsim::WrittenFile& f = card.files(kovsim::kE)[2];
                 card.truncate((uint64_t{f.blocks[9].sector} + 100) * 512);
               }});
  {
    kovsim::CardOptions o;
    o.ring_end[kovsim::kE] = 550000 + 20000;  // about 10 MB: wraps after a few recordings
    c.push_back({"wrapped ring, newest recording open", [](kovsim::CardImage& card) {
                   while (!card.ring_wrapped(kovsim::kE)) card.record(kovsim::kE, varied(9));
                   card.record(kovsim::kE, varied(9));
                   kovsim::FileRecipe open = varied(5);
                   open.open = true;
                   card.record(kovsim::kE, open);
                 },
                 o});
  }
  c.push_back({"many small recordings one behind the other", [](kovsim::CardImage& card) {
                 for (int i = 0; i < 40; ++i)
                   card.record(i % 3 ? kovsim::kE : kovsim::kR, {.blocks = 2, .payload_bytes = 5000});
                 // One of them lost its second block header.
                 card.zero_sectors(card.files(kovsim::kE)[7].blocks[1].sector, 1);
               }});
  return c;
}

std::map<std::string, std::string> files_in(const std::string& folder) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string().rfind("manifest.", 0) != 0)
      out[e.path().filename().string()] = read_bytes(e.path().string());
  return out;
}

// What the manifest says of the outputs (the run's times and command aside).
json manifest_outputs(const std::string& folder) {
  return json::parse(read_bytes(folder + "/manifest.json"))["outputs"];
}

TEST(ExportAll, WritesAndReportsWhatExportingEachRecordingByNameDoes) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    kovtest::TempDir dir;
    {
      kovsim::CardImage card(dir.file("card.img"), c.options);
      c.make(card);
      card.flush();
    }
    RunResult ls = run_kovcard(dir.path(), {"ls", "card.img", "--json"});
    ASSERT_EQ(ls.code, 0) << ls.err;
    std::vector<std::string> by_name = {"export", "card.img"};
    const json listing = json::parse(ls.out);
    for (const json& t : listing["types"])
      for (const json& f : t["files"]) by_name.push_back(f["name"]);
    ASSERT_GT(by_name.size(), 4u) << ls.out << ls.err;
    for (const char* o : {"-o", "out", "--no-mp4"}) by_name.push_back(o);

    // The same folder name in two places, so that what is printed compares.
    fs::create_directory(dir.file("all"));
    fs::create_directory(dir.file("named"));
    fs::create_symlink("../card.img", dir.file("all/card.img"));
    fs::create_symlink("../card.img", dir.file("named/card.img"));
    RunResult all =
        run_kovcard(dir.file("all"), {"export", "card.img", "--all", "-o", "out", "--no-mp4"});
    RunResult named = run_kovcard(dir.file("named"), by_name);

    EXPECT_EQ(all.code, named.code) << all.err << named.err;
    EXPECT_EQ(all.code, 9) << "every card here has a recording that is not complete";
    EXPECT_EQ(all.out, named.out);
    const std::map<std::string, std::string> a = files_in(dir.file("all/out"));
    const std::map<std::string, std::string> n = files_in(dir.file("named/out"));
    EXPECT_GT(a.size(), 4u);
    EXPECT_TRUE(a == n) << a.size() << " files with --all, " << n.size() << " by name";
    EXPECT_EQ(manifest_outputs(dir.file("all/out")), manifest_outputs(dir.file("named/out")));
  }
}

}  // namespace
