// A fresh directory, page cache and session services for the data-file
// suites: tables are created and opened as the base table does, with the
// stand-in expression factories installed.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/TdbData.h"
#include "engine/core/TdbDataFile.h"
#include "engine/core/TdbDefinitions.h"
#include "engine/core/TdbFieldCodec.h"
#include "engine/core/TdbServices.h"
#include "engine/core/dwCrypt.h"
#include "engine/core/dwMemory.h"
#include "engine/core/dwUnicode.h"
#include "platform/os/Random.h"
#include "tests/engine/core/FakeExpressions.h"
#include "tests/engine/core/PageCacheFixture.h"
#include "tests/engine/core/TestUtil.h"

namespace tdb::datafile_test {

using tdb_test::ErrorCodeOf;

// Chooses the data file class in MakeFile and AppendInAnotherProcess. OpenError takes it as well,
// so a table can be opened as either kind.
enum class TVariant { Heap, BPlus };

// What a table's header holds besides its records.
struct TSchema {
  int32_t Capacity = 1000;
  // AddString reads this when it is called, so set it before adding string columns; a later change
  // does not reach types already built.
  std::u16string Collation;
  TTdbNamedDefs Types;
  TTdbColumnDefs Columns;
  TTdbNamedDefs Checks;
  TTdbNamedDefs Keys;
  TTdbNamedDefs ForeignKeys;
};

// Column definitions and bytes.

// Column definitions.
inline const TTdbDataType* Type(int16_t ColumnType, bool Nullable, int16_t Level) {
  return TTdbDataType::GetDataType(ColumnType, Nullable, Level);
}
// Options are passed on as given; kTdbColOptNullable is not derived from the type, as AddString
// and AddLink derive it from Nullable. A failed assertion leaves only this function, and the test
// goes on without the column.
inline void Add(TSchema& Schema, std::u16string Name, const TTdbDataType* DataType,
                uint16_t Options = 0) {
  auto def = TTdbColumnDef::CreateColumnDef(std::move(Name), DataType, Options);
  ASSERT_NE(def, nullptr);
  Schema.Columns.Add(std::move(def));
}
// A column without a collation of its own takes the table's.
inline void AddString(TSchema& Schema, std::u16string Name, int16_t ColumnType, int32_t MaxLen,
                      std::u16string Collation, bool Nullable, int16_t Level) {
  // The type gets the collation in effect, but the definition below keeps the column's own,
  // possibly empty one, so the two can differ. The type must be built first, because Collation is
  // moved away afterwards.
  const TTdbStringType* type = TTdbDataType::GetStringType(
      ColumnType, Nullable, MaxLen, Collation.empty() ? Schema.Collation : Collation, Level);
  Schema.Columns.Add(TTdbColumnDef::CreateStringColumnDef(
      std::move(Name), type, Nullable ? kTdbColOptNullable : 0, std::move(Collation)));
}
inline void AddRecordId(TSchema& Schema, std::u16string Name, int16_t Level,
                        std::u16string IndexSpec = {}, int32_t StartValue = 1) {
  auto def = std::make_unique<TTdbRecordIdColumnDef>(
      std::move(Name), Type(kTdbColRecordId, false, Level), 0, std::move(IndexSpec));
  def->SetStartValue(StartValue);
  Schema.Columns.Add(std::move(def));
}
inline void AddLink(TSchema& Schema, std::u16string Name, int16_t ColumnType,
                    std::u16string LinkedTable, int16_t Level, bool Nullable = false) {
  // Nullable goes into both the type and the option, which keeps the two in agreement.
  Schema.Columns.Add(std::make_unique<TTdbAdlColumnDef>(
      std::move(Name), Type(ColumnType, Nullable, Level), Nullable ? kTdbColOptNullable : 0,
      std::move(LinkedTable)));
}

// A record of the table's size whose bytes are Seed, Seed + 1, ...; the
// first four bytes hold Id when Id is not 0.
inline std::vector<uint8_t> Record(int32_t Size, uint8_t Seed, int32_t Id = 0) {
  // The pattern wraps at 256, so Seed 250 gives 250 to 255 and then 0, 1 and so on.
  std::vector<uint8_t> r(static_cast<size_t>(Size));
  for (size_t i = 0; i < r.size(); ++i)
    r[i] = static_cast<uint8_t>(Seed + i);
  // Needs a Size of at least 4.
  if (Id != 0) TdwMemory::WriteInt32(r.data(), 0, Id);
  return r;
}

// Lowest byte first: Le(258, 4) is 02 01 00 00. Negative values keep their two's complement form,
// so Le(-2, 4) is FE FF FF FF. Width may be at most 8.
inline std::string Le(int64_t Value, int32_t Width) {
  std::string bytes(static_cast<size_t>(Width), '\0');
  for (int32_t i = 0; i < Width; ++i)
    bytes[i] = static_cast<char>((Value >> (8 * i)) & 0xFF);
  return bytes;
}
// The inverse of Le, with the sign restored. Bytes FE FF at Width 2 first give 65534; bit 15 is
// set, so 65536 is subtracted and -2 remains. Width 8 already fills the sign bit, and a shift by
// 64 would be undefined. Pos + Width must lie within Bytes.
inline int64_t ReadLe(std::string_view Bytes, int64_t Pos, int32_t Width) {
  int64_t v = 0;
  for (int32_t i = Width - 1; i >= 0; --i)
    v = (v << 8) | static_cast<uint8_t>(Bytes[static_cast<size_t>(Pos + i)]);
  if (Width < 8 && (v >> (8 * Width - 1)) != 0) v -= int64_t{1} << (8 * Width);
  return v;
}
// UTF-16LE bytes of Text.
inline std::string Utf16(std::u16string_view Text) {
  // Each code unit is written low byte first, so U+0151 becomes 51 01. Surrogate pairs stay two
  // units, and no terminator is added.
  std::string s;
  for (char16_t c : Text) {
    s.push_back(static_cast<char>(c & 0xFF));
    s.push_back(static_cast<char>(c >> 8));
  }
  return s;
}

class DataFileFixture : public pagecache_test::PageCacheFixture {
 protected:
  void SetUp() override {
    PageCacheFixture::SetUp();
    InstallFactories();
  }
  void InstallFactories() {
    // The source arrives as a view, so it is copied into a string that the fake can keep.
    FServices.OnCreateCalculation = [](TTdbExpressionSyntax Kind, std::u16string_view Source) {
      return std::make_unique<tdb_test::FakeCalculation>(Kind, std::u16string(Source));
    };
    FServices.OnCreateCondition = [](TTdbExpressionSyntax Kind, std::u16string_view Source) {
      return std::make_unique<tdb_test::FakeCondition>(Kind, std::u16string(Source));
    };
  }

