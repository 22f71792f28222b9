// kovcard play: the packets of one recording as a table (or JSON lines).
// By default exactly the recording's own packets, bounded by the tool; with
// --as-viewer the packets the library's frame reader hands a viewer.
#include <fmt/core.h>

#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>
#include <nlohmann/json.hpp>

#include "records/layout.h"
#include "tools/kovcard/card_session.h"
#include "tools/kovcard/text.h"
#include "tools/kovcard/json_text.h"
#include "tools/kovcard/command.h"
#include "tools/kovcard/errors.h"
#include "tools/kovcard/options.h"
#include "tools/kovcard/lookup.h"
#include "tools/kovcard/recording.h"
#include "tools/kovcard/export_recording.h"

namespace kovcard {
namespace {

// The frame reader does not end a file at a chain tail (it delivers the
// tail block again and again), so a viewer-style play without --count stops
// after this many packets.
constexpr uint64_t kViewerPacketCap = 100000;
// Steps without a packet in a row after which a viewer-style play gives up.
constexpr uint32_t kViewerIdleCap = 10000;

// A seek of 0 means none was asked for, and block numbers start at 1. The options are copied into
// run, which may move words between card and name.
struct Options {
  CardChoice card;
  std::string name;
  uint32_t seek = 0;
  uint64_t count = 0;  // 0: all
  bool as_viewer = false;
  bool json = false;
};

// Shared by both ways of playing, so that their rows can be compared; it knows only the output
// format and leaves numbering and limits to its callers.
class Printer {
 public:
  // Prints the heading on construction, so callers create it after their checks: an error then
  // appears without an empty table above it.
  explicit Printer(bool json) : json_(json) {
    if (!json_)
      fmt::print("{:>7} {:>7} {:>4} {:>8} {:>8} {:>11} {:>10}\n", "packet", "channel", "kind",
                 "sub_kind", "size", "stamp", "block");
  }
  void row(uint64_t n, uint8_t channel, uint8_t kind, uint8_t sub_kind, uint32_t size,
           uint32_t stamp, std::optional<uint32_t> block) {
    if (json_) {
      nlohmann::json j = {{"packet", n},       {"channel", channel}, {"kind", kind},
                          {"sub_kind", sub_kind}, {"size", size},    {"stamp", stamp}};
      // The library's reader does not report a block, so a viewer-style row has null here and "-"
      // in the table.
      j["block"] = block ? nlohmann::json(*block) : nlohmann::json(nullptr);
      // The indent of -1 puts the object on a single line, which JSON lines require.
      fmt::print("{}\n", json_text(j, -1));
    } else {
      fmt::print("{:>7} {:>7} {:>4} {:>8} {:>8} {:>11} {:>10}\n", n, channel, kind, sub_kind, size,
                 stamp, block ? std::to_string(*block) : std::string("-"));
    }
  }
  // Summary lines go to stderr in JSON mode so that stdout stays JSON lines.
  template <typename... Args>
  void note(fmt::format_string<Args...> f, Args&&... args) {
    std::string text = fmt::format(f, std::forward<Args>(args)...);
    if (json_)
      fmt::print(stderr, "{}\n", text);
    else
      fmt::print("{}\n", text);
  }

