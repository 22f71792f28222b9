// kovcard recover: finds the recordings that the ring partitions still hold
// after a format, a damaged file table or a lost index, lists them and
// writes them out exactly as export does. It reads each ring once from end
// to end and never writes to the card.
#include <fmt/core.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "records/layout.h"
#include "recovery/recover.h"
#include "tools/kovcard/card_session.h"
#include "tools/kovcard/command.h"
#include "tools/kovcard/errors.h"
#include "tools/kovcard/options.h"
#include "tools/kovcard/progress.h"
#include "tools/kovcard/stream_export.h"

namespace kovcard {
namespace {

namespace rec = kov::recovery;

struct Options {
  CardChoice card;
  std::string type;
  OutputOptions out;
  bool list = false;
  bool json = false;
};

const char* status_text(const rec::Recording& r) {
  if (r.complete) return r.damaged ? "complete, damaged packets" : "complete";
  if (r.segments > 1) return "partial: blocks missing in between";
  if (!r.head_confirmed && !r.tail_confirmed) return "partial: start and end missing";
  if (!r.head_confirmed) return "partial: start missing";
  return "partial: end missing";
}

std::string counts_text(const rec::Recording& r) {
  std::string s;
  for (const rec::PacketCount& c : r.counts)
    s += fmt::format("{}ch{}/k{} {}", s.empty() ? "" : ", ", c.channel, c.kind, c.packets);
  return s.empty() ? "no packets" : s;
}

nlohmann::json recording_json(const rec::Recording& r) {
  nlohmann::json j;
  j["type"] = std::string(1, type_letter(r.type));
  j["name"] = r.name;
  j["name_from_table"] = r.name_from_table;
  j["file_no"] = r.file_no;
  j["magic"] = r.magic;
  j["frame_rate"] = r.frame_rate;
  j["start_sector"] = r.start_sector;
  j["blocks"] = r.block_sectors;
  j["packets"] = r.packets;
  j["payload_bytes"] = r.payload_bytes;
  nlohmann::json counts = nlohmann::json::array();
  for (const rec::PacketCount& c : r.counts)
    counts.push_back({{"channel", c.channel}, {"kind", c.kind}, {"packets", c.packets},
                      {"bytes", c.bytes}});
  j["counts"] = counts;
  if (r.has_stamps) {
    j["first_stamp"] = r.first_stamp;
    j["last_stamp"] = r.last_stamp;
  }
  j["complete"] = r.complete;
  j["head_confirmed"] = r.head_confirmed;
  j["tail_confirmed"] = r.tail_confirmed;
  j["segments"] = r.segments;
  j["damaged"] = r.damaged;
  return j;
}

// Writes one recording's streams; returns the export's result.
ExportResult export_one(const kov::SectorSource& reader, const rec::RingRecovery& ring,
                        const rec::Recording& r, const Options& o, uint64_t* packets) {
  StreamExporter exporter(export_options(o.out, r.name, r.frame_rate));
  Progress bar(r.name, r.payload_bytes ? r.payload_bytes : 1);
  uint64_t done = 0, count = 0;
  bool all = rec::for_each_packet(reader, ring.scan, r, [&](const rec::RecoveredPacket& p) {
    exporter.add(p.channel, p.kind, p.sub_kind, p.stamp, p.payload, p.size);
    done += p.size;
    ++count;
    bar.update(done);
    return true;
  });
  bar.finish();
  if (!all)
    fmt::print(stderr, "kovcard: {}: some blocks could not be read again; their packets are left out\n",
               r.name);
  *packets = count;
  return exporter.finish();
}

int run(const Options& o) {
  const std::optional<uint32_t> only_type = type_option(o.type);
  if (o.json && !o.list) throw ToolError(kExitUsage, "recover: --json goes with --list");

  // Read-only, always: the session switches the library to read-only first.
  CardSession s(o.card, Access::kReadOnly);
  const kov::PartitionTable& table = s.partitions();
  if (!kov::has_partition_magic(table))
    throw ToolError(kExitFailure, "the card's partition table is not readable: the rings cannot be found");
  const kov::SectorSource reader = s.source();

  std::vector<rec::RingRecovery> rings;
  for (uint32_t t = 0; t < kov::layout::kRingTypeCount; ++t) {
    if (only_type && *only_type != t) continue;
    const rec::RingBounds bounds = rec::ring_bounds(table, t);
    // A ring must lie behind the fixed regions; anything else is a damaged table.
    if (bounds.sectors() == 0 || bounds.start <= kov::layout::kConfigWriteSector) {
      fmt::print(stderr, "kovcard: type {}: the partition table gives no usable ring ({}..{})\n",
                 type_letter(t), bounds.start, bounds.end);
      continue;
    }
    if (!table.enabled[t] && !only_type) continue;  // the camera keeps no recordings there
    Progress bar(fmt::format("scanning {} ring", type_letter(t)), bounds.sectors());
    rec::ScanOptions opt;
    opt.progress_context = &bar;
    opt.progress = [](void* ctx, uint64_t done, uint64_t) {
      static_cast<Progress*>(ctx)->update(done);
    };
    rings.push_back(rec::recover_ring(reader, t, bounds, opt));
  }

  if (o.list && o.json) {
    nlohmann::json doc = nlohmann::json::array();
    for (const rec::RingRecovery& ring : rings)
      for (const rec::Recording& r : ring.recordings) doc.push_back(recording_json(r));
    fmt::print("{}\n", doc.dump(2));
    return kExitOk;
  }

  bool failed = false;
  size_t total = 0, complete = 0;
  uint64_t total_packets = 0;
  for (const rec::RingRecovery& ring : rings) {
    const rec::BlockScan& scan = ring.scan;
    fmt::print("{} ring {}..{}: {} blocks found, {} recordings{}\n", type_letter(ring.type),
               scan.bounds.start, scan.bounds.end, scan.blocks.size(), ring.recordings.size(),
               scan.sectors_unreadable
                   ? fmt::format(", {} sectors unreadable", scan.sectors_unreadable)
                   : std::string());
    for (const rec::Recording& r : ring.recordings) {
      ++total;
      if (r.complete) ++complete;
      total_packets += r.packets;
      fmt::print("  {:<28} file {:>5}  {:>4} blocks from sector {:<9} {:>6} packets ({})  {}\n",
                 r.name, r.file_no, r.blocks.size(), r.start_sector, r.packets, counts_text(r),
                 status_text(r));
      if (o.list) continue;
      uint64_t packets = 0;
      ExportResult res = export_one(reader, ring, r, o, &packets);
      if (!print_exported(res, "    ")) failed = true;
    }
  }
  fmt::print("{} recordings {}: {} complete, {} partial, {} packets\n", total,
             o.list ? "found" : "recovered", complete, total - complete, total_packets);
  return failed ? kExitFailure : kExitOk;
}

Runner setup(CLI::App& app) {
  auto o = std::make_shared<Options>();
  CLI::App* sub = add_command(app, "recover",
      "Find and write out recordings after a format or a damaged file table",
      "Reads each ring partition once from end to end, finds every block the camera wrote and\n"
      "rebuilds the recordings from the blocks' own links, whatever the index areas and file\n"
      "tables still say. Each recording is written as export writes it (<name>.mp4 and the native\n"
      "streams). Recordings whose first or last blocks were overwritten\n"
      "are marked partial. The card is only read, never written.\n"
      "Examples:\n"
      "  kovcard recover card.img --list\n"
      "  kovcard recover /dev/sdb --type E -o recovered/\n");
  add_card_options(sub, o->card);
  sub->add_option("--type", o->type, "only this type (E, R, P or M)");
  add_output_options(sub, o->out);
  sub->add_flag("--list", o->list, "only list what can be recovered");
  add_json_flag(sub, o->json, "with --list: one JSON document");
  return [o] { return run(*o); };
}

}  // namespace
}  // namespace kovcard

KOVCARD_COMMAND(55, kovcard::setup)
