#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/TdbPageMan.h"
#include "engine/core/TdbPageRedo.h"
#include "engine/core/TdbPageSite.h"
#include "engine/core/dwFileSystem.h"
#include "engine/core/dwMemory.h"
#include "engine/core/dwUnicode.h"
#include "tests/TempDir.h"
#include "tests/engine/core/TestUtil.h"

using namespace tdb;
using tdb_test::ErrorCodeOf;

namespace {

constexpr int32_t kRedoPage = 8192;
constexpr size_t kRedoTableSize = 3 * kRedoPage;

class PageRedo : public testing::Test {
 protected:
  void SetUp() override {
    FPm.RegisterClient(1, 4096);
    Write(Path("Motor.tdbt"), std::vector<uint8_t>(kRedoTableSize, 0x5A));
    FStorage = std::make_unique<TTdbClientStorage>(FPm, FFs, 1);
    FStorage->SetName(Table());
    FStorage->SetPageSize(kRedoPage);
    FStorage->Open(false, false);
  }
  void TearDown() override {
    FStorage->Undo();
    FStorage->Close();
  }

  std::string Path(const char* Name) const { return FDir.Path() + "/" + Name; }
  std::u16string Table() const { return dwUtf8ToUtf16(Path("Motor.tdbt")); }
  static void Write(const std::string& Path, const std::vector<uint8_t>& Bytes) {
    std::ofstream(Path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(Bytes.data()),
               static_cast<std::streamsize>(Bytes.size()));
  }
  static std::vector<uint8_t> Read(const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  void Change(int32_t PageNo, int32_t Value) { FStorage->ReadPage(PageNo)->WriteInt32(8, Value); }
  // One record of what changed since the last one; false when nothing did.
  bool LogRecord(TTdbPageRedo& Redo) {
    Redo.Begin();
    FStorage->LogChanges(Redo);
    if (Redo.Empty()) return false;
    EXPECT_EQ(Redo.Append(false), 0);
    return true;
  }
  TTdbPageRedo::TTarget Target() {
    return [this](std::u16string_view Name) {
      return Name == u"Motor.tdbt" ? FStorage.get() : nullptr;
    };
  }
  static int32_t ValueAt(const std::vector<uint8_t>& File, int32_t PageNo) {
    return TdwMemory::ReadInt32(File.data(), PageNo * kRedoPage + 8);
  }

  tvl_test::TempDir FDir{"pageredo"};
  TdwOSFileSystem FFs;
  TTdbPageManager FPm;
  std::unique_ptr<TTdbClientStorage> FStorage;
};

TEST_F(PageRedo, FileNameFollowsLevelAndKind) {
  EXPECT_EQ(TTdbPageRedo(FFs, u"/d/Motor.tdbt", 6, false).FileName(), u"/d/Motor.tdbw");
  EXPECT_EQ(TTdbPageRedo(FFs, u"/d/Motor.dat", 4, false).FileName(), u"/d/Motor.trw");
  EXPECT_EQ(TTdbPageRedo(FFs, u"/d/Motor.rel", 2, true).FileName(), u"/d/Motor.rtw");
}

// Each record carries the pages changed since the one before, as the file
// will hold them, and the file's size; the table file itself is untouched
// until its flush.
TEST_F(PageRedo, RecordsCarryWhatChangedSinceTheLastOne) {
  TTdbPageRedo redo(FFs, Table(), 6, false);
  Change(0, 11);
  Change(2, 12);
  ASSERT_TRUE(LogRecord(redo));
  EXPECT_FALSE(LogRecord(redo)) << "nothing changed since";
  Change(2, 22);
  FStorage->NewPage(3)->WriteInt32(8, 23);
  ASSERT_TRUE(LogRecord(redo));

  const std::vector<uint8_t> bytes = Read(Path("Motor.tdbw"));
  ASSERT_EQ(static_cast<int64_t>(bytes.size()), redo.Size());
  const auto records = TTdbPageRedo::Parse(bytes, u"Motor.tdbw");
  ASSERT_EQ(records.size(), 2u);
  struct Expected {
    int64_t Size;
    std::vector<std::pair<int64_t, int32_t>> Pages;  // position, value at 8
  };
  const Expected expected[] = {
      {kRedoTableSize, {{0, 11}, {2 * kRedoPage, 12}}},
      {kRedoTableSize + kRedoPage, {{2 * kRedoPage, 22}, {3 * kRedoPage, 23}}}};
  for (size_t r = 0; r < records.size(); ++r) {
    ASSERT_EQ(records[r].size(), 1u);
    const TTdbPageRedo::TFile& file = records[r][0];
    EXPECT_EQ(file.Name, u"Motor.tdbt");
    EXPECT_EQ(file.Size, expected[r].Size);
    std::vector<std::pair<int64_t, int32_t>> pages;
    for (const auto& page : file.Pages) {
      EXPECT_EQ(page.Bytes.size(), static_cast<size_t>(kRedoPage));
      pages.emplace_back(page.Pos, TdwMemory::ReadInt32(page.Bytes.data(), 8));
    }
    std::sort(pages.begin(), pages.end());
    EXPECT_EQ(pages, expected[r].Pages) << "record " << r;
  }
  EXPECT_EQ(Read(Path("Motor.tdbt")), std::vector<uint8_t>(kRedoTableSize, 0x5A));
}

// A replay writes every whole record in order; a record cut short or
// summed wrong ends the records, as a writer killed while appending it
// leaves it. The redo file is gone afterwards.
TEST_F(PageRedo, ReplayWritesTheWholeRecordsInOrder) {
  struct Case {
    const char* What;
    std::function<void(std::vector<uint8_t>&, size_t SecondStart)> Damage;
    int32_t Page2;  // value of page 2 after the replay
    size_t FileSize;
  };
  const Case cases[] = {
      {"both whole", [](std::vector<uint8_t>&, size_t) {}, 22, kRedoTableSize + kRedoPage},
      {"second cut short", [](std::vector<uint8_t>& B, size_t) { B.resize(B.size() - 5); }, 12,
       kRedoTableSize},
      {"second summed wrong", [](std::vector<uint8_t>& B, size_t S) { B[S + 30] ^= 1; }, 12,
       kRedoTableSize},
      {"second's sequence wrong", [](std::vector<uint8_t>& B, size_t S) { B[S + 8] = 7; }, 12,
       kRedoTableSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    Write(Path("Motor.tdbt"), std::vector<uint8_t>(kRedoTableSize, 0x5A));
    {
      TTdbPageRedo redo(FFs, Table(), 6, false);
      Change(0, 11);
      Change(2, 12);
      ASSERT_TRUE(LogRecord(redo));
      const auto second = static_cast<size_t>(redo.Size());
      Change(2, 22);
      FStorage->NewPage(3)->WriteInt32(8, 23);
      ASSERT_TRUE(LogRecord(redo));
      FStorage->Undo();  // the writer dies: its cache is gone
      std::vector<uint8_t> bytes = Read(Path("Motor.tdbw"));
      c.Damage(bytes, second);
      Write(Path("Motor.tdbw"), bytes);
    }
    TTdbPageRedo replay(FFs, Table(), 6, false);
    ASSERT_TRUE(replay.Exists());
    EXPECT_EQ(replay.Replay(Target()), 1);
    EXPECT_FALSE(std::filesystem::exists(Path("Motor.tdbw")));
    const std::vector<uint8_t> file = Read(Path("Motor.tdbt"));
    ASSERT_EQ(file.size(), c.FileSize);
    EXPECT_EQ(ValueAt(file, 0), 11);
    EXPECT_EQ(ValueAt(file, 2), c.Page2);
    if (c.FileSize > kRedoTableSize) {
      EXPECT_EQ(ValueAt(file, 3), 23);
    }
    FStorage->Invalidate();
  }
}

// Between lock periods the file stays open and empty. It may be removed
// meanwhile from outside (the engine itself does not remove a file that
// another holder has open): the next record must go into the file at the
// name, where a replay finds it, not into the removed one.
TEST_F(PageRedo, ARecordAfterTheFileWasRemovedGoesToTheFileAtTheName) {
  TTdbPageRedo writer(FFs, Table(), 6, false);
  Change(0, 11);
  ASSERT_TRUE(LogRecord(writer));
  ASSERT_EQ(writer.Drop(), 0);  // the flush at the lock's release
  EXPECT_TRUE(std::filesystem::exists(Path("Motor.tdbw")));
  EXPECT_FALSE(writer.HasRecords());
  ASSERT_TRUE(std::filesystem::remove(Path("Motor.tdbw")));
  Change(0, 12);
  ASSERT_TRUE(LogRecord(writer));
  FStorage->Undo();  // the writer dies
  TTdbPageRedo replay(FFs, Table(), 6, false);
  ASSERT_TRUE(replay.HasRecords());
  EXPECT_EQ(replay.Replay(Target()), 1);
  EXPECT_EQ(ValueAt(Read(Path("Motor.tdbt")), 0), 12);
}

// Bytes that are whole and summed right but say something impossible are
// damage, reported as the engine's read error, not replayed.
TEST_F(PageRedo, ImpossibleContentsOfASummedRecordAreDamage) {
  auto record = [](int64_t FileSize, int64_t PagePos, uint32_t PageLength, uint32_t PageCount) {
    std::vector<uint8_t> r(18);
    const std::u16string name = u"Motor.tdbt";
    r.resize(r.size() + 2 + name.size() * 2 + 12);
    TdwMemory::WriteWPWideString(r.data(), 18, name, 100);
    const auto tail = static_cast<int32_t>(20 + name.size() * 2);
    TdwMemory::WriteInt64(r.data(), tail, FileSize);
    TdwMemory::WriteInt32(r.data(), tail + 8, static_cast<int32_t>(PageCount));
    const size_t page = r.size();
    r.resize(page + 12 + 16, 0x33);
    TdwMemory::WriteInt64(r.data(), static_cast<int32_t>(page), PagePos);
    TdwMemory::WriteInt32(r.data(), static_cast<int32_t>(page + 8),
                          static_cast<int32_t>(PageLength));
    r.resize(r.size() + 4);
    TdwMemory::WriteInt32(r.data(), 0, static_cast<int32_t>(kTdbPageRedoMagic));
    TdwMemory::WriteInt32(r.data(), 4, static_cast<int32_t>(r.size()));
    TdwMemory::WriteInt64(r.data(), 8, 1);
    TdwMemory::WriteInt16(r.data(), 16, 1);
    const uint32_t crc = TdbCrc32(std::span(r).first(r.size() - 4));
    TdwMemory::WriteInt32(r.data(), static_cast<int32_t>(r.size() - 4), static_cast<int32_t>(crc));
    return r;
  };
  ASSERT_EQ(TTdbPageRedo::Parse(record(kRedoTableSize, 0, 16, 1), u"w").size(), 1u);
  const struct {
    const char* What;
    std::vector<uint8_t> Bytes;
  } cases[] = {
      {"page beyond the file's size", record(8, 0, 16, 1)},
      {"page longer than the record", record(kRedoTableSize, 0, 17, 1)},
      {"negative position", record(kRedoTableSize, -16, 16, 1)},
      {"more pages than the record holds", record(kRedoTableSize, 0, 16, 2)},
      {"negative file size", record(-1, 0, 16, 1)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ErrorCodeOf([&] { TTdbPageRedo::Parse(c.Bytes, u"w"); }), 2) << c.What;
}

}  // namespace
