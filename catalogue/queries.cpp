/*
 * Each query ignores its arguments and returns 0. Output buffers and counters are left untouched,
 * so a caller finds there only what it stored beforehand.
 */
#include "catalogue/queries.h"

namespace kov {
int32_t get_file_list(uint8_t, int32_t, char*, uint32_t*, uint32_t*, uint32_t*) { return 0; }
int32_t get_file_index_info(uint8_t, int32_t, uint8_t*) { return 0; }
int32_t get_file_info(uint8_t, const char*, uint8_t*) { return 0; }
uint32_t get_pb_pos(uint8_t, const char*) { return 0; }
int32_t get_file_flag(uint8_t*, uint8_t*, uint8_t*, uint8_t*) { return 0; }
int32_t get_partition_size(uint32_t*, uint32_t*, uint32_t*, uint32_t*, uint32_t*) { return 0; }
}  // namespace kov
