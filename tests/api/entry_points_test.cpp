// The library frame: the null-handle rule of every entry point, a new
// handle's values, and the state as loading leaves it.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/kov_lib.h"
#include "api/library_handle.h"
#include "records/layout.h"
#include "sim/card_sim.h"
#include "api/library_state.h"
#include "tests/support/library_at_load.h"
#include "tests/support/null_handle_calls.h"
#include "tests/support/temp_dir.h"

// Checks a new handle's fields, the process-wide kov::g_state as loading leaves it, and that a
// null handle makes the listed entry points inert. The state tests read g_state directly and
// compare it with literal load-time values; one of them also asks through the C interface. The
// null-handle test instead takes copies of the state and of chosen card sectors, then compares
// both after each call. All tests share the one g_state, so a test that alters it has to put it
// back.
extern "C" char __bss_start[];
// Both symbols come from the linker, which places them around the zero-initialised data. Only
// their addresses mean anything; declaring them as arrays makes the bare name yield that address.
extern "C" char _end[];

namespace {
using namespace kov::layout;

TEST(Handle, CreateGivesScanValuesOfDiscovery) {
  KOV_HANDLE h = KOV_Create();
  ASSERT_NE(h, nullptr);
  const kov::LibraryHandle& lh = *h;
  EXPECT_EQ(lh.scan_type, 255);
  EXPECT_EQ(lh.scan_loaded, 0);
  EXPECT_EQ(lh.scan_loads, 0);
  EXPECT_EQ(lh.channel_bytes[0], 0u);
  EXPECT_EQ(lh.channel_bytes[1], 0u);
  EXPECT_EQ(lh.channel_frames[0], 0u);
  EXPECT_EQ(lh.channel_frames[1], 0u);
  // The first handle is still alive here, so the two pointers must differ. Had it been deleted
  // first, the allocator could hand out the same address again.
  KOV_HANDLE other = KOV_Create();
  EXPECT_NE(other, h);
  KOV_Delete(other);
  KOV_Delete(h);
  KOV_Delete(nullptr);  // does nothing
}

// The state as the program found it before its first test: in a program
// run whole, earlier tests have changed the state itself by the time this
// one runs.
class StateAsLoaded : public ::testing::Environment {
 public:
  void SetUp() override {
    copy_ = std::make_unique<kov::LibraryState>();
    std::memcpy(static_cast<void*>(copy_.get()), &kov::g_state, sizeof kov::g_state);
  }
  static const kov::LibraryState& state() { return *copy_; }

