// Tables for the write suites: a heap table of motors with a record id, a
// name, a power, a unique code, a memo and a blob, indexed by name and
// power besides its system indexes; records made and read back by value.
#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/core/dwUnicode.h"
#include "platform/os/FaultInjection.h"
#include "tests/engine/tables/BaseTableFixture.h"
#include "tests/engine/tables/CheckReport.h"
#include "tests/engine/tables/Motors.h"
#include "tests/engine/tables/StubRelation.h"

namespace tdb::basetable_test {

// The disk faults a write must survive: a full disk refuses every write that
// grows a file until space is freed; a failing device refuses one write, or
// every write from the n-th on.
struct TDiskFault {
  const char* Name;
  tvl::os::FaultPlan Plan;
};

inline const TDiskFault kDiskFaults[] = {
    {"full disk", {tvl::os::FaultOperation::Write, 1, ENOSPC, true, true}},
    {"one failing write", {tvl::os::FaultOperation::Write, 1, EIO, false, false}},
    {"failing device", {tvl::os::FaultOperation::Write, 1, EIO, true, false}},
};

// The disk's other faults: a sync that fails, a file's or a directory's,
// and a rename that the file system refuses.
inline const TDiskFault kSyncAndRenameFaults[] = {
    {"failing sync", {tvl::os::FaultOperation::Sync, 1, EIO, false, false}},
    {"refused rename", {tvl::os::FaultOperation::Rename, 1, EIO, false, false}},
};
// Every fault above, for the changes that rename files or sync them.
inline std::vector<TDiskFault> AllDiskFaults() {
  std::vector<TDiskFault> all(std::begin(kDiskFaults), std::end(kDiskFaults));
  all.insert(all.end(), std::begin(kSyncAndRenameFaults), std::end(kSyncAndRenameFaults));
  return all;
}

// How often a table's Ends let its lock go early: as the case has it (0),
// or at every few Ends, where the flushes of those releases meet the
// case's writes, and its faults, at every stage.
struct TReleases {
  const char* Name;
  int32_t Every;
};
inline const TReleases kReleases[] = {{"AsIs", 0}, {"EveryFiveEnds", 5}};
inline std::string ReleasesName(const ::testing::TestParamInfo<TReleases>& Info) {
  return Info.param.Name;
}
// An early release at every Every-th End of one table (never for 0 or
// less); each table that takes a copy counts its own Ends.
inline std::function<bool()> ReleaseEvery(int32_t Every) {
  if (Every <= 0) return [] { return false; };
  return [Every, ends = 0]() mutable { return ++ends % Every == 0; };
}

// What the child of a kill test counts as the changes of its files, from
// where it arms the count on.
enum class TChangeCount {
  // Each write, change of a length and delete through its session's files.
  Writes,
  // Those, and apart from them each rename, delete and directory sync of
  // its session's files: the child dies at the n-th of either.
  WritesOrNames,
  // Every write and change of a length of any file of the process (the
  // redo files' mapped fronts too) and every rename, delete and directory
  // sync of its session's files, counted together.
  EveryFile,
};

// How a kill test walks the changes of a file that its children make.
struct TKillWalk {
  TChangeCount Counts = TChangeCount::Writes;
  // A child still changing files at this change fails the test.
  int32_t Below = 1000;
  // Every change up to the 30th, then fewer and fewer (n grows by 1 + n/3),
  // for a child whose every change would take too long to kill.
  bool Spread = false;
  // Called before each child: files put back, another session set up.
  std::function<void()> Before;
};

// The body of a kill test's child, in a session of its own: it arms the
// count of changes where the kill may fall from, and returns (or ends the
// process itself with a status other than 0 when a step fails). A body
// whose tables must stay as it left them, a transaction or a write lock
// open, ends with _exit(0) before they are destroyed.
using TKillChild = std::function<void(TSession& Session, const std::function<void()>& Arm)>;

// The change at which a child counting every file's changes dies, and the
// changes counted so far.
inline int32_t gKillAt = 0;
inline int32_t gChanges = 0;
inline void CountChangeAndKill() {
  if (++gChanges == gKillAt) raise(SIGKILL);
}

// The process's page cache cut down to LimitKb for as long as this lives,
// so that a lock period's records overflow it and the cache flushes early;
// a forked child that ends with _exit keeps the cut to its end. Cut tells
// whether the cache was larger than that.
class TSmallCache {
 public:
  explicit TSmallCache(int64_t LimitKb)
      : FCutKb(static_cast<int32_t>(TdbGetPageManager().CacheLimit() / 1024 - LimitKb)) {
    if (FCutKb > 0) TdbGetPageManager().UnregisterClient(0, FCutKb);
  }
  ~TSmallCache() {
    if (FCutKb > 0) TdbGetPageManager().RegisterClient(0, FCutKb);
  }
  TSmallCache(const TSmallCache&) = delete;
  TSmallCache& operator=(const TSmallCache&) = delete;
  bool Cut() const { return FCutKb > 0; }

