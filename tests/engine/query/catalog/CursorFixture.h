// A directory database with one level-6 table of motors for the cursor
// suites, a session of the process's session table on it, and a condition
// factory of the test: "Qty<N", "Qty>N" and "Qty=N" compare the Qty column,
// "Name=X" the name; any other text is refused with engine error 98. A
// full-text index with its dictionary is made on demand.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/TdbDefinitions.h"
#include "engine/core/TdbError.h"
#include "engine/core/TdbServices.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/catalog/TdbAccessor.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "engine/query/catalog/TdbCursor.h"
#include "engine/query/catalog/TdbLocSess.h"
#include "engine/tables/TdbBaseTable.h"
#include "engine/tables/TdbRelation.h"
#include "engine/tables/TdbSession.h"
#include "tests/engine/query/LocalSessionFixture.h"

namespace tdb::cursor_test {

namespace df = datafile_test;

// Columns of the motors table.
inline constexpr int16_t kId = 1, kName = 2, kQty = 3, kNotes = 4, kPhoto = 5, kRemark = 6;

// The motors table at Path: Id (record id, primary key), Name String(20),
// Qty LongInt, Notes Memo, Photo Blob, Remark WideMemo; index "ByName" on
// Name and "ByQty" on Qty.
inline int16_t CreateMotorsTable(TTdbCatalog& Catalog, const std::u16string& Path) {
  df::TSchema schema;
  df::AddRecordId(schema, u"Id", 6);
  df::AddString(schema, u"Name", kTdbColString, 20, u"", true, 6);
  df::Add(schema, u"Qty", df::Type(kTdbColLongInt, true, 6), kTdbColOptNullable);
  df::Add(schema, u"Notes", df::Type(kTdbColMemo, false, 6));
  df::Add(schema, u"Photo", df::Type(kTdbColBlob, true, 6), kTdbColOptNullable);
  df::Add(schema, u"Remark", df::Type(kTdbColWideMemo, false, 6));
  schema.Keys.Add(std::make_unique<TTdbCandidateKeyDef>(u"", u"Id", true));
  TTdbNamedDefs indexes;
  indexes.Add(std::make_unique<TTdbSortDef>(u"ByName", u"Name", false, false));
  indexes.Add(std::make_unique<TTdbSortDef>(u"ByQty", u"Qty", false, false));
  const TTdbNamedDefs none;
  return Catalog.CreateTable(Path, u"", temNone, u"", 6, 100, schema.Columns, schema.Keys, none,
                             none, indexes);
}

// The dictionary "words" at DictionaryPath, beside the motors (a wide
// keyword with an index on it), and the motors' full-text index "Text" over
// Fields (column names joined by ",") with the separators " -". The result
// of the index's creation.
inline int16_t CreateFullTextIndex(TTdbCatalog& Catalog, TTdbRelation& Motors,
                                   const std::u16string& DictionaryPath,
                                   std::u16string_view Fields = u"Name") {
  df::TSchema schema;
  df::AddString(schema, u"Word", kTdbColWideString, 30, u"", false, 6);
  TTdbNamedDefs indexes;
  indexes.Add(std::make_unique<TTdbSortDef>(u"ByWord", u"Word", false, false));
  const TTdbNamedDefs none;
  const int16_t made = Catalog.CreateTable(DictionaryPath, u"", temNone, u"", 6, 100,
                                           schema.Columns, none, none, none, indexes);
  if (made != 0) return made;
  auto* table = dynamic_cast<TTdbBaseTable*>(&Motors);
  if (table == nullptr) return -17;
  // Under the session's work lock, as a routine makes it: the catalog's
  // unlock thread flushes the session's idle tables, this one among them.
  const std::lock_guard work(Catalog.Services().WorkLock());
  return table->CreateFullTextIndex(u"Text", Fields, u"words", u" -", {});
}

class TestCondition : public TTdbCondition {
 public:
  using TAccept = std::function<bool(std::span<const uint8_t>)>;
  TestCondition(std::u16string Source, TAccept Accept, int32_t& Evaluations,
                TTdbPrepareOptions& Options)
      : TTdbCondition(std::move(Source)),
        FAccept(std::move(Accept)),
        FEvaluations(Evaluations),
        FOptions(Options) {}
  TTdbExpressionSyntax Syntax() const override { return tesZidarAZE; }
  std::unique_ptr<TTdbCondition> Clone() const override {
    return std::make_unique<TestCondition>(FSource, FAccept, FEvaluations, FOptions);
  }
  void Prepare(const TTdbRltnIdxSet&, TTdbRltnIdx, TTdbPrepareOptions Options) override {
    FOptions = Options;
  }
  void Unprepare() override {}
  bool Evaluate(TTdbRltnIdxSet&) override { return true; }
  bool Evaluate(TTdbRltnIdx, std::span<const uint8_t> RecBuffer) override {
    ++FEvaluations;
    return FAccept(RecBuffer);
  }
  TTdbIndexNo FindBestIndexAndBounds(TTdbRltnIdx, std::span<uint8_t>, std::span<uint8_t>) override {
    return -1;
  }

