// Where written bytes go: a file in the output folder, a player's buffer,
// a hash. The MP4 writer needs only write(); moving the MP4's index to the
// front (faststart) also needs to go back and read what was written, which
// only a file can.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>

namespace kovcard {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Writes at the current position; false on failure.
  virtual bool write(const uint8_t* data, size_t size) = 0;
  // Random access: seek to an absolute position, read back what was
  // written. Sinks that cannot return false / -1.
  virtual bool seekable() const { return false; }
  virtual bool seek(int64_t /*position*/) { return false; }
  virtual int64_t read_at(int64_t /*position*/, uint8_t* /*out*/, size_t /*size*/) { return -1; }
  virtual int64_t size() const { return -1; }
};

// A sink that hands each piece of written bytes to a function (returning
// false stops the writer).
class CallbackSink : public ByteSink {
 public:
  explicit CallbackSink(std::function<bool(const uint8_t*, size_t)> fn) : fn_(std::move(fn)) {}
  bool write(const uint8_t* data, size_t size) override { return fn_(data, size); }

 private:
  std::function<bool(const uint8_t*, size_t)> fn_;
};

}  // namespace kovcard