 private:
  int32_t FCutKb;
};

class BaseTableWritesFixture : public BaseTableFixture {
 protected:
  // With IdName "_XXX" the data file is a B+ file, numbering its records by
  // their ids and deleting them in place.
  std::u16string DefineMotors(TTableDefs&& Defs = {}, const char16_t* IdName = u"Id",
                              const char16_t* Name = u"motors.tdbt") {
    Defs.Keys.Add(std::make_unique<TTdbCandidateKeyDef>(u"", u"Code", false));
    Defs.Indexes.emplace_back(u"ByName", u"Name");
    Defs.Indexes.emplace_back(u"ByPower", u"Power");
    return DefineTable(Name,
                       {{IdName, 9, 1, 0, u"Name"},
                        {u"Name", 1, 40},
                        {u"Power", 16},
                        {u"Code", 1, 10},
                        {u"Notes", 7},
                        {u"Photo", 11}},
                       Defs);
  }
  // The motors open and set up in Session.
  std::unique_ptr<TTdbBaseTable> OpenMotors(TSession& Session, const std::u16string& Path,
                                            bool Force = false) {
    auto table = OpenOnClock(Session, Path);
    EXPECT_EQ(table->Setup(Force), 0) << dwUtf16ToUtf8(Session.Services.LastErrorMsg());
    return table;
  }

  static std::vector<uint8_t> Record(TTdbBaseTable& Table, const TMotor& M,
                                     TTdbBlobDataList& Blobs) {
    return MotorRecord(Table, M, Blobs);
  }
  // Appends M; its record number.
  static int32_t Append(TTdbBaseTable& Table, const TMotor& M) {
    TTdbBlobDataList blobs;
    std::vector<uint8_t> rec = Record(Table, M, blobs);
    EXPECT_EQ(Table.SetAutoNum(rec), 0);
    return Table.AppendRecord(rec, &blobs);
  }
  // A record that cannot be read (its lock refused on a failing disk) is
  // not written from a wrong image: the read's failure is the answer.
  static int16_t Replace(TTdbBaseTable& Table, int32_t RecNo, const TMotor& M) {
    std::vector<uint8_t> old(static_cast<size_t>(Table.RecordSize()), 0);
    if (const int16_t r = Table.ReadRecord(RecNo, old); r != 0) return r;
    TTdbBlobDataList blobs;
    std::vector<uint8_t> rec = Record(Table, M, blobs);
    KeepIdAndChains(Table, old, rec);
    return Table.ReplaceRecord(rec, old, &blobs, RecNo);
  }
  static int16_t Delete(TTdbBaseTable& Table, int32_t RecNo) {
    std::vector<uint8_t> rec(static_cast<size_t>(Table.RecordSize()), 0);
    if (const int16_t r = Table.ReadRecord(RecNo, rec); r != 0) return r;
    return Table.DeleteRecord(rec, RecNo);
  }
  static TMotor Read(TTdbBaseTable& Table, int32_t RecNo) {
    std::vector<uint8_t> rec(static_cast<size_t>(Table.RecordSize()), 0);
    EXPECT_EQ(Table.ReadRecord(RecNo, rec), 0);
    TMotor m;
    Table.GetAnsiString(rec, kName, m.Name);
    Table.GetInt32(rec, kPower, m.Power);
    Table.GetAnsiString(rec, kCode, m.Code);
    EXPECT_EQ(Table.ReadRecordMemoString(rec, kNotes, m.Notes, -1, false), 0);
    EXPECT_EQ(Table.ReadRecordBlobData(rec, kPhoto, m.Photo), 0);
    return m;
  }
  static std::vector<TMotor> ReadAll(TTdbBaseTable& Table) {
    std::vector<TMotor> all;
    for (int32_t r = 1; r <= Table.RecordCount(); ++r)
      all.push_back(Read(Table, r));
    return all;
  }
  // Each record by its number, in the order of the data file.
  static std::map<int32_t, TMotor> ReadNumbered(TTdbBaseTable& Table) {
    std::map<int32_t, TMotor> all;
    for (int32_t r = Table.GetFirstRecordNo(); r > 0; r = Table.GetNextRecordNo(r))
      all[r] = Read(Table, r);
    EXPECT_EQ(all.size(), static_cast<size_t>(Table.RecordCount()));
    return all;
  }
  // Every index holds exactly one key per record, each the key of the
  // record it names; the first fault found, empty when none.
  static std::string IndexFault(TTdbBaseTable& Table) {
    std::vector<uint8_t> rec(static_cast<size_t>(Table.RecordSize()), 0);
    for (int16_t i = Table.FirstIndexNo(); i <= Table.LastIndexNo(); ++i) {
      const auto no = static_cast<TTdbIndexNo>(i);
      TTdbIndexFile* file = Table.GetIndexFile(no);
      if (file == nullptr) continue;
      if (!file->IsOpen()) return dwUtf16ToUtf8(file->Name()) + " closed";
      const std::string name = dwUtf16ToUtf8(file->Name());
      const auto size = static_cast<size_t>(file->IndSize());
      std::vector<uint8_t> key(size), own(size);
      std::vector<int> seen(static_cast<size_t>(Table.RecordCount()) + 1, 0);
      for (int16_t r = file->Erster_Index(key.data()); r == 0;
           r = file->Naechster_Index(key.data())) {
        const int32_t recNo = TdwMemory::ReadInt32(key.data(), 0);
        if (recNo < 1 || recNo > Table.RecordCount())
          return name + ": key of record " + std::to_string(recNo);
        if (++seen[static_cast<size_t>(recNo)] > 1)
          return name + ": two keys of record " + std::to_string(recNo);
        if (Table.ReadRecord(recNo, rec) != 0) return name + ": unreadable record";
        Table.CalcIndexInfo(rec, *file->IndexDef(), recNo, own);
        if (!Table.IsSameIndexInfo(own.data(), key.data(), *file->IndexDef()))
          return name + ": wrong key of record " + std::to_string(recNo);
      }
      for (int32_t r = 1; r <= Table.RecordCount(); ++r)
        if (seen[static_cast<size_t>(r)] != 1)
          return name + ": no key of record " + std::to_string(r);
    }
    return {};
  }

