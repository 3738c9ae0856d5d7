// The codec's reads over a page of mixed fields at odd offsets, unchecked and
// checked, so that the price of the bounds checks shows side by side.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/core/dwMemory.h"

using namespace tdb;

namespace {

constexpr int32_t kPageSize = 4096;

// Offsets of the fields of Stride bytes that fill a page, starting at byte 1
// so that none is aligned.
std::vector<int32_t> Offsets(int32_t Stride) {
  std::vector<int32_t> v;
  for (int32_t o = 1; o + Stride <= kPageSize; o += Stride)
    v.push_back(o);
  return v;
}

std::vector<uint8_t> NumberPage(int32_t Stride) {
  std::vector<uint8_t> page(kPageSize);
  int64_t i = 0;
  for (int32_t o : Offsets(Stride))
    TdwMemory::WriteInt64(page.data(), o, ++i * 0x0101010101);
  return page;
}

template <auto Read>
void BM_ReadNumber(benchmark::State& state) {
  const int32_t stride = 9;
  const std::vector<uint8_t> page = NumberPage(stride);
  const std::vector<int32_t> offsets = Offsets(stride);
  for (auto _ : state) {
    int64_t sum = 0;
    for (int32_t o : offsets)
      sum += Read(page, o);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * offsets.size());
}

int64_t Int32Unchecked(std::span<const uint8_t> p, int32_t o) {
  return TdwMemory::ReadInt32(p.data(), o);
}
int64_t Int32Checked(std::span<const uint8_t> p, int32_t o) {
  return TdwMemory::ReadInt32Checked(p, o);
}
int64_t Int64Unchecked(std::span<const uint8_t> p, int32_t o) {
  return TdwMemory::ReadInt64(p.data(), o);
}
int64_t Int64Checked(std::span<const uint8_t> p, int32_t o) {
  return TdwMemory::ReadInt64Checked(p, o);
}

BENCHMARK(BM_ReadNumber<Int32Unchecked>)->Name("ReadInt32/unchecked");
BENCHMARK(BM_ReadNumber<Int32Checked>)->Name("ReadInt32/checked");
BENCHMARK(BM_ReadNumber<Int64Unchecked>)->Name("ReadInt64/unchecked");
BENCHMARK(BM_ReadNumber<Int64Checked>)->Name("ReadInt64/checked");

// Strings: fields of state.range(0) characters (12: a typical name column,
// short enough for the small-string buffer of std::string but not of
// std::u16string).
enum class Form { BP, WPAnsi, WPWide, ZTAnsi, ZTWide };

int32_t FieldBytes(Form f, int32_t len) {
  switch (f) {
    case Form::BP:
      return 1 + len;
    case Form::WPAnsi:
      return 2 + len;
    case Form::WPWide:
      return 2 + 2 * len;
    case Form::ZTAnsi:
      return len + 1;
    case Form::ZTWide:
      return 2 * (len + 1);
  }
  return 0;
}

template <Form F, bool Checked>
auto Read(const std::vector<uint8_t>& page, int32_t o) {
  const std::span<const uint8_t> buf(page);
  const void* p = page.data();
  if constexpr (F == Form::BP)
    return Checked ? TdwMemory::ReadBPAnsiStringChecked(buf, o) : TdwMemory::ReadBPAnsiString(p, o);
  if constexpr (F == Form::WPAnsi)
    return Checked ? TdwMemory::ReadWPAnsiStringChecked(buf, o) : TdwMemory::ReadWPAnsiString(p, o);
  if constexpr (F == Form::WPWide)
    return Checked ? TdwMemory::ReadWPWideStringChecked(buf, o) : TdwMemory::ReadWPWideString(p, o);
  if constexpr (F == Form::ZTAnsi)
    return Checked ? TdwMemory::ReadZTAnsiStringChecked(buf, o) : TdwMemory::ReadZTAnsiString(p, o);
  if constexpr (F == Form::ZTWide)
    return Checked ? TdwMemory::ReadZTWideStringChecked(buf, o) : TdwMemory::ReadZTWideString(p, o);
}

// A page of fields of form F, each len characters of "a" (ANSI) or "ő"
// (wide).
template <Form F>
struct TStringFields {
  explicit TStringFields(int64_t Len)
      : len(static_cast<int32_t>(Len)),
        ansi(len, 'a'),
        wide(len, u'\u0151'),
        page(kPageSize),
        offsets(Offsets(FieldBytes(F, len))) {}

