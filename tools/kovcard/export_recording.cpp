#include "tools/kovcard/export_recording.h"

#include <fmt/core.h>

#include "tools/kovcard/errors.h"
#include "tools/kovcard/lookup.h"

namespace kovcard {

ExportResult export_blocks(const kov::SectorSource& read, const std::vector<BlockRef>& blocks,
                           kov::SectorRange ring, StreamDestination& destination,
                           uint64_t image_sectors, kov::Verdict& verdict, Progress* progress,
                           PacketTotals* totals, uint32_t stamp_ticks_per_second) {
  StreamExporter exporter(destination, stamp_ticks_per_second);
  std::vector<uint8_t> image;
  uint64_t done = 0;
  PacketTotals count;
  for (const BlockRef& b : blocks) {
    PacketsEnd end;
    if (!for_each_packet(
            read, b, ring, image,
            [&](const Packet& p) {
              exporter.add(p.channel, p.kind, p.sub_kind, p.stamp, p.payload, p.size);
              count.add(p.channel, p.kind, p.size);
            },
            &end)) {
      end.offset = 0;
      end.short_read = true;
    }
    judge_packets_end(b, end, image_sectors, verdict);
    done += b.header.data_size;
    if (progress) progress->update(done);
  }
  if (totals) *totals = count;
  ExportResult result = exporter.finish();
  verdict.notes.insert(verdict.notes.end(), result.notes.begin(), result.notes.end());
  return result;
}

RecordingExport export_recording(CardSession& s, const ListedRecording& r,
                                 StreamDestination& destination, Progress* progress,
                                 uint32_t stamp_ticks_per_second) {
  RecordingExport out;
  out.verdict = r.chain;  // the packets are judged as they are written
  if (r.blocks.empty()) {
    out.verdict.fail(kov::LossReason::kHeaderOverwritten, r.start_sector,
                     "no block header at its start sector");
    return out;
  }
  out.result = export_blocks(s.source(), r.blocks, ring_of(s, r.type), destination,
                             s.image_sectors(), out.verdict, progress, &out.totals,
                             stamp_ticks_per_second);
  out.packets = out.totals.packets;
  judge_totals(r, out.totals, out.verdict);
  settle_outcome(out.verdict, out.packets);
  return out;
}

}  // namespace kovcard
