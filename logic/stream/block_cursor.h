// The block cursor: one reader's position in a chain of blocks, the block it
// has loaded into the block-image buffer, and the packet it stands before.
//
// Both readers of a chain that go through its packets (the frame reader of
// playback and the scan of a file still being recorded) are policies over
// this cursor; it holds every rule they share:
// - loading the block at the position: the header read (and the pause after
//   a sector that cannot be read or holds no block), the block test, the
//   load count, the buffer-fit check, the read of the block's chunks (and the
//   diagnostic when one delivers nothing), the tag rule;
// - the packet at the offset and the step past it, under one acceptance rule
//   whose options are the readers' real differences;
// - finishing a block, and the end of a chain that names itself;
// - placing the cursor before a block a walk along the links landed on;
// - the choice of read plan: this file is the one place a chain reader
//   looks at it.
//
// A block is stored as its header sector followed by its packets. Its image
// is counted in chunks of 3000 sectors from the header (data_size / 1,536,000
// + 1 of them). Under the literal plan each chunk is one read; under the plan
// of runs the cursor reads only what the reader needs and reads on when a
// packet reaches past it. What the readers can see is the same under both
// plans: the gap-free run of bytes from the header that whole-chunk reads
// deliver, and a failed chunk wherever a whole-chunk read fails. No packet is
// ever taken from bytes that were not read.
//
// The frame reader also reads ahead under the plan of runs: where a
// recording's blocks lie one behind the other it serves them from a window
// of up to 4 MiB read in one request (logic/stream/read_ahead.h). A window
// holds only what a read gave whole; whatever it cannot serve is loaded as
// above, so the readers see the same bytes either way.
#pragma once
#include <cstdint>
#include <vector>

#include "io/platform.h"
#include "io/sector_source.h"
#include "io/sector_walk.h"
#include "logic/stream/read_ahead.h"
#include "records/block_format.h"

