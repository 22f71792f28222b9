#include "tools/kovcard/export_recording.h"

#include <fmt/core.h>

#include "tools/kovcard/errors.h"
#include "tools/kovcard/lookup.h"

namespace kovcard {

ExportResult export_blocks(const kov::SectorSource& read, const std::vector<BlockRef>& blocks,
                           kov::SectorRange ring, const ExportOptions& options, Progress* progress,
                           uint64_t* packets) {
  StreamExporter exporter(options);
  std::vector<uint8_t> image;
  uint64_t done = 0, count = 0;
  for (const BlockRef& b : blocks) {
    if (!for_each_packet(read, b, ring, image, [&](const Packet& p) {
          exporter.add(p.channel, p.kind, p.sub_kind, p.stamp, p.payload, p.size);
          ++count;
        }))
      throw ToolError(kExitFailure, fmt::format("block at sector {} could not be read", b.sector));
    done += b.header.data_size;
    if (progress) progress->update(done);
  }
  if (packets) *packets = count;
  return exporter.finish();
}

RecordingExport export_recording(CardSession& s, const FileInfo& f, const OutputOptions& o,
                                 Progress* progress) {
  RecordingExport out;
  kov::SectorRange ring = ring_of(s, f.type);
  const kov::SectorSource read = s.source();
  out.recording = walk_recording(read, f.start_sector, ring);
  if (out.recording.blocks.empty())
    throw ToolError(kExitFailure, fmt::format("{}: no block header at its start sector {}", f.name,
                                              f.start_sector));
  ExportOptions options = export_options(o, f.name, f.frame_rate);
  out.result = export_blocks(read, out.recording.blocks, ring, options, progress, &out.packets);
  return out;
}

}  // namespace kovcard
