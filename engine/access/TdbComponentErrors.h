// How the data-access components turn the interface's negative results into
// exceptions, and the call-backs they give the engine.
//
// Exceptions (all EDatabaseError):
// - EDuzudOZError: an interface result with the session's last error;
//   TdbError is the interface code, Reason the session's code as
//   TdbSessGetLastError reports it (the negated engine code, 0 for none).
// - EDuzudOZExpressionError: an expression the engine refused, with the
//   failing line and the reason.
// - EZidarAZEError: an SQL text the engine refused, with row and column.
// - ENoResultSet: a statement that delivered no rows.
//
// RaiseEngineError's message:
// - the codes -101, -102, -104..-108 and -203 give a plain EDatabaseError
//   "action: message" without asking the session (it may be gone);
// - otherwise, when the session holds a last error, "action: message.
//   reason" (for -100, whose message says nothing, "action: reason");
// - else "action: message".
//
// Call-backs run on the thread that made the engine call:
// - DatabasePasswordCallback asks the OnPassword of the connection that owns
//   the session; no connection or no handler gives up (1).
// - DatabaseChangeCallback tells the data set of the table handle that
//   record a was deleted and record b moved into its place.
// - TableProgressCallback reports to the thread's progress table, which a
//   TThreadProgressScope sets for the length of one operation and clears on
//   every path.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "engine/core/dwFormat.h"
#include "platform/dataset/DB.h"
#include "platform/dataset/Variant.h"

namespace tdb::components {

class TTdbDataSet;

class EDuzudOZError : public tvl::db::EDatabaseError {
 public:
  EDuzudOZError(int16_t ATdbError, std::u16string Msg, int16_t AReason)
      : EDatabaseError(std::move(Msg)), FTdbError(ATdbError), FReason(AReason) {}
  static EDuzudOZError CreateFmt(int16_t ATdbError, int16_t AReason, std::u16string_view Msg,
                                 std::initializer_list<FormatArg> Args) {
    return EDuzudOZError(ATdbError, Format(Msg, Args), AReason);
  }
  int16_t TdbError() const { return FTdbError; }
  int16_t Reason() const { return FReason; }

 private:
  int16_t FTdbError;
  int16_t FReason;
};

class EDuzudOZExpressionError : public EDuzudOZError {
 public:
  EDuzudOZExpressionError(int16_t ATdbError, std::u16string Msg, std::u16string ErrorReason,
                          std::u16string ErrorLine, std::u16string Expression, int16_t AReason)
      : EDuzudOZError(ATdbError, std::move(Msg), AReason),
        FExpression(std::move(Expression)),
        FErrorLine(std::move(ErrorLine)),
        FErrorReason(std::move(ErrorReason)) {}
  const std::u16string& Expression() const { return FExpression; }
  const std::u16string& ErrorLine() const { return FErrorLine; }
  const std::u16string& ErrorReason() const { return FErrorReason; }

 private:
  std::u16string FExpression;
  std::u16string FErrorLine;
  std::u16string FErrorReason;
};

class EZidarAZEError : public tvl::db::EDatabaseError {
 public:
  EZidarAZEError(int16_t ATdbError, std::u16string Msg, int32_t ACol, int32_t ARow, int16_t AReason)
      : EDatabaseError(std::move(Msg)),
        FTdbError(ATdbError),
        FReason(AReason),
        FErrorRow(ARow),
        FErrorCol(ACol) {}
  int16_t TdbError() const { return FTdbError; }
  int16_t Reason() const { return FReason; }
  int32_t ErrorRow() const { return FErrorRow; }
  int32_t ErrorCol() const { return FErrorCol; }

 private:
  int16_t FTdbError;
  int16_t FReason;
  int32_t FErrorRow;
  int32_t FErrorCol;
};

class ENoResultSet : public tvl::db::EDatabaseError {
 public:
  using EDatabaseError::EDatabaseError;
};

// Raises for the interface result Code of an action of session SessHdl
// (rules at the top).
[[noreturn]] void RaiseEngineError(int16_t SessHdl, std::u16string_view Action, int16_t Code);
// Formats Action with Args first.
[[noreturn]] void RaiseEngineErrorFmt(int16_t SessHdl, std::u16string_view Action,
                                      std::initializer_list<FormatArg> Args, int16_t Code);
// Raises as RaiseEngineErrorFmt when Result is negative; answers Result.
int32_t CheckEngineResult(int32_t Result, int16_t SessHdl, std::u16string_view Action,
                          std::initializer_list<FormatArg> Args = {});
// The failure of an expression: EDuzudOZExpressionError with the message
// "message\r\nexpression\r\nHinter\r\nerror line\r\nreason", the error line
// being the failing line up to the error position.
[[noreturn]] void RaiseExpressionError(int16_t SessHdl, std::u16string_view Expression,
                                       int16_t Code);
// The value of the procedural expression Expression, compiled in
// ContextClass (a negative one counts as 0) over the tables TableHdls and
// evaluated in the session: a double, a date-time for dates, times and
// timestamps, a text, a 64-bit integer; Null for a null value,
// empty for a value of another type. Raises RaiseExpressionError's
// exception when the expression does not compile or fails.
tvl::db::TVariant EvaluateExpression(int16_t SessHdl, std::span<const int16_t> TableHdls,
                                     int16_t ContextClass, std::u16string_view Expression);
// The syntax error -59 of a statement: EZidarAZEError with the statement's
// error row and column and the message "message: \r\nexcerpt\r\nreason.",
// the excerpt being SqlText's error line up to the error column.
[[noreturn]] void RaiseSqlError(int16_t SessHdl, int16_t StmtHdl, std::u16string_view SqlText);

// 0 asks the engine to retry with the key written into Key, 1 gives up.
int16_t DatabasePasswordCallback(int16_t SessHdl, const char16_t* TableName, char16_t* Key);
void DatabaseChangeCallback(int16_t SessHdl, int16_t TableHdl, int32_t RecNoA, int32_t RecNoB);
// 1 when the progress table's OnProgress set Stop, else 0.
int16_t TableProgressCallback(int32_t Done, int32_t Total);
int16_t DataSetProgressCallback(int32_t Done, int32_t Total, void* Table);

// The data set that receives the calling thread's progress reports; nullptr
// for none.
void SetThreadProgressTable(TTdbDataSet* Table);
TTdbDataSet* ThreadProgressTable();

// Sets the thread's progress table for one operation and clears it when the
// operation ends, also through an exception.
class TThreadProgressScope {
 public:
  explicit TThreadProgressScope(TTdbDataSet* Table) { SetThreadProgressTable(Table); }
  TThreadProgressScope(const TThreadProgressScope&) = delete;
  TThreadProgressScope& operator=(const TThreadProgressScope&) = delete;
  ~TThreadProgressScope() { SetThreadProgressTable(nullptr); }
};

}  // namespace tdb::components
