#include "tools/kovcard/web/server.h"

#include <httplib.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/core.h>

#include "tools/kovcard/errors.h"
#include "tools/kovcard/export_recording.h"
#include "tools/kovcard/lookup.h"
#include "tools/kovcard/json_text.h"
#include "tools/kovcard/web/access.h"
#include "tools/kovcard/web/assets.h"
#include "tools/kovcard/web/card_view.h"
#include "tools/kovcard/web/media.h"
#include "tools/kovcard/web/play_stream.h"

namespace kovcard::web {
namespace {

using httplib::Request;
using httplib::Response;
using nlohmann::json;
using HandlerResponse = httplib::Server::HandlerResponse;

// Recordings whose MP4s and frame tables are kept (the one playing and the
// one before, so that going back and forth does not read the card again).
constexpr size_t kCachedRecordings = 2;
// Bytes handed to the socket at a time when serving an MP4.
constexpr size_t kSendBytes = 1 << 20;
constexpr time_t kKeepAliveSeconds = 5;
// The system's send buffer of each connection (it doubles what is asked).
// Fixed, so that a stream runs ahead of a player that stops reading by this
// much and no more: left to itself the buffer grows to megabytes, and the
// card would be read that far ahead of what the player has taken.
constexpr int kSocketSendBytes = 64 * 1024;
// Width of the list's thumbnails, in pixels.
constexpr int kThumbnailWidth = 160;

// Headers on every answer: nothing from another origin, no inline script,
// no guessing of content types, the URL's token never sent on as referrer.
const httplib::Headers kDefaultHeaders = {
    {"Content-Security-Policy",
     "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
     "media-src 'self' blob:; connect-src 'self'; base-uri 'none'; form-action 'none'; "
     "frame-ancestors 'none'"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
    {"X-Frame-Options", "DENY"},
    {"Cache-Control", "no-store"},
};

// Returns nothing, so a handler can write `return text(...)` to answer and leave in one statement.
// The body is never empty because of the added newline, which is how the error handler recognises
// an answer that already has its message.
void text(Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_content(body + "\n", "text/plain; charset=utf-8");
}

// True when the request asks for ranges and none of them lies within
// `size` bytes (the answer is then 416).
bool ranges_unsatisfiable(const Request& req, size_t size) {
  // A request without a Range header gets the whole file, whatever its size.
  if (req.ranges.empty()) return false;
  for (const auto& [first, last] : req.ranges) {
    // The library gives a suffix range such as the last 500 bytes as first = -1, last = 500; it
    // fits any file that is not empty. Otherwise only the start counts: with size 1000, a range
    // from 999 fits even if its end lies beyond the file, while one from 1000 does not. One
    // fitting range is enough to avoid the 416.
    if (first < 0 ? last > 0 && size > 0 : static_cast<size_t>(first) < size) return false;
  }
  return true;
}

// Named with its charset, JSON is sent as it is: the HTTP library would
// compress plain "application/json" with brotli at its highest quality,
// which takes seconds for the listing of a card with thousands of
// recordings, far longer than sending it uncompressed.
void send_json(Response& res, const json& j) {
  res.set_content(json_text(j, -1), "application/json; charset=utf-8");
}

// The name is put between the quotes without escaping, so it must contain no quote or line break.
// Callers pass the names export gave its files, or the manifest name built from the same base.
void attachment(Response& res, const std::string& safe_name) {
  res.set_header("Content-Disposition", fmt::format("attachment; filename=\"{}\"", safe_name));
}

// The card's sectors for the readers of recordings (frame tables, exports,
// streams), which take turns at the card read by read, so that a stream
// starting to play does not wait for a whole export; counted, so that
// /api/reads can say how much of the card the server has read.
struct SharedCard {
  kov::SectorSource inner;
  std::mutex* mutex = nullptr;
  std::atomic<uint64_t> sectors = 0;

  static uint32_t read(void* context, uint64_t first, void* buffer, uint32_t count) {
    auto* c = static_cast<SharedCard*>(context);
    std::lock_guard lock(*c->mutex);
    const uint32_t got = kov::read_sectors(c->inner, first, buffer, count);
    c->sectors += got / kov::kSourceSectorBytes;
    return got;
  }
  static uint64_t data_below(void* context, uint64_t sector) {
    auto* c = static_cast<SharedCard*>(context);
    std::lock_guard lock(*c->mutex);
    return kov::data_at_or_below(c->inner, sector);
  }
  static uint64_t data_above(void* context, uint64_t sector) {
    auto* c = static_cast<SharedCard*>(context);
    std::lock_guard lock(*c->mutex);
    return kov::data_at_or_above(c->inner, sector);
  }
  kov::SectorSource source() {
    return {this, &SharedCard::read, inner.data_below ? &SharedCard::data_below : nullptr,
            inner.data_above ? &SharedCard::data_above : nullptr};
  }
};

}  // namespace

struct ViewerServer::Impl {
  CardSession& session;
  CardView view;
  ServeOptions options;
  std::string token;
  std::string cookie;
  std::vector<std::string> hosts;
  int port = 0;
  httplib::Server http;
  std::atomic<bool> finished = false;  // run() has returned

