/*
 * Reads and writes a sparse disk image by sector and tracks in data_runs_, as disjoint half-open
 * runs [first, end), which sectors hold something other than zeros. A write is split into zero and
 * non-zero stretches: write_run stores the one kind and marks it, clear_run puts zeros over the
 * marked part of the other and unmarks it. Zeros for a sector that was never written therefore
 * cost no disk write. create has to come first, since reads and writes use the descriptor it
 * opens.
 */
#include "sim/sparse_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "io/sectors.h"

namespace kovsim {
namespace {

constexpr uint64_t kSector = 512;

// The message takes its cause from errno, so call this before anything else can change it.
[[noreturn]] void fail(const std::string& what, const std::string& path) {
  throw std::runtime_error("card image " + path + ": " + what + ": " + std::strerror(errno));
}

bool all_zero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

}  // namespace

SparseImage::~SparseImage() {
  if (fd_ >= 0) ::close(fd_);
}

void SparseImage::create(const std::string& path, uint64_t bytes, bool replace) {
  path_ = path;
  // Without replace, O_EXCL makes the open fail when the path already exists, so an existing file
  // is never cut.
  const int how = replace ? O_TRUNC : O_EXCL | O_NOFOLLOW;
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | how, 0644);
  if (fd_ < 0) fail(errno == EEXIST ? "exists" : "cannot create", path);
  if (::ftruncate(fd_, static_cast<off_t>(bytes)) != 0) fail("cannot size", path);
}

void SparseImage::write(uint64_t sector, const uint8_t* data, size_t bytes) {
  const uint64_t whole = bytes / kSector;
  // Runs of sectors that are all zero or all hold something are handled
  // together, so that a big block costs a handful of system calls.
  uint64_t i = 0;
  while (i < whole) {
    const bool zero = all_zero(data + i * kSector, kSector);
    uint64_t j = i + 1;
    while (j < whole && all_zero(data + j * kSector, kSector) == zero) ++j;
    if (zero)
      clear_run(sector + i, sector + j);
    else
      write_run(sector + i, data + i * kSector, j - i);
    i = j;
  }
  // The tail still fills a whole sector: 700 bytes give one full sector, then 188 bytes followed
  // by 324 zeros, which replace whatever that sector held there.
  if (const size_t rest = bytes % kSector) {
    uint8_t last[kSector] = {};
    std::memcpy(last, data + whole * kSector, rest);
    if (all_zero(last, kSector))
      clear_run(sector + whole, sector + whole + 1);
    else
      write_run(sector + whole, last, 1);
  }
}

void SparseImage::write_run(uint64_t sector, const uint8_t* data, uint64_t sectors) {
  uint64_t done = 0, total = sectors * kSector;
  while (done < total) {
    // pwrite may take fewer bytes than asked, so the loop goes on from what was written.
    ssize_t n = ::pwrite(fd_, data + done, total - done, static_cast<off_t>(sector * kSector + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail("write failed", path_);
    done += static_cast<uint64_t>(n);
  }
  mark(sector, sector + sectors);
}

void SparseImage::clear_run(uint64_t first, uint64_t end) {
  // Only the sectors that hold data need clearing; the rest already read as
  // zeros. Each cleared stretch is written with zeros.
  std::vector<std::pair<uint64_t, uint64_t>> held;
  // upper_bound finds the first run starting after `first`; the run before it may still reach into
  // the range, hence the step back.
  auto it = data_runs_.upper_bound(first);
  if (it != data_runs_.begin()) --it;
  for (; it != data_runs_.end() && it->first < end; ++it) {
    uint64_t a = std::max(first, it->first), b = std::min(end, it->second);
    if (a < b) held.emplace_back(a, b);
  }
  static const std::vector<uint8_t> zeros(64 * 1024, 0);
  for (auto [a, b] : held) {
    uint64_t pos = a * kSector, stop = b * kSector;
    while (pos < stop) {
      size_t len = static_cast<size_t>(std::min<uint64_t>(stop - pos, zeros.size()));
      ssize_t n = ::pwrite(fd_, zeros.data(), len, static_cast<off_t>(pos));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) fail("write failed", path_);
      pos += static_cast<uint64_t>(n);
    }
  }
  unmark(first, end);
}

void SparseImage::read(uint64_t sector, uint8_t* out, size_t bytes) const {
  // Zeroed up front so that whatever lies past the file's end reads as zeros.
  std::memset(out, 0, bytes);
  size_t done = 0;
  while (done < bytes) {
    ssize_t n = ::pread(fd_, out + done, bytes - done, static_cast<off_t>(sector * kSector + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("read failed", path_);
    if (n == 0) break;  // past the end: zeros
    done += static_cast<size_t>(n);
  }
}

void SparseImage::truncate(uint64_t bytes) {
  if (::ftruncate(fd_, static_cast<off_t>(bytes)) != 0) fail("cannot truncate", path_);
  // A partly cut sector still holds its first bytes.
  unmark(kov::sectors_for_bytes(bytes), UINT64_MAX);
}

void SparseImage::flush() {
  if (fd_ >= 0) ::fdatasync(fd_);
}

bool SparseImage::holds_data(uint64_t sector) const {
  // As runs never overlap, only the last one starting at or before the sector can hold it.
  auto it = data_runs_.upper_bound(sector);
  if (it == data_runs_.begin()) return false;
  --it;
  return sector < it->second;
}

void SparseImage::mark(uint64_t first, uint64_t end) {
  // Merge with every run that touches [first, end).
  auto it = data_runs_.upper_bound(first);
  if (it != data_runs_.begin()) {
    auto prev = std::prev(it);
    // A run ending exactly at `first` joins too: with [0,4) and [8,12) held, marking [4,8) leaves
    // the single run [0,12).
    if (prev->second >= first) it = prev;
  }
  while (it != data_runs_.end() && it->first <= end) {
    first = std::min(first, it->first);
    end = std::max(end, it->second);
    it = data_runs_.erase(it);
  }
  data_runs_.emplace(first, end);
}

void SparseImage::unmark(uint64_t first, uint64_t end) {
  auto it = data_runs_.upper_bound(first);
  if (it != data_runs_.begin()) --it;
  // Pieces outside the range go back only after the loop, when the old keys are erased: unmarking
  // [12,15) in [10,20) leaves [10,12) and [15,20).
  std::vector<std::pair<uint64_t, uint64_t>> keep;
  while (it != data_runs_.end() && it->first < end) {
    if (it->second <= first) {
      ++it;
      continue;
    }
    if (it->first < first) keep.emplace_back(it->first, first);
    if (it->second > end) keep.emplace_back(end, it->second);
    it = data_runs_.erase(it);
  }
  for (auto [a, b] : keep) data_runs_.emplace(a, b);
}

}  // namespace kovsim
