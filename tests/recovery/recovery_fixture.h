// Shared pieces of the recovery tests: small simulator cards, a format, a
// reader that records every request, and the simulator's record turned into
// what the recovery should give back.
#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "recovery/image_reader.h"
#include "recovery/recover.h"
#include "sim/card_sim.h"

namespace kovtest {

// Small rings, so that a few files wrap them.
kovsim::CardOptions small_rings();

// Formats the card as the library does.
void format_card(kovsim::CardImage& card);
// The library's format, on drive 1 mapped to the image.
void library_format(const std::string& image);

// Reads through an image reader and remembers every request.
struct LoggingReader {
  explicit LoggingReader(const std::string& path) : image(path) {}
  kov::SectorSource reader();
  kov::recovery::ImageReader image;
  struct Request {
    uint64_t sector;
    uint32_t count;
  };
  std::vector<Request> requests;
  std::set<uint64_t> failing;  // sectors whose requests fail
};

struct Recovered {
  kov::recovery::RingRecovery ring;
  std::vector<LoggingReader::Request> requests;
};
Recovered recover(const std::string& image, uint32_t type,
                  const std::set<uint64_t>& failing = {});

// The pass read the ring partition exactly once, in order, in requests of
// `request` sectors (the last one may be shorter), and read nothing else but
// the partition table and the type's file table.
void expect_single_pass(const Recovered& r, uint32_t type, uint32_t request = 8192);

struct Packet {
  uint8_t channel, kind, sub_kind;
  uint32_t stamp;
  std::vector<uint8_t> payload;
  bool operator==(const Packet&) const = default;
};
std::vector<Packet> recovered_packets(const std::string& image, const Recovered& r,
                                      const kov::recovery::Recording& rec);

// What survives of a written file: its blocks that were neither overwritten
// nor lost at the ring's start to a format.
struct Expected {
  const kovsim::WrittenFile* file;
  std::vector<uint32_t> sectors;
  std::vector<Packet> packets;
  bool all_blocks;
};
std::vector<Expected> expected_files(const kovsim::CardImage& card, uint32_t type,
                                     bool formatted);

const kov::recovery::Recording* find_recording(const Recovered& r, uint32_t file_no,
                                               uint32_t magic);

}  // namespace kovtest
