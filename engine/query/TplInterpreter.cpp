/*
 * Runs the code of the procedural language on a stack machine. StartProcedure picks a procedure
 * and leaves the run breaked; Run then lets Dispatch fetch one instruction after another for
 * Execute, until a line stops the run or the address leaves the code. Evaluate sends a token
 * stream through the same Dispatch, but on a machine of its own, and puts the interrupted run back
 * afterwards. Operands and results pass through the value stack; call frames and try records note
 * its height, so that returns and errors can cut it back.
 */
#include "engine/query/TplInterpreter.h"

#include <utility>

#include "engine/core/TdbError.h"
#include "engine/core/dwTextUtils.h"
#include "engine/core/dwUtils.h"
#include "engine/query/TdbAccessor.h"
#include "engine/query/TdbCatalog.h"
#include "engine/query/TplCompiler.h"

namespace tdb {

namespace {

[[noreturn]] void Defect() {
  throw Exception(u"Program is defect");
}

const TTdbDataType* BooleanType() {
  return TTdbDataType::GetVuzezIVDataType(kTdbColBoolean);
}

}  // namespace

// ---- Machine.

void TTplMachine::Reset() {
  FCallStack.clear();
  if (FCallStack.capacity() < 1000) FCallStack.reserve(1000);
  // An aborted run may have left records behind; they refer to its stacks.
  FTryStack.clear();
  FLoopStackTop = 0;
  FValueStack.Reset();
  FCurrentAddress = 0;
}

// The arguments are on the value stack already, so the base pointer marks the place just above
// them. The current address becomes the return address, so all operands of the call instruction
// must have been read before.
void TTplMachine::CallUserProcedure(TTplProcedure* TplProcedure) {
  if (CallStackTop() >= kMaxFrames) throw Exception(u"Stack overflow");
  FCallStack.push_back({TplProcedure, nullptr, FValueStack.Height(), FCurrentAddress});
  FCurrentAddress = TplProcedure->Address();
}

// A band frame has no procedure: ParameterPosition counts no parameters for it and
// GetActiveProcedure answers nullptr, so code running in it cannot reach locals or parameters.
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
  const TFrame f = TopFrame();
  FCallStack.pop_back();
  FCurrentAddress = f.ReturnAddress;
}

TTplProcedure* TTplMachine::GetActiveProcedure() const {
  return FCallStack.empty() ? nullptr : FCallStack.back().TplProcedure;
}

// Answers a position counted from the bottom of the value stack, which stays right however much is
// pushed above. With three parameters and a base pointer of 5 they lie at 2, 3 and 4, so Index 1
// gives 5 - 3 + 1 = 3.
int32_t TTplMachine::ParameterPosition(int32_t Index) const {
  const TFrame& f = TopFrame();
  const int32_t count = f.TplProcedure ? f.TplProcedure->ParameterCount() : 0;
  const int32_t at = f.BasePointer - count + Index;
  if (Index < 0 || Index >= count || at < 0 || at >= FValueStack.Height())
    TdbRaise(9999, u"No parameter " + dwIntToStr(Index));
  return at;
}

// Notes the heights of the other stacks, so that an error can cut them back. The current address
// is behind the operands of tpcTry, thus at the start of the body, where EndOfTryBlock begins its
// walk.
void TTplMachine::EnterTryBlock(int32_t ExceptAddress, int32_t ContinueAddress) {
  if (TryStackTop() >= kMaxTryRecords) throw Exception(u"Stack overflow");
  FTryStack.push_back({CallStackTop(), ExceptAddress, ContinueAddress, FValueStack.Height(),
                       FLoopStackTop, FCurrentAddress});
}

void TTplMachine::LeaveTryBlock() {
  if (!FTryStack.empty()) FTryStack.pop_back();
}

