// The procedural language's interpreter: a stack machine that runs the
// p-code of a compiled program (see TplBase.h for the buffer layout and
// TplCompiler.h for the instruction set).
//
// Errors. An engine error (ETdbEngine) raised by an instruction goes to the
// innermost try block: the value stack, the call stack and the open row
// loops are unwound to the heights the block was entered at, and execution
// continues at its except part. A try block without an except part, or an
// error outside any try block, ends the run and reaches the caller. Other
// exceptions ("Program is defect", the end of the program reached inside an
// operand) always end the run.
//
// Row loops walk the rows of their tables (the cross product of several)
// through accessors of their own. The loop's condition, whose code follows
// the loop instruction, runs in place for every row, so it may use all the
// language offers (and, or, not, variables, calls). Inside loops a column
// is read where the innermost loop that walks its relation stands, outside
// them through the context's accessors.
//
// Var parameters: a reference instruction pushes a copy of its variable
// (array element, or parameter of a calling frame) linked to it; when a
// procedure returns, each var parameter whose item is still linked, that is
// still holds that variable's value or what the procedure assigned to it,
// is written back. An argument that is an expression is not linked.
//
// Threads: an interpreter serves one session and one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/TdbData.h"
#include "engine/query/tpl/TplBase.h"
#include "engine/query/tpl/TplPrintout.h"

namespace tdb {

enum TTplDebugMode : uint8_t { tdmNone, tdmRun, tdmTraceInto, tdmStepOver };
enum TTplDebugState : uint8_t { tdsNone, tdsRunning, tdsBreaked, tdsHalted };

class TTdbAccessor;
class TTdbAccessorSet;
class TTdbQueryExecutionPlan;
class TTdbFulltextResult;

class TTplMachine {
 public:
  struct TFrame {
    TTplProcedure* TplProcedure = nullptr;  // nullptr for a band frame
    TTplBand* Area = nullptr;
    int32_t BasePointer = 0;  // value-stack height at entry; arguments below
    int32_t ReturnAddress = 0;
  };
  struct TTryRecord {
    int32_t CallLevel = 0;  // frames open when the block was entered
    int32_t ExceptAddress = 0;
    int32_t ContinueAddress = 0;
    int32_t ValueHeight = 0;
    int32_t LoopHeight = 0;
    int32_t BodyAddress = 0;  // the first instruction of the guarded block
  };

  // Where the copy a reference instruction pushed came from: a variable, a
  // stack item (a parameter of a calling frame), or an array element.
  struct TOrigin {
    TTplVariable* Variable = nullptr;
    int32_t StackPosition = -1;
    TTplArrayObject* Array = nullptr;
    int32_t Element = 0;
  };

  // An open row loop: accessors of its own over the loop's relations, and
  // the plan that walks their rows.
  struct TLoop {
    TLoop();
    ~TLoop();
    TLoop(const TLoop&) = delete;
    TLoop& operator=(const TLoop&) = delete;
    std::unique_ptr<TTdbAccessorSet> Accessors;
    std::unique_ptr<TTdbQueryExecutionPlan> Plan;  // refers to Accessors
    int32_t ConditionAddress = 0;                  // 0: every row is taken
    int32_t NextRowAddress = 0;
    bool Testing = false;  // the condition runs for the row found last
    // Virtual relations standing for a relation named again in the loop,
    // closed in Catalog when the loop ends.
    TTdbCatalog* Catalog = nullptr;
    std::vector<TTdbRltnIdx> Aliases;
    // The rows an index found for the condition, per relation so walked.
    std::vector<std::unique_ptr<TTdbFulltextResult>> Candidates;
  };

  static constexpr int32_t kMaxFrames = 10010;
  static constexpr int32_t kMaxTryRecords = 10010;
  static constexpr int32_t kMaxLoops = 110;

  TTplMachine();
  ~TTplMachine();
  TTplMachine(const TTplMachine&) = delete;
  TTplMachine& operator=(const TTplMachine&) = delete;

