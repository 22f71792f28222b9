/* KOVLib: reads the memory card of a vehicle dash camera.
 *
 * The C interface of libkov.so and KOVLib.dll. Every entry point except
 * KOV_Create takes the handle from KOV_Create first; a null handle makes it
 * return 0 (or return at once) with no other effect. Arguments documented as
 * 8-bit values travel in a 32-bit word of which only the low byte counts.
 */
#ifndef KOV_LIB_H
#define KOV_LIB_H

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define KOV_CALL __stdcall
#else
#define KOV_CALL
#endif

#if defined(_WIN32)
#define KOV_API /* the module-definition file builds the export table */
#elif defined(__GNUC__)
#define KOV_API __attribute__((visibility("default")))
#else
#define KOV_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KOV_LibraryHandle KOV_LibraryHandle;
typedef KOV_LibraryHandle* KOV_HANDLE;
/* The operating system's handle of an open drive; null when an open failed. */
typedef void* KOV_DEVICE;

/* Sizes of the records handed across the interface. */
#define KOV_VERSION_RECORD_BYTES 44
#define KOV_FILE_ENTRY_BYTES 388
#define KOV_FILE_NAME_BYTES 40
#define KOV_MAX_PAYLOAD_BYTES 1048576

/* Status values of KOV_Read_Frame. */
#define KOV_FRAME_STEP 0
#define KOV_FRAME_END 2
#define KOV_FRAME_NO_BLOCK 3
#define KOV_FRAME_STOPPED 4

/* handle */
KOV_API KOV_HANDLE KOV_CALL KOV_Create(void);
KOV_API void KOV_CALL KOV_Delete(KOV_HANDLE h);

/* raw sector access; sector = (high << 32) | low, count in 512-byte sectors */
KOV_API KOV_DEVICE KOV_CALL KOV_Open(KOV_HANDLE h, uint32_t drive);
KOV_API void KOV_CALL KOV_Close(KOV_HANDLE h, KOV_DEVICE dev);
KOV_API uint32_t KOV_CALL KOV_Read(KOV_HANDLE h, KOV_DEVICE dev, uint32_t sector_low,
                                   uint32_t sector_high, void* buffer, uint32_t count);
KOV_API uint32_t KOV_CALL KOV_Write(KOV_HANDLE h, KOV_DEVICE dev, uint32_t sector_low,
                                    uint32_t sector_high, void* buffer, uint32_t count);

/* card */
KOV_API int32_t KOV_CALL KOV_Check_Kov_Device(KOV_HANDLE h, uint8_t* drive,
                                              uint8_t* version_record);
/* Exported as "_KOV_Check_Version@8" by the Windows DLL. */
KOV_API int32_t KOV_CALL KOV_Check_Version(KOV_HANDLE h, uint8_t* version_record);
KOV_API int32_t KOV_CALL KOV_Format(KOV_HANDLE h);
/* Exported under their C++ decorated names by the Windows DLL; one function. */
KOV_API int32_t KOV_CALL KOV_SetConfig(KOV_HANDLE h, char* data, uint32_t length);
KOV_API int32_t KOV_CALL KOV_Set_Config(KOV_HANDLE h, char* data, uint32_t length);

/* catalogue */
KOV_API int32_t KOV_CALL KOV_Get_File_Cnt(KOV_HANDLE h, uint32_t type);
KOV_API int32_t KOV_CALL KOV_Get_File_List(KOV_HANDLE h, uint32_t type, int32_t count,
                                           char* names, uint32_t* numbers, uint32_t* sizes);
KOV_API int32_t KOV_CALL KOV_Get_File_List_tt(KOV_HANDLE h, uint32_t type, int32_t count,
                                              char* names, uint32_t* numbers, uint32_t* sizes,
                                              uint32_t* durations);
KOV_API int32_t KOV_CALL KOV_Get_File_Index_Info(KOV_HANDLE h, uint32_t type, uint32_t unused,
                                                 int32_t index, uint8_t* record);
KOV_API int32_t KOV_CALL KOV_Get_File_Info(KOV_HANDLE h, uint32_t type, const char* name,
                                           uint8_t* record);
KOV_API int32_t KOV_CALL KOV_Get_File_Flag(KOV_HANDLE h, uint8_t* e, uint8_t* r, uint8_t* p,
                                           uint8_t* m, uint8_t* unused);