  // The file returned is neither created nor opened yet; Create or Open must follow. It owns its
  // storage, which is then reached through Storage().
  std::unique_ptr<TTdbDataFile> MakeFile(TVariant Variant, std::u16string_view Name = u"t.tdbt") {
    auto storage = Client(Name);
    if (Variant == TVariant::Heap)
      return std::make_unique<TTdbHeapDataFile>(FServices, std::move(storage));
    return std::make_unique<TTdbBPlusDataFile>(FServices, std::move(storage));
  }

  // Creates the table; the result of NewFile.
  int16_t Create(TTdbDataFile& File, int16_t Level, TdwCryptor& Cryptor, const TSchema& Schema) {
    return File.NewFile(Level, Cryptor, Schema.Capacity, Schema.Collation, Schema.Types,
                        Schema.Columns, Schema.Checks, Schema.Keys, Schema.ForeignKeys);
  }
  // Opens an existing table into Schema as the base table does; raises.
  void Open(TTdbDataFile& File, TdwCryptor& Cryptor, TSchema& Schema, bool ReadOnly = false) {
    // The page size is set before the storage opens, and the storage is open before the data file
    // reads its header.
    File.Storage().SetPageSize(kTdbDataFilePageSize);
    File.Storage().Open(ReadOnly, false);
    File.Open(ReadOnly, false, Cryptor, Schema.Capacity, Schema.Collation, Schema.Types,
              Schema.Columns, Schema.Checks, Schema.Keys, Schema.ForeignKeys);
  }
  // The engine error code of opening Name as Variant; 0 when it opens.
  int16_t OpenError(TVariant Variant, TdwCryptor& Cryptor, std::u16string_view Name = u"t.tdbt") {
    // The file and schema are local, so the attempt leaves no open table behind.
    auto file = MakeFile(Variant, Name);
    TSchema schema;
    return ErrorCodeOf([&] { Open(*file, Cryptor, schema); });
  }

