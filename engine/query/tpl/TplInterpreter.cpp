/*
 * Runs compiled p-code on a stack machine. The machine keeps the values, call frames, try records,
 * open row loops and the current address; the interpreter decodes instructions and acts on that
 * state. A procedure is prepared by StartProcedure and carried on by Run until it ends or breaks
 * at a line, while Evaluate runs a separate piece of code on a machine of its own. Both pass
 * through Dispatch, which executes one instruction at a time and turns engine errors into jumps to
 * except or finally code. Row loops and one-value queries run their conditions in place, against
 * accessors of their own.
 */
#include "engine/query/tpl/TplInterpreter.h"

#include <algorithm>
#include <utility>

#include "engine/core/TdbData.h"
#include "engine/core/TdbError.h"
#include "engine/core/TdbErrorCodes.h"
#include "engine/core/TdbServices.h"
#include "engine/core/dwExceptions.h"
#include "engine/core/dwStrUtils.h"
#include "engine/core/dwTextUtils.h"
#include "engine/query/catalog/TdbAccessor.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "engine/query/sql/TdbSqlPlan.h"
#include "engine/query/sql/TdbSqlStatement.h"
#include "engine/query/sql/TdbSqlStatements.h"
#include "engine/query/tpl/TplCompiler.h"
#include "engine/query/tpl/TplDatabase.h"
#include "engine/tables/TdbRelation.h"

