/*
 * Turns negative engine results into exceptions that carry the engine's message text and the
 * session's last error, evaluates expressions into variants, and answers the engine's call-backs
 * for passwords, moved records and progress. Apart from a few plain codes, a failure is described
 * by asking the session for its last error before the throw. The password and change call-backs
 * find their target by walking the connection list under its lock and comparing session handles.
 * Progress goes either to a data set handed over with the call or to one remembered per thread.
 */
#include "engine/access/TdbComponentErrors.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <vector>

#include "engine/access/TdbDataSet.h"
#include "engine/access/TdbDatabase.h"
#include "engine/access/TdbEng.h"
#include "engine/access/TdbEngJobs.h"
#include "engine/access/TdbEngSess.h"
#include "engine/access/TdbEngStmt.h"
#include "engine/core/TdbData.h"
#include "engine/core/TdbDate.h"
#include "engine/core/TdbFieldCodec.h"
#include "engine/core/TdbResultCodes.h"
#include "engine/core/dwTextUtils.h"

namespace tdb::components {

namespace db = tvl::db;

namespace {

constexpr int16_t kMessageLen = 255;
// A key is cut to this many characters and the terminator comes on top, so the engine's key buffer
// must hold 81.
constexpr size_t kKeyLen = 80;
// The code of an expression, and its value in its storage form.
constexpr int32_t kExpressionCodeSize = 16384;
constexpr int32_t kExpressionResultSize = 8192;

// One slot per thread, because TableProgressCallback gets no data set from the engine and several
// threads may run operations at once.
thread_local TTdbDataSet* ThreadProgress = nullptr;

std::u16string MessageOf(int16_t Code) {
  std::array<char16_t, kMessageLen + 1> buffer{};
  TdbGetErrorMsg(Code, buffer, kMessageLen);
  return std::u16string(buffer.data());
}

// The session's last error: its code (0 for none) and reason text.
int16_t LastError(int16_t SessHdl, std::u16string& Reason) {
  std::array<char16_t, kMessageLen + 1> buffer{};
  int16_t code = 0;
  // A session that cannot be asked counts as having no error; Reason then stays as passed in,
  // which is empty for the callers here.
  if (TdbSessGetLastError(SessHdl, code, buffer, kMessageLen).Failed()) return 0;
  Reason = buffer.data();
  return code;
}

bool IsPlainCode(int16_t Code) {
  switch (Code) {
    case -101:
    case -102:
    case -104:
    case -105:
    case -106:
    case -107:
    case -108:
    case -203:
      return true;
    default:
      return false;
  }
}

int16_t Report(TTdbDataSet* Table, int32_t Done, int32_t Total) {
  if (Table == nullptr || !Table->OnProgress) return 0;
  // The product is taken in 64 bits, since Done * 100 leaves the 32-bit range from about 21.5
  // million on. 1 of 3 gives 33, and a Total of zero or less reports 100.
  const int32_t percent =
      Total <= 0 ? 100 : static_cast<int32_t>(static_cast<int64_t>(Done) * 100 / Total);
  bool stop = false;
  Table->OnProgress(*Table, percent, stop);
  return stop ? 1 : 0;
}

}  // namespace

void RaiseEngineError(int16_t SessHdl, std::u16string_view Action, int16_t Code) {
  std::u16string message;
  if (Code != kTdbrEngineError.Value()) message = MessageOf(Code);
  if (IsPlainCode(Code)) throw db::EDatabaseError(Format(u"%s: %s", {Action, message}));
  std::u16string reason;
  const int16_t last = LastError(SessHdl, reason);
  if (last != 0) {
    if (Code != kTdbrEngineError.Value())
      throw EDuzudOZError(Code, Format(u"%s: %s. %s", {Action, message, reason}), last);
    message = reason;
  }
  throw EDuzudOZError(Code, Format(u"%s: %s", {Action, message}), last);
}

void RaiseEngineErrorFmt(int16_t SessHdl, std::u16string_view Action,
                         std::initializer_list<FormatArg> Args, int16_t Code) {
  RaiseEngineError(SessHdl, Format(Action, Args), Code);
}

int32_t CheckEngineResult(int32_t Result, int16_t SessHdl, std::u16string_view Action,
                          std::initializer_list<FormatArg> Args) {
  // Clamped before narrowing: -40000 becomes -32768, where a bare cast would wrap to the positive
  // 25536 and no longer read as a failure.
  if (Result < 0)
    RaiseEngineErrorFmt(SessHdl, Action, Args,
                        static_cast<int16_t>(std::max<int32_t>(Result, INT16_MIN)));
  return Result;
}

void RaiseSqlError(int16_t SessHdl, int16_t StmtHdl, std::u16string_view SqlText) {
  int32_t row = 0, col = 0;
  TdbStmtGetErrorPos(StmtHdl, row, col);
  const std::u16string message = Format(MessageOf(-59), {row, col});
  std::u16string reason;
  const int16_t last = LastError(SessHdl, reason);
  // Positions count from 1; a column past the line's end takes the line.
  const int32_t lineStart = dwLineColToPos(SqlText, row, 1);
  std::u16string excerpt;
  if (lineStart >= 1) {
    // The line runs up to the next CR or LF. With lineStart 11 and the error at position 15, the
    // excerpt is the line's first 4 characters, ending just before the error.
    std::u16string_view line = SqlText.substr(static_cast<size_t>(lineStart - 1));
    line = line.substr(0, line.find_first_of(u"\r\n"));
    const int32_t errorPos = dwLineColToPos(SqlText, row, col);
    excerpt =
        errorPos >= lineStart ? line.substr(0, static_cast<size_t>(errorPos - lineStart)) : line;
  }
  throw EZidarAZEError(-59, Format(u"%s: \r\n%s\r\n%s.", {message, excerpt, reason}), col, row,
                       last);
}

void RaiseExpressionError(int16_t SessHdl, std::u16string_view Expression, int16_t Code) {
  const std::u16string message = MessageOf(Code);
  std::array<char16_t, kMessageLen + 1> lineBuffer{};
  const int16_t pos = TdbSessGetLastErrorPos(SessHdl, lineBuffer, kMessageLen).Value();
  std::u16string line(lineBuffer.data());
  // The character at the error position is kept too: position 4 keeps 5 characters, a negative
  // position keeps none.
  line.resize(std::min<size_t>(line.size(),
                               static_cast<size_t>(std::clamp<int32_t>(pos + 1, 0, kMessageLen))));
  std::u16string reason;
  const int16_t last = LastError(SessHdl, reason);
  throw EDuzudOZExpressionError(
      Code, Format(u"%s\r\n%s\r\nHinter\r\n%s\r\n%s", {message, Expression, line, reason}), reason,
      line, std::u16string(Expression), last);
}

db::TVariant EvaluateExpression(int16_t SessHdl, std::span<const int16_t> TableHdls,
                                int16_t ContextClass, std::u16string_view Expression) {
  if (ContextClass > 0)
    TdbSessSetContextClass(SessHdl, ContextClass);
  else
    ContextClass = 0;
  // Room for the code of any expression a caller writes by hand.
  std::vector<uint8_t> tokens(kExpressionCodeSize);
  // The answer is the expression's type or a negative code; the evaluation needs that type
  // together with the tokens and the same tables.
  const int16_t type =
      TdbSessTokenize(SessHdl, ContextClass, TableHdls, tokens, Expression, kExpressionCodeSize)
          .Value();
  if (type < 0) RaiseExpressionError(SessHdl, Expression, type);
  std::vector<uint8_t> buffer(kExpressionResultSize);
  const int16_t result = TdbSessEvaluateExpression(SessHdl, ContextClass, TableHdls, type, tokens,
                                                   buffer, kExpressionResultSize)
                             .Value();
  if (result < 0) RaiseExpressionError(SessHdl, Expression, result);
  const tdb::TTdbDataType* storage = tdb::TTdbDataType::GetVuzezIVDataType(result);
  // A result type without a storage class gives the empty variant, which is not the same as the
  // Null returned for a null value.
  if (storage == nullptr) return {};
  TTdbDataValue value;
  tdb::TTdbDataType::InitValue(value);
  // The value is set on buffer's bytes, so buffer must stay alive until the value has been read
  // out into a variant.
  storage->SetReference(value, buffer.data());
  if (storage->IsNull(value)) return db::TVariant::Null();
  // A date comes with time 0 and a time with day number 0, so both pass through the same time
  // stamp conversion.
  auto dateTime = [](int32_t DayNumber, int64_t Time) {
    TTdbTimeStamp stamp{};
    TdbMakeTimeStamp(DayNumber, stamp, Time);
    return db::TVariant::FromDate(TdbTimeStampToDateTime(stamp));
  };
  switch (result) {
    case kTdbColFloat:
      return db::TVariant(storage->GetDouble(value));
    case kTdbColDate:
      return dateTime(TdbDateToDayNumber(storage->GetDate(value)), 0);
    case kTdbColTime:
      return dateTime(0, storage->GetTime(value));
    case kTdbColDateTime:
      return db::TVariant::FromDate(TdbTimeStampToDateTime(storage->GetTimeStamp(value)));
    // The language's texts come in both widths.
    case kTdbColString:
    case kTdbColWideString: {
      std::u16string text;
      storage->GetWideString(value, text);
      return db::TVariant(std::move(text));
    }
    case kTdbColInt64:
      return db::TVariant(storage->GetInteger(value));
    default:
      return {};
  }
}

int16_t DatabasePasswordCallback(int16_t SessHdl, const char16_t* TableName, char16_t* Key) {
  int16_t result = 1;
  std::u16string key;
  {
    // Guards the list during the walk and is still held while OnPassword runs, so a slow handler
    // keeps other users of the list waiting.
    std::lock_guard lock(ConnectionList());
    for (TTdbDatabase* database : AllConnections()) {
      if (database->Handle() != SessHdl) continue;
      if (database->OnPassword) {
        bool retry = false;
        database->OnPassword(nullptr, TableName ? TableName : u"", key, retry);
        result = retry ? 0 : 1;
      }
      break;
    }
  }
  if (result == 0 && Key != nullptr) {
    const size_t n = std::min(key.size(), kKeyLen);
    std::copy_n(key.data(), n, Key);
    Key[n] = u'\0';
  }
  return result;
}

void DatabaseChangeCallback(int16_t SessHdl, int16_t TableHdl, int32_t RecNoA, int32_t RecNoB) {
  std::lock_guard lock(ConnectionList());
  for (TTdbDatabase* database : AllConnections()) {
    if (database->Handle() != SessHdl) continue;
    for (int32_t i = 0; i < database->DataSetCount(); ++i) {
      // Data sets of other classes fail the cast and are passed over; a matching handle ends the
      // search within this connection only.
      auto* dataSet = dynamic_cast<TTdbDataSet*>(database->DataSets(i));
      if (dataSet != nullptr && dataSet->Handle() == TableHdl) {
        dataSet->RecordsChanged(RecNoA, RecNoB);
        break;
      }
    }
  }
}

int16_t TableProgressCallback(int32_t Done, int32_t Total) {
  return Report(ThreadProgress, Done, Total);
}

// Table must have been a TTdbDataSet pointer, or null, when it was turned into void*; a pointer to
// one of its bases would not cast back correctly.
int16_t DataSetProgressCallback(int32_t Done, int32_t Total, void* Table) {
  return Report(static_cast<TTdbDataSet*>(Table), Done, Total);
}

void SetThreadProgressTable(TTdbDataSet* Table) {
  ThreadProgress = Table;
}

TTdbDataSet* ThreadProgressTable() {
  return ThreadProgress;
}

}  // namespace tdb::components
