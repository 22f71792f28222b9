// kovcard report: report.json says what ls, info, hash and timeline say of
// the same card, and report.html, looked at in headless Chromium straight
// from the file, shows it without fetching anything, with its thumbnails
// and with hostile names as text. The screenshot stays in the build folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "sim/card_sim.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/kovcard/kovcard_run.h"
#include "tools/kovcard/demo_card.h"
#include "tools/kovcard/demo_clip.h"

namespace {

using kovtest::read_bytes;
using kovtest::run_kovcard;
using kovtest::RunResult;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kChromium = "/usr/bin/chromium";
const std::string kHostile = "R<i_\"/../x'>_<img src=x onerror=f()>";

std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

json run_json(const std::string& dir, const std::vector<std::string>& args) {
  RunResult r = run_kovcard(dir, args);
  EXPECT_EQ(r.code, 0) << r.err;
  return r.code == 0 ? json::parse(r.out) : json::object();
}

TEST(CaseReport, SaysWhatTheOtherCommandsSayAndShowsInABrowser) {
  kovtest::TempDir dir;
  kovsim::CardOptions options;
  options.ring_start = {550000, 560000, 570000, 580000};
  options.ring_end = {559999, 569999, 579999, 589999};
  {
    kovsim::CardImage card(dir.file("card.img"), options);
    kovsim::FileRecipe recipe;
    recipe.frame_rate = kovcard::kDemoClipFrameRate;
    recipe.packets = kovcard::demo_packets(20, 2, true);
    recipe.block_data_limit = 32 * 1024;
    card.record(kovsim::kE, recipe);
    card.record(kovsim::kE, recipe);
    kovsim::FileRecipe hostile = recipe;
    hostile.name = kHostile;
    card.record(kovsim::kR, hostile);
    // A recording the file table says nothing about: only the ring holds it.
    kovsim::FileRecipe unlisted = recipe;
    unlisted.write_entry = false;
    card.record(kovsim::kR, unlisted);
    card.flush();
  }
  RunResult r = run_kovcard(dir.path(), {"report", "card.img", "-o", "case"});
  ASSERT_EQ(r.code, 0) << r.err;
  const json report = json::parse(read_bytes(dir.file("case/report.json")));

  // The image, its hashes and its layout as hash and info give them.
  const json hash = run_json(dir.path(), {"hash", "card.img", "--json"});
  EXPECT_EQ(report["image"]["hashes"]["sha256"], hash["sha256"]);
  EXPECT_EQ(report["image"]["hashes"]["md5"], hash["md5"]);
  const json info = run_json(dir.path(), {"info", "card.img", "--json"});
  EXPECT_EQ(report["layout"], info["layout"]);

  // Every recording ls lists, with its verdict and frames; the one only the
  // ring holds among those recovery brings back.
  const json ls = run_json(dir.path(), {"ls", "card.img", "--json"});
  std::map<std::string, json> listed;
  for (const json& t : ls["types"])
    for (const json& f : t["files"]) listed[f["name"]] = f;
  ASSERT_EQ(listed.size(), 3u);
  ASSERT_EQ(report["recordings"].size(), listed.size());
  size_t thumbnails = 0;
  for (const json& rec : report["recordings"]) {
    const std::string name = rec["name"];
    ASSERT_TRUE(listed.count(name)) << name;
    EXPECT_EQ(rec["verdict"], listed[name]["verdict"]) << name;
    EXPECT_EQ(rec["frames"], listed[name]["frames"]) << name;
    EXPECT_EQ(rec["start_sector"], listed[name]["start_sector"]) << name;
    thumbnails += rec.contains("thumbnail");
  }
  ASSERT_EQ(report["recoverable"].size(), 1u);
  EXPECT_EQ(report["recoverable"][0]["found"], "ring");
  thumbnails += report["recoverable"][0].contains("thumbnail");
  // Its times are the timeline's.
  const std::string first = report["recordings"][0]["name"];
  RunResult tl = run_kovcard(dir.path(), {"timeline", "card.img", "--format", "jsonl"});
  ASSERT_EQ(tl.code, 0);
  EXPECT_NE(tl.out.find("\"datetime\":\"" + report["recordings"][0]["times"][0]["utc"].get<std::string>()),
            std::string::npos);
  // An existing report is not replaced without --force.
  EXPECT_EQ(run_kovcard(dir.path(), {"report", "card.img", "-o", "case", "--no-hash"}).code, 8);

  EXPECT_EQ(thumbnails, 4u);
  if (::access(kChromium, X_OK) != 0) GTEST_SKIP() << "chromium is not installed";
  fs::create_directories(REPORT_ARTIFACTS);
  const std::string log = dir.file("browser.log");
  const std::string cmd = std::string(kPython) + " " + quote(REPORT_CHECK) + " --report " +
                          quote(dir.file("case/report.html")) + " --thumbnails " +
                          std::to_string(thumbnails) + " --layout-rows " +
                          std::to_string(info["layout"]["regions"].size()) + " --hostile-name " +
                          quote(kHostile) + " --shot " + quote(std::string(REPORT_ARTIFACTS) + "/report.png") +
                          " >" + quote(log) + " 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << read_bytes(log);
}

}  // namespace