  // The rows that the table's Check writes; none for a sound table.
  static std::vector<std::string> CheckRows(TTdbBaseTable& Table, TTdbServices& Services) {
    auto report = CheckReport(Services);
    EXPECT_EQ(Table.Check(*report, {}), 0);
    return CheckReportRows(*report);
  }

  // Waits for a forked child: true when it ended with status 0, false when
  // it was killed; any other end fails the test.
  static bool Survived(pid_t Child) {
    int status = 0;
    EXPECT_EQ(waitpid(Child, &status, 0), Child);
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 0);
      return true;
    }
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    return false;
  }
  // A forked child of a session of its own that runs Child, killed before
  // the K-th change of a file (as Counts counts them) from where Child arms
  // the count; K = 0 never kills. Surviving every change it ends with
  // status 0. True when it survived.
  bool KilledAt(int32_t K, TChangeCount Counts, const TKillChild& Child) {
    const pid_t child = fork();
    if (child < 0) {
      ADD_FAILURE() << "fork failed";
      return false;
    }
    if (child == 0) {
      TSession session(3, 11);
      Child(session, [&session, K, Counts] { ArmKill(session, K, Counts); });
      _exit(0);
    }
    return Survived(child);
  }
  // Kills a child (see KilledAt) before its change n = 1, 2, ... of a file
  // until one runs to its end, calling Check with whether it survived after
  // each. Stops at the first failure; a child still changing files at
  // Walk.Below fails. The number of children killed.
  int KillAtEveryChange(const TKillWalk& Walk, const TKillChild& Child,
                        const std::function<void(bool Survived)>& Check) {
    bool survived = false;
    int kills = 0;
    for (int32_t k = 1; !survived && k < Walk.Below; k += Walk.Spread ? 1 + k / 3 : 1) {
      SCOPED_TRACE("killed at change " + std::to_string(k));
      if (Walk.Before) Walk.Before();
      if (HasFailure()) return kills;
      survived = KilledAt(k, Walk.Counts, Child);
      if (!survived) ++kills;
      Check(survived);
      if (HasFailure()) return kills;
    }
    EXPECT_TRUE(survived) << "the child still changes files at change " << Walk.Below;
    return kills;
  }

  // Copies the tables' files aside into "saved", for RestoreFiles to put
  // back before each kill.
  void SaveFiles() {
    namespace fs = std::filesystem;
    const fs::path dir(FDir.Path());
    fs::create_directory(dir / "saved");
    for (const auto& entry : fs::directory_iterator(dir))
      if (entry.is_regular_file())
        fs::copy_file(entry.path(), dir / "saved" / entry.path().filename());
  }
  // The tables' files as SaveFiles found them, and no other.
  void RestoreFiles() {
    namespace fs = std::filesystem;
    const fs::path dir(FDir.Path());
    for (const auto& entry : fs::directory_iterator(dir))
      if (entry.is_regular_file()) fs::remove(entry.path());
    for (const auto& entry : fs::directory_iterator(dir / "saved"))
      fs::copy_file(entry.path(), dir / entry.path().filename());
  }

  TSession FOther{2, 8};

 private:
  // In the child: SIGKILL before the K-th change from here on.
  static void ArmKill(TSession& Session, int32_t K, TChangeCount Counts) {
    auto killAt = [K, n = 0]() mutable {
      if (++n == K) raise(SIGKILL);
    };
    switch (Counts) {
      case TChangeCount::Writes:
        Session.Fs.BeforeChange = killAt;
        break;
      case TChangeCount::WritesOrNames:
        Session.Fs.BeforeChange = Session.Fs.BeforeNameChange = killAt;
        break;
      case TChangeCount::EveryFile:
        gChanges = 0;
        gKillAt = K;
        Session.Fs.BeforeNameChange = CountChangeAndKill;
        // A write fault never met, armed for its hook alone.
        tvl::os::SetFaultHook(CountChangeAndKill);
        tvl::os::ArmFault({tvl::os::FaultOperation::Write, int64_t{1} << 40, EIO, false, false});
        break;
    }
  }
};

}  // namespace tdb::basetable_test
