// The card's recordings as events in time, for timeline tools: a start and
// an end per recording and one event per gap inside one.
//
// A recording's name carries the camera's clock time of its start
// ("E01_20261222_100001": 22 Dec 2026, 10:00:01); its packets carry stamps,
// milliseconds from the recording's start. An event's time is the name's
// time plus the stamp of its packet, read in the zone the camera's clock was
// set to (--tz) and moved by the camera clock's error (--clock-offset:
// seconds to add to the camera's time to get the true time). A recording
// whose name carries no time (a recording found in the ring) has times
// relative to its first packet only. Every event says where its time came
// from.
#pragma once
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/kovcard/card_session.h"
#include "tools/kovcard/listing.h"
#include "tools/kovcard/provenance.h"

// Only the command-line files need CLI11 itself; its header costs seconds
// of compile time in every file that includes it.
namespace CLI {
class App;
}

namespace kovcard {

// How the camera's clock is corrected.
struct ClockOptions {
  int64_t offset_seconds = 0;
  std::string zone = "UTC";  // "UTC", "+HH:MM", "-HH:MM" or a zone of the system's database
};
// Adds --clock-offset SECONDS and --tz ZONE.
void add_clock_options(CLI::App* sub, ClockOptions& clock);
// Throws ToolError(kExitUsage) for a zone the system does not know.
void check_clock_options(const ClockOptions& clock);
// {"clock_offset_seconds", "camera_time_zone"}: what a manifest records.
nlohmann::json clock_json(const ClockOptions& clock);

// Records the correction in the manifest's settings and, for each output
// of a recording whose name carries a time, when it began:
// {"start_utc", "camera_time", "time_source": "name"}.
void note_recorded_times(Manifest& m, const ClockOptions& clock);

// The camera's time a name carries, as seconds since 1970 of the camera's
// own clock read as UTC; nullopt when the name is not of the camera's form
// or its date cannot be.
std::optional<int64_t> name_clock_time(const std::string& name);
// The true time (UTC, seconds since 1970) of a camera clock time.
int64_t corrected_utc(int64_t camera_seconds, const ClockOptions& clock);
// "2026-12-22T09:00:01.500Z" for microseconds since 1970.
std::string iso_utc(int64_t micros);

// Where an event's time came from.
enum class TimeSource {
  kName,          // the recording's name (its start)
  kNameAndStamp,  // the name's time plus the packet's stamp
  kStampOnly,     // no time in the name: seconds from the recording's first packet
};
const char* time_source_text(TimeSource s);

struct TimelineEvent {
  std::string recording;  // the card's name (raw bytes)
  uint32_t type = 0;
  uint32_t start_sector = 0;
  std::string event;        // "recording start", "recording end", "gap start", "gap end"
  TimeSource source = TimeSource::kName;
  std::optional<int64_t> utc_micros;  // absent for kStampOnly
  int64_t relative_micros = 0;        // from the recording's first packet
  uint32_t stamp = 0;                 // the packet's stamp
  std::string verdict;                // the recording's outcome
  std::string detail;                 // a gap's length
};

// A jump between two packets' stamps larger than this is a gap.
inline constexpr uint32_t kGapMilliseconds = 2000;

// The stamps of a recording's packets as the timeline reads them, in
// order: the first, the newest so far, and every jump past the newest by
// more than kGapMilliseconds.
struct StampRun {
  bool any = false;
  uint32_t first = 0, newest = 0;
  std::vector<std::pair<uint32_t, uint32_t>> gaps;  // (stamp before, stamp after)
  void add(uint32_t stamp);
  // Goes on with the packets of `next`, a run of the packets that follow
  // counted on its own: the same as adding each of them, where its first
  // stamp is not older than the newest here. false (nothing changed) where
  // it is: its gaps then depend on this run's stamps.
  bool join(const StampRun& next);
};

class PassedStamps;

// The events of one recording of `listing` (none when no packet header
// can be read), in stamp order. `passed` (may be null): blocks whose
// stamps a pass over the ring has taken already, which are not read again.
void recording_events(CardSession& s, const TypeListing& listing, const ListedRecording& r,
                      const ClockOptions& clock, std::vector<TimelineEvent>& events,
                      const PassedStamps* passed = nullptr);

// Every recording the complete listing finds, in time order (recordings
// without a time after the others, by type and position).
std::vector<TimelineEvent> card_timeline(CardSession& s, const ClockOptions& clock);

enum class TimelineFormat { kCsv, kJsonl, kBodyfile };
// The events in the format, the clock's correction in every record.
std::string format_timeline(const std::vector<TimelineEvent>& events, TimelineFormat format,
                            const ClockOptions& clock);

}  // namespace kovcard
