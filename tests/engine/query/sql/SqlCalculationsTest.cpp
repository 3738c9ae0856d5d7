#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/TdbError.h"
#include "engine/core/dwExceptions.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/tpl/TplBase.h"
#include "engine/query/tpl/TplDatabase.h"
#include "tests/engine/core/TestUtil.h"
#include "tests/engine/query/sql/ExprTreeFixture.h"

namespace tdb_test {
namespace {

class SqlCalculations : public ExprTreeFixture {
 protected:
  // A record of the table with the column texts (nullptr: null).
  std::vector<uint8_t> Record(std::vector<const char16_t*> Values) {
    std::vector<uint8_t> record(static_cast<size_t>(Table->RecordSize()), 0);
    for (size_t i = 0; i < Values.size(); ++i)
      EXPECT_EQ(Table->SetAsStringW(record, static_cast<int16_t>(i + 1), !Values[i], Values[i]), 0);
    return record;
  }
  // The value computed for the record, as text.
  std::string Computed(TTdbCalculation& Calculation, const std::vector<uint8_t>& Record) {
    TTdbDataValue value;
    Calculation.Calculate(RltnIdx, Record, value);
    const TTdbDataType* type = Calculation.ResultType();
    std::u16string text = u"NULL";
    if (!type->IsNull(value)) type->ConvertToString(value, text);
    type->DoneValue(value);
    return dwUtf16ToUtf8(text);
  }

