// Filters, Find, Locate, Lookup and the selection of TTdbDataSet.
#include <cstdio>

#include "engine/access/TdbComponentErrors.h"
#include "engine/access/TdbDataSet.h"
#include "engine/access/TdbEngTable.h"
#include "engine/core/dwTextUtils.h"
#include "engine/core/dwUnicode.h"
#include "platform/dataset/SysUtils.h"

namespace tdb::components {

namespace db = tvl::db;
using db::TDataSetState;
using db::TGetMode;
using db::TGetResult;
using db::TRecordBuffer;

namespace {

// Engine filter modes: 1 static, 15 incremental; 0x10 case insensitive,
// 0x20 partial comparison, 0x40 local formats.
constexpr int16_t kStaticLocal = 65, kIncrementalLocal = 79, kLocateMove = 5;
// These are single bits, so they can be OR-ed onto any base mode: 65 with both set gives 65 + 32 +
// 16 = 113.
constexpr int16_t kCaseInsensitive = 0x10, kPartial = 0x20;
// Used as complete modes by the selection methods, without the case or partial bits.
constexpr int16_t kMarkAdd = 7, kMarkRemove = 3, kMarkIntersect = 6;

// Width is a minimum: 7 with width 2 gives "07", while a longer number is kept whole.
std::u16string Digits(int Value, int Width) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*d", Width, Value);
  return dwUtf8ToUtf16(text);
}

// Day first with fixed separators, whatever the user's locale: 5 March 2024 becomes "05.03.2024".
std::u16string DateText(double Value) {
  int year = 0, month = 0, day = 0;
  db::DecodeDate(Value, year, month, day);
  return Digits(day, 2) + u"." + Digits(month, 2) + u"." + Digits(year, 4);
}

std::u16string TimeText(double Value) {
  int hour = 0, minute = 0, second = 0, msec = 0;
  db::DecodeTime(Value, hour, minute, second, msec);
  return Digits(hour, 2) + u":" + Digits(minute, 2) + u":" + Digits(second, 2) + u"." +
         Digits(msec, 3);
}

// Embedded quotes are doubled so that they can't end the literal early: O'Neil becomes 'O''Neil'.
std::u16string Quoted(std::u16string_view Text) {
  std::u16string quoted = u"'";
  for (char16_t c : Text) {
    if (c == u'\'') quoted += u'\'';
    quoted += c;
  }
  return quoted + u"'";
}

// Returns a view into the caller's text, which must outlive it. Control characters are stripped
// along with blanks, and a blank text yields an empty view.
std::u16string_view Trimmed(std::u16string_view Text) {
  while (!Text.empty() && Text.front() <= u' ')
    Text.remove_prefix(1);
  while (!Text.empty() && Text.back() <= u' ')
    Text.remove_suffix(1);
  return Text;
}

}  // namespace

// Turns a value into the text that LocateRecord puts in a condition. The field's type decides the
// form: text and GUIDs are quoted, numbers, dates and times stay bare, and types not listed use
// the value's own text unquoted.
std::u16string TTdbDataSet::FormatConditionLiteral(const db::TVariant& Value, TTdbFieldDef& Def) {
  switch (Def.DataTypeTdb()) {
    case TTdbDataType::dtString:
    case TTdbDataType::dtMemo:
    case TTdbDataType::dtWideString:
    case TTdbDataType::dtWideMemo:
    case TTdbDataType::dtGuid:
      return Quoted(Value.AsString());
    case TTdbDataType::dtFloat:
      return dwFloatToInvariantStr(Value.AsFloat());
    case TTdbDataType::dtBoolean:
      return Value.AsBoolean() ? u"True" : u"False";
    case TTdbDataType::dtDate:
      return DateText(Value.AsDateTime());
    case TTdbDataType::dtTime: {
      // Precision 1..5 keeps hours, minutes, seconds, milliseconds; beyond
      // that range the whole text stands.
      static constexpr size_t kLengths[] = {2, 5, 8, 12, 15};
      // The full text has 12 characters, so precision 2 cuts 14:05:09.123 to "14:05". Precision 5
      // asks for 15; the min keeps resize from padding the text with null characters.
      std::u16string text = TimeText(Value.AsDateTime());
      const int32_t precision = Def.Precision();
      if (precision >= 1 && precision <= 5)
        text.resize(std::min(text.size(), kLengths[precision - 1]));
      return text;
    }
    case TTdbDataType::dtDateTime:
      return DateText(Value.AsDateTime()) + u"_" + TimeText(Value.AsDateTime());
    default:
      return Value.AsString();
  }
}

