// Names on the card are bytes anyone can write: whatever they hold, kovcard
// never lets them reach a terminal as control sequences, shows them the same
// way in every command, and never writes JSON that is not valid UTF-8.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "records/file_entry.h"
#include "records/layout.h"
#include "sim/card_sim.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/kovcard/kovcard_run.h"

namespace {

using kovtest::run_kovcard;
using kovtest::RunResult;
namespace fs = std::filesystem;
namespace L = kov::layout;

// Puts `name` (up to 40 bytes, any bytes) into the file entry of `f`.
void rename_entry(kovsim::CardImage& card, const kovsim::WrittenFile& f, const std::string& name) {
  const uint64_t sector = L::file_table_first_sector(kovsim::kE) + kov::slot_of_file_no(f.file_no);
  std::array<uint8_t, 512> s = card.read_sector(sector);
  std::fill_n(s.data() + L::kFeNameOffset, L::kFeNameBytes, 0);
  std::copy(name.begin(), name.end(), s.data() + L::kFeNameOffset);
  card.write_sector(sector, s.data());
}

// A byte a terminal acts on: C0 controls but the line end, DEL, C1 (as raw
// bytes, which some terminals take as CSI and OSC).
bool has_control_byte(const std::string& text) {
  for (unsigned char c : text)
    if ((c < 0x20 && c != '\n') || c == 0x7F || (c >= 0x80 && c <= 0x9F)) return true;
  return false;
}

std::string hex(const std::string& bytes) {
  std::string s;
  for (unsigned char c : bytes) s += "0123456789abcdef"[c >> 4], s += "0123456789abcdef"[c & 15];
  return s;
}

TEST(KovcardText, NamesFromTheCardAreShownTheSameSafeWayEverywhere) {
  kovtest::TempDir dir;
  kovsim::CardImage card(dir.file("card.img"));
  // A window title and the bell; a screen clear, invalid UTF-8 and a raw C1
  // byte (CSI); a name that is just text. (A valid entry's name has the type
  // letter first and underscores at bytes 3 and 12.)
  const std::vector<std::string> names = {"E01_\x1b]0;own\x07_title", "E01_\x1b[2J\xff\xfe\x9b" "1_x",
                                          "E01_20261222_120000"};
  const std::vector<std::string> shown = {"E01_?]0;own?_title", "E01_?[2J???1_x", "E01_20261222_120000"};
  for (size_t i = 0; i < names.size(); ++i) rename_entry(card, card.record(kovsim::kE), names[i]);
  card.flush();

  const std::vector<std::vector<std::string>> commands = {
      {"ls", "card.img"},
      {"ls", "card.img", "--deep"},
      {"recover", "card.img", "--list"},
      {"recover", "card.img", "-o", "rec", "--no-mp4"},
      {"export", "card.img", "--all", "-o", "exp", "--no-mp4"},
      {"export", "card.img", shown[0], "-o", "one", "--no-mp4"},
  };
  for (const auto& args : commands) {
    RunResult r = run_kovcard(dir.path(), args);
    SCOPED_TRACE(args[0] + " " + args.back());
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_FALSE(has_control_byte(r.out)) << r.out;
    EXPECT_FALSE(has_control_byte(r.err)) << r.err;
    // Every command shows each name it handles the same way.
    for (const std::string& s : shown) {
      if (args.size() > 2 && args[2] == shown[0] && s != shown[0]) continue;  // export of one
      EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << r.out;
    }
  }

  // JSON: parses (valid UTF-8), the name as shown, the bytes in hex.
  auto check_rows = [&](const nlohmann::json& rows) {
    size_t seen = 0;
    for (const auto& row : rows)
      for (size_t i = 0; i < names.size(); ++i)
        if (row["name"] == shown[i]) {
          ++seen;
          EXPECT_EQ(row["name_hex"], hex(names[i])) << row;
        }
    EXPECT_EQ(seen, names.size()) << rows;
  };
  for (const auto& args : std::vector<std::vector<std::string>>{{"ls", "card.img", "--json"},
                                                                {"ls", "card.img", "--deep", "--json"}}) {
    RunResult r = run_kovcard(dir.path(), args);
    ASSERT_EQ(r.code, 0) << r.err;
    const nlohmann::json doc = nlohmann::json::parse(r.out);
    check_rows(doc["types"][0]["files"]);
  }
  RunResult r = run_kovcard(dir.path(), {"recover", "card.img", "--type", "E", "--list", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  check_rows(nlohmann::json::parse(r.out));
}

TEST(KovcardText, AnImagePathThatIsNotUtf8KeepsJsonValid) {
  kovtest::TempDir dir;
  const std::string path = dir.file("card\xff\xfe.img");
  {
    kovsim::CardImage card(path);
    card.record(kovsim::kE);
    card.flush();
  }
  const std::string base = fs::path(path).filename().string();
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"ls", base, "--json"}, {"info", base, "--json"}, {"recover", base, "--list", "--json"}}) {
    RunResult r = run_kovcard(dir.path(), args);
    SCOPED_TRACE(args[0]);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(nlohmann::json::accept(r.out)) << r.out;
    EXPECT_FALSE(has_control_byte(r.err)) << r.err;
  }
}

}  // namespace