// The caller must have checked that a record exists. Stacks are only shortened: with a recorded
// height of 4 and 9 values, 5 are popped, while a lower stack stays as it is. The record is
// removed first, so an error in the except or finally part meets the next block outside.
TTplMachine::TTryRecord TTplMachine::UnwindToTryBlock() {
  const TTryRecord r = FTryStack.back();
  FTryStack.pop_back();
  if (FValueStack.Height() > r.ValueHeight) FValueStack.Pop(FValueStack.Height() - r.ValueHeight);
  if (CallStackTop() > r.CallLevel) FCallStack.resize(size_t(r.CallLevel));
  FLoopStackTop = std::min(FLoopStackTop, r.LoopHeight);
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

// Prepares a run without executing anything. The units are searched in list order and the first
// that has the procedure wins; an unknown unit raises as soon as it is reached. Context and
// program are set only after the checks, so after a failure Run does nothing.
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
  // Module variables never assigned start at their defaults, as locals do.
  for (int32_t u = 0; u < TplProgram->UnitCount(); ++u) {
    TTplModule* module = TplProgram->GetModule(u);
    for (int32_t i = 0; module && i < module->GlobalVariableCount(); ++i) {
      TTplVariable* v = module->GetVariable(i);
      // Only empty values are filled, so a variable keeps what an earlier run of the same program
      // assigned. Variables of a class type are passed over and get no default.
      if (TTdbDataType::IsEmpty(*v->DataValuePtr()) &&
          !dynamic_cast<const TTplClass*>(v->DataType()))
        v->DataType()->GetDefault(*v->DataValuePtr());
    }
  }
  found->InitLocalVariables();
  FContext = Context;
  FProgram = TplProgram;
  // Address 0 becomes the return address of this first frame. When the procedure returns, Dispatch
  // finds the address outside 1..Size and ends the run.
  FMachine->SetCurrentAddress(0);
  FMachine->CallUserProcedure(found);
  FDebugState = tdsBreaked;
}

// Starts or resumes a breaked program and ignores a call in other states. The step count begins
// anew with each call, so the limit holds per call and not for the whole run.
void TTplInterpreter::Run(TTplDebugMode DebugMode) {
  if (FProgram == nullptr || FDebugState != tdsBreaked) return;
  FDebugMode = DebugMode;
  FDebugState = tdsRunning;
  FSteps = 0;
  try {
    Dispatch();
  } catch (...) {
    FPending.clear();
    FDebugMode = tdmRun;
    FDebugState = tdsNone;
    FProgram = nullptr;
    FContext = nullptr;
    throw;
  }
  FDebugMode = tdmRun;
  // A run that merely stopped at a line keeps program and context for the next call. A finished
  // one leaves the empty item that tpcReturn pushed, which is popped here.
  if (FDebugState == tdsNone) {
    if (FMachine->ValueStack().Height() > 0) FMachine->ValueStack().Pop(1);
    FProgram = nullptr;
    FContext = nullptr;
  }
}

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

