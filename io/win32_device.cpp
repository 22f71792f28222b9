// Win32 backend: a physical drive is "\\.\PhysicalDrive<n>" (or the test
// build's image-file path, see win32_device_path.h), reached with the plain
// kernel calls: CreateFileA, SetFilePointer, ReadFile, WriteFile, CloseHandle.
// Transfers are synchronous and unbuffered by us; every read goes to the
// device. Opening a physical drive needs administrator rights.
#include <windows.h>
#include <winioctl.h>

#include <cstdio>
#include <cstring>

#include "io/platform.h"
#include "io/win32_device_path.h"

namespace kov::platform {
namespace {

bool g_read_only = false;
constexpr uint32_t kSectorBytes = 512;

// Positions the device at a 64-bit byte offset: low part as the distance,
// high part through the distance-high pointer. A position the system refuses
// (2^63 and above reads as negative) leaves the file pointer where the last
// transfer ended; transferring there would touch the wrong sectors, so the
// caller transfers nothing instead.
bool seek_to(HANDLE h, uint64_t position) {
  LONG high = static_cast<LONG>(position >> 32);
  SetLastError(NO_ERROR);
  DWORD low = SetFilePointer(h, static_cast<LONG>(position & 0xFFFFFFFFu), &high, FILE_BEGIN);
  return !(low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR);
}

// The system's reason for a failed open or transfer, in our terms.
void note_system_failure(const char* path, bool opening) {
  const DWORD err = GetLastError();
  Failure f = Failure::kIoError;
  if (opening && (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND ||
                  err == ERROR_INVALID_NAME))
    f = Failure::kNoSuchDrive;
  if (err == ERROR_ACCESS_DENIED || err == ERROR_WRITE_PROTECT || err == ERROR_SHARING_VIOLATION)
    f = Failure::kPermissionDenied;
  char text[48];
  std::snprintf(text, sizeof text, "system error %lu", static_cast<unsigned long>(err));
  note_failure(f, path, static_cast<int>(err), text);
}

}  // namespace

// The device handle is the system's own handle of the drive, as the viewer
// expects.
Device open_drive(uint8_t drive) {
  char path[MAX_PATH];
  if (!build_device_path(path, sizeof path, device_path_format(), drive)) {
    note_failure(Failure::kNoSuchDrive, nullptr);
    return nullptr;
  }
  DWORD access = g_read_only ? GENERIC_READ : (GENERIC_READ | GENERIC_WRITE);
  HANDLE h = CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    note_system_failure(path, true);
    return nullptr;
  }
  note_success();
  return h;
}

void close_drive(Device dev) {
  if (dev) CloseHandle(static_cast<HANDLE>(dev));
}

// A handle does not tell the path it was opened as; failures on it name none.
uint32_t read_sectors(Device dev, uint64_t first_sector, void* buffer, uint32_t count) {
  if (!dev) return 0;
  HANDLE h = static_cast<HANDLE>(dev);
  const uint32_t length = count * kSectorBytes;
  if (!seek_to(h, first_sector * kSectorBytes)) {
    note_system_failure(nullptr, false);
    return 0;
  }
  DWORD done = 0;
  if (!ReadFile(h, buffer, length, &done, nullptr)) {
    note_system_failure(nullptr, false);
    return 0;
  }
  if (done < length && count != 0)
    note_failure(done == 0 ? Failure::kPastTheEnd : Failure::kShortRead, nullptr);
  else
    note_success();
  return done;
}

uint32_t write_sectors(Device dev, uint64_t first_sector, const void* buffer, uint32_t count) {
  if (!dev) return 0;
  if (g_read_only) {
    note_failure(Failure::kPermissionDenied, nullptr, 0, "read-only mode");
    return 0;
  }
  HANDLE h = static_cast<HANDLE>(dev);
  const uint32_t length = count * kSectorBytes;
  if (!seek_to(h, first_sector * kSectorBytes)) {
    note_system_failure(nullptr, false);
    return 0;
  }
  DWORD done = 0;
  if (!WriteFile(h, buffer, length, &done, nullptr)) {
    note_system_failure(nullptr, false);
    return 0;
  }
  if (done < length && count != 0)
    note_failure(done == 0 ? Failure::kPastTheEnd : Failure::kShortRead, nullptr);
  else
    note_success();
  return done;
}

// Physical drives tell their length through the disk control code; image
// files through their file size.
uint64_t device_bytes(Device dev) {
  if (!dev) return 0;
  HANDLE h = static_cast<HANDLE>(dev);
  GET_LENGTH_INFORMATION info{};
  DWORD got = 0;
  if (DeviceIoControl(h, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &info, sizeof info, &got, nullptr))
    return static_cast<uint64_t>(info.Length.QuadPart);
  LARGE_INTEGER size{};
  if (GetFileSizeEx(h, &size)) return static_cast<uint64_t>(size.QuadPart);
  return 0;
}

// An image file is known by its size and time of last write; a physical
// drive by the length the disk driver has for it (0 once the medium is
// gone).
uint64_t medium_stamp(Device dev) {
  if (!dev) return 0;
  HANDLE h = static_cast<HANDLE>(dev);
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(h, &info)) {
    const uint64_t size = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    const uint64_t written =
        (uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) | info.ftLastWriteTime.dwLowDateTime;
    return ((size * 1099511628211ull) ^ written) | 1;
  }
  const uint64_t bytes = device_bytes(dev);
  return bytes ? bytes | 1 : 0;
}

void sleep_ms(uint32_t ms) { Sleep(ms); }

// The stream readers' diagnostics go to the process's console; a process
// without one (a GUI viewer, a redirected run) simply loses them.
void console_line(const char* text) {
  HANDLE con = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (con == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(con, text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
  CloseHandle(con);
}

// Windows names its drives itself; there is nothing to map.
bool map_drive(uint8_t, const char*) { return false; }
// Hole information is not asked of Windows: every sector may hold data.
uint64_t data_at_or_below(Device, uint64_t sector) { return sector; }

bool map_drive_source(uint8_t, const SectorSource&, uint64_t) { return false; }
bool map_drive_holes(uint8_t, DataBelowFn) { return false; }

const char* drive_path(uint8_t drive) {
  static char path[MAX_PATH];
  if (!build_device_path(path, sizeof path, device_path_format(), drive)) path[0] = 0;
  return path;
}

void set_read_only(bool on) { g_read_only = on; }

}  // namespace kov::platform
