// Where written bytes go. Every output kovcard makes (a stream file, an
// MP4, standard output) is a ByteSink; code that produces bytes (the stream
// writer, a muxer's write callback) writes into one without knowing where
// it ends up. A ByteObserver sees the same bytes as they are written, in
// order (e.g. to hash an output while it is made), and hears the name the
// output finally got.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace kovcard {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Writes all `size` bytes or throws ToolError.
  virtual void write(const uint8_t* data, size_t size) = 0;
};

class ByteObserver {
 public:
  virtual ~ByteObserver() = default;
  // The bytes just written, in the order they were written.
  virtual void observe(const uint8_t* data, size_t size) = 0;
  // The output is complete and stands under `name` (relative to its folder).
  virtual void placed(const std::string& name) { (void)name; }
  // Bytes reached the output past the observer (through its descriptor):
  // what was observed is not the whole output.
  virtual void bypassed() {}
};

// Told of every output a folder starts; may hand back an observer for it
// (kept, not owned) or null.
class OutputWatcher {
 public:
  virtual ~OutputWatcher() = default;
  virtual ByteObserver* output_started(const std::string& name) = 0;
};

// Counts what it is given and keeps nothing: for dry runs and fuzzing.
class CountingSink : public ByteSink {
 public:
  void write(const uint8_t*, size_t size) override { bytes_ += size; }
  uint64_t bytes() const { return bytes_; }

 private:
  uint64_t bytes_ = 0;
};

// Hands each piece written to a function (e.g. a player's buffer); the
// function throws to stop the writer.
class CallbackSink : public ByteSink {
 public:
  explicit CallbackSink(std::function<void(const uint8_t*, size_t)> fn) : fn_(std::move(fn)) {}
  void write(const uint8_t* data, size_t size) override { fn_(data, size); }

 private:
  std::function<void(const uint8_t*, size_t)> fn_;
};

}  // namespace kovcard
