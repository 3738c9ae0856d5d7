// Faults of the disk on demand, for tests: the n-th write or the n-th sync of
// any File of the process, or its n-th rename of a file, fails with a chosen
// errno (ENOSPC for a full disk, EIO for a failing device), exactly as the
// system call would have failed.
//
// Nothing is armed unless a test arms it; an unarmed plan costs one relaxed
// atomic load per write or sync.
//
// Threads: arming, disarming and the counts are atomic; a plan is meant to
// be armed and disarmed by one test thread while any thread writes.
#pragma once

#include <cstdint>

namespace tvl::os {

enum class FaultOperation : uint8_t {
  Write,   // File::Write and File::SetSize
  Sync,    // File::Flush and SyncDirectory
  Rename,  // RenameFile, LinkFile and ReplaceFile
};

struct FaultPlan {
  FaultOperation Operation = FaultOperation::Write;
  // The operation that fails first, counted from 1 after arming.
  int64_t Nth = 1;
  // The errno it fails with.
  int Errno = 0;
  // A full disk stays full: every later operation of the kind fails too,
  // until the plan is disarmed.
  bool Sticky = false;
  // Only writes that make a file larger count and fail, as on a full disk
  // where bytes already there can still be overwritten.
  bool GrowingOnly = false;
};

// Arms Plan, replacing any plan armed before, and restarts the counts.
void ArmFault(const FaultPlan& Plan);
// Disarms: every operation succeeds or fails as the disk says again.
void DisarmFault();
// Before, when not null, is called before each operation that the armed
// plan counts (a test kills the process there, as a crash before that
// write would); it stays until set again.
void SetFaultHook(void (*Before)());
// Operations of the armed plan's kind counted since it was armed, and how
// many of them were made to fail.
int64_t FaultCandidates();
int64_t FaultsInjected();

// Arms a plan for the life of the object.
class ScopedFault {
 public:
  explicit ScopedFault(const FaultPlan& Plan) { ArmFault(Plan); }
  ~ScopedFault() { DisarmFault(); }
  ScopedFault(const ScopedFault&) = delete;
  ScopedFault& operator=(const ScopedFault&) = delete;
};

namespace detail {
// The errno the operation is to fail with, 0 to go on. Growing tells
// whether the write makes its file larger.
int InjectedFault(FaultOperation Operation, bool Growing);
bool FaultArmed();
}  // namespace detail

}  // namespace tvl::os
