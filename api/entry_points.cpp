// The exported entry points. Each tests its handle, then forwards to the
// operation that does the work, handing it the parts of the library's state
// it works on; none holds logic of its own. Arguments that
// are 8-bit values on the interface arrive in 32-bit words: only the low byte
// counts.
#include <new>
#include <type_traits>

#include "api/kov_lib.h"
#include "api/library_handle.h"
#include "api/library_state.h"
#include "logic/writes/config_block.h"
#include "logic/discovery/discovery.h"
#include "logic/writes/format.h"
#include "io/sector_io.h"
#include "logic/catalogue/catalogue_load.h"
#include "logic/catalogue/queries.h"
#include "io/platform.h"
#include "logic/playback/make_play_file.h"
#include "logic/playback/seek.h"
#include "logic/playback/session.h"
#include "logic/discovery/bounds.h"

using kov::g_state;
using kov::platform::Device;

namespace {
// kov_map_drive_sectors stores the caller's function pointer in a SectorSource without a cast, so
// the C typedef and the library's own type must stay identical. Changing only one of them stops
// the build here.
static_assert(std::is_same_v<kov_read_sectors_fn, kov::ReadSectorsFn>);
using kov::platform::Failure;
// kov_last_error hands out a Failure by plain cast, with no translation table. These checks tie
// each enumerator to its macro in the C header: renumbering either side alone fails to compile
// instead of reporting the wrong reason.
static_assert(static_cast<int>(Failure::kNone) == KOV_ERROR_NONE &&
              static_cast<int>(Failure::kNoSuchDrive) == KOV_ERROR_NO_SUCH_DRIVE &&
              static_cast<int>(Failure::kPermissionDenied) == KOV_ERROR_PERMISSION_DENIED &&
              static_cast<int>(Failure::kNotACardDevice) == KOV_ERROR_NOT_A_CARD_DEVICE &&
              static_cast<int>(Failure::kIoError) == KOV_ERROR_IO &&
              static_cast<int>(Failure::kShortRead) == KOV_ERROR_SHORT_READ &&
              static_cast<int>(Failure::kPastTheEnd) == KOV_ERROR_PAST_THE_END);

// Drops the upper 24 bits without complaint: 0x100 becomes 0 and 0x1FF becomes 255. Callers that
// must refuse large numbers compare with 255 first, as the kov_ functions that take a drive do.
inline uint8_t low_byte(uint32_t v) { return static_cast<uint8_t>(v & 0xFFu); }
}  // namespace

