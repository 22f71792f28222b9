// A seekable sink that keeps what is written in memory, up to a limit, and
// hands it to the sink below in one pass when closed. The MP4 writer moves
// its index to the front by reading back and rewriting everything after it;
// done in memory that costs a copy, and the file below is written once,
// front to back. Past the limit (a recording far longer than the camera's
// usual ones) everything goes to the sink below, which must then be
// seekable itself.
#pragma once
#include <cstdint>
#include <vector>

#include "tools/kovcard/byte_sink.h"

namespace kovcard {

class SpillSink : public ByteSink {
 public:
  SpillSink(ByteSink& below, size_t limit) : below_(below), limit_(limit) {}
  bool write(const uint8_t* data, size_t size) override;
  bool seekable() const override { return true; }
  bool seek(int64_t position) override;
  int64_t read_at(int64_t position, uint8_t* out, size_t size) override;
  int64_t size() const override;
  // Writes what is held to the sink below; false when that fails.
  bool flush();

 private:
  bool spill();
  ByteSink& below_;
  size_t limit_;
  bool spilled_ = false;
  std::vector<uint8_t> bytes_;
  size_t position_ = 0;
};

}  // namespace kovcard
