// Procedures, expressions and conditions run through the procedural
// interface, and report jobs printed through the print adapter onto a fake
// printer whose glyphs are 10 units wide and high.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/access/TdbEngJobs.h"
#include "engine/access/TdbEngSess.h"
#include "engine/access/TdbEngTable.h"
#include "engine/core/TdbData.h"
#include "engine/core/dwExceptions.h"
#include "engine/core/dwMemory.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/catalog/TdbCursor.h"
#include "engine/query/catalog/TdbLocSess.h"
#include "engine/query/tpl/TplCompiler.h"
#include "engine/query/tpl/TplInterpreter.h"
#include "tests/engine/access/InterfaceFixture.h"
#include "tests/engine/access/TableFixture.h"
#include "tests/engine/query/catalog/CursorFixture.h"

namespace tdb {
namespace {

// Records what a job prints, in the adapter's terms.
struct FakePrinter {
  // Holds one entry per recorded call-back, in the order the adapter made the calls, so a test can
  // compare a whole job with one list. Text appears as "X,Y text"; a page's end carries the page
  // number.
  std::vector<std::string> Calls;

  // The call-backs capture this, so the printer must stay alive for as long as the adapter may
  // call them. The adapter of TdbPrintAdapter() is shared by the process, which is why TearDown
  // empties it after each test.
  void Install(TPrintAdapter& A) {
    A.SetPrintCtlProcs(
        [this] {
          Calls.push_back("begin printing");
          return int16_t{0};
        },
        [this] {
          Calls.push_back("begin page");
          return int16_t{0};
        },
        [this](int16_t Page) {
          Calls.push_back("end page " + std::to_string(Page));
          return int16_t{0};
        },
        [this] { Calls.push_back("end printing"); });
    A.SetPrintProcs(
        nullptr,
        [](int32_t& W, int32_t& H) {
          // At ten units a glyph, this page takes ten characters across and five lines down. These
          // two numbers decide every break in the expected list of the job test.
          W = 100;
          H = 50;
        },
        [this](int32_t X, int32_t Y, const char16_t* S) {
          Calls.push_back(std::to_string(X) + "," + std::to_string(Y) + " " + dwUtf16ToUtf8(S));
        },
        nullptr,
        [](const char16_t*, int32_t Count, int32_t& W, int32_t& H) {
          // The width follows from Count alone, and the text is not looked at. "w01 w02" has 7
          // characters and measures 70, which fits in 100; a third word would make 11 characters
          // and 110, so a line takes two words.
          W = 10 * Count;
          H = 10;
        },
        nullptr, nullptr, nullptr);
  }
};

// Gives each test a local session with an open database, a still empty motors table and one cursor
// on it. Programs are compiled into the session, and tokens are made against the cursor.
class ApiJobs : public session_test::InterfaceFixture {
 protected:
  // The order matters: the catalog that creates the table belongs to the session, the table must
  // exist before it can be opened, and the cursor is made on the relation handle that opening
  // gives. Handles are positive, so the checks for more than zero catch error values.
  void SetUp() override {
    InterfaceFixture::SetUp();
    FSess = NewSession();
    ASSERT_EQ(TdbSessOpenDb(FSess, Path(""), u"", u"", 1024, 0), kTdbrOk);
    ASSERT_EQ(cursor_test::CreateMotorsTable(Session().Catalog(), Path("motors.tdbt")), 0);
    const int16_t rltn = TdbSessOpenTable(FSess, u"motors", u"", 15, false, false).Value();
    ASSERT_GT(rltn, 0);
    FTable = TdbTableCreate(rltn, u"t").Value();
    ASSERT_GT(FTable, 0);
  }
  void TearDown() override {
    // The shared adapter may still hold call-backs that point to a FakePrinter local to the test
    // body, which is gone by now. They are cleared before the next test can reach them.
    TdbPrintAdapter().SetPrintCtlProcs(nullptr, nullptr, nullptr, nullptr);
    TdbPrintAdapter().SetPrintProcs(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr);
    InterfaceFixture::TearDown();
  }

