// The vocabulary of the data-set framework: field types, data-set states,
// data events, get modes and results, bookmark flags, error actions and the
// database error.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dataset/SysUtils.h"

namespace tvl::db {

class TComponent;

// A small set over an enumeration of at most 32 values.
template <class E>
class TSet {
 public:
  constexpr TSet() = default;
  constexpr TSet(std::initializer_list<E> Items) {
    for (E Item : Items)
      Include(Item);
  }
  constexpr bool Contains(E Item) const { return (FBits >> static_cast<unsigned>(Item)) & 1u; }
  constexpr void Include(E Item) { FBits |= 1u << static_cast<unsigned>(Item); }
  constexpr void Exclude(E Item) { FBits &= ~(1u << static_cast<unsigned>(Item)); }
  constexpr bool Empty() const { return FBits == 0; }
  constexpr uint32_t Bits() const { return FBits; }
  constexpr bool operator==(const TSet&) const = default;

 private:
  uint32_t FBits = 0;
};

// Stored in forms by name and order: do not reorder.
enum class TFieldType : uint8_t {
  ftUnknown,
  ftString,
  ftSmallint,
  ftInteger,
  ftWord,
  ftBoolean,
  ftFloat,
  ftCurrency,
  ftBCD,
  ftDate,
  ftTime,
  ftDateTime,
  ftBytes,
  ftVarBytes,
  ftAutoInc,
  ftBlob,
  ftMemo,
  ftGraphic,
  ftFmtMemo,
  ftParadoxOle,
  ftDBaseOle,
  ftTypedBinary,
  ftCursor,
  ftFixedChar,
  ftWideString,
  ftLargeint,
  ftADT,
  ftArray,
  ftReference,
  ftDataSet,
  ftOraBlob,
  ftOraClob,
  ftVariant,
  ftInterface,
  ftIDispatch,
  ftGuid,
  ftTimeStamp,
  ftFMTBcd,
  ftFixedWideChar,
  ftWideMemo
};

// The states of a data set. Their ordinals count: dsInactive 0, dsBrowse 1,
// dsEdit 2, dsInsert 3, dsSetKey 4, dsCalcFields 5, dsFilter 6, dsNewValue 7,
// dsOldValue 8, dsCurValue 9, dsBlockRead 10, dsInternalCalc 11, dsOpening
// 12; "states 2 to 7" are the ones in which fields may be written.
enum class TDataSetState : uint8_t {
  dsInactive,
  dsBrowse,
  dsEdit,
  dsInsert,
  dsSetKey,
  dsCalcFields,
  dsFilter,
  dsNewValue,
  dsOldValue,
  dsCurValue,
  dsBlockRead,
  dsInternalCalc,
  dsOpening
};

// What a data set tells its data sources and their links.
enum class TDataEvent : uint8_t {
  deFieldChange,      // a field of the active record changed (the field is given)
  deRecordChange,     // the active record changed in place (edit began, field set)
  deDataSetChange,    // the window of buffers was rebuilt
  deDataSetScroll,    // the window moved; Info = shift of the kept buffers' indexes
  deLayoutChange,     // fields were added, removed or rearranged
  deUpdateRecord,     // controls must write their pending values into fields now
  deUpdateState,      // the state changed
  deCheckBrowseMode,  // an edit is about to end: links finish theirs
  dePropertyChange,
  deFieldListChange,
  deFocusControl,  // the control of the given field should take the focus
  deParentScroll,
  deConnectChange,
  deReconcileError,
  deDisabledStateChange
};

enum class TGetMode : uint8_t { gmCurrent, gmNext, gmPrior };
enum class TGetResult : uint8_t { grOK, grBOF, grEOF, grError };
// Stored in record buffers as a byte: bfCurrent 0, bfBOF 1, bfEOF 2, bfInserted 3.
enum class TBookmarkFlag : uint8_t { bfCurrent, bfBOF, bfEOF, bfInserted };
enum class TResyncModeItem : uint8_t { rmExact, rmCenter };
using TResyncMode = TSet<TResyncModeItem>;
enum class TDataAction : uint8_t { daFail, daAbort, daRetry };
enum class TFieldKind : uint8_t { fkData, fkCalculated, fkLookup, fkInternalCalc, fkAggregate };
enum class TBlobStreamMode : uint8_t { bmRead, bmWrite, bmReadWrite };
enum class TFieldAttribute : uint8_t {
  faHiddenCol,
  faReadonly,
  faRequired,
  faLink,
  faUnNamed,
  faFixed
};
using TFieldAttributes = TSet<TFieldAttribute>;
enum class TIndexOption : uint8_t {
  ixPrimary,
  ixUnique,
  ixDescending,
  ixCaseInsensitive,
  ixExpression,
  ixNonMaintained
};
using TIndexOptions = TSet<TIndexOption>;
enum class TFilterOption : uint8_t { foCaseInsensitive, foNoPartialCompare };
using TFilterOptions = TSet<TFilterOption>;
enum class TLocateOption : uint8_t { loCaseInsensitive, loPartialKey };
using TLocateOptions = TSet<TLocateOption>;
enum class TParamType : uint8_t { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };

// A bookmark as the data set made it; empty means none.
using TBookmark = std::vector<uint8_t>;
// One record buffer of a data set's window; its layout is the data set's.
using TRecordBuffer = uint8_t*;

// The error of data sets, fields and connections.
class EDatabaseError : public Exception {
 public:
  using Exception::Exception;
};

// Raises EDatabaseError with Message, prefixed by "Name: " when Component is
// given and named.
[[noreturn]] void DatabaseError(std::u16string_view Message, const TComponent* Component = nullptr);
// The same with "%s" in Template replaced by Args in order.
[[noreturn]] void DatabaseErrorFmt(std::u16string_view Template,
                                   std::initializer_list<std::u16string_view> Args,
                                   const TComponent* Component = nullptr);

}  // namespace tvl::db
