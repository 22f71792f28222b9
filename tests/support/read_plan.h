// The read plan as the tests choose it: the guard of the in-memory card's
// library (memcard/read_plan.h), and both plans for a suite that runs each
// of its tests under each.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "io/sector_walk.h"
#include "memcard/read_plan.h"

namespace kovtest {

using kovmem::read_plan_name;
using kovmem::UnderReadPlan;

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
