// Base tables on disk for the base-table suites: a fresh directory, the
// process's page cache, session services with a station number and the
// stand-in expression factories, and a table made through the data-file and
// block-file creation routines.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/TdbBlobFile.h"
#include "engine/core/TdbDataFile.h"
#include "engine/core/TdbIndexFile.h"
#include "engine/core/TdbPageMan.h"
#include "engine/core/TdbServices.h"
#include "engine/core/dwCrypt.h"
#include "engine/core/dwFileSystem.h"
#include "engine/core/dwFiles.h"
#include "engine/core/dwUnicode.h"
#include "engine/tables/TdbBaseTable.h"
#include "tests/TempDir.h"
#include "tests/engine/core/DataFileFixture.h"

namespace tdb::basetable_test {

using datafile_test::TSchema;
using datafile_test::TVariant;

struct TTableSpec {
  bool Memo = false;
  bool Blob = false;
  TVariant Variant = TVariant::Heap;
  TdwEncryptionMethod Method = emNone;
  std::u16string Key;
  bool WithRecord = true;
  // The block files are made; false leaves them out.
  bool MakeMemoFile = true;
  bool MakeBlobFile = true;
};

// The words of a word list (a wide word in column 1 and a record id) with
// their ids, in record order.
inline std::vector<std::pair<std::u16string, int32_t>> WordList(TTdbRelation& Words) {
  std::vector<std::pair<std::u16string, int32_t>> out;
  std::vector<uint8_t> rec(static_cast<size_t>(Words.RecordSize()), 0);
  for (int32_t r = 1; r <= Words.RecordCount(); ++r) {
    EXPECT_EQ(Words.ReadRecord(r, rec), 0);
    std::u16string word;
    Words.GetWideString(rec, 1, word);
    int32_t id = 0;
    Words.GetRecordId(rec, id);
    out.emplace_back(std::move(word), id);
  }
  return out;
}

inline TTableSpec BlockSpec(bool Memo, bool Blob, TVariant Variant = TVariant::Heap,
                            bool WithRecord = true) {
  TTableSpec spec;
  spec.Memo = Memo;
  spec.Blob = Blob;
  spec.Variant = Variant;
  spec.WithRecord = WithRecord;
  return spec;
}

// A column as AddColumn takes it.
struct TColumn {
  const char16_t* Name;
  int8_t Type;
  int32_t Size = 0;
  uint32_t Options = 0;
  const char16_t* Spec = u"";
  const char16_t* Formula = u"";
};

// The definitions of a new table besides its columns.
struct TTableDefs {
  TTdbNamedDefs Checks;
  TTdbNamedDefs Keys;
  TTdbNamedDefs ForeignKeys;
  // Name and key text of each user index.
  std::vector<std::pair<std::u16string, std::u16string>> Indexes;
};

// A session of this process: its services and file systems.
struct TSession {
  TSession(int16_t Handle, uint32_t Station) : Services(Handle) {
    Services.SetOSFileSystem(&Fs);
    Services.SetLockFileSystem(std::make_unique<TdwOSFileSystem>());
    Services.SetStationId(Station);
    Services.OnCreateCalculation = [](TTdbExpressionSyntax Kind, std::u16string_view Source) {
      return std::make_unique<tdb_test::FakeCalculation>(Kind, std::u16string(Source));
    };
    Services.OnCreateCondition = [](TTdbExpressionSyntax Kind, std::u16string_view Source) {
      return std::make_unique<tdb_test::FakeCondition>(Kind, std::u16string(Source));
    };
    TdbGetPageManager().RegisterClient(Handle, 4096);
  }
  ~TSession() { TdbGetPageManager().UnregisterClient(Services.SessionHdl(), 4096); }

