/*
 * Turns the packet stamps of the card's recordings into dated events and writes them as CSV, JSON
 * lines or bodyfile text. recording_events gathers one recording's stamps in a StampRun, reads the
 * start time out of the name and places the events at that time plus their stamps; card_timeline
 * does this for the enabled types and sorts the result, which format_timeline prints. Zone and
 * clock error enter at one point, corrected_utc, which takes the zone as given, so
 * check_clock_options has to run first. Looking up a named zone changes the process's TZ variable
 * for a moment.
 */
#include "tools/kovcard/timeline.h"

#include <CLI/CLI.hpp>

#include <fmt/core.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <ctime>

#include "records/layout.h"
#include "tools/kovcard/errors.h"
#include "tools/kovcard/json_text.h"
#include "tools/kovcard/listing.h"
#include "tools/kovcard/lookup.h"
#include "tools/kovcard/passed_stamps.h"
#include "tools/kovcard/text.h"

namespace kovcard {
namespace L = kov::layout;

namespace {

// The trailing slash matters: known_zone appends the zone name directly.
constexpr const char* kZoneDatabase = "/usr/share/zoneinfo/";

// "+HH:MM", "-HH", ... as seconds east of UTC.
std::optional<int64_t> fixed_offset(const std::string& z) {
  if (z == "UTC" || z == "Z" || z == "GMT") return 0;
  if (z.size() < 3 || (z[0] != '+' && z[0] != '-')) return std::nullopt;
  // Gives -1 when the two digits are missing or not digits; the range check below turns that into
  // a refusal.
  auto two = [&](size_t at) -> int {
    if (at + 2 > z.size() || !std::isdigit(static_cast<unsigned char>(z[at])) ||
        !std::isdigit(static_cast<unsigned char>(z[at + 1])))
      return -1;
    return (z[at] - '0') * 10 + (z[at + 1] - '0');
  };
  const int hours = two(1);
  int minutes = 0;
  // The length picks the form: +05:30 has its minutes at 4, +0530 has them at 3, and +05 leaves
  // them at 0. Other lengths are refused.
  if (z.size() == 6 && z[3] == ':') minutes = two(4);
  else if (z.size() == 5) minutes = two(3);
  else if (z.size() != 3) return std::nullopt;
  if (hours < 0 || hours > 14 || minutes < 0 || minutes > 59) return std::nullopt;
  // The sign applies to the whole sum: -03:30 is 3 * 3600 + 30 * 60 = 12600, returned as -12600.
  const int64_t s = hours * 3600 + minutes * 60;
  return z[0] == '-' ? -s : s;
}

// Takes a name only when it is a regular file below the zone database. A leading slash and ".."
// are refused before the path is built, so the name cannot lead out of that directory. A directory
// such as Europe exists but fails the S_ISREG test.
bool known_zone(const std::string& z) {
  if (z.empty() || z.size() > 64 || z[0] == '/' || z.find("..") != std::string::npos) return false;
  for (char c : z)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '/' && c != '_' && c != '-' && c != '+')
      return false;
  struct stat st {};
  return ::stat((kZoneDatabase + z).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Seconds east of UTC of the zone's local time `local` (seconds of the
// local clock read as UTC): what mktime makes of it in that zone.
int64_t zone_offset_at(const std::string& zone, int64_t local) {
  const char* old = std::getenv("TZ");
  // Copied before setenv, which may invalidate the string getenv returned. Afterwards `old` only
  // tells whether TZ was set at all, so an unset TZ is unset again rather than left empty.
  const std::string saved = old ? old : "";
  ::setenv("TZ", (":" + zone).c_str(), 1);
  ::tzset();
  // gmtime_r only splits the number into calendar fields; mktime then reads the same fields as
  // local time of the zone, and the difference is the offset. For Europe/Berlin, 2026-12-22
  // 10:00:01 comes back as 09:00:01 UTC, which gives 3600.
  const time_t t = static_cast<time_t>(local);
  struct tm tm {};
  ::gmtime_r(&t, &tm);
  // gmtime_r leaves 0 here, which would tell mktime that summer time is not in force; -1 makes it
  // decide from the zone's rules for that date.
  tm.tm_isdst = -1;
  const time_t utc = ::mktime(&tm);
  if (old) ::setenv("TZ", saved.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
  // -1 is mktime's failure value; the offset then falls back to 0, as for UTC.
  return utc == static_cast<time_t>(-1) ? 0 : local - static_cast<int64_t>(utc);
}

// Days from 1970-01-01 to a civil date. Years are counted from March, so a leap day comes last in
// its year and one formula covers the month lengths. 1970-01-01 becomes year 1969: era 4, year of
// era 369, day of year 306, day of era 135080, and 4 * 146097 + 135080 - 719468 = 0. The date is
// not checked here; name_clock_time does that first.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  // Division rounds toward zero, so negative years are moved down by 399 first: year -1 gives era
  // -1 and year of era 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

}  // namespace

void add_clock_options(CLI::App* sub, ClockOptions& clock) {
  sub->add_option("--clock-offset", clock.offset_seconds,
                  "seconds to add to the camera's clock to get the true time (its clock was slow: "
                  "positive)");
  sub->add_option("--tz", clock.zone,
                  "the zone the camera's clock was set to: UTC (the default), +HH:MM, -HH:MM or a "
                  "zone name such as Europe/Berlin");
}

// Call this before any time is corrected: corrected_utc does not repeat the test, and
// format_timeline writes the zone into the CSV unquoted on the strength of it.
void check_clock_options(const ClockOptions& clock) {
  if (!fixed_offset(clock.zone) && !known_zone(clock.zone))
    throw ToolError(kExitUsage, fmt::format("--tz: {} is not a time zone this system knows (give "
                                            "UTC, +HH:MM, -HH:MM or a name such as Europe/Berlin)",
                                            shown_name(clock.zone)));
}

nlohmann::json clock_json(const ClockOptions& clock) {
  return {{"clock_offset_seconds", clock.offset_seconds}, {"camera_time_zone", clock.zone}};
}

// Checks the form and the calendar, then counts seconds: E01_20261222_100001 is day 20809, so
// 20809 * 86400 + 36001 = 1797933601. What stands before the first underscore is not looked at,
// and text after the six time digits is ignored.
std::optional<int64_t> name_clock_time(const std::string& name) {
  // <letter><2 digits>_<YYYYMMDD>_<HHMMSS>, the underscores where the file
  // entry's rule puts them.
  constexpr size_t kDate = L::kFeNameUnderscore1 + 1, kTime = L::kFeNameUnderscore2 + 1;
  if (name.size() < kTime + 6 || name[L::kFeNameUnderscore1] != '_' ||
      name[L::kFeNameUnderscore2] != '_')
    return std::nullopt;
  // -1 marks a non-digit. It lies below the lower limit of each field, so the range tests that
  // follow refuse it too.
  auto number = [&](size_t at, size_t digits) -> int64_t {
    int64_t v = 0;
    for (size_t i = at; i < at + digits; ++i) {
      if (!std::isdigit(static_cast<unsigned char>(name[i]))) return -1;
      v = v * 10 + (name[i] - '0');
    }
    return v;
  };
  const int64_t y = number(kDate, 4), mo = number(kDate + 4, 2), d = number(kDate + 6, 2);
  const int64_t h = number(kTime, 2), mi = number(kTime + 2, 2), s = number(kTime + 4, 2);
  if (y < 1970 || mo < 1 || mo > 12 || d < 1 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 ||
      s > 59)
    return std::nullopt;
  static const int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  // kDays holds February as 29, so that day needs its own test of the year: 29 February 2028 is
  // taken, 2026 refused. The index relies on the month having been checked above.
  if (d > kDays[mo - 1] || (mo == 2 && d == 29 && !leap)) return std::nullopt;
  return days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 +
         h * 3600 + mi * 60 + s;
}

// A clock east of UTC is ahead of it, so the zone's offset is subtracted and the clock's error
// added: 10:00:01 in Europe/Berlin in December with an error of 30 s gives 09:00:31 UTC. The zone
// is looked up for the camera's own reading, before the error is added.
int64_t corrected_utc(int64_t camera_seconds, const ClockOptions& clock) {
  const std::optional<int64_t> fixed = fixed_offset(clock.zone);
  const int64_t east = fixed ? *fixed : zone_offset_at(clock.zone, camera_seconds);
  return camera_seconds - east + clock.offset_seconds;
}

std::string iso_utc(int64_t micros) {
  int64_t seconds = micros / 1000000, frac = micros % 1000000;
  // Division rounds toward zero, so a time before 1970 can leave a negative remainder. Borrowing a
  // second keeps the fraction positive: -1 becomes second -1 and fraction 999999, printed as
  // 1969-12-31T23:59:59.999999Z.
  if (frac < 0) {
    frac += 1000000;
    --seconds;
  }
  const time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  ::gmtime_r(&t, &tm);
  char out[32];
  std::strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%S", &tm);
  return frac ? fmt::format("{}.{:06}Z", out, frac) : fmt::format("{}Z", out);
}

void note_recorded_times(Manifest& m, const ClockOptions& clock) {
  const nlohmann::json settings = clock_json(clock);
  // Merged key by key, so other settings already in the manifest stay.
  for (const auto& [key, value] : settings.items()) m.settings[key] = value;
  for (ManifestOutput& o : m.outputs) {
    if (!o.role.empty()) continue;
    const std::optional<int64_t> named = name_clock_time(o.recording);
    if (!named) continue;
    // camera_time is the uncorrected reading; its first 19 characters are the date and time
    // without the Z, because it is not a UTC time.
    o.recorded = {{"start_utc", iso_utc(corrected_utc(*named, clock) * 1000000)},
                  {"camera_time", iso_utc(*named * 1000000).substr(0, 19)},
                  {"time_source", "name"}};
  }
}

const char* time_source_text(TimeSource s) {
  switch (s) {
    case TimeSource::kName: return "name";
    case TimeSource::kNameAndStamp: return "name+stamp";
    case TimeSource::kStampOnly: return "stamp only";
  }
  return "?";
}

// Jumps are measured from the newest stamp, not the previous one, so a late packet neither opens a
// gap nor moves `newest` back. Stamps 1000, 5000, 4000, 5500 give the single gap (1000, 5000). A
// jump of exactly 2000 is not a gap.
void StampRun::add(uint32_t stamp) {
  if (!any) {
    any = true;
    first = newest = stamp;
    return;
  }
  // The comparison has to come first: for an older stamp the unsigned difference would wrap to a
  // huge number.
  if (stamp > newest && stamp - newest > kGapMilliseconds) gaps.emplace_back(newest, stamp);
  newest = std::max(newest, stamp);
}

// Newest 5000 joined with a run from 8000 to 9000 adds the gap (5000, 8000) between the two and
// ends at 9000.
bool StampRun::join(const StampRun& next) {
  if (!next.any) return true;
  // With newest at 5000, a run of 3000 and 6000 holds a gap of its own that adding one by one
  // would not find, since 6000 is only 1000 past 5000. Testing before any change lets the caller
  // go on from the untouched run.
  if (any && newest > next.first) return false;
  // Its first stamp is now the newest, as it was when `next` was counted.
  add(next.first);
  gaps.insert(gaps.end(), next.gaps.begin(), next.gaps.end());
  newest = std::max(newest, next.newest);
  return true;
}

void recording_events(CardSession& s, const TypeListing& listing, const ListedRecording& r,
                      const ClockOptions& clock, std::vector<TimelineEvent>& events,
                      const PassedStamps* passed) {
  // The stamps of its packets, from their headers only.
  StampRun run;
  const kov::SectorSource read = s.source();
  const std::vector<kov::recovery::Extent> extents = block_extents(r.blocks, listing.ring);
  for (size_t i = 0; i < r.blocks.size(); ++i) {
    // A stored run replaces reading the block only if join takes it; otherwise the headers are
    // read below. The blocks must be taken in the recording's order, because the gaps depend on
    // it.
    if (passed)
      if (const StampRun* taken = passed->find(r.blocks[i], extents[i]); taken && run.join(*taken)) continue;
    count_packet_headers(read, r.blocks[i], extents[i], listing.ring, nullptr,
                         [&](const kov::PacketHeader& ph) { run.add(ph.stamp); });
  }
  if (!run.any) return;
  const uint32_t first = run.first, newest = run.newest;
  const std::vector<std::pair<uint32_t, uint32_t>>& gaps = run.gaps;
  const std::optional<int64_t> named = name_clock_time(r.name);
  // A recording whose head is still on the card starts at its first
  // packet; one whose head was overwritten keeps its name's time at stamp 0.
  const bool head = !r.has_entry || r.start_sector == r.entry_start;
  // The stamp that stands for the name's time. With the head present and a first stamp of 40, the
  // start event falls exactly on the name's time; with the head overwritten and a first stamp of
  // 120000, it lies 120 s after it.
  const uint32_t zero = head ? first : 0;
  std::optional<int64_t> base;
  if (named) base = corrected_utc(*named, clock) * 1000000;
  auto add = [&](const char* what, uint32_t stamp, std::string detail) {
    TimelineEvent e;
    e.recording = r.name;
    e.type = listing.type;
    e.start_sector = r.start_sector;
    e.event = what;
    e.stamp = stamp;
    // Counted from the first packet still there, even where utc_micros counts from stamp 0.
    e.relative_micros = (int64_t{stamp} - first) * 1000;
    e.verdict = kov::outcome_text(r.verdict.outcome);
    e.detail = std::move(detail);
    if (base) {
      e.utc_micros = *base + (int64_t{stamp} - zero) * 1000;
      e.source = head && stamp == first ? TimeSource::kName : TimeSource::kNameAndStamp;
    } else {
      e.source = TimeSource::kStampOnly;
    }
    events.push_back(std::move(e));
  };
  // The order is fixed: start, then start and end of each gap, then the end. The viewer's
  // recording_stretches pairs events by it. A single packet gives a start and an end with the same
  // stamp.
  add("recording start", first, head ? "" : "its first blocks were overwritten");
  for (const auto& [before, after] : gaps) {
    const std::string len = fmt::format("{:.3f} s without packets", (after - before) / 1000.0);
    add("gap start", before, len);
    add("gap end", after, len);
  }
  add("recording end", newest, "");
}

std::vector<TimelineEvent> card_timeline(CardSession& s, const ClockOptions& clock) {
  std::vector<TimelineEvent> events;
  for (uint32_t t = 0; t < L::kRingTypeCount; ++t) {
    if (!s.partitions().enabled[t]) continue;
    const TypeListing listing = list_card_type(s, t);
    for (const ListedRecording& r : listing.rows) recording_events(s, listing, r, clock, events);
  }
  // Two events without a time compare as equal, so the sort must be stable to leave them in the
  // order they were added.
  std::stable_sort(events.begin(), events.end(), [](const TimelineEvent& a, const TimelineEvent& b) {
    if (a.utc_micros.has_value() != b.utc_micros.has_value()) return a.utc_micros.has_value();
    return a.utc_micros && *a.utc_micros < *b.utc_micros;
  });
  return events;
}

namespace {

// Anything but the three events named here is described as a gap end, so a new kind of event needs
// its own line.
std::string description(const std::string& event) {
  if (event == "recording start") return "Recording Start";
  if (event == "recording end") return "Recording End";
  if (event == "gap start") return "Gap Start";
  return "Gap End";
}

std::string message(const TimelineEvent& e) {
  std::string m = fmt::format("{} ({}) {}", shown_name(e.recording), L::kTypeLetters[e.type], e.event);
  if (!e.detail.empty()) m += ": " + e.detail;
  m += fmt::format(" [{}]", e.verdict);
  return m;
}

// A field for a spreadsheet: quoted, and never read as a formula.
std::string csv(const std::string& s) {
  std::string out = "\"";
  // The apostrophe goes inside the quotes: =A1 is written as "'=A1".
  if (!s.empty() && (s[0] == '=' || s[0] == '+' || s[0] == '-' || s[0] == '@')) out += '\'';
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string seconds_text(int64_t micros) { return fmt::format("{:.3f}", micros / 1e6); }

}  // namespace

std::string format_timeline(const std::vector<TimelineEvent>& events, TimelineFormat format,
                            const ClockOptions& clock) {
  std::string out;
  const std::string zone = shown_name(clock.zone);
  switch (format) {
    case TimelineFormat::kCsv:
      // The column names must stay in step with the arguments of the format call below.
      out += "datetime,timestamp_desc,message,recording,type,start_sector,event,time_source,"
             "relative_seconds,stamp,verdict,clock_offset_seconds,camera_time_zone\n";
      for (const TimelineEvent& e : events)
        out += fmt::format("{},{},{},{},{},{},{},{},{},{},{},{},{}\n",
                           e.utc_micros ? iso_utc(*e.utc_micros) : "", csv(description(e.event)),
                           csv(message(e)), csv(shown_name(e.recording)), L::kTypeLetters[e.type],
                           e.start_sector, csv(e.event), time_source_text(e.source),
                           seconds_text(e.relative_micros), e.stamp, e.verdict, clock.offset_seconds,
                           zone);  // checked: letters, digits and / _ + - : only
      break;
    case TimelineFormat::kJsonl:
      for (const TimelineEvent& e : events) {
        nlohmann::json j{{"message", message(e)},
                         {"timestamp_desc", description(e.event)},
                         {"data_type", "kovcard:recording"},
                         {"recording", shown_name(e.recording)},
                         {"type", std::string(1, L::kTypeLetters[e.type])},
                         {"start_sector", e.start_sector},
                         {"event", e.event},
                         {"time_source", time_source_text(e.source)},
                         {"relative_seconds", e.relative_micros / 1e6},
                         {"stamp", e.stamp},
                         {"verdict", e.verdict},
                         {"clock_offset_seconds", clock.offset_seconds},
                         {"camera_time_zone", zone}};
        // Both keys are written either way, null without a true time, so the records all have the
        // same keys. `timestamp` is in microseconds.
        if (e.utc_micros) {
          j["datetime"] = iso_utc(*e.utc_micros);
          j["timestamp"] = *e.utc_micros;
        } else {
          j["datetime"] = nullptr;
          j["timestamp"] = nullptr;
        }
        out += json_text(j, -1) + "\n";
      }
      break;
    case TimelineFormat::kBodyfile:
      // MD5|name|inode|mode|UID|GID|size|atime|mtime|ctime|crtime: a start
      // is the recording's birth (crtime), every later event a change
      // (mtime). Events without a true time have no place in it.
      for (const TimelineEvent& e : events) {
        if (!e.utc_micros) continue;
        std::string name = fmt::format("kovcard:{}/{} {}{} (time from {}; clock offset {} s, camera "
                                       "zone {})",
                                       L::kTypeLetters[e.type], shown_name(e.recording), e.event,
                                       e.detail.empty() ? "" : ": " + e.detail,
                                       time_source_text(e.source), clock.offset_seconds, zone);
        std::string safe;
        // The bar separates a bodyfile's fields, so one left in the name would shift those after
        // it.
        for (char c : name) safe += c == '|' ? std::string("\\x7c") : std::string(1, c);
        const int64_t seconds = *e.utc_micros / 1000000;
        const bool start = e.event == "recording start";
        // The inode column carries the start sector; columns with nothing to tell hold 0.
        out += fmt::format("0|{}|{}|r/r---------|0|0|0|0|{}|0|{}\n", safe, e.start_sector,
                           start ? 0 : seconds, start ? seconds : 0);
      }
      break;
  }
  return out;
}

}  // namespace kovcard