  // Everything that touches the card or the library goes through this,
  // for one read (SharedCard) or one answer.
  std::mutex card_mutex;
  SharedCard card;
  // One export at a time, one frame table at a time (each is made once and
  // kept); taken before card_mutex, never while holding it.
  std::mutex media_mutex, frames_mutex;
  std::deque<std::pair<RecordingRef, std::shared_ptr<const RecordingMedia>>> media_cache;
  std::deque<std::pair<RecordingRef, std::shared_ptr<const FrameTable>>> frames_cache;
  // Every thumbnail asked for (a few kB each; nullopt: none could be made).
  std::map<RecordingRef, std::optional<std::string>> thumbnails;

  Impl(CardSession& s, const ServeOptions& o)
      : session(s), view(s, o.deep), options(o), token(make_token()) {
    card.inner = s.source();
    card.mutex = &card_mutex;
  }

  // Runs before routing: Handled means the response is complete and no route is called, Unhandled
  // lets the request go on to its route.
  HandlerResponse admit(const Request& req, Response& res);
  void add_routes();

  // The recording the URL's first two captures name, or null (404 set).
  // The listing is made once and kept: what this points to stays.
  const ShownRecording* recording_of(const Request& req, Response& res);
  // Made (reading the card through `card`) or taken from the cache; called
  // without card_mutex.
  std::shared_ptr<const RecordingMedia> media(const ShownRecording& r);
  std::shared_ptr<const FrameTable> frames(const ShownRecording& r);
  ParameterSetLender lender(const ShownRecording& r);
  json media_json(const RecordingRef& ref, const RecordingMedia& m);
  json frames_json(const RecordingRef& ref, const FrameTable& t);
  void play(const Request& req, Response& res);
};

HandlerResponse ViewerServer::Impl::admit(const Request& req, Response& res) {
  if (req.method != "GET" && req.method != "HEAD") {
    res.set_header("Allow", "GET, HEAD");
    text(res, 405, "This server only shows the card; it changes nothing.");
    return HandlerResponse::Handled;
  }
  if (!host_allowed(req.get_header_value("Host"), hosts)) {
    text(res, 403, "This server answers only requests addressed to itself.");
    return HandlerResponse::Handled;
  }
  // A token in the URL decides alone: a wrong one is refused even when the browser also sends a
  // valid cookie.
  if (req.has_param("token")) {
    if (!same_token(req.get_param_value("token"), token)) {
      text(res, 403, "Wrong access token: open the address kovcard serve printed.");
      return HandlerResponse::Handled;
    }
    res.set_header("Set-Cookie", fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict", cookie, token));
    if (req.path == "/") {
      // Take the token out of the address bar and the history.
      res.status = 303;
      res.set_header("Location", "/");
      return HandlerResponse::Handled;
    }
    // Other paths are answered directly, with the cookie set on the same response, so a single
    // request for a file with the token in its URL works without a redirect.
    return HandlerResponse::Unhandled;
  }
  std::optional<std::string> c = cookie_value(req.get_header_value("Cookie"), cookie);
  if (c && same_token(*c, token)) return HandlerResponse::Unhandled;
  text(res, 403, "No access token: open the address kovcard serve printed.");
  return HandlerResponse::Handled;
}


const ShownRecording* ViewerServer::Impl::recording_of(const Request& req, Response& res) {
  std::optional<RecordingRef> ref = parse_recording_ref(req.matches[1], req.matches[2]);
  const ShownRecording* r = nullptr;
  if (ref) {
    std::lock_guard lock(card_mutex);
    r = view.recording(*ref);
  }
  if (!r) text(res, 404, "No such recording.");
  return r;
}

// The lender export uses, reading the other recordings under the card's
// lock.
ParameterSetLender ViewerServer::Impl::lender(const ShownRecording& r) {
  return [this, inner = listing_lender(session, r.row)](uint8_t channel) {
    std::lock_guard lock(card_mutex);
    return inner(channel);
  };
}

template <typename T>
std::shared_ptr<const T> cached(std::deque<std::pair<RecordingRef, std::shared_ptr<const T>>>& cache,
                                const RecordingRef& ref, const std::function<std::shared_ptr<const T>()>& make) {
  for (auto& [r, m] : cache)
    if (r.type == ref.type && r.position == ref.position) return m;
  auto m = make();
  cache.emplace_back(ref, m);
  while (cache.size() > kCachedRecordings) cache.pop_front();
  return m;
}

std::shared_ptr<const RecordingMedia> ViewerServer::Impl::media(const ShownRecording& r) {
  std::lock_guard lock(media_mutex);
  return cached<RecordingMedia>(media_cache, r.ref, [&] {
    return make_media(session, r.row, card.source(), lender(r));
  });
}

std::shared_ptr<const FrameTable> ViewerServer::Impl::frames(const ShownRecording& r) {
  std::lock_guard lock(frames_mutex);
  return cached<FrameTable>(frames_cache, r.ref, [&] {
    kov::SectorRange ring;
    {
      std::lock_guard card_lock(card_mutex);
      ring = ring_of(session, r.row.type);
    }
    return make_frames(card.source(), ring, r.row);
  });
}

json ViewerServer::Impl::media_json(const RecordingRef& ref, const RecordingMedia& m) {
  json channels = json::array();
  for (const ChannelMedia& c : m.channels)
    channels.push_back({{"channel", c.channel},
                        {"mp4", !c.mp4 ? json(nullptr)
                                              : json(fmt::format("/api/rec/{}/ch{}.mp4", ref_text(ref), c.channel))},
                        {"mp4_name", c.mp4_name},
                        {"mp4_bytes", c.mp4 ? c.mp4->size() : 0},
                        {"mp4_sha256", c.mp4_sha256}});
  json streams = json::array();
  for (const StreamRow& s : m.streams)
    streams.push_back({{"channel", s.channel},
                       {"kind", s.kind},
                       {"h264", s.h264},
                       {"bytes", s.bytes},
                       {"packets", s.packets},
                       {"file_name", s.file_name},
                       {"sha256", s.sha256},
                       {"url", fmt::format("/api/rec/{}/stream/{}/{}", ref_text(ref), s.channel, s.kind)}});
  return {{"id", ref_text(ref)},
          {"channels", channels},
          {"streams", streams},
          {"verdict", verdict_view(m.verdict, false)},
          {"manifest", {{"json", fmt::format("/api/rec/{}/manifest.json", ref_text(ref))},
                        {"dfxml", fmt::format("/api/rec/{}/manifest.dfxml", ref_text(ref))},
                        {"name", m.manifest_name}}},
          {"problems", m.problems}};
}

json ViewerServer::Impl::frames_json(const RecordingRef& ref, const FrameTable& t) {
  json channels = json::array();
  for (const ChannelFrames& c : t.channels) {
    json frames = json::array();
    for (const FrameRow& f : c.frames)
      frames.push_back({static_cast<double>(f.ticks) / kDefaultStampTicksPerSecond, f.stamp,
                        f.block_sector, f.offset, f.size, f.key ? 1 : 0, f.opens ? 1 : 0});
    channels.push_back({{"channel", c.channel},
                        {"play", fmt::format("/api/rec/{}/play{}.mp4", ref_text(ref), c.channel)},
                        {"frames", frames}});
  }
  return {{"id", ref_text(ref)},
          {"frame_fields", {"time", "stamp", "block_sector", "offset", "size", "key", "opens"}},
          {"channels", channels}};
}

// The player's MP4 of a channel, made while the card is read and sent as
// it comes (chunked): the whole channel, or with ?from=N from frame N of
// its frame table on, that frame at time 0 (the page seeks so).
void ViewerServer::Impl::play(const Request& req, Response& res) {
  const ShownRecording* r = recording_of(req, res);
  if (!r) return;
  const auto channel = static_cast<uint8_t>(std::stoi(req.matches[3]));
  if (!camera_stream(channel, 1)) return text(res, 404, "No such channel.");
  kov::SectorRange ring;
  {
    std::lock_guard lock(card_mutex);
    ring = ring_of(session, r->row.type);
  }
  std::shared_ptr<PlayStream> stream;
  if (req.has_param("from")) {
    const std::string from = req.get_param_value("from");
    std::shared_ptr<const FrameTable> table = frames(*r);
    const ChannelFrames* c = table->channel(channel);
    const bool digits = !from.empty() && from.size() <= 9 &&
                        from.find_first_not_of("0123456789") == std::string::npos;
    const size_t at = digits ? std::stoul(from) : 0;
    if (!c || !digits || at >= c->frames.size() || !c->frames[at].opens)
      return text(res, 404, "No frame of that channel the stream can start at.");
    stream = std::make_shared<PlayStream>(card.source(), ring, r->row,
                                          std::shared_ptr<const ChannelFrames>(table, c), at);
  } else {
    stream = std::make_shared<PlayStream>(card.source(), ring, r->row, channel, lender(*r));
  }
  // The whole stream whatever range is asked for: its length is not known
  // before it is made (a player seeks with ?from= instead).
  res.status = 200;
  res.set_chunked_content_provider("video/mp4", [stream](size_t, httplib::DataSink& sink) {
    std::string chunk;
    bool more = false;
    try {
      more = stream->next(chunk);
    } catch (const std::exception&) {
      return false;  // the stream breaks off
    }
    if (!chunk.empty() && !sink.write(chunk.data(), chunk.size())) return false;
    if (!more) sink.done();
    return true;
  });
}

void ViewerServer::Impl::add_routes() {
  http.Get("/", [](const Request&, Response& res) {
    const EmbeddedAsset* a = find_asset("/index.html");
    res.set_content(reinterpret_cast<const char*>(a->data), a->size, asset_content_type(a->path));
  });
  http.Get(R"(/[a-z]+\.(js|css))", [](const Request& req, Response& res) {
    const EmbeddedAsset* a = find_asset(req.path);
    if (!a) return text(res, 404, "Not found.");
    res.set_content(reinterpret_cast<const char*>(a->data), a->size, asset_content_type(a->path));
  });
  http.Get("/api/card", [this](const Request&, Response& res) {
    std::lock_guard lock(card_mutex);
    send_json(res, view.card_json());
  });
  http.Get("/api/recordings", [this](const Request&, Response& res) {
    std::lock_guard lock(card_mutex);
    send_json(res, view.recordings_json());
  });
  http.Get("/api/timeline", [this](const Request&, Response& res) {
    std::lock_guard lock(card_mutex);
    send_json(res, view.timeline_json());
  });
  http.Get("/api/reads", [this](const Request&, Response& res) {
    send_json(res, {{"sectors", card.sectors.load()}});
  });
  http.Get(R"(/api/rec/([A-Z])/(\d{1,10})/media)", [this](const Request& req, Response& res) {
    const ShownRecording* r = recording_of(req, res);
    if (!r) return;
    send_json(res, media_json(r->ref, *media(*r)));
  });
  http.Get(R"(/api/rec/([A-Z])/(\d{1,10})/frames)", [this](const Request& req, Response& res) {
    const ShownRecording* r = recording_of(req, res);
    if (!r) return;
    send_json(res, frames_json(r->ref, *frames(*r)));
  });
  http.Get(R"(/api/rec/([A-Z])/(\d{1,10})/play(\d)\.mp4)",
           [this](const Request& req, Response& res) { play(req, res); });
  http.Get(R"(/api/rec/([A-Z])/(\d{1,10})/ch(\d)\.mp4)", [this](const Request& req, Response& res) {
    const ShownRecording* r = recording_of(req, res);
    if (!r) return;
    std::shared_ptr<const RecordingMedia> m = media(*r);
    const int channel = std::stoi(req.matches[3]);
    for (const ChannelMedia& c : m->channels) {
      if (c.channel != channel || !c.mp4) continue;
      const uint64_t size = c.mp4->size();
      if (ranges_unsatisfiable(req, size)) {
        res.set_header("Content-Range", fmt::format("bytes */{}", size));
        return text(res, 416, "Range not satisfiable.");
      }
      res.set_header("Accept-Ranges", "bytes");
      if (req.has_param("download")) attachment(res, c.mp4_name);
      // Served from export's file, range by range as the player asks.
      res.set_content_provider(size, "video/mp4",
                               [file = c.mp4](size_t offset, size_t length, httplib::DataSink& sink) {
                                 std::string chunk;
                                 if (!file->read(offset, std::min(length, kSendBytes), chunk)) return false;
                                 return sink.write(chunk.data(), chunk.size());
                               });
      return;
    }
    text(res, 404, "No MP4 of that channel.");
  });
  http.Get(R"(/api/rec/([A-Z])/(\d{1,10})/thumb\.jpg)", [this](const Request& req, Response& res) {
    const ShownRecording* r = recording_of(req, res);
    if (!r) return;
    std::lock_guard lock(card_mutex);
    auto it = thumbnails.find(r->ref);
    if (it == thumbnails.end())
      it = thumbnails.emplace(r->ref, make_thumbnail(session, r->row, kThumbnailWidth)).first;
    if (!it->second) return text(res, 404, "No picture of this recording.");
    res.set_content(*it->second, "image/jpeg");
  });
  // The manifest export writes beside the recording's outputs.
  http.Get(R"(/api/rec/([A-Z])/(\d{1,10})/manifest\.(json|dfxml))", [this](const Request& req, Response& res) {
    const ShownRecording* r = recording_of(req, res);
    if (!r) return;
    std::shared_ptr<const RecordingMedia> m = media(*r);
    const bool xml = req.matches[3] == "dfxml";
    attachment(res, m->manifest_name + (xml ? ".dfxml" : ".json"));
    res.set_content(xml ? m->manifest_dfxml : m->manifest_json, xml ? "application/xml" : "application/json");
  });
  http.Get(R"(/api/rec/([A-Z])/(\d{1,10})/stream/(\d)/(\d))", [this](const Request& req, Response& res) {
    const ShownRecording* r = recording_of(req, res);
    if (!r) return;
    const auto channel = static_cast<uint8_t>(std::stoi(req.matches[3]));
    const auto kind = static_cast<uint8_t>(std::stoi(req.matches[4]));
    std::shared_ptr<const RecordingMedia> m = media(*r);
    const StreamRow* stream = nullptr;
    for (const StreamRow& s : m->streams)
      if (s.channel == channel && s.kind == kind && s.file) stream = &s;
    if (!stream) return text(res, 404, "No stream of that channel and kind.");
    attachment(res, stream->file_name);
    // Export's file, from its start to its end, whatever range is asked
    // for; the card is not read again.
    res.set_chunked_content_provider("application/octet-stream",
                                     [file = stream->file](size_t offset, httplib::DataSink& sink) {
                                       const uint64_t left = file->size() - std::min<uint64_t>(offset, file->size());
                                       std::string chunk;
                                       if (left && !file->read(offset, std::min<uint64_t>(left, kSendBytes), chunk))
                                         return false;  // the download breaks off
                                       if (!chunk.empty() && !sink.write(chunk.data(), chunk.size()))
                                         return false;
                                       if (left <= chunk.size()) sink.done();
                                       return true;
                                     });
  });

  http.set_error_handler([](const Request&, Response& res) {
    if (res.body.empty()) text(res, res.status, res.status == 404 ? "Not found." : "Refused.");
  });
  http.set_exception_handler([](const Request&, Response& res, std::exception_ptr ep) {
    std::string what = "internal error";
    try {
      std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    text(res, 500, what);
  });
}

ViewerServer::ViewerServer(CardSession& s, const ServeOptions& options)
    : impl_(std::make_unique<Impl>(s, options)) {
  Impl& m = *impl_;
  m.http.set_default_headers(kDefaultHeaders);
  // Accepted connections inherit the listening socket's buffer size.
  m.http.set_socket_options([](socket_t sock) {
    httplib::default_socket_options(sock);
    ::setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &kSocketSendBytes, sizeof kSocketSendBytes);
  });
  m.http.set_keep_alive_timeout(kKeepAliveSeconds);
  m.http.set_pre_routing_handler([&m](const Request& req, Response& res) { return m.admit(req, res); });
  m.add_routes();
  if (options.port == 0) {
    m.port = m.http.bind_to_any_port(options.bind);
  } else {
    m.port = m.http.bind_to_port(options.bind, options.port) ? options.port : -1;
  }
  if (m.port <= 0)
    throw ToolError(kExitFailure, fmt::format("cannot listen on {} port {}", options.bind, options.port));
  m.cookie = cookie_name(m.port);
  m.hosts = allowed_hosts(options.bind, m.port);
}

ViewerServer::~ViewerServer() = default;

int ViewerServer::port() const { return impl_->port; }

// The result contains the access token, so whoever has this text can open the viewer. A wildcard
// bind address is replaced by loopback before the colon test; other IPv6 addresses get brackets,
// as `::1` becomes `[::1]`.
std::string ViewerServer::url() const {
  std::string host = impl_->options.bind;
  if (host == "0.0.0.0" || host == "::" || host.empty()) host = "127.0.0.1";
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return fmt::format("http://{}:{}/?token={}", host, impl_->port, impl_->token);
}

void ViewerServer::run() {
  impl_->http.listen_after_bind();
  // Set however listening ended, so a stop() that is waiting for the server to start does not wait
  // forever when it fails to.
  impl_->finished = true;
}

// The HTTP server ignores a stop that comes before it listens (Ctrl-C
// right after the address was printed), so wait until it does, or until
// run() has returned by itself.
void ViewerServer::stop() {
  // Needs run() to have been called or to be about to start on another thread; without it neither
  // condition comes true and this loop does not end.
  while (!impl_->finished && !impl_->http.is_running())
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  impl_->http.stop();
}

}  // namespace kovcard::web
