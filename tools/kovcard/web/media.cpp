/*
 * Turns one listed recording into what the viewer serves: a table of its video frames with their
 * times, its exported files with their manifest and verdict, and a thumbnail. make_frames and
 * make_thumbnail walk the recording's packets block by block, while make_media runs a whole export
 * into a temporary folder. The exported media files are opened as ScratchFile before that folder
 * is removed, so afterwards they are reachable through their descriptors alone. The frame table
 * and the media are handed out as shared pointers to const, so several requests can hold one
 * result.
 */
#include "tools/kovcard/web/media.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include <fmt/core.h>

#include "tools/kovcard/annexb.h"
#include "tools/kovcard/errors.h"
#include "tools/kovcard/export_recording.h"
#include "tools/kovcard/lookup.h"
#include "tools/kovcard/output_folder.h"
#include "tools/kovcard/packet_clock.h"
#include "tools/kovcard/provenance.h"
#include "tools/kovcard/stream_export.h"
#include "tools/kovcard/thumbnail.h"

namespace kovcard::web {
namespace fs = std::filesystem;
namespace {

constexpr uint8_t kVideoKind = 1;

// A folder of our own for export's files while they are opened or read
// back; removed with everything in it when it goes out of scope.
class ScratchFolder {
 public:
  ScratchFolder() {
    const char* base = std::getenv("TMPDIR");
    // mkdtemp writes the chosen name over the X's in place, so the template has to be a mutable
    // string. An unset or empty TMPDIR falls back to /tmp.
    std::string templ = fmt::format("{}/kovcard-serve-XXXXXX", base && *base ? base : "/tmp");
    if (!::mkdtemp(templ.data()))
      throw ToolError(kExitFailure, "cannot make a scratch folder for the MP4");
    path_ = templ;
  }
  ~ScratchFolder() {
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // may run while another exception unwinds.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A file that cannot be opened gives an empty string, not an error.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

ScratchFile::ScratchFile(const std::string& path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    // A constructor that throws never gets its destructor run, so the descriptor is closed here by
    // hand.
    if (fd_ >= 0) ::close(fd_);
    throw ToolError(kExitFailure, "cannot open a file export made for the viewer");
  }
  size_ = static_cast<uint64_t>(st.st_size);
}

ScratchFile::~ScratchFile() { ::close(fd_); }

// pread takes its own offset and leaves the descriptor's position alone, so readers sharing the
// file do not disturb each other. Bytes read before a failure or the end of the file stay in
// `out`: 20 bytes asked at offset 90 of a 100-byte file append 10 and return false.
bool ScratchFile::read(uint64_t offset, size_t n, std::string& out) const {
  const size_t at = out.size();
  out.resize(at + n);
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd_, out.data() + at + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  out.resize(at + got);
  return got == n;
}

// The pointer goes into `channels` and is good only as long as the table lives.
const ChannelFrames* FrameTable::channel(uint8_t c) const {
  for (const ChannelFrames& f : channels)
    if (f.channel == c) return &f;
  return nullptr;
}

uint64_t FrameTable::memory_bytes() const {
  uint64_t n = 0;
  for (const ChannelFrames& c : channels) n += c.frames.size() * sizeof(FrameRow);
  return n;
}

// Each frame at the time export's MP4 of its channel (--split-channels)
// gives it: the time its stamp gives, counted from the frame its track
// opens at (Mp4Builder's rule, PacketClock's fallback where a stamp does
// not move forward). Frames before that are in the native stream only and
// get time 0.
std::shared_ptr<const FrameTable> make_frames(const kov::SectorSource& read, kov::SectorRange ring,
                                              const ListedRecording& r) {
  struct Timing {
    VideoCodec codec = VideoCodec::kNone;
    bool decided = false, open = false;
    int64_t origin = 0;
    PacketClock clock;
    explicit Timing(uint32_t frame_rate) : clock(kDefaultStampTicksPerSecond, frame_rate) {}
  };
  // Ordered maps, so that the table's channels come out in ascending order.
  std::map<uint8_t, ChannelFrames> channels;
  std::map<uint8_t, Timing> timing;
  std::vector<uint8_t> image;
  // Every block is read: as a stream where they lie one behind the other.
  kov::recovery::ExtentStream stream(read, block_extents(r.blocks, ring));
  for (size_t i = 0; i < r.blocks.size(); ++i) {
    const BlockRef& b = r.blocks[i];
    for_each_block_packet(stream.source(i), b, ring, image, [&](const Packet& p) {
      if (p.kind != kVideoKind) return;
      ChannelFrames& c = channels[p.channel];
      // The clock is built at the channel's first packet and kept, since each placed time can
      // depend on those before it.
      Timing& t = timing.try_emplace(p.channel, r.frame_rate).first->second;
      c.channel = p.channel;
      const bool first = !t.decided;
      if (first) {
        t.decided = true;
        // The codec is decided once, from the channel's first video packet, and used for all later
        // ones.
        t.codec = detect_codec(p.payload, p.size);
      }
      FrameRow row;
      row.key = is_keyframe(t.codec, p.payload, p.size);
      // Parameter sets are looked for only in key frames and in the channel's first packet, which
      // may carry them without being a key frame.
      const bool sets = (row.key || first) && !parameter_sets(t.codec, p.payload, p.size).empty();
      const bool opening = !t.open && sets;
      if (opening) {
        t.open = true;
        t.origin = p.stamp;
      }
      // Widened to 64 bits before subtracting, so a stamp below the origin goes negative instead
      // of wrapping. With the track opened at stamp 5000, a frame stamped 8000 is placed from
      // 3000.
      if (t.open) row.ticks = t.clock.place(int64_t{p.stamp} - t.origin);
      // The frame that opens the track counts even when it is no key frame; after it, only key
      // frames with their own parameter sets do.
      row.opens = sets && (row.key || opening);
      row.stamp = p.stamp;
      row.block_sector = p.block_sector;
      row.offset = p.offset;
      row.size = p.size;
      // Frames before the opening get a row too: PlayStream counts rows packet by packet and
      // checks stamp and size against them, so a row left out would shift all that follow.
      c.frames.push_back(row);
    });
  }
  auto table = std::make_shared<FrameTable>();
  for (auto& [channel, c] : channels) table->channels.push_back(std::move(c));
  return table;
}

std::shared_ptr<const RecordingMedia> make_media(CardSession& s, const ListedRecording& r,
                                                 const kov::SectorSource& read,
                                                 const ParameterSetLender& lender) {
  auto media = std::make_shared<RecordingMedia>();
  // Export into a scratch folder of our own, exactly as `kovcard export
  // --split-channels` writes a recording (every output hashed as it is
  // written, the manifest beside them), and keep what it made.
  ScratchFolder scratch;
  OutputFolder folder(scratch.path().string(), OnExisting::kRefuse);
  // What the notes and problems say of an output names it as it is served.
  folder.show_names_alone();
  OutputHashes hashes;
  // Has to be set before the export starts, as the digests for the manifest and the media are
  // taken from `hashes`.
  folder.watch(&hashes);
  Manifest manifest;
  manifest.started_utc = utc_now();
  const std::string base = folder.recording_base(r.name, r.entry_start);
  Mp4Options mp4;
  mp4.split_channels = true;
  mp4.frame_rate = r.frame_rate;
  mp4.name = r.name;
  FolderStreams destination(folder, base, mp4);
  RecordingExport ex = export_recording(s, read, lender, r, destination, nullptr);
  note_outputs(manifest, hashes, r.name, r.type, r.start_sector, ex);
  manifest.finished_utc = utc_now();
  folder.watch(nullptr);
  const std::string stem = manifest_stem(folder);
  write_manifest(folder, stem, s, manifest);
  // Read into memory now, because the folder goes when this function returns.
  media->manifest_json = read_file(scratch.path() / (stem + ".json"));
  media->manifest_dfxml = read_file(scratch.path() / (stem + ".dfxml"));
  media->manifest_name = base + "_manifest";
  media->verdict = ex.verdict;
  // An output without a digest gets an empty hash.
  auto sha256_of = [&](const std::string& name) {
    const Digests* d = hashes.digests(name);
    return d ? d->sha256 : std::string();
  };
  for (const ExportedStream& e : ex.result.streams)
    media->streams.push_back({e.channel, e.kind, e.codec == VideoCodec::kH264, e.bytes, e.packets,
                              e.raw_name, sha256_of(e.raw_name),
                              e.raw_name.empty() ? nullptr
                                                 : std::make_shared<const ScratchFile>(
                                                       (scratch.path() / e.raw_name).string())});
  // Seeded from the video streams, so a channel whose MP4 was not made still gets an entry, with a
  // null file.
  std::map<uint8_t, ChannelMedia> channels;
  for (const ExportedStream& e : ex.result.streams)
    if (e.kind == kVideoKind) channels[e.channel].channel = e.channel;
  for (const ExportedMp4& m : ex.result.mp4s) {
    // Only an MP4 with exactly one track, of a known video channel, can stand for that channel.
    if (m.result.tracks.size() != 1 || !channels.count(m.result.tracks[0].channel)) continue;
    ChannelMedia& c = channels[m.result.tracks[0].channel];
    c.mp4_name = m.name;
    c.mp4 = std::make_shared<const ScratchFile>((scratch.path() / m.name).string());
    c.mp4_sha256 = sha256_of(m.name);
  }
  for (const std::string& failure : ex.result.failures) media->problems.push_back(failure);
  for (auto& [channel, c] : channels) media->channels.push_back(std::move(c));
  return media;
}

std::optional<std::string> make_thumbnail(CardSession& s, const ListedRecording& r, int width) {
  const kov::SectorRange ring = ring_of(s, r.type);
  const kov::SectorSource read = s.source();
  std::optional<uint8_t> channel;  // the first video channel met
  std::vector<uint8_t> input;
  bool key = false;
  std::vector<uint8_t> image;
  for (size_t i = 0; i < r.blocks.size() && !key && input.size() < kThumbnailInputBytes; ++i) {
    for_each_block_packet(read, r.blocks[i], ring, image, [&](const Packet& p) {
      // Once a key frame is taken, the rest of its block is passed over; the outer loop then stops
      // before the next block.
      if (key || p.kind != kVideoKind || (channel && p.channel != *channel)) return;
      if (!channel) {
        if (detect_codec(p.payload, p.size) != VideoCodec::kH264) return;
        channel = p.channel;
      }
      if (input.size() + p.size > kThumbnailInputBytes) return;
      input.insert(input.end(), p.payload, p.payload + p.size);
      // Packets ahead of the key frame are kept as well, since parameter sets may come in them.
      key = is_keyframe(VideoCodec::kH264, p.payload, p.size);
    });
  }
  // Without a key frame within the byte limit there is nothing to decode from, so the decoder is
  // not called.
  if (!key) return std::nullopt;
  return first_picture_jpeg(input, width);
}

}  // namespace kovcard::web
