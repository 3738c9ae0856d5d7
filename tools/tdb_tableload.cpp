// Writer process for the load tests of a base table: opens a table of
// motors made by the test and makes a run of appends, replaces and deletes
// on records of its own, each in a transaction of its own, logging what it
// does so that the test can tell what must be in the table afterwards.
//
//   tdb_tableload TABLE WRITER OPS SEED LOG [auto]
//
// With "auto" no operation runs in a transaction: each is acknowledged by
// the write's own result, and C means the write returned success.
//
// The table's columns are Id (record id), Name, Power, Code (unique key),
// Notes (memo) and Photo (blob). WRITER (1..) keeps the codes apart: every
// code this process makes starts with "W<WRITER>-". The log gets, unbuffered
// and in this order, for each operation:
//   T SEQ A CODE NAME POWER NOTES PHOTO          before an append
//   T SEQ R OLDCODE CODE NAME POWER NOTES PHOTO  before a replace
//   T SEQ D CODE                                 before a delete
//   C SEQ   once committed       X SEQ   once rolled back
// (an empty text is "-"). A process killed between T and C/X leaves its last
// operation undecided. Exit 0 after OPS operations; 2 bad arguments, 3 the
// table would not open, 4 a record was not where its key said.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/core/TdbError.h"
#include "engine/core/TdbIndexFile.h"
#include "engine/core/TdbLockFile.h"
#include "engine/core/TdbPageMan.h"
#include "engine/core/TdbServices.h"
#include "engine/core/dwFileSystem.h"
#include "engine/core/dwUnicode.h"
#include "engine/tables/TdbBaseTable.h"
#include "tests/engine/tables/Motors.h"

namespace {

using namespace tdb;

using namespace tdb::basetable_test;

class TWriter {
 public:
  TWriter(TTdbBaseTable& Table, TTdbServices& Services, int Log, int32_t Writer, uint32_t Seed,
          bool Autocommit)
      : FTable(Table),
        FServices(Services),
        FLog(Log),
        FWriter(Writer),
        FRandom(Seed),
        FAutocommit(Autocommit) {}

  // The unique index over Code; false when there is none.
  bool FindCodeIndex() {
    for (int16_t i = FTable.FirstIndexNo(); i <= FTable.LastIndexNo(); ++i) {
      const auto slot = static_cast<TTdbIndexNo>(i);
      TTdbIndexFile* file = FTable.GetIndexFile(slot);
      if (file == nullptr || !file->IndexDef() || file->IndexDef()->LevelCount() != 1 ||
          file->IndexDef()->Items(0).ColumnNo != kCode)
        continue;
      FCodeIndex = slot;
      return true;
    }
    return false;
  }

  // One operation in a transaction of its own; false when a record was not
  // where the index said (the table is then not to be trusted).
  bool Step(int32_t Seq) {
    const unsigned pick = FRandom() % 10;
    if (FOwn.size() < 3 || pick < 4) return Transact(Seq, 'A');
    return Transact(Seq, pick < 7 ? 'R' : 'D');
  }

