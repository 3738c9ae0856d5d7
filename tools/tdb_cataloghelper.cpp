// Helper process for multi-process tests of the catalog: one session with
// its own catalog on a data directory, driven line by line through stdin,
// one answer line per command. Prints "ready" first.
//
//   tdb_cataloghelper STATION
//
// Commands (NAME a table opened before, COL a column number, an engine
// failure answers "error CODE"):
//   open PATH                      opens the table (rights 15): "ok IDX"
//   close NAME                     "ok"
//   read NAME / endread NAME       holds or ends a read lock: "granted" / "ok"
//   append NAME COL VALUE          a new record with Int32 COL = VALUE: "ok RECNO"
//   appendmany NAME COL VALUE N    answers "started", appends N such records,
//                                  then answers "done N" (fewer: "done K error
//                                  CODE" after the refused one)
//   set NAME RECNO COL VALUE       replaces the record with COL = VALUE: "ok"
//   delete NAME RECNO              "ok"
//   edit NAME RECNO / cancel       holds a record in edit: "granted" / "ok"
//   where NAME COL                 where the record held in edit is now, under
//                                  a read lock: "RECNO VALUE"
//   values NAME COL                the column in record order under a read
//                                  lock, "-" for null: "v1 v2 ..." (may be empty)
//
//   tdb_cataloghelper session DIR
//
// opens the database DIR through a local session instead. Commands:
//   add NAME...                    answers "started", adds each table to the
//                                  database (AddTable), then "done N" with
//                                  the number added
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/TdbError.h"
#include "engine/core/TdbPageMan.h"
#include "engine/core/TdbServices.h"
#include "engine/core/dwFileSystem.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/catalog/TdbAccessor.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "engine/query/catalog/TdbLocSess.h"
#include "engine/tables/TdbRelation.h"
#include "engine/tables/TdbSession.h"

namespace {

using namespace tdb;

void Answer(const std::string& Line) {
  std::printf("%s\n", Line.c_str());
  std::fflush(stdout);
}

std::string Failed(TTdbServices& Services) {
  return "error " + std::to_string(Services.LastErrorCode());
}

class THelper {
 public:
  explicit THelper(uint32_t Station) : FServices(1) {
    FServices.SetOSFileSystem(&FFs);
    FServices.SetLockFileSystem(std::make_unique<TdwOSFileSystem>());
    FServices.SetStationId(Station);
    TdbGetPageManager().RegisterClient(1, 4096);
    // Table locks kept lazily after a write are given back by this thread.
    FCatalog->StartUnlockThread();
  }
  ~THelper() {
    FEdit.reset();
    FCatalog->StopUnlockThread();
    FCatalog.reset();
    TdbGetPageManager().UnregisterClient(1, 4096);
  }

