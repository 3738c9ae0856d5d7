// The routines through which the components run code of the procedural
// language in a local session: a procedure of the session's program, a
// compiled expression, a compiled condition for a table's current row, and
// three entry points without effect. And the print adapter: the place
// where a host installs the call-backs through which report jobs print.
//
// Every routine serves local sessions only: a handle that names no open
// local session (a server session included) gives -105. Code reaches a
// session's program through TTdbLocalSession::CompileProgram; loading a
// program through the interface does nothing.
//
// Token buffers hold an int32 length and that many bytes of p-code, as
// TdbSessTokenize and TdbSessTokenizeSelection (TdbEngSess.h) write them.
// A buffer shorter than its length says is refused with -103.
//
// Threads: a session is used by one thread at a time. The print adapter is
// one per process; its call-backs are installed before a job prints and
// two jobs must not print at the same time.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "engine/access/TdbEng.h"
#include "engine/access/TdbEngRecords.h"

namespace tdb {

class TTplContext;
class TTplInterpreter;
class TTPlProgram;

// Runs ProcedureName, looked up in the comma-separated module names
// AccessibleUnits, of the session's program, with the session's context
// whose active object becomes ObjectId's (none outside its objects).
// DebugMode 1 runs, 2 breaks at the next statement, any other value runs.
// The answer is the interpreter's state afterwards: 0 ended, 1 stopped at a
// break (a further call goes on), 2 halted, -203 still running. -101 for
// an empty TableHdls (nothing runs), -100 for an engine error (the last
// error), -102 for any other failure (engine error 123 with its message).
TTdbResult TdbSessRunProcedure(int16_t SessHdl, int32_t ObjectId,
                               std::span<const int16_t> TableHdls,
                               std::u16string_view AccessibleUnits,
                               std::u16string_view ProcedureName, int16_t DebugMode);
// Evaluates the scalar expression of Tokens in the session's context and
// writes its value, converted to the procedural type of column type
// ResultType (its own type for an unknown code), into ResultBuffer in that
// type's storage form (TdbFieldCodec.h). Answers the column type code of
// the value written; -103 when it needs more than ResultSize bytes (nothing
// written); -7 for an engine error (the last error). The columns of the
// tables the code was compiled over are read from the current rows of the
// cursors TableHdls (-101 for a handle that is no table of the session).
TTdbResult TdbSessEvaluateExpression(int16_t SessHdl, int32_t ObjectId,
                                     std::span<const int16_t> TableHdls, int16_t ResultType,
                                     std::span<const uint8_t> Tokens,
                                     std::span<uint8_t> ResultBuffer, int32_t ResultSize);
// Whether the current rows of the tables TableHdls satisfy the condition
// of Tokens: 0 when they do (an empty condition is satisfied), 1 when they
// do not; -101 for a handle that is no table of the session, -100 for an
// engine error (the last error).
TTdbResult TdbSessEvaluateSelection(int16_t SessHdl, int16_t ContextClassId,
                                    std::span<const int16_t> TableHdls,
                                    std::span<const uint8_t> Tokens);

// Without effect.
void TdbSessLoadProgram(int16_t SessHdl, std::u16string_view ProgramName);
void TdbSessLoadModule(int16_t SessHdl, std::u16string_view ModuleName);
void TdbSessSetContextClass(int16_t SessHdl, int16_t ContextClassId);

// The host's printer. Every call-back is unset until a host installs it;
// an unset one does nothing (and measures 0 by 0).
class TPrintAdapter {
 public:
  using TIntFunc = std::function<int16_t()>;
  using TIntFuncInt = std::function<int16_t(int16_t)>;
  using TProc = std::function<void()>;
  using TProcVarIntVarInt = std::function<void(int32_t&, int32_t&)>;
  // x, y, zero-terminated text.
  using TProcIntIntStr = std::function<void(int32_t, int32_t, const char16_t*)>;
  // Text, character count, width, height.
  using TProcStrIntVarIntVarInt = std::function<void(const char16_t*, int32_t, int32_t&, int32_t&)>;
  using TIntFuncIntInt = std::function<int16_t(int16_t, int16_t)>;
  // Picture bytes, their length, their format, then a rectangle.
  using TIntFuncPtrLngBlbFmt4Int = std::function<int16_t(const void*, int32_t, api::TTdbBlobFormat,
                                                         int16_t, int16_t, int16_t, int16_t)>;

  TPrintAdapter() = default;
  TPrintAdapter(const TPrintAdapter&) = delete;
  TPrintAdapter& operator=(const TPrintAdapter&) = delete;

  void SetPrintCtlProcs(TIntFunc BeginPrinting, TIntFunc BeginPage, TIntFuncInt EndPage,
                        TProc EndPrinting);
  void SetPrintProcs(TProcVarIntVarInt GetResolution, TProcVarIntVarInt GetPageSize,
                     TProcIntIntStr PrintXY, TProcVarIntVarInt GetCharSize,
                     TProcStrIntVarIntVarInt GetTextSize, TIntFuncIntInt MoveTo,
                     TIntFuncIntInt LineTo, TIntFuncPtrLngBlbFmt4Int DrawPicture);

  // Prints the job JobName of Program through Interpreter onto the
  // installed printer: BeginPrinting and BeginPage; the page size as the
  // sheet, the text size for measuring, PrintXY for drawing, EndPage with
  // the page's number and BeginPage between pages; EndPage of the last page
  // and EndPrinting, also when the job raises. Fonts of the job reach no
  // call-back. The answers of the call-backs are not examined. Raises what
  // PrintJob raises (TplInterpreter.h).
  void PrintJob(TTplInterpreter& Interpreter, std::u16string_view JobName, TTPlProgram& Program,
                TTplContext* Context);

  TIntFunc FBeginPrintingProc;
  TIntFunc FBeginPageProc;
  TIntFuncInt FEndPageProc;
  TProc FEndPrintingProc;
  TProcVarIntVarInt FGetResolutionProc;
  TProcVarIntVarInt FGetPageSizeProc;
  TProcIntIntStr FPrintXYProc;
  TProcVarIntVarInt FGetCharSizeProc;
  TProcStrIntVarIntVarInt FGetTextSizeProc;
  TIntFuncIntInt FMoveToProc;
  TIntFuncIntInt FLineToProc;
  TIntFuncPtrLngBlbFmt4Int FDrawPictureProc;
};

// The process's print adapter.
TPrintAdapter& TdbPrintAdapter();

}  // namespace tdb
