/*
 * Each of these calls ignores its arguments, does no work and returns 0.
 */
#include "playback/export_entry.h"

namespace kov {
int32_t make_play_file(const char*, void*, void*) { return 0; }
int32_t make_avi_file(const char*) { return 0; }
int32_t stop_make_play_file() { return 0; }
int32_t set_pc_folder(const char*) { return 0; }
}  // namespace kov
