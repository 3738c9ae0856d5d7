// Construction, copying, preparation, evaluation and the structural
// operations of the expression tree. Texts and rewriting are in
// TdbExpressionText.cpp.
#include "engine/query/sql/TdbExpression.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <typeinfo>

#include "engine/core/TdbError.h"
#include "engine/core/TdbErrorCodes.h"
#include "engine/core/TdbServices.h"
#include "engine/core/dwStrUtils.h"
#include "engine/core/dwTextUtils.h"
#include "engine/query/catalog/TdbAccessor.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "engine/query/tpl/TplBase.h"
#include "engine/tables/TdbDataFuncs.h"
#include "platform/locale/CodePages.h"

namespace tdb {

namespace {

// The sorted distinct non-empty names of Parts joined as comma text.
std::u16string JoinTables(std::vector<std::u16string> Parts) {
  // Each entry may itself be a comma list, as a nested call returns one, so it is split again
  // before sorting: {"B,A", "A", ""} gives the names B, A, A and the result "A,B". An empty entry
  // or two commas in a row add nothing, because a name is taken only where the comma lies beyond
  // the start.
  std::vector<std::u16string> names;
  for (auto& part : Parts) {
    size_t start = 0;
    while (start <= part.size()) {
      const size_t comma = std::min(part.find(u',', start), part.size());
      if (comma > start) names.push_back(part.substr(start, comma - start));
      start = comma + 1;
    }
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  std::u16string out;
  for (const auto& name : names) {
    if (!out.empty()) out += u',';
    out += name;
  }
  return out;
}

// One term with one factor and no operator, whose factor is a parameter
// or a literal: it takes its type from what it is compared with.
bool IsPlaceholder(const TTdbExpression* Expression) {
  const TTdbSimpleFactor* factor = Expression ? Expression->LoneFactor() : nullptr;
  return factor && (factor->IsParam() || factor->IsLiteral());
}

// A null type is answered with -99 rather than dereferenced, so the helpers below can test the
// result without a null check of their own.
int16_t ColumnTypeOf(const TTdbDataType* Type) {
  return Type ? Type->ColumnType() : int16_t{-99};
}

bool IsStringType(const TTdbDataType* Type) {
  return Type && Type->AsStringType() != nullptr;
}

// The whole-number types a comparison reads as numbers; Boolean, record
// ids and links are left out.
bool IsWholeNumberType(const TTdbDataType* Type) {
  switch (ColumnTypeOf(Type)) {
    case kTdbColByte:
    case kTdbColInt16:
    case kTdbColLongInt:
    case kTdbColInt64:
      return true;
    default:
      return false;
  }
}

// The column of Factor when it compares a column with a literal by an
// order comparison (or, where NullSafe, the null-safe equality) and its
// accessor is known: the shapes a filter tests on every row; nullptr for
// any other.
TTdbSimpleFactor* ColumnAgainstLiteral(const TTdbBooleanFactor& Factor, bool NullSafe) {
  // It looks at types and accessors that preparation fills in, so it is of use only after both
  // operands were prepared. The column has to stand on the left: a literal on the left with a
  // column on the right gives nullptr and is left to the general comparison.
  switch (Factor.ComparisonOperator()) {
    case tcoEqualNull:
      if (!NullSafe) return nullptr;
      break;
    case tcoEqual:
    case tcoUnequal:
    case tcoLess:
    case tcoLessOrEqual:
    case tcoGreater:
    case tcoGreaterOrEqual:
      break;
    default:
      return nullptr;
  }
  const TTdbExpression* left = Factor.ExpressionLeft();
  const TTdbExpression* right = Factor.ExpressionRight();
  if (!left || !right || Factor.ExpressionRightEx() || Factor.ValueSet()) return nullptr;
  if (!left->IsColumnName() || !right->IsLiteral()) return nullptr;
  TTdbSimpleFactor* column = left->LoneFactor();
  if (!column || column->Kind() != sftColumn || !column->Accessor()) return nullptr;
  return column;
}

bool IsNumberType(const TTdbDataType* Type) {
  return IsWholeNumberType(Type) || ColumnTypeOf(Type) == kTdbColFloat;
}

// The type a placeholder compared with a number takes when its own is no
// number type or depends on its value (untyped, text): it holds every
// fraction and every whole number a double holds exactly.
const TTdbDataType* ComparisonFloatType() {
  return TTdbDataType::GetDataType(kTdbColFloat, true, 6);
}

// Sign of Whole - Real, exactly: the float type's own comparison rounds
// both to 15 digits, which finds 2147483647 equal to 2147483647.000001 and
// a 64-bit number equal to its neighbours. Nothing for NaN.
std::optional<int32_t> CompareWholeWithReal(int64_t Whole, double Real) {
  if (std::isnan(Real)) return std::nullopt;
  // The range is tested before the cast because converting a double outside the 64-bit range is
  // undefined. 2^63 itself is no int64_t, hence >=, while -2^63 is one, hence the strict <. The
  // infinities are settled by these two tests as well.
  constexpr double kTwoTo63 = 9223372036854775808.0;
  if (Real >= kTwoTo63) return -1;
  if (Real < -kTwoTo63) return 1;
  const double truncated = std::trunc(Real);
  const auto whole = static_cast<int64_t>(truncated);
  // The whole parts decide first and the fraction only breaks a tie. 3 against 3.5: both whole
  // parts are 3, the fraction 0.5 is positive, so 3 is less. -3 against -3.5: both are -3, the
  // fraction is -0.5, so -3 is greater. 4 against 3.5: 4 and 3 differ, so the result is 1.
  if (Whole != whole) return Whole < whole ? -1 : 1;
  const double fraction = Real - truncated;
  return fraction > 0 ? -1 : (fraction < 0 ? 1 : 0);
}

// A NULL literal compares with anything (and is never equal).
bool IsNullType(const TTdbDataType* Type) {
  return ColumnTypeOf(Type) == kTdbColNull;
}

bool IsAnsiTextType(const TTdbDataType* Type) {
  const TTdbStringType* text = Type ? Type->AsStringType() : nullptr;
  return text && !text->IsWide();
}

bool IsWideTextType(const TTdbDataType* Type) {
  const TTdbStringType* text = Type ? Type->AsStringType() : nullptr;
  return text && text->IsWide();
}

// The wide text type, of any length, under Collation.
const TTdbDataType* WideTypeUnder(std::u16string_view Collation) {
  return TTdbDataType::GetStringType(kTdbColWideString, true, 0, Collation, 6);
}

// The type of Op on the two operand types; 44 when there is none.
const TTdbDataType* BinaryResultType(TTdbDataBinaryOperator Op, const TTdbDataType* Left,
                                     const TTdbDataType* Right) {
  // An operand without a type counts as having no common result type, and stands as "?" in the
  // message.
  const TTdbDataType* type =
      Left && Right ? TTdbDataType::GetResultDataType(Op, Left, Right) : nullptr;
  if (!type)
    TdbRaise(kTdbeTypeMismatch, {FormatArg((Left ? Left->SqlName() : u"?") + u"->" +
                                           (Right ? Right->SqlName() : u"?"))});
  return type;
}

// Runs Action; an integer overflow inside becomes 43 with Text.
template <typename F>
void GuardOverflow(F&& Action, const TTdbExpression& Expression) {
  // Expressions nest, and so do these guards. The innermost one turns the overflow into the other
  // code, which the guards around it pass on unchanged, so the message shows the smallest
  // expression that overflowed and not the whole statement.
  try {
    Action();
  } catch (const ETdbEngine& E) {
    if (E.Code() != kTdbeValueExceedsRange) throw;
    TdbRaise(kTdbeValueOutOfRange, {FormatArg(Expression.SqlText())});
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Working values.

void TTdbWorkValue::Release() {
  // A value that a type has filled is given back through that type, which knows what the value may
  // own. An empty or untyped one owns nothing and is merely reset.
  if (FType && !TTdbDataType::IsEmpty(FValue))
    FType->DoneValue(FValue);
  else
    TTdbDataType::InitValue(FValue);
}

void TTdbWorkValue::CopyFrom(const TTdbWorkValue& Source) {
  if (Source.IsEmpty() || !Source.FType) {
    Release();
    return;
  }
  Source.FType->CopyTo(Source.FValue, For(Source.FType));
}

// ---------------------------------------------------------------------------
// Variables.

void TTdbSqlVariable::SetDataType(const TTdbDataType* DataType) {
  // A real change of type drops the value and the wide text kept beside it; setting the same type
  // again keeps both. ChangeDataType is the way that carries the value over.
  if (DataType == FDataType) return;
  FValue.Release();
  FWideText.Release();
  FDataType = DataType;
}

void TTdbSqlVariable::KeepWideText(const TTdbDataValue& Value, const TTdbDataType* DataType) {
  // An Ansi variable given wide text may lose characters in FValue. The text as given is then kept
  // here a second time, so that a later comparison or change of type can start from it. Releasing
  // first means that no wide text of an earlier value survives a new one. Call it after FDataType
  // has its final type, as that type decides whether anything is kept.
  FWideText.Release();
  if (!IsAnsiTextType(FDataType) || !IsWideTextType(DataType) || DataType->IsNull(Value) ||
      TTdbAnsiStringType::HoldsTextOf(Value, DataType))
    return;
  const TTdbDataType* wide = WideTypeUnder(kBuiltInCollationName);
  TTdbDataType::Convert(Value, FWideText.For(wide), DataType, wide, true);
}

void TTdbSqlVariable::ChangeDataType(const TTdbDataType* DataType) {
  // Unlike GiveDataType, this converts the current value to the new type. The conversion runs into
  // a temporary before SetDataType, because that call releases the value being converted.
  FUntyped = false;
  if (DataType == FDataType) return;
  if (!FDataType || !DataType || FValue.IsEmpty()) {
    SetDataType(DataType);
    return;
  }
  // The text as it was given, where the own type lost characters of it.
  TTdbWorkValue given;
  // A copy and not a reference, as SetDataType below releases both members, and the text is needed
  // once more at the end for KeepWideText.
  given.CopyFrom(HoldsWideText() ? FWideText : FValue);
  TTdbWorkValue converted;
  try {
    TTdbDataType::Convert(given.Value(), converted.For(DataType), given.Type(), DataType, true);
  } catch (const std::exception&) {
    // A value the new type cannot hold is as good as none: the statement
    // then reports the missing value when it runs.
    converted.Release();
  }
  SetDataType(DataType);
  // Here the variable has its new type but no value, which is also how a failed conversion ends.
  if (converted.IsEmpty()) return;
  DataType->Assign(FValue.For(DataType), converted.Value(), DataType);
  KeepWideText(given.Value(), given.Type());
}

// The type is imposed without converting: a value of another type is dropped. Fixing the type also
// ends the state in which the variable follows the type of its values.
void TTdbSqlVariable::GiveDataType(const TTdbDataType* DataType) {
  SetDataType(DataType);
  FUntyped = false;
}

void TTdbSqlVariable::SetNull() {
  FWideText.Release();
  // NULL is stored as a value of the variable's type, so it differs from having no value. Without
  // a type nothing can be stored.
  if (FDataType) FDataType->SetNull(FValue.For(FDataType));
}

void TTdbSqlVariable::SetValue(const TTdbDataValue& Value, const TTdbDataType* DataType) {
  // A variable without a type takes that of the first value it is given; later values of other
  // types are assigned into that type.
  if (!FDataType) FDataType = DataType;
  FDataType->Assign(FValue.For(FDataType), Value, DataType);
  KeepWideText(Value, DataType);
}

void TTdbSqlVariable::SetText(std::u16string_view Text) {
  // The variable needs a type before this call. The text goes into that type first, and where an
  // Ansi type cannot hold all of it, the full text is kept beside it under the built-in collation.
  FDataType->SetWideString(FValue.For(FDataType), Text);
  if (!IsAnsiTextType(FDataType) || TTdbAnsiStringType::CanHold(Text)) {
    FWideText.Release();
    return;
  }
  const TTdbDataType* wide = WideTypeUnder(kBuiltInCollationName);
  wide->SetWideString(FWideText.For(wide), Text);
}

void TTdbSqlVariable::GetValue(TTdbDataValue& Value) const {
  if (FDataType) FDataType->Assign(Value, FValue.Value(), FDataType);
}

void TTdbSqlVariable::GetValueAs(TTdbDataValue& Value, const TTdbDataType* DataType,
                                 bool Explicitly) const {
  // Without a type or a value, Value is left as it was. The caller has to ask HasValue first, as
  // TTdbSimpleFactor::DoCalculate does.
  if (!FDataType || FValue.IsEmpty()) return;
  if (DataType == FDataType)
    FDataType->Assign(Value, FValue.Value(), FDataType);
  else
    TTdbDataType::Convert(FValue.Value(), Value, FDataType, DataType, Explicitly);
}

void TTdbSqlVariable::AssignValue(const TTdbSqlVariable& Variable) {
  // When either side lacks a type or the source lacks a value, the earlier value must not remain
  // and pass for the assigned one.
  if (!FDataType || !Variable.FDataType || Variable.FValue.IsEmpty()) {
    Clear();
    return;
  }
  // From the text as it was given, where the other's type lost characters
  // of it.
  const TTdbWorkValue& given = Variable.HoldsWideText() ? Variable.FWideText : Variable.FValue;
  TTdbDataType::Convert(given.Value(), FValue.For(FDataType), given.Type(), FDataType, true);
  KeepWideText(given.Value(), given.Type());
}

std::unique_ptr<TTdbSqlVariableList> TTdbSqlVariableList::Clone() const {
  auto copy = std::make_unique<TTdbSqlVariableList>();
  for (const auto& variable : FVariables)
    copy->AddVariable(variable->Clone());
  return copy;
}

TTdbSqlVariable* TTdbSqlVariableList::AddVariable(std::unique_ptr<TTdbSqlVariable> Variable) {
  // The list owns its variables through pointers, so the address returned here stays valid when
  // the vector grows. Factors keep such addresses in FVariable between preparation and evaluation.
  FVariables.push_back(std::move(Variable));
  return FVariables.back().get();
}

TTdbSqlVariable* TTdbSqlVariableList::FindVariable(std::u16string_view Name) const {
  // A name given as it was declared matches without the folding compare.
  for (const auto& variable : FVariables)
    if (variable->Name() == Name || dwCompareText(variable->Name(), Name) == 0)
      return variable.get();
  return nullptr;
}

// ---------------------------------------------------------------------------
// Functions.

bool TTdbFunction::IsConstant() const {
  // A function without arguments is constant as soon as it is deterministic. One argument that
  // depends on a row is enough to make the whole call depend on it.
  if (!IsDeterministic()) return false;
  for (const auto& argument : FArgumentList)
    if (!argument->IsConstant()) return false;
  return true;
}

bool TTdbFunction::IsSyntacticallyEqual(const TTdbFunction& Func) const {
  if (!SameFunction(Func) || Func.ArgumentCount() != ArgumentCount()) return false;
  for (int32_t i = 0; i < ArgumentCount(); ++i)
    if (!GetArgument(i)->IsSyntacticallyEqual(*Func.GetArgument(i))) return false;
  return true;
}

void TTdbFunction::Prepare(TTplContext& Context, TTdbPrepareOptions Options,
                           const TCheckForOuterReferenceEvent& OuterReferenceCallback) {
  // Preparation runs from the arguments up, so that a derived function can work out its result
  // type from typed arguments. An argument that is still untyped afterwards, such as a parameter
  // nothing was known about, gets the type the function expects at that position.
  TTdbAccessorSet* accessors = Context.AccessorSet();
  if (accessors && accessors->Catalog())
    FDecimalChar = accessors->Catalog()->Services().DecimalChar();
  for (int32_t i = 0; i < ArgumentCount(); ++i) {
    TTdbExpression& argument = *FArgumentList[i];
    argument.Prepare(Context, Options, OuterReferenceCallback);
    if (argument.DataType()) continue;
    const int16_t columnType = ArgumentColumnType(i);
    TTdbSimpleFactor* factor = argument.LoneFactor();
    // Only a lone factor can be given a type from outside. If the function names no type for the
    // position, or the untyped argument is more than one factor, there is nothing to go by and the
    // call is refused.
    if (columnType < 0 || !factor)
      TdbRaise(kTdbeTypeMismatch,
               {FormatArg(u"Unknown parameter type: \"" +
                          (factor ? factor->ParameterName() : argument.SqlText()) + u"\"")});
    factor->ChangeType(columnType, Options);
    // The second round is needed because ChangeType sets the type on the factor and its variable
    // alone; the term and the expression around them copy it during Prepare.
    argument.Prepare(Context, Options, OuterReferenceCallback);
  }
}

void TTdbFunction::AddArgument(std::unique_ptr<TTdbExpression> Argument) {
  FArgumentList.push_back(std::move(Argument));
}

std::u16string TTdbFunction::InvolvedTables() const {
  std::vector<std::u16string> parts;
  for (const auto& argument : FArgumentList)
    parts.push_back(argument->InvolvedTables());
  return JoinTables(std::move(parts));
}

bool TTdbFunction::IsAggregated() const {
  if (IsAggregation()) return true;
  for (const auto& argument : FArgumentList)
    if (argument->IsAggregated()) return true;
  return false;
}

void TTdbFunction::Calculate(TTdbDataValue& CalcResult) {
  // The set of relations that took part is collected and thrown away; callers that need it use
  // DoCalculate.
  TTdbRltnIdxSet set;
  DoCalculate(CalcResult, set);
}

void TTdbFunction::TraverseDepthFirst(TTdbSyntaxNodeVisitor& Visitor) {
  // The node is visited before its arguments, here and in the other TraverseDepthFirst methods.
  // The visitor's answer is not looked at, so a visitor cannot cut the walk short and has to
  // remember by itself that it is done.
  Visitor.PerformOperation(*this);
  for (const auto& argument : FArgumentList)
    argument->TraverseDepthFirst(Visitor);
}

void TTdbFunction::ReplaceAlias(std::u16string_view Alias, std::u16string_view InternalName) {
  for (const auto& argument : FArgumentList)
    argument->ReplaceAlias(Alias, InternalName);
}

void TTdbFunction::ConvertColumnsToOuterRefs() {
  for (const auto& argument : FArgumentList)
    argument->ConvertColumnsToOuterRefs();
}

void TTdbFunction::CopyFrom(const TTdbFunction& Source) {
  // The arguments are cloned deeply and existing ones are discarded, so the two functions share no
  // part of the tree.
  FRaise = Source.FRaise;
  FDecimalChar = Source.FDecimalChar;
  FResultType = Source.FResultType;
  FArgumentList.clear();
  for (const auto& argument : Source.FArgumentList)
    FArgumentList.push_back(argument->Clone());
}

TVuzezIvFunction::TVuzezIvFunction(const TTdbDataFunc* DataFunc) : FDataFunc(DataFunc) {
  FRaise = false;
}

bool TVuzezIvFunction::IsConstant() const {
  // The arguments alone decide here; unlike the base version, IsDeterministic is not consulted.
  for (int32_t i = 0; i < ArgumentCount(); ++i)
    if (!GetArgument(i)->IsConstant()) return false;
  return true;
}

int16_t TVuzezIvFunction::ArgumentColumnType(int32_t Index) const {
  // -1 for a position beyond the declared parameters makes the base Prepare refuse an untyped
  // argument there.
  return Index >= 0 && Index < FDataFunc->MaxParams() ? FDataFunc->GetParameterColumnType(Index)
                                                      : int16_t{-1};
}

void TVuzezIvFunction::Prepare(TTplContext& Context, TTdbPrepareOptions Options,
                               const TCheckForOuterReferenceEvent& OuterReferenceCallback) {
  // After the given arguments are prepared, the missing ones are filled in: a function of three
  // parameters called with one gets two literals holding the default of their column types. From
  // then on the argument count is at least MaxParams, which the loop over the types relies on. A
  // second Prepare finds the list filled and adds nothing.
  TTdbFunction::Prepare(Context, Options, OuterReferenceCallback);
  while (ArgumentCount() < FDataFunc->MaxParams()) {
    auto argument = TTdbExpression::CreateDefaultValue(ArgumentColumnType(ArgumentCount()));
    // The base class prepared only the arguments that existed at that time, so an added one has to
    // be prepared here before its type is read below.
    argument->Prepare(Context, Options, OuterReferenceCallback);
    AddArgument(std::move(argument));
  }
  std::vector<const TTdbDataType*> types;
  for (int32_t i = 0; i < FDataFunc->MaxParams(); ++i)
    types.push_back(GetArgument(i)->DataType());
  FResultType = FDataFunc->CalcResultType(types);
}

void TVuzezIvFunction::DoCalculate(TTdbDataValue& CalcResult, TTdbRltnIdxSet& RltnIdxs) {
  // One NULL argument makes the result NULL at once, and the arguments after it are not
  // calculated, so their relations do not enter the set. Arguments beyond the limit are still
  // calculated and tested for NULL, but are not handed to the function.
  const int32_t count = std::min<int32_t>(FDataFunc->MaxParams(), 100);
  std::vector<const TTdbDataValue*> values;
  std::vector<const TTdbDataType*> types;
  for (int32_t i = 0; i < ArgumentCount(); ++i) {
    TTdbExpression& argument = *GetArgument(i);
    // The result lives in the argument's own ResultValue, so the pointer stored below stays valid
    // while the remaining arguments are calculated.
    const TTdbDataValue& value = argument.CalculateResult(RltnIdxs);
    if (argument.DataType()->IsNull(value)) {
      FResultType->SetNull(CalcResult);
      return;
    }
    if (i < count) {
      values.push_back(&value);
      types.push_back(argument.DataType());
    }
  }
  FDataFunc->Calculate(values, types, CalcResult, FResultType);
}

std::unique_ptr<TTdbFunction> TVuzezIvFunction::Clone() const {
  auto copy = std::make_unique<TVuzezIvFunction>(FDataFunc);
  copy->CopyFrom(*this);
  return copy;
}

bool TVuzezIvFunction::SameFunction(const TTdbFunction& Func) const {
  const auto* other = dynamic_cast<const TVuzezIvFunction*>(&Func);
  // Two calls count as the same function when they refer to the same descriptor object; names are
  // not compared.
  return other && other->FDataFunc == FDataFunc;
}

// ---------------------------------------------------------------------------
// Factors.

void TTdbFactor::Calculate(TTdbDataValue& CalcResult) {
  TTdbRltnIdxSet set;
  DoCalculate(CalcResult, set);
}

void TTdbFactor::CopyFrom(const TTdbFactor& Source) {
  FSign = Source.FSign;
  FDataType = Source.FDataType;
  FValue.CopyFrom(Source.FValue);
}

TTdbSimpleFactor::~TTdbSimpleFactor() {
  ReleaseLiteral();
}

void TTdbSimpleFactor::ReleaseLiteral() {
  // The literal is freed by the type held in FDataType, which is why the setters below call this
  // before they put another type there.
  if (FDataType && !TTdbDataType::IsEmpty(FLiteralValue))
    FDataType->DoneValue(FLiteralValue);
  else
    TTdbDataType::InitValue(FLiteralValue);
}

std::unique_ptr<TTdbSimpleFactor> TTdbSimpleFactor::CreateExpression(
    std::unique_ptr<TTdbExpression> Expression) {
  auto factor = std::make_unique<TTdbSimpleFactor>();
  factor->SetExpression(std::move(Expression));
  return factor;
}

std::unique_ptr<TTdbSimpleFactor> TTdbSimpleFactor::CreateColumnReference(
    std::u16string ColumnName) {
  auto factor = std::make_unique<TTdbSimpleFactor>();
  factor->SetColumnName(std::move(ColumnName));
  return factor;
}

std::unique_ptr<TTdbSimpleFactor> TTdbSimpleFactor::CreateLiteral(std::u16string Literal,
                                                                  int16_t ColumnType) {
  const TTdbDataType* type;
  // A text literal gets a NOT NULL string type sized by its length, under the built-in collation;
  // SetComparedExpression may later exchange that collation. The value itself is not read here:
  // the factor holds the text, and PrepareLiteral converts it once the type to read it in is
  // known.
  if (ColumnType == kTdbColString || ColumnType == kTdbColWideString)
    type = TTdbDataType::GetApproxStringType(
        ColumnType, false, static_cast<int32_t>(Literal.size()), kBuiltInCollationName, 6);
  else
    type = TTdbDataType::GetDataType(ColumnType, false, 6);
  auto factor = std::make_unique<TTdbSimpleFactor>();
  factor->SetLiteralValue(std::move(Literal), type);
  return factor;
}

std::unique_ptr<TTdbSimpleFactor> TTdbSimpleFactor::CreateLiteral(const TTdbDataValue& DataValue,
                                                                  const TTdbDataType* DataType) {
  auto factor = std::make_unique<TTdbSimpleFactor>();
  factor->SetLiteralValue(DataValue, DataType);
  return factor;
}

std::unique_ptr<TTdbSimpleFactor> TTdbSimpleFactor::CreateParameter(std::u16string Name) {
  auto factor = std::make_unique<TTdbSimpleFactor>();
  factor->SetParameterName(std::move(Name));
  return factor;
}

std::unique_ptr<TTdbSimpleFactor> TTdbSimpleFactor::CreateFunction(
    std::unique_ptr<TTdbFunction> Function) {
  auto factor = std::make_unique<TTdbSimpleFactor>();
  factor->SetSqlFunction(std::move(Function));
  return factor;
}

TTdbRltnIdx TTdbSimpleFactor::RltnIdx() const {
  return FAccessor ? FAccessor->RltnIdx() : TTdbRltnIdx{0};
}

void TTdbSimpleFactor::SetColumnName(std::u16string Name) {
  FColumnNameOrLiteral = std::move(Name);
  FType = sftColumn;
}

void TTdbSimpleFactor::SetParameterName(std::u16string Name) {
  FParameterName = std::move(Name);
  FType = sftParameter;
}

void TTdbSimpleFactor::SetExpression(std::unique_ptr<TTdbExpression> Expression) {
  FExpression = std::move(Expression);
  FType = sftExpression;
}

void TTdbSimpleFactor::SetSqlFunction(std::unique_ptr<TTdbFunction> Function) {
  FSqlFunction = std::move(Function);
  FType = sftFunction;
}

void TTdbSimpleFactor::SetLiteralValue(const TTdbDataValue& DataValue,
                                       const TTdbDataType* DataType) {
  // The value is copied and its text is made from it, since the text is what names the literal in
  // messages and what PrepareLiteral reads again if a comparison asks for another type. The old
  // value has to go first, while FDataType is still the type that made it.
  ReleaseLiteral();
  FValue.Release();
  FDataType = DataType;
  FType = sftLiteral;
  DataType->Assign(FLiteralValue, DataValue, DataType);
  if (DataType->IsNull(FLiteralValue)) {
    FColumnNameOrLiteral = u"NULL";
  } else {
    std::u16string text;
    DataType->ConvertToString(FLiteralValue, text);
    FColumnNameOrLiteral = std::move(text);
  }
}

void TTdbSimpleFactor::SetLiteralValue(std::u16string Value, const TTdbDataType* DataType) {
  // Only the text and the type are stored and the value stays empty. PrepareLiteral takes that
  // emptiness as the sign to convert the text, so the factor must be prepared after this call and
  // before it is calculated.
  ReleaseLiteral();
  FValue.Release();
  FColumnNameOrLiteral = std::move(Value);
  FDataType = DataType;
  FType = sftLiteral;
}

void TTdbSimpleFactor::ChangeType(int16_t ColumnType, TTdbPrepareOptions) {
  // A code without a type leaves the factor as it is. A literal that already has a value is
  // converted; one that has only its text just gets the new type and is read in it at the next
  // Prepare. For a parameter the variable is retyped along with the factor, so the next Prepare
  // finds the type there.
  const TTdbDataType* type = TTdbDataType::GetVuzezIVDataType(ColumnType);
  if (!type) return;
  if (FType == sftLiteral) {
    if (FDataType && FDataType->ColumnType() == ColumnType) return;
    if (FDataType && !TTdbDataType::IsEmpty(FLiteralValue)) {
      TTdbDataValue converted;
      try {
        TTdbDataType::Convert(FLiteralValue, converted, FDataType, type, true);
      } catch (...) {
        // A failed conversion may have left something in the temporary, which is freed here. The
        // literal keeps its old value and type, as nothing of it was touched yet.
        type->DoneValue(converted);
        throw;
      }
      ReleaseLiteral();
      // The bytes are taken over together with whatever they refer to, so the temporary must not
      // be released afterwards.
      FLiteralValue = converted;
    }
    FValue.Release();
    FDataType = type;
  } else if (FType == sftParameter) {
    if (FVariable) FVariable->GiveDataType(type);
    FDataType = type;
  }
}

void TTdbSimpleFactor::AssignValue(const TTdbDataValue& Value, const TTdbDataType* DataType) {
  // Only a factor that was tied to an accessor and a field can receive a value; field numbers
  // start at 1.
  if (!FAccessor || FFieldNo < 1) TdbRaise(kTdbeNonCritical, {FormatArg(SqlText())});
  // Through the accessor: a long column's value waits there as a pending
  // value until the record is posted; the record buffer holds only its
  // reference.
  if (FAccessor->PutFieldValue(FFieldNo, Value, DataType) < 0)
    TdbRaise(kTdbeNonCritical, {FormatArg(SqlText())});
}

bool TTdbSimpleFactor::IsAggregated() const {
  return (FExpression && FExpression->IsAggregated()) ||
         (FSqlFunction && FSqlFunction->IsAggregated());
}

bool TTdbSimpleFactor::IsConstant() const {
  switch (FType) {
    // A parameter and an outer reference count as constant because they read a variable and not a
    // row of this query's own tables. Their value can still change from one execution to the next,
    // so constant does not mean that a result may be kept for good.
    case sftLiteral:
    case sftParameter:
    case sftOuterReference:
      return true;
    case sftFunction:
      return FSqlFunction && FSqlFunction->IsConstant();
    case sftExpression:
      return FExpression && FExpression->IsConstant();
    default:
      return false;
  }
}

std::u16string TTdbSimpleFactor::LiteralValue() const {
  return FType == sftLiteral ? FColumnNameOrLiteral : std::u16string();
}

std::string TTdbSimpleFactor::LiteralValueAnsi() const {
  return tvl::locale::ToSystemAnsi(LiteralValue());
}

std::u16string TTdbSimpleFactor::InvolvedTables() const {
  switch (FType) {
    case sftColumn: {
      // The table is the part before the first dot: "T.Name" gives "T". A name without a dot gives
      // an empty text, which JoinTables drops.
      const size_t dot = FColumnNameOrLiteral.find(u'.');
      return dot == std::u16string::npos ? std::u16string() : FColumnNameOrLiteral.substr(0, dot);
    }
    case sftFunction:
      return FSqlFunction->InvolvedTables();
    case sftExpression:
      return FExpression->InvolvedTables();
    default:
      return {};
  }
}

void TTdbSimpleFactor::DoCalculate(TTdbDataValue& CalcResult, TTdbRltnIdxSet& RltnIdxs) {
  // The value before its sign, in its own type.
  const TTdbDataType* own = FValueType != nullptr ? FValueType : FDataType;
  switch (FType) {
    case sftFunction:
      FSqlFunction->DoCalculate(CalcResult, RltnIdxs);
      break;
    case sftExpression:
      FExpression->Calculate(CalcResult, RltnIdxs);
      break;
    case sftLiteral:
      // A literal without a value leaves the result empty, which TTdbExpression::Calculate reports
      // as a missing value.
      if (TTdbDataType::IsEmpty(FLiteralValue))
        TTdbDataType::InitValue(CalcResult);
      else
        own->CopyTo(FLiteralValue, CalcResult);
      break;
    case sftColumn:
      // The empty side of an outer join has no row: its blank record holds
      // the defaults of the NOT NULL columns, which are not the NULL the
      // join gives there.
      if (FAccessor->RecordNo() < 0 && own->Nullable())
        own->SetNull(CalcResult);
      else
        TdbCheck(FAccessor->GetValue(FFieldNo, CalcResult, own));
      // The relation is noted even when its side of the join is empty, since the result depends on
      // that as well.
      TdbIncludeRltnIdx(RltnIdxs, FAccessor->RltnIdx());
      break;
    case sftParameter:
    case sftOuterReference:
      // A parameter nobody has set stops the calculation here, with its name, rather than being
      // taken for NULL.
      if (!FVariable || !FVariable->HasValue())
        TdbRaise(kTdbeNoValue,
                 {FormatArg(u":" + (FVariable ? FVariable->Name() : FParameterName))});
      // FitTextType switches the factor to the wide type while the variable holds a text its Ansi
      // type could not keep. In that case the text is taken as it was given, not from the
      // variable's own value.
      if (own == FWideType && FVariable->HoldsWideText())
        TTdbDataType::Convert(FVariable->WideText(), CalcResult, FVariable->WideTextType(), own,
                              true);
      else
        FVariable->GetValueAs(CalcResult, own, FComparedWithNumber);
      break;
    default:
      break;
  }
  // NULL and an empty result have no sign and stay as they are. For a Byte column holding 5, own
  // is Byte and FDataType is Int16, so the minus turns the Byte 5 into the Int16 -5.
  if (FSign == sfsMinus && FDataType && !TTdbDataType::IsEmpty(CalcResult) &&
      !own->IsNull(CalcResult)) {
    // The numeric types keep their value in place, so the argument is a
    // plain copy of the bytes.
    const TTdbDataValue argument = CalcResult;
    FDataType->CalculateWith(duoMinus, CalcResult, argument, own);
  }
}

std::unique_ptr<TTdbFactor> TTdbSimpleFactor::Clone() const {
  auto copy = std::make_unique<TTdbSimpleFactor>();
  copy->CopyFrom(*this);
  // The variable list, the variable and the accessor are referred to and not cloned: the copy
  // reads the same parameters and the same current record as its source. The nested expression and
  // function are cloned, so the copy can be changed without touching the source's tree.
  copy->FVariables = FVariables;
  copy->FType = FType;
  copy->FColumnNameOrLiteral = FColumnNameOrLiteral;
  copy->FLiteralSize = FLiteralSize;
  copy->FValueType = FValueType;
  // The literal's value is held in the type it has before its sign, so it has to be copied by that
  // type and not by the wider one of the negated result.
  const TTdbDataType* own = FValueType != nullptr ? FValueType : FDataType;
  if (own && !TTdbDataType::IsEmpty(FLiteralValue)) own->CopyTo(FLiteralValue, copy->FLiteralValue);
  copy->FParameterName = FParameterName;
  if (FExpression) copy->FExpression = FExpression->Clone();
  if (FSqlFunction) copy->FSqlFunction = FSqlFunction->Clone();
  copy->FVariable = FVariable;
  copy->FAccessor = FAccessor;
  copy->FRltnPos = FRltnPos;
  copy->FFieldNo = FFieldNo;
  copy->FComparedWithNumber = FComparedWithNumber;
  copy->FComparedWithText = FComparedWithText;
  copy->FComparedWithAnsiText = FComparedWithAnsiText;
  copy->FAnsiType = FAnsiType;
  copy->FWideType = FWideType;
  return copy;
}

void TTdbSimpleFactor::TraverseDepthFirst(TTdbSyntaxNodeVisitor& Visitor) {
  Visitor.PerformOperation(*this);
  if (FExpression) FExpression->TraverseDepthFirst(Visitor);
  if (FSqlFunction) FSqlFunction->TraverseDepthFirst(Visitor);
}

bool TTdbSimpleFactor::IsSyntacticallyEqual(const TTdbFactor& Factor) const {
  const auto* other = dynamic_cast<const TTdbSimpleFactor*>(&Factor);
  if (!other || other->FSign != FSign || other->FType != FType ||
      dwCompareText(other->FColumnNameOrLiteral, FColumnNameOrLiteral) != 0 ||
      dwCompareText(other->FParameterName, FParameterName) != 0)
    return false;
  // Both sides must have a nested part or both must lack it; after this test the calls below can
  // dereference the other side whenever this side has one.
  if (!FExpression != !other->FExpression || !FSqlFunction != !other->FSqlFunction) return false;
  if (FExpression && !FExpression->IsSyntacticallyEqual(*other->FExpression)) return false;
  return !FSqlFunction || FSqlFunction->IsSyntacticallyEqual(*other->FSqlFunction);
}

void TTdbSimpleFactor::ReplaceAlias(std::u16string_view Alias, std::u16string_view InternalName) {
  if (FExpression) FExpression->ReplaceAlias(Alias, InternalName);
  if (FSqlFunction) FSqlFunction->ReplaceAlias(Alias, InternalName);
  // The alias must be followed by the dot: with alias "c" and internal name "T1", "c.Name" becomes
  // "T1.Name", while "cust.Name" is left alone because its second character is no dot. The size
  // test comes first so that the character behind the alias exists.
  if (FType != sftColumn || Alias.empty() || FColumnNameOrLiteral.size() <= Alias.size() ||
      FColumnNameOrLiteral[Alias.size()] != u'.' ||
      dwCompareText(std::u16string_view(FColumnNameOrLiteral).substr(0, Alias.size()), Alias) != 0)
    return;
  FColumnNameOrLiteral = std::u16string(InternalName) + FColumnNameOrLiteral.substr(Alias.size());
}

void TTdbSimpleFactor::SetReferenceExpression(TTdbExpression& Expression) {
  if (FType != sftLiteral && FType != sftParameter) return;
  // Compared with a plain column, the constant borrows the column's accessor and field number. It
  // does not become a column by that: its kind stays, and Prepare merely looks up there the type
  // it should be read in.
  if (const TTdbSimpleFactor* column = Expression.LoneFactor();
      column && column->IsColumnName() && column->FAccessor) {
    FAccessor = column->FAccessor;
    FRltnPos = column->FRltnPos;
    FFieldNo = column->FFieldNo;
    return;
  }
  // Against anything else there is no field to point at, so the type of the expression is passed
  // on: to the parameter's variable, or to a literal that has no type yet. A literal with a type
  // of its own keeps it.
  if (FType == sftParameter) {
    TTdbSqlVariable* variable = FVariables ? FVariables->FindVariable(FParameterName) : nullptr;
    if (variable && Expression.DataType()) variable->GiveDataType(Expression.DataType());
  } else if (!FDataType) {
    FDataType = Expression.DataType();
  }
}

void TTdbSimpleFactor::SetComparedExpression(TTdbExpression& Expression) {
  FComparedWithAnsiText = false;
  // Converted to the compared column's type, 2.5 would be 2 and 3000000000
  // no Integer at all: a number is compared as the number it is.
  if ((FType == sftLiteral || FType == sftParameter) && IsNumberType(Expression.DataType())) {
    FComparedWithNumber = true;
    return;
  }
  // This comes before the types are looked at below, because it can give a literal without a type
  // the type of the expression.
  SetReferenceExpression(Expression);
  FComparedWithAnsiText =
      (FType == sftLiteral || FType == sftParameter) && IsAnsiTextType(Expression.DataType());
  // A text literal has the built-in collation only because it was written
  // without one: compared with a text of its own collation, that text's
  // collation orders both, whichever side the literal stands on and
  // whatever its width. Under its own collation, a wide literal would be
  // the type the general comparison asks and would order an Ansi column
  // by the built-in rules.
  const TTdbStringType* own = FDataType ? FDataType->AsStringType() : nullptr;
  const TTdbStringType* other =
      Expression.DataType() ? Expression.DataType()->AsStringType() : nullptr;
  FComparedWithText = FType == sftLiteral && own && other;
  // Only the collation is exchanged; width, nullability and length stay those of the literal. A
  // length of 0 stands for an unbounded type.
  if (FComparedWithText && own->CollationName() != other->CollationName())
    FDataType = TTdbDataType::GetStringType(own->ColumnType(), own->Nullable(),
                                            own->IsUnbounded() ? 0 : own->MaxLength(),
                                            other->CollationName(), own->Level());
}

void TTdbSimpleFactor::SetComparedType(const TTdbDataType* Type) {
  // The same rule for numbers as in SetComparedExpression, for a caller that has only the type: no
  // accessor is borrowed and no collation is exchanged.
  if ((FType == sftLiteral || FType == sftParameter) && IsNumberType(Type))
    FComparedWithNumber = true;
}

void TTdbSimpleFactor::ConvertColumnsToOuterRefs() {
  if (FExpression) FExpression->ConvertColumnsToOuterRefs();
  if (FSqlFunction) FSqlFunction->ConvertColumnsToOuterRefs();
  // The name is kept, as Prepare looks up the variable of an outer reference by it through the
  // callback.
  if (FType == sftColumn) FType = sftOuterReference;
}

void TTdbSimpleFactor::PrepareLiteral(TTdbPrepareOptions Options) {
  // A null stays null whatever it is compared with.
  if (ColumnTypeOf(FDataType) == kTdbColNull) {
    if (TTdbDataType::IsEmpty(FLiteralValue)) FDataType->SetNull(FLiteralValue);
    return;
  }
  if (FComparedWithNumber && IsStringType(FDataType)) {
    // A text compared with a number is read as the number it spells, a
    // whole one if it can be; one that spells none is refused as such.
    for (const int16_t code : {kTdbColInt64, kTdbColFloat}) {
      const TTdbDataType* type = TTdbDataType::GetDataType(code, true, 6);
      TTdbDataValue value;
      try {
        ConvertLiteral(FColumnNameOrLiteral, code, TdbHasOption(Options, tpoLocalFormats), type,
                       value);
      } catch (const std::exception&) {
        type->DoneValue(value);
        if (code == kTdbColFloat) throw;
        continue;
      }
      // The old value is released while its old type is still in FDataType, then the converted
      // value is taken over with the type that made it.
      ReleaseLiteral();
      FValue.Release();
      FDataType = type;
      FLiteralValue = value;
      return;
    }
  }
  if (FAccessor) {
    // An accessor on a literal was borrowed from the column it is compared with. The literal takes
    // that column's type so that both sides are of one type on every row. If the type codes
    // already agree, the value read earlier is kept.
    const TTdbDataType* columnType =
        TTdbDataType::GetVariableType(FAccessor->GetDataType(FFieldNo));
    if ((!FDataType || FDataType->ColumnType() != columnType->ColumnType()) &&
        !KeepsWideText(columnType)) {
      // The text is read afresh into the column's type. Compared, a text
      // longer than the column keeps its length: cut to it, it would equal
      // every value it begins with.
      ReleaseLiteral();
      FValue.Release();
      FDataType = columnType;
      const TTdbStringType* text = columnType->AsStringType();
      if (FComparedWithText && text && !text->IsUnbounded() &&
          FColumnNameOrLiteral.size() > static_cast<size_t>(text->MaxLength()))
        FDataType = TTdbDataType::GetStringType(text->ColumnType(), text->Nullable(), 0,
                                                text->CollationName(), text->Level());
    }
  }
  // A literal that still has its value needs no reading, which makes a repeated Prepare cheap. The
  // steps above therefore release the value whenever they change the type.
  if (!TTdbDataType::IsEmpty(FLiteralValue) || !FDataType) return;
  TTdbDataValue value;
  const TTdbDataType* type = FDataType;
  try {
    ConvertLiteral(FColumnNameOrLiteral, FDataType->ColumnType(),
                   TdbHasOption(Options, tpoLocalFormats), type, value);
  } catch (...) {
    // What a failed conversion left behind is freed, and FLiteralValue is still empty, so a later
    // Prepare would try again.
    type->DoneValue(value);
    throw;
  }
  FLiteralValue = value;
}

bool TTdbSimpleFactor::KeepsWideText(const TTdbDataType* ColumnType) const {
  // Read into the Ansi column's type, a character its code page lacks
  // would become "?" and the constant would equal a stored "?" (and order
  // by it); as wide text, the general comparison orders both.
  return FComparedWithAnsiText && IsWideTextType(FDataType) && IsAnsiTextType(ColumnType) &&
         !TTdbAnsiStringType::CanHold(FColumnNameOrLiteral);
}

bool TTdbSimpleFactor::FitTextType() {
  // FWideType is set only by the preparation of a parameter compared with Ansi text, so other
  // factors leave here. For such a parameter the type follows the value the variable holds at the
  // moment, and the answer tells the caller whether it changed and has to be copied upwards.
  if (!FWideType) return false;
  const TTdbDataType* type = HoldsWideText() ? FWideType : FAnsiType;
  if (type == FDataType) return false;
  FDataType = type;
  return true;
}

void TTdbSimpleFactor::Prepare(TTplContext& Context, TTdbPrepareOptions Options,
                               const TCheckForOuterReferenceEvent& OuterReferenceCallback) {
  // Both are set again below only for a parameter that still meets the conditions; left from an
  // earlier preparation they would make FitTextType switch types for a comparison that no longer
  // asks for it.
  FAnsiType = FWideType = nullptr;
  // Prepared again, the value starts from its own type.
  if (FValueType != nullptr) {
    FDataType = FValueType;
    FValueType = nullptr;
  }
  switch (FType) {
    case sftFunction:
      FSqlFunction->Prepare(Context, Options, OuterReferenceCallback);
      FDataType = FSqlFunction->DataType();
      break;
    case sftExpression:
      FExpression->Prepare(Context, Options, OuterReferenceCallback);
      FDataType = FExpression->DataType();
      break;
    case sftLiteral:
      PrepareLiteral(Options);
      break;
    case sftColumn: {
      TTdbAccessorSet* accessors = Context.AccessorSet();
      TTdbRltnIdx rltnIdx = 0;
      int16_t fieldNo = 0;
      // The query's own tables are searched first and the outer query is asked only when they do
      // not know the name, so an inner column hides an outer one of the same name.
      if (accessors && accessors->FindField(FColumnNameOrLiteral, true, false, rltnIdx, fieldNo) &&
          accessors->GetAccessor(rltnIdx)) {
        FAccessor = accessors->GetAccessor(rltnIdx);
        FRltnPos = static_cast<int16_t>(accessors->RltnPosFromRltnIdx(rltnIdx));
        FFieldNo = fieldNo;
        FDataType = TTdbDataType::GetVariableType(FAccessor->GetDataType(fieldNo));
        // Over several tables a join may leave this one's side empty, so
        // even a NOT NULL column can be NULL here.
        if (accessors->AccessorCount() > 1)
          if (const TTdbDataType* nullable = FDataType->GetNullableType(true)) FDataType = nullable;
        break;
      }
      TTdbSqlVariable* variable = nullptr;
      if (OuterReferenceCallback && OuterReferenceCallback(FColumnNameOrLiteral, variable) &&
          variable) {
        // The factor changes its kind for good: from here on it reads the outer query's variable,
        // and IsConstant counts it as constant.
        FType = sftOuterReference;
        FVariable = variable;
        FDataType = variable->DataType();
        FColumnNameOrLiteral.clear();
        break;
      }
      TdbRaise(kTdbeUnknownIdentifier, {FormatArg(FColumnNameOrLiteral)});
    }
    case sftParameter: {
      if (!FVariables) TdbRaise(kTdbeUnknownIdentifier, {FormatArg(FParameterName)});
      // A name not seen before becomes a new variable without a type. If nothing below gives it
      // one, the factor stays untyped, and the surrounding function or comparison either supplies
      // a type or raises an error.
      FVariable = FVariables->FindVariable(FParameterName);
      if (!FVariable)
        FVariable =
            FVariables->AddVariable(std::make_unique<TTdbSqlVariable>(FParameterName, nullptr));
      // A value set before the statement was prepared is kept.
      if (FAccessor)
        FVariable->ChangeDataType(TTdbDataType::GetVariableType(FAccessor->GetDataType(FFieldNo)));
      // Compared with a number, a variable of a number type keeps it; one
      // whose values bring their own type is read as a float at every
      // execution, whichever number its value is; a text parameter becomes
      // a float, so that its text is read once when it is set, not at
      // every row.
      if (FComparedWithNumber) {
        if (FVariable->TakesTypeOfValue()) {
          FDataType = ComparisonFloatType();
        } else {
          if (!IsNumberType(FVariable->DataType()))
            FVariable->ChangeDataType(ComparisonFloatType());
          FDataType = FVariable->DataType();
        }
      } else if (FVariable->DataType())
        FDataType = FVariable->DataType();
      // Compared with an Ansi text, a text the code page lacks characters
      // of is compared as the wide text it was given, not as its "?"s.
      if (FComparedWithAnsiText && FSign == sfsNone && IsAnsiTextType(FDataType)) {
        // Both candidate types are settled once here, under the same collation, so that
        // FitTextType has only to choose between them when the comparison is evaluated.
        FAnsiType = FDataType;
        FWideType = WideTypeUnder(FDataType->AsStringType()->CollationName());
      }
      break;
    }
    case sftOuterReference: {
      TTdbSqlVariable* variable = nullptr;
      if (!OuterReferenceCallback || !OuterReferenceCallback(FColumnNameOrLiteral, variable) ||
          !variable)
        TdbRaise(kTdbeUnknownIdentifier, {FormatArg(FColumnNameOrLiteral)});
      FVariable = variable;
      FDataType = variable->DataType();
      break;
    }
    default:
      break;
  }
  // The negation of a value may need a wider type than the value: -B of a
  // Byte column is an Int16, as the minus of that type gives it.
  if (FSign == sfsMinus && FDataType != nullptr)
    if (const TTdbDataType* negated = FDataType->GetResultDataType(duoMinus);
        negated != nullptr && negated != FDataType) {
      FValueType = FDataType;
      FDataType = negated;
    }
}

void TTdbSimpleFactor::ResetAggregations() {
  if (FExpression) FExpression->ResetAggregations();
  if (FSqlFunction) FSqlFunction->ResetAggregations();
}

void TTdbSimpleFactor::CalcAggregations() {
  if (FExpression) FExpression->CalcAggregations();
  if (FSqlFunction) FSqlFunction->CalcAggregations();
}

// ---------------------------------------------------------------------------
// Terms.

std::unique_ptr<TTdbTerm> TTdbTerm::CreateSimple(std::unique_ptr<TTdbFactor> Factor) {
  auto term = std::make_unique<TTdbTerm>();
  term->FDataType = Factor->DataType();
  term->FFactor = std::move(Factor);
  return term;
}

std::unique_ptr<TTdbTerm> TTdbTerm::Clone() const {
  auto copy = std::make_unique<TTdbTerm>();
  if (FFactor) copy->FFactor = FFactor->Clone();
  if (FTerm) copy->FTerm = FTerm->Clone();
  copy->FOperator = FOperator;
  copy->FDataType = FDataType;
  if (FDataType) copy->FValue.CopyFrom(FValue);
  return copy;
}

bool TTdbTerm::IsAggregated() const {
  return FFactor->IsAggregated() || (FTerm && FTerm->IsAggregated());
}

bool TTdbTerm::IsConstant() const {
  return FFactor->IsConstant() && (!FTerm || FTerm->IsConstant());
}

std::u16string TTdbTerm::InvolvedTables() const {
  return JoinTables({FFactor->InvolvedTables(), FTerm ? FTerm->InvolvedTables() : u""});
}

std::u16string TTdbTerm::LiteralValue() const {
  return IsLiteral() ? FFactor->LiteralValue() : std::u16string();
}

std::string TTdbTerm::LiteralValueAnsi() const {
  return IsLiteral() ? FFactor->LiteralValueAnsi() : std::string();
}

void TTdbTerm::Prepare(TTplContext& Context, TTdbPrepareOptions Options,
                       const TCheckForOuterReferenceEvent& OuterReferenceCallback) {
  // A term is a factor, an operator and the rest of the chain as another term. Both parts must be
  // typed before the operator's result type can be found, and a pair without one is refused here
  // and not during evaluation.
  FFactor->Prepare(Context, Options, OuterReferenceCallback);
  if (!FTerm) {
    FDataType = FFactor->DataType();
    return;
  }
  FTerm->Prepare(Context, Options, OuterReferenceCallback);
  FDataType = BinaryResultType(FOperator, FFactor->DataType(), FTerm->DataType());
}

void TTdbTerm::Calculate(TTdbDataValue& CalcResult) {
  TTdbRltnIdxSet set;
  Calculate(CalcResult, set);
}

void TTdbTerm::Calculate(TTdbDataValue& CalcResult, TTdbRltnIdxSet& RltnIdxs) {
  if (!FTerm) {
    FFactor->DoCalculate(CalcResult, RltnIdxs);
    return;
  }
  // Each operand is calculated into a buffer that belongs to its own node, so the nested
  // calculation on the right cannot overwrite the left value. The factor and the remaining term
  // keep their own types, and the operator brings both to FDataType.
  TTdbDataValue& left = FFactor->WorkValue().For(FFactor->DataType());
  FFactor->DoCalculate(left, RltnIdxs);
  TTdbDataValue& right = FTerm->FValue.For(FTerm->DataType());
  FTerm->Calculate(right, RltnIdxs);
  TTdbDataType::Calculate(FOperator, left, right, CalcResult, FFactor->DataType(),
                          FTerm->DataType(), FDataType);
}

void TTdbTerm::ResetAggregations() {
  FFactor->ResetAggregations();
  if (FTerm) FTerm->ResetAggregations();
}

void TTdbTerm::CalcAggregations() {
  FFactor->CalcAggregations();
  if (FTerm) FTerm->CalcAggregations();
}

void TTdbTerm::TraverseDepthFirst(TTdbSyntaxNodeVisitor& Visitor) {
  Visitor.PerformOperation(*this);
  FFactor->TraverseDepthFirst(Visitor);
  if (FTerm) FTerm->TraverseDepthFirst(Visitor);
}

bool TTdbTerm::IsSyntacticallyEqual(const TTdbTerm& Term) const {
  if (Term.FOperator != FOperator || !Term.FTerm != !FTerm) return false;
  if (!FFactor->IsSyntacticallyEqual(*Term.FFactor)) return false;
  return !FTerm || FTerm->IsSyntacticallyEqual(*Term.FTerm);
}

void TTdbTerm::ReplaceAlias(std::u16string_view Alias, std::u16string_view InternalName) {
  FFactor->ReplaceAlias(Alias, InternalName);
  if (FTerm) FTerm->ReplaceAlias(Alias, InternalName);
}

void TTdbTerm::ConvertColumnsToOuterRefs() {
  FFactor->ConvertColumnsToOuterRefs();
  if (FTerm) FTerm->ConvertColumnsToOuterRefs();
}

// ---------------------------------------------------------------------------
// Expressions.

std::unique_ptr<TTdbExpression> TTdbExpression::CreateSimple(std::unique_ptr<TTdbTerm> Term) {
  auto expression = std::make_unique<TTdbExpression>();
  expression->FDataType = Term->DataType();
  expression->FTerm = std::move(Term);
  return expression;
}

std::unique_ptr<TTdbExpression> TTdbExpression::CreateSimple(std::unique_ptr<TTdbFactor> Factor) {
  return CreateSimple(TTdbTerm::CreateSimple(std::move(Factor)));
}

std::unique_ptr<TTdbExpression> TTdbExpression::CreateLiteral(const TTdbDataValue& DataValue,
                                                              const TTdbDataType* DataType) {
  return CreateSimple(TTdbSimpleFactor::CreateLiteral(DataValue, DataType));
}

std::unique_ptr<TTdbExpression> TTdbExpression::CreateLiteral(std::u16string Literal,
                                                              int16_t ColumnType) {
  return CreateSimple(TTdbSimpleFactor::CreateLiteral(std::move(Literal), ColumnType));
}

std::unique_ptr<TTdbExpression> TTdbExpression::CreateDefaultValue(int16_t ColumnType) {
  const TTdbDataType* type = TTdbDataType::GetVuzezIVDataType(ColumnType);
  // An unknown column type gives a NULL literal. The default is made in a local value and copied
  // into the literal, so the local one may be released on return.
  if (!type) type = TTdbDataType::GetNullType(6);
  TTdbWorkValue value;
  type->GetDefault(value.For(type));
  return CreateLiteral(value.Value(), type);
}

std::unique_ptr<TTdbExpression> TTdbExpression::Clone() const {
  auto copy = std::make_unique<TTdbExpression>();
  copy->FCatalog = FCatalog;
  if (FTerm) copy->FTerm = FTerm->Clone();
  if (FExpression) copy->FExpression = FExpression->Clone();
  copy->FOperator = FOperator;
  copy->FDataType = FDataType;
  if (FDataType) {
    copy->FIntermediateValue.CopyFrom(FIntermediateValue);
    copy->ResultValue.CopyFrom(ResultValue);
  }
  return copy;
}

void TTdbExpression::InvertOperation() {
  // Calculate works out the rest of the chain before it applies the operator in front of it. 10 -
  // 3 - 2 therefore has to be held as 10 - (3 + 2) = 5, since 10 - (3 - 2) would be 9; flipping
  // the operator makes that possible. Whatever is not plus becomes plus.
  FOperator = FOperator == dboPlus ? dboMinus : dboPlus;
}

TTdbSimpleFactor* TTdbExpression::LoneFactor() const {
  // An operator at either level means there is more than one factor. The sign of the factor is not
  // tested here, so a caller for whom it matters has to look at it.
  if (FExpression || !FTerm || FTerm->Term()) return nullptr;
  TTdbFactor* factor = FTerm->Factor();
  return factor != nullptr ? factor->AsSimpleFactor() : nullptr;
}

bool TTdbExpression::FitTextType() {
  TTdbSimpleFactor* factor = LoneFactor();
  if (!factor || !factor->FitTextType()) return false;
  // The type is held at three levels, and the calculation sizes its buffers by the term's and the
  // expression's copies. All three have to change together, or a wide text would be written into a
  // value set up for Ansi text.
  FTerm->FDataType = factor->DataType();
  FDataType = factor->DataType();
  return true;
}

bool TTdbExpression::HoldsWideParameterText() {
  // A bound of a range, made for every row of a join's outer side, is
  // mostly a lone column or constant.
  if (const TTdbSimpleFactor* factor = LoneFactor();
      factor != nullptr && factor->Kind() != sftFunction && factor->Kind() != sftExpression)
    return factor->HoldsWideText();
  struct Finder : TTdbSyntaxNodeVisitor {
    bool Found = false;
    bool PerformOperation(TTdbSyntaxNode& Node) override {
      if (const auto* factor = dynamic_cast<const TTdbSimpleFactor*>(&Node))
        Found = Found || factor->HoldsWideText();
      return true;
    }
  } finder;
  // A parameter may sit deep inside an operation or a function call, so the whole tree is searched
  // when the expression is more than a column or constant.
  TraverseDepthFirst(finder);
  return finder.Found;
}

bool TTdbExpression::IsAggregated() const {
  return FTerm->IsAggregated() || (FExpression && FExpression->IsAggregated());
}

bool TTdbExpression::IsConstant() const {
  return FTerm->IsConstant() && (!FExpression || FExpression->IsConstant());
}

std::u16string TTdbExpression::InvolvedTables() const {
  return JoinTables({FTerm->InvolvedTables(), FExpression ? FExpression->InvolvedTables() : u""});
}

std::u16string TTdbExpression::LiteralValue() const {
  return IsLiteral() ? FTerm->LiteralValue() : std::u16string();
}

std::string TTdbExpression::LiteralValueAnsi() const {
  return IsLiteral() ? FTerm->LiteralValueAnsi() : std::string();
}

void TTdbExpression::Prepare(TTplContext& Context, TTdbPrepareOptions Options,
                             const TCheckForOuterReferenceEvent& OuterReferenceCallback) {
  FCatalog = Context.AccessorSet() ? Context.AccessorSet()->Catalog() : nullptr;
  FTerm->Prepare(Context, Options, OuterReferenceCallback);
  if (!FExpression) {
    FDataType = FTerm->DataType();
    return;
  }
  FExpression->Prepare(Context, Options, OuterReferenceCallback);
  FDataType = BinaryResultType(FOperator, FTerm->DataType(), FExpression->DataType());
}

void TTdbExpression::Calculate(TTdbDataValue& CalcResult) {
  TTdbRltnIdxSet set;
  Calculate(CalcResult, set);
}

void TTdbExpression::Calculate(TTdbDataValue& CalcResult, TTdbRltnIdxSet& RltnIdxs) {
  GuardOverflow(
      [&] {
        if (!FExpression) {
          FTerm->Calculate(CalcResult, RltnIdxs);
          return;
        }
        // The left side uses the term's own buffer and the rest of the chain uses
        // FIntermediateValue, so neither is overwritten while the other is calculated.
        TTdbDataValue& left = FTerm->WorkValue().For(FTerm->DataType());
        FTerm->Calculate(left, RltnIdxs);
        TTdbDataValue& right = FIntermediateValue.For(FExpression->DataType());
        FExpression->Calculate(right, RltnIdxs);
        TTdbDataType::Calculate(FOperator, left, right, CalcResult, FTerm->DataType(),
                                FExpression->DataType(), FDataType);
      },
      *this);
  // An empty value is not NULL but no value at all, for instance from a literal that was never
  // prepared, and must not reach a comparison.
  if (TTdbDataType::IsEmpty(CalcResult)) TdbRaise(kTdbeNoValue, {FormatArg(SqlText())});
}

const TTdbDataValue& TTdbExpression::CalculateResult(TTdbRltnIdxSet& RltnIdxs) {
  // The expression must have been prepared, as FDataType sets up the buffer. The reference
  // returned is to a member and is overwritten by the next call, so a caller that needs two
  // results of the same expression has to copy the first.
  TTdbDataValue& value = ResultValue.For(FDataType);
  Calculate(value, RltnIdxs);
  return value;
}

void TTdbExpression::ResetAggregations() {
  FTerm->ResetAggregations();
  if (FExpression) FExpression->ResetAggregations();
}

void TTdbExpression::CalcAggregations() {
  FTerm->CalcAggregations();
  if (FExpression) FExpression->CalcAggregations();
}

void TTdbExpression::TraverseDepthFirst(TTdbSyntaxNodeVisitor& Visitor) {
  Visitor.PerformOperation(*this);
  FTerm->TraverseDepthFirst(Visitor);
  if (FExpression) FExpression->TraverseDepthFirst(Visitor);
}

bool TTdbExpression::IsSyntacticallyEqual(const TTdbExpression& Expression) const {
  if (Expression.FOperator != FOperator || !Expression.FExpression != !FExpression) return false;
  if (!FTerm->IsSyntacticallyEqual(*Expression.FTerm)) return false;
  return !FExpression || FExpression->IsSyntacticallyEqual(*Expression.FExpression);
}

void TTdbExpression::ReplaceAlias(std::u16string_view Alias, std::u16string_view InternalName) {
  FTerm->ReplaceAlias(Alias, InternalName);
  if (FExpression) FExpression->ReplaceAlias(Alias, InternalName);
}

void TTdbExpression::ConvertColumnsToOuterRefs() {
  FTerm->ConvertColumnsToOuterRefs();
  if (FExpression) FExpression->ConvertColumnsToOuterRefs();
}

// ---------------------------------------------------------------------------
// Value sets.

std::unique_ptr<TTdbSqlValueSet> TTdbSqlValueSet::Clone() const {
  auto copy = std::make_unique<TTdbSqlValueSet>();
  for (const auto& expression : FExpressions)
    copy->AddExpression(expression->Clone());
  return copy;
}

void TTdbSqlValueSet::Prepare(TTplContext& Context, TTdbPrepareOptions Options,
                              const TCheckForOuterReferenceEvent& OuterReferenceCallback) {
  // PrepareComparison may already have prepared these items one by one, after telling the
  // placeholders among them what they are compared with; preparing them again builds on that.
  for (const auto& expression : FExpressions)
    expression->Prepare(Context, Options, OuterReferenceCallback);
}

void TTdbSqlValueSet::TraverseDepthFirst(TTdbSyntaxNodeVisitor& Visitor) {
  Visitor.PerformOperation(*this);
  for (const auto& expression : FExpressions)
    expression->TraverseDepthFirst(Visitor);
}

// ---------------------------------------------------------------------------
// Boolean factors.

std::unique_ptr<TTdbBooleanFactor> TTdbBooleanFactor::CreateSearchCondition(
    std::unique_ptr<TTdbSearchCondition> SearchCondition, bool IsNot) {
  auto factor = std::make_unique<TTdbBooleanFactor>();
  factor->FSearchCondition = std::move(SearchCondition);
  factor->FIsNot = IsNot;
  return factor;
}

std::unique_ptr<TTdbBooleanFactor> TTdbBooleanFactor::CreateComparison(
    std::unique_ptr<TTdbExpression> Left, TTdbComparisonOperator Op,
    std::unique_ptr<TTdbExpression> Right) {
  auto factor = std::make_unique<TTdbBooleanFactor>();
  factor->FExpressionLeft = std::move(Left);
  factor->FComparisonOperator = Op;
  factor->FExpressionRight = std::move(Right);
  return factor;
}

// The shortcuts that Prepare sets up are left out, because FNumberColumn and FTextColumn point at
// factors inside the source's own tree. A clone gets its own when it is prepared and is evaluated
// the general way until then.
void TTdbBooleanFactor::CopyFrom(const TTdbBooleanFactor& Source) {
  if (Source.FExpressionRight) FExpressionRight = Source.FExpressionRight->Clone();
  if (Source.FExpressionRightEx) FExpressionRightEx = Source.FExpressionRightEx->Clone();
  if (Source.FValueSet) FValueSet = Source.FValueSet->Clone();
  if (Source.FSearchCondition) FSearchCondition = Source.FSearchCondition->Clone();
  FLeftValue.CopyFrom(Source.FLeftValue);
  FRightValue.CopyFrom(Source.FRightValue);
  FOptions = Source.FOptions;
  FIsNot = Source.FIsNot;
  FComparisonOperator = Source.FComparisonOperator;
  FLikeEscapeChar = Source.FLikeEscapeChar;
  if (Source.FExpressionLeft) FExpressionLeft = Source.FExpressionLeft->Clone();
  FFitsTextTypes = Source.FFitsTextTypes;
}

std::unique_ptr<TTdbBooleanFactor> TTdbBooleanFactor::Clone() const {
  auto copy = std::make_unique<TTdbBooleanFactor>();
  copy->CopyFrom(*this);
  return copy;
}

void TTdbBooleanFactor::SetSearchCondition(std::unique_ptr<TTdbSearchCondition> Value) {
  FSearchCondition = std::move(Value);
}

std::unique_ptr<TTdbSearchCondition> TTdbBooleanFactor::ReleaseSearchCondition() {
  return std::move(FSearchCondition);
}

void TTdbBooleanFactor::Prepare(TTplContext& Context, TTdbPrepareOptions Options,
                                const TCheckForOuterReferenceEvent& OuterReferenceCallback) {
  // The shortcuts are dropped before anything else, since they refer to accessors, types and
  // constants of the previous preparation. If preparing fails midway, none of them is left
  // pointing at old data.
  FNumberColumn = nullptr;
  FNumberInline = false;
  FTextColumn = nullptr;
  FTextConstant.Release();
  FTextAnsiType = nullptr;
  FTextAnsi.clear();
  FFitsTextTypes = false;
  if (FSearchCondition) {
    FSearchCondition->Prepare(Context, Options, OuterReferenceCallback);
    return;
  }
  // The order matters: the shortcuts are chosen by the operand types and by the final operator,
  // and both are settled only when PrepareComparison is done. Text is tried only where no number
  // comparison was set up.
  PrepareComparison(Context, Options, OuterReferenceCallback);
  PrepareNumberComparison();
  if (!FNumberColumn) PrepareTextComparison();
  // A derived class may evaluate in its own way, so only a factor of exactly this class may be
  // answered through EvaluateNumber, which goes past DoEvaluate.
  FNumberInline = FNumberColumn != nullptr && typeid(*this) == typeid(TTdbBooleanFactor);
}

void TTdbBooleanFactor::PrepareTextComparison() {
  TTdbSimpleFactor* column = ColumnAgainstLiteral(*this, true);
  if (!column) return;
  // Read in place only where the general path reads the column into its
  // own type: the slot is then the very value it would compare.
  const TTdbDataType* declared = FExpressionLeft->DataType();
  const TTdbDataType* rightType = FExpressionRight->DataType();
  if (!declared || !rightType || !declared->AsStringType() ||
      declared != column->Accessor()->GetDataType(column->FieldNo()))
    return;
  TTdbRltnIdxSet none;
  try {
    // The right side is a literal, so one calculation serves every row. The relation set is
    // discarded because a literal adds no relation.
    FExpressionRight->Calculate(FTextConstant.For(rightType), none);
  } catch (const ETdbEngine&) {
    // A constant without a value fails on every row: the general path
    // reports it there, as it did.
    FTextConstant.Release();
    return;
  }
  // From here on two forms are possible. With FTextColumn alone, each row goes through
  // CompareValues with the constant ready made. With FTextAnsiType as well, the row needs just one
  // text comparison and a look into FSignTruth.
  FTextColumn = column;
  // The general comparison asks the column's type first; where it takes
  // the constant's Ansi text, that text is made here once. A NULL constant
  // and the null-safe equality keep the general path's rules.
  const auto* ansi = dynamic_cast<const TTdbAnsiStringType*>(declared);
  // PrepareSignTruth also answers false for the null-safe equality, which has no place in a table
  // of signs because it must decide NULLs.
  if (!ansi || !ansi->CanCompareTo(rightType) || rightType->IsNull(FTextConstant.Value()) ||
      !PrepareSignTruth())
    return;
  FTextAnsi = rightType->GetAnsiString(FTextConstant.Value());
  FTextAnsiType = ansi;
}

// False means not decided, and DoEvaluate then takes the general path. Nothing is written to the
// set or to Truth before it is certain that this method decides the row.
bool TTdbBooleanFactor::CompareTextColumn(TTdbRltnIdxSet& RltnIdxs, TTdbTruth& Truth) {
  TTdbAccessor& accessor = *FTextColumn->Accessor();
  // The empty side of an outer join reads as NULL: the general path says so.
  if (accessor.RecordNo() < 0) return false;
  const TTdbDataType* type = FExpressionLeft->DataType();
  const TTdbDataValue* field = accessor.GetOwnValue(FTextColumn->FieldNo(), *type);
  // The value may not be readable in place, or a NOT NULL type may show a NULL; the general path
  // has the rules for both.
  if (field == nullptr || (!type->Nullable() && type->IsNull(*field))) return false;
  TdbSingleRltnIdxSet(accessor.RltnIdx(), RltnIdxs);
  if (FTextAnsiType) {
    if (FTextAnsiType->IsNull(*field)) {
      Truth = kTdbUnknown;
    } else {
      const int32_t sign = FTextAnsiType->CompareText(*field, FTextAnsi, 0);
      // The comparison may return any size of number, so it is first reduced to -1, 0 or 1 and
      // then shifted to the index 0, 1 or 2. A result of 7 becomes 1 and index 2, which for "less"
      // holds false.
      Truth = FSignTruth[static_cast<size_t>((sign > 0) - (sign < 0) + 1)];
    }
    return true;
  }
  Truth =
      CompareValues(FComparisonOperator, *field, type, FTextConstant.Value(), FTextConstant.Type());
  return true;
}

bool TTdbBooleanFactor::PrepareSignTruth() {
  // The operator's answer for each sign of left - right, looked up per row
  // instead of chosen.
  for (int32_t sign = -1; sign <= 1; ++sign) {
    bool holds = false;
    switch (FComparisonOperator) {
      case tcoEqual:
        holds = sign == 0;
        break;
      case tcoUnequal:
        holds = sign != 0;
        break;
      case tcoLess:
        holds = sign < 0;
        break;
      case tcoLessOrEqual:
        holds = sign <= 0;
        break;
      case tcoGreater:
        holds = sign > 0;
        break;
      case tcoGreaterOrEqual:
        holds = sign >= 0;
        break;
      default:
        return false;
    }
    FSignTruth[static_cast<size_t>(sign + 1)] = holds ? kTdbTrue : kTdbFalse;
  }
  return true;
}

void TTdbBooleanFactor::PrepareNumberComparison() {
  TTdbSimpleFactor* column = ColumnAgainstLiteral(*this, false);
  if (!column) return;
  const TTdbDataType* declared = FExpressionLeft->DataType();
  const TTdbDataType* own = column->Accessor()->GetDataType(column->FieldNo());
  const TTdbDataType* rightType = FExpressionRight->DataType();
  // own is the type the accessor gives the field and declared the type the prepared expression
  // has. They can differ, for example when a join makes a NOT NULL column nullable. The tests
  // below make sure that reading the column by its own type leads to the same comparison.
  if (!own || !declared || !rightType) return;
  // A float column is compared as a float only where it is declared one; a
  // whole number's own type must be an integer type as the declared one.
  const bool realColumn = own->ColumnType() == kTdbColFloat;
  if (realColumn ? declared->ColumnType() != kTdbColFloat
                 : !own->AsIntegerType() || !declared->AsIntegerType())
    return;
  const bool realConstant = rightType->ColumnType() == kTdbColFloat;
  if (!realConstant && !rightType->AsIntegerType()) return;
  // A float meets a whole number exactly only where the whole number is one
  // of the number types; a Boolean beside a float takes the general path.
  if (realColumn != realConstant && !IsWholeNumberType(realColumn ? rightType : declared)) return;
  // Read in its own type, a column gives the number its declared type
  // would; but a record id or link declared nullable (a join's side) reads
  // its 0 as NULL, which its own NOT NULL type does not.
  if (declared != own && (own->ColumnType() == kTdbColRecordId || own->ColumnType() == kTdbColLink))
    return;
  TTdbWorkValue constant;
  TTdbRltnIdxSet none;
  // The constant is reduced to a plain double or 64-bit number once, so that no value has to be
  // built for it on each row.
  FExpressionRight->Calculate(constant.For(rightType), none);
  // A NULL constant leaves every comparison unknown: the general path says so.
  if (constant.IsEmpty() || rightType->IsNull(constant.Value())) return;
  if (realConstant) {
    FRealValue = rightType->GetDouble(constant.Value());
    // NaN takes the general path and its rules.
    if (std::isnan(FRealValue)) return;
  } else {
    FWholeValue = rightType->AsIntegerType()->IntegerOf(constant.Value());
  }
  // An operator outside the six comparisons was left false for every
  // sign before: it stays so.
  if (!PrepareSignTruth()) FSignTruth.fill(kTdbFalse);
  FRealColumn = realColumn;
  FRealConstant = realConstant;
  FNumberType = own;
  FNumberAccessor = column->Accessor();
  FNumberFieldNo = column->FieldNo();
  FNumberRltnIdx = FNumberAccessor->RltnIdx();
  // FNumberColumn is what DoEvaluate tests, so it is set after everything the comparison needs.
  // Each return above leaves it null and with it the general path in force.
  FNumberColumn = column;
}

int32_t TTdbBooleanFactor::WholeSign(int64_t X) const {
  if (!FRealConstant) return X < FWholeValue ? -1 : (X > FWholeValue ? 1 : 0);
  // The result is dereferenced without a test because it is missing only for NaN, and
  // PrepareNumberComparison does not set up the shortcut for a NaN constant.
  return *CompareWholeWithReal(X, FRealValue);
}

TTdbTruth TTdbBooleanFactor::CompareNumberColumn() {
  TTdbAccessor& accessor = *FNumberAccessor;
  // The empty side of an outer join has no row, and its column is NULL.
  if (accessor.RecordNo() < 0 && FExpressionLeft->DataType()->Nullable()) return kTdbUnknown;
  // The sign of column - constant, by the rules of the general comparison:
  // whole numbers exactly, a whole number and a float exactly unless the
  // float is NaN, two floats equal to the float type's 15 digits.
  int32_t sign = 0;
  if (!FRealColumn) {
    const TTdbIntegerType& type = *FNumberType->AsIntegerType();
    int64_t x = 0;
    bool null = false;
    // The quick read takes the integer straight from the accessor. Where that is not possible the
    // value is fetched the usual way into FLeftValue, and both ways end with the same number or
    // NULL.
    if (!accessor.GetOwnInteger(FNumberFieldNo, type, x, null)) {
      TTdbDataValue& value = FLeftValue.For(FNumberType);
      TdbCheck(accessor.GetValue(FNumberFieldNo, value, FNumberType));
      null = type.NullOf(value);
      if (!null) x = type.IntegerOf(value);
    }
    if (null) return kTdbUnknown;
    sign = WholeSign(x);
  } else {
    TTdbDataValue& value = FLeftValue.For(FNumberType);
    TdbCheck(accessor.GetValue(FNumberFieldNo, value, FNumberType));
    if (FNumberType->IsNull(value)) return kTdbUnknown;
    const double x = FNumberType->GetDouble(value);
    const double c = FRealConstant ? FRealValue : static_cast<double>(FWholeValue);
    std::optional<int32_t> exact;
    // The helper gives the sign of whole minus real, which here is constant minus column, so it is
    // turned round. Column 2.5 against 2: 2 - 2.5 is negative, turned it is 1, and the column is
    // greater. A NaN in the column gives no exact sign and falls through to the float comparison.
    if (!FRealConstant)
      if (const auto turned = CompareWholeWithReal(FWholeValue, x)) exact = -*turned;
    if (exact)
      sign = *exact;
    else
      sign = dwSameFloat(static_cast<const TTdbFloatType*>(FNumberType)->Precision(), x, c)
                 ? 0
                 : (x < c ? -1 : 1);
  }
  return FSignTruth[sign + 1];
}

void TTdbBooleanFactor::PrepareComparison(
    TTplContext& Context, TTdbPrepareOptions Options,
    const TCheckForOuterReferenceEvent& OuterReferenceCallback) {
  FOptions = Options;
  TTdbExpression* left = FExpressionLeft.get();
  TTdbExpression* right = FExpressionRight.get();
  // The operand on the right is the upper bound of a BETWEEN and this one is the lower bound, as
  // DoEvaluate tests them.
  TTdbExpression* lower = FExpressionRightEx.get();
  const bool leftHolder = IsPlaceholder(left);
  const bool rightHolder = IsPlaceholder(right);
  const bool lowerHolder = IsPlaceholder(lower);

  // Operands that type themselves come first, so that placeholders can
  // take the type of what they are compared with.
  for (TTdbExpression* operand : {left, right, lower})
    if (operand && !IsPlaceholder(operand))
      operand->Prepare(Context, Options, OuterReferenceCallback);
  // The left side is the first choice as a source of types, for the right side, the lower bound
  // and the items of a set. When it is a placeholder itself, the right side takes that part below.
  // In ":A = 1" both sides are placeholders, so neither informs the other, and a parameter whose
  // variable has no type is refused further down.
  if (left && !leftHolder) {
    if (rightHolder) right->LoneFactor()->SetComparedExpression(*left);
    if (lowerHolder) lower->LoneFactor()->SetComparedExpression(*left);
    if (FValueSet)
      for (int32_t i = 0; i < FValueSet->ExpressionCount(); ++i) {
        TTdbExpression* item = FValueSet->Expressions(i);
        // This has to come before the item's Prepare, as that is where the literal is read in the
        // type it was told about.
        if (IsPlaceholder(item)) item->LoneFactor()->SetComparedExpression(*left);
        item->Prepare(Context, Options, OuterReferenceCallback);
      }
  }
  if (right && !rightHolder) {
    if (leftHolder) left->LoneFactor()->SetComparedExpression(*right);
    if (lowerHolder) lower->LoneFactor()->SetComparedExpression(*right);
  }
  // The placeholders come last, now that they know what they are compared with. The flags were
  // taken at the start, so each operand is prepared in exactly one of the two rounds.
  for (auto [operand, holder] :
       {std::pair{left, leftHolder}, std::pair{right, rightHolder}, std::pair{lower, lowerHolder}})
    if (operand && holder) operand->Prepare(Context, Options, OuterReferenceCallback);
  // Without a typed left side this is the first preparation of the items; otherwise they are
  // prepared a second time with what they learned above.
  if (FValueSet) FValueSet->Prepare(Context, Options, OuterReferenceCallback);

  for (TTdbExpression* operand : {left, right, lower})
    if (operand && !operand->DataType())
      TdbRaise(kTdbeUnknownColumnType, {FormatArg(operand->SqlText())});

  const TTdbDataType* leftType = left ? left->DataType() : nullptr;
  const TTdbDataType* rightType = right ? right->DataType() : nullptr;
  // The text operators need text on both sides and do not convert numbers. A NULL literal is let
  // through, here and below, because it has no type that could disagree.
  if (FComparisonOperator == tcoLike || FComparisonOperator == tcoHas ||
      FComparisonOperator == tcoContains) {
    for (const TTdbDataType* type : {leftType, rightType})
      if (type && !IsStringType(type) && !IsNullType(type))
        TdbRaise(kTdbeTypeMismatch, {FormatArg(type->SqlName() + u"-> String")});
  } else {
    const auto comparable = [](const TTdbDataType* A, const TTdbDataType* B) {
      return IsNullType(A) || IsNullType(B) || TTdbDataType::CanCompare(A, B);
    };
    if (leftType && rightType && !comparable(leftType, rightType))
      TdbRaise(kTdbeTypeMismatch, {FormatArg(rightType->SqlName() + u"->" + leftType->SqlName())});
    if (leftType && lower && !comparable(leftType, lower->DataType()))
      TdbRaise(kTdbeTypeMismatch,
               {FormatArg(lower->DataType()->SqlName() + u"->" + leftType->SqlName())});
  }

  const auto fits = [](const TTdbExpression* Operand) {
    return IsPlaceholder(Operand) && Operand->LoneFactor()->FitsTextType();
  };
  // Collected once so that evaluation can skip FitTextTypes on every row when no operand can
  // change its text type.
  FFitsTextTypes = fits(left) || fits(right) || fits(lower);
  if (FValueSet)
    for (int32_t i = 0; i < FValueSet->ExpressionCount(); ++i)
      FFitsTextTypes = FFitsTextTypes || fits(FValueSet->Expressions(i));

  // A trailing "*" of a text compared for equality selects by prefix.
  if (TdbHasOption(Options, tpoUseJokers) && FComparisonOperator == tcoEqual &&
      IsStringType(leftType) && right && right->IsLiteral()) {
    TTdbSimpleFactor* literal = right->LoneFactor();
    const std::u16string& text = literal->ColumnNameOrLiteral();
    if (!text.empty() && text.back() == u'*') {
      // "Ab*" becomes LIKE "Ab%": only the last character is exchanged. Setting the text empties
      // the literal's value, so it has to be prepared again. The operator is changed for good, and
      // a later Prepare therefore does not enter this branch a second time.
      std::u16string pattern = text;
      pattern.back() = u'%';
      literal->SetLiteralValue(std::move(pattern), literal->DataType());
      right->Prepare(Context, Options, OuterReferenceCallback);
      FComparisonOperator = tcoLike;
    }
  }
}

TTdbTruth TTdbBooleanFactor::CompareValues(TTdbComparisonOperator Op, const TTdbDataValue& Left,
                                           const TTdbDataType* LeftType, const TTdbDataValue& Right,
                                           const TTdbDataType* RightType) const {
  const bool nullInvolved = LeftType->IsNull(Left) || RightType->IsNull(Right);
  std::optional<int32_t> exact;
  if (!nullInvolved) {
    // A whole number beside a float is compared exactly, without the float type's rounding. With
    // the float on the left the sign is turned round: 2.5 against 2 is calculated as 2 - 2.5,
    // which is -1, and becomes 1 for greater. A NaN leaves exact unset and goes to the general
    // comparison.
    if (IsWholeNumberType(LeftType) && ColumnTypeOf(RightType) == kTdbColFloat)
      exact = CompareWholeWithReal(LeftType->GetInteger(Left), RightType->GetDouble(Right));
    else if (ColumnTypeOf(LeftType) == kTdbColFloat && IsWholeNumberType(RightType))
      if (const auto sign =
              CompareWholeWithReal(RightType->GetInteger(Right), LeftType->GetDouble(Left)))
        exact = -*sign;
  }
  const auto result =
      nullInvolved ? 0
      : exact      ? static_cast<int32_t>(TdbCompareResultOf(*exact))
              : static_cast<int32_t>(TTdbDataType::Compare(Left, Right, LeftType, RightType, 0));
  // A negative result is no ordering but a failure to compare the two types, and must not be read
  // as "less".
  if (result < 0) TdbRaise(kTdbeNonCritical, {FormatArg(SqlText())});
  const auto cmp = static_cast<TTdbCompareResult>(result);
  if (cmp == TTdbCompareResult::crNull) {
    // An ordinary comparison with a NULL is unknown. The null-safe equality always decides: NULL
    // with NULL is true, NULL with 5 is false.
    if (Op != tcoEqualNull) return kTdbUnknown;
    return LeftType->IsNull(Left) && RightType->IsNull(Right) ? kTdbTrue : kTdbFalse;
  }
  bool holds = false;
  switch (Op) {
    case tcoEqual:
    case tcoEqualNull:
      holds = cmp == TTdbCompareResult::crEqual;
      break;
    case tcoUnequal:
      holds = cmp != TTdbCompareResult::crEqual;
      break;
    case tcoLess:
      holds = cmp == TTdbCompareResult::crLess;
      break;
    case tcoLessOrEqual:
      holds = cmp != TTdbCompareResult::crGreater;
      break;
    case tcoGreater:
      holds = cmp == TTdbCompareResult::crGreater;
      break;
    case tcoGreaterOrEqual:
      holds = cmp != TTdbCompareResult::crLess;
      break;
    default:
      break;
  }
  return holds ? kTdbTrue : kTdbFalse;
}

void TTdbBooleanFactor::DoEvaluate(TTdbRltnIdxSet& RltnIdxs, TTdbTruth& Truth) {
  // The ways are tried from the cheapest decision to the most general one, after a nested
  // condition, which evaluates itself. Each way replaces what RltnIdxs held, so a caller that
  // gathers several factors has to pass a fresh set; JoinAndFactor does so.
  if (FSearchCondition) {
    FSearchCondition->DoEvaluate(RltnIdxs, Truth);
  } else if (FNumberColumn) {
    TdbSingleRltnIdxSet(FNumberRltnIdx, RltnIdxs);
    Truth = CompareNumberColumn();
  } else if (FTextColumn && CompareTextColumn(RltnIdxs, Truth)) {
    // Decided by the text comparison.
  } else {
    // This may change the operand types, so it has to run before leftType and rightType are read
    // and the buffers are set up from them.
    if (FFitsTextTypes) FitTextTypes();
    TdbClearRltnIdxSet(RltnIdxs);
    Truth = kTdbFalse;
    const TTdbDataType* leftType = FExpressionLeft ? FExpressionLeft->DataType() : nullptr;
    TTdbDataValue* left = nullptr;
    if (FExpressionLeft) {
      left = &FLeftValue.For(leftType);
      FExpressionLeft->Calculate(*left, RltnIdxs);
    }
    if (FExpressionRight && left) {
      const TTdbDataType* rightType = FExpressionRight->DataType();
      TTdbDataValue& right = FRightValue.For(rightType);
      FExpressionRight->Calculate(right, RltnIdxs);
      switch (FComparisonOperator) {
        case tcoEqual:
        case tcoEqualNull:
        case tcoUnequal:
        case tcoLess:
        case tcoLessOrEqual:
        case tcoGreater:
        case tcoGreaterOrEqual:
          Truth = CompareValues(FComparisonOperator, *left, leftType, right, rightType);
          break;
        case tcoBetween:
          // For X BETWEEN 2 AND 8 the upper bound is tested first: 5 <= 8 is true, then 5 >= 2
          // decides. If the first test is false or unknown, that is the answer and the lower bound
          // is not calculated.
          Truth = CompareValues(tcoLessOrEqual, *left, leftType, right, rightType);
          if (Truth == kTdbTrue && FExpressionRightEx) {
            // The buffer of the upper bound is used again for the lower one, so the reference
            // named right must not be read after this line.
            FRightValue.Release();
            const TTdbDataType* lowerType = FExpressionRightEx->DataType();
            TTdbDataValue& lower = FRightValue.For(lowerType);
            FExpressionRightEx->Calculate(lower, RltnIdxs);
            Truth = CompareValues(tcoGreaterOrEqual, *left, leftType, lower, lowerType);
            FRightValue.Release();
          }
          break;
        case tcoLike: {
          const TTdbStringType* stringType = leftType->AsStringType();
          // LIKE gives true or false here and not unknown; a NULL literal as the pattern matches
          // nothing.
          Truth = stringType && !IsNullType(rightType) &&
                          stringType->Matches(*left, right, rightType, u'%', u'_', FLikeEscapeChar)
                      ? kTdbTrue
                      : kTdbFalse;
          break;
        }
        case tcoHas: {
          // The part is searched as it stands, by exact characters. A NULL on either side or an
          // empty part gives false.
          Truth = kTdbFalse;
          if (!leftType->IsNull(*left) && !rightType->IsNull(right)) {
            std::u16string text, part;
            leftType->GetWideString(*left, text);
            rightType->GetWideString(right, part);
            if (!part.empty() && text.find(part) != std::u16string::npos) Truth = kTdbTrue;
          }
          break;
        }
        default:
          Truth = kTdbFalse;
          break;
      }
    } else if (FValueSet && left) {
      // True when an item is equal; else unknown when a comparison was.
      bool unknown = false;
      // 3 IN (1, NULL) is unknown, since the NULL might be 3, while 1 IN (1, NULL) is true at the
      // first item and the rest is not calculated. An empty set leaves the false from above.
      for (int32_t i = 0; i < FValueSet->ExpressionCount() && Truth != kTdbTrue; ++i) {
        TTdbExpression& item = *FValueSet->Expressions(i);
        const TTdbDataValue& value = item.CalculateResult(RltnIdxs);
        const TTdbTruth itemTruth =
            CompareValues(tcoEqual, *left, leftType, value, item.DataType());
        if (itemTruth == kTdbTrue) Truth = kTdbTrue;
        if (itemTruth == kTdbUnknown) unknown = true;
      }
      if (Truth != kTdbTrue && unknown) Truth = kTdbUnknown;
    } else if (left && FComparisonOperator == tcoIsNull) {
      Truth = leftType->IsNull(*left) ? kTdbTrue : kTdbFalse;
    } else if (left && FComparisonOperator == tcoIsNotNull) {
      Truth = leftType->IsNull(*left) ? kTdbFalse : kTdbTrue;
    }
  }
  // NOT turns true and false round but leaves unknown as it is: NOT (3 IN (1, NULL)) still does
  // not select the row. A nested condition is negated here as well.
  if (FIsNot && Truth != kTdbUnknown) Truth = Truth == kTdbTrue ? kTdbFalse : kTdbTrue;
}

void TTdbBooleanFactor::FitTextTypes() {
  for (TTdbExpression* operand :
       {FExpressionLeft.get(), FExpressionRight.get(), FExpressionRightEx.get()})
    if (operand) operand->FitTextType();
  if (FValueSet)
    for (int32_t i = 0; i < FValueSet->ExpressionCount(); ++i)
      FValueSet->Expressions(i)->FitTextType();
}

bool TTdbBooleanFactor::EvaluateNumber(TTdbTruth& Truth, TTdbRltnIdx& RltnIdx) {
  // False leaves both outputs untouched and tells the caller to use DoEvaluate. Since that method
  // is bypassed, the NOT has to be applied here too.
  if (!FNumberInline) return false;
  RltnIdx = FNumberRltnIdx;
  Truth = CompareNumberColumn();
  if (FIsNot && Truth != kTdbUnknown) Truth = Truth == kTdbTrue ? kTdbFalse : kTdbTrue;
  return true;
}

bool TTdbBooleanFactor::Evaluate() {
  TTdbRltnIdxSet set;
  TTdbTruth truth = kTdbFalse;
  DoEvaluate(set, truth);
  // Unknown counts as not fulfilled, so a caller of this method cannot tell it from false.
  return truth == kTdbTrue;
}

void TTdbBooleanFactor::ReplaceAlias(std::u16string_view Alias, std::u16string_view InternalName) {
  for (TTdbExpression* operand :
       {FExpressionLeft.get(), FExpressionRight.get(), FExpressionRightEx.get()})
    if (operand) operand->ReplaceAlias(Alias, InternalName);
  if (FSearchCondition) FSearchCondition->ReplaceAlias(Alias, InternalName);
}

void TTdbBooleanFactor::TraverseDepthFirst(TTdbSyntaxNodeVisitor& Visitor) {
  Visitor.PerformOperation(*this);
  for (TTdbExpression* operand :
       {FExpressionLeft.get(), FExpressionRight.get(), FExpressionRightEx.get()})
    if (operand) operand->TraverseDepthFirst(Visitor);
  if (FValueSet) FValueSet->TraverseDepthFirst(Visitor);
  if (FSearchCondition) FSearchCondition->TraverseDepthFirst(Visitor);
}

// ---------------------------------------------------------------------------
// Boolean terms.

std::unique_ptr<TTdbBooleanTerm> TTdbBooleanTerm::Clone() const {
  return std::make_unique<TTdbBooleanTerm>(FBooleanFactor ? FBooleanFactor->Clone() : nullptr,
                                           FBooleanTerm ? FBooleanTerm->Clone() : nullptr);
}

void TTdbBooleanTerm::Prepare(TTplContext& Context, TTdbPrepareOptions Options,
                              const TCheckForOuterReferenceEvent& OuterReferenceCallback) {
  for (TTdbBooleanTerm* term = this; term; term = term->FBooleanTerm.get())
    term->FBooleanFactor->Prepare(Context, Options, OuterReferenceCallback);
}

namespace {

// One factor's truth and relations joined into its AND chain's so far:
// false at the first false factor, with that factor's relations alone;
// else unknown where a factor was, with the relations of all. True while
// the chain is still open. A number comparison, which a filter tests on
// every row, names its one relation without a set of its own.
bool JoinAndFactor(bool First, TTdbTruth Factor, TTdbRltnIdx RltnIdx, TTdbRltnIdxSet& RltnIdxs,
                   TTdbTruth& Truth) {
  // Take factors that are true on relation 1, unknown on 2 and true on 4: the truth goes true,
  // unknown, unknown and the set grows to 1, 2, 4. If a false one on 4 follows, the truth is false
  // and the set is 4 alone, as that relation by itself rules the combination out.
  if (First || Factor == kTdbFalse)
    TdbSingleRltnIdxSet(RltnIdx, RltnIdxs);
  else
    TdbIncludeRltnIdx(RltnIdxs, RltnIdx);
  if (First || Factor != kTdbTrue) Truth = Factor;
  return Factor != kTdbFalse;
}

// The same for a factor evaluated the general way, with its set.
bool JoinAndFactor(bool First, TTdbBooleanFactor& Factor, TTdbRltnIdxSet& RltnIdxs,
                   TTdbTruth& Truth) {
  TTdbTruth truth = kTdbFalse;
  if (First) {
    Factor.DoEvaluate(RltnIdxs, truth);
  } else {
    // A later factor needs its own set because DoEvaluate replaces the contents of the one it is
    // given. The first factor can write straight into the result for the same reason.
    TTdbRltnIdxSet set;
    Factor.DoEvaluate(set, truth);
    if (truth == kTdbFalse)
      RltnIdxs = set;
    else
      TdbRltnIdxSetUnion(RltnIdxs, set);
  }
  if (First || truth != kTdbTrue) Truth = truth;
  return truth != kTdbFalse;
}

}  // namespace

void TTdbBooleanTerm::DoEvaluate(TTdbRltnIdxSet& RltnIdxs, TTdbTruth& Truth) {
  // Walked along, not nested.
  for (TTdbBooleanTerm* term = this; term; term = term->FBooleanTerm.get()) {
    const bool first = term == this;
    TTdbBooleanFactor& factor = *term->FBooleanFactor;
    TTdbTruth truth = kTdbFalse;
    TTdbRltnIdx single = 0;
    const bool open = factor.EvaluateNumber(truth, single)
                          ? JoinAndFactor(first, truth, single, RltnIdxs, Truth)
                          : JoinAndFactor(first, factor, RltnIdxs, Truth);
    // Only false ends the chain early. After an unknown the walk goes on, because a later false
    // still decides the result and narrows the relations.
    if (!open) return;
  }
}

void TTdbBooleanTerm::TraverseDepthFirst(TTdbSyntaxNodeVisitor& Visitor) {
  Visitor.PerformOperation(*this);
  FBooleanFactor->TraverseDepthFirst(Visitor);
  if (FBooleanTerm) FBooleanTerm->TraverseDepthFirst(Visitor);
}

void TTdbBooleanTerm::ReplaceAlias(std::u16string_view Alias, std::u16string_view InternalName) {
  for (TTdbBooleanTerm* term = this; term; term = term->FBooleanTerm.get())
    term->FBooleanFactor->ReplaceAlias(Alias, InternalName);
}

bool TTdbBooleanTerm::DeleteFactor(TTdbBooleanFactor* Factor, bool& Found) {
  // The answer true means that this node has become empty and its owner must drop it. If there is
  // a tail, its contents move up into this node, so deleting A from A AND B AND C leaves this same
  // object as B AND C. Deleting C empties the last node, and the node of B then drops it.
  if (FBooleanFactor.get() == Factor) {
    Found = true;
    if (!FBooleanTerm) {
      FBooleanFactor.reset();
      return true;
    }
    // The tail is held in a local so that it stays alive while its two parts are moved out of it.
    std::unique_ptr<TTdbBooleanTerm> tail = std::move(FBooleanTerm);
    FBooleanFactor = std::move(tail->FBooleanFactor);
    FBooleanTerm = std::move(tail->FBooleanTerm);
    return false;
  }
  if (FBooleanTerm && FBooleanTerm->DeleteFactor(Factor, Found)) FBooleanTerm.reset();
  return false;
}

// ---------------------------------------------------------------------------
// Search conditions.

std::unique_ptr<TTdbSearchCondition> TTdbSearchCondition::CreateSimple(
    std::unique_ptr<TTdbBooleanTerm> Term) {
  auto condition = std::make_unique<TTdbSearchCondition>();
  condition->FBooleanTerm = std::move(Term);
  return condition;
}

std::unique_ptr<TTdbSearchCondition> TTdbSearchCondition::CreateSimple(
    std::unique_ptr<TTdbBooleanFactor> Factor) {
  return CreateSimple(TTdbBooleanTerm::CreateSimple(std::move(Factor)));
}

std::unique_ptr<TTdbSearchCondition> TTdbSearchCondition::Clone() const {
  auto copy = std::make_unique<TTdbSearchCondition>();
  if (FBooleanTerm) copy->FBooleanTerm = FBooleanTerm->Clone();
  if (FSearchCondition) copy->FSearchCondition = FSearchCondition->Clone();
  return copy;
}

std::unique_ptr<TTdbSearchCondition> TTdbSearchCondition::AppendFactor(
    std::unique_ptr<TTdbSearchCondition> First, std::unique_ptr<TTdbSearchCondition> Second) {
  // Each condition is wrapped as one nested factor, which works like a pair of brackets: A OR B
  // joined with C gives (A OR B) AND (C). Joining the chains directly would bind C to B alone.
  auto second = TTdbBooleanTerm::CreateSimple(
      TTdbBooleanFactor::CreateSearchCondition(std::move(Second), false));
  auto first = std::make_unique<TTdbBooleanTerm>(
      TTdbBooleanFactor::CreateSearchCondition(std::move(First), false), std::move(second));
  return CreateSimple(std::move(first));
}

void TTdbSearchCondition::Prepare(TTplContext& Context, TTdbPrepareOptions Options,
                                  const TCheckForOuterReferenceEvent& OuterReferenceCallback) {
  for (TTdbSearchCondition* condition = this; condition;
       condition = condition->FSearchCondition.get())
    condition->FBooleanTerm->Prepare(Context, Options, OuterReferenceCallback);
}

void TTdbSearchCondition::DoEvaluate(TTdbRltnIdxSet& RltnIdxs, TTdbTruth& Truth) {
  FBooleanTerm->DoEvaluate(RltnIdxs, Truth);
  // A true first alternative decides the OR with its own relations, and the others are not
  // evaluated.
  if (Truth == kTdbTrue || !FSearchCondition) return;
  TTdbRltnIdxSet second;
  TTdbTruth secondTruth = kTdbFalse;
  FSearchCondition->DoEvaluate(second, secondTruth);
  // Unknown OR false stays unknown, and false OR unknown becomes unknown, so the second truth is
  // taken over only when it is not false. If it is true, it decides alone and its relations
  // replace the set; otherwise the result rests on both sides and the relations are united.
  if (secondTruth != kTdbFalse) Truth = secondTruth;
  if (secondTruth == kTdbTrue)
    RltnIdxs = second;
  else
    TdbRltnIdxSetUnion(RltnIdxs, second);
}

bool TTdbSearchCondition::Evaluate() {
  TTdbRltnIdxSet set;
  return Evaluate(set);
}

bool TTdbSearchCondition::Evaluate(TTdbRltnIdxSet& RltnIdxs) {
  TTdbTruth truth = kTdbFalse;
  TdbClearRltnIdxSet(RltnIdxs);
  DoEvaluate(RltnIdxs, truth);
  // Unknown is answered as false, so the row is not selected. RltnIdxs still names the relations
  // that led to the result.
  return truth == kTdbTrue;
}

bool TTdbSearchCondition::EvaluateAndChain(
    TTdbRltnIdxSet& RltnIdxs, const std::function<TTdbRltnIdx(const TTdbBooleanFactor&)>& Implied) {
  TdbClearRltnIdxSet(RltnIdxs);
  bool unknown = false;
  // Only the first AND chain is walked; an OR alternative is not looked at, so the condition
  // should have none. A factor for which Implied returns a relation above 0 is taken as true
  // without evaluation and adds just that relation.
  for (TTdbBooleanTerm* term = FBooleanTerm.get(); term; term = term->BooleanTerm()) {
    TTdbBooleanFactor& factor = *term->BooleanFactor();
    if (const TTdbRltnIdx implied = Implied(factor); implied > 0) {
      TdbIncludeRltnIdx(RltnIdxs, implied);
      continue;
    }
    TTdbRltnIdxSet set;
    TTdbTruth truth = kTdbFalse;
    factor.DoEvaluate(set, truth);
    if (truth == kTdbFalse) {
      RltnIdxs = set;
      return false;
    }
    // The walk goes on after an unknown, since a later false leaves the caller with a smaller set
    // of relations to blame. Without a false, one unknown is enough for the answer false.
    unknown = unknown || truth == kTdbUnknown;
    TdbRltnIdxSetUnion(RltnIdxs, set);
  }
  return !unknown;
}

// ---------------------------------------------------------------------------
// Flat AND chains.

std::unique_ptr<TTdbFlatAndChain> TTdbFlatAndChain::Create(const TTdbSearchCondition& Condition) {
  // An OR, or a condition without a chain, takes the general way.
  if (Condition.SearchCondition() || !Condition.BooleanTerm()) return nullptr;
  auto chain = std::unique_ptr<TTdbFlatAndChain>(new TTdbFlatAndChain);
  for (TTdbBooleanTerm* term = Condition.BooleanTerm(); term; term = term->BooleanTerm()) {
    TItem item;
    item.Factor = term->BooleanFactor();
    if (!item.Factor) return nullptr;
    item.Number = item.Factor->FNumberInline;
    // The first comparison of a whole-number column names the one accessor whose record is read in
    // place. Comparisons on other accessors or on floats stay in the chain, but are answered by
    // EvaluateNumber.
    if (item.Number && !item.Factor->FRealColumn && !chain->FAccessor) {
      chain->FAccessor = item.Factor->FNumberAccessor;
      chain->FRltnIdx = item.Factor->FNumberRltnIdx;
      chain->FFirstFieldNo = item.Factor->FNumberFieldNo;
    }
    chain->FItems.push_back(item);
  }
  // Without a whole-number column there is nothing to read in place.
  if (!chain->FAccessor) return nullptr;
  return chain;
}

void TTdbFlatAndChain::Locate(std::span<const uint8_t> Record) {
  TTdbRelation& relation = *FAccessor->Relation();
  // The relation, its count of definition changes, and the record's address and size are
  // remembered as the state the positions belong to; Record compares them to see when they must be
  // worked out again.
  FRelation = &relation;
  FChanges = relation.DefinitionChanges();
  FRecord = Record.data();
  FRecordSize = Record.size();
  for (TItem& item : FItems) {
    item.SlotPos = -1;
    item.Type = nullptr;
    if (!item.Number) continue;
    const TTdbBooleanFactor& factor = *item.Factor;
    if (factor.FNumberAccessor != FAccessor || factor.FRealColumn) continue;
    // Where the accessor's own read of the column, which the factor's
    // takes, refers into the record.
    const int32_t slot = FAccessor->OwnSlot(factor.FNumberFieldNo, *factor.FNumberType);
    // The whole slot has to lie inside the record: a slot at 12 of size 4 needs at least 16 bytes.
    // The sum is made in 64 bits so that it cannot overflow. NumberTruth reads without a test of
    // its own and relies on this one.
    if (slot < 0 || int64_t{slot} + factor.FNumberType->SlotSize() > int64_t(Record.size()))
      continue;
    item.SlotPos = slot;
    item.Type = factor.FNumberType->AsIntegerType();
    item.Truth = factor.FSignTruth;
    // NOT is worked into the copied table, so no test for it is needed per row. NULL does not pass
    // through the table and stays unknown.
    if (factor.FIsNot)
      for (TTdbTruth& truth : item.Truth)
        truth = truth == kTdbTrue ? kTdbFalse : kTdbTrue;
  }
  // With positions 0, 8, -1 and 12 the count is 2: only the unbroken run at the front can go
  // through the short loop of Evaluate, because the order of the factors has to be kept.
  FLeadingSlots = 0;
  while (FLeadingSlots < FItems.size() && FItems[FLeadingSlots].SlotPos >= 0)
    ++FLeadingSlots;
}

[[gnu::always_inline]] inline TTdbTruth TTdbFlatAndChain::NumberTruth(
    TItem& Item, std::span<const uint8_t> Record) {
  // The item must have a position from Locate, and the record must be the one it was measured on.
  // The sign of column minus constant, raised by one, picks the answer.
  const TTdbIntegerType& type = *Item.Type;
  const uint8_t* slot = Record.data() + Item.SlotPos;
  if (type.SlotNull(slot)) return kTdbUnknown;
  return Item.Truth[static_cast<size_t>(Item.Factor->WholeSign(type.SlotInteger(slot)) + 1)];
}

std::span<const uint8_t> TTdbFlatAndChain::Record() {
  // The empty side of an outer join has no record: the factors say what
  // its columns compare as.
  if (FAccessor->RecordNo() < 0) return {};
  const std::span<const uint8_t> record = FAccessor->OwnRecord(FFirstFieldNo);
  // The positions stay in use as long as address, size, relation and definition are unchanged,
  // which spares Locate on most calls that read through the same buffer. An empty record needs no
  // positions, and the caller then asks the factors themselves.
  if (!record.empty() && (record.data() != FRecord || record.size() != FRecordSize ||
                          FAccessor->Relation() != FRelation ||
                          FAccessor->Relation()->DefinitionChanges() != FChanges))
    Locate(record);
  return record;
}

bool TTdbFlatAndChain::Evaluate(TTdbRltnIdxSet& RltnIdxs) {
  TTdbTruth truth = kTdbTrue;
  std::span<const uint8_t> record;
  bool read = false;
  size_t next = 0;
  // The leading comparisons read in place, which a filter's chain mostly
  // is, in a loop of their own: false at the first false one.
  if (FItems.front().Number) {
    read = true;
    record = Record();
    if (!record.empty())
      for (; next < FLeadingSlots; ++next) {
        const TTdbTruth factorTruth = NumberTruth(FItems[next], record);
        if (factorTruth == kTdbFalse) {
          TdbSingleRltnIdxSet(FRltnIdx, RltnIdxs);
          return false;
        }
        // Unknown is remembered but does not end the loop, as a later false would still decide the
        // chain.
        if (factorTruth == kTdbUnknown) truth = kTdbUnknown;
      }
  }
  // While only the accessor's columns have answered, the chain's relations
  // are its relation alone: written once, when the chain is decided or
  // another factor joins.
  bool ownOnly = true;
  bool first = next == 0;
  // This must run before another factor adds its relations: it writes what was held back so far,
  // which is nothing for the first factor and otherwise the accessor's relation. Later calls do
  // nothing.
  const auto settle = [&] {
    if (!ownOnly) return;
    ownOnly = false;
    if (first)
      TdbClearRltnIdxSet(RltnIdxs);
    else
      TdbSingleRltnIdxSet(FRltnIdx, RltnIdxs);
  };
  for (; next < FItems.size(); ++next) {
    TItem& item = FItems[next];
    bool open = false;
    if (item.Number) {
      if (!read) {
        read = true;
        record = Record();
      }
      TTdbTruth factorTruth = kTdbFalse;
      TTdbRltnIdx rltnIdx = FRltnIdx;
      // Without a record, or for a column that cannot be read in place, the factor answers itself.
      // Number was taken from FNumberInline, so EvaluateNumber does give an answer here, and it
      // also reports the relation the factor belongs to.
      if (!record.empty() && item.SlotPos >= 0)
        factorTruth = NumberTruth(item, record);
      else
        item.Factor->EvaluateNumber(factorTruth, rltnIdx);
      // As long as the relation is the accessor's own, the truth alone is joined by the same rule
      // as in JoinAndFactor, and the set stays unwritten.
      if (ownOnly && rltnIdx == FRltnIdx) {
        if (first || factorTruth != kTdbTrue) truth = factorTruth;
        open = factorTruth != kTdbFalse;
      } else {
        settle();
        open = JoinAndFactor(first, factorTruth, rltnIdx, RltnIdxs, truth);
      }
    } else {
      settle();
      open = JoinAndFactor(first, *item.Factor, RltnIdxs, truth);
    }
    if (!open) break;
    first = false;
  }
  // No foreign factor took part, so the set was not written yet; the accessor's relation is the
  // whole answer, whether the chain held or broke at a false one.
  if (ownOnly) TdbSingleRltnIdxSet(FRltnIdx, RltnIdxs);
  return truth == kTdbTrue;
}

void TTdbSearchCondition::TraverseDepthFirst(TTdbSyntaxNodeVisitor& Visitor) {
  Visitor.PerformOperation(*this);
  FBooleanTerm->TraverseDepthFirst(Visitor);
  if (FSearchCondition) FSearchCondition->TraverseDepthFirst(Visitor);
}

void TTdbSearchCondition::ReplaceAlias(std::u16string_view Alias,
                                       std::u16string_view InternalName) {
  for (TTdbSearchCondition* condition = this; condition;
       condition = condition->FSearchCondition.get())
    condition->FBooleanTerm->ReplaceAlias(Alias, InternalName);
}

bool TTdbSearchCondition::DeleteFactorFound(TTdbBooleanFactor* Factor, bool& Found) {
  // True from the first chain means that its last factor is gone. If alternatives follow, the next
  // one moves into this object, so deleting A from A OR B leaves B here and pointers to this
  // condition stay valid.
  if (FBooleanTerm && FBooleanTerm->DeleteFactor(Factor, Found)) {
    // The first term became empty: the OR tail moves up.
    FBooleanTerm.reset();
    if (!FSearchCondition) return true;
    std::unique_ptr<TTdbSearchCondition> tail = std::move(FSearchCondition);
    FBooleanTerm = std::move(tail->FBooleanTerm);
    FSearchCondition = std::move(tail->FSearchCondition);
    return false;
  }
  // Found keeps the search from going on in the alternatives when the factor was removed from the
  // first chain without emptying it. An alternative that became empty is dropped here by its
  // owner.
  if (!Found && FSearchCondition && FSearchCondition->DeleteFactorFound(Factor, Found))
    FSearchCondition.reset();
  return false;
}

bool TTdbSearchCondition::DeleteFactor(TTdbBooleanFactor* Factor) {
  bool found = false;
  // True tells the caller that nothing is left and the condition itself has to be dropped, since
  // the other methods expect at least one term. False is returned both after an ordinary removal
  // and when the factor was not in the chains.
  return DeleteFactorFound(Factor, found);
}

TTdbBooleanFactor* TTdbSearchCondition::GetFullTextSearchCondition(int32_t Index,
                                                                   int32_t& CurrentIndex) {
  // The full-text factors are counted in reading order through the alternatives, their chains and
  // nested conditions. CurrentIndex is shared with the nested calls so that the count runs on;
  // started at 0, Index 1 finds the first one, because it is raised before the comparison.
  for (TTdbSearchCondition* condition = this; condition;
       condition = condition->FSearchCondition.get())
    for (TTdbBooleanTerm* term = condition->FBooleanTerm.get(); term; term = term->BooleanTerm()) {
      TTdbBooleanFactor* factor = term->BooleanFactor();
      if (factor->SearchCondition()) {
        if (TTdbBooleanFactor* found =
                factor->SearchCondition()->GetFullTextSearchCondition(Index, CurrentIndex))
          return found;
      } else if (factor->IsFullText() && ++CurrentIndex == Index) {
        return factor;
      }
    }
  return nullptr;
}

}  // namespace tdb
