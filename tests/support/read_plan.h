// The read plan the chain readers follow (io/sector_walk.h) as the tests set
// it: the one place a test chooses between the literal plan (one request per
// sector the walk asks for) and the plan of runs (the library's own, with
// read-ahead). A test that runs under a plan holds an UnderReadPlan for as
// long as it does; the plan of runs is back when it goes, so no test leaves
// the other plan behind for the next one in its process.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "io/sector_walk.h"

namespace kovtest {

class UnderReadPlan {
 public:
  explicit UnderReadPlan(kov::ReadPlan plan) { kov::set_read_plan(plan); }
  ~UnderReadPlan() { kov::set_read_plan(kov::ReadPlan::kRuns); }
  UnderReadPlan(const UnderReadPlan&) = delete;
  UnderReadPlan& operator=(const UnderReadPlan&) = delete;
};

inline std::string read_plan_name(kov::ReadPlan plan) {
  return plan == kov::ReadPlan::kLiteral ? "literal" : "runs";
}

// Both plans, for a test suite that runs each of its tests under each:
//   INSTANTIATE_TEST_SUITE_P(Plans, Suite, kovtest::both_read_plans(),
//                            kovtest::ReadPlanName());
inline auto both_read_plans() {
  return ::testing::Values(kov::ReadPlan::kLiteral, kov::ReadPlan::kRuns);
}
struct ReadPlanName {
  std::string operator()(const ::testing::TestParamInfo<kov::ReadPlan>& info) const {
    return read_plan_name(info.param);
  }
};

}  // namespace kovtest
