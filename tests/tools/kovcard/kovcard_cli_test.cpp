// kovcard end to end: the program run on card images the simulator wrote,
// its output checked against the simulator's record of what it wrote.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <map>
#include <nlohmann/json.hpp>
#include <utility>

#include "records/layout.h"
#include "sim/card_sim.h"
#include "tests/tools/kovcard/kovcard_run.h"
#include "tests/support/packet_record_file.h"
#include "tests/support/temp_dir.h"
#include "tools/kovcard/demo_card.h"

namespace {

using kovtest::expected_streams;
using kovtest::read_bytes;
using kovtest::same_bytes;
using kovtest::run_kovcard;
using kovtest::RunResult;
using nlohmann::json;
namespace L = kov::layout;

// The same for the blocks of the file still on the card: a recording whose
// oldest blocks were overwritten is exported from its first surviving one.
std::map<std::pair<int, int>, std::string> surviving_streams(const kovsim::WrittenFile& f) {
  // Keys are (channel, kind). Payloads are joined in block order, then packet order. A stream
  // whose packets all lie in overwritten blocks gets no key, so the map's size is also the number
  // of stream files an export should write.
  std::map<std::pair<int, int>, std::string> s;
  for (const kovsim::WrittenBlock& b : f.blocks)
    if (!b.overwritten)
      for (const kovsim::WrittenPacket& p : b.packets) {
        std::vector<uint8_t> bytes = p.payload_bytes();
        // Indexing creates the key even for an empty payload, so a stream of empty packets still
        // counts as an expected output file.
        s[{p.channel, p.kind}].append(bytes.begin(), bytes.end());
      }
  return s;
}

// Video frames (kind 1) per channel 0 and 1 in the blocks still on the card.
json surviving_frames(const kovsim::WrittenFile& f) {
  // Two counters, so the channel test in the loop also keeps the index inside the array. Frames on
  // higher channels are not counted.
  uint32_t frames[2] = {};
  for (const kovsim::WrittenBlock& b : f.blocks)
    if (!b.overwritten)
      for (const kovsim::WrittenPacket& p : b.packets)
        if (p.kind == 1 && p.channel < 2) ++frames[p.channel];
  // Two plain numbers in braces become a JSON array such as [120,0], the shape of the "frames"
  // field it is compared with.
  return json({frames[0], frames[1]});
}

// One lost block is enough for true, and a file without blocks gives false. A file lost as a whole
// also gives true, so callers pick their files through on_the_card() first.
bool some_overwritten(const kovsim::WrittenFile& f) {
  return std::any_of(f.blocks.begin(), f.blocks.end(),
                     [](const kovsim::WrittenBlock& b) { return b.overwritten; });
}

// Files of which at least one block is still on the card, oldest first.
std::vector<const kovsim::WrittenFile*> on_the_card(const kovsim::CardImage& card, uint32_t type) {
  // The pointers lead into the card's own record of files, so the card must outlive the result.
  // WrappedRingWithAnOpenFile also relies on this when it looks files up by address. A file
  // without blocks is left out, as any_of over an empty range is false.
  std::vector<const kovsim::WrittenFile*> out;
  for (const kovsim::WrittenFile& f : card.files(type))
    if (std::any_of(f.blocks.begin(), f.blocks.end(),
                    [](const kovsim::WrittenBlock& b) { return !b.overwritten; }))
      out.push_back(&f);
  return out;
}

// Counts packets in overwritten blocks too: zero means nothing was ever recorded, not that nothing
// survived.
size_t packet_count(const kovsim::WrittenFile& f) {
  size_t n = 0;
  for (const kovsim::WrittenBlock& b : f.blocks) n += b.packets.size();
  return n;
}

// `ext` brings its own dot: channel 0, kind 1 and ".bin" give dir/NAME_ch0_kind1.bin.
std::string stream_path(const std::string& dir, const kovsim::WrittenFile& f, int channel, int kind,
                        const char* ext) {
  return dir + "/" + f.name + "_ch" + std::to_string(channel) + "_kind" + std::to_string(kind) + ext;
}

// Opens the file anew on each call, so it sees what another process has written since the last
// one.
std::string read_sectors(const std::string& path, uint64_t sector, uint32_t count) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(sector * L::kSectorBytes));
  std::string s(count * L::kSectorBytes, '\0');
  in.read(s.data(), static_cast<std::streamsize>(s.size()));
  // Cut to what was really read: a range past the end of the image gives a shorter string and a
  // file that can't be opened an empty one, so callers comparing contents see the difference
  // instead of padding zeros.
  s.resize(static_cast<size_t>(in.gcount()));
  return s;
}

json parse_json(const RunResult& r) {
  // EXPECT and not ASSERT, because ASSERT needs a function that returns void. After a failed run
  // the parse still goes ahead, and output that is not JSON makes it throw, which ends the test.
  EXPECT_EQ(r.code, 0) << r.err;
  return json::parse(r.out);
}

// Packets of explicit shape: `n` packets cycling video on channels 0 and 1
// and audio on channel 0, payload bytes depending on `seed`.
std::vector<kovsim::PacketRecipe> packets(uint32_t n, uint32_t size, uint8_t seed) {
  // The cycle has length three: i = 0 is video on channel 0, 1 is video on channel 1, 2 is audio
  // on channel 0. packets(5, 300, 2) therefore gives video 0, video 1, audio 0, video 0, video 1
  // with 300, 301, 302, 303 and 304 bytes.
  std::vector<kovsim::PacketRecipe> out;
  for (uint32_t i = 0; i < n; ++i) {
    kovsim::PacketRecipe p;
    p.channel = static_cast<uint8_t>(i % 3 == 1 ? 1 : 0);
    p.kind = static_cast<uint8_t>(i % 3 == 2 ? 2 : 1);
    // Stamps rise by one across the streams, so a lost, doubled or swapped packet shows in a list
    // of stamps. They start at 1000 in each call, so they do not tell two files apart.
    p.stamp = 1000 + i;
    // Lengths vary by 0 to 6 bytes, so a reader that assumes one packet size loses its place.
    p.payload.resize(size + i % 7);
    // Each byte is the low eight bits of the sum: seed 9, packet 0 starts at 279 - 256 = 23 and
    // goes on with 30, 37. Neighbouring packets and other seeds thus start on different values,
    // and a payload taken from the wrong place fails the comparison.
    for (size_t k = 0; k < p.payload.size(); ++k)
      p.payload[k] = static_cast<uint8_t>(seed * 31 + k * 7 + i);
    out.push_back(p);
  }
  return out;
}

