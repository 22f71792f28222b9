// The two programs that write simulated cards, kovsim and kovcard mkcard, run
// as a user would: they leave existing files alone, take their options in
// any order, and wrap every ring they accept.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>

#include "tests/support/temp_dir.h"
#include "tests/tools/kovcard/kovcard_run.h"

namespace {

using kovtest::read_bytes;
using kovtest::run_kovcard;
using kovtest::run_program;
using kovtest::RunResult;
using nlohmann::json;

RunResult kovsim(const kovtest::TempDir& dir, const std::vector<std::string>& args) {
  return run_program(KOVSIM_BIN, dir.path(), args);
}

void write_text(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Each program, given the path of a file that exists, keeps its bytes and
// says how to overwrite it; with --force it writes the card.
struct ExistingCase {
  const char* what;
  std::vector<std::string> args;  // "notacard.txt" is the file that exists
  int code;
};

void PrintTo(const ExistingCase& c, std::ostream* os) { *os << c.what; }

class ExistingFile : public ::testing::TestWithParam<ExistingCase> {};

TEST_P(ExistingFile, IsLeftAloneWithoutForce) {
  kovtest::TempDir dir;
  const std::string path = dir.file("notacard.txt");
  write_text(path, "my notes\n");
  const ExistingCase& c = GetParam();
  RunResult r = c.args[0] == "mkcard" ? run_kovcard(dir.path(), c.args) : kovsim(dir, c.args);
  EXPECT_EQ(r.code, c.code) << r.err;
  EXPECT_NE(r.err.find("give --force"), std::string::npos) << r.err;
  EXPECT_EQ(read_bytes(path), "my notes\n");

  std::vector<std::string> forced = c.args;
  forced.push_back("--force");
  r = c.args[0] == "mkcard" ? run_kovcard(dir.path(), forced) : kovsim(dir, forced);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_GT(std::filesystem::file_size(path), 1000000000u);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, ExistingFile,
    ::testing::Values(ExistingCase{"kovsim", {"notacard.txt", "--quiet"}, 1},
                      ExistingCase{"mkcard", {"mkcard", "notacard.txt", "--generated"}, 8}),
    [](const ::testing::TestParamInfo<ExistingCase>& info) { return std::string(info.param.what); });

TEST(Kovsim, LeavesTheFileALinkPointsToAlone) {
  kovtest::TempDir dir;
  write_text(dir.file("target.txt"), "keep\n");
  std::filesystem::create_symlink(dir.file("target.txt"), dir.file("link.img"));
  RunResult r = kovsim(dir, {"link.img", "--quiet"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(read_bytes(dir.file("target.txt")), "keep\n");
  // A link to nowhere is not followed either: nothing appears at its target.
  std::filesystem::create_symlink(dir.file("nowhere.img"), dir.file("dangling.img"));
  r = kovsim(dir, {"dangling.img", "--quiet"});
  EXPECT_NE(r.code, 0);
  EXPECT_FALSE(std::filesystem::exists(dir.file("nowhere.img")));
}

TEST(Kovsim, HelpOnStandardOutputAndOptionsInAnyPosition) {
  kovtest::TempDir dir;
  RunResult help = kovsim(dir, {"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("usage: kovsim IMAGE"), std::string::npos);
  EXPECT_TRUE(help.err.empty()) << help.err;

  RunResult before = kovsim(dir, {"--types", "E", "--files-per-type", "2", "a.img"});
  RunResult after = kovsim(dir, {"b.img", "--types", "E", "--files-per-type", "2"});
  ASSERT_EQ(before.code, 0) << before.err;
  ASSERT_EQ(after.code, 0) << after.err;
  EXPECT_NE(before.out.find("type E: ring 550000..1149999, enabled 1, 2 files"), std::string::npos)
      << before.out;
  // The same card either way (all but the image's name).
  EXPECT_EQ(before.out.substr(before.out.find('\n')), after.out.substr(after.out.find('\n')));

  // A name that starts with a dash, after --.
  RunResult dash = kovsim(dir, {"--quiet", "--", "-card.img"});
  EXPECT_EQ(dash.code, 0) << dash.err;
  EXPECT_TRUE(std::filesystem::exists(dir.file("-card.img")));
  EXPECT_EQ(kovsim(dir, {"c.img", "d.img"}).code, 2);
  EXPECT_EQ(kovsim(dir, {"--quiet"}).code, 2);
}

// mkcard --wrap records until the ring has wrapped, however many files that
// takes; a ring too small for one block is refused with the smallest that
// works, and that one wraps.
TEST(Mkcard, WrapsEveryRingSizeItAccepts) {
  kovtest::TempDir dir;
  // More files than fit any fixed cap: a generated file is 18 sectors.
  RunResult big = run_kovcard(dir.path(), {"mkcard", "big.img", "--types", "E", "--generated", "--wrap",
                                           "--ring-sectors", "80000"});
  ASSERT_EQ(big.code, 0) << big.err;
  EXPECT_NE(big.out.find("(ring wrapped)"), std::string::npos) << big.out;
  json doc = json::parse(run_kovcard(dir.path(), {"ls", "big.img", "--type", "E", "--json"}).out);
  EXPECT_TRUE(doc["types"][0]["wrapped"].get<bool>());
  std::smatch m;
  ASSERT_TRUE(std::regex_search(big.out, m, std::regex("E: (\\d+) files recorded, (\\d+) on the card")));
  EXPECT_GT(std::stoul(m[1]), 4000u);
  // Every whole file on the card is listed (and the partly overwritten oldest).
  size_t whole = 0;
  for (const json& f : doc["types"][0]["files"]) whole += f["state"] != "partial";
  EXPECT_EQ(whole, std::stoul(m[2]));

  RunResult small = run_kovcard(dir.path(), {"mkcard", "small.img", "--wrap", "--ring-sectors", "200",
                                             "--block-bytes", "3000000"});
  EXPECT_EQ(small.code, 2);
  ASSERT_TRUE(std::regex_search(small.err, m, std::regex("the smallest ring is (\\d+) sectors"))) << small.err;
  EXPECT_FALSE(std::filesystem::exists(dir.file("small.img")));
  RunResult fits = run_kovcard(dir.path(), {"mkcard", "small.img", "--wrap", "--types", "E",
                                            "--ring-sectors", m[1], "--block-bytes", "3000000"});
  EXPECT_EQ(fits.code, 0) << fits.err;
  EXPECT_NE(fits.out.find("(ring wrapped)"), std::string::npos) << fits.out;
}

}  // namespace
