// Runs the kovcard program as a user would and captures what it prints.
#pragma once
#include <string>
#include <vector>

namespace kovtest {

struct RunResult {
  int code = -1;
  std::string out, err;
};

// Runs kovcard with `args` in folder `dir`. `env` are extra NAME=VALUE
// settings; `as_user` (e.g. "nobody") runs it under that user's ids.
RunResult run_kovcard(const std::string& dir, const std::vector<std::string>& args,
                      const std::vector<std::string>& env = {}, const std::string& as_user = {});

std::string read_bytes(const std::string& path);

}  // namespace kovtest
