/*
 * Turns a drive number into the device path to open, using a format fixed at build time.
 */
#include "io/win32_device_path.h"

#include <cstdio>

#include "io/platform.h"

#ifndef KOV_WIN32_DEVICE_PATH_FORMAT
#define KOV_WIN32_DEVICE_PATH_FORMAT "\\\\.\\PhysicalDrive%d"
#endif

namespace kov::platform {

const char* device_path_format() { return KOV_WIN32_DEVICE_PATH_FORMAT; }

bool build_device_path(char* out, size_t size, const char* format, uint8_t drive) {
  if (!out || size == 0) return false;
  const int number = drive_name_number(drive);  // 200 -> -56
  int n = std::snprintf(out, size, format, number);
  // snprintf returns the untruncated length, so n == size already means a cut path.
  return n >= 0 && static_cast<size_t>(n) < size;
}

}  // namespace kov::platform
