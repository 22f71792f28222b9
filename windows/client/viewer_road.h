// The road a viewer takes through the library on one card, written out as a
// canonical text transcript: the same card gives the same text on every
// build of the library (KOVLib.dll under Windows, libkov.so on Linux).
#pragma once
#include <cstdio>

#include "kov_api.h"

namespace road {

// Runs the whole road and writes its transcript to `out`. Returns the number
// of calls whose result broke a rule that holds on every card (reported on
// stderr as well); the transcript itself is compared elsewhere.
int run_viewer_road(const KovApi& api, std::FILE* out);

// Every entry point with a null handle: each returns 0 at once.
int run_null_handle_road(const KovApi& api, std::FILE* out);

}  // namespace road
