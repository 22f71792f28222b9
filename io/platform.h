// The one narrow interface between the library's logic and the operating
// system: open a physical drive by number, positioned reads and writes of
// byte runs, close, sleep, and the console line of the stream readers.
// One backend per platform (posix_device.cpp, win32_device.cpp); tests may
// link a backend of their own instead. Nothing else in the library includes
// an operating-system header.
#pragma once
#include <cstdint>

namespace kov::platform {

using Device = void*;  // null means "not open"

// Opens physical drive `drive` (0..255; 128..255 never name a drive) for
// reading and writing, or read-only in read-only mode. Null on failure.
Device open_drive(uint8_t drive);
void close_drive(Device dev);

// Transfer `length` bytes at byte position `position`. Return the number of
// bytes transferred; 0 on failure, fewer than asked at the end of the device.
uint32_t read_at(Device dev, uint64_t position, void* buffer, uint32_t length);
uint32_t write_at(Device dev, uint64_t position, const void* buffer, uint32_t length);

// Size of the open drive in bytes; 0 when the system does not tell.
uint64_t device_bytes(Device dev);

void sleep_ms(uint32_t ms);

// One diagnostic line, already formatted (it carries its own newline).
void console_line(const char* text);

// Tools only. Map drive n to a path (null removes the mapping); returns false
// where the platform has no such mapping.
bool map_drive(uint8_t drive, const char* path);
void set_read_only(bool on);

}  // namespace kov::platform
