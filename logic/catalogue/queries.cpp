// The caller's questions about the loaded catalogues. All but the lookup by
// name answer from memory; that one reads the card's file table itself,
// newest file first.
#include "logic/catalogue/queries.h"

#include <algorithm>
#include <cstring>

#include "records/layout.h"
#include "io/sector_io.h"
#include "records/file_entry.h"
#include "logic/catalogue/file_table.h"
#include "records/block_format.h"

namespace kov {
using namespace layout;

namespace {

// Length of a given name, or kFeNameBytes + 1 for a name longer than the
// name field (such a name matches nothing).
size_t given_name_length(const char* name) { return strnlen(name, kFeNameBytes + 1); }

bool name_matches(const uint8_t* stored, const char* name, size_t length) {
  return length <= kFeNameBytes && std::memcmp(stored, name, length) == 0;
}

// Seconds of channel 0, rounded as the viewer expects: (frames + 10) / rate.
uint32_t duration_of(const FileEntry& e) {
  const uint8_t rate = entry_frame_rate(e);
  if (rate == 0) return 0;
  return (uint32_t{entry_frame_count(e, 0)} + 10u) / rate;
}

}  // namespace

int32_t get_file_list(const Catalogues& cats, uint8_t type, int32_t count, char* names,
                      uint32_t* numbers, uint32_t* sizes, uint32_t* durations) {
  if (type >= kTypeCount || count <= 0) return 0;
  const uint32_t positions = std::min<uint32_t>(static_cast<uint32_t>(count), kCatalogueEntries);
  int32_t i = 0;
  for (uint32_t j = 0; j < positions; ++j) {
    const FileEntry& e = cats.catalogue[type][j];
    if (entry_start_sector(e) == 0) continue;
    if (names) std::memcpy(names + size_t{kFeNameBytes} * i, entry_name(e), kFeNameBytes);
    if (sizes) sizes[i] = entry_byte_count(e, 0) + entry_byte_count(e, 1);  // wraps in 32 bits
    if (durations) durations[i] = duration_of(e);
    if (numbers) numbers[i] = entry_slot(e);
    ++i;
  }
  return i;
}

int32_t get_file_index_info(const Catalogues& cats, uint8_t type, int32_t index, uint8_t* record) {
  if (type >= kTypeCount || index < 0 || static_cast<uint32_t>(index) >= kCatalogueEntries) return 0;
  std::memcpy(record, cats.catalogue[type][index].bytes, kFileEntryBytes);
  return 1;
}

int32_t get_file_info(const CardIdentity& card, const TypeSummary* summary, uint8_t type,
                      const char* name, uint8_t* record) {
  if (card.card_drive == 0) return 0;
  platform::Device dev = open_card_drive(card.card_drive);
  if (!dev) return 0;

  // The newest block's file number bounds the search. Type 4 has no newest
  // block; sector 0 stands in for it. A header that cannot be read gives no
  // bound, and nothing is searched.
  const uint32_t at = type < kRingTypeCount ? summary[type].newest_sector : 0;
  uint32_t bound = 0;
  uint8_t sector[kSectorBytes] = {};
  if (read_sectors(dev, at, sector, 1) != 0) bound = parse_block_header(sector).file_no;

  // The table has 10000 slots; a larger bound would only read them again.
  const uint32_t examined = std::min(bound, kFileTableSlots);
  const size_t length = given_name_length(name);
  if (length <= kFeNameBytes) {
    SectorWalk walk = begin_table_walk(dev, type, /*downwards=*/true);
    for (uint32_t i = 0; i < examined; ++i) {
      const uint32_t slot = slot_of_number(bound - 1u - i);
      uint8_t head[kFeLookupPrefixBytes];
      if (!read_file_slot(walk, type, slot, head, kFeLookupPrefixBytes)) continue;
      if (!name_matches(head + kFeNameOffset, name, length)) continue;
      read_file_slot(walk, type, slot, record, kFileEntryBytes);
      break;
    }
  }
  close_card_drive(dev);
  return 1;
}

uint32_t get_pb_pos(const Catalogues& cats, uint32_t* start_sector, uint8_t type, const char* name) {
  if (type >= kTypeCount) return 0;
  const size_t length = given_name_length(name);
  // Every position, whatever the last load returned: the first match wins.
  for (uint32_t i = 0; i < kCatalogueEntries; ++i) {
    const FileEntry& e = cats.catalogue[type][i];
    if (name_matches(entry_name(e), name, length)) {
      *start_sector = entry_start_sector(e);
      return *start_sector;
    }
  }
  return 0;
}

int32_t get_file_flag(const Catalogues& cats, uint8_t* e, uint8_t* r, uint8_t* p, uint8_t* m) {
  uint8_t* out[kRingTypeCount] = {e, r, p, m};
  for (uint32_t t = 0; t < kRingTypeCount; ++t)
    if (out[t]) *out[t] = cats.type_present[t];
  return 1;
}

int32_t get_partition_size(const RingPartitions& parts, uint32_t* s0, uint32_t* s1, uint32_t* s2,
                           uint32_t* s3, uint32_t* s4) {
  uint32_t* out[kTypeCount] = {s0, s1, s2, s3, s4};
  for (uint32_t t = 0; t < kTypeCount; ++t)
    if (out[t]) *out[t] = parts.partition_size[t];
  return 1;
}

}  // namespace kov
