// Field values of TTdbDataSet: the engine record in a buffer converted to
// and from the framework's value formats, column type by column type.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <span>
#include <string>
#include <string_view>

#include "engine/access/TdbComponentErrors.h"
#include "engine/access/TdbDataSet.h"
#include "engine/access/TdbEngTable.h"
#include "engine/core/TdbDate.h"
#include "engine/core/TdbFieldCodec.h"
#include "engine/core/dwExceptions.h"
#include "engine/core/dwTextUtils.h"
#include "engine/core/dwUtils.h"
#include "platform/dataset/Fields.h"
#include "platform/dataset/SysUtils.h"
#include "platform/locale/CodePages.h"

namespace tdb::components {

namespace db = tvl::db;
using db::TDataSetState;

namespace {

// The column option bit that gives a slot its null indicator.
constexpr uint16_t kNullByteOption = 8;
// One tick is 100 ns. Noon, 43200000 ms, is 432000000000 ticks, which is beyond 32 bits.
constexpr int64_t kTicksPerMSec = 10000;

// Text as a wide field value: at most Size characters and a zero.
void PutWideText(void* Buffer, std::u16string_view Text, int32_t Size) {
  // A null Buffer only asks whether there is a value. Otherwise it must hold Size + 1 characters:
  // with Size 4, "abcdef" leaves "abcd" and the zero, 10 bytes.
  if (Buffer == nullptr) return;
  const size_t n = std::min<size_t>(Text.size(), static_cast<size_t>(std::max(Size, 0)));
  std::memcpy(Buffer, Text.data(), n * sizeof(char16_t));
  static_cast<char16_t*>(Buffer)[n] = u'\0';
}
constexpr int32_t kGuidTextLength = 38;

std::string GuidToText(const TGUID& G) {
  char text[kGuidTextLength + 1];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", G.D1, G.D2,
                G.D3, G.D4[0], G.D4[1], G.D4[2], G.D4[3], G.D4[4], G.D4[5], G.D4[6], G.D4[7]);
  return text;
}

// Accepts only the braced form GuidToText makes, with hex letters in either case. G is filled as
// the parts are read, so after a false result its contents are not to be used.
bool TextToGuid(std::string_view Text, TGUID& G) {
  if (Text.size() != kGuidTextLength || Text.front() != '{' || Text.back() != '}') return false;
  auto hex = [&](size_t Pos, size_t Count, uint64_t& Value) {
    Value = 0;
    for (size_t i = Pos; i < Pos + Count; ++i) {
      const char c = Text[i];
      int digit = -1;
      if (c >= '0' && c <= '9') digit = c - '0';
      if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      if (digit < 0) return false;
      Value = Value * 16 + static_cast<uint64_t>(digit);
    }
    return true;
  };
  if (Text[9] != '-' || Text[14] != '-' || Text[19] != '-' || Text[24] != '-') return false;
  uint64_t v = 0;
  if (!hex(1, 8, v)) return false;
  G.D1 = static_cast<uint32_t>(v);
  if (!hex(10, 4, v)) return false;
  G.D2 = static_cast<uint16_t>(v);
  if (!hex(15, 4, v)) return false;
  G.D3 = static_cast<uint16_t>(v);
  // Two bytes stand before the hyphen at 24 and six after it, hence the step from 22 to 25. The
  // last one starts at 35, and the closing brace is at 37.
  const size_t bytePos[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (size_t i = 0; i < 8; ++i) {
    if (!hex(bytePos[i], 2, v)) return false;
    G.D4[i] = static_cast<uint8_t>(v);
  }
  return true;
}

// The Index-th (from 1) item of a ","-separated list; empty when absent.
std::u16string ListItem(std::u16string_view List, int32_t Index) {
  // For "one,two,three" and Index 2 the loop passes the comma at 3, start becomes 4, the next
  // comma is at 7, and the result is "two". Index 4 runs out of commas and gives an empty string.
  int32_t n = 1;
  size_t start = 0;
  while (n < Index) {
    const size_t comma = List.find(u',', start);
    if (comma == std::u16string_view::npos) return {};
    start = comma + 1;
    ++n;
  }
  const size_t end = List.find(u',', start);
  return std::u16string(List.substr(start, end == std::u16string_view::npos ? end : end - start));
}

}  // namespace

// The first gate for writes. CheckDataFieldWrite then refuses dsCalcFields, so in SetFieldData
// that state is open only to fields without a field number.
bool TTdbDataSet::IsWritableState(TDataSetState State) {
  switch (State) {
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert:
    case TDataSetState::dsSetKey:
    case TDataSetState::dsCalcFields:
    case TDataSetState::dsFilter:
    case TDataSetState::dsNewValue:
    case TDataSetState::dsInternalCalc:
      return true;
    default:
      return false;
  }
}

inline std::array<uint32_t, 3> TTdbDataSet::DefinitionCounts() {
  return {FieldDefs().ChangeCount(), FFieldDefsTdb->ChangeCount(), Fields().NamesChangeCount()};
}

TTdbFieldDef* TTdbDataSet::TdbDefOf(const db::TField& Field) {
  if (const TDefOfField* kept = KeptDefOf(Field)) return kept->Def;
  // A field whose answer cannot be kept (no field number, or a definition
  // without its framework definition) is looked up every time.
  const int32_t index = DefIndexOf(Field);
  return index < 0 ? nullptr : &FFieldDefsTdb->FieldDefs(index);
}

int32_t TTdbDataSet::DefIndexOf(const db::TField& Field) {
  // A data field's definition usually stands at its field number, so that
  // one is tried by its exact name before the search that ignores case.
  const db::TFieldDefs& defs = FieldDefs();
  // Field numbers start at 1 and indexes at 0: field number 3 tries index 2. A field numbered 0
  // gives -1 and goes straight to the search by name.
  const int32_t guess = Field.FieldNo() - 1;
  if (guess >= 0 && guess < defs.Count() && defs.Items(guess)->Name() == Field.FieldName())
    return guess;
  return defs.IndexOf(Field.FieldName());
}

// Returns an entry of FDefsOfFields, or nullptr when nothing can be kept and the caller has to
// look the definition up itself. The pointer leads into the vector, so a later call that clears or
// grows it makes the pointer invalid; FillStoredRow holds copies of the entries instead.
const TTdbDataSet::TDefOfField* TTdbDataSet::KeptDefOf(const db::TField& Field) {
  // Every value read and written comes here: the answer for a data field
  // is kept by its field number until a definition or a name changes.
  const int32_t no = Field.FieldNo();
  if (no <= 0) return nullptr;
  if (const std::array<uint32_t, 3> counts = DefinitionCounts(); counts != FDefsOfFieldsCounts) {
    FDefsOfFields.clear();
    FDefsOfFieldsCounts = counts;
  }
  const auto slot = static_cast<size_t>(no - 1);
  // The slot is found by number but checked by address, because another field object can carry the
  // same field number.
  if (slot < FDefsOfFields.size())
    if (const TDefOfField& kept = FDefsOfFields[slot]; kept.Field == &Field) return &kept;
  const int32_t index = DefIndexOf(Field);
  if (index < 0) return nullptr;
  TTdbFieldDef* def = &FFieldDefsTdb->FieldDefs(index);
  // Type and size come from the framework definition; without one they
  // raise, which the reader then does itself.
  if (def->BaseDef() == nullptr) return nullptr;
  const TTdbDataType type = def->DataTypeTdb();
  const int32_t size = def->Size();
  // Linking a definition on first use adds it: kept from the next time on.
  if (DefinitionCounts() != FDefsOfFieldsCounts) return nullptr;
  if (FDefsOfFields.size() <= slot) FDefsOfFields.resize(slot + 1);
  FDefsOfFields[slot] = {&Field, def, type, size};
  return &FDefsOfFields[slot];
}

// False means null, and a null Buffer asks only that question, without copying. Fields without a
// field number live behind the engine record in the same buffer; the others are found through
// their definition and decoded by ReadFieldValue.
bool TTdbDataSet::GetFieldData(const db::TField& Field, void* Buffer) {
  if (Field.FieldNo() <= 0) {
    switch (State()) {
      case TDataSetState::dsBrowse:
      case TDataSetState::dsEdit:
      case TDataSetState::dsInsert:
      case TDataSetState::dsCalcFields:
      case TDataSetState::dsBlockRead:
        break;
      default:
        return false;
    }
    db::TRecordBuffer record = GetActiveRecBuf();
    if (record == nullptr) return false;
    // With FRecordSize 100 and Offset 9 the flag byte is at 109 and the value starts at 110.
    const uint8_t* slot = record + FRecordSize + Field.Offset();
    if (slot[0] == 0) return false;
    if (Buffer) std::memcpy(Buffer, slot + 1, static_cast<size_t>(Field.DataSize()));
    return true;
  }
  db::TRecordBuffer record = GetActiveRecBuf();
  if (record == nullptr) return false;
  const TDefOfField* kept = KeptDefOf(Field);
  TTdbFieldDef* def = kept ? kept->Def : TdbDefOf(Field);
  if (def == nullptr) return false;
  // The record holds the stored value's reference until the post: a value
  // changed since then answers for itself.
  if (Field.IsBlob())
    if (const TBlobInfo* info = CachedBlobInfo(record, Field); info != nullptr && info->Modified)
      return !info->Data.empty();
  if (kept) return ReadFieldValue(*def, kept->Type, kept->Size, record, Buffer);
  const TTdbDataType type = def->DataTypeTdb();
  return ReadFieldValue(*def, type, def->Size(), record, Buffer);
}

// Decodes one slot into the layout the framework field expects; WriteFieldValue takes the same
// layouts, so a change to one usually needs the other. For texts Buffer must hold DefSize
// characters and a terminator. On a false result Buffer is left untouched.
bool TTdbDataSet::ReadFieldValue(TTdbFieldDef& Def, TTdbDataType Type, int32_t DefSize,
                                 db::TRecordBuffer Record, void* Buffer) {
  const std::span<const uint8_t> rec(Record, FRecordSize);
  const int32_t pos = Def.BufPosition();
  const int32_t size = Def.BufSize();
  const bool nullByte = (Def.Options() & kNullByteOption) != 0;
  const auto level = static_cast<int16_t>(FTableLevel);
  // Copies as many bytes as its argument's type has, so that type must match the width of the
  // framework's value; hence the casts at some calls.
  auto put = [&](const auto& Value) {
    if (Buffer) std::memcpy(Buffer, &Value, sizeof Value);
    return true;
  };
  switch (Type) {
    case TTdbDataType::dtString: {
      const char* chars = nullptr;
      int32_t length = 0;
      if (!TdbGetFieldAnsiStringPtr(rec, pos, size, nullByte, level, chars, length)) return false;
      if (Buffer) {
        const size_t room = static_cast<size_t>(std::max(DefSize, 0));
        const size_t n = std::min(static_cast<size_t>(std::max(length, 0)), room);
        std::memcpy(Buffer, chars, n);
        static_cast<char*>(Buffer)[n] = '\0';
      }
      return true;
    }
    case TTdbDataType::dtInteger:
    case TTdbDataType::dtAutoInc: {
      int32_t v = 0;
      return TdbGetFieldInt32(rec, pos, size, nullByte, level, v) && put(v);
    }
    case TTdbDataType::dtSmallInt: {
      int16_t v = 0;
      return TdbGetFieldInt16(rec, pos, size, nullByte, level, v) && put(v);
    }
    case TTdbDataType::dtByte:
    case TTdbDataType::dtBoolean: {
      uint8_t v = 0;
      if (!TdbGetFieldUInt8(rec, pos, size, nullByte, level, v)) return false;
      // One stored byte becomes a 16-bit value, the width WriteFieldValue also takes for these two
      // types.
      return put(static_cast<int16_t>(v));
    }
    case TTdbDataType::dtFloat: {
      double v = 0;
      return TdbGetFieldDouble(rec, pos, size, nullByte, level, v) && put(v);
    }
    case TTdbDataType::dtDate: {
      int32_t date = 0;
      // A stored date of 0 or less counts as null even when the slot itself does not say so;
      // WriteFieldValue stores 0 for a null date.
      if (!TdbGetFieldInt32(rec, pos, size, nullByte, level, date) || date <= 0) return false;
      return put(TdbDayNumberToTimeStampDate(TdbDateToDayNumber(date)));
    }
    case TTdbDataType::dtTime: {
      int64_t ticks = 0;
      if (!TdbGetFieldTicks(rec, pos, size, nullByte, level, ticks)) return false;
      return put(static_cast<int32_t>(ticks / kTicksPerMSec));
    }
    case TTdbDataType::dtDateTime: {
      TTdbTimeStamp stamp;
      if (!TdbGetFieldTimeStamp(rec, pos, size, nullByte, level, stamp)) return false;
      TTimeStamp sys;
      TdbTimeStampToSysTimeStamp(stamp, sys);
      // The date is made a double first, so days times milliseconds is not computed in 32 bits.
      // WriteFieldValue splits the sum again with / and %.
      const double ms = static_cast<double>(sys.Date) * kTdbMSecsPerDay + sys.Time;
      if (ms < 0) return false;
      return put(ms);
    }
    case TTdbDataType::dtEnum: {
      uint8_t v = 0;
      if (!TdbGetFieldEnum(rec, pos, size, nullByte, level, v)) return false;
      if (Buffer) {
        // The stored number counts from 1 in the Spec list: with "one,two,three", 2 reads as
        // "two". A number past the list gives an empty text, not null.
        std::u16string item = ListItem(Def.Specification(), v);
        item.resize(std::min<size_t>(item.size(), static_cast<size_t>(std::max(DefSize, 0))));
        std::memcpy(Buffer, item.c_str(), (item.size() + 1) * sizeof(char16_t));
      }
      return true;
    }
    case TTdbDataType::dtWideString: {
      std::u16string text;
      if (!TdbGetFieldWideString(rec, pos, size, nullByte, level, text)) return false;
      PutWideText(Buffer, text, DefSize);
      return true;
    }
    case TTdbDataType::dtLargeInt: {
      int64_t v = 0;
      return TdbGetFieldInt64(rec, pos, size, nullByte, level, v) && put(v);
    }
    case TTdbDataType::dtGuid: {
      TGUID guid;
      if (!TdbGetFieldGuid(rec, pos, size, nullByte, level, guid)) return false;
      if (Buffer) {
        const std::string text = GuidToText(guid);
        std::memcpy(Buffer, text.c_str(), text.size() + 1);
      }
      return true;
    }
    case TTdbDataType::dtLink: {
      int32_t id = 0;
      // A link reads as text: LinkText turns the slot's id into the text of the linked record, and
      // an id whose text cannot be had reads as null. GetLinkData gives the bare id.
      if (!TdbGetFieldLink(rec, pos, size, false, level, id) || id <= 0) return false;
      std::u16string text;
      if (!LinkText(FTableHdl, static_cast<int16_t>(Def.FieldNo()), id, text)) return false;
      PutWideText(Buffer, text, DefSize);
      return true;
    }
    case TTdbDataType::dtRelation: {
      // The value comes from RelationsOf, not from the slot, and that needs the field object,
      // looked up by the definition's name. An empty text is null.
      db::TField* field = FindField(Def.Name());
      if (field == nullptr) return false;
      const std::u16string text = RelationsOf(Record, *field).Text();
      if (text.empty()) return false;
      PutWideText(Buffer, text, DefSize);
      return true;
    }
    case TTdbDataType::dtMemo:
    case TTdbDataType::dtBlob:
    case TTdbDataType::dtWideMemo: {
      // Only tells whether there is a value; Buffer is not filled. A reference of 0 is null.
      // GetFieldData has already answered for a blob changed since the last post.
      int32_t ref = 0;
      return TdbGetFieldInt32(rec, pos, size, nullByte, level, ref) && ref != 0;
    }
    default:
      return false;
  }
}

// Shared by SetFieldData and the stored copies, and called before the slot is touched, so that a
// raise leaves the slot as it was. Read-only fields may be set in dsSetKey and dsFilter, but a
// null in a required field raises in those states too.
inline void TTdbDataSet::CheckDataFieldWrite(const db::TField& Field, bool IsNull) {
  if (State() == TDataSetState::dsCalcFields)
    db::DatabaseError(u"Dataset not in edit or insert mode");
  if (Field.Required() && IsNull)
    db::DatabaseErrorFmt(u"Field '%s' must have a value", {Field.DisplayName()});
  if (Field.ReadOnly() && State() != TDataSetState::dsSetKey && State() != TDataSetState::dsFilter)
    db::DatabaseErrorFmt(u"Field '%s' cannot be modified", {Field.DisplayName()});
}

// Of the states IsWritableState allows, dsEdit, dsInsert, dsSetKey and dsInternalCalc send the
// event; the three tested here stay silent.
void TTdbDataSet::AnnounceFieldChange(db::TField& Field) {
  if (State() != TDataSetState::dsCalcFields && State() != TDataSetState::dsFilter &&
      State() != TDataSetState::dsNewValue)
    DataEvent(db::TDataEvent::deFieldChange, 0, &Field);
}

namespace {

// The types whose stored value CopyStoredValue carries across.
bool IsPlainStoredType(TTdbDataType Type) {
  // Among the types left out are those whose stored value depends on its own column: an
  // enumeration's number points into that column's list, and a time is rounded to its column's
  // precision on writing.
  switch (Type) {
    case TTdbDataType::dtString:
    case TTdbDataType::dtInteger:
    case TTdbDataType::dtAutoInc:
    case TTdbDataType::dtSmallInt:
    case TTdbDataType::dtLargeInt:
    case TTdbDataType::dtFloat:
      return true;
    default:
      return false;
  }
}

}  // namespace

// A stored copy goes past the framework's conversion and Field.Validate, so a field with
// OnValidate is refused. The two types must be equal, not merely both plain: dtAutoInc into
// dtInteger is refused although both are 32-bit. After a refusal the value has to go through the
// usual field access.
bool TTdbDataSet::CanCopyStoredValue(const db::TField& Field, TTdbDataSet& Source,
                                     const db::TField& SourceField) {
  if (Field.DataSet() != this || SourceField.DataSet() != &Source) return false;
  if (Field.FieldKind() != db::TFieldKind::fkData ||
      SourceField.FieldKind() != db::TFieldKind::fkData || Field.FieldNo() <= 0 ||
      SourceField.FieldNo() <= 0 || Field.OnValidate || Field.IsBlob() || SourceField.IsBlob())
    return false;
  if (FTableLevel != Source.FTableLevel) return false;
  // Only fields whose definitions are kept: the copy of every row looks
  // them up.
  const TDefOfField* kept = KeptDefOf(Field);
  const TDefOfField* keptFrom = Source.KeptDefOf(SourceField);
  if (kept == nullptr || keptFrom == nullptr) return false;
  // A text keeps its characters only in the same code page, which the
  // table level chooses, and in the same room.
  return IsPlainStoredType(kept->Type) && kept->Type == keptFrom->Type &&
         kept->Size == keptFrom->Size;
}

// Meant for a pair that CanCopyStoredValue accepted: the type match is not tested again, and the
// source slot is decoded by the target's type. Both data sets need an active record.
void TTdbDataSet::CopyStoredValue(db::TField& Field, TTdbDataSet& Source,
                                  const db::TField& SourceField) {
  if (!IsWritableState(State())) db::DatabaseError(u"Dataset not in edit or insert mode");
  db::TRecordBuffer record = GetActiveRecBuf();
  db::TRecordBuffer sourceRecord = Source.GetActiveRecBuf();
  const TDefOfField* kept = KeptDefOf(Field);
  const TDefOfField* keptFrom = Source.KeptDefOf(SourceField);
  if (record == nullptr || sourceRecord == nullptr || kept == nullptr || keptFrom == nullptr)
    db::DatabaseErrorFmt(u"Field '%s' cannot be modified", {Field.DisplayName()});
  CopyStoredColumn(Field, *kept, std::span<uint8_t>(record, FRecordSize), Source, *keptFrom,
                   std::span<const uint8_t>(sourceRecord, Source.FRecordSize));
  AnnounceFieldChange(Field);
}

void TTdbDataSet::CopyStoredColumn(db::TField& Field, const TDefOfField& To, std::span<uint8_t> Out,
                                   const TTdbDataSet& Source, const TDefOfField& From,
                                   std::span<const uint8_t> In) {
  const TTdbFieldDef& def = *To.Def;
  const TTdbFieldDef& from = *From.Def;
  const int32_t inPos = from.BufPosition(), inSize = from.BufSize();
  const bool inNullByte = (from.Options() & kNullByteOption) != 0;
  const auto inLevel = static_cast<int16_t>(Source.FTableLevel);
  const int32_t pos = def.BufPosition(), size = def.BufSize();
  const bool nullByte = (def.Options() & kNullByteOption) != 0;
  const auto level = static_cast<int16_t>(FTableLevel);
  // Value serves to fix the type, which must be the one Get and Set take. A null is written as
  // zero, not as whatever Get left behind.
  auto number = [&](auto Value, auto Get, auto Set) {
    const bool isNull = !Get(In, inPos, inSize, inNullByte, inLevel, Value);
    CheckDataFieldWrite(Field, isNull);
    Set(Out, pos, size, nullByte, level, isNull ? decltype(Value){} : Value, isNull);
  };
  switch (To.Type) {
    case TTdbDataType::dtString: {
      const char* chars = nullptr;
      int32_t length = 0;
      const bool isNull =
          !TdbGetFieldAnsiStringPtr(In, inPos, inSize, inNullByte, inLevel, chars, length);
      CheckDataFieldWrite(Field, isNull);
      // As the framework's value, the text ends at its first zero and at the
      // field's size.
      std::string_view text =
          isNull ? std::string_view()
                 : std::string_view(chars, static_cast<size_t>(std::clamp(length, 0, To.Size)));
      text = text.substr(0, text.find('\0'));
      TdbSetFieldAnsiString(Out, pos, size, nullByte, level, text, isNull);
      break;
    }
    case TTdbDataType::dtInteger:
    case TTdbDataType::dtAutoInc:
      number(int32_t{0}, TdbGetFieldInt32, TdbSetFieldInt32);
      break;
    case TTdbDataType::dtSmallInt:
      number(int16_t{0}, TdbGetFieldInt16, TdbSetFieldInt16);
      break;
    case TTdbDataType::dtLargeInt:
      number(int64_t{0}, TdbGetFieldInt64, TdbSetFieldInt64);
      break;
    case TTdbDataType::dtFloat:
      number(0.0, TdbGetFieldDouble, TdbSetFieldDouble);
      break;
    default:
      db::DatabaseErrorFmt(u"Field '%s' cannot be modified", {Field.DisplayName()});
  }
}

// Works out once, for a pair of columns, the absolute byte offsets that CopyStoredSlot then uses
// on each row. Width is the number's byte count, with 0 standing for text. If a slot does not fit,
// Direct is false and FillStoredRow uses CopyStoredColumn.
TTdbDataSet::TStoredSlot TTdbDataSet::StoredSlotOf(const TDefOfField& To, const TTdbDataSet& Source,
                                                   const TDefOfField& From) const {
  TStoredSlot slot;
  int32_t width = 0;
  switch (To.Type) {
    case TTdbDataType::dtString:
      break;
    case TTdbDataType::dtInteger:
    case TTdbDataType::dtAutoInc:
      width = 4;
      break;
    case TTdbDataType::dtSmallInt:
      width = 2;
      break;
    case TTdbDataType::dtLargeInt:
    case TTdbDataType::dtFloat:
      width = 8;
      break;
    default:
      return slot;
  }
  // A slot outside its record, or too small for its indicator or its
  // number, is left to CopyStoredColumn, which raises for it.
  const auto frame = [](const TTdbFieldDef& Def, int32_t RecordSize, int16_t Level, int32_t Width,
                        int32_t& Ind, int32_t& Value, int32_t& N) {
    const int32_t pos = Def.BufPosition(), size = Def.BufSize();
    const bool nullByte = (Def.Options() & kNullByteOption) != 0;
    // The sum is taken in 64 bits so that it cannot wrap. Position 96 with size 8 is refused in a
    // record of 100 bytes.
    if (pos < 0 || size < (nullByte ? 1 : 0) || int64_t{pos} + size > RecordSize) return false;
    const TTdbSlotFrame f = TdbSlotFrameOf(size, nullByte, Level);
    if (f.N < Width) return false;
    // Frame offsets count from the slot, the ones kept here from the record: a slot at 20 with its
    // indicator at 0 and its value at 1 gives 20 and 21. -1 stands for no indicator.
    Ind = f.IndOff < 0 ? -1 : pos + f.IndOff;
    Value = pos + f.ValueOff;
    N = f.N;
    return true;
  };
  slot.Width = width;
  slot.Chars = To.Size;
  // When the source does not fit, && skips the target, whose offsets are then not worked out; they
  // may be used only when Direct is true.
  slot.Direct = frame(*From.Def, Source.FRecordSize, static_cast<int16_t>(Source.FTableLevel),
                      width, slot.InInd, slot.InValue, slot.InN) &&
                frame(*To.Def, FRecordSize, static_cast<int16_t>(FTableLevel), width, slot.OutInd,
                      slot.OutValue, slot.OutN);
  return slot;
}

// Makes no bounds checks of its own: it relies on Direct, and on FillStoredRow having made sure
// that both spans cover a full record.
inline void TTdbDataSet::CopyStoredSlot(db::TField& Field, const TStoredSlot& Slot,
                                        std::span<uint8_t> Out, std::span<const uint8_t> In) {
  // An indicator byte of 0 means null; a slot without an indicator is never null on this path.
  const bool isNull = Slot.InInd >= 0 && In[static_cast<size_t>(Slot.InInd)] == 0;
  CheckDataFieldWrite(Field, isNull);
  if (Slot.OutInd >= 0) Out[static_cast<size_t>(Slot.OutInd)] = isNull ? 0 : 1;
  uint8_t* value = Out.data() + Slot.OutValue;
  if (Slot.Width == 0) {
    std::string_view text;
    if (!isNull) {
      const uint8_t* chars = nullptr;
      int32_t length = 0;
      TdbAnsiChars(In.data() + Slot.InValue, Slot.InN, chars, length);
      // As the framework's value, the text ends at its first zero and at
      // the field's size.
      text = std::string_view(reinterpret_cast<const char*>(chars),
                              static_cast<size_t>(std::clamp(length, 0, Slot.Chars)));
      text = text.substr(0, text.find('\0'));
    }
    TdbPutAnsiChars(value, Slot.OutN, text);
    return;
  }
  // A number keeps its little-endian bytes; a null one is written as zero.
  if (isNull)
    std::memset(value, 0, static_cast<size_t>(Slot.Width));
  else
    std::memcpy(value, In.data() + Slot.InValue, static_cast<size_t>(Slot.Width));
}

// Fills one row from one source record. The copies must share a source, since only the first one's
// is used, and should have passed CanCopyStoredValue, because types are not compared here. The
// data set's state is not tested against IsWritableState and no change event is sent, but
// CheckDataFieldWrite still runs for each column.
void TTdbDataSet::FillStoredRow(std::span<const TStoredCopy> Copies, std::span<uint8_t> Row,
                                std::span<const uint8_t> SourceRecord) {
  if (Copies.empty()) return;
  TTdbDataSet& source = *Copies.front().Source;
  // The copies' definitions, looked up again only for other copies or
  // once a definition or a field name changed on either side.
  const auto sameFields = [&] {
    // Indexes the kept lists by Copies, which is valid only because the size tests below run
    // before it in the || chain.
    for (size_t i = 0; i < Copies.size(); ++i)
      if (FStoredDefs[i].first.Field != Copies[i].Field ||
          FStoredDefs[i].second.Field != Copies[i].SourceField)
        return false;
    return true;
  };
  if (FStoredDefs.size() != Copies.size() || FStoredSlots.size() != Copies.size() ||
      !sameFields() ||
      FStoredDefsCounts != std::array{DefinitionCounts(), source.DefinitionCounts()}) {
    // Cleared first, so a raise part way leaves fewer entries than copies, and the next call for
    // the same copies rebuilds the lists.
    FStoredDefs.clear();
    FStoredSlots.clear();
    for (const TStoredCopy& copy : Copies) {
      const TDefOfField* to = KeptDefOf(*copy.Field);
      const TDefOfField* from = source.KeptDefOf(*copy.SourceField);
      if (to == nullptr || from == nullptr)
        db::DatabaseErrorFmt(u"Field '%s' cannot be modified", {copy.Field->DisplayName()});
      FStoredDefs.push_back({*to, *from});
      FStoredSlots.push_back(StoredSlotOf(*to, source, *from));
    }
    FStoredDefsCounts = {DefinitionCounts(), source.DefinitionCounts()};
  }
  const auto size = static_cast<size_t>(source.FRecordSize);
  std::span<const uint8_t> in = SourceRecord;
  // An empty SourceRecord means the source's active record. If there is none, the span stays empty
  // and fails the size test below.
  if (in.empty()) {
    db::TRecordBuffer sourceRecord = source.GetActiveRecBuf();
    if (sourceRecord != nullptr) in = std::span<const uint8_t>(sourceRecord, size);
  }
  if (in.size() < size)
    db::DatabaseErrorFmt(u"Field '%s' cannot be modified", {Copies.front().Field->DisplayName()});
  in = in.first(size);
  // The direct offsets were worked out for a full record, so a shorter Row goes through
  // CopyStoredColumn for each column.
  const bool rowFits = Row.size() >= static_cast<size_t>(FRecordSize);
  for (size_t i = 0; i < Copies.size(); ++i) {
    if (rowFits && FStoredSlots[i].Direct)
      CopyStoredSlot(*Copies[i].Field, FStoredSlots[i], Row, in);
    else
      CopyStoredColumn(*Copies[i].Field, FStoredDefs[i].first, Row, source, FStoredDefs[i].second,
                       in);
  }
}

void TTdbDataSet::SetFieldData(db::TField& Field, const void* Buffer) {
  if (!IsWritableState(State())) db::DatabaseError(u"Dataset not in edit or insert mode");
  db::TRecordBuffer record = GetActiveRecBuf();
  if (Field.FieldNo() <= 0) {
    if (record == nullptr) return;
    uint8_t* slot = record + FRecordSize + Field.Offset();
    // Clearing resets only the flag; the old bytes stay, but GetFieldData does not look past a
    // flag of 0.
    slot[0] = Buffer ? 1 : 0;
    if (Buffer) std::memcpy(slot + 1, Buffer, static_cast<size_t>(Field.DataSize()));
  } else {
    CheckDataFieldWrite(Field, Buffer == nullptr);
    Field.Validate(Buffer);
    TTdbFieldDef* def = TdbDefOf(Field);
    if (Field.FieldKind() != db::TFieldKind::fkInternalCalc && def != nullptr &&
        record != nullptr) {
      try {
        WriteFieldValue(*def, Field, record, Buffer);
      } catch (std::exception& e) {
        if (!OnWriteFieldError) throw;
        // daFail is the preset, so a handler that changes nothing lets the same exception go on to
        // the caller.
        db::TDataAction action = db::TDataAction::daFail;
        OnWriteFieldError(*this, Field, e, action);
        if (action == db::TDataAction::daFail) throw;
        if (action == db::TDataAction::daAbort) db::Abort();
      }
    }
  }
  AnnounceFieldChange(Field);
}

// Encodes one framework value into the slot. Relations and blobs are the exception: they are
// changed through RelationsOf and BlobInfo, and their slot is not written here.
void TTdbDataSet::WriteFieldValue(TTdbFieldDef& Def, db::TField& Field, db::TRecordBuffer Record,
                                  const void* Buffer) {
  const std::span<uint8_t> rec(Record, FRecordSize);
  const int32_t pos = Def.BufPosition();
  const int32_t size = Def.BufSize();
  const bool nullByte = (Def.Options() & kNullByteOption) != 0;
  const auto level = static_cast<int16_t>(FTableLevel);
  const bool isNull = Buffer == nullptr;
  // The argument's type decides how many bytes are read from Buffer. Without a Buffer the argument
  // itself comes back, so a null writes zero.
  auto get = [&](auto Value) {
    if (Buffer) std::memcpy(&Value, Buffer, sizeof Value);
    return Value;
  };
  switch (Def.DataTypeTdb()) {
    case TTdbDataType::dtString: {
      const char* text = static_cast<const char*>(Buffer);
      const size_t n = text ? strnlen(text, static_cast<size_t>(Field.DataSize())) : 0;
      TdbSetFieldAnsiString(rec, pos, size, nullByte, level, std::string_view(text ? text : "", n),
                            isNull);
      break;
    }
    case TTdbDataType::dtInteger:
    case TTdbDataType::dtAutoInc:
      TdbSetFieldInt32(rec, pos, size, nullByte, level, get(int32_t{0}), isNull);
      break;
    case TTdbDataType::dtSmallInt:
      TdbSetFieldInt16(rec, pos, size, nullByte, level, get(int16_t{0}), isNull);
      break;
    case TTdbDataType::dtByte:
    case TTdbDataType::dtBoolean:
      TdbSetFieldUInt8(rec, pos, size, nullByte, level, static_cast<uint8_t>(get(int16_t{0})),
                       isNull);
      break;
    case TTdbDataType::dtFloat:
      TdbSetFieldDouble(rec, pos, size, nullByte, level, get(0.0), isNull);
      break;
    case TTdbDataType::dtDate: {
      const int32_t date = isNull ? 0 : TdbDayNumberToDate(TdbTimeStampDateToDayNumber(get(0)));
      TdbSetFieldInt32(rec, pos, size, nullByte, level, date, isNull);
      break;
    }
    case TTdbDataType::dtTime: {
      // The unit is a minute, a second or a millisecond in ticks. Another precision raises, and
      // does so for a null too, as the switch runs before isNull is used.
      int64_t unit = 0;
      switch (Def.Precision()) {
        case 2:
          unit = 600000000;
          break;
        case 3:
          unit = 10000000;
          break;
        case 4:
          unit = 10000;
          break;
        default:
          db::DatabaseError(u"This precision is not allowed for a DuzudOZ time field");
      }
      int64_t ticks = static_cast<int64_t>(get(int32_t{0})) * kTicksPerMSec;
      // Rounds half up to the unit, then wraps a full day to 0. At precision 2, 12:30:45 is
      // 450450000000 ticks; adding 300000000 and dividing by 600000000 gives 751 minutes, so
      // 12:31:00 is stored.
      ticks = (ticks + unit / 2) / unit * unit % kTdbTicksPerDay;
      TdbSetFieldTicks(rec, pos, size, nullByte, level, ticks, isNull);
      break;
    }
    case TTdbDataType::dtDateTime: {
      TTdbTimeStamp stamp;
      if (!isNull) {
        const auto ms = static_cast<int64_t>(std::llround(get(0.0)));
        TTimeStamp sys;
        sys.Date = static_cast<int32_t>(ms / kTdbMSecsPerDay);
        sys.Time = static_cast<int32_t>(ms % kTdbMSecsPerDay);
        TdbSysTimeStampToTimeStamp(sys, false, stamp);
      }
      TdbSetFieldTimeStamp(rec, pos, size, nullByte, level, stamp, isNull);
      break;
    }
    case TTdbDataType::dtEnum: {
      const auto* text = static_cast<const char16_t*>(Buffer);
      if (text == nullptr || text[0] == 0) {
        TdbSetFieldUInt8(rec, pos, size, nullByte, level, 0, true);
        break;
      }
      const std::u16string value(text);
      // The number comes from the table by field number, while reading takes the text from the
      // definition's Spec string, so the two have to agree on the order of the values.
      const int32_t ordinal =
          TdbTableGetEnumValue(Handle(), static_cast<int16_t>(Field.FieldNo()), value).Value();
      if (ordinal <= 0)
        db::DatabaseErrorFmt(u"'%s' is not a valid enumeration value for this field", {value});
      TdbSetFieldUInt8(rec, pos, size, nullByte, level, static_cast<uint8_t>(ordinal), false);
      break;
    }
    case TTdbDataType::dtWideString: {
      const auto* text = static_cast<const char16_t*>(Buffer);
      std::u16string_view value;
      if (text) {
        size_t n = 0;
        const auto room = static_cast<size_t>(std::max(Field.Size(), 0));
        // Field.Size() bounds the search, so a text that fills its room need not end in a zero.
        while (n < room && text[n] != 0)
          ++n;
        value = std::u16string_view(text, n);
      }
      TdbSetFieldWideString(rec, pos, size, nullByte, level, value, isNull);
      break;
    }
    case TTdbDataType::dtLargeInt:
      TdbSetFieldInt64(rec, pos, size, nullByte, level, get(int64_t{0}), isNull);
      break;
    case TTdbDataType::dtLink: {
      const auto* text = static_cast<const char16_t*>(Buffer);
      if (text == nullptr || text[0] == 0) {
        TdbSetFieldLink(rec, pos, size, nullByte, level, 0, true);
        break;
      }
      const std::u16string value(text);
      bool cancel = false;
      // ResolveLink turns the text into a record id and can refuse it by setting cancel, which
      // raises before the slot is written. An id below 1 is stored as null.
      const int32_t id = ResolveLink(Field, value, cancel);
      if (cancel)
        throw db::EConvertError(
            Format(u"\"%s\" is no valid entry for field \"%s\"", {value, Field.DisplayName()}));
      TdbSetFieldLink(rec, pos, size, nullByte, level, id, id < 1);
      break;
    }
    case TTdbDataType::dtRelation: {
      const auto* text = static_cast<const char16_t*>(Buffer);
      if (text == nullptr) break;
      TRelations& relations = RelationsOf(Record, Field);
      relations.RemoveAllLinks();
      const std::u16string value(text);
      int32_t index = 0;
      // Splits at "/" and skips empty parts: "A//B" sets links 0 and 1. After the last part start
      // is size + 1, and that ends the loop.
      for (size_t start = 0; start <= value.size();) {
        size_t end = value.find(u'/', start);
        if (end == std::u16string::npos) end = value.size();
        const std::u16string token = value.substr(start, end - start);
        start = end + 1;
        if (token.empty()) continue;
        bool cancel = false;
        const int32_t id = ResolveLink(Field, token, cancel);
        // The first text that names nothing ends the list, silently.
        if (cancel) break;
        std::u16string indication;
        LinkText(FTableHdl, static_cast<int16_t>(Field.FieldNo()), id, indication);
        relations.SetLink(index++, id, indication);
      }
      break;
    }
    case TTdbDataType::dtGuid: {
      const char* text = static_cast<const char*>(Buffer);
      // Looks one character past the valid length, so a text of 39 or more characters has n = 39
      // and is refused by TextToGuid instead of being cut to a valid one.
      const size_t n = text ? strnlen(text, kGuidTextLength + 1) : 0;
      TGUID guid;
      if (n == 0) {
        TdbSetFieldGuid(rec, pos, size, nullByte, level, guid, true);
        break;
      }
      if (!TextToGuid(std::string_view(text, n), guid))
        throw db::EConvertError(u"'" + tvl::locale::FromSystemAnsi(std::string_view(text, n)) +
                                u"' is not a valid GUID value");
      TdbSetFieldGuid(rec, pos, size, nullByte, level, guid, false);
      break;
    }
    case TTdbDataType::dtMemo:
    case TTdbDataType::dtBlob:
    case TTdbDataType::dtWideMemo: {
      // Values come through blob streams; only clearing one comes here,
      // and the post then stores it empty.
      if (!isNull) break;
      // With Data empty and Modified set, GetFieldData reports the blob as null at once, whatever
      // reference the record still holds.
      TBlobInfo& info = BlobInfo(Record, Field);
      info.Data.clear();
      info.Modified = true;
      if (auto* blob = dynamic_cast<db::TBlobField*>(&Field)) blob->SetModified(true);
      break;
    }
    default:
      break;
  }
}

}  // namespace tdb::components
