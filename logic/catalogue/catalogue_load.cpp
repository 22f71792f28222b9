// Loading one type's file table into its catalogue.
//
// The records of the type's current files lie in the slots of the numbers
// first_file .. last_file - 1 found by the bounds discovery. The table is a
// ring of 10000 slots and the catalogue holds 5000 records, so a load reads
// at most the newest 10000 numbers and keeps at most the newest 5000 valid
// records, oldest first.
#include "logic/catalogue/catalogue_load.h"

#include <algorithm>

#include "records/layout.h"
#include "io/sector_io.h"
#include "records/file_entry.h"
#include "logic/catalogue/file_table.h"
#include "logic/catalogue/presence.h"

namespace kov {
using namespace layout;

namespace {

// The open file's entry on the card has no counts; it receives the totals
// that the scan at discovery measured. Frame totals keep their low 16 bits.
void patch_open_file(FileEntry& e, const ScanTotals* h) {
  set_entry_byte_count(e, 0, h->channel_bytes[0]);
  set_entry_frame_count(e, 0, static_cast<uint16_t>(h->channel_frames[0]));
  set_entry_byte_count(e, 1, h->channel_bytes[1]);
  set_entry_frame_count(e, 1, static_cast<uint16_t>(h->channel_frames[1]));
}

}  // namespace

int32_t load_catalogue(Catalogues& cats, const CardIdentity& card, const TypeSummary* summary,
                       const ScanTotals* h, uint8_t type) {
  if (card.card_drive == 0) return 0;
  platform::Device dev = open_card_drive(card.card_drive);
  if (!dev) return 0;

  uint32_t first = 0;
  uint32_t end = 0;
  if (type < kRingTypeCount) {
    first = summary[type].first_file;
    end = summary[type].last_file;
  }
  if (first == end) {
    close_card_drive(dev);
    return 0;
  }
  // More numbers than the table has slots would read slots twice.
  if (first < end && end - first > kFileTableSlots) first = end - kFileTableSlots;

  FileEntry* cat = cats.catalogue[type];
  // Valid records found so far. Up to 5000 they are read straight into their
  // catalogue position, a rejected one being read over by the next record.
  // Beyond that the catalogue is used as a ring that keeps the newest 5000:
  // a record is read aside first so that a rejected one overwrites nothing.
  uint32_t valid = 0;
  SectorWalk walk = begin_table_walk(dev, type, /*downwards=*/false);
  for (uint32_t n = first; n < end; ++n) {
    const uint32_t slot = slot_of_number(n);
    if (valid < kCatalogueEntries) {
      FileEntry& e = cat[valid];
      if (!read_file_slot(walk, type, slot, e.bytes, kFileEntryBytes)) {
        close_card_drive(dev);
        return 0;
      }
      set_entry_slot(e, slot);
      if (entry_is_valid(e, type)) ++valid;
    } else {
      FileEntry aside;
      if (!read_file_slot(walk, type, slot, aside.bytes, kFileEntryBytes)) {
        close_card_drive(dev);
        return 0;
      }
      set_entry_slot(aside, slot);
      if (entry_is_valid(aside, type)) cat[valid++ % kCatalogueEntries] = aside;
    }
  }
  // Put the ring back in order: the oldest kept record sits where the next
  // one would have gone.
  if (valid > kCatalogueEntries)
    std::rotate(cat, cat + valid % kCatalogueEntries, cat + kCatalogueEntries);
  const uint32_t count = std::min(valid, kCatalogueEntries);

  if (count > 0 && type == h->scan_type) patch_open_file(cat[count - 1], h);
  close_card_drive(dev);
  recompute_type_present(cats);
  return static_cast<int32_t>(count);
}

}  // namespace kov