// The packets of a .pkts file of channel and kind, checked well formed.
kovtest::PacketRecordFile read_packet_records(const std::string& path, int channel, int kind) {
  // The checks do not stop the caller: it gets the record back even when one fails, so its own
  // comparisons of payloads and stamps are reported as well.
  kovtest::PacketRecordFile r = kovtest::parse_packet_records(read_bytes(path));
  EXPECT_TRUE(r.well_formed) << path;
  EXPECT_EQ(r.channel, channel) << path;
  EXPECT_EQ(r.kind, kind) << path;
  // 1000 ticks per second: the stamps in the record file count milliseconds.
  EXPECT_EQ(r.ticks_per_second, 1000u) << path;
  return r;
}

// Takes the stamps of overwritten blocks too, unlike surviving_streams(). The result equals an
// export's stamps just where the stream has no packet in an overwritten block.
std::vector<uint32_t> written_stamps(const kovsim::WrittenFile& f, int channel, int kind) {
  std::vector<uint32_t> s;
  for (const kovsim::WrittenBlock& b : f.blocks)
    for (const kovsim::WrittenPacket& p : b.packets)
      if (p.channel == channel && p.kind == kind) s.push_back(p.stamp);
  return s;
}

// Fills the R ring (sized by wrap_options()) almost to its end with cheap
// files, then records a file that reaches the end and goes on at the ring's
// start, and one file behind it.
kovsim::CardOptions wrap_options() {
  // Only the end of the R ring is moved, the other rings keep their defaults. The end is itself a
  // sector of the ring, so R holds 260001 sectors.
  kovsim::CardOptions options;
  // The look-ahead for the oldest block needs more than 250000 sectors.
  options.ring_end[kovsim::kR] = options.ring_start[kovsim::kR] + 260000;
  return options;
}

// The card must be built with wrap_options(). The ring is filled in two steps, coarse and then
// fine, so that the crossing file starts close enough to the end to reach over it.
const kovsim::WrittenFile& record_across_ring_end(kovsim::CardImage& c) {
  const uint32_t end = c.options().ring_end[kovsim::kR];
  // One such file holds 2 x 2 x 300000 = 1200000 payload bytes, about 2344 sectors of 512 bytes.
  // That is below the 3000 kept free here, so the coarse files stop short of the ring's end.
  while (c.write_position(kovsim::kR) + 3000 < end)
    c.record(kovsim::kR, {.blocks = 2, .packets_per_block = 2, .payload_bytes = 300000, .zero_payload = true});
  while (c.write_position(kovsim::kR) + 150 < end) c.record(kovsim::kR, {.blocks = 1});
  // At most about 150 sectors are left now. The 60 packets hold 180174 payload bytes, at least 352
  // sectors, so the file can't fit before the end. The limit of 40000 bytes per block splits it
  // into five blocks or more, which lets it continue at the ring's start between two blocks. The
  // reference is returned after one more record(), so the card must keep its file records in
  // place.
  const kovsim::WrittenFile& across =
      c.record(kovsim::kR, {.packets = packets(60, 3000, 9), .block_data_limit = 40000});
  c.record(kovsim::kR, {.blocks = 1});
  return across;
}

// Blocks are held in the order recorded and their sectors rise until the ring starts over, so one
// step down marks the crossing. Files of no or one block give false.
bool crosses_ring_end(const kovsim::WrittenFile& f) {
  for (size_t i = 1; i < f.blocks.size(); ++i)
    if (f.blocks[i].sector < f.blocks[i - 1].sector) return true;
  return false;
}

// Records files on E, R and M and none on P, then compares the listing field by field with the
// simulator's record. P must still appear, with an empty list.
TEST(KovcardLs, JsonListsWhatTheCameraWrote) {
  kovtest::TempDir dir;
  kovsim::CardImage card(dir.file("card.img"));
  card.record(kovsim::kE);
  card.record(kovsim::kE, {.blocks = 3, .packets_per_block = 4, .frame_rate = 25});
  card.record(kovsim::kE, {.blocks = 1});
  card.record(kovsim::kR, {.blocks = 2});
  card.record(kovsim::kR, {.blocks = 3, .open = true});
  card.record(kovsim::kM, {.frame_rate = 15});
  card.flush();

  json doc = parse_json(run_kovcard(dir.path(), {"ls", "card.img", "--json"}));
  ASSERT_EQ(doc["types"].size(), 4u);
  for (uint32_t t = 0; t < 4; ++t) {
    const json& type = doc["types"][t];
    EXPECT_EQ(type["type"], std::string(1, L::kTypeLetters[t]));
    auto written = card.surviving_files(t);
    ASSERT_EQ(type["files"].size(), written.size()) << L::kTypeLetters[t];
    for (size_t i = 0; i < written.size(); ++i) {
      const kovsim::WrittenFile& w = *written[i];
      const json& f = type["files"][i];
      EXPECT_EQ(f["name"], w.name);
      EXPECT_EQ(f["number"], w.slot);
      EXPECT_EQ(f["start_sector"], w.start_sector);
      EXPECT_EQ(f["frame_rate"], w.frame_rate);
      // An open file's entry shows zeros; the library measures its blocks.
      EXPECT_EQ(f["frames"], json({w.frames[0], w.frames[1]})) << w.name;
      EXPECT_EQ(f["bytes"], json({w.bytes[0], w.bytes[1]})) << w.name;
      EXPECT_EQ(f["size"], w.bytes[0] + w.bytes[1]);
      // Whole seconds from the frames of channel 0 alone, by integer division. Adding 10 rounds up
      // once the remainder is within ten frames of a second: at 25 frames per second 14 frames
      // give 24 / 25 = 0 and 15 give 25 / 25 = 1.
      EXPECT_EQ(f["duration"], (w.frames[0] + 10) / w.frame_rate);
      EXPECT_EQ(f["open"], w.open) << w.name;
    }
  }
  // The type letter is accepted in lower case. With a type chosen the array has one element, so R
  // is found at index 0 and not at its type number.
  RunResult only_r = run_kovcard(dir.path(), {"ls", "card.img", "--type", "r", "--json"});
  json r = parse_json(only_r);
  ASSERT_EQ(r["types"].size(), 1u);
  EXPECT_EQ(r["types"][0]["type"], "R");
  RunResult table = run_kovcard(dir.path(), {"ls", "card.img"});
  EXPECT_EQ(table.code, 0);
  EXPECT_NE(table.out.find(card.files(kovsim::kR).back().name), std::string::npos);
  EXPECT_NE(table.out.find("* still being recorded"), std::string::npos);
}