  // A child process opens t.tdbt through a page cache of its own, appends
  // RecordBuffer and flushes; true when it succeeded.
  bool AppendInAnotherProcess(TVariant Variant, const std::vector<uint8_t>& RecordBuffer) {
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
      // Stays 1 until both the insert and the flush have succeeded, so an exception also counts as
      // a failure.
      int status = 1;
      try {
        // Everything here is built anew, because fork copies the parent's cache and shares its
        // open file descriptors. Only FDir is taken from the fixture.
        TdwOSFileSystem fs;
        fs.SetBaseDirectory(dwUtf8ToUtf16(FDir));
        TTdbPageManager pm;
        pm.RegisterClient(1, 1024);
        TTdbServices services(2);
        auto storage = std::make_unique<TTdbClientStorage>(pm, fs, 1);
        storage->SetName(u"t.tdbt");
        storage->SetPageSize(kTdbDataFilePageSize);
        storage->Open(false, false);
        std::unique_ptr<TTdbDataFile> other;
        if (Variant == TVariant::Heap)
          other = std::make_unique<TTdbHeapDataFile>(services, std::move(storage));
        else
          other = std::make_unique<TTdbBPlusDataFile>(services, std::move(storage));
        TSchema s;
        // Has no method or key set, so the table must be one that opens with such a cryptor.
        TdwCryptor cryptor;
        other->Open(false, false, cryptor, s.Capacity, s.Collation, s.Types, s.Columns, s.Checks,
                    s.Keys, s.ForeignKeys);
        if (other->InsertRecord(RecordBuffer) > 0 && other->Flush() == 0) status = 0;
      } catch (const std::exception& e) {
        std::fprintf(stderr, "child: %s\n", e.what());
      }
      // Ends the child without returning into the test runner and without running the fixture's
      // destructors a second time. The objects of the try block are already destroyed here.
      _exit(status);
    }
    int status = -1;
    // A child killed by a signal has no exit status and counts as failed.
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  // Bytes of the file on disk.
  std::string Disk(std::string_view Name = "t.tdbt") const { return DiskBytes(Name); }
  void Patch(int64_t Pos, std::string_view Bytes, std::string_view Name = "t.tdbt") const {
    // Opening for both input and output keeps the existing content; output alone would truncate
    // the file.
    std::fstream f(DiskPath(Name), std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(Pos);
    f.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
  }
  TTdbServices FServices{1};
  // A fixed seed makes the random bytes the same in every run.
  tvl::os::SeededRandom FRandom{7};
  // Declared after FRandom so that it is destroyed first, while the source it refers to still
  // exists.
  tvl::os::ScopedRandomSource FRandomScope{FRandom};
};

// A cryptor with a method and key.
inline std::unique_ptr<TdwCryptor> MakeCryptor(TdwEncryptionMethod Method,
                                               std::u16string Key = {}) {
  auto c = std::make_unique<TdwCryptor>();
  c->SetEncryptionMethod(Method);
  c->SetKey(std::move(Key));
  return c;
}

}  // namespace tdb::datafile_test
