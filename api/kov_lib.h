/* KOVLib: reads the memory card of a vehicle dash camera.
 *
 * The C interface of libkov.so and KOVLib.dll.
 *
 * The camera writes its recordings outside any file system, as raw 512-byte
 * sectors: a signature sector, a partition table, one index area and one file
 * table per recording type, and one ring partition per type holding chains of
 * blocks of packets. This library finds the card among physical drives 1 to 9,
 * lists the recordings of each type and plays one recording back packet by
 * packet. It writes to the card only in KOV_Format, KOV_SetConfig and
 * KOV_Write.
 *
 * A viewer's road through the interface:
 *
 *   KOV_HANDLE h = KOV_Create();
 *   uint8_t drive = 0, version[KOV_VERSION_RECORD_BYTES];
 *   KOV_Check_Kov_Device(h, &drive, version);        // drive != 0: card found
 *   int32_t n = KOV_Get_File_Cnt(h, KOV_TYPE_E);     // load the E catalogue
 *   ... KOV_Get_File_List_tt(h, KOV_TYPE_E, n, names, numbers, sizes, secs);
 *   uint32_t at = KOV_Get_PB_Pos(h, KOV_TYPE_E, name);
 *   KOV_PB_Start(h, 0, 0, at);
 *   while (KOV_Read_Frame(h, &ch, &kind, &sub, &size, payload, &stamp) == 0)
 *     if (size > 0) ... one packet: `size` bytes in payload ...
 *   KOV_PB_Stop(h);
 *   KOV_PB_DeInit(h);
 *   KOV_Delete(h);
 *
 * Conventions that hold for every entry point:
 *
 * - Every entry point but KOV_Create takes the handle from KOV_Create first.
 *   A null handle makes it return 0 (or return at once, for those without a
 *   result) with no other effect: nothing is read or written, no output is
 *   touched, nothing the library holds changes. A non-null handle is not
 *   checked further.
 * - All handles share one process-wide state: the card that was found, the
 *   catalogues, the playback session. A handle carries only the totals of
 *   the scan that measures a recording still open at discovery (see
 *   KOV_Get_File_Cnt). Nothing is locked: make one call at a time, across all
 *   handles and threads.
 * - Arguments documented as 8-bit values (drive, type, block numbers) travel
 *   in a 32-bit word of which only the low byte counts: type 0x100 is type 0.
 * - Sector numbers count 512-byte sectors from the start of the drive.
 * - Pointers are not checked, except where an entry point says that one may
 *   be null: the caller supplies buffers of the sizes stated. Texts are
 *   zero-terminated 8-bit strings.
 * - Everything read from the card is data, never trusted: names are copied
 *   as 40 bytes that need not hold a terminator, and sizes and links on the
 *   card never make the library read or write outside the caller's buffers.
 * - Results are plain numbers; there are no error codes beyond those listed
 *   for each entry point, and no messages except the diagnostic lines of
 *   KOV_Read_Frame, which go to the console (standard error on Linux).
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

/* The library's handle, from KOV_Create. Opaque. */
typedef struct KOV_LibraryHandle KOV_LibraryHandle;
typedef KOV_LibraryHandle* KOV_HANDLE;
/* The operating system's handle of an open drive, from KOV_Open; null when
 * the open failed. It belongs to the caller, who closes it with KOV_Close. */
typedef void* KOV_DEVICE;

/* Recording types (the `type` argument). Types 0 to 3 are recorded in ring
 * partitions of their own; names of their recordings begin with the type's
 * letter. Type 4 has a file table and a catalogue but no ring: its
 * catalogue never fills, and KOV_Find_Start_Stop reports nothing for it. */
#define KOV_TYPE_E 0 /* letter 'E' */
#define KOV_TYPE_R 1 /* letter 'R' */
#define KOV_TYPE_P 2 /* letter 'P' */
#define KOV_TYPE_M 3 /* letter 'M' */
#define KOV_TYPE_COUNT 5

