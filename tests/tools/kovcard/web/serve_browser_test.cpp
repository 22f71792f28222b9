// kovcard serve in a real browser: headless Chromium, driven through its
// WebDriver by browser_check.py, opens the pages, plays, seeks, steps and
// downloads, and seeks far into a long recording. The screenshots it takes stay in the build folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "tests/tools/kovcard/kovcard_run.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/kovcard/web/serve_process.h"
#include "tests/tools/kovcard/web/web_cards.h"

namespace {

using kovtest::read_bytes;

// Debian's selenium is importable by the system's python only.
constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kChromium = "/usr/bin/chromium";
constexpr uint32_t kLongFrames = 3000;  // 100 seconds

std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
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

  // A recording longer than the player loads ahead, on a card of its own.
  auto long_card = kovtest::make_long_card(dir.file("long.img"), kLongFrames);
  kovtest::ServeProcess server("card.img", dir.path());
  kovtest::ServeProcess long_server("long.img", dir.path());
  const std::string log = dir.file("browser.log");
  std::string cmd = std::string(kPython) + " " + quote(BROWSER_CHECK) + " --url " + quote(server.url()) +
                    " --mp4 " + quote(mp4) + " --play E/1 --hostile-id R/0 --hostile-name " +
                    quote(kovtest::kHostileName) + " --long-url " + quote(long_server.url()) +
                    " --long-frames " + std::to_string(kLongFrames) + " --shots " + quote(WEB_ARTIFACTS) +
                    " >" + quote(log) +
                    " 2>&1";
  int status = std::system(cmd.c_str());
  EXPECT_EQ(status, 0) << read_bytes(log);
  EXPECT_EQ(server.interrupt(), 0);
  EXPECT_EQ(long_server.interrupt(), 0);
}

}  // namespace
