// Glue between a card session and the recording walker: a type's ring, a
// file looked up by name.
#pragma once
#include <string>

#include "tools/kovcard/card_session.h"
#include "tools/kovcard/recording.h"

namespace kovcard {

kov::SectorRange ring_of(const CardSession& s, uint32_t type);
// The file of that name; throws ToolError(kExitNoSuchFile) when absent.
FileInfo require_file(CardSession& s, const std::string& name);

}  // namespace kovcard
