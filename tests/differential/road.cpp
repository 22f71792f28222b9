/*
 * Drives the library's entry points through one fixed sequence over an in-memory card and turns
 * every recorded result into text, so that two runs can be compared line by line. run_road_with
 * puts the library and the device back to a known start, then run walks from discovery through
 * listing, playback, seeks and bounds searches to removal of the card. The small helpers fill
 * output variables with marker values before a call, so an output the library left alone looks
 * different from one it wrote. Recorder adds the device activity since the previous recorded call.
 * Library state and device counters are global, so roads must run one after the other.
 */
#include "tests/differential/road.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "api/kov_lib.h"
#include "api/library_handle.h"
#include "logic/playback/session.h"
#include "api/library_state.h"
#include "tests/support/read_plan.h"
#include "tests/support/library_at_load.h"

namespace kovdiff {
namespace {

// Folds in one byte at a time, xor first and then multiply. Passing an earlier result as h
// continues the hash over a further piece; with n = 0 the pointer is not read and h comes back
// unchanged.
uint64_t fnv(const void* data, size_t n, uint64_t h = 1469598103934665603ull) {
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= 1099511628211ull;
  }
  return h;
}

// Two lowercase digits per byte, high half first: the bytes 0x0A 0xEE give "0aee".
std::string hex(const void* data, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  const auto* p = static_cast<const uint8_t*>(data);
  std::string s;
  s.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    s += kDigits[p[i] >> 4];
    s += kDigits[p[i] & 15];
  }
  return s;
}

// The arguments go straight to a C variadic call, so strings must be passed as c_str() and 64-bit
// values need the PRI macros.
template <typename... A>
std::string fmt(const char* f, A... a) {
  // snprintf cuts the text at 511 characters and still terminates it, so a longer line loses its
  // tail without notice.
  char buf[512];
  std::snprintf(buf, sizeof buf, f, a...);
  return buf;
}

// Writes down each call with what it did to the device besides its result.
class Recorder {
 public:
  // The counters at construction are the baseline, so device activity before that point is not
  // charged to the first call.
  explicit Recorder(Transcript* t) : t_(t), last_(kovmem::counters()) {}

  // Must follow the entry point directly: everything the counters gained since the previous call()
  // is charged to this line. A counter that did not move adds nothing.
  void call(const std::string& text) {
    const kovmem::Counters now = kovmem::counters();
    std::string line = text;
    if (now.sleeps != last_.sleeps)
      line += fmt(" | sleeps %" PRIu64 " (%" PRIu64 " ms)", now.sleeps - last_.sleeps,
                  now.slept_ms - last_.slept_ms);
    if (now.opens != last_.opens || now.failed_opens != last_.failed_opens)
      line += fmt(" | opens %" PRIu64 " failed %" PRIu64, now.opens - last_.opens,
                  now.failed_opens - last_.failed_opens);
    if (now.closes != last_.closes) line += fmt(" | closes %" PRIu64, now.closes - last_.closes);
    if (now.writes != last_.writes) line += fmt(" | writes %" PRIu64, now.writes - last_.writes);
    const uint64_t new_lines = now.console_lines - last_.console_lines;
    if (new_lines) {
      const auto& kept = kovmem::console_lines();
      line += fmt(" | console %" PRIu64 ":", new_lines);
      // The device may hold fewer lines than were printed. With 10 kept and 3 new, printing starts
      // at 7; with 2 kept and 3 new, the unsigned subtraction would wrap, so it starts at 0.
      const size_t from = kept.size() > new_lines ? kept.size() - new_lines : 0;
      for (size_t i = from; i < kept.size(); ++i) line += " [" + kept[i] + "]";
    }
    t_->lines.push_back(std::move(line));
    last_ = now;
  }

  // Leaves the baseline alone, so activity not yet recorded still shows up on the next call().
  void note(const std::string& text) { t_->lines.push_back(text); }

 private:
  Transcript* t_;
  kovmem::Counters last_;
};

std::string header_text(const kov::BlockHeader& b) {
  return fmt("magic %08x own %u next %u wrapped %u file %u data %u", b.magic, b.own_sector, b.next,
             b.wrapped, b.file_no, b.data_size);
}

