/*
 * Builds the JSON documents the viewer shows: the recordings, their timeline and the card's
 * layout. All of them rest on listing(), which lists each ring type once, numbers the rows and
 * keeps both the rows and each type's ring data. A recording is then addressed by type letter and
 * row number, the form that ref_text writes and parse_recording_ref reads back. Listing and
 * documents are made on first use and kept in the object, so later calls return the same data
 * without going to the card again.
 */
#include "tools/kovcard/web/card_view.h"

#include <algorithm>
#include <cctype>

#include <fmt/core.h>

#include "records/card_text.h"
#include "records/file_entry.h"
#include "records/layout.h"
#include "tools/kovcard/json_text.h"
#include "tools/kovcard/lookup.h"
#include "tools/kovcard/options.h"
#include "tools/kovcard/timeline.h"
#include "tools/kovcard/type_bounds.h"

namespace kovcard::web {
namespace {
namespace L = kov::layout;
using nlohmann::json;

std::string letter(uint32_t type) { return std::string(1, type_letter(type)); }

// The length test comes first, so a caller may ask about places past the end. An n of 0 gives
// true, which is why parse_recording_ref tests for an empty position itself.
bool digits(const std::string& s, size_t at, size_t n) {
  if (at + n > s.size()) return false;
  for (size_t i = at; i < at + n; ++i)
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

// Sectors a block occupies: its header and data, within the ring.
uint32_t block_sectors(const BlockRef& b, kov::SectorRange ring) {
  // Added in 64 bits, so a large data_size from the card cannot wrap the sum.
  uint64_t want = L::sectors_for_bytes(uint64_t{L::kBlockHeaderBytes} + b.header.data_size);
  // Counts from the block to the ring's end, both included: sector 100 in a ring ending at 103 has
  // room for 4, so a block asking for 10 is cut to 4. A block past the end gets 1. The result is
  // at least 1, so the last sector that extents() works out does not come before the first.
  uint64_t room = b.sector <= ring.end ? uint64_t{ring.end} - b.sector + 1 : 1;
  return static_cast<uint32_t>(std::max<uint64_t>(1, std::min(want, room)));
}

// The runs of sectors a recording's blocks occupy, [first, last] each.
std::vector<std::pair<uint32_t, uint32_t>> extents(const std::vector<BlockRef>& blocks,
                                                   kov::SectorRange ring) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (const BlockRef& b : blocks) {
    uint32_t last = b.sector + block_sectors(b, ring) - 1;
    // A block that starts right after the previous one extends its run: 8 sectors at 100 and 8 at
    // 108 become [100, 115]. Where a recording goes on at the ring's start, the next block does
    // not follow on and a new run begins.
    if (!out.empty() && out.back().second + 1 == b.sector)
      out.back().second = last;
    else
      out.push_back({b.sector, last});
  }
  return out;
}

// `end` is the last sector itself, not one past it; callers subtract 1 where they add a length.
json region(const std::string& label, uint64_t start, uint64_t end) {
  return {{"label", label}, {"start", start}, {"end", end}};
}

}  // namespace

std::optional<RecordingRef> parse_recording_ref(const std::string& type, const std::string& position) {
  std::optional<uint32_t> t = parse_type(type);
  // Comparing with letter(*t) admits only the spelling ref_text writes, whatever else parse_type
  // takes. Ten digits at most keep stoull within 64 bits, so it cannot throw; the test after it
  // then takes 4294967295 and refuses 4294967296. Whether such a row exists is left to
  // CardView::recording.
  if (!t || type != letter(*t) || position.empty() || position.size() > 10 ||
      !digits(position, 0, position.size()))
    return std::nullopt;
  const uint64_t p = std::stoull(position);
  if (p > UINT32_MAX) return std::nullopt;
  return RecordingRef{*t, static_cast<uint32_t>(p)};
}

std::string ref_text(const RecordingRef& r) { return fmt::format("{}/{}", letter(r.type), r.position); }

// The camera's reading as the name gives it: E01_20261222_100001 becomes 2026-12-22T10:00:01. It
// has no Z, because no zone or clock correction has been applied. Text after the 19th character is
// ignored.
std::optional<std::string> name_start_time(const std::string& n) {
  // E01_20261222_100001
  if (n.size() < 19 || !std::isalpha(static_cast<unsigned char>(n[0])) || !digits(n, 1, 2) ||
      n[3] != '_' || !digits(n, 4, 8) || n[12] != '_' || !digits(n, 13, 6))
    return std::nullopt;
  // digits() has already passed these places, so stoi gets plain digits and cannot throw.
  auto num = [&](size_t at, size_t len) { return std::stoi(n.substr(at, len)); };
  int month = num(8, 2), day = num(10, 2), hour = num(13, 2), minute = num(15, 2), second = num(17, 2);
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59)
    return std::nullopt;
  return fmt::format("{}-{}-{}T{}:{}:{}", n.substr(4, 4), n.substr(8, 2), n.substr(10, 2),
                     n.substr(13, 2), n.substr(15, 2), n.substr(17, 2));
}

