// kovcard on evidence images: the same card as a raw image, an E01 set made
// by ewfacquire, a split raw image and a card inside a larger image gives
// the same listing and the same exported bytes; E01 hashes are verified.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "tests/support/packet_record_file.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/kovcard/kovcard_run.h"

namespace {

using kovtest::read_bytes;
using kovtest::run_kovcard;
using kovtest::RunResult;
using nlohmann::json;
namespace fs = std::filesystem;

bool have(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a shell command in `dir`; true when it succeeded.
bool shell(const std::string& dir, const std::string& command) {
  return std::system(("cd '" + dir + "' && { " + command + "; } >/dev/null 2>&1").c_str()) == 0;
}

// Every file below `dir` (relative name -> bytes).
std::map<std::string, std::string> files_in(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file())
      out[fs::relative(e.path(), dir).string()] = read_bytes(e.path().string());
  return out;
}

// Output of a shell command run in `dir`.
std::string shell_output(const std::string& dir, const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(("cd '" + dir + "' && " + command).c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// `n` bytes of `path` from byte `at`.
std::string bytes_at(const std::string& path, uint64_t at, uint64_t n) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(at));
  std::string s(n, '\0');
  in.read(s.data(), static_cast<std::streamsize>(n));
  s.resize(static_cast<size_t>(in.gcount()));
  return s;
}

// The native streams (packet record files included) of a manifest: file ->
// its sha256.
std::map<std::string, std::string> native_hashes(const json& manifest) {
  std::map<std::string, std::string> out;
  for (const json& o : manifest["outputs"])
    if (o["role"] != "converted copy") out[o["file"]] = o["sha256"];
  return out;
}

// A small card of two E and two R recordings, made by kovcard itself.
class EvidenceImages : public ::testing::Test {
 protected:
  void SetUp() override {
    RunResult r = run_kovcard(dir_.path(), {"mkcard", "card.img", "--files", "2", "--types", "ER",
                                            "--seconds", "1", "--ring-sectors", "4000"});
    ASSERT_EQ(r.code, 0) << r.err;
  }
  // An E01 set of card.img: card.E01 (and card.E02, ... when `segment` is
  // smaller than the image).
  void acquire(const std::string& base, const std::string& segment = "1GiB") {
    if (!have("ewfacquire")) GTEST_SKIP() << "ewfacquire (ewf-tools) is not installed";
    ASSERT_TRUE(shell(dir_.path(), "ewfacquire -u -q -t " + base + " -c fast -S " + segment +
                                       " -C case -D card -e examiner -E 1 -N none -m removable "
                                       "-M physical card.img"));
  }
  std::string path(const std::string& name) const { return dir_.file(name); }
  kovtest::TempDir dir_;
};

TEST_F(EvidenceImages, EveryImageFormatGivesTheSameListingAndExportedBytes) {
  acquire("card", "1MiB");  // several segments: card.E01, card.E02, ...
  ASSERT_TRUE(fs::exists(path("card.E02")));
  // Split raw: card.img in pieces of 100 MiB (sparse, as the card is).
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(shell(dir_.path(), "dd if=card.img of=split.00" + std::to_string(i + 1) +
                                       " bs=1M count=100 skip=" + std::to_string(100 * i) +
                                       " conv=sparse status=none"));
  ASSERT_TRUE(fs::exists(path("split.003")));
  // The card 2048 sectors into a larger disk image, other bytes before and
  // after it.
  ASSERT_TRUE(shell(dir_.path(),
                    "dd if=card.img of=disk.img bs=1M seek=1 conv=sparse status=none && "
                    "dd if=/dev/urandom of=disk.img bs=1M count=1 conv=notrunc status=none "
                    "&& "
                    "head -c 4096 /dev/urandom >> disk.img"));
  ASSERT_EQ(fs::file_size(path("disk.img")), fs::file_size(path("card.img")) + 1048576 + 4096);

  RunResult want_ls = run_kovcard(dir_.path(), {"ls", "card.img", "--json"});
  ASSERT_EQ(want_ls.code, 0) << want_ls.err;
  ASSERT_EQ(
      run_kovcard(dir_.path(), {"export", "card.img", "--all", "--no-mp4", "-o", "out_raw"}).code,
      0);
  auto want_files = files_in(path("out_raw"));
  ASSERT_FALSE(want_files.empty());
  const json want_manifest = json::parse(want_files.at("manifest.json"));
  const auto want_hashes = native_hashes(want_manifest);
  ASSERT_EQ(want_hashes.size(),
            want_files.size() - 2);  // every stream file, hashed
  // The hashes are those of the files as written.
  for (const auto& [file, sha256] : want_hashes)
    EXPECT_EQ(shell_output(path("out_raw"), "sha256sum '" + file + "'").substr(0, 64), sha256)
        << file;
  // The manifests differ in their times, command lines and image identities
  // only.
  for (const char* m : {"manifest.json", "manifest.dfxml"}) want_files.erase(m);

  struct Case {
    const char* what;
    std::vector<std::string> card;  // CARD and its options
  };
  const Case cases[] = {
      {"e01", {"card.E01"}},
      {"split_raw", {"split.001"}},
      {"offset", {"disk.img", "--offset", "2048"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> ls{"ls"};
    ls.insert(ls.end(), c.card.begin(), c.card.end());
    ls.push_back("--json");
    RunResult got = run_kovcard(dir_.path(), ls);
    ASSERT_EQ(got.code, 0) << c.what << ": " << got.err;
    json a = json::parse(want_ls.out), b = json::parse(got.out);
    EXPECT_EQ(a["types"], b["types"]) << c.what;
    const std::string out = std::string("out_") + c.what;
    std::vector<std::string> ex{"export"};
    ex.insert(ex.end(), c.card.begin(), c.card.end());
    for (const char* o : {"--all", "--no-mp4", "-o"}) ex.push_back(o);
    ex.push_back(out);
    RunResult e = run_kovcard(dir_.path(), ex);
    ASSERT_EQ(e.code, 0) << c.what << ": " << e.err;
    auto got_files = files_in(path(out));
    const json manifest = json::parse(got_files.at("manifest.json"));
    EXPECT_EQ(native_hashes(manifest), want_hashes) << c.what;
    for (const char* m : {"manifest.json", "manifest.dfxml"}) got_files.erase(m);
    EXPECT_TRUE(got_files == want_files) << c.what;
  }
}

TEST_F(EvidenceImages, AnOffsetPastTheImageOrWithAWriteIsRefused) {
  RunResult r = run_kovcard(dir_.path(), {"ls", "card.img", "--offset", "99999999"});
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_NE(r.err.find("past the end"), std::string::npos) << r.err;
  r = run_kovcard(dir_.path(), {"format", "card.img", "--offset", "1", "--yes"});
  EXPECT_EQ(r.code, 6) << r.err;
}

TEST_F(EvidenceImages, VerifyChecksTheStoredHashesAndFailsOnATamperedImage) {
  acquire("card");
  RunResult good = run_kovcard(dir_.path(), {"verify", "card.E01", "--json"});
  ASSERT_EQ(good.code, 0) << good.err;
  json doc = json::parse(good.out);
  ASSERT_FALSE(doc["hashes"].empty());
  EXPECT_EQ(doc["hashes"][0]["algorithm"], "MD5");
  EXPECT_EQ(doc["hashes"][0]["stored"], doc["hashes"][0]["computed"]);
  EXPECT_TRUE(doc["verified"].get<bool>());

  // One byte of the image's stored media changed, half-way into the file.
  fs::copy_file(path("card.E01"), path("tampered.E01"));
  {
    std::fstream f(path("tampered.E01"), std::ios::in | std::ios::out | std::ios::binary);
    const auto at = static_cast<std::streamoff>(fs::file_size(path("tampered.E01")) / 2);
    f.seekg(at);
    char c = 0;
    f.read(&c, 1);
    c = static_cast<char>(c ^ 0x5A);
    f.seekp(at);
    f.write(&c, 1);
  }
  RunResult bad = run_kovcard(dir_.path(), {"verify", "tampered.E01"});
  EXPECT_EQ(bad.code, 1) << bad.out << bad.err;
  EXPECT_NE(bad.err.find("verification failed"), std::string::npos) << bad.err;

  RunResult raw = run_kovcard(dir_.path(), {"verify", "card.img"});
  EXPECT_EQ(raw.code, 2) << raw.err;
  EXPECT_NE(raw.err.find("not an E01 image"), std::string::npos) << raw.err;
}

// The test of the provenance: the byte runs a manifest names, read back from
// the image file itself, give exactly the native stream exported, for a card
// at the start of its image and one inside a larger image.
TEST_F(EvidenceImages, ManifestByteRunsReadBackFromTheImageGiveTheExportedStream) {
  ASSERT_TRUE(shell(dir_.path(),
                    "dd if=card.img of=disk.img bs=512 seek=3 conv=sparse status=none && "
                    "dd if=/dev/urandom of=disk.img bs=512 count=3 conv=notrunc "
                    "status=none"));
  // A format writes its empty block over the first recordings' first
  // blocks: recovering them borrows the H.264 parameter sets of the next
  // recording, whose bytes lie elsewhere on the image.
  fs::copy_file(path("card.img"), path("formatted.img"));
  ASSERT_EQ(run_kovcard(dir_.path(), {"format", "formatted.img", "--yes"}).code, 0);
  struct Case {
    const char* image;
    std::vector<std::string> args;  // the command and its card
    int code;
    uint64_t offset_bytes;
  };
  const Case cases[] = {{"card.img", {"export", "card.img", "--all"}, 0, 0},
                        {"disk.img", {"export", "disk.img", "--offset", "3", "--all"}, 0, 3 * 512},
                        {"disk.img", {"recover", "disk.img", "--offset", "3"}, 0, 3 * 512},
                        {"formatted.img", {"recover", "formatted.img"}, 9, 0}};
  for (const Case& c : cases) {
    const std::string out = "runs_" + c.args[0] + "_" + c.image;
    std::vector<std::string> ex = c.args;
    ex.push_back("-o");
    ex.push_back(out);
    RunResult r = run_kovcard(dir_.path(), ex);
    ASSERT_EQ(r.code, c.code) << c.image << ": " << r.err;
    if (c.code == 9) {
      ASSERT_NE(r.out.find("parameter sets borrowed"), std::string::npos) << r.out;
    }
    const json manifest = json::parse(read_bytes(path(out + "/manifest.json")));
    EXPECT_EQ(manifest["image"]["offset_bytes"], c.offset_bytes);
    size_t natives = 0, records = 0;
    for (const json& o : manifest["outputs"]) {
      if (o["role"] == "converted copy") {
        EXPECT_FALSE(o["derived_from"].empty()) << o["file"];
        for (const json& from : o["derived_from"])
          EXPECT_TRUE(fs::exists(path(out + "/" + from.get<std::string>()))) << o["file"];
        continue;
      }
      // Every run's bytes stand in the file where the run says. A native
      // stream is nothing but its runs; a packet record file has a header
      // in front of each payload, and its runs are the payloads.
      const std::string file = read_bytes(path(out + "/" + o["file"].get<std::string>()));
      const bool is_records = o["role"] == "packet records";
      (is_records ? records : natives) += 1;
      uint64_t covered = 0, file_offset = 0;
      for (const json& run : o["byte_runs"]) {
        if (!is_records) {
          EXPECT_EQ(run["file_offset"], file_offset);
        }
        const uint64_t at = run["file_offset"], len = run["len"];
        EXPECT_TRUE(bytes_at(path(c.image), run["img_offset"], len) == file.substr(at, len))
            << c.image << ": " << o["file"] << " at " << at;
        file_offset = at + len;
        covered += len;
      }
      EXPECT_EQ(o["bytes"], file.size());
      if (is_records) {
        kovtest::PacketRecordFile pr = kovtest::parse_packet_records(file);
        EXPECT_TRUE(pr.well_formed);
        EXPECT_EQ(covered, pr.payloads.size()) << o["file"];
      } else {
        EXPECT_EQ(covered, file.size()) << o["file"];
      }
    }
    EXPECT_GT(records, 0u);
    EXPECT_GT(natives, 0u);
    // The DFXML manifest is well-formed and carries the same runs.
    const std::string dfxml = read_bytes(path(out + "/manifest.dfxml"));
    EXPECT_NE(dfxml.find("img_offset=\"" +
                         std::to_string(
                             manifest["outputs"][0]["byte_runs"][0]["img_offset"].get<uint64_t>()) +
                         "\""),
              std::string::npos);
    EXPECT_TRUE(shell(path(out),
                      "/usr/bin/python3 -c 'import sys, xml.dom.minidom; "
                      "xml.dom.minidom.parse(\"manifest.dfxml\")'"))
        << "manifest.dfxml is not well-formed";
  }
}

// Changes one byte of `path` at `at` (flips its bits).
void flip_byte(const std::string& path, uint64_t at) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekg(static_cast<std::streamoff>(at));
  char c = 0;
  f.read(&c, 1);
  c = static_cast<char>(c ^ 0xFF);
  f.seekp(static_cast<std::streamoff>(at));
  f.write(&c, 1);
}

json hash_json(const kovtest::TempDir& dir, std::vector<std::string> args) {
  args.insert(args.begin(), "hash");
  args.push_back("--json");
  RunResult r = run_kovcard(dir.path(), args);
  EXPECT_EQ(r.code, 0) << r.err;
  return r.code == 0 ? json::parse(r.out) : json::object();
}

// kovcard hash: the whole image gives the digests of the image file (and of
// the media an E01 set holds); --used gives the digests of exactly the
// sectors it lists, which hold the layout's areas and every recording, the
// same through every image format.
TEST_F(EvidenceImages, HashCoversTheWholeImageOrExactlyTheSectorsInUse) {
  acquire("card");
  const json whole = hash_json(dir_, {"card.img"});
  EXPECT_EQ(whole["scope"], "whole");
  EXPECT_EQ(whole["sha256"], shell_output(dir_.path(), "sha256sum card.img").substr(0, 64));
  EXPECT_EQ(whole["md5"], shell_output(dir_.path(), "md5sum card.img").substr(0, 32));
  EXPECT_EQ(whole["bytes"], fs::file_size(path("card.img")));
  const json e01 = hash_json(dir_, {"card.E01"});
  EXPECT_EQ(e01["sha256"], whole["sha256"]);
  EXPECT_EQ(e01["md5"], whole["md5"]);

  ASSERT_TRUE(shell(dir_.path(),
                    "dd if=card.img of=split.001 bs=1M count=200 status=none conv=sparse && "
                    "dd if=card.img of=split.002 bs=1M skip=200 status=none conv=sparse && "
                    "dd if=card.img of=disk.img bs=512 seek=7 conv=sparse status=none"));
  const json used = hash_json(dir_, {"card.img", "--used"});
  ASSERT_TRUE(used.contains("runs"));
  const struct {
    const char* what;
    std::vector<std::string> card;
  } formats[] = {{"e01", {"card.E01"}}, {"split raw", {"split.001"}}, {"offset", {"disk.img", "--offset", "7"}}};
  for (const auto& f : formats) {
    std::vector<std::string> args = f.card;
    args.push_back("--used");
    const json got = hash_json(dir_, args);
    EXPECT_EQ(got["runs"], used["runs"]) << f.what;
    EXPECT_EQ(got["sha256"], used["sha256"]) << f.what;
  }

  // The runs read back from the image give the digest; they hold the
  // layout's signature sector and each recording's first block, and leave
  // out the sectors below the layout.
  std::string bytes;
  auto in_runs = [&](uint64_t sector) {
    for (const json& r : used["runs"])
      if (sector >= r["first"].get<uint64_t>() &&
          sector < r["first"].get<uint64_t>() + r["sectors"].get<uint64_t>())
        return true;
    return false;
  };
  for (const json& r : used["runs"])
    bytes += bytes_at(path("card.img"), r["first"].get<uint64_t>() * 512, r["sectors"].get<uint64_t>() * 512);
  {
    std::ofstream(path("used.bin"), std::ios::binary) << bytes;
  }
  EXPECT_EQ(used["sha256"], shell_output(dir_.path(), "sha256sum used.bin").substr(0, 64));
  EXPECT_EQ(used["bytes"], bytes.size());
  EXPECT_TRUE(in_runs(480000));
  EXPECT_FALSE(in_runs(0));
  EXPECT_FALSE(in_runs(479999));
  const json ls = json::parse(run_kovcard(dir_.path(), {"ls", "card.img", "--json"}).out);
  uint64_t a_start = 0;
  for (const json& t : ls["types"])
    for (const json& f : t["files"]) {
      EXPECT_TRUE(in_runs(f["start_sector"])) << f["name"];
      a_start = f["start_sector"];
    }
  ASSERT_NE(a_start, 0u);

  // A byte below the layout changes the whole image's digest only; a byte
  // of a recording changes both.
  flip_byte(path("card.img"), 100 * 512);
  EXPECT_NE(hash_json(dir_, {"card.img"})["sha256"], whole["sha256"]);
  EXPECT_EQ(hash_json(dir_, {"card.img", "--used"})["sha256"], used["sha256"]);
  flip_byte(path("card.img"), a_start * 512 + 600);
  EXPECT_NE(hash_json(dir_, {"card.img", "--used"})["sha256"], used["sha256"]);
}

// The layout view lists every sector of the image exactly once, in order,
// unless the card's partition table places a ring over another area (then
// both are listed and a warning says so), and marks what lies past the end
// of an image that is cut short.
TEST_F(EvidenceImages, LayoutViewCoversTheImageSectorBySector) {
  struct Case {
    const char* what;
    uint32_t e_ring_start;  // written into the partition table; 0: as made
    uint64_t cut_to;        // sectors the image is cut to; 0: whole
    const char* warning;    // a warning expected; "" for none
  };
  const Case cases[] = {
      {"as made", 0, 0, ""},
      {"ring over the file tables", 509000, 0, "overlaps"},
      {"image cut inside the R ring", 0, 556000, "sectors of it are missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string img = std::string("layout_") + std::to_string(&c - cases) + ".img";
    fs::copy_file(path("card.img"), path(img));
    if (c.e_ring_start) {
      std::fstream f(path(img), std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(480001 * 512 + 4);
      const uint32_t v = c.e_ring_start;
      const char le[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
      f.write(le, 4);
    }
    if (c.cut_to) fs::resize_file(path(img), c.cut_to * 512);
    RunResult r = run_kovcard(dir_.path(), {"info", img, "--json"});
    ASSERT_EQ(r.code, 0) << r.err;
    const json layout = json::parse(r.out)["layout"];
    const uint64_t image_sectors = fs::file_size(path(img)) / 512;
    EXPECT_EQ(layout["image_sectors"], image_sectors);
    uint64_t next = 0;  // the first sector no region has listed yet
    bool overlap = false, cut = false;
    std::map<std::string, int> kinds;
    for (const json& g : layout["regions"]) {
      const uint64_t first = g["first"], last = g["last"];
      EXPECT_EQ(last - first + 1, g["sectors"].get<uint64_t>());
      EXPECT_LE(first, next) << "a gap no region lists before sector " << first;
      overlap = overlap || first < next;
      next = std::max(next, last + 1);
      ++kinds[g["kind"]];
      if (g.contains("image_end")) {
        cut = true;
        EXPECT_GE(last, image_sectors) << g["holds"];
      } else if (c.cut_to) {
        EXPECT_LT(last, image_sectors) << g["holds"];
      }
    }
    EXPECT_EQ(next, std::max<uint64_t>(image_sectors, layout["layout_sectors"]));
    EXPECT_EQ(overlap, c.e_ring_start != 0);
    EXPECT_EQ(cut, c.cut_to != 0);
    EXPECT_EQ(kinds["signature"], 1);
    EXPECT_EQ(kinds["index area"], 4);
    EXPECT_EQ(kinds["file table"], 5);
    EXPECT_EQ(kinds["ring"], 4);
    const std::string warnings = layout["warnings"].dump();
    if (*c.warning) {
      EXPECT_NE(warnings.find(c.warning), std::string::npos) << warnings;
    } else {
      EXPECT_EQ(layout["warnings"].size(), 0u) << warnings;
    }
    // The text view lists the same regions.
    RunResult text = run_kovcard(dir_.path(), {"info", img});
    EXPECT_NE(text.out.find("unallocated: below the camera's layout"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("the image: " + std::to_string(image_sectors) + " sectors"), std::string::npos);
  }
}

// The pictures thumbs writes are converted copies: each is listed with its
// own hashes (those of the file as written) and with the hashes of the
// native stream it was made from, which are those of the stream export
// writes for the same channel.
TEST_F(EvidenceImages, ThumbsListsEachPictureAsACopyOfItsNativeStream) {
  const json ls = json::parse(run_kovcard(dir_.path(), {"ls", "card.img", "--json"}).out);
  const std::string name = ls["types"][0]["files"][0]["name"];
  ASSERT_EQ(run_kovcard(dir_.path(), {"export", "card.img", name, "--no-mp4", "-o", "ex"}).code, 0);
  const json exported = json::parse(read_bytes(path("ex/manifest.json")));
  RunResult r = run_kovcard(dir_.path(), {"thumbs", "card.img", name, "-o", "pics", "--every", "0.5", "--sheet"});
  ASSERT_EQ(r.code, 0) << r.err;
  const json manifest = json::parse(read_bytes(path("pics/manifest.json")));
  std::set<std::string> listed;
  for (const json& o : manifest["outputs"]) {
    const std::string file = o["file"];
    listed.insert(file);
    EXPECT_EQ(o["role"], "converted copy") << file;
    EXPECT_EQ(o["sha256"], shell_output(path("pics"), "sha256sum '" + file + "'").substr(0, 64)) << file;
    EXPECT_EQ(o["md5"], shell_output(path("pics"), "md5sum '" + file + "'").substr(0, 32)) << file;
    ASSERT_EQ(o["native_streams"].size(), o["channels"].size()) << file;
    for (const json& n : o["native_streams"]) {
      const std::string stream = name + "_ch" + std::to_string(n["channel"].get<int>()) + "_kind1.h264";
      bool found = false;
      for (const json& e : exported["outputs"])
        if (e["file"] == stream) {
          found = true;
          EXPECT_EQ(n["sha256"], e["sha256"]) << file;
          EXPECT_EQ(n["md5"], e["md5"]) << file;
          EXPECT_EQ(n["bytes"], e["bytes"]) << file;
        }
      EXPECT_TRUE(found) << stream;
    }
  }
  // Every picture in the folder is listed, the sheet too.
  size_t pictures = 0;
  for (const auto& e : fs::directory_iterator(path("pics")))
    if (e.path().extension() == ".jpg") {
      ++pictures;
      EXPECT_TRUE(listed.count(e.path().filename().string())) << e.path();
    }
  EXPECT_GE(pictures, 3u);
  EXPECT_EQ(listed.size(), pictures);
}

}  // namespace