// The library's state as far as a later call could see it.
void dump_state(Recorder& r, KOV_HANDLE h, const char* phase) {
  // Read directly from the global state and not through an entry point, so that a dump cannot
  // itself load or change anything.
  const kov::LibraryState& s = kov::g_state;
  r.note(fmt("== state after %s: card_drive %u version %s", phase, s.card_drive,
             hex(s.version_record, sizeof s.version_record).c_str()));
  for (uint32_t t = 0; t < kov::layout::kTypeCount; ++t)
    r.note(fmt("  partition %u: %u..%u size %u", t, s.partition_range[t].start,
               s.partition_range[t].end, s.partition_size[t]));
  for (uint32_t t = 0; t < kov::layout::kRingTypeCount; ++t)
    r.note(fmt("  summary %u: first %u last %u newest %u result %u present %u", t,
               s.summary[t].first_file, s.summary[t].last_file, s.summary[t].newest_sector,
               s.summary[t].result, s.type_present[t]));
  static const kov::FileEntry kZero{};
  for (uint32_t t = 0; t < kov::layout::kTypeCount; ++t) {
    // Entries past the last nonzero one are all zero; hash up to there.
    uint32_t used = kov::layout::kCatalogueEntries;
    while (used > 0 && std::memcmp(&s.catalogue[t][used - 1], &kZero, sizeof kZero) == 0) --used;
    // A zero entry between used ones still counts: with only entries 0 and 2 filled, used is 3 and
    // the hash covers all three.
    r.note(fmt("  catalogue %u: %u entries in use, hash %016" PRIx64, t, used,
               fnv(s.catalogue[t], used * sizeof(kov::FileEntry))));
  }
  const kov::PlaybackCursor& p = s.playback;
  // Pointers are written as present or absent, because their addresses can differ between runs
  // that otherwise behave the same.
  r.note(fmt("  playback: %s offset %u loaded %u tag %08x stop %u chain_ended %u buffer %d device %d",
             header_text(p.header).c_str(), p.offset, p.loaded, p.tag_memo, p.stop_requested,
             p.chain_ended, s.buffer.bytes != nullptr, p.device != nullptr));
  r.note(fmt("  blocks_loaded %u start_sector %u play_file_stop %u", s.blocks_loaded,
             s.playback_start_sector, s.play_file_stop));
  const kov::ScanCursor& c = s.scan;
  r.note(fmt("  scan: %s tag %08x offset %u chain_ended %u device %d", header_text(c.header).c_str(),
             c.tag_memo, c.offset, c.chain_ended, c.device != nullptr));
  if (h)
    r.note(fmt("  handle: loaded %u loads %u bytes %u %u frames %u %u type %u", h->scan_loaded,
               h->scan_loads, h->channel_bytes[0], h->channel_bytes[1], h->channel_frames[0],
               h->channel_frames[1], h->scan_type));
}

// The largest request is 5001 entries, a count clamped to 5000 plus one, so 5002 slots leave one
// to spare. Names take 40 bytes per slot.
struct Buffers {
  std::vector<char> names = std::vector<char>(5002 * 40, 0);
  std::vector<uint32_t> numbers = std::vector<uint32_t>(5002, 0);
  std::vector<uint32_t> sizes = std::vector<uint32_t>(5002, 0);
  std::vector<uint32_t> durations = std::vector<uint32_t>(5002, 0);
  std::vector<uint8_t> payload = std::vector<uint8_t>(KOV_MAX_PAYLOAD_BYTES + 64, 0);
};

// Without the refill, a list call that writes nothing would show the previous call's entries. The
// payload is not refilled; read_frames hashes only the bytes that the reported size covers.
void fill_buffers(Buffers& b) {
  std::fill(b.names.begin(), b.names.end(), '\x5A');
  std::fill(b.numbers.begin(), b.numbers.end(), 0xDEADBEEFu);
  std::fill(b.sizes.begin(), b.sizes.end(), 0xDEADBEEFu);
  std::fill(b.durations.begin(), b.durations.end(), 0xDEADBEEFu);
}

