// The four presence flags: a type counts as present when entry 0 of its
// catalogue holds a record of its letter.
#pragma once

#include "logic/catalogue/catalogue_load.h"

namespace kov {

void recompute_type_present(Catalogues& cats);

}  // namespace kov