KOV_API int32_t KOV_CALL KOV_Get_PartitionSize(KOV_HANDLE h, uint32_t* size0, uint32_t* size1,
                                               uint32_t* size2, uint32_t* size3,
                                               uint32_t* size4);
KOV_API uint32_t KOV_CALL KOV_Get_PB_Pos(KOV_HANDLE h, uint32_t type, const char* name);

/* recording bounds on a caller's device handle */
KOV_API uint8_t KOV_CALL KOV_Find_Start_Stop(KOV_HANDLE h, KOV_DEVICE dev, uint32_t type,
                                             uint32_t* first_file, uint32_t* last_file,
                                             uint32_t* newest_sector);

/* playback */
KOV_API void KOV_CALL KOV_PB_Init(KOV_HANDLE h);
KOV_API void KOV_CALL KOV_PB_DeInit(KOV_HANDLE h);
KOV_API void KOV_CALL KOV_PB_Start(KOV_HANDLE h, uint32_t unused1, uint32_t unused2,
                                   uint32_t start_sector);
KOV_API void KOV_CALL KOV_PB_Stop(KOV_HANDLE h);
KOV_API int32_t KOV_CALL KOV_Read_Frame(KOV_HANDLE h, uint8_t* channel, uint8_t* kind,
                                        uint8_t* sub_kind, uint32_t* size, uint8_t* payload,
                                        uint32_t* stamp);
KOV_API int32_t KOV_CALL KOV_Set_Seek_Pos(KOV_HANDLE h, uint32_t block, uint32_t limit,
                                          uint32_t* stamp);

/* export and file playback */
KOV_API int32_t KOV_CALL KOV_Make_Play_File(KOV_HANDLE h, const char* name, void* arg1,
                                            void* arg2);
KOV_API int32_t KOV_CALL KOV_Make_Avi_File(KOV_HANDLE h, const char* name);
KOV_API int32_t KOV_CALL KOV_Stop_Make_Play_File(KOV_HANDLE h);
KOV_API int32_t KOV_CALL KOV_Set_Pcfolder(KOV_HANDLE h, const char* path);
KOV_API void KOV_CALL KOV_FAT_PB_Start(KOV_HANDLE h, uint32_t value1, uint32_t value2);
KOV_API void KOV_CALL KOV_FAT_PB_Stop(KOV_HANDLE h);

/* Additions for our own tools (not part of the viewer's export table).
 * kov_map_drive: drive n stands for the image file or block device at path
 * (same effect as the variable KOV_DRIVE_<n>); a null path removes the
 * mapping, an empty path makes drive n name nothing. Returns 1 on success,
 * 0 when the platform has no mapping.
 * kov_set_read_only: nonzero makes drives open read-only and every write
 * transfer 0 bytes. */
KOV_API int32_t kov_map_drive(uint32_t drive, const char* path);
KOV_API void kov_set_read_only(int32_t on);

/* Why a drive could not be opened, read or written, kept the way a database
 * library keeps its last error (our own tools; libkov.so only).
 * kov_last_error: the outcome of the most recent open, read or write of a
 * drive (KOV_Open, KOV_Read, KOV_Write, or one the library made on its own),
 * one of the KOV_ERROR_ values; KOV_ERROR_NONE when it succeeded.
 * kov_last_error_message: the same as a sentence that names the path and
 * gives the operating system's words; valid until the next call.
 * kov_drive_path: the path that opening drive n uses now (a kov_map_drive
 * mapping, the variable KOV_DRIVE_<n>, a disk of the system), "" when drive
 * n names nothing; valid until the next call.
 * Only image files and block devices are opened as drives: a FIFO, a socket,
 * a character device or a folder is refused at once with
 * KOV_ERROR_NOT_A_CARD_DEVICE. */
#define KOV_ERROR_NONE 0
#define KOV_ERROR_NO_SUCH_DRIVE 1
#define KOV_ERROR_PERMISSION_DENIED 2
#define KOV_ERROR_NOT_A_CARD_DEVICE 3
#define KOV_ERROR_IO 4
#define KOV_ERROR_SHORT_READ 5   /* the device ends inside the transfer */
#define KOV_ERROR_PAST_THE_END 6 /* the transfer starts at or after the end */
KOV_API int32_t kov_last_error(void);
KOV_API const char* kov_last_error_message(void);
KOV_API const char* kov_drive_path(uint32_t drive);

#ifdef __cplusplus
}
#endif

#endif /* KOV_LIB_H */
