// The in-memory backend of io/platform.h (see memory_card.h).
#include "memcard/memory_card.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "io/platform.h"
#include "io/sectors.h"

namespace kovmem {
namespace {

constexpr uint64_t kSector = 512;
// Bounds on what the two logs keep, and they drop at opposite ends: the console gives up its
// oldest line for a new one, while the write log stops taking records once full and so keeps the
// earliest.
constexpr size_t kConsoleKeep = 256;
constexpr size_t kWriteLogKeep = 1u << 20;

// An absent sector reads as zeros, so a large empty card costs almost no memory. Every path that
// stores sectors leaves all-zero ones out, and changed_sectors() and data_at_or_below() depend on
// that: a stored zero sector would show up as a change or as data.
struct Card {
  uint64_t size_bytes = 0;
  Snapshot sectors;     // only sectors with a nonzero byte
  bool present = true;  // false once removed: handles on it are dead
  uint64_t version = 0;  // changes with every change of its contents or size
};

// The handle shares ownership of its card, so an ejected card stays in memory until its last
// handle is closed. It is `present` that makes such a handle fail, and a new card put in the same
// drive does not revive it.
struct Handle {
  uint8_t drive = 0;
  std::shared_ptr<Card> card;
};

struct ArmedFault {
  Fault fault;
  uint64_t remaining;  // matching requests until it fires
  bool fired = false;
};

struct World {
  std::shared_ptr<Card> drives[256];
  std::unordered_map<uintptr_t, Handle> handles;
  uintptr_t next_handle = 1;
  std::vector<ArmedFault> faults;
  uint64_t fired = 0;
  std::vector<FaultHit> hits;
  Counters counters;
  std::vector<std::string> console;
  std::vector<WriteRecord> write_log;
  bool read_only = false;
  uint64_t budget = 0;        // requests still allowed
  uint64_t byte_budget = 0;   // bytes still allowed
  bool budgeted = false;      // a request bound is set
  bool byte_budgeted = false;
  bool reports_holes = false;  // answers as a sparse image file would
  bool stamp_ignores_own_writes = false;  // writes through a drive keep the version
  // Counts from 1 up and is left alone by reset(), so a stamp kept from an earlier card never
  // matches a later one. 0 stays free for medium_stamp() to answer for a dead handle.
  uint64_t versions = 0;  // the last card version handed out
};

World& world() {
  static World* w = new World;  // never destroyed: usable from any destructor
  return *w;
}

bool all_zero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

// Decides whether this request is hit by a fault; returns the fault or null.
const Fault* fault_for(Op op, uint8_t drive, uint64_t position = 0, uint32_t length = 0) {
  // Each armed fault that matches counts this request down, even when another has already been
  // chosen, so `nth` counts matching requests independently of the other faults. The first hit in
  // arming order wins; a fault that falls due behind it is still marked fired, and acts later only
  // if it is sticky.
  World& w = world();
  const Fault* hit = nullptr;
  for (ArmedFault& a : w.faults) {
    if (a.fault.op != op) continue;
    if (a.fault.drive != 0 && a.fault.drive != drive) continue;
    // A fault tied to a sector matches when that sector lies within the bytes asked for. A request
    // at byte 4096 for 2048 bytes covers sectors 8 to 11, so a fault at 11 matches and one at 12
    // does not. Opens pass length 0 and never match a sector fault.
    if (a.fault.sector != kAnySector &&
        (length == 0 || position / kSector > a.fault.sector ||
         (position + length - 1) / kSector < a.fault.sector))
      continue;
    if (a.fired) {
      if (a.fault.sticky && !hit) hit = &a.fault;
      continue;
    }
    if (--a.remaining == 0) {
      a.fired = true;
      if (!hit) hit = &a.fault;
    }
  }
  if (hit) {
    ++w.fired;
    // The list of hits is capped, the count in `fired` is not.
    if (w.hits.size() < 4096) w.hits.push_back({op, hit->effect, drive, position, length});
  }
  return hit;
}

// How many bytes a short transfer moves. With a bad sector 10, a request at sector 8 for four
// sectors gets the 1024 bytes before it, and one that starts at sector 10 gets 0. Without a sector
// or a usable `short_bytes`, about half is moved, in whole sectors: 5 sectors give 1024 bytes, a
// single sector gives 256.
uint32_t short_length(const Fault& f, uint64_t position, uint32_t length) {
  if (f.sector != kAnySector) {  // up to the bad sector
    const uint64_t bad = f.sector * kSector;
    return bad > position ? static_cast<uint32_t>(std::min<uint64_t>(length, bad - position)) : 0;
  }
  if (f.short_bytes != 0 && f.short_bytes < length) return f.short_bytes;
  if (length > kSector) return std::max<uint32_t>(kSector, (length / kSector / 2) * kSector);
  return length / 2;
}

// Clears the whole output first, then copies over it the stored sectors that overlap the range, so
// sectors not in the map come out as zeros. The first and last sector may be covered in part. The
// caller has already cut `length` to the card's size.
void read_card(const Card& c, uint64_t position, uint8_t* out, uint32_t length) {
  std::memset(out, 0, length);
  const uint64_t first = position / kSector;
  const uint64_t end = position + length;
  for (auto it = c.sectors.lower_bound(first); it != c.sectors.end(); ++it) {
    const uint64_t s_begin = it->first * kSector;
    if (s_begin >= end) break;
    const uint64_t from = std::max(s_begin, position);
    const uint64_t to = std::min(s_begin + kSector, end);
    std::memcpy(out + (from - position), it->second.data() + (from - s_begin), to - from);
  }
}

bool zero_sector(const uint8_t* p) {
  static const uint8_t kZero[kSector] = {};
  return std::memcmp(p, kZero, kSector) == 0;
}

// A card whose contents or size change gets a version no card had before.
void touch(Card& c) { c.version = ++world().versions; }

// Takes any byte range and keeps the map free of zero sectors. It does not look at the card's
// size: write_sectors() cuts the range beforehand, put_bytes() enlarges the card afterwards.
void write_card(Card& c, uint64_t position, const uint8_t* in, size_t length) {
  touch(c);
  uint64_t pos = position;
  const uint64_t end = position + length;
  while (pos < end) {
    const uint64_t s = pos / kSector;
    const uint64_t s_begin = s * kSector;
    if (pos == s_begin && end - pos >= kSector) {
      // Whole sectors: a run of zero sectors is one erase of the stored
      // sectors it covers (formatting writes 3000 zero sectors at a time).
      const uint8_t* src = in + (pos - position);
      if (zero_sector(src)) {
        uint64_t run = 1;
        while (end - (pos + run * kSector) >= kSector && zero_sector(src + run * kSector)) ++run;
        c.sectors.erase(c.sectors.lower_bound(s), c.sectors.lower_bound(s + run));
        pos += run * kSector;
      } else {
        std::memcpy(c.sectors[s].data(), src, kSector);
        pos += kSector;
      }
      continue;
    }
    // Part of a sector: the stored bytes, or zeros, are merged with the new ones. A write of 700
    // bytes at a sector start takes the whole-sector path for 512 and comes here with 188. If the
    // merged sector is all zeros its entry must go, not stay as zeros.
    const uint64_t to = std::min(s_begin + kSector, end);
    Sector bytes{};
    if (auto it = c.sectors.find(s); it != c.sectors.end()) bytes = it->second;
    std::memcpy(bytes.data() + (pos - s_begin), in + (pos - position), to - pos);
    if (zero_sector(bytes.data()))
      c.sectors.erase(s);
    else
      c.sectors[s] = bytes;
    pos = to;
  }
}

void log_write(uint8_t drive, uint64_t position, uint64_t length) {
  World& w = world();
  if (length == 0 || w.write_log.size() >= kWriteLogKeep) return;
  // Records the sectors touched, partly written ones included: 100 bytes at position 1000 end at
  // byte 1099 and are logged as 2 sectors from sector 1.
  const uint64_t first = position / kSector;
  const uint64_t last = (position + length - 1) / kSector;
  w.write_log.push_back({drive, first, last - first + 1});
}

// Called before a request is counted or has any effect, so a request that throws leaves counters,
// faults and card as they were. A budget of 3 lets three requests through and throws on the
// fourth. Both bounds are lifted before the throw, so that calls made while the caller cleans up
// do not throw again.
void spend_request(uint64_t bytes = 0) {
  World& w = world();
  if (w.budgeted) {
    if (w.budget == 0) {
      w.budgeted = w.byte_budgeted = false;  // one throw; the caller starts afresh
      throw RequestBudgetExceeded();
    }
    --w.budget;
  }
  if (w.byte_budgeted) {
    if (w.byte_budget < bytes) {
      w.budgeted = w.byte_budgeted = false;
      throw RequestBudgetExceeded();
    }
    w.byte_budget -= bytes;
  }
}

Handle* handle_of(void* dev) {
  auto& hs = world().handles;
  auto it = hs.find(reinterpret_cast<uintptr_t>(dev));
  return it == hs.end() ? nullptr : &it->second;
}

// The card behind a handle, or null when the handle is unknown or its card
// has been removed.
Card* live_card(void* dev, uint8_t* drive) {
  // `*drive` is written only on success. Callers start it at 0, so a transfer on a dead handle is
  // matched only against faults armed for drive 0, which stands for any drive.
  Handle* h = handle_of(dev);
  if (!h || !h->card || !h->card->present) return nullptr;
  *drive = h->drive;
  return h->card.get();
}

std::shared_ptr<Card>& slot(uint8_t drive) { return world().drives[drive]; }

Card* card_in(uint8_t drive) { return slot(drive).get(); }

}  // namespace

// ---- cards -----------------------------------------------------------------

void reset() {
  // Cards are marked absent before they are let go, as in eject(). `next_handle` and `versions`
  // are the two fields that run on, so that old handle numbers and old stamps cannot come to mean
  // something new.
  World& w = world();
  for (auto& d : w.drives) {
    if (d) d->present = false;
    d.reset();
  }
  // Handles still held by the library are forgotten: their numbers are never
  // given out again, so they fail as unknown handles.
  w.handles.clear();
  w.faults.clear();
  w.hits.clear();
  w.fired = 0;
  w.counters = {};
  w.reports_holes = false;
  w.stamp_ignores_own_writes = false;
  w.console.clear();
  w.write_log.clear();
  w.read_only = false;
  w.budget = w.byte_budget = 0;
  w.budgeted = w.byte_budgeted = false;
}

void insert_card(uint8_t drive, uint64_t size_sectors) {
  eject(drive);
  auto c = std::make_shared<Card>();
  c->size_bytes = size_sectors * kSector;
  touch(*c);
  slot(drive) = std::move(c);
}

// The drive is emptied before the file is opened, so a failed load leaves no card in it. The new
// card is put in the drive only once the whole image has been read.
bool load_image(uint8_t drive, const std::string& path) {
  eject(drive);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st{};
  if (fstat(fd, &st) != 0) {
    ::close(fd);
    return false;
  }
  auto c = std::make_shared<Card>();
  // The exact file size, not rounded to sectors: a read that reaches past the end of an image with
  // a broken last sector comes back short.
  c->size_bytes = static_cast<uint64_t>(st.st_size);
  std::vector<uint8_t> buf(1 << 20);
  off_t pos = 0;
  bool ok = true;
  while (pos < st.st_size) {
    // Only the data extents of a sparse file are read, so a large image that is mostly holes loads
    // quickly. What the holes cover is absent from the map and reads as zeros.
    off_t data = lseek(fd, pos, SEEK_DATA);
    if (data < 0) break;  // no more data: the rest is a hole
    off_t hole = lseek(fd, data, SEEK_HOLE);
    if (hole < 0) hole = st.st_size;
    // Extents are read in whole sectors from the sector that holds `data`.
    off_t at = data - data % static_cast<off_t>(kSector);
    while (at < hole) {
      size_t want = static_cast<size_t>(std::min<off_t>(hole - at, static_cast<off_t>(buf.size())));
      want = static_cast<size_t>(kov::sectors_for_bytes(want) * kSector);
      ssize_t n = pread(fd, buf.data(), want, at);
      if (n < 0) {
        ok = false;
        break;
      }
      if (n == 0) break;
      for (ssize_t i = 0; i < n; i += static_cast<ssize_t>(kSector)) {
        size_t len = std::min<size_t>(kSector, static_cast<size_t>(n - i));
        if (all_zero(buf.data() + i, len)) continue;
        Sector s{};
        std::memcpy(s.data(), buf.data() + i, len);
        c->sectors[static_cast<uint64_t>(at + i) / kSector] = s;
      }
      at += n;
    }
    if (!ok) break;
    pos = hole;
  }
  ::close(fd);
  if (!ok) return false;
  touch(*c);
  slot(drive) = std::move(c);
  return true;
}

bool save_image(uint8_t drive, const std::string& path) {
  Card* c = card_in(drive);
  if (!c) return false;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // Setting the length first makes the file one hole of the card's size; only stored sectors are
  // then written into it, so the image stays sparse. The map is ordered, so the first sector past
  // the size ends the loop.
  bool ok = ftruncate(fd, static_cast<off_t>(c->size_bytes)) == 0;
  for (auto& [s, bytes] : c->sectors) {
    if (!ok) break;
    uint64_t at = s * kSector;
    if (at >= c->size_bytes) break;
    size_t len = static_cast<size_t>(std::min<uint64_t>(kSector, c->size_bytes - at));
    ok = pwrite(fd, bytes.data(), len, static_cast<off_t>(at)) == static_cast<ssize_t>(len);
  }
  ::close(fd);
  return ok;
}

void eject(uint8_t drive) {
  auto& d = slot(drive);
  if (d) d->present = false;
  d.reset();
}

bool has_card(uint8_t drive) { return card_in(drive) != nullptr; }

void put_sector(uint8_t drive, uint64_t sector, const void* data, size_t bytes) {
  put_bytes(drive, sector * kSector, data, std::min<size_t>(bytes, kSector));
}

void put_bytes(uint8_t drive, uint64_t byte_position, const void* data, size_t bytes) {
  Card* c = card_in(drive);
  if (!c || bytes == 0) return;
  write_card(*c, byte_position, static_cast<const uint8_t*>(data), bytes);
  c->size_bytes = std::max(c->size_bytes, kov::sectors_for_bytes(byte_position + bytes) * kSector);
}

Sector get_sector(uint8_t drive, uint64_t sector) {
  Sector s{};
  if (Card* c = card_in(drive))
    if (auto it = c->sectors.find(sector); it != c->sectors.end()) s = it->second;
  return s;
}

// Shrinking drops the sectors past the new end; otherwise they would reappear with their old
// contents when the card grows again.
void set_size(uint8_t drive, uint64_t size_sectors) {
  Card* c = card_in(drive);
  if (!c) return;
  touch(*c);
  c->size_bytes = size_sectors * kSector;
  c->sectors.erase(c->sectors.lower_bound(size_sectors), c->sectors.end());
}

uint64_t size_sectors(uint8_t drive) {
  Card* c = card_in(drive);
  return c ? c->size_bytes / kSector : 0;
}

// The given snapshot may hold zero sectors, which are left out here. A `size_sectors` of 0 keeps
// the present size.
void replace_contents(uint8_t drive, const Snapshot& contents, uint64_t size_sectors) {
  Card* c = card_in(drive);
  if (!c) return;
  touch(*c);
  c->sectors.clear();
  for (auto& [s, bytes] : contents)
    if (!all_zero(bytes.data(), kSector)) c->sectors[s] = bytes;
  if (size_sectors != 0) set_size(drive, size_sectors);
}

Snapshot snapshot(uint8_t drive) {
  Card* c = card_in(drive);
  return c ? c->sectors : Snapshot{};
}

// Walks both ordered maps side by side, so the result is in ascending order. A sector found on one
// side only has changed, because stored sectors are nonzero; `before` must therefore hold no zero
// sectors, as one from snapshot() does.
std::vector<uint64_t> changed_sectors(uint8_t drive, const Snapshot& before) {
  static const Snapshot kEmpty;
  Card* c = card_in(drive);
  const Snapshot& now = c ? c->sectors : kEmpty;
  std::vector<uint64_t> out;
  auto a = before.begin();
  auto b = now.begin();
  while (a != before.end() || b != now.end()) {
    if (b == now.end() || (a != before.end() && a->first < b->first)) {
      out.push_back(a->first);  // became zero
      ++a;
    } else if (a == before.end() || b->first < a->first) {
      out.push_back(b->first);  // became nonzero
      ++b;
    } else {
      if (a->second != b->second) out.push_back(a->first);
      ++a;
      ++b;
    }
  }
  return out;
}

const std::vector<WriteRecord>& write_log() { return world().write_log; }
void clear_write_log() { world().write_log.clear(); }

// ---- faults ----------------------------------------------------------------

void arm_fault(const Fault& fault) {
  // fault_for() decrements before it compares with 0, so a count of 0 would wrap round and the
  // fault would practically never fire.
  if (fault.nth == 0) return;
  world().faults.push_back({fault, fault.nth, false});
}

void clear_faults() {
  world().faults.clear();
  world().hits.clear();
}
uint64_t faults_fired() { return world().fired; }
const std::vector<FaultHit>& fault_hits() { return world().hits; }

// ---- counters --------------------------------------------------------------

Counters counters() { return world().counters; }
void reset_counters() { world().counters = {}; }
void set_reports_holes(bool on) { world().reports_holes = on; }
void set_stamp_ignores_own_writes(bool on) { world().stamp_ignores_own_writes = on; }

// 0 means no bound, for requests and bytes separately.
void set_request_budget(uint64_t requests, uint64_t bytes) {
  World& w = world();
  w.budget = requests;
  w.budgeted = requests != 0;
  w.byte_budget = bytes;
  w.byte_budgeted = bytes != 0;
}

uint64_t open_handles() { return world().handles.size(); }

const std::vector<std::string>& console_lines() { return world().console; }

}  // namespace kovmem