// --- applying the filter

void TTdbDataSet::ApplyFilter(std::u16string_view Condition, std::u16string_view WordFilter,
                              db::TFilterOptions Options) {
  // The base mode already contains the local-formats bit. Partial comparison is on unless
  // foNoPartialCompare is given, so a static filter with default options gets 65 + 32 = 97.
  int16_t mode =
      FFilterMethod == TTdbFilterMethod::tfeIncremental ? kIncrementalLocal : kStaticLocal;
  if (Options.Contains(db::TFilterOption::foCaseInsensitive)) mode |= kCaseInsensitive;
  if (!Options.Contains(db::TFilterOption::foNoPartialCompare)) mode |= kPartial;
  // The setters store their new value only after this call, so FilterW and FWordFilter still
  // describe the old filter here, while the parameters describe the new one. That is why the two
  // activation tests look at different values.
  if (Filtered() && (!FilterW().empty() || !FWordFilter.empty()))
    TdbTableActivateFilter(FTableHdl, false);
  // The result is kept and checked only after the filter has been switched back on below.
  const int16_t result = TdbTableSetSQLFilter(FTableHdl, Condition, mode, true).Value();
  if (Filtered() && (!Condition.empty() || !WordFilter.empty()))
    TdbTableActivateFilter(FTableHdl, true);
  Check(result, u"Setting filter");
  FFilterUpdated = true;
}

// FFilterUpdated is false while the engine hasn't yet received the current filter. SetFiltered and
// FindRecord call this before they rely on it.
void TTdbDataSet::ApplyPendingFilter() {
  if (!FFilterUpdated) ApplyFilter(FilterW(), FWordFilter, FilterOptions());
}

// With filtering on, the new text goes to the engine at once; otherwise it is only flagged as
// pending. An unchanged text skips the engine but still returns to the first record.
void TTdbDataSet::SetFilterText(std::u16string_view Value) {
  if (Active()) {
    CheckBrowseMode();
    if (FilterW() != Value) {
      if (Filtered())
        ApplyFilter(Value, FWordFilter, FilterOptions());
      else
        FFilterUpdated = false;
    }
  }
  // Stored after ApplyFilter, which needs the old text to decide whether a filter has to be
  // switched off first.
  TDataSet::SetFilterText(Value);
  if (Active() && Filtered()) First();
}

void TTdbDataSet::SetWordFilter(std::u16string_view Value) {
  if (Active()) {
    CheckBrowseMode();
    if (FWordFilter != Value) {
      if (Filtered())
        ApplyFilter(FilterW(), Value, FilterOptions());
      else
        FFilterUpdated = false;
    }
  }
  // As with the filter text, the old value must stay in place until ApplyFilter has run.
  FWordFilter = std::u16string(Value);
  if (Active() && Filtered()) First();
}

void TTdbDataSet::SetFilterOptions(db::TFilterOptions Value) {
  if (Active()) {
    CheckBrowseMode();
    if (!(FilterOptions() == Value)) {
      // The new options are passed explicitly because FilterOptions() returns the old ones until
      // the base class call below.
      if (Filtered())
        ApplyFilter(FilterW(), FWordFilter, Value);
      else
        FFilterUpdated = false;
    }
  }
  TDataSet::SetFilterOptions(Value);
  if (Active() && Filtered()) First();
}

