// The make-file, PC-folder and file-playback entry points.
#pragma once
#include <cstdint>

namespace kov {

int32_t make_play_file(const char* name, void* arg1, void* arg2);
int32_t make_avi_file(const char* name);
int32_t stop_make_play_file();
int32_t set_pc_folder(const char* path);

}  // namespace kov
