/*
 * Exercises the object model behind TPL: the value stack, dynamic arrays, classes and class
 * values, the class library, procedures with their parameters and local variables, and the
 * environment that resolves names. The tests build small models in memory, except the last, which
 * takes a catalog and a table from a fixture. Stack items are addressed from the top with negative
 * numbers, and arrays read their indexes from that same stack. Classes and procedures are handed
 * over as unique_ptr, so a test that needs one later keeps its id or a raw pointer.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/core/TdbData.h"
#include "engine/core/TdbError.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/tpl/TplBase.h"
#include "tests/engine/core/TestUtil.h"
#include "tests/engine/query/sql/ExprTreeFixture.h"

using namespace tdb;
using tdb_test::ErrorCodeOf;

namespace {

// Tests compare the returned pointer, so repeated calls with these arguments must yield the same
// type object.
const TTdbDataType* WideType() {
  return TTdbDataType::GetStringType(kTdbColWideString, true, 40, kBuiltInCollationName, 6);
}

const TTdbDataType* IntType() {
  return TTdbDataType::GetVuzezIVDataType(kTdbColInt64);
}

TEST(TplModel, ValueStackGrowsAndReleasesItsValues) {
  TTplValueStack s;
  // The first 100 items fit the initial capacity; the 101st push makes the stack grow to 130.
  EXPECT_EQ(s.Capacity(), 100);
  // Owned string buffers: LeakSanitizer sees any value not released.
  for (int i = 0; i < 101; ++i)
    WideType()->SetWideString(*s.Push(WideType()), u"érték");
  EXPECT_EQ(s.Height(), 101);
  EXPECT_EQ(s.Capacity(), 130);
  // With 101 items, -101 is the deepest one, so this reads a value that was there before the stack
  // grew.
  EXPECT_EQ(WideType()->GetWideString(*s.GetStackDataValue(-101)), u"érték");
  s.Pop(50);
  EXPECT_EQ(s.Height(), 51);
  // 51 strings are still on the stack here. Reset has to release them as well as go back to the
  // initial capacity.
  s.Reset();
  EXPECT_EQ(s.Height(), 0);
  EXPECT_EQ(s.Capacity(), 100);
  // Left on the stack for the destructor to release.
  WideType()->SetWideString(*s.Push(WideType()), u"marad");
}

TEST(TplModel, ValueStackItemsFromTheTop) {
  TTplValueStack s;
  s.PushInteger(1);
  s.PushEmpty();
  s.PushInteger(3);
  EXPECT_EQ(IntType()->GetInteger(*s.GetStackDataValue(-1)), 3);
  EXPECT_EQ(IntType()->GetInteger(*s.GetStackDataValue(-3)), 1);
  // An empty item still has a type: its column type reads as kTdbColGuid until the item is
  // replaced.
  EXPECT_EQ(s.GetStackDataType(-2)->ColumnType(), kTdbColGuid);
  // Replacing gives the item its real type in place and returns the slot to write to, so a result
  // can be stored below items pushed after it.
  TTdbDataValue* slot = s.ReplaceEmptyStackItem(-2, WideType());
  WideType()->SetWideString(*slot, u"eredmény");
  EXPECT_EQ(s.GetStackDataType(-2), WideType());
  // Clearing drops only the value; the item keeps its type and its place.
  s.ClearStackItem(-2);
  EXPECT_TRUE(TTdbDataType::IsEmpty(*s.GetStackDataValue(-2)));
  EXPECT_EQ(s.GetStackDataType(-2), WideType());

  // A reference onto a variable reads and writes the variable.
  TTplVariable var(u"x", IntType());
  IntType()->SetInteger(*var.DataValuePtr(), 7);
  s.PushValueReference(var.DataValuePtr(), IntType());
  // The item on top is now a reference, so this write lands in var and changes its 7 to 8.
  IntType()->SetInteger(*s.GetStackDataValue(-1), 8);
  EXPECT_EQ(IntType()->GetInteger(*var.DataValuePtr()), 8);

  // The height is 4 by now, so -1 to -4 are valid. 0 and 1 point above the top, and -5 is the
  // first position below the bottom.
  for (int32_t delta : {0, 1, -5, -100})
    EXPECT_EQ(ErrorCodeOf([&] { s.GetStackDataValue(delta); }), kTdbeNonCritical) << delta;
}

// Pushes the integers as stack items (the first deepest).
void PushAll(TTplValueStack& S, std::initializer_list<int64_t> Values) {
  for (int64_t v : Values)
    S.PushInteger(v);
}

TEST(TplModel, ArrayRedimKeepsLinearPositions) {
  TTplArrayClass cls(u"IntArray", IntType());
  auto obj = cls.CreateObject();
  auto* a = dynamic_cast<TTplArrayObject*>(obj.get());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->ElementCount(), 0);

  TTplValueStack s;
  PushAll(s, {4});
  // Redim takes upper bounds from the stack, not sizes: a bound of 4 gives the elements 0 to 4,
  // five in all. It leaves the indexes there, so the caller pops them.
  a->Redim(s, 1);
  s.Pop(1);
  EXPECT_EQ(a->ElementCount(), 5);
  PushAll(s, {4});
  TTdbDataValue v;
  // The 0 says that the last index is the top item, the 1 that there is one index. An element not
  // written yet reads as the default 0.
  a->GetElement(s, 0, 1, v);
  EXPECT_EQ(IntType()->GetInteger(v), 0);
  TTdbDataValue nine;
  IntType()->SetInteger(nine, 9);
  a->SetElement(s, 0, 1, nine, IntType());  // element 4
  s.Pop(1);
  PushAll(s, {5});
  EXPECT_EQ(ErrorCodeOf([&] { a->GetElement(s, 0, 1, v); }), kTdbeValueExceedsRange);
  s.Pop(1);

  PushAll(s, {1, 2});
  // Bounds 1 and 2 make 2 rows of 3. The last index runs fastest, so the position is I * 3 + J;
  // for example (1, 2) is 5.
  a->Redim(s, 2);
  s.Pop(2);
  EXPECT_EQ(a->ElementCount(), 6);
  EXPECT_EQ(a->Dimension(), 2);
  struct Case {
    int64_t I, J;
    int32_t Position;  // -1: outside
  } cases[] = {{1, 0, 3}, {0, 2, 2}, {1, 2, 5}, {0, 0, 0}, {2, 0, -1}, {0, 3, -1}, {-1, 0, -1}};
  // Each index is checked against its own bound: (0, 3) would give position 3, which is inside the
  // 6 elements, but it is refused because J may not exceed 2.
  for (const auto& c : cases) {
    PushAll(s, {c.I, c.J});
    if (c.Position < 0) {
      EXPECT_EQ(ErrorCodeOf([&] { a->ElementPosition(s, 0); }), kTdbeValueExceedsRange)
          << c.I << "," << c.J;
    } else {
      EXPECT_EQ(a->ElementPosition(s, 0), c.Position) << c.I << "," << c.J;
    }
    s.Pop(2);
  }
  // The old element 4 is still at linear position 4: (1, 1).
  PushAll(s, {1, 1, 99});  // the indexes end one item below the top
  a->GetElement(s, -1, 2, v);
  EXPECT_EQ(IntType()->GetInteger(v), 9);
}

TEST(TplModel, ClassesFindMembersThroughTheirBase) {
  auto base = std::make_unique<TTplClass>(u"Base", u"Basis", nullptr, false);
  // Members of the base take the numbers 0 to 2, and those of the derived class go on from 3.
  for (int i = 0; i < 3; ++i)
    base->AddProcedure(
        std::make_unique<TTplProcedure>(i, u"B" + std::u16string(1, u'0' + i), nullptr, 0, u""));
  TTplClass derived(u"Derived", u"Abgeleitet", base.get(), false);
  derived.AddProcedure(std::make_unique<TTplProcedure>(0, u"Own", nullptr, 0, u""));
  // This gets number 4 but has the same name as the base's member 1, so a search by name does not
  // reach it.
  derived.AddProcedure(std::make_unique<TTplProcedure>(1, u"B1", nullptr, 0, u""));
  EXPECT_EQ(derived.MemberCount(), 5);
  EXPECT_EQ(derived.FindMember(u"own"), 3);
  EXPECT_EQ(derived.GetMember(3)->Name(), u"Own");
  // The base is searched first.
  EXPECT_EQ(derived.FindMember(u"B1"), 1);
  // Numbers below the base's count are passed on to the base, which returns its own procedure
  // object and no copy.
  EXPECT_EQ(derived.GetMember(1), base->GetMember(1));
  EXPECT_EQ(derived.FindMember(u"none"), -1);
}

TEST(TplModel, ClassValuesHoldObjectReferences) {
  TTplClass cls(u"Thing", u"Ding", nullptr, false);
  // obj is a local, so the values and the stack items that point at it must not delete it.
  TTplObject obj(&cls);
  TTdbDataValue v;
  cls.GetDefault(v);
  EXPECT_TRUE(cls.IsNull(v));
  cls.SetObject(v, &obj);
  EXPECT_EQ(v.ColumnType, kTplColClass);
  EXPECT_EQ(cls.GetObject(v), &obj);
  TTdbDataValue ref;
  cls.SetReference(ref, v, &cls);
  // 32867 is above 32767, the largest signed 16-bit number, so the code is compared as unsigned.
  EXPECT_EQ(static_cast<uint16_t>(ref.ColumnType), 32867);
  EXPECT_EQ(cls.GetObject(ref), &obj);
  // Writing through the reference reaches the referenced value.
  cls.SetNull(ref);
  EXPECT_TRUE(cls.IsNull(v));
  TTdbDataValue copy;
  cls.SetObject(v, &obj);
  cls.Assign(copy, v, &cls);
  EXPECT_EQ(cls.GetObject(copy), &obj);

  TTplValueStack s;
  s.PushObject(&obj);
  // PushObject gets no type argument; the item's type comes from the object's own class.
  EXPECT_EQ(s.GetStackDataType(-1), &cls);
  EXPECT_EQ(cls.GetObject(*s.GetStackDataValue(-1)), &obj);
}

TEST(TplModel, LibraryIdsAndDefaultClasses) {
  TTplLibrary lib;
  // Builds a class whose only member is the static procedure X. IsDefault decides whether X can be
  // found without naming the class.
  auto withX = [](const char16_t* Name, bool IsDefault) {
    auto c = std::make_unique<TTplClass>(Name, Name, nullptr, IsDefault);
    c->AddProcedure(std::make_unique<TTplProcedure>(0, u"X", nullptr, cmaStatic, u""));
    return c;
  };
  EXPECT_EQ(lib.AddClass(withX(u"A", true)), 1);
  EXPECT_EQ(lib.AddClass(withX(u"B", false)), 2);
  EXPECT_EQ(lib.AddClass(withX(u"C", true)), 3);
  EXPECT_EQ(lib.AddClass(std::make_unique<TTplClass>(u"D", u"De", nullptr, true)), 4);
  int32_t classId = 0, idx = -1;
  // A (1) and C (3) are default classes with an X, and the one added last wins. B has an X but is
  // no default class, and D is one without an X. The name's case does not matter.
  EXPECT_TRUE(lib.FindStaticDefaultProcedure(u"x", classId, idx, tlnEnglish));
  EXPECT_EQ(classId, 3);
  EXPECT_EQ(idx, 0);
  EXPECT_FALSE(lib.FindStaticDefaultProcedure(u"Y", classId, idx, tlnEnglish));

  EXPECT_EQ(lib.FindClass(u"De", tlnGerman), 4);
  // The same class is called "D" in English and "De" in German, and only the name in the language
  // asked for counts. 0 means not found, as ids start at 1.
  EXPECT_EQ(lib.FindClass(u"De", tlnEnglish), 0);
  // Removing a class in the middle leaves a gap: id 2 yields null while C keeps id 3, so ids held
  // elsewhere stay valid.
  lib.RemoveClass(u"B");
  EXPECT_EQ(lib.GetClass(2), nullptr);
  EXPECT_EQ(lib.FindClass(u"C", tlnEnglish), 3);
  EXPECT_EQ(lib.GetClass(3)->Id(), 3);
  // Removing the class with the highest id does lower the maximum, here to 3.
  lib.RemoveClass(u"D");
  EXPECT_EQ(lib.MaxClassId(), 3);
  lib.RemoveClass(u"nincs");
  EXPECT_EQ(lib.MaxClassId(), 3);
  EXPECT_EQ(lib.GetClass(0), nullptr);
  EXPECT_EQ(lib.GetClass(4), nullptr);

  auto arr = std::make_unique<TTplArrayClass>(u"IntArray", IntType());
  TTplArrayClass* a = arr.get();
  lib.AddClass(std::move(arr));
  // Array classes are found by the type of their elements; a type without one gives null.
  EXPECT_EQ(lib.GetArrayClass(IntType()), a);
  EXPECT_EQ(lib.GetArrayClass(WideType()), nullptr);
  EXPECT_EQ(&GetSystemLibrary(), &GetSystemLibrary());
}

TEST(TplModel, ProceduresSignatureAndOptionalParameters) {
  TTplProcedure p(1, u"P", nullptr, 0, u"");
  EXPECT_EQ(p.Signature(), u"");
  p.AddParameter(std::make_unique<TTplParameter>(u"a", IntType(), tppIn));
  p.AddParameter(std::make_unique<TTplParameter>(u"b", WideType(), tppOut));
  p.AddParameter(std::make_unique<TTplParameter>(u"c", IntType(), tppInOut));
  // An input parameter stands bare, while output and in-out parameters both get "var", so the
  // signature does not tell those two apart.
  EXPECT_EQ(p.Signature(), u"a:" + IntType()->GetTplName() + u"; var b:" +
                               WideType()->GetTplName() + u"; var c:" + IntType()->GetTplName());
  // Only the first parameter stays mandatory; the ones after that count become optional.
  p.SetMandatoryParamCount(1);
  EXPECT_FALSE(p.GetParameter(0)->IsOptional());
  EXPECT_TRUE(p.GetParameter(1)->IsOptional());
  EXPECT_TRUE(p.GetParameter(2)->IsOptional());
  EXPECT_EQ(p.FindParameter(u"C"), 2);
  EXPECT_EQ(p.FindParameter(u"d"), -1);
}

// Plain locals start each call at their default; an array keeps its
// elements from one call to the next (ASan checks that the array made for
// the variable goes with the procedure).
TEST(TplModel, LocalVariablesStartEachCall) {
  // Declared before the procedure and so destroyed after it, because the variable "a" uses this
  // class as its type.
  TTplArrayClass ints(u"IntArray", IntType());
  TTplProcedure p(1, u"P", nullptr, 0, u"");
  p.AddLocalVariable(std::make_unique<TTplVariable>(u"n", IntType()));
  p.AddLocalVariable(std::make_unique<TTplVariable>(u"s", WideType()));
  p.AddLocalVariable(std::make_unique<TTplVariable>(u"a", &ints));
  // These references are taken once and used after both initialisations, so InitLocalVariables has
  // to reset the values in place.
  TTdbDataValue& n = *p.GetLocalVariable(0)->DataValuePtr();
  TTdbDataValue& text = *p.GetLocalVariable(1)->DataValuePtr();
  TTdbDataValue& a = *p.GetLocalVariable(2)->DataValuePtr();

  // The first call also creates the array object for "a", which is why the next lines find one.
  p.InitLocalVariables();
  EXPECT_EQ(IntType()->GetInteger(n), 0);
  auto* array = static_cast<TTplArrayObject*>(ints.GetObject(a));
  ASSERT_NE(array, nullptr);
  TTplValueStack s;
  PushAll(s, {2});
  array->Redim(s, 1);
  IntType()->SetInteger(n, 5);
  WideType()->ConvertFromString(text, u"first call");

  p.InitLocalVariables();
  EXPECT_EQ(IntType()->GetInteger(n), 0);
  std::u16string now;
  WideType()->ConvertToString(text, now);
  EXPECT_EQ(now, u"");
  // The same array object with its 3 elements (upper bound 2) is still there, although n and s
  // went back to 0 and the empty string.
  EXPECT_EQ(ints.GetObject(a), array);
  EXPECT_EQ(array->ElementCount(), 3);
}

}  // namespace

namespace {

TEST(TplModel, EnvironmentSeparatesStaticMembers) {
  TTplLibrary lib;
  auto c = std::make_unique<TTplClass>(u"Math", u"Mathe", nullptr, false);
  c->AddProcedure(std::make_unique<TTplProcedure>(0, u"Sin", nullptr, cmaStatic, u""));
  c->AddProcedure(std::make_unique<TTplProcedure>(1, u"Size", nullptr, cmaProperty, u""));
  // Goes in first, so that the id of Math differs from 1 and a mixed-up id would show.
  lib.AddClass(std::make_unique<TTplClass>(u"First", u"Erste", nullptr, false));
  const int16_t id = lib.AddClass(std::move(c));
  TTplDbEnvironment env(&lib, nullptr);
  // German class names are not found until German is set as the language.
  EXPECT_EQ(env.FindClass(u"Mathe"), 0);
  env.SetLanguages(tlnGerman);
  EXPECT_EQ(env.FindClass(u"Mathe"), id);

  struct Case {
    const char16_t* Name;
    int32_t Static;  // FindStaticProcedure
    bool Member;     // FindMember
    int32_t Index;
  } cases[] = {{u"sin", 0, false, 0}, {u"size", -1, true, 1}, {u"nope", -1, false, -1}};
  for (const auto& k : cases) {
    // Starts at 99 to show that FindMember writes the index each time: for the static "sin" it
    // returns false but still gives 0, and for an unknown name -1.
    int32_t idx = 99;
    EXPECT_EQ(env.FindStaticProcedure(id, k.Name), k.Static);
    EXPECT_EQ(env.FindMember(id, k.Name, idx), k.Member);
    EXPECT_EQ(idx, k.Index);
  }
  int32_t idx = 0;
  EXPECT_FALSE(env.FindMember(77, u"Sin", idx));
  EXPECT_EQ(env.GetStaticProcedure(id, 0)->Name(), u"Sin");
  // Class 1 exists but has no procedures, so the result is null and no error.
  EXPECT_EQ(env.GetStaticProcedure(1, 0), nullptr);
  TTdbRltnIdx r = 0;
  EXPECT_FALSE(env.FindCursor(u"Motors", r));

  env.SetPrimaryRltnIdx(3);
  TTdbRltnIdxSet set;
  set.Bits[0] = 8;
  env.SetAvailableRltnIdxs(set);
  // Done takes back both the primary relation and the set of available ones, so nothing carries
  // over to the next use.
  env.Done();
  EXPECT_EQ(env.PrimaryRltnIdx(), 0);
  EXPECT_EQ(env.AvailableRltnIdxs(), TTdbRltnIdxSet{});
}

}  // namespace

namespace tdb_test {
namespace {

using TplEnvironment = ExprTreeFixture;

// Columns are found among the available relations, plainly or with their
// table's name.
TEST_F(TplEnvironment, FindsColumnsOfTheAvailableRelations) {
  TTplDbEnvironment env(nullptr, &Catalog);
  struct Case {
    const char16_t* Name;
    bool Available;
    int16_t ColumnNo;  // 0: not found
  } cases[] = {{u"Qty", true, 2},       {u"Parts.Price", true, 3}, {u"parts.qty", true, 2},
               {u"Other.Qty", true, 0}, {u"Nope", true, 0},        {u"Qty", false, 0},
               {u"Parts.Qty", false, 0}};
  for (const auto& c : cases) {
    // Stays empty when the relation is not available, and then even the name qualified with the
    // table must not be found.
    TTdbRltnIdxSet available;
    if (c.Available) TdbIncludeRltnIdx(available, RltnIdx);
    env.SetAvailableRltnIdxs(available);
    TTdbRltnIdx rltnIdx = 0;
    int16_t columnNo = 0;
    const TTdbDataType* type = nullptr;
    EXPECT_EQ(env.FindTableColumn(c.Name, rltnIdx, columnNo, type), c.ColumnNo > 0)
        << dwUtf16ToUtf8(c.Name);
    // The output arguments are checked only after a hit.
    if (c.ColumnNo == 0) continue;
    EXPECT_EQ(rltnIdx, RltnIdx);
    EXPECT_EQ(columnNo, c.ColumnNo);
    EXPECT_EQ(type, Table->GetColumnDef(c.ColumnNo)->DataType());
  }
  // Starts at 7 to show that a failed search sets it to 0.
  int32_t value = 7;
  EXPECT_FALSE(env.FindDbEnumValue(u"Nowhere", value));
  EXPECT_EQ(value, 0);
  // Without a catalog the search reports "not found" and does not fail.
  TTplDbEnvironment without(nullptr, nullptr);
  EXPECT_FALSE(without.FindDbEnumValue(u"Nowhere", value));
}

}  // namespace
}  // namespace tdb_test