// Lists, then writes down every slot of the caller's arrays up to asked + 1
// (so that a write past the count shows too).
void list_type(Recorder& r, KOV_HANDLE h, Buffers& b, uint32_t type, int32_t asked,
               bool with_durations) {
  fill_buffers(b);
  const int32_t n = with_durations
                        ? KOV_Get_File_List_tt(h, type, asked, b.names.data(), b.numbers.data(),
                                               b.sizes.data(), b.durations.data())
                        : KOV_Get_File_List(h, type, asked, b.names.data(), b.numbers.data(),
                                            b.sizes.data());
  // A request for 12 entries hashes 13 slots, and a request for 0 still hashes one. The cap keeps
  // the hashes inside the buffers.
  const size_t shown = std::min<size_t>(std::max(asked, 0) + 1, 5001);
  // For the variant without durations, that hash covers markers alone and so depends only on the
  // number of slots shown.
  r.call(fmt("KOV_Get_File_List%s(%u, %d) = %d names %016" PRIx64 " numbers %016" PRIx64
             " sizes %016" PRIx64 " durations %016" PRIx64,
             with_durations ? "_tt" : "", type, asked, n, fnv(b.names.data(), shown * 40),
             fnv(b.numbers.data(), shown * 4), fnv(b.sizes.data(), shown * 4),
             fnv(b.durations.data(), shown * 4)));
  // The first few entries in the clear, for a readable difference.
  for (int32_t i = 0; i < std::min(n, 3); ++i)
    r.note(fmt("  [%d] %.40s no %u size %u dur %u", i, b.names.data() + 40 * i, b.numbers[i],
               b.sizes[i], with_durations ? b.durations[i] : 0u));
}

void index_info(Recorder& r, KOV_HANDLE h, uint32_t type, int32_t index) {
  // The 8 bytes behind the record are hashed too, so a write past its end changes the line.
  uint8_t rec[KOV_FILE_ENTRY_BYTES + 8];
  std::memset(rec, 0x77, sizeof rec);
  const int32_t res = KOV_Get_File_Index_Info(h, type, 0, index, rec);
  r.call(fmt("KOV_Get_File_Index_Info(%u, %d) = %d record %016" PRIx64, type, index, res,
             fnv(rec, sizeof rec)));
}

void file_info(Recorder& r, KOV_HANDLE h, uint32_t type, const std::string& name) {
  uint8_t rec[KOV_FILE_ENTRY_BYTES + 8];
  // If the lookup writes nothing, the hash is that of the markers alone, which tells an untouched
  // record from a zeroed one.
  std::memset(rec, 0x66, sizeof rec);
  const int32_t res = KOV_Get_File_Info(h, type, name.c_str(), rec);
  r.call(fmt("KOV_Get_File_Info(%u, \"%s\") = %d record %016" PRIx64, type, name.c_str(), res,
             fnv(rec, sizeof rec)));
}

uint32_t pb_pos(Recorder& r, KOV_HANDLE h, uint32_t type, const std::string& name) {
  const uint32_t pos = KOV_Get_PB_Pos(h, type, name.c_str());
  r.call(fmt("KOV_Get_PB_Pos(%u, \"%s\") = %u", type, name.c_str(), pos));
  return pos;
}

// The bounds search of every ring type, each through a handle and a device
// of its own, so that each measures its type's open file.
void bounds_through_other_handles(Recorder& r) {
  for (uint32_t t = 0; t < 4; ++t) {
    KOV_HANDLE other = KOV_Create();
    KOV_DEVICE dev = KOV_Open(other, 1);
    // Three different markers show which output was left unwritten, and whether two of them were
    // exchanged.
    uint32_t first = 0xF1F1F1F1u, last = 0xF2F2F2F2u, newest = 0xF3F3F3F3u;
    const uint8_t fr = dev ? KOV_Find_Start_Stop(other, dev, t, &first, &last, &newest) : 0;
    if (dev) KOV_Close(other, dev);
    // Recorded before KOV_Delete because it reads the handle's fields. One line covers create,
    // open, search and close; whatever the delete does to the device lands on the next recorded
    // call.
    r.call(fmt("other handle: KOV_Find_Start_Stop(%u) = %u first %u last %u newest %u open %d "
               "bytes %u %u frames %u %u type %u",
               t, fr, first, last, newest, dev != nullptr, other->channel_bytes[0],
               other->channel_bytes[1], other->channel_frames[0], other->channel_frames[1],
               other->scan_type));
    KOV_Delete(other);
  }
}