  TTplDbEnvironment Environment{nullptr, &Catalog};
};

TEST_F(SqlCalculations, SourcesComputeInTheirTypeOrFailAsTheParserSays) {
  struct Case {
    const char16_t* Source;
    int16_t Code;  // of Prepare
    int16_t Type;  // column type of the result
    const char* Value;
  } cases[] = {
      {u"Qty * 2 + 1", 0, kTdbColInt64, "15"},
      {u"Name", 0, kTdbColString, "Kovács"},
      {u"Price", 0, kTdbColFloat, "NULL"},
      // Fails after the text is copied: nothing is left to release.
      {u"-'x'", 0, kTdbColString, nullptr},
      {u"Qty *", 56, 0, ""},
      {u"Qty 2", 56, 0, ""},  // the whole text, not its first expression
      {u":p + 1", 50, 0, ""},
      {u"Nope + 1", 50, 0, ""},
  };
  const std::vector<uint8_t> record = Record({u"Kovács", u"7"});
  for (const auto& c : cases) {
    SCOPED_TRACE(dwUtf16ToUtf8(c.Source));
    TTdbSqlCalculation calc(c.Source, &Environment, &Context);
    EXPECT_EQ(calc.Kind(), tesZidarAZE);
    EXPECT_EQ(ErrorCodeOf([&] { calc.Prepare(RltnIdx, 0); }), c.Code);
    if (c.Code != 0) {
      EXPECT_EQ(ErrorCodeOf([&] { Computed(calc, record); }), kTdbeNonCritical);
      continue;
    }
    EXPECT_EQ(calc.ResultType()->ColumnType(), c.Type);
    EXPECT_TRUE(TdbRltnIdxInSet(calc.UsedRelations(), RltnIdx));
    if (c.Value == nullptr) {
      TTdbDataValue value;
      EXPECT_THROW(calc.Calculate(RltnIdx, record, value), Exception);
      EXPECT_TRUE(TTdbDataType::IsEmpty(value));
      continue;
    }
    EXPECT_EQ(Computed(calc, record), c.Value);
  }
}

TEST_F(SqlCalculations, ParametersComeFromTheVariableList) {
  TTdbSqlCalculation calc(u"Qty + :step", &Environment, &Context);
  Environment.SetAvailableRltnIdxs(Catalog.LegalFiles());
  EXPECT_EQ(ErrorCodeOf([&] { calc.Prepare(0, nullptr); }), kTdbeUnknownIdentifier);
  const TTdbDataType* type = TTdbDataType::GetDataType(kTdbColLongInt, false, 6);
  TTdbSqlVariable* step = Variables.AddVariable(std::make_unique<TTdbSqlVariable>(u"step", type));
  calc.Prepare(nullptr, 0, &Variables);
  TTdbDataValue three;
  type->SetInteger(three, 3);
  step->SetValue(three, type);
  EXPECT_EQ(Computed(calc, Record({u"a", u"4"})), "7");
}

TEST_F(SqlCalculations, AForcedResultTypeConvertsTheValue) {
  TTdbSqlCalculation calc(u"Qty * 10", &Environment, &Context);
  calc.Prepare(RltnIdx, 0);
  calc.ForceResultType(TTdbDataType::GetStringType(kTdbColString, true, 20, u"", 6));
  EXPECT_EQ(Computed(calc, Record({u"a", u"12"})), "120");
}

// A computed column is computed against the record handed in, even when
// the accessor stands on another record; the accessor's record is back
// afterwards, also after a failure.
TEST_F(SqlCalculations, ForeignRecordsLeaveTheAccessorAsItWas) {
  Row({u"Saját", u"1"});
  const std::vector<uint8_t> own(Accessor().RecordPtr().begin(), Accessor().RecordPtr().end());
  TTdbSqlCalculation calc(u"100 / Qty", &Environment, &Context);
  calc.Prepare(RltnIdx, 0);
  EXPECT_EQ(Computed(calc, Record({u"Más", u"4"})), "25");
  EXPECT_EQ(Computed(calc, own), "100");
  // The accessor's own buffer, as a new record is computed in place.
  TTdbDataValue inPlace;
  calc.Calculate(RltnIdx, Accessor().RecordPtr(), inPlace);
  std::u16string text;
  calc.ResultType()->ConvertToString(inPlace, text);
  calc.ResultType()->DoneValue(inPlace);
  EXPECT_EQ(text, u"100");
  EXPECT_NE(ErrorCodeOf([&] { Computed(calc, Record({u"Nulla", u"0"})); }), 0);
  EXPECT_TRUE(std::equal(own.begin(), own.end(), Accessor().RecordPtr().begin()));
  const std::vector<uint8_t> shorter(own.begin(), own.end() - 1);
  EXPECT_EQ(ErrorCodeOf([&] { Computed(calc, shorter); }), kTdbeNonCritical);
}

// Without the context's accessor of the relation (a computed column read
// with its table) an accessor of its own lives only for each call, so the
// relation is never held in use by it.
TEST_F(SqlCalculations, RelationWithoutContextAccessor) {
  TTplContext bare(nullptr, nullptr);
  TTdbSqlCalculation calc(u"Qty * Qty", &Environment, &bare);
  const int32_t listeners = Table->GetCountAccessors();
  calc.Prepare(RltnIdx, 0);
  EXPECT_EQ(calc.ResultType()->ColumnType(), kTdbColInt64);
  EXPECT_EQ(Table->GetCountAccessors(), listeners);
  EXPECT_EQ(Computed(calc, Record({u"a", u"9"})), "81");
  EXPECT_EQ(Computed(calc, Record({u"a", u"-3"})), "9");
  EXPECT_EQ(Table->GetCountAccessors(), listeners);
  EXPECT_EQ(bare.AccessorSet(), nullptr);
  // Bound to no accessor between calls: computing without a record has
  // nothing to read.
  TTdbDataValue value;
  EXPECT_EQ(ErrorCodeOf([&] { calc.Calculate(value); }), kTdbeNonCritical);
}

TEST_F(SqlCalculations, CopiesAreUnpreparedAndCompareBySource) {
  TTdbSqlCalculation calc(u"Qty + 1", &Environment, &Context);
  calc.Prepare(RltnIdx, 0);
  auto copy = calc.Clone();
  EXPECT_EQ(copy->ResultType(), nullptr);
  EXPECT_TRUE(copy->IsSame(calc));
  TTdbSqlCalculation other(u"Qty + 2", &Environment, &Context);
  EXPECT_FALSE(other.IsSame(calc));
  copy->Prepare(RltnIdx, 0);
  EXPECT_EQ(Computed(*copy, Record({u"a", u"1"})), "2");
  // Unprepared, it still computes a record handed in (tables prepare a
  // calculated key once to learn its type), but nothing without one.
  calc.Unprepare();
  TTdbDataValue value;
  EXPECT_EQ(ErrorCodeOf([&] { calc.Calculate(value); }), kTdbeNonCritical);
  EXPECT_EQ(Computed(calc, Record({u"a", u"5"})), "6");
}

}  // namespace
}  // namespace tdb_test
