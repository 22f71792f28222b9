/*
 * Decodes the video packets of a recording and saves pictures at a regular interval as JPEG files,
 * with an optional sheet of small tiles. video() opens one decoder per channel and feeds it;
 * decoded() takes the frames that come out, writes those that are due and keeps a tile of each for
 * the sheet. Problems met on the way are collected until finish(), which drains the decoders,
 * reports and draws the sheet. It must therefore come after the last video() call.
 */
#include "tools/kovcard/frame_pictures.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include <fmt/core.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace kovcard {
namespace {

// Bigger pictures than this are not decoded: the card says nothing a
// camera's video would not fit in.
constexpr int kMaxPictureSide = 8192;
// JPEG quality on the encoder's scale (2 best, 31 worst).
constexpr int kJpegQuality = 3;

// The log level is global to libavutil, so setting it once per process is enough.
void quiet() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

AVCodecID decoder_id(VideoCodec c) {
  return c == VideoCodec::kH264 ? AV_CODEC_ID_H264
         : c == VideoCodec::kH265 ? AV_CODEC_ID_HEVC
                                  : AV_CODEC_ID_NONE;
}

// A picture as planes (any pixel format libswscale knows) converted to
// `to` at `width` x `height`; dst_full_range for JPEG's full-range YUV.
bool convert(const uint8_t* const src[], const int src_stride[], AVPixelFormat from, int src_w,
             int src_h, bool src_full_range, AVFrame* dst, bool dst_full_range) {
  // The target size and format are read from `dst`, which must have them and its buffers set up
  // already.
  SwsContext* sws = sws_getContext(src_w, src_h, from, dst->width, dst->height,
                                   static_cast<AVPixelFormat>(dst->format), SWS_BICUBIC, nullptr,
                                   nullptr, nullptr);
  if (!sws) return false;
  const int* coefficients = sws_getCoefficients(SWS_CS_DEFAULT);
  // The same colour coefficients are used on both sides, so only the range can differ. The last
  // three values are neutral: brightness 0, and contrast and saturation at 1.0 in 16.16 fixed
  // point.
  sws_setColorspaceDetails(sws, coefficients, src_full_range ? 1 : 0, coefficients,
                           dst_full_range ? 1 : 0, 0, 1 << 16, 1 << 16);
  const int rows = sws_scale(sws, src, src_stride, 0, src_h, dst->data, dst->linesize);
  sws_freeContext(sws);
  return rows > 0;
}

AVFrame* new_frame(AVPixelFormat format, int width, int height) {
  AVFrame* f = av_frame_alloc();
  if (!f) return nullptr;
  f->format = format;
  f->width = width;
  f->height = height;
  // av_frame_free also sets the pointer to null, so a frame without buffers is returned as
  // nullptr.
  if (av_frame_get_buffer(f, 0) < 0) av_frame_free(&f);
  return f;
}

// A picture as JPEG bytes (empty on failure), through libavcodec's MJPEG
// encoder after libswscale made it full-range 4:2:0 of even size.
std::vector<uint8_t> encode_jpeg(const uint8_t* const src[], const int src_stride[],
                                 AVPixelFormat from, int width, int height, bool full_range) {
  std::vector<uint8_t> out;
  // 4:2:0 has one chroma sample per 2x2 pixels, hence even sides: 321x241 becomes 320x240, and a
  // side of 1 becomes 2.
  const int w = std::max(2, width & ~1), h = std::max(2, height & ~1);
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  AVCodecContext* enc = codec ? avcodec_alloc_context3(codec) : nullptr;
  AVFrame* yuv = new_frame(AV_PIX_FMT_YUV420P, w, h);
  AVPacket* pkt = av_packet_alloc();
  if (enc && yuv && pkt && convert(src, src_stride, from, width, height, full_range, yuv, true)) {
    enc->width = w;
    enc->height = h;
    enc->pix_fmt = AV_PIX_FMT_YUV420P;
    enc->color_range = AVCOL_RANGE_JPEG;
    enc->time_base = {1, 25};
    enc->flags |= AV_CODEC_FLAG_QSCALE;
    // With the QSCALE flag the encoder works at a fixed quality, given in lambda units, which is
    // why the constant is multiplied. The frame carries the same value.
    enc->global_quality = FF_QP2LAMBDA * kJpegQuality;
    yuv->quality = enc->global_quality;
    yuv->pts = 0;
    // The null frame ends the input, so the encoder hands out its one packet without waiting for
    // more.
    if (avcodec_open2(enc, codec, nullptr) == 0 && avcodec_send_frame(enc, yuv) == 0 &&
        avcodec_send_frame(enc, nullptr) == 0 && avcodec_receive_packet(enc, pkt) == 0)
      out.assign(pkt->data, pkt->data + pkt->size);
  }
  // These accept null pointers, so each way through the function ends here, whatever could not be
  // allocated.
  av_packet_free(&pkt);
  av_frame_free(&yuv);
  avcodec_free_context(&enc);
  return out;
}

// Digits, ':' and '.' in a 3x5 pixel font (rows top to bottom, 3 bits each,
// the high bit left), for the times under the sheet's tiles.
constexpr uint16_t kGlyphs[12][5] = {
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7},
    {0, 2, 0, 2, 0}, {0, 0, 0, 0, 2}};

