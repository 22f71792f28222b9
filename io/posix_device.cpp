// POSIX backend. A "physical drive" is an image file or block device (any
// other kind of file is refused at open):
//  - KOV_DRIVE_<n> (n in decimal) names drive n. When any KOV_DRIVE_ variable
//    is set, a drive without one does not exist.
//  - Without any such variable, drive 0 is the whole disk that holds the root
//    file system and drives 1, 2, ... are the other whole disks in name order.
//  - A mapping made by map_drive() takes precedence over both; so does one
//    made by map_drive_source(), whose sectors the program supplies.
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "io/file_holes.h"
#include "io/platform.h"

extern char** environ;

namespace kov::platform {
namespace {

std::map<int, std::string>& program_mappings() {
  static std::map<int, std::string> m;
  return m;
}

// Drives whose sectors the program supplies itself (a forensic image format,
// a card inside a larger image): they are read through the program's
// function and never opened by us, so never written.
struct SuppliedDrive {
  SectorSource source;
  uint64_t size_sectors = 0;
};
std::map<int, SuppliedDrive>& supplied_drives() {
  static std::map<int, SuppliedDrive> m;
  return m;
}
constexpr const char* kSuppliedPath = "(sectors supplied by the program)";
bool g_read_only = false;

bool any_drive_variable() {
  for (char** e = environ; e && *e; ++e)
    if (std::strncmp(*e, "KOV_DRIVE_", 10) == 0) return true;
  return false;
}

bool is_candidate_disk(const std::string& name) {
  static const char* const excluded[] = {"loop", "ram", "zram", "dm-", "md", "sr"};
  for (const char* p : excluded)
    if (name.rfind(p, 0) == 0) return false;
  static const char* const included[] = {"sd", "mmcblk", "nvme", "vd", "hd", "xvd"};
  for (const char* p : included)
    if (name.rfind(p, 0) == 0) return true;
  return false;
}

// Name (in /sys/block) of the whole disk holding the root file system.
std::string root_disk_name() {
  struct stat st{};
  if (stat("/", &st) != 0) return {};
  char link[64];
  std::snprintf(link, sizeof link, "/sys/dev/block/%u:%u", major(st.st_dev), minor(st.st_dev));
  char target[512];
  ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0) return {};
  target[n] = 0;
  // .../block/<disk>/<partition> or .../block/<disk>
  std::string path(target);
  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string::npos) slash = path.size();
    parts.push_back(path.substr(pos, slash - pos));
    pos = slash + 1;
  }
  for (size_t i = 0; i + 1 < parts.size(); ++i)
    if (parts[i] == "block") return parts[i + 1];
  return {};
}

std::string discovered_drive_path(int drive) {
  std::vector<std::string> disks;
  if (DIR* d = opendir("/sys/block")) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (is_candidate_disk(name)) disks.push_back(name);
    }
    closedir(d);
  }
  std::sort(disks.begin(), disks.end());
  std::string root = root_disk_name();
  if (drive == 0) return root.empty() ? std::string() : "/dev/" + root;
  int n = 0;
  for (const std::string& disk : disks) {
    if (disk == root) continue;
    if (++n == drive) return "/dev/" + disk;
  }
  return {};
}

constexpr uint32_t kSector = 512;

std::string fmt_drive(int drive) { return "drive " + std::to_string(drive); }

std::string resolve_drive_path(int drive) {
  auto& m = program_mappings();
  if (auto it = m.find(drive); it != m.end()) return it->second;
  char var[32];
  std::snprintf(var, sizeof var, "KOV_DRIVE_%d", drive);
  if (const char* v = std::getenv(var)) return v;
  if (!m.empty() || any_drive_variable()) return {};
  return discovered_drive_path(drive);
}

// An open drive: the descriptor and the path it was opened as, which every
// failure on it names.
struct Drive {
  int fd = -1;  // -1: the program supplies the sectors
  std::string path;
  SuppliedDrive supplied;
};

// A read of program-supplied sectors: never past the size the program gave.
uint32_t read_supplied(const Drive& d, uint64_t first_sector, void* buffer, uint32_t count) {
  const uint64_t size = d.supplied.size_sectors;
  if (first_sector >= size) {
    note_failure(Failure::kPastTheEnd, d.path.c_str());
    return 0;
  }
  const uint32_t ask = static_cast<uint32_t>(std::min<uint64_t>(count, size - first_sector));
  const uint32_t want = ask * kSector;
  uint32_t got = d.supplied.source.read(d.supplied.source.context, first_sector, buffer, ask);
  if (got > want) got = want;
  if (got == 0)
    note_failure(Failure::kIoError, d.path.c_str(), 0, "the program's read failed");
  else if (got < count * kSector)
    note_failure(Failure::kShortRead, d.path.c_str());
  else
    note_success();
  return got;
}