  // Writes can be made to fail.
  pagecache_test::TFaultyFileSystem Fs;
  TTdbServices Services;
};

class BaseTableFixture : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(FDir.Path().empty()); }

  std::u16string Path(std::u16string_view Name) const {
    return dwUtf8ToUtf16(FDir.Path()) + u"/" + std::u16string(Name);
  }

  // A level-6 table "motors" with a record id, a name and the block-file
  // columns that Spec asks for; record 1 holds id 5 when WithRecord.
  std::u16string CreateTable(const TTableSpec& Spec, std::u16string_view Name = u"motors.tdbt") {
    const std::u16string path = Path(Name);
    TSchema schema;
    datafile_test::AddRecordId(schema, u"Id", 6);
    datafile_test::AddString(schema, u"Name", 1, 40, u"", false, 6);
    if (Spec.Memo) datafile_test::Add(schema, u"Notes", datafile_test::Type(7, false, 6));
    if (Spec.Blob) datafile_test::Add(schema, u"Photo", datafile_test::Type(11, false, 6));
    TdwCryptor cryptor;
    cryptor.SetEncryptionMethod(Spec.Method);
    cryptor.SetKey(Spec.Key);
    auto storage = std::make_unique<TTdbClientStorage>(TdbGetPageManager(), FSession.Fs,
                                                       FSession.Services.SessionHdl());
    storage->SetName(path);
    std::unique_ptr<TTdbDataFile> file;
    if (Spec.Variant == TVariant::Heap)
      file = std::make_unique<TTdbHeapDataFile>(FSession.Services, std::move(storage));
    else
      file = std::make_unique<TTdbBPlusDataFile>(FSession.Services, std::move(storage));
    EXPECT_EQ(file->NewFile(6, cryptor, schema.Capacity, schema.Collation, schema.Types,
                            schema.Columns, schema.Checks, schema.Keys, schema.ForeignKeys),
              0);
    if (Spec.WithRecord) {
      std::vector<uint8_t> record(file->RecordSize(), 0);
      TdwMemory::WriteInt32(record.data(), 0, 5);
      EXPECT_GE(file->InsertRecord(record), 1);
    }
    EXPECT_EQ(file->Flush(), 0);
    file->Close();
    if (Spec.Memo && Spec.MakeMemoFile)
      NewBlocks<TTdbMemoFile>(dwComposeFileName(dwExtractFileDir(path), path, u".tdbm"));
    if (Spec.Blob && Spec.MakeBlobFile)
      NewBlocks<TTdbBlobFile>(dwComposeFileName(dwExtractFileDir(path), path, u".tdbb"));
    return path;
  }

  template <typename TFile>
  void NewBlocks(const std::u16string& Name) {
    auto storage = std::make_unique<TTdbClientStorage>(TdbGetPageManager(), FSession.Fs,
                                                       FSession.Services.SessionHdl());
    storage->SetName(Name);
    std::unique_ptr<TFile> blocks;
    if constexpr (std::is_same_v<TFile, TTdbBlobFile>)
      blocks = std::make_unique<TFile>(std::move(storage), 512);
    else
      blocks = std::make_unique<TFile>(std::move(storage));
    EXPECT_EQ(blocks->NewFile(), 0);
  }

  // Makes a table at Path(Name) through AddColumn and NewFile, its user and
  // system indexes with their (empty) files and the index names, and closes
  // it; as the catalog creates tables. Its path.
  std::u16string DefineTable(std::u16string_view Name, std::initializer_list<TColumn> Columns,
                             const TTableDefs& Defs = {}, int16_t Level = 6) {
    const std::u16string path = Path(Name);
    TTdbBaseTable table(FSession.Services);
    table.SetLevel(Level);
    table.SetCapacity(100);
    table.SetFileName(path);
    for (const TColumn& c : Columns)
      EXPECT_EQ(table.AddColumn(c.Name, c.Type, c.Size, c.Options, c.Spec, c.Formula), 0)
          << dwUtf16ToUtf8(c.Name) << ": " << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
    EXPECT_EQ(table.NewFile(FSession.Fs, Defs.Checks, Defs.Keys, Defs.ForeignKeys), 0)
        << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
    for (const auto& [name, spec] : Defs.Indexes) {
      std::unique_ptr<TTdbSortDef> def;
      EXPECT_EQ(table.CalcIndexDefinition(spec, false, def), 0);
      def->SetName(name);
      EXPECT_GE(table.AddIndex(*def), 0);
    }
    EXPECT_EQ(table.InitSystemIndexes(table.KeyDefs()), 0);
    for (int16_t i = table.FirstIndexNo(); i <= table.LastIndexNo(); ++i)
      if (TTdbIndexFile* file = table.GetIndexFile(static_cast<TTdbIndexNo>(i))) {
        EXPECT_EQ(file->NewStorage(static_cast<uint16_t>(Level), 1024), 0);
      }
    EXPECT_EQ(table.WriteIndNames(true), 0);
    EXPECT_EQ(table.Close(), 0);
    return path;
  }

  // Edit gets the plain heap data file of the closed table at Path, behind
  // the table's back (as another program or a crash would leave it); its
  // changes are flushed after.
  void EditHeapDataFile(const std::u16string& Path,
                        const std::function<void(TTdbHeapDataFile&)>& Edit) {
    auto storage = std::make_unique<TTdbClientStorage>(TdbGetPageManager(), FSession.Fs,
                                                       FSession.Services.SessionHdl());
    storage->SetName(Path);
    storage->SetPageSize(kTdbDataFilePageSize);
    TTdbHeapDataFile file(FSession.Services, std::move(storage));
    file.Storage().Open(false, false);
    TSchema schema;
    TdwCryptor cryptor;
    file.Open(false, false, cryptor, schema.Capacity, schema.Collation, schema.Types,
              schema.Columns, schema.Checks, schema.Keys, schema.ForeignKeys);
    Edit(file);
    EXPECT_EQ(file.Flush(), 0);
    file.Close();
  }

  // A closed table of Session for the file at Path.
  static std::unique_ptr<TTdbBaseTable> Table(TSession& Session, const std::u16string& Path,
                                              uint16_t Rights = 15, std::u16string Key = {}) {
    auto table = std::make_unique<TTdbBaseTable>(Session.Services);
    table->SetFileName(Path);
    table->SetRights(Rights);
    table->SetKey(std::move(Key));
    return table;
  }

  // An open table of Session on the clock of the test.
  std::unique_ptr<TTdbBaseTable> OpenOnClock(TSession& Session, const std::u16string& Path,
                                             uint16_t Rights = 15) {
    auto table = Table(Session, Path, Rights);
    table->SetTickSource([this] { return FClock.load(); });
    EXPECT_EQ(table->Open(false), 0) << dwUtf16ToUtf8(Session.Services.LastErrorMsg());
    return table;
  }
  // The unlock thread's call long after the last End.
  void Release(TTdbBaseTable& Table) { Table.CheckUnlock(FClock + 1000, false); }
  // The exit status of a child process that runs Body and ends at once,
  // without closing anything, as a killed writer does: Body's answer, 4
  // when a check failed in it; -1 when the child did not end by itself.
  static int StatusOfChild(const std::function<int()>& Body) {
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
      const int status = Body();
      _exit(::testing::Test::HasFailure() ? 4 : status);
    }
    int status = -1;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

  std::atomic<uint32_t> FClock{5000};
  tvl_test::TempDir FDir{"basetable"};
  TSession FSession{1, 7};
};

}  // namespace tdb::basetable_test
