// A progress line on standard error, drawn only when standard error is a
// terminal, so that redirected output and logs stay clean. For work counted
// in bytes it tells how much is done, the throughput so far and the time
// left at that rate:
//
//   E01_20261222_100001   [#########                     ]  31%  62.5/202.4 MB  38.1 MB/s  0:04 left
#pragma once
#include <chrono>
#include <cstdint>
#include <string>

namespace kovcard {

enum class ProgressUnit {
  kBytes,  // done and total are bytes: amounts, throughput and time left
  kItems,  // done and total count things (drives probed): "3/9"
};

// The text of one progress line (without the carriage return); elapsed_s is
// the time since the work began. The time left shows "--:--" until there is
// a rate to go by.
std::string progress_line(const std::string& label, uint64_t done, uint64_t total,
                          double elapsed_s, ProgressUnit unit);

class Progress {
 public:
  Progress(std::string label, uint64_t total, ProgressUnit unit = ProgressUnit::kBytes);
  ~Progress();
  void set_label(std::string label);
  // One bar over several pieces of work: from here on update(done) counts
  // from `base` (what the pieces before took), under the piece's label.
  void start_part(std::string label, uint64_t base);
  void update(uint64_t done);
  // Ends the bar's line so that a message can follow; the next update draws
  // the bar again on a line of its own.
  void break_line();
  void finish();

 private:
  void draw();
  double elapsed() const;
  std::string label_;
  uint64_t total_;
  ProgressUnit unit_;
  uint64_t done_ = 0;
  uint64_t base_ = 0;
  int last_permille_ = -1;
  double last_draw_s_ = 0;
  std::chrono::steady_clock::time_point start_;
  bool active_;
  bool finished_ = false;
};

}  // namespace kovcard
