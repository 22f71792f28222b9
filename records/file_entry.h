// The 388-byte file record shared by the card's file tables, the in-memory
// catalogue and the records handed to the caller. It is kept as raw bytes:
// whole records are copied out, reserved ranges included, and only the named
// fields below are ever interpreted.
#pragma once
#include <cstdint>
#include <cstring>

#include "records/bytes.h"
#include "records/layout.h"

namespace kov {

struct FileEntry {
  uint8_t bytes[layout::kFileEntryBytes];
};

inline const uint8_t* entry_name(const FileEntry& e) { return e.bytes + layout::kFeNameOffset; }
inline uint32_t entry_start_sector(const FileEntry& e) {
  return load_u32(e.bytes + layout::kFeStartSectorOffset);
}
inline uint8_t entry_frame_rate(const FileEntry& e) { return e.bytes[layout::kFeFrameRateOffset]; }
inline uint16_t entry_frame_count(const FileEntry& e, int channel) {
  return load_u16(e.bytes + layout::kFeFrameCountOffset + 2 * channel);
}
inline uint32_t entry_byte_count(const FileEntry& e, int channel) {
  return load_u32(e.bytes + layout::kFeByteCountOffset + 4 * channel);
}
inline uint32_t entry_slot(const FileEntry& e) { return load_u32(e.bytes + layout::kFeSlotOffset); }

inline void set_entry_frame_count(FileEntry& e, int channel, uint16_t v) {
  store_u16(e.bytes + layout::kFeFrameCountOffset + 2 * channel, v);
}
inline void set_entry_byte_count(FileEntry& e, int channel, uint32_t v) {
  store_u32(e.bytes + layout::kFeByteCountOffset + 4 * channel, v);
}
inline void set_entry_slot(FileEntry& e, uint32_t v) { store_u32(e.bytes + layout::kFeSlotOffset, v); }

// Slot of file-table number n: n mod 10000, n unsigned 32-bit.
inline uint32_t slot_of_number(uint32_t n) { return n % layout::kFileTableSlots; }
// The record of the file whose blocks carry file_no f lies at number f - 1.
inline uint32_t slot_of_file_no(uint32_t f) { return slot_of_number(f - 1u); }

// A record read for type t (0..3) is valid when its name starts with the
// type's letter and has underscores at bytes 3 and 12. Nothing else is tested.
bool entry_is_valid(const uint8_t* record, uint32_t type);
inline bool entry_is_valid(const FileEntry& e, uint32_t type) { return entry_is_valid(e.bytes, type); }

// A file still being recorded: channel-0 frame and byte counts zero while the
// start sector is not.
bool entry_is_open_file(const uint8_t* record);
inline bool entry_is_open_file(const FileEntry& e) { return entry_is_open_file(e.bytes); }

}  // namespace kov
