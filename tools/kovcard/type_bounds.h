// Each type's recording bounds as the library's discovery works them out:
// first and last file, the newest block and whether the ring has wrapped.
#pragma once
#include <array>
#include <cstdint>

#include "records/layout.h"
#include "tools/kovcard/card_session.h"

namespace kovcard {

struct TypeBounds {
  uint32_t first_file = 0, last_file = 0, newest_sector = 0;
  bool newest_read = false;
  bool wrapped = false;
  int32_t files = 0;
};

// Runs the bounds discovery once more, on a handle of its own so that the
// catalogue's measured totals of an open file are left alone.
std::array<TypeBounds, kov::layout::kRingTypeCount> find_type_bounds(CardSession& s);

}  // namespace kovcard