// ---- the platform interface --------------------------------------------------

namespace kov::platform {

using namespace kovmem;

Device open_drive(uint8_t drive) {
  spend_request();
  World& w = world();
  ++w.counters.opens;
  // As on the real platform, 128..255 name no drive.
  const bool exists = names_a_drive(drive) && slot(drive);
  // Asked even when the drive is empty, so a failing open also counts towards a fault's `nth`.
  // Only kFail has an effect on an open.
  const Fault* f = fault_for(Op::kOpen, drive);
  if (!exists || (f && f->effect == Effect::kFail)) {
    ++w.counters.failed_opens;
    note_failure(exists ? Failure::kIoError : Failure::kNoSuchDrive, drive_path(drive));
    return nullptr;
  }
  uintptr_t id = w.next_handle++;
  w.handles[id] = Handle{drive, slot(drive)};
  note_success();
  return reinterpret_cast<Device>(id);
}

void close_drive(Device dev) {
  if (!dev) return;
  World& w = world();
  ++w.counters.closes;
  w.handles.erase(reinterpret_cast<uintptr_t>(dev));
}

// The outcome of a transfer of `n` of `length` bytes, as the real backends
// note it.
uint32_t noted(uint32_t n, uint32_t length, uint8_t drive) {
  if (n == length)
    note_success();
  else
    note_failure(n == 0 ? Failure::kPastTheEnd : Failure::kShortRead, drive_path(drive));
  return n;
}

uint32_t failed(uint8_t drive) {
  note_failure(Failure::kIoError, drive_path(drive), 0, "fault injected");
  return 0;
}

uint32_t read_sectors(Device dev, uint64_t first_sector, void* buffer, uint32_t count) {
  const uint64_t position = first_sector * kSector;
  const uint32_t length = count * static_cast<uint32_t>(kSector);
  spend_request(length);
  World& w = world();
  ++w.counters.reads;
  uint8_t drive = 0;
  Card* c = live_card(dev, &drive);
  // Faults are matched before the handle, length and position are checked, so requests that fail
  // by themselves count towards `nth` too.
  const Fault* f = fault_for(Op::kRead, c ? drive : 0, position, length);
  if (!c) return failed(drive);
  if (length == 0) return 0;
  if (position >= c->size_bytes) return noted(0, length, drive);
  // Cut at the card's end: four sectors read from sector 8 of a 10-sector card give 1024 bytes,
  // noted as a short read.
  uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(length, c->size_bytes - position));
  if (f && f->effect == Effect::kFail) return failed(drive);
  if (f && f->effect == Effect::kShort) n = std::min(n, short_length(*f, position, length));
  if (n == 0) return noted(0, length, drive);
  auto* out = static_cast<uint8_t*>(buffer);
  read_card(*c, position, out, n);
  // Flips bits only in the caller's copy; the card keeps its contents. The remainder by `n` keeps
  // the offset within the bytes delivered.
  if (f && f->effect == Effect::kCorrupt) out[f->corrupt_offset % n] ^= f->corrupt_xor;
  w.counters.bytes_read += n;
  return noted(n, length, drive);
}