/* Sizes of the records and buffers handed across the interface. */
#define KOV_VERSION_RECORD_BYTES 44
#define KOV_FILE_ENTRY_BYTES 388
#define KOV_FILE_NAME_BYTES 40
#define KOV_MAX_PAYLOAD_BYTES 1048576 /* the payload area of KOV_Read_Frame */

/* The version record (KOV_VERSION_RECORD_BYTES bytes), written by
 * KOV_Check_Kov_Device and KOV_Check_Version:
 *
 *   offset bytes  content
 *        0   12   the library's date stamp, "D2017-12-21" and a zero byte
 *       12    9   the library's version stamp, "V06_1221" and a zero byte
 *       21    1   0
 *       22   12   the card's date stamp, bytes 32..43 of its signature sector
 *       34    9   the card's version stamp, bytes 44..52 of that sector
 *       43    1   0
 *
 * The card's stamps are copied byte for byte: they need not be text. */

/* The file entry (KOV_FILE_ENTRY_BYTES = 388 bytes): one recording's record
 * as the camera keeps it in its file table, copied out by
 * KOV_Get_File_Index_Info and KOV_Get_File_Info. Numbers are little-endian
 * and unsigned, whatever the host's byte order.
 *
 *   offset width    field
 *        0 40 bytes name          the recording's name, e.g.
 *                                 "E01_20261222_100001"; zero padded, but
 *                                 not necessarily zero terminated. Byte 0 is
 *                                 the type's letter, bytes 3 and 12 are '_'
 *                                 in every entry the catalogue accepts.
 *       40 u32      start_sector  sector of the recording's first block
 *                                 (what KOV_Get_PB_Pos returns; 0: the entry
 *                                 describes no recording)
 *       44 8 bytes  (camera's)    not interpreted
 *       52 u8       frame_rate    frames per second of channel 0
 *       53 15 bytes (camera's)    not interpreted
 *       68 u16      frames0       video frames (kind-1 packets) of channel 0
 *       70 u16      frames1       video frames of channel 1
 *       72 28 bytes (camera's)    not interpreted
 *      100 u32      bytes0        bytes of channel 0's kind-1 and kind-2
 *                                 packets, each counted with its 20-byte
 *                                 packet header
 *      104 u32      bytes1        the same for channel 1
 *      108 276 bytes (camera's)   not interpreted
 *      384 u32      slot          in a catalogue entry: the file-table slot
 *                                 (0..9999) it was loaded from. In an entry
 *                                 read by KOV_Get_File_Info: the card's own
 *                                 four bytes.
 *
 * A recording that was still being recorded when the camera stopped has
 * frames0 and bytes0 of 0 on the card; in the catalogue its entry carries
 * the totals measured at discovery instead (KOV_Get_File_Cnt). */

/* Results of KOV_Read_Frame. */
#define KOV_FRAME_STEP 0     /* a step was made; a packet came with it when size > 0 */
#define KOV_FRAME_END 2      /* the recording ends here */
#define KOV_FRAME_NO_BLOCK 3 /* no block can be loaded at the position */
#define KOV_FRAME_STOPPED 4  /* the session is stopped, or no card is known */

/* ---- handle ------------------------------------------------------------ */

/* A new handle, or null when it cannot be allocated. Touches no card and no
 * state: a new handle sees the card, catalogues and session that are there. */
KOV_API KOV_HANDLE KOV_CALL KOV_Create(void);

/* Releases the handle. The card, the catalogues, the playback session and
 * its device and buffer stay as they are (KOV_PB_DeInit releases those); a
 * handle created later carries on with them. */
KOV_API void KOV_CALL KOV_Delete(KOV_HANDLE h);

/* ---- raw sector access --------------------------------------------------
 * These four work on any drive and need no card. On Linux drive n is the
 * file or device mapped with kov_map_drive or named by the variable
 * KOV_DRIVE_<n>, or the sectors mapped with kov_map_drive_sectors; while no
 * drive is mapped with kov_map_drive and no variable KOV_DRIVE_... exists,
 * it is the n-th whole disk (0 = the one holding the root file system). On
 * Windows it is \\.\PhysicalDrive<n>. Drives 128 to 255 never open. */

