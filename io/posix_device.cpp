// POSIX backend. A "physical drive" is an image file or block device:
//  - KOV_DRIVE_<n> (n in decimal) names drive n. When any KOV_DRIVE_ variable
//    is set, a drive without one does not exist.
//  - Without any such variable, drive 0 is the whole disk that holds the root
//    file system and drives 1, 2, ... are the other whole disks in name order.
//  - A mapping made by map_drive() takes precedence over both.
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

#include "io/platform.h"

extern char** environ;

namespace kov::platform {
namespace {

std::map<int, std::string>& program_mappings() {
  static std::map<int, std::string> m;
  return m;
}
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

std::string drive_path(int drive) {
  auto& m = program_mappings();
  if (auto it = m.find(drive); it != m.end()) return it->second;
  char var[32];
  std::snprintf(var, sizeof var, "KOV_DRIVE_%d", drive);
  if (const char* v = std::getenv(var)) return v;
  if (!m.empty() || any_drive_variable()) return {};
  return discovered_drive_path(drive);
}

int fd_of(Device dev) { return static_cast<int>(reinterpret_cast<intptr_t>(dev)) - 1; }

}  // namespace

Device open_drive(uint8_t drive) {
  // The drive number is a signed 8-bit value in the device name: 128..255
  // produce a negative number, which names no drive.
  int number = static_cast<int8_t>(drive);
  if (number < 0) return nullptr;
  std::string path = drive_path(number);
  if (path.empty()) return nullptr;
  int flags = (g_read_only ? O_RDONLY : O_RDWR) | O_CLOEXEC;
  int fd = ::open(path.c_str(), flags);
  if (fd < 0) return nullptr;
  return reinterpret_cast<Device>(static_cast<intptr_t>(fd) + 1);
}

void close_drive(Device dev) {
  if (dev) ::close(fd_of(dev));
}

uint32_t read_at(Device dev, uint64_t position, void* buffer, uint32_t length) {
  if (!dev || length == 0) return 0;
  uint32_t done = 0;
  auto* out = static_cast<uint8_t*>(buffer);
  while (done < length) {
    ssize_t n = ::pread(fd_of(dev), out + done, length - done, static_cast<off_t>(position + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<uint32_t>(n);
  }
  return done;
}

uint32_t write_at(Device dev, uint64_t position, const void* buffer, uint32_t length) {
  if (!dev || length == 0 || g_read_only) return 0;
  uint32_t done = 0;
  const auto* in = static_cast<const uint8_t*>(buffer);
  while (done < length) {
    ssize_t n = ::pwrite(fd_of(dev), in + done, length - done, static_cast<off_t>(position + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<uint32_t>(n);
  }
  return done;
}

uint64_t device_bytes(Device dev) {
  if (!dev) return 0;
  struct stat st{};
  if (fstat(fd_of(dev), &st) != 0) return 0;
  if (S_ISBLK(st.st_mode)) {
    uint64_t bytes = 0;
    return ioctl(fd_of(dev), BLKGETSIZE64, &bytes) == 0 ? bytes : 0;
  }
  return S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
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
  int number = static_cast<int8_t>(drive);
  if (number < 0) return false;
  if (path)
    program_mappings()[number] = path;
  else
    program_mappings().erase(number);
  return true;
}

void set_read_only(bool on) { g_read_only = on; }

}  // namespace kov::platform
