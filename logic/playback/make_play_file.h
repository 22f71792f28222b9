// The make-file, PC-folder and file-playback entry points.
#pragma once
#include <cstdint>

#include "logic/discovery/bounds.h"
#include "logic/discovery/card_identity.h"

namespace kov {

inline constexpr char kDefaultPcFolder[] = "C:\\ZozurEdu\\";

// The make-file entry points' part of the state.
struct PlayFileState {
  uint8_t play_file_stop;
  char pc_folder[1024];
};

// The lookup by name that proves the card can be read.
struct PlayFileParts {
  PlayFileState& files;
  const CardIdentity& card;
  const TypeSummary* summary;
};

int32_t make_play_file(const PlayFileParts& s, const char* name, void* arg1, void* arg2);
int32_t make_avi_file(const PlayFileParts& s, const char* name);
int32_t stop_make_play_file(PlayFileState& files);
int32_t set_pc_folder(PlayFileState& files, const char* path);

}  // namespace kov