// Cards whose recordings end in each of the ways a chain can end.
struct ExportCase {
  // Becomes the test's name through the generator below, so it must be unique and hold only
  // letters, digits and underscores.
  const char* what;
  // Runs on a fresh card made with wrap_options(). The test flushes afterwards, so a case need
  // not.
  std::function<void(kovsim::CardImage&)> build;
};

class KovcardExport : public ::testing::TestWithParam<ExportCase> {};

// Starts from what ls lists, looks each name up in the simulator's record, exports the file and
// compares the outputs with the payloads that survive on the card. The expected data never come
// from kovcard itself.
TEST_P(KovcardExport, StreamsAreByteIdenticalToThePayloadsWritten) {
  kovtest::TempDir dir;
  kovsim::CardImage card(dir.file("card.img"), wrap_options());
  GetParam().build(card);
  card.flush();

  json listed = parse_json(run_kovcard(dir.path(), {"ls", "card.img", "--json"}));
  size_t checked = 0;
  for (uint32_t t = 0; t < 4; ++t) {
    for (const json& entry : listed["types"][t]["files"]) {
      // Stays null when ls names a file that has no block left on the card, which the assertion
      // then reports.
      const kovsim::WrittenFile* w = nullptr;
      for (const kovsim::WrittenFile* s : on_the_card(card, t))
        if (s->name == entry["name"]) w = s;
      ASSERT_NE(w, nullptr) << entry["name"];
      // Without packets there is no stream to compare.
      if (w->blocks.empty() || packet_count(*w) == 0) continue;
      // A lost block outweighs the open flag: an open file that has lost one is "partial", not
      // "open".
      EXPECT_EQ(entry["state"], some_overwritten(*w) ? "partial" : w->open ? "open" : "complete")
          << w->name;
      // The exports share one folder without --force, which works because the recordings have
      // different names. The exit status is 9 for a partial recording and 0 otherwise.
      RunResult r = run_kovcard(dir.path(), {"export", "card.img", w->name, "-o", "out", "--no-mp4"});
      // A recording read only in part says so in its exit status.
      ASSERT_EQ(r.code, some_overwritten(*w) ? 9 : 0) << w->name << r.err;
      auto streams = surviving_streams(*w);
      for (const auto& [key, bytes] : streams) {
        // Kind 1 is written as bare payload bytes one after the other, so the file is compared
        // directly. Other kinds are wrapped in a record file and have to be unpacked first, which
        // also gives their stamps.
        if (key.second == 1) {
          std::string raw = stream_path(dir.file("out"), *w, key.first, key.second, ".bin");
          EXPECT_TRUE(same_bytes(read_bytes(raw), bytes)) << w->name << " channel " << key.first;
        } else {
          kovtest::PacketRecordFile rec = read_packet_records(
              stream_path(dir.file("out"), *w, key.first, key.second, ".pkts"), key.first, key.second);
          EXPECT_TRUE(same_bytes(rec.payloads, bytes)) << w->name << " channel " << key.first << " kind " << key.second;
          EXPECT_EQ(rec.stamps, written_stamps(*w, key.first, key.second)) << w->name;
        }
      }
      // rfind(name, 0) == 0 means "starts with name", and the bool adds 0 or 1. Equal counts prove
      // that no stream was written beyond the expected ones, which the loop above can't notice.
      size_t files = 0;
      for (const auto& e : std::filesystem::directory_iterator(dir.file("out")))
        files += e.path().filename().string().rfind(w->name, 0) == 0;
      EXPECT_EQ(files, streams.size()) << w->name;
      ++checked;
    }
  }
  // With an empty listing the loops would compare nothing and pass, so at least one file must have
  // been checked.
  EXPECT_GT(checked, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Chains, KovcardExport,
    ::testing::Values(
        // A one-block file between longer ones: the frame reader would run
        // on into the next file; the export must not.
        ExportCase{"short_file_before_another",
                   [](kovsim::CardImage& c) {
                     c.record(kovsim::kE, {.packets = packets(30, 900, 1)});
                     // 300 + 301 + 302 + 303 + 304 = 1510 payload bytes.
                     c.record(kovsim::kE, {.packets = packets(5, 300, 2)});
                     // 80115 payload bytes at no more than 20000 per block need at least five
                     // blocks, so this case also covers a file whose chain is longer than one
                     // block.
                     c.record(kovsim::kE, {.packets = packets(40, 2000, 3), .block_data_limit = 20000});
                   }},
        // The newest file's chain ends at a block that links to itself.
        ExportCase{"closed_chain_tail",
                   [](kovsim::CardImage& c) {
                     c.record(kovsim::kP, {.blocks = 3});
                     c.record(kovsim::kP, {.blocks = 4});
                     c.close_chain(kovsim::kP);
                   }},
        // Two files with the same number of blocks that differ only in their
        // recording tag, and an open file at the end.
        ExportCase{"other_tag_and_open_file",
                   [](kovsim::CardImage& c) {
                     // The two tags differ by one, so a comparison of anything but the whole value
                     // could take the second file for a continuation of the first.
                     c.record(kovsim::kM, {.blocks = 2, .magic = 0xA5A5A577});
                     c.record(kovsim::kM, {.blocks = 2, .magic = 0xA5A5A578});
                     c.record(kovsim::kM, {.blocks = 3, .open = true});
                   }},
        // A damaged link leads back to the file's first block: every block once.
        ExportCase{"link_back_into_the_file",
                   [](kovsim::CardImage& c) {
                     const kovsim::WrittenFile& f = c.record(kovsim::kP, {.blocks = 3});
                     // Changes the link on the image but not in the simulator's record, which
                     // still holds three blocks once each. Following links without noticing a
                     // block already seen would go round blocks 1, 2, 3, 1 without end.
                     c.patch_u32(f.blocks[2].sector, L::kBhNextOffset, f.blocks[0].sector);
                     c.record(kovsim::kP, {.blocks = 2});
                   }},
        // A file that reaches the ring's end and goes on at its start.
        ExportCase{"file_across_the_ring_end", [](kovsim::CardImage& c) {
                     // A failed ASSERT leaves just this lambda. The test body goes on, but the
                     // failure is kept.
                     ASSERT_TRUE(crosses_ring_end(record_across_ring_end(c)));
                   }}),
    [](const ::testing::TestParamInfo<ExportCase>& info) { return std::string(info.param.what); });

TEST(KovcardExport, AcrossTheRingEndListsTheWholeFile) {
  // The same wrap once more, checked through play: every packet once.
  kovtest::TempDir dir;
  kovsim::CardImage card(dir.file("card.img"), wrap_options());
  const kovsim::WrittenFile& across = record_across_ring_end(card);
  ASSERT_TRUE(crosses_ring_end(across));
  card.flush();
  RunResult r = run_kovcard(dir.path(), {"play", "card.img", across.name, "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<uint32_t> stamps;
  std::istringstream lines(r.out);
  // With --json, play prints one object per line and one line per packet, so each line is parsed
  // by itself.
  for (std::string line; std::getline(lines, line);) stamps.push_back(json::parse(line)["stamp"]);
  // The packets in the order recorded, here stamps 1000 to 1059. Comparing whole vectors catches
  // gaps, repeats and a wrong order at the ring's end, as well as packets of the neighbouring
  // files.
  std::vector<uint32_t> want;
  for (const auto& b : across.blocks)
    for (const auto& p : b.packets) want.push_back(p.stamp);
  EXPECT_EQ(stamps, want);
}

TEST(KovcardPlay, ExactlyTheOwnPacketsWhileTheViewerRunsOn) {
  kovtest::TempDir dir;
  kovsim::CardImage card(dir.file("card.img"));
  const kovsim::WrittenFile& shorty = card.record(kovsim::kE, {.blocks = 1, .packets_per_block = 5});
  // Gives the viewer mode below something to run on into. Without a file behind the short one, the
  // last comparison of row counts could not hold.
  card.record(kovsim::kE, {.blocks = 3, .packets_per_block = 5});
  card.flush();

  RunResult own = run_kovcard(dir.path(), {"play", "card.img", shorty.name, "--json"});
  ASSERT_EQ(own.code, 0) << own.err;
  std::vector<json> rows;
  std::istringstream lines(own.out);
  for (std::string line; std::getline(lines, line);) rows.push_back(json::parse(line));
  const auto& written = shorty.blocks[0].packets;
  // Must stop the test on a mismatch, as the loop indexes both lists with the same number.
  ASSERT_EQ(rows.size(), written.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i]["channel"], written[i].channel);
    EXPECT_EQ(rows[i]["kind"], written[i].kind);
    EXPECT_EQ(rows[i]["sub_kind"], written[i].sub_kind);
    EXPECT_EQ(rows[i]["size"], written[i].size);
    EXPECT_EQ(rows[i]["stamp"], written[i].stamp);
    EXPECT_EQ(rows[i]["block"], shorty.blocks[0].sector);
  }
  // The frame reader never ends a file at its first two block loads, so the
  // one-block file runs on into the next file's blocks.
  RunResult viewer = run_kovcard(dir.path(), {"play", "card.img", shorty.name, "--as-viewer", "--json"});
  ASSERT_EQ(viewer.code, 0) << viewer.err;
  size_t viewer_rows = 0;
  std::istringstream vlines(viewer.out);
  for (std::string line; std::getline(vlines, line);) {
    json j = json::parse(line);
    // In viewer mode the rows carry a null block, where the exact mode names the block's sector.
    EXPECT_TRUE(j["block"].is_null());
    ++viewer_rows;
  }
  // Strictly more rows than the five packets of the short file: the surplus comes from the file
  // behind it.
  EXPECT_GT(viewer_rows, written.size());

  RunResult counted = run_kovcard(dir.path(), {"play", "card.img", shorty.name, "--count", "2", "--json"});
  // One newline per packet, so two newlines mean that --count stopped after two packets.
  EXPECT_EQ(std::count(counted.out.begin(), counted.out.end(), '\n'), 2);
}

TEST(KovcardExport, Mp4AgreesWithTheFileEntry) {
  // The shell's exit status tells whether ffprobe can be found. Without it the test is skipped,
  // not failed.
  if (std::system("command -v ffprobe >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffprobe not installed";
  kovtest::TempDir dir;
  kovcard::Scenario s;
  s.types = "E";
  s.files = 2;
  s.seconds = 3;
  // `f` below refers into this card's record, so the card has to live until the end of the test.
  auto card = kovcard::make_demo_card(dir.file("demo.img"), s);
  const kovsim::WrittenFile& f = card->files(kovsim::kE).front();
  RunResult r = run_kovcard(dir.path(), {"export", "demo.img", f.name, "-o", "out"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::string mp4 = dir.file("out/" + f.name + ".mp4");
  for (int channel = 0; channel < 2; ++channel) {
    std::string probe = dir.file("probe.json");
    // Selects by the order of video tracks, so channel 0 must be the first video track and channel
    // 1 the second. -count_frames decodes the track and reports the frames really read, not a
    // number from the container's header.
    std::string cmd = "ffprobe -v error -count_frames -select_streams v:" + std::to_string(channel) +
                      " -show_entries stream=nb_read_frames,codec_name:format=duration -of json '" +
                      mp4 + "' > '" + probe + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << mp4;
    json p = json::parse(read_bytes(probe));
    EXPECT_EQ(p["streams"][0]["codec_name"], "h264");
    // ffprobe prints this count as a JSON string, as it does the duration below, hence the
    // conversions.
    EXPECT_EQ(std::stoul(p["streams"][0]["nb_read_frames"].get<std::string>()), f.frames[channel]);
    double duration = std::stod(p["format"]["duration"].get<std::string>());
    // The duration is that of the whole container, so both passes compare the same number with
    // their own channel's frames. The tolerance of 0.05 seconds is one frame at 20 frames per
    // second.
    EXPECT_NEAR(duration, static_cast<double>(f.frames[channel]) / f.frame_rate, 0.05);
    // The native stream beside it is the frames as written.
    EXPECT_TRUE(same_bytes(read_bytes(stream_path(dir.file("out"), f, channel, 1, ".h264")),
                           expected_streams(f)[{channel, 1}]));
  }
  // The audio packets keep their stamps and boundaries in the record file.
  kovtest::PacketRecordFile audio = read_packet_records(stream_path(dir.file("out"), f, 0, 2, ".pkts"), 0, 2);
  EXPECT_TRUE(same_bytes(audio.payloads, expected_streams(f)[{0, 2}]));
  EXPECT_EQ(audio.stamps, written_stamps(f, 0, 2));
}

// Runs the reading commands on an image without write permission and compares its modification
// time before and after. The folders are opened up so that the run can also happen under another
// user.
TEST(KovcardReadOnly, WriteProtectedImageIsReadAndLeftAlone) {
  kovtest::TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  kovsim::CardImage card(dir.file("card.img"));
  const kovsim::WrittenFile& f = card.record(kovsim::kE, {.blocks = 2});
  card.record(kovsim::kE, {.blocks = 1, .open = true});
  card.flush();
  // Comes after the flush, since the simulator is still writing the image until then.
  ASSERT_EQ(::chmod(dir.file("card.img").c_str(), 0444), 0);
  std::filesystem::create_directory(dir.file("out"));
  ::chmod(dir.file("out").c_str(), 0777);
  struct stat before {};
  ASSERT_EQ(::stat(dir.file("card.img").c_str(), &before), 0);

  // Run as an ordinary user when we can (root may write any file).
  std::string user;
  // Permission bits do not hold root back, so the run switches to another user when it can. If
  // setpriv is missing, `user` stays empty and the commands run as the current user.
  if (::geteuid() == 0 && std::system("command -v setpriv >/dev/null 2>&1") == 0) user = "65534";  // nobody
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"info", "card.img"},
        {"ls", "card.img", "--json"},
        {"play", "card.img", f.name},
        {"play", "card.img", f.name, "--as-viewer"},
        {"export", "card.img", f.name, "-o", "out", "--no-mp4"}}) {
    RunResult r = run_kovcard(dir.path(), args, {}, user);
    EXPECT_EQ(r.code, 0) << args[0] << ": " << r.err;
  }
  // Checked only after a switch of user: for root the mode 0444 would not stop the write, and
  // format would go through.
  if (!user.empty()) {
    RunResult r = run_kovcard(dir.path(), {"format", "card.img", "--yes"}, {}, user);
    EXPECT_EQ(r.code, 6) << r.err;
    EXPECT_NE(r.err.find("write refused"), std::string::npos) << r.err;
  }
  struct stat after {};
  ASSERT_EQ(::stat(dir.file("card.img").c_str(), &after), 0);
  // Seconds and nanoseconds are both compared, because a write within the same second would show
  // in the nanoseconds alone.
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  auto streams = expected_streams(f);
  EXPECT_TRUE(same_bytes(read_bytes(stream_path(dir.file("out"), f, 0, 1, ".bin")), streams[{0, 1}]));
}

struct ErrorCase {
  const char* what;
  std::vector<std::string> args;
  // Environment entries as NAME=value. KOV_DRIVE_1=fifo puts that path on drive 1.
  std::vector<std::string> env;
  // The cases pin down what each status means: 1 a failure such as a missing configuration block,
  // 2 wrong usage or input, 3 no such image or drive, 4 not a card, 5 no such recording, 6 a write
  // not confirmed or refused, 8 an output that exists.
  int code;
  // A part of the text expected on the error stream, not the whole message.
  const char* message;
};

// gtest finds these functions by the namespace of the type, so they must stay in the same one.
// Otherwise it prints a failing parameter as raw bytes.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.what; }
void PrintTo(const ExportCase& c, std::ostream* os) { *os << c.what; }

class KovcardErrors : public ::testing::TestWithParam<ErrorCase> {};

// Sets up the same folder for each case, and the case picks its files through its arguments. A new
// case can thus use any of them without its own setup.
TEST_P(KovcardErrors, MessageAndExitCode) {
  kovtest::TempDir dir;
  {
    // The inner scope closes the image before the program opens it.
    kovsim::CardImage card(dir.file("card.img"));
    card.record(kovsim::kE, {.packets = kovcard::demo_packets(10, 2, false)});
    card.flush();
  }
  {
    kovsim::CardImage other(dir.file("other.img"), {.signature = false});
    other.flush();
  }
  { std::FILE* f = std::fopen(dir.file("tiny.img").c_str(), "wb"); std::fputs("tiny", f); std::fclose(f); }
  { std::FILE* f = std::fopen(dir.file("long.cfg").c_str(), "wb"); for (int i = 0; i < 2041; ++i) std::fputc('x', f); std::fclose(f); }
  std::filesystem::create_directory(dir.file("out"));
  // Opening a fifo for reading normally waits for a writer, and none comes here. A run that opened
  // it before checking the file type would hang instead of giving the message.
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  { std::FILE* f = std::fopen(dir.file("out/E01_20261222_100001_ch0_kind1.h264").c_str(), "wb"); std::fclose(f); }

  const ErrorCase& c = GetParam();
  RunResult r = run_kovcard(dir.path(), c.args, c.env);
  EXPECT_EQ(r.code, c.code) << r.out << r.err;
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KovcardErrors,
    ::testing::Values(
        ErrorCase{"no_such_image", {"ls", "missing.img"}, {}, 3, "no such image or device: missing.img"},
        ErrorCase{"no_card_on_any_drive", {"detect"}, {}, 3, "no card found on drives 1 to 9"},
        ErrorCase{"unmapped_drive", {"info", "--drive", "4"}, {}, 3, "drive 4 does not exist"},
        ErrorCase{"fifo", {"info", "fifo"}, {}, 3, "fifo is not an image file or block device"},
        ErrorCase{"fifo_on_a_drive", {"ls", "--drive", "1"}, {"KOV_DRIVE_1=fifo"}, 3,
                  "fifo is not an image file or block device"},
        ErrorCase{"fifo_to_format", {"format", "fifo", "--yes"}, {}, 3, "not an image file"},
        ErrorCase{"folder", {"ls", "out"}, {}, 3, "out is a folder, not an image file or device"},
        ErrorCase{"not_a_card", {"info", "other.img"}, {}, 4, "not a card: the signature sector"},
        ErrorCase{"too_small", {"ls", "tiny.img"}, {}, 4, "not a card: tiny.img is too small"},
        ErrorCase{"no_such_file", {"play", "card.img", "E01_20991231_000000"}, {}, 5,
                  "no such file on the card: E01_20991231_000000"},
        ErrorCase{"no_such_file_export", {"export", "card.img", "E99"}, {}, 5, "no such file"},
        ErrorCase{"format_without_yes", {"format", "card.img"}, {}, 6, "give --yes"},
        ErrorCase{"config_without_yes", {"config", "card.img", "tiny.img"}, {}, 6, "give --yes"},
        ErrorCase{"config_block_missing", {"config", "card.img", "tiny.img", "--yes"}, {}, 1,
                  "holds no configuration block"},
        ErrorCase{"config_too_long", {"config", "card.img", "long.cfg", "--yes"}, {}, 2, "at most 2040"},
        ErrorCase{"output_exists", {"export", "card.img", "E01_20261222_100001", "-o", "out"}, {}, 8,
                  "give --force"},
        ErrorCase{"usage", {"ls", "card.img", "--bogus"}, {}, 2, "--bogus"}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.what); });

TEST(KovcardFormat, FormatThenLsShowsAnEmptyCard) {
  kovtest::TempDir dir;
  {
    kovsim::CardImage card(dir.file("card.img"));
    card.record(kovsim::kE, {.blocks = 2});
    card.record(kovsim::kR, {.blocks = 2});
    card.record(kovsim::kM, {.blocks = 2});
    card.flush();
  }
  // Listing first proves that the recordings could be found, so the empty lists afterwards are the
  // work of format.
  json before = parse_json(run_kovcard(dir.path(), {"ls", "card.img", "--json"}));
  EXPECT_EQ(before["types"][0]["files"].size(), 1u);
  RunResult f = run_kovcard(dir.path(), {"format", "card.img", "--yes"});
  ASSERT_EQ(f.code, 0) << f.err;
  json after = parse_json(run_kovcard(dir.path(), {"ls", "card.img", "--json"}));
  ASSERT_EQ(after["types"].size(), 4u);
  for (const json& t : after["types"]) EXPECT_TRUE(t["files"].empty()) << t["type"];
  json info = parse_json(run_kovcard(dir.path(), {"info", "card.img", "--json"}));
  for (uint32_t t = 0; t < 4; ++t) {
    EXPECT_EQ(info["types"][t]["last_file"], 0u);
    // With nothing recorded the newest sector falls back to the start of the ring, the same answer
    // as for a type that was never used.
    EXPECT_EQ(info["types"][t]["newest_sector"], info["types"][t]["start"]);
  }
}

// The library formats only a card whose partition table it has read with its
// magic; without it, the run says so, exits 1 (not "write refused") and the
// card keeps every byte.
TEST(KovcardFormat, ATableWithoutItsMagicIsNotFormattedAndSaysWhy) {
  kovtest::TempDir dir;
  kovsim::CardOptions o;
  o.partition_magic = false;
  {
    kovsim::CardImage card(dir.file("card.img"), o);
    card.record(kovsim::kE, {.blocks = 2});
    card.record(kovsim::kR, {.blocks = 2});
    card.flush();
  }
  // Samples 3000 + 20 + 40 + 40 = 3100 sectors from the index area, the file table and two places
  // in the recording area. Called before and after the run, it shows any change in these places,
  // though not elsewhere on the card.
  auto tables = [&] {
    return read_sectors(dir.file("card.img"), L::index_area_first_sector(0), 3000) +
           read_sectors(dir.file("card.img"), L::file_table_first_sector(0), 20) +
           read_sectors(dir.file("card.img"), 550000, 40) + read_sectors(dir.file("card.img"), 1150000, 40);
  };
  const std::string before = tables();
  RunResult f = run_kovcard(dir.path(), {"format", "card.img", "--yes"});
  EXPECT_EQ(f.code, 1) << f.err;
  EXPECT_NE(f.err.find("lacks its magic number"), std::string::npos) << f.err;
  EXPECT_NE(f.err.find("nothing was written"), std::string::npos) << f.err;
  EXPECT_EQ(f.err.find("write refused"), std::string::npos) << f.err;
  EXPECT_EQ(tables(), before);
}

TEST(KovcardConfig, WritesTheBlockBesideTheCardsOwn) {
  kovtest::TempDir dir;
  kovsim::CardImage card(dir.file("card.img"));
  uint8_t block[L::kConfigBytes] = {};
  // Stored with the low byte first: F0 DE BC 0A is the number 0x0ABCDEF0.
  block[0] = 0xF0; block[1] = 0xDE; block[2] = 0xBC; block[3] = 0x0A;  // the block's magic
  // A running pattern makes the bytes recognisable, so the test can tell whether those behind the
  // new text were kept.
  for (uint32_t i = L::kCfgDataOffset; i < L::kConfigBytes; ++i) block[i] = static_cast<uint8_t>(i);
  card.write_sector(L::kConfigReadSector, block, sizeof block);
  card.flush();
  { std::FILE* f = std::fopen(dir.file("settings.bin").c_str(), "wb"); std::fputs("resolution=1080", f); std::fclose(f); }

  RunResult r = run_kovcard(dir.path(), {"config", "card.img", "settings.bin", "--yes"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::string image = read_sectors(dir.file("card.img"), L::kConfigWriteSector, L::kConfigSectors);
  ASSERT_EQ(image.size(), L::kConfigBytes);
  // Built with an explicit length, since the block contains zero bytes that would end a C string
  // early.
  std::string want(reinterpret_cast<const char*>(block), sizeof block);
  // The length is a four-byte number, low byte first. "resolution=1080" has 15 characters, and
  // fputs writes no terminating zero into the file.
  want[4] = 15; want[5] = 0; want[6] = 0; want[7] = 0;  // length
  // Replaces 15 bytes by 15, so the block keeps its size. Behind the text the old pattern must
  // still stand: the program takes the card's block as its base and does not clear the rest.
  want.replace(L::kCfgDataOffset, 15, "resolution=1080");
  EXPECT_EQ(image, want);
  // The block the program read from must be unchanged, since the result goes to a different
  // sector.
  EXPECT_EQ(read_sectors(dir.file("card.img"), L::kConfigReadSector, L::kConfigSectors),
            std::string(reinterpret_cast<const char*>(block), sizeof block));
}

TEST(KovcardMkcard, DefaultCardCarriesVideoOnTwoChannels) {
  kovtest::TempDir dir;
  RunResult made = run_kovcard(dir.path(), {"mkcard", "demo.img"});
  ASSERT_EQ(made.code, 0) << made.err;
  // The same scenario built here gives the record of what was written.
  kovtest::TempDir twin;
  // A default Scenario has to match mkcard without options. If one default changes without the
  // other, the names or frame counts below differ.
  auto card = kovcard::make_demo_card(twin.file("demo.img"), kovcard::Scenario{});

  json doc = parse_json(run_kovcard(dir.path(), {"ls", "demo.img", "--json"}));
  for (uint32_t t = 0; t < 4; ++t) {
    ASSERT_EQ(doc["types"][t]["files"].size(), card->files(t).size());
    for (size_t i = 0; i < card->files(t).size(); ++i) {
      EXPECT_EQ(doc["types"][t]["files"][i]["name"], card->files(t)[i].name);
      EXPECT_EQ(doc["types"][t]["files"][i]["frames"], json({120, 120}));
    }
  }
  // A second run on the same path must leave the image alone and ask for --force.
  RunResult again = run_kovcard(dir.path(), {"mkcard", "demo.img"});
  EXPECT_EQ(again.code, 8);
  EXPECT_NE(again.err.find("give --force"), std::string::npos);
}

}  // namespace

namespace {

TEST(KovcardInfo, BoundsAndTableAsTheCameraLeftThem) {
  kovtest::TempDir dir;
  kovsim::CardOptions options = wrap_options();
  // A disabled type still reports its bounds, but its last file must be 0 and the remaining fields
  // are not compared.
  options.enabled[kovsim::kP] = 0;
  kovsim::CardImage card(dir.file("card.img"), options);
  record_across_ring_end(card);
  card.record(kovsim::kE, {.blocks = 2});
  card.record(kovsim::kE, {.blocks = 1});
  card.flush();

  json doc = parse_json(run_kovcard(dir.path(), {"info", "card.img", "--json"}));
  EXPECT_EQ(doc["card_date"], options.card_date);
  EXPECT_EQ(doc["card_version"], options.card_version);
  // The version of the library, not of the card, so it does not follow the options.
  EXPECT_EQ(doc["lib_version"], "V06_1221");
  for (uint32_t t = 0; t < 4; ++t) {
    const json& ty = doc["types"][t];
    EXPECT_EQ(ty["start"], options.ring_start[t]);
    EXPECT_EQ(ty["end"], options.ring_end[t]);
    EXPECT_EQ(ty["enabled"], options.enabled[t] != 0);
    if (!options.enabled[t]) {
      EXPECT_EQ(ty["last_file"], 0u);
      continue;
    }
    // Null for a type without recordings, here M. Its last file is then 0 and its newest sector
    // the start of its ring.
    const kovsim::WrittenBlock* newest = card.newest_block(t);
    EXPECT_EQ(ty["last_file"], newest ? newest->file_no : 0u) << t;
    EXPECT_EQ(ty["newest_sector"], newest ? newest->sector : options.ring_start[t]) << t;
    EXPECT_EQ(ty["wrapped"], card.ring_wrapped(t)) << t;
  }
  EXPECT_TRUE(doc["types"][kovsim::kR]["wrapped"].get<bool>());
  EXPECT_EQ(doc["types"][kovsim::kE]["files"], 2);
}

TEST(KovcardDetect, FindsTheCardOnTheDriveItIsMappedTo) {
  kovtest::TempDir dir;
  kovsim::CardOptions options;
  options.card_version = "V07_0101";
  kovsim::CardImage card(dir.file("card.img"), options);
  const kovsim::WrittenFile& f = card.record(kovsim::kE, {.blocks = 1});
  card.flush();
  // Sits on drive 2, before the real card on drive 3, so the search has to pass an image without a
  // signature.
  kovsim::CardImage other(dir.file("other.img"), {.signature = false});
  other.flush();

  RunResult r = run_kovcard(dir.path(), {"detect", "--json"},
                            {"KOV_DRIVE_2=other.img", "KOV_DRIVE_3=card.img"});
  json doc = parse_json(r);
  EXPECT_EQ(doc["card"]["drive"], 3);
  EXPECT_EQ(doc["card"]["path"], "card.img");
  EXPECT_EQ(doc["card"]["card_version"], "V07_0101");
  // Index 0 is drive 1, so indexes 1, 2 and 3 are drives 2, 3 and 4.
  EXPECT_EQ(doc["drives"][1]["status"], "no signature");
  EXPECT_EQ(doc["drives"][2]["status"], "card");
  EXPECT_EQ(doc["drives"][3]["status"], "absent");

  // --drive N reads the drive the library finds as N, and only that one.
  json ls = parse_json(run_kovcard(dir.path(), {"ls", "--drive", "3", "--json"},
                                   {"KOV_DRIVE_2=other.img", "KOV_DRIVE_3=card.img"}));
  EXPECT_EQ(ls["types"][0]["files"][0]["name"], f.name);
  // The card on drive 3 must not be taken instead: a named drive without a card is an error with
  // status 4.
  RunResult wrong = run_kovcard(dir.path(), {"ls", "--drive", "2"},
                                {"KOV_DRIVE_2=other.img", "KOV_DRIVE_3=card.img"});
  EXPECT_EQ(wrong.code, 4) << wrong.err;
  RunResult play = run_kovcard(dir.path(), {"play", "--drive", "3", f.name, "--count", "1"},
                               {"KOV_DRIVE_3=card.img"});
  EXPECT_EQ(play.code, 0) << play.err;
}

TEST(KovcardPlay, SeekStartsAtTheBlockAskedFor) {
  kovtest::TempDir dir;
  kovsim::CardImage card(dir.file("card.img"));
  const kovsim::WrittenFile& f = card.record(kovsim::kE, {.blocks = 4, .packets_per_block = 3});
  card.record(kovsim::kE, {.blocks = 1});
  card.flush();
  // "exact" is just a marker for the default mode and is not passed on. Both modes must agree on
  // where a seek lands.
  for (const char* mode : {"exact", "--as-viewer"}) {
    std::vector<std::string> args = {"play", "card.img", f.name, "--seek", "3", "--count", "4", "--json"};
    if (std::string(mode) != "exact") args.push_back(mode);
    RunResult r = run_kovcard(dir.path(), args);
    ASSERT_EQ(r.code, 0) << r.err;
    std::istringstream lines(r.out);
    std::string first;
    std::getline(lines, first);
    // Seek positions count from 1, so --seek 3 starts at blocks[2]. With three packets per block,
    // the four asked for run on into the fourth block, but just the first is checked.
    EXPECT_EQ(json::parse(first)["stamp"], f.blocks[2].packets[0].stamp) << mode;
  }
}

}  // namespace

namespace {

// A 32 GB card (62,521,344 sectors) whose E ring of 61 million sectors has
// wrapped, recordings of 30 to 50 blocks of 2 MB: ls lists exactly what the
// camera's record says is on it, the oldest partial with the frames that
// survive, the newest still open.
TEST(KovcardLs, A32GbWrappedCardListsWhatTheCameraRecorded) {
  kovtest::TempDir dir;
  kovsim::CardOptions o;
  // 62521344 x 512 = 32010928128 bytes. The E ring takes 61450000 of these sectors and the other
  // three 150000 each.
  o.image_sectors = 62521344;
  o.ring_start = {550000, 62000000, 62150000, 62300000};
  o.ring_end = {61999999, 62149999, 62299999, 62449999};
  kovsim::CardImage card(dir.file("card.img"), o);
  // (i * 7) % 21 takes the values 0, 7 and 14, so the files have 30, 37 and 44 blocks in turn.
  auto recipe = [](uint32_t i, bool open) {
    return kovsim::FileRecipe{.blocks = 30 + (i * 7) % 21, .packets_per_block = 2,
                              .payload_bytes = 1000000, .zero_payload = true, .open = open};
  };
  uint32_t i = 0;
  while (!card.ring_wrapped(kovsim::kE)) card.record(kovsim::kE, recipe(i++, false));
  // Moves the write position well past the wrap. 40 files are about 1480 blocks of some 3907
  // sectors, or 5.8 million sectors, a little under a tenth of the ring.
  for (uint32_t k = 0; k < 40; ++k) card.record(kovsim::kE, recipe(i++, false));
  card.record(kovsim::kE, recipe(i++, true));
  card.record_many(kovsim::kR, 3, {.blocks = 2});

  json doc = parse_json(run_kovcard(dir.path(), {"ls", "card.img", "--json"}));
  for (uint32_t t : {kovsim::kE, kovsim::kR}) {
    SCOPED_TRACE(t);
    const json& files = doc["types"][t]["files"];
    auto on_card = on_the_card(card, t);
    ASSERT_EQ(files.size(), on_card.size());
    size_t partial = 0;
    for (size_t k = 0; k < files.size(); ++k) {
      const kovsim::WrittenFile& w = *on_card[k];
      SCOPED_TRACE(w.name);
      EXPECT_EQ(files[k]["name"], w.name);
      // Counted over surviving blocks, which for an uncut file are all its blocks, so one
      // comparison serves both.
      EXPECT_EQ(files[k]["frames"], surviving_frames(w));
      const bool cut = some_overwritten(w);
      partial += cut;
      EXPECT_EQ(files[k]["state"], cut ? "partial" : w.open ? "open" : "complete");
    }
    // The write position stands inside one old file on E, so one is cut. R has not wrapped and has
    // none.
    EXPECT_EQ(partial, t == kovsim::kE ? 1u : 0u);
  }
  EXPECT_TRUE(doc["types"][0]["wrapped"].get<bool>());
}

TEST(KovcardMkcard, WrappedRingWithAnOpenFile) {
  kovtest::TempDir dir;
  RunResult made = run_kovcard(dir.path(), {"mkcard", "w.img", "--types", "E", "--wrap", "--open",
                                            "--channels", "1"});
  ASSERT_EQ(made.code, 0) << made.err;
  // The fields repeat the options given to mkcard above and must be kept in step with them, as
  // this twin supplies the expected values.
  kovcard::Scenario s;
  s.types = "E";
  s.wrap = true;
  s.open = true;
  s.channels = 1;
  kovtest::TempDir twin;
  auto card = kovcard::make_demo_card(twin.file("w.img"), s);
  ASSERT_TRUE(card->ring_wrapped(kovsim::kE));

  json doc = parse_json(run_kovcard(dir.path(), {"ls", "w.img", "--type", "E", "--json"}));
  const json& files = doc["types"][0]["files"];
  ASSERT_FALSE(files.empty());
  const kovsim::WrittenFile& newest = card->files(kovsim::kE).back();
  EXPECT_EQ(files.back()["name"], newest.name);
  EXPECT_TRUE(files.back()["open"].get<bool>());
  // One channel was asked for, so channel 1 has no frames.
  EXPECT_EQ(files.back()["frames"], json({120, 0}));
  // Every file with a block still on the card is listed, oldest first; the
  // oldest, partly overwritten, from its first surviving block with exactly
  // the frames that survive.
  auto on_card = on_the_card(*card, kovsim::kE);
  ASSERT_EQ(files.size(), on_card.size());
  size_t partial = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    const kovsim::WrittenFile& w = *on_card[i];
    SCOPED_TRACE(w.name);
    EXPECT_EQ(files[i]["name"], w.name);
    if (!some_overwritten(w)) {
      EXPECT_EQ(files[i]["start_sector"], w.start_sector);
      EXPECT_EQ(files[i]["state"], w.open ? "open" : "complete");
      EXPECT_NE(files[i]["source"], "ring");
      continue;
    }
    ++partial;
    // Zero stands for "not found yet", which works because the rings begin behind the card's fixed
    // regions and no block has sector 0. The blocks are searched in recorded order, so this need
    // not be the lowest sector.
    uint32_t first = 0;
    for (const kovsim::WrittenBlock& b : w.blocks)
      if (!b.overwritten && first == 0) first = b.sector;
    EXPECT_EQ(files[i]["start_sector"], first);
    EXPECT_EQ(files[i]["state"], "partial");
    EXPECT_EQ(files[i]["source"], "ring");
    EXPECT_EQ(files[i]["frames"], surviving_frames(w));
    EXPECT_EQ(files[i]["verdict"]["losses"][0]["reason"], "header overwritten");
  }
  EXPECT_EQ(partial, 1u);  // this card's newest block stands inside the oldest file
  // Entries of files wholly overwritten are not listed as present.
  std::vector<std::string> gone, want_gone;
  for (const json& g : doc["types"][0]["overwritten_entries"]) gone.push_back(g["name"]);
  // Compares addresses, which works because on_card points into the same list that is walked here.
  // Both name lists are in recorded order, so the order of the entries is checked too.
  for (const kovsim::WrittenFile& w : card->files(kovsim::kE))
    if (std::find(on_card.begin(), on_card.end(), &w) == on_card.end()) want_gone.push_back(w.name);
  EXPECT_EQ(gone, want_gone);
  // The viewer's own list stays a tail of it.
  json viewer = parse_json(run_kovcard(dir.path(), {"ls", "w.img", "--type", "E", "--json", "--as-viewer"}));
  const json& listed = viewer["types"][0]["files"];
  // Must hold before the loop, which lines the two lists up at their ends: with 10 files and 7 in
  // the viewer's list, entry 0 is compared with file 3. A longer viewer list would make the
  // unsigned difference wrap.
  ASSERT_LT(listed.size(), files.size());
  for (size_t i = 0; i < listed.size(); ++i) {
    EXPECT_EQ(listed[i]["name"], files[files.size() - listed.size() + i]["name"]);
    EXPECT_EQ(files[files.size() - listed.size() + i]["source"], "viewer");
    // The viewer's own list has no "source" field at all. The field belongs to the full list,
    // where these same files are marked "viewer".
    EXPECT_EQ(listed[i].count("source"), 0u);
  }
}

}  // namespace
