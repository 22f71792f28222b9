/*
 * Walks one card through the library's calls and writes each answer as text, so that runs on the
 * same card can be compared. Road carries the state from step to step: check_device fills the
 * drive number that raw and config_block open, load_catalogues fills the counts that lists works
 * from, and lists picks the names that playback plays. run fixes that order and formats the card
 * only after the steps that read its recordings. Output buffers are mostly filled with 0xEE before
 * a call, so bytes the library leaves alone show up in the transcript.
 */
#include "viewer_road.h"

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "checked_call.h"

namespace road {
namespace {

constexpr uint32_t kTypes = 5;
// Both the capacity of the list buffers in Road and the most entries a list call may ask for; the
// two must stay equal.
constexpr uint32_t kMaxList = 5000;
constexpr uint32_t kNameBytes = KOV_FILE_NAME_BYTES;
constexpr uint32_t kEntryBytes = KOV_FILE_ENTRY_BYTES;
constexpr uint32_t kVersionBytes = KOV_VERSION_RECORD_BYTES;
constexpr int kFrameBound = 4000;  // frame calls per playback at most
// Indexed by the type number passed to the library, so the order of the letters must follow those
// numbers.
const char kTypeLetter[kTypes] = {'E', 'R', 'P', 'M', '4'};

// Sectors the raw part of the road reads (image files of the road cards
// reach past 4 GiB so that the high part of the position is exercised).
constexpr uint32_t kSignatureSector = 480000;
constexpr uint32_t kConfigWriteSector = 549097;
// 4,300,800,000 is 5,832,704 above 2^32, so a position cut to its low 32 bits would land on sector
// 11392 instead.
constexpr uint32_t kFarSector = 8400000;  // byte 4,300,800,000

// The common reflected CRC-32, with the register inverted at the start and at the end; zero bytes
// of input give 0. The first call fills the table without a lock, so it must finish before another
// thread calls.
uint32_t crc32(const void* data, size_t n) {
  static uint32_t table[256];
  static bool ready = false;
  if (!ready) {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[i] = c;
    }
    ready = true;
  }
  uint32_t c = 0xFFFFFFFFu;
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < n; ++i) c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

class Transcript {
 public:
  explicit Transcript(std::FILE* out) : out_(out) {}
  // The attribute counts the hidden this pointer as argument 1, so the format is argument 2 and
  // the values start at 3.
  void line(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(out_, fmt, ap);
    va_end(ap);
    std::fputc('\n', out_);
  }
  void hex(const char* label, const void* data, size_t n) {
    std::fprintf(out_, "%s", label);
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < n; ++i) std::fprintf(out_, "%02x", p[i]);
    std::fputc('\n', out_);
  }
  // A rule that holds on every card; breaking it is a failure of the run.
  void expect(bool ok, const char* what) {
    // A rule that holds leaves no trace in the transcript; only a broken one adds a line and
    // counts towards the result of the run.
    if (ok) return;
    ++failures_;
    std::fprintf(out_, "FAILED %s\n", what);
    std::fprintf(stderr, "road: FAILED %s\n", what);
  }
  int failures() const { return failures_; }

 private:
  std::FILE* out_;
  int failures_ = 0;
};

// Stops at the first zero byte or at n, so a name that fills its whole field without a terminator
// is still measured correctly.
size_t bounded_length(const char* p, size_t n) {
  size_t i = 0;
  while (i < n && p[i]) ++i;
  return i;
}

// A text field of a record, printable and bounded.
void printable(char* out, const uint8_t* p, size_t n) {
  // The output needs n + 1 bytes: with no zero in the field, i ends at n and the terminator goes
  // to out[n]. Bytes outside printable ASCII become '?', which keeps the transcript plain text.
  size_t i = 0;
  for (; i < n && p[i]; ++i) out[i] = (p[i] >= 0x20 && p[i] < 0x7F) ? static_cast<char>(p[i]) : '?';
  out[i] = 0;
}

