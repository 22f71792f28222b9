#include "tools/kovcard/progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include <fmt/core.h>

namespace kovcard {

Progress::Progress(std::string label, uint64_t total)
    : label_(std::move(label)), total_(total), active_(::isatty(STDERR_FILENO) == 1) {
  if (active_) draw();
}

Progress::~Progress() { finish(); }

void Progress::set_label(std::string label) {
  label_ = std::move(label);
  last_permille_ = -1;
  if (active_ && !finished_) draw();
}

void Progress::update(uint64_t done) {
  done_ = std::min(done, total_);
  if (!active_ || finished_) return;
  int permille = total_ ? static_cast<int>(done_ * 1000 / total_) : 1000;
  if (permille == last_permille_) return;
  last_permille_ = permille;
  draw();
}

void Progress::draw() {
  constexpr int kWidth = 30;
  int permille = total_ ? static_cast<int>(done_ * 1000 / total_) : 0;
  int filled = permille * kWidth / 1000;
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(kWidth - filled), ' ');
  std::string label = label_.size() > 32 ? label_.substr(0, 32) : label_;
  fmt::print(stderr, "\r{:<32} [{}] {:3}%", label, bar, permille / 10);
  std::fflush(stderr);
}

void Progress::finish() {
  if (!active_ || finished_) return;
  finished_ = true;
  done_ = total_;
  last_permille_ = -1;
  draw();
  fmt::print(stderr, "\n");
}

}  // namespace kovcard
