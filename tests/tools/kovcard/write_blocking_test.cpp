// Write-blocking: every command but format, config and mkcard leaves the
// image alone. Each runs under strace, which reports every open, truncate,
// write and shared mapping with the file its descriptor names; any open of
// an image file for writing, or any write to one, fails the test. The
// writing commands run under the same watch and must be seen writing, so a
// watch that saw nothing would fail too.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/tools/kovcard/kovcard_run.h"

namespace {

using kovtest::run_kovcard;
using kovtest::run_program;
using kovtest::RunResult;
namespace fs = std::filesystem;

bool have(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// The system calls of a trace that open one of `images` for writing or
// change its bytes or size.
std::vector<std::string> writes_to(const std::string& trace, const std::set<std::string>& images) {
  static const std::regex call(R"(^\d+\s+(\w+)\((.*)$)");
  static const std::regex write_flags(R"(O_WRONLY|O_RDWR|O_CREAT|O_TRUNC|O_APPEND)");
  static const std::regex changing(
      R"(^(write|pwrite64|writev|pwritev|pwritev2|ftruncate|fallocate|copy_file_range|sendfile|splice)$)");
  std::vector<std::string> found;
  std::istringstream in(trace);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, call)) continue;
    const std::string name = m[1], args = m[2];
    bool names_image = false;
    for (const std::string& image : images)
      if (args.find("<" + image + ">") != std::string::npos ||
          args.find("\"" + image + "\"") != std::string::npos)
        names_image = true;
    // A relative name: strace also shows the directory it is taken from.
    for (const std::string& image : images) {
      const fs::path p(image);
      if (args.find("<" + p.parent_path().string() + ">, \"" + p.filename().string() + "\"") !=
          std::string::npos)
        names_image = true;
    }
    if (!names_image) continue;
    const bool opens = name == "open" || name == "openat" || name == "openat2" || name == "creat";
    if ((opens && (name == "creat" || std::regex_search(args, write_flags))) ||
        name == "truncate" || std::regex_search(name, changing) ||
        (name == "mmap" && args.find("PROT_WRITE") != std::string::npos &&
         args.find("MAP_SHARED") != std::string::npos))
      found.push_back(line);
  }
  return found;
}

class WriteBlocking : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have("strace")) GTEST_SKIP() << "strace is not installed";
    RunResult r = run_kovcard(dir_.path(), {"mkcard", "card.img", "--files", "2", "--types", "ER",
                                            "--seconds", "1", "--ring-sectors", "4000"});
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_EQ(std::system(("cd '" + dir_.path() +
                           "' && dd if=card.img of=split.001 bs=1M count=200 conv=sparse status=none"
                           " && dd if=card.img of=split.002 bs=1M skip=200 conv=sparse status=none")
                              .c_str()),
              0);
    images_ = {canonical("card.img"), canonical("split.001"), canonical("split.002")};
    if (have("ewfacquire")) {
      ASSERT_EQ(std::system(("cd '" + dir_.path() +
                             "' && ewfacquire -u -q -t card -c fast -S 1MiB -C case -D card -e x -E 1"
                             " -N none -m removable -M physical card.img >/dev/null 2>&1")
                                .c_str()),
                0);
      for (const auto& e : fs::directory_iterator(dir_.path()))
        if (e.path().extension().string().rfind(".E", 0) == 0) images_.insert(fs::canonical(e.path()));
    }
  }
  std::string canonical(const std::string& name) const { return fs::canonical(dir_.file(name)).string(); }

  // Runs kovcard under strace; returns its exit code and the calls that
  // wrote to an image.
  // `runner` goes in front of kovcard (a program that starts it and ends it).
  std::vector<std::string> watch(const std::vector<std::string>& args, int* code,
                                 const std::vector<std::string>& env = {},
                                 const std::vector<std::string>& runner = {}) {
    std::vector<std::string> a{"-f", "-y", "-qq", "-o", "trace.txt", "-e",
                               "trace=/^(open|openat|openat2|creat|truncate|ftruncate|write|"
                               "pwrite64|writev|pwritev|pwritev2|mmap|fallocate|copy_file_range|"
                               "sendfile|splice)$"};
    a.insert(a.end(), runner.begin(), runner.end());
    a.push_back(KOVCARD_BIN);
    a.insert(a.end(), args.begin(), args.end());
    // LeakSanitizer cannot run under a tracer and aborts the program at its
    // exit; in a sanitizer build the watched run keeps the other checks and
    // leaves the leak check to the runs without strace.
    std::vector<std::string> watched_env = env;
    const char* asan = std::getenv("ASAN_OPTIONS");
    watched_env.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                          "detect_leaks=0");
    RunResult r = run_program("strace", dir_.path(), a, watched_env);
    *code = r.code;
    last_output_ = r.out + r.err;
    EXPECT_NE(r.code, 127) << r.err;
    return writes_to(kovtest::read_bytes(dir_.file("trace.txt")), images_);
  }

  kovtest::TempDir dir_;
  std::set<std::string> images_;
  std::string last_output_;  // of the last command watched
};