  // Empties the call, try, loop and value stacks; address 0.
  void Reset();
  void CallUserProcedure(TTplProcedure* TplProcedure);
  void CallJobBand(TTplBand* Band, int32_t Address);
  void Return();
  TTplProcedure* GetActiveProcedure() const;
  int32_t CallStackTop() const { return static_cast<int32_t>(FCallStack.size()); }
  int32_t TryStackTop() const { return static_cast<int32_t>(FTryStack.size()); }
  int32_t LoopStackTop() const { return static_cast<int32_t>(FLoops.size()); }
  // "Stack overflow: Too many open loops" beyond kMaxLoops.
  void EnterLoop(std::unique_ptr<TLoop> Loop);
  // The innermost loop; nullptr when none is open.
  TLoop* GetActiveLoop() const { return FLoops.empty() ? nullptr : FLoops.back().get(); }
  TLoop* GetLoop(int32_t Index) const { return FLoops[size_t(Index)].get(); }
  void LeaveLoop();
  // Frees every open loop, and with it the loops' accessors.
  void CloseLoops() { FLoops.clear(); }
  const TFrame& TopFrame() const;
  // The stack position (from 0) of parameter Index of the top frame;
  // ETdbEngine 9999 when the frame has no such parameter.
  int32_t ParameterPosition(int32_t Index) const;
  // The guarded block starts at the current address.
  void EnterTryBlock(int32_t ExceptAddress, int32_t ContinueAddress);
  void LeaveTryBlock();
  // Pops the innermost try record and cuts every stack back to it.
  TTryRecord UnwindToTryBlock();
  void StepBack() { FCurrentAddress -= 2; }
  // Links the top item to Origin, so that a var parameter can be written
  // back when its procedure returns.
  void LinkTop(const TOrigin& Origin);
  // The origin of the item at stack position Position (from 0); nullptr
  // when the item is not linked.
  const TOrigin* OriginAt(int32_t Position);

  TTplValueStack& ValueStack() { return FValueStack; }
  int32_t CurrentAddress() const { return FCurrentAddress; }
  void SetCurrentAddress(int32_t Value) { FCurrentAddress = Value; }
  int32_t& Address() { return FCurrentAddress; }

 private:
  std::vector<TFrame> FCallStack;
  std::vector<TTryRecord> FTryStack;
  std::vector<std::unique_ptr<TLoop>> FLoops;
  TTplValueStack FValueStack;
  // By stack position; valid for linked items only.
  std::vector<TOrigin> FOrigins;
  int32_t FCurrentAddress = 0;
};

// Whether the comparison PCode (tpcEqual .. tpcNotEqual) holds for V1 of T1
// against V2 of T2, as the interpreter compares its two top values: two
// integers by their numbers, texts with CaseInsensitive or Jokers as
// TTplInterpreter::SetTextComparison says, everything else by
// TTdbDataType::Compare. A null operand makes "<=" and "<>" hold and the
// others fail. Raises what TTdbDataType::Compare raises for types that do
// not compare.
bool TplComparisonHolds(uint16_t PCode, const TTdbDataType* T1, const TTdbDataValue& V1,
                        const TTdbDataType* T2, const TTdbDataValue& V2, bool CaseInsensitive,
                        bool Jokers);
// The same for a comparison's result already known.
bool TplComparisonHolds(uint16_t PCode, TTdbCompareResult Result);

class TTplInterpreter {
 public:
  TTplInterpreter();
  ~TTplInterpreter();
  TTplInterpreter(const TTplInterpreter&) = delete;
  TTplInterpreter& operator=(const TTplInterpreter&) = delete;