// Runs the token stream to its end and checks what is left on the stack: nothing for statements,
// exactly one value otherwise. The state of a run in progress is put back on success and on error
// alike, so evaluations may nest.
void TTplInterpreter::Evaluate(TEvalMode Mode, std::span<const uint8_t> TokenStream,
                               const TTdbDataType* ResultType, TTdbDataValue* ResultValue,
                               const TTdbDataType** OutType, bool* BoolResult,
                               TTplContext* Context) {
  std::unique_ptr<TTPlProgram> temporary;
  TTPlProgram* program = FProgram;
  int32_t start = 1;
  const int32_t oldSize = program ? program->Size() : 0;
  if (program) {
    // The stream is placed behind the code of the running program, so that it can call procedures
    // of its units. With a size of 200 it starts at 201, and restore cuts the code back to 200.
    start = oldSize + 1;
    program->AppendCode(TokenStream);
  } else {
    temporary = std::make_unique<TTPlProgram>(TokenStream);
    program = temporary.get();
  }
  // A fresh machine: an evaluation during a running procedure (a computed
  // column read by a statement) must not disturb it.
  // The machine of the last evaluation is kept for the next: rows are
  // filtered by many evaluations in a row.
  std::unique_ptr<TTplMachine> fresh =
      FSpareMachine ? std::move(FSpareMachine) : std::make_unique<TTplMachine>();
  // From here on fresh holds the interrupted machine. FSpareMachine is empty now, so a nested
  // evaluation cannot pick up the machine in use.
  std::swap(fresh, FMachine);
  TTplContext* oldContext = FContext;
  TTPlProgram* oldProgram = FProgram;
  const TTplDebugState oldState = FDebugState;
  const TTplDebugMode oldMode = FDebugMode;
  const int64_t oldSteps = FSteps;
  std::vector<TPendingError> oldPending = std::move(FPending);
  FPending.clear();
  auto restore = [&] {
    FContext = oldContext;
    FProgram = oldProgram;
    FDebugState = oldState;
    FDebugMode = oldMode;
    FSteps = oldSteps;
    FPending = std::move(oldPending);
    if (oldProgram) oldProgram->CutCode(oldSize);
    std::swap(fresh, FMachine);
    // The second swap has left the used machine in fresh. Its values are dropped now rather than
    // held until the next evaluation; the result was copied out before.
    fresh->ValueStack().Pop(fresh->ValueStack().Height());
    FSpareMachine = std::move(fresh);
  };
  try {
    FMachine->Reset();
    FMachine->SetCurrentAddress(start);
    FContext = Context;
    FProgram = program;
    // Evaluated code runs through: in this mode tpcLine does not break, even when the outer run is
    // being stepped.
    FDebugMode = tdmRun;
    FDebugState = tdsRunning;
    FSteps = 0;
    Dispatch();
    TTplValueStack& stack = FMachine->ValueStack();
    if (Mode == TEvalMode::Statements) {
      if (stack.Height() != 0) TdbRaise(161);
    } else {
      if (stack.Height() != 1) TdbRaise(161);
      const TTdbDataType* type = stack.GetStackDataType(-1);
      const TTdbDataValue& value = *stack.GetStackDataValue(-1);
      // The one item may be an empty slot, such as tpcReturn leaves, and that is no result.
      if (type == nullptr) TdbRaise(161);
      if (Mode == TEvalMode::Boolean) {
        *BoolResult = type->GetInteger(value) != 0;
      } else {
        // Types are compared by address. Either way the result is written to ResultValue here,
        // since value refers to the stack that restore empties.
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

// Executes instructions until the state is no longer running. Only ETdbEngine errors are offered
// to the program's try blocks; the step limit is raised outside the inner try, so the program
// cannot catch it.
void TTplInterpreter::Dispatch() {
  TTplMachine& m = *FMachine;
  if (FDebugMode == tdmStepOver) FStepOverStackLevel = m.CallStackTop();
  while (FDebugState == tdsRunning) {
    if (FStepLimit > 0 && ++FSteps > FStepLimit) throw Exception(u"Step limit reached");
    const uint16_t pcode = FProgram->ExtractPCode(m.Address());
    try {
      Execute(pcode);
      // A finally part is done when the address arrives at the continue address of its block. The
      // call level is compared too, because a recursive call may pass the same address deeper in
      // the call stack.
      if (!FPending.empty() && m.CurrentAddress() == FPending.back().Address &&
          m.CallStackTop() == FPending.back().CallLevel) {
        // The error is copied out before its entry is destroyed. Thrown inside this try, it lands
        // in the catch below, which looks for the next try block outside.
        const std::exception_ptr error = FPending.back().Error;
        FPending.pop_back();
        std::rethrow_exception(error);
      }
    } catch (const ETdbEngine&) {
      if (m.TryStackTop() == 0) throw;
      const TTplMachine::TTryRecord r = m.UnwindToTryBlock();
      // Errors held by finally parts inside the block are superseded.
      while (!FPending.empty() && FPending.back().TryLevel >= m.TryStackTop())
        FPending.pop_back();
      if (r.ExceptAddress != 0) {
        m.SetCurrentAddress(r.ExceptAddress);
      } else {
        // Without an except part nothing handles the error: the finally
        // part runs, and the error goes on at its end.
        const int32_t finallyAt = EndOfTryBlock(r.BodyAddress);
        if (finallyAt == 0 || finallyAt >= r.ContinueAddress) throw;
        FPending.push_back(
            {std::current_exception(), r.ContinueAddress, r.CallLevel, m.TryStackTop()});
        m.SetCurrentAddress(finallyAt);
      }
    }
    // An expression ends by running past its last instruction, to Size + 1, and a started
    // procedure by returning to 0.
    if (m.CurrentAddress() < 1 || m.CurrentAddress() > FProgram->Size()) FDebugState = tdsNone;
  }
}

// The copy is completed before the push, because Value may itself lie on the value stack, as a
// parameter does. The slot then takes over the contents of copy, so copy must not be released
// here.
void TTplInterpreter::PushCopy(const TTdbDataValue& Value, const TTdbDataType* DataType) {
  TTdbDataValue copy;
  TTdbDataType::InitValue(copy);
  DataType->Assign(copy, Value, DataType);
  *FMachine->ValueStack().Push(DataType) = copy;
}

// With subscripts, Value is the array and the subscripts are the top items. They are popped only
// after GetElement has read them, and the element takes their place: two subscripts leave the
// stack one lower.
void TTplInterpreter::PushValue(const TTdbDataValue& Value, const TTdbDataType* DataType,
                                uint16_t Subscripts) {
  if (Subscripts == 0) {
    PushCopy(Value, DataType);
    return;
  }
  TTplValueStack& stack = FMachine->ValueStack();
  const auto* cls = dynamic_cast<const TTplArrayClass*>(DataType);
  auto* array = cls ? static_cast<TTplArrayObject*>(cls->GetObject(Value)) : nullptr;
  if (array == nullptr) TdbRaise(9999, u"Not an array");
  TTdbDataValue element;
  TTdbDataType::InitValue(element);
  array->GetElement(stack, 0, Subscripts, element);
  stack.Pop(Subscripts);
  PushCopy(element, cls->ElementType());
  // PushCopy has made a copy of its own, so the local element is released.
  cls->ElementType()->DoneValue(element);
}

void TTplInterpreter::PushVariable(TTplVariable* Variable, uint16_t Subscripts) {
  PushValue(*Variable->DataValuePtr(), Variable->DataType(), Subscripts);
}

// Turns a position counted from the bottom into an offset from the top, where -1 is the top item:
// position 3 at height 7 becomes -4.
void TTplInterpreter::PushStackItem(int32_t Position, uint16_t Subscripts) {
  TTplValueStack& stack = FMachine->ValueStack();
  const int32_t delta = Position - stack.Height();
  const TTdbDataType* type = stack.GetStackDataType(delta);
  if (type == nullptr) TdbRaise(9999, u"Empty parameter");
  PushValue(*stack.GetStackDataValue(delta), type, Subscripts);
}

// A missing context, accessor set or accessor ends in the same error, so callers need no null
// test.
TTdbAccessor* TTplInterpreter::AccessorOf(uint16_t RltnIdx) const {
  TTdbAccessorSet* set = FContext ? FContext->AccessorSet() : nullptr;
  TTdbAccessor* accessor = set ? set->GetAccessor(static_cast<TTdbRltnIdx>(RltnIdx)) : nullptr;
  if (accessor == nullptr) TdbRaise(9999, u"No accessor of relation " + dwIntToStr(RltnIdx));
  return accessor;
}

void TTplInterpreter::PushColumn() {
  const uint16_t rltn = FProgram->ExtractWord(FMachine->Address());
  const auto column = static_cast<int16_t>(FProgram->ExtractWord(FMachine->Address()));
  TTdbAccessor* accessor = AccessorOf(rltn);
  if (column < 1 || column > accessor->Relation()->ColumnCount())
    TdbRaise(9999, u"No column " + dwIntToStr(column));
  const TTdbDataType* type = TTdbDataType::GetVariableType(accessor->GetDataType(column));
  TTdbDataValue* v = FMachine->ValueStack().Push(type);
  TdbCheck(accessor->GetValue(column, *v, type));
}

// Reads three operand words. For local and module variables index is the variable and third the
// number of subscripts; for a column index is the relation and third the column. The value is the
// top item and is still there afterwards, except that a property leaves the stack to its member.
void TTplInterpreter::Assign() {
  TTplMachine& m = *FMachine;
  TTplValueStack& stack = m.ValueStack();
  const uint16_t kind = FProgram->ExtractWord(m.Address());
  const uint16_t index = FProgram->ExtractWord(m.Address());
  const uint16_t third = FProgram->ExtractWord(m.Address());
  const TTdbDataType* valueType = stack.GetStackDataType(-1);
  if (valueType == nullptr) TdbRaise(9999, u"No value to assign");
  const TTdbDataValue& value = *stack.GetStackDataValue(-1);
  auto toVariable = [&](TTplVariable* Variable) {
    if (third == 0) {
      Variable->DataType()->Assign(*Variable->DataValuePtr(), value, valueType);
      return;
    }
    const auto* cls = dynamic_cast<const TTplArrayClass*>(Variable->DataType());
    auto* array =
        cls ? static_cast<TTplArrayObject*>(cls->GetObject(*Variable->DataValuePtr())) : nullptr;
    if (array == nullptr) TdbRaise(9999, u"Not an array");
    array->SetElement(stack, -1, third, value, valueType);
    // The subscripts lie below the value, which stays on top.
    TTdbDataValue keep;
    TTdbDataType::InitValue(keep);
    valueType->Assign(keep, value, valueType);
    // This pop removes the item that value refers to, which is why keep was made. With two
    // subscripts three items go and one comes back.
    stack.Pop(third + 1);
    *stack.Push(valueType) = keep;
  };
  switch (kind) {
    case kTplAssignLocal: {
      TTplProcedure* p = m.GetActiveProcedure();
      if (p == nullptr || index >= p->LocalVariableCount()) Defect();
      toVariable(p->GetLocalVariable(index));
      break;
    }
    case kTplAssignParam: {
      // The value goes into the parameter's stack slot by way of the parameter's own type. The
      // slot is dropped when the procedure returns, so the assignment ends with the call.
      const int32_t at = m.ParameterPosition(index);
      const int32_t delta = at - stack.Height();
      const TTdbDataType* t = stack.GetStackDataType(delta);
      if (t == nullptr) TdbRaise(9999, u"Empty parameter");
      t->Assign(*stack.GetStackDataValue(delta), value, valueType);
      break;
    }
    case kTplAssignGlobal: {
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
      const auto* cls = dynamic_cast<const TTplClass*>(stack.GetStackDataType(-2));
      TTplObject* object =
          cls ? static_cast<TTplObject*>(cls->GetObject(*stack.GetStackDataValue(-2))) : nullptr;
      if (object == nullptr) TdbRaise(9999, u"No object");
      if (index >= object->MyClass()->MemberCount()) Defect();
      auto* member = dynamic_cast<TTplBuiltInProcedure*>(object->MyClass()->GetMember(index));
      if (member == nullptr) Defect();
      member->ExecuteSetProperty(*FContext, stack);
      break;
    }
    case kTplAssignColumn: {
      TTdbAccessor* accessor = AccessorOf(index);
      const auto column = static_cast<int16_t>(third);
      if (column < 1 || column > accessor->Relation()->ColumnCount())
        TdbRaise(9999, u"No column " + dwIntToStr(column));
      TdbCheck(accessor->SetValue(column, value, valueType));
      break;
    }
    default:
      Defect();
  }
}

void TTplInterpreter::Binary(TTdbDataBinaryOperator Op) {
  TTplValueStack& stack = FMachine->ValueStack();
  const TTdbDataType* t1 = stack.GetStackDataType(-2);
  const TTdbDataType* t2 = stack.GetStackDataType(-1);
  if (t1 == nullptr || t2 == nullptr) TdbRaise(9999, u"No operand");
  const TTdbDataType* rt = TTdbDataType::GetResultDataType(Op, t1, t2);
  // No result type means that the operator does not fit the operands. Raised as ETdbEngine, the
  // error can be handled by a try block of the program.
  if (rt == nullptr)
    throw ETdbEngine(9999, {u"Cannot perform this operation on these data types."});
  TTdbDataValue result;
  TTdbDataType::InitValue(result);
  TTdbDataType::Calculate(Op, *stack.GetStackDataValue(-2), *stack.GetStackDataValue(-1), result,
                          t1, t2, rt);
  // Both operands are needed until Calculate is done. For 7 - 2 the 2 is popped, and the 5 takes
  // the slot of the 7.
  stack.Pop(1);
  *stack.ReplaceEmptyStackItem(-1, rt) = result;
}

void TTplInterpreter::Compare(uint16_t PCode) {
  TTplValueStack& stack = FMachine->ValueStack();
  const TTdbDataType* t1 = stack.GetStackDataType(-2);
  const TTdbDataType* t2 = stack.GetStackDataType(-1);
  if (t1 == nullptr || t2 == nullptr) TdbRaise(9999, u"No operand");
  const TTdbCompareResult r = TTdbDataType::Compare(
      *stack.GetStackDataValue(-2), *stack.GetStackDataValue(-1), t1, t2, TStrCmpOptions{});
  bool holds = false;
  // A result that is neither less, equal nor greater makes <= and <> true, but =, <, > and >=
  // false. So >= must not be rewritten as "not less".
  switch (PCode) {
    case tpcEqual:
      holds = r == TTdbCompareResult::crEqual;
      break;
    case tpcLess:
      holds = r == TTdbCompareResult::crLess;
      break;
    case tpcLessOrEqual:
      // A null takes part: true, as the stored conditions expect.
      holds = r != TTdbCompareResult::crGreater;
      break;
    case tpcGreater:
      holds = r == TTdbCompareResult::crGreater;
      break;
    case tpcGreaterOrEqual:
      holds = r == TTdbCompareResult::crEqual || r == TTdbCompareResult::crGreater;
      break;
    default:
      holds = r != TTdbCompareResult::crEqual;
      break;
  }
  stack.Pop(2);
  BooleanType()->SetInteger(*stack.Push(BooleanType()), holds ? 1 : 0);
}

// Expects a selector with Count - 1 values above it, all evaluated already, and leaves the chosen
// value in their place. With Count 4 the selector is at -4 and the values at -3 to -1: selector 2
// picks -4 + 2 = -2, while 0, 9 or an empty selector picks the last value, at -1.
void TTplInterpreter::Choice(uint16_t Count) {
  TTplValueStack& stack = FMachine->ValueStack();
  if (Count < 1 || Count > stack.Height()) Defect();
  const int32_t values = Count - 1;
  const TTdbDataType* st = stack.GetStackDataType(-Count);
  const int64_t s = st ? st->GetInteger(*stack.GetStackDataValue(-Count)) : 0;
  if (values == 0) return;
  const int32_t chosen = s >= 1 && s <= values ? static_cast<int32_t>(s) : values;
  const int32_t delta = -Count + chosen;
  const TTdbDataType* ct = stack.GetStackDataType(delta);
  TTdbDataValue copy;
  TTdbDataType::InitValue(copy);
  if (ct) ct->Assign(copy, *stack.GetStackDataValue(delta), ct);
  stack.Pop(values);
  *stack.ReplaceEmptyStackItem(-1, ct) = copy;
}

void TTplInterpreter::CallLibrary() {
  TTplMachine& m = *FMachine;
  const uint16_t classId = FProgram->ExtractWord(m.Address());
  const uint16_t member = FProgram->ExtractWord(m.Address());
  // Without a context there is no library and no class, and the next test stops the run, so
  // FContext can be dereferenced further down.
  TTplLibrary* library = FContext ? FContext->TplLibrary() : nullptr;
  TTplClass* cls = library ? library->GetClass(classId) : nullptr;
  if (cls == nullptr || member >= cls->MemberCount()) Defect();
  auto* procedure = dynamic_cast<TTplBuiltInProcedure*>(cls->GetMember(member));
  if (procedure == nullptr) Defect();
  if (procedure->Attributes() & cmaStatic)
    procedure->ExecuteStatic(*FContext, cls, m.ValueStack());
  else
    procedure->ExecuteNonStatic(*FContext, m.ValueStack());
}

// Walks the code of the body without executing it and answers the address behind the matching
// tpcEndTry, or 0 when there is none or the code cannot be read. The widths skipped must agree
// with the operands that Execute reads, so an instruction with a new operand needs its case here
// too.
int32_t TTplInterpreter::EndOfTryBlock(int32_t BodyAddress) const {
  int32_t at = BodyAddress;
  int32_t depth = 0;
  try {
    while (at >= 1 && at <= FProgram->Size()) {
      const uint16_t pcode = FProgram->ExtractPCode(at);
      switch (pcode) {
        case tpcLiteral: {
          const TTdbDataType* type =
              TTdbDataType::GetVuzezIVDataType(FProgram->ExtractLiteralType(at));
          if (type == nullptr) return 0;
          TTdbDataValue ref;
          TTdbDataType::InitValue(ref);
          // The length of a literal depends on its type, so it is extracted merely to move the
          // address past it.
          FProgram->ExtractLiteral(at, type, ref);
          break;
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
          at += 4;
          break;
        case tpcAssign:
          at += 6;
          break;
        case tpcCallDot:
        case tpcChoice:
        case tpcPop:
        case tpcOutput:
          at += 2;
          break;
        case tpcJump:
        case tpcJumpTrue:
        case tpcJumpFalse:
        case tpcJumpTrueKeep:
        case tpcJumpFalseKeep:
          at += 4;
          break;
        case tpcForEach:
          // ExtractWord itself moves the address past the count, and the right side is evaluated
          // before the addition, so a count of 3 skips 2 + 6 bytes.
          at += 2 * FProgram->ExtractWord(at);
          break;
        case tpcTry:
          at += 8;
          ++depth;
          break;
        case tpcEndTry:
          // The address is already behind the instruction. With one block nested in the body, the
          // first tpcEndTry lowers depth from 1 to 0 and the second gives the answer.
          if (depth == 0) return at;
          --depth;
          break;
        case tpcSetFont:
        case tpcSqlText:
          (void)FProgram->ExtractString(at);
          break;
        case tpcLine:
          at += 6;
          break;
        default:
          if (pcode == 0 || pcode > tpcNotEqual || pcode == 8 || pcode == 9 || pcode == 17)
            return 0;
          break;
      }
    }
  } catch (const Exception&) {
  }
  return 0;
}

// Looks at the top item without popping it; an empty item counts as false.
bool TTplInterpreter::JumpCondition() {
  TTplValueStack& stack = FMachine->ValueStack();
  const TTdbDataType* t = stack.GetStackDataType(-1);
  return t != nullptr && t->GetInteger(*stack.GetStackDataValue(-1)) != 0;
}

// The operand has been read by now, so the offset counts from the next instruction: with that at
// 40, an offset of -12 leads to 28 and 0 changes nothing.
void TTplInterpreter::Jump(int32_t Offset) {
  FMachine->SetCurrentAddress(FMachine->CurrentAddress() + Offset);
}

void TTplInterpreter::Execute(uint16_t PCode) {
  TTplMachine& m = *FMachine;
  TTplValueStack& stack = m.ValueStack();
  // A reference to the machine's own address: each operand read through it moves the machine on.
  // Operands must therefore be read in their stored order, before anything that saves or changes
  // the address.
  int32_t& at = m.Address();
  switch (PCode) {
    case tpcLiteral: {
      const int16_t code = FProgram->ExtractLiteralType(at);
      const TTdbDataType* type = TTdbDataType::GetVuzezIVDataType(code);
      if (type == nullptr) Defect();
      TTdbDataValue ref;
      TTdbDataType::InitValue(ref);
      FProgram->ExtractLiteral(at, type, ref);
      PushCopy(ref, type);
      break;
    }
    case tpcLocalValue:
    case tpcLocalRef: {
      const uint16_t index = FProgram->ExtractWord(at);
      const uint16_t n = FProgram->ExtractWord(at);
      TTplProcedure* p = m.GetActiveProcedure();
      if (p == nullptr || index >= p->LocalVariableCount()) Defect();
      PushVariable(p->GetLocalVariable(index), n);
      break;
    }
    case tpcParamValue:
    case tpcParamRef: {
      const uint16_t index = FProgram->ExtractWord(at);
      const uint16_t n = FProgram->ExtractWord(at);
      PushStackItem(m.ParameterPosition(index), n);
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
      PushVariable(module->GetVariable(index), n);
      break;
    }
    case tpcAssign:
      Assign();
      break;
    case tpcCallUser: {
      const uint16_t unit = FProgram->ExtractWord(at);
      const uint16_t index = FProgram->ExtractWord(at);
      // The unit number is 1-based, the procedure index 0-based.
      if (unit < 1 || unit > FProgram->UnitCount()) Defect();
      TTplModule* module = FProgram->GetModule(unit - 1);
      if (module == nullptr || index >= module->ProcedureCount()) Defect();
      TTplProcedure* p = module->GetProcedure(index);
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
      const int32_t params = f.TplProcedure ? f.TplProcedure->ParameterCount() : 0;
      // Drops the arguments and whatever lies above them, then pushes one empty item. With a base
      // pointer of 5 and three parameters 2 items are kept and the height ends at 3. Return comes
      // last, since f refers to the frame it removes.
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
      const int32_t offset = FProgram->ExtractLongInt(at);
      const bool value = JumpCondition();
      stack.Pop(1);
      if (value == (PCode == tpcJumpTrue)) Jump(offset);
      break;
    }
    case tpcJumpTrueKeep:
    case tpcJumpFalseKeep: {
      const int32_t offset = FProgram->ExtractLongInt(at);
      // The tested item stays on the stack whether or not the jump is taken, so the code at both
      // places must reckon with it.
      if (JumpCondition() == (PCode == tpcJumpTrueKeep)) Jump(offset);
      break;
    }
    case tpcTry: {
      // Unlike the jump offsets, these operands are used as addresses; 0 for exceptAt means that
      // there is no except part.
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
    case tpcResultSlot:
      stack.PushEmpty();
      break;
    case tpcObjectCall: {
      const auto* cls = dynamic_cast<const TTplClass*>(stack.GetStackDataType(-1));
      void* object = cls ? cls->GetObject(*stack.GetStackDataValue(-1)) : nullptr;
      if (object == nullptr) TdbRaise(9999, u"No object");
      // The object is fetched before, because clearing the item drops the value it was read from.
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
      // An empty operand counts as false, so its negation is true.
      BooleanType()->SetInteger(*stack.ReplaceEmptyStackItem(-1, BooleanType()), value ? 0 : 1);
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
      // The address is already behind this instruction, so the next Run goes on and does not stop
      // at the same line again. Stepping over passes lines at a deeper call level than the one
      // Dispatch noted at its start.
      if (FDebugMode == tdmTraceInto ||
          (FDebugMode == tdmStepOver && m.CallStackTop() <= FStepOverStackLevel))
        FDebugState = tdsBreaked;
      break;
    case tpcForEach:
    case tpcNextRow:
    case tpcSqlText:
    case tpcSelect:
      // EndOfTryBlock still knows the widths of these instructions, because it may have to walk
      // past them in a body.
      TdbRaise(9999, u"Row loops and embedded SQL are not available here");
    case tpcFont:
    case tpcSetFont:
    case tpcOutput:
    case tpcLineBreak:
      // ExecutePrint gets only the code, so operands are still unread at the current address when
      // it is called.
      ExecutePrint(PCode);
      break;
    default:
      Defect();
  }
}

}  // namespace tdb
