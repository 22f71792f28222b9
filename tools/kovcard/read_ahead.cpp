#include "tools/kovcard/read_ahead.h"

#include <algorithm>
#include <cstring>

namespace kovcard {

ReadAhead::ReadAhead(const kov::SectorSource& under) : under_(under) {}

ReadAhead::~ReadAhead() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ReadAhead::reach(uint64_t end) {
  std::lock_guard<std::mutex> lock(mutex_);
  reach_ = end;
}

kov::SectorSource ReadAhead::source() { return kov::SectorSource{this, &ReadAhead::read_fn}; }

uint32_t ReadAhead::read_fn(void* self, uint64_t first, void* buffer, uint32_t count) {
  return static_cast<ReadAhead*>(self)->read(first, buffer, count);
}

ReadAhead::Chunk* ReadAhead::front() {
  for (Chunk& c : chunks_)
    if (c.state != State::kFree) {
      Chunk& other = chunks_[&c == &chunks_[0] ? 1 : 0];
      return other.state != State::kFree && other.first < c.first ? &other : &c;
    }
  return nullptr;
}

ReadAhead::Chunk* ReadAhead::back() {
  Chunk* f = front();
  if (!f) return nullptr;
  Chunk& other = chunks_[f == &chunks_[0] ? 1 : 0];
  return other.state != State::kFree ? &other : f;
}

// The held chunks lie one behind the other (top_up queues each behind the
// last), so one test of both ends says whether they hold [first, end).
bool ReadAhead::covered(uint64_t first, uint64_t end) {
  Chunk* f = front();
  return f && first >= f->first && end <= back()->end();
}

bool ReadAhead::settled(uint64_t first, uint64_t end) {
  for (const Chunk& c : chunks_)
    if (c.state != State::kFree && c.first < end && first < c.end() &&
        (c.state == State::kQueued || c.state == State::kReading))
      return false;
  return true;
}

uint32_t ReadAhead::read(uint64_t first, void* buffer, uint32_t count) {
  std::unique_lock<std::mutex> lock(mutex_);
  const uint64_t end = first + count;
  if (count != 0 && covered(first, end)) {
    changed_.wait(lock, [&] { return settled(first, end); });
    // What to copy, taken while the lock is held: the other thread changes
    // the state of the chunk it reads.
    struct Piece {
      const uint8_t* from;
      uint64_t at, sectors;
    } pieces[2];
    int n = 0;
    bool whole = true;
    for (const Chunk& c : chunks_) {
      if (c.state == State::kFree || c.first >= end || first >= c.end()) continue;
      if (c.state != State::kRead) whole = false;
      const uint64_t lo = std::max(first, c.first), hi = std::min(end, c.end());
      pieces[n++] = {c.data.get() + (lo - c.first) * kov::kSourceSectorBytes, lo - first, hi - lo};
    }
    if (whole) {
      // The chunks copied from are read, and only this thread frees them:
      // the other thread may go on reading meanwhile.
      lock.unlock();
      auto* out = static_cast<uint8_t*>(buffer);
      for (int i = 0; i < n; ++i)
        std::memcpy(out + pieces[i].at * kov::kSourceSectorBytes, pieces[i].from,
                    pieces[i].sectors * kov::kSourceSectorBytes);
      lock.lock();
      top_up(end);
      return count * kov::kSourceSectorBytes;
    }
  }
  // Anything else is read as it is, with nothing else reading.
  stop_reading(lock, false);
  const uint32_t got = kov::read_sectors(under_, first, buffer, count);
  if (count != 0 && got == count * kov::kSourceSectorBytes) {
    top_up(end);
  } else if (count != 0) {
    failed_first_ = first;
    failed_end_ = end;
  }
  return got;
}

void ReadAhead::stop_reading(std::unique_lock<std::mutex>& lock, bool keep) {
  // Queued reads are dropped back to front, so that what stays is still
  // one stretch.
  for (Chunk* c = back(); c && c->state == State::kQueued; c = back()) c->state = State::kFree;
  changed_.wait(lock, [&] {
    return chunks_[0].state != State::kReading && chunks_[1].state != State::kReading;
  });
  for (Chunk& c : chunks_)
    if (!keep || c.state == State::kFailed) c.state = State::kFree;
  // A failed front with a read back was freed above: what stays is one
  // stretch either way.
}

void ReadAhead::top_up(uint64_t at) {
  for (Chunk* f = front();
       f && f->end() <= at && (f->state == State::kRead || f->state == State::kFailed); f = front())
    f->state = State::kFree;
  Chunk* b = back();
  if (b && b->state == State::kFailed) return;  // the caller's reads find it and read as they are
  uint64_t from = b ? b->end() : at;
  bool queued = false;
  for (Chunk& c : chunks_) {
    if (c.state != State::kFree) continue;
    if (from >= reach_ || (from >= failed_first_ && from < failed_end_)) break;
    uint64_t to = std::min<uint64_t>(reach_, from + kReadAheadSectors);
    if (from < failed_first_) to = std::min(to, failed_first_);
    if (!c.data) c.data.reset(new uint8_t[uint64_t{kReadAheadSectors} * kov::kSourceSectorBytes]);
    c.first = from;
    c.sectors = static_cast<uint32_t>(to - from);
    c.state = State::kQueued;
    from = to;
    queued = true;
  }
  if (!queued) return;
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  changed_.notify_all();
}

void ReadAhead::quiet() {
  std::unique_lock<std::mutex> lock(mutex_);
  stop_reading(lock, true);
}

void ReadAhead::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    Chunk* next = nullptr;
    changed_.wait(lock, [&] {
      Chunk* f = front();
      Chunk* b = back();
      next = f && f->state == State::kQueued ? f : b && b->state == State::kQueued ? b : nullptr;
      return ending_ || next;
    });
    if (ending_) return;
    next->state = State::kReading;
    const uint64_t first = next->first;
    const uint32_t sectors = next->sectors;
    uint8_t* data = next->data.get();
    lock.unlock();
    const uint32_t got = kov::read_sectors(under_, first, data, sectors);
    lock.lock();
    if (got == sectors * kov::kSourceSectorBytes) {
      next->state = State::kRead;
    } else {
      next->state = State::kFailed;
      failed_first_ = first;
      failed_end_ = first + sectors;
    }
    changed_.notify_all();
  }
}

}  // namespace kovcard
