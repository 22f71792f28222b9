/*
 * Formats one line of progress text and redraws it in place on standard error. update() and
 * start_part() move the counters, and draw() hands them with the elapsed time to progress_line(),
 * which keeps no state of its own. Whether anything is printed is settled once, in the
 * constructor: without a terminal the counters still move, but nothing is drawn. finish() closes
 * the line for good.
 */
#include "tools/kovcard/progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include <fmt/core.h>

namespace kovcard {
namespace {

constexpr int kBarWidth = 30;
// The same width stands as a literal in progress_line's format string; change both together, or
// the bars no longer line up.
constexpr size_t kLabelWidth = 32;
// A rate needs a little time behind it before it says anything.
constexpr double kFirstRateAfterS = 0.5;
// The line is drawn again at least this often while work goes on, so that
// throughput and time left keep moving on slow work.
constexpr double kRedrawEveryS = 0.25;

std::string amount(uint64_t bytes, bool gigabytes) {
  return gigabytes ? fmt::format("{:.2f}", bytes / 1e9) : fmt::format("{:.1f}", bytes / 1e6);
}

// Rounds to whole seconds before splitting, so 3599.6 becomes 3600 and shows as "1:00:00", not as
// sixty seconds of some minute.
std::string clock_text(double seconds) {
  const uint64_t s = static_cast<uint64_t>(seconds + 0.5);
  if (s >= 3600) return fmt::format("{}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60);
  return fmt::format("{}:{:02}", s / 60, s % 60);
}

}  // namespace

std::string progress_line(const std::string& label, uint64_t done, uint64_t total,
                          double elapsed_s, ProgressUnit unit) {
  // Keeps the unsigned total - done below from wrapping.
  done = std::min(done, total);
  // Division truncates, so 100% appears only when done reaches total: 1 of 3 gives 333 permille, 9
  // filled cells and 33%. A total of zero counts as complete.
  const int permille = total ? static_cast<int>(done * 1000 / total) : 1000;
  const int filled = permille * kBarWidth / 1000;
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(kBarWidth - filled), ' ');
  // Labels may carry names read from the card: nothing but printable ASCII
  // reaches the terminal.
  std::string shown = label.size() > kLabelWidth ? label.substr(0, kLabelWidth) : label;
  // Bytes from 0x80 up are replaced whether char is signed (negative, so below 0x20) or unsigned
  // (above 0x7E).
  for (char& c : shown)
    if (c < 0x20 || c > 0x7E) c = '?';
  std::string line = fmt::format("{:<32} [{}] {:3}%", shown, bar, permille / 10);
  if (unit == ProgressUnit::kItems) return line + fmt::format("  {}/{}", done, total);

  // Chosen by the total alone, so both amounts share a unit and it does not change midway.
  const bool gigabytes = total >= 10'000'000'000ull;
  line += fmt::format("  {}/{} {}", amount(done, gigabytes), amount(total, gigabytes),
                      gigabytes ? "GB" : "MB");
  // Also guards the two divisions below against zero. Work that completes within the first half
  // second still gets its rate.
  if (done == 0 || elapsed_s <= 0 || (elapsed_s < kFirstRateAfterS && done < total))
    return line + "  --.- MB/s  --:-- left";
  // 50 MB of 200 MB after 2 s is 25 MB/s, which leaves 150 MB or "0:06".
  const double rate = done / elapsed_s;  // bytes a second
  return line + fmt::format("  {:.1f} MB/s  {} left", rate / 1e6,
                            clock_text((total - done) / rate));
}

Progress::Progress(std::string label, uint64_t total, ProgressUnit unit)
    : label_(std::move(label)),
      total_(total),
      unit_(unit),
      start_(std::chrono::steady_clock::now()),
      active_(::isatty(STDERR_FILENO) == 1) {
  if (active_) draw();
}

Progress::~Progress() { finish(); }

double Progress::elapsed() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void Progress::set_label(std::string label) {
  label_ = std::move(label);
  // No permille equals -1, so the next update() draws even if the figure has not moved.
  last_permille_ = -1;
  if (active_ && !finished_) draw();
}

// The counters are set before set_label(), which draws with them.
void Progress::start_part(std::string label, uint64_t base) {
  base_ = base;
  done_ = std::min(base, total_);
  set_label(std::move(label));
}

void Progress::update(uint64_t done) {
  done_ = std::min(base_ + done, total_);
  if (!active_ || finished_) return;
  const int permille = total_ ? static_cast<int>(done_ * 1000 / total_) : 1000;
  // Draws when the permille changes or the last drawing is old enough; calls in between cost no
  // terminal output.
  if (permille == last_permille_ && elapsed() - last_draw_s_ < kRedrawEveryS) return;
  last_permille_ = permille;
  draw();
}

void Progress::draw() {
  last_draw_s_ = elapsed();
  // Erases what a longer line before left behind.
  fmt::print(stderr, "\r{}\x1b[K", progress_line(label_, done_, total_, last_draw_s_, unit_));
  std::fflush(stderr);
}

void Progress::break_line() {
  if (!active_ || finished_) return;
  fmt::print(stderr, "\n");
  last_permille_ = -1;
}

void Progress::finish() {
  if (!active_ || finished_) return;
  finished_ = true;
  done_ = total_;
  draw();
  fmt::print(stderr, "\n");
}

}  // namespace kovcard
