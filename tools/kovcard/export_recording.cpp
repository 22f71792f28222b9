#include "tools/kovcard/export_recording.h"

#include <fmt/core.h>

#include <algorithm>

#include "tools/kovcard/errors.h"
#include "tools/kovcard/lookup.h"

namespace kovcard {

ExportResult export_blocks(const kov::SectorSource& read, const std::vector<BlockRef>& blocks,
                           kov::SectorRange ring, StreamDestination& destination,
                           uint64_t image_sectors, kov::Verdict& verdict, Progress* progress,
                           PacketTotals* totals, const ParameterSetLender& lender,
                           uint32_t stamp_ticks_per_second) {
  StreamExporter exporter(destination, stamp_ticks_per_second);
  ParameterSetRepair repair(lender);
  std::vector<uint8_t> image;
  uint64_t done = 0;
  PacketTotals count;
  for (const BlockRef& b : blocks) {
    PacketsEnd end;
    if (!for_each_packet(
            read, b, ring, image,
            [&](const Packet& p) {
              repair.add(exporter, p.channel, p.kind, p.sub_kind, p.stamp, p.payload, p.size);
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
  verdict.notes.insert(verdict.notes.end(), repair.notes().begin(), repair.notes().end());
  ExportResult result = exporter.finish();
  verdict.notes.insert(verdict.notes.end(), result.notes.begin(), result.notes.end());
  return result;
}

ParameterSetLender listing_lender(CardSession& s, const ListedRecording& r) {
  return [&s, type = r.type, file_no = r.file_no, start = r.start_sector](uint8_t channel)
             -> std::optional<ParameterSets> {
    TypeListing listing = list_card_type(s, type);
    std::vector<const ListedRecording*> others;
    for (const ListedRecording& o : listing.rows)
      if (o.start_sector != start && !o.blocks.empty()) others.push_back(&o);
    // Nearest first; of two as near, the later one (recorded right after).
    auto distance = [&](const ListedRecording* o) {
      return o->file_no > file_no ? uint64_t{o->file_no} - file_no : uint64_t{file_no} - o->file_no;
    };
    std::stable_sort(others.begin(), others.end(), [&](const auto* a, const auto* b) {
      if (distance(a) != distance(b)) return distance(a) < distance(b);
      return a->file_no > b->file_no;
    });
    const kov::SectorSource read = s.source();
    const kov::SectorRange ring = ring_of(s, type);
    std::vector<uint8_t> image;
    for (const ListedRecording* o : others) {
      ParameterSetCollector collect;
      uint32_t seen = 0;
      for (const BlockRef& b : o->blocks) {
        for_each_packet(read, b, ring, image, [&](const Packet& p) {
          if (p.channel != channel || p.kind != 1 || seen >= kLenderPacketLimit ||
              collect.sets().complete())
            return;
          ++seen;
          collect.feed(p.payload, p.size);
        });
        if (collect.sets().complete() || seen >= kLenderPacketLimit) break;
      }
      if (collect.sets().complete()) {
        collect.sets().from = o->name;
        return collect.sets();
      }
    }
    return std::nullopt;
  };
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
                             listing_lender(s, r), stamp_ticks_per_second);
  out.packets = out.totals.packets;
  judge_totals(r, out.totals, out.verdict);
  settle_outcome(out.verdict, out.packets);
  return out;
}

}  // namespace kovcard