struct Road {
  // Held by reference, so the table of calls must outlive the Road.
  const KovApi& k;
  Transcript t;
  KOV_HANDLE h = nullptr;
  uint8_t drive = 0;
  // Kept just as the library returned them, so a value may be negative or above kMaxList; users of
  // the counts limit them first.
  int32_t counts[kTypes] = {};
  // Fixed-width slots: entry i starts at i * kNameBytes and need not end in a zero.
  std::vector<char> names = std::vector<char>(kMaxList * kNameBytes);
  std::vector<uint32_t> numbers = std::vector<uint32_t>(kMaxList);
  std::vector<uint32_t> sizes = std::vector<uint32_t>(kMaxList);
  std::vector<uint32_t> durations = std::vector<uint32_t>(kMaxList);
  // Read_Frame is given no capacity, so this buffer must hold the largest payload by itself.
  std::vector<uint8_t> payload = std::vector<uint8_t>(KOV_MAX_PAYLOAD_BYTES + 64);
  // Names chosen for playback: (type, name).
  std::vector<std::pair<uint32_t, std::string>> picks;

  Road(const KovApi& api, std::FILE* out) : k(api), t(out) {}

  void flags(const char* when) {
    // A flag the call leaves alone prints as 238, which is 0xEE.
    uint8_t f[5] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    int32_t r = KCALL(k, Get_File_Flag, h, &f[0], &f[1], &f[2], &f[3], &f[4]);
    t.line("flags %s: result %d E %u R %u P %u M %u", when, r, f[0], f[1], f[2], f[3]);
  }

  void partition_sizes(const char* when) {
    // An untouched size prints as 4008636142, which is 0xEEEEEEEE.
    uint32_t s[5] = {0xEEEEEEEE, 0xEEEEEEEE, 0xEEEEEEEE, 0xEEEEEEEE, 0xEEEEEEEE};
    int32_t r = KCALL(k, Get_PartitionSize, h, &s[0], &s[1], &s[2], &s[3], &s[4]);
    t.line("partition sizes %s: result %d %u %u %u %u %u", when, r, s[0], s[1], s[2], s[3], s[4]);
  }

  void version(const char* when) {
    uint8_t v[kVersionBytes];
    std::memset(v, 0xEE, sizeof v);
    int32_t r = KCALL(k, Check_Version, h, v);
    t.line("version %s: result %d", when, r);
    t.hex("  record ", v, sizeof v);
  }

  void check_device(const char* when) {
    uint8_t v[kVersionBytes];
    std::memset(v, 0xEE, sizeof v);
    // Overwrites the member drive, so later opens use the number from the latest check.
    int32_t r = KCALL(k, Check_Kov_Device, h, &drive, v);
    t.line("check device %s: result %d drive %u", when, r, drive);
    t.hex("  record ", v, sizeof v);
    t.expect(r == 0, "KOV_Check_Kov_Device returns 0");
  }

  void load_catalogues(const char* when) {
    for (uint32_t type = 0; type < kTypes; ++type) {
      counts[type] = KCALL(k, Get_File_Cnt, h, type);
      t.line("file count %s: type %c %d", when, kTypeLetter[type], counts[type]);
    }
  }

