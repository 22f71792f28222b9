#include "tools/kovcard/mp4_mux.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
}

#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>

namespace kovcard {
namespace {

constexpr int kIoBufferBytes = 64 * 1024;

AVCodecID codec_id(VideoCodec c) {
  switch (c) {
    case VideoCodec::kH264: return AV_CODEC_ID_H264;
    case VideoCodec::kH265: return AV_CODEC_ID_HEVC;
    case VideoCodec::kNone: break;
  }
  return AV_CODEC_ID_NONE;
}

std::string av_error_text(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, buf, sizeof buf);
  return buf;
}

// FFmpeg's messages stay off the terminal: the libraries would print what
// they make of the card's bytes. Errors show up in error() instead.
void quiet_libraries() {
  // The log level is global to the process, so setting it once is enough for every parser and
  // muxer made later.
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

// An MP4 up to this size is made in memory.
constexpr size_t kInMemoryBytes = 256u << 20;

// What the AVIO callbacks write into: the buffer (faststart) or the sink
// itself (fragmented). A sink's exception cannot pass through FFmpeg's C
// frames; it is kept and thrown again once the call into FFmpeg returns.
struct Output {
  // Borrowed, not owned: the sink must outlive the muxer that writes to it.
  ByteSink* sink = nullptr;
  std::unique_ptr<SeekableBuffer> buffer;
  std::exception_ptr thrown;
};

// AVIO wants the number of bytes taken or a negative error code, so success reports the full size.
// A sink's exception is turned into EIO here, and the caller of the FFmpeg function finds the real
// one in `thrown`.
int output_write(void* opaque, uint8_t* buf, int size) {
  auto* out = static_cast<Output*>(opaque);
  if (out->buffer) return out->buffer->write(buf, static_cast<size_t>(size)) ? size : AVERROR(EIO);
  try {
    out->sink->write(buf, static_cast<size_t>(size));
    return size;
  } catch (...) {
    out->thrown = std::current_exception();
    return AVERROR(EIO);
  }
}

// Installed only for faststart, so the buffer is there. AVSEEK_SIZE asks for the length and moves
// nothing; AVSEEK_FORCE is a hint and is masked off before the check that the offset is absolute.
int64_t output_seek(void* opaque, int64_t offset, int whence) {
  auto* out = static_cast<Output*>(opaque);
  if (whence == AVSEEK_SIZE) return out->buffer->size();
  if ((whence & ~AVSEEK_FORCE) != SEEK_SET) return AVERROR(EINVAL);
  return out->buffer->seek(offset) ? offset : AVERROR(EIO);
}

// Reading back what was written, for the second pass that moves the index
// to the front.
struct ReadBack {
  // Borrowed from Output. The reader keeps a position of its own, because the index move reads at
  // one place while the muxer writes at another.
  const SeekableBuffer* buffer;
  int64_t position = 0;
};

int read_back(void* opaque, uint8_t* buf, int size) {
  auto* r = static_cast<ReadBack*>(opaque);
  int64_t n = r->buffer->read_at(r->position, buf, static_cast<size_t>(size));
  if (n < 0) return AVERROR(EIO);
  // An AVIO read callback must not return 0 at the end of the data, so nothing left to read
  // becomes AVERROR_EOF. A short read is fine and advances the position by what was read.
  if (n == 0) return AVERROR_EOF;
  r->position += n;
  return static_cast<int>(n);
}

int64_t read_back_seek(void* opaque, int64_t offset, int whence) {
  auto* r = static_cast<ReadBack*>(opaque);
  if (whence == AVSEEK_SIZE) return r->buffer->size();
  if ((whence & ~AVSEEK_FORCE) != SEEK_SET) return AVERROR(EINVAL);
  r->position = offset;
  return offset;
}

// libavformat calls this when the faststart pass reopens the output for reading. The file name is
// ignored, since the only thing to read is the buffer in Output, reached through the `opaque`
// field the constructor set. On success the new context holds both the I/O buffer and the
// ReadBack, and close_read_back frees them.
int open_read_back(AVFormatContext* s, AVIOContext** pb, const char*, int flags, AVDictionary**) {
  auto* out = static_cast<Output*>(s->opaque);
  if (!(flags & AVIO_FLAG_READ) || (flags & AVIO_FLAG_WRITE) || !out->buffer)
    return AVERROR(EPERM);  // the muxer opens nothing else
  auto* buf = static_cast<uint8_t*>(av_malloc(kIoBufferBytes));
  auto* r = new ReadBack{out->buffer.get()};
  *pb = buf ? avio_alloc_context(buf, kIoBufferBytes, 0, r, read_back, nullptr, read_back_seek)
            : nullptr;
  // Reached when either allocation failed. The context took ownership of nothing, so both pieces
  // are released here; freeing a null buffer does nothing.
  if (!*pb) {
    av_free(buf);
    delete r;
    return AVERROR(ENOMEM);
  }
  return 0;
}

int close_read_back(AVFormatContext*, AVIOContext* pb) {
  if (!pb) return 0;
  delete static_cast<ReadBack*>(pb->opaque);
  // avio_context_free leaves the I/O buffer alone, so it goes first. It is taken from the context
  // because FFmpeg may have replaced the one allocated at the start.
  av_freep(&pb->buffer);
  avio_context_free(&pb);
  return 0;
}

}  // namespace

// Width and height are written only on success, so the size Mp4Builder remembers from earlier
// parameter sets survives a failed call.
bool picture_size(VideoCodec codec, const uint8_t* p, size_t n, int* width, int* height) {
  quiet_libraries();
  AVCodecID id = codec_id(codec);
  // The 64 MiB bound also keeps the later cast of n to int in range.
  if (id == AV_CODEC_ID_NONE || n == 0 || n > (64u << 20)) return false;
  AVCodecParserContext* parser = av_parser_init(id);
  // The parser fills in a context of no codec: a decoder's would bring its
  // whole (large) state along.
  AVCodecContext* ctx = avcodec_alloc_context3(nullptr);
  bool ok = false;
  if (parser && ctx) {
    // The input is one whole picture. Without this flag the parser would look for the start of the
    // next one before it took this one as complete.
    parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
    // FFmpeg's bit readers may run past the end of their input, so the bytes are copied in front
    // of zeroed padding.
    std::vector<uint8_t> padded(n + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    std::memcpy(padded.data(), p, n);
    uint8_t* out = nullptr;
    int out_size = 0;
    av_parser_parse2(parser, ctx, &out, &out_size, padded.data(), static_cast<int>(n),
                     AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    // Both stay 0 until the parser has understood a sequence parameter set, so positive values are
    // the sign of success.
    ok = parser->width > 0 && parser->height > 0;
    if (ok) {
      *width = parser->width;
      *height = parser->height;
    }
  }
  av_parser_close(parser);
  avcodec_free_context(&ctx);
  return ok;
}

// A fragmented MP4 gives the last packet of each fragment the duration it
// was written with; the packet after it may come later than that (stamps
// step 33, 33, 34 ms), and a player would then show it a tick early. So
// each packet waits until the next of its track says how long it lasts.
struct Waiting {
  bool held = false;
  int64_t pts = 0, duration = 0;
  bool keyframe = false;
  std::vector<uint8_t> bytes;
};

struct Mp4Muxer::Impl {
  Output output;
  AVFormatContext* fc = nullptr;
  std::vector<AVRational> tick;  // per track: the unit its times are given in
  std::vector<Waiting> waiting;  // per track, fragmented only
  AVPacket* pkt = nullptr;
  bool started = false, finished = false;
};

// A constructor cannot return failure, so it leaves a message in error_ and stops. The packet is
// allocated last: whichever earlier step failed, fc or pkt is null and start() returns false.
Mp4Muxer::Mp4Muxer(ByteSink& sink, Mp4Layout layout, SeekableBuffer::ScratchMaker scratch)
    : impl_(std::make_unique<Impl>()) {
  quiet_libraries();
  int err = avformat_alloc_output_context2(&impl_->fc, nullptr, "mp4", nullptr);
  if (err < 0 || !impl_->fc) {
    error_ = "the MP4 writer could not be set up: " + av_error_text(err);
    return;
  }
  AVFormatContext* fc = impl_->fc;
  const bool faststart = layout == Mp4Layout::kFaststart;
  impl_->output.sink = &sink;
  if (faststart) impl_->output.buffer = std::make_unique<SeekableBuffer>(kInMemoryBytes, std::move(scratch));
  auto* buf = static_cast<uint8_t*>(av_malloc(kIoBufferBytes));
  fc->pb = buf ? avio_alloc_context(buf, kIoBufferBytes, 1, &impl_->output, nullptr, output_write,
                                    faststart ? output_seek : nullptr)
               : nullptr;
  if (!fc->pb) {
    av_free(buf);
    error_ = "out of memory";
    return;
  }
  // Tells libavformat that pb belongs to the caller; the destructor frees it.
  fc->flags |= AVFMT_FLAG_CUSTOM_IO;
  fc->opaque = &impl_->output;
  fc->io_open = open_read_back;
  fc->io_close2 = close_read_back;
  // The fragmented flags write an index without samples first, then a fragment at each keyframe
  // with offsets counted from that fragment. Nothing already written has to be changed, which a
  // sink without seeking needs.
  const char* flags = faststart ? "+faststart"
                                : "+frag_keyframe+empty_moov+default_base_moof";
  av_opt_set(fc->priv_data, "movflags", flags, 0);
  impl_->pkt = av_packet_alloc();
}

Mp4Muxer::~Mp4Muxer() {
  if (!impl_->fc) return;
  // The I/O context is freed without a flush. A faststart file that never reached the end of
  // finish() therefore leaves nothing in the sink.
  if (impl_->fc->pb) {
    av_freep(&impl_->fc->pb->buffer);
    avio_context_free(&impl_->fc->pb);
  }
  avformat_free_context(impl_->fc);
  av_packet_free(&impl_->pkt);
}

int Mp4Muxer::add_video(const VideoTrack& t) {
  if (!impl_->fc || impl_->started) return -1;
  AVStream* st = avformat_new_stream(impl_->fc, nullptr);
  if (!st) return -1;
  st->time_base = AVRational{1, static_cast<int>(t.ticks_per_second)};
  // Kept because writing the header may change the stream's own time base. One entry is pushed per
  // stream, so the stream index also finds the entry here.
  impl_->tick.push_back(st->time_base);
  AVCodecParameters* par = st->codecpar;
  par->codec_type = AVMEDIA_TYPE_VIDEO;
  par->codec_id = codec_id(t.codec);
  par->width = t.width;
  par->height = t.height;
  if (!t.parameter_sets.empty()) {
    // Must come from FFmpeg's allocator, since the stream owns it and avformat_free_context
    // releases it. The zeroed padding is there for readers that overrun the end.
    par->extradata = static_cast<uint8_t*>(
        av_mallocz(t.parameter_sets.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!par->extradata) return -1;
    std::memcpy(par->extradata, t.parameter_sets.data(), t.parameter_sets.size());
    par->extradata_size = static_cast<int>(t.parameter_sets.size());
  }
  if (!t.name.empty()) av_dict_set(&st->metadata, "handler_name", t.name.c_str(), 0);
  return st->index;
}

bool Mp4Muxer::start(const Mp4Tags& tags) {
  if (!impl_->fc || !impl_->pkt) return false;
  AVFormatContext* fc = impl_->fc;
  if (!tags.title.empty()) av_dict_set(&fc->metadata, "title", tags.title.c_str(), 0);
  if (!tags.comment.empty()) av_dict_set(&fc->metadata, "comment", tags.comment.c_str(), 0);
  if (!tags.creation_time.empty())
    av_dict_set(&fc->metadata, "creation_time", tags.creation_time.c_str(), 0);
  int err = avformat_write_header(fc, nullptr);
  // Checked before err, because the sink's own exception says more than the EIO it was turned
  // into.
  if (impl_->output.thrown) std::rethrow_exception(impl_->output.thrown);
  if (err < 0) {
    error_ = "the MP4 header could not be written: " + av_error_text(err);
    return false;
  }
  impl_->started = true;
  return true;
}

bool Mp4Muxer::write(int track, int64_t pts, int64_t duration, bool keyframe, const uint8_t* data,
                     size_t size) {
  if (!impl_->started || impl_->finished) return false;
  if (!impl_->output.buffer) {
    if (track < 0 || static_cast<size_t>(track) >= impl_->tick.size()) return false;
    impl_->waiting.resize(impl_->tick.size());
    Waiting& w = impl_->waiting[static_cast<size_t>(track)];
    bool ok = true;
    if (w.held) ok = write_now(track, w.pts, pts - w.pts, w.keyframe, w.bytes.data(), w.bytes.size());
    w.held = true;
    w.pts = pts;
    w.duration = duration;
    w.keyframe = keyframe;
    w.bytes.assign(data, data + size);
    return ok;
  }
  return write_now(track, pts, duration, keyframe, data, size);
}

bool Mp4Muxer::write_now(int track, int64_t pts, int64_t duration, bool keyframe,
                         const uint8_t* data, size_t size) {
  if (size > static_cast<size_t>(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) return false;
  AVPacket* pkt = impl_->pkt;
  // Written at once (the packets come interleaved from the card), so the
  // muxer needs no copy of the bytes.
  pkt->data = const_cast<uint8_t*>(data);
  pkt->size = static_cast<int>(size);
  pkt->stream_index = track;
  pkt->pts = pkt->dts = pts;
  pkt->duration = duration;
  pkt->flags = keyframe ? AV_PKT_FLAG_KEY : 0;
  // The muxer may have chosen a finer time base for the track when it wrote
  // the header.
  av_packet_rescale_ts(pkt, impl_->tick.at(static_cast<size_t>(track)),
                       impl_->fc->streams[track]->time_base);
  int err = av_write_frame(impl_->fc, pkt);
  av_packet_unref(pkt);
  if (impl_->output.thrown) std::rethrow_exception(impl_->output.thrown);
  if (err < 0) {
    error_ = "an MP4 packet could not be written: " + av_error_text(err);
    return false;
  }
  return true;
}

bool Mp4Muxer::flush() {
  if (!impl_->started || impl_->finished) return false;
  if (impl_->output.buffer) return true;
  // A null packet makes the MP4 writer close the fragment it holds.
  int err = av_write_frame(impl_->fc, nullptr);
  avio_flush(impl_->fc->pb);
  if (impl_->output.thrown) std::rethrow_exception(impl_->output.thrown);
  if (err < 0 || impl_->fc->pb->error < 0) {
    error_ = "an MP4 fragment could not be written: " + av_error_text(err < 0 ? err : impl_->fc->pb->error);
    return false;
  }
  return true;
}

bool Mp4Muxer::finish() {
  if (!impl_->started || impl_->finished) return false;
  for (size_t t = 0; t < impl_->waiting.size(); ++t) {
    Waiting& w = impl_->waiting[t];
    if (w.held && !write_now(static_cast<int>(t), w.pts, w.duration, w.keyframe, w.bytes.data(), w.bytes.size()))
      return false;
    w = Waiting();
  }
  impl_->finished = true;
  int err = av_write_trailer(impl_->fc);
  avio_flush(impl_->fc->pb);
  if (impl_->output.thrown) std::rethrow_exception(impl_->output.thrown);
  if (err < 0 || impl_->fc->pb->error < 0) {
    error_ = "the MP4 index could not be written: " + av_error_text(err < 0 ? err : impl_->fc->pb->error);
    return false;
  }
  if (impl_->output.buffer) impl_->output.buffer->copy_to(*impl_->output.sink);
  return true;
}

}  // namespace kovcard
