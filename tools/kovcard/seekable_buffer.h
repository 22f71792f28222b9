// Where an MP4 is made before it goes to its sink: the muxer moves the
// index to the front (faststart) by going back over what it wrote, which a
// ByteSink cannot do. Held in memory up to a limit, then in a scratch file
// of the output folder (a recording far longer than the camera's usual
// ones); either way the finished bytes then go to the sink in one pass,
// front to back, so whatever watches the sink (a hash) sees the file as it
// stands.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "tools/kovcard/byte_sink.h"
#include "tools/kovcard/output_folder.h"

namespace kovcard {

class SeekableBuffer {
 public:
  using ScratchMaker = std::function<std::unique_ptr<OutputFile>()>;
  // `scratch` may be empty: then the limit is a hard one.
  SeekableBuffer(size_t memory_limit, ScratchMaker scratch)
      : limit_(memory_limit), make_scratch_(std::move(scratch)) {}

  // At the current position; false when it cannot be held.
  bool write(const uint8_t* data, size_t size);
  bool seek(int64_t position);
  // Bytes read at `position` (0 at the end), -1 on failure.
  int64_t read_at(int64_t position, uint8_t* out, size_t size) const;
  int64_t size() const { return static_cast<int64_t>(size_); }
  // Everything held, to `sink`, in order. Throws what the sink throws.
  void copy_to(ByteSink& sink) const;

 private:
  bool spill();
  size_t limit_;
  ScratchMaker make_scratch_;
  std::unique_ptr<OutputFile> scratch_;  // once the memory limit was passed
  std::vector<uint8_t> bytes_;
  size_t position_ = 0, size_ = 0;
};

}  // namespace kovcard
