// kovcard's MP4s read back with ffprobe: tracks, codecs, every packet's time
// against the stamp it came from, keyframe flags, metadata and length, on
// simulator cards carrying real H.264 (the demo clip) and H.265 video.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "sim/card_sim.h"
#include "tests/tools/kovcard/kovcard_run.h"
#include "tests/support/temp_dir.h"
#include "tools/kovcard/annexb.h"
#include "tools/kovcard/demo_card.h"

namespace {

using kovtest::read_bytes;
using kovtest::run_kovcard;
using kovtest::RunResult;
using nlohmann::json;

constexpr int64_t kFrameMs = 33;  // one frame at the demo's 30 frames per second

bool have_ffprobe() {
  return std::system("command -v ffprobe >/dev/null 2>&1 && command -v ffmpeg >/dev/null 2>&1") == 0;
}

// ffprobe's view of a file: streams, format, and every packet. `format`
// forces the demuxer (for raw streams).
json ffprobe(const kovtest::TempDir& dir, const std::string& file, const std::string& format = "") {
  std::string out = dir.file("probe.json");
  std::string cmd = "ffprobe -v error " + (format.empty() ? "" : "-f " + format + " ") +
                    "-show_entries packet=stream_index,pts,flags:stream=index,codec_name,time_base,"
                    "width,height:stream_tags=handler_name:format=duration,nb_streams:"
                    "format_tags=title,creation_time -of json '" + file + "' > '" + out + "'";
  if (std::system(cmd.c_str()) != 0) return json();
  return json::parse(read_bytes(out));
}

// A stream's packet times in milliseconds (exactly: pts * 1000 * num / den
// must come out whole) and keyframe flags, in file order.
struct TrackTimes {
  std::vector<int64_t> ms;
  std::vector<bool> key;
};
TrackTimes track_times(const json& probe, int stream) {
  TrackTimes t;
  std::string tb = probe["streams"][stream]["time_base"];
  int64_t num = std::stoll(tb.substr(0, tb.find('/'))), den = std::stoll(tb.substr(tb.find('/') + 1));
  for (const json& p : probe["packets"]) {
    if (p["stream_index"] != stream) continue;
    int64_t scaled = p["pts"].get<int64_t>() * 1000 * num;
    EXPECT_EQ(scaled % den, 0) << "pts " << p["pts"] << " is not a whole millisecond";
    t.ms.push_back(scaled / den);
    t.key.push_back(p["flags"].get<std::string>().find('K') != std::string::npos);
  }
  return t;
}

std::vector<bool> native_keyframes(const kovtest::TempDir& dir, const std::string& file,
                                   const std::string& format) {
  std::vector<bool> keys;
  const json probe = ffprobe(dir, file, format);
  for (const json& p : probe["packets"])
    keys.push_back(p["flags"].get<std::string>().find('K') != std::string::npos);
  return keys;
}

// What the MP4 must show for a channel: each stamp less the first, except
// where a stamp does not move forward: there one frame after the time before.
std::vector<int64_t> expected_times(const std::vector<uint32_t>& stamps) {
  std::vector<int64_t> out;
  for (uint32_t s : stamps) {
    int64_t t = int64_t{s} - int64_t{stamps.front()};
    out.push_back(out.empty() || t > out.back() ? t : out.back() + kFrameMs);
  }
  return out;
}

std::vector<uint32_t> video_stamps(const std::vector<kovsim::PacketRecipe>& packets, int channel) {
  std::vector<uint32_t> s;
  for (const auto& p : packets)
    if (p.kind == 1 && p.channel == channel) s.push_back(p.stamp);
  return s;
}

// The H.265 clip: ffmpeg's test pattern through libx265, a keyframe every
// 10 frames, made once per test run.
const std::vector<std::vector<uint8_t>>& h265_units() {
  static std::vector<std::vector<uint8_t>> units = [] {
    kovtest::TempDir dir;
    std::string clip = dir.file("clip.h265");
    std::string cmd = "ffmpeg -v error -f lavfi -i testsrc=size=192x128:rate=30 -t 2 -c:v libx265 "
                      "-x265-params keyint=10:min-keyint=10:log-level=error -pix_fmt yuv420p "
                      "-f hevc '" + clip + "'";
    if (std::system(cmd.c_str()) != 0) return std::vector<std::vector<uint8_t>>();
    std::string bytes = read_bytes(clip);
    return kovcard::split_access_units(kovcard::VideoCodec::kH265,
                                       reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }();
  return units;
}

struct Mp4Case {
  const char* what;
  std::function<std::vector<kovsim::PacketRecipe>()> packets;
  std::string name;            // the recording's name
  std::string creation_time;   // what the MP4 must say ("" : nothing)
  bool split = false;          // --split-channels
  const char* codec = "h264";
  const char* note = nullptr;  // a line kovcard must print
};
void PrintTo(const Mp4Case& c, std::ostream* os) { *os << c.what; }

std::vector<kovsim::PacketRecipe> demo(uint32_t frames) { return kovcard::demo_packets(frames, 2, true); }

class KovcardMp4 : public ::testing::TestWithParam<Mp4Case> {};

TEST_P(KovcardMp4, TracksTimesKeyframesAndTags) {
  if (!have_ffprobe()) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
  const Mp4Case& c = GetParam();
  kovtest::TempDir dir;
  std::vector<kovsim::PacketRecipe> packets = c.packets();
  ASSERT_FALSE(packets.empty());
  {
    kovsim::CardImage card(dir.file("card.img"));
    card.record(kovsim::kE, {.packets = packets, .block_data_limit = 32 * 1024, .name = c.name});
    card.flush();
  }
  std::filesystem::create_directory(dir.file("empty_path"));
  std::vector<std::string> args = {"export", "card.img", c.name, "-o", "out"};
  if (c.split) args.push_back("--split-channels");
  // No program is run: the MP4 is made with PATH empty.
  RunResult r = run_kovcard(dir.path(), args, {"PATH=" + dir.file("empty_path")});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  if (c.note) {
    EXPECT_NE(r.out.find(c.note), std::string::npos) << r.out;
  }

  const std::string ext = std::string(".") + (std::string(c.codec) == "hevc" ? "h265" : "h264");
  const std::string raw_format = std::string(c.codec) == "hevc" ? "hevc" : "h264";
  for (int channel = 0; channel < 2; ++channel) {
    std::string mp4 = dir.file("out/" + c.name + (c.split ? "_ch" + std::to_string(channel) : "") + ".mp4");
    json probe = ffprobe(dir, mp4);
    ASSERT_FALSE(probe.is_null()) << mp4;
    const int stream = c.split ? 0 : channel;
    ASSERT_EQ(probe["format"]["nb_streams"], c.split ? 1 : 2);
    const json& st = probe["streams"][stream];
    EXPECT_EQ(st["codec_name"], c.codec);
    EXPECT_EQ(st["tags"]["handler_name"], "channel " + std::to_string(channel));
    EXPECT_EQ(probe["format"]["tags"]["title"], c.name);
    if (c.creation_time.empty()) {
      EXPECT_FALSE(probe["format"]["tags"].contains("creation_time"));
    } else {
      EXPECT_EQ(probe["format"]["tags"]["creation_time"], c.creation_time);
    }

    TrackTimes got = track_times(probe, stream);
    std::vector<int64_t> want = expected_times(video_stamps(packets, channel));
    EXPECT_EQ(got.ms, want) << "channel " << channel;
    // Keyframes as ffprobe's own parser finds them in the native stream.
    std::string native = dir.file("out/" + c.name + "_ch" + std::to_string(channel) + "_kind1" + ext);
    EXPECT_EQ(got.key, native_keyframes(dir, native, raw_format)) << "channel " << channel;
    EXPECT_TRUE(got.key.front());
    double duration = std::stod(probe["format"]["duration"].get<std::string>());
    EXPECT_NEAR(duration, static_cast<double>(want.back() + kFrameMs) / 1000, 0.002);
    if (!c.split) break;  // both channels were checked through the one file
  }
  if (!c.split) {
    json probe = ffprobe(dir, dir.file("out/" + c.name + ".mp4"));
    TrackTimes ch1 = track_times(probe, 1);
    EXPECT_EQ(ch1.ms, expected_times(video_stamps(packets, 1)));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cards, KovcardMp4,
    ::testing::Values(
        // Six seconds of the demo clip: the clip's one IDR picture comes round
        // again at frame 120.
        Mp4Case{"steady_stamps", [] { return demo(180); }, "E01_20261222_100001",
                "2026-12-22T10:00:01.000000Z"},
        // Frames lost: the stamps jump from 2000 to 2833 ms and the MP4 keeps
        // the gap (it lasts 4.8 s, not 4).
        Mp4Case{"gap_in_stamps",
                [] {
                  auto p = demo(120);
                  for (auto& x : p)
                    if (x.stamp >= 2033) x.stamp += 800;
                  return p;
                },
                "E02_20261222_100102", "2026-12-22T10:01:02.000000Z"},
        // Stamps that fall back to zero and repeat: those frames go one frame
        // after the one before, and kovcard says so.
        Mp4Case{"stamps_missing_or_backwards",
                [] {
                  auto p = demo(90);
                  for (auto& x : p) {
                    if (x.stamp >= 1000 && x.stamp < 1100) x.stamp = 0;
                    if (x.stamp >= 2000 && x.stamp < 2100) x.stamp = 1900;
                  }
                  return p;
                },
                "E03_20261222_100203", "2026-12-22T10:02:03.000000Z", false, "h264",
                "packets without a usable stamp"},
        // A name not of the camera's form, or with a date that does not
        // exist, gives a title but no creation time.
        Mp4Case{"name_without_a_real_date", [] { return demo(30); }, "E04_20261399_250000", ""},
        Mp4Case{"split_channels", [] { return demo(60); }, "E05_20261222_100405",
                "2026-12-22T10:04:05.000000Z", true},
        // H.265 from libx265, a keyframe every 10 frames.
        Mp4Case{"h265_stream",
                [] {
                  const auto& units = h265_units();
                  return units.empty() ? std::vector<kovsim::PacketRecipe>()
                                       : kovcard::clip_packets(units, kovcard::VideoCodec::kH265, 30,
                                                               static_cast<uint32_t>(units.size()), 2, true);
                },
                "E06_20261222_100506", "2026-12-22T10:05:06.000000Z", false, "hevc"}),
    [](const ::testing::TestParamInfo<Mp4Case>& info) { return std::string(info.param.what); });

// Three recordings of the demo clip, 4 s each, named 10:00:00, 10:00:04 and
// 10:00:10: the camera did not record from 10:00:08 to 10:00:10. A stretch
// from 10:00:02 to 10:00:12 joins all three into one MP4 that starts at the
// first recording's keyframe (its only one, 2 s before the stretch), keeps
// the gap, and ends at 10:00:12.
TEST(KovcardJoinedMp4, ConsecutiveRecordingsJoinOnTheirNamesTimesWithTheGapKept) {
  if (!have_ffprobe()) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
  kovtest::TempDir dir;
  const std::vector<std::pair<std::string, int64_t>> recordings = {
      {"E01_20261222_100000", 0}, {"E01_20261222_100004", 4000}, {"E01_20261222_100010", 10000}};
  const std::vector<kovsim::PacketRecipe> packets = demo(120);
  {
    kovsim::CardImage card(dir.file("card.img"));
    for (const auto& [name, at] : recordings) card.record(kovsim::kE, {.packets = packets, .name = name});
    card.flush();
  }
  RunResult r = run_kovcard(dir.path(), {"export", "card.img", "--from", "2026-12-22 10:00:02",
                                         "--to", "2026-12-22T10:00:12", "-o", "joined.mp4"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  for (const auto& [name, at] : recordings) EXPECT_NE(r.out.find("from " + name), std::string::npos) << r.out;

  const json probe = ffprobe(dir, dir.file("joined.mp4"));
  ASSERT_FALSE(probe.is_null());
  ASSERT_EQ(probe["format"]["nb_streams"], 2);
  for (int channel = 0; channel < 2; ++channel) {
    std::vector<int64_t> want;
    std::vector<bool> want_key;
    for (const auto& [name, at] : recordings) {
      const std::vector<uint32_t> stamps = video_stamps(packets, channel);
      for (size_t i = 0; i < stamps.size(); ++i) {
        const int64_t t = at + stamps[i] - stamps.front();
        if (t > 12000) break;
        want.push_back(t);
        want_key.push_back(i == 0);  // each recording's clip starts with its IDR picture
      }
    }
    const TrackTimes got = track_times(probe, channel);
    EXPECT_EQ(got.ms, want) << "channel " << channel;
    EXPECT_EQ(got.key, want_key) << "channel " << channel;
  }
  // Its time 0 is the first recording's start.
  EXPECT_EQ(probe["format"]["tags"]["creation_time"], "2026-12-22T10:00:00.000000Z");
  // Only what covers the stretch: from the recording before it on.
  r = run_kovcard(dir.path(), {"export", "card.img", "--from", "2026-12-22 10:00:11", "--to",
                               "2026-12-22 10:00:13", "-o", "late.mp4"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("from E01_20261222_100004"), std::string::npos) << r.out;
  EXPECT_EQ(track_times(ffprobe(dir, dir.file("late.mp4")), 0).ms.front(), 0);
}

}  // namespace