uint32_t write_sectors(Device dev, uint64_t first_sector, const void* buffer, uint32_t count) {
  const uint64_t position = first_sector * kSector;
  const uint32_t length = count * static_cast<uint32_t>(kSector);
  spend_request(length);
  World& w = world();
  ++w.counters.writes;
  uint8_t drive = 0;
  Card* c = live_card(dev, &drive);
  const Fault* f = fault_for(Op::kWrite, c ? drive : 0, position, length);
  if (!c) return failed(drive);
  if (length == 0) return 0;
  if (w.read_only) {
    note_failure(Failure::kPermissionDenied, drive_path(drive), 0, "read-only mode");
    return 0;
  }
  if (position >= c->size_bytes) return noted(0, length, drive);
  uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(length, c->size_bytes - position));
  if (f && f->effect == Effect::kFail) return failed(drive);
  if (f && f->effect == Effect::kShort) n = std::min(n, short_length(*f, position, length));
  if (n == 0) return noted(0, length, drive);
  const auto* in = static_cast<const uint8_t*>(buffer);
  const uint64_t version = c->version;
  // Here the damage goes to the card and the write still reports its full count, so only reading
  // back shows it. The bytes are changed in a copy because the caller's buffer is const.
  if (f && f->effect == Effect::kCorrupt) {
    std::vector<uint8_t> copy(in, in + n);
    copy[f->corrupt_offset % n] ^= f->corrupt_xor;
    write_card(*c, position, copy.data(), n);
  } else {
    write_card(*c, position, in, n);
  }
  // write_card() has just given the card a new version. Putting the old one back makes
  // medium_stamp() blind to the library's own writes, while changes made through put_bytes() and
  // the like still show.
  if (w.stamp_ignores_own_writes) c->version = version;
  log_write(drive, position, n);
  w.counters.bytes_written += n;
  return noted(n, length, drive);
}

