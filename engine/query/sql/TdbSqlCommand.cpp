// The built-in SQL functions: typing, evaluation, aggregation and texts.
#include "engine/query/sql/TdbSqlCommand.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>

#include "engine/core/TdbData.h"
#include "engine/core/TdbErrorCodes.h"
#include "engine/core/TdbFieldCodec.h"
#include "engine/core/dwStrUtils.h"
#include "engine/query/catalog/TdbAccessor.h"
#include "engine/tables/TdbDataFuncs.h"
#include "engine/tables/TdbRelation.h"

namespace tdb {

namespace {

// ArgumentColumnType answers this for a position on which it makes no demand, including positions
// beyond the ones a function reads.
constexpr int16_t kAnyType = -99;

// Both views point at string literals in TextsOf, so a copy of the pair stays valid for the whole
// run.
struct TFunctionTexts {
  std::u16string_view Sql;
  std::u16string_view Tpl;
};

// The names a call renders with in SQL and in the procedural language.
TFunctionTexts TextsOf(TFunctionId Id) {
  switch (Id) {
    case sftMax:
      return {u"MAX", u"MAX"};
    case sftMin:
      return {u"MIN", u"MIN"};
    case sftMaxN:
      return {u"MAXN", u"MAXN"};
    case sftMinN:
      return {u"MINN", u"MINN"};
    case sftFirst:
      return {u"FIRST", u"FIRST"};
    case sftLast:
      return {u"LAST", u"LAST"};
    case sftAvg:
      return {u"AVG", u"AVG"};
    case sftSum:
      return {u"SUM", u"SUM"};
    case sftCount:
      return {u"COUNT", u"COUNT"};
    case sftPick:
      return {u"PICK", u"PICK"};
    case sftUpper:
      return {u"UPPER", u"UPPER"};
    case sftLower:
      return {u"LOWER", u"LOWER"};
    case sftExtractYear:
      return {u"YEAR", u"Year"};
    case sftExtractMonth:
      return {u"MONTH", u"Month"};
    case sftExtractDay:
      return {u"DAY", u"DAY"};
    case sftExtractWeekDay:
      return {u"WEEKDAY", u"WeekDayNo"};
    case sftExtractWeekDayName:
      return {u"WEEKDAYNAME", u"DayOfWeek"};
    case sftExtractHour:
      return {u"HOUR", u"Hour"};
    case sftExtractMinute:
      return {u"MINUTE", u"Minute"};
    case sftExtractSecond:
      return {u"SECOND", u"Second"};
    case sftExtractMillisecond:
      return {u"MILLISECOND", u"Millisecond"};
    case sftExtractWeek:
      return {u"WEEK", u"Week"};
    case sftFullTextRank:
      return {u"FULLTEXTRANK", u"FullTextRank"};
    // Both length functions share one entry, so a call of either renders as CHAR_LENGTH in SQL and
    // as Length in the procedural language.
    case sftLen:
    case sftChar_Length:
      return {u"CHAR_LENGTH", u"Length"};
    case sftCeiling:
      return {u"CEILING", u"Ceil"};
    case sftFloor:
      return {u"FLOOR", u"Floor"};
    case sftLog:
      return {u"LOG", u"Log"};
    case sftRealVal:
      return {u"REALVAL", u"RealVal"};
    case sftChr:
      return {u"CHR", u"Chr"};
    case sftAbs:
      return {u"ABS", u"Abs"};
    case sftExp:
      return {u"EXP", u"Exp"};
    case sftFrac:
      return {u"FRAC", u"Frac"};
    case sftInt:
      return {u"INT", u"Int"};
    case sftSqrt:
      return {u"SQRT", u"Sqrt"};
    case sftRandom:
      return {u"RANDOM", u"Random"};
    case sftRound:
      return {u"ROUND", u"Round"};
    case sftCurrent_Date:
      return {u"CURRENT_DATE", u"Today"};
    case sftCurrent_Time:
      return {u"CURRENT_TIME", u"Now"};
    // The second text is a complete expression with its own parentheses. That works because
    // SqlText and EasyText return the bare name when a call has no arguments.
    case sftCurrent_Timestamp:
      return {u"CURRENT_TIMESTAMP", u"CombineDateTime(Today, Now)"};
    case sftExchange:
      return {u"EXCHANGE", u"Exchange"};
    case sftFillStr:
      return {u"FILLSTR", u"FillStr"};
    case sftStr:
      return {u"STR", u"Str"};
    case sftDigitStr:
      return {u"DIGITSTR", u"DigitStr"};
    case sftNTimes:
      return {u"NTIMES", u"NTimes"};
    case sftCurrentRecordId:
      return {u"CURRENTRECORDID", u"CurrentRecordId"};
    case sftSubString:
      return {u"SUBSTRING", u"SubString"};
    case sftLikeLower:
      return {u"LIKELOWER", u"LikeLower"};
    case sftLikeUpper:
      return {u"LIKEUPPER", u"LikeUpper"};
    case sftCast:
      return {u"CAST", u"CAST"};
    // The TRIM functions end here with empty names; given an argument, both text methods spell
    // them out without using the name.
    default:
      return {u"", u""};
  }
}

// A range test: it relies on the enum keeping the date and time parts together between these two
// ids. An id inserted between them would be typed, checked and rendered as an EXTRACT part.
bool IsExtract(TFunctionId Id) {
  return Id >= sftExtractYear && Id <= sftExtractWeek;
}

// The functions of a number that give a Float.
bool IsFloatFunction(TFunctionId Id) {
  switch (Id) {
    case sftCeiling:
    case sftFloor:
    case sftLog:
    case sftRealVal:
    case sftAbs:
    case sftExp:
    case sftFrac:
    case sftInt:
    case sftSqrt:
    case sftRound:
      return true;
    default:
      return false;
  }
}

bool IsTrim(TFunctionId Id) {
  return Id == sftTrimBoth || Id == sftTrimLeading || Id == sftTrimTrailing;
}

// The arguments a scalar function reads before its defaults are added.
int32_t MinimumArguments(TFunctionId Id) {
  // These are answered before the parser's table is asked, so its MinArgs has no say for them.
  if (IsExtract(Id) || IsTrim(Id) || Id == sftLikeLower || Id == sftLikeUpper) return 1;
  if (Id == sftSubString) return 2;
  const int32_t row = TSqlParser::FindFunction(Id);
  // A function without a row in the table and a row with a negative MinArgs both give 0, which
  // lets PrepareScalar's check pass with no arguments at all.
  return row < 0 ? 0 : std::max<int32_t>(TSqlParser::FunctionTable()[row].MinArgs, 0);
}

const TTdbDataType* TypeOf(int16_t Code, bool Nullable) {
  return TTdbDataType::GetDataType(Code, Nullable, 6);
}

const TTdbDataType* StringTypeOf(int16_t Code, bool Nullable, int32_t Length) {
  return TTdbDataType::GetStringType(Code, Nullable, Length, kBuiltInCollationName, 6);
}

}  // namespace

// Copies the pattern up to its first wildcard that is not escaped. With "!" as Escape, "ab!%c%d"
// gives "ab%c": the "!" is dropped, the "%" after it is kept as a plain character, and the next
// "%" ends the prefix. A doubled escape gives one escape character, and an Escape of 0 means the
// pattern has none.
std::u16string LikePatternPrefix(std::u16string_view Pattern, char16_t Escape) {
  std::u16string prefix;
  bool escaped = false;
  for (const char16_t c : Pattern) {
    if (!escaped && Escape != 0 && c == Escape) {
      escaped = true;
      continue;
    }
    if (!escaped && (c == u'%' || c == u'_')) break;
    prefix += c;
    escaped = false;
  }
  return prefix;
}

// Decides which way DoCalculate goes: true reads the accumulated state, false computes from the
// arguments. The first test covers the enum's whole run from sftMax to sftSum, so the order of the
// ids matters here too.
bool TSqlStdFunction::IsAggregation() const {
  return (FSqlFunction >= sftMax && FSqlFunction <= sftSum) || FSqlFunction == sftCount ||
         FSqlFunction == sftPick;
}

// The aggregates whose result is one of the argument's own values, not a number computed from
// them. Prepare therefore derives their result type from the argument.
bool TSqlStdFunction::KeepsOneValue() const {
  switch (FSqlFunction) {
    case sftMax:
    case sftMin:
    case sftMaxN:
    case sftMinN:
    case sftFirst:
    case sftLast:
    case sftPick:
      return true;
    default:
      return false;
  }
}

// The column type wanted for the argument at Index, counted from 0. ROUND, for example, wants a
// Float first and leaves its second argument open, since the float functions share one rule.
int16_t TSqlStdFunction::ArgumentColumnType(int32_t Index) const {
  // One entry for each of the six arguments that PrepareScalar fills a STR call up to. The range
  // check in the sftStr case keeps a larger or negative Index out of the array.
  static constexpr int16_t kStr[] = {kTdbColFloat,      kTdbColInt64,      kTdbColInt64,
                                     kTdbColWideString, kTdbColWideString, kTdbColWideString};
  if (IsFloatFunction(FSqlFunction)) return Index == 0 ? kTdbColFloat : kAnyType;
  switch (FSqlFunction) {
    case sftDigitStr:
      return Index == 0 ? kTdbColFloat : kAnyType;
    case sftUpper:
    case sftLower:
    case sftLen:
    case sftChar_Length:
    case sftLikeLower:
    case sftLikeUpper:
    case sftTrimBoth:
    case sftTrimLeading:
    case sftTrimTrailing:
      return Index == 0 ? kTdbColWideString : kAnyType;
    case sftSubString:
      return Index == 0 ? kTdbColWideString : Index <= 2 ? kTdbColInt64 : kAnyType;
    case sftChr:
    case sftRandom:
      return Index == 0 ? kTdbColInt64 : kAnyType;
    case sftExchange:
      return Index <= 1 ? kTdbColWideString : kAnyType;
    case sftFillStr:
    case sftNTimes:
      return Index == 0 ? kTdbColWideString : Index == 1 ? kTdbColInt64 : kAnyType;
    case sftStr:
      return Index >= 0 && Index < 6 ? kStr[Index] : kAnyType;
    default:
      return IsExtract(FSqlFunction) && Index == 0 ? kTdbColDateTime : kAnyType;
  }
}

// Compares only the function, not the arguments: two SUM calls over different columns are the same
// function here. An object of another class answers false through the failed cast.
bool TSqlStdFunction::SameFunction(const TTdbFunction& Func) const {
  const auto* other = dynamic_cast<const TSqlStdFunction*>(&Func);
  return other && other->FSqlFunction == FSqlFunction;
}

// Takes over the accumulator types that Prepare settled, but allocates argument buffers of its
// own, so that a copy and its source never write into the same values. The base copy comes first
// because the buffers are counted by ArgumentCount.
void TSqlStdFunction::CopyFrom(const TSqlStdFunction& Source) {
  TTdbFunction::CopyFrom(Source);
  FDataType1 = Source.FDataType1;
  FDataType2 = Source.FDataType2;
  AllocateArgumentValues();
}

// The function id has to go in through the constructor, as CopyFrom does not carry it over.
std::unique_ptr<TTdbFunction> TSqlStdFunction::Clone() const {
  auto copy = std::make_unique<TSqlStdFunction>(FSqlFunction);
  copy->CopyFrom(*this);
  return copy;
}

// One buffer per argument, in the same order: EvaluateArguments fills them, and CalculateScalar
// and CalcAggregations read them. It must run again whenever the number of arguments changes.
void TSqlStdFunction::AllocateArgumentValues() {
  FArguments.clear();
  for (int32_t i = 0; i < ArgumentCount(); ++i)
    FArguments.push_back(std::make_unique<TTdbWorkValue>());
}

// Settles the result type and the types of the running state: FDataType1 for Value1, and
// FDataType2 for Value2, which only AVG uses. The types are cleared first, so preparing again
// leaves nothing over from an earlier pass. The argument's type is read only after the base class
// has prepared the call.
void TSqlStdFunction::Prepare(TTplContext& Context, TTdbPrepareOptions Options,
                              const TCheckForOuterReferenceEvent& OuterReferenceCallback) {
  TTdbFunction::Prepare(Context, Options, OuterReferenceCallback);
  const TTdbDataType* argType = ArgumentCount() > 0 ? GetArgument(0)->DataType() : nullptr;
  FResultType = nullptr;
  FDataType2 = nullptr;
  switch (FSqlFunction) {
    case sftSum:
      // Integers of any width are summed as Int64, so a sum may outgrow the column's own type. The
      // type is nullable because a group without any value has no sum. An argument that is neither
      // integer nor Float is refused here, before any row is read.
      if (argType && IsIntegerCode(argType->ColumnType()))
        FResultType = TypeOf(kTdbColInt64, true);
      else if (argType && argType->ColumnType() == kTdbColFloat)
        FResultType = TypeOf(kTdbColFloat, true);
      else
        TdbRaise(kTdbeTypeMismatch, {FormatArg(u"SUM")});
      break;
    // AVG keeps two things, a nullable Float sum and a count that is never null; DoCalculate
    // divides one by the other.
    case sftAvg:
      FResultType = TypeOf(kTdbColFloat, true);
      FDataType2 = TypeOf(kTdbColLongInt, false);
      break;
    // Not nullable: ResetAggregations starts the count at 0, so even a group without rows has a
    // value.
    case sftCount:
      FResultType = TypeOf(kTdbColLongInt, false);
      break;
    default:
      // Over no row there is no value, except for PICK, which keeps the
      // argument's own type.
      if (KeepsOneValue())
        FResultType = argType && FSqlFunction != sftPick ? argType->GetNullableType(true) : argType;
      else
        PrepareScalar(Context, Options, OuterReferenceCallback);
      break;
  }
  // MAXN, MINN and PICK accumulate nothing: their value stays unset.
  const bool accumulates = IsAggregation() && FSqlFunction != sftMaxN && FSqlFunction != sftMinN &&
                           FSqlFunction != sftPick;
  // A null FDataType1 is the sign that nothing is accumulated: ResetAggregations, CalcAggregations
  // and DoCalculate test it and return before they touch FState.
  FDataType1 = accumulates ? FResultType : nullptr;
  // Stays after the switch, since PrepareScalar may have appended default arguments that need
  // buffers as well.
  AllocateArgumentValues();
}

// Adds the missing default arguments and sets the result type. A result
// is nullable when an argument may be null, since a null argument of any
// position makes it null.
void TSqlStdFunction::PrepareScalar(TTplContext& Context, TTdbPrepareOptions Options,
                                    const TCheckForOuterReferenceEvent& OuterReferenceCallback) {
  // A call written without its parentheses has no arguments.
  if (ArgumentCount() < MinimumArguments(FSqlFunction))
    throw ESqlCommand(kTdbeExpressionIncomplete, SqlText());
  // The base class's Prepare ran before these arguments existed, so each one is prepared here
  // before it joins the list. The nullable scan and the evaluation then find it like any written
  // argument.
  const auto addDefault = [&](std::unique_ptr<TTdbExpression> Argument) {
    Argument->Prepare(Context, Options, OuterReferenceCallback);
    AddArgument(std::move(Argument));
  };
  switch (FSqlFunction) {
    // CalculateScalar reads three arguments for SUBSTRING without checking the count, so a call
    // without a length must get one here.
    case sftSubString:
      if (ArgumentCount() == 2) addDefault(TTdbExpression::CreateLiteral(u"-1", kTdbColLongInt));
      break;
    case sftTrimBoth:
    case sftTrimLeading:
    case sftTrimTrailing:
      if (ArgumentCount() == 1) addDefault(TTdbExpression::CreateLiteral(u"", kTdbColString));
      break;
    // Fills up to six arguments, numbers at positions 1 and 2 and texts at 3 to 5. STR(x) gets two
    // numbers and three texts; a call with four arguments gets only the last two texts.
    // CalculateScalar reads all six.
    case sftStr:
      while (ArgumentCount() < 3)
        addDefault(TTdbExpression::CreateLiteral(u"0", kTdbColLongInt));
      while (ArgumentCount() < 6)
        addDefault(TTdbExpression::CreateLiteral(u"", kTdbColString));
      break;
    default:
      break;
  }
  bool nullable = false;
  for (int32_t i = 0; i < ArgumentCount(); ++i)
    if (const TTdbDataType* type = GetArgument(i)->DataType(); type && type->Nullable())
      nullable = true;
  const TTdbDataType* argType = ArgumentCount() > 0 ? GetArgument(0)->DataType() : nullptr;
  // Keeps the first argument's type but makes it nullable when any argument is. SUBSTRING of a NOT
  // NULL text with a nullable start position is therefore nullable. Without an argument type the
  // result type stays null.
  const auto sameAsArgument = [&] {
    return argType ? argType->GetNullableType(argType->Nullable() || nullable) : nullptr;
  };
  if (IsFloatFunction(FSqlFunction)) {
    FResultType = TypeOf(kTdbColFloat, nullable);
    return;
  }
  switch (FSqlFunction) {
    case sftDigitStr:
    case sftNTimes:
      FResultType = StringTypeOf(kTdbColString, nullable, 255);
      break;
    case sftUpper:
    case sftLower:
    case sftSubString:
    case sftTrimBoth:
    case sftTrimLeading:
    case sftTrimTrailing:
    case sftLikeLower:
    case sftLikeUpper:
    case sftExchange:
    case sftFillStr:
      FResultType = sameAsArgument();
      break;
    case sftExtractWeekDayName:
      FResultType = TTdbDataType::GetStringType(kTdbColWideString, true, 20, u"English", 6);
      break;
    case sftChr:
      FResultType = StringTypeOf(kTdbColWideString, nullable, 1);
      break;
    case sftLen:
    case sftChar_Length:
      FResultType = TypeOf(kTdbColLongInt, nullable);
      break;
    case sftRandom:
      FResultType = TypeOf(kTdbColInt64, nullable);
      break;
    // An enum argument gives a wide string, any other a narrow one.
    case sftStr:
      FResultType = StringTypeOf(
          argType && argType->ColumnType() == kTdbColEnum ? kTdbColWideString : kTdbColString,
          nullable, 40);
      break;
    case sftCurrent_Date:
      FResultType = TypeOf(kTdbColDate, false);
      break;
    case sftCurrent_Time:
      FResultType = TypeOf(kTdbColTime, false);
      break;
    case sftCurrent_Timestamp:
      FResultType = TypeOf(kTdbColDateTime, false);
      break;
    case sftFullTextRank:
      FResultType = TypeOf(kTdbColByte, true);
      break;
    // The EXTRACT numbers are nullable whatever their argument is. A function that matches nothing
    // here keeps the null result type Prepare began with, and DoCalculate then returns without
    // writing a result.
    default:
      if (IsExtract(FSqlFunction)) FResultType = TypeOf(kTdbColLongInt, true);
      break;
  }
}

// Has to run before the first row of each group, or the group would continue the previous one's
// values. The arguments are reset even when this function accumulates nothing, as they may contain
// aggregates themselves. COUNT starts at 0; the others start at NULL, which CalcAggregations and
// Add read as "no value yet".
void TSqlStdFunction::ResetAggregations() {
  for (int32_t i = 0; i < ArgumentCount(); ++i)
    GetArgument(i)->ResetAggregations();
  if (!FDataType1) return;
  if (FSqlFunction == sftCount) {
    FDataType1->SetInteger(FState->Value1.For(FDataType1), 0);
    return;
  }
  FDataType1->SetNull(FState->Value1.For(FDataType1));
  if (FSqlFunction == sftAvg) FDataType2->SetInteger(FState->Value2.For(FDataType2), 0);
}

// Calculates the arguments into their buffers and stops at the first NULL with false. The buffers
// after that one then still hold values of an earlier call, so a caller may read them only after
// true. A call without arguments gives true.
bool TSqlStdFunction::EvaluateArguments(TTdbRltnIdxSet& RltnIdxs) {
  // Catches an argument list that has changed in length since the buffers were allocated.
  if (static_cast<int32_t>(FArguments.size()) != ArgumentCount()) AllocateArgumentValues();
  for (int32_t i = 0; i < ArgumentCount(); ++i) {
    TTdbExpression& argument = *GetArgument(i);
    TTdbWorkValue& value = *FArguments[i];
    argument.Calculate(value.For(argument.DataType()), RltnIdxs);
    if (argument.DataType()->IsNull(value.Value())) return false;
  }
  return true;
}

// Sum := Sum + Value in the accumulator's type; an integer overflow is 43.
void TSqlStdFunction::Add(TTdbWorkValue& Sum, const TTdbDataValue& Value,
                          const TTdbDataType* Type) {
  // The first value of a group is converted into the accumulator's type and stored, as there is no
  // sum yet to add it to.
  if (FDataType1->IsNull(Sum.Value())) {
    TTdbDataType::Convert(Value, Sum.For(FDataType1), Type, FDataType1, true);
    return;
  }
  // A floating-point sum, once per row of a group: the addition the
  // operator lookup below would choose, without the lookup.
  if (FDataType1->ColumnType() == kTdbColFloat && Type->ColumnType() == kTdbColFloat) {
    FDataType1->SetDouble(Sum.For(FDataType1),
                          FDataType1->GetDouble(Sum.Value()) + Type->GetDouble(Value));
    return;
  }
  // The sum is an operand of the addition, so the result is built in a value of its own and
  // assigned only once the addition has succeeded.
  TTdbWorkValue result;
  try {
    TTdbDataType::Calculate(dboPlus, Sum.Value(), Value, result.For(FDataType1), FDataType1, Type,
                            FDataType1);
  } catch (const ETdbEngine& e) {
    // Only the range error is translated, into one that names the whole call; any other error
    // passes on unchanged.
    if (e.Code() != kTdbeValueExceedsRange) throw;
    TdbRaise(kTdbeValueOutOfRange, {FormatArg(SqlText())});
  }
  FDataType1->Assign(Sum.For(FDataType1), result.Value(), FDataType1);
}

namespace {

// Whether the column a lone-column argument names is NULL in the current
// row, tested on its slot where it stands (COUNT of a column needs no more,
// and a text's copy would cost more than the count), or whether a literal
// argument is NULL; nothing when the argument is neither or the slot cannot tell what the column's
// value would: a long value, or a NOT NULL record id or link read as
// nullable (a join's side), whose 0 then counts as NULL.
std::optional<bool> SlotIsNull(TTdbExpression& Argument) {
  const TTdbSimpleFactor* factor = Argument.LoneFactor();
  // COUNT(*) counts a literal: the same for every row.
  if (Argument.IsLiteral() && factor && !TTdbDataType::IsEmpty(factor->LiteralData()) &&
      Argument.DataType())
    return Argument.DataType()->IsNull(factor->LiteralData());
  // For any other expression the caller has to evaluate the argument.
  if (!Argument.IsColumnName()) return std::nullopt;
  TTdbAccessor* accessor = factor ? factor->Accessor() : nullptr;
  if (!accessor || factor->Kind() != sftColumn) return std::nullopt;
  TTdbRelation& relation = *accessor->Relation();
  const TTdbColumnDef& column = *relation.GetColumnDef(factor->FieldNo());
  const TTdbDataType* own = column.DataType();
  const TTdbDataType* declared = Argument.DataType();
  switch (column.ColumnType()) {
    case kTdbColMemo:
    case kTdbColBlob:
    case kTdbColWideMemo:
    case kTdbColRelation:
      return std::nullopt;
    case kTdbColRecordId:
    case kTdbColLink:
      if (declared != own) return std::nullopt;
      break;
    default:
      break;
  }
  // The empty side of an outer join has no row: its column is NULL.
  if (accessor->RecordNo() < 0 && declared->Nullable()) return true;
  const std::span<uint8_t> record = accessor->ColumnRecord(factor->FieldNo());
  if (TdbIsFieldNull(record, column.ColumnType(), column.Position(), column.Size(),
                     column.HasNullByte(), relation.Level()))
    return true;
  // A field can pass the record's null test and still hold a content that its type reads as NULL,
  // so the type is asked as well. The slot refers to the record's bytes and is used only within
  // this call.
  TTdbDataValue slot;
  own->SetReference(slot, record.data() + column.Position());
  return own->IsNull(slot);
}

}  // namespace

// Takes the current row into the running state, once per row, between ResetAggregations and
// DoCalculate. The arguments go first, so that aggregates inside them see the row too.
void TSqlStdFunction::CalcAggregations() {
  for (int32_t i = 0; i < ArgumentCount(); ++i)
    GetArgument(i)->CalcAggregations();
  if (!FDataType1) return;
  // Counts without computing the argument where SlotIsNull can tell. Slots of 5, NULL and 7 take
  // the count from 0 to 1, leave it there, then make it 2. Without an answer the general path
  // below decides.
  if (FSqlFunction == sftCount && ArgumentCount() == 1) {
    if (const std::optional<bool> null = SlotIsNull(*GetArgument(0))) {
      if (!*null)
        FDataType1->SetInteger(FState->Value1.For(FDataType1),
                               FDataType1->GetInteger(FState->Value1.Value()) + 1);
      return;
    }
  }
  // Calculate needs a set to report to, but nobody reads this one.
  TTdbRltnIdxSet set;
  // A row with a NULL argument leaves the state as it is. Over 4, NULL and 8, AVG therefore holds
  // the sum 12 and the count 2, which gives 6 and not 4.
  if (!EvaluateArguments(set)) return;
  const TTdbDataValue* value = ArgumentCount() > 0 ? &FArguments[0]->Value() : nullptr;
  const TTdbDataType* type = ArgumentCount() > 0 ? GetArgument(0)->DataType() : nullptr;
  // Read before the switch changes Value1; MAX, MIN and FIRST take the group's first value on the
  // strength of it.
  const bool empty = FDataType1->IsNull(FState->Value1.Value());
  switch (FSqlFunction) {
    case sftMax:
    case sftMin: {
      // The kept value is the left side of the comparison: MAX replaces a kept 5 by 7 because 5 is
      // less. An equal value does not replace the kept one.
      const TTdbCompareResult wanted =
          FSqlFunction == sftMax ? TTdbCompareResult::crLess : TTdbCompareResult::crGreater;
      if (empty ||
          TTdbDataType::Compare(FState->Value1.Value(), *value, FDataType1, type, {}) == wanted)
        FDataType1->Assign(FState->Value1.For(FDataType1), *value, type);
      break;
    }
    // Rows with NULL have already returned above, so FIRST and LAST give the first and last value
    // that is not NULL.
    case sftFirst:
      if (empty) FDataType1->Assign(FState->Value1.For(FDataType1), *value, type);
      break;
    case sftLast:
      FDataType1->Assign(FState->Value1.For(FDataType1), *value, type);
      break;
    case sftSum:
      Add(FState->Value1, *value, type);
      break;
    case sftAvg:
      FDataType2->SetInteger(FState->Value2.For(FDataType2),
                             FDataType2->GetInteger(FState->Value2.Value()) + 1);
      Add(FState->Value1, *value, type);
      break;
    case sftCount:
      FDataType1->SetInteger(FState->Value1.For(FDataType1),
                             FDataType1->GetInteger(FState->Value1.Value()) + 1);
      break;
    default:
      break;
  }
}

// A scalar function evaluates its arguments now and adds to RltnIdxs through them. An aggregate
// only reads what CalcAggregations gathered, so its arguments are not evaluated again and RltnIdxs
// stays unchanged.
void TSqlStdFunction::DoCalculate(TTdbDataValue& CalcResult, TTdbRltnIdxSet& RltnIdxs) {
  if (!IsAggregation()) {
    if (!FResultType) return;
    // One NULL argument settles the result, so CalculateScalar runs only with all its arguments
    // present and not NULL.
    if (!EvaluateArguments(RltnIdxs)) {
      FResultType->SetNullOrDefault(CalcResult);
      return;
    }
    CalculateScalar(CalcResult);
    return;
  }
  if (!FDataType1) return;
  // Without any counted value the average is NULL, which also keeps a count of 0 out of the
  // division.
  if (FSqlFunction == sftAvg) {
    if (FDataType1->IsNull(FState->Value1.Value()) ||
        FDataType2->GetInteger(FState->Value2.Value()) == 0) {
      FResultType->SetNull(CalcResult);
      return;
    }
    TTdbDataType::Calculate(dboDivide, FState->Value1.Value(), FState->Value2.Value(), CalcResult,
                            FDataType1, FDataType2, FResultType);
    return;
  }
  FResultType->Assign(CalcResult, FState->Value1.Value(), FDataType1);
}

// Passes each function's arguments, with their types, to its data function. The cases index the
// arguments without checking their number, so they rely on the minimum check and the defaults of
// PrepareScalar and on EvaluateArguments having returned true.
void TSqlStdFunction::CalculateScalar(TTdbDataValue& R) {
  const auto arg = [this](int32_t Index) {
    return TTdbDataArg{ArgumentValue(Index), GetArgument(Index)->DataType()};
  };
  const TTdbDataType* t = FResultType;
  switch (FSqlFunction) {
    case sftCeiling:
      return DataFuncCeiling(R, arg(0), t);
    case sftFloor:
      return DataFuncFloor(R, arg(0), t);
    case sftLog:
      return DataFuncLog(R, arg(0), t);
    case sftRealVal:
      return DataFuncRealVal(R, arg(0), t);
    case sftAbs:
      return DataFuncAbs(R, arg(0), t);
    case sftExp:
      return DataFuncExp(R, arg(0), t);
    case sftFrac:
      return DataFuncFrac(R, arg(0), t);
    case sftInt:
      return DataFuncInt(R, arg(0), t);
    case sftSqrt:
      return DataFuncSqrt(R, arg(0), t);
    case sftDigitStr:
      return DataFuncDigitStr(R, arg(0), t);
    case sftRound:
      return DataFuncRound(R, arg(0), arg(1), t);
    case sftUpper:
      return DataFuncUpper(R, arg(0), t);
    case sftLower:
      return DataFuncLower(R, arg(0), t);
    case sftExtractYear:
      return DataFuncExtractYear(R, arg(0), t);
    case sftExtractMonth:
      return DataFuncExtractMonth(R, arg(0), t);
    case sftExtractDay:
      return DataFuncExtractDay(R, arg(0), t);
    case sftExtractWeekDay:
      return DataFuncExtractWeekDay(R, arg(0), t);
    case sftExtractWeekDayName:
      return DataFuncExtractWeekDayName(R, arg(0), t);
    case sftExtractHour:
      return DataFuncExtractHour(R, arg(0), t);
    case sftExtractMillisecond:
      return DataFuncExtractMillisecond(R, arg(0), t);
    case sftExtractMinute:
      return DataFuncExtractMinute(R, arg(0), t);
    case sftExtractSecond:
      return DataFuncExtractSecond(R, arg(0), t);
    case sftExtractWeek:
      return DataFuncExtractWeek(R, arg(0), t);
    case sftSubString:
      return DataFuncSubString(R, arg(0), arg(1), arg(2), t);
    case sftTrimBoth:
      return DataFuncTrimBoth(R, arg(0), arg(1), t);
    case sftTrimLeading:
      return DataFuncTrimLeading(R, arg(0), arg(1), t);
    case sftTrimTrailing:
      return DataFuncTrimTrailing(R, arg(0), arg(1), t);
    case sftChr:
      return DataFuncChr(R, arg(0), t);
    case sftLen:
    case sftChar_Length:
      return DataFuncLen(R, arg(0), t);
    case sftRandom:
      return DataFuncRandom(R, arg(0), t);
    case sftLikeLower:
    // Both functions give the pattern's fixed beginning: "ab%c" gives "ab". LIKEUPPER alone then
    // lets the string type's GetMaximumFill work on the result. Only the first character of the
    // escape argument counts, and a missing or empty one means there is no escape.
    case sftLikeUpper: {
      std::u16string pattern, escape;
      GetArgument(0)->DataType()->GetWideString(ArgumentValue(0), pattern);
      if (ArgumentCount() > 1) GetArgument(1)->DataType()->GetWideString(ArgumentValue(1), escape);
      t->SetWideString(R, LikePatternPrefix(pattern, escape.empty() ? u'\0' : escape[0]));
      if (const TTdbStringType* stringType = t->AsStringType();
          stringType && FSqlFunction == sftLikeUpper)
        stringType->GetMaximumFill(R);
      return;
    }
    case sftExchange:
      return DataFuncExchange(R, arg(0), arg(1), arg(2), t);
    // The data function takes the third argument before the second, unlike the order in which the
    // call is written.
    case sftFillStr:
      return DataFuncFillStr(R, arg(0), arg(2), arg(1), t);
    case sftNTimes:
      return DataFuncNTimes(R, arg(0), arg(1), t);
    case sftStr:
      return DataFuncStr(R, arg(0), arg(1), arg(2), arg(3), arg(4), arg(5), t);
    case sftCurrent_Date:
      return DataFuncCurrentDate(R, t);
    case sftCurrent_Time:
      return DataFuncCurrentTime(R, t);
    case sftCurrent_Timestamp:
      return DataFuncCurrentTimestamp(R, t);
    default:
      return;
  }
}

std::u16string TSqlStdFunction::JoinedSql() const {
  std::u16string out;
  for (int32_t i = 0; i < ArgumentCount(); ++i) {
    if (i > 0) out += u", ";
    out += GetArgument(i)->SqlText();
  }
  return out;
}

std::u16string TSqlStdFunction::JoinedTpl() {
  std::u16string out;
  for (int32_t i = 0; i < ArgumentCount(); ++i) {
    if (i > 0) out += u", ";
    out += GetArgument(i)->TplText();
  }
  return out;
}

// Rebuilds the call in SQL, using the keyword forms for EXTRACT, SUBSTRING and TRIM. It also
// serves the error messages, one of which is raised for a call with too few arguments, so the
// special forms check the argument count first.
std::u16string TSqlStdFunction::SqlText() const {
  const std::u16string name(TextsOf(FSqlFunction).Sql);
  const auto a = [this](int32_t Index) {
    return Index < ArgumentCount() ? GetArgument(Index)->SqlText() : std::u16string(u"''");
  };
  // COUNT(*) is held as a count of a literal, so a literal argument prints as the star.
  if (FSqlFunction == sftCount && ArgumentCount() > 0 && GetArgument(0)->IsLiteral())
    return name + u"(*)";
  if ((FSqlFunction == sftMaxN || FSqlFunction == sftMinN) && ArgumentCount() > 0)
    return name + u"(" + a(0) + u", 2)";
  if (IsExtract(FSqlFunction) && ArgumentCount() > 0)
    return u"EXTRACT(" + name + u" FROM " + a(0) + u")";
  // FOR appears whenever there is a third argument, so a prepared call also shows the length that
  // PrepareScalar added.
  if (FSqlFunction == sftSubString && ArgumentCount() >= 2)
    return u"SUBSTRING(" + a(0) + u" FROM " + a(1) +
           (ArgumentCount() > 2 ? u" FOR " + a(2) : std::u16string()) + u")";
  if (IsTrim(FSqlFunction) && ArgumentCount() > 0) {
    const std::u16string_view side = FSqlFunction == sftTrimBoth      ? u"BOTH"
                                     : FSqlFunction == sftTrimLeading ? u"LEADING"
                                                                      : u"TRAILING";
    // The argument order is turned round: the text is argument 0 but stands last, after the
    // characters to trim.
    return u"TRIM(" + std::u16string(side) + u" " + a(1) + u" FROM " + a(0) + u")";
  }
  if (ArgumentCount() == 0) return name;
  return name + u"(" + JoinedSql() + u")";
}

// Renders the call in the procedural language, which has no direct form for some functions;
// SUBSTRING and TRIM are composed of others.
std::u16string TSqlStdFunction::EasyText() {
  const TFunctionTexts texts = TextsOf(FSqlFunction);
  const std::u16string name(texts.Tpl);
  const auto a = [this](int32_t Index) {
    return Index < ArgumentCount() ? GetArgument(Index)->TplText() : std::u16string(u"''");
  };
  switch (FSqlFunction) {
    case sftCount: {
      if (ArgumentCount() == 0) return name;
      // The star has no counterpart in the procedural language, so a constant 0 stands in for it.
      const std::u16string argument = a(0);
      return name + u"(" + (argument == u"*" ? std::u16string(u"0") : argument) + u")";
    }
    case sftMaxN:
    case sftMinN:
      if (ArgumentCount() > 0) return name + u"(" + a(0) + u", 2)";
      break;
    case sftPick:
      if (ArgumentCount() > 1) return name + u"(" + a(0) + u"," + a(1) + u")";
      break;
    case sftSubString: {
      if (ArgumentCount() < 2) break;
      const std::u16string s = a(0);
      // Cuts from the right first, then from the left. For "abcdef" from 3 for 2, RightStr takes 6
      // - 3 + 1 = 4 characters, "cdef", and LeftStr keeps "cd". The text of the first argument
      // appears twice in the result.
      std::u16string out = u"RightStr(" + s + u", Length(" + s + u") - " + a(1) + u" + 1)";
      if (ArgumentCount() > 2) out = u"LeftStr(" + out + u"," + a(2) + u")";
      return out;
    }
    case sftTrimBoth:
      // Trimming both sides is a right trim inside a left trim, so the characters to trim are
      // written out twice.
      return u"LTrim(RTrim(" + a(0) + u", " + a(1) + u"), " + a(1) + u")";
    case sftTrimLeading:
      return u"LTrim(" + a(0) + u", " + a(1) + u")";
    case sftTrimTrailing:
      return u"RTrim(" + a(0) + u", " + a(1) + u")";
    default:
      break;
  }
  if (ArgumentCount() == 0) return name;
  return name + u"(" + JoinedTpl() + u")";
}

}  // namespace tdb