  // Asks for each non-empty type's list through both list calls, compares them, then looks up
  // single entries by index and by name. It must run after load_catalogues and before playback,
  // which depends on picks.
  void lists() {
    for (uint32_t type = 0; type < kTypes; ++type) {
      int32_t want = counts[type];
      if (want <= 0) continue;
      if (want > static_cast<int32_t>(kMaxList)) want = kMaxList;
      std::fill(names.begin(), names.end(), 0);
      int32_t n = KCALL(k, Get_File_List, h, type, want, names.data(), numbers.data(), sizes.data());
      t.line("list type %c: asked %d got %d", kTypeLetter[type], want, n);
      // The second call writes into the same sizes buffer, so the first answer is copied out
      // before it. A negative count gives an empty copy instead of an iterator before the start.
      std::vector<uint32_t> sizes_plain(sizes.begin(), sizes.begin() + (n > 0 ? n : 0));
      int32_t n_tt = KCALL(k, Get_File_List_tt, h, type, want, names.data(), numbers.data(),
                           sizes.data(), durations.data());
      t.line("list_tt type %c: got %d", kTypeLetter[type], n_tt);
      t.expect(n == n_tt, "KOV_Get_File_List and KOV_Get_File_List_tt agree on the count");
      // From here n is used as an index into the buffers, so it is held between 0 and the number
      // asked for, whatever the library returned.
      if (n < 0) n = 0;
      if (n > want) n = want;
      for (int32_t i = 0; i < n; ++i) {
        char name[kNameBytes + 1];
        printable(name, reinterpret_cast<const uint8_t*>(&names[i * kNameBytes]), kNameBytes);
        t.line("  %d %s slot %u size %u duration %u", i, name, numbers[i], sizes[i], durations[i]);
        t.expect(i >= static_cast<int32_t>(sizes_plain.size()) || sizes_plain[i] == sizes[i],
                 "both lists give the same sizes");
      }
      // Looks at no more than the first eight entries. The CRC stands for the whole record,
      // including any bytes still at 0xEE.
      for (int32_t i = 0; i < counts[type] && i < 8; ++i) {
        uint8_t rec[kEntryBytes];
        std::memset(rec, 0xEE, sizeof rec);
        int32_t r = KCALL(k, Get_File_Index_Info, h, type, 0u, i, rec);
        char name[kNameBytes + 1];
        printable(name, rec, kNameBytes);
        t.line("  index info %d: result %d name %s crc %08x", i, r, name, crc32(rec, sizeof rec));
      }
      // Picks the first and the last name of the type: three entries give slots 0 and 2, while a
      // single entry is picked once and not twice.
      if (n > 0) {
        picks.emplace_back(type, std::string(&names[0], bounded_length(&names[0], kNameBytes)));
        if (n > 1)
          picks.emplace_back(type, std::string(&names[(n - 1) * kNameBytes],
                                               bounded_length(&names[(n - 1) * kNameBytes], kNameBytes)));
      }
    }
    for (const auto& [type, name] : picks) {
      uint8_t rec[kEntryBytes];
      std::memset(rec, 0xEE, sizeof rec);
      int32_t r = KCALL(k, Get_File_Info, h, type, name.c_str(), rec);
      uint32_t pos = KCALL(k, Get_PB_Pos, h, type, name.c_str());
      t.line("info %c %s: result %d crc %08x pb pos %u", kTypeLetter[type], name.c_str(), r,
             crc32(rec, sizeof rec), pos);
    }
    uint8_t rec[kEntryBytes];
    std::memset(rec, 0xEE, sizeof rec);
    // A well-formed name that is expected to be absent. Position 0 is the answer for "not found",
    // and playback relies on it to skip a name.
    const char* missing = "E99_20991231_235959";
    int32_t r = KCALL(k, Get_File_Info, h, 0u, missing, rec);
    uint32_t pos = KCALL(k, Get_PB_Pos, h, 0u, missing);
    t.line("info E %s: result %d crc %08x pb pos %u", missing, r, crc32(rec, sizeof rec), pos);
    t.expect(pos == 0, "KOV_Get_PB_Pos of a name not on the card is 0");
  }

  void raw() {
    KOV_DEVICE dev = KCALL(k, Open, h, static_cast<uint32_t>(drive));
    t.line("open drive %u: %s", drive, dev ? "handle" : "null");
    std::vector<uint8_t> buf(4 * 512);
    if (dev) {
      std::fill(buf.begin(), buf.end(), 0xEE);
      uint32_t n = KCALL(k, Read, h, dev, kSignatureSector, 0u, buf.data(), 1u);
      t.line("read signature: %u bytes crc %08x", n, crc32(buf.data(), 512));
      n = KCALL(k, Read, h, dev, kSignatureSector, 0u, buf.data(), 0u);
      t.line("read count 0: %u bytes", n);
      std::fill(buf.begin(), buf.end(), 0xEE);
      n = KCALL(k, Read, h, dev, kFarSector, 0u, buf.data(), 1u);
      t.line("read sector %u: %u bytes crc %08x", kFarSector, n, crc32(buf.data(), 512));
      t.hex("  head ", buf.data(), 16);
      // The sector number is passed as a low and a high half, so 0 and 1 mean sector 2^32.
      n = KCALL(k, Read, h, dev, 0u, 1u, buf.data(), 1u);
      t.line("read sector 2^32: %u bytes", n);
      // A raw write where the card keeps nothing, read back through a
      // handle of its own.
      for (size_t i = 0; i < 512; ++i) buf[i] = static_cast<uint8_t>(i * 31 + 5);
      // Writes to the sector after the one read above.
      n = KCALL(k, Write, h, dev, kFarSector + 1, 0u, buf.data(), 1u);
      t.line("write sector %u: %u bytes", kFarSector + 1, n);
      KOV_DEVICE again = KCALL(k, Open, h, static_cast<uint32_t>(drive));
      // The buffer still holds the pattern just written; without this fill, a read that delivers
      // nothing would look like a good one.
      std::fill(buf.begin(), buf.end(), 0xEE);
      // Reads one sector more than was written, so the CRC over 1024 bytes also covers the
      // neighbour.
      n = again ? KCALL(k, Read, h, again, kFarSector + 1, 0u, buf.data(), 2u) : 0;
      t.line("read back 2 sectors: %u bytes crc %08x", n, crc32(buf.data(), 1024));
      if (again) KCALL(k, Close, h, again);
      for (uint32_t type = 0; type < kTypes; ++type) {
        uint32_t first = 0xEEEEEEEE, last = 0xEEEEEEEE, newest = 0xEEEEEEEE;
        uint8_t r = KCALL(k, Find_Start_Stop, h, dev, type, &first, &last, &newest);
        t.line("bounds %c: result %u first %u last %u newest %u", kTypeLetter[type], r, first, last,
               newest);
      }
      KCALL(k, Close, h, dev);
    }
    // Drive 200 must not open, while the result for drive 9 is only recorded. A handle that does
    // come back is closed in both cases.
    KOV_DEVICE none = KCALL(k, Open, h, 200u);
    t.line("open drive 200: %s", none ? "handle" : "null");
    t.expect(none == nullptr, "drive 200 opens nothing");
    if (none) KCALL(k, Close, h, none);
    none = KCALL(k, Open, h, 9u);
    t.line("open drive 9: %s", none ? "handle" : "null");
    if (none) KCALL(k, Close, h, none);
  }

