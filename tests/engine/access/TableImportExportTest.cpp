/*
 * Checks the import and export functions of open tables against text, dBase, XML and engine table
 * files, together with the row counts, error codes and messages they leave. SetUp opens a database
 * in the test's directory with the tables motors and values; Open, Add and Rows then give a
 * handle, append a row and read the table back as text. The functions return a number of rows or a
 * negative code, and the details of a refusal are read from the session's services. Progress
 * answers from a script in globals, because the call-back has no argument for a context.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/access/TdbEngExport.h"
#include "engine/access/TdbEngSess.h"
#include "engine/access/TdbEngTable.h"
#include "engine/core/TdbData.h"
#include "engine/core/TdbServices.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/catalog/TdbAccessor.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "engine/query/catalog/TdbCursor.h"
#include "engine/query/catalog/TdbLocSess.h"
#include "engine/query/external/TdbDBase.h"
#include "engine/query/external/TdbExtTable.h"
#include "platform/os/FaultInjection.h"
#include "tests/engine/access/InterfaceFixture.h"
#include "tests/engine/query/catalog/CursorFixture.h"
#include "tests/engine/tables/BaseTableWritesFixture.h"

namespace tdb {
namespace {

namespace df = datafile_test;
using api::tbmAppend;
using api::tbmAppendUpdate;
using api::tbmCopy;
using api::tbmDelete;
using api::tbmUpdate;

// Progress call-backs see the calls and answer from a script.
std::vector<std::pair<int32_t, int32_t>> gProgress;
int16_t gStopAt = -1;                       // answer 1 at this call (0-based)
TTdbLocalSession* gBreakSession = nullptr;  // gets its break flag set there

// Records the call first, so the index of the current call is the size less one: with gStopAt at 1
// the second call answers 1, while the -1 set in SetUp matches none. A test that wants to count
// calls afresh has to clear gProgress.
int16_t Progress(int32_t Achieved, int32_t Total) {
  gProgress.emplace_back(Achieved, Total);
  if (static_cast<int16_t>(gProgress.size() - 1) != gStopAt) return 0;
  if (gBreakSession != nullptr) gBreakSession->CtrlU = true;
  return 1;
}

// The values table: Id, Name String(30), Price Float(2), Day Date, Flag
// Boolean, Qty LongInt, Notes Memo, Tag Guid.
constexpr int16_t kValueColumns = 8;

int16_t CreateValuesTable(TTdbCatalog& Catalog, const std::u16string& Path) {
  df::TSchema schema;
  df::AddRecordId(schema, u"Id", 6);
  df::AddString(schema, u"Name", kTdbColString, 30, u"", true, 6);
  df::Add(schema, u"Price", TTdbDataType::GetFloatType(kTdbColFloat, true, 2, 6),
          kTdbColOptNullable);
  df::Add(schema, u"Day", df::Type(kTdbColDate, true, 6), kTdbColOptNullable);
  df::Add(schema, u"Flag", df::Type(kTdbColBoolean, true, 6), kTdbColOptNullable);
  df::Add(schema, u"Qty", df::Type(kTdbColLongInt, true, 6), kTdbColOptNullable);
  // Unlike its neighbours, Notes does not get kTdbColOptNullable. It is column 7, where the
  // fixture's Add writes an empty text in place of null.
  df::Add(schema, u"Notes", df::Type(kTdbColMemo, false, 6));
  df::Add(schema, u"Tag", df::Type(kTdbColGuid, true, 6), kTdbColOptNullable);
  const TTdbNamedDefs none;
  return Catalog.CreateTable(Path, u"", temNone, u"", 6, 100, schema.Columns, schema.Keys, none,
                             none, none);
}

class TableImportExport : public session_test::InterfaceFixture {
 protected:
  // The globals outlive a test, so they are reset before each one; otherwise a stop set by one
  // test could end an import in the next.
  void SetUp() override {
    InterfaceFixture::SetUp();
    gProgress.clear();
    gStopAt = -1;
    gBreakSession = nullptr;
    FSess = NewSession();
    ASSERT_EQ(TdbSessOpenDb(FSess, Path(""), u"", u"", 1024, 0), kTdbrOk);
    ASSERT_EQ(cursor_test::CreateMotorsTable(Catalog(), Path("motors.tdbt")), 0);
    ASSERT_EQ(CreateValuesTable(Catalog(), Path("values.tdbt")), 0);
  }
  void TearDown() override {
    gBreakSession = nullptr;
    InterfaceFixture::TearDown();
  }

  TTdbLocalSession& Session() { return *GetLocalSessionOf(FSess); }
  TTdbCatalog& Catalog() { return Session().Catalog(); }
  TTdbServices& Services() { return Session().Services(); }
  std::u16string LastError() { return Services().LastErrorMsg(); }

  // A table handle on an open table of the test's database.
  int16_t Open(std::u16string_view Table, uint16_t Rights = 15) {
    const int16_t rltn = TdbSessOpenTable(FSess, Table, u"", Rights, false, false).Value();
    // EXPECT and not ASSERT, since an ASSERT returns without a value and does not compile in a
    // function that has to return one.
    EXPECT_GT(rltn, 0);
    const int16_t handle = TdbTableCreate(rltn, u"test").Value();
    EXPECT_GT(handle, 0);
    return handle;
  }

  // Appends a row whose columns from 2 on take Texts (empty: null).
  void Add(int16_t Handle, const std::vector<std::u16string>& Texts) {
    ASSERT_EQ(TdbTableAppend(Handle), kTdbrOk);
    TTdbAccessor& accessor = TdbGetCursor(Handle)->Accessor();
    for (size_t i = 0; i < Texts.size(); ++i) {
      // Column 1 is the record id, so Texts[0] goes to column 2. An empty text becomes null except
      // in columns 2 and 7, which take it as an empty text. Columns beyond the end of Texts are
      // not set.
      const auto no = static_cast<int16_t>(i + 2);
      ASSERT_GE(accessor.SetAsStringW(no, Texts[i], Texts[i].empty() && no != 2 && no != 7), 0)
          << i;
    }
    ASSERT_EQ(TdbTableAppendConfirm(Handle), kTdbrOk);
  }
  void AddValues(int16_t Handle) {
    // The rows carry values that are hard to bring through a file: the separator, quotes and a
    // line break inside texts, then a row of empty columns, then 2147483647, the largest 32-bit
    // integer, beside a memo of 600 characters.
    Add(Handle, {u"Gép ő/ű \"A\"; x", u"1234.5", u"24.12.2026", u"True", u"-7",
                 u"line 1\r\nline 2; \"q\""});
    Add(Handle, {u"", u"", u"", u"", u"", u""});
    Add(Handle, {u"c", u"0.01", u"01.01.1900", u"False", u"2147483647", std::u16string(600, u'm')});
  }
  // Every row the handle walks, its columns from From on as text.
  std::vector<std::u16string> Rows(int16_t Handle, int16_t From = 2) {
    std::vector<std::u16string> rows;
    TTdbCursor& cursor = *TdbGetCursor(Handle);
    for (int32_t r = TdbTableFirst(Handle); r >= 0; r = TdbTableMoveBy(Handle, 1)) {
      std::u16string row;
      for (int16_t no = From; no <= cursor.GetCountFields(); ++no) {
        std::u16string text;
        cursor.Accessor().GetAsString(no, text);
        row += text + u"|";
      }
      rows.push_back(row);
    }
    return rows;
  }

  int16_t FSess = 0;
};

using Map = std::vector<int16_t>;
// The position in a map stands for a column of the open table and the number there for the column
// on the other side, counted from 1; 0 leaves the column out. So {0, 1, 2} in an import of "a;1"
// into motors skips Id, puts a into Name and 1 into Qty. This map pairs the eight columns one to
// one.
const std::vector<int16_t> kIdentity = {1, 2, 3, 4, 5, 6, 7, 8};

// ---------------------------------------------------------------------------
// Round trips.

TEST_F(TableImportExport, EveryFormatCarriesTheValuesThereAndBack) {
  const int16_t source = Open(u"values");
  AddValues(source);
  const std::vector<std::u16string> want = Rows(source);
  ASSERT_EQ(want.size(), 3u);
  ASSERT_NE(want[0].find(u"1234"), std::u16string::npos) << dwUtf16ToUtf8(want[0]);

  struct Case {
    const char* Name;
    std::function<int32_t()> Export;
    std::function<int32_t(int16_t Target, int32_t& Problems)> Import;
    // What the format cannot hold, applied to the expected rows.
    std::function<void(std::vector<std::u16string>&)> Loses = [](auto&) {};
  };
  const Case cases[] = {
      {"text",
       [&] {
         return TdbTableExportToText(source, Path("values.txt"), '"', ';', true, api::tcsAnsi,
                                     kIdentity, u"", nullptr);
       },
       [&](int16_t Target, int32_t& Problems) {
         return TdbTableImportFromText(Target, Path("values.txt"), tbmAppend, '"', ';', true,
                                       api::tcsAnsi, kIdentity, u"", u"", false, nullptr, Problems);
       }},
      {"oem text",
       [&] {
         // Another quote, another separator and no header line than in the case before. The import
         // has to be given the same settings as the export.
         return TdbTableExportToText(source, Path("oem.txt"), '\'', ',', false, api::tcsOem,
                                     kIdentity, u"", nullptr);
       },
       [&](int16_t Target, int32_t& Problems) {
         return TdbTableImportFromText(Target, Path("oem.txt"), tbmAppend, '\'', ',', false,
                                       api::tcsOem, kIdentity, u"", u"", false, nullptr, Problems);
       },
       // Code page 850 has no ő and ű.
       [](std::vector<std::u16string>& Rows) {
         std::replace(Rows[0].begin(), Rows[0].end(), u'ő', u'?');
         std::replace(Rows[0].begin(), Rows[0].end(), u'ű', u'?');
       }},
      {"dBase",
       [&] {
         return TdbTableExportToDBase(source, Path("values.dbf"), api::tcsAnsi, kIdentity, u"",
                                      nullptr);
       },
       [&](int16_t Target, int32_t& Problems) {
         return TdbTableImportFromDBase(Target, Path("values.dbf"), tbmAppend, api::tcsAnsi,
                                        kIdentity, u"", u"", false, nullptr, Problems);
       },
       // A logical field has no null.
       [](std::vector<std::u16string>& Rows) { Rows[1] = u"|||False||||"; }},
      {"engine table",
       [&] { return TdbTableExportToTdb(source, Path("copy.tdbt"), kIdentity, u"", nullptr); },
       [&](int16_t Target, int32_t& Problems) {
         return TdbTableImportFromTdb(Target, Path("copy.tdbt"), u"", u"", tbmAppend, kIdentity,
                                      u"", u"", false, nullptr, Problems);
       }},
  };
  int32_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_EQ(c.Export(), 3) << dwUtf16ToUtf8(LastError());
    const std::string name = "target" + std::to_string(++n);
    ASSERT_EQ(CreateValuesTable(Catalog(), Path(name + ".tdbt")), 0);
    const int16_t target = Open(dwUtf8ToUtf16(name));
    // Starts at -1, so the 0 expected below must have been written by the import.
    int32_t problems = -1;
    EXPECT_EQ(c.Import(target, problems), 3) << dwUtf16ToUtf8(LastError());
    EXPECT_EQ(problems, 0);
    std::vector<std::u16string> expected = want;
    // Works on a copy, as want serves all the formats. For dBase the second row becomes
    // |||False||||: three empty columns, the flag that cannot be null, and three more empty
    // columns.
    c.Loses(expected);
    EXPECT_EQ(Rows(target), expected);
  }
}

// ---------------------------------------------------------------------------
// Exports.

// Counts what the export does to its table.
class CountingTable : public TFileTable {
 public:
  // The overrides below count calls and touch no file, so the writing state is set here by hand.
  CountingTable() { SetWriting(true); }
  void Open() override { ++Opens; }
  void Close() override { ++Closes; }
  void Post() override { ++Posts; }
  void Flush() override { ++Flushes; }
  int32_t Opens = 0, Closes = 0, Posts = 0, Flushes = 0;
};

TEST_F(TableImportExport, ExportWritesTheMappedColumnsOfTheRowsThatMeetTheCondition) {
  const int16_t h = Open(u"motors");
  for (const char16_t* name : {u"a", u"b", u"c"})
    Add(h, {name, name == std::u16string(u"b") ? u"1" : u"5"});
  // Name and Qty swap places; Id and the long columns stay home.
  const std::vector<int16_t> map = {0, 2, 1};
  EXPECT_EQ(TdbTableExportToText(h, Path("some.txt"), '"', ';', true, api::tcsAnsi, map, u"Qty > 2",
                                 nullptr),
            2);
  // Rows a and c have the quantity 5 and pass the condition; b has 1. The header keeps the order
  // of the table's columns, Name before Qty, while the values follow the map: Qty goes to column 1
  // and Name to column 2. The number is quoted like the text.
  EXPECT_EQ(ReadFile("some.txt"), "\"Name\";\"Qty\"\r\n\"5\";\"a\"\r\n\"5\";\"c\"\r\n");

  // The target of a text export has one column per positive entry: 3 is
  // none of them.
  const std::vector<int16_t> beyond = {0, 1, 3};
  EXPECT_EQ(TdbTableExportToText(h, Path("none.txt"), '"', ';', false, api::tcsAnsi, beyond, u"",
                                 nullptr),
            -204);
  EXPECT_FALSE(Exists("none.txt"));
  EXPECT_EQ(Services().LastErrorLine(), u"Erfolgreich exportiert: 0");

  // An XML packet declares every column, whatever the map says; the map
  // still routes the values (Qty into Id).
  EXPECT_EQ(TdbTableExportToXml(h, Path("all.xml"), map, u"", nullptr), 3);
  const std::string xml = ReadFile("all.xml");
  for (const char* field : {"attrname=\"Id\" fieldtype=\"i4\"", "attrname=\"Notes\"",
                            "attrname=\"Remark\"", "attrname=\"Qty\" fieldtype=\"i4\""})
    EXPECT_NE(xml.find(field), std::string::npos) << field;
  // Row b shows the routing: its quantity 1 stands in Id, its name in Name, and Qty is empty
  // because no entry of the map points to column 3.
  EXPECT_NE(xml.find("<ROW RowState=\"4\" Id=\"1\" Name=\"b\" Qty=\"\" Notes=\"\""),
            std::string::npos)
      << xml;
}

TEST_F(TableImportExport, AConditionThatDoesNotCompileWritesNothing) {
  const int16_t h = Open(u"motors");
  Add(h, {u"a", u"1"});
  EXPECT_EQ(TdbTableExportToText(h, Path("bad.txt"), '"', ';', false, api::tcsAnsi, Map{1, 2, 3},
                                 u"Qty >>> ", nullptr),
            -204);
  EXPECT_FALSE(Exists("bad.txt"));
  EXPECT_GT(Services().LastErrorCode(), 0);
  EXPECT_FALSE(LastError().empty());
  EXPECT_EQ(Services().LastErrorLine(), u"Erfolgreich exportiert: 0");
  EXPECT_EQ(Services().LastErrorPos(), 0);
}

TEST_F(TableImportExport, AGuidColumnExportsAsAStringOf38) {
  const int16_t h = Open(u"values");
  Add(h, {u"a"});
  // The width fits the usual form of a GUID in braces: 32 digits, 4 hyphens and 2 braces make 38.
  // The column is declared that way although Tag has no value in this row.
  EXPECT_EQ(TdbTableExportToXml(h, Path("guid.xml"), kIdentity, u"", nullptr), 1);
  EXPECT_NE(ReadFile("guid.xml").find("attrname=\"Tag\" fieldtype=\"string\" WIDTH=\"38\""),
            std::string::npos);
}

TEST_F(TableImportExport, AnExistingEngineTableIsNeverOverwritten) {
  const int16_t h = Open(u"motors");
  Add(h, {u"a", u"1"});
  ASSERT_EQ(CreateValuesTable(Catalog(), Path("taken.tdbt")), 0);
  const std::string before = ReadFile("taken.tdbt");
  EXPECT_EQ(TdbTableExportToTdb(h, Path("taken.tdbt"), Map{1, 2, 3}, u"", nullptr), -204);
  EXPECT_EQ(Services().LastErrorCode(), kTdbeFileExists);
  EXPECT_EQ(ReadFile("taken.tdbt"), before);
}

TEST_F(TableImportExport, ProgressFlushesAndTheBreakFlag) {
  const int16_t h = Open(u"motors");
  // An empty table: progress at the start and the end, no row.
  CountingTable empty;
  EXPECT_EQ(ExportToExternalTable(*TdbGetCursor(h), empty, 3, std::vector<int16_t>{1, 2, 3}, u"",
                                  Progress),
            0);
  EXPECT_EQ(gProgress, (std::vector<std::pair<int32_t, int32_t>>{{0, 0}, {0, 0}}));
  EXPECT_EQ(empty.Closes, 1);

  for (int32_t i = 0; i < 250; ++i)
    Add(h, {u"m", u"1"});
  CountingTable full;
  gProgress.clear();
  EXPECT_EQ(ExportToExternalTable(*TdbGetCursor(h), full, 3, std::vector<int16_t>{1, 2, 3}, u"",
                                  Progress),
            250);
  EXPECT_EQ(full.Posts, 250);
  EXPECT_EQ(full.Flushes, 2);
  // One call at the start, 125 for the rows and one at the end make 127. Because 250 is even,
  // (250, 250) comes twice, for the last row and for the end.
  ASSERT_EQ(gProgress.size(), 127u);  // start, every second row, end
  EXPECT_EQ(gProgress[1], std::make_pair(2, 250));
  EXPECT_EQ(gProgress.back(), std::make_pair(250, 250));

  // Answering 1 at the first step stops there.
  CountingTable broken;
  gProgress.clear();
  // gBreakSession is null here, so the answer 1 alone stops the export. Call 0 is the start and
  // call 1 comes after the second row, so 2 rows are written. The result is that count and not a
  // negative code; the cancellation shows in the error code.
  gStopAt = 1;
  EXPECT_EQ(ExportToExternalTable(*TdbGetCursor(h), broken, 3, std::vector<int16_t>{1, 2, 3}, u"",
                                  Progress),
            2);
  EXPECT_EQ(Services().LastErrorCode(), kTdbeOperationCanceled);
  EXPECT_FALSE(Session().CtrlU);
  EXPECT_EQ(broken.Closes, 1);
}

// ---------------------------------------------------------------------------
// Imports.

TEST_F(TableImportExport, AnImportFailingOnItsFifthRowKeepsTheFourBefore) {
  // The fifth row has a word where Qty needs a number. The four rows before it stay in the table,
  // and the error line gives their count and then the text that failed.
  WriteFile("five.txt", "a;1\r\nb;2\r\nc;3\r\nd;4\r\ne;five\r\nf;6\r\n");
  const int16_t h = Open(u"motors");
  int32_t problems = -1;
  EXPECT_EQ(TdbTableImportFromText(h, Path("five.txt"), tbmAppend, '"', ';', false, api::tcsAnsi,
                                   Map{0, 1, 2}, u"", u"", false, Progress, problems),
            -205);
  EXPECT_EQ(problems, 1);
  EXPECT_EQ(Rows(h, 2).size(), 4u);
  EXPECT_GT(Services().LastErrorCode(), 0);
  EXPECT_EQ(Services().LastErrorLine(), u"Erfolgreich importiert: 4, Feld: five");
  EXPECT_NE(gProgress.back(), std::make_pair(100, 100));  // not complete
}

// An import on a disk that refuses its n-th write, for every n the import
// reaches, in each mode that writes. Answered with a count, every row of
// the file is there. Refused, the table holds the rows it held and the
// file's first rows, at least as many as it counted as imported, each
// whole and found by every index; a copy refused before it emptied the
// table holds it as it was. So in this session and once the database was
// opened again; and with room again the same import succeeds.
TEST_F(TableImportExport, AnImportOnAFailingDiskNeverLosesTheRowsItCounted) {
  std::string text;
  std::vector<std::u16string> fileRows;
  for (int i = 1; i <= 12; ++i) {
    // Adding 100 gives names of equal length, n101 to n112, so their text order is the file's
    // order. They also sort after a and b, which lets withFirst simply append them to the rows
    // kept.
    const std::string name = "n" + std::to_string(100 + i);
    // Every third row with a memo of several blocks.
    const std::string notes(i % 3 == 0 ? 1500 : 5, static_cast<char>('a' + i));
    text += name + ";" + std::to_string(i) + ";" + notes + "\r\n";
    fileRows.push_back(dwUtf8ToUtf16(name + "|" + std::to_string(i) + "|" + notes + "|"));
  }
  WriteFile("rows.txt", text);
  const std::vector<std::u16string> kept = {u"a|1|x|", u"b|2|y|"};
  struct Case {
    const char* Name;
    api::TTdbBatchMode Mode;
    std::vector<std::u16string> Before;  // the rows the table keeps besides the file's
  };
  const Case cases[] = {
      {"append", tbmAppend, kept},
      {"copy", tbmCopy, {}},
  };
  // The rows of the handle's table, with Name, Qty and Notes, in the order
  // of the name index.
  const auto rowsOf = [&](int16_t h) {
    // Read without a lock, as a cursor walk is: rows a refused flush left
    // waiting for room in the redo file show at once.
    EXPECT_EQ(TdbTableSetIndex(h, u"ByName", false), kTdbrOk);
    std::vector<std::u16string> rows;
    for (const std::u16string& row : Rows(h, 2)) {
      // Moves past three bars to keep Name, Qty and Notes: in "a|1|x|..." end goes to 2, 4 and 6,
      // and the first six characters are "a|1|x|". The columns behind them play no part in the
      // comparison.
      size_t end = 0;
      for (int i = 0; i < 3; ++i)
        end = row.find(u'|', end) + 1;
      rows.push_back(row.substr(0, end));
    }
    // The walk by the second index must reach as many rows, so a row entered in one index and
    // missing in the other is noticed.
    EXPECT_EQ(TdbTableSetIndex(h, u"ByQty", false), kTdbrOk);
    EXPECT_EQ(Rows(h, 2).size(), rows.size()) << "by quantity";
    return rows;
  };
  // Before and the first n rows of the file.
  const auto withFirst = [&](std::vector<std::u16string> Before, size_t N) {
    Before.insert(Before.end(), fileRows.begin(), fileRows.begin() + static_cast<ptrdiff_t>(N));
    return Before;
  };
  int32_t made = 0;
  // The rounds for one fault differ in n, the write that fails, and each works on a new table.
  // They end when the import runs through without meeting the fault, because n has then passed its
  // last write.
  for (const Case& c : cases)
    for (const basetable_test::TDiskFault& fault : basetable_test::kDiskFaults)
      for (int64_t n = 1;; ++n) {
        SCOPED_TRACE(std::string(c.Name) + ", " + fault.Name + ", write " + std::to_string(n));
        const std::string name = "import" + std::to_string(++made);
        const std::u16string table = dwUtf8ToUtf16(name);
        ASSERT_EQ(cursor_test::CreateMotorsTable(Catalog(), Path(name + ".tdbt")), 0);
        const int16_t h = Open(table);
        Add(h, {u"a", u"1", u"x"});
        Add(h, {u"b", u"2", u"y"});
        tvl::os::FaultPlan plan = fault.Plan;
        plan.Nth = n;
        // Armed after the two rows were added and disarmed before the table is read, so the fault
        // can hit the import and not the set-up or the check.
        tvl::os::ArmFault(plan);
        int32_t problems = -1;
        const int32_t result =
            TdbTableImportFromText(h, Path("rows.txt"), c.Mode, '"', ';', false, api::tcsAnsi,
                                   Map{0, 1, 2, 3}, u"", u"", false, nullptr, problems);
        const bool injected = tvl::os::FaultsInjected() > 0;
        tvl::os::DisarmFault();
        const std::vector<std::u16string> rows = rowsOf(h);
        if (result >= 0) {
          EXPECT_EQ(result, 12);
          EXPECT_EQ(rows, withFirst(c.Before, fileRows.size()));
        } else {
          EXPECT_EQ(result, -205);
          EXPECT_TRUE(injected) << dwUtf16ToUtf8(LastError());
          EXPECT_NE(Services().LastErrorCode(), 0);
          const std::u16string line = Services().LastErrorLine();
          const std::u16string prefix = u"Erfolgreich importiert: ";
          ASSERT_EQ(line.rfind(prefix, 0), 0u) << dwUtf16ToUtf8(line);
          // stoi stops at the first character that is no digit, so the field text behind the
          // number does not disturb it: "4, Feld: x" gives 4.
          const auto counted =
              static_cast<size_t>(std::stoi(dwUtf16ToUtf8(line.substr(prefix.size()))));
          ASSERT_LE(counted, fileRows.size());
          // A refused copy that counted nothing may still hold the old rows. Otherwise the table
          // must hold the rows kept and the first k rows of the file, for some k from the count up
          // to 12. With 4 counted, 4 or 7 file rows pass, while 3 rows or a gap between them fail.
          bool stands = c.Mode == tbmCopy && counted == 0 && rows == kept;
          for (size_t k = counted; k <= fileRows.size(); ++k)
            stands = stands || rows == withFirst(c.Before, k);
          EXPECT_TRUE(stands) << rows.size() << " rows, " << counted << " counted";
        }
        // Gives up the handle, not the table, which is opened again below.
        EXPECT_EQ(TdbTableDelete(h), kTdbrOk);
        // Closing and opening the database makes the comparison see what reached the files, and
        // not what the session still held in memory.
        ASSERT_EQ(TdbSessCloseDb(FSess), kTdbrOk) << dwUtf16ToUtf8(LastError());
        ASSERT_EQ(TdbSessOpenDb(FSess, Path(""), u"", u"", 1024, 0), kTdbrOk);
        const int16_t again = Open(table);
        EXPECT_EQ(rowsOf(again), rows) << "in the files";
        // Copy mode replaces whatever the refused import left, so the table must end with exactly
        // the rows of the file.
        EXPECT_EQ(
            TdbTableImportFromText(again, Path("rows.txt"), tbmCopy, '"', ';', false, api::tcsAnsi,
                                   Map{0, 1, 2, 3}, u"", u"", false, nullptr, problems),
            12)
            << "with room again: " << dwUtf16ToUtf8(LastError());
        EXPECT_EQ(rowsOf(again), fileRows);
        EXPECT_EQ(TdbTableDelete(again), kTdbrOk);
        if (HasFailure() || !injected) break;
        ASSERT_LT(n, 2000) << "the import keeps writing";
      }
}

TEST_F(TableImportExport, TheFiveModesOnAKeyedTable) {
  struct Case {
    api::TTdbBatchMode Mode;
    int32_t Result;
    std::vector<std::u16string> Rows;
  };
  // The table holds a|1 and b|2, the file b;20 and z;5, and rows are matched on the name. Append
  // adds both, so b stands there twice. Update changes b and passes over z, which has no match and
  // is no problem either. The combined mode changes b and adds z. Copy leaves the file's rows
  // alone in the table. Delete removes b although the quantities differ.
  const Case cases[] = {
      {tbmAppend, 2, {u"a|1|", u"b|2|", u"b|20|", u"z|5|"}},
      {tbmUpdate, 1, {u"a|1|", u"b|20|"}},
      {tbmAppendUpdate, 2, {u"a|1|", u"b|20|", u"z|5|"}},
      {tbmCopy, 2, {u"b|20|", u"z|5|"}},
      {tbmDelete, 1, {u"a|1|"}},
  };
  WriteFile("rows.txt", "b;20\r\nz;5\r\n");
  int32_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Mode);
    const std::string name = "keyed" + std::to_string(++n);
    ASSERT_EQ(cursor_test::CreateMotorsTable(Catalog(), Path(name + ".tdbt")), 0);
    const int16_t h = Open(dwUtf8ToUtf16(name));
    Add(h, {u"a", u"1"});
    Add(h, {u"b", u"2"});
    ASSERT_EQ(TdbTableSetIndex(h, u"ByName", false), kTdbrOk);
    int32_t problems = -1;
    EXPECT_EQ(TdbTableImportFromText(h, Path("rows.txt"), c.Mode, '"', ';', false, api::tcsAnsi,
                                     Map{0, 1, 2}, u"", u"", false, nullptr, problems),
              c.Result)
        << dwUtf16ToUtf8(LastError());
    EXPECT_EQ(problems, 0);
    std::vector<std::u16string> rows;
    for (const std::u16string& row : Rows(h, 2))
      rows.push_back(row.substr(0, row.find(u'|', row.find(u'|') + 1) + 1));
    EXPECT_EQ(rows, c.Rows);
  }
}

TEST_F(TableImportExport, KeptIdsAreWrittenAndTheCounterFollows) {
  WriteFile("ids.txt", "7;x;1\r\n3;y;2\r\n");
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep);
    const std::string name = keep ? "kept" : "fresh";
    ASSERT_EQ(cursor_test::CreateMotorsTable(Catalog(), Path(name + ".tdbt")), 0);
    const int16_t h = Open(dwUtf8ToUtf16(name));
    int32_t problems = -1;
    ASSERT_EQ(TdbTableImportFromText(h, Path("ids.txt"), tbmAppend, '"', ';', false, api::tcsAnsi,
                                     Map{1, 2, 3}, u"", u"", keep, nullptr, problems),
              2)
        << dwUtf16ToUtf8(LastError());
    Add(h, {u"z", u"3"});
    std::vector<int32_t> ids;
    for (int32_t r = TdbTableFirst(h); r >= 0; r = TdbTableMoveBy(h, 1))
      ids.push_back(TdbTableGetAutoNo(h));
    // Without an index the rows come in the order they were written. With kept ids the next number
    // follows the highest one, 7, and not the last one read, 3, so row z gets 8. Without the flag
    // the file's ids are ignored even though the map names column 1.
    EXPECT_EQ(ids, (keep ? std::vector<int32_t>{7, 3, 8} : std::vector<int32_t>{1, 2, 3}));
  }
}

TEST_F(TableImportExport, AConditionFiltersTheRowsRead) {
  WriteFile("cond.txt", "a;1\r\nb;7\r\nc;9\r\n");
  const int16_t h = Open(u"motors");
  int32_t problems = -1;
  EXPECT_EQ(TdbTableImportFromText(h, Path("cond.txt"), tbmAppend, '"', ';', false, api::tcsAnsi,
                                   Map{0, 1, 2}, u"Qty > 5", u"", false, nullptr, problems),
            2);
  EXPECT_EQ(Rows(h, 2).size(), 2u);
  EXPECT_EQ(TdbTableImportFromText(h, Path("cond.txt"), tbmAppend, '"', ';', false, api::tcsAnsi,
                                   Map{0, 1, 2}, u"Qty >>> ", u"", false, nullptr, problems),
            -205);
  EXPECT_EQ(Services().LastErrorLine(), u"Erfolgreich importiert: 0, Feld: ");
}

TEST_F(TableImportExport, RefusalsAndTheBreakFlag) {
  WriteFile("two.txt", "a;1\r\nb;2\r\nc;3\r\n");
  int32_t problems = -1;
  EXPECT_EQ(TdbTableImportFromText(77, Path("two.txt"), tbmAppend, '"', ';', false, api::tcsAnsi,
                                   Map{0, 1, 2}, u"", u"", false, nullptr, problems),
            -101);
  EXPECT_EQ(TdbTableExportToXml(77, Path("x.xml"), Map{}, u"", nullptr), -101);

  const int16_t readOnly = Open(u"motors", 0x400);
  // A handle opened without the right to write is refused with -30, not with the -205 of an import
  // that failed on its way.
  EXPECT_EQ(TdbTableImportFromText(readOnly, Path("two.txt"), tbmAppend, '"', ';', false,
                                   api::tcsAnsi, Map{0, 1, 2}, u"", u"", false, nullptr, problems),
            -30);
  EXPECT_EQ(Services().LastErrorCode(), kTdbePermissionDenied);

  ASSERT_EQ(CreateValuesTable(Catalog(), Path("writable.tdbt")), 0);
  const int16_t h = Open(u"writable");
  EXPECT_EQ(TdbTableImportFromText(h, Path("missing.txt"), tbmAppend, '"', ';', false, api::tcsAnsi,
                                   Map{0, 1}, u"", u"", false, nullptr, problems),
            -205);
  EXPECT_EQ(Services().LastErrorCode(), kTdbeCannotOpenFile);
  EXPECT_NE(LastError().find(u"missing.txt"), std::u16string::npos);

  // The break flag stops the import between two rows.
  gBreakSession = &Session();
  // The second progress call now sets the session's break flag and answers 1. The imports above
  // had no call-back, so gProgress is still empty and the calls count from 0. One row is stored by
  // then, and the error line gives that count with its text a.
  gStopAt = 1;
  EXPECT_EQ(TdbTableImportFromText(h, Path("two.txt"), tbmAppend, '"', ';', false, api::tcsAnsi,
                                   Map{0, 1}, u"", u"", false, Progress, problems),
            -205);
  EXPECT_EQ(Services().LastErrorCode(), kTdbeOperationCanceled);
  EXPECT_EQ(Services().LastErrorLine(), u"Erfolgreich importiert: 1, Feld: a");
  EXPECT_EQ(Rows(h).size(), 1u);
  // The import has taken the flag back, so it does not stop the next operation of this session.
  EXPECT_FALSE(Session().CtrlU);
}

TEST_F(TableImportExport, DeletedDBaseRowsAreNotImported) {
  const int16_t source = Open(u"motors");
  for (const char16_t* name : {u"a", u"b", u"c"})
    Add(source, {name, u"1"});
  ASSERT_EQ(TdbTableExportToDBase(source, Path("rows.dbf"), api::tcsAnsi, Map{1, 2, 3, 4, 5, 6},
                                  u"", nullptr),
            3);
  std::string dbf = ReadFile("rows.dbf");
  // A dBase header holds its own length in bytes 8 and 9 and the length of a record in bytes 10
  // and 11, low byte first. Records follow the header without gaps.
  const auto header = static_cast<size_t>(static_cast<uint8_t>(dbf[8]) | (dbf[9] << 8));
  const auto record = static_cast<size_t>(static_cast<uint8_t>(dbf[10]) | (dbf[11] << 8));
  // The first byte of a record is its deletion mark, a blank or an asterisk. Record 2 begins one
  // record length after the header, so this marks row b.
  dbf[header + record] = '*';  // the second row
  WriteFile("rows.dbf", dbf);
  ASSERT_EQ(cursor_test::CreateMotorsTable(Catalog(), Path("target.tdbt")), 0);
  const int16_t target = Open(u"target");
  int32_t problems = -1;
  EXPECT_EQ(TdbTableImportFromDBase(target, Path("rows.dbf"), tbmAppend, api::tcsAnsi,
                                    Map{1, 2, 3, 4, 5, 6}, u"", u"", false, nullptr, problems),
            2);
  EXPECT_EQ(Rows(target, 2), (std::vector<std::u16string>{u"a|1||||", u"c|1||||"}));

  // Cut inside the third record: the rows before it stay, the import fails
  // with a read error of the file.
  WriteFile("cut.dbf", dbf.substr(0, header + 2 * record + 3));
  // The cut file has the whole first record, the deleted second one and three bytes of the third.
  // The first is imported and the second skipped, so the count is 1 and the table grows from two
  // rows to three.
  EXPECT_EQ(TdbTableImportFromDBase(target, Path("cut.dbf"), tbmAppend, api::tcsAnsi,
                                    Map{1, 2, 3, 4, 5, 6}, u"", u"", false, nullptr, problems),
            -205);
  EXPECT_EQ(Services().LastErrorCode(), kTdbeFileReadError);
  EXPECT_EQ(Services().LastErrorLine(), u"Erfolgreich importiert: 1, Feld: ");
  EXPECT_EQ(Rows(target, 2).size(), 3u);
}

}  // namespace
}  // namespace tdb