TEST_F(WriteBlocking, ReadOnlyCommandsNeverOpenTheImageForWriting) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::vector<std::string> runner = {};
  };
  std::vector<Case> cases = {
      {{"info", "card.img"}, {}},
      {{"info", "card.img", "--json"}, {}},
      {{"ls", "card.img", "--deep", "--verify"}, {}},
      {{"ls", "split.001"}, {}},
      {{"play", "card.img", "E01_20261222_100001", "--count", "5"}, {}},
      {{"export", "card.img", "--all", "-o", "out1"}, {}},
      {{"export", "split.001", "--all", "--no-mp4", "-o", "out2"}, {}},
      {{"thumbs", "card.img", "E01_20261222_100001", "--sheet", "-o", "pics"}, {}},
      {{"recover", "card.img", "-o", "rec1"}, {}},
      {{"recover", "card.img", "--list"}, {}},
      {{"hash", "card.img"}, {}},
      {{"hash", "split.001", "--used"}, {}},
      {{"timeline", "card.img", "--format", "jsonl"}, {}},
      {{"timeline", "split.001", "-o", "tl"}, {}},
      {{"report", "card.img", "-o", "case1"}, {}},
      {{"detect"}, {"KOV_DRIVE_1=card.img"}},
      {{"ls", "--drive", "1"}, {"KOV_DRIVE_1=card.img"}},
      {{"export", "--drive", "1", "--all", "--no-mp4", "-o", "out3"}, {"KOV_DRIVE_1=card.img"}},
      // The server opens the card, lists it (the ring pass too) and waits;
      // Ctrl-C after a few seconds ends it with exit 0.
      {{"serve", "card.img", "--deep"}, {}, {"timeout", "--preserve-status", "-s", "INT", "4"}},
  };
  if (have("ewfacquire")) {
    cases.push_back({{"ls", "card.E01"}, {}});
    cases.push_back({{"export", "card.E01", "--all", "--no-mp4", "-o", "out4"}, {}});
    cases.push_back({{"verify", "card.E01"}, {}});
    cases.push_back({{"hash", "card.E01", "--used"}, {}});
    cases.push_back({{"report", "card.E01", "-o", "case2", "--no-hash"}, {}});
  }
  for (const Case& c : cases) {
    std::string what;
    for (const std::string& a : c.args) what += a + " ";
    int code = -1;
    const std::vector<std::string> writes = watch(c.args, &code, c.env, c.runner);
    EXPECT_TRUE(code == 0 || code == 9) << what << "exited " << code << ":\n" << last_output_;
    for (const std::string& w : writes) ADD_FAILURE() << what << "wrote to the image: " << w;
  }
}

// The watch sees the commands whose job is to write.
TEST_F(WriteBlocking, TheWritingCommandsAreSeenWriting) {
  // config starts from the block the card holds: give the card one (its
  // magic, little-endian, at the start of sector 549092).
  {
    std::fstream f(dir_.file("card.img"), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(549092LL * 512);
    f.write("\xF0\xDE\xBC\x0A", 4);
  }
  std::ofstream(dir_.file("cfg.bin"), std::ios::binary) << "config";
  const std::vector<std::vector<std::string>> cases = {
      {"config", "card.img", "cfg.bin", "--yes"},
      {"format", "card.img", "--yes"},
  };
  for (const auto& args : cases) {
    int code = -1;
    const std::vector<std::string> writes = watch(args, &code);
    EXPECT_EQ(code, 0) << args[0];
    EXPECT_FALSE(writes.empty()) << args[0] << " was not seen writing";
  }
}

}  // namespace
