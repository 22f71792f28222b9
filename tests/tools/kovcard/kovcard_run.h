// Runs the kovcard program as a user would and captures what it prints.
#pragma once
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sim/card_sim.h"

namespace kovtest {

struct RunResult {
  int code = -1;
  std::string out, err;
};

// Runs kovcard with `args` in folder `dir`. `env` are extra NAME=VALUE
// settings; `as_user` (e.g. "nobody") runs it under that user's ids.
RunResult run_kovcard(const std::string& dir, const std::vector<std::string>& args,
                      const std::vector<std::string>& env = {}, const std::string& as_user = {});

// The same for any program (kovsim, ...).
RunResult run_program(const std::string& program, const std::string& dir,
                      const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                      const std::string& as_user = {});

std::string read_bytes(const std::string& path);

// What a stream file of one channel and kind must hold: the payloads of the
// file's packets of that channel and kind, in recording order.
std::map<std::pair<int, int>, std::string> expected_streams(const kovsim::WrittenFile& f);

// Compares file contents without dumping megabytes on failure.
::testing::AssertionResult same_bytes(const std::string& got, const std::string& want);

}  // namespace kovtest