  TTdbLocalSession& Session() { return *GetLocalSessionOf(FSess); }
  // Compiles the units as one program, in the order given. That order fixes the module numbers
  // Global relies on.
  void Compile(std::vector<std::pair<std::u16string, std::u16string>> Units) {
    TTplUnitList list;
    for (auto& [path, source] : Units)
      list.push_back({path, u"", u"", source, false});
    Session().CompileProgram(list, u"", u"");
  }
  // Variable Index of the second module.
  int64_t Global(int32_t Index) {
    // Modules count from zero, so this is the second unit given to Compile. A test that uses
    // Global must therefore compile at least two units and declare its variables in the second.
    TTplVariable* v = Session().TplProgram().GetModule(1)->GetVariable(Index);
    return v->DataType()->GetInteger(*v->DataValuePtr());
  }
  int16_t LastError() {
    int16_t code = 0;
    std::vector<char16_t> text(200);
    EXPECT_EQ(TdbSessGetLastError(FSess, code, text, 199), kTdbrOk);
    return code;
  }
  // Tokenizes Source against the cursor FTable, so column names in it mean motors columns. Type
  // receives the type of the result, which the caller needs to evaluate the tokens and to read the
  // value back. The failure check is an EXPECT because ASSERT cannot be used in a function that
  // returns a value.
  std::vector<uint8_t> Tokens(std::u16string_view Source, int16_t& Type) {
    std::vector<uint8_t> tokens(512);
    const int16_t handles[] = {FTable};
    Type = TdbSessTokenize(FSess, 0, handles, tokens, Source, 512).Value();
    EXPECT_GT(Type, 0);
    return tokens;
  }
  std::vector<uint8_t> Selection(std::u16string_view Source) {
    std::vector<uint8_t> tokens(512);
    const int16_t handles[] = {FTable};
    EXPECT_EQ(TdbSessTokenizeSelection(FSess, handles, 0, tokens, Source, 512), kTdbrOk);
    return tokens;
  }
  // The values have to be set between the append and its confirmation, while the cursor's record
  // buffer holds the new row. Name goes through the cursor by column name, Qty straight into the
  // buffer by column number.
  void AddMotor(std::u16string_view Name, int32_t Qty) {
    ASSERT_EQ(TdbTableAppend(FTable), kTdbrOk);
    TTdbCursor& cursor = *TdbGetCursor(FTable);
    ASSERT_EQ(cursor.SetFieldAsStringW({}, u"Name", Name), 0);
    cursor.Relation().SetInt32(cursor.GetRecordPtr(), cursor_test::kQty, Qty, false);
    ASSERT_EQ(TdbTableAppendConfirm(FTable), kTdbrOk);
  }

