// Glue between a card session and the recording walker: a type's ring, a
// file looked up by name.
#pragma once
#include <optional>
#include <string>

#include "tools/kovcard/card_session.h"
#include "tools/kovcard/listing.h"
#include "tools/kovcard/recording.h"

namespace kovcard {

kov::SectorRange ring_of(const CardSession& s, uint32_t type);
// The tool's complete listing of a type on the card (see listing.h);
// `verify` counts every recording's packets.
TypeListing list_card_type(CardSession& s, uint32_t type, bool verify = false);
// The recording of that name in the complete listing of any type; throws
// ToolError(kExitNoSuchFile) when absent.
ListedRecording require_listed(CardSession& s, const std::string& name);

// The file of that name; throws ToolError(kExitNoSuchFile) when absent.
FileInfo require_file(CardSession& s, const std::string& name);

}  // namespace kovcard
