#include "engine/access/TdbBatchMove.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <numeric>
#include <optional>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/access/TdbEngRltn.h"
#include "engine/core/TdbIdentifiers.h"
#include "engine/core/dwTextUtils.h"
#include "engine/core/dwUnicode.h"
#include "platform/os/FaultInjection.h"
#include "tests/engine/access/TableFixture.h"
#include "tests/engine/tables/BaseTableWritesFixture.h"
#include "tests/platform/dataset/MemDataSet.h"

namespace tdb::components::test {
namespace {

using api::TTdbBatchMode;
using api::TTdbTableFormat;

// What a child changes of a table of a managed database: it makes the
// table, deletes it, or makes it and then stays idle.
constexpr int kMakeTable = 0;
constexpr int kDeleteTable = 1;
constexpr int kMakeTableThenIdle = 2;

// The parts table: Id (record id, primary key), Code String(10) with the
// unique key "ByCode", Name String(30), Qty LongInt and, WithNotes, Notes
// Memo. Without the memo every value is a plain one, whose rows a move
// between engine tables appends straight through the cursor.
int16_t CreatePartsTable(TTdbCatalog& Catalog, const std::u16string& Path, bool WithNotes = true) {
  df::TSchema schema;
  df::AddRecordId(schema, u"Id", 6);
  df::AddString(schema, u"Code", kTdbColString, 10, u"", false, 6);
  df::AddString(schema, u"Name", kTdbColString, 30, u"", true, 6);
  df::Add(schema, u"Qty", df::Type(kTdbColLongInt, true, 6), kTdbColOptNullable);
  if (WithNotes) df::Add(schema, u"Notes", df::Type(kTdbColMemo, true, 6), kTdbColOptNullable);
  schema.Keys.Add(std::make_unique<TTdbCandidateKeyDef>(u"", u"Id", true));
  TTdbNamedDefs indexes;
  indexes.Add(std::make_unique<TTdbSortDef>(u"ByCode", u"Code", true, false));
  const TTdbNamedDefs none;
  return Catalog.CreateTable(Path, u"", temNone, u"", 6, 100, schema.Columns, schema.Keys, none,
                             none, indexes);
}

// The fields of a parts table as a component defines them, for a table it
// makes: Code, Name and Qty.
void DefineParts(TTdbTable& Table) {
  TTdbFieldDefs& fields = Table.FieldDefsTdb();
  fields.Add(u"Code", TTdbDataType::dtString, true, 10);
  fields.Add(u"Name", TTdbDataType::dtString, false, 30);
  fields.Add(u"Qty", TTdbDataType::dtInteger, false, 0);
}

struct TPart {
  std::u16string Code;
  std::u16string Name;
  int32_t Qty;
  std::u16string Notes;
};

const std::vector<TPart> kTwoParts = {{u"a", u"A", 1, u"memo a"}, {u"b", u"B", 2, u"memo b"}};

// The rows a copy puts into a table of kTwoParts, and the rows that table
// holds on the way: before the copy, made anew, with the first row, and
// after it.
const std::vector<TPart> kCopiedParts = {{u"b", u"B new", 20, u"memo b new"},
                                         {u"c", u"C new", 30, u"memo c new"}};
const std::vector<std::vector<std::u16string>> kCopySteps = {
    {u"a|A|1|memo a", u"b|B|2|memo b"},
    {},
    {u"b|B new|20|memo b new"},
    {u"b|B new|20|memo b new", u"c|C new|30|memo c new"}};
// The same from a source without notes: the new table has none.
const std::vector<std::vector<std::u16string>> kCopyStepsWithoutNotes = {
    {u"a|A|1|memo a", u"b|B|2|memo b"}, {}, {u"b|B new|20"}, {u"b|B new|20", u"c|C new|30"}};

class BatchMove : public TableFixture {
 protected:
  // A database that lists its tables in its catalog tables.
  virtual bool Managed() const { return false; }

  void SetUp() override {
    TableFixture::SetUp();
    TTdbDatabase& database = NewDatabase(u"Db", u"Database1");
    if (Managed()) {
      database.SetManagementLevel(tmlManaged);
      database.CreateDatabase();
    }
    database.Open();
    FCatalog = &GetLocalSessionOf(database.Handle())->Catalog();
  }

  void MakeParts(std::string_view File, const std::vector<TPart>& Rows, bool WithNotes = true) {
    ASSERT_EQ(CreatePartsTable(*FCatalog, Path(File), WithNotes), 0);
    if (Managed()) {
      const int16_t added = FCatalog->AddTable(Path(File), u"", 15, false);
      ASSERT_GT(added, 0);
      FCatalog->TryCloseRelation(static_cast<TTdbRltnIdx>(added), true, true);
    }
    TTdbTable& fill = NewTable(u"Fill", dwUtf8ToUtf16(std::string(File)));
    fill.Open();
    for (const TPart& row : Rows) {
      fill.Append();
      fill.FieldByName(u"Code").SetAsString(row.Code);
      fill.FieldByName(u"Name").SetAsString(row.Name);
      fill.FieldByName(u"Qty").SetAsInteger(row.Qty);
      if (WithNotes) fill.FieldByName(u"Notes").SetAsString(row.Notes);
      fill.Post();
    }
    fill.Close();
  }

  // The level-3 table "old3.dat": a text of 10 and a small number.
  void MakeLevelThree(std::u16string Text, std::u16string Number) {
    df::TSchema schema;
    df::AddString(schema, std::move(Text), kTdbColString, 10, u"", false, 3);
    df::Add(schema, std::move(Number), df::Type(kTdbColInt16, true, 3), kTdbColOptNullable);
    const TTdbNamedDefs none;
    ASSERT_EQ(FCatalog->CreateTable(Path("old3.dat"), u"", temNone, u"", 3, 100, schema.Columns,
                                    schema.Keys, none, none, none),
              0);
  }

  TTdbTable& Parts(std::u16string_view TableName, std::u16string_view Name = u"Parts") {
    TTdbTable& table = NewTable(Name, TableName);
    table.SetIndexName(u"ByCode");
    return table;
  }

  // The rows of a table as "code|name|qty|notes" ("id|code|..." WithIds),
  // in record order.
  std::vector<std::u16string> Rows(std::u16string_view TableName, bool WithIds = false) {
    TTdbTable& table = NewTable(u"Reader", TableName);
    table.Open();
    std::vector<std::u16string> rows;
    for (table.First(); !table.Eof(); table.Next()) {
      std::u16string row;
      for (int32_t i = 0; i < table.FieldCount(); ++i) {
        db::TField* field = table.Fields().Fields(i);
        if (field->FieldName() == u"Id" && !WithIds) continue;
        if (!row.empty()) row += u'|';
        row += field->IsNull() ? u"<null>" : field->AsString();
      }
      rows.push_back(row);
    }
    table.Close();
    return rows;
  }

  // Nothing of the copies into the table Base is left beside it: no file
  // of a spare table, no list of moves.
  void ExpectNoSpares(const std::string& Base) {
    for (const auto& entry : std::filesystem::directory_iterator(FDir.Path())) {
      const std::string file = entry.path().filename().string();
      EXPECT_FALSE(file.starts_with("~new~" + Base + ".") ||
                   file.starts_with("~old~" + Base + ".") || file == Base + ".tdbn")
          << file;
    }
  }

  std::unique_ptr<TTdbBatchMove> NewMove() {
    auto move = std::make_unique<TTdbBatchMove>(nullptr);
    move->SetName(u"Mover");
    return move;
  }

  // A move of the rows of Source into Target, both opened.
  std::unique_ptr<TTdbBatchMove> MoveBetween(std::u16string_view Source,
                                             std::u16string_view Target) {
    TTdbTable& source = NewTable(u"Source", Source);
    source.Open();
    TTdbTable& target = NewTable(u"Target", Target);
    target.Open();
    auto move = NewMove();
    move->SetTdbDataSet(&target);
    move->SetDataSet(&source);
    return move;
  }

  // A move of DataSet to or from the text file File: fields in double
  // quotes, ";" between them.
  std::unique_ptr<TTdbBatchMove> TextMove(TTdbDataSet& DataSet, TBatchMoveDirection Direction,
                                          const std::string& File) {
    auto move = NewMove();
    move->SetTdbDataSet(&DataSet);
    move->SetDirection(Direction);
    move->SetFileName(Path(File));
    move->SetFileType(api::tffSDF);
    move->SetQuote('"');
    move->SetSeparator(';');
    return move;
  }

  void WriteText(std::string_view File, const std::string& Text) {
    std::ofstream(Disk(File), std::ios::binary) << Text;
  }

  // Tables made for the N-th move of a test alone: a target of the two
  // parts and a source of Source; the source opened, the target too unless
  // the move copies (a new table has no indexes to order by) into it
  // unopened.
  struct TPartsMove {
    std::u16string Target;
    TTdbTable& T;
    TTdbTable& S;
    std::unique_ptr<TTdbBatchMove> Move;
  };
  TPartsMove MoveOfParts(int N, const std::vector<TPart>& Source, TTdbBatchMode Mode,
                         bool OpenTarget = true, bool SourceNotes = true) {
    const std::string target = "target" + std::to_string(N) + ".tdbt";
    const std::string source = "source" + std::to_string(N) + ".tdbt";
    MakeParts(target, kTwoParts);
    MakeParts(source, Source, SourceNotes);
    TTdbTable& t = Parts(dwUtf8ToUtf16(target), u"Target");
    TTdbTable& s = Parts(dwUtf8ToUtf16(source), u"Source");
    if (OpenTarget) t.Open();
    s.Open();
    if (Mode == api::tbmCopy) t.SetIndexName(u"");
    auto move = NewMove();
    move->SetTdbDataSet(&t);
    move->SetDataSet(&s);
    move->SetMode(Mode);
    return {dwUtf8ToUtf16(target), t, s, std::move(move)};
  }

  // The message of what Action throws; empty when it throws nothing.
  static std::string FailureOf(const std::function<void()>& Action) {
    const std::string message = MessageOf(Action);
    return message == "(no exception)" ? std::string() : message;
  }

  // Attempt runs with the n-th operation failing as Fault says, for
  // n = 1, 2, ... up to the first attempt that meets no failing operation
  // (it answers whether it met one) or the first failure.
  static void AtEveryFailingOperation(
      const basetable_test::TDiskFault& Fault,
      const std::function<bool(const tvl::os::FaultPlan& Plan)>& Attempt) {
    for (int64_t n = 1;; ++n) {
      SCOPED_TRACE(std::string(Fault.Name) + ", write " + std::to_string(n));
      tvl::os::FaultPlan plan = Fault.Plan;
      plan.Nth = n;
      const bool injected = Attempt(plan);
      if (HasFailure() || !injected) break;
      ASSERT_LT(n, 500) << "the move keeps writing";
    }
  }

  // What Move did on a disk failing as its plan said.
  struct TFailedMove {
    // Its Execute's failure, or else the target's close's (which reports
    // what the table could not write); empty when both went through.
    std::string Failure;
    bool Injected = false;  // the plan failed an operation
  };
  // Executes Move of Source into Target on a disk failing as Plan says, and
  // closes both.
  static TFailedMove ExecuteOnAFailingDisk(TTdbBatchMove& Move, TTdbTable& Target,
                                           TTdbTable& Source, const tvl::os::FaultPlan& Plan) {
    TFailedMove moved;
    tvl::os::ScopedFault failing(Plan);
    moved.Failure = FailureOf([&] { Move.Execute(); });
    if (const std::string closed = FailureOf([&] { Target.Close(); }); moved.Failure.empty())
      moved.Failure = closed;
    Source.Close();
    moved.Injected = tvl::os::FaultsInjected() > 0;
    return moved;
  }

  // Reads the rows of TableName into Read once the disk works again. A
  // write the failing disk refused on the way (a flush of an idle lock's
  // release, a lock file's) is the next lock's to report, once: the first
  // read may fail. The second read's failure; empty when it read.
  std::string RowsAfterTheFault(std::u16string_view TableName, std::vector<std::u16string>& Read) {
    const auto read = [&] { Read = Rows(TableName); };
    std::string unread = FailureOf(read);
    if (!unread.empty()) unread = FailureOf(read);
    return unread;
  }

  // The names of the columns of the table TableName as it opens.
  std::vector<std::u16string> FieldNames(std::u16string_view TableName) {
    TTdbTable& table = NewTable(u"Reader", TableName);
    table.Open();
    std::vector<std::u16string> names;
    for (int32_t i = 0; i < table.FieldCount(); ++i)
      names.push_back(table.Fields().Fields(i)->FieldName());
    table.Close();
    return names;
  }

