// A small table in memory, registered in a catalog, with an accessor in a
// set and a context of the procedural language over it, and short
// builders for expression trees, so that a test writes a tree as it reads.
//
// Table "Parts" (level 6), columns:
//   1 Name  String(20), nullable     4 Flag  Boolean, nullable
//   2 Qty   LongInt, nullable        5 Day   Date
//   3 Price Float, nullable          6 Big   Int64, nullable
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/core/TdbServices.h"
#include "engine/query/catalog/TdbAccessor.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "engine/query/sql/TdbExpression.h"
#include "engine/query/tpl/TplBase.h"
#include "tests/engine/core/TestUtil.h"
#include "tests/engine/tables/StubRelation.h"

namespace tdb_test {

using namespace tdb;

using Expr = std::unique_ptr<TTdbExpression>;
using Cond = std::unique_ptr<TTdbSearchCondition>;
using BFactor = std::unique_ptr<TTdbBooleanFactor>;

inline Expr Col(std::u16string Name) {
  return TTdbExpression::CreateSimple(TTdbSimpleFactor::CreateColumnReference(std::move(Name)));
}
inline Expr Lit(std::u16string Text, int16_t ColumnType) {
  return TTdbExpression::CreateLiteral(std::move(Text), ColumnType);
}
inline Expr Str(std::u16string Text) {
  return Lit(std::move(Text), kTdbColString);
}
inline Expr Int(std::u16string Text) {
  return Lit(std::move(Text), kTdbColLongInt);
}
inline Expr Null() {
  TTdbDataValue value;
  const TTdbDataType* type = TTdbDataType::GetNullType(6);
  type->SetNull(value);
  return TTdbExpression::CreateLiteral(value, type);
}
inline Expr Param(std::u16string Name) {
  return TTdbExpression::CreateSimple(TTdbSimpleFactor::CreateParameter(std::move(Name)));
}
inline Expr Paren(Expr Inner) {
  return TTdbExpression::CreateSimple(TTdbSimpleFactor::CreateExpression(std::move(Inner)));
}
inline Expr Negated(Expr Operand) {
  Operand->Term()->Factor()->SetSign(sfsMinus);
  return Operand;
}
// Head Op Tail, Op one of + and -, Tail an expression of its own.
inline Expr Sum(Expr Head, TTdbDataBinaryOperator Op, Expr Tail) {
  Head->SetExpression(Op, std::move(Tail));
  return Head;
}
// Head Op Tail for the operators of a term: the tail's term joins the
// head's term (each operand one lone term).
inline Expr Product(Expr Head, TTdbDataBinaryOperator Op, Expr Tail) {
  auto tail = std::make_unique<TTdbTerm>();
  tail->SetFactor(Tail->Term()->Factor()->Clone());
  if (Tail->Term()->Term()) tail->SetTerm(Tail->Term()->Op(), Tail->Term()->Term()->Clone());
  Head->Term()->SetTerm(Op, std::move(tail));
  return Head;
}

template <typename... E>
std::vector<Expr> Items(E... Expressions) {
  std::vector<Expr> items;
  (items.push_back(std::move(Expressions)), ...);
  return items;
}

inline BFactor Cmp(Expr Left, TTdbComparisonOperator Op, Expr Right = nullptr) {
  return TTdbBooleanFactor::CreateComparison(std::move(Left), Op, std::move(Right));
}
inline BFactor Between(Expr Left, Expr Lower, Expr Upper) {
  auto factor = Cmp(std::move(Left), tcoBetween, std::move(Upper));
  factor->SetExpressionRightEx(std::move(Lower));
  return factor;
}
inline BFactor In(Expr Left, std::vector<Expr> Items) {
  auto factor = Cmp(std::move(Left), tcoIn);
  auto set = std::make_unique<TTdbSqlValueSet>();
  for (auto& item : Items)
    set->AddExpression(std::move(item));
  factor->SetValueSet(std::move(set));
  return factor;
}
inline BFactor Not(BFactor Factor) {
  Factor->SetIsNot(!Factor->IsNot());
  return Factor;
}
inline BFactor Group(Cond Inner, bool IsNot = false) {
  return TTdbBooleanFactor::CreateSearchCondition(std::move(Inner), IsNot);
}
inline Cond Where(BFactor Factor) {
  return TTdbSearchCondition::CreateSimple(std::move(Factor));
}
inline Cond And(BFactor First, BFactor Second) {
  return TTdbSearchCondition::CreateSimple(std::make_unique<TTdbBooleanTerm>(
      std::move(First), TTdbBooleanTerm::CreateSimple(std::move(Second))));
}
inline Cond Or(Cond First, Cond Second) {
  First->SetSearchCondition(std::move(Second));
  return First;
}

// The truth of `Stored op Text` by the general rules of the two typed
// values: Stored a text of the Ansi type Column (nullptr: NULL), Text a wide
// text under the same collation, where a character the code page lacks is
// a letter of its own and no "?". Op is one of the seven comparisons, or
// LIKE, which matches both as wide text.
inline TTdbTruth WideTextTruth(const TTdbDataType& Column, const char16_t* Stored,
                               TTdbComparisonOperator Op, std::u16string_view Text) {
  const TTdbStringType& ansi = *Column.AsStringType();
  const TTdbStringType* wide =
      TTdbDataType::GetStringType(kTdbColWideString, true, 0, ansi.CollationName(), ansi.Level());
  TTdbWorkValue text;
  wide->ConvertFromString(text.For(wide), Text);
  if (Op == tcoLike) {
    if (Stored == nullptr) return kTdbFalse;
    TTdbWorkValue stored;
    wide->ConvertFromString(stored.For(wide), Stored);
    return wide->Matches(stored.Value(), text.Value(), wide, u'%', u'_', 0) ? kTdbTrue : kTdbFalse;
  }
  if (Stored == nullptr) return Op == tcoEqualNull ? kTdbFalse : kTdbUnknown;
  TTdbWorkValue stored;
  Column.ConvertFromString(stored.For(&Column), Stored);
  const TTdbCompareResult r = TTdbDataType::Compare(stored.Value(), text.Value(), &Column, wide, 0);
  // Whether each operator holds for a stored text below, equal to and
  // above the constant.
  struct Holds {
    TTdbComparisonOperator Op;
    bool Below, Equal, Above;
  };
  static constexpr Holds kHolds[] = {
      {tcoEqual, false, true, false},        {tcoEqualNull, false, true, false},
      {tcoUnequal, true, false, true},       {tcoLess, true, false, false},
      {tcoLessOrEqual, true, true, false},   {tcoGreater, false, false, true},
      {tcoGreaterOrEqual, false, true, true}};
  for (const Holds& h : kHolds)
    if (h.Op == Op)
      return (r == TTdbCompareResult::crLess    ? h.Below
              : r == TTdbCompareResult::crEqual ? h.Equal
                                                : h.Above)
                 ? kTdbTrue
                 : kTdbFalse;
  ADD_FAILURE() << "no comparison " << Op;
  return kTdbUnknown;
}

class ExprTreeFixture : public ::testing::Test {
 protected:
  // Name compares under NameCollation.
  explicit ExprTreeFixture(std::u16string_view NameCollation = kBuiltInCollationName) {
    auto table = std::make_unique<MemoryRelation>(Services, u"Parts.dat");
    table->Schema.Add(TextColumn(u"Name", kTdbColString, 20, 6, true, NameCollation));
    table->Schema.Add(LevelColumn(u"Qty", kTdbColLongInt, 6, true));
    table->Schema.Add(LevelColumn(u"Price", kTdbColFloat, 6, true));
    table->Schema.Add(LevelColumn(u"Flag", kTdbColBoolean, 6, true));
    table->Schema.Add(LevelColumn(u"Day", kTdbColDate, 6));
    table->Schema.Add(LevelColumn(u"Big", kTdbColInt64, 6, true));
    EXPECT_EQ(table->Open(false), 0);
    Table = table.get();
    std::unique_ptr<TTdbRelation> relation = std::move(table);
    RltnIdx = Catalog.AddRelation(relation);
    EXPECT_GT(RltnIdx, 0);
    Accessors.AddAccessor(std::make_unique<TTdbAccessor>(*Table, u"test"));
  }

