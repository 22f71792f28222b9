#include "tools/kovcard/export_recording.h"

#include <fmt/core.h>

#include "records/layout.h"
#include "tools/kovcard/errors.h"
#include "tools/kovcard/lookup.h"
#include "tools/kovcard/options.h"

namespace kovcard {

ExportResult export_blocks(const kov::SectorSource& read, const std::vector<BlockRef>& blocks,
                           kov::SectorRange ring, StreamDestination& destination,
                           uint64_t image_sectors, kov::Verdict& verdict, Progress* progress,
                           PacketTotals* totals, StreamRuns* runs, uint64_t image_offset_bytes) {
  StreamExporter exporter(destination);
  std::vector<uint8_t> image;
  uint64_t done = 0;
  PacketTotals count;
  for (const BlockRef& b : blocks) {
    PacketsEnd end;
    if (!for_each_packet(
            read, b, ring, image,
            [&](const Packet& p) {
              exporter.add(p.channel, p.kind, p.payload, p.size);
              count.add(p.channel, p.kind, p.size);
              if (runs)
                add_run((*runs)[{p.channel, p.kind}],
                        image_offset_bytes + uint64_t{p.block_sector} * kov::layout::kSectorBytes +
                            kov::layout::kBlockHeaderBytes + kov::layout::kPacketHeaderBytes + p.offset,
                        p.size);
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
  return exporter.finish();
}

void note_outputs(Manifest& m, const OutputHashes& hashes, const std::string& name, uint32_t type,
                  uint32_t start_sector, const RecordingExport& ex) {
  for (const ExportedStream& st : ex.result.streams) {
    ManifestOutput native;
    native.recording = name;
    native.type = type;
    native.start_sector = start_sector;
    native.channel = st.channel;
    native.kind = st.kind;
    native.bytes = st.bytes;
    native.packets = st.packets;
    native.verdict = verdict_json(ex.verdict);
    if (auto it = ex.runs.find({st.channel, st.kind}); it != ex.runs.end()) native.runs = it->second;
    if (!st.raw_name.empty()) {
      native.file = st.raw_name;
      native.digests = hashes.digests(st.raw_name);
      m.outputs.push_back(native);
    }
    if (!st.mp4_name.empty()) {
      ManifestOutput copy = native;
      copy.file = st.mp4_name;
      copy.converted = true;
      copy.derived_from = st.raw_name.empty() ? "(stream not kept)" : st.raw_name;
      copy.digests = hashes.digests(st.mp4_name);
      copy.runs.clear();
      m.outputs.push_back(copy);
    }
  }
}

RecordingExport export_recording(CardSession& s, const ListedRecording& r,
                                 StreamDestination& destination, Progress* progress) {
  RecordingExport out;
  out.verdict = r.chain;  // the packets are judged as they are written
  if (r.blocks.empty()) {
    out.verdict.fail(kov::LossReason::kHeaderOverwritten, r.start_sector,
                     "no block header at its start sector");
    return out;
  }
  out.result = export_blocks(s.source(), r.blocks, ring_of(s, r.type), destination,
                             s.image_sectors(), out.verdict, progress, &out.totals, &out.runs,
                             s.image() ? s.image()->offset_bytes() : 0);
  out.packets = out.totals.packets;
  judge_totals(r, out.totals, out.verdict);
  settle_outcome(out.verdict, out.packets);
  return out;
}

}  // namespace kovcard
