// The one narrow interface between the library's logic and the operating
// system: open a physical drive by number, read and write runs of 512-byte
// sectors, close, sleep, and the console line of the stream readers.
// One backend per platform (posix_device.cpp, win32_device.cpp); tests may
// link a backend of their own instead (memcard/). Nothing else in the library
// includes an operating-system header.
//
// Every transfer is addressed in sectors: a 64-bit sector number, a count of
// sectors, in that order, as the C interface passes them. Results are in
// bytes, because the end of an image file can cut a sector in two and the
// caller is handed the part that is there.
#pragma once
#include <cstdint>

#include "io/drive_failure.h"
#include "io/sector_source.h"

namespace kov::platform {

using Device = void*;  // null means "not open"

// The drive number goes into a device's name as a signed 8-bit value, so
// numbers 128..255 come out negative (200 gives -56) and name no drive.
inline int drive_name_number(uint8_t drive) { return static_cast<int8_t>(drive); }
inline bool names_a_drive(uint8_t drive) { return drive_name_number(drive) >= 0; }

// Opens physical drive `drive` (0..255; 128..255 never name a drive) for
// reading and writing, or read-only in read-only mode. Null on failure, with
// the reason kept (drive_failure.h).
Device open_drive(uint8_t drive);
void close_drive(Device dev);

// Transfer `count` sectors from sector `first_sector` on. `count` x 512 must
// fit 32 bits (the caller checks). Return the number of bytes transferred: 0
// on failure, fewer than asked at the end of the device; a failure or a short
// transfer keeps its reason.
uint32_t read_sectors(Device dev, uint64_t first_sector, void* buffer, uint32_t count);
uint32_t write_sectors(Device dev, uint64_t first_sector, const void* buffer, uint32_t count);

// Size of the open drive in bytes; 0 when the system does not tell.
uint64_t device_bytes(Device dev);

// The highest sector at or below `sector` that may hold a nonzero byte, for
// a search walking down the card: a hole of a sparse image file reads as
// zeros. kNoDataBelow when only holes lie at and below it; `sector` itself
// when it may hold data or the system does not tell (a card, a device).
uint64_t data_at_or_below(Device dev, uint64_t sector);

// A value that changes when what the open drive holds may have changed
// without the library reading it (the card pulled out or swapped, an image
// file rewritten or cut): a reader that keeps sectors across calls compares
// it before it trusts them. 0 when the drive is gone. Asks the system, never
// the card: it costs no request to the card reader.
uint64_t medium_stamp(Device dev);

void sleep_ms(uint32_t ms);

// One diagnostic line, already formatted (it carries its own newline).
void console_line(const char* text);

// Tools only. Map drive n to a path (null removes the mapping, an empty path
// makes drive n name nothing); returns false where the platform has no such
// mapping.
bool map_drive(uint8_t drive, const char* path);
// Tools only. Map drive n to sectors the program supplies: `size_sectors`
// sectors read through `source` (a null read function removes the mapping).
// Such a drive is never written. Returns false where the platform has no
// such mapping.
bool map_drive_source(uint8_t drive, const SectorSource& source, uint64_t size_sectors);
// Tools only. Gives a drive mapped by map_drive_source() the hole query of
// its sectors (see data_at_or_below; null removes it). False when drive n is
// not such a drive.
bool map_drive_holes(uint8_t drive, DataBelowFn data_below);
// Tools only. The path opening drive n would open now (a mapping, a
// variable, a disk of the system); empty when it names none.
const char* drive_path(uint8_t drive);
void set_read_only(bool on);

}  // namespace kov::platform
