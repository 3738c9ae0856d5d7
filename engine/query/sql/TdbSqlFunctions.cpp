// The SQL functions with behaviour of their own: CAST, CURRENTRECORDID and
// PICK, and the column definition a CAST converts into.
#include <algorithm>
#include <string>

#include "engine/core/TdbData.h"
#include "engine/core/TdbErrorCodes.h"
#include "engine/core/dwExceptions.h"
#include "engine/core/dwFormat.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "engine/query/sql/TdbSqlCommand.h"
#include "engine/query/tpl/TplBase.h"
#include "engine/tables/TdbRelation.h"

namespace tdb {

// ---------------------------------------------------------------------------
// Column definitions.

std::unique_ptr<TTdbSqlColumnDefinition> TTdbSqlColumnDefinition::Clone() const {
  // The constructor takes the name and the type; the other fields are carried over one by one, so
  // a field added to the class must be added here too or clones lose it.
  auto copy = std::make_unique<TTdbSqlColumnDefinition>(FColumnName, FSqlType);
  copy->FSize = FSize;
  copy->FPrecision = FPrecision;
  copy->FStringParam = FStringParam;
  copy->FMayBeNull = FMayBeNull;
  // The expression is cloned as well, so that the two definitions do not share one tree.
  if (FExpression) copy->FExpression = FExpression->Clone();
  copy->FExpressionIsDefault = FExpressionIsDefault;
  return copy;
}

// Builds the type's SQL text, which the SqlText of a CAST embeds. FStringParam changes its role
// with the type: a collation for texts, a single bracketed name for links and relations, a
// comma-separated list of names for enums.
std::u16string TTdbSqlColumnDefinition::TypeText() const {
  std::u16string out(TSqlParser::GetSqlTypeName(FSqlType));
  const auto number = [&out](int32_t Value) {
    out += u'(';
    out += dwIntToStr(Value);
    out += u')';
  };
  const auto name = [&out](std::u16string_view Name) {
    out += u'[';
    out += Name;
    out += u']';
  };
  switch (FSqlType) {
    case sqlDouble:
      // A precision of 4 is left out of the text, while 2 is written as (2). For sqlTime the value
      // left out is 0.
      if (FPrecision != 4) number(FPrecision);
      break;
    case sqlChar:
    case sqlVarChar:
    case sqlWChar:
    case sqlVarWChar:
      number(FSize);
      if (!FStringParam.empty()) {
        out += u" COLLATE ";
        out += FStringParam;
      }
      break;
    case sqlTime:
      if (FPrecision != 0) number(FPrecision);
      break;
    case sqlLink:
    case sqlRelation:
      out += u'(';
      name(FStringParam);
      out += u')';
      break;
    case sqlEnum: {
      out += u'(';
      const std::u16string_view names = FStringParam;
      // For "red,green" the first pass finds the comma at 3 and writes [red], the second starts at
      // 4 and writes ", [green]". There find returns npos, which min cuts to the size 9, so start
      // becomes 10 and the loop ends; npos + 1 would wrap to 0 and start over for ever. An empty
      // list leaves just the parentheses.
      for (size_t start = 0; start < names.size();) {
        const size_t comma = std::min(names.find(u',', start), names.size());
        if (start > 0) out += u", ";
        name(names.substr(start, comma - start));
        start = comma + 1;
      }
      out += u')';
      break;
    }
    case sqlAutoInc:
      // Here nullability is written as UNIQUE, and the early return keeps NOT NULL from being
      // appended to a column that is not nullable.
      if (FMayBeNull) out += u" UNIQUE";
      return out;
    default:
      break;
  }
  if (!FMayBeNull) out += u" NOT NULL";
  return out;
}

// Maps the parsed definition to the engine's type. The result is nullptr for sqlNone, which a CAST
// reports as a type mismatch when it is prepared. Types without a case of their own go through the
// default branch, which passes on nullability but neither size, precision nor FStringParam.
const TTdbDataType* TTdbSqlColumnDefinition::GetDataType() const {
  switch (FSqlType) {
    case sqlNone:
      return nullptr;
    case sqlDouble:
      return TTdbDataType::GetFloatType(kTdbColFloat, FMayBeNull, static_cast<int16_t>(FPrecision),
                                        6);
    case sqlChar:
    case sqlVarChar:
    case sqlWChar:
    case sqlVarWChar:
      return TTdbDataType::GetStringType(TSqlParser::GetTdbType(FSqlType), FMayBeNull, FSize,
                                         FStringParam, 6);
    case sqlTime:
      return TTdbDataType::GetDateTimeType(kTdbColTime, FMayBeNull,
                                           static_cast<int16_t>(FPrecision), 6);
    case sqlEnum:
      return TTdbDataType::GetEnumType(FMayBeNull, false, FStringParam, u',', u'"', 6);
    default:
      return TTdbDataType::GetDataType(TSqlParser::GetTdbType(FSqlType), FMayBeNull, 6);
  }
}

// ---------------------------------------------------------------------------
// CAST.

std::unique_ptr<TTdbFunction> TSqlCastFunction::Clone() const {
  auto copy = std::make_unique<TSqlCastFunction>();
  copy->CopyFrom(*this);
  if (FTargetType) copy->FTargetType = FTargetType->Clone();
  copy->FReverseConversion = FReverseConversion;
  return copy;
}

void TSqlCastFunction::Prepare(TTplContext& Context, TTdbPrepareOptions Options,
                               const TCheckForOuterReferenceEvent& OuterReferenceCallback) {
  // The base class goes first because the argument's type, read below, is known only once the
  // argument is prepared.
  TTdbFunction::Prepare(Context, Options, OuterReferenceCallback);
  AllocateArgumentValues();
  FResultType = FTargetType ? FTargetType->GetDataType() : nullptr;
  const TTdbDataType* argType = GetArgument(0)->DataType();
  // A side without a type shows as "?" in the message, so an untyped argument gives "?->" and the
  // target's name.
  if (!FResultType || !argType)
    throw ESqlCommand(kTdbeTypeMismatch, (argType ? argType->SqlName() : u"?") + u"->" +
                                             (FResultType ? FResultType->SqlName() : u"?"));
  // The target type is asked first and the argument's type only if it declines. The flag records
  // which of them agreed, since DoCalculate must call the conversion on that same side. If neither
  // does, the statement fails here and not row by row.
  if (FResultType->CanConvertFrom(argType, true))
    FReverseConversion = false;
  else if (argType->CanConvertTo(FResultType, true))
    FReverseConversion = true;
  else
    throw ESqlCommand(kTdbeTypeMismatch, argType->SqlName() + u"->" + FResultType->SqlName());
}

void TSqlCastFunction::DoCalculate(TTdbDataValue& CalcResult, TTdbRltnIdxSet& RltnIdxs) {
  if (!FResultType) return;
  if (!EvaluateArguments(RltnIdxs)) {
    FResultType->SetNullOrDefault(CalcResult);
    return;
  }
  const TTdbDataType* argType = GetArgument(0)->DataType();
  // The conversion writes into a value of its own, so one that throws halfway leaves nothing
  // partial in CalcResult.
  TTdbWorkValue converted;
  try {
    if (FReverseConversion)
      argType->ConvertTo(ArgumentValue(0), converted.For(FResultType), FResultType);
    else
      FResultType->ConvertFrom(converted.For(FResultType), ArgumentValue(0), argType);
  } catch (const Exception&) {
    // A value that does not convert is no error of the statement.
    FResultType->SetNullOrDefault(CalcResult);
    // Without this return the Assign below would overwrite the NULL or default just set.
    return;
  }
  FResultType->Assign(CalcResult, converted.Value(), FResultType);
}

// The whole target type is written, so that the text reads back with the
// same conversion (NOT NULL turns a failure into the default).
std::u16string TSqlCastFunction::SqlText() const {
  return u"CAST(" + GetArgument(0)->SqlText() + u" AS " +
         (FTargetType ? FTargetType->TypeText() : u"") + u")";
}

std::u16string TSqlCastFunction::EasyText() {
  // Before Prepare there is no result type yet, so the text falls back on the type derived from
  // the definition.
  const TTdbDataType* type = FResultType   ? FResultType
                             : FTargetType ? FTargetType->GetDataType()
                                           : nullptr;
  std::u16string out = u"(";
  out += GetArgument(0)->TplText();
  out += u" AS ";
  if (type) out += type->TplName();
  out += u')';
  return out;
}

// ---------------------------------------------------------------------------
// CURRENTRECORDID.

std::unique_ptr<TTdbFunction> TSqlCurrentRecordIdFunction::Clone() const {
  auto copy = std::make_unique<TSqlCurrentRecordIdFunction>();
  copy->CopyFrom(*this);
  // The clone shares the accessor set and keeps the relation index that Prepare found; both hold
  // only for that context until the clone is prepared in another.
  copy->FContext = FContext;
  copy->FRltnIdx = FRltnIdx;
  return copy;
}

void TSqlCurrentRecordIdFunction::Prepare(
    TTplContext& Context, TTdbPrepareOptions Options,
    const TCheckForOuterReferenceEvent& OuterReferenceCallback) {
  FContext = Context.AccessorSet();
  // The table is looked up before the base class prepares the arguments: a bare table name is
  // parsed as a column name and would otherwise be resolved as a column. An argument that is no
  // lone factor is looked up by its SQL text.
  TTdbSimpleFactor* factor = GetArgument(0)->LoneFactor();
  std::u16string name = factor ? factor->ColumnNameOrLiteral() : GetArgument(0)->SqlText();
  TTdbCatalog* catalog = FContext ? FContext->Catalog() : nullptr;
  FRltnIdx = catalog ? catalog->FindRltnIdx(name) : TTdbRltnIdx{0};
  // Valid indexes start at 1, so the 0 set when there is no accessor set or catalog ends in the
  // same error as an unknown table.
  if (FRltnIdx < 1) TdbRaise(kTdbeTableNotFound, {FormatArg(name)});
  // Turned into a literal, the name needs no column. When prepared again, the factor is a literal
  // already and still yields the same name for the lookup.
  if (factor && factor->IsColumnName())
    factor->SetLiteralValue(name, TTdbDataType::GetVuzezIVDataType(kTdbColWideString));
  TTdbFunction::Prepare(Context, Options, OuterReferenceCallback);
  AllocateArgumentValues();
  FResultType = TTdbDataType::GetDataType(kTdbColLongInt, false, 6);
}

void TSqlCurrentRecordIdFunction::DoCalculate(TTdbDataValue& CalcResult, TTdbRltnIdxSet& RltnIdxs) {
  // The result type is set last in Prepare, after the table was found, so past this check FContext
  // can be used without a test of its own.
  if (!FResultType) return;
  EvaluateArguments(RltnIdxs);
  TTdbRelation* relation = FContext->Catalog()->GetRelation(FRltnIdx);
  // The last record id is one below the next: a next id of 8 gives 7. A next id of 1, or a
  // relation that is not there, gives 0 and never a negative number.
  const int32_t next = relation ? relation->ReadNextRecordId() : 0;
  FResultType->SetInteger(CalcResult, next > 1 ? next - 1 : 0);
}

// The table stays a name after preparation made it a literal, so that the
// text reads back.
std::u16string TSqlCurrentRecordIdFunction::SqlText() const {
  const TTdbSimpleFactor* factor = ArgumentCount() > 0 ? GetArgument(0)->LoneFactor() : nullptr;
  if (factor && factor->IsLiteral())
    return u"CURRENTRECORDID([" + factor->ColumnNameOrLiteral() + u"])";
  return u"CURRENTRECORDID(" + JoinedSql() + u")";
}

std::u16string TSqlCurrentRecordIdFunction::EasyText() {
  return u"CurrentRecordId(" + JoinedTpl() + u")";
}

// ---------------------------------------------------------------------------
// PICK.

std::unique_ptr<TTdbFunction> TSqlPickFunction::Clone() const {
  auto copy = std::make_unique<TSqlPickFunction>();
  copy->CopyFrom(*this);
  // The condition is cloned too, because Prepare works on it in place and each copy may be
  // prepared in another context.
  if (FPickCondition) copy->FPickCondition = FPickCondition->Clone();
  return copy;
}

// The argument is prepared as well: its type is the result's.
void TSqlPickFunction::Prepare(TTplContext& Context, TTdbPrepareOptions Options,
                               const TCheckForOuterReferenceEvent& OuterReferenceCallback) {
  TTdbFunction::Prepare(Context, Options, OuterReferenceCallback);
  AllocateArgumentValues();
  FResultType = ArgumentCount() > 0 ? GetArgument(0)->DataType() : nullptr;
  // The condition gets the same callback as the argument, so that outer references inside it are
  // reported as well.
  if (FPickCondition) FPickCondition->Prepare(Context, Options, OuterReferenceCallback);
}

std::u16string TSqlPickFunction::SqlText() const {
  return u"PICK(" + (ArgumentCount() > 0 ? GetArgument(0)->SqlText() : u"") + u" AT " +
         (FPickCondition ? FPickCondition->SqlText() : u"") + u")";
}

std::u16string TSqlPickFunction::EasyText() {
  // The condition follows a comma here, where SqlText writes AT, and both parts use their template
  // text.
  return u"PICK(" + (ArgumentCount() > 0 ? GetArgument(0)->TplText() : u"") + u", " +
         (FPickCondition ? FPickCondition->EasyText() : u"") + u")";
}

}  // namespace tdb