 private:
  std::string Text(size_t Max) {
    std::string s(std::uniform_int_distribution<size_t>(0, Max)(FRandom), 'a');
    for (char& ch : s)
      ch = static_cast<char>('a' + FRandom() % 26);
    return s;
  }
  TMotor NewMotor() {
    // Now and then values that take several memo or blob blocks.
    const bool big = FRandom() % 10 == 0;
    return TMotor{Text(12), static_cast<int32_t>(FRandom() % 50),
                  "W" + std::to_string(FWriter) + "-" + std::to_string(++FCodes),
                  Text(big ? 2500 : 40), Text(big ? 1500 : 20)};
  }
  static std::string Token(const std::string& S) { return S.empty() ? "-" : S; }
  void Write(const std::string& Line) {
    const std::string text = Line + "\n";
    if (::write(FLog, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::abort();
  }

  // The record number of Code through the unique index, 0 when it is not
  // there. Caller holds a lock.
  int32_t Find(const std::string& Code) {
    std::vector<uint8_t> rec(static_cast<size_t>(FTable.RecordSize()), 0);
    FTable.InitRecord(rec, false);
    FTable.SetAnsiString(rec, kCode, Code, false);
    return std::max(FTable.LocateRecord(rec, FCodeIndex), 0);
  }

  // Reads record RecNo into Rec; false unless it holds Code.
  bool ReadOwn(int32_t RecNo, const std::string& Code, std::vector<uint8_t>& Rec) {
    Rec.assign(static_cast<size_t>(FTable.RecordSize()), 0);
    if (RecNo <= 0 || FTable.ReadRecord(RecNo, Rec) != 0) return false;
    std::string code;
    FTable.GetAnsiString(Rec, kCode, code);
    return code == Code;
  }

  bool Transact(int32_t Seq, char Kind) {
    const size_t at = FOwn.empty() ? 0 : FRandom() % FOwn.size();
    TMotor m = NewMotor();
    std::string oldCode;
    if (Kind == 'R') {
      oldCode = FOwn[at];
      // Half the replaces keep the key.
      if (FRandom() % 2 == 0) m.Code = oldCode;
    }
    std::string line = "T " + std::to_string(Seq) + " " + Kind + " ";
    if (Kind == 'D')
      line += FOwn[at];
    else
      line += (Kind == 'R' ? oldCode + " " : "") + m.Code + " " + Token(m.Name) + " " +
              std::to_string(m.Power) + " " + Token(m.Notes) + " " + Token(m.Photo);

    if (FAutocommit) return Acknowledged(Seq, Kind, at, m, line);
    FServices.SetIsolationLevel(tilReadCommited);
    // The write lock covers the search for the record too: no other
    // process moves it in between.
    if (FTable.BeginWrite(true) != 0) {
      FServices.SetIsolationLevel(tilNone);
      return true;
    }
    Write(line);
    bool found = true;
    const int32_t result = Operate(Kind, at, m, found);
    FTable.EndWrite();
    FServices.SetIsolationLevel(tilNone);
    // A commit that fails takes the transaction back itself.
    if (result >= 0 && FTable.CommitModifications() == 0) {
      Done(Seq, Kind, at, m);
    } else {
      if (result < 0) FTable.UndoModifications();
      Write("X " + std::to_string(Seq));
    }
    // The transaction's write lock, kept until now.
    if (FTable.CountWriteLocks() > 0) FTable.EndWrite();
    Pause();
    return found;
  }

  // Without a transaction: an upgrade lock keeps other writers from moving
  // the record between the search and the write, and the write's own
  // result acknowledges it.
  bool Acknowledged(int32_t Seq, char Kind, size_t At, const TMotor& M, const std::string& Line) {
    if (FTable.BeginUpgrade(true) != 0) return true;
    Write(Line);
    bool found = true;
    const int32_t result = Operate(Kind, At, M, found);
    FTable.EndUpgrade();
    if (result >= 0)
      Done(Seq, Kind, At, M);
    else
      Write("X " + std::to_string(Seq));
    Pause();
    return found;
  }

  // The append, replace or delete; its result. Found false when the record
  // was not where the index said.
  int32_t Operate(char Kind, size_t At, const TMotor& M, bool& Found) {
    std::vector<uint8_t> old;
    TTdbBlobDataList blobs;
    if (Kind == 'A') {
      std::vector<uint8_t> rec = MotorRecord(FTable, M, blobs);
      const int32_t result = FTable.SetAutoNum(rec);
      return result == 0 ? FTable.AppendRecord(rec, &blobs) : result;
    }
    const int32_t recNo = Find(FOwn[At]);
    Found = ReadOwn(recNo, FOwn[At], old);
    if (!Found) {
      std::fprintf(stderr, "%s not at record %d\n", FOwn[At].c_str(), recNo);
      return -1;
    }
    if (Kind == 'D') return FTable.DeleteRecord(old, recNo);
    std::vector<uint8_t> rec = MotorRecord(FTable, M, blobs);
    KeepIdAndChains(FTable, old, rec);
    return FTable.ReplaceRecord(rec, old, &blobs, recNo);
  }

  void Done(int32_t Seq, char Kind, size_t At, const TMotor& M) {
    Write("C " + std::to_string(Seq));
    if (Kind == 'A') FOwn.push_back(M.Code);
    if (Kind == 'R') FOwn[At] = M.Code;
    if (Kind == 'D') {
      FOwn[At] = FOwn.back();
      FOwn.pop_back();
    }
  }

  void Pause() {
    // As the unlock thread would: its first round dates the operation's end,
    // a later one finds the lock idle long enough and lets it go, the files
    // flushed.
    for (int round = 0; round < 2; ++round) {
      FClock += 1000;
      FTable.CheckUnlock(FClock, false);
    }
    // A waiting process gets its turn.
    sched_yield();
  }

 public:
  uint32_t Clock() const { return FClock; }

 private:
  TTdbBaseTable& FTable;
  TTdbServices& FServices;
  int FLog;
  int32_t FWriter;
  std::mt19937 FRandom;
  TTdbIndexNo FCodeIndex{};
  bool FAutocommit;
  std::vector<std::string> FOwn;
  int32_t FCodes = 0;
  uint32_t FClock = 1000;
};

}  // namespace

int main(int argc, char** argv) {
  using namespace tdb;
  const bool autocommit = argc == 7 && std::strcmp(argv[6], "auto") == 0;
  if (argc != 6 && !autocommit) {
    std::fprintf(stderr, "usage: tdb_tableload TABLE WRITER OPS SEED LOG [auto]\n");
    return 2;
  }
  const int32_t writer = static_cast<int32_t>(std::strtol(argv[2], nullptr, 10));
  const int32_t ops = static_cast<int32_t>(std::strtol(argv[3], nullptr, 10));
  const auto seed = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10));
  const int log = ::open(argv[5], O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (writer < 1 || ops < 0 || log < 0) return 2;
  // A writer killed with the write lock held keeps the others waiting until
  // their tries run out and they sweep it away: keep that short.
  TTdbLockFile::SetTimings(3, 300);

  TdwOSFileSystem fs;
  TTdbServices services(1);
  services.SetOSFileSystem(&fs);
  services.SetLockFileSystem(std::make_unique<TdwOSFileSystem>());
  services.SetStationId(static_cast<uint32_t>(1000 + writer));
  TdbGetPageManager().RegisterClient(1, 4096);
  int status = 0;
  {
    TTdbBaseTable table(services);
    table.SetFileName(dwUtf8ToUtf16(argv[1]));
    table.SetRights(15);
    uint32_t clock = 0;
    TWriter* current = nullptr;
    table.SetTickSource([&] { return current ? current->Clock() : clock; });
    // The others may hold the table for a while, much longer on a machine
    // loaded with other tests (eight writers starved of processors held
    // one out for over a minute): opening is tried again for four minutes,
    // well within the tests' own time-out.
    bool opened = false;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    while (!opened) {
      if (table.Active()) table.Close();
      opened = table.Open(false) == 0 && table.Setup(false) == 0;
      if (opened || std::chrono::steady_clock::now() > giveUp) break;
      ::usleep(5000);
    }
    if (!opened) {
      std::fprintf(stderr, "open: %s\n", dwUtf16ToUtf8(services.LastErrorMsg()).c_str());
      return 3;
    }
    TWriter w(table, services, log, writer, seed, autocommit);
    current = &w;
    if (!w.FindCodeIndex()) return 3;
    for (int32_t seq = 1; seq <= ops && status == 0; ++seq)
      if (!w.Step(seq)) status = 4;
    table.Close();
  }
  TdbGetPageManager().UnregisterClient(1, 4096);
  ::close(log);
  return status;
}