  // What the catalog tables of a managed database list: the table names of
  // the table list, and the names of the column rows by their table.
  struct TCatalogListing {
    std::set<std::u16string> Tables;
    std::map<std::u16string, std::vector<std::u16string>> Columns;
  };
  TCatalogListing CatalogListing() {
    TCatalogListing listing;
    const auto each = [&](TTdbRltnIdx Idx,
                          const std::function<void(TTdbRelation&, std::span<const uint8_t>)>& Row) {
      TTdbRelation* table = FCatalog->GetRelation(Idx);
      ASSERT_NE(table, nullptr);
      // The read lock brings the table up to what other processes wrote; a
      // write a failing disk refused is the next lock's to report, once.
      int16_t locked = table->WaitRead();
      if (locked != 0) locked = table->WaitRead();
      ASSERT_EQ(locked, 0);
      std::vector<uint8_t> rec(static_cast<size_t>(table->RecordSize()), 0);
      for (int32_t r = 1; r <= table->RecordCount(); ++r)
        if (table->ReadRecord(r, rec) == 0) Row(*table, rec);
      table->EndRead();
    };
    const auto text = [](TTdbRelation& Table, std::span<const uint8_t> Rec, int16_t Col) {
      std::u16string value;
      Table.GetAsStringW(Rec, Col, value);
      return value;
    };
    each(1, [&](TTdbRelation& Table, std::span<const uint8_t> Rec) {
      EXPECT_TRUE(listing.Tables.insert(text(Table, Rec, 1)).second) << "listed twice";
    });
    each(2, [&](TTdbRelation& Table, std::span<const uint8_t> Rec) {
      listing.Columns[text(Table, Rec, 1)].push_back(text(Table, Rec, 2));
    });
    return listing;
  }

  // The listing as text, for a failure: which tables and columns a stopped
  // change left tells where it stopped.
  static std::string Listed(const TCatalogListing& Listing) {
    std::string text;
    for (const std::u16string& table : Listing.Tables)
      text += "table " + dwUtf16ToUtf8(table) + "\n";
    for (const auto& [table, columns] : Listing.Columns) {
      text += "columns of " + dwUtf16ToUtf8(table) + ":";
      for (const std::u16string& column : columns)
        text += " " + dwUtf16ToUtf8(column);
      text += "\n";
    }
    return text;
  }

  // The listing has the columns that the listed table Name (without the
  // extension of its file) opens with.
  void ExpectColumnsAsItOpens(const TCatalogListing& Listing, const std::u16string& Name) {
    // A row freed by a table that went may take a column of another.
    const auto listed = Listing.Columns.find(Name);
    std::vector<std::u16string> columns =
        listed != Listing.Columns.end() ? listed->second : std::vector<std::u16string>{};
    // A write that a failing disk refused is the next lock's to report,
    // once: the first open may fail.
    std::vector<std::u16string> opened;
    if (!FailureOf([&] { opened = FieldNames(Name); }).empty()) opened = FieldNames(Name);
    std::sort(columns.begin(), columns.end());
    std::sort(opened.begin(), opened.end());
    EXPECT_EQ(columns, opened) << dwUtf16ToUtf8(Name) << " in the listing\n" << Listed(Listing);
  }

  // In a managed database, the catalog lists the table Name with the
  // columns it opens with; Spares: and lists nothing else of a table whose
  // files are gone (spares that a refused write left listed go with the
  // next copy).
  void ExpectListedAsItOpens(const std::u16string& Name, bool Spares = true) {
    if (!Managed()) return;
    const TCatalogListing listing = CatalogListing();
    for (const std::u16string& table : listing.Tables)
      EXPECT_TRUE(!Spares || std::filesystem::exists(Disk(dwUtf16ToUtf8(table) + ".tdbt")))
          << dwUtf16ToUtf8(table) << " is listed without its table";
    for (const auto& [table, columns] : listing.Columns)
      EXPECT_TRUE(!Spares || listing.Tables.contains(table))
          << "columns of an unlisted table " << dwUtf16ToUtf8(table);
    // Listed by the table's name, without the extension of its file.
    const std::u16string listedName =
        Name.ends_with(u".tdbt") ? Name.substr(0, Name.size() - 5) : Name;
    ASSERT_TRUE(listing.Tables.contains(listedName)) << dwUtf16ToUtf8(Name) << " is not listed";
    ExpectColumnsAsItOpens(listing, listedName);
  }

  // The catalog of a managed database lists every table whole: each listed
  // table has its files and the columns it opens with, and no column row
  // is left of a table that it does not list.
  void ExpectCatalogWhole() {
    const TCatalogListing listing = CatalogListing();
    for (const auto& [table, columns] : listing.Columns)
      EXPECT_TRUE(listing.Tables.contains(table))
          << "columns of an unlisted table " << dwUtf16ToUtf8(table);
    for (const std::u16string& table : listing.Tables) {
      if (!std::filesystem::exists(Disk(dwUtf16ToUtf8(table) + ".tdbt"))) {
        ADD_FAILURE() << dwUtf16ToUtf8(table) << " is listed without its table";
        continue;
      }
      ExpectColumnsAsItOpens(listing, table);
    }
  }

  // Takes the table Base of a managed database away whatever a stopped
  // change left of it, files that do not open too, and expects nothing of
  // it listed afterwards.
  void TakeAway(const std::string& Base) {
    const std::u16string name = dwUtf8ToUtf16(Base);
    if (std::filesystem::exists(Disk(Base + ".tdbt")) &&
        FCatalog->DeleteTable(Path(Base + ".tdbt"), u"", rfmAll, {}) < 0) {
      for (const auto& entry : std::filesystem::directory_iterator(FDir.Path()))
        if (entry.path().stem().string() == Base) std::filesystem::remove(entry.path());
      EXPECT_EQ(FCatalog->RemoveTable(name), 0);
    }
    const TCatalogListing listing = CatalogListing();
    EXPECT_FALSE(listing.Tables.contains(name)) << Base << " is still listed";
    EXPECT_FALSE(listing.Columns.contains(name)) << Base << " has columns still listed";
  }

  // Makes or deletes a table of a managed database (the child's kinds of
  // change), once in a child killed before each write in turn: whatever the
  // kill left, the catalog lists every table whole; a change that ran to its
  // end lists the table made, or nothing of the table deleted.
  void TableChangeKilledAtEveryWrite(int Kind) {
    const bool make = Kind != kDeleteTable;
    bool survived = false;
    int kills = 0;
    for (int64_t k = 1; !survived && k < 1000; ++k) {
      SCOPED_TRACE("killed at write " + std::to_string(k));
      const std::string base = "changed" + std::to_string(k);
      if (!make) MakeParts(base + ".tdbt", kTwoParts);
      FCatalog->CloseUnneededTables(false, false);
      // The catalog tables as this session has them before the child runs:
      // whatever the child changes there must show in the next listing.
      CatalogListing();
      std::ofstream(Disk("change.plan")) << base << ' ' << Kind << ' ' << k << '\n';
      const pid_t child =
          SpawnChild("BatchMoveMultiProcessChild.ChangesATableUntilKilled", FDir.Path());
      ASSERT_GT(child, 0);
      int status = 0;
      while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
      survived = WIFEXITED(status) && WEXITSTATUS(status) == 0;
      if (!survived) {
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        ++kills;
      }
      ExpectCatalogWhole();
      // Killed only after the table was made, the child leaves it listed.
      if (survived || Kind == kMakeTableThenIdle) {
        EXPECT_EQ(CatalogListing().Tables.contains(dwUtf8ToUtf16(base)), make);
      }
      TakeAway(base);
      ExpectCatalogWhole();
      if (HasFailure()) return;
    }
    EXPECT_TRUE(survived);
    // An idle child writes only as its kept locks go: a few writes.
    EXPECT_GT(kills, Kind == kMakeTableThenIdle ? 0 : 2);
  }

  // The same on a disk whose n-th write (or sync, or rename) fails, for
  // every n the change reaches: answered, the change stands in the catalog
  // as in the files; refused, the catalog still lists every table whole.
  void TableChangeOnAFailingDisk(bool Make) {
    int made = 0;
    for (const basetable_test::TDiskFault& fault : basetable_test::AllDiskFaults())
      AtEveryFailingOperation(fault, [&](const tvl::os::FaultPlan& Plan) {
        const std::string base = "changed" + std::to_string(++made);
        if (!Make) MakeParts(base + ".tdbt", kTwoParts);
        TTdbTable& table = NewTable(u"Changed", dwUtf8ToUtf16(base));
        if (Make) DefineParts(table);
        std::string failure;
        bool injected = false;
        {
          tvl::os::ScopedFault failing(Plan);
          failure = FailureOf([&] { Make ? table.CreateTable() : table.DeleteTable(); });
          injected = tvl::os::FaultsInjected() > 0;
        }
        ExpectCatalogWhole();
        if (failure.empty()) {
          EXPECT_EQ(CatalogListing().Tables.contains(dwUtf8ToUtf16(base)), Make);
        }
        TakeAway(base);
        ExpectCatalogWhole();
        return injected;
      });
  }

  // Copies of a source of the rows Incoming (notes or not) into tables of
  // kTwoParts, each killed before a write, or a rename, in turn: the table
  // opened by its name afterwards is wholly the old one or wholly the new
  // (Steps: the rows it may hold, the last the new one's), and the next
  // copy into it goes through and leaves no spare behind.
  void CopyKilledAtEveryFileChange(const std::vector<TPart>& Incoming, bool IncomingNotes,
                                   const std::vector<std::vector<std::u16string>>& Steps) {
    MakeParts("copying.tdbt", Incoming, IncomingNotes);
    int made = 0;
    for (const int kind : {0, 1}) {
      SCOPED_TRACE(kind == 0 ? "writes" : "renames");
      bool survived = false;
      int kills = 0;
      for (int64_t k = 1; !survived && k < 1000; ++k) {
        SCOPED_TRACE("killed at change " + std::to_string(k));
        const std::string base = "copied" + std::to_string(++made);
        MakeParts(base + ".tdbt", kTwoParts);
        // Nothing of this session holds the tables the child copies.
        FCatalog->CloseUnneededTables(false, false);
        std::ofstream(Disk("copy.plan")) << base << ' ' << kind << ' ' << k << '\n';
        const pid_t child = SpawnChild("BatchMoveMultiProcessChild.CopiesUntilKilled", FDir.Path());
        ASSERT_GT(child, 0);
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        survived = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (!survived) {
          ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
          ++kills;
        }
        const std::u16string name = dwUtf8ToUtf16(base);
        const std::vector<std::u16string> rows = Rows(name);
        if (survived)
          EXPECT_EQ(rows, Steps.back());
        else
          EXPECT_NE(std::find(Steps.begin(), Steps.end(), rows), Steps.end())
              << rows.size() << " rows";
        ExpectListedAsItOpens(name);
        TTdbTable& t = Parts(name, u"Target");
        TTdbTable& s = Parts(u"copying", u"Source");
        t.SetIndexName(u"");
        s.Open();
        auto move = NewMove();
        move->SetTdbDataSet(&t);
        move->SetDataSet(&s);
        move->SetMode(api::tbmCopy);
        EXPECT_EQ(MessageOf([&] { move->Execute(); }), "(no exception)");
        t.Close();
        s.Close();
        EXPECT_EQ(Rows(name), Steps.back());
        ExpectNoSpares(base);
        ExpectListedAsItOpens(name);
        // Each round's table goes with it: a directory and a catalog that
        // kept hundreds made every later round slower and slower.
        t.DeleteTable();
        ExpectListedAsItOpens(u"copying");
        if (HasFailure()) return;
      }
      EXPECT_TRUE(survived);
      EXPECT_GT(kills, 2);
    }
  }

  // Copies of a source of kCopiedParts (notes or not) into tables of
  // kTwoParts on a disk whose n-th write (or sync, or rename) fails, for
  // every n a copy reaches; Steps: the rows the target may hold, the last
  // the new table's. Tried: the faults tried, all when empty.
  void CopyOnAFailingDisk(
      bool IncomingNotes, const std::vector<std::vector<std::u16string>>& Steps,
      const std::function<bool(const basetable_test::TDiskFault&)>& Tried = {}) {
    // Every fault of the disk, and a device that refuses every rename from
    // one on, the renames back too.
    std::vector<basetable_test::TDiskFault> faults = basetable_test::AllDiskFaults();
    faults.push_back(
        {"failing device's renames", {tvl::os::FaultOperation::Rename, 1, EIO, true, false}});
    int made = 0;
    for (const basetable_test::TDiskFault& fault : faults)
      if (!Tried || Tried(fault))
        AtEveryFailingOperation(fault, [&](const tvl::os::FaultPlan& Plan) {
          const TPartsMove m =
              MoveOfParts(++made, kCopiedParts, api::tbmCopy, false, IncomingNotes);
          const TFailedMove moved = ExecuteOnAFailingDisk(*m.Move, m.T, m.S, Plan);
          const std::string& failure = moved.Failure;
          // Opened by its name, the table is wholly the old one or wholly the
          // new, whatever the disk refused on the way, and listed so: rows
          // that could not follow the files are renamed by that open. A write
          // it refused is the next lock's to report, once.
          FCatalog->CloseUnneededTables(false, false);
          std::vector<std::u16string> rows;
          EXPECT_EQ(RowsAfterTheFault(m.Target, rows), "") << failure;
          if (failure.empty()) {
            EXPECT_EQ(rows, Steps.back());
          } else {
            EXPECT_TRUE(moved.Injected) << failure;
            EXPECT_NE(std::find(Steps.begin(), Steps.end(), rows), Steps.end())
                << failure << ": " << rows.size() << " rows";
          }
          ExpectListedAsItOpens(m.Target, false);
          // The disk works again: the same copy goes through, and leaves
          // neither a spare table nor a list of moves behind.
          const auto copy = [&] {
            m.S.Open();
            const std::string failed = FailureOf([&] { m.Move->Execute(); });
            m.T.Close();
            m.S.Close();
            return failed;
          };
          std::string again = copy();
          // A write of the catalog tables, which stay open, that the disk
          // refused is the next lock's to report, once.
          if (Managed() && !again.empty()) again = copy();
          EXPECT_EQ(again, "");
          EXPECT_EQ(Rows(m.Target), Steps.back());
          ExpectNoSpares("target" + std::to_string(made));
          ExpectListedAsItOpens(m.Target);
          // Each attempt's tables go with it: a directory and a catalog that
          // kept hundreds made every later attempt slower and slower.
          m.T.DeleteTable();
          m.S.DeleteTable();
          return moved.Injected;
        });
  }

