// An in-memory card for tests, fuzzing and benchmarks.
//
// memory_card.cpp is a second backend of io/platform.h: linked in place
// of the POSIX backend (library kov_memcard), it serves every drive from a
// card held in memory, can fail, shorten or corrupt any chosen request, and
// counts what the library asked of the device. The library's logic is the
// same object code as in the shipped library; only the backend differs.
//
//   kovmem::reset();
//   kovmem::load_image(1, "card.img");          // drive 1 holds the card
//   kovmem::Snapshot before = kovmem::snapshot(1);
//   kovmem::arm_fault({.op = kovmem::Op::kRead, .nth = 3});   // third read from now fails
//   ... run library code ...
//   kovmem::Counters c = kovmem::counters();   // requests and bytes per kind
//   auto changed = kovmem::changed_sectors(1, before);
//
// Cards are sparse: only sectors that hold a nonzero byte are stored, every
// other sector reads as zeros. Sleeps never sleep: they are counted and their
// milliseconds added up. Nothing here is thread-safe; the library makes one
// call at a time.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace kovmem {

using Sector = std::array<uint8_t, 512>;
// Contents of a card: sector number -> bytes, for every sector that is not
// all zero.
using Snapshot = std::map<uint64_t, Sector>;

// ---- cards -----------------------------------------------------------------

// Forgets every card, fault, counter, console line, open handle and the
// read-only mode. Handles the library still holds become unknown: their
// transfers fail and closing them is harmless (numbers are never reused).
void reset();

// Puts an empty card of `size_sectors` sectors into `drive` (replacing any
// card there: handles open on the old card become dead, as on a real
// removal).
void insert_card(uint8_t drive, uint64_t size_sectors);
// Loads an image file into `drive` as a new card; its size is the file's.
// Only the file's data extents are read, so sparse images load fast.
// Returns false (drive left empty) when the file cannot be read.
bool load_image(uint8_t drive, const std::string& path);
// Writes the card in `drive` to a sparse image file.
bool save_image(uint8_t drive, const std::string& path);
// Removes the card: opens fail, handles open on it become dead.
void eject(uint8_t drive);
bool has_card(uint8_t drive);

// Changes the card in place; open handles see the change, as with an image
// file rewritten under an open descriptor.
void put_sector(uint8_t drive, uint64_t sector, const void* data, size_t bytes = 512);
void put_bytes(uint8_t drive, uint64_t byte_position, const void* data, size_t bytes);
Sector get_sector(uint8_t drive, uint64_t sector);
void set_size(uint8_t drive, uint64_t size_sectors);  // truncates or extends (zeros)
uint64_t size_sectors(uint8_t drive);
// Replaces the whole contents in place (size unchanged unless given).
void replace_contents(uint8_t drive, const Snapshot& contents, uint64_t size_sectors = 0);

Snapshot snapshot(uint8_t drive);
// Sectors whose bytes differ between `before` and the card now, ascending.
std::vector<uint64_t> changed_sectors(uint8_t drive, const Snapshot& before);

// Every write request that reached a card since the last reset or
// clear_write_log(): drive and the sectors it covered (byte ranges are
// widened to whole sectors). Failed writes are not logged; short writes are
// logged with the part that was stored.
struct WriteRecord {
  uint8_t drive;
  uint64_t first_sector;
  uint64_t sector_count;
};
const std::vector<WriteRecord>& write_log();
void clear_write_log();

// ---- faults ----------------------------------------------------------------

enum class Op : uint8_t { kOpen, kClose, kRead, kWrite, kSleep };

enum class Effect : uint8_t {
  kFail,     // open: null; read/write: 0 bytes, nothing transferred
  kShort,    // read/write: only part of the bytes are transferred
  kCorrupt,  // read: the bytes arrive with one byte flipped; write: stored so
};

inline constexpr uint64_t kAnySector = ~0ull;

struct Fault {
  Op op = Op::kRead;
  // The nth request of `op` from the moment the fault is armed (1 = the next).
  uint64_t nth = 1;
  Effect effect = Effect::kFail;
  // kShort: bytes transferred; 0 = half the request rounded down to whole
  // sectors (at least one sector), or half a sector for a one-sector request.
  uint32_t short_bytes = 0;
  // kCorrupt: byte (taken modulo the request's length) and the mask XORed in.
  uint32_t corrupt_offset = 0;
  uint8_t corrupt_xor = 0xFF;
  // Also every later request of `op` (a card that stays broken).
  bool sticky = false;
  // Only requests to this drive count and are hit; 0 = any drive.
  uint8_t drive = 0;
  // Only reads and writes whose sectors include this one count and are hit:
  // a bad spot on the card rather than the nth request, so the same spot
  // fails however the library cuts its transfers. kShort then transfers the
  // part before this sector only. kAnySector: every request counts.
  uint64_t sector = kAnySector;
};

void arm_fault(const Fault& fault);
// Disarms every fault and forgets the hits.
void clear_faults();
// Requests that an armed fault has hit since the last reset.
uint64_t faults_fired();

// The requests an armed fault has hit, oldest first (up to 4096 are kept).
struct FaultHit {
  Op op;
  Effect effect;
  uint8_t drive;
  uint64_t position;  // byte position (reads and writes)
  uint32_t length;    // bytes asked for (reads and writes)
};
const std::vector<FaultHit>& fault_hits();

// ---- counters --------------------------------------------------------------

// What the library asked of the device since the last reset() or
// reset_counters(). A request counts whether or not it succeeded; byte counts
// are the bytes actually transferred.
struct Counters {
  uint64_t opens = 0;          // open_drive calls
  uint64_t failed_opens = 0;   //   of which returned null
  uint64_t closes = 0;         // close_drive calls with a non-null handle
  uint64_t reads = 0;          // read_sectors calls
  uint64_t bytes_read = 0;     //   bytes delivered
  uint64_t writes = 0;         // write_sectors calls
  uint64_t bytes_written = 0;  //   bytes stored
  uint64_t sleeps = 0;         // sleep_ms calls
  uint64_t slept_ms = 0;       //   milliseconds asked for (none really slept)
  uint64_t console_lines = 0;  // console_line calls
};
Counters counters();
void reset_counters();
// Makes the backend answer the hole query (platform::data_at_or_below) as a
// sparse image file would: every sector not stored is a hole. Off after
// reset(): a card has no holes.
void set_reports_holes(bool on);
// Keeps the medium stamp (platform::medium_stamp) as it is across writes
// through a drive, as the node of a block device keeps its times when the
// device is written: only a change behind the library's back (put_sector,
// set_size, eject, ...) moves it. Off after reset().
void set_stamp_ignores_own_writes(bool on);

// A bound on device requests (opens, reads and writes together) and on the
// bytes they move, from now on; 0 removes a bound. The request that goes
// beyond either throws
// RequestBudgetExceeded out of the library's call, so that a test of "this
// ends after at most N requests" fails at once instead of running for hours.
// The library's state is not to be trusted after that; start afresh.
struct RequestBudgetExceeded : std::runtime_error {
  RequestBudgetExceeded() : std::runtime_error("device request budget exceeded") {}
};
void set_request_budget(uint64_t requests, uint64_t bytes = 0);

// Handles opened and not yet closed (dead ones included).
uint64_t open_handles();

// The most recent console lines (up to 256 are kept), oldest first.
const std::vector<std::string>& console_lines();

}  // namespace kovmem
