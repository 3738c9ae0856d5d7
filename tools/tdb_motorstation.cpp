// A second workstation on a table of motors (tests/engine/tables/Motors.h),
// for multi-process tests of failing disks: one session in a process of its
// own, driven line by line through stdin, one answer line per command.
// Prints "ready" once the table is open (or "error CODE" and ends).
//
//   tdb_motorstation TABLE STATION
//
// Commands (a failure of the engine answers "error CODE"):
//   read      the records in their order under a read lock: "rows" and one
//             word per record, the code of a sample motor (SampleMotor)
//             that holds exactly its sample's values, the code and "!"
//             for any other
//   append I  appends SampleMotor(I): "ok RECNO"
//   full      this process's disk is full from now on: every write that
//             grows a file fails with ENOSPC: "ok"
//   room      the disk has room again: "ok"
//   close     closes the table: "ok"
// After each command the table's locks go, as the unlock thread lets them
// go once the station is idle.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/TdbLockFile.h"
#include "engine/core/TdbPageMan.h"
#include "engine/core/TdbServices.h"
#include "engine/core/dwFileSystem.h"
#include "engine/core/dwUnicode.h"
#include "engine/tables/TdbBaseTable.h"
#include "platform/os/FaultInjection.h"
#include "tests/engine/tables/Motors.h"

namespace {

using namespace tdb;
using namespace tdb::basetable_test;

void Answer(const std::string& Line) {
  std::printf("%s\n", Line.c_str());
  std::fflush(stdout);
}

std::string Failed(TTdbServices& Services) {
  return "error " + std::to_string(Services.LastErrorCode());
}

// The record RecNo as a word of the "read" answer.
std::string RowWord(TTdbBaseTable& Table, int32_t RecNo) {
  std::vector<uint8_t> rec(static_cast<size_t>(Table.RecordSize()), 0);
  if (Table.ReadRecord(RecNo, rec) != 0) return "?";
  TMotor m;
  Table.GetAnsiString(rec, kName, m.Name);
  Table.GetInt32(rec, kPower, m.Power);
  Table.GetAnsiString(rec, kCode, m.Code);
  if (Table.ReadRecordMemoString(rec, kNotes, m.Notes, -1, false) != 0 ||
      Table.ReadRecordBlobData(rec, kPhoto, m.Photo) != 0)
    return m.Code + "!";
  const std::string digits = m.Code.size() > 1 ? m.Code.substr(1) : "";
  const bool sample = !digits.empty() &&
                      digits.find_first_not_of("0123456789") == std::string::npos &&
                      SampleMotor(std::atoi(digits.c_str())) == m;
  return sample ? m.Code : m.Code + "!";
}

std::string Run(TTdbBaseTable& Table, TTdbServices& Services, const std::string& Line) {
  std::istringstream in(Line);
  std::string command;
  in >> command;
  if (command == "read") {
    if (Table.BeginRead(true) != 0) return Failed(Services);
    std::string out = "rows";
    for (int32_t r = 1; r <= Table.RecordCount(); ++r)
      out += " " + RowWord(Table, r);
    Table.EndRead();
    return out;
  }
  if (command == "append") {
    int i = 0;
    in >> i;
    TTdbBlobDataList blobs;
    std::vector<uint8_t> rec = MotorRecord(Table, SampleMotor(i), blobs);
    if (Table.SetAutoNum(rec) != 0) return Failed(Services);
    const int32_t no = Table.AppendRecord(rec, &blobs);
    return no < 1 ? Failed(Services) : "ok " + std::to_string(no);
  }
  if (command == "full") {
    tvl::os::ArmFault({tvl::os::FaultOperation::Write, 1, ENOSPC, true, true});
    return "ok";
  }
  if (command == "room") {
    tvl::os::DisarmFault();
    return "ok";
  }
  if (command == "close") return Table.Close() != 0 ? Failed(Services) : "ok";
  return "unknown";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tdb_motorstation TABLE STATION\n");
    return 2;
  }
  // A lock of the other process is waited for briefly: the test decides
  // who holds what, and a refusal is an answer too.
  TTdbLockFile::SetTimings(3, 300);
  TdwOSFileSystem fs;
  TTdbServices services(1);
  services.SetOSFileSystem(&fs);
  services.SetLockFileSystem(std::make_unique<TdwOSFileSystem>());
  services.SetStationId(static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)));
  TdbGetPageManager().RegisterClient(1, 4096);
  {
    TTdbBaseTable table(services);
    table.SetFileName(dwUtf8ToUtf16(argv[1]));
    table.SetRights(15);
    table.SetTickSource([] { return uint32_t{1000}; });
    if (table.Open(false) != 0 || table.Setup(false) != 0) {
      Answer(Failed(services));
      return 3;
    }
    Answer("ready");
    std::string line;
    while (std::getline(std::cin, line)) {
      Answer(Run(table, services, line));
      if (!table.Active()) break;
      table.CheckUnlock(1000, true);
    }
  }
  TdbGetPageManager().UnregisterClient(1, 4096);
  return 0;
}
