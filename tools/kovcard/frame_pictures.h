// Pictures of a recording's video: its H.264/H.265 packets decoded in order
// with libavcodec, one frame every `every_ticks` of video time (the first
// frame at time 0, the recording's thumbnail) written as a JPEG, and, when
// asked, one contact sheet of them all with the time of each under it.
// Times are the MP4's: each packet's stamp less the stamp of the packet its
// track opens at (Mp4Builder's rule; PacketClock where a stamp does not move
// forward).
//
// It is a StreamDestination that writes no native stream: it is fed the
// video packets by the same export code as the MP4.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tools/kovcard/annexb.h"
#include "tools/kovcard/output_folder.h"
#include "tools/kovcard/packet_clock.h"
#include "tools/kovcard/stream_export.h"

namespace kovcard {

struct PictureOptions {
  int64_t every_ticks = 10 * kDefaultStampTicksPerSecond;
  uint32_t ticks_per_second = kDefaultStampTicksPerSecond;
  uint32_t frame_rate = 0;  // for packets without usable stamps
  bool sheet = false;
};

// The contact sheet's layout: tiles of this width (height kept in
// proportion, even), up to this many in a row, each channel starting a row,
// a band under each tile for its time.
inline constexpr int kSheetTileWidth = 160;
inline constexpr int kSheetColumns = 6;
inline constexpr int kSheetLabelHeight = 16;

struct WrittenPicture {
  uint8_t channel = 0;
  int64_t ticks = 0;  // the frame's time
  std::string shown;
  std::string name;  // in the folder
};

class FramePictures : public StreamDestination {
 public:
  FramePictures(OutputFolder& folder, std::string base_name, PictureOptions options);
  ~FramePictures() override;
  ByteSink* begin(const ExportedStream& stream) override;
  void video(uint8_t channel, uint32_t stamp, const uint8_t* payload, uint32_t size) override;
  void finish(ExportResult& result) override;

  const std::vector<WrittenPicture>& pictures() const { return pictures_; }
  const std::string& sheet() const { return sheet_; }  // as shown; empty when none
  const std::string& sheet_name() const { return sheet_name_; }  // in the folder

 private:
  struct Channel;
  struct Tile {
    uint8_t channel;
    int64_t ticks;
    int width, height;
    std::vector<uint8_t> rgb;
  };
  void decoded(Channel& c, uint8_t channel, ExportResult* result);
  // False when the name exists and is skipped.
  bool write_jpeg(const std::string& name, const std::vector<uint8_t>& bytes);

  OutputFolder& folder_;
  std::string base_;
  PictureOptions options_;
  std::map<uint8_t, std::unique_ptr<Channel>> channels_;
  std::vector<WrittenPicture> pictures_;
  std::vector<Tile> tiles_;
  std::vector<std::string> problems_;
  std::vector<uint8_t> not_video_;  // video channels neither H.264 nor H.265
  std::string sheet_, sheet_name_;
};

}  // namespace kovcard
