// A walk over a failing disk: one operation run again and again, with a
// fault of the disk armed to strike at its first, second, ... operation of
// the fault's kind, until a run meets no fault. Header-only: every test
// suite may include it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "platform/os/FaultInjection.h"

namespace tvl_test {

struct TDiskFault {
  const char* Name;
  tvl::os::FaultPlan Plan;  // the walk sets its Nth
};

// One run of the walk: whether it raised, whether the fault was met, and
// how many operations of the fault's kind it made.
struct TFaultRun {
  tvl::os::FaultOperation Operation;
  bool Failed = false;
  bool Injected = false;
  int64_t Candidates = 0;
};

// Walks each of Faults over Run in turn: Prepare puts the files back
// before each run, Run counts as failed when it raises TError, and Check
// sees every run. The walk stops at the first failure of the test, and
// fails itself when a fault is still met after Limit runs.
template <class TError>
void WalkDiskFaults(std::span<const TDiskFault> Faults, const std::function<void()>& Prepare,
                    const std::function<void()>& Run,
                    const std::function<void(const TFaultRun&)>& Check, int64_t Limit = 1000) {
  for (const TDiskFault& fault : Faults)
    for (int64_t n = 1;; ++n) {
      SCOPED_TRACE(std::string(fault.Name) + ", operation " + std::to_string(n));
      Prepare();
      tvl::os::FaultPlan plan = fault.Plan;
      plan.Nth = n;
      TFaultRun run{plan.Operation};
      {
        tvl::os::ScopedFault armed(plan);
        try {
          Run();
        } catch (const TError&) {
          run.Failed = true;
        }
        run.Injected = tvl::os::FaultsInjected() > 0;
        run.Candidates = tvl::os::FaultCandidates();
      }
      Check(run);
      if (::testing::Test::HasFailure()) return;
      if (!run.Injected) break;
      if (n >= Limit) {
        ADD_FAILURE() << "the run keeps meeting the fault";
        return;
      }
    }
}

}  // namespace tvl_test