  // Reads frames until a nonzero status or until bound calls are made. Empty answers use up calls
  // too, so a stream that never ends cannot hold up the run.
  void frames(const char* label, int bound) {
    int delivered = 0, empty = 0;
    for (int i = 0; i < bound; ++i) {
      uint8_t ch = 0xEE, kind = 0xEE, sub = 0xEE;
      uint32_t size = 0xEEEEEEEE, stamp = 0xEEEEEEEE;
      int32_t st = KCALL(k, Read_Frame, h, &ch, &kind, &sub, &size, payload.data(), &stamp);
      // Size starts as 0xEEEEEEEE, so only a call that sets it to 0 counts as empty. Status 0 with
      // size left alone counts as delivered, with its CRC printed as 0.
      if (st == 0 && size == 0) {
        ++empty;
        t.line("  %s %d: status 0 nothing ch %u kind %u sub %u", label, i, ch, kind, sub);
        continue;
      }
      if (st != 0) {
        t.line("  %s %d: status %d ch %u kind %u sub %u size %u", label, i, st, ch, kind, sub, size);
        t.line("%s: %d delivered %d empty, ended with status %d", label, delivered, empty, st);
        return;
      }
      ++delivered;
      // A size above the payload limit would take the CRC past the buffer, so 0 is printed in its
      // place.
      uint32_t crc = size <= KOV_MAX_PAYLOAD_BYTES ? crc32(payload.data(), size) : 0;
      t.line("  %s %d: ch %u kind %u sub %u size %u stamp %u crc %08x", label, i, ch, kind, sub,
             size, stamp, crc);
    }
    t.line("%s: %d delivered %d empty, bound %d reached", label, delivered, empty, bound);
  }

  void playback() {
    for (const auto& [type, name] : picks) {
      uint32_t sector = KCALL(k, Get_PB_Pos, h, type, name.c_str());
      t.line("play %c %s from sector %u", kTypeLetter[type], name.c_str(), sector);
      if (sector == 0) continue;
      // The next pick starts without a stop in between; PB_Stop comes once, after the last pick.
      KCALL(k, PB_Start, h, 0u, 0u, sector);
      frames("frame", kFrameBound);
      static const uint32_t seeks[][2] = {{1, 8}, {2, 8}, {0, 8}, {9, 3}, {200, 255}};
      for (const auto& s : seeks) {
        uint32_t stamp = 0xEEEEEEEE;
        int32_t r = KCALL(k, Set_Seek_Pos, h, s[0], s[1], &stamp);
        t.line("seek %u limit %u: result %d stamp %u", s[0], s[1], r, stamp);
        // Only result 1 counts as a successful seek; up to three reads then show where playback
        // went on.
        if (r == 1) frames("after seek", 3);
      }
    }
    KCALL(k, PB_Stop, h);
    frames("after stop", 2);
    KCALL(k, FAT_PB_Start, h, 1u, 2u);
    KCALL(k, FAT_PB_Stop, h);
    frames("after FAT calls", 1);
    if (!picks.empty()) {
      uint8_t w1[64] = {}, w2[64] = {};
      int32_t r = KCALL(k, Make_Play_File, h, picks[0].second.c_str(), w1, w2);
      t.line("make play file %s: %d", picks[0].second.c_str(), r);
      r = KCALL(k, Make_Avi_File, h, picks[0].second.c_str());
      t.line("make avi file: %d", r);
    }
    t.line("stop make play file: %d", KCALL(k, Stop_Make_Play_File, h));
    t.line("set pc folder: %d", KCALL(k, Set_Pcfolder, h, "C:\\KovRoad\\"));
    t.line("set pc folder with a blank: %d", KCALL(k, Set_Pcfolder, h, " C:\\Other\\"));
  }