/* Opens drive `drive` (low byte) for reading and writing (read-only after
 * kov_set_read_only(1)). Returns the device handle, or null when the drive
 * does not exist, cannot be opened, or is neither an image file nor a block
 * device (kov_last_error tells which). */
KOV_API KOV_DEVICE KOV_CALL KOV_Open(KOV_HANDLE h, uint32_t drive);

/* Closes a device handle from KOV_Open. A null `dev` does nothing. */
KOV_API void KOV_CALL KOV_Close(KOV_HANDLE h, KOV_DEVICE dev);

/* Reads `count` sectors from sector (sector_high << 32 | sector_low) of `dev`
 * into `buffer`, which holds count * 512 bytes. Returns the number of bytes
 * read: count * 512 in full; fewer when the device ends inside the transfer
 * (an image file may end inside a sector) or fails part-way, the bytes
 * before that point; 0 when the read fails at once or starts at or past the
 * end, and without asking the device when `dev` is null, count is 0, or
 * count is 8,388,608 or more (whose byte length would not fit 32 bits).
 * kov_last_error tells why a read the device was asked for fell short; the
 * three refusals leave it as it was. Nothing is retried or cached. */
KOV_API uint32_t KOV_CALL KOV_Read(KOV_HANDLE h, KOV_DEVICE dev, uint32_t sector_low,
                                   uint32_t sector_high, void* buffer, uint32_t count);

/* Writes `count` sectors from `buffer` at sector (sector_high << 32 |
 * sector_low) of `dev`. Returns the number of bytes written, counted as
 * KOV_Read counts them; 0 under the same conditions, and in read-only mode
 * or on a drive mapped with kov_map_drive_sectors (both with kov_last_error
 * KOV_ERROR_PERMISSION_DENIED). */
KOV_API uint32_t KOV_CALL KOV_Write(KOV_HANDLE h, KOV_DEVICE dev, uint32_t sector_low,
                                    uint32_t sector_high, void* buffer, uint32_t count);

/* ---- card ---------------------------------------------------------------- */

/* Finds the card, or checks that the card found before is still there.
 *
 * drive:          in and out. With no card known, drives 1 to 9 are looked
 *                 at in turn (every one of them, each open and closed again),
 *                 and the first that carries the camera's signature is taken
 *                 only while *drive is 0 on entry; *drive is then set to its
 *                 number. A nonzero *drive on entry takes no card and is left
 *                 as it is. Taking the card prepares playback on it
 *                 (KOV_PB_Init) and works out the recording bounds of types
 *                 0 to 3 (KOV_Find_Start_Stop), measuring a recording still
 *                 open when the camera stopped.
 *                 With a card known, that drive is identified again; when it
 *                 no longer carries the signature (removed, replaced, or
 *                 formatted) the card is forgotten: *drive is set to 0, the
 *                 catalogues read as empty, the presence flags are cleared
 *                 and playback is stopped. That call looks for no other card;
 *                 the next one does.
 * version_record: KOV_VERSION_RECORD_BYTES bytes. Each drive that carries a
 *                 signature replaces the record the library keeps with its
 *                 own stamps and writes it as KOV_Check_Version would at
 *                 that moment: the drive that is taken writes 44 zero bytes
 *                 (it is taken only after it was identified), a drive with a
 *                 signature behind it, identified with a card known, writes
 *                 its own full record, and a call with the card known leaves
 *                 the card's full record. With no signature on any drive it
 *                 is left untouched.
 * Returns 0 always: the outcome is in *drive. */
KOV_API int32_t KOV_CALL KOV_Check_Kov_Device(KOV_HANDLE h, uint8_t* drive,
                                              uint8_t* version_record);

/* Writes the version record the library keeps (layout above) while a card is
 * known, or 44 zero bytes when none is. The stamps are those of the last
 * drive KOV_Check_Kov_Device found a signature on: the known card's, unless
 * the call that took it found another card on a later drive (the next call
 * with the card known puts its own stamps back). Returns 1. Exported as
 * "_KOV_Check_Version@8" by the Windows DLL. */