  // The single-file database "Box", opened Exclusive or shared, with the
  // table "copied" of kTwoParts and "copying" of one new part.
  TTdbDatabase& SingleFileBox(bool Exclusive) {
    MakeParts("copied.tdbt", kTwoParts);
    MakeParts("copying.tdbt", {{u"c", u"C new", 30, u"memo c new"}});
    FCatalog->CloseUnneededTables(false, false);
    // The connection "Db" that SetUp opened.
    FDatabases.front()->Backup(Path("box"), TTdbDatabaseType::dbtSingleFile);
    TTdbDatabase& box = NewDatabase(u"Box", u"Database2");
    box.SetLocation(Path("box.tdbd"));
    box.SetExclusive(Exclusive);
    box.Open();
    return box;
  }
  TTdbTable& InBox(std::u16string_view Name, std::u16string_view TableName) {
    TTdbTable& table = NewTable(Name, TableName);
    table.SetDatabaseName(u"Box");
    return table;
  }
  // Copies "copying" into "copied" in the box: what the copy raised; empty
  // when nothing.
  std::string CopyInBox() {
    TTdbTable& target = InBox(u"Target", u"copied");
    TTdbTable& source = InBox(u"Source", u"copying");
    source.Open();
    auto move = NewMove();
    move->SetTdbDataSet(&target);
    move->SetDataSet(&source);
    move->SetMode(api::tbmCopy);
    const std::string failure = FailureOf([&] { move->Execute(); });
    target.Close();
    source.Close();
    return failure;
  }
  // The codes of the table TableName of the box, in record order.
  std::vector<std::u16string> CodesInBox(std::u16string_view TableName) {
    TTdbTable& reader = InBox(u"Reader", TableName);
    reader.Open();
    std::vector<std::u16string> codes;
    for (reader.First(); !reader.Eof(); reader.Next())
      codes.push_back(reader.FieldByName(u"Code").AsString());
    reader.Close();
    return codes;
  }

  TTdbCatalog* FCatalog = nullptr;
};

// The same over a database that lists its tables in catalog tables, whose
// rows follow a table's files.
class ManagedBatchMove : public BatchMove {
 protected:
  bool Managed() const override { return true; }

  // This session's catalog tables let their locks go, and store what they
  // hold, at every end of a lock instead of once in a few thousand, at
  // random, as a cache over its limit makes them do in a long change.
  void ReleaseCatalogAtEveryEnd() {
    for (const TTdbRltnIdx idx : {TTdbRltnIdx{1}, TTdbRltnIdx{2}}) {
      auto* rows = dynamic_cast<TTdbBaseTable*>(FCatalog->GetRelation(idx));
      ASSERT_NE(rows, nullptr);
      rows->SetEarlyRelease([] { return true; });
    }
  }
};

TEST_F(BatchMove, ConfigurationErrorsComeBeforeAnyRowMoves) {
  MakeParts("parts.tdbt", kTwoParts);
  MakeParts("other.tdbt", {{u"c", u"C", 3, u"memo c"}});
  db::test::TMemDataSet plain;
  plain.Open();
  plain.AddRows(1, 2);
  WriteText("in.txt", "x;y\r\n");

  struct TCase {
    const char* Message;
    std::function<void(TTdbBatchMove&, TTdbTable& Target, TTdbTable& Source)> Setup;
  };
  const TCase cases[] = {
      {"No DuzudOZ data set defined for batch move Mover.",
       [](TTdbBatchMove& M, TTdbTable&, TTdbTable&) { M.SetFileName(u"x.txt"); }},
      {"DuzudOZ data set Loose must be open or have database set.",
       [this](TTdbBatchMove& M, TTdbTable&, TTdbTable&) {
         TTdbTable& loose = NewTable(u"Loose");
         loose.SetDatabaseName(u"");
         M.SetTdbDataSet(&loose);
         M.SetFileName(u"x.txt");
       }},
      {"Mover: Either FileName or DataSet must be set for batch move.",
       [](TTdbBatchMove& M, TTdbTable& T, TTdbTable&) { M.SetTdbDataSet(&T); }},
      {"DuzudOZ data set for batch move is not open.",
       [this](TTdbBatchMove& M, TTdbTable& T, TTdbTable&) {
         T.Close();
         M.SetTdbDataSet(&T);
         M.SetFileName(Path("in.txt"));
       }},
      {"Cannot export to this data format.",
       [this](TTdbBatchMove& M, TTdbTable& T, TTdbTable&) {
         M.SetTdbDataSet(&T);
         M.SetFileName(Path("out.x"));
         M.SetDirection(TBatchMoveDirection::bmdExport);
         M.SetFileType(static_cast<TTdbTableFormat>(4));
       }},
      {"Cannot import from this table format.",
       [this](TTdbBatchMove& M, TTdbTable& T, TTdbTable&) {
         M.SetTdbDataSet(&T);
         M.SetFileName(Path("in.txt"));
         M.SetFileType(api::tffMyBase);
       }},
      {"Wrong target column name 'Nope'",
       [this](TTdbBatchMove& M, TTdbTable& T, TTdbTable&) {
         M.SetTdbDataSet(&T);
         M.SetFileName(Path("in.txt"));
         M.SetFileType(api::tffSDF);
         M.SetMappings({u"Code=$1", u" Nope = $2"});
       }},
      {"Wrong source column name '2'",
       [this](TTdbBatchMove& M, TTdbTable& T, TTdbTable&) {
         M.SetTdbDataSet(&T);
         M.SetFileName(Path("in.txt"));
         M.SetFileType(api::tffSDF);
         M.SetMappings({u"Code=2"});
       }},
      {"Must not import into AutoInc field \"Id\" if property RecalcAutoInc is set",
       [this](TTdbBatchMove& M, TTdbTable& T, TTdbTable&) {
         M.SetTdbDataSet(&T);
         M.SetFileName(Path("in.txt"));
         M.SetFileType(api::tffSDF);
         M.SetMappings({u"Id=$1"});
       }},
      {"Export to non-DuzudOZ table only works in append mode",
       [&plain](TTdbBatchMove& M, TTdbTable& T, TTdbTable&) {
         M.SetTdbDataSet(&T);
         M.SetDataSet(&plain);
         M.SetDirection(TBatchMoveDirection::bmdExport);
         M.SetMode(api::tbmUpdate);
       }},
      {"Source data set must be open for the batch move",
       [](TTdbBatchMove& M, TTdbTable& T, TTdbTable& S) {
         S.Close();
         M.SetTdbDataSet(&T);
         M.SetDataSet(&S);
       }},
      {"Unknown target column name \"Nope\".",
       [](TTdbBatchMove& M, TTdbTable& T, TTdbTable& S) {
         M.SetTdbDataSet(&T);
         M.SetDataSet(&S);
         M.SetMappings({u"Nope=Code"});
       }},
      {"Unknown source column name \"Nope\".",
       [](TTdbBatchMove& M, TTdbTable& T, TTdbTable& S) {
         M.SetTdbDataSet(&T);
         M.SetDataSet(&S);
         M.SetMappings({u"Code=Nope"});
       }},
      {"TdbBatchMove cannot assign to AutoInc field \"Id\", if property RecalcAutoInc is set",
       [](TTdbBatchMove& M, TTdbTable& T, TTdbTable& S) {
         M.SetTdbDataSet(&T);
         M.SetDataSet(&S);
         M.SetMappings({u"Code=Code", u"$1=Id"});
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Message);
    TTdbTable& target = Parts(u"parts", u"Target");
    TTdbTable& source = Parts(u"other", u"Source");
    target.Open();
    source.Open();
    auto move = NewMove();
    c.Setup(*move, target, source);
    EXPECT_EQ(MessageOf([&] { move->Execute(); }), c.Message);
    EXPECT_FALSE(target.ControlsDisabled());
    target.Close();
    source.Close();
    EXPECT_EQ(Rows(u"parts"), (std::vector<std::u16string>{u"a|A|1|memo a", u"b|B|2|memo b"}));
  }
}

TEST_F(BatchMove, ImportTakesFileColumnsByDollarNumber) {
  MakeParts("parts.tdbt", {});
  WriteText("in.txt", "\"one\";\"x\";\"7\"\r\n\"two\";\"y\";\"8\"\r\n");
  TTdbTable& target = Parts(u"parts");
  target.Open();
  auto move = TextMove(target, TBatchMoveDirection::bmdImport, "in.txt");
  // A target by number on the left, a file column by number on the right.
  move->SetMappings({u"$2=$2", u"Name = $1", u"Qty=$3"});
  move->Execute();
  EXPECT_EQ(move->MovedCount(), 2);
  EXPECT_EQ(move->ProblemCount(), 0);
  target.Close();
  EXPECT_EQ(Rows(u"parts"), (std::vector<std::u16string>{u"x|one|7|<null>", u"y|two|8|<null>"}));
}

TEST_F(BatchMove, ExportWritesEveryColumnWhateverTheMappings) {
  MakeParts("parts.tdbt", kTwoParts);
  TTdbTable& source = Parts(u"parts");
  source.Open();
  auto move = TextMove(source, TBatchMoveDirection::bmdExport, "out.txt");
  move->SetMappings({u"Name=$1"});
  move->Execute();
  EXPECT_EQ(move->MovedCount(), 2);
  EXPECT_EQ(ReadFile("out.txt"),
            "\"1\";\"a\";\"A\";\"1\";\"memo a\"\r\n"
            "\"2\";\"b\";\"B\";\"2\";\"memo b\"\r\n");
  // An XML data packet takes every row too.
  move->SetFileType(api::tffMyBase);
  move->SetFileName(Path("out.xml"));
  move->Execute();
  EXPECT_EQ(move->MovedCount(), 2);
  EXPECT_NE(ReadFile("out.xml").find("memo b"), std::string::npos);
}

TEST_F(BatchMove, FilesCarryRowsThereAndBack) {
  const std::vector<TPart> rows = {
      {u"a", u"Árvíztűrő", 1, u"first\r\nmemo"}, {u"b", u"B", -2, u"second"}, {u"c", u"C", 0, u""}};
  MakeParts("parts.tdbt", rows);
  const std::vector<std::u16string> original = Rows(u"parts");
  struct TCase {
    TTdbTableFormat Type;
    const char* File;
  };
  const TCase cases[] = {
      {api::tffSDF, "out.txt"}, {api::tffDBase, "out.dbf"}, {api::tffTdb, "out.tdbt"}};
  int copy = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File);
    const std::string back = "back" + std::to_string(++copy) + ".tdbt";
    MakeParts(back, {});
    TTdbTable& source = Parts(u"parts", u"Source");
    source.Open();
    auto out = NewMove();
    out->SetTdbDataSet(&source);
    out->SetDirection(TBatchMoveDirection::bmdExport);
    out->SetFileType(c.Type);
    out->SetFileName(Path(c.File));
    out->SetQuote('"');
    out->SetSeparator(',');
    out->SetColumnNames(true);
    out->Execute();
    EXPECT_EQ(out->MovedCount(), 3);

    TTdbTable& target = Parts(dwUtf8ToUtf16(back), u"Target");
    target.Open();
    auto in = NewMove();
    in->SetTdbDataSet(&target);
    in->SetFileType(c.Type);
    in->SetFileName(Path(c.File));
    in->SetQuote('"');
    in->SetSeparator(',');
    in->SetColumnNames(true);
    in->Execute();
    EXPECT_EQ(in->MovedCount(), 3);
    EXPECT_EQ(in->ProblemCount(), 0);
    target.Close();
    source.Close();
    EXPECT_EQ(Rows(dwUtf8ToUtf16(back)), original);
  }
}

TEST_F(BatchMove, EveryModeFindsRowsByTheTargetsUniqueKey) {
  struct TCase {
    const char* Name;
    TTdbBatchMode Mode;
    std::vector<TPart> Source;
    int32_t Moved;
    std::vector<std::u16string> Rows;
  };
  const std::vector<TPart> incoming = {{u"b", u"B new", 20, u"memo b new"},
                                       {u"c", u"C new", 30, u"memo c new"}};
  const TCase cases[] = {
      {"append",
       api::tbmAppend,
       {{u"c", u"C", 3, u"memo c"}, {u"d", u"D", 4, u""}},
       2,
       {u"a|A|1|memo a", u"b|B|2|memo b", u"c|C|3|memo c", u"d|D|4|<null>"}},
      {"update", api::tbmUpdate, incoming, 1, {u"a|A|1|memo a", u"b|B new|20|memo b new"}},
      {"append-update",
       api::tbmAppendUpdate,
       incoming,
       2,
       {u"a|A|1|memo a", u"b|B new|20|memo b new", u"c|C new|30|memo c new"}},
      {"delete", api::tbmDelete, incoming, 0, {u"a|A|1|memo a"}},
      {"copy", api::tbmCopy, incoming, 2, {u"b|B new|20|memo b new", u"c|C new|30|memo c new"}},
  };
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TPartsMove m = MoveOfParts(++n, c.Source, c.Mode);
    m.Move->Execute();
    EXPECT_EQ(m.Move->MovedCount(), c.Moved);
    EXPECT_TRUE(m.T.Active());
    EXPECT_FALSE(m.T.ControlsDisabled());
    EXPECT_FALSE(m.S.ControlsDisabled());
    m.T.Close();
    m.S.Close();
    EXPECT_EQ(Rows(m.Target), c.Rows);
  }
}

