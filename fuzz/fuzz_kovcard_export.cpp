// kovcard's stream export on a fuzzed card, in memory: every recording of
// the complete listing of one type (ring `choice` & 3 from the card's
// partition table), and with `choice` bit 2 also the one walked from ring
// sector `extra`, written as native streams into counting sinks, the way
// `export --no-mp4` writes them into files. `choice` bit 4 exports every
// channel and kind (--all-kinds), bit 5 lends missing H.264 parameter sets
// from the other recordings as the tool does.
//
// Whatever the card holds: a recording's exported bytes never exceed the
// sectors its blocks occupy (apart from each stream's file header and the
// lent parameter sets); every packet read lands in its stream or is counted
// as left out; each stream's bytes are what its sink got; and the byte runs
// that tie the streams to the image lie inside the streams and the ring.
// Reading them costs no more than about twice those sectors (unless a fault
// makes the reads go round again, or parameter sets are looked for in the
// other recordings).
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "api/kov_lib.h"
#include "fuzz/card_input.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/kovcard_card.h"
#include "memcard/memory_card.h"
#include "memcard/read_plan.h"
#include "records/layout.h"
#include "recovery/verdict.h"
#include "tools/kovcard/byte_sink.h"
#include "tools/kovcard/export_recording.h"
#include "tools/kovcard/listing.h"
#include "tools/kovcard/packet_records.h"
#include "tools/kovcard/parameter_sets.h"
#include "tools/kovcard/recording.h"
#include "tools/kovcard/stream_export.h"

namespace {

namespace L = kov::layout;
using namespace kovcard;

// Every stream into a sink of its own that only counts.
class CountingStreams : public StreamDestination {
 public:
  ByteSink* begin(const ExportedStream& stream) override {
    KOVFUZZ_CHECK(sinks_.count({stream.channel, stream.kind}) == 0);
    auto& sink = sinks_[{stream.channel, stream.kind}];
    sink = std::make_unique<CountingSink>();
    return sink.get();
  }
  void video(uint8_t, uint32_t, const uint8_t*, uint32_t size) override { video_bytes_ += size; }
  void finish(ExportResult&) override { finished_ = true; }

  uint64_t bytes(uint8_t channel, uint8_t kind) const {
    auto it = sinks_.find({channel, kind});
    return it == sinks_.end() ? 0 : it->second->bytes();
  }
  uint64_t total() const {
    uint64_t t = 0;
    for (const auto& [key, sink] : sinks_) t += sink->bytes();
    return t;
  }
  uint64_t video_bytes() const { return video_bytes_; }
  bool finished() const { return finished_; }