json verdict_view(const kov::Verdict& v, bool open) {
  json j = verdict_json(v);
  j["text"] = kov::verdict_text(v);
  j["open"] = open;
  return j;
}

// Reads nothing from the card; the work is put off until a document or a recording is asked for.
CardView::CardView(CardSession& s, bool deep) : s_(s), deep_(deep) {}

// The tool's complete listing of every type (ls), with the ring pass of
// ls --deep when asked for: every row it has, as ls prints them all.
const CardView::Listings& CardView::listing() {
  if (listing_) return *listing_;
  Listings out;
  for (uint32_t t = 0; t < L::kRingTypeCount; ++t) {
    kov::recovery::FileTableCopy table;  // the listing's, for the pass of --deep
    TypeListing l = list_card_type(s_, t, false, deep_ ? &table : nullptr);
    // Has to run before the rows are numbered below, so that the positions match the list as the
    // pass leaves it.
    if (deep_) add_ring_pass(s_, l, nullptr, nullptr, &table);
    out[t].reserve(l.rows.size());
    for (size_t i = 0; i < l.rows.size(); ++i) {
      ShownRecording r;
      r.ref = {t, static_cast<uint32_t>(i)};
      // Taken before the next line moves the row away.
      r.duration = listed_duration(s_, l.rows[i]);
      r.row = std::move(l.rows[i]);
      out[t].push_back(std::move(r));
    }
    // The rows now live in `out`. The rest of the listing, its ring and type included, is kept
    // because timeline_json hands it to recording_events.
    l.rows.clear();
    rings_[t] = std::move(l);
  }
  // Set last, so that an exception on the way leaves listing_ empty and the next call starts
  // afresh instead of serving half a list.
  listing_ = std::move(out);
  return *listing_;
}

// Null when the type or the position is out of range. The pointer leads into the kept listing and
// is not the caller's to free.
const ShownRecording* CardView::recording(const RecordingRef& ref) {
  if (ref.type >= L::kRingTypeCount) return nullptr;
  const std::vector<ShownRecording>& rows = listing()[ref.type];
  return ref.position < rows.size() ? &rows[ref.position] : nullptr;
}

namespace {

// The name as every JSON document of the tool gives it: shown text, and
// the entry's own bytes in hex where an entry names it.
void put_name(json& j, const ListedRecording& r) {
  if (r.has_entry)
    put_card_text(j, "name", r.name, kov::card_text_bytes(kov::entry_name(r.entry), L::kFeNameBytes));
  else
    j["name"] = r.name;
}

// Milliseconds of the camera's clock (read as UTC) of an event, or null.
json camera_ms(const TimelineEvent& e) {
  return e.utc_micros ? json(*e.utc_micros / 1000) : json(nullptr);
}

json stretch_end(const TimelineEvent& e) {
  return {{"time", camera_ms(e)}, {"seconds", e.relative_micros / 1e6}, {"stamp", e.stamp}};
}

// A recording's events as the stretches its packets cover and the gaps
// between them: a stretch runs from the recording's start or a gap's end
// to the next gap's start or the recording's end.
json recording_stretches(const std::vector<TimelineEvent>& events) {
  // Relies on the order in which recording_events adds its events. A start at stamp 0, a gap from
  // 5000 to 9000 and an end at 12000 give the segments 0 to 5000 and 9000 to 12000 and one gap
  // between them. No events give two empty arrays.
  json segments = json::array(), gaps = json::array();
  json open;
  for (const TimelineEvent& e : events) {
    if (e.event == "recording start" || e.event == "gap end") {
      open = stretch_end(e);
      // The gap was added at its start event without a "to"; back() is that gap, since its end
      // comes straight after its start.
      if (e.event == "gap end") gaps.back()["to"] = open;
    } else {
      segments.push_back({{"from", open}, {"to", stretch_end(e)}});
      if (e.event == "gap start") gaps.push_back({{"from", stretch_end(e)}, {"detail", e.detail}});
    }
  }
  return {{"segments", segments}, {"gaps", gaps}};
}

}  // namespace

