// export NAME walks its recording while it reads it: the next block's
// header comes from the window its predecessor was read through. Each
// stream must hold exactly the packets of the blocks the walk reaches
// (as the simulator wrote them), and what is read of the ring must stay
// where the recording's blocks are: a read of more than a header lies
// behind one of its blocks and ends before the next recording listed, the
// write position and the ring's end (a header read there is read alone).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "sim/card_sim.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/kovcard/kovcard_run.h"

namespace {

using json = nlohmann::json;
using kovtest::read_bytes;
using kovtest::run_kovcard;
using kovtest::run_program;
using kovtest::RunResult;

bool have(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Blocks of varying size (up to about 330 kB), so that a window of 4 MiB
// holds several of them and their headers.
kovsim::FileRecipe varied(uint32_t blocks) {
  return {.blocks = blocks, .packets_per_block = 3, .payload_bytes = 0,
          .block_payload_bytes = {330000, 20000, 120000, 300000, 4000}};
}

// What the walk of the exported recording reaches: indexes into its blocks.
using Reached = std::vector<size_t>;
Reached all_of(const kovsim::WrittenFile& f) {
  Reached r(f.blocks.size());
  for (size_t i = 0; i < r.size(); ++i) r[i] = i;
  return r;
}

struct Case {
  const char* name;
  kovsim::CardOptions options;
  // Records the card, damages it and returns the file exported and the
  // blocks its walk reaches.
  std::function<std::pair<const kovsim::WrittenFile*, Reached>(kovsim::CardImage&)> make;
};

std::vector<Case> cases() {
  std::vector<Case> c;
  c.push_back({"the middle one of recordings one behind the other", {}, [](kovsim::CardImage& card) {
                 for (int i = 0; i < 4; ++i) card.record(kovsim::kE, varied(14));
                 const kovsim::WrittenFile& f = card.files(kovsim::kE)[1];
                 return std::make_pair(&f, all_of(f));
               }});
  c.push_back({"a block header zeroed inside a window", {}, [](kovsim::CardImage& card) {
                 for (int i = 0; i < 3; ++i) card.record(kovsim::kE, varied(14));
                 const kovsim::WrittenFile& f = card.files(kovsim::kE)[1];
                 card.zero_sectors(f.blocks[6].sector, 1);
                 Reached r = all_of(f);
                 r.resize(6);
                 return std::make_pair(&f, r);
               }});
  c.push_back({"a link that leaves the blocks one behind the other", {}, [](kovsim::CardImage& card) {
                 for (int i = 0; i < 3; ++i) card.record(kovsim::kE, varied(14));
                 const kovsim::WrittenFile& f = card.files(kovsim::kE)[1];
                 // Block 3 names block 6: blocks 4 and 5 are skipped, the
                 // walk jumps forward and goes on from there.
                 card.patch_u32(f.blocks[3].sector, 12, f.blocks[6].sector);
                 Reached r = {0, 1, 2, 3};
                 for (size_t i = 6; i < f.blocks.size(); ++i) r.push_back(i);
                 return std::make_pair(&f, r);
               }});
  {
    kovsim::CardOptions o;
    o.ring_end[kovsim::kE] = 550000 + 12000;  // about 6 MB: a recording runs across its end
    c.push_back({"a recording running across the ring's end", o, [](kovsim::CardImage& card) {
                   for (int i = 0; i < 12; ++i) {
                     const kovsim::WrittenFile& f = card.record(kovsim::kE, varied(5));
                     for (size_t b = 0; b + 1 < f.blocks.size(); ++b)
                       if (f.blocks[b + 1].sector < f.blocks[b].sector)
                         return std::make_pair(&f, all_of(f));
                   }
                   ADD_FAILURE() << "no recording ran across the ring's end";
                   const kovsim::WrittenFile& f = card.files(kovsim::kE).back();
                   return std::make_pair(&f, all_of(f));
                 }});
  }
  c.push_back({"the open newest recording, at the write position", {}, [](kovsim::CardImage& card) {
                 for (int i = 0; i < 2; ++i) card.record(kovsim::kE, varied(8));
                 kovsim::FileRecipe open = varied(9);
                 open.open = true;
                 const kovsim::WrittenFile& f = card.record(kovsim::kE, open);
                 return std::make_pair(&f, all_of(f));
               }});
  return c;
}

// The reads of `image` in an strace log (strace -f -y -s 0): (first byte,
// bytes). A call another thread's call interrupted is joined again.
std::vector<std::pair<uint64_t, uint64_t>> reads_of(const std::string& log, const std::string& image) {
  std::vector<std::pair<uint64_t, uint64_t>> out;
  std::map<std::string, std::string> pending;
  std::istringstream in(log);
  const std::regex pread(R"(pread64\(\d+<([^>]*)>, .*, (\d+), (\d+)\)\s*=\s*(\d+)\s*$)");
  std::string line;
  while (std::getline(in, line)) {
    const size_t space = line.find(' ');
    const std::string pid = line.substr(0, space);
    std::string call = line.substr(space + 1);
    const std::string unfinished = "<unfinished ...>";
    if (call.size() >= unfinished.size() &&
        call.compare(call.size() - unfinished.size(), unfinished.size(), unfinished) == 0) {
      pending[pid] = call.substr(0, call.size() - unfinished.size());
      continue;
    }
    const size_t resumed = call.find(" resumed>");
    if (call.rfind("<... ", 0) == 0 && resumed != std::string::npos) {
      call = pending[pid] + call.substr(resumed + 9);
      pending.erase(pid);
    }
    std::smatch m;
    if (std::regex_search(call, m, pread) && m[1].str() == image)
      out.emplace_back(std::stoull(m[3].str()), std::stoull(m[4].str()));
  }
  return out;
}

// The sector behind the packets of the block at `sector` of the image.
uint64_t write_position_behind(const std::string& image, uint64_t sector) {
  std::ifstream in(image, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(sector * 512 + 40));
  uint8_t b[4] = {};
  in.read(reinterpret_cast<char*>(b), 4);
  const uint64_t data_size = b[0] | b[1] << 8 | b[2] << 16 | uint64_t{b[3]} << 24;
  return sector + (48 + data_size + 511) / 512;
}

TEST(ExportByName, StreamsHoldTheBlocksTheWalkReachesAndReadsStayBehindThem) {
  if (!have("strace")) GTEST_SKIP() << "strace is not installed";
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    kovtest::TempDir dir;
    const kovsim::WrittenFile* f = nullptr;
    Reached reached;
    kovsim::WrittenFile exported;
    {
      kovsim::CardImage card(dir.file("card.img"), c.options);
      std::tie(f, reached) = c.make(card);
      exported = *f;
      card.flush();
    }
    const uint64_t ring_start = c.options.ring_start[kovsim::kE];
    const uint64_t ring_end = uint64_t{c.options.ring_end[kovsim::kE]} + 1;

    // The stops are those of the tool's own listing: the recordings' starts
    // and the write position behind the newest block the library found
    // (which on a wrapped ring may lie behind the camera's newest).
    RunResult ls = run_kovcard(dir.path(), {"ls", "card.img", "--type", "E", "--json"});
    ASSERT_EQ(ls.code, 0) << ls.err;
    RunResult info = run_kovcard(dir.path(), {"info", "card.img", "--json"});
    ASSERT_EQ(info.code, 0) << info.err;
    const uint64_t newest = json::parse(info.out)["types"][0]["newest_sector"].get<uint64_t>();
    std::vector<uint64_t> stops = {write_position_behind(dir.file("card.img"), newest), ring_end};
    const json listing = json::parse(ls.out);
    for (const json& row : listing["types"][0]["files"])
      stops.push_back(row["start_sector"].get<uint64_t>());
    std::sort(stops.begin(), stops.end());

    const std::string image = std::filesystem::canonical(dir.file("card.img")).string();
    // LeakSanitizer cannot run under a tracer.
    auto traced = [&](const std::string& name, RunResult* r) {
      *r = run_program("strace", dir.path(),
                       {"-f", "-y", "-qq", "-s", "0", "-o", "trace.txt", "-e", "trace=pread64",
                        KOVCARD_BIN, "export", "card.img", name, "-o", "out", "--no-mp4"},
                       {"ASAN_OPTIONS=detect_leaks=0"});
      return reads_of(read_bytes(dir.file("trace.txt")), image);
    };
    // What finding the name reads comes first, as it does when the name is
    // not on the card: the export's own reads are the rest.
    RunResult none;
    const std::vector<std::pair<uint64_t, uint64_t>> finding = traced("no such recording", &none);
    ASSERT_EQ(none.code, 5) << none.err;
    RunResult r;
    std::vector<std::pair<uint64_t, uint64_t>> reads = traced(exported.name, &r);
    ASSERT_TRUE(r.code == 0 || r.code == 9) << r.out << r.err;
    const size_t common = std::mismatch(reads.begin(), reads.end(), finding.begin(), finding.end()).first -
                          reads.begin();
    reads.erase(reads.begin(), reads.begin() + common);

    // The streams: the packets of the blocks reached, in walk order.
    std::map<std::pair<int, int>, std::string> want;
    size_t packets = 0;
    for (size_t b : reached)
      for (const kovsim::WrittenPacket& p : exported.blocks[b].packets) {
        ++packets;
        if (p.kind != 1) continue;
        const std::vector<uint8_t> bytes = p.payload_bytes();
        want[{p.channel, p.kind}].append(bytes.begin(), bytes.end());
      }
    for (const auto& [key, bytes] : want) {
      // .bin: the simulator's generated payloads are not H.264.
      const std::string file = dir.file("out/" + exported.name + "_ch" + std::to_string(key.first) +
                                        "_kind1.bin");
      EXPECT_TRUE(kovtest::same_bytes(read_bytes(file), bytes)) << file;
    }
    EXPECT_NE(r.out.find(exported.name + ": " + std::to_string(packets) + " packets in " +
                         std::to_string(reached.size()) + " blocks"),
              std::string::npos)
        << r.out;

    // Every read of the ring of more than one sector starts behind a block
    // the walk reached and ends before the next stop after that block.
    ASSERT_FALSE(reads.empty()) << "no read of " << image << " in the trace";
    uint64_t in_ring = 0;
    for (const auto& [at, bytes] : reads) {
      const uint64_t first = at / 512, end = (at + bytes + 511) / 512;
      if (end <= ring_start || first >= ring_end) continue;
      ++in_ring;
      if (end - first <= 1) continue;
      bool behind_a_block = false;
      for (size_t b : reached) {
        const uint64_t from = exported.blocks[b].sector;
        const uint64_t stop = *std::upper_bound(stops.begin(), stops.end(), from);
        if (first >= from && end <= stop) behind_a_block = true;
      }
      EXPECT_TRUE(behind_a_block) << "a read of sectors " << first << " to " << end - 1
                                  << " lies behind none of the recording's blocks";
    }
    EXPECT_GT(in_ring, 0u);
  }
}

}  // namespace
