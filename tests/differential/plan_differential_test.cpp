// The literal read plan (one request per sector the readers ask for, whole
// chunks per block) and the plan of runs must be indistinguishable to the
// caller: the viewer's road gives the same transcript under both, on every
// simulated card, with a bad sector planted on any sector the readers stand
// on, with any open failing, and over the fuzz corpus.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/differential/road.h"
#include "tests/differential/scenarios.h"
#include "io/platform.h"
#include "sim/card_sim.h"
#include "memcard/memory_card.h"
#include "tests/support/temp_dir.h"

#ifdef KOVDIFF_HAVE_FUZZ
#include "fuzz/card_input.h"
#include "fuzz/fuzz_support.h"
#endif

namespace {

using kov::ReadPlan;
using kovdiff::first_difference;
using kovdiff::RoadOptions;
using kovdiff::run_road;
using kovdiff::Transcript;

class PlanDifferential : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override { card_ = kovdiff::build_scenario(GetParam(), dir_.path()); }
  const std::string& image() const { return card_.card->path(); }

  kovtest::TempDir dir_;
  kovdiff::ScenarioCard card_;
};

TEST_P(PlanDifferential, ViewerRoadIsTheSame) {
  const Transcript literal = run_road(image(), ReadPlan::kLiteral);
  const Transcript runs = run_road(image(), ReadPlan::kRuns);
  EXPECT_EQ(first_difference(literal, runs), "");
  // The road really went somewhere: discovery and the loads ran.
  EXPECT_GT(literal.lines.size(), 50u);
  std::printf("%s: literal %llu requests %llu bytes, runs %llu requests %llu bytes\n",
              GetParam().c_str(), (unsigned long long)literal.device.reads,
              (unsigned long long)literal.device.bytes_read, (unsigned long long)runs.device.reads,
              (unsigned long long)runs.device.bytes_read);
}

// Formatting and the configuration block after the road: the same sectors
// written with the same bytes, and the emptied card found again the same way.
TEST_P(PlanDifferential, FormatAndConfigurationAreTheSame) {
  RoadOptions o;
  o.format_and_config = true;
  const Transcript literal = run_road(image(), ReadPlan::kLiteral, o);
  const Transcript runs = run_road(image(), ReadPlan::kRuns, o);
  EXPECT_EQ(first_difference(literal, runs), "");
}

// A caller's bounds search of every type, through handles of its own, between
// two frame reads of every played file (after the first, and a few packets
// in): the scans of the open files borrow the playback's buffer, and
// playback goes on as it would have without them.
// The frame reads are those of the road without the scans, call for call.
std::vector<std::string> frame_reads(const Transcript& t) {
  std::vector<std::string> out;
  for (const std::string& line : t.lines)
    if (line.rfind("KOV_Read_Frame", 0) == 0) out.push_back(line);
  return out;
}

TEST_P(PlanDifferential, ScanDuringPlaybackGivesTheSameRoad) {
  const std::vector<std::string> plain = frame_reads(run_road(image(), ReadPlan::kRuns));
  for (int at : {1, 5}) {
    SCOPED_TRACE(at);
    RoadOptions o;
    o.scan_during_playback = at;
    const Transcript literal = run_road(image(), ReadPlan::kLiteral, o);
    const Transcript runs = run_road(image(), ReadPlan::kRuns, o);
    EXPECT_EQ(first_difference(literal, runs), "");
    EXPECT_TRUE(frame_reads(runs) == plain);
    EXPECT_TRUE(frame_reads(literal) == plain);
  }
}

// A bad spot on the card: every request that covers the sector fails (or
// delivers only the sectors before it), from the start of the road or only
// once the catalogues are loaded (so that it meets lookups and playback).
// `hit` counts the runs in which the literal road met it, `runs_only` those
// in which only the road under the plan of runs did.
int compare_bad_sectors(const std::string& image, const std::vector<uint64_t>& sectors, int* hit,
                        int* runs_only = nullptr) {
  int tried = 0;
  for (uint64_t sector : sectors) {
    for (kovmem::Effect effect : {kovmem::Effect::kFail, kovmem::Effect::kShort}) {
      for (bool late : {false, true}) {
        kovmem::Fault f;
        f.op = kovmem::Op::kRead;
        f.effect = effect;
        f.sector = sector;
        f.sticky = true;
        RoadOptions o;
        o.frames_per_file = kovdiff::kFaultRoadFrames;
        auto arm = [f] { kovmem::arm_fault(f); };
        (late ? o.after_loads : o.before_discovery) = arm;
        uint64_t fired = 0;
        auto run = [&](ReadPlan plan) {
          Transcript t = run_road(image, plan, o);
          fired = kovmem::faults_fired();
          return t;
        };
        const Transcript literal = run(ReadPlan::kLiteral);
        const uint64_t literal_fired = fired;
        const Transcript runs = run(ReadPlan::kRuns);
        ++tried;
        if (literal_fired) ++*hit;
        if (runs_only && fired && !literal_fired) ++*runs_only;
        EXPECT_EQ(first_difference(literal, runs), "")
            << "bad sector " << sector << (effect == kovmem::Effect::kFail ? " failing" : " short")
            << (late ? " after the loads" : " from the start");
      }
    }
  }
  return tried;
}

