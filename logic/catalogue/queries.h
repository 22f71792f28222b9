// The caller's questions about the loaded catalogues.
#pragma once
#include <cstdint>

namespace kov {

// KOV_Get_File_List (durations null) and KOV_Get_File_List_tt.
int32_t get_file_list(uint8_t type, int32_t count, char* names, uint32_t* numbers,
                      uint32_t* sizes, uint32_t* durations);
int32_t get_file_index_info(uint8_t type, int32_t index, uint8_t* record);
int32_t get_file_info(uint8_t type, const char* name, uint8_t* record);
uint32_t get_pb_pos(uint8_t type, const char* name);
int32_t get_file_flag(uint8_t* e, uint8_t* r, uint8_t* p, uint8_t* m);
int32_t get_partition_size(uint32_t* s0, uint32_t* s1, uint32_t* s2, uint32_t* s3, uint32_t* s4);

}  // namespace kov