  int16_t FSess = 0;
  int16_t FTable = 0;
};

// Sixteen words at two a line make eight body lines. Page 1 has no header and takes four, page 2
// takes three under its header, and page 3 gets the last one. The footer arrives in two pieces:
// "F" at 0 and the page number at 10, right after that one glyph.
TEST_F(ApiJobs, JobOverThreePagesThroughTheAdapter) {
  Compile({{u"report.job",
            u".prologue\n"
            u"w01 w02 w03 w04 w05 w06 w07 w08 w09 w10 w11 w12 w13 w14 w15 w16\n"
            u".header\n"
            u"H\n"
            u".footer\n"
            u"F$(Seite)\n"}});
  FakePrinter printer;
  printer.Install(TdbPrintAdapter());
  TdbPrintAdapter().PrintJob(Session().Interpreter(), u"report", Session().TplProgram(),
                             Session().Context());
  // The footer is one line, so the body ends at 40; no header on page 1.
  const std::vector<std::string> golden = {
      "begin printing", "begin page",   "0,0 w01 w02",  "0,10 w03 w04", "0,20 w05 w06",
      "0,30 w07 w08",   "0,40 F",       "10,40 1",      "end page 1",   "begin page",
      "0,0 H",          "0,10 w09 w10", "0,20 w11 w12", "0,30 w13 w14", "0,40 F",
      "10,40 2",        "end page 2",   "begin page",   "0,0 H",        "0,10 w15 w16",
      "0,40 F",         "10,40 3",      "end page 3",   "end printing"};
  EXPECT_EQ(printer.Calls, golden);
}

TEST_F(ApiJobs, PrintJobNamesAJobOfTheProgram) {
  Compile({{u"m.tpl", u"procedure P endproc\n"}, {u"r.job", u".prologue\nx\n"}});
  // Turns the outcome into text: the message of the exception, or an empty string when the job ran
  // without one.
  auto message = [&](std::u16string_view Name) {
    try {
      Session().Interpreter().PrintJob(Name, &Session().TplProgram(), Session().Context());
    } catch (const Exception& e) {
      return dwUtf16ToUtf8(e.Message());
    }
    return std::string();
  };
  EXPECT_EQ(message(u"none"), "Job not found");
  EXPECT_EQ(message(u"m"), "Not a job");
  // The unit is r.job, so job names are found without regard to case.
  EXPECT_EQ(message(u"R"), "");
}

// The variable done counts completed runs, so each check of Global(0) tells whether the procedure
// body was executed and not only what the call answered.
TEST_F(ApiJobs, RunProcedureAnswersTheDebugState) {
  Compile({{u"a.tpl", u"procedure Other endproc\n"},
           {u"m.tpl",
            u"vardef done: integer;\n"
            u"procedure P\n  done := done + 1;\nendproc\n"}});
  const int16_t handles[] = {FTable};
  // Without table handles the call is refused before the procedure starts, so the counter stays at
  // 0. The next call passes the handle and also shows that a blank after the comma in the module
  // list does no harm.
  EXPECT_EQ(TdbSessRunProcedure(FSess, 0, {}, u"a,m", u"P", 1), kTdbrInvalidTable);
  EXPECT_EQ(Global(0), 0);
  EXPECT_EQ(TdbSessRunProcedure(FSess, 0, handles, u"a, m", u"P", 1), TTdbResult(0));
  EXPECT_EQ(Global(0), 1);
  EXPECT_EQ(Session().Context()->ActiveObject(), nullptr);
  EXPECT_EQ(TdbSessRunProcedure(FSess, 0, handles, u"m", u"p", 0), TTdbResult(0));
  EXPECT_EQ(Global(0), 2);
  // Tracing stops at the first statement, before it ran.
  EXPECT_EQ(TdbSessRunProcedure(FSess, 7, handles, u"m", u"P", 2), TTdbResult(1));
  EXPECT_EQ(Global(0), 2);
  // Module a exists but has only the procedure Other. A missing procedure and a missing module
  // give the same answer.
  EXPECT_EQ(TdbSessRunProcedure(FSess, 0, handles, u"a", u"P", 1), kTdbrUnexpected);
  EXPECT_EQ(TdbSessRunProcedure(FSess, 0, handles, u"nowhere", u"P", 1), kTdbrUnexpected);
  EXPECT_EQ(TdbSessRunProcedure(0, 0, handles, u"m", u"P", 1), kTdbrInvalidSession);
  ASSERT_EQ(TdbSessCloseDb(FSess), kTdbrOk);
  // The session handle itself still exists here; a session whose database is closed is answered
  // like an unknown one.
  EXPECT_EQ(TdbSessRunProcedure(FSess, 0, handles, u"m", u"P", 1), kTdbrInvalidSession);
}

TEST_F(ApiJobs, EvaluateExpressionStoresTheValueInItsStorageForm) {
  int16_t type = 0;
  const std::vector<uint8_t> number = Tokens(u"6 * 7", type);
  std::vector<uint8_t> buffer(64, 0xEE);
  EXPECT_EQ(TdbSessEvaluateExpression(FSess, 0, {}, kTdbColInt64, number, buffer, 64),
            TTdbResult(kTdbColInt64));
  const TTdbDataType* int64 = TTdbDataType::GetVuzezIVDataType(kTdbColInt64);
  // The reference is pointed at the result buffer, so the type object reads the value where the
  // call stored it. The same reference is set again for each further type.
  TTdbDataValue ref;
  TTdbDataType::InitValue(ref);
  int64->SetReference(ref, buffer.data());
  EXPECT_EQ(int64->GetInteger(ref), 42);

  // Converted to the type asked for.
  ASSERT_EQ(TdbSessEvaluateExpression(FSess, 0, {}, kTdbColFloat, number, buffer, 64),
            TTdbResult(kTdbColFloat));
  const TTdbDataType* real = TTdbDataType::GetVuzezIVDataType(kTdbColFloat);
  real->SetReference(ref, buffer.data());
  EXPECT_EQ(real->GetDouble(ref), 42.0);
  const std::vector<uint8_t> word = Tokens(u"'ab' + 'c'", type);
  ASSERT_EQ(TdbSessEvaluateExpression(FSess, 0, {}, type, word, buffer, 64), TTdbResult(type));
  const TTdbDataType* wide = TTdbDataType::GetVuzezIVDataType(type);
  wide->SetReference(ref, buffer.data());
  std::u16string text;
  wide->GetWideString(ref, text);
  EXPECT_EQ(text, u"abc");

  // A value that does not fit writes nothing.
  const std::vector<uint8_t> longText = Tokens(u"'a fairly long text for a small buffer'", type);
  // The text has 37 characters and cannot fit in 16 bytes. The 0xEE filling makes a partial write
  // visible.
  std::vector<uint8_t> small(16, 0xEE);
  EXPECT_EQ(TdbSessEvaluateExpression(FSess, 0, {}, type, longText, small, 16),
            kTdbrBufferTooSmall);
  EXPECT_EQ(small, std::vector<uint8_t>(16, 0xEE));

  // The division by zero passes the tokenizer and fails only on evaluation, so the reason has to
  // be read from the session's last error.
  const std::vector<uint8_t> failing = Tokens(u"1 / 0", type);
  EXPECT_EQ(TdbSessEvaluateExpression(FSess, 0, {}, type, failing, buffer, 64),
            kTdbrInvalidExpression);
  EXPECT_EQ(LastError(), -178);

  std::vector<uint8_t> damaged = number;
  // Overwrites the first four bytes of a good token stream with 100000, far more than the 512
  // bytes handed in. The call has to refuse such tokens.
  TdwMemory::WriteInt32(damaged.data(), 0, 100000);
  EXPECT_EQ(TdbSessEvaluateExpression(FSess, 0, {}, type, damaged, buffer, 64),
            kTdbrBufferTooSmall);
  ASSERT_EQ(TdbSessCloseDb(FSess), kTdbrOk);
  EXPECT_EQ(TdbSessEvaluateExpression(FSess, 0, {}, type, number, buffer, 64), kTdbrInvalidSession);
}

TEST_F(ApiJobs, EvaluateExpressionReadsColumnsFromTheCursorsRows) {
  AddMotor(u"pump", 5);
  AddMotor(u"fan", 20);
  int16_t type = 0;
  // Tokenized once and evaluated for each row: the cursor's position at the time of the call
  // supplies Qty. Record 1 gives 5 * 2 = 10 and record 2 gives 20 * 2 = 40.
  const std::vector<uint8_t> doubled = Tokens(u"Qty * 2", type);
  const int16_t handles[] = {FTable};
  std::vector<uint8_t> buffer(64);
  const TTdbDataType* result = TTdbDataType::GetVuzezIVDataType(type);
  TTdbDataValue ref;
  TTdbDataType::InitValue(ref);
  // Set once for all rows, which works only because the buffer is not resized afterwards.
  result->SetReference(ref, buffer.data());
  for (const auto& [recNo, expected] : {std::pair{1, 10}, std::pair{2, 40}}) {
    ASSERT_EQ(TdbTableSetRecNo(FTable, recNo), recNo);
    ASSERT_EQ(TdbSessEvaluateExpression(FSess, 0, handles, type, doubled, buffer, 64),
              TTdbResult(type));
    EXPECT_EQ(result->GetInteger(ref), expected);
  }
  const int16_t stranger[] = {int16_t(FTable + 40)};
  EXPECT_EQ(TdbSessEvaluateExpression(FSess, 0, stranger, type, doubled, buffer, 64),
            kTdbrInvalidTable);
}

// The answer is 0 when the row meets the condition and 1 when it does not, the reverse of a truth
// value. With "Qty < 10", pump (5) gives 0 and fan (20) gives 1. An empty condition accepts the
// row.
TEST_F(ApiJobs, EvaluateSelectionJudgesTheCurrentRow) {
  AddMotor(u"pump", 5);
  AddMotor(u"fan", 20);
  const int16_t handles[] = {FTable};
  const std::vector<uint8_t> small = Selection(u"Qty < 10");
  ASSERT_GE(TdbTableFirst(FTable), 0);
  EXPECT_EQ(TdbSessEvaluateSelection(FSess, 0, handles, small), TTdbResult(0));
  ASSERT_GE(TdbTableMoveBy(FTable, 1), 0);
  EXPECT_EQ(TdbSessEvaluateSelection(FSess, 0, handles, small), TTdbResult(1));
  EXPECT_EQ(TdbSessEvaluateSelection(FSess, 0, handles, Selection(u"")), TTdbResult(0));
  const int16_t stranger[] = {int16_t(FTable + 40)};
  EXPECT_EQ(TdbSessEvaluateSelection(FSess, 0, stranger, small), kTdbrInvalidTable);
  EXPECT_EQ(TdbSessEvaluateSelection(0, 0, handles, small), kTdbrInvalidSession);
}

TEST_F(ApiJobs, EntryPointsWithoutEffectAndTheAdapterFields) {
  // These three calls have nothing to check afterwards; the test only shows that they return for
  // arbitrary arguments.
  TdbSessLoadProgram(FSess, u"anything");
  TdbSessLoadModule(FSess, u"StoredProcs");
  TdbSessSetContextClass(FSess, 3);
  // A separate adapter, so the shared one stays untouched. Each call-back computes a value from
  // its arguments, which proves that it landed in the right field; one passed as null leaves its
  // field empty.
  TPrintAdapter adapter;
  int calls = 0;
  adapter.SetPrintCtlProcs([&] { return int16_t(++calls); }, nullptr, nullptr, nullptr);
  adapter.SetPrintProcs(
      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
      [&](int16_t X, int16_t Y) { return int16_t(X + Y); },
      [&](const void*, int32_t Length, api::TTdbBlobFormat, int16_t, int16_t, int16_t, int16_t) {
        return int16_t(Length);
      });
  EXPECT_EQ(adapter.FBeginPrintingProc(), 1);
  EXPECT_EQ(adapter.FLineToProc(2, 3), 5);
  EXPECT_EQ(adapter.FDrawPictureProc(nullptr, 9, api::TTdbBlobFormat{}, 0, 0, 0, 0), 9);
  EXPECT_FALSE(adapter.FMoveToProc);
  EXPECT_EQ(&TdbPrintAdapter(), &TdbPrintAdapter());
}

class ApiJobsDataSet : public components::test::TableFixture {};

// The table component answers true for a row that meets the condition, unlike the 0 of
// TdbSessEvaluateSelection. The rows hold 5.5 and 30, so each condition changes its answer when
// the table moves on. A malformed condition throws, and the message quotes its text.
TEST_F(ApiJobsDataSet, IsConditionValidForTheActiveRow) {
  RegisterDatabase({{u"A1", u"Ganz", 5.5}, {u"B2", u"Tungsram", 30}});
  components::TTdbTable& table = NewTable();
  table.Open();
  table.First();
  EXPECT_TRUE(table.IsConditionValid(u"Teljesitmeny < 10"));
  EXPECT_FALSE(table.IsConditionValid(u"Gyarto = 'Tungsram'"));
  table.Next();
  EXPECT_FALSE(table.IsConditionValid(u"Teljesitmeny < 10"));
  EXPECT_TRUE(table.IsConditionValid(u"Gyarto = 'Tungsram'"));
  const std::string message =
      components::test::MessageOf([&] { table.IsConditionValid(u"Teljesitmeny <"); });
  EXPECT_NE(message.find("Evaluating condition 'Teljesitmeny <'"), std::string::npos) << message;
}

}  // namespace
}  // namespace tdb
