// Table data files with damaged headers and definition streams. The engine
// writes one sound table of each kind once (heap files of levels 2 to 6, a
// record-id tree file of level 6, one of them enciphered); an input picks one
// and overwrites 16-bit words of it, then the file is opened and walked.
// Opening and reading may fail with the engine's error, never otherwise.
//   byte 0      which table (mod the number of tables)
//   byte 1      bit 0: cut the file behind its header
//   then        groups of 4 bytes: uint16 offset (into the first 24576
//               bytes), int16 value written there
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/TdbData.h"
#include "engine/core/TdbDataFile.h"
#include "engine/core/TdbDefinitions.h"
#include "engine/core/TdbError.h"
#include "engine/core/TdbFieldCodec.h"
#include "engine/core/TdbPageMan.h"
#include "engine/core/TdbServices.h"
#include "engine/core/dwCrypt.h"
#include "engine/core/dwFileSystem.h"
#include "engine/core/dwMemory.h"
#include "engine/core/dwStrUtils.h"
#include "engine/core/dwUnicode.h"
#include "platform/os/Random.h"
#include "tests/engine/core/FakeExpressions.h"

using namespace tdb;

namespace {

// One sound file image and what it takes to open a copy of it: Tree picks the class, Method tells
// whether a key is needed.
struct TBase {
  int16_t Level;
  bool Tree;
  TdwEncryptionMethod Method;
  std::vector<uint8_t> Bytes;
};

// Shared by all inputs. The same number, 1, goes to Services, to the client registered with Pm and
// to each storage made on them.
struct TWorld {
  std::string Dir;
  TdwOSFileSystem Fs;
  TTdbPageManager Pm;
  TTdbServices Services{1};
  std::vector<TBase> Bases;
};

void AddColumn(TTdbColumnDefs& Columns, std::u16string Name, const TTdbDataType* Type,
               uint16_t Options = 0) {
  Columns.Add(TTdbColumnDef::CreateColumnDef(std::move(Name), Type, Options));
}

// Gives every base the same six columns. Keys, checks and foreign keys are added from level 4 on,
// so the bases of levels 2 and 3 have none.
void FillSchema(TTdbColumnDefs& C, TTdbNamedDefs& Keys, TTdbNamedDefs& Checks, TTdbNamedDefs& Fks,
                int16_t Level) {
  auto id = std::make_unique<TTdbRecordIdColumnDef>(
      u"_XXX", TTdbDataType::GetDataType(kTdbColRecordId, false, Level), 0, u"_XXX");
  C.Add(std::move(id));
  C.Add(TTdbColumnDef::CreateStringColumnDef(
      u"Name", TTdbDataType::GetStringType(kTdbColString, false, 20, u"", Level), 0, u""));
  AddColumn(C, u"Price", TTdbDataType::GetFloatType(kTdbColFloat, false, 2, Level));
  AddColumn(C, u"Color", TTdbDataType::GetEnumType(true, false, u"Red,Green", u',', 0, Level),
            kTdbColOptNullable);
  C.Add(std::make_unique<TTdbAdlColumnDef>(u"Owner",
                                           TTdbDataType::GetDataType(kTdbColLink, true, Level),
                                           kTdbColOptNullable, u"People"));
  AddColumn(C, u"Twice", TTdbDataType::GetDataType(kTdbColInt16, false, Level), kTdbColOptComputed);
  // Means the column added last, Twice, so no other column may be added between these two
  // statements.
  C[C.Count() - 1]->SetCalculation(
      std::make_unique<tdb_test::FakeCalculation>(tesVuzezIV, u"Price*2"));
  if (Level >= 4) {
    Keys.Add(std::make_unique<TTdbCandidateKeyDef>(u"PK", u"_XXX", true));
    Checks.Add(std::make_unique<TTdbCheckDef>(
        u"Positive", std::make_unique<tdb_test::FakeCondition>(tesZidarAZE, u"Price > 0")));
    Fks.Add(
        TTdbForeignKeyDef::CreateStr(u"ToPeople", u"Owner", u"People", u"Id", traCascade, traNone));
  }
  C.ColumnDefChanged();
}

std::vector<uint8_t> ReadAll(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The first call writes the base files and keeps their bytes in memory; later calls return the
// same object, which is never destroyed.
TWorld& World() {
  static TWorld* world = [] {
    auto* w = new TWorld;
    std::string pattern = (std::filesystem::temp_directory_path() / "tdb_fuzz_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    w->Dir = pattern;
    w->Fs.SetBaseDirectory(dwUtf8ToUtf16(w->Dir));
    w->Pm.RegisterClient(1, 8192);
    w->Services.OnCreateCalculation = [](TTdbExpressionSyntax Kind, std::u16string_view Source) {
      return std::make_unique<tdb_test::FakeCalculation>(Kind, std::u16string(Source));
    };
    w->Services.OnCreateCondition = [](TTdbExpressionSyntax Kind, std::u16string_view Source) {
      return std::make_unique<tdb_test::FakeCondition>(Kind, std::u16string(Source));
    };
    // A fixed seed for what is drawn from this source while the bases are written, so that an
    // input can meet the same base bytes in every run.
    tvl::os::SeededRandom random(1);
    tvl::os::ScopedRandomSource scope(random);
    // The order is part of the input format, as byte 0 picks by position: 9 % 7 = 2 is the tree
    // file. Moving or adding an entry changes what stored inputs mean.
    const struct {
      int16_t Level;
      bool Tree;
      TdwEncryptionMethod Method;
    } kinds[] = {{6, false, emNone}, {5, false, emNone}, {6, true, emNone},     {2, false, emNone},
                 {3, false, emNone}, {4, false, emNone}, {6, false, emBlowfish}};
    for (const auto& k : kinds) {
      const std::u16string name = u"base.tdbt";
      std::filesystem::remove(w->Dir + "/base.tdbt");
      TdwCryptor cryptor;
      cryptor.SetEncryptionMethod(k.Method);
      cryptor.SetKey(k.Method == emNone ? u"" : u"key");
      TTdbColumnDefs columns;
      TTdbNamedDefs keys, checks, fks, types;
      FillSchema(columns, keys, checks, fks, k.Level);
      auto storage = std::make_unique<TTdbClientStorage>(w->Pm, w->Fs, 1);
      storage->SetName(name);
      std::unique_ptr<TTdbDataFile> file;
      if (k.Tree)
        file = std::make_unique<TTdbBPlusDataFile>(w->Services, std::move(storage));
      else
        file = std::make_unique<TTdbHeapDataFile>(w->Services, std::move(storage));
      file->IndexNames().Add(u"sys_Id");
      if (file->NewFile(k.Level, cryptor, 1000, u"", types, columns, checks, keys, fks) != 0)
        std::abort();
      std::vector<uint8_t> record(file->RecordSize());
      for (int32_t i = 1; i <= 40; ++i) {
        for (size_t b = 0; b < record.size(); ++b)
          record[b] = static_cast<uint8_t>(i + b);
        // Written after the fill, over its first four bytes: record 2 starts with the number 2,
        // while byte 4 keeps 2 + 4 = 6.
        TdwMemory::WriteInt32(record.data(), 0, i);
        file->InsertRecord(record);
      }
      // ReadAll opens the path on its own and sees just what has reached the file, so the flush
      // and the end of the file object come first.
      file->Flush();
      file.reset();
      w->Bases.push_back({k.Level, k.Tree, k.Method, ReadAll(w->Dir + "/base.tdbt")});
    }
    return w;
  }();
  return *world;
}

void Walk(TTdbDataFile& File) {
  std::vector<uint8_t> buffer(File.RecordSize());
  // A walk copies the records that follow on the page a read left bound,
  // by the header's record size and count: a damaged header must keep the
  // copy inside the page and the buffer.
  std::vector<uint8_t> run(kTdbDataFilePageSize);
  int32_t steps = 0;
  // The bases are written with 40 records, so the limit of 200 matters when damage makes the chain
  // of record numbers long or circular.
  for (int32_t r = File.GetFirstRecordNo(); r > 0 && steps < 200; r = File.GetNextRecordNo(r)) {
    if (File.ReadRecord(r, buffer) == 0) File.CopyCachedRecords(r + 1, INT32_MAX, run);
    ++steps;
  }
  File.GetLastRecordNo();
  File.ReadIndexNames();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 2) return 0;
  TWorld& w = World();
  const TBase& base = w.Bases[Data[0] % w.Bases.size()];
  // A copy, because the base has to stay sound for the next input.
  std::vector<uint8_t> bytes = base.Bytes;
  for (size_t i = 2; i + 4 <= Size; i += 4) {
    // Low byte first, then folded into the range: 0x10, 0x60 is 24592, which becomes 16.
    const size_t offset = (Data[i] | (size_t{Data[i + 1]} << 8)) % 24576;
    // Both bytes must lie inside the file; a group that points past its end is skipped and never
    // lengthens it.
    if (offset + 2 > bytes.size()) continue;
    bytes[offset] = Data[i + 2];
    bytes[offset + 1] = Data[i + 3];
  }
  // The size check keeps resize from padding a shorter file with zeros.
  if ((Data[1] & 1) != 0 && bytes.size() > 16384) bytes.resize(16384);
  {
    // The block closes the stream, so its buffer is written out before the storage opens the file.
    std::ofstream out(w.Dir + "/case.tdbt", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  TdwCryptor cryptor;
  // The key has to match the one World wrote the base with. The method is not set here, as it is
  // there.
  cryptor.SetKey(base.Method == emNone ? u"" : u"key");
  auto storage = std::make_unique<TTdbClientStorage>(w.Pm, w.Fs, 1);
  storage->SetName(u"case.tdbt");
  std::unique_ptr<TTdbDataFile> file;
  // Chosen by the kind of the base and not by the changed bytes, so damage cannot alter which
  // class reads the file.
  if (base.Tree)
    file = std::make_unique<TTdbBPlusDataFile>(w.Services, std::move(storage));
  else
    file = std::make_unique<TTdbHeapDataFile>(w.Services, std::move(storage));
  // Just these two engine errors count as a proper refusal; any other exception leaves the
  // function and ends the process, which the fuzzer reports.
  try {
    // The page size is set before the storage opens, and the storage is open before the data file
    // reads through it.
    file->Storage().SetPageSize(kTdbDataFilePageSize);
    file->Storage().Open(true, false);
    TTdbColumnDefs columns;
    TTdbNamedDefs keys, checks, fks, types;
    int32_t capacity = 0;
    std::u16string collation;
    file->Open(true, false, cryptor, capacity, collation, types, columns, checks, keys, fks);
    Walk(*file);
  } catch (const ETdbEngine&) {
  } catch (const ETdbPageManager&) {
  }
  return 0;
}