KOV_API int32_t KOV_CALL KOV_Check_Version(KOV_HANDLE h, uint8_t* version_record);

/* Empties the known card as the camera's tables see it: zeroes the four index
 * areas and slots 0 to 8999 of the four file tables, and writes at the first
 * sector of each of the four ring partitions an empty block that ends its
 * own chain. The recorded data behind each ring's first sector, the
 * signature, the partition table, the configuration area, slots 9000 to
 * 9999 and type 4's file table are not written. Afterwards the presence
 * flags are 0, the catalogues read as empty (entry 0 of each of the four is
 * zeroed), playback is stopped, and the card counts as gone: the next
 * KOV_Check_Kov_Device reports no card (*drive 0) and the one after finds it
 * again.
 * Returns 1 when the ring headers were written; 0 when no card is known, a
 * ring start the library holds lies below sector 550000 (none of R, P and M
 * has one before a partition table with its magic was read), the drive
 * cannot be opened, memory runs out (nothing written in these cases), or a
 * ring header write fails (the index areas, the file tables and the headers
 * of the rings before it are written by then; the library state is
 * unchanged). */
KOV_API int32_t KOV_CALL KOV_Format(KOV_HANDLE h);

/* Hands the camera a configuration: reads the 2048-byte configuration block
 * the camera keeps at sector 549092, and when it carries the configuration
 * magic, writes at sector 549097 a block with the magic, `length` and the
 * first `length` bytes of `data`, the rest of the block as read. The data
 * are not interpreted.
 * Returns 1 when the block was written; 0 when `length` exceeds 2040 (the
 * room behind the block's 8-byte head) or `data` is null with a nonzero
 * length (both checked before any read or write), when no card is known,
 * the drive cannot be opened, the camera's block cannot be read whole or
 * lacks the magic (nothing written), or a write fails.
 * Exported under their C++ decorated names by the Windows DLL; one function. */
KOV_API int32_t KOV_CALL KOV_SetConfig(KOV_HANDLE h, char* data, uint32_t length);
KOV_API int32_t KOV_CALL KOV_Set_Config(KOV_HANDLE h, char* data, uint32_t length);

/* ---- catalogue -------------------------------------------------------------
 * A type's catalogue is the list of its recordings loaded by KOV_Get_File_Cnt,
 * oldest first, at most 5000 entries. The queries below answer from it and
 * read no card, except KOV_Get_File_Info. */

/* Loads the catalogue of `type` (low byte) from the card's file table: the
 * entries of the file numbers the recording bounds give, each kept when its
 * name has the type's letter at byte 0 and '_' at bytes 3 and 12 (nothing
 * else is tested), each with its slot in bytes 384..387. The entry of a
 * recording that was still open at discovery receives the totals measured
 * then (only through the handle that ran the discovery). Recomputes the
 * presence flags (KOV_Get_File_Flag). Entries from the count on keep what
 * they held before, except that entry `count` may hold the last record read
 * and not kept. At most the newest 10000 file numbers are read and the
 * newest 5000 entries kept.
 * Returns the number of entries loaded, 0 also when no record passes the
 * test; 0 when no card is known, the drive cannot be opened, the type is not
 * 0 to 3, the type holds no recording (catalogue and flags then unchanged),
 * or a file-table sector cannot be read (the load stops there, the entries
 * read before it are overwritten, the flags unchanged). Load each type
 * before listing it. */
KOV_API int32_t KOV_CALL KOV_Get_File_Cnt(KOV_HANDLE h, uint32_t type);

