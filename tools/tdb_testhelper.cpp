// Helper process for multi-process tests. Each subcommand takes something
// that other processes must respect, prints one line saying whether it got
// it and then waits until it is killed, so that the test decides when the
// holder dies.
//
//   tdb_testhelper lock FILE START LENGTH   prints "locked" or "refused CODE"
//   tdb_testhelper open-exclusive FILE      prints "opened" or "refused CODE"
//   tdb_testhelper open FILE                (shared) prints "opened" or "refused CODE"
//   tdb_testhelper lockfile BASE ID NAME    logs in to the table BASE's lock file
//                                           as session ID and prints "ready", then
//                                           answers commands read from stdin, one
//                                           line each (see RunLockFile)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <span>
#include <sstream>
#include <string>

#include "engine/core/TdbError.h"
#include "engine/core/TdbLockFile.h"
#include "engine/core/dwFileSystem.h"
#include "engine/core/dwUnicode.h"
#include "platform/os/Clock.h"
#include "platform/os/Error.h"
#include "platform/os/File.h"
#include "platform/os/Random.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: tdb_testhelper lock FILE START LENGTH\n"
               "       tdb_testhelper open-exclusive FILE\n"
               "       tdb_testhelper open FILE\n"
               "       tdb_testhelper lockfile BASE ID NAME\n");
  return 64;
}

[[noreturn]] void Hold(const char* Message) {
  std::printf("%s\n", Message);
  std::fflush(stdout);
  for (;;)
    ::pause();
}

int Refused() {
  std::printf("refused %d\n", static_cast<int>(tvl::os::GetLastError()));
  std::fflush(stdout);
  return 1;
}

void Answer(const std::string& Line) {
  std::printf("%s\n", Line.c_str());
  std::fflush(stdout);
}

// A counter in a file of its own, changed only under the table's write lock:
// a lost increment shows two writers at once.
int32_t ReadCounter(const tvl::os::File& File) {
  int32_t value = 0;
  File.Read(0, std::as_writable_bytes(std::span(&value, 1)));
  return value;
}

// Takes and releases random table and record locks for Millis ms. Prints
// "done WRITES" (the increments made under write locks) or "violation ..."
// when a reader saw the counter change under its read lock.
std::string Stress(tdb::TTdbLockFile& Lock, uint32_t Millis, const std::string& CounterPath) {
  using namespace tdb;
  tvl::os::File counter;
  if (!counter.Open(CounterPath, tvl::os::FileAccess::ReadWrite, tvl::os::FileCreate::OpenExisting))
    return "error counter";
  int32_t writes = 0;
  const uint32_t start = tvl::os::GetTickCount();
  while (tvl::os::GetTickCount() - start < Millis) {
    const uint32_t pick = tvl::os::Random(4);
    if (pick == 3) {
      const int32_t record = static_cast<int32_t>(tvl::os::Random(3)) + 1;
      if (Lock.LockRecord(record)) Lock.UnlockRecord(record);
      continue;
    }
    const TTdbTableLockType want = pick == 0 ? tltRead : pick == 1 ? tltUpgrade : tltWrite;
    if (!Lock.LockTable(tltNone, want, false)) continue;
    TTdbTableLockType held = want;
    if (held == tltUpgrade && tvl::os::Random(2) == 0 &&
        Lock.LockTable(tltUpgrade, tltWrite, false))
      held = tltWrite;
    if (held == tltWrite) {
      int32_t value = ReadCounter(counter);
      tvl::os::Sleep(tvl::os::Random(2));
      ++value;
      counter.Write(0, std::as_bytes(std::span(&value, 1)));
      ++writes;
    } else {
      int32_t before = ReadCounter(counter);
      tvl::os::Sleep(tvl::os::Random(2));
      if (ReadCounter(counter) != before) return "violation read";
    }
    Lock.UnlockTable(held, tltNone);
  }
  return "done " + std::to_string(writes);
}