// Returns the status of the last read, or 0 when bound is 0. The default scan_at of -1 never
// equals i, so no scan runs.
int read_frames(Recorder& r, KOV_HANDLE h, Buffers& b, int bound, int scan_at = -1) {
  int status = 0;
  for (int i = 0; i < bound; ++i) {
    // Runs before read number scan_at, counted from 0, so exactly that many reads came first. If
    // playback ends earlier, the scan does not happen.
    if (i == scan_at) bounds_through_other_handles(r);
    uint8_t channel = 0xC1, kind = 0xC2, sub_kind = 0xC3;
    uint32_t size = 0xC4C4C4C4u, stamp = 0xC5C5C5C5u;
    status = KOV_Read_Frame(h, &channel, &kind, &sub_kind, &size, b.payload.data(), &stamp);
    // An untouched size still holds 0xC4C4C4C4; hashing that many bytes would run far past the
    // payload buffer, so an oversized value gives hash 0.
    const uint64_t hash =
        size <= KOV_MAX_PAYLOAD_BYTES ? fnv(b.payload.data(), size) : 0;
    r.call(fmt("KOV_Read_Frame = %d ch %u kind %u sub %u size %u stamp %u payload %016" PRIx64,
               status, channel, kind, sub_kind, size, stamp, hash));
    // Any other status, whatever it reports, goes on to the next read until bound is reached.
    if (status == 2 || status == 4) break;
  }
  return status;
}

std::string name_of(const kov::FileEntry& e) {
  // The extra byte stays zero, so a name that fills all 40 bytes is still terminated.
  char name[41] = {};
  std::memcpy(name, e.bytes, 40);
  return name;
}

