// A sector source over an image file (or a block device node), through the
// standard library only. Used by tests, benchmarks and tools that read a card
// image without going through a mapped drive.
#pragma once
#include <fstream>
#include <string>

#include "io/sector_source.h"

namespace kov::recovery {

class ImageReader {
 public:
  explicit ImageReader(const std::string& path);
  bool is_open() const { return file_.is_open(); }
  // The source to hand to the recovery; valid as long as this object lives.
  SectorSource reader();

 private:
  static uint32_t read_thunk(void* context, uint64_t sector, void* buffer, uint32_t count);
  std::ifstream file_;
};

}  // namespace kov::recovery