 private:
  TAccept FAccept;
  int32_t& FEvaluations;
  TTdbPrepareOptions& FOptions;
};

// The motors table holds the rows of Build; index "ByName" on Name,
// "ByQty" on Qty, the primary key on Id.
class CursorFixture : public session_test::LocalSessionFixture {
 protected:
  void SetUp() override {
    LocalSessionFixture::SetUp();
    if (HasFatalFailure()) return;
    OpenTestDirectory();
    if (HasFatalFailure()) return;
    FSession->Services().OnCreateCondition =
        [this](TTdbExpressionSyntax, std::u16string_view Source) -> std::unique_ptr<TTdbCondition> {
      return MakeCondition(Source);
    };
    ASSERT_EQ(CreateMotors(), 0) << dwUtf16ToUtf8(FSession->Services().LastErrorMsg());
    FRltnIdx = FSession->AddTable(Path("motors.tdbt"), u"", 15, false);
    ASSERT_GE(FRltnIdx, 1);
  }
  void TearDown() override {
    FCursors.clear();
    FFill.reset();
    LocalSessionFixture::TearDown();
  }

  int16_t CreateMotors() { return CreateMotorsTable(FSession->Catalog(), Path("motors.tdbt")); }

  TTdbRelation& Relation() { return *FSession->Catalog().GetRelation(FRltnIdx); }

  // Appends one motor; its record number.
  int32_t Add(std::u16string_view Name, int32_t Qty) {
    if (!FFill) FFill = std::make_unique<TTdbAccessor>(Relation(), u"fill");
    EXPECT_EQ(FFill->Append(), 0);
    SetRow(FFill->RecordPtr(), Name, Qty);
    EXPECT_EQ(FFill->Post(), 0);
    return FFill->RecordNo();
  }
  // Rows named "a".. with the given quantities.
  void Build(const std::vector<int32_t>& Quantities) {
    char16_t name = u'a';
    for (int32_t qty : Quantities)
      Add(std::u16string(1, name++), qty);
  }
  // The full-text index "Text" over Name and motors named by a letter and
  // their words, Qty 1 to 5; Walk and Marks show the letters.
  void BuildWords() {
    Initials = true;
    ASSERT_EQ(CreateFullTextIndex(FSession->Catalog(), Relation(), Path("words.tdbt")), 0)
        << dwUtf16ToUtf8(Services().LastErrorMsg());
    for (const char16_t* name : {u"a red pump", u"b blue fan", u"c red-fan", u"d pump", u"e motor"})
      Add(name, static_cast<int32_t>(name[0] - u'a' + 1));
  }
  void SetRow(std::span<uint8_t> Record, std::u16string_view Name, int32_t Qty) {
    const std::u16string text(Name);
    ASSERT_EQ(Relation().SetAsStringW(Record, kName, false, text.c_str()), 0);
    Relation().SetInt32(Record, kQty, Qty, false);
  }
  std::u16string NameOf(std::span<const uint8_t> Record) {
    std::u16string text;
    Relation().GetAsStringW(Record, kName, text);
    return text;
  }
  int32_t QtyOf(std::span<const uint8_t> Record) {
    int32_t qty = 0;
    Relation().GetInt32(Record, kQty, qty);
    return qty;
  }

  // A cursor that the fixture frees before the session.
  TTdbCursor& Open(int16_t Handle = 1) {
    FCursors.push_back(std::make_unique<TTdbCursor>(Handle, *FSession, FRltnIdx, u"test"));
    FCursors.back()->Open();
    return *FCursors.back();
  }
  // The names of the records the cursor walks from First (their first
  // letters with Initials).
  std::u16string Walk(TTdbCursor& Cursor) {
    std::u16string names;
    for (int16_t r = Cursor.First(); r >= 0; r = Cursor.Next())
      names += Label(Cursor.GetRecordPtr());
    return names;
  }
  std::u16string Label(std::span<const uint8_t> Record) {
    const std::u16string name = NameOf(Record);
    return Initials ? name.substr(0, 1) : name;
  }
  std::u16string Marks(TTdbCursor& Cursor) {
    std::vector<int32_t> marks(static_cast<size_t>(Cursor.CountMarks()));
    Cursor.GetMarks(marks);
    std::u16string names;
    std::vector<uint8_t> record(static_cast<size_t>(Relation().RecordSize()));
    for (int32_t no : marks) {
      EXPECT_EQ(Relation().ReadRecord(no, record), 0);
      names += Label(record);
    }
    return names;
  }

  std::unique_ptr<TTdbCondition> MakeCondition(std::u16string_view Source) {
    TestCondition::TAccept accept;
    if (Source.size() > 4 && Source.substr(0, 3) == u"Qty") {
      const char16_t op = Source[3];
      const int32_t n = std::stoi(dwUtf16ToUtf8(Source.substr(4)));
      accept = [this, op, n](std::span<const uint8_t> Record) {
        if (FailEvaluation) TdbRaise(55);
        const int32_t qty = QtyOf(Record);
        return op == u'<' ? qty < n : op == u'>' ? qty > n : qty == n;
      };
    } else if (Source.size() > 5 && Source.substr(0, 5) == u"Name=") {
      const std::u16string want(Source.substr(5));
      accept = [this, want](std::span<const uint8_t> Record) { return NameOf(Record) == want; };
    } else {
      TdbRaise(98, Source);
    }
    return std::make_unique<TestCondition>(std::u16string(Source), accept, Evaluations,
                                           PreparedOptions);
  }

  TTdbRltnIdx FRltnIdx = 0;
  int32_t Evaluations = 0;
  TTdbPrepareOptions PreparedOptions = 0;
  bool FailEvaluation = false;
  // Walk and Marks name each record by the first letter of its name.
  bool Initials = false;
  std::unique_ptr<TTdbAccessor> FFill;
  std::vector<std::unique_ptr<TTdbCursor>> FCursors;
};

}  // namespace tdb::cursor_test
