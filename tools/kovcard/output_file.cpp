/*
 * Gathers small writes in a 256 KiB buffer and sends them to a descriptor that open_output creates
 * relative to the opened folder. Before seek, read_at, size or close touches the descriptor it
 * drains the buffer, so offset, contents and length include what was written so far. A failed
 * write sets failed_, which is not reset, so later calls report failure too. Call close() to learn
 * whether the last bytes arrived, since the destructor closes the descriptor without draining.
 */
#include "tools/kovcard/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/core.h>

#include "tools/kovcard/errors.h"

namespace kovcard {
namespace fs = std::filesystem;

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {
constexpr size_t kBufferBytes = 256 * 1024;

bool write_fd(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    // A write that takes nothing counts as a failure, otherwise the loop could spin on it.
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}
}  // namespace

bool OutputFile::drain() const {
  if (!buffer_.empty() && !write_fd(fd_, buffer_.data(), buffer_.size())) failed_ = true;
  buffer_.clear();
  return !failed_;
}

bool OutputFile::write(const uint8_t* data, size_t size) {
  if (failed_) return false;
  // Draining first keeps the bytes in order: with 200 KiB buffered, a 100 KiB piece drains and is
  // then buffered, while a 300 KiB piece drains and goes straight to the file below.
  if (buffer_.size() + size > kBufferBytes && !drain()) return false;
  if (size >= kBufferBytes) {
    if (!write_fd(fd_, data, size)) failed_ = true;
    return !failed_;
  }
  buffer_.insert(buffer_.end(), data, data + size);
  return true;
}

bool OutputFile::seek(int64_t position) {
  return drain() && ::lseek(fd_, position, SEEK_SET) == position;
}

int64_t OutputFile::read_at(int64_t position, uint8_t* out, size_t size) {
  if (!drain()) return -1;
  for (;;) {
    ssize_t n = ::pread(fd_, out, size, position);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

int64_t OutputFile::size() const {
  struct stat st {};
  return drain() && ::fstat(fd_, &st) == 0 ? st.st_size : -1;
}

bool OutputFile::close() {
  if (fd_ < 0) return false;
  bool ok = drain();
  int fd = fd_;
  // Cleared before the descriptor is closed, so the destructor does not close it again and a
  // second close() returns false.
  fd_ = -1;
  return ::close(fd) == 0 && ok;
}

void make_output_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec)
    throw ToolError(kExitFailure,
                    fmt::format("cannot create folder {}: {}", folder.string(), ec.message()));
}

bool output_exists(const fs::path& folder, const std::string& name) {
  struct stat st {};
  // lstat does not follow links, so a dangling link counts as existing.
  return ::lstat((folder / name).c_str(), &st) == 0;
}

std::unique_ptr<OutputFile> open_output(const fs::path& folder, const std::string& name, bool force) {
  const fs::path path = folder / name;
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0)
    throw ToolError(kExitFailure,
                    fmt::format("cannot open folder {}: {}", folder.string(), std::strerror(errno)));
  // Read and write: the MP4 writer reads back what it wrote to move the
  // index to the front. O_NOFOLLOW: a link in the folder is never written
  // through; with --force an existing file is replaced, not written into.
  int flags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::openat(dir, name.c_str(), flags, 0644);
  if (fd < 0 && errno == EEXIST && force) {
    struct stat st {};
    // A directory is left standing. The second open keeps O_EXCL, so a name taken again after the
    // unlink still ends in EEXIST.
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode) &&
        ::unlinkat(dir, name.c_str(), 0) == 0)
      fd = ::openat(dir, name.c_str(), flags, 0644);
    else
      errno = EEXIST;
  }
  // Saved because closing the folder may change errno.
  int saved = errno;
  ::close(dir);
  if (fd < 0 && saved == EEXIST)
    throw ToolError(kExitOutputExists,
                    fmt::format("{} exists; give --force to overwrite it", path.string()));
  if (fd < 0)
    throw ToolError(kExitFailure, fmt::format("cannot write {}: {}", path.string(), std::strerror(saved)));
  return std::unique_ptr<OutputFile>(new OutputFile(fd, path));
}

}  // namespace kovcard
