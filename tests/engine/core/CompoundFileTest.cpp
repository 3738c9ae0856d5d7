/*
 * Exercises a file system that keeps files and directories inside one container file, checking
 * both what its calls answer and what lies on disk. The container is divided into tiles of 8192
 * bytes: tile 0 holds the header and a table that links each tile to its successor, and tile 1
 * starts the root directory. Tests work on a fresh container from the fixture, where Fs(true)
 * creates and opens it and Fs() opens it again. PerformCheck is called on a closed file system and
 * must count no errors. The final test damages a container and reads everything back through
 * ReadAll.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/TdbError.h"
#include "engine/core/dwCompoundFileIntf.h"
#include "engine/core/dwExceptions.h"
#include "engine/core/dwUnicode.h"
#include "tests/engine/core/CompoundFixture.h"

namespace tdb::compound_test {
namespace {

using CompoundFile = CompoundTest;

// The names FindFirstFile and FindNextFile give, in directory order.
std::vector<std::string> List(TdwFileSystem& Fs, std::u16string_view Path, int32_t Attr) {
  std::vector<std::string> names;
  TdwFindFileRec rec;
  for (bool found = Fs.FindFirstFile(Path, Attr, rec); found; found = Fs.FindNextFile(rec))
    names.push_back(dwUtf16ToUtf8(rec.Name));
  // Runs even when the search found nothing, in which case the list stays empty.
  Fs.FindFileClose(rec);
  return names;
}

TEST_F(CompoundFile, NewContainerHoldsTheHeaderTableAndOneFreeRootEntry) {
  auto fs = Fs(true);
  std::vector<uint8_t> disk = Disk();
  // 8301 bytes: tile 0 in full, then just the root's single 109-byte entry, so the last tile need
  // not be complete on disk.
  ASSERT_EQ(disk.size(), 8192u + 109u);
  // Offset 12 holds the number of tiles, 16 the root's size in bytes and 20 the head of the free
  // chain. The successor table starts at 1024 with four bytes per tile; the -1 for tiles 0 and 1
  // makes each a chain of one.
  struct Field {
    int64_t Offset;
    int32_t Value;
  } const fields[] = {
      {0, 0x39E47581}, {4, 1},     {8, 8192},  {12, 2},          {16, 109}, {20, INT32_MIN},
      {24, 0},         {1024, -1}, {1028, -1}, {8192 + 105, -1},  // the root's free entry has no
                                                                  // tiles
  };
  for (const Field& f : fields)
    EXPECT_EQ(DiskInt32(f.Offset), f.Value) << "offset " << f.Offset;
  EXPECT_TRUE(
      std::all_of(disk.begin() + 28, disk.begin() + 1024, [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(disk[8192], 0);  // empty name: a free entry
  EXPECT_EQ(fs->PageCount(), 2);
  EXPECT_EQ(fs->FreePagesCount(), 0);
  // An empty free chain is marked by INT32_MIN, not by the -1 that ends a chain of tiles.
  EXPECT_EQ(fs->GetFreeListPage(), INT32_MIN);
  EXPECT_EQ(List(*fs, u"*", kFaAnyFile), std::vector<std::string>{});
}

TEST_F(CompoundFile, FilesAndDirectoriesSurviveReopening) {
  // 24581 bytes: three full tiles and five bytes in a fourth, so a chain of several tiles is read
  // back too.
  const std::string big = Pattern(3 * 8192 + 5, 7);
  {
    // This file system is destroyed at the end of the block, so the one opened below can find only
    // what reached the container.
    auto fs = Fs(true);
    PutFile(*fs, u"a.dat", "alpha");
    PutFile(*fs, u"big.dat", big);
    ASSERT_TRUE(fs->CreateDir(u"Sub"));
    ASSERT_TRUE(fs->CreateDir(u"Sub\\Deeper"));
    PutFile(*fs, u"Sub\\Deeper\\c.dat", "gamma");
    // Enough entries that the root needs a second tile.
    for (int i = 0; i < 80; ++i)
      PutFile(*fs, u"f" + dwUtf8ToUtf16(std::to_string(i)), std::to_string(i));
  }
  auto fs = Fs();
  EXPECT_EQ(GetFile(*fs, u"a.dat"), "alpha");
  EXPECT_EQ(GetFile(*fs, u"\\big.dat"), big);
  // Directory and file names are matched without regard to case.
  EXPECT_EQ(GetFile(*fs, u"SUB\\deeper\\C.DAT"), "gamma");
  // The root now has 83 entries of 109 bytes, 9047 in all, while a tile has room for only 75 whole
  // ones. Reading every file therefore also looks up entries in the second tile.
  for (int i = 0; i < 80; ++i)
    ASSERT_EQ(GetFile(*fs, u"f" + dwUtf8ToUtf16(std::to_string(i))), std::to_string(i));
  EXPECT_EQ(List(*fs, u"Sub\\*", kFaDirectory), std::vector<std::string>{"Deeper"});
  fs->Close();
  EXPECT_EQ(fs->PerformCheck(nullptr), 0);
}

TEST_F(CompoundFile, AppendingAtATileBoundaryAddsATileToTheChain) {
  auto fs = Fs(true);
  // Exactly one full tile: the chain must not yet have a second one, which would be allocated too
  // early.
  PutFile(*fs, u"a.dat", Pattern(8192));
  int32_t first = fs->GetFirstPageNo(u"a.dat");
  EXPECT_EQ(fs->GetSuccessorPage(first), -1);
  int32_t h = fs->OpenFile(u"a.dat", kFmOpenReadWrite);
  EXPECT_EQ(fs->FileWrite(h, 8192, TextBytes("z")), 1);
  fs->CloseFile(h);
  int32_t second = fs->GetSuccessorPage(first);
  // Tiles 0 and 1 belong to the header and the root, so a file's tile has a higher number.
  EXPECT_GT(second, 1);
  EXPECT_EQ(fs->GetSuccessorPage(second), -1);
  EXPECT_EQ(GetFile(*fs, u"a.dat"), Pattern(8192) + "z");
}

TEST_F(CompoundFile, EmptyingFilesFreesTheirTilesAndShrinksTheContainer) {
  auto fs = Fs(true);
  PutFile(*fs, u"a.dat", Pattern(3 * 8192));
  PutFile(*fs, u"b.dat", "b");
  // Six tiles: header, root, three for a.dat and one for b.dat.
  const int32_t tiles = fs->PageCount();
  int32_t h = fs->OpenFile(u"a.dat", kFmOpenReadWrite);
  // Size 0 gives back the tiles but keeps the directory entry; its start tile then reads -1.
  fs->SetFileSize(h, 0);
  fs->CloseFile(h);
  // a's tiles lie below b's: they wait in the free chain.
  EXPECT_EQ(fs->GetFirstPageNo(u"a.dat"), -1);
  EXPECT_EQ(fs->FreePagesCount(), 3);
  EXPECT_EQ(fs->PageCount(), tiles);
  EXPECT_TRUE(fs->DeleteFile(u"b.dat"));
  // Now every free tile is at the end of the container.
  EXPECT_EQ(fs->FreePagesCount(), 0);
  // Deleting b.dat removes the tile that blocked the end, so all four file tiles are cut off and
  // only header and root remain.
  EXPECT_EQ(fs->PageCount(), 2);
  fs->Close();
  EXPECT_EQ(Disk().size(), 2u * 8192u);
  EXPECT_EQ(fs->PerformCheck(nullptr), 0);
}

TEST_F(CompoundFile, RecycledTilesNeverShowTheBytesTheyHeld) {
  auto fs = Fs(true);
  PutFile(*fs, u"old.dat", Pattern(2 * 8192, 3));
  PutFile(*fs, u"keep.dat", "k");  // keeps the freed tiles inside the container
  ASSERT_TRUE(fs->DeleteFile(u"old.dat"));
  ASSERT_EQ(fs->FreePagesCount(), 2);
  int32_t h = fs->CreateFile(u"new.dat");
  // Written past its end: the gap reads as zero bytes, not as old.dat.
  EXPECT_EQ(fs->FileWrite(h, 9000, TextBytes("x")), 1);
  fs->CloseFile(h);
  // The 9001 bytes need two tiles, and both come from the free chain. The gap therefore lies over
  // bytes that old.dat once held.
  EXPECT_EQ(fs->FreePagesCount(), 0);
  EXPECT_EQ(GetFile(*fs, u"new.dat"), std::string(9000, '\0') + "x");
  // Reading again after reopening shows that the zeros are in the container and not merely in
  // memory.
  fs->Close();
  fs->Open();
  EXPECT_EQ(GetFile(*fs, u"new.dat"), std::string(9000, '\0') + "x");
}

TEST_F(CompoundFile, MasterFileTakesASecondTileWhenItsTableOutgrowsTileZero) {
  // 1791 tiles fill the table of tile 0 up to its last entry; the next tile
  // of a file first gives the table its second tile.
  auto fs = Fs(true);
  // Writing 64 tiles at a time keeps the test short. The 1789 tiles make 27 full blocks and a last
  // one of 61, which is why n is limited below.
  const std::string block = Pattern(64 * 8192, 5);
  int32_t h = fs->CreateFile(u"big.dat");
  for (int64_t pos = 0; pos < 1789 * 8192; pos += static_cast<int64_t>(block.size())) {
    size_t n = std::min<int64_t>(static_cast<int64_t>(block.size()), 1789 * 8192 - pos);
    ASSERT_EQ(fs->FileWrite(h, pos, TextBytes(std::string_view(block).substr(0, n))),
              static_cast<int32_t>(n));
  }
  fs->CloseFile(h);
  // Header, root and 1789 file tiles use table entries 0 to 1790. Tile 0 has room for (8192 -
  // 1024) / 4 = 1792 entries, so only entry 1791 is left.
  ASSERT_EQ(fs->PageCount(), 1791);
  PutFile(*fs, u"one.dat", "1");
  // Two tiles for a file of one byte: 1791 extends the table and 1792 holds the data.
  EXPECT_EQ(fs->PageCount(), 1793);
  EXPECT_EQ(fs->GetSuccessorPage(0), 1791);
  EXPECT_EQ(fs->GetSuccessorPage(1791), -1);
  EXPECT_EQ(fs->GetFirstPageNo(u"one.dat"), 1792);
  fs->Close();
  EXPECT_EQ(fs->PerformCheck(nullptr), 0);
  fs->Open();
  EXPECT_EQ(GetFile(*fs, u"one.dat"), "1");
  h = fs->OpenFile(u"big.dat", kFmOpenRead);
  std::string tail(8192, '\0');
  EXPECT_EQ(fs->FileRead(h, 1788 * 8192, std::as_writable_bytes(std::span(tail))), 8192);
  // The file repeats the block every 64 tiles, so its last tile, number 1788 counted from 0,
  // matches tile 1788 % 64 = 60 of the block.
  EXPECT_EQ(tail, block.substr((1788 % 64) * 8192, 8192));
  fs->CloseFile(h);
}

TEST_F(CompoundFile, NamesAreStoredCutTo79Characters) {
  auto fs = Fs(true);
  const std::u16string stem(79, u'n');
  PutFile(*fs, stem + u"-first-tail", "long");
  EXPECT_EQ(List(*fs, u"*", 0), std::vector<std::string>{dwUtf16ToUtf8(stem)});
  // Lookups cut the name as well, so long names that agree in their first 79 characters mean the
  // same file.
  EXPECT_EQ(GetFile(*fs, stem + u"-other-tail"), "long");
  EXPECT_EQ(GetFile(*fs, stem), "long");
}

TEST_F(CompoundFile, DirectoriesAreNeverTakenForFiles) {
  auto fs = Fs(true);
  ASSERT_TRUE(fs->CreateDir(u"Sub"));
  PutFile(*fs, u"Sub\\a.dat", "inside");
  EXPECT_FALSE(fs->DeleteFile(u"Sub"));
  EXPECT_EQ(fs->GetLastError(), 5);
  // The lower-case name still collides with "Sub", because names ignore case.
  EXPECT_EQ(fs->CreateFile(u"sub"), -1);
  EXPECT_EQ(fs->GetLastError(), 5);
  // Opening a directory as a file reports 2, whereas creating over it or deleting it as a file
  // reports 5.
  EXPECT_EQ(fs->OpenFile(u"Sub", kFmOpenRead), -1);
  EXPECT_EQ(fs->GetLastError(), 2);
  // A new name in another directory is refused and nothing moves.
  EXPECT_FALSE(fs->RenameFile(u"Sub\\a.dat", u"a.dat"));
  EXPECT_EQ(fs->GetLastError(), 1);
  EXPECT_EQ(GetFile(*fs, u"Sub\\a.dat"), "inside");
  // A directory may be given a new name while a file below it is open.
  int32_t h = fs->OpenFile(u"Sub\\a.dat", kFmOpenRead);
  EXPECT_TRUE(fs->RenameFile(u"Sub", u"Other"));
  fs->CloseFile(h);
  EXPECT_EQ(GetFile(*fs, u"Other\\a.dat"), "inside");
  EXPECT_FALSE(fs->RemoveDir(u"\\"));
  EXPECT_EQ(fs->GetLastError(), 2);
}

TEST_F(CompoundFile, HandlesStartAt32AndAreNeverHandedOutTwice) {
  auto fs = Fs(true);
  int32_t first = fs->CreateFile(u"a.dat");
  EXPECT_EQ(first, 32);
  fs->CloseFile(first);
  int32_t second = fs->OpenFile(u"a.dat", kFmOpenRead);
  EXPECT_EQ(second, 33);
  std::string one(1, ' ');
  // One handle already closed, one just below the first ever given and one not yet given. If
  // numbers were reused, a stale handle could reach a file opened later.
  for (int32_t stale : {first, 31, 99}) {
    EXPECT_LT(fs->FileRead(stale, 0, std::as_writable_bytes(std::span(one))), 0) << stale;
    EXPECT_EQ(fs->GetLastError(), 6);
    EXPECT_EQ(fs->LockFile(stale, 0, 1, true), -1);
  }
  fs->CloseFile(second);
  // A bare name gains the root's backslash; a name with a directory part comes back unchanged.
  EXPECT_EQ(fs->ExpandFileName(u"a.dat"), u"\\a.dat");
  EXPECT_EQ(fs->ExpandFileName(u"Sub\\a.dat"), u"Sub\\a.dat");
}

TEST_F(CompoundFile, ClosedAndReadOnlyFileSystemsRefuseWithTheirMessages) {
  Fs(true)->Close();
  // Has a file name but is never opened, so even creating a file must throw.
  TdwCompoundFileIntf closed;
  closed.SetFileName(Name());
  const std::string name = Path();
  try {
    closed.CreateFile(u"a.dat");
    ADD_FAILURE() << "no exception";
  } catch (const EInOutError& e) {
    EXPECT_EQ(dwUtf16ToUtf8(e.Message()), "Compound file \"" + name + "\" not open.");
  }
  TdwCompoundFileIntf readOnly;
  readOnly.SetFileName(Name());
  // Set before Open, so the container is opened for reading only.
  readOnly.SetReadOnly(true);
  readOnly.Open();
  try {
    readOnly.CreateDir(u"Sub");
    ADD_FAILURE() << "no exception";
  } catch (const EInOutError& e) {
    EXPECT_EQ(dwUtf16ToUtf8(e.Message()), "Compound file \"" + name + "\" not open for writing.");
  }
  // A missing file on the read-only system is an ordinary failure to open, not an exception.
  EXPECT_EQ(GetFile(readOnly, u"missing.dat"), "<cannot open>");
  EXPECT_THROW(readOnly.SetSharedAccess(false), EInOutError);
}

TEST_F(CompoundFile, IsCompoundFileTellsContainersFromOtherFiles) {
  Fs(true)->Close();
  // Two bytes are fewer than the four of the magic number at the start of a container.
  std::ofstream(Dir() + "/short.bin") << "ab";
  std::ofstream(Dir() + "/text.txt") << "no container here";
  struct Case {
    std::string Name;
    bool Expected;
  } const cases[] = {
      {"db.tdbd", true},       {"short.bin", false}, {"text.txt", false},
      {"missing.tdbd", false}, {"", false},  // the directory itself
  };
  for (const Case& c : cases)
    EXPECT_EQ(TdwCompoundFileIntf::IsCompoundFile(dwUtf8ToUtf16(Dir() + "/" + c.Name)), c.Expected)
        << c.Name;
}

TEST_F(CompoundFile, MultiProcessContainerHeldExclusivelyCountsAsCompoundFile) {
  Fs(true)->Close();
  tvl_test::HelperProcess holder({"open-exclusive", Path()});
  // Waiting for this line makes sure the other process holds the container before it is examined;
  // without it the check could run too early.
  ASSERT_EQ(holder.ReadLine(), "opened");
  EXPECT_TRUE(TdwCompoundFileIntf::IsCompoundFile(Name()));
}

// Reads a file at its start, middle and end, whatever size it claims.
void ReadSome(TdwFileSystem& Fs, const std::u16string& Name) {
  int32_t h = Fs.OpenFile(Name, kFmOpenRead);
  // Damage may also show as a refused open, which is left to the caller's result as "ok".
  if (h < 0) return;
  std::vector<std::byte> buffer(3 * 8192);
  int64_t size = Fs.GetFileSize(h);
  // The data and the return values are ignored, since only an exception matters here. The buffer
  // spans three tiles, so a read from the start follows the chain across tile borders.
  for (int64_t pos : {int64_t{0}, size / 2, size - 1})
    Fs.FileRead(h, pos, buffer);
  Fs.CloseFile(h);
}

// What opening, listing and reading everything makes of a damaged container.
std::string ReadAll(const std::u16string& Container) {
  // Turns each outcome into a string that a table can compare: "ok", "engine" with the error code,
  // or the message of an EInOutError.
  try {
    TdwCompoundFileIntf fs;
    fs.SetFileName(Container);
    fs.Open();
    // A std::function, because the lambda has to call itself for subdirectories.
    std::function<void(const std::u16string&)> walk = [&](const std::u16string& Dir) {
      TdwFindFileRec rec;
      // Entries are collected first, so the search loop is over before files are opened or
      // subdirectories are walked.
      std::vector<std::pair<std::u16string, bool>> entries;
      for (bool found = fs.FindFirstFile(Dir + u"*", kFaAnyFile, rec); found;
           found = fs.FindNextFile(rec))
        entries.emplace_back(rec.Name, (rec.Attr & kFaDirectory) != 0);
      for (auto& [name, isDir] : entries) {
        if (isDir)
          walk(Dir + name + u"\\");
        else
          ReadSome(fs, Dir + name);
      }
    };
    walk(u"");
    return "ok";
  } catch (const ETdbEngine& e) {
    return "engine " + std::to_string(e.Code());
  } catch (const EInOutError& e) {
    return dwUtf16ToUtf8(e.Message());
  }
}

TEST_F(CompoundFile, DamagedContainersEndInTheEngineError) {
  int32_t first = 0, second = 0;
  // Makes the same container anew for each row, so damage does not add up. The file system is
  // destroyed when the lambda returns, before the bytes are patched.
  auto build = [&] {
    std::filesystem::remove(Path());
    auto fs = Fs(true);
    // 9000 bytes take two tiles, so a chain that ends after the first contradicts the recorded
    // size.
    PutFile(*fs, u"a.dat", Pattern(9000));
    ASSERT_TRUE(fs->CreateDir(u"Sub"));
    first = fs->GetFirstPageNo(u"a.dat");
    second = fs->GetSuccessorPage(first);
  };
  const int64_t aEntry = 8192;  // a.dat is the root's first entry
  // The lambdas capture first by reference and read it only when they run, after build has set it;
  // a copy taken here would still be 0. For a first tile of 2, its table entry lies at 1024 + 4 *
  // 2 = 1032. Within a directory entry the size is at offset 81 and the start tile at 105.
  struct Case {
    const char* What;
    std::function<void()> Damage;
    std::string Expected;
  } const cases[] = {
      {"intact", [] {}, "ok"},
      {"wrong magic", [&] { PatchInt32(0, 0x12345678); },
       "File " + Path() + " is not a valid vazudid Compound file."},
      {"newer version", [&] { PatchInt32(4, 2); },
       "Do not support vazudid Compound file version 2 (" + Path() + ")."},
      {"more tiles than the file holds", [&] { PatchInt32(12, 1000000); }, "engine 2"},
      {"too few tiles", [&] { PatchInt32(12, 1); }, "engine 2"},
      {"cut short", [&] { std::filesystem::resize_file(Path(), 5000); }, "engine 2"},
      {"chain loops on itself", [&] { PatchInt32(1024 + 4 * first, first); }, "engine 2"},
      {"chain runs into the header", [&] { PatchInt32(1024 + 4 * first, 0); }, "engine 2"},
      {"chain leaves the table", [&] { PatchInt32(1024 + 4 * first, 77777); }, "engine 2"},
      {"chain ends early", [&] { PatchInt32(1024 + 4 * first, -1); }, "engine 2"},
      {"start tile beyond the table", [&] { PatchInt32(aEntry + 105, 99999); }, "engine 2"},
      {"file starts at the header's tile", [&] { PatchInt32(aEntry + 105, 0); }, "engine 2"},
      {"file starts at the root's tile", [&] { PatchInt32(aEntry + 105, 1); }, "engine 2"},
      {"chain runs into the root", [&] { PatchInt32(1024 + 4 * first, 1); }, "engine 2"},
      {"negative size", [&] { PatchInt64(aEntry + 81, -5); }, "engine 2"},
      {"huge size", [&] { PatchInt64(aEntry + 81, INT64_C(1) << 50); }, "engine 2"},
      {"huge root", [&] { PatchInt32(16, 0x7FFFFFF0); }, "engine 2"},
      {"negative root size", [&] { PatchInt32(16, -109); }, "engine 2"},
      {"name without terminator", [&] { Patch(aEntry, std::vector<uint8_t>(80, 'x')); }, "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    build();
    c.Damage();
    EXPECT_EQ(ReadAll(Name()), c.Expected);
  }
}

}  // namespace
}  // namespace tdb::compound_test
