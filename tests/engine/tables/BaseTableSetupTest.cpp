/*
 * Checks a base table's life in order: columns defined, files created, indexes set up, records and
 * block values read back. The column tests run on a table object alone and read the reason for a
 * refusal from the session's services. The later tests put a table on disk first and then open it
 * through a new object, so they see what was really stored. Where set-up matters, Open comes
 * before Setup, and results are judged both by the table's index numbers and by the .tdbi files
 * present.
 */
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/core/TdbDefinitions.h"
#include "engine/core/dwUnicode.h"
#include "tests/engine/tables/BaseTableFixture.h"

namespace tdb::basetable_test {
namespace {

using TableCreation = BaseTableFixture;
using BaseTableSetup = BaseTableFixture;

// Through the engine's file system, which takes either delimiter.
bool OnDisk(const std::u16string& Path) {
  return TdwOSFileSystem().FileExists(Path);
}

// ---------------------------------------------------------------------------
// Defining columns

TEST_F(TableCreation, AddColumnRefusesWhatTheLevelCannotHold) {
  // Sixteen values of one letter each: the same list is refused at level 5 and accepted at level
  // 6, so the level alone decides.
  const std::u16string sixteen = u"a,b,c,d,e,f,g,h,i,j,k,l,m,n,o,p";
  // The 41 characters stand in the second value, behind a short one, so a check of the first value
  // alone would not find them.
  const std::u16string longValue = u"x," + std::u16string(41, u'y');
  struct Case {
    const char* What;
    int16_t Level;
    TColumn Column;
    int16_t Code;  // 0: accepted
  };
  // Several rows come in pairs on both sides of a limit, such as a string of 256 at levels 3 and
  // 4. Keep both rows of a pair: the accepted one shows that nothing else in the column causes the
  // refusal.
  const Case cases[] = {
      {"string of 256 at level 3", 3, {u"Name", 1, 256}, 117},
      {"string of 256 at level 4", 4, {u"Name", 1, 256}, 0},
      {"string without a length", 6, {u"Name", 1, 0}, 143},
      {"wide string of 16383", 6, {u"Name", 18, 16383}, 117},
      {"16 enumeration values at level 5", 5, {u"Kind", 8, 0, 0, sixteen.c_str()}, 117},
      {"16 enumeration values at level 6", 6, {u"Kind", 8, 0, 0, sixteen.c_str()}, 0},
      {"enumeration value of 41 characters", 6, {u"Kind", 8, 0, 0, longValue.c_str()}, 173},
      {"digit first at level 3", 3, {u"1st", 1, 10}, 173},
      {"digit first at level 4", 4, {u"1st", 1, 10}, 0},
      {"empty name", 6, {u"", 1, 10}, 173},
      {"same name in other case", 6, {u"ID", 4}, 71},
      {"collation below level 6", 5, {u"Name", 1, 10, 0, u"DuzudOZ"}, 117},
      {"unknown collation", 6, {u"Name", 1, 10, 0, u"NoSuchCollation"}, 138},
      {"link without its table", 6, {u"Maker", 10}, 65},
      {"second record id starting at 0", 6, {u"Nr", 9, 0}, 117},
      {"wide string at level 2", 2, {u"Wide", 18, 10}, 117},
      {"time of precision 3 at level 3", 3, {u"At", 13, 3}, 117},
      {"column type 14", 6, {u"Odd", 14}, 117},
      {"column type 22", 6, {u"Odd", 22}, 117},
      // The checks run in a fixed order: the first that fails decides.
      {"collation below level 6 before a duplicate name", 5, {u"ID", 1, 10, 0, u"DuzudOZ"}, 117},
      {"wide string at level 2 before a duplicate name", 2, {u"ID", 18, 10}, 117},
      {"duplicate name before a zero length", 6, {u"ID", 1, 0}, 71},
      {"duplicate name before a link without its table", 6, {u"ID", 10}, 71},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // Each case gets a fresh table, so no column or level carries over. The level is set before
    // the first column because the checks depend on it.
    TTdbBaseTable table(FSession.Services);
    table.SetLevel(c.Level);
    // This column is what the rows named "ID" collide with, and what makes the record id "Nr" the
    // second one. It also explains the counts below: 2 after an accepted column, 1 after a refused
    // one.
    ASSERT_EQ(table.AddColumn(u"Id", 9, 1, 0, u"", u""), 0);
    const int16_t result = table.AddColumn(c.Column.Name, c.Column.Type, c.Column.Size,
                                           c.Column.Options, c.Column.Spec, u"");
    if (c.Code == 0) {
      EXPECT_EQ(result, 0) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
      EXPECT_EQ(table.ColumnCount(), 2);
    } else {
      // The call itself returns the same -9999 for each refusal here; the reason can only be told
      // from the session's last error code.
      EXPECT_EQ(result, -9999);
      EXPECT_EQ(FSession.Services.LastErrorCode(), c.Code)
          << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
      EXPECT_EQ(table.ColumnCount(), 1);
    }
  }
}

// The last argument of AddColumn is an expression whose role follows from the options: a default
// with none, otherwise a range check or a computed value. It is "1 + 1" throughout, so the outcome
// turns on type, level and option: a memo refuses it as a default but takes it as a range, and
// level 3 refuses a default but takes a computed column.
TEST_F(TableCreation, FormulasAndDefaultsOnlyWhereTheyCanBeKept) {
  struct Case {
    const char* What;
    int16_t Level;
    int8_t Type;
    uint32_t Options;
    int16_t Code;
  };
  for (const Case& c :
       {Case{"formula on a memo", 6, 7, 0, 117}, Case{"range on a memo", 6, 7, kTdbColOptRange, 0},
        Case{"default at level 3", 3, 4, 0, 117},
        Case{"computed at level 3", 3, 4, kTdbColOptComputed, 0}}) {
    SCOPED_TRACE(c.What);
    TTdbBaseTable table(FSession.Services);
    table.SetLevel(c.Level);
    const int16_t result = table.AddColumn(u"Value", c.Type, 0, c.Options, u"", u"1 + 1");
    EXPECT_EQ(result, c.Code == 0 ? 0 : -9999);
    if (c.Code != 0) {
      EXPECT_EQ(FSession.Services.LastErrorCode(), c.Code);
    }
    // The column is the table's first, so a refusal must leave the table with none.
    EXPECT_EQ(table.ColumnCount(), c.Code == 0 ? 1 : 0);
  }
}

TEST_F(TableCreation, ColumnCountAndRecordSizeAreBounded) {
  TTdbBaseTable many(FSession.Services);
  // Fills the table with C0 to C999, exactly the 1000 columns allowed; C1000 below is the first
  // one too many.
  for (int i = 0; i < 1000; ++i)
    ASSERT_EQ(many.AddColumn(u"C" + dwIntToStr(i), 4, 0, 0, u"", u""), 0) << i;
  EXPECT_EQ(many.AddColumn(u"C1000", 4, 0, 0, u"", u""), -9999);
  // Too many columns and too many bytes share this one error code, so the second half of the test
  // has to prove by the sizes which limit it met.
  EXPECT_EQ(FSession.Services.LastErrorCode(), kTdbeRecordTooLarge);
  EXPECT_EQ(many.ColumnCount(), 1000);

  TTdbBaseTable wide(FSession.Services);
  // One long string uses up nearly all of the 32767 bytes, so that a few small columns reach the
  // size limit long before the column limit could matter.
  ASSERT_EQ(wide.AddColumn(u"Text", 1, 32760, 0, u"", u""), 0);
  int16_t result = 0;
  // Stops at the first refusal, leaving its result for the check below. The bound of 16 only ends
  // the loop should no refusal come.
  for (int i = 0; i < 16 && result == 0; ++i)
    result = wide.AddColumn(u"B" + dwIntToStr(i), 4, 0, 0, u"", u"");
  EXPECT_EQ(result, -9999);
  EXPECT_EQ(FSession.Services.LastErrorCode(), kTdbeRecordTooLarge);
  EXPECT_LE(wide.RecordSize(), 32767);
  // Field 2 is B0, the first small column, and the refused one had the same type. Together the two
  // checks pin the limit: the record still fits as it is, and one more such column would pass
  // 32767.
  EXPECT_GT(wide.RecordSize() + wide.GetFieldSize(2), 32767);
}

TEST_F(TableCreation, TimePrecisionFollowsSizeAndLevel) {
  struct Case {
    int16_t Level;
    int32_t Size;
    int16_t Precision;
  };
  // Size 0 means the level's own default: 3 at level 6 and 2 at level 3. Another size is brought
  // into the range 2 to 4, so 1 becomes 2, 9 becomes 4, and 2 and 3 stay as they are.
  for (const Case& c :
       {Case{6, 0, 3}, Case{3, 0, 2}, Case{6, 1, 2}, Case{6, 2, 2}, Case{6, 3, 3}, Case{6, 9, 4}}) {
    SCOPED_TRACE(testing::Message() << "level " << c.Level << " size " << c.Size);
    TTdbBaseTable table(FSession.Services);
    table.SetLevel(c.Level);
    ASSERT_EQ(table.AddColumn(u"At", 13, c.Size, 0, u"", u""), 0);
    // The cast gives null if the column was made as another class, so the assertion has to come
    // before the precision is read.
    const auto* def = dynamic_cast<const TTdbTimeColumnDef*>(table.GetColumnDef(1));
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->Precision(), c.Precision);
  }
}

// ---------------------------------------------------------------------------
// Creating the files

TEST_F(TableCreation, NewFileChoosesTheDataFileAndTheBlockFiles) {
  struct Case {
    const char16_t* Name;
    const char16_t* FirstColumn;
    int8_t Block;  // a block column's type; 0: none
    bool BPlus, Memo, Blob;
  };
  // The name of the first column picks the kind of data file, and its case counts: _XXX gives a
  // B-plus file, _xxx does not. The block column's type picks the block file: type 7 goes to
  // .tdbm, types 19 and 11 to .tdbb.
  for (const Case& c : {Case{u"bplus.tdbt", u"_XXX", 0, true, false, false},
                        Case{u"lower.tdbt", u"_xxx", 0, false, false, false},
                        Case{u"memo.tdbt", u"Id", 7, false, true, false},
                        Case{u"widememo.tdbt", u"Id", 19, false, false, true},
                        Case{u"blob.tdbt", u"Id", 11, false, false, true}}) {
    SCOPED_TRACE(dwUtf16ToUtf8(c.Name));
    const std::u16string path = Path(c.Name);
    {
      // The inner block ends this object's life after its Close, so the checks that follow read
      // only what reached the disk.
      TTdbBaseTable table(FSession.Services);
      table.SetFileName(path);
      table.SetCapacity(100);
      ASSERT_EQ(table.AddColumn(c.FirstColumn, 9, 1, 0, u"", u""), 0);
      ASSERT_EQ(table.AddColumn(u"Name", 1, 20, 0, u"", u""), 0);
      if (c.Block != 0) {
        ASSERT_EQ(table.AddColumn(u"Long", c.Block, 0, 0, u"", u""), 0);
      }
      const TTdbNamedDefs none;
      ASSERT_EQ(table.NewFile(FSession.Fs, none, none, none), 0)
          << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
      // NewFile leaves the table open, with the rights of a new table and without a lock file; no
      // Open is needed before Close.
      EXPECT_TRUE(table.Active());
      EXPECT_EQ(table.Rights(), TTdbBaseTable::kNewTableRights);
      EXPECT_FALSE(table.HasLockFile());
      ASSERT_EQ(table.Close(), 0);
    }
    std::ifstream in(dwUtf16ToUtf8(path), std::ios::binary);
    uint8_t magic[4] = {};
    in.read(reinterpret_cast<char*>(magic), 4);
    // Compares two truth values, so a plain data file carrying the B-plus mark fails just as a
    // B-plus file without it does.
    EXPECT_EQ(TdwMemory::ReadInt32(magic, 0) == kTdbBPlusDataFileMagic, c.BPlus);
    EXPECT_EQ(OnDisk(dwComposeFileName(dwExtractFileDir(path), path, u".tdbm")), c.Memo);
    EXPECT_EQ(OnDisk(dwComposeFileName(dwExtractFileDir(path), path, u".tdbb")), c.Blob);

    auto reopened = Table(FSession, path);
    ASSERT_EQ(reopened->Open(false), 0) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
    EXPECT_EQ(reopened->ColumnCount(), c.Block != 0 ? 3 : 2);
    EXPECT_EQ(reopened->GetFieldName(1), c.FirstColumn);
    EXPECT_EQ(reopened->Close(), 0);
  }
}

// ---------------------------------------------------------------------------
// Set-up

// Motors keyed by Code, unique by Name, with an Id index on Name and a
// link to their maker that the user index ByMaker serves.
class BaseTableSetupIndexes : public BaseTableFixture {
 protected:
  std::u16string DefineMotors() {
    TTableDefs defs;
    // Both keys are added without a name. The table names them itself, and the tests find their
    // indexes as sys_Primary and sys_Unique1.
    defs.Keys.Add(std::make_unique<TTdbCandidateKeyDef>(u"", u"Code", true));
    defs.Keys.Add(std::make_unique<TTdbCandidateKeyDef>(u"", u"Name", false));
    // Maker has to come first in this index: that lets it serve the link column, so that no
    // sys_In1 file is made.
    defs.Indexes.emplace_back(u"ByMaker", u"Maker,Name");
    return DefineTable(u"motors.tdbt",
                       {{u"Id", 9, 1, 0, u"Name"},
                        {u"Name", 1, 40},
                        {u"Maker", 10, 0, 0, u"makers"},
                        {u"Code", 1, 10}},
                       defs);
  }
  // The motors, open and set up in this session (Mine) and in another one
  // (Theirs), whose idle read lock is released so that Mine can write.
  void OpenTwice() {
    const std::u16string path = DefineMotors();
    Mine = OpenOnClock(FSession, path);
    Theirs = OpenOnClock(FOther, path);
    // A failed assertion leaves only this helper, not the test that called it. Callers therefore
    // wrap OpenTwice in ASSERT_NO_FATAL_FAILURE, or they would go on with tables that are not set
    // up.
    ASSERT_EQ(Mine->Setup(false), 0);
    ASSERT_EQ(Theirs->Setup(false), 0);
    Release(*Theirs);
  }
  std::u16string IndexPath(std::u16string_view IndexName) {
    return Path(u"motors!" + std::u16string(IndexName) + u".tdbi");
  }

