// kovcard thumbs: frames of the demo clip (real H.264) decoded into JPEGs at
// the times the packet stamps give, read back with ffmpeg and checked to be
// pictures (not blank), the contact sheet's size, and a stream that is not
// video it can decode making no picture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/card_sim.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/kovcard/kovcard_run.h"
#include "tools/kovcard/demo_card.h"

namespace {

using kovtest::read_bytes;
using kovtest::run_kovcard;
using kovtest::RunResult;
namespace fs = std::filesystem;

// A JPEG decoded by ffmpeg into 8-bit gray: size, mean and variance.
struct Gray {
  bool ok = false;
  int width = 0, height = 0;
  double mean = 0, variance = 0;
};
Gray gray_of(const kovtest::TempDir& dir, const std::string& jpeg) {
  Gray g;
  const std::string size = dir.file("size.txt"), raw = dir.file("gray.raw");
  if (std::system(("ffprobe -v error -show_entries stream=width,height -of csv=p=0 '" + jpeg +
                   "' > '" + size + "' && ffmpeg -v error -y -i '" + jpeg +
                   "' -f rawvideo -pix_fmt gray '" + raw + "'")
                      .c_str()) != 0)
    return g;
  const std::string wh = read_bytes(size);
  g.width = std::stoi(wh);
  g.height = std::stoi(wh.substr(wh.find(',') + 1));
  const std::string px = read_bytes(raw);
  if (px.size() != static_cast<size_t>(g.width) * g.height || px.empty()) return g;
  double sum = 0, sq = 0;
  for (unsigned char c : px) {
    sum += c;
    sq += static_cast<double>(c) * c;
  }
  g.mean = sum / px.size();
  g.variance = sq / px.size() - g.mean * g.mean;
  g.ok = true;
  return g;
}

// The times (ms) the pictures must be at: the first frame, then the first
// frame at or after each multiple of `every_ms`.
std::vector<int64_t> picked(const std::vector<uint32_t>& stamps, int64_t every_ms) {
  std::vector<int64_t> out;
  int64_t next = 0;
  for (uint32_t s : stamps) {
    const int64_t t = int64_t{s} - stamps.front();
    if (t < next) continue;
    out.push_back(t);
    next = (t / every_ms + 1) * every_ms;
  }
  return out;
}

std::string picture_name(const std::string& base, int channel, int64_t ms) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%07lld", static_cast<long long>(ms));
  return base + "_ch" + std::to_string(channel) + "_" + digits + "ms.jpg";
}

TEST(KovcardThumbs, FramesAtTheirStampsArePicturesAndTheSheetHoldsThemAll) {
  kovtest::TempDir dir;
  kovsim::CardImage card(dir.file("card.img"));
  // Three seconds on two channels, and a gap of two seconds after the
  // first: the camera lost those frames, the pictures keep the time.
  std::vector<kovsim::PacketRecipe> packets = kovcard::demo_packets(90, 2, true);
  std::vector<uint32_t> stamps;
  for (kovsim::PacketRecipe& p : packets) {
    if (p.stamp >= 1000) p.stamp += 2000;
    if (p.kind == 1 && p.channel == 0) stamps.push_back(p.stamp);
  }
  const kovsim::WrittenFile& f = card.record(kovsim::kE, {.packets = packets});
  card.flush();

  struct Case {
    std::vector<std::string> extra;
    int64_t every_ms;
    bool sheet;
  };
  for (const Case& c : {Case{{}, 10000, false}, Case{{"--every", "1", "--sheet"}, 1000, true}}) {
    const std::string out = "pics" + std::to_string(c.every_ms);
    std::vector<std::string> args = {"thumbs", "card.img", f.name, "-o", out};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    RunResult r = run_kovcard(dir.path(), args);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const std::vector<int64_t> times = picked(stamps, c.every_ms);
    ASSERT_GE(times.size(), 1u);
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(dir.file(out))) files += e.path().extension() == ".jpg";
    EXPECT_EQ(files, 2 * times.size() + (c.sheet ? 1 : 0)) << r.out;
    for (int channel : {0, 1})
      for (int64_t ms : times) {
        const std::string jpeg = dir.file(out + "/" + picture_name(f.name, channel, ms));
        SCOPED_TRACE(jpeg);
        const Gray g = gray_of(dir, jpeg);
        ASSERT_TRUE(g.ok);
        EXPECT_EQ(g.width, 320);
        EXPECT_EQ(g.height, 240);
        // The test pattern: bars of many shades, never one flat colour.
        EXPECT_GT(g.mean, 30);
        EXPECT_LT(g.mean, 225);
        EXPECT_GT(g.variance, 1000);
      }
    if (c.sheet) {
      // One row per channel, a 160-pixel tile per picture with a band of 16
      // for its time; 320x240 tiles are 160x120.
      const Gray sheet = gray_of(dir, dir.file(out + "/" + f.name + "_sheet.jpg"));
      ASSERT_TRUE(sheet.ok);
      EXPECT_EQ(sheet.width, 160 * static_cast<int>(times.size()));
      EXPECT_EQ(sheet.height, 2 * (120 + 16));
      EXPECT_GT(sheet.variance, 1000);
    }
  }
}

TEST(KovcardThumbs, AStreamThatIsNotVideoItDecodesMakesNoPicture) {
  kovtest::TempDir dir;
  kovsim::CardImage card(dir.file("card.img"));
  std::vector<kovsim::PacketRecipe> packets;
  for (uint32_t i = 0; i < 20; ++i) {
    kovsim::PacketRecipe p;
    p.channel = 0;
    p.kind = 1;
    p.stamp = 100 + 33 * i;
    p.payload.assign(500, static_cast<uint8_t>(i));
    p.payload[0] = 0xEE;  // never an Annex B start code
    packets.push_back(p);
  }
  const kovsim::WrittenFile& f = card.record(kovsim::kE, {.packets = packets});
  card.flush();
  RunResult r = run_kovcard(dir.path(), {"thumbs", "card.img", f.name, "-o", "pics", "--sheet"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("channel 0: not H.264 or H.265"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::is_empty(dir.file("pics")));
}

}  // namespace
