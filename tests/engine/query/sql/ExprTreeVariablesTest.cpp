#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/core/TdbData.h"
#include "engine/query/sql/TdbExpression.h"
#include "engine/query/tpl/TplBase.h"
#include "tests/engine/core/TestUtil.h"
#include "tests/engine/tables/StubRelation.h"

namespace {

using namespace tdb;
using tdb_test::Text;

const TTdbDataType* LongInt() {
  return TTdbDataType::GetDataType(kTdbColLongInt, true, 6);
}
const TTdbDataType* Wide() {
  return TTdbDataType::GetStringType(kTdbColWideString, true, 40, kBuiltInCollationName, 6);
}

// The value in its own type, shown as text.
std::u16string AsText(const TTdbSqlVariable& Variable) {
  if (!Variable.HasValue()) return u"<empty>";
  TTdbWorkValue own, value;
  Variable.GetValue(own.For(Variable.DataType()));
  TTdbDataType::Convert(own.Value(), value.For(Wide()), Variable.DataType(), Wide(), true);
  return Wide()->IsNull(value.Value()) ? u"NULL" : Wide()->GetWideString(value.Value());
}

TEST(ExprTreeVariables, ValuesFollowTheVariablesType) {
  TTdbSqlVariableList list;
  TTdbSqlVariable* count = list.AddVariable(std::make_unique<TTdbSqlVariable>(u"Anzahl", nullptr));
  EXPECT_EQ(count->ColumnType(), -99);
  // Names compare without case and accents.
  EXPECT_EQ(list.FindVariable(u"ANZÄHL"), count);
  EXPECT_EQ(list.FindVariable(u"Other"), nullptr);

  // An untyped variable takes the type of its first value.
  TTdbWorkValue text;
  Wide()->SetWideString(text.For(Wide()), u"42");
  count->SetValue(text.Value(), Wide());
  EXPECT_EQ(count->ColumnType(), kTdbColWideString);

  // Retyping releases the value; the same type keeps it.
  count->SetDataType(Wide());
  EXPECT_EQ(Text(AsText(*count)), "42");
  count->SetDataType(LongInt());
  EXPECT_FALSE(count->HasValue());

  // Values are converted into the own type, explicitly from another
  // variable.
  TTdbSqlVariable source(u"s", Wide());
  source.SetValue(text.Value(), Wide());
  count->AssignValue(source);
  EXPECT_EQ(LongInt()->GetInteger(count->Value()), 42);
  // Implicitly into a wider number.
  const TTdbDataType* big = TTdbDataType::GetDataType(kTdbColInt64, true, 6);
  TTdbWorkValue wide;
  count->GetValueAs(wide.For(big), big);
  EXPECT_EQ(big->GetInteger(wide.Value()), 42);
  count->SetNull();
  EXPECT_EQ(Text(AsText(*count)), "NULL");
  count->Clear();
  EXPECT_EQ(Text(AsText(*count)), "<empty>");

  // A text that is no number does not convert.
  Wide()->SetWideString(text.For(Wide()), u"x");
  source.SetValue(text.Value(), Wide());
  EXPECT_ANY_THROW(count->AssignValue(source));

  // Copies keep names and types, not values.
  source.SetValue(text.Value(), Wide());
  auto copy = list.Clone();
  ASSERT_EQ(copy->Count(), 1);
  EXPECT_EQ(Text(copy->GetVariable(0)->Name()), "Anzahl");
  EXPECT_EQ(copy->GetVariable(0)->DataType(), LongInt());
  EXPECT_FALSE(copy->GetVariable(0)->HasValue());
}

// ---------------------------------------------------------------------------
// The run-time context's object table.

class Probe : public TTplObject {
 public:
  explicit Probe(int& Live) : TTplObject(nullptr), FLive(Live) { ++FLive; }
  ~Probe() override { --FLive; }

 private:
  int& FLive;
};

TEST(TplContext, ObjectIdsStayValidAndCopiesOwnNoObjects) {
  int live = 0;
  TTplContext context(nullptr, nullptr);
  EXPECT_EQ(context.GetObject(1), nullptr);
  EXPECT_EQ(context.AddObject(std::make_unique<Probe>(live)), 1);
  EXPECT_EQ(context.AddObject(std::make_unique<Probe>(live)), 2);
  EXPECT_EQ(context.AddObject(std::make_unique<Probe>(live)), 3);
  TTplObject* third = context.GetObject(3);
  context.SetActiveObject(third);

  EXPECT_TRUE(context.RemoveObject(2));
  EXPECT_EQ(live, 2);
  EXPECT_FALSE(context.RemoveObject(2));
  EXPECT_FALSE(context.RemoveObject(0));
  EXPECT_FALSE(context.RemoveObject(4));
  EXPECT_EQ(context.GetObject(2), nullptr);
  EXPECT_EQ(context.GetObject(3), third);
  EXPECT_EQ(context.AddObject(std::make_unique<Probe>(live)), 4);

  auto copy = context.Clone();
  EXPECT_EQ(copy->ActiveObject(), third);
  EXPECT_EQ(copy->GetObject(1), nullptr);
  EXPECT_EQ(copy->AddObject(std::make_unique<Probe>(live)), 1);
  copy.reset();
  EXPECT_EQ(live, 3);

  // Removing the active object leaves no dangling active object.
  EXPECT_TRUE(context.RemoveObject(3));
  EXPECT_EQ(context.ActiveObject(), nullptr);
}

}  // namespace