// Not a transfer: neither counted nor subject to faults.
uint64_t device_bytes(Device dev) {
  uint8_t drive = 0;
  Card* c = live_card(dev, &drive);
  return c ? c->size_bytes : 0;
}

// Not a transfer: neither counted nor subject to faults. A card has no
// holes; with reports_holes the unstored sectors are holes, as in a sparse
// image file.
uint64_t data_at_or_below(Device dev, uint64_t sector) {
  uint8_t drive = 0;
  Card* c = live_card(dev, &drive);
  if (!c || !world().reports_holes) return sector;
  // Steps back from the first stored sector above the one asked for. With sectors 3 and 9 stored,
  // 9 gives 9, 8 gives 3, and 2 gives kNoDataBelow.
  auto it = c->sectors.upper_bound(sector);
  if (it == c->sectors.begin()) return kNoDataBelow;
  return std::prev(it)->first;
}

uint64_t medium_stamp(Device dev) {
  uint8_t drive = 0;
  Card* c = live_card(dev, &drive);
  return c ? c->version : 0;
}

// Nothing waits: the pause is only added to the counters.
void sleep_ms(uint32_t ms) {
  World& w = world();
  ++w.counters.sleeps;
  w.counters.slept_ms += ms;
}

void console_line(const char* text) {
  World& w = world();
  ++w.counters.console_lines;
  if (w.console.size() >= kConsoleKeep) w.console.erase(w.console.begin());
  w.console.emplace_back(text ? text : "");
}

// A mapping loads the image file into memory: the library then works on the
// copy, and the file itself is never written.
bool map_drive(uint8_t drive, const char* path) {
  if (!names_a_drive(drive)) return false;
  if (!path) {
    eject(drive);
    return true;
  }
  return load_image(drive, path);
}

// The in-memory cards are the only drives here.
bool map_drive_source(uint8_t, const SectorSource&, uint64_t) { return false; }
bool map_drive_holes(uint8_t, DataBelowFn) { return false; }

// In-memory cards have no path: a drive is named by its number.
const char* drive_path(uint8_t drive) {
  // One string shared by all drives: the returned pointer holds only until the next call, so copy
  // the text to keep it.
  static std::string name;
  name = "memory card " + std::to_string(drive);
  return name.c_str();
}

void set_read_only(bool on) { world().read_only = on; }

}  // namespace kov::platform