const json& CardView::recordings_json() {
  if (recordings_) return *recordings_;
  json types = json::array();
  for (uint32_t t = 0; t < L::kRingTypeCount; ++t) {
    json rows = json::array();
    for (const ShownRecording& shown : listing()[t]) {
      const ListedRecording& r = shown.row;
      std::optional<std::string> start = name_start_time(r.name);
      json blocks = json::array();
      uint64_t sectors = 0;
      for (auto [first, last] : extents(r.blocks, ring_of(s_, t))) {
        blocks.push_back({first, last});
        // Both ends belong to the run, hence the + 1: [100, 115] is 16 sectors.
        sectors += uint64_t{last} - first + 1;
      }
      // "blocks" counts single blocks while "extents" holds the joined runs, so the two can differ
      // in number. "number" is null for a recording without a file entry, and "thumbnail" is null
      // where no frames were counted, so the page has no picture to ask for.
      json row = {{"id", ref_text(shown.ref)},
                  {"type", letter(t)},
                  {"position", shown.ref.position},
                  {"number", r.has_entry ? json(r.slot) : json(nullptr)},
                  {"start_time", start ? json(*start) : json(nullptr)},
                  {"duration", shown.duration},
                  {"frame_rate", r.frame_rate},
                  {"frames", {r.frames(0), r.frames(1)}},
                  {"start_sector", r.start_sector},
                  {"thumbnail", r.frames(0) + r.frames(1) > 0
                                    ? json(fmt::format("/api/rec/{}/thumb.jpg", ref_text(shown.ref)))
                                    : json(nullptr)},
                  {"open", r.open},
                  {"found", origin_text(r.origin)},
                  {"recovered", r.origin == Origin::kRing},
                  {"verdict", verdict_view(r.verdict, r.open)},
                  {"blocks", r.blocks.size()},
                  {"extents", blocks},
                  {"sectors", sectors}};
      put_name(row, r);
      rows.push_back(std::move(row));
    }
    types.push_back({{"type", letter(t)}, {"recordings", rows}});
  }
  recordings_ = json{{"types", types}, {"deep", deep_}};
  return *recordings_;
}

// With the camera's own clock: the pages show its times as the names and
// the list do.
const json& CardView::timeline_json() {
  if (timeline_) return *timeline_;
  // The defaults are UTC and an offset of 0, so corrected_utc gives back the name's time
  // unchanged: 10:00:01 stays 10:00:01.
  const ClockOptions camera_clock;
  json recordings = json::array();
  std::vector<TimelineEvent> events;
  for (uint32_t t = 0; t < L::kRingTypeCount; ++t) {
    for (const ShownRecording& shown : listing()[t]) {
      // recording_events appends, so the last recording's events must be cleared first.
      events.clear();
      // rings_[t] is filled by now, because the loop's call of listing() came first.
      recording_events(s_, rings_[t], shown.row, camera_clock, events);
      json j = recording_stretches(events);
      j["id"] = ref_text(shown.ref);
      j["type"] = letter(t);
      put_name(j, shown.row);
      // Taken from the last event: the start often rests on the name alone, while the end shows
      // whether stamps were used as well.
      j["time_source"] = events.empty() ? json(nullptr) : json(time_source_text(events.back().source));
      // The first event is the recording's start, whose detail tells of overwritten first blocks
      // and is otherwise empty.
      j["note"] = events.empty() ? "no packet header could be read" : events.front().detail;
      j["recovered"] = shown.row.origin == Origin::kRing;
      recordings.push_back(std::move(j));
    }
  }
  timeline_ = json{{"gap_seconds", kGapMilliseconds / 1000.0}, {"recordings", recordings}};
  return *timeline_;
}

