// A card image file that stays sparse: only sectors that hold data are
// written, and the image remembers which ones do, so that writing zeros over
// an old sector really clears it while zeros over a hole cost nothing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace kovsim {

class SparseImage {
 public:
  SparseImage() = default;
  ~SparseImage();
  SparseImage(const SparseImage&) = delete;
  SparseImage& operator=(const SparseImage&) = delete;

  // Creates or truncates the file at `path` and sizes it to `bytes` (a hole).
  // With `replace` false an existing file (or link) is never opened: the call
  // throws instead.
  void create(const std::string& path, uint64_t bytes, bool replace = true);

  // Writes `bytes` bytes from the start of `sector`; a partial last sector is
  // padded with zeros. All-zero sectors are only written where data was.
  void write(uint64_t sector, const uint8_t* data, size_t bytes);
  // Reads `bytes` bytes from the start of `sector`; holes and the space past
  // the end of the file read as zeros.
  void read(uint64_t sector, uint8_t* out, size_t bytes) const;
  // Makes `count` sectors from `sector` on read as zeros, writing only those
  // that hold data.
  void zero(uint64_t sector, uint64_t count) { clear_run(sector, sector + count); }
  void truncate(uint64_t bytes);
  void flush();

  bool holds_data(uint64_t sector) const;

 private:
  void write_run(uint64_t sector, const uint8_t* data, uint64_t sectors);
  void clear_run(uint64_t first, uint64_t end);
  void mark(uint64_t first, uint64_t end);
  void unmark(uint64_t first, uint64_t end);

  int fd_ = -1;
  std::string path_;
  std::map<uint64_t, uint64_t> data_runs_;  // first sector -> one past the last
};

}  // namespace kovsim