// The phases depend on each other: the counts set the list sizes, the lookups collect the names to
// play, and playback supplies the position the seeks start from. Reordering them changes what
// later calls see.
void run(Recorder& r, const RoadOptions& o) {
  Buffers b;
  KOV_HANDLE h = KOV_Create();
  r.call("KOV_Create");

  uint8_t drive = 0;
  uint8_t version[KOV_VERSION_RECORD_BYTES + 4];
  std::memset(version, 0xEE, sizeof version);
  int32_t res = KOV_Check_Kov_Device(h, &drive, version);
  r.call(fmt("KOV_Check_Kov_Device = %d drive %u version %s", res, drive,
             hex(version, sizeof version).c_str()));
  // Refilled so that bytes left by the device check cannot pass for output of the version check.
  std::memset(version, 0xEE, sizeof version);
  res = KOV_Check_Version(h, version);
  r.call(fmt("KOV_Check_Version = %d version %s", res, hex(version, sizeof version).c_str()));
  dump_state(r, h, "discovery");

  int32_t count[5] = {};
  for (uint32_t t = 0; t < 5; ++t) {
    count[t] = KOV_Get_File_Cnt(h, t);
    r.call(fmt("KOV_Get_File_Cnt(%u) = %d", t, count[t]));
  }
  uint8_t flags[5];
  std::memset(flags, 0x99, sizeof flags);
  res = KOV_Get_File_Flag(h, &flags[0], &flags[1], &flags[2], &flags[3], &flags[4]);
  r.call(fmt("KOV_Get_File_Flag = %d flags %s", res, hex(flags, sizeof flags).c_str()));
  uint32_t sizes[5];
  std::memset(sizes, 0x99, sizeof sizes);
  res = KOV_Get_PartitionSize(h, &sizes[0], &sizes[1], &sizes[2], &sizes[3], &sizes[4]);
  r.call(fmt("KOV_Get_PartitionSize = %d sizes %u %u %u %u %u", res, sizes[0], sizes[1], sizes[2],
             sizes[3], sizes[4]));
  dump_state(r, h, "loads");
  if (o.after_loads) o.after_loads();

  for (uint32_t t = 0; t < 5; ++t) {
    // A negative count is treated as 0 and a huge one as 5000, which keeps requests within the
    // buffers.
    const int32_t c = std::clamp(count[t], 0, 5000);
    list_type(r, h, b, t, c + 1, true);
    list_type(r, h, b, t, c, false);
    // First entry, last entry, one past the last, and a far index. With c = 12 these are 0, 11, 12
    // and 4999; with c = 0 the -1 is skipped and 0 is asked twice.
    for (int32_t i : {0, c - 1, c, 4999})
      if (i >= 0) index_info(r, h, t, i);
  }

  // Lookups by name: the oldest and the newest entry of each type, an absent
  // name and a prefix.
  std::vector<std::pair<uint32_t, std::string>> plays;
  for (uint32_t t = 0; t < 4; ++t) {
    const int32_t c = std::clamp(count[t], 0, 5000);
    // With no entries, c - 1 below would index before the catalogue, so only the absent name is
    // looked up; for t = 2 that is "P99_absent".
    if (c == 0) {
      file_info(r, h, t, std::string(1, "ERPM"[t]) + "99_absent");
      continue;
    }
    // Taken from the library's own catalogue, which is why the count calls must have come first.
    const std::string oldest = name_of(kov::g_state.catalogue[t][0]);
    const std::string newest = name_of(kov::g_state.catalogue[t][c - 1]);
    file_info(r, h, t, oldest);
    file_info(r, h, t, newest);
    file_info(r, h, t, std::string(1, "ERPM"[t]) + "99_absent");
    file_info(r, h, t, oldest.substr(0, 3));
    pb_pos(r, h, t, oldest.substr(0, 3));
    plays.emplace_back(t, oldest);
    if (c > 1) plays.emplace_back(t, newest);
  }
  dump_state(r, h, "lookups");

  KOV_PB_Init(h);
  r.call("KOV_PB_Init");
  // Playback of the oldest and newest file of E, and of the first file of
  // every other type (two files per type would only repeat the same reads).
  uint32_t seek_start = 0;
  for (size_t i = 0; i < plays.size(); ++i) {
    const auto& [t, name] = plays[i];
    // Entries of one type stand next to each other, oldest first. For plays of types 0, 0, 1, 1
    // the first three are played and the fourth is skipped.
    if (t != 0 && i > 0 && plays[i - 1].first == t) continue;
    const uint32_t start = pb_pos(r, h, t, name);
    // Keeps the first nonzero start position. If nothing was played, it stays 0 and the seeks
    // below start from 0.
    if (!seek_start) seek_start = start;
    KOV_PB_Start(h, 0, 0, start);
    r.call(fmt("KOV_PB_Start(%u)", start));
    read_frames(r, h, b, o.frames_per_file, o.scan_during_playback);
    dump_state(r, h, "playback");
  }

  // Seeks within the first played file, each followed by a few frames.
  const uint32_t seeks[][2] = {{0, 0},   {0, 255}, {1, 255}, {2, 255}, {5, 255},  {7, 3},
                               {40, 255}, {255, 255}, {257, 255}, {3, 1}, {12, 20}};
  for (const auto& s : seeks) {
    // Playback restarts before each seek, so that no seek depends on where the one before it
    // stopped reading.
    KOV_PB_Start(h, 0, 0, seek_start);
    r.call(fmt("KOV_PB_Start(%u)", seek_start));
    uint32_t stamp = 0xABABABABu;
    res = KOV_Set_Seek_Pos(h, s[0], s[1], &stamp);
    r.call(fmt("KOV_Set_Seek_Pos(%u, %u) = %d stamp %u", s[0], s[1], res, stamp));
    read_frames(r, h, b, 4);
  }
  dump_state(r, h, "seeks");

  // A caller's own bounds search on a device it opened.
  for (uint32_t t = 0; t < 6; ++t) {
    // Types 4 and 5 lie beyond the four ring types and record how the search answers for them.
    KOV_DEVICE dev = KOV_Open(h, 1);
    r.call(fmt("KOV_Open(1) = %d", dev != nullptr));
    if (!dev) continue;
    uint32_t first = 0xF1F1F1F1u, last = 0xF2F2F2F2u, newest = 0xF3F3F3F3u;
    const uint8_t fr = KOV_Find_Start_Stop(h, dev, t, &first, &last, &newest);
    r.call(fmt("KOV_Find_Start_Stop(%u) = %u first %u last %u newest %u", t, fr, first, last,
               newest));
    KOV_Close(h, dev);
    r.call("KOV_Close");
  }
  dump_state(r, h, "bounds");

  // The export entry points with the oldest E file's name.
  if (!plays.empty()) {
    // The front entry is the oldest file of the first type that has any, which is an E file only
    // when E is not empty.
    res = KOV_Make_Play_File(h, plays.front().second.c_str(), nullptr, nullptr);
    r.call(fmt("KOV_Make_Play_File = %d", res));
    res = KOV_Make_Avi_File(h, plays.front().second.c_str());
    r.call(fmt("KOV_Make_Avi_File = %d", res));
    res = KOV_Stop_Make_Play_File(h);
    r.call(fmt("KOV_Stop_Make_Play_File = %d", res));
  }

  if (o.format_and_config) {
    std::vector<char> config(2048);
    // The bytes run 1, 8, 15 and so on modulo 256 and repeat only after 256 bytes, so a shifted or
    // shortened copy would change the card's hash.
    for (size_t i = 0; i < config.size(); ++i) config[i] = static_cast<char>(i * 7 + 1);
    // Cleared here so that the list below starts with the configuration write and leaves out
    // anything earlier.
    kovmem::clear_write_log();
    res = KOV_SetConfig(h, config.data(), static_cast<uint32_t>(config.size()));
    r.call(fmt("KOV_SetConfig = %d", res));
    res = KOV_Format(h);
    r.call(fmt("KOV_Format = %d", res));
    for (int i = 0; i < 2; ++i) {
      res = KOV_Check_Kov_Device(h, &drive, version);
      r.call(fmt("KOV_Check_Kov_Device = %d drive %u", res, drive));
    }
    for (uint32_t t = 0; t < 5; ++t) r.call(fmt("KOV_Get_File_Cnt(%u) = %d", t, KOV_Get_File_Cnt(h, t)));
    for (const kovmem::WriteRecord& w : kovmem::write_log())
      r.note(fmt("  written: drive %u sectors %" PRIu64 " +%" PRIu64, w.drive, w.first_sector,
                 w.sector_count));
    uint64_t hash = fnv(nullptr, 0);
    for (const auto& [sector, bytes] : kovmem::snapshot(1)) {
      // The sector number is hashed along with its bytes, so the same content at another place
      // gives another hash.
      hash = fnv(&sector, sizeof sector, hash);
      hash = fnv(bytes.data(), bytes.size(), hash);
    }
    r.note(fmt("  card after formatting: %016" PRIx64, hash));
    dump_state(r, h, "formatting");
  }

  KOV_PB_Stop(h);
  r.call("KOV_PB_Stop");
  // A single read after the stop records what a caller gets who keeps asking.
  read_frames(r, h, b, 1);
  res = KOV_Check_Kov_Device(h, &drive, version);
  r.call(fmt("KOV_Check_Kov_Device = %d drive %u", res, drive));
  kovmem::eject(1);
  res = KOV_Check_Kov_Device(h, &drive, version);
  r.call(fmt("KOV_Check_Kov_Device (removed) = %d drive %u", res, drive));
  dump_state(r, h, "removal");
  KOV_PB_DeInit(h);
  r.call("KOV_PB_DeInit");
  KOV_Delete(h);
  r.call("KOV_Delete");
  // Read after KOV_Delete, so a device handle that the library failed to close shows up in the
  // count.
  r.note(fmt("open handles at the end: %" PRIu64, kovmem::open_handles()));
}

}  // namespace