TEST_P(PlanDifferential, BadSectorGivesTheSameOutcome) {
  int hit = 0;
  const int tried = compare_bad_sectors(image(), card_.fault_sectors, &hit);
  std::printf("%s: %d bad-sector runs tried, %d met by the literal road; %zu sectors in chunk "
              "tails left out\n",
              GetParam().c_str(), tried, hit, card_.chunk_tail_sectors.size());
  EXPECT_GT(hit, 0);
}

// A bad spot that only a read-ahead window reads: in blocks ahead of where
// the road stops playing a long recording, which the literal plan never
// loads. The window's read fails; the frame reader goes on as it would
// without a window, and nothing the caller sees changes.
TEST_P(PlanDifferential, BadSectorOnlyAWindowReadsChangesNothing) {
  if (card_.window_only_candidates.empty()) GTEST_SKIP() << "no recording longer than the road plays";
  int hit = 0, runs_only = 0;
  const int tried = compare_bad_sectors(image(), card_.window_only_candidates, &hit, &runs_only);
  std::printf("%s: %d bad-sector runs tried, %d met by the literal road, %d by the plan of runs "
              "only\n",
              GetParam().c_str(), tried, hit, runs_only);
  // Some of them really lay inside a window and nowhere else.
  EXPECT_GT(runs_only, 0);
}

// A bad sector among the payload of a file still being recorded. The literal
// plan meets it in the open-file scan's whole-chunk reads (the chunk fails,
// the scan moves on to the next block and prints " data = "); the plan of
// runs reads only the sectors that hold packet headers there, so its scan
// never meets it and counts the whole file. Playback meets it under both
// plans alike: planted once the catalogues are loaded, the two agree; and
// under the plan of runs it makes no difference whether it was there from
// the start.
TEST_P(PlanDifferential, BadPayloadSectorOfAnOpenFileMeetsPlaybackOnly) {
  if (card_.open_payload_sectors.empty()) GTEST_SKIP() << "no open file with payload sectors";
  int tried = 0, hit = 0, literal_scan_met = 0;
  for (uint64_t sector : card_.open_payload_sectors) {
    for (kovmem::Effect effect : {kovmem::Effect::kFail, kovmem::Effect::kShort}) {
      kovmem::Fault f;
      f.op = kovmem::Op::kRead;
      f.effect = effect;
      f.sector = sector;
      f.sticky = true;
      auto road = [&](ReadPlan plan, bool late) {
        RoadOptions o;
        o.frames_per_file = 150;
        (late ? o.after_loads : o.before_discovery) = [f] { kovmem::arm_fault(f); };
        return run_road(image(), plan, o);
      };
      const Transcript literal_late = road(ReadPlan::kLiteral, true);
      if (kovmem::faults_fired()) ++hit;
      const Transcript runs_late = road(ReadPlan::kRuns, true);
      const Transcript runs_early = road(ReadPlan::kRuns, false);
      const std::string what = "bad sector " + std::to_string(sector) +
                               (effect == kovmem::Effect::kFail ? " failing" : " short");
      EXPECT_EQ(first_difference(literal_late, runs_late), "") << what << " after the loads";
      EXPECT_EQ(first_difference(runs_late, runs_early), "")
          << what << ": the plan of runs met it before the loads";
      if (!first_difference(road(ReadPlan::kLiteral, false), runs_early).empty()) ++literal_scan_met;
      ++tried;
    }
  }
  std::printf("%s: %d bad payload-sector runs tried, %d met by literal playback, %d met by the "
              "literal scan\n",
              GetParam().c_str(), tried, hit, literal_scan_met);
  EXPECT_GT(hit, 0);
}

TEST_P(PlanDifferential, FailedOpenGivesTheSameOutcome) {
  const uint64_t opens = run_road(image(), ReadPlan::kLiteral).device.opens;
  ASSERT_GT(opens, 0u);
  for (uint64_t n = 1; n <= opens; ++n) {
    RoadOptions o;
    o.frames_per_file = 150;
    o.before_discovery = [n] {
      kovmem::Fault f;
      f.op = kovmem::Op::kOpen;
      f.nth = n;
      kovmem::arm_fault(f);
    };
    const Transcript literal = run_road(image(), ReadPlan::kLiteral, o);
    const Transcript runs = run_road(image(), ReadPlan::kRuns, o);
    EXPECT_EQ(first_difference(literal, runs), "") << "open " << n << " of " << opens << " failing";
  }
  std::printf("%s: %llu open faults tried\n", GetParam().c_str(), (unsigned long long)opens);
}