  // Declared before the two tables so that it is destroyed after them: Theirs works on this
  // session until its own end.
  TSession FOther{2, 8};
  std::unique_ptr<TTdbBaseTable> Mine;
  std::unique_ptr<TTdbBaseTable> Theirs;
};

TEST_F(BaseTableSetupIndexes, SystemIndexesAreNamedMadeAndFoundAgain) {
  const std::u16string path = DefineMotors();
  // These files are there before this test opens the table or calls Setup: creating the table made
  // them.
  for (const char16_t* name : {u"sys_Primary", u"sys_Unique1", u"sys_Inr", u"sys_Id", u"ByMaker"})
    EXPECT_TRUE(OnDisk(IndexPath(name))) << dwUtf16ToUtf8(name);
  // ByMaker covers the link column: no index of its own.
  EXPECT_FALSE(OnDisk(IndexPath(u"sys_In1")));

  auto table = Table(FSession, path);
  ASSERT_EQ(table->Open(false), 0);
  ASSERT_EQ(table->Setup(false), 0) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
  // Five slots: the primary key, the unique key, sys_Inr, sys_Id and ByMaker.
  ASSERT_EQ(table->IndexCount(), 5);
  for (int16_t i = table->FirstIndexNo(); i <= table->LastIndexNo(); ++i) {
    TTdbIndexFile* file = table->GetIndexFile(static_cast<TTdbIndexNo>(i));
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(file->IsOpen()) << dwUtf16ToUtf8(file->Name());
  }
  const TTdbIndexFile* primary = table->GetIndexFile(table->PrimIndexNo());
  ASSERT_NE(primary, nullptr);
  EXPECT_EQ(primary->Name(), u"sys_Primary");
  EXPECT_TRUE(primary->IsPrimaryKey());
  EXPECT_TRUE(
      table->GetIndexFile(static_cast<TTdbIndexNo>(table->GetIndexNo(u"sys_Unique1")))->Unique());
  EXPECT_EQ(table->GetIndexFile(table->InrIndexNo())->Name(), u"sys_Inr");
  EXPECT_EQ(table->GetIndexFile(table->IdIndexNo())->Name(), u"sys_Id");
  // Key definitions count from 0 in the order they were added, so number 1 is the unique key on
  // Name.
  EXPECT_EQ(table->GetCandidateKeyDef(1)->Name(), u"sys_Unique1");
  // A name without an index of its own leads to the index that stands in for it; a name with one
  // comes back unchanged.
  EXPECT_EQ(table->GetRealIndexName(u"sys_In1"), u"ByMaker");
  EXPECT_EQ(table->GetRealIndexName(u"sys_Primary"), u"sys_Primary");
  ASSERT_EQ(table->Close(), 0);

  // A second set-up finds the same slots and makes none.
  ASSERT_EQ(table->Open(false), 0);
  ASSERT_EQ(table->Setup(false), 0);
  EXPECT_EQ(table->IndexCount(), 5);
  ASSERT_EQ(table->Close(), 0);
}

TEST_F(BaseTableSetupIndexes, LostIndexFilesAtSetup) {
  const std::u16string path = DefineMotors();
  // The files are removed before the table is opened below, so Open and Setup both meet the loss.
  std::filesystem::remove(dwUtf16ToUtf8(IndexPath(u"sys_Inr")));
  std::filesystem::remove(dwUtf16ToUtf8(IndexPath(u"ByMaker")));
  auto table = Table(FSession, path);
  ASSERT_EQ(table->Open(false), 0);
  ASSERT_EQ(table->Setup(false), 0) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
  // A system index is built again; a user index stays closed.
  EXPECT_TRUE(OnDisk(IndexPath(u"sys_Inr")));
  EXPECT_TRUE(table->GetIndexFile(table->InrIndexNo())->IsOpen());
  // The lost user index keeps its slot, so it is still found by name; only its file is not open.
  // The assertion guards the cast, since an unknown name gives a negative number.
  const int16_t byMaker = table->GetIndexNo(u"ByMaker");
  ASSERT_GE(byMaker, 0);
  EXPECT_FALSE(table->GetIndexFile(static_cast<TTdbIndexNo>(byMaker))->IsOpen());
  EXPECT_FALSE(OnDisk(IndexPath(u"ByMaker")));
  ASSERT_EQ(table->Close(), 0);
}

TEST_F(BaseTableSetupIndexes, UserIndexesStayAndTemporaryOnesGoAtClose) {
  const std::u16string path = DefineMotors();
  auto table = Table(FSession, path);
  ASSERT_EQ(table->Open(false), 0);
  ASSERT_EQ(table->Setup(false), 0);
  // Names starting with sys_ are kept for the table's own indexes, so this one is refused.
  EXPECT_EQ(table->CreateUserIndex(u"sys_Mine", u"Code", false, 0, {}), -176);
  // The extension is dropped from the name. That is why creating plain ByCode a few lines further
  // down counts as a duplicate and gives -23.
  const int16_t byCode = table->CreateUserIndex(u"ByCode.tdbi", u"Code,Name", false, 0, {});
  ASSERT_GE(byCode, 0) << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
  EXPECT_EQ(table->GetIndexFile(static_cast<TTdbIndexNo>(byCode))->Name(), u"ByCode");
  EXPECT_EQ(table->CreateUserIndex(u"ByCode", u"Code", false, 0, {}), -23);
  // No index here starts with Maker,Code, as ByMaker goes on with Name, so the create option makes
  // a temporary one. It gets the name tmp001.
  const TTdbSortNo temp = table->FindIndex(u"Maker,Code", TdbOptionBit(tifoCreate));
  ASSERT_GE(temp, 0);
  EXPECT_EQ(table->GetIndexFile(static_cast<TTdbIndexNo>(temp))->Kind(), tikTemporary);
  EXPECT_TRUE(OnDisk(IndexPath(u"tmp001")));
  ASSERT_EQ(table->Close(), 0);
  EXPECT_FALSE(OnDisk(IndexPath(u"tmp001")));

  ASSERT_EQ(table->Open(false), 0);
  ASSERT_EQ(table->Setup(false), 0);
  // The five indexes of the definition and ByCode; the temporary one has left no slot behind.
  EXPECT_EQ(table->IndexCount(), 6);
  EXPECT_GE(table->GetIndexNo(u"ByCode"), 0);
  EXPECT_LT(table->GetIndexNo(u"tmp001"), 0);
  ASSERT_EQ(table->Close(), 0);
}

TEST_F(BaseTableSetupIndexes, TemporaryIndexGoesWithTheLastSession) {
  ASSERT_NO_FATAL_FAILURE(OpenTwice());
  ASSERT_GE(Mine->FindIndex(u"Maker,Code", TdbOptionBit(tifoCreate)), 0);
  ASSERT_EQ(Mine->Close(), 0);
  EXPECT_TRUE(OnDisk(IndexPath(u"tmp001")));  // another session has the table
  ASSERT_EQ(Theirs->Close(), 0);
  EXPECT_FALSE(OnDisk(IndexPath(u"tmp001")));

  ASSERT_EQ(Mine->Open(false), 0);
  ASSERT_EQ(Mine->Setup(false), 0);
  // Not only the file is gone: after a new open and set-up the table no longer knows the name
  // either.
  EXPECT_LT(Mine->GetIndexNo(u"tmp001"), 0);
  ASSERT_EQ(Mine->Close(), 0);
}

TEST_F(BaseTableSetupIndexes, AnotherSessionsNewIndexIsSeenAtTheNextLock) {
  ASSERT_NO_FATAL_FAILURE(OpenTwice());
  ASSERT_GE(Mine->CreateUserIndex(u"ByCode", u"Code,Name", false, 0, {}), 0)
      << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
  Release(*Mine);
  // Their session still works from the index list it had. Taking the read lock below is what
  // brings the new index in, so the order of these checks matters.
  EXPECT_LT(Theirs->GetIndexNo(u"ByCode"), 0);
  ASSERT_EQ(Theirs->BeginRead(true), 0);
  const int16_t seen = Theirs->GetIndexNo(u"ByCode");
  ASSERT_GE(seen, 0);
  EXPECT_TRUE(Theirs->CheckIndexOpen(static_cast<TTdbIndexNo>(seen), false));
  EXPECT_EQ(Theirs->EndRead(), 0);
  EXPECT_EQ(Theirs->Close(), 0);
  EXPECT_EQ(Mine->Close(), 0);
}

TEST_F(BaseTableSetup, ForeignKeyParentIsNotFoundWithoutACatalog) {
  TTableDefs defs;
  // The index file takes its name from the key: ToMaker gives sys_FKToMaker. It is made with the
  // table, although the parent table cannot be found.
  defs.ForeignKeys.Add(
      TTdbForeignKeyDef::CreateStr(u"ToMaker", u"MakerNo", u"makers", u"Nr", traNone, traNone));
  const std::u16string path = DefineTable(u"motors.tdbt", {{u"Id", 9, 1}, {u"MakerNo", 4}}, defs);
  EXPECT_TRUE(OnDisk(Path(u"motors!sys_FKToMaker.tdbi")));
  auto table = Table(FSession, path);
  ASSERT_EQ(table->Open(false), 0);
  EXPECT_EQ(table->Setup(false), -184);
  // Even after the failed set-up the rule knows its child index, for that lies in this table and
  // needs no parent.
  EXPECT_EQ(table->GetIntegrityRule(0)->ChildIndexNo(), table->GetIndexNo(u"sys_FKToMaker"));
  // Forced, the keys are not resolved.
  EXPECT_EQ(table->Setup(true), 0);
  ASSERT_EQ(table->Close(), 0);
}

}  // namespace
}  // namespace tdb::basetable_test

