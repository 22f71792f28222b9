/*
 * Serves calls from a vector until spill() or flush() hands the bytes down; from then on spilled_
 * is set and calls go straight to the sink below. Output that stayed within the limit reaches that
 * sink only through flush(), so it must follow the last write.
 */
#include "tools/kovcard/spill_sink.h"

#include <algorithm>
#include <cstring>

namespace kovcard {

bool SpillSink::spill() {
  // Seekability is asked first, so a sink that cannot seek gets no bytes. The seek afterwards
  // restores the writer's position, which may lie before the end.
  if (!below_.seekable() || !below_.write(bytes_.data(), bytes_.size()) ||
      !below_.seek(static_cast<int64_t>(position_)))
    return false;
  spilled_ = true;
  bytes_ = std::vector<uint8_t>();
  return true;
}

bool SpillSink::write(const uint8_t* data, size_t size) {
  if (spilled_) return below_.write(data, size);
  if (position_ + size > limit_) return spill() && below_.write(data, size);
  const size_t inside = std::min(size, bytes_.size() - position_);
  std::memcpy(bytes_.data() + position_, data, inside);
  bytes_.insert(bytes_.end(), data + inside, data + size);
  position_ += size;
  return true;
}

bool SpillSink::seek(int64_t position) {
  if (spilled_) return below_.seek(position);
  if (position < 0 || static_cast<uint64_t>(position) > bytes_.size()) return false;
  position_ = static_cast<size_t>(position);
  return true;
}

int64_t SpillSink::read_at(int64_t position, uint8_t* out, size_t size) {
  if (spilled_) return below_.read_at(position, out, size);
  if (position < 0 || static_cast<uint64_t>(position) >= bytes_.size()) return 0;
  size_t n = std::min(size, bytes_.size() - static_cast<size_t>(position));
  std::memcpy(out, bytes_.data() + position, n);
  return static_cast<int64_t>(n);
}

int64_t SpillSink::size() const {
  return spilled_ ? below_.size() : static_cast<int64_t>(bytes_.size());
}

bool SpillSink::flush() {
  if (spilled_) return true;
  // Goes down whole from the first byte, whatever position_ is, so the sink below need not be
  // seekable.
  bool ok = below_.write(bytes_.data(), bytes_.size());
  bytes_ = std::vector<uint8_t>();
  spilled_ = true;  // anything after goes straight below
  return ok;
}

}  // namespace kovcard
