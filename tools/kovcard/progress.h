// A progress bar on standard error, drawn only when standard error is a
// terminal, so that redirected output and logs stay clean.
#pragma once
#include <cstdint>
#include <string>

namespace kovcard {

class Progress {
 public:
  Progress(std::string label, uint64_t total);
  ~Progress();
  void set_label(std::string label);
  void update(uint64_t done);
  void finish();

 private:
  void draw();
  std::string label_;
  uint64_t total_;
  uint64_t done_ = 0;
  int last_permille_ = -1;
  bool active_;
  bool finished_ = false;
};

}  // namespace kovcard