 private:
  std::map<std::pair<uint8_t, uint8_t>, std::unique_ptr<CountingSink>> sinks_;
  uint64_t video_bytes_ = 0;
  bool finished_ = false;
};

struct Card {
  kov::SectorSource read;
  kov::SectorRange ring;
  uint64_t image_sectors = 0;
  bool all_kinds = false;
  bool lend = false;
  bool faulty = false;
  const std::vector<ListedRecording>* rows = nullptr;
};

// The lender of export_recording over the rows of the listing: the first
// other recording whose packets of the channel hold both sets, read block
// by block up to the tool's packet limit.
ParameterSetLender lender_for(const Card& card, uint32_t start_sector, uint64_t& lent_bytes) {
  return [&card, start_sector, &lent_bytes](uint8_t channel) -> std::optional<ParameterSets> {
    std::vector<uint8_t> image;
    for (const ListedRecording& o : *card.rows) {
      if (o.start_sector == start_sector) continue;
      ParameterSetCollector collect;
      uint32_t seen = 0;
      for (const BlockRef& b : o.blocks) {
        for_each_block_packet(card.read, b, card.ring, image, [&](const Packet& p) {
          if (p.channel != channel || p.kind != 1 || seen >= kLenderPacketLimit ||
              collect.sets().complete())
            return;
          ++seen;
          collect.feed(p.payload, p.size, payload_image_offset(0, p.block_sector, p.offset));
        });
        if (collect.sets().complete() || seen >= kLenderPacketLimit) break;
      }
      if (collect.sets().complete()) {
        lent_bytes += collect.sets().sps.size() + collect.sets().pps.size();
        return collect.sets();
      }
    }
    return std::nullopt;
  };
}

void export_one(const Card& card, const std::vector<BlockRef>& blocks, uint32_t start_sector) {
  CountingStreams out;
  kov::Verdict verdict;
  PacketTotals totals;
  StreamRuns runs;
  ExportSettings settings;
  settings.all_kinds = card.all_kinds;
  uint64_t lent = 0;
  const ParameterSetLender lender = card.lend ? lender_for(card, start_sector, lent) : nullptr;
  const uint64_t read_before = kovmem::counters().bytes_read;
  const ExportResult result = export_blocks(card.read, blocks, card.ring, out, card.image_sectors,
                                            verdict, nullptr, &totals, lender, &runs, 0, settings);
  KOVFUZZ_CHECK(out.finished());
  if (!card.faulty && !card.lend)
    KOVFUZZ_CHECK(kovmem::counters().bytes_read - read_before <=
                  kovfuzz::read_allowance_bytes(blocks, card.ring));

  uint64_t stream_packets = 0, file_headers = 0;
  for (const ExportedStream& st : result.streams) {
    KOVFUZZ_CHECK(card.all_kinds || camera_stream(st.channel, st.kind));
    KOVFUZZ_CHECK(st.bytes == out.bytes(st.channel, st.kind));
    stream_packets += st.packets;
    if (st.records) file_headers += kPacketRecordFileHeaderBytes;
    // The runs name where the stream's bytes came from: inside the
    // stream, one after the other, and inside the ring.
    uint64_t file_end = 0;
    auto it = runs.find({st.channel, st.kind});
    if (it == runs.end()) continue;
    for (const ByteRun& run : it->second) {
      KOVFUZZ_CHECK(run.length > 0 && run.file_offset >= file_end);
      file_end = run.file_offset + run.length;
      KOVFUZZ_CHECK(file_end <= st.bytes);
      KOVFUZZ_CHECK(run.offset >= uint64_t{card.ring.start} * L::kSectorBytes);
      KOVFUZZ_CHECK(run.offset + run.length <= (uint64_t{card.ring.end} + 1) * L::kSectorBytes);
    }
  }
  KOVFUZZ_CHECK(totals.packets == stream_packets + result.left_out);
  KOVFUZZ_CHECK(result.blocks_cut <= blocks.size());

  // The bound on output: a packet record header is smaller than the
  // packet's header on the card, so past the file headers and the lent
  // sets every byte written stands for a byte of the blocks, counted once.
  const uint64_t occupied = kovfuzz::occupied_sectors(blocks, card.ring) * L::kSectorBytes;
  KOVFUZZ_CHECK(out.total() <= occupied + file_headers + lent);
  KOVFUZZ_CHECK(out.video_bytes() <= occupied + lent);
}

void export_card(const uint8_t* data, size_t size, KOV_HANDLE h) {
  kovfuzz::run_kovcard(data, size, h, [](kovfuzz::KovcardRun& run) {
    const ListingInput& in = run.listing;
    const TypeListing listing = list_type(in);

    Card card;
    card.read = run.read;
    card.ring = in.ring;
    card.image_sectors = in.image_sectors;
    card.all_kinds = (run.hdr.choice & 0x10) != 0;
    card.lend = (run.hdr.choice & 0x20) != 0;
    card.faulty = run.faulty;
    card.rows = &listing.rows;
    for (const ListedRecording& r : listing.rows) export_one(card, r.blocks, r.start_sector);
    if (run.hdr.choice & 0x04) {
      const uint32_t start = static_cast<uint32_t>(uint64_t{in.ring.start} + run.hdr.extra);
      export_one(card, walk_recording(run.read, start, in.ring).blocks, start);
    }
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return kovfuzz::run_target(data, size, export_card);
}
