#include "tools/kovcard/export_recording.h"

#include <fmt/core.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>

#include "records/layout.h"
#include "tools/kovcard/errors.h"
#include "tools/kovcard/lookup.h"
#include "tools/kovcard/options.h"

namespace kovcard {

namespace {

// The writing side of an export: each block's packets fed to the streams as
// the blocks come, in chain order, and the verdict completed at the end.
class BlockWriter {
 public:
  BlockWriter(StreamDestination& destination, const ExportSettings& settings,
              const ParameterSetLender& lender, StreamRuns* runs, uint64_t image_offset_bytes,
              Progress* progress)
      : exporter_(destination, settings),
        repair_(lender),
        runs_(runs),
        image_offset_(image_offset_bytes),
        progress_(progress) {}

  // The packets of block `b`, read through `read`.
  void add(const kov::SectorSource& read, const BlockRef& b, kov::SectorRange ring) {
    PacketsEnd end;
    if (!for_each_block_packet(
            read, b, ring, image_,
            [&](const Packet& p) {
              const ParameterSets* lent = repair_.add(exporter_, p.channel, p.kind, p.sub_kind,
                                                      p.stamp, p.payload, p.size);
              count_.add(p.channel, p.kind, p.size);
              if (runs_)
                note_packet_runs(*runs_, p.channel, p.kind, lent,
                                 exporter_.last_at(p.channel, p.kind),
                                 payload_image_offset(image_offset_, p.block_sector, p.offset),
                                 p.size);
            },
            &end)) {
      end.offset = 0;
      end.short_read = true;
    }
    cut_blocks_ += end.cut;
    // Judged at the end, after what the chain tells: a streamed walk knows
    // how its chain ended only once its last block is read.
    if (end.offset < b.header.data_size) stopped_.emplace_back(b, end);
    done_ += b.header.data_size;
    if (progress_) progress_->update(done_);
  }

  // Adds the blocks whose packets stopped early to `verdict` (which holds
  // what the chain tells), then the notes of the repair and of the outputs.
  ExportResult finish(uint64_t image_sectors, kov::Verdict& verdict, PacketTotals* totals) {
    for (const auto& [b, end] : stopped_) judge_packets_end(b, end, image_sectors, verdict);
    if (totals) *totals = count_;
    verdict.notes.insert(verdict.notes.end(), repair_.notes().begin(), repair_.notes().end());
    ExportResult result = exporter_.finish();
    verdict.notes.insert(verdict.notes.end(), result.notes.begin(), result.notes.end());
    result.blocks_cut = cut_blocks_;
    return result;
  }