namespace tdb {

namespace {

// Raised when code or stack do not have the shape an instruction needs. It is a plain Exception,
// not an ETdbEngine, so the handler in Dispatch does not catch it and a program's try block cannot
// swallow it.
[[noreturn]] void Defect() {
  throw Exception(u"Program is defect");
}

const TTdbIntegerType* RunBooleanType() {
  // Every comparison answers in it: found once.
  static const TTdbIntegerType* const type = TplRunType(kTdbColBoolean)->AsIntegerType();
  return type;
}

}  // namespace

// ---- Machine.

TTplMachine::TLoop::TLoop() = default;

TTplMachine::TLoop::~TLoop() {
  // The plan walks the accessors, which read the relations: in this order.
  Plan.reset();
  Accessors.reset();
  // Virtual relations opened for repeated names go last, when no accessor reads them any more.
  // Catalog is not owned and must outlive the loop.
  for (const TTdbRltnIdx alias : Aliases)
    Catalog->TryCloseRelation(alias, false, true);
}

TTplMachine::TTplMachine() = default;

TTplMachine::~TTplMachine() = default;

// Makes the machine fit for a new run. FOrigins is left alone: OriginAt uses an entry just when
// the stack item at its position is marked as linked.
void TTplMachine::Reset() {
  FCallStack.clear();
  // The space survives clear, so later runs on the same machine do not pay for it again.
  if (FCallStack.capacity() < 1000) FCallStack.reserve(1000);
  // An aborted run may have left records and loops behind; they refer to
  // its stacks.
  FTryStack.clear();
  FLoops.clear();
  FValueStack.Reset();
  FCurrentAddress = 0;
}

// The arguments are already on the stack, so they end right below the recorded base. The current
// address has passed the call instruction and its operands, which makes it the return address.
void TTplMachine::CallUserProcedure(TTplProcedure* TplProcedure) {
  if (CallStackTop() >= kMaxFrames) throw Exception(u"Stack overflow");
  FCallStack.push_back({TplProcedure, nullptr, FValueStack.Height(), FCurrentAddress});
  FCurrentAddress = TplProcedure->Address();
}

// A band frame has no procedure. It therefore has no parameters, and GetActiveProcedure returns
// null while it is on top.
void TTplMachine::CallJobBand(TTplBand* Band, int32_t Address) {
  if (CallStackTop() >= kMaxFrames) throw Exception(u"Stack overflow");
  FCallStack.push_back({nullptr, Band, FValueStack.Height(), FCurrentAddress});
  FCurrentAddress = Address;
}

const TTplMachine::TFrame& TTplMachine::TopFrame() const {
  if (FCallStack.empty()) Defect();
  return FCallStack.back();
}

void TTplMachine::Return() {
  // A copy, because pop_back destroys the frame that the returned reference points to.
  const TFrame f = TopFrame();
  FCallStack.pop_back();
  FCurrentAddress = f.ReturnAddress;
}

TTplProcedure* TTplMachine::GetActiveProcedure() const {
  return FCallStack.empty() ? nullptr : FCallStack.back().TplProcedure;
}

// Turns a parameter number into a position counted from the bottom of the stack. With a base of 5
// and two parameters, number 0 lies at 3 and number 1 at 4. The range check also covers a frame
// whose items have been popped.
int32_t TTplMachine::ParameterPosition(int32_t Index) const {
  const TFrame& f = TopFrame();
  const int32_t count = f.TplProcedure ? f.TplProcedure->ParameterCount() : 0;
  const int32_t at = f.BasePointer - count + Index;
  if (Index < 0 || Index >= count || at < 0 || at >= FValueStack.Height())
    TdbRaise(kTdbeNonCritical, u"No parameter " + dwIntToStr(Index));
  return at;
}

// Records the height of each stack, so that an error can bring them back to this state. The
// current address is the start of the block's body, from which EndOfTryBlock later searches for
// its end.
void TTplMachine::EnterTryBlock(int32_t ExceptAddress, int32_t ContinueAddress) {
  if (TryStackTop() >= kMaxTryRecords) throw Exception(u"Stack overflow");
  FTryStack.push_back({CallStackTop(), ExceptAddress, ContinueAddress, FValueStack.Height(),
                       LoopStackTop(), FCurrentAddress});
}

void TTplMachine::LeaveTryBlock() {
  if (!FTryStack.empty()) FTryStack.pop_back();
}

void TTplMachine::EnterLoop(std::unique_ptr<TLoop> Loop) {
  if (LoopStackTop() >= kMaxLoops) throw Exception(u"Stack overflow: Too many open loops");
  FLoops.push_back(std::move(Loop));
}

void TTplMachine::LeaveLoop() {
  if (!FLoops.empty()) FLoops.pop_back();
}

// Remembers where the top value came from, so that a changed parameter can be written back there.
// FOrigins runs parallel to the value stack by position and grows when needed.
void TTplMachine::LinkTop(const TOrigin& Origin) {
  const int32_t at = FValueStack.Height() - 1;
  if (at < 0) return;
  if (FOrigins.size() <= size_t(at)) FOrigins.resize(size_t(at) + 1);
  FOrigins[size_t(at)] = Origin;
  FValueStack.Link(-1);
}

// Position counts from the bottom, while the stack wants a distance from the top: position 3 at
// height 5 becomes -2. The link test rejects an entry left by an earlier item at the same
// position.
const TTplMachine::TOrigin* TTplMachine::OriginAt(int32_t Position) {
  const int32_t delta = Position - FValueStack.Height();
  if (Position < 0 || delta >= 0 || size_t(Position) >= FOrigins.size() ||
      !FValueStack.IsLinked(delta))
    return nullptr;
  return &FOrigins[size_t(Position)];
}

// Needs at least one record, which Dispatch checks. The record is removed before the handler runs,
// so an error raised inside the handler goes to the next outer block. Dropping loops here also
// closes their relations.
TTplMachine::TTryRecord TTplMachine::UnwindToTryBlock() {
  const TTryRecord r = FTryStack.back();
  FTryStack.pop_back();
  if (FValueStack.Height() > r.ValueHeight) FValueStack.Pop(FValueStack.Height() - r.ValueHeight);
  if (CallStackTop() > r.CallLevel) FCallStack.resize(size_t(r.CallLevel));
  if (LoopStackTop() > r.LoopHeight) FLoops.resize(size_t(r.LoopHeight));
  return r;
}

// ---- Interpreter.

TTplInterpreter::TTplInterpreter()
    : FMachine(std::make_unique<TTplMachine>()), FPrintout(std::make_unique<TTplPrintout>()) {}

TTplInterpreter::~TTplInterpreter() = default;

void TTplInterpreter::Reset() {
  FMachine->Reset();
  FPending.clear();
  FDebugState = tdsNone;
  FProgram = nullptr;
  FContext = nullptr;
}

// Searches the listed units in order and takes the first one with a procedure of that name; names
// after it are not looked at. The program is stored only once the checks and initialisation have
// passed, so after a failure Run finds none and does nothing.
void TTplInterpreter::StartProcedure(std::u16string_view ProcedureName, TTplContext* Context,
                                     std::u16string_view AccessibleUnits, TTPlProgram* TplProgram) {
  FMachine->Reset();
  FPending.clear();
  FContext = nullptr;
  FProgram = nullptr;
  FDebugState = tdsNone;
  TTplProcedure* found = nullptr;
  std::u16string name;
  int32_t pos = 1;
  while (found == nullptr && dwNextNestedToken(AccessibleUnits, u',', u"([{'\"", name, pos) > 0) {
    TdbTrimLeftChar(name, u' ');
    TdbTrimRightChar(name, u' ');
    const int32_t unit = TplProgram->FindUnit(name);
    TTplModule* module = unit >= 0 ? TplProgram->GetModule(unit) : nullptr;
    if (module == nullptr) throw Exception(u"Unit \"" + name + u"\" not found.");
    const int32_t p = module->FindProcedure(ProcedureName);
    if (p >= 0) found = module->GetProcedure(p);
  }
  if (found == nullptr)
    throw Exception(u"Procedure \"" + std::u16string(ProcedureName) + u"\" not found.");
  if (found->ParameterCount() > 0)
    throw Exception(u"Procedure \"" + std::u16string(ProcedureName) +
                    u"\" has parameters and cannot be started.");
  // Module variables never assigned, and the locals of procedures that are
  // only called, start at their defaults as the started procedure's do;
  // every array variable gets its array.
  for (int32_t u = 0; u < TplProgram->UnitCount(); ++u) {
    TTplModule* module = TplProgram->GetModule(u);
    if (module == nullptr) continue;
    module->InitGlobalVariables();
    for (int32_t i = 0; i < module->ProcedureCount(); ++i)
      module->GetProcedure(i)->PrepareLocalVariables();
  }
  found->InitLocalVariables();
  FContext = Context;
  FProgram = TplProgram;
  // Address 0 becomes the return address of the started procedure. Returning to it leaves the
  // valid range, which starts at 1, and that is how Dispatch notices the end.
  FMachine->SetCurrentAddress(0);
  FMachine->CallUserProcedure(found);
  // Run accepts no other state, so a fresh start looks like a program halted before its first
  // instruction.
  FDebugState = tdsBreaked;
}

// Starts or continues a halted program and returns without effect in other states. After a break
// the program, context and stacks stay for the next call; after an end or an error the program and
// context are let go.
void TTplInterpreter::Run(TTplDebugMode DebugMode) {
  if (FProgram == nullptr || FDebugState != tdsBreaked) return;
  FDebugMode = DebugMode;
  FDebugState = tdsRunning;
  FSteps = 0;
  try {
    Dispatch();
  } catch (...) {
    // Open loops would keep their relations in use until the next start.
    FMachine->CloseLoops();
    FPending.clear();
    FDebugMode = tdmRun;
    FDebugState = tdsNone;
    FProgram = nullptr;
    FContext = nullptr;
    throw;
  }
  FDebugMode = tdmRun;
  if (FDebugState == tdsNone) {
    // The return instruction of the started procedure leaves one empty item, which has no caller
    // to take it.
    if (FMachine->ValueStack().Height() > 0) FMachine->ValueStack().Pop(1);
    FProgram = nullptr;
    FContext = nullptr;
  }
}

// Returns the type the value really has: ResultType when one is given, otherwise the type the
// expression produced.
const TTdbDataType* TTplInterpreter::EvaluateScalarExpression(int32_t,
                                                              std::span<const uint8_t> TokenStream,
                                                              const TTdbDataType* ResultType,
                                                              TTdbDataValue& ResultValue,
                                                              TTplContext* Context) {
  const TTdbDataType* type = ResultType;
  Evaluate(TEvalMode::Scalar, TokenStream, ResultType, &ResultValue, &type, nullptr, Context);
  return type;
}

bool TTplInterpreter::EvaluateBooleanExpression(int32_t, std::span<const uint8_t> TokenStream,
                                                TTplContext* Context) {
  bool result = false;
  Evaluate(TEvalMode::Boolean, TokenStream, nullptr, nullptr, nullptr, &result, Context);
  return result;
}

void TTplInterpreter::EvaluateStatements(int32_t, std::span<const uint8_t> TokenStream,
                                         TTplContext* Context) {
  Evaluate(TEvalMode::Statements, TokenStream, nullptr, nullptr, nullptr, nullptr, Context);
}

// Runs a piece of code on a separate machine and puts the interpreter back as it was, whether the
// run succeeds or fails. With a program loaded the code is appended to it, so that it can use the
// program's units; otherwise it runs from a buffer that is kept between calls.
void TTplInterpreter::Evaluate(TEvalMode Mode, std::span<const uint8_t> TokenStream,
                               const TTdbDataType* ResultType, TTdbDataValue* ResultValue,
                               const TTdbDataType** OutType, bool* BoolResult,
                               TTplContext* Context) {
  std::unique_ptr<TTPlProgram> temporary;
  TTPlProgram* program = FProgram;
  int32_t start = 1;
  const int32_t oldSize = program ? program->Size() : 0;
  if (program) {
    // Addresses start at 1, so code added to a program of size 120 begins at 121. Restoring cuts
    // the program back to 120.
    start = oldSize + 1;
    program->AppendCode(TokenStream);
  } else {
    // A nested evaluation finds no spare buffer and makes its own.
    temporary = FSpareProgram ? std::move(FSpareProgram) : std::make_unique<TTPlProgram>();
    // A filter evaluates the same code for every row: it is still there.
    if (!temporary->Holds(TokenStream)) {
      // New code makes the remembered literals worthless, since they are found by address.
      // FLiteralEnd marks where this code ends.
      temporary->Load(TokenStream);
      FLiterals.clear();
      FLiteralProgram = temporary.get();
      FLiteralEnd = temporary->Size();
    }
    program = temporary.get();
  }
  // A fresh machine: an evaluation during a running procedure (a computed
  // column read by a statement) must not disturb it.
  // The machine of the last evaluation is kept for the next: rows are
  // filtered by many evaluations in a row.
  std::unique_ptr<TTplMachine> fresh =
      FSpareMachine ? std::move(FSpareMachine) : std::make_unique<TTplMachine>();
  std::swap(fresh, FMachine);
  TTplContext* oldContext = FContext;
  TTPlProgram* oldProgram = FProgram;
  const TTplDebugState oldState = FDebugState;
  const TTplDebugMode oldMode = FDebugMode;
  const int64_t oldSteps = FSteps;
  // Errors held for finally parts of the interrupted run are set aside, or Dispatch could raise
  // them when this code happens to reach the same address and call level.
  std::vector<TPendingError> oldPending = std::move(FPending);
  FPending.clear();
  // Must run exactly once on either way out, since it swaps the machines back. The value stack and
  // loops of the used machine are emptied before it is kept as the spare, so no values or
  // relations stay held between evaluations.
  auto restore = [&] {
    FContext = oldContext;
    FProgram = oldProgram;
    FDebugState = oldState;
    FDebugMode = oldMode;
    FSteps = oldSteps;
    FPending = std::move(oldPending);
    if (oldProgram) oldProgram->CutCode(oldSize);
    std::swap(fresh, FMachine);
    fresh->ValueStack().Pop(fresh->ValueStack().Height());
    fresh->CloseLoops();
    FSpareMachine = std::move(fresh);
    if (temporary) {
      // A nested evaluation's buffer gives way to the outer one: its
      // literals must not be taken for those of a program made at its
      // address later.
      if (FSpareProgram && FSpareProgram.get() == FLiteralProgram) FLiteralProgram = nullptr;
      FSpareProgram = std::move(temporary);
    }
  };
  try {
    // Already inside the try block, so a failure here is followed by restore as well.
    FMachine->Reset();
    FMachine->SetCurrentAddress(start);
    FContext = Context;
    FProgram = program;
    FDebugMode = tdmRun;
    FDebugState = tdsRunning;
    FSteps = 0;
    Dispatch();
    TTplValueStack& stack = FMachine->ValueStack();
    if (Mode == TEvalMode::Statements) {
      // Statements must consume what they push; a leftover value points to an expression used as a
      // statement.
      if (stack.Height() != 0) TdbRaise(kTdbeNoValue);
    } else {
      // Exactly one value must remain, and the next test makes sure that it is not an empty item.
      if (stack.Height() != 1) TdbRaise(kTdbeNoValue);
      const TTdbDataType* type = stack.GetStackDataType(-1);
      const TTdbDataValue& value = *stack.GetStackDataValue(-1);
      if (type == nullptr) TdbRaise(kTdbeNoValue);
      if (Mode == TEvalMode::Boolean) {
        *BoolResult = type->GetInteger(value) != 0;
      } else {
        // Types are compared by pointer, and a different one asks for a conversion. Either way the
        // value is stored in ResultValue before restore empties the stack.
        if (ResultType != nullptr && ResultType != type) {
          TTdbDataType::Convert(value, *ResultValue, type, ResultType, false);
          *OutType = ResultType;
        } else {
          type->Assign(*ResultValue, value, type);
          *OutType = type;
        }
      }
    }
  } catch (...) {
    restore();
    throw;
  }
  restore();
}

// The main loop: fetch a p-code, execute it, deal with errors, test for the end. It stops when the
// state leaves tdsRunning, through a line break or through an address outside the code.
void TTplInterpreter::Dispatch() {
  TTplMachine& m = *FMachine;
  // Step over compares later lines with the depth of calls at this moment, so lines in deeper
  // calls do not stop the run.
  if (FDebugMode == tdmStepOver) FStepOverStackLevel = m.CallStackTop();
  while (FDebugState == tdsRunning) {
    // A limit of 0 or less means none. The exception is thrown outside the inner try, so a program
    // cannot catch it and carry on.
    if (FStepLimit > 0 && ++FSteps > FStepLimit) throw Exception(u"Step limit reached");
    const uint16_t pcode = FProgram->ExtractPCode(m.Address());
    try {
      Execute(pcode);
      // A finally part that ran because of an error has reached its end, so the held error goes
      // on. The call level must match too, because a recursive call may pass the same address in a
      // deeper frame.
      if (!FPending.empty() && m.CurrentAddress() == FPending.back().Address &&
          m.CallStackTop() == FPending.back().CallLevel) {
        const std::exception_ptr error = FPending.back().Error;
        FPending.pop_back();
        // Thrown inside the try, so the handler below can pass it to an outer block.
        std::rethrow_exception(error);
      }
    } catch (const ETdbEngine&) {
      if (m.TryStackTop() == 0) throw;
      const TTplMachine::TTryRecord r = m.UnwindToTryBlock();
      // Errors held by finally parts inside the block are superseded.
      while (!FPending.empty() && FPending.back().TryLevel >= m.TryStackTop())
        FPending.pop_back();
      // An address of 0 means that the block has no except part.
      if (r.ExceptAddress != 0) {
        m.SetCurrentAddress(r.ExceptAddress);
      } else {
        // Without an except part nothing handles the error: the finally
        // part runs, and the error goes on at its end.
        const int32_t finallyAt = EndOfTryBlock(r.BodyAddress);
        if (finallyAt == 0 || finallyAt >= r.ContinueAddress) throw;
        // The try level is taken after the block's own record was removed. If held at level 2 and
        // another error then unwinds to the surrounding block, the height becomes 1; 2 is not
        // below 1, so the older error is dropped.
        FPending.push_back(
            {std::current_exception(), r.ContinueAddress, r.CallLevel, m.TryStackTop()});
        m.SetCurrentAddress(finallyAt);
      }
    }
    // Covers a return to address 0 and code that simply runs past its last instruction, as an
    // evaluated expression does.
    if (m.CurrentAddress() < 1 || m.CurrentAddress() > FProgram->Size()) FDebugState = tdsNone;
  }
}

// Copies before pushing, because Value may itself lie on the stack that Push changes. The copy's
// bytes then belong to the new item and are not released here.
void TTplInterpreter::PushCopy(const TTdbDataValue& Value, const TTdbDataType* DataType) {
  TTdbDataValue copy;
  TTdbDataType::InitValue(copy);
  DataType->Assign(copy, Value, DataType);
  *FMachine->ValueStack().Push(DataType) = copy;
}

void TTplInterpreter::PushLiteral() {
  TTplValueStack& stack = FMachine->ValueStack();
  int32_t& at = FMachine->Address();
  // Code beyond FLiteralEnd was appended by a nested evaluation and is cut off afterwards; other
  // code may later stand at the same address, so its literals are not remembered.
  const bool remembered = FProgram == FLiteralProgram && at <= FLiteralEnd;
  if (remembered) {
    for (const TLiteral& l : FLiterals)
      if (l.Address == at) {
        *stack.Push(l.Type) = l.Value;
        // Moves to where decoding the literal would have ended; without this its bytes would be
        // taken for instructions.
        at = l.Next;
        return;
      }
  }
  const int32_t from = at;
  const int16_t code = FProgram->ExtractLiteralType(at);
  const TTdbDataType* type = TplRunType(code);
  if (type == nullptr) Defect();
  TTdbDataValue ref;
  TTdbDataType::InitValue(ref);
  FProgram->ExtractLiteral(at, type, ref);
  PushCopy(ref, type);
  // Only a value that lives in its own bytes can be copied as it is.
  const TTdbDataValue& pushed = *stack.GetStackDataValue(-1);
  // The address has moved past the literal, so its last byte is at - 1. Beyond kMaxLiterals
  // further literals are decoded anew, which costs time but changes no result.
  if (remembered && at - 1 <= FLiteralEnd && FLiterals.size() < kMaxLiterals &&
      !TTdbDataType::IsReference(pushed) && TTplValueStack::LivesInItsBytes(type))
    FLiterals.push_back({from, at, type, pushed});
}

// Without subscripts the whole value is pushed. With subscripts the indexes on top of the stack
// select an array element, which takes their place. Reference links the copy to its source for
// WriteBackParameters.
void TTplInterpreter::PushValue(const TTdbDataValue& Value, const TTdbDataType* DataType,
                                uint16_t Subscripts, bool Reference, TTplMachine::TOrigin Origin) {
  if (Subscripts == 0) {
    PushCopy(Value, DataType);
    if (Reference) FMachine->LinkTop(Origin);
    return;
  }
  TTplValueStack& stack = FMachine->ValueStack();
  const auto* cls = dynamic_cast<const TTplArrayClass*>(DataType);
  auto* array = cls ? static_cast<TTplArrayObject*>(cls->GetObject(Value)) : nullptr;
  if (array == nullptr) TdbRaise(kTdbeNonCritical, u"Not an array");
  // Indexes for other dimensions than the array's would be read from
  // unrelated stack items.
  if (array->Dimension() != Subscripts) TdbRaise(kTdbeValueExceedsRange, {u"", u"", u"", u""});
  TTdbDataValue element;
  TTdbDataType::InitValue(element);
  // The position must be worked out while the indexes are still on the stack; it is what a later
  // write-back uses to find the element.
  const int32_t position = array->ElementPosition(stack, 0);
  array->GetElement(stack, 0, Subscripts, element);
  stack.Pop(Subscripts);
  try {
    PushCopy(element, cls->ElementType());
  } catch (...) {
    // PushCopy makes a copy of its own, so the fetched element is released here on failure and
    // below on success.
    cls->ElementType()->DoneValue(element);
    throw;
  }
  cls->ElementType()->DoneValue(element);
  if (Reference) FMachine->LinkTop({nullptr, -1, array, position});
}

void TTplInterpreter::PushVariable(TTplVariable* Variable, uint16_t Subscripts, bool Reference) {
  PushValue(*Variable->DataValuePtr(), Variable->DataType(), Subscripts, Reference,
            {Variable, -1, nullptr, 0});
}

// The parameter is copied to the top, and its position is kept as origin, so a by-reference
// argument can be passed on through several calls.
void TTplInterpreter::PushStackItem(int32_t Position, uint16_t Subscripts, bool Reference) {
  TTplValueStack& stack = FMachine->ValueStack();
  const int32_t delta = Position - stack.Height();
  const TTdbDataType* type = stack.GetStackDataType(delta);
  if (type == nullptr) TdbRaise(kTdbeNonCritical, u"Empty parameter");
  PushValue(*stack.GetStackDataValue(delta), type, Subscripts, Reference,
            {nullptr, Position, nullptr, 0});
}

// Parameters work by copy in and copy out: while a procedure runs it changes its own stack items,
// and on return those not passed as plain input go back to their origins. If two of them come from
// the same variable, the later parameter wins. The items must still be on the stack.
void TTplInterpreter::WriteBackParameters(const TTplMachine::TFrame& Frame) {
  const TTplProcedure* p = Frame.TplProcedure;
  if (p == nullptr) return;
  TTplValueStack& stack = FMachine->ValueStack();
  const int32_t count = p->ParameterCount();
  for (int32_t i = 0; i < count; ++i) {
    if (p->GetParameter(i)->PassType() == tppIn) continue;
    const int32_t at = Frame.BasePointer - count + i;
    const TTplMachine::TOrigin* origin = FMachine->OriginAt(at);
    // An argument without an origin, such as a computed value, has nowhere to go back to.
    if (origin == nullptr) continue;
    const int32_t delta = at - stack.Height();
    const TTdbDataType* type = stack.GetStackDataType(delta);
    if (type == nullptr) continue;
    const TTdbDataValue& value = *stack.GetStackDataValue(delta);
    if (origin->Array) {
      origin->Array->SetElementAt(origin->Element, value, type);
    } else if (origin->Variable) {
      origin->Variable->DataType()->Assign(*origin->Variable->DataValuePtr(), value, type);
    } else {
      // A parameter of a calling frame, still on the stack below.
      const int32_t targetDelta = origin->StackPosition - stack.Height();
      const TTdbDataType* targetType = stack.GetStackDataType(targetDelta);
      if (targetType) targetType->Assign(*stack.GetStackDataValue(targetDelta), value, type);
    }
  }
}

TTdbAccessor* TTplInterpreter::AccessorOf(uint16_t RltnIdx) const {
  TTdbAccessorSet* set = FContext ? FContext->AccessorSet() : nullptr;
  TTdbAccessor* accessor = set ? set->GetAccessor(static_cast<TTdbRltnIdx>(RltnIdx)) : nullptr;
  if (accessor == nullptr)
    TdbRaise(kTdbeNonCritical, u"No accessor of relation " + dwIntToStr(RltnIdx));
  return accessor;
}

// The operands are the relation and a column number starting at 1. The value is read straight into
// the new stack item, so the item is pushed before the read.
void TTplInterpreter::PushColumn() {
  const uint16_t rltn = FProgram->ExtractWord(FMachine->Address());
  const auto column = static_cast<int16_t>(FProgram->ExtractWord(FMachine->Address()));
  // Inside row loops a relation is read where the innermost loop that
  // walks it stands, so that an inner loop still sees the outer one's row.
  TTdbAccessor* accessor = nullptr;
  for (int32_t i = FMachine->LoopStackTop() - 1; accessor == nullptr && i >= 0; --i)
    accessor = FMachine->GetLoop(i)->Accessors->GetAccessor(static_cast<TTdbRltnIdx>(rltn));
  // Outside the loops, or for a relation that none of them walks, the row of the context's
  // accessor is used.
  if (accessor == nullptr) accessor = AccessorOf(rltn);
  if (column < 1 || column > accessor->Relation()->ColumnCount())
    TdbRaise(kTdbeNonCritical, u"No column " + dwIntToStr(column));
  const TTdbDataType* type = TTdbDataType::GetVariableType(accessor->GetDataType(column));
  TTdbDataValue* v = FMachine->ValueStack().Push(type);
  TdbCheck(accessor->GetValue(column, *v, type));
}

// Takes three operands: the kind of target, its index and a third number, which is the subscript
// count or, for a column, the column number. The value lies on top, with subscripts or an object
// below it.
void TTplInterpreter::Assign() {
  TTplMachine& m = *FMachine;
  TTplValueStack& stack = m.ValueStack();
  const uint16_t kind = FProgram->ExtractWord(m.Address());
  const uint16_t index = FProgram->ExtractWord(m.Address());
  const uint16_t third = FProgram->ExtractWord(m.Address());
  const TTdbDataType* valueType = stack.GetStackDataType(-1);
  if (valueType == nullptr) TdbRaise(kTdbeNonCritical, u"No value to assign");
  const TTdbDataValue& value = *stack.GetStackDataValue(-1);
  // Into the element the subscripts below the value select; the value
  // stays on top.
  auto toElement = [&](const TTdbDataValue& ArrayValue, const TTdbDataType* ArrayType) {
    const auto* cls = dynamic_cast<const TTplArrayClass*>(ArrayType);
    auto* array = cls ? static_cast<TTplArrayObject*>(cls->GetObject(ArrayValue)) : nullptr;
    if (array == nullptr) TdbRaise(kTdbeNonCritical, u"Not an array");
    if (array->Dimension() != third) TdbRaise(kTdbeValueExceedsRange, {u"", u"", u"", u""});
    // The offset of -1 steps over the value, which lies above the indexes.
    array->SetElement(stack, -1, third, value, valueType);
    // The value has to leave the stack to uncover the indexes, so it is saved first. With two
    // subscripts, three items are popped and the saved value is pushed again.
    TTdbDataValue keep;
    TTdbDataType::InitValue(keep);
    valueType->Assign(keep, value, valueType);
    stack.Pop(third + 1);
    *stack.Push(valueType) = keep;
  };
  auto toVariable = [&](TTplVariable* Variable) {
    if (third == 0)
      Variable->DataType()->Assign(*Variable->DataValuePtr(), value, valueType);
    else
      toElement(*Variable->DataValuePtr(), Variable->DataType());
  };
  switch (kind) {
    case kTplAssignLocal: {
      TTplProcedure* p = m.GetActiveProcedure();
      if (p == nullptr || index >= p->LocalVariableCount()) Defect();
      toVariable(p->GetLocalVariable(index));
      break;
    }
    // Changes just the stack item of the running procedure. The caller's variable gets the value
    // when WriteBackParameters runs at the return.
    case kTplAssignParam: {
      const int32_t at = m.ParameterPosition(index);
      const int32_t delta = at - stack.Height();
      const TTdbDataType* t = stack.GetStackDataType(delta);
      if (t == nullptr) TdbRaise(kTdbeNonCritical, u"Empty parameter");
      if (third == 0)
        t->Assign(*stack.GetStackDataValue(delta), value, valueType);
      else
        toElement(*stack.GetStackDataValue(delta), t);
      break;
    }
    case kTplAssignGlobal: {
      // The code names a global by index alone, so the module is found by looking for the running
      // procedure in each unit. Without an active procedure no module matches.
      const TTplProcedure* p = m.GetActiveProcedure();
      TTplModule* module = nullptr;
      // The module is the one whose procedure is running.
      for (int32_t u = 0; FProgram && module == nullptr && u < FProgram->UnitCount(); ++u) {
        TTplModule* mod = FProgram->GetModule(u);
        if (mod == nullptr) continue;
        for (int32_t i = 0; i < mod->ProcedureCount(); ++i)
          if (mod->GetProcedure(i) == p) module = mod;
      }
      if (module == nullptr || index >= module->GlobalVariableCount()) Defect();
      toVariable(module->GetVariable(index));
      break;
    }
    case kTplAssignProperty: {
      // The object lies right below the value.
      const auto* cls = dynamic_cast<const TTplClass*>(stack.GetStackDataType(-2));
      TTplObject* object =
          cls ? static_cast<TTplObject*>(cls->GetObject(*stack.GetStackDataValue(-2))) : nullptr;
      if (object == nullptr) TdbRaise(kTdbeNonCritical, u"No object");
      // Indexes past the declared members are left to the class itself; true marks a set, where
      // CallLibrary passes false for a call.
      if (index >= object->MyClass()->MemberCount()) {
        if (!object->MyClass()->ExecuteUndeclaredMember(index, stack, true)) Defect();
        break;
      }
      auto* member = dynamic_cast<TTplBuiltInProcedure*>(object->MyClass()->GetMember(index));
      if (member == nullptr) Defect();
      member->ExecuteSetProperty(*FContext, stack);
      break;
    }
    case kTplAssignColumn: {
      TTdbAccessor* accessor = AccessorOf(index);
      const auto column = static_cast<int16_t>(third);
      if (column < 1 || column > accessor->Relation()->ColumnCount())
        TdbRaise(kTdbeNonCritical, u"No column " + dwIntToStr(column));
      TdbCheck(accessor->SetValue(column, value, valueType));
      break;
    }
    default:
      Defect();
  }
}

// Keeps recent answers in a small table, one entry per slot, where a new answer simply replaces
// the old one. A hit needs both types and the operator to agree, so two keys sharing a slot cost a
// lookup and not a wrong type. A combination without a result type is not stored.
const TTdbDataType* TTplInterpreter::ResultTypeOf(TTdbDataBinaryOperator Op, const TTdbDataType* T1,
                                                  const TTdbDataType* T2) {
  // The shift keeps two equal types from cancelling out to 0 and tells most swapped operands
  // apart.
  const auto key = reinterpret_cast<uintptr_t>(T1) ^ (reinterpret_cast<uintptr_t>(T2) >> 3);
  TResultTypeMemo& memo = FResultTypes[(size_t(Op) + (key >> 4)) % FResultTypes.size()];
  if (memo.T1 == T1 && memo.T2 == T2 && memo.Op == Op) return memo.Result;
  const TTdbDataType* result = TTdbDataType::GetResultDataType(Op, T1, T2);
  if (result != nullptr) memo = {Op, T1, T2, result};
  return result;
}

// The left operand lies at -2 and the right one at -1. The result is computed into a separate
// value while both are intact, then one item is popped and the other receives it.
void TTplInterpreter::Binary(TTdbDataBinaryOperator Op) {
  TTplValueStack& stack = FMachine->ValueStack();
  const TTdbDataType* t1 = stack.GetStackDataType(-2);
  const TTdbDataType* t2 = stack.GetStackDataType(-1);
  if (t1 == nullptr || t2 == nullptr) TdbRaise(kTdbeNonCritical, u"No operand");
  const TTdbDataType* rt = ResultTypeOf(Op, t1, t2);
  if (rt == nullptr)
    throw ETdbEngine(kTdbeNonCritical, {u"Cannot perform this operation on these data types."});
  TTdbDataValue result;
  TTdbDataType::InitValue(result);
  // Integer operands (and, or, and the arithmetic of counts) are computed
  // without going through the types' virtual operations: an integer type
  // answers whenever a result type was found for two of them.
  const TTdbIntegerType* i1 = t1->AsIntegerType();
  if (i1 != nullptr && t2->AsIntegerType() != nullptr)
    i1->CalculateWith(Op, *stack.GetStackDataValue(-2), *stack.GetStackDataValue(-1), result, t1,
                      t2, rt);
  else
    TTdbDataType::Calculate(Op, *stack.GetStackDataValue(-2), *stack.GetStackDataValue(-1), result,
                            t1, t2, rt);
  stack.Pop(1);
  *stack.ReplaceEmptyStackItem(-1, rt) = result;
}

// Text options apply to the whole interpreter: FCaseInsensitive and FJokers are passed on to each
// comparison made here.
void TTplInterpreter::Compare(uint16_t PCode) {
  TTplValueStack& stack = FMachine->ValueStack();
  const TTdbDataType* t1 = stack.GetStackDataType(-2);
  const TTdbDataType* t2 = stack.GetStackDataType(-1);
  if (t1 == nullptr || t2 == nullptr) TdbRaise(kTdbeNonCritical, u"No operand");
  const bool holds = TplComparisonHolds(PCode, t1, *stack.GetStackDataValue(-2), t2,
                                        *stack.GetStackDataValue(-1), FCaseInsensitive, FJokers);
  // The result takes the left operand's item.
  stack.Pop(1);
  RunBooleanType()->StoreInteger(*stack.ReplaceEmptyStackItem(-1, RunBooleanType()), holds ? 1 : 0);
}

namespace {

// Two texts compared as the text options ask; false when either is not a
// text or is null, so that the ordinary comparison decides.
bool CompareTexts(uint16_t PCode, const TTdbDataType* T1, const TTdbDataValue& V1,
                  const TTdbDataType* T2, const TTdbDataValue& V2, bool CaseInsensitive,
                  bool Jokers, TTdbCompareResult& Result) {
  const TTdbStringType* text = T1->AsStringType();
  if (text == nullptr || T2->AsStringType() == nullptr || T1->IsNull(V1) || T2->IsNull(V2))
    return false;
  std::u16string x, y;
  T1->GetWideString(V1, x);
  T2->GetWideString(V2, y);
  // The left text's collation, without its case when case is ignored.
  TStrCmpOptions options = text->StrCmpOptions();
  if (CaseInsensitive) options &= static_cast<TStrCmpOptions>(~scoCaseSensitive);
  const auto lenX = static_cast<int32_t>(x.size());
  const auto lenY = static_cast<int32_t>(y.size());
  // A star at the end of the right text asks for a prefix match, and just for equality. "Budapest"
  // = "Bud*" has lenY 4 and compares 3 characters, so it holds. With other operators the star is
  // an ordinary character.
  if (Jokers && PCode == tpcEqual && !y.empty() && y.back() == u'*') {
    int32_t used = 0;
    const bool begins =
        dwComparePrefixW(x.data(), y.data(), lenX, used, options, text->LocaleId(), lenY - 1) == 0;
    // crLess merely stands for "not equal" here, as the caller tests for equality alone.
    Result = begins ? TTdbCompareResult::crEqual : TTdbCompareResult::crLess;
    return true;
  }
  Result =
      TdbCompareResultOf(dwCompareStrW(x.data(), y.data(), lenX, options, text->LocaleId(), lenY));
  return true;
}

}  // namespace

// Maps an outcome to the truth of an operator. With a null outcome, less-or-equal and not-equal
// hold while the others fail, so less-or-equal is not the same as "less or equal" tested
// separately. Codes not listed are treated as not-equal.
bool TplComparisonHolds(uint16_t PCode, TTdbCompareResult Result) {
  switch (PCode) {
    case tpcEqual:
      return Result == TTdbCompareResult::crEqual;
    case tpcLess:
      return Result == TTdbCompareResult::crLess;
    case tpcLessOrEqual:
      // A null takes part: true, as the stored conditions expect.
      return Result != TTdbCompareResult::crGreater;
    case tpcGreater:
      return Result == TTdbCompareResult::crGreater;
    case tpcGreaterOrEqual:
      return Result == TTdbCompareResult::crEqual || Result == TTdbCompareResult::crGreater;
    default:
      return Result != TTdbCompareResult::crEqual;
  }
}

// Two integers take the short way. Otherwise the text options get their chance if one is set, and
// the general comparison decides whatever they leave open.
bool TplComparisonHolds(uint16_t PCode, const TTdbDataType* T1, const TTdbDataValue& V1,
                        const TTdbDataType* T2, const TTdbDataValue& V2, bool CaseInsensitive,
                        bool Jokers) {
  TTdbCompareResult r = TTdbCompareResult::crNull;
  const TTdbIntegerType* i1 = T1->AsIntegerType();
  const TTdbIntegerType* i2 = T2->AsIntegerType();
  if (i1 != nullptr && i2 != nullptr)
    r = i1->CompareInteger(V1, V2, i2);
  else if (!(CaseInsensitive || Jokers) ||
           !CompareTexts(PCode, T1, V1, T2, V2, CaseInsensitive, Jokers, r))
    r = TTdbDataType::Compare(V1, V2, T1, T2, TStrCmpOptions{});
  return TplComparisonHolds(PCode, r);
}

// The selector lies deepest with Count - 1 values above it, and the chosen value replaces them
// all. With Count 4 and selector 2 the distance is -4 + 2 = -2, the second of three values.
void TTplInterpreter::Choice(uint16_t Count) {
  TTplValueStack& stack = FMachine->ValueStack();
  if (Count < 1 || Count > stack.Height()) Defect();
  const int32_t values = Count - 1;
  const TTdbDataType* st = stack.GetStackDataType(-Count);
  const int64_t s = st ? st->GetInteger(*stack.GetStackDataValue(-Count)) : 0;
  if (values == 0) return;
  // A selector outside the range picks the last value, which serves as the "otherwise" case: 0 or
  // 9 among three values gives the third.
  const int32_t chosen = s >= 1 && s <= values ? static_cast<int32_t>(s) : values;
  const int32_t delta = -Count + chosen;
  const TTdbDataType* ct = stack.GetStackDataType(delta);
  TTdbDataValue copy;
  TTdbDataType::InitValue(copy);
  // Copied before the pop, which releases the chosen item too. An empty item is passed on as an
  // empty result.
  if (ct) ct->Assign(copy, *stack.GetStackDataValue(delta), ct);
  stack.Pop(values);
  *stack.ReplaceEmptyStackItem(-1, ct) = copy;
}

// The operands are a class id and a member index. Static members are given the class; the others
// find their object on the stack below the arguments.
void TTplInterpreter::CallLibrary() {
  TTplMachine& m = *FMachine;
  const uint16_t classId = FProgram->ExtractWord(m.Address());
  const uint16_t member = FProgram->ExtractWord(m.Address());
  TTplLibrary* library = FContext ? FContext->TplLibrary() : nullptr;
  TTplClass* cls = library ? library->GetClass(classId) : nullptr;
  if (cls == nullptr) Defect();
  if (member >= cls->MemberCount()) {
    if (!cls->ExecuteUndeclaredMember(member, m.ValueStack(), false)) Defect();
    return;
  }
  auto* procedure = dynamic_cast<TTplBuiltInProcedure*>(cls->GetMember(member));
  if (procedure == nullptr) Defect();
  if (procedure->Attributes() & cmaStatic)
    procedure->ExecuteStatic(*FContext, cls, m.ValueStack());
  else
    procedure->ExecuteNonStatic(*FContext, m.ValueStack());
}

// Moves At past one instruction without executing it. The operand sizes here must agree with what
// Execute reads, or searches would take operands for p-codes. False means unknown or broken code,
// and At may have moved by then.
bool TTplInterpreter::SkipInstruction(int32_t& At, uint16_t& PCode) const {
  try {
    PCode = FProgram->ExtractPCode(At);
    switch (PCode) {
      case tpcLiteral: {
        const TTdbDataType* type = TplRunType(FProgram->ExtractLiteralType(At));
        if (type == nullptr) return false;
        TTdbDataValue ref;
        TTdbDataType::InitValue(ref);
        FProgram->ExtractLiteral(At, type, ref);
        return true;
      }
      case tpcLocalValue:
      case tpcLocalRef:
      case tpcParamValue:
      case tpcParamRef:
      case tpcGlobalValue:
      case tpcGlobalRef:
      case tpcCallUser:
      case tpcCallLibrary:
      case tpcColumn:
      case tpcJump:
      case tpcJumpTrue:
      case tpcJumpFalse:
      case tpcJumpTrueKeep:
      case tpcJumpFalseKeep:
        (void)FProgram->ExtractCodePtr(At, 4);
        return true;
      case tpcAssign:
      case tpcLine:
        (void)FProgram->ExtractCodePtr(At, 6);
        return true;
      case tpcCallDot:
      case tpcChoice:
      case tpcPop:
      case tpcOutput:
        (void)FProgram->ExtractWord(At);
        return true;
      case tpcForEach:
        (void)FProgram->ExtractCodePtr(At, 2 * FProgram->ExtractWord(At));
        // The word read first is the number of relations, and two bytes follow for each of them.
        return true;
      case tpcTry:
        (void)FProgram->ExtractCodePtr(At, 8);
        return true;
      case tpcSetFont:
      case tpcSqlText:
        (void)FProgram->ExtractString(At);
        return true;
      default:
        // What remains has no operands. Zero, codes above tpcNotEqual and the numbers excluded
        // here count as unknown.
        return PCode != 0 && PCode <= tpcNotEqual && PCode != 8 && PCode != 9 && PCode != 17;
    }
  } catch (const Exception&) {
    return false;
  }
}

// Finds the address right after the tpcEndTry that closes a body, or 0 if there is none. A nested
// tpcTry raises the depth to 1, its tpcEndTry brings it back to 0, and the next tpcEndTry is the
// one wanted.
int32_t TTplInterpreter::EndOfTryBlock(int32_t BodyAddress) const {
  int32_t at = BodyAddress;
  int32_t depth = 0;
  uint16_t pcode = 0;
  while (at >= 1 && at <= FProgram->Size() && SkipInstruction(at, pcode)) {
    if (pcode == tpcTry) {
      ++depth;
    } else if (pcode == tpcEndTry) {
      if (depth == 0) return at;
      --depth;
    }
  }
  return 0;
}

namespace {

// The rows of RltnIdx (walked through Loop's accessors) that the index an
// SQL condition would choose for what an index can serve of a procedural
// condition (Code) finds in its key range; null when no index serves. The
// caller still walks them in record order and lets the condition decide
// on each: a body that changes a key column meets no row twice.
std::unique_ptr<TTdbFulltextResult> IndexedRows(TTplMachine::TLoop& Loop, TTdbRltnIdx RltnIdx,
                                                std::span<const uint8_t> Code) {
  TTdbCatalog& catalog = *Loop.Catalog;
  TTplDbEnvironment environment(nullptr, &catalog);
  TTplContext context(nullptr, Loop.Accessors.get());
  auto lower = TTdbLongIndexInfo::Create();
  auto upper = TTdbLongIndexInfo::Create();
  const TTdbIndexNo index =
      TplChooseIndex(Code, environment, context, RltnIdx, 0, lower->Bytes, upper->Bytes);
  if (index < 0) return nullptr;
  TTdbRelation& relation = *catalog.GetRelation(RltnIdx);
  auto rows = std::make_unique<TTdbFulltextResult>(std::max(relation.RecordCount(), 0));
  // A separate accessor does the index walk, so the positions of the loop's own accessors stay as
  // they are.
  TTdbAccessor finder(relation, u"ForEachIndex");
  finder.SetAccess(TTdbSortNo{index}, false);
  finder.SetRange(index, lower.get(), upper.get());
  int16_t found = finder.First();
  for (; found == 0; found = finder.Next())
    rows->AppendReference(finder.RecordNo(), 0);
  // The list counts only if the walk ended because the range was exhausted. After another error it
  // is incomplete, and null makes the caller walk the whole relation.
  return found == TdbFailure(kTdbeRecordNotFound) ? std::move(rows) : nullptr;
}

}  // namespace

// Sets up the loop and then jumps to its tpcNextRow, which fetches the first row. The code is laid
// out as relation list, condition, tpcNextRow, a jump out of the loop, and the body.
void TTplInterpreter::EnterRowLoop() {
  TTplMachine& m = *FMachine;
  const uint16_t count = FProgram->ExtractWord(m.Address());
  std::vector<TTdbRltnIdx> relations;
  for (uint16_t i = 0; i < count; ++i)
    relations.push_back(static_cast<TTdbRltnIdx>(FProgram->ExtractWord(m.Address())));
  // The condition's code runs in place for each row: it ends where the
  // loop's first tpcNextRow starts.
  const int32_t condition = m.CurrentAddress();
  int32_t nextRow = 0;
  for (int32_t at = condition; nextRow == 0 && at <= FProgram->Size();) {
    const int32_t start = at;
    uint16_t pcode = 0;
    if (!SkipInstruction(at, pcode)) break;
    if (pcode == tpcNextRow) nextRow = start;
  }
  if (count == 0 || nextRow == 0) Defect();
  TTdbAccessorSet* set = FContext ? FContext->AccessorSet() : nullptr;
  TTdbCatalog* catalog = set ? set->Catalog() : nullptr;
  if (catalog == nullptr) TdbRaise(kTdbeNonCritical, u"Row loops need a database");
  // Until EnterLoop takes it, this pointer owns the loop; an error on the way destroys it and
  // closes the virtual relations opened so far.
  auto loop = std::make_unique<TTplMachine::TLoop>();
  loop->Accessors = std::make_unique<TTdbAccessorSet>(catalog, false);
  loop->Catalog = catalog;
  std::vector<TTdbRltnIdx> walked;  // per place in the list, the relation it walks
  for (const TTdbRltnIdx r : relations) {
    TTdbRelation* relation = catalog->GetRelation(r);
    if (relation == nullptr) TdbRaise(kTdbeNonCritical, u"No relation " + dwIntToStr(r));
    TTdbRltnIdx own = r;
    // A relation named again is walked through a virtual relation of its
    // own, so that the two places step independently; columns named in the
    // loop read the first place.
    if (loop->Accessors->GetAccessor(r) != nullptr) {
      const int16_t alias = catalog->OpenVirtualRelation(
          catalog->CalcTemporaryTableName(u"AliasFor" + relation->StdName()), *relation);
      if (alias <= 0) TdbRaise(kTdbeNonCritical, catalog->Services().LastErrorMsg());
      // Recorded at once, so that the loop's destructor closes it even if the next step fails.
      loop->Aliases.push_back(alias);
      own = alias;
      relation = catalog->GetRelation(own);
    }
    walked.push_back(own);
    loop->Accessors->AddAccessor(std::make_unique<TTdbAccessor>(*relation, u"ForEachFrom"));
  }
  loop->Plan = std::make_unique<TTdbQueryExecutionPlan>(*catalog);
  TTdbQueryExecutionPlan& plan = *loop->Plan;
  plan.BeginBuild(*loop->Accessors);
  // The plan is built in postfix order: for A, B and C it receives A, B, join, C, join.
  plan.AddRelation(walked[0]);
  for (size_t i = 1; i < walked.size(); ++i) {
    plan.AddRelation(walked[i]);
    plan.AddOperator(tjtCrossJoin, nullptr);
  }
  plan.EndBuild();
  // Each relation is walked in record order, over the rows an index finds
  // where one serves the condition.
  for (const TTdbRltnIdx r : walked) {
    plan.SetIndex(r, -1);
    // Without a condition there is nothing an index could narrow down.
    if (nextRow == condition) continue;
    if (std::unique_ptr<TTdbFulltextResult> rows = IndexedRows(
            *loop, r,
            std::span(FProgram->GetCodePtr(condition), static_cast<size_t>(nextRow - condition)))) {
      // The plan gets a plain pointer, while Candidates keeps the rows alive. Moving the owner
      // into the list does not change their address.
      plan.SetFulltextResult(r, rows.get());
      loop->Candidates.push_back(std::move(rows));
    }
  }
  plan.Reset();
  // Addresses start at 1, so 0 can mean "no condition".
  loop->ConditionAddress = nextRow > condition ? condition : 0;
  loop->NextRowAddress = nextRow;
  m.EnterLoop(std::move(loop));
  m.SetCurrentAddress(nextRow);
}

// Runs twice for a row with a condition. The first pass finds the row and jumps back to the
// condition, whose code then falls through into the same tpcNextRow; the second pass reads the
// answer. Rejected rows go straight on to the next search.
void TTplInterpreter::NextRow() {
  TTplMachine& m = *FMachine;
  TTplMachine::TLoop* loop = m.GetActiveLoop();
  // A p-code takes two bytes. With tpcNextRow at 200 the address is now 202, the jump out fills
  // 202 to 207, and the body starts at 208.
  if (loop == nullptr || m.CurrentAddress() != loop->NextRowAddress + 2) Defect();
  // A row found goes into the body: the jump out of the loop that follows
  // is skipped.
  constexpr int32_t kJumpSize = 6;
  if (loop->Testing) {
    loop->Testing = false;
    const bool accepted = JumpCondition();
    m.ValueStack().Pop(1);
    if (accepted) {
      m.SetCurrentAddress(m.CurrentAddress() + kJumpSize);
      return;
    }
  }
  if (!loop->Plan->FindNext()) {
    const bool failed = loop->Plan->LastFindResult() == tqfError;
    // The outcome is read before LeaveLoop, which destroys the loop and its plan.
    const int16_t code = loop->Plan->LastFindError();
    m.LeaveLoop();
    if (failed) TdbRaise(code < 0 ? static_cast<TdbErrorCode>(-code) : kTdbeNonCritical);
    // The address still points at the jump out of the loop, which runs next.
    return;
  }
  if (loop->ConditionAddress == 0) {
    m.SetCurrentAddress(m.CurrentAddress() + kJumpSize);
    return;
  }
  loop->Testing = true;
  m.SetCurrentAddress(loop->ConditionAddress);
}

// Runs embedded SQL with the procedure's parameters and variables as statement parameters. The
// order matters: parse, declare, rewrite names in the syntax tree, prepare, bind, execute.
void TTplInterpreter::ExecuteSqlText(const std::u16string& Text) {
  TTplMachine& m = *FMachine;
  TTdbAccessorSet* set = FContext ? FContext->AccessorSet() : nullptr;
  TTdbCatalog* catalog = set ? set->Catalog() : nullptr;
  if (catalog == nullptr) TdbRaise(kTdbeNonCritical, u"Embedded SQL needs a database");
  TTdbStatement statement(*catalog);
  if (statement.SetText(Text) < 0) TdbRaise(kTdbeNonCritical, catalog->Services().LastErrorMsg());
  // Every variable of the procedure is a parameter; its value is bound
  // after preparation, which types the statement's parameters.
  struct TBound {
    std::u16string Name;
    const TTdbDataType* Type;
    const TTdbDataValue* Value;
  };
  std::vector<TBound> bound;
  auto declare = [&](const std::u16string& Name, const TTdbDataType* Type,
                     const TTdbDataValue* Value) {
    // Arrays and objects have no column type; a parameter shadowing a
    // local of the same name was declared first.
    if (Type == nullptr || Type->ColumnType() <= 0) return;
    if (statement.AddParameter(Name, static_cast<int8_t>(Type->ColumnType()), Type->DataSize()) < 0)
      return;
    // Stores pointers to the live values, not copies. They stay good because nothing is pushed or
    // popped before they are bound.
    bound.push_back({Name, Type, Value});
  };
  if (TTplProcedure* p = m.GetActiveProcedure()) {
    TTplValueStack& stack = m.ValueStack();
    for (int32_t i = 0; i < p->ParameterCount(); ++i) {
      const int32_t delta = m.ParameterPosition(i) - stack.Height();
      declare(p->GetParameter(i)->Name(), stack.GetStackDataType(delta),
              stack.GetStackDataValue(delta));
    }
    for (int32_t i = 0; i < p->LocalVariableCount(); ++i) {
      TTplVariable* v = p->GetLocalVariable(i);
      declare(v->Name(), v->DataType(), v->DataValuePtr());
    }
  }
  // The text is written as the procedure's code, with the variables named
  // bare: a name that is no column of the statement's table and names a
  // variable reads it.
  class TVariableReferences : public TTdbSyntaxNodeVisitor {
   public:
    TVariableReferences(const std::vector<TBound>& Bound, TTdbRelation* Table)
        : FBound(Bound), FTable(Table) {}
    bool PerformOperation(TTdbSyntaxNode& Node) override {
      auto* factor = dynamic_cast<TTdbSimpleFactor*>(&Node);
      if (factor == nullptr || !factor->IsColumnName()) return true;
      const std::u16string name = factor->ColumnNameOrLiteral();
      // A column of the table hides a variable of the same name.
      if (FTable != nullptr && FTable->FindColumn(name, false) > 0) return true;
      for (const TBound& b : FBound)
        if (dwCompareText(b.Name, name) == 0) {
          factor->SetParameterName(b.Name);
          break;
        }
      return true;
    }

   private:
    const std::vector<TBound>& FBound;
    TTdbRelation* FTable;
  };
  for (int32_t i = 0; i < statement.Commands().CommandCount(); ++i) {
    TTdbSqlCommand& tree = statement.Commands().GetCommand(i)->SqlCommand();
    // If the table is unknown here, no column test is made, and a name matching a variable is
    // taken as that variable.
    const TTdbRltnIdx table = catalog->FindRltnIdx(tree.TableName());
    TVariableReferences references(bound, table > 0 ? catalog->GetRelation(table) : nullptr);
    tree.TraverseDepthFirst(references);
  }
  // A negative result skips the remaining steps, but Unprepare runs either way before the error is
  // raised.
  int32_t result = statement.Prepare();
  for (size_t i = 0; result >= 0 && i < bound.size(); ++i)
    result = statement.SetParamValue(bound[i].Name, *bound[i].Value, bound[i].Type);
  if (result >= 0) result = statement.Execute();
  statement.Unprepare();
  if (result < 0) TdbRaise(kTdbeNonCritical, catalog->Services().LastErrorMsg());
}

namespace {

// P-codes that begin the next statement or close a block: the condition of
// a one-value query ends before the first of them.
bool EndsCondition(uint16_t PCode) {
  // The jumps that keep their value are not listed, so a condition may contain them.
  switch (PCode) {
    case tpcLine:
    case tpcJump:
    case tpcJumpTrue:
    case tpcJumpFalse:
    case tpcReturn:
    case tpcForEach:
    case tpcNextRow:
    case tpcTry:
    case tpcEndTry:
    case tpcPop:
    case tpcAssign:
    case tpcSqlText:
    case tpcSelect:
    case tpcFont:
    case tpcSetFont:
    case tpcOutput:
    case tpcLineBreak:
    case tpcResultSlot:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Evaluates a query for one value in a single instruction. The code that follows holds the
// selected expression, an assignment naming the target, a pop, the relation number and the
// condition. Assignment and pop are decoded rather than executed; expression and condition are run
// for the rows.
void TTplInterpreter::ExecuteSelect() {
  TTplMachine& m = *FMachine;
  TTplValueStack& stack = m.ValueStack();
  int32_t& at = m.Address();
  // The end of the code that starts at From: the first tpcAssign for the
  // selected expression, the end of the statement for the condition. A
  // call of a procedure of the program would leave that code: refused.
  const auto codeEnd = [&](int32_t From, bool Condition) {
    int32_t scan = From;
    uint16_t pcode = 0;
    while (scan <= FProgram->Size()) {
      const int32_t start = scan;
      if (!SkipInstruction(scan, pcode)) Defect();
      if (Condition ? EndsCondition(pcode) : pcode == tpcAssign) return start;
      if (pcode == tpcCallUser)
        TdbRaise(kTdbeNonCritical, u"A one-value query cannot call a procedure of the program");
    }
    // A condition may reach to the end of the code, but an expression must be followed by its
    // assignment, so 0 reports that none was found.
    return Condition ? FProgram->Size() + 1 : 0;
  };
  const int32_t expression = at;
  const int32_t assignAt = codeEnd(expression, false);
  if (assignAt == 0) throw Exception(u"Assignment expected");
  at = assignAt;
  (void)FProgram->ExtractPCode(at);
  const uint16_t kind = FProgram->ExtractWord(at);
  const uint16_t index = FProgram->ExtractWord(at);
  const uint16_t subscripts = FProgram->ExtractWord(at);
  if (FProgram->ExtractPCode(at) != tpcPop) Defect();
  (void)FProgram->ExtractWord(at);
  const auto rltnIdx = static_cast<TTdbRltnIdx>(FProgram->ExtractWord(at));
  const int32_t condition = at;
  const int32_t conditionEnd = codeEnd(condition, true);

  TTplProcedure* p = m.GetActiveProcedure();
  // Just a local variable without subscripts can receive the value.
  if (kind != kTplAssignLocal || subscripts != 0 || p == nullptr ||
      index >= p->LocalVariableCount())
    throw Exception(u"Assignment expected");
  TTplVariable& target = *p->GetLocalVariable(index);
  TTdbAccessorSet* set = FContext ? FContext->AccessorSet() : nullptr;
  TTdbCatalog* catalog = set ? set->Catalog() : nullptr;
  TTdbRelation* relation = catalog ? catalog->GetRelation(rltnIdx) : nullptr;
  if (relation == nullptr) TdbRaise(kTdbeNonCritical, u"No relation " + dwIntToStr(rltnIdx));

  // The table's rows are walked like those of a row loop, so that the
  // condition and the expression run in place with the procedure's
  // variables and read the walked row.
  auto loop = std::make_unique<TTplMachine::TLoop>();
  loop->Accessors = std::make_unique<TTdbAccessorSet>(catalog, false);
  loop->Catalog = catalog;
  auto owned = std::make_unique<TTdbAccessor>(*relation, u"SelectFrom");
  TTdbAccessor& accessor = *owned;
  loop->Accessors->AddAccessor(std::move(owned));
  const int32_t loops = m.LoopStackTop();
  const int32_t height = stack.Height();
  // From here on PushColumn finds this accessor first, so columns of the relation come from the
  // row being walked.
  m.EnterLoop(std::move(loop));
  // Brings loops and values back to their earlier heights on leaving the method, by an exception
  // as well as normally.
  struct TLeave {
    TTplMachine& M;
    int32_t Loops, Height;
    ~TLeave() {
      while (M.LoopStackTop() > Loops)
        M.LeaveLoop();
      if (M.ValueStack().Height() > Height) M.ValueStack().Pop(M.ValueStack().Height() - Height);
    }
  } leave{m, loops, height};
  // Executes the code between two addresses and demands that it ends exactly at End with one value
  // more than before. It counts steps itself, since Dispatch sees the whole query as one
  // instruction.
  const auto runCode = [&](int32_t From, int32_t End) {
    m.SetCurrentAddress(From);
    while (m.CurrentAddress() >= From && m.CurrentAddress() < End) {
      if (FStepLimit > 0 && ++FSteps > FStepLimit) throw Exception(u"Step limit reached");
      Execute(FProgram->ExtractPCode(m.Address()));
    }
    if (m.CurrentAddress() != End || stack.Height() != height + 1) TdbRaise(kTdbeNoValue);
  };
  // The last row the condition accepts gives the value; none leaves the
  // variable as it was.
  TTdbWorkValue value;
  const TTdbDataType* valueType = nullptr;
  // Where an index serves the condition, only the rows it finds are read.
  std::unique_ptr<TTdbFulltextResult> rows;
  if (conditionEnd > condition) {
    rows = IndexedRows(
        *m.GetActiveLoop(), rltnIdx,
        std::span(FProgram->GetCodePtr(condition), static_cast<size_t>(conditionEnd - condition)));
  }
  // Raised before use, so the candidates are tried from record 1 on. A record that cannot be
  // reached is passed over.
  int32_t candidate = 0;
  const auto nextRow = [&](bool First) -> int16_t {
    if (!rows) return First ? accessor.First() : accessor.Next();
    while (++candidate <= rows->MaxRecordCount())
      if (rows->IsIncluded(candidate) && accessor.GotoRecord(candidate) == 0) return 0;
    return TdbFailure(kTdbeRecordNotFound);
  };
  for (int16_t r = nextRow(true); r == 0; r = nextRow(false)) {
    if (conditionEnd > condition) {
      // The condition is tested even on rows an index found, because the index may serve just a
      // part of it.
      runCode(condition, conditionEnd);
      const bool accepted = JumpCondition();
      stack.Pop(1);
      if (!accepted) continue;
    }
    runCode(expression, assignAt);
    valueType = stack.GetStackDataType(-1);
    if (valueType == nullptr) TdbRaise(kTdbeNoValue);
    // Frees the value of the previously accepted row before it is replaced.
    value.Release();
    valueType->Assign(value.For(valueType), *stack.GetStackDataValue(-1), valueType);
    stack.Pop(1);
  }
  // Execution goes on behind the condition, past code this method has already dealt with.
  m.SetCurrentAddress(conditionEnd);
  if (valueType == nullptr) return;
  // Converted into a work value first, so a failing conversion leaves the variable unchanged.
  TTdbWorkValue converted;
  TTdbDataType::Convert(value.Value(), converted.For(target.DataType()), valueType,
                        target.DataType(), false);
  target.DataType()->Assign(*target.DataValuePtr(), converted.Value(), target.DataType());
}

// Looks at the top item without popping it, so callers decide whether it stays. An empty item
// counts as false.
bool TTplInterpreter::JumpCondition() {
  TTplValueStack& stack = FMachine->ValueStack();
  const TTdbDataType* t = stack.GetStackDataType(-1);
  if (t == nullptr) return false;
  const TTdbDataValue& v = *stack.GetStackDataValue(-1);
  const TTdbIntegerType* i = t->AsIntegerType();
  return (i != nullptr ? i->IntegerOf(v) : t->GetInteger(v)) != 0;
}

// The offset counts from the end of the jump instruction. A jump at 50 takes six bytes, so the
// address is 56 and an offset of 10 leads to 66.
void TTplInterpreter::Jump(int32_t Offset) {
  FMachine->SetCurrentAddress(FMachine->CurrentAddress() + Offset);
}

// Executes one instruction whose p-code has been read already. The name at refers to the machine's
// own address, so reading operands moves the program forward, and they must be read in their
// stored order.
void TTplInterpreter::Execute(uint16_t PCode) {
  TTplMachine& m = *FMachine;
  TTplValueStack& stack = m.ValueStack();
  int32_t& at = m.Address();
  switch (PCode) {
    case tpcLiteral:
      PushLiteral();
      break;
    case tpcLocalValue:
    case tpcLocalRef: {
      const uint16_t index = FProgram->ExtractWord(at);
      const uint16_t n = FProgram->ExtractWord(at);
      TTplProcedure* p = m.GetActiveProcedure();
      if (p == nullptr || index >= p->LocalVariableCount()) Defect();
      PushVariable(p->GetLocalVariable(index), n, PCode == tpcLocalRef);
      break;
    }
    case tpcParamValue:
    case tpcParamRef: {
      const uint16_t index = FProgram->ExtractWord(at);
      const uint16_t n = FProgram->ExtractWord(at);
      PushStackItem(m.ParameterPosition(index), n, PCode == tpcParamRef);
      break;
    }
    case tpcGlobalValue:
    case tpcGlobalRef: {
      const uint16_t index = FProgram->ExtractWord(at);
      const uint16_t n = FProgram->ExtractWord(at);
      const TTplProcedure* p = m.GetActiveProcedure();
      TTplModule* module = nullptr;
      for (int32_t u = 0; module == nullptr && u < FProgram->UnitCount(); ++u) {
        TTplModule* mod = FProgram->GetModule(u);
        if (mod == nullptr) continue;
        for (int32_t i = 0; i < mod->ProcedureCount(); ++i)
          if (mod->GetProcedure(i) == p) module = mod;
      }
      if (module == nullptr || index >= module->GlobalVariableCount()) Defect();
      PushVariable(module->GetVariable(index), n, PCode == tpcGlobalRef);
      break;
    }
    case tpcAssign:
      Assign();
      break;
    case tpcCallUser: {
      const uint16_t unit = FProgram->ExtractWord(at);
      const uint16_t index = FProgram->ExtractWord(at);
      // Unit numbers in the code start at 1, module numbers at 0.
      if (unit < 1 || unit > FProgram->UnitCount()) Defect();
      TTplModule* module = FProgram->GetModule(unit - 1);
      if (module == nullptr || index >= module->ProcedureCount()) Defect();
      TTplProcedure* p = module->GetProcedure(index);
      // The arguments must be on the stack already, or the new frame would take the caller's
      // values for parameters.
      if (stack.Height() < p->ParameterCount()) Defect();
      m.CallUserProcedure(p);
      break;
    }
    case tpcCallLibrary:
      CallLibrary();
      break;
    case tpcCallDot: {
      const uint16_t number = FProgram->ExtractWord(at);
      TTplLibrary* library = FContext ? FContext->TplLibrary() : nullptr;
      if (library == nullptr || number < 1 || number > library->DotProcedureCount()) Defect();
      library->GetDotProcedure(number - 1)->ExecuteStatic(*FContext, nullptr, stack);
      break;
    }
    case tpcColumn:
      PushColumn();
      break;
    case tpcChoice:
      Choice(FProgram->ExtractWord(at));
      break;
    case tpcReturn: {
      const TTplMachine::TFrame& f = m.TopFrame();
      // Comes before the pop, since it reads the parameter items. The frame reference is also used
      // before m.Return() removes the frame.
      WriteBackParameters(f);
      const int32_t params = f.TplProcedure ? f.TplProcedure->ParameterCount() : 0;
      // A call removes its arguments and leaves one empty item: with a base of 5 and two
      // parameters the stack shrinks to 3 and ends at 4.
      const int32_t keep = std::max(0, f.BasePointer - params);
      if (stack.Height() > keep) stack.Pop(stack.Height() - keep);
      stack.PushEmpty();
      m.Return();
      break;
    }
    case tpcJump:
      Jump(FProgram->ExtractLongInt(at));
      break;
    case tpcJumpTrue:
    case tpcJumpFalse: {
      // Read before the test, so that the address is past the operand even when no jump is made.
      const int32_t offset = FProgram->ExtractLongInt(at);
      const bool value = JumpCondition();
      stack.Pop(1);
      if (value == (PCode == tpcJumpTrue)) Jump(offset);
      break;
    }
    // The tested value stays on the stack, where the code at either address can still use it.
    case tpcJumpTrueKeep:
    case tpcJumpFalseKeep: {
      const int32_t offset = FProgram->ExtractLongInt(at);
      if (JumpCondition() == (PCode == tpcJumpTrueKeep)) Jump(offset);
      break;
    }
    case tpcTry: {
      const int32_t exceptAt = FProgram->ExtractLongInt(at);
      const int32_t continueAt = FProgram->ExtractLongInt(at);
      m.EnterTryBlock(exceptAt, continueAt);
      break;
    }
    case tpcEndTry:
      m.LeaveTryBlock();
      break;
    case tpcPop: {
      const uint16_t n = FProgram->ExtractWord(at);
      if (n > stack.Height()) Defect();
      stack.Pop(n);
      break;
    }
    // The empty item is where a library method's result goes after its object and arguments have
    // been popped.
    case tpcResultSlot:
      stack.PushEmpty();
      break;
    case tpcObjectCall: {
      const auto* cls = dynamic_cast<const TTplClass*>(stack.GetStackDataType(-1));
      void* object = cls ? cls->GetObject(*stack.GetStackDataValue(-1)) : nullptr;
      if (object == nullptr) TdbRaise(kTdbeNonCritical, u"No object");
      // Turns the object's item into the empty result slot and puts the object on top of it, the
      // order in which a method call expects them. The pointer was taken before the item is
      // cleared.
      stack.ClearStackItem(-1);
      stack.PushObject(static_cast<TTplObject*>(object));
      break;
    }
    case tpcActiveObject:
      stack.PushObject(FContext ? FContext->ActiveObject() : nullptr);
      break;
    case tpcAdd:
      Binary(dboPlus);
      break;
    case tpcSubtract:
      Binary(dboMinus);
      break;
    case tpcMultiply:
      Binary(dboMultiply);
      break;
    case tpcDivide:
      Binary(dboDivide);
      break;
    case tpcAnd:
      Binary(dboAnd);
      break;
    case tpcOr:
      Binary(dboOr);
      break;
    case tpcNot: {
      const bool value = JumpCondition();
      RunBooleanType()->StoreInteger(*stack.ReplaceEmptyStackItem(-1, RunBooleanType()),
                                     value ? 0 : 1);
      break;
    }
    case tpcEqual:
    case tpcLess:
    case tpcLessOrEqual:
    case tpcGreater:
    case tpcGreaterOrEqual:
    case tpcNotEqual:
      Compare(PCode);
      break;
    case tpcLine:
      FCurrentUnitId = FProgram->ExtractWord(at);
      FCurrentLineNo = FProgram->ExtractLongInt(at);
      // Trace into stops at the next line whatever its depth. Step over, begun at depth 2, ignores
      // lines at depth 3 and stops at depth 2 or, after a return, at 1. The position is recorded
      // either way.
      if (FDebugMode == tdmTraceInto ||
          (FDebugMode == tdmStepOver && m.CallStackTop() <= FStepOverStackLevel))
        FDebugState = tdsBreaked;
      break;
    case tpcForEach:
      EnterRowLoop();
      break;
    case tpcNextRow:
      NextRow();
      break;
    case tpcSqlText:
      ExecuteSqlText(FProgram->ExtractString(at));
      break;
    case tpcSelect:
      ExecuteSelect();
      break;
    case tpcFont:
    case tpcSetFont:
    case tpcOutput:
    case tpcLineBreak:
      ExecutePrint(PCode);
      break;
    default:
      Defect();
  }
}

}  // namespace tdb
