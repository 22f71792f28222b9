// The viewer's road with one device request failing or cut short, every
// request in turn: discovery, every type's catalogue, the list, the lookup
// by name, playback of the oldest E file to its end, a seek and playback to
// the end again. Every run ends, writes nothing, leaves no device open, and
// the step that met the fault answers as its failure handling says.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "api/kov_lib.h"
#include "records/layout.h"
#include "tests/fault/fault_harness.h"

namespace {

using namespace kov::layout;
using kovfault::Card;

constexpr int kFrameBound = 400;

struct Road {
  uint8_t drive = 0;
  int32_t count[5] = {};
  int32_t listed = 0;
  int32_t info = -1;
  uint32_t start = 0;
  int frames = 0;
  int last_status = -1;
  int calls = 0;
  int32_t seek = -1;
  int frames_after_seek = 0;
  int status_after_seek = -1;
  bool only_status_3 = true;  // every call of the first playback gave 3
  std::string hit_step;       // the step during which the fault hit
};

int play(KOV_HANDLE h, std::vector<uint8_t>& payload, int* frames, int* calls, bool* only3) {
  int status = -1;
  for (int i = 0; i < kFrameBound; ++i) {
    uint8_t channel, kind, sub_kind;
    uint32_t size = 0, stamp;
    status = KOV_Read_Frame(h, &channel, &kind, &sub_kind, &size, payload.data(), &stamp);
    ++*calls;
    EXPECT_TRUE(status == 0 || status == 2 || status == 3) << status;
    if (status != 3 && only3) *only3 = false;
    if (status == 0 && size > 0) ++*frames;
    if (status == 2) break;
  }
  return status;
}

Road run_road(const kovfault::ArmFn& arm) {
  Road r;
  std::vector<uint8_t> payload(KOV_MAX_PAYLOAD_BYTES);
  std::vector<char> names(5000 * 40);
  std::vector<uint32_t> numbers(5000), sizes(5000), durations(5000);
  size_t hits = 0;
  auto step = [&](const char* name) {
    if (kovmem::fault_hits().size() > hits && r.hit_step.empty()) r.hit_step = name;
    hits = kovmem::fault_hits().size();
  };

  KOV_HANDLE h = KOV_Create();
  if (arm) arm();
  uint8_t version[KOV_VERSION_RECORD_BYTES];
  KOV_Check_Kov_Device(h, &r.drive, version);
  step("discover");
  for (uint32_t t = 0; t < 5; ++t) {
    r.count[t] = KOV_Get_File_Cnt(h, t);
    step(("count " + std::to_string(t)).c_str());
  }
  r.listed = KOV_Get_File_List_tt(h, 0, r.count[0], names.data(), numbers.data(), sizes.data(),
                                  durations.data());
  step("list");
  if (r.listed > 0) {
    const std::string name = kovfault::name_of(names.data());
    uint8_t record[KOV_FILE_ENTRY_BYTES];
    r.info = KOV_Get_File_Info(h, 0, name.c_str(), record);
    step("info");
    r.start = KOV_Get_PB_Pos(h, 0, name.c_str());
    step("position");
    KOV_PB_Start(h, 0, 0, r.start);
    step("start");
    r.last_status = play(h, payload, &r.frames, &r.calls, &r.only_status_3);
    step("play");
    uint32_t stamp = 0;
    r.seek = KOV_Set_Seek_Pos(h, 2, 255, &stamp);
    step("seek");
    int calls = 0;
    r.status_after_seek = play(h, payload, &r.frames_after_seek, &calls, nullptr);
    step("play after seek");
  }
  KOV_PB_Stop(h);
  KOV_PB_DeInit(h);
  KOV_Delete(h);
  step("end");
  return r;
}

void expect_road(const Road& base, const Road& r, const kovmem::FaultHit& hit, uint64_t k) {
  const bool fail = hit.effect == kovmem::Effect::kFail;
  const bool is_open = hit.op == kovmem::Op::kOpen;
  EXPECT_EQ(kovmem::counters().writes, 0u) << "the viewer's road never writes";
  EXPECT_EQ(kovmem::open_handles(), 0u) << "a device was left open";
  ASSERT_FALSE(r.hit_step.empty());
  SCOPED_TRACE("fault in step: " + r.hit_step);

  if (r.hit_step == "discover") {
    // Only drive 1 holds a card: its identification is the first open, and
    // sector 480000 the first read.
    const bool identification_failed =
        (is_open && k == 1) || (fail && !is_open && kovfault::sector_of(hit) == kSignatureSector);
    EXPECT_EQ(r.drive, identification_failed ? 0 : 1);
    return;
  }
  EXPECT_EQ(r.drive, 1);
  for (uint32_t t = 0; t < 5; ++t) {
    if (r.hit_step != "count " + std::to_string(t)) continue;
    const bool slot_read = !is_open && kovfault::hit_covers(hit, file_table_first_sector(t),
                                                            file_table_first_sector(t) + kFileTableSlots);
    if (is_open || (fail && slot_read))
      EXPECT_EQ(r.count[t], 0) << "a load whose open or slot read fails reports 0";
    else
      EXPECT_EQ(r.count[t], base.count[t]) << "a short slot read still delivers the record";
    return;
  }
  if (r.hit_step == "info") {
    EXPECT_EQ(r.info, is_open ? 0 : 1);
  } else if (r.hit_step == "start") {
    if (fail) {
      // The start sector could not be read: the header of before stays, and
      // before any session it names no block.
      EXPECT_EQ(r.frames, 0);
      EXPECT_TRUE(r.only_status_3);
    } else {
      EXPECT_EQ(r.frames, base.frames);
    }
  } else if (r.hit_step == "play") {
    EXPECT_EQ(r.last_status, base.last_status) << "playback ends as it does without the fault";
    EXPECT_LE(r.frames, base.frames);
    if (fail && hit.length == kSectorBytes) {
      EXPECT_EQ(r.frames, base.frames) << "a header read is retried";
    }
  } else if (r.hit_step == "seek") {
    EXPECT_EQ(r.seek, fail ? 0 : 1);
    EXPECT_EQ(r.status_after_seek, base.status_after_seek);
  } else if (r.hit_step == "play after seek") {
    EXPECT_EQ(r.status_after_seek, base.status_after_seek);
    EXPECT_LE(r.frames_after_seek, base.frames_after_seek);
  }
}

class ViewerFaults : public kovfault::FaultTest {};

TEST_F(ViewerFaults, EveryRequestOfTheRoadFailsInTurn) {
  std::vector<Card> cards = kovfault::standard_cards(dir);
  uint64_t total = 0;
  for (const Card& card : cards) {
    SCOPED_TRACE(card.name);
    kovfault::fresh_start(card);
    const Road base = run_road(nullptr);
    ASSERT_EQ(base.drive, 1);
    // The oldest E file plays to the end of its recording: 2 where a newer
    // file follows, 3 where its chain runs on to a block not yet written.
    if (base.listed > 0) {
      ASSERT_TRUE(base.last_status == 2 || base.last_status == 3);
      ASSERT_GT(base.frames, 0);
      ASSERT_EQ(base.seek, 1);
    }
    for (const kovfault::FaultKind& kind : kovfault::fault_kinds()) {
      if (kind.op == kovmem::Op::kWrite) continue;  // the road makes no write
      const uint64_t points = kovfault::for_each_fault_point(kind, [&](const kovfault::ArmFn& arm, uint64_t k) {
        kovfault::fresh_start(card);
        const Road r = run_road(arm);
        if (const kovmem::FaultHit* hit = kovfault::last_hit()) expect_road(base, r, *hit, k);
      });
      std::printf("viewer road, %s card, %s: %llu fault points\n", card.name.c_str(), kind.name,
                  static_cast<unsigned long long>(points));
      total += points;
      EXPECT_GT(points, 0u);
    }
    // A read whose first byte arrives flipped (magic words, signature, record
    // names): no particular answer, but the road still ends, writes nothing
    // and closes what it opened.
    const kovfault::FaultKind corrupt{"read corrupted", kovmem::Op::kRead, kovmem::Effect::kCorrupt};
    const uint64_t points = kovfault::for_each_fault_point(corrupt, [&](const kovfault::ArmFn& arm, uint64_t) {
      kovfault::fresh_start(card);
      const Road r = run_road(arm);
      EXPECT_EQ(kovmem::counters().writes, 0u);
      EXPECT_EQ(kovmem::open_handles(), 0u);
      EXPECT_LE(r.calls, kFrameBound);
    });
    std::printf("viewer road, %s card, read corrupted: %llu fault points\n", card.name.c_str(),
                static_cast<unsigned long long>(points));
    total += points;
  }
  std::printf("viewer road: %llu fault points in all\n", static_cast<unsigned long long>(total));
}

}  // namespace