// A move into an engine table on a disk whose n-th write fails, for every n
// the move reaches. A move that returns moved every row; one that fails
// says so, and the target holds the rows it held before the move with the
// first few source rows moved, whole and in record order, and takes rows
// again once the disk works.
TEST_F(BatchMove, AMoveOnAFailingDiskIsReportedAndLeavesTheRowsMovedBeforeIt) {
  struct TCase {
    const char* Name;
    TTdbBatchMode Mode;
    std::vector<TPart> Source;
    // The target after none, one and both of the source rows.
    std::vector<std::vector<std::u16string>> Steps;
  };
  const std::vector<TPart> incoming = {{u"b", u"B new", 20, u"memo b new"},
                                       {u"c", u"C new", 30, std::u16string(3000, u'c')}};
  const std::vector<std::u16string> before = {u"a|A|1|memo a", u"b|B|2|memo b"};
  const std::u16string cNew = u"c|C new|30|" + std::u16string(3000, u'c');
  const TCase cases[] = {
      {"append",
       api::tbmAppend,
       {{u"c", u"C", 3, u"memo c"}, {u"d", u"D", 4, std::u16string(3000, u'd')}},
       {before,
        {u"a|A|1|memo a", u"b|B|2|memo b", u"c|C|3|memo c"},
        {u"a|A|1|memo a", u"b|B|2|memo b", u"c|C|3|memo c",
         u"d|D|4|" + std::u16string(3000, u'd')}}},
      {"update", api::tbmUpdate, incoming, {before, {u"a|A|1|memo a", u"b|B new|20|memo b new"}}},
      {"append-update",
       api::tbmAppendUpdate,
       incoming,
       {before,
        {u"a|A|1|memo a", u"b|B new|20|memo b new"},
        {u"a|A|1|memo a", u"b|B new|20|memo b new", cNew}}},
      {"delete", api::tbmDelete, incoming, {before, {u"a|A|1|memo a"}}},
  };
  int made = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    for (const basetable_test::TDiskFault& fault : basetable_test::kDiskFaults)
      AtEveryFailingOperation(fault, [&](const tvl::os::FaultPlan& Plan) {
        const TPartsMove m = MoveOfParts(++made, c.Source, c.Mode);
        const TFailedMove moved = ExecuteOnAFailingDisk(*m.Move, m.T, m.S, Plan);
        std::vector<std::u16string> rows;
        EXPECT_EQ(RowsAfterTheFault(m.Target, rows), "") << moved.Failure;
        if (HasFailure()) return moved.Injected;
        if (moved.Failure.empty()) {
          EXPECT_EQ(rows, c.Steps.back());
        } else {
          EXPECT_TRUE(moved.Injected) << moved.Failure;
          EXPECT_NE(std::find(c.Steps.begin(), c.Steps.end(), rows), c.Steps.end())
              << moved.Failure << ": " << rows.size() << " rows";
        }
        // The disk works again: the table takes a row.
        TTdbTable& again = NewTable(u"Again", m.Target);
        EXPECT_EQ(FailureOf([&] {
                    again.Open();
                    again.Append();
                    again.FieldByName(u"Code").SetAsString(u"z");
                    again.Post();
                    again.Close();
                  }),
                  "");
        return moved.Injected;
      });
  }
}

// A copy makes its target anew, on a disk whose n-th write (or sync, or
// rename) fails, for every n the copy reaches. Answered, the target is the
// new table with every row; refused, the failure is reported and the old
// table stands under its name, rows and all, or the new one with the first
// few rows: the old one goes only once the new one stands.
TEST_F(BatchMove, ACopyOnAFailingDiskLeavesTheOldTableOrTheNewOne) {
  CopyOnAFailingDisk(true, kCopySteps);
}

// In a managed database the catalog lists the table as it opens, whatever
// the disk refused: a new table without notes tells the two apart.
TEST_F(ManagedBatchMove, ACopyOnAFailingDiskLeavesTheCatalogAsTheTable) {
  CopyOnAFailingDisk(false, kCopyStepsWithoutNotes);
}

// The same with the catalog tables storing what they hold at every end of a
// lock, as a cache over its limit makes them do in a long change: the
// renamed rows of the tables replaced stand or go together all the same,
// and rows that a full or failing disk keeps from going back are taken back
// by the table's next open. A single refused write of a catalog table's
// lock is reported by its next lock, which may be the look for the old
// table's rows: the copy then fails before a file moves, rather than leave
// the old table's rows under the name the new table takes.
TEST_F(ManagedBatchMove, ACopyOnAFailingDiskLeavesTheCatalogAsTheTableThoughItsLocksFlush) {
  ReleaseCatalogAtEveryEnd();
  CopyOnAFailingDisk(false, kCopyStepsWithoutNotes);
}

// A copy into a table of a single-file database, twice: its file system
// keeps no list of moves, and the old table of each copy goes.
TEST_F(BatchMove, ACopyIntoATableOfASingleFileDatabaseReplacesIt) {
  // Its tables are had exclusively only through a database opened so.
  TTdbDatabase& box = SingleFileBox(true);
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("copy " + std::to_string(round));
    EXPECT_EQ(CopyInBox(), "");
    EXPECT_EQ(CodesInBox(u"copied"), std::vector<std::u16string>{u"c"});
    for (const char16_t* spare : {u"~new~copied.tdbt", u"~old~copied.tdbt"})
      EXPECT_EQ(TdbSessExistsTable(box.Handle(), spare), TTdbResult(0)) << dwUtf16ToUtf8(spare);
  }
}

// Opened shared, a single-file database does not give a table exclusively:
// a copy into it is refused with the engine's error, and the table keeps
// its rows, with no spare beside it.
TEST_F(BatchMove, ACopyIntoATableOfASharedSingleFileDatabaseIsRefusedWhole) {
  TTdbDatabase& box = SingleFileBox(false);
  EXPECT_NE(CopyInBox().find("in use"), std::string::npos);
  EXPECT_EQ(CodesInBox(u"copied"), (std::vector<std::u16string>{u"a", u"b"}));
  for (const char16_t* spare : {u"~new~copied.tdbt", u"~old~copied.tdbt"})
    EXPECT_EQ(TdbSessExistsTable(box.Handle(), spare), TTdbResult(0)) << dwUtf16ToUtf8(spare);
}

TEST_F(BatchMove, KeyViolationStopsTheMoveKeepingTheRowsBeforeAndTheSourceFilter) {
  MakeParts("parts.tdbt", kTwoParts);
  MakeParts("in.tdbt", {{u"c", u"C", 3, u""}, {u"a", u"dup", 9, u""}, {u"d", u"D", 4, u""}});
  TTdbTable& target = Parts(u"parts", u"Target");
  TTdbTable& source = NewTable(u"Source", u"in");
  target.Open();
  source.Open();
  source.SetFilterText(u"Qty > 0");
  auto move = NewMove();
  move->SetTdbDataSet(&target);
  move->SetDataSet(&source);
  move->SetFilter(u"Qty < 100");
  EXPECT_THROW(move->Execute(), db::EDatabaseError);
  EXPECT_EQ(move->MovedCount(), 1);
  EXPECT_EQ(source.Filter(), u"Qty > 0");
  EXPECT_FALSE(source.Filtered());
  EXPECT_FALSE(target.ControlsDisabled());
  EXPECT_FALSE(source.ControlsDisabled());
  EXPECT_EQ(target.State(), db::TDataSetState::dsBrowse);
  target.Close();
  source.Close();
  EXPECT_EQ(Rows(u"parts"),
            (std::vector<std::u16string>{u"a|A|1|memo a", u"b|B|2|memo b", u"c|C|3|<null>"}));
}

TEST_F(BatchMove, CopyWithAMistypedMappingLeavesTheTargetWhole) {
  MakeParts("parts.tdbt", kTwoParts);
  MakeParts("in.tdbt", {{u"c", u"C", 3, u""}});
  struct TCase {
    std::vector<std::u16string> Mappings;
    const char* Message;
  };
  const TCase cases[] = {
      {{u"Code", u"Name=Nmae"}, "Unknown source column name \"Nmae\"."},
      {{u"Code", u"Name=$9"}, "Unknown source column name \"$9\"."},
      {{u"Code", u"Key=Id"},
       "TdbBatchMove cannot assign to AutoInc field \"Key\", if property RecalcAutoInc is set"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Message);
    TTdbTable& target = Parts(u"parts", u"Target");
    TTdbTable& source = NewTable(u"Source", u"in");
    source.Open();
    auto move = NewMove();
    move->SetTdbDataSet(&target);
    move->SetDataSet(&source);
    move->SetMode(api::tbmCopy);
    move->SetMappings(c.Mappings);
    EXPECT_EQ(MessageOf([&] { move->Execute(); }), c.Message);
    source.Close();
    EXPECT_EQ(Rows(u"parts"), (std::vector<std::u16string>{u"a|A|1|memo a", u"b|B|2|memo b"}));
  }
}

TEST_F(BatchMove, CopyIntoATableOrderedByAnIndexItNoLongerHasFailsToReopenIt) {
  MakeParts("parts.tdbt", kTwoParts);
  MakeParts("in.tdbt", {{u"c", u"C", 3, u""}});
  TTdbTable& target = Parts(u"parts", u"Target");
  TTdbTable& source = NewTable(u"Source", u"in");
  source.Open();
  auto move = NewMove();
  move->SetTdbDataSet(&target);
  move->SetDataSet(&source);
  move->SetMode(api::tbmCopy);
  EXPECT_EQ(MessageOf([&] { move->Execute(); }), "The index ByCode does not exist");
  EXPECT_FALSE(target.Active());
  // The failed open let its cursor and its connection go: the connection
  // closes without the table.
  FTables.clear();
  FDatabases.clear();
}

TEST_F(BatchMove, CopyTakesTheSourcesLevelAndRepairsNamesAtLevelThree) {
  // "@" may stand in a column name of level 3, but not in an identifier.
  MakeLevelThree(u"Net@Code", u"Darab");
  TTdbTable& fill = NewTable(u"Fill", u"old3.dat");
  fill.Open();
  fill.AppendRecord(std::vector<db::TVariant>{db::TVariant(u"k1"), db::TVariant(int32_t{5})});
  fill.AppendRecord(std::vector<db::TVariant>{db::TVariant(u"k2"), db::TVariant(int32_t{6})});
  fill.Close();
  ASSERT_NE(TdbCheckIdentifier(u"Net@Code"), 0);

  TTdbTable& source = NewTable(u"Source", u"old3.dat");
  source.Open();
  TTdbTable& target = NewTable(u"Target", u"new3.dat");
  auto move = NewMove();
  move->SetTdbDataSet(&target);
  move->SetDataSet(&source);
  move->SetMode(api::tbmCopy);
  move->Execute();
  EXPECT_EQ(move->MovedCount(), 2);
  EXPECT_EQ(target.TableLevel(), 3);
  ASSERT_EQ(target.FieldCount(), 2);
  EXPECT_EQ(target.Fields().Fields(0)->FieldName(), u"NetCode");
  EXPECT_EQ(TdbCheckIdentifier(target.Fields().Fields(0)->FieldName()), 0);
  EXPECT_EQ(target.Fields().Fields(1)->FieldName(), u"Darab");
  target.Close();
  source.Close();
  EXPECT_EQ(Rows(u"new3.dat"), (std::vector<std::u16string>{u"k1|5", u"k2|6"}));
}

