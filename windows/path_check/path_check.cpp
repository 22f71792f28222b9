// Unit checks of the Win32 backend, run under Windows (or Wine):
//  - the device path built from a drive number (signed 8-bit in the path);
//  - drives 128..255 open nothing;
//  - with a test build whose path format names image files: open, positioned
//    reads and writes past 4 GiB, the end of the file, read-only mode.
// The shipped format names physical drives, which are never opened here.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "io/platform.h"
#include "io/win32_device_path.h"

namespace {

int g_failures = 0;

void check(bool ok, const char* what) {
  std::printf("%s %s\n", ok ? "ok    " : "FAILED", what);
  if (!ok) ++g_failures;
}

void path_building() {
  using kov::platform::build_device_path;
  using kov::platform::kPhysicalDrivePathFormat;
  struct Case {
    uint8_t drive;
    const char* path;
  };
  static const Case cases[] = {
      {3, "\\\\.\\PhysicalDrive3"},     {0, "\\\\.\\PhysicalDrive0"},
      {127, "\\\\.\\PhysicalDrive127"}, {128, "\\\\.\\PhysicalDrive-128"},
      {200, "\\\\.\\PhysicalDrive-56"}, {255, "\\\\.\\PhysicalDrive-1"},
  };
  for (const Case& c : cases) {
    char out[64];
    char what[96];
    bool built = build_device_path(out, sizeof out, kPhysicalDrivePathFormat, c.drive);
    std::snprintf(what, sizeof what, "drive %u -> %s", c.drive, c.path);
    check(built && std::strcmp(out, c.path) == 0, what);
  }
  char tiny[8];
  check(!build_device_path(tiny, sizeof tiny, kPhysicalDrivePathFormat, 3),
        "a path that does not fit is refused");
  check(std::strcmp(kPhysicalDrivePathFormat, "\\\\.\\PhysicalDrive%d") == 0,
        "the shipped format is \\\\.\\PhysicalDrive%d");
}

void negative_drives_open_nothing() {
  for (int d : {128, 200, 255}) {
    char what[64];
    std::snprintf(what, sizeof what, "drive %d opens nothing", d);
    check(kov::platform::open_drive(static_cast<uint8_t>(d)) == nullptr, what);
  }
}

// Only in a build whose format names files: drive 100 is a scratch file.
void image_file_transfers() {
  const char* format = kov::platform::device_path_format();
  if (std::strcmp(format, kov::platform::kPhysicalDrivePathFormat) == 0) {
    std::printf("(shipped device path format: no image-file checks)\n");
    return;
  }
  char path[MAX_PATH];
  kov::platform::build_device_path(path, sizeof path, format, 100);
  HANDLE f = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  check(f != INVALID_HANDLE_VALUE, "scratch image created");
  if (f == INVALID_HANDLE_VALUE) return;
  CloseHandle(f);

  using namespace kov::platform;
  Device dev = open_drive(100);
  check(dev != nullptr, "image file opens as drive 100");
  if (dev) {
    const uint64_t beyond = (5ull << 30) / 512;  // 5 GiB: the high part of the position is 1
    char sector[512], back[1024];
    for (int i = 0; i < 512; ++i) sector[i] = static_cast<char>(i * 7 + 1);
    check(write_sectors(dev, beyond, sector, 1) == 512, "write of one sector at 5 GiB");
    check(write_sectors(dev, 8, sector, 1) == 512, "write of one sector at 4096");
    std::memset(back, 0, sizeof back);
    check(read_sectors(dev, beyond, back, 1) == 512 && std::memcmp(back, sector, 512) == 0,
          "read back at 5 GiB");
    std::memset(back, 0, sizeof back);
    check(read_sectors(dev, 8, back, 1) == 512 && std::memcmp(back, sector, 512) == 0,
          "read back at 4096 (low part only)");
    check(read_sectors(dev, beyond, back, 2) == 512, "a read past the end is short");
    check(last_failure() == Failure::kShortRead, "a short read says so");
    check(read_sectors(dev, 1ull << 32, back, 1) == 0, "a read far past the end gives 0");
    check(last_failure() == Failure::kPastTheEnd, "a read past the end says so");
    check(read_sectors(dev, 0, back, 0) == 0, "a read of 0 sectors gives 0");
    // After this read the file pointer stands at 4608, inside the file; a
    // position the system refuses must not read from there instead.
    check(read_sectors(dev, 8, back, 1) == 512, "read at 4096 again");
    check(last_failure() == Failure::kNone, "a whole read keeps no failure");
    check(read_sectors(dev, 1ull << 54, back, 1) == 0, "a refused position reads nothing");
    check(write_sectors(dev, 1ull << 54, sector, 1) == 0, "a refused position writes nothing");
    std::memset(back, 0xAA, sizeof back);
    check(read_sectors(dev, 9, back, 1) == 512 && back[0] == 0 && back[511] == 0,
          "the sector after 4096 is still empty");
    close_drive(dev);
  }
  set_read_only(true);
  dev = open_drive(100);
  check(dev != nullptr, "read-only open");
  if (dev) {
    char b[512] = {};
    check(write_sectors(dev, 0, b, 1) == 0, "read-only mode writes nothing");
    check(last_failure() == Failure::kPermissionDenied, "a write in read-only mode is refused");
    check(read_sectors(dev, 8, b, 1) == 512, "read-only mode reads");
    close_drive(dev);
  }
  DeleteFileA(path);
  check(open_drive(100) == nullptr && last_failure() == Failure::kNoSuchDrive,
        "a missing image file is no such drive");
  set_read_only(false);
  check(!map_drive(1, "x"), "Windows has no drive mapping");
}

}  // namespace

int main() {
  path_building();
  negative_drives_open_nothing();
  image_file_transfers();
  std::printf("%s\n", g_failures ? "path check: FAILED" : "path check: ok");
  return g_failures ? 1 : 0;
}
