// The device path of a physical drive on Windows. The drive number is an
// 8-bit value that goes into the path as a signed decimal, so 128..255 give a
// negative number ("\\.\PhysicalDrive-56" for 200), which names no drive.
//
// The shipped library opens "\\.\PhysicalDrive%d". A test build replaces the
// format (CMake cache option KOV_WIN32_DEVICE_PATH_FORMAT) so that the very
// same calls open image files instead, e.g. "Z:\images\drive%d.img".
#pragma once
#include <cstddef>
#include <cstdint>

namespace kov::platform {

inline constexpr char kPhysicalDrivePathFormat[] = "\\\\.\\PhysicalDrive%d";

// The format this build opens drives with.
const char* device_path_format();

// Writes the path of `drive` built from `format` (one %d) into `out`.
// Returns false when it does not fit.
bool build_device_path(char* out, size_t size, const char* format, uint8_t drive);

}  // namespace kov::platform
