// The tool's complete listing of one type: every recording whose data is
// still on the card, not only those the viewer's rule lists.
//
// The viewer looks for the oldest file a fixed distance ahead of the newest
// block, so the oldest part of every wrapped ring is never listed there. The
// tool instead takes every valid entry of the type's file table whose first
// block still stands at its start sector with a matching file_no, and adds
// the partly overwritten oldest recording, found from the sectors behind the
// newest block: it is listed from its first surviving block on, with the
// frames that survive. Only block headers (and, where frames must be
// counted, the sectors that hold packet headers) are read, never payload,
// apart from at most one block's extent searched behind the newest block.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "records/card_records.h"
#include "records/file_entry.h"
#include "recovery/recover.h"
#include "recovery/verdict.h"
#include "tools/kovcard/card_session.h"
#include "tools/kovcard/recording.h"

namespace kovcard {

// Where a row of the listing comes from.
enum class Origin : uint8_t {
  kViewer,  // the library lists it too
  kTable,   // found through the file table only
  kRing,    // found in the ring (no entry describes its first surviving block)
};
const char* origin_text(Origin o);

// Packets counted from their headers: kind 1 counts as a frame of its
// channel, kinds 1 and 2 count toward its bytes with their 20-byte header
// (channels 0 and 1, as the card's file entries count them).
struct PacketTotals {
  uint32_t frames[2] = {};
  uint32_t bytes[2] = {};
  uint64_t packets = 0;
  void add(uint8_t channel, uint8_t kind, uint32_t size);
};

struct ListedRecording {
  uint32_t type = 0;
  std::string name;
  Origin origin = Origin::kTable;
  bool has_entry = false;  // a valid file-table entry names it
  uint32_t slot = 0;       // its file-table slot (with has_entry)
  kov::FileEntry entry{};
  uint32_t entry_start = 0;   // start sector the entry names
  uint32_t file_no = 0;       // of its blocks
  uint32_t magic = 0;         // of its blocks
  uint32_t start_sector = 0;  // its first block still on the card
  uint8_t frame_rate = 0;
  bool open = false;  // still being recorded (entry with zero counts)
  uint16_t table_frames[2] = {};
  uint32_t table_bytes[2] = {};
  std::vector<BlockRef> blocks;  // walked, in chain order
  WalkEnd end = WalkEnd::kNotABlock;
  bool walked = true;    // `blocks`, `end` and `chain` hold its walk (see ListingInput::walk)
  bool counted = false;  // `totals` were counted from packet headers
  PacketTotals totals;
  bool totals_disagree = false;  // counted, closed entry, and the table says otherwise
  kov::Verdict chain;    // what its block headers tell: start, links, end
  kov::Verdict verdict;  // that, and what counting its packets told

