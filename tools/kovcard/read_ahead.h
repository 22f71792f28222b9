// A card read ahead of its reader, on a thread of its own.
//
// export --all hashes and writes each stretch it reads before it asks for
// the next one; read on one thread, the card reader would idle meanwhile.
// ReadAhead sits under the export's read-ahead window (RingStream): behind
// every read it answers it keeps the next stretch, in reads of up to 4 MiB
// one after the other, being read by a second thread, as far as the reader
// allows (reach()); the reader's next request is then answered from memory
// while the card goes on reading.
//
// What a read returns never depends on the reading ahead: a request is
// answered from what was read ahead only when every sector of it came back
// from successful reads ahead; any other request (outside what is held,
// or touching a read ahead that failed or came back short) is read from the
// card as it is, after the reads ahead have stopped, and gets that read's
// result. The card holds the same bytes either way. No read ahead starts
// inside a stretch whose read failed, so a damaged stretch is read the way it
// was read without reading ahead.
//
// The library makes one call at a time across all threads, so while a read
// ahead runs nothing else may use the card: quiet() waits for it, and every
// other use of the card while a ReadAhead lives comes after quiet(). The
// requests of this class never overlap each other either: the caller's own
// reads wait for the thread.
//
// Memory: two buffers of kReadAheadSectors (4 MiB each), taken at the first
// read ahead; one thread.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "io/sector_source.h"

namespace kovcard {

inline constexpr uint32_t kReadAheadSectors = 8192;  // 4 MiB

class ReadAhead {
 public:
  // `under` must outlive this object; it is read from this object's thread
  // too (never at the same time as from the caller's).
  explicit ReadAhead(const kov::SectorSource& under);
  ~ReadAhead();  // waits for the read in flight
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // Reads ahead go no further than sector `end` (exclusive) from now on:
  // the reader will read up to there unless what it reads tells it to stop.
  void reach(uint64_t end);
  // The sectors, read through this object; valid while it lives.
  kov::SectorSource source();
  // Waits until no read ahead is in flight and none starts before the next
  // read through source(): the caller may then use the card another way.
  void quiet();

 private:
  enum class State { kFree, kQueued, kReading, kRead, kFailed };
  struct Chunk {
    uint64_t first = 0;
    uint32_t sectors = 0;
    State state = State::kFree;
    std::unique_ptr<uint8_t[]> data;
    uint64_t end() const { return first + sectors; }
  };

  static uint32_t read_fn(void* self, uint64_t first, void* buffer, uint32_t count);
  uint32_t read(uint64_t first, void* buffer, uint32_t count);
  // The held chunks in sector order (null where none).
  Chunk* front();
  Chunk* back();
  bool covered(uint64_t first, uint64_t end);
  bool settled(uint64_t first, uint64_t end);
  // Stops the reads ahead (queued ones are dropped, the one in flight is
  // waited for); keeps what was read when `keep`.
  void stop_reading(std::unique_lock<std::mutex>& lock, bool keep);
  // Drops what lies before `at` and queues reads from behind what is held
  // (or from `at`) up to the reach.
  void top_up(uint64_t at);
  void run();

  kov::SectorSource under_;
  std::mutex mutex_;
  std::condition_variable changed_;
  Chunk chunks_[2];
  uint64_t reach_ = 0;
  uint64_t failed_first_ = 0, failed_end_ = 0;  // the last stretch whose read failed
  bool ending_ = false;
  std::thread thread_;
};

}  // namespace kovcard