Drive* drive_of(Device dev) { return static_cast<Drive*>(dev); }

void note_errno(Failure failure, const std::string& path, int err) {
  note_failure(failure, path.c_str(), err, std::strerror(err));
}

// Only an image file or a block device can hold a card. Anything else is
// refused before it can block the caller: opening a FIFO waits for a writer,
// a terminal or a socket never ends.
bool holds_sectors(const struct stat& st) { return S_ISREG(st.st_mode) || S_ISBLK(st.st_mode); }

// Moves count x 512 bytes from sector `first_sector` on with `step` (a pread
// or a pwrite at a byte offset into the buffer) until all have moved, the
// device ends, or it fails, and notes the outcome. A descriptor that was
// opened read-only refuses a write with EBADF: that is a permission, not the
// device.
template <typename Step>
uint32_t transfer(const Drive& d, uint64_t first_sector, uint32_t count, bool writing, Step step) {
  const uint32_t length = count * kSector;
  const uint64_t position = first_sector * kSector;
  uint32_t done = 0;
  while (done < length) {
    ssize_t n = step(done, length - done, static_cast<off_t>(position + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      const bool refused = writing && err == EBADF;
      note_errno(refused ? Failure::kPermissionDenied : Failure::kIoError, d.path, err);
      return done;
    }
    if (n == 0) {
      note_failure(done == 0 ? Failure::kPastTheEnd : Failure::kShortRead, d.path.c_str());
      return done;
    }
    done += static_cast<uint32_t>(n);
  }
  note_success();
  return done;
}

}  // namespace