/* Lists catalogue entries 0 to count - 1 of `type`, passing over entries
 * whose start_sector is 0; for the i-th entry listed writes:
 *   names + 40 * i  the entry's 40 name bytes (not necessarily terminated)
 *   numbers[i]      its slot (0..9999)
 *   sizes[i]        bytes0 + bytes1 of the entry, summed in 32 bits
 * `count` is normally what KOV_Get_File_Cnt returned; a larger count lists
 * what earlier loads left behind it, and counts above 5000 are taken as 5000.
 * Any of names, numbers and sizes may be null (not written).
 * Returns the number of entries written (at most count); 0 when count <= 0
 * or the type is above 4. */
KOV_API int32_t KOV_CALL KOV_Get_File_List(KOV_HANDLE h, uint32_t type, int32_t count,
                                           char* names, uint32_t* numbers, uint32_t* sizes);

/* As KOV_Get_File_List, and writes durations[i], the length in whole seconds:
 * (frames0 + 10) / frame_rate with the remainder dropped (at 30 frames a
 * second 1790 frames give 60, 1789 give 59), 0 when frame_rate is 0.
 * durations may be null too. */
KOV_API int32_t KOV_CALL KOV_Get_File_List_tt(KOV_HANDLE h, uint32_t type, int32_t count,
                                              char* names, uint32_t* numbers, uint32_t* sizes,
                                              uint32_t* durations);

/* Copies catalogue entry `index` of `type` (all 388 bytes, layout above) to
 * `record`, whatever it holds: an index beyond the loaded count gives what
 * an earlier load left there, zeros when nothing ever did. `unused` is not
 * looked at. Returns 1; 0 with nothing written when the type is above 4 or
 * the index is outside 0 to 4999. */
KOV_API int32_t KOV_CALL KOV_Get_File_Index_Info(KOV_HANDLE h, uint32_t type, uint32_t unused,
                                                 int32_t index, uint8_t* record);

/* Looks a recording up by name in the card's file table itself, newest
 * first, and copies its whole entry (388 bytes as on the card, bytes 384..387
 * the card's) to `record`. `name` matches an entry whose name begins with it
 * (an empty name matches the newest). The search reads the slots of the
 * file numbers below the one in the header at the type's newest sector (as
 * discovery found it), newest first, down to 0 and at most 10000 of them;
 * first_file is not looked at. For type 4 and above that header is sector
 * 0's, and a header that cannot be read gives no number (nothing is
 * searched).
 * Returns 1 whether or not the name was found: when it was not, or its entry
 * could not be read, or the name is longer than 40 bytes, `record` is
 * untouched. Returns 0 (record untouched) when no card is known or the drive
 * cannot be opened. */
KOV_API int32_t KOV_CALL KOV_Get_File_Info(KOV_HANDLE h, uint32_t type, const char* name,
                                           uint8_t* record);

/* Writes the presence flags of E, R, P and M, as the last catalogue load
 * computed them for all four types: 1 when entry 0 of the type's catalogue
 * began with the type's letter, else 0 (all 0 before any load and after the
 * card is gone or formatted). Any pointer may be null; `unused` is not
 * written. Returns 1. */
KOV_API int32_t KOV_CALL KOV_Get_File_Flag(KOV_HANDLE h, uint8_t* e, uint8_t* r, uint8_t* p,
                                           uint8_t* m, uint8_t* unused);

/* Writes the size of each type's ring partition, types 0 to 4, in units of
 * 2000 sectors (1,024,000 bytes), as the last bounds search of that type
 * measured it: 0 for a type switched off, never searched, or type 4. The
 * values are kept when the card goes. Any pointer may be null. Returns 1. */
KOV_API int32_t KOV_CALL KOV_Get_PartitionSize(KOV_HANDLE h, uint32_t* size0, uint32_t* size1,
                                               uint32_t* size2, uint32_t* size3,
                                               uint32_t* size4);

/* Finds `name` in the catalogue of `type`, oldest first, by its beginning as
 * KOV_Get_File_Info does (every one of the 5000 positions is looked at, also
 * those beyond the loaded count). Returns the entry's start_sector, the
 * sector to give KOV_PB_Start, and remembers it as the recording that
 * KOV_Set_Seek_Pos counts blocks in. Returns 0 when no entry matches (a name
 * longer than 40 bytes matches none) or the type is above 4 (what was
 * remembered stays), and when the match's start_sector is 0 (0 is
 * remembered: seeking then refuses). */