TEST_F(BatchMove, PlainDataSetsTakeAndGiveRowsInAppendMode) {
  MakeParts("parts.tdbt", kTwoParts);
  db::test::TMemDataSet plain;
  plain.Open();
  plain.AddRows(7, 8);
  plain.Refresh();

  TTdbTable& table = Parts(u"parts");
  table.Open();
  auto in = NewMove();
  in->SetTdbDataSet(&table);
  in->SetDataSet(&plain);
  in->SetMappings({u"Code=NAME", u"Qty=$1"});
  in->Execute();
  EXPECT_EQ(in->MovedCount(), 2);

  // Out again, with RecalcAutoInc off: a target that is not an engine
  // table has no counter to recalculate.
  db::test::TMemDataSet back;
  back.Open();
  auto out = NewMove();
  out->SetTdbDataSet(&table);
  out->SetDataSet(&back);
  out->SetDirection(TBatchMoveDirection::bmdExport);
  out->SetRecalcAutoInc(false);
  out->SetMappings({u"ID=Qty", u"NAME=Code"});
  out->Execute();
  EXPECT_EQ(out->MovedCount(), 4);
  EXPECT_EQ(back.StoredIds(), (std::vector<int32_t>{1, 2, 7, 8}));
  table.Close();
  EXPECT_EQ(Rows(u"parts"),
            (std::vector<std::u16string>{u"a|A|1|memo a", u"b|B|2|memo b", u"row7|<null>|7|<null>",
                                         u"row8|<null>|8|<null>"}));
}

TEST_F(BatchMove, CopyFromAPlainDataSetMakesALevelSixTable) {
  db::test::TMemDataSet plain;
  plain.Open();
  plain.AddRows(3, 4);
  plain.Refresh();
  TTdbTable& target = NewTable(u"Target", u"fresh");
  auto move = NewMove();
  move->SetTdbDataSet(&target);
  move->SetDataSet(&plain);
  move->SetMode(api::tbmCopy);
  move->Execute();
  EXPECT_EQ(move->MovedCount(), 2);
  EXPECT_EQ(target.TableLevel(), 6);
  std::vector<std::u16string> names;
  for (int32_t i = 0; i < target.FieldCount(); ++i)
    names.push_back(target.Fields().Fields(i)->FieldName());
  EXPECT_EQ(names, (std::vector<std::u16string>{u"ID", u"NAME", u"AMOUNT", u"DAY"}));
  target.Close();
  EXPECT_EQ(Rows(u"fresh"),
            (std::vector<std::u16string>{u"3|row3|<null>|<null>", u"4|row4|<null>|<null>"}));
}

TEST_F(BatchMove, LinksMoveAsTheirRecordIds) {
  const TTdbNamedDefs none;
  df::TSchema makers;
  df::AddRecordId(makers, u"Id", 6);
  df::AddString(makers, u"Name", kTdbColString, 20, u"", true, 6);
  ASSERT_EQ(FCatalog->CreateTable(Path("makers.tdbt"), u"", temNone, u"", 6, 100, makers.Columns,
                                  none, none, none, none),
            0);
  for (const char* file : {"src.tdbt", "dst.tdbt"}) {
    df::TSchema schema;
    df::AddRecordId(schema, u"Id", 6);
    df::AddString(schema, u"Code", kTdbColString, 10, u"", true, 6);
    df::AddLink(schema, u"Maker", kTdbColLink, u"makers", 6, true);
    ASSERT_EQ(FCatalog->CreateTable(Path(file), u"", temNone, u"", 6, 100, schema.Columns, none,
                                    none, none, none),
              0);
  }
  TTdbTable& maker = NewTable(u"Makers", u"makers");
  maker.Open();
  for (const char16_t* name : {u"Ganz", u"VEM", u"Csepel"})
    maker.AppendRecord(std::vector<db::TVariant>{db::TVariant(), db::TVariant(name)});
  TTdbTable& source = NewTable(u"Source", u"src");
  source.Open();
  for (int32_t id : {3, 1}) {
    source.Append();
    source.FieldByName(u"Code").SetAsString(u"c" + dwIntToStr(id));
    source.FieldByName(u"Maker").SetAsInteger(id);
    source.Post();
  }
  TTdbTable& target = NewTable(u"Target", u"dst");
  target.Open();
  auto move = NewMove();
  move->SetTdbDataSet(&target);
  move->SetDataSet(&source);
  move->Execute();
  EXPECT_EQ(move->MovedCount(), 2);
  std::vector<std::u16string> rows;
  for (target.First(); !target.Eof(); target.Next())
    rows.push_back(target.FieldByName(u"Code").AsString() + u"|" +
                   dwIntToStr(target.FieldByName(u"Maker").AsInteger()));
  EXPECT_EQ(rows, (std::vector<std::u16string>{u"c3|3", u"c1|1"}));
}

TEST_F(BatchMove, NullTextBecomesEmptyBelowLevelFour) {
  MakeLevelThree(u"Code", u"Qty");
  db::test::TMemDataSet plain;
  plain.Open();
  plain.Append();
  plain.FieldByName(u"ID").SetAsInteger(5);
  plain.Post();
  ASSERT_TRUE(plain.FieldByName(u"NAME").IsNull());
  TTdbTable& target = NewTable(u"Target", u"old3.dat");
  target.Open();
  auto move = NewMove();
  move->SetTdbDataSet(&target);
  move->SetDataSet(&plain);
  move->SetMappings({u"Code=NAME", u"Qty=ID"});
  move->Execute();
  EXPECT_EQ(move->MovedCount(), 1);
  target.First();
  EXPECT_FALSE(target.FieldByName(u"Code").IsNull());
  EXPECT_EQ(target.FieldByName(u"Code").AsString(), u"");
  EXPECT_EQ(target.FieldByName(u"Qty").AsInteger(), 5);
}

// Same-typed fields of two engine tables hand their values over as they are
// stored: each value arrives whole, a shorter one after a longer leaves
// nothing of it behind, nulls stay null, and a narrower target still cuts
// its text to its width.
TEST_F(BatchMove, ValuesCrossBetweenEngineTablesUnchanged) {
  const auto make = [&](std::string_view File, int32_t NameWidth) {
    df::TSchema schema;
    df::AddString(schema, u"Code", kTdbColString, 10, u"", true, 6);
    df::AddString(schema, u"Name", kTdbColString, NameWidth, u"", true, 6);
    df::Add(schema, u"Price", df::Type(kTdbColFloat, true, 6), kTdbColOptNullable);
    df::AddString(schema, u"Wide", kTdbColWideString, 8, u"", true, 6);
    const TTdbNamedDefs none;
    ASSERT_EQ(FCatalog->CreateTable(Path(File), u"", temNone, u"", 6, 100, schema.Columns,
                                    schema.Keys, none, none, none),
              0);
  };
  make("from.tdbt", 30);
  make("same.tdbt", 30);
  make("narrow.tdbt", 4);
  struct TRow {
    const char16_t* Code;
    const char16_t* Name;  // nullptr: null, also below
    std::optional<double> Price;
    const char16_t* Wide;
  };
  const TRow rows[] = {
      {u"abcdefghij", u"\u0150r\u00fclt \u0171r", 1.25, u"\u00e9kezet\u0151k"},
      {u"k", nullptr, std::nullopt, nullptr},
      {u"xy", u"", -0.5, u""},
  };
  TTdbTable& source = NewTable(u"Source", u"from.tdbt");
  source.Open();
  for (const TRow& row : rows) {
    source.Append();
    source.FieldByName(u"Code").SetAsString(row.Code);
    if (row.Name != nullptr) source.FieldByName(u"Name").SetAsString(row.Name);
    if (row.Price) source.FieldByName(u"Price").SetAsFloat(*row.Price);
    if (row.Wide != nullptr) source.FieldByName(u"Wide").SetAsString(row.Wide);
    source.Post();
  }
  const std::vector<std::u16string> moved = Rows(u"from.tdbt");
  ASSERT_EQ(moved.size(), std::size(rows));
  ASSERT_EQ(moved[0].substr(0, 20), u"abcdefghij|\u0150r\u00fclt \u0171r|");
  ASSERT_EQ(moved[1], u"k|<null>|<null>|<null>");
  // The narrow table's rows: the same with the first name cut to 4.
  std::vector<std::u16string> cut = moved;
  cut[0].replace(11, 8, u"\u0150r\u00fcl");

  struct TCase {
    const char16_t* Table;
    std::vector<std::u16string> Expected;
  };
  const TCase cases[] = {
      {u"same.tdbt", moved},
      {u"narrow.tdbt", cut},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(dwUtf16ToUtf8(c.Table));
    TTdbTable& target = NewTable(u"Target", c.Table);
    target.Open();
    auto move = NewMove();
    move->SetTdbDataSet(&target);
    move->SetDataSet(&source);
    move->Execute();
    EXPECT_EQ(move->MovedCount(), 3);
    target.Close();
    EXPECT_EQ(Rows(c.Table), c.Expected);
  }
}

