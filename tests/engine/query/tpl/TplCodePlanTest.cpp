// Conditions and calculations compiled into typed steps must answer
// exactly as the interpreter running their p-code: every one of the tables
// below is run both ways on every row of a table of mixed column types
// (nulls, boundary numbers, texts differing by case and accents), and the
// answers, or the errors raised, must agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/core/TdbError.h"
#include "engine/core/dwExceptions.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/catalog/TdbAccessor.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "engine/query/tpl/TplBase.h"
#include "engine/query/tpl/TplCodePlan.h"
#include "engine/query/tpl/TplCompiler.h"
#include "engine/query/tpl/TplDatabase.h"
#include "engine/query/tpl/TplInterpreter.h"
#include "engine/tables/TdbRelation.h"
#include "tests/engine/query/sql/PlanFixture.h"

namespace tdb {
namespace {

namespace df = datafile_test;

// The columns of the mixed table that its rows fill, Name to Price.
constexpr int16_t kFirstFilled = 2, kLastFilled = 8;

// Name, Hun, Wide, Qty, Small, Flag, Price of the rows the tables hold.
const std::vector<std::vector<const char16_t*>> kRows = {
    {u"Pump", u"Árvíztűrő", u"Árvíztűrő", u"1000", u"3", u"True", u"2.5"},
    {u"pump", u"arvizturo", u"árvíztűrő", u"1199", u"-3", u"False", u"-2.5"},
    {u"PUMP", u"ÁRVÍZTŰRŐ", u"Arvizturo", u"1200", u"32767", u"True", u"1000"},
    {u"", u"", u"", u"0", u"-32768", u"False", u"0"},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {u"x", u"x", u"x", u"2147483647", u"7", nullptr, u"2147483647"},
    {u"Gear", u"Gép", u"gép", u"-2147483648", u"0", u"True", u"-0.01"},
    {u"Fan*", u"fan", u"FAN", u"7", u"7", u"False", u"7"},
};

class TplCodePlans : public plan_test::PlanFixture {
 protected:
  void TearDown() override {
    FPlanContext.reset();
    FEnvironment.reset();
    PlanFixture::TearDown();
  }

  // A level-6 table "mixed": Id, Name (String, built-in collation heeding
  // case), Hun (String, Hungarian ignoring case and accents), Wide
  // (WideString, Hungarian heeding case), Qty (LongInt), Small (Int16),
  // Flag (Boolean), Price (Float), Note (Memo, empty), each nullable but
  // Note; one row per entry of Rows (nullptr: null), with an accessor in
  // the fixture's set. Its relation index.
  TTdbRltnIdx Mixed(const std::vector<std::vector<const char16_t*>>& Rows) {
    df::TSchema schema;
    df::AddRecordId(schema, u"Id", 6);
    df::AddString(schema, u"Name", kTdbColString, 40, u"DuzudOZ_CS", true, 6);
    df::AddString(schema, u"Hun", kTdbColString, 40, u"HUNGARIAN_CI_AI", true, 6);
    df::AddString(schema, u"Wide", kTdbColWideString, 40, u"HUNGARIAN_CS", true, 6);
    df::Add(schema, u"Qty", df::Type(kTdbColLongInt, true, 6), kTdbColOptNullable);
    df::Add(schema, u"Small", df::Type(kTdbColInt16, true, 6), kTdbColOptNullable);
    df::Add(schema, u"Flag", df::Type(kTdbColBoolean, true, 6), kTdbColOptNullable);
    df::Add(schema, u"Price", df::Type(kTdbColFloat, true, 6), kTdbColOptNullable);
    df::Add(schema, u"Note", df::Type(kTdbColMemo, false, 6));
    const TTdbNamedDefs none;
    const std::u16string path = Path("mixed.tdbt");
    EXPECT_EQ(Catalog().CreateTable(path, u"", temNone, u"", 6, 100, schema.Columns, none, none,
                                    none, none),
              0);
    const TTdbRltnIdx idx = FSession->AddTable(path, u"", 15, false);
    EXPECT_GE(idx, 1);
    TTdbRelation& table = Relation(idx);
    for (const auto& row : Rows) {
      std::vector<uint8_t> rec(static_cast<size_t>(table.RecordSize()), 0);
      EXPECT_EQ(table.InitRecord(rec, true), 0);
      for (int16_t column = kFirstFilled; column <= kLastFilled; ++column) {
        const char16_t* text = row[size_t(column - kFirstFilled)];
        EXPECT_EQ(table.SetAsStringW(rec, column, text == nullptr, text ? text : u""), 0)
            << dwUtf16ToUtf8(text ? text : u"null") << " into column " << column;
      }
      EXPECT_EQ(table.SetAutoNum(rec), 0);
      EXPECT_GT(table.AppendRecord(rec, nullptr), 0);
    }
    FContext->AddAccessor(std::make_unique<TTdbAccessor>(table, u"plans"));
    // Conditions name its columns without the table's name.
    FEnvironment = std::make_unique<TTplDbEnvironment>(&GetSystemLibrary(), &Catalog());
    FEnvironment->SetPrimaryRltnIdx(idx);
    FEnvironment->SetAvailableRltnIdxs(Catalog().LegalFiles());
    FPlanContext = std::make_unique<TTplContext>(&GetSystemLibrary(), FContext.get());
    return idx;
  }