  // Opens the drive anew for each look instead of sharing a handle with the caller. The CRC covers
  // all 2048 bytes, so after a short read it includes the 0xEE filling.
  void config_block(const char* when) {
    KOV_DEVICE dev = KCALL(k, Open, h, static_cast<uint32_t>(drive));
    std::vector<uint8_t> buf(4 * 512, 0xEE);
    if (!dev) {
      t.line("config block %s: no device", when);
      return;
    }
    uint32_t n = KCALL(k, Read, h, dev, kConfigWriteSector, 0u, buf.data(), 4u);
    KCALL(k, Close, h, dev);
    t.line("config block %s: %u bytes crc %08x", when, n, crc32(buf.data(), buf.size()));
    t.hex("  head ", buf.data(), 32);
  }

  void configuration() {
    char data[2100];
    // A repeating alphabet makes the source visible in the dump: the 16-byte call sends
    // "abcdefghijklmnop", and the 10-byte call from data + 3 sends "defghijklm".
    for (size_t i = 0; i < sizeof data; ++i) data[i] = static_cast<char>('a' + i % 26);
    int32_t r = KCALL(k, SetConfig, h, data, 16u);
    t.line("set config 16 bytes: %d", r);
    config_block("after 16");
    r = KCALL(k, Set_Config, h, data + 3, 10u);
    t.line("set_config 10 bytes: %d", r);
    config_block("after 10");
    // One byte more than the four sectors config_block reads. The array has 2100 bytes, so the
    // call stays inside it even at this length.
    r = KCALL(k, SetConfig, h, data, 2049u);
    t.line("set config 2049 bytes: %d", r);
    t.expect(r == 0, "a configuration of 2049 bytes is refused");
    r = KCALL(k, SetConfig, h, data, 0u);
    t.line("set config 0 bytes: %d", r);
    config_block("after 0");
  }

  // Runs while the first handle is still alive, and records what a new handle reports without a
  // device check of its own.
  void second_handle() {
    KOV_HANDLE h2 = KCALL0(k, Create);
    t.line("second handle: %s", h2 ? "created" : "null");
    if (!h2) return;
    uint8_t f[5] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    int32_t r = KCALL(k, Get_File_Flag, h2, &f[0], &f[1], &f[2], &f[3], &f[4]);
    t.line("  flags: result %d E %u R %u P %u M %u", r, f[0], f[1], f[2], f[3]);
    uint8_t v[kVersionBytes];
    r = KCALL(k, Check_Version, h2, v);
    t.line("  version: result %d", r);
    t.hex("  record ", v, sizeof v);
    KCALL(k, Delete, h2);
  }

  void format_and_rediscover() {
    int32_t r = KCALL(k, Format, h);
    t.line("format: %d", r);
    r = KCALL(k, Format, h);
    t.line("format again: %d", r);
    // Version and flags are read before the device is checked again, so the transcript shows the
    // handle's state straight after formatting and again after rediscovery.
    version("after format");
    flags("after format");
    check_device("after format");
    check_device("after format, again");
    load_catalogues("after format");
    flags("after rediscovery");
    for (uint32_t type = 0; type < 4; ++type) {
      // An empty type still asks for one entry, so that the list call is made on a formatted card
      // too.
      int32_t want = counts[type] > 0 ? counts[type] : 1;
      if (want > static_cast<int32_t>(kMaxList)) want = kMaxList;
      int32_t n = KCALL(k, Get_File_List, h, type, want, names.data(), numbers.data(), sizes.data());
      t.line("list after format type %c: %d", kTypeLetter[type], n);
    }
  }

  int run() {
    h = KCALL0(k, Create);
    t.line("create: %s", h ? "handle" : "null");
    t.expect(h != nullptr, "KOV_Create gives a handle");
    if (!h) return t.failures();
    version("at load");
    partition_sizes("at load");
    flags("at load");
    // Asks for a frame before any device check, to record the answer of a handle that has not
    // looked for a card yet.
    frames("frame before a card", 1);
    check_device("first");
    version("after discovery");
    check_device("second");
    load_catalogues("after discovery");
    flags("after load");
    partition_sizes("after discovery");
    lists();
    raw();
    playback();
    configuration();
    second_handle();
    format_and_rediscover();
    KCALL(k, PB_DeInit, h);
    KCALL(k, PB_Init, h);
    KCALL(k, PB_DeInit, h);
    KCALL(k, Delete, h);
    t.line("end: %d failures", t.failures());
    return t.failures();
  }
};

}  // namespace

