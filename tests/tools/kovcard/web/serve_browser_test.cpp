// kovcard serve in a real browser: headless Chromium, driven through its
// WebDriver by browser_check.py, opens the pages, plays, seeks, steps and
// downloads. The screenshots it takes stay in the build folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "records/layout.h"
#include "tests/tools/kovcard/kovcard_run.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/kovcard/web/serve_process.h"
#include "tests/tools/kovcard/web/web_cards.h"

namespace {

using kovtest::read_bytes;

// Debian's selenium is importable by the system's python only.
constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kChromium = "/usr/bin/chromium";

std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string hex(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    out += "0123456789abcdef"[c >> 4];
    out += "0123456789abcdef"[c & 15];
  }
  return out;
}

// Runs browser_check.py against the server with `args`; its output on failure.
void check_in_browser(kovtest::ServeProcess& server, const kovtest::TempDir& dir, const std::string& args) {
  const std::string log = dir.file("browser.log");
  const std::string cmd = std::string(kPython) + " " + quote(BROWSER_CHECK) + " --url " + quote(server.url()) +
                          " --shots " + quote(WEB_ARTIFACTS) + " " + args + " >" + quote(log) + " 2>&1";
  const int status = std::system(cmd.c_str());
  EXPECT_EQ(status, 0) << read_bytes(log);
}

TEST(ServeBrowserTest, PagesPlayBothChannelsSeekStepAndDownloadExportsMp4) {
  if (::access(kChromium, X_OK) != 0)
    GTEST_SKIP() << "chromium is not installed (scripts/install-deps.sh installs it from deps/kovcard.txt)";
  kovtest::TempDir dir;
  auto card = kovtest::make_web_card(dir.file("card.img"));
  const kovsim::WrittenFile& played = card->files(kovsim::kE)[1];
  auto ex = kovtest::run_kovcard(dir.path(), {"export", "card.img", played.name, "-o", "out", "--split-channels"});
  ASSERT_EQ(ex.code, 0) << ex.err;
  const std::string mp4 = dir.file("out/" + played.name + "_ch0.mp4");
  ASSERT_FALSE(read_bytes(mp4).empty());

  size_t rows = 0;
  for (uint32_t t = 0; t < 4; ++t) rows += card->files(t).size();

  kovtest::ServeProcess server("card.img", dir.path());
  check_in_browser(server, dir,
                   "--mp4 " + quote(mp4) + " --rows " + std::to_string(rows) +
                       " --play E/1 --gap-id P/0 --hostile-id R/0 --hostile-name " +
                       quote(kovtest::kHostileShown) + " --hostile-hex " + hex(kovtest::kHostileName));
  EXPECT_EQ(server.interrupt(), 0);
}

// More recordings than the library's catalogue has entries: the list
// reaches every one, a page at a time, and the timeline draws them all.
TEST(ServeBrowserTest, ALongListIsShownWholePageByPage) {
  if (::access(kChromium, X_OK) != 0)
    GTEST_SKIP() << "chromium is not installed (scripts/install-deps.sh installs it from deps/kovcard.txt)";
  kovtest::TempDir dir;
  const uint32_t count = kov::layout::kCatalogueEntries + 3;
  auto card = kovtest::make_long_card(dir.file("card.img"), count);
  kovtest::ServeProcess server("card.img", dir.path());
  check_in_browser(server, dir, "--long " + std::to_string(count));
  EXPECT_EQ(server.interrupt(), 0);
}

// A recording longer than the player loads ahead: a seek far into it
// streams from a key frame before the time sought.
TEST(ServeBrowserTest, ASeekPastWhatThePlayerLoadedStreamsFromThere) {
  if (::access(kChromium, X_OK) != 0)
    GTEST_SKIP() << "chromium is not installed (scripts/install-deps.sh installs it from deps/kovcard.txt)";
  kovtest::TempDir dir;
  constexpr uint32_t kFrames = 3000;  // 100 seconds
  auto card = kovtest::make_long_recording_card(dir.file("card.img"), kFrames);
  kovtest::ServeProcess server("card.img", dir.path());
  check_in_browser(server, dir, "--long-recording " + std::to_string(kFrames));
  EXPECT_EQ(server.interrupt(), 0);
}

}  // namespace