void TTdbDataSet::SetFiltered(bool Value) {
  // On a closed data set only the property is stored; the engine table isn't touched.
  if (!Active()) {
    TDataSet::SetFiltered(Value);
    return;
  }
  CheckBrowseMode();
  if (Value == Filtered()) return;
  if (Value) {
    FFilteredRecordCount = -1;
    // Filtered() is still false here, so ApplyFilter sets the condition without activating it. The
    // explicit activation must therefore follow.
    ApplyPendingFilter();
    Check(TdbTableActivateFilter(FTableHdl, true).Value(), u"Setting filter");
  } else {
    TdbTableActivateFilter(FTableHdl, false);
  }
  // The property changes only after the engine calls, and First then repositions under the new
  // state.
  TDataSet::SetFiltered(Value);
  First();
}

void TTdbDataSet::SetOnFilterRecord(db::TFilterRecordEvent Value) {
  if (Active()) CheckBrowseMode();
  TDataSet::SetOnFilterRecord(std::move(Value));
  // The count depends on which records the handler accepts, so a new handler resets it.
  FFilteredRecordCount = -1;
  if (Active() && Filtered()) First();
}

// --- Find

int32_t TTdbDataSet::MoveWithFilter(int32_t Direction, bool Restart, bool UseMarks) {
  // Each pass moves the engine cursor one step and returns a negative result when the move fails.
  // Without a handler the first row reached is the answer; with one, rows are read into the
  // temporary buffer until the handler accepts one.
  for (;;) {
    int32_t result;
    if (UseMarks)
      result = TdbTableGotoMark(FTableHdl, Direction, Restart);
    else if (Restart)
      result = Direction > 0 ? TdbTableFirst(FTableHdl) : TdbTableLast(FTableHdl);
    else
      result = TdbTableMoveBy(FTableHdl, Direction);
    // Restart applies to the first step only. Left set, a rejected first row would be fetched
    // again forever.
    Restart = false;
    if (result < 0 || !OnFilterRecord()) return result;
    TRecordBuffer buffer = TempBuffer();
    ReadRecord(buffer);
    if (AcceptedByHandler(buffer)) return result;
  }
}

bool TTdbDataSet::FindRecord(bool Restart, bool GoForward) {
  CheckBrowseMode();
  if (BeforeScroll) BeforeScroll(*this);
  bool found = false;
  UpdateCursorPos();
  CursorPosChanged();
  // While filtering is off, a changed filter may still be pending, and the search below walks the
  // marks that it sets.
  ApplyPendingFilter();
  if (Filtered()) {
    if (Restart) {
      if (GoForward)
        InternalFirst();
      else
        InternalLast();
    }
    // With filtering on, GetRecord does the stepping, so the search obeys the same filter as
    // normal browsing.
    found = GetRecord(TempBuffer(), GoForward ? TGetMode::gmNext : TGetMode::gmPrior, true) ==
            TGetResult::grOK;
  } else {
    // With both filter texts empty there is no condition to follow, so the walk covers plain table
    // rows and only the handler can reject them.
    const bool useMarks = !FilterW().empty() || !FWordFilter.empty();
    found = MoveWithFilter(GoForward ? 1 : -1, Restart, useMarks) >= 0;
    if (!found) {
      FFirstPlaced = 0;
      FOutOfTableState = GoForward ? TOutOfTableState::ootEOT : TOutOfTableState::ootBOT;
    }
  }
  if (found) {
    FOutOfTableState = TOutOfTableState::ootNone;
    Resync({db::TResyncModeItem::rmExact, db::TResyncModeItem::rmCenter});
  } else {
    UpdateCursorPos();
  }
  // Fires even when nothing was found, unlike in Locate.
  if (AfterScroll) AfterScroll(*this);
  return found;
}

// --- Locate and Lookup

