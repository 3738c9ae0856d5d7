#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "platform/os/Error.h"
#include "platform/os/FaultInjection.h"
#include "platform/os/File.h"
#include "platform/os/FileSystem.h"
#include "tests/TempDir.h"

using namespace tvl::os;

namespace {

// Which of a run of operations the armed plan makes fail, and with which
// platform error: a full disk (growing writes only, from the n-th on), a
// device failing once, a sync that fails (a file's or a directory's), a
// rename that fails.
TEST(FaultInjection, TheNthOperationFailsAsThePlanSays) {
  tvl_test::TempDir dir{"tvl_fault"};
  struct TCase {
    const char* Name;
    FaultPlan Plan;
    // Each step: 'g' a write that grows the file, 'o' one that overwrites,
    // 's' a sync, 't' a size that shrinks the file, 'd' a sync of the
    // directory, 'r' a rename of the file.
    std::string Steps;
    std::string Fails;  // per step: 'x' fails, '.' succeeds
    int32_t Error;
  };
  const TCase cases[] = {
      {"full disk",
       {FaultOperation::Write, 2, ENOSPC, true, true},
       "gogogts",
       "..x.x..",
       kErrorDiskFull},
      {"one failing write",
       {FaultOperation::Write, 3, EIO, false, false},
       "googos",
       "..x...",
       kErrorIoDevice},
      {"failing device",
       {FaultOperation::Write, 2, EIO, true, false},
       "gsogt",
       "..xxx",
       kErrorIoDevice},
      {"failing sync",
       {FaultOperation::Sync, 2, EIO, false, false},
       "sgsso",
       "..x..",
       kErrorIoDevice},
      {"failing directory sync",
       {FaultOperation::Sync, 2, EIO, false, false},
       "dgdso",
       "..x..",
       kErrorIoDevice},
      {"failing rename",
       {FaultOperation::Rename, 2, EIO, false, false},
       "rgrrs",
       "..x..",
       kErrorIoDevice},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    File file;
    ASSERT_TRUE(file.Open(dir.Path() + "/f", FileAccess::ReadWrite, FileCreate::CreateAlways));
    std::string name = dir.Path() + "/f";
    std::string other = dir.Path() + "/g";
    const std::vector<std::byte> block(16, std::byte{7});
    ScopedFault fault(c.Plan);
    std::string failed;
    for (const char step : c.Steps) {
      bool ok = true;
      switch (step) {
        case 'g':
          ok = file.Write(file.Size(), block) == 16;
          break;
        case 'o':
          ok = file.Write(0, block) == 16;
          break;
        case 's':
          ok = file.Flush();
          break;
        case 't':
          ok = file.SetSize(file.Size() / 2);
          break;
        case 'd':
          ok = SyncDirectory(dir.Path());
          break;
        case 'r':
          ok = RenameFile(name, other);
          if (ok) std::swap(name, other);
          break;
      }
      failed += ok ? '.' : 'x';
      if (!ok) {
        EXPECT_EQ(GetLastError(), c.Error);
      }
    }
    EXPECT_EQ(failed, c.Fails);
  }
  // Disarmed, the disk works again.
  File file;
  ASSERT_TRUE(file.Open(dir.Path() + "/f", FileAccess::ReadWrite, FileCreate::CreateAlways));
  EXPECT_EQ(file.Write(0, std::vector<std::byte>(4)), 4);
  EXPECT_TRUE(file.Flush());
}

}  // namespace