KOV_API uint32_t KOV_CALL KOV_Get_PB_Pos(KOV_HANDLE h, uint32_t type, const char* name);

/* ---- recording bounds ------------------------------------------------------ */

/* Works out the recording bounds of `type` (low byte) on the caller's device
 * handle `dev` (from KOV_Open on the card's drive; no card needs to be
 * known). Writes:
 *   *last_file      the file number of the newest block (0: nothing recorded)
 *   *first_file     0 while the ring has not wrapped (byte 16 of the newest
 *                   block's header is 0); once it has, one more than the file
 *                   number of the oldest block still whole: the first sector
 *                   from the newest block's + 250,000 to the partition's end
 *                   whose bytes 8..11 name that sector itself (its magic is
 *                   not looked at), or else the block at the partition's
 *                   start
 *   *newest_sector  the sector of the newest block
 * A type switched off, type 4 and above, or a search that cannot read the
 * card give 0 for first_file and last_file and leave newest_sector
 * untouched; a read failure while looking for the oldest block leaves
 * first_file untouched. Also updates that type's partition size, and
 * measures a recording still open into the handle's scan totals (the
 * first one since discovery only). Any of the three pointers may be null.
 * Returns 0 always. */
KOV_API uint8_t KOV_CALL KOV_Find_Start_Stop(KOV_HANDLE h, KOV_DEVICE dev, uint32_t type,
                                             uint32_t* first_file, uint32_t* last_file,
                                             uint32_t* newest_sector);

/* ---- playback ---------------------------------------------------------------
 * One session per process: a position in a ring's chain of blocks, one block
 * image (4 MiB buffer) and a device handle of its own. Discovery prepares it
 * (KOV_PB_Init) when it takes a card. */

/* Allocates the block buffer if there is none, and (re)opens the session's
 * device on the known card's drive (none while no card is known). Position
 * and flags stay as they are. */
KOV_API void KOV_CALL KOV_PB_Init(KOV_HANDLE h);

/* Releases the block buffer and closes the session's device. Position and
 * flags stay as they are; KOV_Read_Frame then returns 0 with no packet (4
 * while no card is known). */
KOV_API void KOV_CALL KOV_PB_DeInit(KOV_HANDLE h);

/* Places the session at the block whose header is at `start_sector` (from
 * KOV_Get_PB_Pos, for a recording played from its start) and clears its
 * flags, so that the next KOV_Read_Frame loads that block. When the sector
 * cannot be read the previous position is kept. `unused1` and `unused2`
 * have no effect. */
KOV_API void KOV_CALL KOV_PB_Start(KOV_HANDLE h, uint32_t unused1, uint32_t unused2,
                                   uint32_t start_sector);

/* Stops the session: KOV_Read_Frame returns KOV_FRAME_STOPPED and writes
 * nothing until the next KOV_PB_Start. While the session has a device the
 * position is forgotten too (a later KOV_PB_Start on a sector that cannot be
 * read leaves the session at sector 0). A seek does not end a stop. */
KOV_API void KOV_CALL KOV_PB_Stop(KOV_HANDLE h);