 private:
  StreamExporter exporter_;
  ParameterSetRepair repair_;
  StreamRuns* runs_;
  uint64_t image_offset_;
  Progress* progress_;
  std::vector<uint8_t> image_;
  uint64_t done_ = 0;
  uint64_t cut_blocks_ = 0;
  PacketTotals count_;
  std::vector<std::pair<BlockRef, PacketsEnd>> stopped_;
};

}  // namespace

ExportResult export_blocks(const kov::SectorSource& read, const std::vector<BlockRef>& blocks,
                           kov::SectorRange ring, StreamDestination& destination,
                           uint64_t image_sectors, kov::Verdict& verdict, Progress* progress,
                           PacketTotals* totals, const ParameterSetLender& lender,
                           StreamRuns* runs, uint64_t image_offset_bytes,
                           const ExportSettings& settings) {
  BlockWriter writer(destination, settings, lender, runs, image_offset_bytes, progress);
  // The blocks are read as a stream where they lie one behind the other.
  kov::recovery::ExtentStream stream(read, block_extents(blocks, ring));
  for (size_t i = 0; i < blocks.size(); ++i) writer.add(stream.source(i), blocks[i], ring);
  return writer.finish(image_sectors, verdict, totals);
}

// Lays the runs in the order the bytes have in the file. With file_at 1000, an SPS of 20 bytes and
// a PPS of 6, they start at 1000, 1020 and 1026, the last being the payload.
void note_packet_runs(StreamRuns& runs, uint8_t channel, uint8_t kind, const ParameterSets* lent,
                      std::optional<uint64_t> file_at, uint64_t payload_at, uint32_t size) {
  if (!file_at) return;  // the stream is not written
  std::vector<ByteRun>& stream = runs[{channel, kind}];
  uint64_t at = *file_at;
  if (lent) {
    // The lenders say where the sets lie; without it the runs do not cover
    // the stream, and the verdict's note names the lender instead.
    if (lent->sps_at) add_run(stream, at, *lent->sps_at, lent->sps.size());
    // The position moves on even when no run was added; otherwise the payload's run would start
    // too early in the file.
    at += lent->sps.size();
    if (lent->pps_at) add_run(stream, at, *lent->pps_at, lent->pps.size());
    at += lent->pps.size();
  }
  add_run(stream, at, payload_at, size);
}

namespace {
// Fills in what native streams and MP4 copies have in common; the verdict is that of the whole
// recording, repeated in each output.
ManifestOutput output_of(const std::string& name, uint32_t type, uint32_t start_sector,
                         const RecordingExport& ex) {
  ManifestOutput o;
  o.recording = name;
  o.type = type;
  o.start_sector = start_sector;
  o.verdict = verdict_json(ex.verdict);
  return o;
}
}  // namespace

void note_outputs(Manifest& m, const OutputHashes& hashes, const std::string& name, uint32_t type,
                  uint32_t start_sector, const RecordingExport& ex) {
  for (const ExportedStream& st : ex.result.streams) {
    // No raw name means no native file was kept, so there is nothing to list or hash.
    if (st.raw_name.empty()) continue;
    ManifestOutput native = output_of(name, type, start_sector, ex);
    native.channels = {st.channel};
    native.kind = st.kind;
    native.records = st.records;
    native.bytes = st.bytes;
    native.packets = st.packets;
    if (auto it = ex.runs.find({st.channel, st.kind}); it != ex.runs.end()) native.runs = it->second;
    native.file = st.raw_name;
    native.digests = hashes.digests(st.raw_name);
    m.outputs.push_back(native);
  }
  for (const ExportedMp4& mp4 : ex.result.mp4s) {
    ManifestOutput copy = output_of(name, type, start_sector, ex);
    copy.file = mp4.name;
    copy.converted = true;
    copy.kind = 1;
    for (const Mp4Track& t : mp4.result.tracks) {
      copy.channels.push_back(t.channel);
      // Each track adds one entry, found or not, so derived_from stays in step with channels.
      std::string from = "(stream not kept)";
      for (const ExportedStream& st : ex.result.streams)
        if (st.channel == t.channel && st.kind == 1 && !st.raw_name.empty()) from = st.raw_name;
      copy.derived_from.push_back(from);
    }
    copy.digests = hashes.digests(mp4.name);
    m.outputs.push_back(copy);
  }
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
    const uint64_t image_offset = s.image() ? s.image()->offset_bytes() : 0;
    std::vector<uint8_t> image;
    for (const ListedRecording* o : others) {
      ParameterSetCollector collect;
      uint32_t seen = 0;
      // Block by block, not as a stream: the sets are found in the first
      // packets, and a window would read megabytes past them.
      for (const BlockRef& b : o->blocks) {
        for_each_block_packet(read, b, ring, image, [&](const Packet& p) {
          if (p.channel != channel || p.kind != 1 || seen >= kLenderPacketLimit ||
              collect.sets().complete())
            return;
          ++seen;
          collect.feed(p.payload, p.size,
                       payload_image_offset(image_offset, p.block_sector, p.offset));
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
                                 const ExportSettings& settings) {
  return export_recording(s, s.source(), listing_lender(s, r), r, destination, progress, settings);
}

RecordingExport export_recording(CardSession& s, const kov::SectorSource& read,
                                 const ParameterSetLender& lender, const ListedRecording& r,
                                 StreamDestination& destination, Progress* progress,
                                 const ExportSettings& settings) {
  RecordingExport out;
  out.verdict = r.chain;  // the packets are judged as they are written
  if (r.blocks.empty()) {
    out.verdict.fail(kov::LossReason::kHeaderOverwritten, r.start_sector,
                     "no block header at its start sector");
    return out;
  }
  out.result = export_blocks(read, r.blocks, ring_of(s, r.type), destination,
                             s.image_sectors(), out.verdict, progress, &out.totals,
                             lender, &out.runs,
                             s.image() ? s.image()->offset_bytes() : 0, settings);
  out.packets = out.totals.packets;
  judge_totals(r, out.totals, out.verdict);
  settle_outcome(out.verdict, out.packets);
  return out;
}

RingStream::RingStream(const kov::SectorSource& read, const TypeListing& listing,
                       const std::vector<uint32_t>& reading)
    : RingStream(read, listing, 0, false, reading) {}

RingStream::RingStream(const kov::SectorSource& read, const TypeListing& listing,
                       uint32_t newest_sector, const std::vector<uint32_t>& reading)
    : RingStream(read, listing, newest_sector, true, reading) {}

RingStream::RingStream(const kov::SectorSource& read, const TypeListing& listing,
                       uint32_t newest_sector, bool read_ahead,
                       const std::vector<uint32_t>& reading)
    : ahead_(read_ahead ? std::make_unique<ReadAhead>(read) : nullptr),
      stream_(ahead_ ? ahead_->source() : read, {}),
      ring_(listing.ring),
      newest_(newest_sector),
      write_position_(listing.write_position),
      order_(reading) {
  for (const ListedRecording& r : listing.rows) {
    stops_.push_back(r.start_sector);
    if (reading.empty()) order_.push_back(r.start_sector);
  }
  if (listing.write_position) stops_.push_back(listing.write_position);
  std::sort(stops_.begin(), stops_.end());
  // From the last row back: a row whose start is the next stop on the ring
  // behind the start of the row before it (or the same sector) runs on
  // that row's stretch.
  run_end_.resize(order_.size());
  for (size_t i = order_.size(); i-- > 0;) {
    run_end_[i] = i;
    if (i + 1 == order_.size()) continue;
    const uint32_t here = order_[i], next = order_[i + 1];
    auto behind = std::upper_bound(stops_.begin(), stops_.end(), here);
    if (next == here || (behind != stops_.end() && *behind == next && next != write_position_))
      run_end_[i] = run_end_[i + 1];
  }
}

void RingStream::exporting(uint32_t start_sector) {
  size_t i = next_row_;
  while (i < order_.size() && order_[i] != start_sector) ++i;
  if (i == order_.size()) i = std::find(order_.begin(), order_.end(), start_sector) - order_.begin();
  if (i == order_.size()) {
    pass_from_ = pass_until_ = 0;
    return;
  }
  next_row_ = i + 1;
  pass_from_ = order_[i];
  pass_until_ = order_[run_end_[i]];
}

uint64_t RingStream::limit(uint64_t from) const {
  uint64_t end = uint64_t{ring_.end} + 1;
  // Inside the stretch of the recordings exported next, one behind the
  // other, their starts are passed.
  const uint64_t after = from >= pass_from_ && from < pass_until_ ? pass_until_ : from;
  auto next = std::upper_bound(stops_.begin(), stops_.end(), after);
  if (next != stops_.end()) end = std::min<uint64_t>(end, *next);
  return end;
}

kov::SectorSource RingStream::from(uint64_t from, uint64_t until, bool ahead) {
  if (from < ring_.start || from > ring_.end) {
    if (ahead_) ahead_->reach(0);
    return stream_.source_within(0, 0);
  }
  const uint64_t hi = ahead ? std::max(until, limit(from)) : until;
  // At the write position the camera has written nothing yet: a header read
  // there finds an older block or none, and nothing is read ahead behind
  // its window.
  if (ahead_)
    ahead_->reach(from == write_position_
                      ? std::min<uint64_t>(hi, from + kov::recovery::kStreamWindowSectors)
                      : hi);
  return stream_.source_within(from, hi);
}

kov::SectorSource RingStream::header(uint64_t at, bool ahead) {
  // The start of a recording that is not read next, or the write position:
  // the walk ends there (or goes on elsewhere), and a window would read
  // what nobody reads.
  const bool read_next = (at >= pass_from_ && at <= pass_until_) ||
                         (next_row_ < order_.size() && at == order_[next_row_]);
  if (!read_next && std::binary_search(stops_.begin(), stops_.end(), at)) ahead = false;
  return from(at, at + 1, ahead);
}

kov::SectorSource WalkHeaderReads::source() {
  return {this, [](void* self, uint64_t first, void* buffer, uint32_t count) -> uint32_t {
            auto* h = static_cast<WalkHeaderReads*>(self);
            const kov::SectorSource via = h->ring->header(h->at, h->ahead);
            return via.read(via.context, first, buffer, count);
          }};
}

RecordingExport export_walking(CardSession& s, ListedRecording& r, RingStream& ring,
                               StreamDestination& destination, Progress* progress,
                               const ExportSettings& settings) {
  if (r.walked) {
    ring.quiet();
    return export_recording(s, r, destination, progress, settings);
  }
  ring.exporting(r.start_sector);
  RecordingExport out;
  const kov::SectorRange range = ring.ring();
  WalkHeaderReads headers{&ring, r.start_sector, true};
  const kov::SectorSource header_source = headers.source();
  // The lender reads the card itself: the stream's reads ahead stop first.
  const ParameterSetLender lender = [&ring, lend = listing_lender(s, r)](uint8_t channel) {
    ring.quiet();
    return lend(channel);
  };
  // A recording that cannot be written throws; the caller may then go on
  // using the card.
  struct QuietOnThrow {
    RingStream& ring;
    int before = std::uncaught_exceptions();
    ~QuietOnThrow() {
      if (std::uncaught_exceptions() > before) ring.quiet();
    }
  } quiet_on_throw{ring};
  std::optional<BlockWriter> writer;
  walk_listed(header_source, r, range, ring.newest_sector(), s.image_sectors(),
              [&](const BlockRef& b) {
                if (!writer)
                  writer.emplace(destination, settings, lender, &out.runs,
                                 s.image() ? s.image()->offset_bytes() : 0, progress);
                const uint64_t end = b.sector + block_image_bytes(b, range) / kov::layout::kSectorBytes;
                // The camera puts a recording's next block right behind this
                // one: then the window reads on into it.
                const bool behind = b.header.next == end;
                writer->add(ring.from(b.sector, end, behind), b, range);
                headers.at = b.header.next;
                headers.ahead = behind;
              });
  out.verdict = r.chain;
  if (!writer) {
    out.verdict.fail(kov::LossReason::kHeaderOverwritten, r.start_sector,
                     "no block header at its start sector");
    return out;
  }
  out.result = writer->finish(s.image_sectors(), out.verdict, &out.totals);
  out.packets = out.totals.packets;
  judge_totals(r, out.totals, out.verdict);
  settle_outcome(out.verdict, out.packets);
  return out;
}

}  // namespace kovcard
