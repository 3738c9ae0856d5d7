// Comparing, converting and computing with values as expressions and index
// work do on every row: the class operations of the value types on
// fixed-size values, and string comparison and concatenation.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/core/TdbData.h"

using namespace tdb;

namespace {

using T = TTdbDataType;

// The benchmarks below fetch their types through these helpers before the timed loop, so the
// lookup is not part of the measured time.
const TTdbDataType* Int16() {
  return T::GetDataType(kTdbColInt16, true, 6);
}
const TTdbDataType* LongInt() {
  return T::GetDataType(kTdbColLongInt, true, 6);
}
const TTdbDataType* Real() {
  return T::GetDataType(kTdbColFloat, true, 6);
}

// The operands have different integer types. Each value is set through its own type, and Compare
// takes the types in the same order as the values.
void BM_CompareIntegers(benchmark::State& State) {
  const TTdbDataType* small = Int16();
  const TTdbDataType* large = LongInt();
  TTdbDataValue a, b;
  small->SetInteger(a, 7);
  large->SetInteger(b, 9);
  for (auto _ : State)
    benchmark::DoNotOptimize(T::Compare(a, b, small, large, 0));
}
BENCHMARK(BM_CompareIntegers);

// The integer type cannot compare to a float: the float type answers.
void BM_CompareIntegerWithFloat(benchmark::State& State) {
  const TTdbDataType* small = Int16();
  const TTdbDataType* real = Real();
  TTdbDataValue a, b;
  // 7 and 7.5 differ only in the fraction: cut to an integer, the float would wrongly compare as
  // equal.
  small->SetInteger(a, 7);
  real->SetDouble(b, 7.5);
  for (auto _ : State)
    benchmark::DoNotOptimize(T::Compare(a, b, small, real, 0));
}
BENCHMARK(BM_CompareIntegerWithFloat);

void BM_CompareTimeStamps(benchmark::State& State) {
  const TTdbDataType* stamp = T::GetDataType(kTdbColDateTime, true, 6);
  TTdbDataValue a, b;
  // Both stamps carry the same date, so only the second parts, 1000 and 2000, can decide the
  // comparison.
  stamp->SetTimeStamp(a, {TdbEncodeDate(2014, 4, 2), 1000});
  stamp->SetTimeStamp(b, {TdbEncodeDate(2014, 4, 2), 2000});
  for (auto _ : State)
    benchmark::DoNotOptimize(T::Compare(a, b, stamp, stamp, 0));
}
BENCHMARK(BM_CompareTimeStamps);

void BM_ConvertFloatToLongInt(benchmark::State& State) {
  const TTdbDataType* real = Real();
  const TTdbDataType* large = LongInt();
  TTdbDataValue a, b;
  // The fraction means that no integer can hold this value exactly, so the conversion has to deal
  // with the .5 in every round.
  real->SetDouble(a, 12345.5);
  for (auto _ : State) {
    T::Convert(a, b, real, large, true);
    benchmark::DoNotOptimize(b);
  }
}
BENCHMARK(BM_ConvertFloatToLongInt);

void BM_AddIntegers(benchmark::State& State) {
  const TTdbDataType* small = Int16();
  const TTdbDataType* large = LongInt();
  // The result type follows from the operator and both operand types. It is found once here, which
  // leaves only Calculate in the loop.
  const TTdbDataType* result = T::GetResultDataType(dboPlus, small, large);
  TTdbDataValue a, b, r;
  small->SetInteger(a, 7);
  large->SetInteger(b, 9);
  for (auto _ : State) {
    T::Calculate(dboPlus, a, b, r, small, large, result);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_AddIntegers);

// Twenty-character Hungarian keys under the built-in collation.
void BM_CompareStrings(benchmark::State& State) {
  // Argument 0 measures kTdbColString and argument 1 kTdbColWideString; both are given the same
  // texts through SetWideString.
  const TTdbDataType* type =
      State.range(0)
          ? static_cast<const TTdbDataType*>(T::GetStringType(kTdbColWideString, true, 40, u"", 6))
          : T::GetStringType(kTdbColString, true, 40, u"", 6);
  TTdbDataValue a, b;
  // The keys differ only in their last letter, so no earlier position can settle the order.
  type->SetWideString(a, u"\u00C1rv\u00EDzt\u0171r\u0151 t\u00FCk\u00F6rf\u00FAr\u00F3");
  type->SetWideString(b, u"\u00C1rv\u00EDzt\u0171r\u0151 t\u00FCk\u00F6rf\u00FAr\u00F6");
  for (auto _ : State)
    benchmark::DoNotOptimize(T::Compare(a, b, type, type, 0));
  // Values of string types are given back through the type that set them, once the loop no longer
  // needs them.
  type->DoneValue(a);
  type->DoneValue(b);
}
// Registers two runs, reported as wide:0 and wide:1.
BENCHMARK(BM_CompareStrings)->Arg(0)->Arg(1)->ArgName("wide");

void BM_ConcatenateStrings(benchmark::State& State) {
  const TTdbStringType* type = T::GetStringType(kTdbColString, true, 20, u"", 6);
  const TTdbDataType* result = T::GetResultDataType(dboPlus, type, type);
  TTdbDataValue a, b, r;
  // The operands have 6 and 7 characters, so the joined text has 13.
  type->SetAnsiString(a, std::string_view("motor "));
  type->SetAnsiString(b, std::string_view("tekercs"));
  for (auto _ : State) {
    T::Calculate(dboPlus, a, b, r, type, type, result);
    benchmark::DoNotOptimize(r);
  }
  type->DoneValue(a);
  type->DoneValue(b);
  // r is reused by every round and released once, through the result type rather than the operand
  // type.
  result->DoneValue(r);
}
BENCHMARK(BM_ConcatenateStrings);

}  // namespace