/* Takes one step of playback. Each call either delivers one packet or says
 * why none came; the caller calls again until it has what it needs or the
 * result is not KOV_FRAME_STEP.
 *
 * channel, kind, sub_kind, stamp: the packet's header fields (channel 0..8,
 *                kind 0..6: 1 a video frame, 2 audio; sub_kind and stamp as
 *                the camera wrote them).
 * size:          the payload's size in bytes; 0 when no packet came with
 *                this call. Written by every call that is not stopped.
 * payload:       KOV_MAX_PAYLOAD_BYTES bytes; receives the `size` payload
 *                bytes of a delivered packet.
 * Any of the six pointers may be null: that output is not written.
 * Returns:
 *   KOV_FRAME_STEP (0)     a step was made: a packet was delivered when
 *                          *size > 0. With *size 0 the reader passed over
 *                          something (the end of a block, a packet it does
 *                          not take, a block whose data cannot be read, which
 *                          also gives channel 8, kind 6, sub_kind 3) and the
 *                          caller simply calls again. Also 0 with *size 0
 *                          when the session has no device (after
 *                          KOV_PB_DeInit, or when KOV_PB_Init could not open
 *                          the card's drive).
 *   KOV_FRAME_END (2)      the recording ends: the block just loaded belongs
 *                          to another recording (the first two blocks loaded
 *                          after a start never end one), or the chain has
 *                          ended at a block that links to itself. The next
 *                          call plays the new recording's block, if any.
 *   KOV_FRAME_NO_BLOCK (3) the sector at the position cannot be read (after a
 *                          1 s pause; the next call tries it again), holds
 *                          no block (after 0.1 s; the next call reads where
 *                          that sector's bytes 8..11 point), or the block
 *                          buffer could not be allocated.
 *   KOV_FRAME_STOPPED (4)  stopped by KOV_PB_Stop (nothing written), or no
 *                          card is known (the step ran and wrote as above).
 * With 2 and 3 the outputs carry the failure report: channel 8, kind 6,
 * sub_kind 3, size 1024 (no payload: the area and stamp are not written).
 * Diagnostic lines about skipped packets and unreadable blocks go to the
 * console. */
KOV_API int32_t KOV_CALL KOV_Read_Frame(KOV_HANDLE h, uint8_t* channel, uint8_t* kind,
                                        uint8_t* sub_kind, uint32_t* size, uint8_t* payload,
                                        uint32_t* stamp);

/* Moves the session to block `block` (low byte; 0 and 1 both mean the
 * recording's first block, larger numbers are cut to `limit`, also a low
 * byte) of the recording last found by KOV_Get_PB_Pos, walking the chain
 * from its first block; past the chain's end it stays on the last block. The
 * next KOV_Read_Frame plays on from the target block's first packet.
 * stamp: receives the stamp of the target block's first packet; block 0
 *        reports a stamp of 0 as 1, any other block reports it as it is.
 *        May be null.
 * Returns 1 when the session was moved (and for block 0 when its sector
 * cannot be read: then nothing changes and *stamp is not written); 0 when no
 * recording was found by KOV_Get_PB_Pos, a sector on the way cannot be read,
 * or a link leads to a sector that is not the block it names (session and
 * *stamp untouched). */
KOV_API int32_t KOV_CALL KOV_Set_Seek_Pos(KOV_HANDLE h, uint32_t block, uint32_t limit,
                                          uint32_t* stamp);

/* ---- export and file playback -------------------------------------------- */

/* Looks the recording `name` up on the card as KOV_Get_File_Info does (its
 * type from the name's first letter) and converts nothing: this library
 * writes no files. `arg1` and `arg2` are not used. Returns 1 when the lookup
 * ran (whether or not the name is on the card); 0 when the name does not
 * begin with E, R, P or M, no card is known or the drive cannot be opened. */
KOV_API int32_t KOV_CALL KOV_Make_Play_File(KOV_HANDLE h, const char* name, void* arg1,
                                            void* arg2);

/* Runs KOV_Make_Play_File with areas of its own. Returns 0 always. */
KOV_API int32_t KOV_CALL KOV_Make_Avi_File(KOV_HANDLE h, const char* name);

/* Asks a running KOV_Make_Play_File to stop (there is never one to stop).
 * Returns 1. */
KOV_API int32_t KOV_CALL KOV_Stop_Make_Play_File(KOV_HANDLE h);

/* Stores `path` as the PC folder (default "C:\ZozurEdu\"), unchanged and
 * unchecked; nothing in this library reads it. Returns 1 when stored; 0 when
 * `path` is null, begins with a blank, or has 1024 characters or more (the
 * folder kept as it was). */
KOV_API int32_t KOV_CALL KOV_Set_Pcfolder(KOV_HANDLE h, const char* path);