namespace tdb::basetable_test {
namespace {

// ---------------------------------------------------------------------------
// Reading records and block values

class BaseTableRead : public BaseTableFixture {
 protected:
  // Writes Value through a block file of its own; its first block.
  template <typename TFile>
  int32_t WriteBlocks(const std::u16string& Name, std::string_view Value) {
    // Builds the block file apart from any table, and must finish before the table is opened. The
    // checks inside are EXPECT ones because ASSERT returns without a value, which a function
    // returning the block number cannot do.
    auto storage = std::make_unique<TTdbClientStorage>(TdbGetPageManager(), FSession.Fs,
                                                       FSession.Services.SessionHdl());
    storage->SetName(Name);
    std::unique_ptr<TFile> file;
    // Only the blob file's constructor takes a block size. With if constexpr the branch for the
    // other type is dropped, so each type needs just its own constructor.
    if constexpr (std::is_same_v<TFile, TTdbBlobFile>)
      file = std::make_unique<TFile>(std::move(storage), 512);
    else
      file = std::make_unique<TFile>(std::move(storage));
    EXPECT_EQ(file->Open(false, false), 0);
    const int32_t block = file->WriteString(0, Value);
    EXPECT_EQ(file->Flush(), 0);
    file->Close();
    return block;
  }
};

TEST_F(BaseTableRead, RecordsMemosAndBlobsAreReadBack) {
  const std::u16string path = CreateTable(BlockSpec(true, true));
  // The literal is split because a hex escape takes in all hex digits that follow, and a to d are
  // such digits. The length is given because the second byte is zero, where a plain C string would
  // end.
  const std::string blob(
      "\x05\x00"
      "abcd",
      6);
  const int32_t memoBlock = WriteBlocks<TTdbMemoFile>(
      dwComposeFileName(dwExtractFileDir(path), path, u".tdbm"), "Line1\rLine2");
  const int32_t blobBlock =
      WriteBlocks<TTdbBlobFile>(dwComposeFileName(dwExtractFileDir(path), path, u".tdbb"), blob);
  ASSERT_GT(memoBlock, 0);
  ASSERT_GT(blobBlock, 0);

  auto table = Table(FSession, path);
  ASSERT_EQ(table->Open(false), 0);
  std::vector<uint8_t> record(static_cast<size_t>(table->RecordSize()));
  EXPECT_EQ(table->GetFirstRecordNo(), 1);
  // The table holds a single record, so nothing follows record 1, and reading record 2 below fails
  // with -19.
  EXPECT_LE(table->GetNextRecordNo(1), 0);
  ASSERT_EQ(table->ReadRecord(1, record), 0);
  EXPECT_EQ(TdwMemory::ReadInt32(record.data(), 0), 5);
  EXPECT_EQ(table->ReadRecord(2, record), -19);
  // A refused read must give back its read lock just as a successful one does, or the count would
  // stay above zero.
  EXPECT_EQ(table->CountReadLocks(), 0);

  std::string text;
  // The text is written as 11 characters with a bare carriage return. Reading turns that into a
  // carriage return and a line feed, so the length is 12 and must agree with the string read
  // below.
  EXPECT_EQ(table->GetMemoLength(3, memoBlock), 12);
  EXPECT_EQ(table->ReadMemoString(3, memoBlock, -1, false, text), 0);
  EXPECT_EQ(text, "Line1\r\nLine2");
  EXPECT_EQ(table->GetBlobLength(4, blobBlock), 6);
  // The type comes from the value's first two bytes, low byte first: 05 00 gives 5. They stay part
  // of the value, so the length above counts all 6 bytes.
  EXPECT_EQ(table->GetBlobType(4, blobBlock), 5);
  std::string bytes;
  EXPECT_EQ(table->ReadBlobData(4, blobBlock, bytes), 0);
  EXPECT_EQ(bytes, blob);
  std::u16string wide;
  EXPECT_EQ(table->ReadBlobDataWide(4, blobBlock, wide), 0);
  // Two bytes make one UTF-16 unit, so the 6 bytes give 3.
  EXPECT_EQ(wide.size(), 3u);
  EXPECT_EQ(table->CountReadLocks(), 0);
  ASSERT_EQ(table->Close(), 0);
}

TEST_F(BaseTableRead, BlockFilesLeftOutByAForcedOpenReadEmpty) {
  TTableSpec spec = BlockSpec(true, true);
  spec.MakeMemoFile = false;
  spec.MakeBlobFile = false;
  auto table = Table(FSession, CreateTable(spec));
  ASSERT_EQ(table->Open(true), 0);
  // Starts out filled, so the test shows that a read without a memo file clears the caller's
  // string and does not merely leave it alone.
  std::string text = "stale";
  EXPECT_EQ(table->GetMemoLength(3, 1), 0);
  EXPECT_EQ(table->ReadMemoString(3, 1, -1, false, text), 0);
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(table->GetBlobLength(4, 1), 0);
  ASSERT_EQ(table->Close(), 0);
}

}  // namespace
}  // namespace tdb::basetable_test
