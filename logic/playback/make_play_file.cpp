#include "logic/playback/make_play_file.h"

#include <cstring>

#include "records/layout.h"
#include "records/file_entry.h"
#include "logic/catalogue/queries.h"

namespace kov {

namespace {

constexpr uint8_t kPlayFileStopped = 2;  // a conversion step may store it to report a stop

// The type of a recording is the first letter of its name; -1 for a name
// that belongs to none of the four recorded types.
int type_of_name(const char* name) {
  if (!name) return -1;
  for (uint32_t t = 0; t < layout::kRingTypeCount; ++t)
    if (name[0] == layout::kTypeLetters[t]) return static_cast<int>(t);
  return -1;
}

// This library writes no files: the conversion of a recording into a file in
// the PC folder is left empty, and its result is not used.
int32_t convert_recording(const char* /*name*/, void* /*arg1*/, void* /*arg2*/) { return 0; }

}  // namespace

int32_t make_play_file(const PlayFileParts& s, const char* name, void* arg1, void* arg2) {
  s.files.play_file_stop = 0;
  const int type = type_of_name(name);
  if (type < 0) return 0;
  // The lookup proves that the card can be read; the record it fills is not
  // needed by the (empty) conversion.
  FileEntry work;
  if (get_file_info(s.card, s.summary, static_cast<uint8_t>(type), name, work.bytes) == 0) return 0;
  convert_recording(name, arg1, arg2);
  return s.files.play_file_stop == kPlayFileStopped ? 2 : 1;
}

int32_t make_avi_file(const PlayFileParts& s, const char* name) {
  uint8_t area1[layout::kFileEntryBytes];
  uint8_t area2[layout::kFileEntryBytes];
  make_play_file(s, name, area1, area2);
  return 0;
}

int32_t stop_make_play_file(PlayFileState& files) {
  files.play_file_stop = 1;
  return 1;
}

// Only the first character is examined; the path is kept as given. A path
// that would not fit with its terminator is refused rather than cut.
int32_t set_pc_folder(PlayFileState& files, const char* path) {
  if (!path || path[0] == ' ') return 0;
  const size_t length = strnlen(path, sizeof files.pc_folder);
  if (length >= sizeof files.pc_folder) return 0;
  std::memset(files.pc_folder, 0, sizeof files.pc_folder);
  std::memcpy(files.pc_folder, path, length);
  return 1;
}

}  // namespace kov