  uint32_t frames(int channel) const {
    return counted ? totals.frames[channel] : table_frames[channel];
  }
  uint32_t bytes(int channel) const {
    return counted ? totals.bytes[channel] : table_bytes[channel];
  }
};

// A valid entry whose blocks are no longer on the card.
struct GoneEntry {
  uint32_t slot = 0;
  std::string name;
  std::string name_bytes;  // the entry's own bytes (see records/card_text.h)
  uint32_t start_sector = 0;
  bool viewer_lists = false;
};

struct TypeListing {
  uint32_t type = 0;
  kov::SectorRange ring;
  bool wrapped = false;  // the newest block says the ring has wrapped
  // The sector behind the newest block's packets, where the camera writes
  // next (0: no newest block).
  uint32_t write_position = 0;
  std::vector<ListedRecording> rows;  // oldest first
  std::vector<GoneEntry> gone;
};

struct ListingInput {
  kov::SectorSource read;
  uint32_t type = 0;
  kov::SectorRange ring;
  uint32_t newest_sector = 0;  // the library's newest block of the type (0: none)
  uint64_t image_sectors = 0;  // sectors the image holds (0: not known)
  // The viewer's list: names and start sectors.
  std::vector<std::pair<std::string, uint32_t>> viewer;
  bool count_all = false;  // count every recording's packets (ls --verify)
  // false: the rows' chains are not walked (and nothing is counted); a
  // reader that goes through every recording's blocks walks each as it
  // reads them (walk_listed), so that the ring is read once, as a stream.
  bool walk = true;
  // When given, takes the type's file table as the listing read it, for a
  // pass over the ring in the same run (add_ring_pass), so that the table
  // is read once.
  kov::recovery::FileTableCopy* table_out = nullptr;
};

TypeListing list_type(const ListingInput& in);

// Judges how a walk ended and adds the losses to `v`: a chain tail, the next
// file, older data ahead of the newest block or the write position behind it
// end a recording; anything else cuts it (header overwritten, broken link,
// unreadable sector, image ends).
void judge_walk_end(const kov::SectorSource& read, const RecordingExtent& rec,
                    uint32_t newest_sector, uint64_t image_sectors, kov::Verdict& v);

// Walks a row of a listing made without walks (ListingInput::walk false)
// through `read`, as list_type would have: fills its blocks, end and chain.
// `each` (when given) sees every block as the walk takes it.
void walk_listed(const kov::SectorSource& read, ListedRecording& r, kov::SectorRange ring,
                 uint32_t newest_sector, uint64_t image_sectors,
                 const std::function<void(const BlockRef&)>& each = {});

// Walks a row of a listing made without walks and counts its packets where
// list_type would have (ListingInput::count_all, open, partial, no entry):
// the row is then what list_type with walks gives for it. Rows do not
// depend on each other, so a reader of one recording walks that one only.
void walk_and_count(const ListingInput& in, ListedRecording& r);

// Counts the packets of one block of a recording reading only the sectors
// that hold packet headers, within the block's extent (block_extents() of
// the recording's blocks: its data ends where a later block of the
// recording stands inside it, as for_each_block_packet() ends it there);
// `end` (may be null) says where its packets stopped. `each` (when given)
// sees every packet header counted, in order.
PacketTotals count_packet_headers(const kov::SectorSource& read, const BlockRef& block,
                                  const kov::recovery::Extent& extent, kov::SectorRange ring,
                                  PacketsEnd* end = nullptr,
                                  const std::function<void(const kov::PacketHeader&)>& each = {});

// Adds a loss to `v` when a block's packets stopped early.
void judge_packets_end(const BlockRef& block, const PacketsEnd& end, uint64_t image_sectors,
                       kov::Verdict& v);

// Compares what was read of a closed recording (read from its entry's
// start) with its table entry: the same totals settle any doubt about how
// its chain ended (complete); other totals add kTotalsDisagree.
void judge_totals(const ListedRecording& r, const PacketTotals& got, kov::Verdict& v);

// A recording of which nothing could be read has failed, not just partial.
inline void settle_outcome(kov::Verdict& v, uint64_t packets) {
  if (packets == 0 && !v.complete()) v.outcome = kov::Outcome::kFailed;
}

// The recording as a FileInfo for export and play (start at its first
// surviving block).
FileInfo as_file_info(const ListedRecording& r);

}  // namespace kovcard

namespace kov::recovery {
struct RingRecovery;
struct Recording;
}
namespace kovcard {
// Adds the recordings recovery's pass over the ring found that the listing
// says nothing about (no row of the same file_no and magic), as rows found
// in the ring.
void merge_ring_pass(TypeListing& listing, const kov::recovery::RingRecovery& ring);
// What recovery's grouping tells about a recording's ends (and, with
// `with_packets`, its packets), as a verdict.
// `image_sectors` (0: not known) tells an image's end from unreadable sectors.
kov::Verdict recovered_verdict(const kov::recovery::Recording& found, bool with_packets = true,
                               uint64_t image_sectors = 0);
}  // namespace kovcard