// Values that go from engine record to engine record without the framework's
// format still meet the target's rules: numbers of every width arrive whole
// and nulls stay null, a field with a validation handler shows it every
// value, a change handler hears each one, a required field refuses a null,
// and a source of another table level gives the same values.
TEST_F(BatchMove, StoredValuesKeepTheTargetsRules) {
  const auto make = [&](std::string_view File, int16_t Level, bool NameRequired) {
    df::TSchema schema;
    df::AddString(schema, u"Name", kTdbColString, 10, u"", !NameRequired, Level);
    df::Add(schema, u"Small", df::Type(kTdbColInt16, true, Level), kTdbColOptNullable);
    df::Add(schema, u"Long", df::Type(kTdbColLongInt, true, Level), kTdbColOptNullable);
    df::Add(schema, u"Large", df::Type(kTdbColInt64, true, Level), kTdbColOptNullable);
    const TTdbNamedDefs none;
    ASSERT_EQ(FCatalog->CreateTable(Path(File), u"", temNone, u"", Level, 100, schema.Columns,
                                    schema.Keys, none, none, none),
              0);
  };
  make("from6.tdbt", 6, false);
  make("from4.dat", 4, false);
  for (const char* file : {"to6.tdbt", "to6b.tdbt", "to6c.tdbt"})
    make(file, 6, false);
  make("required.tdbt", 6, true);
  const auto fill = [&](std::u16string_view File) {
    TTdbTable& table = NewTable(u"Fill", File);
    table.Open();
    table.Append();
    table.FieldByName(u"Name").SetAsString(u"\u00e1rv\u00edz");
    table.FieldByName(u"Small").SetAsInteger(-32768);
    table.FieldByName(u"Long").SetAsInteger(2147483647);
    table.FieldByName(u"Large").SetAsLargeInt(-9007199254740993LL);
    table.Post();
    table.Append();
    table.Post();
    table.Close();
  };
  fill(u"from6.tdbt");
  fill(u"from4.dat");
  const std::vector<std::u16string> expected = {
      u"\u00e1rv\u00edz|-32768|2147483647|-9007199254740993", u"<null>|<null>|<null>|<null>"};
  ASSERT_EQ(Rows(u"from6.tdbt"), expected);
  ASSERT_EQ(Rows(u"from4.dat"), expected);

  struct TCase {
    const char16_t* Source;
    const char16_t* Target;
    bool Validate;  // a validation handler on the target's Long
  };
  const TCase cases[] = {
      {u"from6.tdbt", u"to6.tdbt", false},
      {u"from4.dat", u"to6b.tdbt", false},
      {u"from6.tdbt", u"to6c.tdbt", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(dwUtf16ToUtf8(c.Target));
    auto move = MoveBetween(c.Source, c.Target);
    db::TDataSet& target = *move->TdbDataSet();
    std::vector<std::u16string> validated, changed;
    if (c.Validate)
      target.FieldByName(u"Long").OnValidate = [&](db::TField& Field) {
        validated.push_back(Field.IsNull() ? u"<null>" : Field.AsString());
      };
    target.FieldByName(u"Small").OnChange = [&](db::TField& Field) {
      changed.push_back(Field.IsNull() ? u"<null>" : Field.AsString());
    };
    move->Execute();
    EXPECT_EQ(move->MovedCount(), 2);
    EXPECT_EQ(changed, (std::vector<std::u16string>{u"-32768", u"<null>"}));
    if (c.Validate) {
      EXPECT_EQ(validated, (std::vector<std::u16string>{u"2147483647", u"<null>"}));
    }
    target.Close();
    move->DataSet()->Close();
    EXPECT_EQ(Rows(c.Target), expected);
  }

  auto move = MoveBetween(u"from6.tdbt", u"required.tdbt");
  try {
    move->Execute();
    ADD_FAILURE() << "a null went into a required field";
  } catch (const db::EDatabaseError& e) {
    EXPECT_EQ(dwUtf16ToUtf8(e.Message()), "Field 'Name' must have a value");
  }
  EXPECT_EQ(move->MovedCount(), 1);
  move->TdbDataSet()->Close();
  EXPECT_EQ(Rows(u"required.tdbt"), std::vector<std::u16string>{expected[0]});
}

// Rows appended straight through the cursor store the bytes that the
// target's Append, assignments and Post store (a handler on the target
// takes that way): nulls, among them values cleared in the source, stay
// null, and numbers of every width and texts as long as their field arrive
// whole.
TEST_F(BatchMove, StraightAppendsStoreWhatPostStores) {
  const auto make = [&](std::string_view File) {
    df::TSchema schema;
    df::AddString(schema, u"Name", kTdbColString, 6, u"", true, 6);
    df::Add(schema, u"Small", df::Type(kTdbColInt16, true, 6), kTdbColOptNullable);
    df::Add(schema, u"Long", df::Type(kTdbColLongInt, true, 6), kTdbColOptNullable);
    df::Add(schema, u"Large", df::Type(kTdbColInt64, true, 6), kTdbColOptNullable);
    df::Add(schema, u"Price", df::Type(kTdbColFloat, true, 6), kTdbColOptNullable);
    const TTdbNamedDefs none;
    ASSERT_EQ(FCatalog->CreateTable(Path(File), u"", temNone, u"", 6, 100, schema.Columns,
                                    schema.Keys, none, none, none),
              0);
  };
  for (const char* file : {"from.tdbt", "straight.tdbt", "posted.tdbt"})
    make(file);
  TTdbTable& source = NewTable(u"Source", u"from.tdbt");
  source.Open();
  const auto fillRow = [&](const std::u16string& Name, bool Clear) {
    source.Append();
    source.FieldByName(u"Name").SetAsString(Name);
    source.FieldByName(u"Small").SetAsInteger(-2);
    source.FieldByName(u"Long").SetAsInteger(-123456789);
    source.FieldByName(u"Large").SetAsLargeInt(0x0102030405060708LL);
    source.FieldByName(u"Price").SetAsFloat(-3);
    source.Post();
    if (!Clear) return;
    // Cleared, and given a shorter text, in the stored record.
    source.Edit();
    for (const char16_t* field : {u"Small", u"Long", u"Large", u"Price"})
      source.FieldByName(field).Clear();
    source.FieldByName(u"Name").SetAsString(u"a");
    source.Post();
    source.Edit();
    source.FieldByName(u"Name").Clear();
    source.Post();
  };
  fillRow(u"\u0151r\u00fclt", false);
  fillRow(u"abcdef", true);
  fillRow(std::u16string(u"ab\0cd", 5), false);
  source.Append();
  source.Post();

  // Every stored record of the table, byte for byte, in record order.
  const auto records = [&](std::u16string_view File) {
    TTdbTable& table = NewTable(u"Reader", File);
    table.Open();
    const int16_t size = TdbTableGetRecordSize(table.Handle()).Value();
    std::vector<std::vector<uint8_t>> out;
    const int32_t count = table.RecordCount();
    for (int32_t i = 0; i < count; ++i) {
      if ((i == 0 ? TdbTableFirst(table.Handle()) : TdbTableMoveBy(table.Handle(), 1)) < 0) break;
      std::vector<uint8_t> record(static_cast<size_t>(size));
      if (TdbTableGetRecord(table.Handle(), record, size).Value() != 0) break;
      out.push_back(record);
    }
    table.Close();
    return out;
  };
  for (const bool handled : {false, true}) {
    SCOPED_TRACE(handled ? "posted" : "straight");
    auto move = MoveBetween(u"from.tdbt", handled ? u"posted.tdbt" : u"straight.tdbt");
    int32_t posts = 0;
    if (handled) move->TdbDataSet()->BeforePost = [&](db::TDataSet&) { ++posts; };
    move->Execute();
    EXPECT_EQ(move->MovedCount(), 4);
    EXPECT_EQ(posts, handled ? 4 : 0);
    move->TdbDataSet()->Close();
  }
  source.Close();
  const std::vector<std::vector<uint8_t>> straight = records(u"straight.tdbt");
  ASSERT_EQ(straight.size(), 4u);
  EXPECT_EQ(straight, records(u"posted.tdbt"));
  EXPECT_EQ(Rows(u"straight.tdbt"),
            (std::vector<std::u16string>{u"\u0151r\u00fclt|-2|-123456789|72623859790382856|-3",
                                         u"<null>|<null>|<null>|<null>|<null>",
                                         u"ab|-2|-123456789|72623859790382856|-3",
                                         u"<null>|<null>|<null>|<null>|<null>"}));
}

TEST_F(BatchMove, TheComponentsOwnMovesReportToTheirOnProgress) {
  MakeParts("parts.tdbt", kTwoParts);
  MakeParts("in.tdbt", {{u"b", u"B2", 20, u""}, {u"c", u"C", 3, u""}});
  TTdbTable& target = Parts(u"parts", u"Target");
  TTdbTable& source = NewTable(u"Source", u"in");
  target.Open();
  source.Open();
  std::vector<int32_t> reports;
  target.OnProgress = [&](TTdbDataSet& Sender, int32_t Percent, bool&) {
    EXPECT_EQ(&Sender, &target);
    reports.push_back(Percent);
  };
  EXPECT_EQ(target.BatchMove(source, api::tbmAppendUpdate), 2);
  EXPECT_EQ(reports, (std::vector<int32_t>{0, 50, 100}));
  EXPECT_EQ(target.SaveToFile(Path("saved.tdbt"), api::tffTdb), 3);
  EXPECT_TRUE(Exists("saved.tdbt"));
  target.Close();
  EXPECT_EQ(Rows(u"saved.tdbt"),
            (std::vector<std::u16string>{u"a|A|1|memo a", u"b|B2|20|<null>", u"c|C|3|<null>"}));
}

TEST_F(BatchMove, KeptRecordIdsMoveTheCounterPastThem) {
  MakeParts("parts.tdbt", {});
  MakeParts("in.tdbt", kTwoParts);
  // Ids 1 and 2 go; the next source row keeps id 3 after them.
  TTdbTable& source = NewTable(u"Source", u"in");
  source.Open();
  source.Last();
  source.Delete();
  source.Append();
  source.FieldByName(u"Code").SetAsString(u"z");
  source.Post();
  TTdbTable& target = Parts(u"parts", u"Target");
  target.Open();
  auto move = NewMove();
  move->SetTdbDataSet(&target);
  move->SetDataSet(&source);
  move->SetRecalcAutoInc(false);
  move->Execute();
  EXPECT_EQ(move->MovedCount(), 2);
  target.Append();
  target.FieldByName(u"Code").SetAsString(u"new");
  target.Post();
  std::vector<int32_t> ids;
  for (target.First(); !target.Eof(); target.Next())
    ids.push_back(target.FieldByName(u"Id").AsInteger());
  // In code order: "a", "new", "z".
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 4, 3}));
}

// Every field of every moved row, the automatic number too: kept from the
// source with RecalcAutoInc off, drawn anew with it on, and the counter
// past the last either way.
TEST_F(BatchMove, MovedRowsAreTheSourcesWithTheirOwnOrNewIds) {
  MakeParts("in.tdbt", {{u"a", u"A", 1, u"memo a"}, {u"b", u"B", 2, u""}, {u"c", u"C", 3, u"c"}});
  // Id 1 goes and id 3 takes its place; the new row gets id 4.
  TTdbTable& source = NewTable(u"Source", u"in");
  source.Open();
  source.First();
  source.Delete();
  source.Append();
  source.FieldByName(u"Code").SetAsString(u"d");
  source.FieldByName(u"Qty").SetAsInteger(4);
  source.Post();
  const std::vector<std::u16string> kept = {u"3|c|C|3|c", u"2|b|B|2|<null>",
                                            u"4|d|<null>|4|<null>"};
  const std::vector<std::u16string> renumbered = {u"1|c|C|3|c", u"2|b|B|2|<null>",
                                                  u"3|d|<null>|4|<null>"};
  struct TCase {
    TTdbBatchMode Mode;
    bool RecalcAutoInc;
    const std::vector<std::u16string>& Expected;
    int32_t NextId;
  };
  const TCase cases[] = {
      {api::tbmAppend, true, renumbered, 4},
      {api::tbmAppend, false, kept, 5},
      {api::tbmCopy, true, renumbered, 4},
      {api::tbmCopy, false, kept, 5},
  };
  int32_t run = 0;
  for (const TCase& c : cases) {
    const std::string file = "out" + std::to_string(++run) + ".tdbt";
    SCOPED_TRACE(file);
    if (c.Mode == api::tbmAppend) MakeParts(file, {});
    TTdbTable& target = NewTable(u"Target", dwUtf8ToUtf16(file));
    if (c.Mode == api::tbmAppend) target.Open();
    auto move = NewMove();
    move->SetTdbDataSet(&target);
    move->SetDataSet(&source);
    move->SetMode(c.Mode);
    move->SetRecalcAutoInc(c.RecalcAutoInc);
    move->Execute();
    EXPECT_EQ(move->MovedCount(), 3);
    target.Append();
    target.FieldByName(u"Code").SetAsString(u"next");
    target.Post();
    EXPECT_EQ(target.FieldByName(u"Id").AsInteger(), c.NextId);
    target.Close();
    std::vector<std::u16string> rows = Rows(dwUtf8ToUtf16(file), true);
    ASSERT_EQ(rows.size(), 4u);
    rows.pop_back();
    EXPECT_EQ(rows, c.Expected);
  }
}

TEST_F(BatchMove, StopIsHeardAfterTheFirstReportOfADataSetMove) {
  struct TCase {
    int32_t StopAt;  // the report (0-based) whose handler sets Stop; -1 never
    int32_t Moved;
    std::vector<uint8_t> Reports;
  };
  const TCase cases[] = {
      {-1, 4, {0, 25, 50, 75, 100}},
      {0, 4, {0, 25, 50, 75, 100}},
      {2, 2, {0, 25, 50}},
  };
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.StopAt);
    const std::string target = "target" + std::to_string(++n) + ".tdbt";
    MakeParts(target, {});
    db::test::TMemDataSet plain;
    plain.Open();
    plain.AddRows(1, 4);
    plain.Refresh();
    TTdbTable& t = Parts(dwUtf8ToUtf16(target));
    t.Open();
    auto move = NewMove();
    move->SetTdbDataSet(&t);
    move->SetDataSet(&plain);
    move->SetMappings({u"Code=NAME"});
    std::vector<uint8_t> reports;
    move->OnProgress = [&](TTdbBatchMove& Sender, uint8_t Percent, bool& Stop) {
      EXPECT_EQ(&Sender, move.get());
      Stop = static_cast<int32_t>(reports.size()) == c.StopAt;
      reports.push_back(Percent);
    };
    move->Execute();
    EXPECT_EQ(move->MovedCount(), c.Moved);
    EXPECT_EQ(reports, c.Reports);
  }
}

// The move's filter picks the rows alike whether the source's rows are
// read through its cursor or, watched by a scroll handler, through Next.
TEST_F(BatchMove, AFilteredMoveTakesTheSameRowsReadEitherWay) {
  MakeParts(
      "in.tdbt",
      {{u"a", u"A", 1, u""}, {u"b", u"B", 5, u""}, {u"c", u"C", 2, u""}, {u"d", u"D", 7, u""}},
      false);
  for (const bool watched : {false, true}) {
    SCOPED_TRACE(watched);
    const std::string file = watched ? "watched.tdbt" : "plain.tdbt";
    MakeParts(file, {}, false);
    auto move = MoveBetween(u"in", dwUtf8ToUtf16(file));
    if (watched) move->DataSet()->AfterScroll = [](db::TDataSet&) {};
    move->SetFilter(u"Qty > 2");
    move->Execute();
    EXPECT_EQ(move->MovedCount(), 2);
    move->TdbDataSet()->Close();
    move->DataSet()->Close();
    EXPECT_EQ(Rows(dwUtf8ToUtf16(file)), (std::vector<std::u16string>{u"b|B|5", u"d|D|7"}));
  }
}

// A progress handler sees the source on the row just moved, also where the
// rows could be appended and read without the data sets' windows.
TEST_F(BatchMove, ProgressSeesTheSourceOnTheRowJustMoved) {
  MakeParts("in.tdbt", {{u"c", u"C", 3, u""}, {u"a", u"A", 1, u""}, {u"d", u"D", 4, u""}}, false);
  for (const TTdbBatchMode mode : {api::tbmAppend, api::tbmCopy}) {
    SCOPED_TRACE(static_cast<int>(mode));
    const std::string file = "out" + std::to_string(static_cast<int>(mode)) + ".tdbt";
    MakeParts(file, {}, false);
    auto move = MoveBetween(u"in", dwUtf8ToUtf16(file));
    move->SetMode(mode);
    db::TDataSet& source = *move->DataSet();
    std::vector<std::u16string> seen;
    move->OnProgress = [&](TTdbBatchMove&, uint8_t Percent, bool&) {
      if (Percent > 0) seen.push_back(source.FieldByName(u"Code").AsString());
    };
    move->Execute();
    EXPECT_EQ(seen, (std::vector<std::u16string>{u"c", u"a", u"d"}));
    move->TdbDataSet()->Close();
    source.Close();
  }
}

