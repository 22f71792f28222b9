// The frame reader's read-ahead region: the ring the playback starts in,
// cut at the file starts and at the ring's write position, which discovery
// found behind the newest block. A window never reaches past any of them.
#include <gtest/gtest.h>

#include <memory>

#include "logic/playback/stream_region.h"
#include "logic/stream/read_ahead.h"

namespace {

TEST(PlaybackRegion, WindowsStopAtTheWritePositionOfTheRingPlayed) {
  kov::RingPartitions rings{};
  rings.partition_range[0] = {550000, 559999};
  rings.partition_range[1] = {560000, 569999};
  auto cats = std::make_unique<kov::Catalogues>();  // no file listed
  struct Case {
    const char* what;
    uint32_t type;       // whose summary names the write position
    uint8_t found;       // discovery found its newest block
    uint32_t position;   // the write position
    bool stop;           // the region stops there
    uint32_t window_end; // where a window from 550100 ends
  } cases[] = {
      {"inside the ring", 0, 1, 551000, true, 551000},
      {"not found", 0, 0, 551000, false, 558292},
      {"at the ring's start (nothing to cut)", 0, 1, 550000, false, 558292},
      {"at the ring's last sector", 0, 1, 559999, true, 558292},
      {"past the ring", 0, 1, 570000, false, 558292},
      {"of another ring", 1, 1, 551000, false, 558292},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kov::TypeSummary summary[kov::layout::kRingTypeCount] = {};
    summary[c.type].newest_found = c.found;
    summary[c.type].write_position = c.position;
    kov::BlockCursor pb;
    kov::PlaybackStops stops{};
    kov::set_playback_region(pb, stops, rings, *cats, 550100, summary);
    EXPECT_EQ(550100 + kov::window_sectors(pb.region, 550100, kov::kReadAheadSectors), c.window_end);
    EXPECT_EQ(kov::is_stop(pb.region, c.position), c.stop);
    // Never past the ring's end either.
    EXPECT_EQ(559000 + kov::window_sectors(pb.region, 559000, kov::kReadAheadSectors),
              c.stop && c.position > 559000 ? c.position : 560000u);
  }
  // Without summaries (the library's state not at hand): the ring and the
  // file starts only.
  kov::BlockCursor pb;
  kov::PlaybackStops stops{};
  kov::set_playback_region(pb, stops, rings, *cats, 550100);
  EXPECT_EQ(pb.region.stop_count, 0u);
}

}  // namespace