// Commands, one answer line each:
//   lock FROM TO IMMEDIATE   "granted" or "refused" (locks as numbers 0..3)
//   unlock FROM TO           "ok"
//   record N / unrecord N    "granted", "refused" / "ok"
//   move FROM TO             "ok"
//   readmove                 "move FROM TO" or "none"
//   exclusive / unexclusive  "granted", "refused" / "ok"
//   update                   "1" when another session changed the table, else "0"
//   info                     "SESSIONS READ UPGRADE WRITE WAITERS WRITEWAITERS CHANGECOUNT"
//   stress MILLIS COUNTER    see Stress
//   logout                   "ok"
// An engine error answers "error CODE".
int RunLockFile(const char* Base, const char* Id, const char* Name) {
  using namespace tdb;
  TTdbLockFile::SetTimings(5, 4000);
  TdwOSFileSystem fileSystem;
  TTdbLockFile lock(fileSystem);
  lock.SetSessionId(std::strtoll(Id, nullptr, 10));
  lock.SetSessionName(dwUtf8ToUtf16(Name));
  try {
    lock.LogIn(dwUtf8ToUtf16(Base), 6, false);
  } catch (const ETdbEngine& E) {
    Answer("error " + std::to_string(E.Code()));
    return 1;
  }
  Answer("ready");
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    try {
      if (command == "lock") {
        int from = 0, to = 0, immediate = 0;
        in >> from >> to >> immediate;
        Answer(lock.LockTable(static_cast<TTdbTableLockType>(from),
                              static_cast<TTdbTableLockType>(to), immediate != 0)
                   ? "granted"
                   : "refused");
      } else if (command == "unlock") {
        int from = 0, to = 0;
        in >> from >> to;
        lock.UnlockTable(static_cast<TTdbTableLockType>(from), static_cast<TTdbTableLockType>(to));
        Answer("ok");
      } else if (command == "record") {
        int32_t n = 0;
        in >> n;
        Answer(lock.LockRecord(n) ? "granted" : "refused");
      } else if (command == "unrecord") {
        int32_t n = 0;
        in >> n;
        lock.UnlockRecord(n);
        Answer("ok");
      } else if (command == "move") {
        int32_t from = 0, to = 0;
        in >> from >> to;
        lock.AddRecordMove(from, to);
        Answer("ok");
      } else if (command == "readmove") {
        int32_t from = 0, to = 0;
        Answer(lock.ReadRecordMove(from, to)
                   ? "move " + std::to_string(from) + " " + std::to_string(to)
                   : "none");
      } else if (command == "exclusive") {
        Answer(lock.LockExclusive() ? "granted" : "refused");
      } else if (command == "unexclusive") {
        lock.UnlockExclusive();
        Answer("ok");
      } else if (command == "update") {
        Answer(lock.CheckUpdate() ? "1" : "0");
      } else if (command == "info") {
        TTdbTableUsage usage;
        lock.GetLockInfo(usage);
        std::ostringstream out;
        out << usage.UserCount << ' ' << usage.ReadCount << ' ' << usage.UpgradeCount << ' '
            << usage.WriteCount << ' ' << usage.WaitCount << ' ' << usage.WaitWriteCount << ' '
            << lock.TableChangeCount();
        Answer(out.str());
      } else if (command == "stress") {
        uint32_t millis = 0;
        std::string counter;
        in >> millis >> counter;
        Answer(Stress(lock, millis, counter));
      } else if (command == "logout") {
        lock.LogOut();
        Answer("ok");
      } else {
        Answer("unknown");
      }
    } catch (const ETdbEngine& E) {
      Answer("error " + std::to_string(E.Code()));
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using tvl::os::File;
  using tvl::os::FileAccess;
  using tvl::os::FileCreate;
  using tvl::os::FileShare;
  if (argc == 5 && std::strcmp(argv[1], "lock") == 0) {
    File file;
    if (!file.Open(argv[2], FileAccess::ReadWrite)) return Refused();
    if (!file.Lock(std::strtoll(argv[3], nullptr, 10), std::strtoll(argv[4], nullptr, 10)))
      return Refused();
    Hold("locked");
  }
  if (argc == 3 && std::strcmp(argv[1], "open-exclusive") == 0) {
    File file;
    if (!file.Open(argv[2], FileAccess::ReadWrite, FileCreate::OpenExisting, FileShare::Exclusive))
      return Refused();
    Hold("opened");
  }
  if (argc == 3 && std::strcmp(argv[1], "open") == 0) {
    File file;
    if (!file.Open(argv[2], FileAccess::ReadWrite)) return Refused();
    Hold("opened");
  }
  if (argc == 5 && std::strcmp(argv[1], "lockfile") == 0)
    return RunLockFile(argv[2], argv[3], argv[4]);
  return Usage();
}