  void Write(int32_t o) {
    if constexpr (F == Form::BP) TdwMemory::WriteBPAnsiString(page.data(), o, ansi, -1);
    if constexpr (F == Form::WPAnsi) TdwMemory::WriteWPAnsiString(page.data(), o, ansi, -1);
    if constexpr (F == Form::WPWide) TdwMemory::WriteWPWideString(page.data(), o, wide, -1);
    if constexpr (F == Form::ZTAnsi) TdwMemory::WriteZTAnsiString(page.data(), o, ansi, len);
    if constexpr (F == Form::ZTWide) TdwMemory::WriteZTWideString(page.data(), o, wide, len);
  }

  const int32_t len;
  const std::string ansi;
  const std::u16string wide;
  std::vector<uint8_t> page;
  const std::vector<int32_t> offsets;
};

template <Form F, bool Checked>
void BM_ReadString(benchmark::State& state) {
  TStringFields<F> fields(state.range(0));
  for (int32_t o : fields.offsets)
    fields.Write(o);
  for (auto _ : state) {
    for (int32_t o : fields.offsets) {
      // Kept whole in memory: with only its size used the compiler may skip
      // the copy.
      auto text = Read<F, Checked>(fields.page, o);
      benchmark::DoNotOptimize(text);
    }
  }
  state.SetItemsProcessed(state.iterations() * fields.offsets.size());
}

BENCHMARK(BM_ReadString<Form::BP, false>)->Name("ReadBPAnsiString/unchecked")->Arg(6)->Arg(12);
BENCHMARK(BM_ReadString<Form::BP, true>)->Name("ReadBPAnsiString/checked")->Arg(6)->Arg(12);
BENCHMARK(BM_ReadString<Form::WPAnsi, false>)->Name("ReadWPAnsiString/unchecked")->Arg(6)->Arg(12);
BENCHMARK(BM_ReadString<Form::WPAnsi, true>)->Name("ReadWPAnsiString/checked")->Arg(6)->Arg(12);
BENCHMARK(BM_ReadString<Form::WPWide, false>)->Name("ReadWPWideString/unchecked")->Arg(6)->Arg(12);
BENCHMARK(BM_ReadString<Form::WPWide, true>)->Name("ReadWPWideString/checked")->Arg(6)->Arg(12);
BENCHMARK(BM_ReadString<Form::ZTAnsi, false>)->Name("ReadZTAnsiString/unchecked")->Arg(6)->Arg(12);
BENCHMARK(BM_ReadString<Form::ZTAnsi, true>)->Name("ReadZTAnsiString/checked")->Arg(6)->Arg(12);
BENCHMARK(BM_ReadString<Form::ZTWide, false>)->Name("ReadZTWideString/unchecked")->Arg(6)->Arg(12);
BENCHMARK(BM_ReadString<Form::ZTWide, true>)->Name("ReadZTWideString/checked")->Arg(6)->Arg(12);

// Writes of the string forms that are cut to a small limit (BP to 255 bytes)
// and that are not (WP wide).
template <Form F>
void BM_WriteString(benchmark::State& state) {
  TStringFields<F> fields(state.range(0));
  for (auto _ : state) {
    for (int32_t o : fields.offsets)
      fields.Write(o);
    benchmark::DoNotOptimize(fields.page.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * fields.offsets.size());
}

BENCHMARK(BM_WriteString<Form::BP>)->Name("WriteBPAnsiString")->Arg(6)->Arg(12);
BENCHMARK(BM_WriteString<Form::WPWide>)->Name("WriteWPWideString")->Arg(6)->Arg(12);

}  // namespace