bool TTdbDataSet::LocateRecord(std::u16string_view KeyFields, const db::TVariant& KeyValues,
                               db::TLocateOptions Options, bool Move) {
  // Builds one condition from the key fields, joined with "and", and lets the engine search for
  // it. Locate and Lookup both rely on this and differ in what they do with the row found.
  CheckBrowseMode();
  CursorPosChanged();
  const bool partial = Options.Contains(db::TLocateOption::loPartialKey);
  std::u16string condition;
  int32_t index = 0;
  size_t start = 0;
  // For "Name;City" start runs 0, 5, 10 and the loop ends, as 10 exceeds the length 9. Because of
  // <=, an empty list still makes one pass with an empty name.
  while (start <= KeyFields.size()) {
    size_t end = KeyFields.find(u';', start);
    if (end == std::u16string_view::npos) end = KeyFields.size();
    const std::u16string_view name = Trimmed(KeyFields.substr(start, end - start));
    start = end + 1;
    db::TField& field = FieldByName(name);
    // Array items pair with the fields by position; a single value is compared with every field
    // listed.
    const db::TVariant& value = KeyValues.IsArray() ? KeyValues.ArrayItem(index) : KeyValues;
    ++index;
    TTdbFieldDef* def = TdbDefOf(field);
    const TTdbDataType type = def != nullptr ? def->DataTypeTdb() : TTdbDataType::dtUnknown;
    std::u16string part;
    if (value.IsClear()) {
      part = u" " + std::u16string(name) + u" is null";
    } else if (type == TTdbDataType::dtEnum) {
      part = u" " + std::u16string(name) + u" = '" + value.AsString() + u"'";
    } else if (partial && (type == TTdbDataType::dtString || type == TTdbDataType::dtWideString)) {
      // The wildcard is added before quoting so that it lands inside the literal: Sm on field Name
      // gives $Name like 'Sm%'. Other field types are compared with "=" even when loPartialKey is
      // set.
      part = u"$" + std::u16string(name) + u" like " +
             FormatConditionLiteral(db::TVariant(value.AsString() + u"%"), *def);
    } else {
      part = u"$" + std::u16string(name) + u"=" +
             (def != nullptr ? FormatConditionLiteral(value, *def) : value.AsString());
    }
    if (!condition.empty()) condition += u" and ";
    condition += part;
  }
  const bool withHandler = Filtered() && OnFilterRecord();
  int16_t mode = withHandler ? 1 : kLocateMove;
  if (partial) mode |= kPartial;
  if (Options.Contains(db::TLocateOption::loCaseInsensitive)) mode |= kCaseInsensitive;
  bool found = false;
  if (!withHandler) {
    // Negative means an error, zero no match, positive a match.
    const int16_t result = TdbTableLocateRec3(FTableHdl, condition, mode).Value();
    if (result < 0) RaiseEngineErrorFmt(SessionHdl(), u"Locating in dataset %s", {Name()}, result);
    found = result > 0;
  } else {
    // The condition goes into the cursor's marks and the walk follows the
    // active filter to the first marked row the handler accepts. The
    // marks are emptied afterwards: the background stays as the data
    // set's own filter left it when it was switched on.
    const int16_t result = TdbTableSetSQLFilter(FTableHdl, condition, mode, true).Value();
    if (result < 0) RaiseEngineErrorFmt(SessionHdl(), u"Locating in dataset %s", {Name()}, result);
    try {
      found = MoveWithFilter(1, true, true) >= 0;
    } catch (...) {
      // The marks must be emptied on this path too, or a failing handler would leave the search
      // condition behind.
      TdbTableSetSQLFilter(FTableHdl, u"", mode, true);
      TdbTableUnmark(FTableHdl);
      throw;
    }
    TdbTableSetSQLFilter(FTableHdl, u"", mode, true);
    TdbTableUnmark(FTableHdl);
  }
  if (Move && found) FOutOfTableState = TOutOfTableState::ootNone;
  return found;
}

// BeforeScroll fires before the search whatever its outcome; the resync and AfterScroll happen
// only on a match.
bool TTdbDataSet::Locate(std::u16string_view KeyFields, const db::TVariant& KeyValues,
                         db::TLocateOptions Options) {
  CheckBrowseMode();
  if (BeforeScroll) BeforeScroll(*this);
  const bool found = LocateRecord(KeyFields, KeyValues, Options, true);
  if (found) {
    Resync({db::TResyncModeItem::rmExact, db::TResyncModeItem::rmCenter});
    if (AfterScroll) AfterScroll(*this);
  }
  return found;
}

