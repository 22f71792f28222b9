/*
 * Holds a file that can be rewritten while it is made, first in a vector and, after spill(), in a
 * scratch file. Offsets are the same in both, so position_ and size_ carry over unchanged. write()
 * picks the store, seek() only moves position_, and copy_to() reads everything back from the
 * front.
 */
#include "tools/kovcard/seekable_buffer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tools/kovcard/errors.h"

namespace kovcard {
namespace {

// Goes on after a short write or an interrupted call. A result of 0 counts as failure, since
// repeating it might never end.
bool pwrite_all(int fd, const uint8_t* data, size_t size, int64_t at) {
  while (size > 0) {
    ssize_t n = ::pwrite(fd, data, size, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
    at += n;
  }
  return true;
}

ssize_t pread_some(int fd, uint8_t* out, size_t size, int64_t at) {
  for (;;) {
    ssize_t n = ::pread(fd, out, size, at);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

}  // namespace

bool SeekableBuffer::spill() {
  if (!make_scratch_) return false;
  scratch_ = make_scratch_();
  if (!scratch_ || !pwrite_all(scratch_->fd(), bytes_.data(), size_, 0)) return false;
  bytes_ = std::vector<uint8_t>();
  return true;
}

bool SeekableBuffer::write(const uint8_t* data, size_t size) {
  if (!scratch_ && position_ + size > limit_ && !spill()) return false;
  if (scratch_) {
    if (!pwrite_all(scratch_->fd(), data, size, static_cast<int64_t>(position_))) return false;
  } else {
    // The part before the old end is overwritten, the rest appended: with size_ 10 and position_
    // 8, 5 bytes overwrite 2 and append 3.
    const size_t inside = std::min(size, size_ - position_);
    // An empty buffer has no storage yet: nothing to overwrite.
    if (inside != 0) std::memcpy(bytes_.data() + position_, data, inside);
    bytes_.insert(bytes_.end(), data + inside, data + size);
  }
  position_ += size;
  size_ = std::max(size_, position_);
  return true;
}

bool SeekableBuffer::seek(int64_t position) {
  // No position past the end is accepted, so no gap can arise and size_ - position_ in write()
  // cannot wrap.
  if (position < 0 || static_cast<uint64_t>(position) > size_) return false;
  position_ = static_cast<size_t>(position);
  return true;
}

int64_t SeekableBuffer::read_at(int64_t position, uint8_t* out, size_t size) const {
  if (position < 0) return -1;
  if (static_cast<uint64_t>(position) >= size_) return 0;
  const size_t n = std::min(size, size_ - static_cast<size_t>(position));
  if (scratch_) return pread_some(scratch_->fd(), out, n, position);
  std::memcpy(out, bytes_.data() + position, n);
  return static_cast<int64_t>(n);
}

void SeekableBuffer::copy_to(ByteSink& sink) const {
  if (!scratch_) {
    sink.write(bytes_.data(), size_);
    return;
  }
  std::vector<uint8_t> piece(1 << 20);
  for (size_t at = 0; at < size_;) {
    ssize_t n = pread_some(scratch_->fd(), piece.data(), std::min(piece.size(), size_ - at),
                           static_cast<int64_t>(at));
    // 0 here means the file ended before size_, which is as much a failure as -1.
    if (n <= 0) throw ToolError(kExitFailure, "the MP4's scratch file could not be read back");
    sink.write(piece.data(), static_cast<size_t>(n));
    at += static_cast<size_t>(n);
  }
}

}  // namespace kovcard