  std::string Run(const std::string& Line) {
    std::istringstream in(Line);
    std::string command, name;
    in >> command;
    if (command == "open") {
      std::string path;
      in >> path;
      const int16_t idx = FCatalog->OpenTable(dwUtf8ToUtf16(path), u"", 15, true, false, false);
      return idx < 1 ? Failed(FServices) : "ok " + std::to_string(idx);
    }
    in >> name;
    TTdbRelation* table = FCatalog->FindRelation(dwUtf8ToUtf16(name));
    if (table == nullptr) return "unknown table";
    int32_t a = 0, b = 0, c = 0, d = 0;
    in >> a >> b >> c >> d;
    if (command == "close") {
      const int16_t r = FCatalog->TryCloseRelation(table->RltnIdx(), true, true);
      return r < 0 ? Failed(FServices) : "ok";
    }
    if (command == "read") return table->WaitRead() < 0 ? Failed(FServices) : "granted";
    if (command == "endread") return table->EndRead(), "ok";
    if (command == "append") {
      const int32_t no = Append(*table, static_cast<int16_t>(a), b);
      return no < 1 ? Failed(FServices) : "ok " + std::to_string(no);
    }
    if (command == "appendmany") {
      Answer("started");
      int32_t done = 0;
      while (done < c && Append(*table, static_cast<int16_t>(a), b) >= 1)
        ++done;
      // A refused append names its error, so that a test shows why.
      return "done " + std::to_string(done) + (done < c ? " " + Failed(FServices) : "");
    }
    if (command == "set" || command == "delete") {
      std::vector<uint8_t> old(static_cast<size_t>(table->RecordSize()), 0);
      if (table->WaitRead() < 0) return Failed(FServices);
      const int16_t read = table->ReadRecord(a, old);
      table->EndRead();
      if (read != 0) return "error read";
      std::vector<uint8_t> rec = old;
      int16_t r = 0;
      if (command == "delete") {
        r = table->DeleteRecord(rec, a);
      } else {
        table->SetInt32(rec, static_cast<int16_t>(b), c, false);
        r = table->ReplaceRecord(rec, old, nullptr, a);
      }
      return r < 0 ? Failed(FServices) : "ok";
    }
    if (command == "edit") {
      FEdit = std::make_unique<TTdbAccessor>(*table, u"helper");
      // The read lock brings the table up to what other sessions wrote.
      if (table->WaitRead() < 0) return Failed(FServices);
      const int16_t found = FEdit->GotoRecord(a);
      table->EndRead();
      if (found < 0) return "error goto " + std::to_string(found);
      if (FEdit->Edit() < 0) return Failed(FServices);
      return "granted";
    }
    if (command == "where") {
      if (!FEdit) return "no edit";
      // The read lock follows the other sessions' changes, moves included.
      if (table->WaitRead() < 0) return Failed(FServices);
      std::vector<uint8_t> rec(static_cast<size_t>(table->RecordSize()), 0);
      const int32_t no = FEdit->RecordNo();
      int32_t v = 0;
      const bool read =
          table->ReadRecord(no, rec) == 0 && table->GetInt32(rec, static_cast<int16_t>(a), v);
      table->EndRead();
      return std::to_string(no) + " " + (read ? std::to_string(v) : "-");
    }
    if (command == "cancel") {
      if (FEdit) FEdit->Cancel();
      FEdit.reset();
      return "ok";
    }
    if (command == "values") {
      if (table->WaitRead() < 0) return Failed(FServices);
      std::string out;
      std::vector<uint8_t> rec(static_cast<size_t>(table->RecordSize()), 0);
      for (int32_t r = 1; r <= table->RecordCount(); ++r) {
        int32_t v = 0;
        if (!out.empty()) out += ' ';
        table->ReadRecord(r, rec);
        out += table->GetInt32(rec, static_cast<int16_t>(a), v) ? std::to_string(v) : "-";
      }
      table->EndRead();
      return out;
    }
    return "unknown";
  }

 private:
  int32_t Append(TTdbRelation& Table, int16_t Column, int32_t Value) {
    std::vector<uint8_t> rec(static_cast<size_t>(Table.RecordSize()), 0);
    if (Table.InitRecord(rec, true) < 0) return -1;
    Table.SetInt32(rec, Column, Value, false);
    return Table.AppendRecord(rec, nullptr);
  }

  TdwOSFileSystem FFs;
  TTdbServices FServices;
  std::unique_ptr<TTdbCatalog> FCatalog = std::make_unique<TTdbCatalog>(FServices);
  std::unique_ptr<TTdbAccessor> FEdit;
};

int RunSession(const std::string& Dir) {
  auto made = std::make_unique<TTdbLocalSession>();
  TTdbLocalSession& session = *made;
  std::unique_ptr<TTdbSession> stored = std::move(made);
  const int16_t handle = GlobalSessionList.AddSession(stored);
  if (handle <= 0 || session.Initialize(handle) != 0) return 1;
  session.Catalog().SetLocation(dwUtf8ToUtf16(Dir));
  if (session.OpenDb() != 0) {
    Answer(Failed(session.Services()));
    return 1;
  }
  Answer("ready");
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command, name;
    in >> command;
    if (command != "add") {
      Answer("unknown");
      continue;
    }
    Answer("started");
    int32_t added = 0;
    std::string failure;
    while (in >> name) {
      try {
        if (session.AddTable(dwUtf8ToUtf16(name), u"", 15, false) > 0)
          ++added;
        else if (failure.empty())
          failure = " " + Failed(session.Services());
      } catch (const ETdbEngine& E) {
        if (failure.empty()) failure = " error " + std::to_string(E.Code());
      }
    }
    Answer("done " + std::to_string(added) + failure);
  }
  session.CloseDb();
  GlobalSessionList.DeleteSession(handle);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "session") return RunSession(argv[2]);
  if (argc != 2) {
    std::fprintf(stderr, "usage: tdb_cataloghelper STATION | session DIR\n");
    return 64;
  }
  THelper helper(static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)));
  Answer("ready");
  std::string line;
  while (std::getline(std::cin, line)) {
    try {
      Answer(helper.Run(line));
    } catch (const tdb::ETdbEngine& E) {
      Answer("error " + std::to_string(E.Code()));
    }
  }
  return 0;
}