extern "C" {

// The nothrow form turns a failed allocation into a null handle; a plain new would throw through
// the C interface.
KOV_HANDLE KOV_CALL KOV_Create(void) { return new (std::nothrow) KOV_LibraryHandle(); }

// Only a handle from KOV_Create may come here, and only once, because the test recognises null and
// not a handle already released.
void KOV_CALL KOV_Delete(KOV_HANDLE h) {
  if (!h) return;
  delete h;
}

// The handle is only tested, not passed on. The drive number is cut, not refused, so 0x101 opens
// drive 1.
KOV_DEVICE KOV_CALL KOV_Open(KOV_HANDLE h, uint32_t drive) {
  if (!h) return nullptr;
  return kov::open_card_drive(low_byte(drive));
}

void KOV_CALL KOV_Close(KOV_HANDLE h, KOV_DEVICE dev) {
  if (!h) return;
  kov::close_card_drive(static_cast<Device>(dev));
}

uint32_t KOV_CALL KOV_Read(KOV_HANDLE h, KOV_DEVICE dev, uint32_t sector_low, uint32_t sector_high,
                           void* buffer, uint32_t count) {
  if (!h) return 0;
  // The high word is widened before the shift, since shifting a 32-bit value by 32 is undefined in
  // C++. High 1 and low 2 give sector 4294967298.
  uint64_t sector = (static_cast<uint64_t>(sector_high) << 32) | sector_low;
  return kov::read_sectors(static_cast<Device>(dev), sector, buffer, count);
}

uint32_t KOV_CALL KOV_Write(KOV_HANDLE h, KOV_DEVICE dev, uint32_t sector_low,
                            uint32_t sector_high, void* buffer, uint32_t count) {
  if (!h) return 0;
  uint64_t sector = (static_cast<uint64_t>(sector_high) << 32) | sector_low;
  // None of g_state is handed over, so a caller that overwrites the card's tables has to reload
  // the catalogues itself.
  return kov::write_sectors(static_cast<Device>(dev), sector, buffer, count);
}

int32_t KOV_CALL KOV_Check_Kov_Device(KOV_HANDLE h, uint8_t* drive, uint8_t* version_record) {
  if (!h) return 0;
  // The handle goes along because the totals of a recording still open are kept in it, not in
  // g_state. Use the same handle for KOV_Get_File_Cnt afterwards, or that entry lacks its totals.
  return kov::check_kov_device(g_state.discovery_parts(), h, drive, version_record);
}

int32_t KOV_CALL KOV_Check_Version(KOV_HANDLE h, uint8_t* version_record) {
  if (!h) return 0;
  return kov::check_version(g_state, version_record);
}

int32_t KOV_CALL KOV_Format(KOV_HANDLE h) {
  if (!h) return 0;
  return kov::format_card(g_state.format_parts());
}

int32_t KOV_CALL KOV_SetConfig(KOV_HANDLE h, char* data, uint32_t length) {
  if (!h) return 0;
  return kov::set_config(g_state, data, length);
}

int32_t KOV_CALL KOV_Set_Config(KOV_HANDLE h, char* data, uint32_t length) {
  // The null test is left to KOV_SetConfig, so both exported names keep one behaviour.
  return KOV_SetConfig(h, data, length);
}

int32_t KOV_CALL KOV_Get_File_Cnt(KOV_HANDLE h, uint32_t type) {
  if (!h) return 0;
  // g_state is passed once for each part of the state the loader takes. The handle supplies the
  // scan totals measured at discovery.
  return kov::load_catalogue(g_state, g_state, g_state.summary, h, low_byte(type));
}

int32_t KOV_CALL KOV_Get_File_List(KOV_HANDLE h, uint32_t type, int32_t count, char* names,
                                   uint32_t* numbers, uint32_t* sizes) {
  if (!h) return 0;
  // The null stands for the durations; otherwise this is the same listing as KOV_Get_File_List_tt.
  return kov::get_file_list(g_state, low_byte(type), count, names, numbers, sizes, nullptr);
}

int32_t KOV_CALL KOV_Get_File_List_tt(KOV_HANDLE h, uint32_t type, int32_t count, char* names,
                                      uint32_t* numbers, uint32_t* sizes, uint32_t* durations) {
  if (!h) return 0;
  return kov::get_file_list(g_state, low_byte(type), count, names, numbers, sizes, durations);
}

// The unused word must stay in the signature: under __stdcall the callee removes the arguments
// from the stack, so dropping one would unbalance the caller's.
int32_t KOV_CALL KOV_Get_File_Index_Info(KOV_HANDLE h, uint32_t type, uint32_t /*unused*/,
                                         int32_t index, uint8_t* record) {
  if (!h) return 0;
  return kov::get_file_index_info(g_state, low_byte(type), index, record);
}

int32_t KOV_CALL KOV_Get_File_Info(KOV_HANDLE h, uint32_t type, const char* name,
                                   uint8_t* record) {
  if (!h) return 0;
  // The summary is needed because the search starts from the type's newest sector, which discovery
  // recorded there.
  return kov::get_file_info(g_state, g_state.summary, low_byte(type), name, record);
}

int32_t KOV_CALL KOV_Get_File_Flag(KOV_HANDLE h, uint8_t* e, uint8_t* r, uint8_t* p, uint8_t* m,
                                   uint8_t* /*unused*/) {
  if (!h) return 0;
  return kov::get_file_flag(g_state, e, r, p, m);
}

int32_t KOV_CALL KOV_Get_PartitionSize(KOV_HANDLE h, uint32_t* size0, uint32_t* size1,
                                       uint32_t* size2, uint32_t* size3, uint32_t* size4) {
  if (!h) return 0;
  return kov::get_partition_size(g_state, size0, size1, size2, size3, size4);
}

uint32_t KOV_CALL KOV_Get_PB_Pos(KOV_HANDLE h, uint32_t type, const char* name) {
  if (!h) return 0;
  // The address lets the lookup record the recording's first sector, which KOV_Set_Seek_Pos later
  // counts from. Call this before seeking.
  return kov::get_pb_pos(g_state, &g_state.playback_start_sector, low_byte(type), name);
}

uint8_t KOV_CALL KOV_Find_Start_Stop(KOV_HANDLE h, KOV_DEVICE dev, uint32_t type,
                                     uint32_t* first_file, uint32_t* last_file,
                                     uint32_t* newest_sector) {
  if (!h) return 0;
  return kov::find_start_stop(g_state.bounds_parts(), h, static_cast<Device>(dev), low_byte(type), first_file, last_file,
                              newest_sector);
}

void KOV_CALL KOV_PB_Init(KOV_HANDLE h) {
  if (!h) return;
  kov::playback_init(g_state.playback, g_state, g_state);
}

void KOV_CALL KOV_PB_DeInit(KOV_HANDLE h) {
  if (!h) return;
  kov::playback_deinit(g_state.playback, g_state);
}

void KOV_CALL KOV_PB_Start(KOV_HANDLE h, uint32_t /*unused1*/, uint32_t /*unused2*/,
                           uint32_t start_sector) {
  if (!h) return;
  kov::playback_start(g_state.playback, g_state, start_sector);
  // Runs after the session has been placed, and whatever came of that: no result is examined
  // between the two calls.
  kov::set_playback_region(g_state.playback, g_state.playback_stops, g_state, g_state, start_sector,
                           g_state.summary);
}

void KOV_CALL KOV_PB_Stop(KOV_HANDLE h) {
  if (!h) return;
  kov::playback_stop(g_state.playback);
}

int32_t KOV_CALL KOV_Read_Frame(KOV_HANDLE h, uint8_t* channel, uint8_t* kind, uint8_t* sub_kind,
                                uint32_t* size, uint8_t* payload, uint32_t* stamp) {
  // This 0 equals KOV_FRAME_STEP and leaves size unwritten, so a loop that runs while the result
  // is 0 needs a non-null handle to end.
  if (!h) return 0;
  return kov::read_frame(g_state.playback, g_state, g_state, channel, kind, sub_kind, size, payload,
                         stamp);
}

int32_t KOV_CALL KOV_Set_Seek_Pos(KOV_HANDLE h, uint32_t block, uint32_t limit, uint32_t* stamp) {
  if (!h) return 0;
  // Both numbers are cut before they are compared: a limit of 300 counts as 44, so block 60 would
  // be cut to 44.
  return kov::set_seek_pos(g_state, low_byte(block), low_byte(limit), stamp);
}

int32_t KOV_CALL KOV_Make_Play_File(KOV_HANDLE h, const char* name, void* arg1, void* arg2) {
  if (!h) return 0;
  return kov::make_play_file(g_state.play_file_parts(), name, arg1, arg2);
}

int32_t KOV_CALL KOV_Make_Avi_File(KOV_HANDLE h, const char* name) {
  if (!h) return 0;
  return kov::make_avi_file(g_state.play_file_parts(), name);
}

int32_t KOV_CALL KOV_Stop_Make_Play_File(KOV_HANDLE h) {
  if (!h) return 0;
  return kov::stop_make_play_file(g_state);
}

int32_t KOV_CALL KOV_Set_Pcfolder(KOV_HANDLE h, const char* path) {
  if (!h) return 0;
  return kov::set_pc_folder(g_state, path);
}

// Playback of files from a PC folder is not part of this library: both
// entry points exist for the viewer and do nothing.
void KOV_CALL KOV_FAT_PB_Start(KOV_HANDLE h, uint32_t /*value1*/, uint32_t /*value2*/) {
  if (!h) return;
}

void KOV_CALL KOV_FAT_PB_Stop(KOV_HANDLE h) {
  if (!h) return;
}

int32_t kov_map_drive(uint32_t drive, const char* path) {
  // Refused rather than cut, because the cast would turn 256 into 0 and remap drive 0. Numbers 128
  // to 255 pass here and are left to the platform layer to refuse.
  if (drive > 255) return 0;
  return kov::platform::map_drive(static_cast<uint8_t>(drive), path) ? 1 : 0;
}

void kov_set_read_only(int32_t on) { kov::platform::set_read_only(on != 0); }

int32_t kov_map_drive_sectors(uint32_t drive, kov_read_sectors_fn read, uint64_t size_sectors,
                              void* context) {
  if (drive > 255) return 0;
  kov::SectorSource source;
  // The context is handed back on later reads, so the caller must keep what it points to alive
  // until the mapping is removed.
  source.context = context;
  source.read = read;
  return kov::platform::map_drive_source(static_cast<uint8_t>(drive), source, size_sectors) ? 1 : 0;
}

int32_t kov_map_drive_holes(uint32_t drive, kov_data_below_fn data_below) {
  if (drive > 255) return 0;
  // The drive needs its kov_map_drive_sectors mapping first, since data_below is called with that
  // mapping's context.
  return kov::platform::map_drive_holes(static_cast<uint8_t>(drive), data_below) ? 1 : 0;
}

int32_t kov_discovered_newest(uint32_t type, uint32_t* sector) {
  // The type is compared before it indexes the summary, and in full: 0x100 gives 0 here, not type
  // 0. A card_drive of 0 means no card is taken. On a 0 result *sector stays unwritten.
  if (!sector || type >= kov::layout::kRingTypeCount || g_state.card_drive == 0 ||
      !g_state.summary[type].newest_found)
    return 0;
  *sector = g_state.summary[type].newest_sector;
  return 1;
}

int32_t kov_last_error(void) { return static_cast<int32_t>(kov::platform::last_failure()); }

const char* kov_last_error_message(void) { return kov::platform::last_failure_message(); }

const char* kov_drive_path(uint32_t drive) {
  // An empty text instead of null lets the caller print the result without a test.
  if (drive > 255) return "";
  return kov::platform::drive_path(static_cast<uint8_t>(drive));
}

}  // extern "C"
