// One MP4 of a stretch of time: the consecutive recordings of one type that
// cover it, joined on one time line. A recording's place on it is the start
// time in its name; inside it each packet is at its stamp. Where the camera
// did not record, the MP4 has a gap; it starts at the last keyframe at or
// before the stretch's start and ends with its end.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/kovcard/card_session.h"
#include "tools/kovcard/mp4_builder.h"
#include "tools/kovcard/output_folder.h"

namespace kovcard {

struct JoinedExport {
  std::vector<std::string> used;   // the recordings' names, in time order
  std::vector<std::string> notes;  // what the MP4 could not carry as it was
  Mp4Result result;
  std::string shown;  // the MP4 as shown; empty when none was made
};

// `from` and `to` in seconds of the camera's clock (as parse_time gives
// them), `file_name` a plain name in `folder`. Recordings whose names carry
// no time are not used.
JoinedExport export_joined(CardSession& s, uint32_t type, int64_t from, int64_t to,
                           OutputFolder& folder, const std::string& file_name,
                           uint32_t stamp_ticks_per_second);

}  // namespace kovcard