  // Condition compiled with the table as its primary relation.
  std::vector<uint8_t> Compile(const char16_t* Condition) {
    std::vector<uint8_t> tokens;
    TTdbRltnIdxSet used;
    TTplCompiler compiler;
    compiler.CompileBooleanExpression(0, Condition, tokens, &used, FEnvironment.get());
    return tokens;
  }

  // Made by Mixed: the table's environment, and a context over the
  // fixture's accessors.
  std::unique_ptr<TTplDbEnvironment> FEnvironment;
  std::unique_ptr<TTplContext> FPlanContext;
};

// The answer of one evaluation: held or not, or the message of what was
// raised.
struct TOutcome {
  bool Holds = false;
  std::string Error;
  bool operator==(const TOutcome&) const = default;
};

template <typename Fn>
TOutcome OutcomeOf(Fn Evaluate) {
  try {
    return {Evaluate(), ""};
  } catch (const Exception& e) {
    return {false, e.what()};
  }
}

std::string Show(const TOutcome& O) {
  return O.Error.empty() ? (O.Holds ? "holds" : "fails") : "raises " + O.Error;
}

TEST_F(TplCodePlans, AnswerAsTheInterpreterOnEveryRow) {
  const TTdbRltnIdx idx = Mixed(kRows);
  TTdbAccessor& accessor = Accessor(idx);

  enum TShape { kServed, kNoPlan, kLeftToInterpreter };
  const TTdbPrepareOptions ci = TdbOptionBit(tpoCaseInsensitive);
  const TTdbPrepareOptions jokers = TdbOptionBit(tpoUseJokers);
  struct Case {
    const char16_t* Condition;
    TTdbPrepareOptions Options;
    TShape Shape;
  } cases[] = {
      // Integers against literals, both ways round, at their boundaries.
      {u"Qty >= 1000 and Qty < 1200 and Name <> 'x'", 0, kServed},
      {u"Qty = 2147483647", 0, kServed},
      {u"Qty <= -2147483648", 0, kServed},
      {u"Qty > -9223372036854775807", 0, kServed},
      {u"9223372036854775807 > Qty", 0, kServed},
      {u"1199 < Qty", 0, kServed},
      {u"Small >= 32767 or Small <= -32768", 0, kServed},
      {u"Small > 70000", 0, kServed},
      // A null takes part: only "<=" and "<>" hold.
      {u"Qty <= 7", 0, kServed},
      {u"Qty <> 7", 0, kServed},
      {u"Qty = 7", 0, kServed},
      {u"7 >= Qty", 0, kServed},
      // Columns against columns, of the same and of other types.
      {u"Qty = Small", 0, kServed},
      {u"Small < Qty", 0, kServed},
      {u"Price = Qty", 0, kServed},
      {u"Price > Small", 0, kServed},
      {u"Name = Hun", 0, kServed},
      {u"Hun = Wide", 0, kServed},
      {u"Wide <= Name", 0, kServed},
      // Booleans and reals.
      {u"Flag = true", 0, kServed},
      {u"Flag <> false", 0, kServed},
      {u"Flag < 1", 0, kServed},
      {u"Price > 2.5", 0, kServed},
      {u"Price <= -0.01", 0, kServed},
      {u"Price = 1000", 0, kServed},
      // Texts by their columns' collations, and by the options.
      {u"Name = 'pump'", 0, kServed},
      {u"Name < 'Pump'", 0, kServed},
      {u"Name <> ''", 0, kServed},
      {u"Hun = 'arvizturo'", 0, kServed},
      {u"Hun > 'Gep'", 0, kServed},
      {u"Wide = 'árvíztűrő'", 0, kServed},
      {u"Wide >= 'gép'", 0, kServed},
      {u"'PUMP' = Name", 0, kServed},
      {u"Name = 'pump'", ci, kServed},
      {u"Wide = 'ÁRVÍZTŰRŐ'", ci, kServed},
      {u"Name = 'Fa*'", jokers, kServed},
      {u"Name = 'pu*'", ci | jokers, kServed},
      {u"Name <> 'Fa*'", jokers, kServed},
      // Types that do not compare raise as the interpreter raises.
      {u"Qty = 'abc'", 0, kServed},
      {u"Name > 5", 0, kServed},
      {u"Flag = 'x'", 0, kServed},
      // Nesting of and, or and not, stopping where the interpreter stops.
      {u"Qty > 1 or Qty < -1 and Name = 'Gear'", 0, kServed},
      {u"(Qty > 1 or Qty < -1) and not (Name = 'Pump' or Small = 3)", 0, kServed},
      {u"not (not (Small = 7)) or Qty = 'abc'", 0, kServed},
      {u"Qty = 'abc' or Small = 7", 0, kServed},
      {u"Small = 7 and Qty = 'abc'", 0, kServed},
      {u"not (Price > 0 and Flag = true) or (Hun = 'FAN' and Wide <> 'FAN')", 0, kServed},
      // A long column is the interpreter's to read.
      {u"Note = ''", 0, kLeftToInterpreter},
      {u"Qty > 5 and Note <> 'x'", 0, kLeftToInterpreter},
      // Arithmetic on either side, with the interpreter's result types,
      // overflow and division by zero.
      {u"Qty + 1 > 5", 0, kServed},
      {u"Qty * 2 = Small", 0, kServed},
      {u"5 < Small - Qty * 2", 0, kServed},
      {u"Qty / 2 = 3.5", 0, kServed},
      {u"Qty * 4294967296 > 0", 0, kServed},
      {u"Qty * 4294967296 * 4294967296 > 0", 0, kServed},
      {u"Small / (Qty - 7) > 0 or Name = 'x'", 0, kServed},
      {u"Price * Qty >= 1", 0, kServed},
      {u"Name + 'x' = 'Pumpx'", 0, kServed},
      {u"Hun + Wide <> Wide + Hun", 0, kServed},
      {u"Flag + 1 = 2", 0, kServed},
      {u"Note + 'x' = 'x'", 0, kLeftToInterpreter},
      // A column named more than once is one read of the record, its
      // number and its text used by every step that names it.
      {u"Qty = Qty", 0, kServed},
      {u"Name = Name or Qty <= Qty", 0, kServed},
      {u"Qty * Qty > Qty + Small and Small < Qty", 0, kServed},
      {u"Hun + Hun <> Hun", ci, kServed},
      // Other shapes stay with the interpreter altogether.
      {u"Choice(Small, 1, 2) = 1", 0, kNoPlan},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(dwUtf16ToUtf8(c.Condition) + " options " + std::to_string(c.Options));
    const std::vector<uint8_t> tokens = Compile(c.Condition);
    const bool caseInsensitive = TdbHasOption(c.Options, tpoCaseInsensitive);
    const bool useJokers = TdbHasOption(c.Options, tpoUseJokers);
    std::unique_ptr<TTplCodePlan> plan =
        TTplCodePlan::BuildCondition(tokens, caseInsensitive, useJokers);
    ASSERT_EQ(plan != nullptr, c.Shape != kNoPlan);
    TTplInterpreter interpreter;
    interpreter.SetTextComparison(caseInsensitive, useJokers);
    TTdbTplCondition condition(c.Condition, FEnvironment.get(), FPlanContext.get());
    condition.Prepare(TTdbRltnIdxSet{}, idx, c.Options);
    int32_t leftToInterpreter = 0;
    for (int16_t r = accessor.First(); r == 0; r = accessor.Next()) {
      SCOPED_TRACE("row " + std::to_string(accessor.RecordNo()));
      const TOutcome expected = OutcomeOf(
          [&] { return interpreter.EvaluateBooleanExpression(0, tokens, FPlanContext.get()); });
      if (plan) {
        std::optional<int> answer;
        const TOutcome planned = OutcomeOf([&] {
          answer = plan->Evaluate(FPlanContext.get());
          return *answer == 1;
        });
        if (answer == -1) {
          ++leftToInterpreter;
        } else {
          EXPECT_EQ(planned, expected)
              << Show(planned) << " where the interpreter " << Show(expected);
        }
      }
      const TOutcome filtered = OutcomeOf([&] { return condition.Evaluate(); });
      EXPECT_EQ(filtered, expected)
          << Show(filtered) << " where the interpreter " << Show(expected);
    }
    // A long column is left to the interpreter on the rows that reach it.
    EXPECT_EQ(leftToInterpreter > 0, c.Shape == kLeftToInterpreter);
  }
}

std::string Text(const TTdbDataType* Type, const TTdbDataValue& Value) {
  if (Type == nullptr) return "no type";
  if (Type->IsNull(Value)) return "null of " + dwUtf16ToUtf8(Type->SqlName());
  std::u16string text;
  Type->ConvertToString(Value, text);
  return dwUtf16ToUtf8(text) + " of " + dwUtf16ToUtf8(Type->SqlName());
}

TEST_F(TplCodePlans, CalculateAsTheInterpreterOnEveryRow) {
  const TTdbRltnIdx idx = Mixed(kRows);
  TTdbAccessor& accessor = Accessor(idx);
  struct Case {
    const char16_t* Expression;
    bool Planned;
  } cases[] = {
      {u"Qty * 2 + 1", true},
      {u"Qty", true},
      {u"Small", true},
      {u"Name", true},
      {u"Wide", true},
      {u"'text'", true},
      {u"-5", true},
      {u"Qty - Small * 3", true},
      {u"Qty / 2", true},
      {u"Qty / (Small - 7)", true},
      {u"Qty * 4294967296 * 4294967296", true},
      {u"Qty - 9223372036854775807 - 9223372036854775807", true},
      {u"Price * 2 - Qty", true},
      {u"Qty + Small", true},
      {u"Name + Hun + Wide", true},
      {u"Qty + Qty * Qty", true},
      {u"Name + Name", true},
      {u"Note", true},
      {u"Choice(Small, Qty, 5)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(dwUtf16ToUtf8(c.Expression));
    std::vector<uint8_t> tokens;
    TTdbRltnIdxSet used;
    TTplCompiler compiler;
    const TTdbDataType* type = nullptr;
    ASSERT_NO_THROW(type = compiler.CompileScalarExpression(0, c.Expression, &used, tokens, nullptr,
                                                            FEnvironment.get()));
    std::unique_ptr<TTplCodePlan> plan = TTplCodePlan::BuildScalar(tokens);
    ASSERT_EQ(plan != nullptr, c.Planned);
    TTplInterpreter interpreter;
    TTdbTplCalculation calculation(c.Expression, FEnvironment.get(), FPlanContext.get());
    ASSERT_NO_THROW(calculation.Prepare(idx, 0));
    // Into the compiled type, as a calculation asks, and into the value's
    // own.
    for (const TTdbDataType* resultType : {type, static_cast<const TTdbDataType*>(nullptr)}) {
      for (int16_t r = accessor.First(); r == 0; r = accessor.Next()) {
        SCOPED_TRACE("row " + std::to_string(accessor.RecordNo()));
        auto evaluate = [&](auto Fn) {
          TTdbDataValue value;
          const TTdbDataType* answered = nullptr;
          try {
            answered = Fn(value);
          } catch (const Exception& e) {
            return std::string("raises ") + e.what();
          }
          const std::string text = answered ? Text(answered, value) : "left to the interpreter";
          if (answered) answered->DoneValue(value);
          return text;
        };
        const std::string expected = evaluate([&](TTdbDataValue& V) {
          return interpreter.EvaluateScalarExpression(0, tokens, resultType, V, FPlanContext.get());
        });
        if (plan) {
          const std::string planned = evaluate(
              [&](TTdbDataValue& V) { return plan->Calculate(FPlanContext.get(), resultType, V); });
          if (planned != "left to the interpreter") {
            EXPECT_EQ(planned, expected);
          }
        }
        if (resultType != nullptr) {
          const std::string calculated = evaluate([&](TTdbDataValue& V) {
            calculation.Calculate(V);
            return calculation.ResultType();
          });
          EXPECT_EQ(calculated, expected);
        }
      }
    }
  }
}

// A filter reads the record the accessor answers for at the time: a
// record handed in from outside, the work record of an edit (which lies
// elsewhere than the accessor's own), and the own record again afterwards,
// whichever of them was read last.
TEST_F(TplCodePlans, ReadsTheRecordOfTheMoment) {
  const TTdbRltnIdx idx = Mixed(kRows);
  TTdbAccessor& accessor = Accessor(idx);
  const char16_t* text = u"Qty >= 1000 and Qty < 1200 and Name <> 'x' or Small = Qty";
  TTdbTplCondition condition(text, FEnvironment.get(), FPlanContext.get());
  condition.Prepare(TTdbRltnIdxSet{}, idx, 0);
  TTplInterpreter interpreter;
  const std::vector<uint8_t> tokens = Compile(text);
  auto interpreted = [&] {
    return OutcomeOf(
        [&] { return interpreter.EvaluateBooleanExpression(0, tokens, FPlanContext.get()); });
  };
  auto filtered = [&] { return OutcomeOf([&] { return condition.Evaluate(); }); };
  // Every row's record and the answer on it.
  std::vector<std::vector<uint8_t>> records;
  std::vector<TOutcome> answers;
  for (int16_t r = accessor.First(); r == 0; r = accessor.Next()) {
    const std::span<uint8_t> own = accessor.RecordPtr();
    records.emplace_back(own.begin(), own.end());
    answers.push_back(interpreted());
  }
  ASSERT_EQ(records.size(), kRows.size());
  ASSERT_NE(std::count(answers.begin(), answers.end(), TOutcome{true, ""}), 0);
  ASSERT_NE(std::count(answers.begin(), answers.end(), TOutcome{false, ""}), 0);
  for (size_t own = 0; own < records.size(); ++own) {
    SCOPED_TRACE("row " + std::to_string(own));
    auto position = [&] {
      ASSERT_EQ(accessor.First(), 0);
      for (size_t i = 0; i < own; ++i)
        ASSERT_EQ(accessor.Next(), 0);
    };
    position();
    for (size_t other = 0; other < records.size(); ++other) {
      SCOPED_TRACE("foreign row " + std::to_string(other));
      EXPECT_EQ(filtered(), answers[own]);
      EXPECT_EQ(OutcomeOf([&] { return condition.Evaluate(idx, records[other]); }), answers[other]);
    }
    EXPECT_EQ(filtered(), answers[own]);
    // Edited so that the answer turns round.
    ASSERT_EQ(accessor.Edit(), 0);
    const bool held = answers[own] == TOutcome{true, ""};
    ASSERT_EQ(accessor.SetAsStringW(5, held ? u"5" : u"1100", false), 0);
    ASSERT_EQ(accessor.SetAsStringW(6, u"6", false), 0);
    ASSERT_EQ(accessor.SetAsStringW(2, u"Gear", false), 0);
    const TOutcome edited = interpreted();
    EXPECT_NE(edited, answers[own]);
    EXPECT_EQ(filtered(), edited);
    accessor.Cancel();
    position();
    EXPECT_EQ(filtered(), answers[own]);
  }
}

// A plan that finds no accessor for its relation leaves the record to the
// interpreter, which reports the missing accessor as it always did.
TEST_F(TplCodePlans, WithoutTheAccessorTheInterpreterReports) {
  const TTdbRltnIdx idx = Mixed({{u"Pump", u"a", u"a", u"3", u"3", u"True", u"1"}});
  TTdbAccessorSet empty(&Catalog(), false);
  TTplContext none(&GetSystemLibrary(), &empty);
  const std::vector<uint8_t> tokens = Compile(u"Qty = 3");
  std::unique_ptr<TTplCodePlan> plan = TTplCodePlan::BuildCondition(tokens, false, false);
  ASSERT_NE(plan, nullptr);
  EXPECT_EQ(plan->Evaluate(&none), -1);
  EXPECT_EQ(plan->Evaluate(nullptr), -1);
  TTdbTplCondition condition(u"Qty = 3", FEnvironment.get(), &none);
  condition.Prepare(TTdbRltnIdxSet{}, idx, 0);
  EXPECT_THROW(condition.Evaluate(), ETdbEngine);
  // A condition of literals alone needs no accessor.
  std::unique_ptr<TTplCodePlan> literals =
      TTplCodePlan::BuildCondition(Compile(u"1 < 2 and not ('a' = 'b')"), false, false);
  ASSERT_NE(literals, nullptr);
  EXPECT_EQ(literals->Evaluate(nullptr), 1);
}

// Code cut off or damaged anywhere gets no plan, and never a read outside
// the code.
TEST_F(TplCodePlans, DamagedCodeGetsNoPlan) {
  Mixed({});
  const std::vector<uint8_t> tokens = Compile(u"Qty > 1 and (Name = 'a' or not (Small < 2))");
  ASSERT_NE(TTplCodePlan::BuildCondition(tokens, false, false), nullptr);
  // The one cut that leaves a whole condition: the first comparison.
  const size_t first = Compile(u"Qty > 1").size();
  for (size_t size = 0; size < tokens.size(); ++size) {
    SCOPED_TRACE("cut to " + std::to_string(size));
    const std::vector<uint8_t> cut(tokens.begin(), tokens.begin() + std::ptrdiff_t(size));
    EXPECT_EQ(TTplCodePlan::BuildCondition(cut, false, false) != nullptr, size == first);
  }
  // Any byte changed: a plan or none, but never a read outside the code.
  for (size_t at = 0; at < tokens.size(); ++at) {
    std::vector<uint8_t> bent = tokens;
    bent[at] ^= 0x01;
    (void)TTplCodePlan::BuildCondition(bent, false, false);
  }
}

}  // namespace
}  // namespace tdb
