// The parts of the library's state that discovery, the catalogues and the
// format work on, built by a test of its own instead of the library's one
// state: the subsystem's operations called on them directly, as the entry
// points call them on the state.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "api/kov_lib.h"
#include "logic/catalogue/catalogue_load.h"
#include "logic/catalogue/queries.h"
#include "logic/discovery/bounds.h"
#include "logic/discovery/card_identity.h"
#include "logic/discovery/discovery.h"
#include "logic/playback/session.h"
#include "logic/stream/open_file_scan.h"
#include "logic/writes/format.h"
#include "records/layout.h"

namespace kovtest {

using Version = std::array<uint8_t, KOV_VERSION_RECORD_BYTES>;

inline Version filled_version(uint8_t v) {
  Version r;
  r.fill(v);
  return r;
}

// Everything discovery works on, built by the test as loading leaves it:
// no card known, the E ring at its default start, catalogues of their own
// and the playback session, whose buffer is released at the end.
struct OwnDiscovery {
  kov::CardIdentity card{};
  kov::RingPartitions partitions{};
  kov::TypeSummary summary[4];
  kov::ScanCursor scan;
  kov::ChainReaders readers;
  std::unique_ptr<kov::Catalogues> cats = std::make_unique<kov::Catalogues>();
  kov::PlaybackCursor playback;
  kov::ScanTotals totals;

  OwnDiscovery() { partitions.partition_range[0].start = kov::layout::kDefaultERingStart; }
  ~OwnDiscovery() { kov::playback_deinit(playback, readers); }
  kov::DiscoveryParts parts() {
    return {card, summary, {partitions, {scan, readers}}, *cats, playback};
  }
  // check_kov_device with the drive byte `drive` (in and out) and a version
  // buffer filled with 0xEE before the call.
  int32_t check(uint8_t* drive, Version* v) {
    *v = filled_version(0xEE);
    return kov::check_kov_device(parts(), &totals, drive, v->data());
  }
  // Finds the card from no card known; returns the drive byte.
  uint8_t discover() {
    uint8_t drive = 0;
    Version v;
    EXPECT_EQ(check(&drive, &v), 0);
    return drive;
  }
  // The format of the card discovery found, forgetting it in these parts.
  kov::FormatParts format_parts() { return {card, partitions, *cats, playback}; }
  int32_t format() { return kov::format_card(format_parts()); }
  // The four presence flags as get_file_flag hands them out.
  std::vector<uint8_t> flags() const {
    std::vector<uint8_t> f(4, 9);
    EXPECT_EQ(kov::get_file_flag(*cats, &f[0], &f[1], &f[2], &f[3]), 1);
    return f;
  }
  // The type's catalogue loaded from the bounds discovery found; its count.
  int32_t load(uint8_t type) { return kov::load_catalogue(*cats, card, summary, &totals, type); }
  // A record of the type's catalogue.
  std::vector<uint8_t> entry(uint8_t type, int32_t index) const {
    std::vector<uint8_t> r(KOV_FILE_ENTRY_BYTES, 0);
    EXPECT_EQ(kov::get_file_index_info(*cats, type, index, r.data()), 1);
    return r;
  }
};

}  // namespace kovtest
