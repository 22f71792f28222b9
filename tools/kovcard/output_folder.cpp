/*
 * Creates output files under temporary names inside one opened directory and gives them their
 * final names once they are complete. recording_base() yields a unique base name, create() checks
 * and reserves the full name and opens the temporary file, write() fills it and tells the
 * observers, and commit() closes and renames it. A file dropped before commit() is unlinked by its
 * destructor. Each OutputFile uses its folder's descriptor and lists by reference, so the
 * OutputFolder must outlive the files it made.
 */
#include "tools/kovcard/output_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fmt/core.h>

#include "tools/kovcard/errors.h"
#include "tools/kovcard/text.h"

namespace kovcard {
namespace {

// FNV-1a over the raw bytes of a name: a stable tag for names that clean alike.
uint32_t name_hash(const std::string& s) {
  uint32_t h = 2166136261u;
  // Going through unsigned char keeps bytes above 127 from being sign-extended, which would flip
  // the upper bits of the hash. The product wraps modulo 2^32.
  for (unsigned char c : s) h = (h ^ c) * 16777619u;
  return h;
}

std::string errno_text() { return std::strerror(errno); }

// Puts `from` under `to` in `dir` only when `to` is free. rename with
// RENAME_NOREPLACE where the kernel and the file system have it, else a
// hard link (which never replaces either) and the temporary name removed.
// Returns 0, or the errno (EEXIST when `to` is taken).
int place_no_replace(int dir, const std::string& from, const std::string& to) {
  if (::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // These three mean that the flag or the call is not supported here, so the link is tried. Any
  // other error, EEXIST included, is the final answer.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
  // After the link both names lead to the same file, so removing the temporary one leaves the data
  // under the final name.
  if (::linkat(dir, from.c_str(), dir, to.c_str(), 0) != 0) return errno;
  ::unlinkat(dir, from.c_str(), 0);
  return 0;
}

}  // namespace

std::string safe_file_name(const std::string& name) {
  std::string s;
  for (char c : name) {
    // Tested byte by byte against ASCII ranges, whatever the locale: a two-byte UTF-8 letter
    // becomes two underscores.
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_' || c == '.';
    s += ok ? c : '_';
  }
  // Dots are kept above, so "." and ".." would come through unchanged and name directories.
  if (s.empty() || s == "." || s == "..") s = "recording";
  return s;
}

// ---- OutputFile ----

OutputFile::OutputFile(OutputFolder& folder, std::string name, std::string temp, int fd,
                       bool scratch)
    : folder_(folder), scratch_(scratch), name_(std::move(name)), temp_(std::move(temp)), fd_(fd) {}

OutputFile::~OutputFile() { discard(); }

// A negative fd_ marks a file already closed by commit() or by an earlier call; the destructor
// then does nothing, and a placed output stays.
void OutputFile::discard() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  ::unlinkat(folder_.dir_, temp_.c_str(), 0);
}

void OutputFile::observe(ByteObserver* observer) { observers_.push_back(observer); }

int OutputFile::write_fd() const {
  // Told on each call, before the descriptor is handed out. What is written through it is not
  // added to bytes_ either.
  for (ByteObserver* o : observers_) o->bypassed();
  return fd_;
}

void OutputFile::write(const uint8_t* data, size_t size) {
  if (fd_ < 0) throw ToolError(kExitFailure, fmt::format("{}: written after it was closed",
                                                         folder_.shown(name_)));
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd_, data + done, size - done);
    // An interrupted call is repeated, and a short write continues from done, so the loop ends
    // only with the whole block written or an exception.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      throw ToolError(kExitFailure,
                      fmt::format("cannot write {}: {}", folder_.shown(name_), errno_text()));
    done += static_cast<size_t>(n);
  }
  // Reached only when the whole block is in the file: a failed write is neither counted nor shown
  // to observers.
  bytes_ += size;
  for (ByteObserver* o : observers_) o->observe(data, size);
}

bool OutputFile::commit() {
  if (fd_ < 0 || scratch_)
    throw ToolError(kExitFailure, fmt::format("{}: cannot be placed", folder_.shown(name_)));
  // fd_ is cleared first so that the destructor cannot close the descriptor a second time. From
  // here on discard() does nothing, so each failing path below removes the temporary file itself.
  const int fd = fd_;
  fd_ = -1;
  // close() can report a write error that came late, so it is checked before the file gets its
  // final name.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlinkat(folder_.dir_, temp_.c_str(), 0);
    throw ToolError(kExitFailure,
                    fmt::format("cannot write {}: {}", folder_.shown(name_), std::strerror(err)));
  }
  int err = 0;
  if (folder_.existing_ == OnExisting::kReplace) {
    // Replaces the directory entry (a file, a link, a FIFO) and never
    // opens what stood there.
    if (::renameat(folder_.dir_, temp_.c_str(), folder_.dir_, name_.c_str()) != 0) err = errno;
  } else {
    // create() found the name free, but it may have been taken since; the check and the placing
    // must therefore be one step.
    err = place_no_replace(folder_.dir_, temp_, name_);
  }
  if (err != 0) {
    ::unlinkat(folder_.dir_, temp_.c_str(), 0);
    if (err == EEXIST && folder_.existing_ == OnExisting::kSkip) {
      folder_.skipped_.push_back(name_);
      return false;
    }
    if (err == EEXIST)
      throw ToolError(kExitOutputExists, fmt::format("{} appeared while it was written; give "
                                                     "--force to overwrite it",
                                                     folder_.shown(name_)));
    throw ToolError(kExitFailure,
                    fmt::format("cannot put {} in place: {}", folder_.shown(name_), std::strerror(err)));
  }
  folder_.written_.push_back(name_);
  // Observers hear of the placing only once the file stands under its final name; a skipped or
  // failed output never gets here.
  for (ByteObserver* o : observers_) o->placed(name_);
  return true;
}

