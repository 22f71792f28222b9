/*
 * Turns the first picture a decoder can make of an H.264 byte stream in memory into the bytes of
 * one JPEG. first_picture_jpeg() takes a frame from decode_first(), scales it into a second frame
 * of the wanted width and passes that to the MJPEG encoder. A stage that fails ends the work with
 * null or nullopt, and the owning pointers free what FFmpeg had allocated by then. No picture data
 * is kept between calls; the log level set on the first call stays in force for the whole process.
 */
#include "tools/kovcard/thumbnail.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <memory>
#include <mutex>

namespace kovcard {
namespace {

// Pictures beyond this are not a dash camera's; the decoder is not asked
// to make them.
constexpr int kMaxPictureSide = 8192;

// FFmpeg's free functions for contexts, frames and packets take the address of a pointer and null
// it, so the deleters pass the address of their own by-value parameter.
struct CodecContextFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
// av_parser_close() takes the pointer itself, unlike the three calls above.
struct ParserFree {
  void operator()(AVCodecParserContext* p) const { av_parser_close(p); }
};
using Context = std::unique_ptr<AVCodecContext, CodecContextFree>;
using Frame = std::unique_ptr<AVFrame, FrameFree>;
using Packet = std::unique_ptr<AVPacket, PacketFree>;

// The first frame of the stream, or null.
Frame decode_first(const std::vector<uint8_t>& annexb) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  if (!codec) return nullptr;
  Context ctx(avcodec_alloc_context3(codec));
  std::unique_ptr<AVCodecParserContext, ParserFree> parser(av_parser_init(AV_CODEC_ID_H264));
  Packet pkt(av_packet_alloc());
  Frame frame(av_frame_alloc());
  if (!ctx || !parser || !pkt || !frame) return nullptr;
  // With one thread the decoder does not hold frames back for frame threading, so the first
  // picture comes out after fewer packets.
  ctx->thread_count = 1;
  ctx->flags2 |= AV_CODEC_FLAG2_SHOW_ALL;  // a stream whose head is gone has no key frame
  if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return nullptr;
  // True only when a frame came out and its sides lie within 1..kMaxPictureSide; a frame outside
  // that counts as none, and the search goes on.
  auto receive = [&]() -> bool {
    if (avcodec_receive_frame(ctx.get(), frame.get()) != 0) return false;
    return frame->width > 0 && frame->height > 0 && frame->width <= kMaxPictureSide &&
           frame->height <= kMaxPictureSide;
  };
  const uint8_t* data = annexb.data();
  int left = static_cast<int>(annexb.size());
  // The parser cuts the byte stream into packets. It may take bytes and give no packet yet (size
  // 0), and a packet the decoder refuses is passed over, so damaged units at the start do not end
  // the search.
  while (left > 0) {
    const int used = av_parser_parse2(parser.get(), ctx.get(), &pkt->data, &pkt->size, data, left,
                                      AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    if (used < 0) return nullptr;
    data += used;
    left -= used;
    if (pkt->size > 0 && avcodec_send_packet(ctx.get(), pkt.get()) == 0 && receive()) return frame;
  }
  // The parser's last unit, then whatever the decoder still holds.
  av_parser_parse2(parser.get(), ctx.get(), &pkt->data, &pkt->size, nullptr, 0, AV_NOPTS_VALUE,
                   AV_NOPTS_VALUE, 0);
  if (pkt->size > 0 && avcodec_send_packet(ctx.get(), pkt.get()) == 0 && receive()) return frame;
  // A null packet switches the decoder to draining: frames it held back for reordering come out,
  // and no further packet may be sent.
  avcodec_send_packet(ctx.get(), nullptr);
  // The conditional expression would otherwise try to copy the unique_ptr; the plain returns above
  // move it implicitly.
  return receive() ? std::move(frame) : nullptr;
}

}  // namespace

std::optional<std::string> first_picture_jpeg(const std::vector<uint8_t>& annexb, int width) {
  if (annexb.empty() || width <= 0) return std::nullopt;
  // What goes wrong is told by the result; the libraries' own messages
  // (about damaged card data, deprecated formats) would only clutter stderr.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
  Frame in = decode_first(annexb);
  if (!in) return std::nullopt;
  // Keeps the aspect ratio, with the product in 64 bits. 1920x1080 at width 330 gives 185, and
  // clearing the low bit makes it 184: 4:2:0 chroma has half the lines. A very flat picture still
  // gets 2 lines.
  int height = static_cast<int>(int64_t{in->height} * width / in->width);
  height = std::max(2, height & ~1);

  Frame out(av_frame_alloc());
  if (!out) return std::nullopt;
  out->format = AV_PIX_FMT_YUVJ420P;
  out->width = width;
  out->height = height;
  // Allocates from the format, width and height, so these must be set first.
  if (av_frame_get_buffer(out.get(), 0) < 0) return std::nullopt;
  SwsContext* sws = sws_getContext(in->width, in->height, static_cast<AVPixelFormat>(in->format), width,
                                   height, AV_PIX_FMT_YUVJ420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!sws) return std::nullopt;
  sws_scale(sws, in->data, in->linesize, 0, in->height, out->data, out->linesize);
  sws_freeContext(sws);

  const AVCodec* jpeg = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  if (!jpeg) return std::nullopt;
  Context enc(avcodec_alloc_context3(jpeg));
  Packet pkt(av_packet_alloc());
  if (!enc || !pkt) return std::nullopt;
  enc->width = width;
  enc->height = height;
  enc->pix_fmt = AV_PIX_FMT_YUVJ420P;
  // The encoder does not open without a time base; for a single picture its value has no effect on
  // the image.
  enc->time_base = AVRational{1, 25};
  if (avcodec_open2(enc.get(), jpeg, nullptr) < 0) return std::nullopt;
  if (avcodec_send_frame(enc.get(), out.get()) < 0) return std::nullopt;
  if (avcodec_receive_packet(enc.get(), pkt.get()) < 0) return std::nullopt;
  // Copies the bytes out, since the packet is freed on return.
  return std::string(reinterpret_cast<const char*>(pkt->data), static_cast<size_t>(pkt->size));
}

}  // namespace kovcard