// The comparison sees a difference the caller would see: one payload byte
// changed on the card changes the transcript, and so does a bad sector.
TEST_P(PlanDifferential, TranscriptTellsCardsApart) {
  // The first payload byte of the oldest surviving and of the newest file of
  // the first type that has files (the road plays both).
  std::vector<uint64_t> bytes;
  for (uint32_t t = 0; t < 4 && bytes.empty(); ++t) {
    const auto surviving = card_.card->surviving_files(t);
    if (surviving.empty()) continue;
    for (const kovsim::WrittenFile* f : {surviving.front(), surviving.back()})
      bytes.push_back(uint64_t{f->blocks.front().sector} * 512 + 48 + 20);
  }
  if (bytes.empty() || !card_.card->options().signature) GTEST_SKIP() << "no file is played";
  const Transcript clean = run_road(image(), ReadPlan::kLiteral);
  const Transcript changed = kovdiff::run_road_with(
      [&] {
        kovmem::load_image(1, image());
        for (uint64_t at : bytes) {
          const uint8_t x = kovmem::get_sector(1, at / 512)[at % 512] ^ 0x5A;
          kovmem::put_bytes(1, at, &x, 1);
        }
      },
      ReadPlan::kLiteral);
  EXPECT_NE(first_difference(clean, changed), "");
  RoadOptions o;
  o.before_discovery = [] {
    kovmem::Fault f;
    f.sector = 480001;  // the partition table
    f.sticky = true;
    kovmem::arm_fault(f);
  };
  EXPECT_NE(first_difference(clean, run_road(image(), ReadPlan::kLiteral, o)), "");
}

INSTANTIATE_TEST_SUITE_P(Cards, PlanDifferential, ::testing::ValuesIn(kovdiff::scenario_names()),
                         [](const auto& info) { return info.param; });

#ifdef KOVDIFF_HAVE_FUZZ
// Every input of the fuzz corpus and the kept regression inputs, as the card
// it describes (its request-numbered fault left out: request numbers differ
// between the plans on purpose).
TEST(PlanDifferentialCorpus, FuzzInputsGiveTheSameRoad) {
  // Folders separated by ':'; the variable KOVDIFF_CORPUS names others.
  const char* dirs = std::getenv("KOVDIFF_CORPUS");
  if (!dirs || !*dirs) dirs = KOVDIFF_CORPUS;
  std::vector<std::string> files;
  std::string list = dirs;
  for (size_t from = 0; from <= list.size();) {
    size_t to = list.find(':', from);
    if (to == std::string::npos) to = list.size();
    kovfuzz::collect_inputs(list.substr(from, to - from), files);
    from = to + 1;
  }
  if (files.empty()) GTEST_SKIP() << "no corpus inputs in " << dirs;
  for (const std::string& path : files) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    auto setup = [&] { kovfuzz::build_card(bytes.data(), bytes.size()); };
    RoadOptions o;
    o.frames_per_file = 150;
    const Transcript literal = kovdiff::run_road_with(setup, ReadPlan::kLiteral, o);
    const Transcript runs = kovdiff::run_road_with(setup, ReadPlan::kRuns, o);
    EXPECT_EQ(first_difference(literal, runs), "") << path;
  }
  std::printf("%zu corpus inputs compared\n", files.size());
}
#endif

// A fault planted on a sector hits every request that covers it and no
// other, and a short transfer stops right before it.
TEST(BadSectorFault, HitsOnlyRequestsCoveringTheSector) {
  kovmem::reset();
  kovmem::insert_card(1, 1000);
  std::vector<uint8_t> fill(512 * 20, 0x11);
  kovmem::put_sector(1, 100, fill.data(), fill.size());
  kovmem::Fault f;
  f.sector = 110;
  f.effect = kovmem::Effect::kShort;
  f.sticky = true;
  kovmem::arm_fault(f);
  kov::platform::Device dev = kov::platform::open_drive(1);
  ASSERT_NE(dev, nullptr);
  std::vector<uint8_t> buf(512 * 20);
  EXPECT_EQ(kov::platform::read_sectors(dev, 100, buf.data(), 10), 10u * 512);  // 100..109
  EXPECT_EQ(kov::platform::read_sectors(dev, 100, buf.data(), 20), 10u * 512);  // stops at 110
  EXPECT_EQ(kov::platform::read_sectors(dev, 110, buf.data(), 1), 0u);
  EXPECT_EQ(kov::platform::read_sectors(dev, 111, buf.data(), 1), 512u);
  EXPECT_EQ(kovmem::faults_fired(), 2u);
  kov::platform::close_drive(dev);
  kovmem::reset();
}

}  // namespace
