#include "tools/kovcard/export_recording.h"

#include <fmt/core.h>

#include "tools/kovcard/errors.h"
#include "tools/kovcard/lookup.h"
#include "tools/kovcard/text.h"

namespace kovcard {

ExportResult export_blocks(const kov::SectorSource& read, const std::vector<BlockRef>& blocks,
                           kov::SectorRange ring, StreamDestination& destination,
                           Progress* progress, uint64_t* packets) {
  StreamExporter exporter(destination);
  std::vector<uint8_t> image;
  uint64_t done = 0, count = 0;
  for (const BlockRef& b : blocks) {
    if (!for_each_packet(read, b, ring, image, [&](const Packet& p) {
          exporter.add(p.channel, p.kind, p.payload, p.size);
          ++count;
        }))
      throw ToolError(kExitFailure, fmt::format("block at sector {} could not be read", b.sector));
    done += b.header.data_size;
    if (progress) progress->update(done);
  }
  if (packets) *packets = count;
  return exporter.finish();
}

RecordingExport export_recording(CardSession& s, const FileInfo& f, StreamDestination& destination,
                                 Progress* progress) {
  RecordingExport out;
  kov::SectorRange ring = ring_of(s, f.type);
  const kov::SectorSource read = s.source();
  out.recording = walk_recording(read, f.start_sector, ring);
  if (out.recording.blocks.empty())
    throw ToolError(kExitFailure, fmt::format("{}: no block header at its start sector {}", shown_name(f.name),
                                              f.start_sector));
  out.result = export_blocks(read, out.recording.blocks, ring, destination, progress, &out.packets);
  return out;
}

}  // namespace kovcard