namespace kov {

// What of the loaded block stands in memory: image bytes [lo, hi) as read
// from the card, at `bytes` (the block-image buffer, or the reader's
// read-ahead window when the block was served from it). Reads move forward
// only.
struct BlockImage {
  uint8_t* bytes = nullptr;
  uint8_t in_window = 0;
  uint32_t own_sector = 0;
  uint32_t extent = 0;   // bytes the whole chunks cover (never past the buffer)
  uint32_t lo = 0;
  uint32_t hi = 0;
  uint8_t complete = 0;  // a read came back short: no byte past `hi` exists
  // How the block is read, chosen once when it is loaded.
  ReadPlan plan = ReadPlan::kRuns;
  // Under the plan of runs, sectors read at least whenever the cursor reads
  // on (0 before the first load).
  uint32_t read_on_sectors = 0;
};

// The 4 MiB block-image buffer both readers load their blocks into, and the
// cursor whose block it holds: a reader that finds another one's block in
// it reloads its own before it takes a packet.
struct BlockBuffer {
  uint8_t* bytes = nullptr;
  const void* holder = nullptr;
};

// What the two block readers share: the buffer, and the count of block
// images loaded since the last playback start, to which both add (the tag
// rule of each sees every load).
struct ChainReaders {
  BlockBuffer buffer;
  uint8_t blocks_loaded = 0;
};

struct BlockCursor {
  platform::Device device = nullptr;
  BlockHeader header;    // last header read; own_sector is the position
  uint32_t offset = 0;   // next packet, from image byte 48
  uint8_t loaded = 0;
  uint32_t tag_memo = 0;  // magic of the block of the first packet
  // 1 once a block that links to itself (next == own_sector) has been used
  // up: the chain has ended, and loading it again would deliver its packets
  // a second time.
  uint8_t chain_ended = 0;
  BlockImage block;
  // Sectors the last block loaded took, read together with the next header
  // by a reader that reads ahead.
  uint32_t read_ahead_sectors = 0;
  // A reader of payloads with a window (window.bytes set) reads the chain as
  // a stream inside `region` wherever its blocks lie one behind the other.
  StreamWindow window;
  StreamRegion region;
  // The sector the last block loaded names as its next when that is the
  // sector right behind its packets (0: it is not): a window is opened
  // there. After a start, a seek or a block that lies elsewhere the reader
  // loads its block as it would without a window.
  uint32_t next_behind = 0;
};

// What both block readers hand out when a call brings no packet: channel 8,
// kind 6, sub-kind 3 and size 1024 (size 0 after a block passed over).
inline constexpr uint8_t kNoPacketChannel = 8;
inline constexpr uint8_t kNoPacketKind = 6;
inline constexpr uint8_t kNoPacketSubKind = 3;
inline constexpr uint32_t kNoPacketSize = 1024;

// How a reader loads its blocks under the plan of runs.
struct LoadRules {
  // Read the header together with as many sectors as the previous block
  // took, and the whole packets area at once (the frame reader, which
  // delivers payloads). Otherwise only the header sector is read, and the
  // sectors of the packet headers when they are reached (the scan, which
  // only counts packets).
  bool payloads = true;
};

enum class BlockLoad : uint8_t {
  kLoaded,
  kHeaderUnreadable,  // the sector at the position delivered nothing; position kept
  kNoBlock,           // its first word fails the block test; the header copy is kept
  kTooLarge,          // its chunks do not fit the buffer: passed over unread
  kChunkFailed,       // a chunk read delivered nothing: passed over, diagnostic written
  kOtherRecording,    // loaded, but another recording's tag: the memo is cleared
};

// Loads the block at the cursor's position into `buffer` (or serves it
// from the cursor's read-ahead window). `blocks_loaded`
// is the load count the readers share since the last playback start. After
// kTooLarge and kChunkFailed the position is the block's `next`.
BlockLoad load_block(BlockCursor& c, BlockBuffer& buffer, uint8_t& blocks_loaded,
                     const LoadRules& rules);

// Reads the cursor's block into `buffer` again, as it was loaded, when
// another reader has used the buffer since; nothing else about the cursor
// changes. False when the block can no longer be read.
bool reload_block(BlockCursor& c, BlockBuffer& buffer);

// How a reader accepts the packet at the offset: the packet test every
// reader of a block shares (records/block_format.h), whether the payload
// must have been read too (a reader that delivers it), and whether the whole
// packet must lie inside the block's extent (BlockImage::extent), read or not
// (a reader that trusts only part of a block's data: the tool, which reads
// no more of a block than it bounds, and the recovery, which ends a block
// before a later header and at the block-image buffer's size).
struct PacketRules {
  PacketTest test;
  bool payload = true;
  bool within_extent = false;
};

enum class PacketVerdict : uint8_t {
  kTaken,
  kBeyondRead,   // the packet header lies past the bytes read
  kNoCode,       // no packet code at the offset
  kEmpty,        // size 0
  kOutOfRange,   // kind, channel or size outside the ranges
  kOverrun,      // the packet runs past data_size (when the test asks)
  kPastExtent,   // the packet runs past the block's extent (when the rules ask)
  kPayloadBeyondRead,
};

// The packet at the cursor's offset, `p` filled from its header whenever one
// was read. Sets the tag memo from the block when a packet with payload is
// there and the memo is empty.
PacketVerdict packet_here(BlockCursor& c, BlockBuffer& buffer, const PacketRules& rules,
                          PacketHeader* p);

// The memory the cursor's loaded block stands in.
inline const uint8_t* image_of(const BlockCursor& c, const BlockBuffer& buffer) {
  return c.block.in_window ? c.block.bytes : buffer.bytes;
}

// Image byte at which the payload of the packet at the offset begins.
inline uint64_t payload_at(const BlockCursor& c) {
  return uint64_t{layout::kBlockHeaderBytes} + layout::kPacketHeaderBytes + c.offset;
}

// The acceptance of the packet at the cursor's offset, the same for every
// reader: its header must be in hand, then the packet test, then (when the
// rules ask) the packet inside the block's extent, then (when the rules ask)
// its payload in hand. `bring_in(lo, hi)` is the reader's way of reading:
// it makes image bytes [lo, hi) present where it can and returns where they
// stand, or null when they are not in hand; a packet with a payload sets an
// empty tag memo from the block, taken or not.
template <typename BringIn>
PacketVerdict judge_packet_here(BlockCursor& c, const PacketRules& rules, PacketHeader* p,
                                BringIn&& bring_in) {
  // 64-bit arithmetic: the offset comes from the card and may be anything.
  const uint64_t at = uint64_t{layout::kBlockHeaderBytes} + c.offset;
  const uint8_t* header = bring_in(at, at + layout::kPacketHeaderBytes);
  if (header == nullptr) return PacketVerdict::kBeyondRead;
  *p = parse_packet_header(header);
  const PacketJudgement judged = judge_packet(*p, c.offset, c.header.data_size, rules.test);
  if (judged == PacketJudgement::kNoCode) return PacketVerdict::kNoCode;
  if (judged == PacketJudgement::kEmpty) return PacketVerdict::kEmpty;
  // A packet with a payload names the recording, taken or not.
  if (c.tag_memo == 0) c.tag_memo = c.header.magic;
  if (judged == PacketJudgement::kOutOfRange) return PacketVerdict::kOutOfRange;
  if (judged == PacketJudgement::kOverrun) return PacketVerdict::kOverrun;
  if (rules.within_extent && payload_at(c) + p->size > c.block.extent)
    return PacketVerdict::kPastExtent;
  if (rules.payload && bring_in(payload_at(c), payload_at(c) + p->size) == nullptr)
    return PacketVerdict::kPayloadBeyondRead;
  return PacketVerdict::kTaken;
}

// Steps past the packet `p` taken at the offset; finishes the block when the
// next offset reaches data_size. The sum is taken in 64 bits: a size near
// 2^32 finishes the block instead of wrapping the offset back into it.
void step_past(BlockCursor& c, const PacketHeader& p);

// The block is done (or cannot be used): the position becomes its `next`.
void finish_block(BlockCursor& c);

// Places the cursor before the block whose header sector is `sector` (512
// bytes): the next load reads that block and its packets from the first
// one, and the chain has not ended.
void place_before(BlockCursor& c, const uint8_t* sector);

// A walk along the links that has just read the header sector at `position`
// into `sector` and now lands there: under the literal plan the sector is
// read a second time, as the landing reads it; under the plan of runs the
// copy in hand is used. False when that second read fails.
bool read_landing_header(platform::Device dev, uint32_t position, uint8_t* sector);

// Readers on top of the library (the tool) read the card through a
// SectorSource (an image file, a device, an E01 set) into memory of their
// own, not through a drive and the block-image buffer. They walk a chain
// header by header and load a block's image whole, as far as they trust the
// block; the packet at the offset is judged as packet_here() judges it, and
// step_past() and finish_block() move them on as they move the library's
// readers. None of the library's own readers goes through the functions
// below, and these read no drive: with place_before(), finish_block() and
// step_past() they are the part of the cursor a program on top of the
// library links directly (logic/stream/block_steps.cpp).

enum class HeaderAt : uint8_t {
  kStands,      // a block header names the sector as its own: the cursor is placed before it
  kUnreadable,  // the sector did not come back whole
  kNoBlock,     // no block header, or one that names another sector as its own
};

// Reads the sector at the cursor's position through `source`; only a header
// standing there moves the cursor (place_before()).
HeaderAt read_header_from(BlockCursor& c, const SectorSource& source);

struct SourceLoadRules {
  uint32_t request_sectors = 2048;  // sectors per read request
  // End the image before a later sector of it where a block header stands
  // naming that sector as its own: that block overwrote the rest, and no
  // byte of the card then belongs to two blocks. The requests then start at
  // first_request_sectors and double up to request_sectors, and each one is
  // searched as it arrives: reading stops at the request that brings the
  // header in, so a block costs about the sectors it really has, whatever
  // data_size its header claims.
  bool cut_at_later_header = true;
  uint32_t first_request_sectors = 16;
  // Read only the header's sector now (it must come back whole), and the
  // rest of the image as its packets need it (packet_reading_on()): in
  // requests of at least read_on_sectors and at least as many sectors as
  // are in hand, never past `sectors`. A reader that stops at the first
  // packet it cannot take then costs only the sectors it used, and a
  // sector behind them that cannot be read costs it nothing. No cut.
  bool read_on = false;
  uint32_t read_on_sectors = 64;
};

struct SourceLoad {
  bool loaded = false;      // false: not even the header's 48 bytes came back
  bool short_read = false;  // the source delivered fewer sectors than asked
  bool cut = false;         // the image ends before a later block's header
};

// The most of a block's image load_block_from() reads: just under 4 GiB.
inline constexpr uint32_t kMaxSourceImageSectors = (1u << 23) - 1;

// Reads `sectors` sectors (at most kMaxSourceImageSectors) of the image of
// the block `h` whose header stands at `at` into `image`, which then holds
// the bytes read (and cut). The cursor stands before the block's first packet
// with that image loaded: whatever was not read does not exist for
// packet_here(), which never reads on.
SourceLoad load_block_from(BlockCursor& c, const SectorSource& source, uint32_t at,
                           const BlockHeader& h, uint32_t sectors, std::vector<uint8_t>& image,
                           const SourceLoadRules& rules);

// The packet at the offset of a block load_block_from() loaded: as
// packet_here() judges it, from the bytes in hand only.
PacketVerdict packet_in_image(BlockCursor& c, const PacketRules& rules, PacketHeader* p);

// The packet at the offset of a block load_block_from() loaded with
// SourceLoadRules::read_on: as packet_here() judges it, reading on through
// `source` into `image` as the packet needs, never past the sectors of the
// block's extent (c.block.extent, which a reader may lower after the load).
PacketVerdict packet_reading_on(BlockCursor& c, const SectorSource& source,
                                std::vector<uint8_t>& image, const PacketRules& rules,
                                PacketHeader* p);

// A reader that counts a block's packets from their headers alone reads
// exactly the sectors that hold each packet header: the one it starts in,
// and the one after only when the header straddles their boundary. The
// sectors in hand are kept for the next header while it starts in the same
// sector. Nothing else of the block is read, so a sector that cannot be
// read costs only the packets from the header in it on.
struct HeaderSectors {
  uint8_t bytes[2 * layout::kSectorBytes];
  uint64_t first = UINT64_MAX;  // image sector of bytes[0]
  uint32_t sectors = 0;         // whole sectors in hand from `first` on
  bool short_read = false;      // a header's sectors did not come back whole
};

// The packet at the offset of the block the cursor stands in (its header
// sector at c.block.own_sector, c.block.extent the image bytes that may be
// read), judged as packet_here() judges it, its header read through `source`
// into `in_hand`. No payload is ever read (rules.payload must be off); a
// header past the extent is not read (kBeyondRead, in_hand.short_read
// clear); a header whose sectors come back short is kBeyondRead with
// in_hand.short_read set.
PacketVerdict packet_header_from(BlockCursor& c, const SectorSource& source,
                                 HeaderSectors& in_hand, const PacketRules& rules,
                                 PacketHeader* p);

// A reader that goes over a partition once, in order, never reads a block
// again: it is handed the card's bytes span by span, and the packets of a
// block reaching past one span go on in the next. The few bytes of a packet
// header that straddles two spans are kept until the next span brings the
// rest.
struct SpanFeed {
  uint64_t image_at = 0;  // card byte of the block's image byte 0
  uint64_t span_start = 0;  // card byte of span[0]
  const uint8_t* span = nullptr;
  uint64_t span_len = 0;
  uint8_t pending[layout::kPacketHeaderBytes];
  uint32_t pending_len = 0;
  // The bytes asked for lie before the span: in sectors the pass never
  // handed over (they could not be read).
  bool missed = false;
};

// The packet at the offset of the block the cursor stands in, judged as
// packet_here() judges it from the span in hand. No payload is ever needed
// (rules.payload must be off). kBeyondRead: the header goes on in a later
// span (wait for it), or, with feed.missed, lies in sectors never handed over.
PacketVerdict packet_in_span(BlockCursor& c, SpanFeed& feed, const PacketRules& rules,
                             PacketHeader* p);

}  // namespace kov
