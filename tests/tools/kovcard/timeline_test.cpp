// kovcard timeline on a card with a gap inside a recording and a camera
// whose clock was wrong: the same events in every format, at the corrected
// times, each saying where its time came from.
#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "sim/card_sim.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/kovcard/kovcard_run.h"

namespace {

using kovtest::read_bytes;
using kovtest::run_kovcard;
using kovtest::RunResult;
using nlohmann::json;

std::vector<kovsim::PacketRecipe> packets_with_stamps(const std::vector<uint32_t>& stamps) {
  std::vector<kovsim::PacketRecipe> out;
  for (uint32_t s : stamps) {
    kovsim::PacketRecipe p;
    p.channel = 0;
    p.kind = 1;
    p.stamp = s;
    p.payload.assign(200, 0x11);
    out.push_back(p);
  }
  return out;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

std::vector<std::string> fields(const std::string& line, char sep) {
  std::vector<std::string> out(1);
  bool quoted = false;
  for (char c : line) {
    if (c == '"') quoted = !quoted;
    else if (c == sep && !quoted) out.emplace_back();
    else out.back() += c;
  }
  return out;
}

TEST(Timeline, GapAndClockOffsetInEveryFormat) {
  kovtest::TempDir dir;
  kovsim::CardOptions options;
  options.ring_start = {550000, 560000, 570000, 580000};
  options.ring_end = {559999, 569999, 579999, 589999};
  {
    kovsim::CardImage card(dir.file("card.img"), options);
    // 10:00:01 on the camera's clock; packets every 500 ms, then nothing for
    // 7.5 s, then on again; small blocks so that the gap falls between blocks.
    card.record(kovsim::kE, {.packets = packets_with_stamps({0, 500, 1000, 1500, 9000, 9500}),
                             .block_data_limit = 500,
                             .name = "E01_20261222_100001"});
    // A name without a valid date (month 13): times relative only.
    card.record(kovsim::kE, {.packets = packets_with_stamps({40, 540}), .name = "E02_20261322_100001"});
    card.flush();
  }
  // The camera's clock ran in UTC+02:00 and 90 s slow: 10:00:01 there is
  // 08:01:31 UTC.
  struct tm tm {};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 11;
  tm.tm_mday = 22;
  tm.tm_hour = 8;
  tm.tm_min = 1;
  tm.tm_sec = 31;
  const int64_t start = static_cast<int64_t>(timegm(&tm));
  struct Want {
    const char* event;
    int64_t micros;  // after `start`
    const char* source;
  };
  const Want want[] = {{"recording start", 0, "name"},
                       {"gap start", 1500000, "name+stamp"},
                       {"gap end", 9000000, "name+stamp"},
                       {"recording end", 9500000, "name+stamp"}};
  const std::vector<std::string> clock = {"--tz", "+02:00", "--clock-offset", "90"};

  auto run = [&](const std::string& format) {
    std::vector<std::string> args = {"timeline", "card.img", "--format", format};
    args.insert(args.end(), clock.begin(), clock.end());
    RunResult r = run_kovcard(dir.path(), args);
    EXPECT_EQ(r.code, 0) << r.err;
    return r.out;
  };

  // JSON lines: the timeline tools' fields.
  const std::vector<std::string> jsonl = lines_of(run("jsonl"));
  ASSERT_EQ(jsonl.size(), 6u) << run("jsonl");
  for (size_t i = 0; i < 4; ++i) {
    const json e = json::parse(jsonl[i]);
    SCOPED_TRACE(want[i].event);
    EXPECT_EQ(e["recording"], "E01_20261222_100001");
    EXPECT_EQ(e["event"], want[i].event);
    EXPECT_EQ(e["timestamp"], start * 1000000 + want[i].micros);
    EXPECT_EQ(e["datetime"].get<std::string>().substr(0, 19), "2026-12-22T08:0" + std::string(want[i].micros >= 9000000 ? "1:40" : want[i].micros ? "1:32" : "1:31"));
    EXPECT_EQ(e["time_source"], want[i].source);
    EXPECT_EQ(e["clock_offset_seconds"], 90);
    EXPECT_EQ(e["camera_time_zone"], "+02:00");
    EXPECT_FALSE(e["message"].get<std::string>().empty());
    EXPECT_FALSE(e["timestamp_desc"].get<std::string>().empty());
  }
  for (size_t i = 4; i < 6; ++i) {
    const json e = json::parse(jsonl[i]);
    EXPECT_EQ(e["recording"], "E02_20261322_100001");
    EXPECT_TRUE(e["datetime"].is_null());
    EXPECT_EQ(e["time_source"], "stamp only");
  }
  EXPECT_EQ(json::parse(jsonl[5])["relative_seconds"], 0.5);

  // CSV: a header and the same events at the same times.
  const std::vector<std::string> csv = lines_of(run("csv"));
  ASSERT_EQ(csv.size(), 7u);
  const std::vector<std::string> head = fields(csv[0], ',');
  for (size_t i = 0; i < 6; ++i) {
    const std::vector<std::string> row = fields(csv[i + 1], ',');
    ASSERT_EQ(row.size(), head.size());
    std::map<std::string, std::string> f;
    for (size_t k = 0; k < head.size(); ++k) f[head[k]] = row[k];
    const json e = json::parse(jsonl[i]);
    EXPECT_EQ(f["datetime"], e["datetime"].is_null() ? "" : e["datetime"].get<std::string>());
    EXPECT_EQ(f["event"], e["event"]);
    EXPECT_EQ(f["clock_offset_seconds"], "90");
    EXPECT_EQ(f["camera_time_zone"], "+02:00");
  }

  // Body file: the events with a true time, a start as its crtime.
  const std::vector<std::string> body = lines_of(run("bodyfile"));
  ASSERT_EQ(body.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    const std::vector<std::string> f = fields(body[i], '|');
    ASSERT_EQ(f.size(), 11u) << body[i];
    const int64_t seconds = start + want[i].micros / 1000000;
    EXPECT_EQ(f[i == 0 ? 10 : 8], std::to_string(seconds)) << body[i];
    EXPECT_NE(f[1].find(want[i].event), std::string::npos);
    EXPECT_NE(f[1].find("clock offset 90 s"), std::string::npos);
  }

  // Without the correction the same card's first event is the name's time
  // read as UTC.
  RunResult plain = run_kovcard(dir.path(), {"timeline", "card.img", "--format", "jsonl"});
  EXPECT_EQ(json::parse(lines_of(plain.out)[0])["datetime"], "2026-12-22T10:00:01Z");

  // Written into a folder, the manifest records the correction and the
  // timeline's hashes.
  std::vector<std::string> args = {"timeline", "card.img", "--format", "jsonl", "-o", "case"};
  args.insert(args.end(), clock.begin(), clock.end());
  RunResult r = run_kovcard(dir.path(), args);
  ASSERT_EQ(r.code, 0) << r.err;
  const json manifest = json::parse(read_bytes(dir.file("case/manifest.json")));
  EXPECT_EQ(manifest["settings"]["clock_offset_seconds"], 90);
  EXPECT_EQ(manifest["settings"]["camera_time_zone"], "+02:00");
  ASSERT_EQ(manifest["outputs"].size(), 1u);
  EXPECT_EQ(manifest["outputs"][0]["role"], "timeline");
  EXPECT_EQ(read_bytes(dir.file("case/timeline.jsonl")), run("jsonl"));

  // export records the same correction in its manifest, and when each
  // recording began.
  args = {"export", "card.img", "E01_20261222_100001", "--no-mp4", "-o", "exported"};
  args.insert(args.end(), clock.begin(), clock.end());
  r = run_kovcard(dir.path(), args);
  ASSERT_EQ(r.code, 0) << r.err;
  const json exported = json::parse(read_bytes(dir.file("exported/manifest.json")));
  EXPECT_EQ(exported["settings"]["clock_offset_seconds"], 90);
  EXPECT_EQ(exported["settings"]["camera_time_zone"], "+02:00");
  ASSERT_FALSE(exported["outputs"].empty());
  EXPECT_EQ(exported["outputs"][0]["recorded"]["start_utc"], json::parse(jsonl[0])["datetime"]);

  EXPECT_EQ(run_kovcard(dir.path(), {"timeline", "card.img", "--tz", "Nowhere/../../etc/passwd"}).code, 2);
}

}  // namespace