// Draws white text with its top left corner at x, y, doubling each font pixel. A character takes 8
// pixels across, three columns and a gap at scale 2, and is 10 high. Characters without a glyph
// leave a blank of the same width.
void draw_text(std::vector<uint8_t>& rgb, int stride_px, int x, int y, const std::string& text) {
  constexpr int kScale = 2;
  for (char ch : text) {
    const int g = ch >= '0' && ch <= '9' ? ch - '0' : ch == ':' ? 10 : ch == '.' ? 11 : -1;
    if (g >= 0)
      for (int row = 0; row < 5; ++row)
        for (int col = 0; col < 3; ++col)
          if (kGlyphs[g][row] & (4 >> col))
            for (int dy = 0; dy < kScale; ++dy)
              for (int dx = 0; dx < kScale; ++dx) {
                // Byte offset of the pixel in packed RGB; a pixel past the end of the buffer is
                // dropped.
                const size_t at = (static_cast<size_t>(y + row * kScale + dy) * stride_px +
                                   x + col * kScale + dx) * 3;
                if (at + 2 < rgb.size()) rgb[at] = rgb[at + 1] = rgb[at + 2] = 255;
              }
    x += 4 * kScale;
  }
}

// "m:ss.s" of a time in ticks.
std::string clock_text(int64_t ticks, uint32_t per_second) {
  // Cut off to whole tenths, not rounded: 61250 ticks at 1000 per second are 612 tenths, shown as
  // 1:01.2.
  const int64_t tenths = ticks * 10 / per_second;
  return fmt::format("{}:{:02}.{}", tenths / 600, tenths / 10 % 60, tenths % 10);
}

}  // namespace

// Decoding state of one channel, which owns its libav objects. `decided` means the codec was
// looked for, `open` that the decoder runs, and `failed` that the channel is given up for good.
// `origin` is the stamp of the first packet decoded, and `next` the earliest time at which another
// picture is due.
struct FramePictures::Channel {
  VideoCodec codec = VideoCodec::kNone;
  bool decided = false, seen = false, open = false, failed = false;
  int64_t origin = 0, next = 0;
  PacketClock clock;
  AVCodecContext* dec = nullptr;
  AVPacket* pkt = nullptr;
  AVFrame* frame = nullptr;
  explicit Channel(const PictureOptions& o) : clock(o.ticks_per_second, o.frame_rate) {}
  ~Channel() {
    avcodec_free_context(&dec);
    av_packet_free(&pkt);
    av_frame_free(&frame);
  }
};

FramePictures::FramePictures(OutputFolder& folder, std::string base_name, PictureOptions options)
    : folder_(folder), base_(std::move(base_name)), options_(options) {
  // Both values are divisors later on. An interval of one tick takes every frame with a time of
  // its own.
  if (options_.every_ticks <= 0) options_.every_ticks = 1;
  if (options_.ticks_per_second == 0) options_.ticks_per_second = kDefaultStampTicksPerSecond;
  quiet();
}

// Defaulted here because the unique_ptrs to Channel need the complete type, which only this file
// defines.
FramePictures::~FramePictures() = default;

ByteSink* FramePictures::begin(const ExportedStream& stream) {
  // No native stream is written; a video stream of neither codec is only
  // named at the end.
  if (!stream.records && stream.codec == VideoCodec::kNone) not_video_.push_back(stream.channel);
  return nullptr;
}

