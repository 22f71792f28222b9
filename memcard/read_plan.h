// The read plan the chain readers follow (io/sector_walk.h), chosen for a
// stretch of code: the one switch that tests, fuzz targets and benchmarks
// use between the literal plan (one request per sector a walk asks for) and
// the plan of runs (the library's own, with read-ahead). Whoever runs under
// a plan holds an UnderReadPlan for as long as it does; the plan of runs,
// the plan at load, is back when it goes, so nothing that follows in the
// same process inherits the other plan.
#pragma once
#include <string>

#include "io/sector_walk.h"

namespace kovmem {

class UnderReadPlan {
 public:
  explicit UnderReadPlan(kov::ReadPlan plan) { kov::set_read_plan(plan); }
  ~UnderReadPlan() { kov::set_read_plan(kov::ReadPlan::kRuns); }
  UnderReadPlan(const UnderReadPlan&) = delete;
  UnderReadPlan& operator=(const UnderReadPlan&) = delete;
};

// "literal" or "runs": the plan's name in test and benchmark names.
inline std::string read_plan_name(kov::ReadPlan plan) {
  return plan == kov::ReadPlan::kLiteral ? "literal" : "runs";
}

}  // namespace kovmem
