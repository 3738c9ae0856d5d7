// The record field codec over a 60-column record of mixed types at level 6:
// writing every column, reading every column (texts through the pointer
// forms and into reused strings), and reading the fixed-size columns through
// value references as the relation's typed values do.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/TdbData.h"
#include "engine/core/TdbFieldCodec.h"
#include "engine/core/dwUtils.h"

using namespace tdb;

namespace {

// Layout builds one list of columns with their offsets, sizes and null flags, and all the rest is
// driven by it. WriteRecord picks a setter by type code, and the two reading benchmarks go over
// the same list to fetch what it stored. Each reader adds what it gets to a sum handed to
// DoNotOptimize, so the compiler cannot drop the reads. A new kind of column therefore needs an
// entry in Layout and a case in the writer and in each reader that should cover it.
constexpr int16_t kLevel = 6;

// Offset and Size describe the whole field within the record, and Type is a borrowed pointer that
// nothing here frees.
struct Column {
  int16_t Code;
  int32_t Offset;
  int32_t Size;
  bool HasNull;
  const TTdbDataType* Type;  // fixed-size columns only
};

// Twelve kinds of column, five times over.
std::vector<Column> Layout() {
  struct Kind {
    int16_t Code;
    int32_t Size;
    bool HasNull;
  };
  // Where a fixed-size kind has a null flag, Size is one byte more than the value: LongInt takes 4
  // + 1 = 5 and Guid 16 + 1 = 17, while Int64 without a flag takes 8.
  const Kind kinds[] = {
      {kTdbColInt16, 3, true},   {kTdbColLongInt, 5, true},     {kTdbColInt64, 8, false},
      {kTdbColFloat, 9, true},   {kTdbColDate, 4, false},       {kTdbColDateTime, 8, false},
      {kTdbColTime, 5, true},    {kTdbColChar, 2, true},        {kTdbColEnum, 1, false},
      {kTdbColString, 22, true}, {kTdbColWideString, 23, true}, {kTdbColGuid, 17, true},
  };
  std::vector<Column> columns;
  int32_t offset = 0;
  for (int round = 0; round < 5; ++round) {
    for (const Kind& k : kinds) {
      const TTdbDataType* type = nullptr;
      switch (k.Code) {
        case kTdbColInt16:
        case kTdbColLongInt:
        case kTdbColInt64:
        case kTdbColFloat:
        case kTdbColGuid:
          type = TTdbDataType::GetDataType(k.Code, k.HasNull, kLevel);
          break;
        case kTdbColDate:
        case kTdbColDateTime:
          type = TTdbDataType::GetDateTimeType(k.Code, true, 4, false, kLevel);
          break;
        case kTdbColTime:
          type = TTdbDataType::GetDateTimeType(k.Code, true, 4, true, kLevel);
          break;
        // Char, Enum and the two string kinds keep a null Type, so the value-reference benchmark
        // passes over them: 4 of 12 kinds, or 20 of the 60 columns.
        default:
          break;
      }
      columns.push_back({k.Code, offset, k.Size, k.HasNull, type});
      // Fields are packed without gaps or alignment. One round takes 107 bytes, so the second
      // Int16 starts at offset 107 and the whole record is 535 bytes.
      offset += k.Size;
    }
  }
  return columns;
}

// Relies on the columns being in offset order and on at least one being present, since back() on
// an empty vector is undefined.
int32_t RecordSize(const std::vector<Column>& Columns) {
  return Columns.back().Offset + Columns.back().Size;
}

// Rec must be at least RecordSize(Columns) bytes long. The numbers, timestamps, times and GUIDs
// vary with Seed; dates, characters, enums and texts are the same in every record, so the text
// lengths stay constant.
void WriteRecord(std::span<uint8_t> Rec, const std::vector<Column>& Columns, int64_t Seed) {
  for (const Column& c : Columns) {
    const int32_t o = c.Offset, s = c.Size;
    const bool h = c.HasNull;
    switch (c.Code) {
      case kTdbColInt16:
        TdbSetFieldInt16(Rec, o, s, h, kLevel, static_cast<int16_t>(Seed), false);
        break;
      case kTdbColLongInt:
        TdbSetFieldInt32(Rec, o, s, h, kLevel, static_cast<int32_t>(Seed * 7), false);
        break;
      case kTdbColInt64:
        TdbSetFieldInt64(Rec, o, s, h, kLevel, Seed << 20, false);
        break;
      case kTdbColFloat:
        TdbSetFieldDouble(Rec, o, s, h, kLevel, Seed * 0.25, false);
        break;
      case kTdbColDate:
        TdbSetFieldInt32(Rec, o, s, h, kLevel, 1031237, false);
        break;
      case kTdbColDateTime:
        TdbSetFieldTimeStamp(Rec, o, s, h, kLevel, {1031237, static_cast<int32_t>(Seed)}, false);
        break;
      case kTdbColTime:
        TdbSetFieldTicks(Rec, o, s, h, kLevel, Seed * 10000, false);
        break;
      case kTdbColChar:
        // This letter is U+0151, a value above 255, so it cannot be stored unchanged in the single
        // byte the 2-byte field has beside its null flag.
        TdbSetFieldChar(Rec, o, s, h, kLevel, u'ő', false);
        break;
      case kTdbColEnum:
        TdbSetFieldUInt8(Rec, o, s, h, kLevel, 3, false);
        break;
      case kTdbColString:
        TdbSetFieldAnsiString(Rec, o, s, h, kLevel, std::string_view("Villanymotor 3 kW"), false);
        break;
      case kTdbColWideString:
        TdbSetFieldWideString(Rec, o, s, h, kLevel, u"Győr-Sopron", false);
        break;
      case kTdbColGuid:
        TdbSetFieldGuid(Rec, o, s, h, kLevel, TGUID{static_cast<uint32_t>(Seed), 1, 2, {}}, false);
        break;
    }
  }
}

void BM_EncodeRecord(benchmark::State& state) {
  const std::vector<Column> columns = Layout();
  std::vector<uint8_t> rec(RecordSize(columns));
  int64_t seed = 0;
  for (auto _ : state) {
    // The increment happens before the mask, so seeds run 1, 2, up to 16383, then 0 and round
    // again. That range fits the Int16 column without truncation, and 16383 * 7 = 114681 fits the
    // LongInt one.
    WriteRecord(rec, columns, ++seed & 0x3FFF);
    benchmark::DoNotOptimize(rec.data());
    // Together with DoNotOptimize on the buffer's address, this makes the compiler treat the
    // written bytes as observed, so the stores of one iteration are not discarded in favour of the
    // next.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * columns.size());
  state.SetBytesProcessed(state.iterations() * rec.size());
}
BENCHMARK(BM_EncodeRecord);

// Texts through the pointer forms (no copy) when CopyTexts is 0, else into
// strings reused across records.
void BM_DecodeRecord(benchmark::State& state) {
  const bool copyTexts = state.range(0) != 0;
  const std::vector<Column> columns = Layout();
  std::vector<uint8_t> rec(RecordSize(columns));
  // The record is written once, before timing. Seed 1234 stores 1234 in Int16, 8638 in LongInt and
  // 308.5 in Float, which adds 308 to the sum after the cast.
  WriteRecord(rec, columns, 1234);
  const std::span<const uint8_t> r(rec);
  std::string ansi;
  std::u16string wide;
  // Room for 32 units exceeds both stored texts (17 and 11 characters), so the strings need not
  // grow inside the timed loop.
  ansi.reserve(32);
  wide.reserve(32);
  for (auto _ : state) {
    int64_t sum = 0;
    // The getters' results are not looked at: every column was given a value by WriteRecord, so no
    // null is expected here.
    for (const Column& c : columns) {
      const int32_t o = c.Offset, s = c.Size;
      const bool h = c.HasNull;
      switch (c.Code) {
        case kTdbColInt16: {
          int16_t x;
          TdbGetFieldInt16(r, o, s, h, kLevel, x);
          sum += x;
          break;
        }
        case kTdbColLongInt:
        // Dates share the Int32 getter because WriteRecord stores them with the Int32 setter.
        case kTdbColDate: {
          int32_t x;
          TdbGetFieldInt32(r, o, s, h, kLevel, x);
          sum += x;
          break;
        }
        case kTdbColInt64: {
          int64_t x;
          TdbGetFieldInt64(r, o, s, h, kLevel, x);
          sum += x;
          break;
        }
        case kTdbColFloat: {
          double x;
          TdbGetFieldDouble(r, o, s, h, kLevel, x);
          sum += static_cast<int64_t>(x);
          break;
        }
        case kTdbColDateTime: {
          TTdbTimeStamp x;
          TdbGetFieldTimeStamp(r, o, s, h, kLevel, x);
          sum += x.Time;
          break;
        }
        case kTdbColTime: {
          int64_t x = 0;
          TdbGetFieldTicks(r, o, s, h, kLevel, x);
          sum += x;
          break;
        }
        case kTdbColChar: {
          char16_t x;
          TdbGetFieldChar(r, o, s, h, kLevel, x);
          sum += x;
          break;
        }
        case kTdbColEnum: {
          uint8_t x;
          TdbGetFieldEnum(r, o, s, h, kLevel, x);
          sum += x;
          break;
        }
        case kTdbColString:
          if (copyTexts) {
            TdbGetFieldAnsiString(r, o, s, h, kLevel, ansi);
            sum += static_cast<int64_t>(ansi.size());
          } else {
            const char* chars;
            int32_t len;
            // Only the length enters the sum, so this path measures finding the text, not reading
            // its characters.
            TdbGetFieldAnsiStringPtr(r, o, s, h, kLevel, chars, len);
            sum += len;
          }
          break;
        case kTdbColWideString:
          if (copyTexts) {
            TdbGetFieldWideString(r, o, s, h, kLevel, wide);
            sum += static_cast<int64_t>(wide.size());
          } else {
            // A byte pointer, since packing leaves wide texts at any address: the first such field
            // starts at offset 67.
            const uint8_t* units;
            int16_t len;
            TdbGetFieldWideStringPtr(r, o, s, h, kLevel, units, len);
            sum += len;
          }
          break;
        case kTdbColGuid: {
          TGUID g;
          TdbGetFieldGuid(r, o, s, h, kLevel, g);
          sum += g.D1;
          break;
        }
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * columns.size());
  state.SetBytesProcessed(state.iterations() * rec.size());
}
BENCHMARK(BM_DecodeRecord)->ArgName("CopyTexts")->Arg(0)->Arg(1);

// The fixed-size columns read through value references into the record.
void BM_ValueReferencesReadRecord(benchmark::State& state) {
  const std::vector<Column> columns = Layout();
  std::vector<uint8_t> rec(RecordSize(columns));
  WriteRecord(rec, columns, 1234);
  int64_t read = 0;
  for (auto _ : state) {
    int64_t sum = 0;
    for (const Column& c : columns) {
      if (!c.Type) continue;
      TTdbDataValue v;
      // Points v at the column's bytes inside rec, so rec must neither move nor be resized while v
      // is in use.
      c.Type->SetReference(v, rec.data() + c.Offset);
      if (c.Type->IsNull(v)) continue;
      switch (c.Code) {
        case kTdbColFloat:
          sum += static_cast<int64_t>(c.Type->GetDouble(v));
          break;
        case kTdbColDate:
          sum += c.Type->GetDate(v);
          break;
        case kTdbColDateTime:
          sum += c.Type->GetTimeStamp(v).Time;
          break;
        case kTdbColTime:
          sum += c.Type->GetTime(v);
          break;
        case kTdbColGuid:
          sum += c.Type->GetGuid(v).D1;
          break;
        default:
          // Int16, LongInt and Int64 all arrive here and are read through the one GetInteger call.
          sum += c.Type->GetInteger(v);
          break;
      }
      ++read;
    }
    benchmark::DoNotOptimize(sum);
  }
  // Counts only the values actually read, at most 40 per iteration against 60 in BM_DecodeRecord,
  // so compare the two by items per second and not by time per iteration.
  state.SetItemsProcessed(read);
}
BENCHMARK(BM_ValueReferencesReadRecord);

}  // namespace