db::TVariant TTdbDataSet::Lookup(std::u16string_view KeyFields, const db::TVariant& KeyValues,
                                 std::u16string_view ResultFields) {
  db::TVariant result = db::TVariant::Null();
  // Empty options demand a full, case-sensitive match. Without one the caller gets Null. The
  // search moves the engine cursor, but no resync or scroll event follows.
  if (!LocateRecord(KeyFields, KeyValues, {}, true)) return result;
  TRecordBuffer buffer = TempBuffer();
  ReadRecord(buffer);
  // In this state field reads are served from FCalcBuffer, which is pointed at the found row for a
  // moment. Both must be restored on every exit, including an exception from an unknown result
  // field.
  const TDataSetState old = SetTempState(TDataSetState::dsCalcFields);
  TRecordBuffer oldCalc = FCalcBuffer;
  FCalcBuffer = buffer;
  try {
    std::vector<db::TField*> fields;
    GetFieldList(fields, ResultFields);
    // One result field yields its bare value; several yield an array in the order of ResultFields.
    if (fields.size() == 1) {
      result = fields[0]->AsVariant();
    } else {
      std::vector<db::TVariant> values;
      for (db::TField* field : fields)
        values.push_back(field->AsVariant());
      result = db::TVariant::Array(std::move(values));
    }
  } catch (...) {
    FCalcBuffer = oldCalc;
    RestoreState(old);
    throw;
  }
  FCalcBuffer = oldCalc;
  RestoreState(old);
  return result;
}

// --- the selection

void TTdbDataSet::SelectionCall(int32_t Result, std::u16string_view Action) {
  // Only negative results are errors, so IsSelected can pass its 0 or positive answer through
  // here.
  if (Result < 0) RaiseError(Action, Result);
}

void TTdbDataSet::ActivateSelection() {
  CheckActive();
  // SetFiltered also hands over a pending filter and goes to the first record. When filtering is
  // already on it would return early, so the engine is called directly below.
  if (!Filtered()) {
    SetFiltered(true);
    return;
  }
  SelectionCall(TdbTableActivateFilter(FTableHdl, true).Value(), u"Activating selection");
  First();
}

void TTdbDataSet::AddToSelection(int32_t RecordNo) {
  CheckActive();
  SelectionCall(TdbTableAddMark(FTableHdl, RecordNo).Value(), u"Adding to selection");
}

// Marks rows by condition instead of by record number. The data set's FilterOptions play no part
// in the mode.
void TTdbDataSet::AddToSelection(std::u16string_view Filter) {
  CheckActive();
  SelectionCall(TdbTableSetSQLFilter(FTableHdl, Filter, kMarkAdd, true).Value(),
                u"Adding to selection");
}

void TTdbDataSet::RemoveFromSelection(int32_t RecordNo) {
  CheckActive();
  SelectionCall(TdbTableRemoveMark(FTableHdl, RecordNo).Value(), u"Removing record from selection");
}

void TTdbDataSet::RemoveFromSelection(std::u16string_view Filter) {
  CheckActive();
  SelectionCall(TdbTableSetSQLFilter(FTableHdl, Filter, kMarkRemove, true).Value(),
                u"Removing from selection");
}

void TTdbDataSet::IntersectSelection(std::u16string_view Filter) {
  CheckActive();
  SelectionCall(TdbTableSetSQLFilter(FTableHdl, Filter, kMarkIntersect, true).Value(),
                u"Intersecting selection");
}

// Empties the marks only; the Filtered property and the stored filter text stay as they are.
void TTdbDataSet::ClearSelection() {
  CheckActive();
  SelectionCall(TdbTableUnmark(FTableHdl).Value(), u"Clearing selection");
}

bool TTdbDataSet::IsSelected(int32_t RecordNo) {
  CheckActive();
  const int16_t result = TdbTableIsMarked(FTableHdl, RecordNo).Value();
  SelectionCall(result, u"Testing selection");
  return result > 0;
}

}  // namespace tdb::components