const json& CardView::card_json() {
  if (card_) return *card_;
  const kov::PartitionTable& pt = s_.partitions();
  const auto bounds = find_type_bounds(s_);
  const uint64_t size = s_.image_sectors();

  json regions = json::array();
  regions.push_back(region("signature", L::kSignatureSector, L::kSignatureSector));
  regions.push_back(region("partition table", L::kPartitionTableSector, L::kPartitionTableSector));
  // The strides are lengths, so 1 comes off to give the last sector. Index areas exist here for
  // ring types only, while the file tables below run over all types, and those beyond the ring
  // types are labelled by number.
  for (uint32_t t = 0; t < L::kRingTypeCount; ++t)
    regions.push_back(region(fmt::format("index area {}", letter(t)), L::index_area_first_sector(t),
                             L::index_area_first_sector(t) + L::kIndexAreaStride - 1));
  for (uint32_t t = 0; t < L::kTypeCount; ++t)
    regions.push_back(region(t < L::kRingTypeCount ? fmt::format("file table {}", letter(t))
                                                   : fmt::format("file table {}", t),
                             L::file_table_first_sector(t),
                             L::file_table_first_sector(t) + L::kFileTableStride - 1));
  // One region from the first sector of the read copy to the last sector of the write copy.
  regions.push_back(region("configuration", L::kConfigReadSector,
                           L::kConfigWriteSector + L::kConfigSectors - 1));

  // Sectors in use per ring: the blocks of the recordings listed.
  std::array<uint64_t, L::kRingTypeCount> used{};
  for (uint32_t t = 0; t < L::kRingTypeCount; ++t)
    for (const ShownRecording& r : listing()[t])
      for (auto [first, last] : extents(r.row.blocks, ring_of(s_, t))) used[t] += uint64_t{last} - first + 1;

  json rings = json::array();
  for (uint32_t t = 0; t < L::kRingTypeCount; ++t) {
    const TypeBounds& b = bounds[t];
    kov::SectorRange r = pt.range[t];
    // A range whose end lies before its start counts as empty: it gets no region but still has its
    // row in `rings`. The sum is done in 64 bits because a range over all 32-bit sector numbers
    // would wrap to 0.
    uint64_t sectors = r.end >= r.start ? uint64_t{r.end} - r.start + 1 : 0;
    if (sectors) regions.push_back(region(fmt::format("ring {}", letter(t)), r.start, r.end));
    // used_sectors is capped at the ring's size, since the sum above counts a sector once for each
    // recording that claims it. The newest sector is null when the newest block was not read, so
    // that a 0 is not taken for a position.
    rings.push_back({{"type", letter(t)},
                     {"start", r.start},
                     {"end", r.end},
                     {"sectors", sectors},
                     {"enabled", pt.enabled[t] != 0},
                     {"files", b.files},
                     {"used_sectors", std::min(used[t], sectors)},
                     {"newest_sector", b.newest_read ? json(b.newest_sector) : json(nullptr)},
                     {"wrapped", b.wrapped}});
  }
  // An image size of 0 is passed on as null, so the page does not take it for a real size.
  card_ = json{{"path", s_.device_path()},
               {"drive", s_.drive()},
               {"image_sectors", size ? json(size) : json(nullptr)},
               {"card_date", s_.stamps().card_date},
               {"card_version", s_.stamps().card_version},
               {"lib_date", s_.stamps().lib_date},
               {"lib_version", s_.stamps().lib_version},
               {"signature", "identified"},
               {"partition_table_valid", kov::has_partition_magic(pt)},
               {"regions", regions},
               {"rings", rings}};
  return *card_;
}

}  // namespace kovcard::web