TEST_F(BatchMove, EngineProgressIsRoundedHalfToEven) {
  MakeParts("parts.tdbt", kTwoParts);
  TTdbTable& source = Parts(u"parts");
  source.Open();
  auto move = TextMove(source, TBatchMoveDirection::bmdExport, "out.txt");
  struct TCase {
    int32_t Achieved, Total;
    uint8_t Percent;
  };
  const TCase cases[] = {{1, 8, 12}, {3, 8, 38}, {1, 200, 0}, {3, 200, 2}, {0, 0, 0}, {5, 0, 100}};
  bool probing = false, probed = false;
  bool stopNext = false;
  std::vector<uint8_t> seen;
  move->OnProgress = [&](TTdbBatchMove&, uint8_t Percent, bool& Stop) {
    if (probing) {
      seen.push_back(Percent);
      Stop = stopNext;
      return;
    }
    if (probed) return;
    // Inside a running move the engine's call-back reaches this handler.
    probed = probing = true;
    for (const TCase& c : cases)
      EXPECT_EQ(TTdbBatchMove::ProgressCallback(c.Achieved, c.Total), 0);
    stopNext = true;
    EXPECT_EQ(TTdbBatchMove::ProgressCallback(1, 2), 1);
    probing = false;
    stopNext = false;
  };
  move->Execute();
  ASSERT_EQ(seen.size(), std::size(cases) + 1);
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(seen[i], cases[i].Percent) << cases[i].Achieved << "/" << cases[i].Total;
  // Outside a move nobody hears it.
  EXPECT_EQ(TTdbBatchMove::ProgressCallback(1, 2), 0);
}

TEST_F(BatchMove, MovesOnTwoThreadsReportToTheirOwnHandlers) {
  std::vector<TPart> rows;
  for (int i = 0; i < 300; ++i)
    rows.push_back({u"k" + dwIntToStr(i), u"n", i, u""});
  MakeParts("parts.tdbt", rows);
  MakeParts("parts2.tdbt", rows);
  TTdbDatabase& second = NewDatabase(u"Db2", u"Database2");
  second.Open();
  TTdbTable& one = Parts(u"parts", u"One");
  TTdbTable& two = Parts(u"parts2", u"Two");
  two.SetDatabaseName(u"Db2");
  one.Open();
  two.Open();
  auto run = [this](TTdbTable& Table, const std::string& File, int32_t& Reports, bool& Foreign) {
    for (int round = 0; round < 5; ++round) {
      auto move = TextMove(Table, TBatchMoveDirection::bmdExport, File + std::to_string(round));
      TTdbBatchMove* mine = move.get();
      move->OnProgress = [&, mine](TTdbBatchMove& Sender, uint8_t, bool&) {
        ++Reports;
        if (&Sender != mine) Foreign = true;
      };
      move->Execute();
    }
  };
  int32_t reportsOne = 0, reportsTwo = 0;
  bool foreignOne = false, foreignTwo = false;
  std::string failure;
  auto guarded = [&](TTdbTable& Table, const std::string& File, int32_t& Reports, bool& Foreign) {
    try {
      run(Table, File, Reports, Foreign);
    } catch (const std::exception& e) {
      failure = e.what();
    }
  };
  std::thread a([&] { guarded(one, "one", reportsOne, foreignOne); });
  std::thread b([&] { guarded(two, "two", reportsTwo, foreignTwo); });
  a.join();
  b.join();
  EXPECT_EQ(failure, "");
  EXPECT_GT(reportsOne, 0);
  EXPECT_GT(reportsTwo, 0);
  EXPECT_FALSE(foreignOne);
  EXPECT_FALSE(foreignTwo);
}

class PlainBatchMove : public BatchMove {
 protected:
  // What a move leaves: the rows with their ids, the count, the target's
  // current row and state, the error, the id of a row appended after, and
  // where the source stands: its row, at its end, at its start.
  struct TEnd {
    std::vector<std::u16string> Rows;
    int32_t Moved = 0;
    std::u16string Current;
    bool Browsing = false;
    std::string Error;
    int32_t NextId = 0;
    std::u16string SourceCurrent;
    bool SourceEof = false;
    bool SourceBof = false;
    bool operator==(const TEnd&) const = default;
    friend void PrintTo(const TEnd& End, std::ostream* Out) {
      for (const std::u16string& row : End.Rows)
        *Out << dwUtf16ToUtf8(row) << "; ";
      *Out << "moved " << End.Moved << ", on " << dwUtf16ToUtf8(End.Current)
           << (End.Browsing ? ", browsing" : "") << ", " << End.Error << ", next id " << End.NextId
           << ", source on " << dwUtf16ToUtf8(End.SourceCurrent) << (End.SourceEof ? ", eof" : "")
           << (End.SourceBof ? ", bof" : "");
    }
  };

  // Moves the rows of Source into File in Mode, the target watched by an
  // AfterPost handler when Watched, whose calls go to Posts, and the source
  // by an AfterScroll handler.
  TEnd MoveInto(const std::string& Source, const std::string& File, TTdbBatchMode Mode,
                bool RecalcAutoInc, bool Export, bool Watched, int32_t& Posts) {
    TTdbTable& source = NewTable(u"Source", dwUtf8ToUtf16(Source));
    source.Open();
    TTdbTable& target = NewTable(u"Target", dwUtf8ToUtf16(File));
    if (Mode == api::tbmAppend) target.Open();
    if (Watched) {
      target.AfterPost = [&Posts](db::TDataSet&) { ++Posts; };
      source.AfterScroll = [](db::TDataSet&) {};
    }
    auto move = NewMove();
    move->SetTdbDataSet(Export ? &source : &target);
    move->SetDataSet(Export ? &target : &source);
    move->SetDirection(Export ? TBatchMoveDirection::bmdExport : TBatchMoveDirection::bmdImport);
    move->SetMode(Mode);
    move->SetRecalcAutoInc(RecalcAutoInc);
    TEnd end;
    end.Error = MessageOf([&] { move->Execute(); });
    end.Moved = move->MovedCount();
    end.Current = target.FieldByName(u"Code").AsString();
    end.Browsing = target.State() == db::TDataSetState::dsBrowse;
    end.SourceCurrent = source.FieldByName(u"Code").AsString();
    end.SourceEof = source.Eof();
    end.SourceBof = source.Bof();
    target.Append();
    target.FieldByName(u"Code").SetAsString(u"next");
    target.Post();
    end.NextId = target.FieldByName(u"Id").AsInteger();
    target.Close();
    source.Close();
    end.Rows = Rows(dwUtf8ToUtf16(File), true);
    return end;
  }
};

// Rows appended straight through the cursor, and read so from the source,
// end as those that went through Append, Post and Next, which handlers on
// the target and the source make them do: the same rows and ids, the same
// current rows (the source's first again, as its filter comes back), the
// same error for a row the target refuses, and the refused row's number
// given back.
TEST_F(PlainBatchMove, RowsAndTheEndAreTheSameWhetherOrNotAHandlerWatchesTheTarget) {
  struct TCase {
    const char* Name;
    std::vector<TPart> Source;
    TTdbBatchMode Mode;
    bool RecalcAutoInc;
    bool Export;  // from the engine data set of the source into the target
    TEnd Expected;
  };
  const std::vector<TPart> three = {
      {u"c", u"C", 3, u""}, {u"a", u"A", 1, u""}, {u"d", u"D", 4, u""}};
  // "x" goes before the move, and the last row takes its place.
  const std::vector<TPart> withGap = {
      {u"x", u"X", 0, u""}, {u"c", u"C", 3, u""}, {u"a", u"A", 1, u""}, {u"d", u"D", 4, u""}};
  // "b" is in the target already.
  const std::vector<TPart> refused = {
      {u"c", u"C", 3, u""}, {u"b", u"dup", 9, u""}, {u"d", u"D", 4, u""}};
  const std::vector<TPart> firstRefused = {
      {u"b", u"dup", 9, u""}, {u"c", u"C", 3, u""}, {u"d", u"D", 4, u""}};
  const TCase cases[] = {
      {"append",
       three,
       api::tbmAppend,
       true,
       false,
       {{u"1|b|B|2", u"2|c|C|3", u"3|a|A|1", u"4|d|D|4", u"5|next|<null>|<null>"},
        3,
        u"d",
        true,
        "(no exception)",
        5,
        u"c",
        false,
        true}},
      {"export",
       three,
       api::tbmAppend,
       true,
       true,
       {{u"1|b|B|2", u"2|c|C|3", u"3|a|A|1", u"4|d|D|4", u"5|next|<null>|<null>"},
        3,
        u"d",
        true,
        "(no exception)",
        5,
        u"c",
        false,
        true}},
      {"copy keeping ids",
       withGap,
       api::tbmCopy,
       false,
       false,
       {{u"4|d|D|4", u"2|c|C|3", u"3|a|A|1", u"5|next|<null>|<null>"},
        3,
        u"a",
        true,
        "(no exception)",
        5,
        u"d",
        false,
        true}},
      {"copy",
       three,
       api::tbmCopy,
       true,
       false,
       {{u"1|c|C|3", u"2|a|A|1", u"3|d|D|4", u"4|next|<null>|<null>"},
        3,
        u"d",
        true,
        "(no exception)",
        4,
        u"c",
        false,
        true}},
      {"refused row",
       refused,
       api::tbmAppend,
       true,
       false,
       {{u"1|b|B|2", u"2|c|C|3", u"3|next|<null>|<null>"},
        1,
        u"c",
        true,
        "Appending record to dataset Target: Could not write record to table. Records must be "
        "unique with respect to \"Code\"",
        3,
        u"c",
        false,
        true}},
      {"first row refused",
       firstRefused,
       api::tbmAppend,
       true,
       false,
       {{u"1|b|B|2", u"2|next|<null>|<null>"},
        0,
        u"b",
        true,
        "Appending record to dataset Target: Could not write record to table. Records must be "
        "unique with respect to \"Code\"",
        2,
        u"b",
        false,
        true}},
  };
  int32_t run = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string source = "in" + std::to_string(run) + ".tdbt";
    MakeParts(source, c.Source, false);
    if (c.Source.front().Code == u"x") {
      TTdbTable& table = NewTable(u"Source", dwUtf8ToUtf16(source));
      table.Open();
      table.First();
      table.Delete();
      table.Close();
    }
    std::optional<TEnd> unwatched;
    for (const bool watched : {false, true}) {
      const std::string file = "out" + std::to_string(++run) + ".tdbt";
      if (c.Mode == api::tbmAppend) MakeParts(file, {{u"b", u"B", 2, u""}}, false);
      int32_t posts = 0;
      const TEnd end = MoveInto(source, file, c.Mode, c.RecalcAutoInc, c.Export, watched, posts);
      if (watched) {
        // The handler heard the moved rows and the row appended after.
        EXPECT_EQ(posts, end.Moved + 1);
        EXPECT_EQ(end, *unwatched);
      } else {
        unwatched = end;
        EXPECT_EQ(end.Rows, c.Expected.Rows);
        EXPECT_EQ(end.Moved, c.Expected.Moved);
        EXPECT_EQ(end.Current, c.Expected.Current);
        EXPECT_TRUE(end.Browsing);
        EXPECT_EQ(end.Error, c.Expected.Error);
        EXPECT_EQ(end.NextId, c.Expected.NextId);
        EXPECT_EQ(end.SourceCurrent, c.Expected.SourceCurrent);
        EXPECT_EQ(end.SourceEof, c.Expected.SourceEof);
        EXPECT_EQ(end.SourceBof, c.Expected.SourceBof);
      }
    }
  }
}

// Another session appends to the table while the move fills it: both
// sessions' rows arrive, every id once, in the order the rows came.
TEST_F(PlainBatchMove, AnotherSessionAppendsToTheTableDuringTheMove) {
  std::vector<TPart> rows;
  for (int i = 0; i < 40; ++i)
    rows.push_back({u"k" + dwIntToStr(i), u"n", i, u""});
  MakeParts("in.tdbt", rows, false);
  MakeParts("shared.tdbt", {}, false);
  TTdbDatabase& second = NewDatabase(u"Db2", u"Database2");
  second.Open();
  TTdbTable& other = NewTable(u"Other", u"shared");
  other.SetDatabaseName(u"Db2");
  other.Open();
  auto move = MoveBetween(u"in", u"shared");
  int32_t added = 0;
  move->OnProgress = [&](TTdbBatchMove&, uint8_t Percent, bool&) {
    if (Percent == 0 || Percent % 25 != 0) return;
    other.Append();
    other.FieldByName(u"Code").SetAsString(u"o" + dwIntToStr(++added));
    other.Post();
  };
  move->Execute();
  EXPECT_EQ(move->MovedCount(), 40);
  EXPECT_EQ(added, 4);
  other.Close();
  move->TdbDataSet()->Close();
  std::vector<int32_t> ids;
  TTdbTable& reader = NewTable(u"Reader", u"shared");
  reader.Open();
  for (reader.First(); !reader.Eof(); reader.Next())
    ids.push_back(reader.FieldByName(u"Id").AsInteger());
  std::vector<int32_t> expected(44);
  std::iota(expected.begin(), expected.end(), 1);
  EXPECT_EQ(ids, expected);
}

constexpr int32_t kSharedRows = 1500;

// Count parts named Name, coded Prefix and their number, which is also
// their quantity.
std::vector<TPart> NumberedParts(std::u16string_view Prefix, std::u16string_view Name,
                                 int32_t Count) {
  std::vector<TPart> parts;
  for (int32_t i = 0; i < Count; ++i)
    parts.push_back({std::u16string(Prefix) + dwIntToStr(i), std::u16string(Name), i, u""});
  return parts;
}

