// The progress line of long kovcard work: what it says at each point, and
// that it appears on a terminal only.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <regex>
#include <string>

#include "tests/support/temp_dir.h"
#include "tests/tools/kovcard/kovcard_run.h"
#include "sim/card_sim.h"
#include "tools/kovcard/demo_card.h"
#include "tools/kovcard/progress.h"

namespace {

using kovcard::ProgressUnit;

// Each case fixes one rule of the line's text. In the 25 MB/s case 50 MB took 2 s, so the 150 MB
// still to come need 6 s. A part-done job at 0.2 s shows dashes for rate and time, but a finished
// one shows its rate even then: 200 MB in 0.2 s gives 1000.0 MB/s.
TEST(ProgressLine, TellsAmountThroughputAndTimeLeft) {
  struct Case {
    const char* what;
    std::string label;
    uint64_t done, total;
    double elapsed_s;
    ProgressUnit unit;
    // The expected counts follow from the whole percent, rounded down: 3 of 9 is 33%, and 33 * 30
    // / 100 gives 9, not 10.
    size_t filled;            // '#' of the 30 in the bar
    std::string expect_tail;  // the line after label and bar
  } cases[] = {
      {"nothing done yet", "E01", 0, 200'000'000, 3.0, ProgressUnit::kBytes, 0,
       "   0%  0.0/200.0 MB  --.- MB/s  --:-- left"},
      {"a quarter at 25 MB/s", "E01", 50'000'000, 200'000'000, 2.0, ProgressUnit::kBytes, 7,
       "  25%  50.0/200.0 MB  25.0 MB/s  0:06 left"},
      {"too early for a rate", "E01", 10'000'000, 200'000'000, 0.2, ProgressUnit::kBytes, 1,
       "   5%  10.0/200.0 MB  --.- MB/s  --:-- left"},
      {"done quickly still shows its rate", "E01", 200'000'000, 200'000'000, 0.2,
       ProgressUnit::kBytes, 30, " 100%  200.0/200.0 MB  1000.0 MB/s  0:00 left"},
      {"a big card in GB, minutes left", "E01", 5'000'000'000, 20'000'000'000, 100.0,
       ProgressUnit::kBytes, 7, "  25%  5.00/20.00 GB  50.0 MB/s  5:00 left"},
      {"hours left", "E01", 1'000'000'000, 40'000'000'000, 100.0, ProgressUnit::kBytes, 0,
       "   2%  1.00/40.00 GB  10.0 MB/s  1:05:00 left"},
      {"things counted, not bytes", "probing drives", 3, 9, 1.0, ProgressUnit::kItems, 9,
       "  33%  3/9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string line = kovcard::progress_line(c.label, c.done, c.total, c.elapsed_s, c.unit);
    // 32 columns of label, a space and the opening bracket, 30 of bar, the closing bracket.
    // Shorter lines stop here, before the fixed offsets below are used.
    ASSERT_GE(line.size(), 32u + 2 + 30 + 1);
    EXPECT_EQ(line.substr(0, c.label.size()), c.label);
    const size_t bar = line.find('[');
    ASSERT_EQ(bar, 33u);
    const size_t filled = line.find_first_not_of('#', bar + 1) - (bar + 1);
    EXPECT_EQ(filled, c.filled);
    // The bracket at 33 plus 32 is column 65, just past the closing bracket.
    EXPECT_EQ(line.substr(bar + 32), c.expect_tail);
  }
}

// The label holds an escape sequence, a bell and a non-ASCII byte, and at 56 bytes it is longer
// than its 32 columns.
TEST(ProgressLine, LabelFromTheCardIsCutAndShownPrintableOnly) {
  const std::string line = kovcard::progress_line(
      "E01_\x1b]0;owned\x07_\xff" + std::string(40, 'x'), 1, 2, 1.0, ProgressUnit::kItems);
  const std::string label = line.substr(0, 32);
  EXPECT_EQ(label.substr(0, 12), "E01_?]0;owne");
  // Holds whether char is signed or not: 0xff is either -1 or 255, both out of range.
  for (char c : line) EXPECT_TRUE(c >= 0x20 && c <= 0x7E) << static_cast<int>(c);
  EXPECT_EQ(line[32], ' ');
}

// Runs kovcard with its standard error (and output) on a terminal; returns
// all it wrote there.
std::string run_on_terminal(const std::string& dir, const std::vector<std::string>& args) {
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    // The child leaves by _exit, so it never runs on into the test runner's own code. Either code,
    // 126 or 127, fails the status check below.
    if (chdir(dir.c_str()) != 0) _exit(126);
    setenv("KOV_DRIVE_GUARD", "1", 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(KOVCARD_BIN));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(KOVCARD_BIN, argv.data());
    _exit(127);
  }
  std::string seen;
  char buf[4096];
  // Reads to the end before waiting: a child that fills the terminal's buffer would block, and
  // waitpid would then never return.
  for (;;) {
    const ssize_t n = read(master, buf, sizeof buf);
    if (n > 0) {
      seen.append(buf, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the program has closed the terminal
    }
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
  return seen;
}

TEST(KovcardProgress, ExportAllTellsTimeOnATerminalOnly) {
  kovtest::TempDir dir;
  kovcard::Scenario s;
  s.types = "ER";
  s.files = 2;
  s.seconds = 2;
  kovcard::make_demo_card(dir.file("demo.img"), s);

  const std::string tty = run_on_terminal(dir.path(), {"export", "demo.img", "--all", "--no-mp4",
                                                       "-o", "tty"});
  EXPECT_NE(tty.find("\r"), std::string::npos) << tty;
  // Does not depend on the machine's speed, since the line at 100% shows a rate however short the
  // job was.
  EXPECT_NE(tty.find("MB/s"), std::string::npos) << tty;
  EXPECT_NE(tty.find(" left"), std::string::npos) << tty;
  EXPECT_NE(tty.find("100%"), std::string::npos) << tty;
  // One bar for the whole job: its total is the sum of every recording's.
  EXPECT_NE(tty.find("export --all"), std::string::npos) << tty;

  const kovtest::RunResult piped =
      kovtest::run_kovcard(dir.path(), {"export", "demo.img", "--all", "--no-mp4", "-o", "piped"});
  // Without a successful run, the missing progress text below would prove nothing.
  ASSERT_EQ(piped.code, 0) << piped.err;
  EXPECT_EQ(piped.err.find("\r"), std::string::npos) << piped.err;
  EXPECT_EQ(piped.err.find("MB/s"), std::string::npos) << piped.err;
  EXPECT_EQ(piped.err.find("%"), std::string::npos) << piped.err;
}

// Long work: each command's bar on a terminal tells bytes done,
// throughput and time left and ends at 100%; through a pipe nothing of it
// appears. A recording's name from the card (with a terminal's escape and
// bell in it) reaches the terminal only as printable text, in the bars and
// in the report around them.
TEST(KovcardProgress, LongWorkTellsTimeOnATerminalOnly) {
  kovtest::TempDir dir;
  {
    kovsim::CardImage card(dir.file("card.img"));
    card.record(kovsim::kE, {.blocks = 3, .packets_per_block = 5});
    card.record(kovsim::kE, {.blocks = 3, .packets_per_block = 5,
                             .name = "E02_\x1b]0;own\x07_\x1b[2J"});
    card.record(kovsim::kR, {.blocks = 2});
    card.flush();
  }
  struct Case {
    const char* what;
    std::vector<std::string> args;  // the output folder, if any, last
    std::vector<std::string> labels;  // bars the command shows
  } cases[] = {
      {"export --all", {"export", "card.img", "--all", "--no-mp4", "-o"},
       {"export --all  ", "E02_?]0;own?_?[2J  "}},
      {"recover", {"recover", "card.img", "-o"}, {"scanning E ring", "E02_?]0;own?_?[2J  "}},
      {"hash", {"hash", "card.img"}, {"hashing"}},
      {"the deep listing", {"ls", "card.img", "--deep"}, {"scanning E ring", "scanning R ring"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> tty_args = c.args, piped_args = c.args;
    if (c.args.back() == "-o") {
      tty_args.push_back(c.args[0] + "_tty");
      piped_args.push_back(c.args[0] + "_piped");
    }
    const std::string tty = run_on_terminal(dir.path(), tty_args);
    EXPECT_NE(tty.find("\r"), std::string::npos) << tty;
    for (const std::string& label : c.labels)
      EXPECT_NE(tty.find("\r" + label), std::string::npos) << label << "\n" << tty;
    EXPECT_NE(tty.find("MB/s"), std::string::npos) << tty;
    EXPECT_NE(tty.find(" left"), std::string::npos) << tty;
    EXPECT_NE(tty.find("100%"), std::string::npos) << tty;
    // It moves on as the work goes: a bar drawn between its start and end.
    EXPECT_TRUE(std::regex_search(tty, std::regex(R"(\] +[1-9][0-9]?%  )"))) << tty;
    // The bar's own erase-to-end-of-line is the only escape written.
    EXPECT_EQ(tty.find('\x07'), std::string::npos) << tty;
    EXPECT_EQ(tty.find("\x1b]"), std::string::npos) << tty;
    EXPECT_EQ(tty.find("\x1b[2J"), std::string::npos) << tty;

    const kovtest::RunResult piped = kovtest::run_kovcard(dir.path(), piped_args);
    ASSERT_EQ(piped.code, 0) << piped.err;
    EXPECT_EQ(piped.err.find("\r"), std::string::npos) << piped.err;
    EXPECT_EQ(piped.err.find("MB/s"), std::string::npos) << piped.err;
    EXPECT_EQ(piped.err.find("%"), std::string::npos) << piped.err;
  }
}

}  // namespace
