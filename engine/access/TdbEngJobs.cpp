/*
 * Runs procedural-language code in a local session and drives the call-backs of the host's
 * printer. The session routines first turn the handle into an open local session; the two
 * evaluators then unpack the token buffer and put the current rows of the given cursors behind a
 * context. Failures raised while the interpreter runs do not leave these routines: they come back
 * as result codes, with engine errors stored as the session's last error. The print adapter
 * instead lets exceptions through, after it has closed the page and the job. It lends its
 * call-backs to the interpreter's printout for one job and then puts back those that were there.
 */
#include "engine/access/TdbEngJobs.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "engine/access/TdbEngTable.h"
#include "engine/core/TdbError.h"
#include "engine/core/TdbResultCodes.h"
#include "engine/core/TdbServices.h"
#include "engine/core/dwMemory.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "engine/query/catalog/TdbCursor.h"
#include "engine/query/catalog/TdbLocSess.h"
#include "engine/query/tpl/TplBase.h"
#include "engine/query/tpl/TplInterpreter.h"

namespace tdb {

namespace {

// The open local session of a handle; nullptr for any other.
TTdbLocalSession* OpenLocalSession(int16_t SessHdl) {
  // The kind is tested before the lookup, so a server handle never reaches GetLocalSessionOf.
  if (SessHdlKind(SessHdl) != THdlKind::Local) return nullptr;
  TTdbLocalSession* session = GetLocalSessionOf(SessHdl);
  return session != nullptr && session->IsOpen() ? session : nullptr;
}

// The p-code of a token buffer; false when the buffer is shorter than its
// length says.
bool TokenCode(std::span<const uint8_t> Tokens, std::span<const uint8_t>& Code) {
  // This test keeps size() - 4 below from wrapping round, as the size is unsigned. With 10 bytes,
  // a length of 6 or less is accepted and 7 refused; bytes after the code are ignored. A negative
  // length has to go before the cast, which would make it huge.
  if (Tokens.size() < 4) return false;
  const int32_t length = TdwMemory::ReadInt32(Tokens.data(), 0);
  if (length < 0 || size_t(length) > Tokens.size() - 4) return false;
  Code = Tokens.subspan(4, size_t(length));
  return true;
}

TTdbResult DebugStateResult(TTplDebugState State) {
  switch (State) {
    case tdsNone:
      return TTdbResult(0);
    case tdsBreaked:
      return TTdbResult(1);
    case tdsHalted:
      return TTdbResult(2);
    default:
      return kTdbrUnspecified;
  }
}

}  // namespace

TTdbResult TdbSessRunProcedure(int16_t SessHdl, int32_t ObjectId,
                               std::span<const int16_t> TableHdls,
                               std::u16string_view AccessibleUnits,
                               std::u16string_view ProcedureName, int16_t DebugMode) {
  TTdbLocalSession* session = OpenLocalSession(SessHdl);
  if (session == nullptr) return kTdbrInvalidSession;
  const TTdbWorkScope work = TdbWorkOf(*session);
  if (TableHdls.empty()) return kTdbrInvalidTable;
  // Only 1 and 2 select a mode of their own; 0, 3 or a negative number gives tdmNone.
  const TTplDebugMode mode = DebugMode == 1 ? tdmRun : DebugMode == 2 ? tdmTraceInto : tdmNone;
  TTdbServices& services = session->Services();
  TTplInterpreter& interpreter = session->Interpreter();
  try {
    TTplContext* context = session->Context();
    // The active object is set on the session's own context, not on a copy, so it stays set after
    // the call.
    context->SetActiveObject(context->GetObject(ObjectId));
    interpreter.StartProcedure(ProcedureName, context, AccessibleUnits, &session->TplProgram());
    interpreter.Run(mode);
  } catch (const ETdbEngine& E) {
    services.SetLastError(E);
    return kTdbrEngineError;
  } catch (const std::exception& E) {
    return TdbForeignException(services, E);
  }
  // A break or a halt is read from the interpreter's state here, since Run returns normally for
  // both.
  return DebugStateResult(interpreter.DebugState());
}

TTdbResult TdbSessEvaluateExpression(int16_t SessHdl, int32_t ObjectId,
                                     std::span<const int16_t> TableHdls, int16_t ResultType,
                                     std::span<const uint8_t> Tokens,
                                     std::span<uint8_t> ResultBuffer, int32_t ResultSize) {
  TTdbLocalSession* session = OpenLocalSession(SessHdl);
  if (session == nullptr) return kTdbrInvalidSession;
  const TTdbWorkScope work = TdbWorkOf(*session);
  std::span<const uint8_t> code;
  if (!TokenCode(Tokens, code)) return kTdbrBufferTooSmall;
  // Code compiled over tables reads their columns from the rows these
  // cursors stand on; without them it would read whatever the session's
  // context holds.
  TTdbAccessorSet accessors(&session->Catalog(), false);
  for (int16_t handle : TableHdls) {
    TTdbCursor* cursor = TdbGetCursor(handle);
    // A cursor of another session is refused like an unknown handle, before any code runs.
    if (cursor == nullptr || &cursor->Session() != session) return kTdbrInvalidTable;
    accessors.AddBorrowedAccessor(cursor->Accessor());
  }
  // Declared after accessors, which it points to, so that it is destroyed first. With no tables it
  // stays empty and the session's own context is used.
  std::optional<TTplContext> tableContext;
  if (!TableHdls.empty()) tableContext.emplace(session->Context()->TplLibrary(), &accessors);
  TTplContext* context = tableContext ? &*tableContext : session->Context();
  TTdbServices& services = session->Services();
  TTdbDataValue value;
  TTdbDataType::InitValue(value);
  // Stays null until the evaluation has returned, which tells the handlers below whether value
  // holds a result they must release.
  const TTdbDataType* type = nullptr;
  try {
    type = session->Interpreter().EvaluateScalarExpression(
        ObjectId, code, TTdbDataType::GetVuzezIVDataType(ResultType), value, context);
    const int32_t room = type->GetSize(value);
    // The smaller of the stated size and the real span counts: ResultSize 16 with a span of 8
    // leaves 8 bytes. A negative ResultSize refuses every result, even one of size 0.
    const int64_t size = std::min<int64_t>(ResultSize, int64_t(ResultBuffer.size()));
    if (room > size) {
      type->DoneValue(value);
      return kTdbrBufferTooSmall;
    }
    // Cleared first so that bytes Assign may leave alone do not keep the caller's old content.
    // slot then refers to the caller's buffer, and Assign writes the value straight into it.
    std::memset(ResultBuffer.data(), 0, size_t(room));
    TTdbDataValue slot;
    TTdbDataType::InitValue(slot);
    type->SetReference(slot, ResultBuffer.data());
    type->Assign(slot, value, type);
    type->DoneValue(value);
  } catch (const ETdbEngine& E) {
    if (type != nullptr) type->DoneValue(value);
    services.SetLastError(E);
    return kTdbrInvalidExpression;
  } catch (const std::exception& E) {
    if (type != nullptr) type->DoneValue(value);
    return TdbForeignException(services, E);
  }
  // The code comes from the type the evaluation answered, which need not be the ResultType asked
  // for.
  return TTdbResult(type->ColumnType());
}

TTdbResult TdbSessEvaluateSelection(int16_t SessHdl, int16_t, std::span<const int16_t> TableHdls,
                                    std::span<const uint8_t> Tokens) {
  TTdbLocalSession* session = OpenLocalSession(SessHdl);
  if (session == nullptr) return kTdbrInvalidSession;
  const TTdbWorkScope work = TdbWorkOf(*session);
  std::span<const uint8_t> code;
  if (!TokenCode(Tokens, code)) return kTdbrBufferTooSmall;
  // The condition reads the rows the cursors stand on.
  TTdbAccessorSet accessors(&session->Catalog(), false);
  for (int16_t handle : TableHdls) {
    TTdbCursor* cursor = TdbGetCursor(handle);
    if (cursor == nullptr || &cursor->Session() != session) return kTdbrInvalidTable;
    accessors.AddBorrowedAccessor(cursor->Accessor());
  }
  // Tested only after the handles, so a bad handle gives kTdbrInvalidTable even when the condition
  // is empty.
  if (code.empty()) return kTdbrOk;
  TTdbServices& services = session->Services();
  TTplContext context(session->Context()->TplLibrary(), &accessors);
  try {
    // True becomes 0 and false 1, the reverse of the usual C++ reading.
    return TTdbResult(session->Interpreter().EvaluateBooleanExpression(0, code, &context) ? 0 : 1);
  } catch (const ETdbEngine& E) {
    services.SetLastError(E);
    return kTdbrEngineError;
  } catch (const std::exception& E) {
    return TdbForeignException(services, E);
  }
}

void TdbSessLoadProgram(int16_t, std::u16string_view) {}

void TdbSessLoadModule(int16_t, std::u16string_view) {}

void TdbSessSetContextClass(int16_t, int16_t) {}

// ---- Print adapter.

void TPrintAdapter::SetPrintCtlProcs(TIntFunc BeginPrinting, TIntFunc BeginPage,
                                     TIntFuncInt EndPage, TProc EndPrinting) {
  // Replaces all four together; an empty function removes the one installed before.
  FBeginPrintingProc = std::move(BeginPrinting);
  FBeginPageProc = std::move(BeginPage);
  FEndPageProc = std::move(EndPage);
  FEndPrintingProc = std::move(EndPrinting);
}

void TPrintAdapter::SetPrintProcs(TProcVarIntVarInt GetResolution, TProcVarIntVarInt GetPageSize,
                                  TProcIntIntStr PrintXY, TProcVarIntVarInt GetCharSize,
                                  TProcStrIntVarIntVarInt GetTextSize, TIntFuncIntInt MoveTo,
                                  TIntFuncIntInt LineTo, TIntFuncPtrLngBlbFmt4Int DrawPicture) {
  FGetResolutionProc = std::move(GetResolution);
  FGetPageSizeProc = std::move(GetPageSize);
  FPrintXYProc = std::move(PrintXY);
  FGetCharSizeProc = std::move(GetCharSize);
  FGetTextSizeProc = std::move(GetTextSize);
  FMoveToProc = std::move(MoveTo);
  FLineToProc = std::move(LineTo);
  FDrawPictureProc = std::move(DrawPicture);
}

void TPrintAdapter::PrintJob(TTplInterpreter& Interpreter, std::u16string_view JobName,
                             TTPlProgram& Program, TTplContext* Context) {
  TTplPrintout& printout = Interpreter.Printout();
  auto endPage = [&] {
    // The call-back takes 16 bits, so the number is limited before the cast: page 40000 is
    // reported as 32767 instead of turning negative.
    if (FEndPageProc)
      FEndPageProc(static_cast<int16_t>(std::clamp(printout.CurrentPageNo(), 0, 32767)));
  };
  // The interpreter's own host comes back when the job ends.
  struct TSavedHost {
    // P must stay the first member, because the initialisers after it copy from it in declaration
    // order. The object must also exist before SetPrintingCallbacks replaces the originals.
    TTplPrintout& P;
    TTplSetFont SetFont = P.OnSetFont;
    TTplGetSheetSizeProc GetSheetSize = P.OnGetSheetSize;
    TTplNewPageProc NewPage = P.OnNewPage;
    TTplMeasureStringProc Measure = P.OnMeasureString;
    TTplPrintStringProc Print = P.OnPrintString;
    ~TSavedHost() {
      P.OnSetFont = std::move(SetFont);
      P.OnGetSheetSize = std::move(GetSheetSize);
      P.OnNewPage = std::move(NewPage);
      P.OnMeasureString = std::move(Measure);
      P.OnPrintString = std::move(Print);
    }
  } saved{printout};
  // The functions handed over capture this adapter and read its members at each call. The null
  // first argument is the font call-back.
  Interpreter.SetPrintingCallbacks(
      nullptr,
      [this](int32_t& W, int32_t& H) {
        W = H = 0;
        if (FGetPageSizeProc) FGetPageSizeProc(W, H);
      },
      [this, endPage] {
        endPage();
        if (FBeginPageProc) FBeginPageProc();
      },
      [this](std::u16string_view Str, int32_t Start, int32_t Count, int32_t& W, int32_t& H) {
        W = H = 0;
        if (!FGetTextSizeProc) return;
        // Start counts from 1: Start 3 and Count 2 of "abcdef" measure "cd". The copy supplies the
        // terminating zero that a view does not promise.
        const std::u16string piece(Str.substr(size_t(Start - 1), size_t(Count)));
        FGetTextSizeProc(piece.c_str(), Count, W, H);
      },
      [this](int32_t X, int32_t Y, std::u16string_view Str) {
        if (FPrintXYProc) FPrintXYProc(X, Y, std::u16string(Str).c_str());
      });
  if (FBeginPrintingProc) FBeginPrintingProc();
  // The first page is opened here because the new-page call-back closes a page before it opens
  // one. Two pages thus give BeginPage, EndPage, BeginPage, EndPage.
  if (FBeginPageProc) FBeginPageProc();
  auto finish = [&] {
    endPage();
    if (FEndPrintingProc) FEndPrintingProc();
  };
  try {
    Interpreter.PrintJob(JobName, &Program, Context);
  } catch (...) {
    // Runs before the exception travels on, so the host's page and job are closed while the
    // adapter's call-backs are still in place; saved restores the old ones during unwinding.
    finish();
    throw;
  }
  finish();
}

TPrintAdapter& TdbPrintAdapter() {
  // Built at the first call and shared by all callers, so call-backs stay installed from one job
  // to the next.
  static TPrintAdapter adapter;
  return adapter;
}

}  // namespace tdb