  // Appends a record whose columns take the texts (nullptr: null) and
  // makes it current.
  void Row(std::vector<const char16_t*> Values) {
    std::vector<uint8_t> record(static_cast<size_t>(Table->RecordSize()), 0);
    for (size_t i = 0; i < Values.size(); ++i)
      EXPECT_EQ(
          Table->SetAsStringW(record, static_cast<int16_t>(i + 1), Values[i] == nullptr, Values[i]),
          0);
    Table->AppendRecord(record, nullptr);
    ASSERT_EQ(Accessor().GotoRecord(Table->RecordCount()), 0);
  }

  TTdbAccessor& Accessor() { return *Accessors.GetAccessor(RltnIdx); }

  template <typename Node>
  void Prepare(Node& Tree, TTdbPrepareOptions Options = 0) {
    Bind(Tree);
    Tree.Prepare(Context, Options, OuterReferences);
  }

  // Hands the statement's variable list to every simple factor.
  template <typename Tree>
  void Bind(Tree& Root) {
    struct Binder : TTdbSyntaxNodeVisitor {
      TTdbSqlVariableList* List;
      bool PerformOperation(TTdbSyntaxNode& Node) override {
        if (auto* factor = dynamic_cast<TTdbSimpleFactor*>(&Node)) factor->SetVariables(List);
        return true;
      }
    } binder;
    binder.List = &Variables;
    Root.TraverseDepthFirst(binder);
  }

  // The truth value and the relations that decided it.
  TTdbTruth Truth(TTdbSearchCondition& Condition, TTdbRltnIdxSet* Set = nullptr) {
    TTdbRltnIdxSet set;
    TTdbTruth truth = kTdbFalse;
    Condition.DoEvaluate(set, truth);
    if (Set) *Set = set;
    return truth;
  }

  // The value of a prepared expression as text ("NULL" for null).
  std::u16string Value(TTdbExpression& Expression) {
    TTdbRltnIdxSet set;
    const TTdbDataValue& value = Expression.CalculateResult(set);
    if (Expression.DataType()->IsNull(value)) return u"NULL";
    std::u16string text;
    Expression.DataType()->ConvertToString(value, text);
    return text;
  }

  TTdbServices Services{1};
  TTdbCatalog Catalog{Services};
  MemoryRelation* Table = nullptr;
  TTdbRltnIdx RltnIdx = 0;
  TTdbAccessorSet Accessors{&Catalog, false};
  TTplContext Context{nullptr, &Accessors};
  TTdbSqlVariableList Variables;
  TCheckForOuterReferenceEvent OuterReferences;
};

}  // namespace tdb_test
