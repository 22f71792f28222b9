// The camera's fixed sector map and the byte offsets of every on-card record.
// The camera writes outside any file system: every region sits at a fixed
// sector from 480000 upwards, except the ring partitions, whose bounds the
// partition table states.
#pragma once
#include <cstdint>

#include "io/sectors.h"

namespace kov::layout {

// The sector unit comes from the sector access below the records.
using ::kov::kSectorBytes;
using ::kov::kMaxTransferSectors;
using ::kov::sectors_for_bytes;

// Number of file types. Types 0..3 (E, R, P, M) have an index area and a ring
// partition; type 4 has only a file table and a catalogue.
inline constexpr uint32_t kTypeCount = 5;
inline constexpr uint32_t kRingTypeCount = 4;
inline constexpr char kTypeLetters[kRingTypeCount] = {'E', 'R', 'P', 'M'};

// ---- fixed regions ---------------------------------------------------------
inline constexpr uint32_t kSignatureSector = 480000;
inline constexpr uint32_t kPartitionTableSector = 480001;

inline constexpr uint32_t kIndexAreaBase = 480002;
inline constexpr uint32_t kIndexAreaStride = 3010;  // 3000 records + 10 unused
inline constexpr uint32_t kIndexRecordCount = 3000;

inline constexpr uint32_t kFileTableBase = 499042;
inline constexpr uint32_t kFileTableStride = 10010;  // 10000 slots + 10 unused
inline constexpr uint32_t kFileTableSlots = 10000;

inline constexpr uint32_t kConfigReadSector = 549092;
inline constexpr uint32_t kConfigWriteSector = 549097;
inline constexpr uint32_t kConfigSectors = 4;
inline constexpr uint32_t kConfigBytes = kConfigSectors * kSectorBytes;  // 2048

// Used for the E ring until a partition table with its magic has been read.
inline constexpr uint32_t kDefaultERingStart = 550000;

constexpr uint32_t index_area_first_sector(uint32_t type) {
  return kIndexAreaBase + kIndexAreaStride * type;
}
constexpr uint32_t file_table_first_sector(uint32_t type) {
  return kFileTableBase + kFileTableStride * type;
}

// ---- signature sector (480000) ---------------------------------------------
inline constexpr uint32_t kSigNameOffset = 0;
inline constexpr uint32_t kSigNameCompared = 10;  // bytes 10 and 11 are not examined
inline constexpr uint32_t kSigCompanyOffset = 12;
inline constexpr uint32_t kSigCompanyBytes = 12;  // 11 characters and a zero byte
inline constexpr uint32_t kSigCardDateOffset = 32;
inline constexpr uint32_t kSigCardDateBytes = 12;
inline constexpr uint32_t kSigCardVersionOffset = 44;
inline constexpr uint32_t kSigCardVersionBytes = 9;

// ---- version record (44 bytes handed to the caller) ------------------------
inline constexpr uint32_t kVersionRecordBytes = 44;
inline constexpr uint32_t kVerLibDateOffset = 0;
inline constexpr uint32_t kVerLibVersionOffset = 12;
inline constexpr uint32_t kVerCardDateOffset = 22;
inline constexpr uint32_t kVerCardVersionOffset = 34;
inline constexpr char kLibDate[12] = "D2017-12-21";
inline constexpr char kLibVersion[9] = "V06_1221";

// ---- partition table (480001) ----------------------------------------------
inline constexpr uint32_t kPartitionMagic = 0xABCDABCDu;
inline constexpr uint32_t kPtMagicOffset = 0;
inline constexpr uint32_t kPtRangesOffset = 4;  // 4 x {start u32, end u32}
inline constexpr uint32_t kPtEnabledOffset = 36;  // 4 x u8
inline constexpr uint32_t kPartitionSizeUnit = 2000;  // sectors per reported unit

// ---- index sector (first 20 bytes of each index-area sector) ---------------
inline constexpr uint32_t kIndexMagic = 0xCCCCCCCCu;
inline constexpr uint32_t kIdxMagicOffset = 0;
inline constexpr uint32_t kIdxBlockSectorOffset = 4;
inline constexpr uint32_t kIdxBlockMagicOffset = 8;
inline constexpr uint32_t kIdxSequenceOffset = 12;
inline constexpr uint32_t kIdxAuxOffset = 16;
inline constexpr uint32_t kIndexRecordBytes = 20;

// ---- block header (first 48 bytes of a block's first sector) ---------------
inline constexpr uint32_t kBlockMagicMask = 0xFFFFFF00u;
inline constexpr uint32_t kBlockMagicBase = 0xA5A5A500u;
inline constexpr uint32_t kBlockHeaderBytes = 48;
inline constexpr uint32_t kBhMagicOffset = 0;
inline constexpr uint32_t kBhReservedOffset = 4;
inline constexpr uint32_t kBhOwnSectorOffset = 8;
inline constexpr uint32_t kBhNextOffset = 12;
inline constexpr uint32_t kBhWrappedOffset = 16;
inline constexpr uint32_t kBhFileNoOffset = 36;
inline constexpr uint32_t kBhDataSizeOffset = 40;

// ---- packet header (20 bytes, at image byte 48 + offset) -------------------
inline constexpr uint32_t kPacketCode = 0xDCDCDCDCu;
inline constexpr uint32_t kPacketHeaderBytes = 20;
inline constexpr uint32_t kPhCodeOffset = 0;
inline constexpr uint32_t kPhKindOffset = 4;
inline constexpr uint32_t kPhSubKindOffset = 5;
inline constexpr uint32_t kPhChannelOffset = 6;
inline constexpr uint32_t kPhSizeOffset = 8;
inline constexpr uint32_t kPhStampOffset = 12;

// Frame reader's accepted value ranges.
inline constexpr uint8_t kMaxPacketKind = 6;
inline constexpr uint8_t kMaxPacketChannel = 8;
inline constexpr uint32_t kMaxPayloadBytes = 1048576;

// ---- block image -----------------------------------------------------------
inline constexpr uint32_t kChunkSectors = 3000;
inline constexpr uint32_t kChunkBytes = kChunkSectors * kSectorBytes;  // 1,536,000
inline constexpr uint32_t kBlockImageBytes = 4194304;                  // 4 MiB

// ---- file entry (first 388 bytes of a file-table slot) ---------------------
inline constexpr uint32_t kFileEntryBytes = 388;
inline constexpr uint32_t kFeNameOffset = 0;
inline constexpr uint32_t kFeNameBytes = 40;
inline constexpr uint32_t kFeStartSectorOffset = 40;
inline constexpr uint32_t kFeFrameRateOffset = 52;
inline constexpr uint32_t kFeFrameCountOffset = 68;   // 2 x u16
inline constexpr uint32_t kFeByteCountOffset = 100;   // 2 x u32
inline constexpr uint32_t kFeSlotOffset = 384;
inline constexpr uint32_t kFeLookupPrefixBytes = 52;  // name, start sector, 8 reserved
inline constexpr uint32_t kFeNameUnderscore1 = 3;
inline constexpr uint32_t kFeNameUnderscore2 = 12;

inline constexpr uint32_t kCatalogueEntries = 5000;

// ---- configuration block ---------------------------------------------------
inline constexpr uint32_t kConfigMagic = 0x0ABCDEF0u;
inline constexpr uint32_t kCfgMagicOffset = 0;
inline constexpr uint32_t kCfgLengthOffset = 4;
inline constexpr uint32_t kCfgDataOffset = 8;
inline constexpr uint32_t kCfgDataRoom = kConfigBytes - kCfgDataOffset;  // 2040

// ---- formatting ------------------------------------------------------------
inline constexpr uint32_t kFormatBufferSectors = 3000;
inline constexpr uint32_t kFormatTableWrites = 3;  // slots 0..8999 of each table

// ---- bounds discovery ------------------------------------------------------
inline constexpr uint32_t kOldestLookAhead = 250000;
inline constexpr uint8_t kScanLoadLimit = 60;

}  // namespace kov::layout
