// kovcard recover: finds the recordings that the ring partitions still hold
// after a format, a damaged file table or a lost index, lists them and
// writes them out exactly as export does. It reads each ring once from end
// to end and never writes to the card.
#include <fmt/core.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <nlohmann/json.hpp>

#include "records/layout.h"
#include "recovery/layout_scan.h"
#include "recovery/recover.h"
#include "tools/kovcard/card_session.h"
#include "tools/kovcard/json_text.h"
#include "tools/kovcard/command.h"
#include "tools/kovcard/errors.h"
#include "tools/kovcard/export_recording.h"
#include "tools/kovcard/listing.h"
#include "tools/kovcard/lookup.h"
#include "tools/kovcard/options.h"
#include "tools/kovcard/parameter_sets.h"
#include "tools/kovcard/progress.h"
#include "tools/kovcard/stream_export.h"
#include "tools/kovcard/text.h"
#include "tools/kovcard/timeline.h"

namespace kovcard {
namespace {

namespace rec = kov::recovery;

// recover --list --json is printed in pieces of about this size.
constexpr size_t kJsonChunkBytes = 1 << 16;

// The parsed command line. CLI11 writes into the members by reference while parsing; run works on
// its own copy, so it may rearrange card and names freely.
struct Options {
  CardChoice card;
  // An empty list stands for every recording found; otherwise names are compared whole, so two
  // recordings of the same name are both taken.
  std::vector<std::string> names;  // only these recordings
  std::string type;
  OutputOptions out;
  bool list = false;
  bool json = false;
  ClockOptions clock;  // recorded in the manifest
};

// Joins the counts into one cell of the listing. The separator goes in only once the string holds
// something: 250 packets on channel 1, kind 1 and 90 on channel 0, kind 2 give "ch1/k1 250, ch0/k2
// 90".
std::string counts_text(const rec::Recording& r) {
  std::string s;
  for (const rec::PacketCount& c : r.counts)
    s += fmt::format("{}ch{}/k{} {}", s.empty() ? "" : ", ", c.channel, c.kind, c.packets);
  return s.empty() ? "no packets" : s;
}

// The members of one recording in the JSON listing, without its block list: run prints that by
// hand in front of these. The object is never empty, which run relies on when it splices the two
// together.
nlohmann::json recording_json(const rec::Recording& r, uint64_t image_sectors) {
  nlohmann::json j;
  j["type"] = std::string(1, type_letter(r.type));
  j["name"] = r.name;
  if (r.name_from_table) put_card_text(j, "name", r.name, r.name_bytes);
  j["name_from_table"] = r.name_from_table;
  j["file_no"] = r.file_no;
  j["magic"] = r.magic;
  j["frame_rate"] = r.frame_rate;
  j["start_sector"] = r.start_sector;
  j["packets"] = r.packets;
  j["payload_bytes"] = r.payload_bytes;
  nlohmann::json counts = nlohmann::json::array();
  for (const rec::PacketCount& c : r.counts)
    counts.push_back({{"channel", c.channel}, {"kind", c.kind}, {"packets", c.packets},
                      {"bytes", c.bytes}});
  j["counts"] = counts;
  // Without stamps both keys are left out, not written as 0, so a consumer can tell a missing
  // stamp from a real 0.
  if (r.has_stamps) {
    j["first_stamp"] = r.first_stamp;
    j["last_stamp"] = r.last_stamp;
  }
  // Built afresh from the scan's findings. Nothing is exported for a listing, so losses met while
  // reading blocks again cannot show up here.
  j["verdict"] = verdict_json(recovered_verdict(r, true, image_sectors));
  j["complete"] = r.complete;
  j["head_confirmed"] = r.head_confirmed;
  j["tail_confirmed"] = r.tail_confirmed;
  j["segments"] = r.segments;
  j["damaged"] = r.damaged;
  return j;
}

// Lends the parameter sets of the recording of the same ring nearest to `r`
// (by file number) whose video on that channel still has them.
ParameterSetLender ring_lender(const kov::SectorSource& reader, const rec::RingRecovery& ring,
                               const rec::Recording& r, uint64_t image_offset_bytes) {
  // The lambda holds references to reader, ring and r, so all three must outlive the lender. In
  // export_one they belong to the caller, and the lender goes no further than the repair object
  // local to it.
  return [&reader, &ring, &r, image_offset_bytes](uint8_t channel) -> std::optional<ParameterSets> {
    std::vector<const rec::Recording*> others;
    // The recording itself is told apart by address, so r must be an element of ring.recordings. A
    // copy would pass this test and be tried first as its own lender, at distance 0.
    for (const rec::Recording& o : ring.recordings)
      if (&o != &r) others.push_back(&o);
    auto distance = [&](const rec::Recording* o) {
      // File numbers are unsigned, so the smaller is taken from the larger: for file 7, both 5 and
      // 9 are 2 away, and nothing wraps around.
      return o->file_no > r.file_no ? uint64_t{o->file_no} - r.file_no : uint64_t{r.file_no} - o->file_no;
    };
    // Nearest first; of two as near, the later one (recorded right after).
    std::stable_sort(others.begin(), others.end(), [&](const auto* a, const auto* b) {
      // For file 7 with 5, 6, 8 and 9 present the order tried is 8, 6, 9, 5. Recordings with the
      // same file number keep their order in the ring, as the sort is stable.
      if (distance(a) != distance(b)) return distance(a) < distance(b);
      return a->file_no > b->file_no;
    });
    // Each candidate gets a new collector and its own count, so sets of two recordings are never
    // mixed into one answer.
    for (const rec::Recording* o : others) {
      ParameterSetCollector collect;
      uint32_t seen = 0;
      // Returning true asks for the next packet. The walk ends early as soon as feed returns true
      // or the limit is reached, so a long recording need not be read to its end.
      rec::for_each_recovered_packet(reader, ring.scan, *o, [&](const rec::RecoveredPacket& p) {
        // Packets of other channels and kinds are passed over without counting towards
        // kLenderPacketLimit; only those given to feed count.
        if (p.channel != channel || p.kind != 1) return true;
        return !collect.feed(p.payload, p.size,
                             payload_image_offset(image_offset_bytes, p.block_sector, p.offset)) &&
               ++seen < kLenderPacketLimit;
      });
      // The walk can end for several reasons, so complete() decides and not the walk's result. An
      // incomplete candidate is dropped and the next nearest is tried.
      if (collect.sets().complete()) {
        collect.sets().from = o->name;
        return collect.sets();
      }
    }
    return std::nullopt;
  };
}

// Writes one recording's streams; returns the export's result. Blocks that
// cannot be read again as scanned add their loss to `verdict`.
ExportResult export_one(const kov::SectorSource& reader, const rec::RingRecovery& ring,
                        const rec::Recording& r, const Options& o, OutputFolder& folder,
                        uint64_t* packets, kov::Verdict& verdict, StreamRuns& runs,
                        uint64_t image_offset_bytes) {
  // Declared before the exporter that writes through it, so that it is destroyed after it.
  FolderStreams streams(folder, folder.recording_base(r.name, r.start_sector),
                        mp4_options(o.out, r.name, r.frame_rate));
  StreamExporter exporter(streams, export_settings(o.out));
  ParameterSetRepair repair(ring_lender(reader, ring, r, image_offset_bytes));
  // A recording without payload gets a total of 1, so the bar is never given a total of 0.
  Progress bar(shown_name(r.name), r.payload_bytes ? r.payload_bytes : 1);
  uint64_t done = 0, count = 0;
  // The callback returns true for every packet, so a false result does not come from stopping
  // early; it is taken as blocks that could not be read again.
  bool all = rec::for_each_recovered_packet(
      reader, ring.scan, r, [&](const rec::RecoveredPacket& p) {
    const ParameterSets* lent =
        repair.add(exporter, p.channel, p.kind, p.sub_kind, p.stamp, p.payload, p.size);
    // Must follow repair.add and come before the next packet: last_at gives the place of the
    // latest packet of this channel and kind, which is tied here to the packet's offset in the
    // image.
    note_packet_runs(runs, p.channel, p.kind, lent, exporter.last_at(p.channel, p.kind),
                     payload_image_offset(image_offset_bytes, p.block_sector, p.offset), p.size);
    done += p.size;
    ++count;
    bar.update(done);
    return true;
  });
  bar.finish();
  if (!all)
    verdict.lose(kov::LossReason::kUnreadableSector, 0,
                 "some blocks could not be read again; their packets are left out");
  *packets = count;
  // The repair's notes come first, then those the exporter returns from finish, which has to run
  // before they can be read.
  verdict.notes.insert(verdict.notes.end(), repair.notes().begin(), repair.notes().end());
  ExportResult result = exporter.finish();
  verdict.notes.insert(verdict.notes.end(), result.notes.begin(), result.notes.end());
  return result;
}

// Works in two stages: the rings are scanned into memory, then listed or exported from that
// result. Contradictory options are refused before the card is opened, so a usage error costs no
// scan.
int run(Options o) {
  take_card_word(o.card, o.names);  // with --drive the first word is a name
  check_clock_options(o.clock);
  const std::optional<uint32_t> only_type = type_option(o.type);
  if (o.json && !o.list) throw ToolError(kExitUsage, "recover: --json goes with --list");
  if (o.out.to_stdout())
    throw ToolError(kExitUsage, "recover: -o - is for export of one recording; give a folder");

  // Read-only, always: the session switches the library to read-only first.
  CardSession s(o.card, Access::kReadOnly);
  if (!o.json) warn_image_cut(s);
  const kov::PartitionTable& table = s.partitions();
  const kov::SectorSource reader = s.source();
  // The scan keeps a bare pointer to the bar, so the bar must live until the scan returns. The
  // callback captures nothing and reaches the bar through its context argument.
  auto scan_options = [](Progress& bar) {
    rec::ScanOptions opt;
    opt.progress_context = &bar;
    // The bars count bytes; the scan reports sectors.
    opt.progress = [](void* ctx, uint64_t done_sectors, uint64_t) {
      static_cast<Progress*>(ctx)->update(done_sectors * kov::layout::kSectorBytes);
    };
    return opt;
  };

  std::vector<rec::RingRecovery> rings;
  // Three cases: a table with its magic number is used, one without it is used if its ring bounds
  // still make sense, and otherwise the table is ignored and the card scanned from the default
  // start.
  const bool magic = kov::has_partition_magic(table);
  if (magic || rec::table_rings_usable(table, s.image_sectors())) {
    if (!magic)
      fmt::print(stderr,
                 "kovcard: the partition table lacks its magic number; its ring bounds still describe "
                 "rings behind the fixed regions and are used as they stand\n");
    for (uint32_t t = 0; t < kov::layout::kRingTypeCount; ++t) {
      if (only_type && *only_type != t) continue;
      const rec::RingBounds bounds = rec::ring_bounds(table, t);
      // A ring must lie behind the fixed regions; anything else is a damaged table.
      if (bounds.sectors() == 0 || bounds.start <= kov::layout::kConfigWriteSector) {
        fmt::print(stderr, "kovcard: type {}: the partition table gives no usable ring ({}..{})\n",
                   type_letter(t), bounds.start, bounds.end);
        continue;
      }
      // Naming a type with --type scans its ring even if the table has it disabled. The bounds
      // were tested before this, so an unusable ring is reported for disabled types too.
      if (!table.enabled[t] && !only_type) continue;  // the camera keeps no recordings there
      Progress bar(fmt::format("scanning {} ring", type_letter(t)),
                   bounds.sectors() * kov::layout::kSectorBytes);
      rings.push_back(rec::recover_ring(reader, t, bounds, scan_options(bar)));
    }
  } else {
    // Nothing in the table can be trusted: the default layout, read whole.
    if (s.image_sectors() <= kov::layout::kDefaultERingStart)
      throw ToolError(kExitFailure,
                      "the card's partition table is not readable and the card's size is not known "
                      "(or ends before its first ring): the rings cannot be found");
    fmt::print(stderr,
               "kovcard: the partition table lacks its magic number and its ring bounds are unusable; "
               "the default layout is scanned for block headers from sector {} to the card's end, "
               "and the file tables tell the types apart\n",
               kov::layout::kDefaultERingStart);
    // The subtraction cannot wrap: a size at or below kDefaultERingStart was refused above.
    Progress bar("scanning the card",
                 (s.image_sectors() - kov::layout::kDefaultERingStart) * kov::layout::kSectorBytes);
    rec::LayoutScan found = rec::recover_by_scan(reader, s.image_sectors(), scan_options(bar));
    bar.finish();
    // Moving rings out leaves found.rings at its old length, so the test for empty below still
    // tells whether the scan found anything, even where --type filters out every ring.
    for (rec::RingRecovery& ring : found.rings)
      if (!only_type || *only_type == ring.type) rings.push_back(std::move(ring));
    if (found.rings.empty())
      fmt::print(stderr, "kovcard: no block headers were found\n");
    else if (found.named_blocks == 0)
      fmt::print(stderr,
                 "kovcard: warning: no file-table entry names a block found, so the types cannot be "
                 "told apart: every block is taken for the E ring\n");
  }

  if (o.list && o.json) {
    // Written as it goes, one recording at a time, its block list in pieces:
    // the document never stands in memory whole, whatever the card holds.
    std::string out = "[";
    bool first = true;
    for (const rec::RingRecovery& ring : rings)
      for (const rec::Recording& r : ring.recordings) {
        // The comma goes before each recording but the first, so none trails after the last.
        out += first ? "\n" : ",\n";
        first = false;
        out += "{\"blocks\":[";
        for (size_t i = 0; i < r.blocks.size(); ++i) {
          if (i) out += ',';
          // A recording's blocks are indexes into the scan's block list, not sectors, hence the
          // lookup.
          out += std::to_string(ring.scan.blocks[r.blocks[i]].sector);
          if (out.size() >= kJsonChunkBytes) {
            fmt::print("{}", out);
            out.clear();
          }
        }
        const std::string rest = json_text(recording_json(r, s.image_sectors()), -1);
        out += "],";
        // Drops the opening brace of rest and keeps its closing one: {"blocks":[600,728 then ],
        // then "complete":true, ... } make one object. This needs json_text to start with the
        // brace, as it does for an object on a single line.
        out.append(rest, 1, std::string::npos);  // the object's members, behind "blocks"
      }
    // With no recordings the output is still a valid, empty array.
    out += "\n]\n";
    fmt::print("{}", out);
    return kExitOk;
  }

  // Every name is checked before the output folder is set up, so one mistyped name stops the run
  // before anything is exported. With --type, only the rings scanned for that type are searched.
  for (const std::string& name : o.names) {
    bool found = false;
    for (const rec::RingRecovery& ring : rings)
      for (const rec::Recording& r : ring.recordings) found = found || r.name == name;
    if (!found)
      throw ToolError(kExitNoSuchFile, fmt::format("recover: no recording named {} was found (see recover --list)",
                                                   shown_name(name)));
  }
  auto wanted = [&](const rec::Recording& r) {
    return o.names.empty() || std::find(o.names.begin(), o.names.end(), r.name) != o.names.end();
  };

  // An existing output is skipped and the run goes on (named at the end).
  std::optional<OutputFolder> folder;
  // Stays empty with --list; the later tests of folder are what keep a listing from writing
  // outputs or a manifest.
  if (!o.list) folder.emplace(o.out.folder, o.out.existing(true));
  // Every output hashed as it is written; the run's manifest beside them.
  OutputHashes hashes;
  Manifest manifest;
  manifest.started_utc = utc_now();
  std::string manifest_name;
  if (folder) {
    // Has to be set before the first export, or the outputs written until then would have no hash
    // for the manifest.
    folder->watch(&hashes);
    manifest_name = manifest_stem(*folder);
  }
  bool failed = false;
  VerdictTally tally;
  size_t total = 0, complete = 0;
  uint64_t total_packets = 0;
  for (const rec::RingRecovery& ring : rings) {
    const rec::BlockScan& scan = ring.scan;
    fmt::print("{} ring {}..{}: {} blocks found, {} recordings{}\n", type_letter(ring.type),
               scan.bounds.start, scan.bounds.end, scan.blocks.size(), ring.recordings.size(),
               (scan.sectors_unreadable
                    ? fmt::format(", {} sectors unreadable", scan.sectors_unreadable)
                    : std::string()) +
                   (scan.blocks_cut
                        ? fmt::format(", {} blocks end early at a later block's header",
                                      scan.blocks_cut)
                        : std::string()));
    for (const rec::Recording& r : ring.recordings) {
      if (!wanted(r)) continue;
      ++total;
      // Counts the scan's own finding. The exit status comes from the tally instead, which also
      // sees losses met during the export.
      if (r.complete) ++complete;
      total_packets += r.packets;
      fmt::print("  {:<28} file {:>5}  {:>4} blocks from sector {:<9} {:>6} packets ({})  {}\n",
                 shown_name(r.name), r.file_no, r.blocks.size(), r.start_sector, r.packets, counts_text(r),
                 kov::verdict_text(recovered_verdict(r, true, s.image_sectors())));
      if (o.list) continue;
      uint64_t packets = 0;
      // A second verdict, separate from the one just printed, because export_one adds its losses
      // and notes to it.
      kov::Verdict verdict = recovered_verdict(r, true, s.image_sectors());
      RecordingExport ex;
      ex.result = export_one(reader, ring, r, o, *folder, &packets, verdict, ex.runs,
                             s.image() ? s.image()->offset_bytes() : 0);
      // Copied only after export_one has returned, when the verdict is final.
      ex.verdict = verdict;
      const ExportResult& res = ex.result;
      // A failed export is remembered and the run goes on to the next recording; the exit status
      // reports it at the end.
      if (!print_exported(res, "    ")) failed = true;
      // Comes after the export has finished, as it takes the hashes of the files just written.
      note_outputs(manifest, hashes, r.name, ring.type, r.start_sector, ex);
      tally.report(shown_name(r.name), verdict, "    ");
    }
  }
  fmt::print("{} recordings {}: {} complete, {} partial, {} packets\n", total,
             o.list ? "found" : "recovered", complete, total - complete, total_packets);
  tally.finish();
  if (folder) {
    manifest.finished_utc = utc_now();
    note_recorded_times(manifest, o.clock);
    // The hashing is detached first, so the manifest's own files are not added to the hashes while
    // they are written.
    folder->watch(nullptr);
    write_manifest(*folder, manifest_name, s, manifest);
    fmt::print("manifest: {} and {}\n", folder->shown(manifest_name + ".json"),
               folder->shown(manifest_name + ".dfxml"));
  }
  // Called before the exit status is chosen, so skipped outputs are reported even when an export
  // failed. A failure outranks an incomplete recording, which outranks skipped outputs.
  const int skipped = folder ? report_skipped(*folder, o.out) : kExitOk;
  if (failed) return kExitFailure;
  return tally.all_complete() ? skipped : kExitIncomplete;
}

Runner setup(CLI::App& app) {
  // Shared because the parser fills it after setup has returned; the returned lambda holds a
  // reference to it and so keeps it alive until the command runs.
  auto o = std::make_shared<Options>();
  CLI::App* sub = add_command(app, "recover",
      "Find and write out recordings after a format or a damaged file table",
      "Reads each ring partition once from end to end, finds every block the camera wrote and\n"
      "rebuilds the recordings from the blocks' own links, whatever the index areas and file\n"
      "tables still say. Each recording is written as export writes it (<name>.mp4 and the\n"
      "native streams <name>_ch<C>_kind<K>). Recordings whose first or last blocks were overwritten\n"
      "are marked partial. The card is only read, never written.\n"
      "A partition table without its magic number: its ring bounds are used if they still\n"
      "describe rings behind the fixed regions, else the card is read from sector 550000 to\n"
      "its end and the file tables tell the types apart (it says which it used).\n"
      "Examples:\n"
      "  kovcard recover card.img --list\n"
      "  kovcard recover /dev/sdb --type E -o recovered/\n"
      "  kovcard recover card.img E_recovered_000007 -o recovered/\n"
      "Each recording written ends with its verdict; exit status 9 when any is partial.\n");
  add_card_options(sub, o->card);
  // CLI11 fills positional arguments in the order they are added, so the card's options must be
  // added before NAME. As a vector it takes any number of words.
  sub->add_option("NAME", o->names, "only the recordings of these names (as --list shows them)");
  sub->add_option("--type", o->type, "only this type (E, R, P or M)");
  add_output_options(sub, o->out);
  add_clock_options(sub, o->clock);
  sub->add_flag("--list", o->list, "only list what can be recovered");
  add_json_flag(sub, o->json, "with --list: one JSON document");
  return [o] { return run(*o); };
}

}  // namespace
}  // namespace kovcard

KOVCARD_COMMAND(55, kovcard::setup)