/* Exist for the viewer and do nothing. */
KOV_API void KOV_CALL KOV_FAT_PB_Start(KOV_HANDLE h, uint32_t value1, uint32_t value2);
KOV_API void KOV_CALL KOV_FAT_PB_Stop(KOV_HANDLE h);

/* ---- additions for our own tools (not in the viewer's export table) ------ */

/* Makes drive `drive` (0..127) stand for the image file or block device at
 * `path`, as the variable KOV_DRIVE_<n> does; a null path removes the
 * mapping, an empty path makes drive n name nothing. Once any drive is
 * mapped, drives without a mapping do not exist. Returns 1 on success, 0
 * when the drive number names no drive (128 and above) or the platform has
 * no mapping (Windows). */
KOV_API int32_t kov_map_drive(uint32_t drive, const char* path);

/* Nonzero: every drive opened from now on opens read-only, and every write
 * transfers 0 bytes. 0 turns it off. */
KOV_API void kov_set_read_only(int32_t on);

/* kov_map_drive_sectors: drive n stands for size_sectors sectors that the
 * program supplies itself (an image format the library does not read, a
 * card inside a larger image). The library reads them only through read,
 * called with context, the first sector, the buffer and a count of sectors
 * that never reaches past size_sectors; read returns the bytes it delivered
 * (count x 512 when all is well, fewer at the end, 0 on failure). Such a
 * drive is never written: writes transfer 0 bytes. A null read removes the
 * mapping; so does kov_map_drive on the same drive. Returns 1 on success, 0
 * for drives 128 and above or where the platform has no mapping. */
typedef uint32_t (*kov_read_sectors_fn)(void* context, uint64_t first_sector, void* buffer,
                                        uint32_t count);
KOV_API int32_t kov_map_drive_sectors(uint32_t drive, kov_read_sectors_fn read,
                                      uint64_t size_sectors, void* context);

/* kov_map_drive_holes: tells the library where a drive mapped by
 * kov_map_drive_sectors holds nothing but zeros (the holes of a sparse image
 * file). data_below is called with the mapping's context and a sector and
 * returns the highest sector at or below it that may hold a nonzero byte,
 * UINT64_MAX when none does, or the sector itself when it cannot tell. A
 * search that walks down the card steps over a hole at once; what it finds
 * is the same. A null data_below removes it. Returns 1 on success, 0 when the
 * drive is not mapped to supplied sectors. */
typedef uint64_t (*kov_data_below_fn)(void* context, uint64_t sector);
KOV_API int32_t kov_map_drive_holes(uint32_t drive, kov_data_below_fn data_below);

/* kov_discovered_newest: the newest block of ring type `type` (0..3) as the
 * discovery that took the card (KOV_Check_Kov_Device) found it: the sector
 * KOV_Find_Start_Stop gives in *newest_sector on that card, without a second
 * search. Returns 1 and sets *sector when a card is taken and its discovery
 * found the type's newest block, 0 otherwise (our own tools; libkov.so
 * only). */
KOV_API int32_t kov_discovered_newest(uint32_t type, uint32_t* sector);

/* Why a drive could not be opened, read or written, kept the way a database
 * library keeps its last error (our own tools; libkov.so only).
 * kov_last_error: the outcome of the most recent open, read or write that
 * reached a drive (KOV_Open, KOV_Read, KOV_Write, or one the library made on
 * its own), one of the KOV_ERROR_ values; KOV_ERROR_NONE when it succeeded.
 * A transfer refused before it reached the drive (a null device, a count of
 * 0 or too large) leaves it as it was.
 * kov_last_error_message: the same as a sentence that names the path and
 * gives the operating system's words; valid until the next call.
 * kov_drive_path: the path that opening drive n uses now (a kov_map_drive
 * mapping, the variable KOV_DRIVE_<n>, a disk of the system; for sectors
 * mapped with kov_map_drive_sectors "(sectors supplied by the program)"), ""
 * when drive n names nothing; valid until the next call.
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