int run_viewer_road(const KovApi& api, std::FILE* out) {
  Road road(api, out);
  return road.run();
}

// With a null handle every entry point returns 0 at once and writes nothing.
int run_null_handle_road(const KovApi& k, std::FILE* out) {
  Transcript t(out);
  uint8_t b[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  uint32_t w[4] = {0xEEEEEEEE, 0xEEEEEEEE, 0xEEEEEEEE, 0xEEEEEEEE};
  char text[] = "E01_20261222_120000";
  KOV_HANDLE n = nullptr;
  // Results are joined with OR because a sum could cancel out: 1 + -1 is 0, but 1 | -1 is -1. It
  // stays 0 only if each result is 0.
  int32_t sum = 0;
  sum |= KCALL(k, Get_File_Cnt, n, 0u);
  sum |= KCALL(k, Check_Kov_Device, n, &b[0], &b[1]);
  sum |= KCALL(k, Check_Version, n, &b[0]);
  sum |= KCALL(k, Format, n);
  sum |= KCALL(k, SetConfig, n, text, 4u);
  sum |= KCALL(k, Set_Config, n, text, 4u);
  sum |= KCALL(k, Get_File_List, n, 0u, 1, text, &w[0], &w[1]);
  sum |= KCALL(k, Get_File_List_tt, n, 0u, 1, text, &w[0], &w[1], &w[2]);
  sum |= KCALL(k, Get_File_Index_Info, n, 0u, 0u, 0, &b[0]);
  sum |= KCALL(k, Get_File_Info, n, 0u, text, &b[0]);
  sum |= KCALL(k, Get_File_Flag, n, &b[0], &b[1], &b[2], &b[3], &b[4]);
  sum |= KCALL(k, Get_PartitionSize, n, &w[0], &w[1], &w[2], &w[3], &w[0]);
  sum |= static_cast<int32_t>(KCALL(k, Get_PB_Pos, n, 0u, text));
  sum |= KCALL(k, Find_Start_Stop, n, nullptr, 0u, &w[0], &w[1], &w[2]);
  sum |= KCALL(k, Read_Frame, n, &b[0], &b[1], &b[2], &w[0], &b[3], &w[1]);
  sum |= KCALL(k, Set_Seek_Pos, n, 1u, 2u, &w[0]);
  sum |= KCALL(k, Make_Play_File, n, text, nullptr, nullptr);
  sum |= KCALL(k, Make_Avi_File, n, text);
  sum |= KCALL(k, Stop_Make_Play_File, n);
  sum |= KCALL(k, Set_Pcfolder, n, text);
  sum |= static_cast<int32_t>(KCALL(k, Read, n, nullptr, 0u, 0u, &b[0], 1u));
  sum |= static_cast<int32_t>(KCALL(k, Write, n, nullptr, 0u, 0u, &b[0], 1u));
  sum |= KCALL(k, Open, n, 1u) != nullptr;
  // The calls from here to Delete add nothing to sum; they only have to return.
  KCALL(k, Close, n, nullptr);
  KCALL(k, PB_Init, n);
  KCALL(k, PB_DeInit, n);
  KCALL(k, PB_Start, n, 0u, 0u, 550000u);
  KCALL(k, PB_Stop, n);
  KCALL(k, FAT_PB_Start, n, 1u, 2u);
  KCALL(k, FAT_PB_Stop, n);
  KCALL(k, Delete, n);
  // Checked after the last call, since one changed byte or word in either array is enough to break
  // the rule.
  bool untouched = true;
  for (uint8_t v : b) untouched = untouched && v == 0xEE;
  for (uint32_t v : w) untouched = untouched && v == 0xEEEEEEEE;
  t.line("null handle: results %s, outputs %s", sum == 0 ? "all 0" : "NOT all 0",
         untouched ? "untouched" : "WRITTEN");
  t.expect(sum == 0, "every entry point returns 0 for a null handle");
  t.expect(untouched, "no entry point writes through its pointers for a null handle");
  return t.failures();
}

}  // namespace road