// ---- OutputFolder ----

OutputFolder::OutputFolder(const std::string& path, OnExisting existing)
    : path_(path), existing_(existing) {
  std::error_code ec;
  // An error here is not fatal by itself: open() below decides, and ec only supplies the better
  // message if that fails.
  std::filesystem::create_directories(path, ec);  // the user's own path
  dir_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir_ < 0) {
    int err = errno;
    // Looked up only to explain the failure, since O_NOFOLLOW refuses a link as the last part of
    // the path.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      throw ToolError(kExitFailure, fmt::format("output folder {} is a symbolic link; give the "
                                                "folder it points to",
                                                shown_path(path)));
    throw ToolError(kExitFailure, fmt::format("cannot open output folder {}: {}", shown_path(path),
                                              ec ? ec.message() : std::strerror(err)));
  }
}

OutputFolder::~OutputFolder() {
  if (dir_ >= 0) ::close(dir_);
}

std::string OutputFolder::shown(const std::string& name) const {
  if (names_alone_) return shown_path(name);
  std::filesystem::path p(path_);
  return shown_path((p / name).string());
}

bool OutputFolder::exists(const std::string& name) const {
  struct stat st {};
  // A dangling link counts as existing, and so does a name that cannot be examined: only ENOENT
  // proves it free.
  return ::fstatat(dir_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

std::unique_ptr<OutputFile> OutputFolder::create(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
    throw ToolError(kExitFailure, fmt::format("not a file name: {}", shown_name(name)));
  // The name stays reserved even if the output is then skipped or dropped, so a second create()
  // with it throws in this run.
  if (!names_.insert(name).second)
    throw ToolError(kExitFailure, fmt::format("{} would be written twice", shown(name)));
  // Settled before any data is written, to spare the work; commit() decides again for a name taken
  // in the meantime.
  if (existing_ != OnExisting::kReplace && exists(name)) {
    if (existing_ == OnExisting::kSkip) {
      skipped_.push_back(name);
      return nullptr;
    }
    throw ToolError(kExitOutputExists,
                    fmt::format("{} exists; give --force to overwrite it or --skip-existing to "
                                "leave it",
                                shown(name)));
  }
  std::unique_ptr<OutputFile> file = open_temp(name, false);
  if (watcher_)
    if (ByteObserver* o = watcher_->output_started(name)) file->observe(o);
  return file;
}

std::unique_ptr<OutputFile> OutputFolder::create_scratch(const std::string& name) {
  return open_temp(name, true);
}

std::unique_ptr<OutputFile> OutputFolder::open_temp(const std::string& name, bool scratch) {
  // A fresh temporary name: O_EXCL never opens anything that stands there.
  for (int attempt = 0; attempt < 100; ++attempt) {
    // For a.mp4 in process 4321 the first name is ".a.mp4.4321-1.part". The counter belongs to the
    // folder and rises with each attempt, so no name is tried twice.
    std::string temp = fmt::format(".{}.{}-{}.part", name, ::getpid(), ++temp_counter_);
    int fd = ::openat(dir_, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0644);
    if (fd >= 0) return std::unique_ptr<OutputFile>(new OutputFile(*this, name, temp, fd, scratch));
    // Only a taken name is worth another attempt; other errors would most likely repeat.
    if (errno != EEXIST)
      throw ToolError(kExitFailure, fmt::format("cannot write in {}: {}", shown_path(path_),
                                                errno_text()));
  }
  throw ToolError(kExitFailure, fmt::format("cannot make a temporary file in {}", shown_path(path_)));
}

std::string OutputFolder::recording_base(const std::string& card_name, uint32_t start_sector) {
  std::string base = safe_file_name(card_name);
  // "Cam 1" becomes "Cam_1~" and eight hex digits, while "Cam1" stays as it is. Cleaning never
  // leaves a '~', so a card's name cannot imitate a suffix.
  if (base != card_name) base += fmt::format("~{:08x}", name_hash(card_name));
  if (bases_.insert(base).second) return base;
  // The same name again (the table may repeat one): the start sector tells
  // the recordings apart, and a count any that share it too.
  std::string again = fmt::format("{}~s{}", base, start_sector);
  // The insert is also the test, so the name returned is already reserved. Three recordings "A" at
  // sector 100 get "A", "A~s100" and "A~s100~2".
  for (uint32_t n = 2; !bases_.insert(again).second; ++n)
    again = fmt::format("{}~s{}~{}", base, start_sector, n);
  return again;
}

}  // namespace kovcard