// The order matters: library and device are reset before setup fills the card, and the plan is put
// in place before either hook or any entry point runs.
Transcript run_road_with(const std::function<void()>& setup, kov::ReadPlan plan,
                         const RoadOptions& options) {
  kovtest::put_library_at_load();
  kovmem::reset();
  setup();
  kovtest::UnderReadPlan under(plan);
  Transcript t;
  if (options.before_discovery) options.before_discovery();
  // Must come before the Recorder is built, since its constructor takes the current counters as
  // baseline; a later reset would make its unsigned differences wrap. Device activity of setup and
  // before_discovery is left out of the totals.
  kovmem::reset_counters();
  {
    Recorder r(&t);
    run(r, options);
  }
  t.device = kovmem::counters();
  return t;
}

Transcript run_road(const std::string& image, kov::ReadPlan plan, const RoadOptions& options) {
  // The image is loaded inside setup so that it happens after the device reset. Capturing by
  // reference is enough, as setup is called before this function returns.
  return run_road_with([&] { kovmem::load_image(1, image); }, plan, options);
}

std::string first_difference(const Transcript& a, const Transcript& b) {
  const size_t n = std::min(a.lines.size(), b.lines.size());
  size_t i = 0;
  while (i < n && a.lines[i] == b.lines[i]) ++i;
  if (i == n && a.lines.size() == b.lines.size()) return {};
  std::string out = fmt("transcripts differ at line %zu (literal %zu lines, runs %zu lines)\n", i,
                        a.lines.size(), b.lines.size());
  const size_t from = i >= 3 ? i - 3 : 0;
  // Transcript lines are appended directly and not through fmt, whose length limit would cut long
  // ones.
  for (size_t k = from; k < i; ++k) out += "    " + a.lines[k] + "\n";
  out += "  literal: " + (i < a.lines.size() ? a.lines[i] : std::string("<end>")) + "\n";
  out += "  runs:    " + (i < b.lines.size() ? b.lines[i] : std::string("<end>")) + "\n";
  return out;
}

}  // namespace kovdiff
