// One slot of a type's file table read from the card: the record whole, or
// a prefix of it, and nothing written where the read delivers nothing.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "api/kov_lib.h"
#include "io/sector_io.h"
#include "logic/catalogue/file_table.h"
#include "records/file_entry.h"
#include "records/layout.h"
#include "sim/card_sim.h"
#include "tests/support/temp_dir.h"

namespace {
using namespace kov::layout;

TEST(FileTable, SlotReadFromTheCard) {
  kovtest::TempDir dir;
  kovsim::CardImage card(dir.file("card.img"));
  const kovsim::WrittenFile& f = card.record(kovsim::kP);
  auto sentinel = kovsim::make_file_entry("T99_99999999_999999", 5, 1,
                                          std::array<uint32_t, 2>{1, 2}.data(),
                                          std::array<uint32_t, 2>{3, 4}.data());
  card.write_file_entry(kovsim::kT4, 9999, sentinel.data());
  ASSERT_EQ(kov_map_drive(1, card.path().c_str()), 1);
  kov::platform::Device dev = kov::open_card_drive(1);
  ASSERT_NE(dev, nullptr);

  kov::FileEntry e{};
  ASSERT_TRUE(kov::read_file_slot(dev, kovsim::kP, f.slot, e.bytes, 388));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(e.bytes)), f.name);
  EXPECT_EQ(kov::entry_start_sector(e), f.start_sector);
  EXPECT_EQ(kov::entry_frame_count(e, 0), f.frames[0]);
  EXPECT_EQ(kov::entry_byte_count(e, 1), f.bytes[1]);
  EXPECT_TRUE(kov::entry_is_valid(e, kovsim::kP));

  // Type 4's last slot, and a prefix read of 52 bytes.
  uint8_t prefix[64];
  std::memset(prefix, 0xEE, sizeof prefix);
  ASSERT_TRUE(kov::read_file_slot(dev, kovsim::kT4, 9999, prefix, 52));
  EXPECT_EQ(std::memcmp(prefix, sentinel.data(), 52), 0);
  EXPECT_EQ(prefix[52], 0xEE);
  kov::close_card_drive(dev);

  // A read that delivers nothing leaves the destination as it was.
  card.truncate(uint64_t{kFileTableBase} * 512);
  dev = kov::open_card_drive(1);
  ASSERT_NE(dev, nullptr);
  kov::FileEntry before;
  std::memset(before.bytes, 0x5A, sizeof before.bytes);
  kov::FileEntry after = before;
  EXPECT_FALSE(kov::read_file_slot(dev, kovsim::kP, f.slot, after.bytes, 388));
  EXPECT_EQ(std::memcmp(before.bytes, after.bytes, sizeof before.bytes), 0);
  kov::close_card_drive(dev);
  kov_map_drive(1, nullptr);
}

}  // namespace