 private:
  static inline std::unique_ptr<kov::LibraryState> copy_;
};
::testing::Environment* const g_state_as_loaded =
    ::testing::AddGlobalTestEnvironment(new StateAsLoaded);

TEST(StateAtLoad, EverythingZeroButTheERingStartAndThePcFolder) {
  // The state, catalogues included, lives in zero-initialised storage.
  const char* at = reinterpret_cast<const char*>(&kov::g_state);
  EXPECT_GE(at, __bss_start);
  EXPECT_LE(at + sizeof kov::g_state, _end);
  EXPECT_GT(sizeof kov::g_state, size_t{9} * 1000 * 1000);

  const kov::LibraryState& s = StateAsLoaded::state();

  EXPECT_EQ(s.card_drive, 0);
  EXPECT_EQ(s.partition_range[0].start, 550000u);
  EXPECT_EQ(s.partition_range[0].end, 0u);
  for (uint32_t t = 1; t < kTypeCount; ++t) {
    EXPECT_EQ(s.partition_range[t].start, 0u);
    EXPECT_EQ(s.partition_range[t].end, 0u);
  }
  EXPECT_STREQ(s.pc_folder, "C:\\ZozurEdu\\");
  EXPECT_EQ(std::string(kov::kDefaultPcFolder), "C:\\ZozurEdu\\");
  // The folder's 1024 bytes: the default, zero-filled.
  std::string folder = "C:\\ZozurEdu\\";
  folder.resize(sizeof s.pc_folder, '\0');
  EXPECT_EQ(std::string(s.pc_folder, sizeof s.pc_folder), folder);

  // Through the interface, on a library put back at load (byte for byte
  // the state as loaded): sizes 0, flags 0, version record zero.
  kovtest::put_library_at_load();
  EXPECT_EQ(std::memcmp(static_cast<const void*>(&kov::g_state), &s, sizeof s), 0);
  KOV_HANDLE h = KOV_Create();
  uint32_t sizes[5];
  std::fill(std::begin(sizes), std::end(sizes), 0xEEEEEEEEu);
  KOV_Get_PartitionSize(h, &sizes[0], &sizes[1], &sizes[2], &sizes[3], &sizes[4]);
  for (uint32_t v : sizes) EXPECT_EQ(v, 0u);
  uint8_t flags[5] = {9, 9, 9, 9, 9};
  KOV_Get_File_Flag(h, &flags[0], &flags[1], &flags[2], &flags[3], &flags[4]);
  for (int t = 0; t < 4; ++t) EXPECT_EQ(flags[t], 0);
  std::array<uint8_t, 44> version;
  version.fill(0xEE);
  KOV_Check_Version(h, version.data());
  EXPECT_EQ(version, (std::array<uint8_t, 44>{}));
  KOV_Delete(h);

  // The rest of the state, byte for byte.
  for (uint32_t t = 0; t < kTypeCount; ++t) EXPECT_EQ(s.partition_size[t], 0u);
  for (uint32_t t = 0; t < kRingTypeCount; ++t) EXPECT_EQ(s.type_present[t], 0);
  EXPECT_EQ(std::memcmp(s.version_record, std::array<uint8_t, 44>{}.data(), 44), 0);
  EXPECT_EQ(s.buffer.bytes, nullptr);
  EXPECT_EQ(s.playback.device, nullptr);
  EXPECT_EQ(s.blocks_loaded, 0);
  EXPECT_EQ(s.playback_start_sector, 0u);
  EXPECT_EQ(s.play_file_stop, 0);
  const uint8_t* cat = reinterpret_cast<const uint8_t*>(s.catalogue);
  EXPECT_TRUE(std::all_of(cat, cat + sizeof s.catalogue, [](uint8_t b) { return b == 0; }));
}

// The state a found card and a caller leave (drive, partitions, PC folder)
// goes back to its values at load.
TEST(StateAtLoad, ResetForLoadRestoresIt) {
  kovtest::put_library_at_load();
  kovtest::TempDir dir;
  kovsim::CardOptions o;
  o.ring_start[0] = 560000;  // an E ring that does not start where it does at load
  kovsim::CardImage card(dir.file("card.img"), o);
  card.record(kovsim::kE, {});
  ASSERT_EQ(kov_map_drive(3, card.path().c_str()), 1);
  KOV_HANDLE h = KOV_Create();
  uint8_t drive = 0;
  std::array<uint8_t, 44> version;
  ASSERT_EQ(KOV_Check_Kov_Device(h, &drive, version.data()), 0);
  ASSERT_EQ(drive, 3);
  ASSERT_EQ(KOV_Set_Pcfolder(h, "D:\\Elsewhere\\"), 1);
  KOV_PB_DeInit(h);  // the state's reset would drop the buffer pointer
  KOV_Delete(h);
  kov_map_drive(3, nullptr);
  ASSERT_EQ(kov::g_state.card_drive, 3);
  ASSERT_EQ(kov::g_state.partition_range[0].start, 560000u);
  ASSERT_NE(kov::g_state.partition_size[2], 0u);
  ASSERT_STREQ(kov::g_state.pc_folder, "D:\\Elsewhere\\");

  kov::reset_library_state_for_load();
  EXPECT_EQ(kov::g_state.partition_range[0].start, 550000u);
  EXPECT_EQ(kov::g_state.partition_size[2], 0u);
  EXPECT_EQ(kov::g_state.card_drive, 0);
  EXPECT_STREQ(kov::g_state.pc_folder, "C:\\ZozurEdu\\");
}

// Every entry point given a null handle returns 0 (or returns at once) and
// changes nothing: not the state, not its output arguments, not the card.
TEST(NullHandle, EveryEntryPointDoesNothing) {
  kovtest::put_library_at_load();  // before discovery
  kovtest::TempDir dir;
  kovsim::CardImage card(dir.file("card.img"));
  card.record(kovsim::kE, {.open = true});
  ASSERT_EQ(kov_map_drive(1, card.path().c_str()), 1);

  // A real device, so that the raw transfers would have something to do.
  KOV_HANDLE owner = KOV_Create();
  KOV_DEVICE dev = KOV_Open(owner, 1);
  ASSERT_NE(dev, nullptr);

  const std::vector<uint64_t> watched = {
      kSignatureSector, kPartitionTableSector, 7,
      index_area_first_sector(0), index_area_first_sector(3),
      file_table_first_sector(0), file_table_first_sector(4),
      kConfigReadSector, kConfigWriteSector, kConfigWriteSector + 3,
      550000, 1150000};
  auto card_now = [&] {
    std::vector<std::array<uint8_t, 512>> v;
    for (uint64_t s : watched) v.push_back(card.read_sector(s));
    return v;
  };
  const auto card_before = card_now();
  std::vector<uint8_t> state_before(sizeof kov::g_state);
  std::memcpy(state_before.data(), &kov::g_state, sizeof kov::g_state);

  // Output arguments, filled with a pattern that must survive.
  std::vector<uint8_t> out(2 * KOV_MAX_PAYLOAD_BYTES, 0xEE);
  // Before discovery: the write would go to a sector of the card's
  // unused start, the playback to the E ring's start at load.
  const std::vector<kovtest::NullHandleCall> calls = kovtest::null_handle_calls(
      {.device = dev,
       .bytes = out.data(),
       .words = reinterpret_cast<uint32_t*>(out.data() + KOV_MAX_PAYLOAD_BYTES),
       .name = "E01_20261222_100001",
       .write_sector = 7,
       .play_start = 550000});
  for (const kovtest::NullHandleCall& call : calls) {
    EXPECT_EQ(call.call(), 0) << call.name;
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == 0xEE; }))
        << call.name << " wrote to an output";
    EXPECT_EQ(std::memcmp(state_before.data(), &kov::g_state, sizeof kov::g_state), 0)
        << call.name << " changed the library state";
    EXPECT_EQ(card_now(), card_before) << call.name << " wrote to the card";
  }
  // The device given to the null-handle KOV_Close is still open.
  std::array<uint8_t, 512> s;
  EXPECT_EQ(KOV_Read(owner, dev, kSignatureSector, 0, s.data(), 1), 512u);
  KOV_Close(owner, dev);
  KOV_Delete(owner);
}

}  // namespace
