#include "tools/kovcard/web/play_stream.h"

#include <optional>

#include "tools/kovcard/mp4_builder.h"

namespace kovcard::web {
namespace {
constexpr uint8_t kVideoKind = 1;
// The player waits for the stream's first fragment: the first window reads
// at most 256 KiB (some 8 ms through a card reader of 40 MB/s), and the
// windows double from there up to 4 MiB.
constexpr uint32_t kFirstWindowSectors = 512;
}  // namespace

// The channel's video packets go into a fragmented MP4 whose bytes collect
// in `out`; every other stream is left out.
class PlayStream::Destination : public StreamDestination {
 public:
  Destination(std::string& out, uint8_t channel, const Mp4Plan& plan)
      : sink_([&out](const uint8_t* p, size_t n) { out.append(reinterpret_cast<const char*>(p), n); }),
        channel_(channel),
        builder_(sink_, {}, plan) {}
  ByteSink* begin(const ExportedStream&) override { return nullptr; }
  void video(uint8_t channel, uint32_t stamp, const uint8_t* payload, uint32_t size) override {
    if (channel == channel_) builder_.add(channel, stamp, payload, size);
  }
  void finish(ExportResult&) override {}
  Mp4Builder& builder() { return builder_; }
  uint8_t channel() const { return channel_; }

 private:
  CallbackSink sink_;
  uint8_t channel_;
  Mp4Builder builder_;
};

PlayStream::PlayStream(const kov::SectorSource& read, kov::SectorRange ring, const ListedRecording& r,
                       uint8_t channel, ParameterSetLender lender)
    : read_(read), ring_(ring), blocks_(r.blocks) {
  setup(r, channel, std::move(lender));
  stream_ = std::make_unique<kov::recovery::ExtentStream>(read_, block_extents(blocks_, ring_),
                                                         kFirstWindowSectors);
}

PlayStream::PlayStream(const kov::SectorSource& read, kov::SectorRange ring, const ListedRecording& r,
                       std::shared_ptr<const ChannelFrames> table, size_t from)
    : read_(read), ring_(ring), blocks_(r.blocks), table_(std::move(table)), from_(from) {
  setup(r, table_->channel, nullptr);
  // Reading starts at the block that holds the frame; the table's rows
  // count that block's packets of the channel from its first.
  const std::vector<FrameRow>& rows = table_->frames;
  if (from_ >= rows.size() || !rows[from_].opens) {
    error_ = "the stream cannot start at that frame";
    at_ = blocks_.size();
    return;
  }
  const uint32_t sector = rows[from_].block_sector;
  row_ = from_;
  while (row_ > 0 && rows[row_ - 1].block_sector == sector) --row_;
  at_ = blocks_.size();
  for (size_t i = 0; i < blocks_.size(); ++i)
    if (blocks_[i].sector == sector) at_ = i;
  first_ = at_;
  if (at_ < blocks_.size())
    stream_ = std::make_unique<kov::recovery::ExtentStream>(
        read_, block_extents({blocks_.begin() + at_, blocks_.end()}, ring_), kFirstWindowSectors);
}

PlayStream::~PlayStream() = default;

void PlayStream::setup(const ListedRecording& r, uint8_t channel, ParameterSetLender lender) {
  Mp4Plan plan;
  plan.layout = Mp4Layout::kFragmented;
  plan.frame_rate = r.frame_rate;
  plan.tags = recording_tags(r.name);
  plan.hold = false;  // one channel: its track is fixed at its first picture
  destination_ = std::make_unique<Destination>(pending_, channel, plan);
  if (!table_) {
    exporter_ = std::make_unique<StreamExporter>(*destination_);
    repair_ = std::make_unique<ParameterSetRepair>(std::move(lender));
  }
}

bool PlayStream::next(std::string& out) {
  if (ended_) return false;
  if (at_ < blocks_.size() && error_.empty()) {
    const kov::SectorSource read = stream_->source(at_ - first_);
    const BlockRef& b = blocks_[at_++];
    const uint8_t channel = destination_->channel();
    // A block that cannot be read gives what export gives for it: the
    // packets before the damage, if any.
    for_each_block_packet(read, b, ring_, image_, [&](const Packet& p) {
      if (!error_.empty()) return;
      if (!table_) {
        // As export reads them, lent parameter sets and all.
        repair_->add(*exporter_, p.channel, p.kind, p.sub_kind, p.stamp, p.payload, p.size);
        return;
      }
      if (p.channel != channel || p.kind != kVideoKind) return;
      // From a frame on: each packet at its time in the table, which was
      // made of the same packets.
      const std::vector<FrameRow>& rows = table_->frames;
      const size_t row = row_++;
      if (row >= rows.size() || rows[row].stamp != p.stamp || rows[row].size != p.size) {
        error_ = "the card gave other packets than before";
        return;
      }
      if (row >= from_) destination_->builder().add(channel, rows[row].ticks, p.payload, p.size);
    });
    destination_->builder().flush();
  } else {
    ended_ = true;
    Mp4Result result = destination_->builder().finish();
    if (error_.empty()) error_ = result.error;
  }
  out.append(pending_);
  pending_.clear();
  return true;
}

}  // namespace kovcard::web