// Packets are passed over until one can start the decoder; from then on each is decoded at once. A
// channel that failed ignores the rest of its packets.
void FramePictures::video(uint8_t channel, uint32_t stamp, const uint8_t* payload,
                          uint32_t size) {
  std::unique_ptr<Channel>& slot = channels_[channel];
  if (!slot) slot = std::make_unique<Channel>(options_);
  Channel& c = *slot;
  if (c.failed) return;
  if (!c.decided) {
    // The codec is judged by the channel's first packet alone and then kept.
    c.decided = true;
    c.codec = detect_codec(payload, size);
  }
  const bool key = is_keyframe(c.codec, payload, size);
  // Taken before `seen` is set, or no packet would count as the first.
  const bool first = !c.seen;
  c.seen = true;
  if (!c.open) {
    // Decoding starts where the MP4's track would: a keyframe with its
    // parameter sets, or a first picture that carries them.
    if (!(key || first) || parameter_sets(c.codec, payload, size).empty()) return;
    const AVCodec* codec = avcodec_find_decoder(decoder_id(c.codec));
    c.dec = codec ? avcodec_alloc_context3(codec) : nullptr;
    c.pkt = av_packet_alloc();
    c.frame = av_frame_alloc();
    if (!c.dec || !c.pkt || !c.frame) {
      c.failed = true;
      return;
    }
    // A single thread rules out frame threading, which would hold pictures back by several
    // packets.
    c.dec->thread_count = 1;
    // Tells the decoder that packet times count in ticks.
    c.dec->pkt_timebase = {1, static_cast<int>(options_.ticks_per_second)};
    if (avcodec_open2(c.dec, codec, nullptr) != 0) {
      c.failed = true;
      problems_.push_back(fmt::format("channel {}: no decoder for its video", channel));
      return;
    }
    c.open = true;
    c.origin = stamp;
  }
  // Times count from the first decoded packet. The stamp is widened first, so an earlier stamp
  // gives a negative difference instead of wrapping.
  const int64_t time = c.clock.place(int64_t{stamp} - c.origin);
  // Decoders may read a little past the data; av_new_packet allocates that padding, which the
  // payload itself need not have.
  if (av_new_packet(c.pkt, static_cast<int>(size)) < 0) return;
  std::memcpy(c.pkt->data, payload, size);
  c.pkt->pts = c.pkt->dts = time;
  if (key) c.pkt->flags |= AV_PKT_FLAG_KEY;
  // A picture the decoder refuses (damaged on the card) is left out; the
  // next ones are still tried.
  avcodec_send_packet(c.dec, c.pkt);
  av_packet_unref(c.pkt);
  // Taking the frames out after each packet keeps the decoder ready to accept the next one.
  decoded(c, channel, nullptr);
}

// One packet may yield no frame or several, so this reads until the decoder has none left.
void FramePictures::decoded(Channel& c, uint8_t channel, ExportResult* result) {
  (void)result;
  while (avcodec_receive_frame(c.dec, c.frame) == 0) {
    const AVFrame* f = c.frame;
    const int64_t t = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
    const bool sized = f->width > 0 && f->height > 0 && f->width <= kMaxPictureSide &&
                       f->height <= kMaxPictureSide;
    // `next` starts at 0, so frames with a negative time are left out, as are those without a time
    // or with a size out of range.
    if (sized && t != AV_NOPTS_VALUE && t >= c.next) {
      // The next due time lies on a fixed grid, so late frames cause no drift: with an interval of
      // 1000, a frame at 1033 sets it to 2000, not 2033.
      c.next = (t / options_.every_ticks + 1) * options_.every_ticks;
      const auto from = static_cast<AVPixelFormat>(f->format);
      const bool full = f->color_range == AVCOL_RANGE_JPEG;
      std::vector<uint8_t> jpeg = encode_jpeg(f->data, f->linesize, from, f->width, f->height, full);
      // Milliseconds whatever the tick rate; padded to seven digits, so that names sort by time,
      // as in 0001033ms.
      const int64_t ms = t * 1000 / options_.ticks_per_second;
      const std::string name = fmt::format("{}_ch{}_{:07}ms.jpg", base_, channel, ms);
      if (jpeg.empty())
        problems_.push_back(fmt::format("{}: the frame could not be made a JPEG", folder_.shown(name)));
      else if (write_jpeg(name, jpeg))
        pictures_.push_back({channel, t, folder_.shown(name), name});
      // The tile is made from the decoded frame, so the sheet shows it even when its own JPEG was
      // skipped or failed.
      if (options_.sheet) {
        Tile tile{channel, t, kSheetTileWidth,
                  std::max(2, (kSheetTileWidth * f->height / f->width) & ~1), {}};
        AVFrame* rgb = new_frame(AV_PIX_FMT_RGB24, tile.width, tile.height);
        if (rgb && convert(f->data, f->linesize, from, f->width, f->height, full, rgb, true)) {
          tile.rgb.resize(static_cast<size_t>(tile.width) * tile.height * 3);
          // Copied row by row because libav may pad its rows, while a tile is packed tightly.
          for (int y = 0; y < tile.height; ++y)
            std::memcpy(tile.rgb.data() + static_cast<size_t>(y) * tile.width * 3,
                        rgb->data[0] + static_cast<size_t>(y) * rgb->linesize[0],
                        static_cast<size_t>(tile.width) * 3);
          tiles_.push_back(std::move(tile));
        }
        av_frame_free(&rgb);
      }
    }
    av_frame_unref(c.frame);
  }
}

