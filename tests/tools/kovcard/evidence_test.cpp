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
#include <string>
#include <vector>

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
    if (e.is_regular_file()) out[fs::relative(e.path(), dir).string()] = read_bytes(e.path().string());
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
  // The card 2048 sectors into a larger disk image, other bytes before and after it.
  ASSERT_TRUE(shell(dir_.path(), "dd if=card.img of=disk.img bs=1M seek=1 conv=sparse status=none && "
                                 "dd if=/dev/urandom of=disk.img bs=1M count=1 conv=notrunc status=none && "
                                 "head -c 4096 /dev/urandom >> disk.img"));
  ASSERT_EQ(fs::file_size(path("disk.img")), fs::file_size(path("card.img")) + 1048576 + 4096);

  RunResult want_ls = run_kovcard(dir_.path(), {"ls", "card.img", "--json"});
  ASSERT_EQ(want_ls.code, 0) << want_ls.err;
  ASSERT_EQ(run_kovcard(dir_.path(), {"export", "card.img", "--all", "--no-mp4", "-o", "out_raw"}).code, 0);
  const auto want_files = files_in(path("out_raw"));
  ASSERT_FALSE(want_files.empty());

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
    EXPECT_TRUE(files_in(path(out)) == want_files) << c.what;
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

}  // namespace
