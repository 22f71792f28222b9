// Loading one type's file table into its in-memory catalogue.
#pragma once
#include <cstdint>

#include "logic/discovery/bounds.h"
#include "logic/discovery/card_identity.h"
#include "logic/stream/open_file_scan.h"
#include "records/file_entry.h"
#include "records/layout.h"

namespace kov {

// The in-memory catalogues of the five types and the four presence flags.
struct Catalogues {
  FileEntry catalogue[layout::kTypeCount][layout::kCatalogueEntries];
  uint8_t type_present[layout::kRingTypeCount];
};

// KOV_Get_File_Cnt: number of valid records now at the head of the
// catalogue. The range of numbers comes from the bounds `summary` (four
// types); the open file's record gets the totals `h` measured.
int32_t load_catalogue(Catalogues& cats, const CardIdentity& card, const TypeSummary* summary,
                       const ScanTotals* h, uint8_t type);

}  // namespace kov
