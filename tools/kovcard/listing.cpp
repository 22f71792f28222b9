/*
 * Builds the listing of one recording type in stages: file-table entries are matched against the
 * block headers at their start sectors, a wrapped ring adds its partly overwritten oldest
 * recording, then rows are counted where needed and sorted. Each row carries two verdicts. Walking
 * the block chain settles `chain`, and counting packets adds further losses to `verdict`, so a row
 * has to be walked before it is counted. A recovery pass over the ring can later merge in
 * recordings the listing lacks, filled from its own scan without reading the card again.
 */
#include "tools/kovcard/listing.h"

#include <fmt/core.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "records/bytes.h"
#include "records/card_text.h"
#include "records/layout.h"
#include "recovery/recover.h"
#include "recovery/recordings.h"
#include "tools/kovcard/card_session.h"
#include "tools/kovcard/card_text.h"

namespace kovcard {
namespace {
namespace L = kov::layout;
namespace rec = kov::recovery;

// Behind the newest block lies what the camera wrote longest ago: first,
// perhaps, the rest of a block whose header the newest block overwrote. No
// block the tool reads is larger than the block-image buffer, so the next
// surviving header stands within this many sectors.
constexpr uint32_t kOldestSearchSectors = L::kBlockImageBytes / L::kSectorBytes + 1;
// Sectors per request in that search.
constexpr uint32_t kSearchRequestSectors = 256;

// Both ends belong to the ring: a block may stand at ring.end itself.
bool in_ring(uint32_t s, kov::SectorRange ring) { return s >= ring.start && s <= ring.end; }

// True means just that the sector was read. The magic and own sector are not checked here, so
// callers that need a real block follow with header_at.
bool read_header(const kov::SectorSource& read, uint32_t sector, kov::BlockHeader* h) {
  uint8_t buf[L::kSectorBytes];
  if (kov::read_sectors(read, sector, buf, 1) != L::kSectorBytes) return false;
  *h = kov::parse_block_header(buf);
  return true;
}

// A block header records the sector it was written to. Requiring that to match the sector it was
// read from rejects bytes that merely resemble a header or were copied from elsewhere.
bool header_at(const kov::BlockHeader& h, uint32_t sector) {
  return kov::is_block_magic(h.magic) && h.own_sector == sector;
}

// The name in its shown form, the same form viewer_lists compares with the viewer's names.
std::string entry_text_name(const kov::FileEntry& e) {
  return card_text(kov::entry_name(e), L::kFeNameBytes);
}

// The first sector behind the newest block that holds a header of older
// data, searched from where the camera would have written next; 0 when
// there is none within reach.
uint32_t oldest_after_newest(const kov::SectorSource& read, const kov::BlockHeader& newest,
                             kov::SectorRange ring, uint64_t image_sectors) {
  // 64-bit arithmetic, so a damaged data_size or a block near the top of the sector range cannot
  // wrap the start of the search back to low sectors.
  uint64_t from = uint64_t{newest.own_sector} +
                  L::sectors_for_bytes(uint64_t{L::kBlockHeaderBytes} + newest.data_size);
  // `until` is exclusive while ring.end is inclusive, hence the + 1. The search stops at the
  // ring's end and does not continue at its start.
  uint64_t until = std::min<uint64_t>(uint64_t{ring.end} + 1, from + kOldestSearchSectors);
  if (image_sectors) until = std::min(until, image_sectors);
  std::vector<uint8_t> buf(size_t{kSearchRequestSectors} * L::kSectorBytes);
  for (uint64_t pos = from; pos < until;) {
    uint32_t ask = static_cast<uint32_t>(std::min<uint64_t>(kSearchRequestSectors, until - pos));
    // A short read still yields its whole sectors, and the next request starts right after them.
    // Without even one whole sector the search gives up and reports that nothing was found.
    uint32_t got = kov::whole_sectors(kov::read_sectors(read, pos, buf.data(), ask));
    if (got == 0) return 0;
    for (uint32_t i = 0; i < got; ++i) {
      kov::BlockHeader h = kov::parse_block_header(buf.data() + size_t{i} * L::kSectorBytes);
      uint32_t s = static_cast<uint32_t>(pos + i);
      // Leftover blocks of the newest file itself are passed over: with newest file_no 50, a
      // header of file 50 is skipped and one of file 49 is taken. File number 0 is not accepted as
      // a recording.
      if (header_at(h, s) && h.file_no != 0 && h.file_no < newest.file_no) return s;
    }
    pos += got;
  }
  return 0;
}

// Sums the packets of all walked blocks. Extents are worked out for the whole list at once,
// because a block's data can end where a later block of the same recording stands. Losses go to
// `verdict` alone, leaving `chain` as the walk judged it.
void count_rows(const kov::SectorSource& read, kov::SectorRange ring, uint64_t image_sectors,
                ListedRecording& r) {
  r.counted = true;
  r.totals = {};
  const std::vector<kov::recovery::Extent> extents = block_extents(r.blocks, ring);
  for (size_t i = 0; i < r.blocks.size(); ++i) {
    const BlockRef& b = r.blocks[i];
    PacketsEnd end;
    PacketTotals t = count_packet_headers(read, b, extents[i], ring, &end);
    for (int c = 0; c < 2; ++c) {
      r.totals.frames[c] += t.frames[c];
      r.totals.bytes[c] += t.bytes[c];
    }
    r.totals.packets += t.packets;
    judge_packets_end(b, end, image_sectors, r.verdict);
  }
}

// Frames are counted where the table cannot give them: recordings still
// open, partial, or all of them when asked to verify. Each row on its own:
// nothing here depends on the other rows.
void count_if_needed(const ListingInput& in, ListedRecording& r) {
  if (!(in.count_all || r.open || !r.verdict.complete() || !r.has_entry)) return;
  count_rows(in.read, in.ring, in.image_sectors, r);
  // The table can be contradicted only by a closed entry with an intact chain: an open entry has
  // zero counts, and a cut chain falls short of the table anyway.
  if (r.has_entry && !r.open && r.chain.complete())
    for (int c = 0; c < 2; ++c)
      r.totals_disagree = r.totals_disagree || r.totals.frames[c] != r.table_frames[c] ||
                          r.totals.bytes[c] != r.table_bytes[c];
  // Runs after count_rows, so the packet losses are already in the verdict when matching totals
  // are allowed to clear doubts about the chain.
  judge_totals(r, r.totals, r.verdict);
}

// Oldest first: by file number, then by where they begin.
void sort_rows(std::vector<ListedRecording>& rows) {
  std::sort(rows.begin(), rows.end(), [](const ListedRecording& a, const ListedRecording& b) {
    if (a.file_no != b.file_no) return a.file_no < b.file_no;
    return a.start_sector < b.start_sector;
  });
}

}  // namespace

const char* origin_text(Origin o) {
  switch (o) {
    case Origin::kViewer: return "viewer";
    case Origin::kTable: return "table";
    case Origin::kRing: return "ring";
  }
  return "?";
}

// Example on channel 0: a kind 1 packet of size 1000 adds one frame and 1020 bytes, then a kind 2
// packet of size 500 adds 520 bytes and no frame. Packets of other channels or kinds count in
// `packets` alone.
void PacketTotals::add(uint8_t channel, uint8_t kind, uint32_t size) {
  ++packets;
  if (channel > 1) return;
  if (kind == 1) ++frames[channel];
  if (kind == 1 || kind == 2) bytes[channel] += size + L::kPacketHeaderBytes;
}

// Steps a cursor from packet header to packet header, using each header's size to skip its
// payload. It stops at the block's data_size, at the first header that is not taken, or when the
// cursor leaves the block. The caller passes `end_out` to judge_packets_end to turn an early stop
// into a loss.
PacketTotals count_packet_headers(const kov::SectorSource& read, const BlockRef& block,
                                  const kov::recovery::Extent& extent, kov::SectorRange ring,
                                  PacketsEnd* end_out,
                                  const std::function<void(const kov::PacketHeader&)>& each) {
  PacketTotals t;
  PacketsEnd ended;
  const kov::BlockHeader& h = block.header;
  const uint64_t image_bytes = block_image_bytes(block, ring);
  // The cursor stands in the block, its extent the bytes the tool reads of
  // it, up to a later block of the recording standing inside them; only the
  // sectors of the packet headers are read (kov::HeaderSectors).
  const uint64_t extent_bytes = std::min(extent.sectors * L::kSectorBytes, image_bytes);
  // Set when a later block of the recording shortened this one, so that an early stop is explained
  // by that block and not by a failed read.
  ended.cut = extent_bytes < image_bytes;
  kov::BlockCursor cursor;
  cursor.header = h;
  // The block's header is already in hand, so the cursor starts as loaded, at the first packet.
  cursor.loaded = 1;
  cursor.block.own_sector = block.sector;
  cursor.block.extent = static_cast<uint32_t>(extent_bytes);
  kov::HeaderSectors in_hand;
  while (cursor.loaded && cursor.offset < h.data_size) {
    kov::PacketHeader ph;
    if (kov::packet_header_from(cursor, read, in_hand, kToolHeaderCount, &ph) !=
        kov::PacketVerdict::kTaken)
      break;
    t.add(ph.channel, ph.kind, ph.size);
    if (each) each(ph);
    kov::step_past(cursor, ph);
  }
  ended.short_read = in_hand.short_read;
  // A cursor no longer loaded has passed the block's end, which is reported as data_size, meaning
  // nothing is missing. Otherwise the offset is capped at data_size so it can't claim more than
  // the block holds.
  ended.offset = cursor.loaded ? std::min(cursor.offset, h.data_size) : h.data_size;
  if (!ended.short_read && !ended.cut && ended.offset < h.data_size &&
      uint64_t{L::kBlockHeaderBytes} + h.data_size > image_bytes)
    ended.short_read = true;  // the block runs past what can be read of it
  if (end_out) *end_out = ended;
  return t;
}

void walk_listed(const kov::SectorSource& read, ListedRecording& r, kov::SectorRange ring,
                 uint32_t newest_sector, uint64_t image_sectors,
                 const std::function<void(const BlockRef&)>& each) {
  // What the listing found before the walk (an overwritten start) comes
  // first, then how the walk ended.
  RecordingExtent w = walk_recording(read, r.start_sector, ring, each);
  // Has to come before the blocks are moved out of `w`, since the judgement looks at the last
  // block and its link.
  judge_walk_end(read, w, newest_sector, image_sectors, r.verdict);
  r.blocks = std::move(w.blocks);
  r.end = w.end;
  // A snapshot of the verdict before any packet is counted. count_if_needed relies on it to tell
  // chain damage from packet damage.
  r.chain = r.verdict;
  r.walked = true;
}

void judge_packets_end(const BlockRef& block, const PacketsEnd& end, uint64_t image_sectors,
                       kov::Verdict& v) {
  const uint32_t data_size = block.header.data_size;
  if (end.offset >= data_size) return;
  // One past the block's last sector. In an image of 1000 sectors, a block at 990 taking 16
  // sectors gives 1006 and is blamed on the image's end; one taking 10 gives 1000 and still fits.
  const uint64_t last =
      uint64_t{block.sector} + L::sectors_for_bytes(uint64_t{L::kBlockHeaderBytes} + data_size);
  std::string detail =
      end.cut ? fmt::format("block at sector {}: packets stop at byte {} of {}, where a later block's header stands",
                            block.sector, end.offset, data_size)
              : fmt::format("block at sector {}: packets stop at byte {} of {}", block.sector,
                            end.offset, data_size);
  // The image's end is tested first, because it also shows up as a short read. Packets that stop
  // although their bytes could be read count as damaged.
  if (end.short_read && image_sectors && last > image_sectors)
    v.lose(kov::LossReason::kImageEnds, static_cast<uint32_t>(std::min<uint64_t>(image_sectors, UINT32_MAX)),
           std::move(detail));
  else if (end.short_read)
    v.lose(kov::LossReason::kUnreadableSector, block.sector, std::move(detail));
  else
    v.lose(kov::LossReason::kDamagedPackets, block.sector, std::move(detail));
}

// Decides whether the last block's link is a natural end or a loss. Cases that `return` are
// settled; those that `break` share the read-failure handling after the switch. A walk without
// blocks adds nothing.
void judge_walk_end(const kov::SectorSource& read, const RecordingExtent& r,
                    uint32_t newest_sector, uint64_t image_sectors, kov::Verdict& v) {
  if (r.blocks.empty()) return;
  const BlockRef& last = r.blocks.back();
  const uint32_t next = last.header.next;
  // The newest block's link names a place not yet written, so whatever stands there says nothing
  // about missing data.
  const bool is_newest = newest_sector != 0 && last.sector == newest_sector;
  auto past_image = [&](uint32_t s) { return image_sectors && s >= image_sectors; };
  switch (r.end) {
    case WalkEnd::kChainTail:
      return;
    case WalkEnd::kOtherFile:
    case WalkEnd::kOtherMagic: {
      kov::BlockHeader h;
      // The header is read again to learn which file owns the linked block. If that fails, it is
      // judged like a failed walk.
      if (!read_header(read, next, &h)) break;
      const uint32_t own = last.header.file_no;
      // The next file, a new recording tag of the same file, or older data
      // ahead of the newest block: the recording ended here.
      if (h.file_no == own || h.file_no == own + 1u || h.file_no < own || is_newest) return;
      // What remains is a file number at least two above this one. For file 7, a link to a block
      // of file 8 is a normal end, but one of file 9 means newer data replaced what followed.
      v.lose(kov::LossReason::kHeaderOverwritten, next,
             fmt::format("the blocks after sector {} were overwritten by file {}", last.sector,
                         h.file_no));
      return;
    }
    case WalkEnd::kNotABlock:
      if (is_newest) return;  // the camera names its next block in advance
      // A link beyond a truncated image also appears as "not a block", so this is told apart
      // before an overwrite is assumed.
      if (past_image(next)) {
        v.lose(kov::LossReason::kImageEnds, next,
               fmt::format("the block after sector {} lies past the image's last sector {}",
                           last.sector, image_sectors - 1));
        return;
      }
      v.lose(kov::LossReason::kHeaderOverwritten, next,
             fmt::format("no block header where the block at sector {} links", last.sector));
      return;
    case WalkEnd::kOutsideRing:
      if (is_newest) return;
      v.lose(kov::LossReason::kBrokenLink, next,
             fmt::format("the block at sector {} links out of the ring", last.sector));
      return;
    case WalkEnd::kSeenBefore:
      v.lose(kov::LossReason::kBrokenLink, next,
             fmt::format("the block at sector {} links back into the recording", last.sector));
      return;
    case WalkEnd::kCeiling:
      v.lose(kov::LossReason::kWalkCeiling, next,
             fmt::format("the walk stopped after {} blocks taking {} sectors: with the block it "
                         "links to they would take more than the ring's {}",
                         r.blocks.size(), r.sectors, r.ceiling));
      return;
    case WalkEnd::kReadFailed:
      break;
  }
  // Reached when the linked header could not be read, either by the walk or by the second read
  // above.
  if (past_image(next))
    v.lose(kov::LossReason::kImageEnds, next,
           fmt::format("the image ends at sector {}", image_sectors - 1));
  else
    v.lose(kov::LossReason::kUnreadableSector, next, "the next block header could not be read");
}

// Needs a closed entry and a recording read from its first block. Rows found in the ring are
// skipped even when they have an entry, as their overwritten start makes the table's totals
// unreachable.
void judge_totals(const ListedRecording& r, const PacketTotals& got, kov::Verdict& v) {
  if (!r.has_entry || r.open || r.origin == Origin::kRing) return;
  bool same = true;
  for (int c = 0; c < 2; ++c)
    same = same && got.frames[c] == r.table_frames[c] && got.bytes[c] == r.table_bytes[c];
  if (same) {
    // Every frame and byte the camera counted was read: however its chain
    // ended after that, nothing of the recording is missing.
    std::erase_if(v.losses, [](const kov::Loss& l) {
      return l.why == kov::LossReason::kBrokenLink || l.why == kov::LossReason::kHeaderOverwritten;
    });
    // Losses counted in more_losses are not in the list and so can't be ruled out; while there are
    // some, the recording stays partial.
    if (v.losses.empty() && v.more_losses == 0 && v.outcome == kov::Outcome::kPartial)
      v.outcome = kov::Outcome::kComplete;
    return;
  }
  // An earlier loss already accounts for the difference, so no second one is added.
  if (!v.complete()) return;
  uint64_t want = uint64_t{r.table_frames[0]} + r.table_frames[1];
  uint64_t have = uint64_t{got.frames[0]} + got.frames[1];
  // The last argument is the number of missing frames. With 100/50 in the table and 90/50 in the
  // blocks it is 10; when the blocks hold more than the table says it is 0, as the unsigned
  // subtraction would wrap.
  v.lose(kov::LossReason::kTotalsDisagree, r.start_sector,
         fmt::format("the table counts {}/{} frames, the blocks hold {}/{}", r.table_frames[0],
                     r.table_frames[1], got.frames[0], got.frames[1]),
         want > have ? want - have : 0);
}

TypeListing list_type(const ListingInput& in) {
  TypeListing out;
  out.type = in.type;
  out.ring = in.ring;
  rec::FileTableCopy table = rec::read_file_table(in.read, in.type);

  // Name and start sector must both match, so a reused name at another place is not taken for the
  // viewer's recording.
  auto viewer_lists = [&](const std::string& name, uint32_t start) {
    return std::find(in.viewer.begin(), in.viewer.end(), std::make_pair(name, start)) !=
           in.viewer.end();
  };
  // Copies what the table knows. File number, magic and first surviving sector are left to the
  // caller, which takes them from the block actually found.
  auto fill_entry = [&](ListedRecording& r, uint32_t slot) {
    const kov::FileEntry& e = table.entries[slot];
    r.has_entry = true;
    r.slot = slot;
    r.entry = e;
    r.entry_start = kov::entry_start_sector(e);
    r.name = entry_text_name(e);
    r.frame_rate = kov::entry_frame_rate(e);
    r.open = kov::entry_is_open_file(e);
    for (int c = 0; c < 2; ++c) {
      r.table_frames[c] = kov::entry_frame_count(e, c);
      r.table_bytes[c] = kov::entry_byte_count(e, c);
    }
  };
  // Without a walk the row keeps its verdict so far as `chain`, so an overwritten start is still
  // recorded there.
  auto walk = [&](ListedRecording& r) {
    if (in.walk) {
      walk_listed(in.read, r, in.ring, in.newest_sector, in.image_sectors);
    } else {
      r.walked = false;
      r.chain = r.verdict;
    }
  };

  // Every valid entry whose first block still stands where it says.
  std::vector<uint32_t> gone_slots;
  for (uint32_t slot = 0; slot < L::kFileTableSlots; ++slot) {
    if (!table.present[slot] || !kov::entry_is_valid(table.entries[slot], in.type)) continue;
    const uint32_t start = kov::entry_start_sector(table.entries[slot]);
    kov::BlockHeader h;
    // A start sector may since have been reused by another recording. The header must stand where
    // it says and its file number must map back to this very slot, or the entry's data counts as
    // gone.
    if (in_ring(start, in.ring) && read_header(in.read, start, &h) && header_at(h, start) &&
        kov::slot_of_file_no(h.file_no) == slot) {
      ListedRecording r;
      r.type = in.type;
      fill_entry(r, slot);
      r.file_no = h.file_no;
      r.magic = h.magic;
      r.start_sector = start;
      r.origin = viewer_lists(r.name, start) ? Origin::kViewer : Origin::kTable;
      walk(r);
      out.rows.push_back(std::move(r));
    } else {
      // Provisional: the search for the oldest recording below may find later blocks of this file
      // and take the slot back.
      gone_slots.push_back(slot);
    }
  }

  // The oldest recording, partly overwritten by the newest ones.
  kov::BlockHeader newest;
  if (in.newest_sector && read_header(in.read, in.newest_sector, &newest) &&
      header_at(newest, in.newest_sector)) {
    out.wrapped = newest.wrapped != 0;
    out.write_position = static_cast<uint32_t>(std::min<uint64_t>(
        uint64_t{newest.own_sector} +
            L::sectors_for_bytes(uint64_t{L::kBlockHeaderBytes} + newest.data_size),
        UINT32_MAX));
    // Before the ring has wrapped there is no older data behind the newest block, so the search is
    // skipped. Sector 0 stands for nothing found.
    uint32_t s = out.wrapped ? oldest_after_newest(in.read, newest, in.ring, in.image_sectors) : 0;
    kov::BlockHeader h;
    if (s && read_header(in.read, s, &h)) {
      bool known = std::any_of(out.rows.begin(), out.rows.end(), [&](const ListedRecording& r) {
        return r.file_no == h.file_no && r.magic == h.magic;
      });
      if (!known) {
        ListedRecording r;
        r.type = in.type;
        r.origin = Origin::kRing;
        const uint32_t slot = kov::slot_of_file_no(h.file_no);
        if (table.present[slot] && kov::entry_is_valid(table.entries[slot], in.type)) {
          fill_entry(r, slot);
          // Some of its blocks survive, so the entry gets a row and must not be reported as gone
          // as well.
          std::erase(gone_slots, slot);
        } else {
          r.name = rec::fallback_name(in.type, h.file_no);
        }
        r.file_no = h.file_no;
        r.magic = h.magic;
        r.start_sector = s;
        // Added before the walk, which copies the verdict into `chain`; added later, the chain
        // would look complete from its start.
        r.verdict.lose(kov::LossReason::kHeaderOverwritten, r.has_entry ? r.entry_start : s,
                       fmt::format("its blocks before sector {} were overwritten by newer ones", s));
        walk(r);
        out.rows.push_back(std::move(r));
      }
    }
  }

  for (uint32_t slot : gone_slots) {
    const kov::FileEntry& e = table.entries[slot];
    GoneEntry g;
    g.slot = slot;
    g.name = entry_text_name(e);
    g.name_bytes = kov::card_text_bytes(kov::entry_name(e), L::kFeNameBytes);
    g.start_sector = kov::entry_start_sector(e);
    g.viewer_lists = viewer_lists(g.name, g.start_sector);
    out.gone.push_back(std::move(g));
  }

  for (ListedRecording& r : out.rows)
    if (r.walked) count_if_needed(in, r);

  sort_rows(out.rows);
  // Moved out last, because fill_entry and the loop over gone slots read from `table`.
  if (in.table_out) *in.table_out = std::move(table);
  return out;
}

void walk_and_count(const ListingInput& in, ListedRecording& r) {
  walk_listed(in.read, r, in.ring, in.newest_sector, in.image_sectors);
  count_if_needed(in, r);
}

void merge_ring_pass(TypeListing& listing, const rec::RingRecovery& ring) {
  for (const rec::Recording& found : ring.recordings) {
    // Rows added by this loop are compared too, so a file number and magic that occur twice in the
    // pass give one row, from the first. Rows already listed keep their own data.
    bool known = std::any_of(listing.rows.begin(), listing.rows.end(), [&](const ListedRecording& r) {
      return r.file_no == found.file_no && r.magic == found.magic;
    });
    if (known) continue;
    ListedRecording r;
    r.type = listing.type;
    r.origin = Origin::kRing;
    r.name = found.name;
    r.file_no = found.file_no;
    r.magic = found.magic;
    r.start_sector = found.start_sector;
    r.frame_rate = found.frame_rate;
    // `found.blocks` holds indexes into the scan's block list. Each header is rebuilt from the
    // fields the scan kept.
    for (size_t bi : found.blocks) {
      const rec::FoundBlock& b = ring.scan.blocks[bi];
      BlockRef ref;
      ref.sector = b.sector;
      ref.header.magic = b.magic();
      ref.header.own_sector = b.sector;
      ref.header.next = b.next;
      ref.header.wrapped = b.wrapped;
      ref.header.file_no = b.file_no;
      ref.header.data_size = b.data_size;
      r.blocks.push_back(ref);
    }
    r.counted = true;
    // Applies the rules of PacketTotals::add to counts already grouped by channel and kind.
    // Headers are added per packet: 3 packets with 3000 bytes come to 3060.
    for (const rec::PacketCount& c : found.counts) {
      r.totals.packets += c.packets;
      if (c.channel > 1) continue;
      if (c.kind == 1) r.totals.frames[c.channel] += static_cast<uint32_t>(c.packets);
      if (c.kind == 1 || c.kind == 2)
        r.totals.bytes[c.channel] +=
            static_cast<uint32_t>(c.bytes + c.packets * L::kPacketHeaderBytes);
    }
    r.verdict = recovered_verdict(found);
    // The same findings without packet damage, keeping `chain` to what the block headers tell, as
    // for walked rows.
    r.chain = recovered_verdict(found, false);
    listing.rows.push_back(std::move(r));
  }
  sort_rows(listing.rows);
}

// Start, middle and tail are judged separately, so one recording can collect several losses. With
// image_sectors 0 an unreadable tail is put down to the sector, not to the image's end.
kov::Verdict recovered_verdict(const rec::Recording& found, bool with_packets,
                               uint64_t image_sectors) {
  kov::Verdict v;
  if (!found.head_confirmed)
    v.lose(kov::LossReason::kHeaderOverwritten, found.start_sector, "its first blocks are gone");
  if (found.segments > 1)
    v.lose(kov::LossReason::kHeaderOverwritten, 0,
           fmt::format("blocks missing in between ({} pieces)", found.segments));
  if (!found.tail_confirmed) {
    if (found.tail_unreadable && image_sectors && found.tail_next >= image_sectors)
      v.lose(kov::LossReason::kImageEnds, found.tail_next,
             fmt::format("the image ends at sector {}", image_sectors - 1));
    else if (found.tail_unreadable)
      v.lose(kov::LossReason::kUnreadableSector, found.tail_next, "its last blocks could not be read");
    else
      v.lose(kov::LossReason::kHeaderOverwritten, found.tail_sector,
             "its last blocks are gone");
  }
  if (with_packets && found.damaged)
    v.lose(kov::LossReason::kDamagedPackets, 0, "a block's packets stop early");
  return v;
}

// Counts come through frames() and bytes(), so counted totals take precedence over the table's.
// `start_sector` is the first surviving block, while `entry` stays as the table holds it, and the
// two can differ for a partly overwritten recording.
FileInfo as_file_info(const ListedRecording& r) {
  FileInfo f;
  f.type = r.type;
  f.number = r.slot;
  f.name = r.name;
  f.start_sector = r.start_sector;
  f.frame_rate = r.frame_rate;
  for (int c = 0; c < 2; ++c) {
    f.frames[c] = static_cast<uint16_t>(r.frames(c));
    f.bytes[c] = r.bytes(c);
  }
  f.size = f.bytes[0] + f.bytes[1];
  f.open = r.open;
  f.entry = r.entry;
  return f;
}

}  // namespace kovcard