bool FramePictures::write_jpeg(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::unique_ptr<OutputFile> file = folder_.create(name);
  // A skipped file is no problem to report; the picture is just not listed.
  if (!file) return false;  // exists and is skipped
  file->write(bytes.data(), bytes.size());
  return file->commit();
}

void FramePictures::finish(ExportResult& result) {
  for (auto& [channel, c] : channels_) {
    if (c->open) {
      // A null packet starts draining: the decoder gives out the frames it still holds and accepts
      // no packets afterwards.
      avcodec_send_packet(c->dec, nullptr);
      decoded(*c, channel, &result);
    } else if (!c->failed) {
      // Channels that failed do not get this note, since their packets were not passed over for
      // want of parameter sets.
      result.notes.push_back(
          fmt::format("channel {}: no picture with its parameter sets; nothing to decode", channel));
    }
  }
  for (uint8_t channel : not_video_)
    result.notes.push_back(
        fmt::format("channel {}: not H.264 or H.265; no pictures are made of it", channel));
  // Copied only after the draining above, which can add problems of its own.
  for (const std::string& p : problems_) result.failures.push_back(p);
  if (!options_.sheet || tiles_.empty()) return;

  // Rows of up to kSheetColumns tiles, a new row for each channel.
  std::stable_sort(tiles_.begin(), tiles_.end(),
                   [](const Tile& a, const Tile& b) { return a.channel < b.channel; });
  // The stable sort keeps each channel's tiles in the order they were decoded. With a limit of 4
  // columns, 5 tiles of one channel and 2 of the next would take rows of 4, 1 and 2.
  int columns = 0, rows = 0, cell_h = 0, in_row = 0;
  std::vector<std::pair<int, int>> places;  // column, row of each tile
  for (size_t i = 0; i < tiles_.size(); ++i) {
    if (i == 0 || tiles_[i].channel != tiles_[i - 1].channel || in_row == kSheetColumns) {
      ++rows;
      in_row = 0;
    }
    places.emplace_back(in_row++, rows - 1);
    columns = std::max(columns, in_row);
    // All rows share the height of the tallest tile plus its label, so shorter tiles leave black
    // space below.
    cell_h = std::max(cell_h, tiles_[i].height + kSheetLabelHeight);
  }
  // Only as wide as the fullest row, so a few tiles do not leave empty columns.
  const int width = columns * kSheetTileWidth, height = rows * cell_h;
  std::vector<uint8_t> canvas(static_cast<size_t>(width) * height * 3, 0);
  for (size_t i = 0; i < tiles_.size(); ++i) {
    const Tile& t = tiles_[i];
    const int x0 = places[i].first * kSheetTileWidth, y0 = places[i].second * cell_h;
    for (int y = 0; y < t.height; ++y)
      std::memcpy(canvas.data() + (static_cast<size_t>(y0 + y) * width + x0) * 3,
                  t.rgb.data() + static_cast<size_t>(y) * t.width * 3,
                  static_cast<size_t>(t.width) * 3);
    // The label sits just below its own tile, not at the bottom of the cell.
    draw_text(canvas, width, x0 + 4, y0 + t.height + 3,
              fmt::format("{}", clock_text(t.ticks, options_.ticks_per_second)));
  }
  // Packed RGB is a single plane; the other entries stay empty because libswscale takes arrays of
  // four.
  const uint8_t* planes[4] = {canvas.data(), nullptr, nullptr, nullptr};
  const int strides[4] = {width * 3, 0, 0, 0};
  std::vector<uint8_t> jpeg = encode_jpeg(planes, strides, AV_PIX_FMT_RGB24, width, height, true);
  const std::string name = base_ + "_sheet.jpg";
  if (jpeg.empty()) {
    result.failures.push_back(fmt::format("{}: the sheet could not be made", folder_.shown(name)));
    return;
  }
  // The sheet's names are set only once the file is written, so they stay as they were when it is
  // skipped.
  if (write_jpeg(name, jpeg)) {
    sheet_ = folder_.shown(name);
    sheet_name_ = name;
  }
}

}  // namespace kovcard
