// The caller's questions about the loaded catalogues.
#pragma once
#include <cstdint>

#include "logic/catalogue/catalogue_load.h"
#include "logic/discovery/bounds.h"
#include "logic/discovery/card_identity.h"

namespace kov {

// KOV_Get_File_List (durations null) and KOV_Get_File_List_tt.
int32_t get_file_list(const Catalogues& cats, uint8_t type, int32_t count, char* names,
                      uint32_t* numbers, uint32_t* sizes, uint32_t* durations);
int32_t get_file_index_info(const Catalogues& cats, uint8_t type, int32_t index, uint8_t* record);
// Searches the card's file table backward from the newest block's file
// number (`summary` of the four ring types bounds it).
int32_t get_file_info(const CardIdentity& card, const TypeSummary* summary, uint8_t type,
                      const char* name, uint8_t* record);
// Stores the start sector found into *start_sector (the playback's start).
uint32_t get_pb_pos(const Catalogues& cats, uint32_t* start_sector, uint8_t type, const char* name);
int32_t get_file_flag(const Catalogues& cats, uint8_t* e, uint8_t* r, uint8_t* p, uint8_t* m);
int32_t get_partition_size(const RingPartitions& parts, uint32_t* s0, uint32_t* s1, uint32_t* s2,
                           uint32_t* s3, uint32_t* s4);

}  // namespace kov