 private:
  bool json_;
};

// The summary after the packets, the verdict where the whole recording
// was shown, and the exit status.
int finish_play(Printer& out, const ListedRecording& r, uint64_t n, uint64_t limit,
                size_t first_block, const PacketTotals& totals, kov::Verdict& verdict) {
  out.note("{} packet{} shown; the recording has {} block{} and ends at: {}", n,
           n == 1 ? "" : "s", r.blocks.size(), r.blocks.size() == 1 ? "" : "s",
           walk_end_text(r.end));
  // A verdict covers the whole recording: not given for a part asked for.
  if (n >= limit || first_block > 0) return kExitOk;
  judge_totals(r, totals, verdict);
  settle_outcome(verdict, totals.packets);
  out.note("{}: {}", shown_name(r.name), kov::verdict_text(verdict));
  if (verdict.complete()) return kExitOk;
  std::fflush(stdout);
  fmt::print(stderr, "kovcard: warning: {} is {}\n", shown_name(r.name), kov::outcome_text(verdict.outcome));
  return kExitIncomplete;
}

int play_exact(CardSession& s, const ListedRecording& r, const Options& o) {
  kov::SectorRange ring = ring_of(s, r.type);
  const kov::SectorSource read = s.source();
  if (r.blocks.empty())
    throw ToolError(kExitFailure, fmt::format("{}: no block header at its start sector {}", r.name,
                                              r.start_sector));
  size_t first_block = o.seek > 1 ? o.seek - 1 : 0;
  if (first_block >= r.blocks.size())
    throw ToolError(kExitUsage, fmt::format("{} has {} blocks; cannot seek to block {}", r.name,
                                            r.blocks.size(), o.seek));
  uint64_t limit = o.count ? o.count : std::numeric_limits<uint64_t>::max();
  Printer out(o.json);
  uint64_t n = 0;
  std::vector<uint8_t> image;
  kov::Verdict verdict = r.chain;
  PacketTotals totals;
  // The blocks from the one sought on, as a stream where they lie one
  // behind the other.
  const std::vector<BlockRef> played(r.blocks.begin() + first_block, r.blocks.end());
  kov::recovery::ExtentStream stream(read, block_extents(played, ring));
  for (size_t b = first_block; b < r.blocks.size() && n < limit; ++b) {
    PacketsEnd end;
    if (!for_each_block_packet(
            stream.source(b - first_block), r.blocks[b], ring, image,
            [&](const Packet& p) {
              if (n >= limit) return;
              totals.add(p.channel, p.kind, p.size);
              out.row(n++, p.channel, p.kind, p.sub_kind, p.size, p.stamp, p.block_sector);
            },
            &end)) {
      out.note("block at sector {} could not be read", r.blocks[b].sector);
      end = {0, true};
    }
    judge_packets_end(r.blocks[b], end, s.image_sectors(), verdict);
  }
  return finish_play(out, r, n, limit, first_block, totals, verdict);
}

// play_exact from the first block, walking the chain as its blocks are
// read (the row comes from a listing without walks): each block's header
// and packets come from windows of up to 4 MiB read ahead where the blocks
// lie one behind the other, the next header from the window its
// predecessor was read through (RingStream: never past the ring's end, the
// next listed recording or the write position), so that the recording is
// read once, as a stream. What it prints and returns is what play_exact
// prints and returns after a walk of the whole chain: the packet losses are
// judged after the chain's, in block order, as there.
int play_walking(CardSession& s, const TypeListing& listing, ListedRecording& r, const Options& o) {
  RingStream ring(s.source(), listing, std::vector<uint32_t>{r.start_sector});
  ring.exporting(r.start_sector);
  const kov::SectorRange range = ring.ring();
  const uint64_t limit = o.count ? o.count : std::numeric_limits<uint64_t>::max();
  std::optional<Printer> out;  // its heading only once a block stands at the start
  uint64_t n = 0;
  std::vector<uint8_t> image;
  PacketTotals totals;
  std::vector<std::pair<BlockRef, PacketsEnd>> ends;
  WalkHeaderReads headers{&ring, r.start_sector, true};
  const kov::SectorSource header_source = headers.source();
  walk_listed(header_source, r, range, listing_newest_sector(s, r.type), s.image_sectors(),
              [&](const BlockRef& b) {
                if (!out) out.emplace(o.json);
                const uint64_t end = b.sector + block_image_bytes(b, range) / kov::layout::kSectorBytes;
                headers.at = b.header.next;
                // Past --count only the headers are read: nothing ahead.
                if (n >= limit) {
                  headers.ahead = false;
                  return;
                }
                const bool behind = b.header.next == end;
                headers.ahead = behind;
                PacketsEnd e;
                if (!for_each_block_packet(
                        ring.from(b.sector, end, behind), b, range, image,
                        [&](const Packet& p) {
                          if (n >= limit) return;
                          totals.add(p.channel, p.kind, p.size);
                          out->row(n++, p.channel, p.kind, p.sub_kind, p.size, p.stamp, p.block_sector);
                        },
                        &e)) {
                  out->note("block at sector {} could not be read", b.sector);
                  e = {0, true};
                }
                ends.emplace_back(b, e);
              });
  if (r.blocks.empty())
    throw ToolError(kExitFailure, fmt::format("{}: no block header at its start sector {}", r.name,
                                              r.start_sector));
  kov::Verdict verdict = r.chain;
  for (const auto& [b, e] : ends) judge_packets_end(b, e, s.image_sectors(), verdict);
  return finish_play(*out, r, n, limit, 0, totals, verdict);
}

// Drives the library's playback calls in their fixed order: find the start sector, start, seek if
// asked, read step by step, stop. No verdict is given, because what the reader delivers need not
// match the recording's bounds.
int play_viewer(CardSession& s, const FileInfo& f, const Options& o) {
  KOV_HANDLE h = s.handle();
  uint32_t start = KOV_Get_PB_Pos(h, f.type, f.name.c_str());
  if (start == 0)
    throw ToolError(kExitNoSuchFile, fmt::format("the library has no start sector for {}", f.name));
  KOV_PB_Start(h, 0, 0, start);
  if (o.seek > 0) {
    if (o.seek > 255) throw ToolError(kExitUsage, "the frame reader seeks to blocks 0 to 255 only");
    uint32_t stamp = 0;
    if (!KOV_Set_Seek_Pos(h, o.seek, 255, &stamp))
      throw ToolError(kExitFailure, fmt::format("the library could not seek to block {}", o.seek));
  }
  uint64_t limit = o.count ? o.count : kViewerPacketCap;
  // Allocated once at the library's largest payload, since the reader is given no buffer size and
  // writes into it on each call.
  std::vector<uint8_t> payload(KOV_MAX_PAYLOAD_BYTES);
  Printer out(o.json);
  uint64_t n = 0;
  uint32_t idle = 0;
  const char* why = nullptr;
  while (n < limit) {
    uint8_t channel = 0, kind = 0, sub_kind = 0;
    uint32_t size = 0, stamp = 0;
    int32_t status = KOV_Read_Frame(h, &channel, &kind, &sub_kind, &size, payload.data(), &stamp);
    if (status == KOV_FRAME_STEP) {
      // A step may deliver nothing without being the end. Only an unbroken run of such steps
      // counts: the counter returns to 0 with each packet, and the 10000th empty step in a row
      // ends the play.
      if (size == 0) {
        if (++idle >= kViewerIdleCap) {
          why = "no packet in many steps";
          break;
        }
        continue;
      }
      idle = 0;
      out.row(n++, channel, kind, sub_kind, size, stamp, std::nullopt);
      continue;
    }
    why = status == KOV_FRAME_END        ? "end of the recording (status 2)"
          : status == KOV_FRAME_NO_BLOCK ? "no block at the position (status 3)"
          : status == KOV_FRAME_STOPPED  ? "playback stopped (status 4)"
                                         : "unknown status";
    break;
  }
  KOV_PB_Stop(h);
  // Still null only if the loop ran into its limit, as each break sets a reason; whether the user
  // or the cap set that limit decides the text.
  if (!why) why = o.count ? "--count reached" : "packet limit reached (the reader may be repeating a chain tail)";
  out.note("{} packet{} delivered by the frame reader; stopped at: {}", n, n == 1 ? "" : "s", why);
  return kExitOk;
}

int run(Options o) {
  take_card_word(o.card, o.name);  // with --drive the first word is the name
  if (o.name.empty()) throw ToolError(kExitUsage, "play: NAME is required (see kovcard ls)");
  CardSession s(o.card, Access::kReadOnly);
  if (o.as_viewer) return play_viewer(s, require_file(s, o.name), o);
  // From a block further in, the chain is walked first to find it.
  if (o.seek > 1) return play_exact(s, require_listed(s, o.name), o);
  UnwalkedRow u = require_unwalked(s, o.name);
  return play_walking(s, u.listing, u.listing.rows[u.row], o);
}

// Runs before parsing and only binds options; the shared_ptr captured by the runner keeps the
// bound fields alive until then.
Runner setup(CLI::App& app) {
  auto o = std::make_shared<Options>();
  CLI::App* sub = add_command(app, "play", "List the packets of a recording",
      "Shows channel, kind, sub-kind, size, stamp and block of each packet.\n"
      "By default exactly the recording's own blocks; --as-viewer shows what the\n"
      "library's frame reader hands a viewer (a short file may run on into the next).\n"
      "Examples:\n"
      "  kovcard play card.img E01_20261222_100001 --count 20\n"
      "  kovcard play card.img E01_20261222_100001 --as-viewer --json\n");
  add_card_options(sub, o->card);
  // Not marked as required, because with --drive the parser puts the name into the card's place;
  // run checks for it once the words are sorted out.
  sub->add_option("NAME", o->name, "the recording's name, as kovcard ls shows it");
  sub->add_option("--seek", o->seek, "start at block N of the recording (1 = first)");
  sub->add_option("--count", o->count, "show at most K packets");
  sub->add_flag("--as-viewer", o->as_viewer, "read through the library's frame reader");
  add_json_flag(sub, o->json, "print one JSON line per packet");
  return [o] { return run(*o); };
}

}  // namespace
}  // namespace kovcard

// Registers this file's own setup; the unnamed namespace keeps it apart from functions of the same
// name in other commands.
KOVCARD_COMMAND(40, kovcard::setup)