  // Machine reset, no program, no context.
  void Reset();
  // AccessibleUnits: comma-separated module names searched in order.
  // Raises "Unit \"%s\" not found.", "Procedure \"%s\" not found.", and
  // refuses a procedure with parameters, which nothing could supply.
  void StartProcedure(std::u16string_view ProcedureName, TTplContext* Context,
                      std::u16string_view AccessibleUnits, TTPlProgram* TplProgram);
  // Runs until the program ends or breaks at a line marker.
  void Run(TTplDebugMode DebugMode);

  // ResultType nullptr: the result takes the value's own type. Answers the
  // result's type. Exactly one value must remain (161 otherwise).
  const TTdbDataType* EvaluateScalarExpression(int32_t ObjectId,
                                               std::span<const uint8_t> TokenStream,
                                               const TTdbDataType* ResultType,
                                               TTdbDataValue& ResultValue, TTplContext* Context);
  bool EvaluateBooleanExpression(int32_t ObjectId, std::span<const uint8_t> TokenStream,
                                 TTplContext* Context);
  // The value stack must be empty afterwards (161 otherwise).
  void EvaluateStatements(int32_t ObjectId, std::span<const uint8_t> TokenStream,
                          TTplContext* Context);

  void GetCurrentSourceLocation(uint16_t& UnitId, int32_t& LineNo) const {
    UnitId = FCurrentUnitId;
    LineNo = FCurrentLineNo;
  }
  TTplDebugState DebugState() const { return FDebugState; }
  TTplMachine& Machine() { return *FMachine; }

  // Instructions one run or evaluation may execute; 0 (the default) is no
  // limit. A run that exceeds it raises a plain Exception.
  void SetStepLimit(int64_t Value) { FStepLimit = Value; }
  // How texts compare: CaseInsensitive ignores case even where a column's
  // collation heeds it; with Jokers an equality whose right text ends in
  // "*" holds for every text that begins with the rest. Both off by
  // default; a condition prepared for a search sets them.
  void SetTextComparison(bool CaseInsensitive, bool Jokers) {
    FCaseInsensitive = CaseInsensitive;
    FJokers = Jokers;
  }

  // ---- Report jobs (TplPrintJob.cpp).

  // Prints the job JobName of TplProgram through the print-out: its header
  // code, the page footer measured, then the prologue band, with footer,
  // new page and page header whenever a page is full, and the last footer.
  // Context serves the job's library calls and columns; nullptr: one over
  // the system library alone. Raises "Job not found" and "Not a job"; the
  // document is ended also when a band raises.
  void PrintJob(std::u16string_view JobName, TTPlProgram* TplProgram,
                TTplContext* Context = nullptr);
  void SetPrintingCallbacks(TTplSetFont SetFontProc, TTplGetSheetSizeProc GetSheetSizeProc,
                            TTplNewPageProc NewPageProc, TTplMeasureStringProc MeasureStringProc,
                            TTplPrintStringProc PrintStringProc);
  TTplPrintout& Printout() { return *FPrintout; }