// In a child process: the connection "Db" on the parent's directory Dir.
void OpenChildDatabase(TTdbDatabase& Database, const std::string& Dir) {
  Database.SetName(u"ChildDatabase");
  Database.SetDatabaseName(u"Db");
  Database.SetLocation(dwUtf8ToUtf16(Dir));
  Database.SetLockingTimeout(20000);
  Database.Open();
}

// In a child process: Table opened on the table Name of "Db".
void OpenChildTable(TTdbTable& Table, std::u16string_view Name) {
  Table.SetName(Name);
  Table.SetDatabaseName(u"Db");
  Table.SetTableName(Name);
  Table.Open();
}

// Moves the rows of "childin" into "shared" in the directory the parent
// gives, saying "child.started" at its first report.
TEST(BatchMoveMultiProcessChild, AppendsIntoTheSharedTable) {
  if (ChildDirectory() == nullptr) GTEST_SKIP() << "runs as the child of another test";
  const std::string dir = ChildDirectory();
  TdbStartInterface();
  {
    TTdbDatabase database(nullptr);
    OpenChildDatabase(database, dir);
    TTdbTable source(nullptr), target(nullptr);
    OpenChildTable(source, u"childin");
    OpenChildTable(target, u"shared");
    TTdbBatchMove move(nullptr);
    move.SetTdbDataSet(&target);
    move.SetDataSet(&source);
    move.OnProgress = [&](TTdbBatchMove&, uint8_t, bool&) {
      if (!std::filesystem::exists(dir + "/child.started"))
        std::ofstream(dir + "/child.started").put('1');
    };
    move.Execute();
    EXPECT_EQ(move.MovedCount(), kSharedRows);
  }
  TdbStopInterface();
}

// Two processes move rows into one table at the same time: every row
// arrives with an id of its own, and each process's rows have increasing
// ids in the order it appended them.
TEST_F(PlainBatchMove, TwoProcessesMovingIntoOneTableDrawDistinctIncreasingIdsMultiProcess) {
  MakeParts("in.tdbt", NumberedParts(u"p", u"parent", kSharedRows), false);
  MakeParts("childin.tdbt", NumberedParts(u"c", u"child", kSharedRows), false);
  MakeParts("shared.tdbt", {}, false);
  const pid_t child =
      SpawnChild("BatchMoveMultiProcessChild.AppendsIntoTheSharedTable", FDir.Path());
  ASSERT_GT(child, 0);
  const bool started = AwaitFile(Disk("child.started"));
  auto move = MoveBetween(u"in", u"shared");
  move->Execute();
  EXPECT_EQ(move->MovedCount(), kSharedRows);
  EXPECT_TRUE(ChildPassed(child));
  EXPECT_TRUE(started);
  move->TdbDataSet()->Close();
  TTdbTable& reader = NewTable(u"Reader", u"shared");
  reader.Open();
  std::vector<int32_t> all, parents, childs;
  for (reader.First(); !reader.Eof(); reader.Next()) {
    const int32_t id = reader.FieldByName(u"Id").AsInteger();
    all.push_back(id);
    (reader.FieldByName(u"Name").AsString() == u"parent" ? parents : childs).push_back(id);
  }
  EXPECT_EQ(parents.size(), static_cast<size_t>(kSharedRows));
  EXPECT_EQ(childs.size(), static_cast<size_t>(kSharedRows));
  EXPECT_TRUE(std::is_sorted(parents.begin(), parents.end()));
  EXPECT_TRUE(std::is_sorted(childs.begin(), childs.end()));
  std::sort(all.begin(), all.end());
  std::vector<int32_t> expected(2 * kSharedRows);
  std::iota(expected.begin(), expected.end(), 1);
  EXPECT_EQ(all, expected);
}

// What a copying child is to do: its target, and the kind of file change
// before whose Nth it dies, in the file "copy.plan".
struct TCopyPlan {
  std::string Target;
  int Kind = 0;  // 0 writes, 1 renames
  int64_t KillAt = 0;
};
int64_t gCopyChanges = 0;
int64_t gCopyKillAt = 0;
void CountCopyChange() {
  if (++gCopyChanges == gCopyKillAt) raise(SIGKILL);
}

// Copies "copying" into the table the plan names, killed before the plan's
// change of a file.
TEST(BatchMoveMultiProcessChild, CopiesUntilKilled) {
  if (ChildDirectory() == nullptr) GTEST_SKIP() << "runs as the child of another test";
  const std::string dir = ChildDirectory();
  TCopyPlan plan;
  std::ifstream(dir + "/copy.plan") >> plan.Target >> plan.Kind >> plan.KillAt;
  ASSERT_FALSE(plan.Target.empty());
  TdbStartInterface();
  {
    TTdbDatabase database(nullptr);
    OpenChildDatabase(database, dir);
    TTdbTable source(nullptr);
    OpenChildTable(source, u"copying");
    TTdbTable target(nullptr);
    target.SetName(u"Target");
    target.SetDatabaseName(u"Db");
    target.SetTableName(dwUtf8ToUtf16(plan.Target));
    TTdbBatchMove move(nullptr);
    move.SetTdbDataSet(&target);
    move.SetDataSet(&source);
    move.SetMode(api::tbmCopy);
    gCopyKillAt = plan.KillAt;
    tvl::os::SetFaultHook(CountCopyChange);
    tvl::os::ArmFault(
        {plan.Kind == 0 ? tvl::os::FaultOperation::Write : tvl::os::FaultOperation::Rename,
         int64_t{1} << 40, EIO, false, false});
    move.Execute();
    tvl::os::DisarmFault();
    tvl::os::SetFaultHook(nullptr);
  }
  TdbStopInterface();
}

// Makes or deletes the table the file "change.plan" names (as a copy's
// plan, its kind one of the table changes), killed before the plan's write.
TEST(BatchMoveMultiProcessChild, ChangesATableUntilKilled) {
  if (ChildDirectory() == nullptr) GTEST_SKIP() << "runs as the child of another test";
  const std::string dir = ChildDirectory();
  TCopyPlan plan;
  std::ifstream(dir + "/change.plan") >> plan.Target >> plan.Kind >> plan.KillAt;
  ASSERT_FALSE(plan.Target.empty());
  TdbStartInterface();
  {
    TTdbDatabase database(nullptr);
    OpenChildDatabase(database, dir);
    TTdbTable table(nullptr);
    table.SetName(u"Changed");
    table.SetDatabaseName(u"Db");
    table.SetTableName(dwUtf8ToUtf16(plan.Target));
    if (plan.Kind != kDeleteTable) DefineParts(table);
    // Made whole first, the table's catalog rows wait under the write locks
    // that the catalog keeps: idle, its unlock thread lets them go, each
    // with a write of the session's slot and then one of the header.
    if (plan.Kind == kMakeTableThenIdle) table.CreateTable();
    gCopyKillAt = plan.KillAt;
    tvl::os::SetFaultHook(CountCopyChange);
    tvl::os::ArmFault({tvl::os::FaultOperation::Write, int64_t{1} << 40, EIO, false, false});
    if (plan.Kind == kMakeTable)
      table.CreateTable();
    else if (plan.Kind == kDeleteTable)
      table.DeleteTable();
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    tvl::os::DisarmFault();
    tvl::os::SetFaultHook(nullptr);
  }
  TdbStopInterface();
}

// A table of a managed database made, or deleted, in a child killed before
// each write in turn: its row in the table list and its column rows stand
// or go together.
TEST_F(ManagedBatchMove, ATableMadeOrDeletedKilledAtEveryWriteLeavesTheCatalogWholeMultiProcess) {
  for (const bool make : {true, false}) {
    SCOPED_TRACE(make ? "made" : "deleted");
    TableChangeKilledAtEveryWrite(make ? kMakeTable : kDeleteTable);
  }
}

// A child that made a table and is killed while its catalog lets the kept
// write locks go, between a lock file's two writes too: this session, which
// has the catalog tables open all along, still lists the table.
TEST_F(ManagedBatchMove, ATableMadeByAChildKilledAsItsCatalogLocksGoIsListedMultiProcess) {
  TableChangeKilledAtEveryWrite(kMakeTableThenIdle);
}

// The same on a disk that refuses each write, sync and rename in turn.
TEST_F(ManagedBatchMove, ATableMadeOrDeletedOnAFailingDiskLeavesTheCatalogWhole) {
  for (const bool make : {true, false}) {
    SCOPED_TRACE(make ? "made" : "deleted");
    TableChangeOnAFailingDisk(make);
  }
}

// A copy killed before each write in turn, and before each rename: the
// table opened by its name afterwards is wholly the old one or wholly the
// new, and the next copy into it goes through and leaves no spare behind.
TEST_F(BatchMove, ACopyKilledAtEveryFileChangeLeavesTheOldTableOrTheNewOneMultiProcess) {
  CopyKilledAtEveryFileChange(kCopiedParts, true, kCopySteps);
}

// In a managed database the catalog also lists the table as it opens, with
// the new table's columns once its files stand, wherever the copy was
// killed: a new table without notes shows the old table's rows under its
// name. This session's catalog tables let their locks go at every end: the
// read lock that finds a killed child's writes waiting in a catalog table's
// redo file puts them into the files under a write lock of its own, whose
// release must leave the child's change still to be followed, or this
// session lists the catalog for good from what it cached before.
TEST_F(ManagedBatchMove, ACopyKilledAtEveryFileChangeLeavesTheCatalogAsTheTableMultiProcess) {
  ReleaseCatalogAtEveryEnd();
  CopyKilledAtEveryFileChange(kCopiedParts, false, kCopyStepsWithoutNotes);
}

constexpr int32_t kKilledMoveRows = 300;

// Moves the rows of "childin" into "shared", then those of "childin2",
// saying "child.midway" halfway through the second move and waiting there
// to be killed.
TEST(BatchMoveMultiProcessChild, DiesInItsSecondMove) {
  if (ChildDirectory() == nullptr) GTEST_SKIP() << "runs as the child of another test";
  const std::string dir = ChildDirectory();
  TdbStartInterface();
  {
    TTdbDatabase database(nullptr);
    OpenChildDatabase(database, dir);
    TTdbTable target(nullptr);
    OpenChildTable(target, u"shared");
    for (const char16_t* name : {u"childin", u"childin2"}) {
      TTdbTable source(nullptr);
      OpenChildTable(source, name);
      TTdbBatchMove move(nullptr);
      move.SetTdbDataSet(&target);
      move.SetDataSet(&source);
      move.OnProgress = [&](TTdbBatchMove&, uint8_t Percent, bool&) {
        if (std::u16string_view(name) != u"childin2" || Percent < 50) return;
        std::ofstream(dir + "/child.midway").put('1');
        for (int i = 0; i < 600; ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
      };
      move.Execute();
    }
  }
  TdbStopInterface();
  ADD_FAILURE() << "was not killed";
}

// A process killed in the middle of a move: every row of the move it
// finished before is there, what the cut move left are whole rows of its
// own, and the id counter stands past every id stored, so that the next row
// gets an id nobody has.
TEST_F(PlainBatchMove, KilledMidMoveKeepsTheFinishedMoveAndTheIdCounterMultiProcess) {
  MakeParts("childin.tdbt", NumberedParts(u"f", u"first", kKilledMoveRows), false);
  MakeParts("childin2.tdbt", NumberedParts(u"s", u"second", kKilledMoveRows), false);
  MakeParts("shared.tdbt", {}, false);
  const pid_t child = SpawnChild("BatchMoveMultiProcessChild.DiesInItsSecondMove", FDir.Path());
  ASSERT_GT(child, 0);
  const bool midway = AwaitFile(Disk("child.midway"));
  ::kill(child, SIGKILL);
  ChildPassed(child);
  ASSERT_TRUE(midway);
  // Read as a workstation that opens the table after the kill.
  TTdbDatabase& after = NewDatabase(u"After", u"Database2");
  after.Open();
  TTdbTable& reader = NewTable(u"Reader", u"shared");
  reader.SetDatabaseName(u"After");
  reader.Open();
  std::set<int32_t> ids;
  int32_t firstRows = 0;
  for (reader.First(); !reader.Eof(); reader.Next()) {
    const int32_t id = reader.FieldByName(u"Id").AsInteger();
    EXPECT_TRUE(ids.insert(id).second) << "id " << id << " twice";
    const std::u16string name = reader.FieldByName(u"Name").AsString();
    const std::u16string qty = reader.FieldByName(u"Qty").AsString();
    if (name == u"first") {
      ++firstRows;
      EXPECT_EQ(reader.FieldByName(u"Code").AsString(), u"f" + qty);
    } else {
      EXPECT_EQ(name, u"second");
      EXPECT_EQ(reader.FieldByName(u"Code").AsString(), u"s" + qty);
    }
  }
  EXPECT_EQ(firstRows, kKilledMoveRows);
  reader.Append();
  reader.FieldByName(u"Code").SetAsString(u"after");
  reader.Post();
  ASSERT_FALSE(ids.empty());
  EXPECT_GT(reader.FieldByName(u"Id").AsInteger(), *ids.rbegin());
}
}  // namespace
}  // namespace tdb::components::test