Device open_drive(uint8_t drive) {
  const int number = drive_name_number(drive);
  if (auto it = supplied_drives().find(number); it != supplied_drives().end()) {
    note_success();
    return new Drive{-1, kSuppliedPath, it->second};
  }
  std::string path = number < 0 ? std::string() : resolve_drive_path(number);
  if (path.empty()) {
    note_failure(Failure::kNoSuchDrive, fmt_drive(number).c_str());
    return nullptr;
  }
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    int err = errno;
    note_errno(open_failure_of(err), path, err);
    return nullptr;
  }
  if (!holds_sectors(st)) {
    note_failure(Failure::kNotACardDevice, path.c_str());
    return nullptr;
  }
  // O_NONBLOCK: should the path have become a FIFO since the stat, the open
  // returns at once and the check below refuses it.
  int flags = (g_read_only ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  int fd = ::open(path.c_str(), flags);
  if (fd < 0) {
    int err = errno;
    note_errno(open_failure_of(err), path, err);
    return nullptr;
  }
  if (fstat(fd, &st) != 0 || !holds_sectors(st)) {
    ::close(fd);
    note_failure(Failure::kNotACardDevice, path.c_str());
    return nullptr;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // The kernel's own read-ahead stays on for this descriptor. From an image
  // on a disk it fetches the next stretch while the one before is being
  // processed: without it (POSIX_FADV_RANDOM), playback of a cold image took
  // twice as long. On a slow card reader it costs a few MB fetched behind
  // the one-sector header reads, about 0.3 % of an export's time.
  note_success();
  return new Drive{fd, std::move(path), {}};
}

void close_drive(Device dev) {
  if (!dev) return;
  if (drive_of(dev)->fd >= 0) ::close(drive_of(dev)->fd);
  delete drive_of(dev);
}

uint32_t read_sectors(Device dev, uint64_t first_sector, void* buffer, uint32_t count) {
  if (!dev || count == 0) return 0;
  const Drive& d = *drive_of(dev);
  if (d.fd < 0) return read_supplied(d, first_sector, buffer, count);
  auto* out = static_cast<uint8_t*>(buffer);
  auto step = [&](uint32_t at, uint32_t n, off_t offset) {
    return ::pread(d.fd, out + at, n, offset);
  };
  return transfer(d, first_sector, count, /*writing=*/false, step);
}

uint32_t write_sectors(Device dev, uint64_t first_sector, const void* buffer, uint32_t count) {
  if (!dev || count == 0) return 0;
  const Drive& d = *drive_of(dev);
  if (g_read_only || d.fd < 0) {
    note_failure(Failure::kPermissionDenied, d.path.c_str(), 0,
                 d.fd < 0 ? "supplied sectors are read-only" : "read-only mode");
    return 0;
  }
  const auto* in = static_cast<const uint8_t*>(buffer);
  auto step = [&](uint32_t at, uint32_t n, off_t offset) {
    return ::pwrite(d.fd, in + at, n, offset);
  };
  return transfer(d, first_sector, count, /*writing=*/true, step);
}

uint64_t device_bytes(Device dev) {
  if (!dev) return 0;
  if (drive_of(dev)->fd < 0) return drive_of(dev)->supplied.size_sectors * kSector;
  const int fd = drive_of(dev)->fd;
  struct stat st{};
  if (fstat(fd, &st) != 0) return 0;
  if (S_ISBLK(st.st_mode)) {
    uint64_t bytes = 0;
    return ioctl(fd, BLKGETSIZE64, &bytes) == 0 ? bytes : 0;
  }
  return S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
}

uint64_t data_at_or_below(Device dev, uint64_t sector) {
  if (!dev) return sector;
  const Drive& d = *drive_of(dev);
  if (d.fd < 0) return kov::data_at_or_below(d.supplied.source, sector);
  struct stat st{};
  if (fstat(d.fd, &st) != 0 || !S_ISREG(st.st_mode)) return sector;
  return data_sector_at_or_below(d.fd, sector);
}

// An image file is known by its file, size and times of change; a block
// device by its number and the size the kernel has for it (0 once it sees
// the medium gone). Sectors a program supplies never change under us.
uint64_t medium_stamp(Device dev) {
  if (!dev) return 0;
  const Drive* d = drive_of(dev);
  if (d->fd < 0) return d->supplied.size_sectors + 1;
  struct stat st{};
  if (fstat(d->fd, &st) != 0) return 0;
  uint64_t size = static_cast<uint64_t>(st.st_size);
  if (S_ISBLK(st.st_mode) && ioctl(d->fd, BLKGETSIZE64, &size) != 0) return 0;
  if (S_ISBLK(st.st_mode) && size == 0) return 0;
  // FNV-1a over the fields: any change of one changes the stamp.
  const uint64_t fields[] = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                             static_cast<uint64_t>(st.st_rdev), size,
                             static_cast<uint64_t>(st.st_mtim.tv_sec),
                             static_cast<uint64_t>(st.st_mtim.tv_nsec),
                             static_cast<uint64_t>(st.st_ctim.tv_sec),
                             static_cast<uint64_t>(st.st_ctim.tv_nsec)};
  uint64_t h = 14695981039346656037ull;
  for (uint64_t f : fields)
    for (int i = 0; i < 8; ++i) h = (h ^ ((f >> (8 * i)) & 0xFF)) * 1099511628211ull;
  return h | 1;
}

void sleep_ms(uint32_t ms) {
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

void console_line(const char* text) {
  std::fputs(text, stderr);
  std::fflush(stderr);
}

bool map_drive(uint8_t drive, const char* path) {
  const int number = drive_name_number(drive);
  if (number < 0) return false;
  supplied_drives().erase(number);
  if (path)
    program_mappings()[number] = path;
  else
    program_mappings().erase(number);
  return true;
}

bool map_drive_source(uint8_t drive, const SectorSource& source, uint64_t size_sectors) {
  const int number = drive_name_number(drive);
  if (number < 0) return false;
  program_mappings().erase(number);
  if (source.read)
    supplied_drives()[number] = SuppliedDrive{source, size_sectors};
  else
    supplied_drives().erase(number);
  return true;
}

bool map_drive_holes(uint8_t drive, DataBelowFn data_below) {
  auto it = supplied_drives().find(drive_name_number(drive));
  if (it == supplied_drives().end()) return false;
  it->second.source.data_below = data_below;
  return true;
}

const char* drive_path(uint8_t drive) {
  static std::string path;
  const int number = drive_name_number(drive);
  if (supplied_drives().count(number)) return kSuppliedPath;
  path = number < 0 ? std::string() : resolve_drive_path(number);
  return path.c_str();
}

void set_read_only(bool on) { g_read_only = on; }

}  // namespace kov::platform