 private:
  enum class TEvalMode { Statements, Scalar, Boolean };
  void Evaluate(TEvalMode Mode, std::span<const uint8_t> TokenStream,
                const TTdbDataType* ResultType, TTdbDataValue* ResultValue,
                const TTdbDataType** OutType, bool* BoolResult, TTplContext* Context);
  void Dispatch();
  void Execute(uint16_t PCode);
  void PushCopy(const TTdbDataValue& Value, const TTdbDataType* DataType);
  // tpcLiteral, with its operands at the current address.
  void PushLiteral();
  // A copy of Value, or of the element the Subscripts top items select.
  // A reference instruction links the copy to where it came from
  // (Origin; the element when subscripted).
  void PushValue(const TTdbDataValue& Value, const TTdbDataType* DataType, uint16_t Subscripts,
                 bool Reference, TTplMachine::TOrigin Origin);
  void PushVariable(TTplVariable* Variable, uint16_t Subscripts, bool Reference);
  void PushStackItem(int32_t Position, uint16_t Subscripts, bool Reference);
  // Writes the var parameters of the returning frame back to the
  // variables their arguments were read from.
  void WriteBackParameters(const TTplMachine::TFrame& Frame);
  void Assign();
  void Binary(TTdbDataBinaryOperator Op);
  // TTdbDataType::GetResultDataType, remembered per operator and operand
  // types: the answer depends on nothing else, and finding it takes the
  // shared type list's lock on every row a filter tests.
  const TTdbDataType* ResultTypeOf(TTdbDataBinaryOperator Op, const TTdbDataType* T1,
                                   const TTdbDataType* T2);
  void Compare(uint16_t PCode);
  void Choice(uint16_t Count);
  void CallLibrary();
  void PushColumn();
  TTdbAccessor* AccessorOf(uint16_t RltnIdx) const;
  void EnterRowLoop();
  void NextRow();
  // tpcSqlText: runs the statement with the procedure's locals and
  // parameters as named parameters.
  void ExecuteSqlText(const std::u16string& Text);
  // tpcSelect: the one-value query; the address moves past its condition.
  void ExecuteSelect();
  // Reads the p-code at At and moves At past its operands; false for an
  // invalid p-code or operands cut off by the end of the program.
  bool SkipInstruction(int32_t& At, uint16_t& PCode) const;
  bool JumpCondition();
  // The address after the tpcEndTry that closes the block starting at
  // BodyAddress; 0 when the code does not show one.
  int32_t EndOfTryBlock(int32_t BodyAddress) const;
  // An error held while the finally part of a try block without an except
  // part runs; raised again when the run reaches Address.
  struct TPendingError {
    std::exception_ptr Error;
    int32_t Address = 0;
    int32_t CallLevel = 0;
    int32_t TryLevel = 0;  // try records open outside the block
  };
  void Jump(int32_t Offset);
  // tpcFont, tpcSetFont, tpcOutput, tpcLineBreak on the print-out.
  void ExecutePrint(uint16_t PCode);
  // Runs a band (or the job's header code) until it returns.
  void RunBand(TTplBand* Band, int32_t Address);

  TTplContext* FContext = nullptr;
  std::unique_ptr<TTplMachine> FMachine;
  std::unique_ptr<TTplMachine> FSpareMachine;
  // The buffer of the last evaluation outside a program, kept like the
  // machine so that a filter does not allocate one for every row.
  std::unique_ptr<TTPlProgram> FSpareProgram;
  // The literals of fixed-size types in the code that program held when it
  // was loaded last, as pushed: a filter pushes the same literals on every
  // row, and decoding one costs more than copying it. Code a nested
  // evaluation appends past that size is not remembered.
  struct TLiteral {
    int32_t Address = 0;  // of the operands
    int32_t Next = 0;     // the address after them
    const TTdbDataType* Type = nullptr;
    TTdbDataValue Value;
  };
  static constexpr size_t kMaxLiterals = 16;
  std::vector<TLiteral> FLiterals;
  const TTPlProgram* FLiteralProgram = nullptr;
  int32_t FLiteralEnd = 0;
  struct TResultTypeMemo {
    TTdbDataBinaryOperator Op{};
    const TTdbDataType* T1 = nullptr;  // nullptr: the entry is empty
    const TTdbDataType* T2 = nullptr;
    const TTdbDataType* Result = nullptr;
  };
  std::array<TResultTypeMemo, 8> FResultTypes{};
  TTPlProgram* FProgram = nullptr;
  TTplDebugMode FDebugMode = tdmRun;
  int32_t FStepOverStackLevel = 0;
  TTplDebugState FDebugState = tdsNone;
  uint16_t FCurrentUnitId = 0;
  int32_t FCurrentLineNo = 0;
  std::vector<TPendingError> FPending;
  int64_t FStepLimit = 0;
  int64_t FSteps = 0;
  bool FCaseInsensitive = false;
  bool FJokers = false;
  std::unique_ptr<TTplPrintout> FPrintout;
};

}  // namespace tdb
