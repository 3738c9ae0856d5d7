// The compiler of the procedural language: recursive descent over the
// scanner's tokens, emitting p-code straight into the program buffer.
// Forward jumps are written with a zero displacement and patched once their
// target is known.
#include <algorithm>
#include <climits>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/core/TdbData.h"
#include "engine/core/TdbErrorCodes.h"
#include "engine/core/TdbFieldCodec.h"
#include "engine/core/dwExceptions.h"
#include "engine/core/dwFiles.h"
#include "engine/core/dwStrUtils.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/tpl/TplBase.h"
#include "engine/query/tpl/TplCompiler.h"
#include "engine/query/tpl/TplDatabase.h"
#include "platform/locale/CodePages.h"

namespace tdb {

namespace {

const TTdbDataType* TplType(int16_t ColumnType) {
  return TplRunType(ColumnType);
}

const TTdbDataType* BooleanType() {
  return TplType(kTdbColBoolean);
}

const TTdbDataType* IntegerType() {
  return TplType(kTdbColInt64);
}

// A null type stands for an expression without a value. It counts as not integer, so callers can
// pass FLastDataType unchecked.
bool IsInteger(const TTdbDataType* DataType) {
  return DataType != nullptr && IsIntegerCode(DataType->ColumnType());
}

// A null type gives an empty name, so TypeMismatch can report an operand that has no value without
// testing for it first.
std::u16string TypeName(const TTdbDataType* DataType) {
  return DataType ? DataType->TplName() : std::u16string();
}

}  // namespace

// Marks the compiler busy for one entry and leaves it clean on every exit.
class TTplCompilerEntry {
 public:
  TTplCompilerEntry(TTplCompiler& Compiler, int16_t ClassId, TTplDbEnvironment* Environment,
                    TTPlProgram* TplProgram)
      : FCompiler(Compiler) {
    // The throw comes before any field is changed. Because a constructor that throws gets no
    // destructor call, a refused second entry neither clears the busy flag nor touches the state
    // of the compile already running.
    if (Compiler.FBusy) throw ETdbEngine(kTdbeMessage, u"Compiler is busy");
    Compiler.FBusy = true;
    Compiler.FActiveClassId = ClassId;
    Compiler.FEnvironment = Environment;
    Compiler.FProgram = TplProgram;
    Compiler.FLastDataType = nullptr;
    Compiler.FLastCursorRltnIdx = 0;
    // CompileForEach pops its relations only on normal completion, so a compile that failed inside
    // a loop leaves them here. Without this clear, the next compile would resolve bare column
    // names against a dead loop.
    Compiler.FLoopRelations.clear();
    Compiler.FUsedRltns = {};
    Compiler.FModule = nullptr;
    Compiler.FProcedure = nullptr;
    Compiler.FUnitNo = 0;
    Compiler.FNesting = 0;
  }
  ~TTplCompilerEntry() {
    FCompiler.FProgram = nullptr;
    FCompiler.FEnvironment = nullptr;
    FCompiler.FModule = nullptr;
    FCompiler.FProcedure = nullptr;
    // The scanner gives up the source text of the finished compile. Code that needs a source
    // position must therefore read it while the entry still exists, as Fail does when it throws
    // from inside a compile.
    FCompiler.FScanner.Initialize(std::u16string(), std::u16string());
    // Cleared last, once the pointers into the caller's program and environment are gone.
    FCompiler.FBusy = false;
  }
  TTplCompilerEntry(const TTplCompilerEntry&) = delete;
  TTplCompilerEntry& operator=(const TTplCompilerEntry&) = delete;

 private:
  TTplCompiler& FCompiler;
};

// Scanner position, program size and last type saved together for a trial
// compile; restored when the guard goes unless Drop was called.
class TTplCompileState {
 public:
  // Saves nest, because a trial can contain further trials, such as the look-ahead in
  // CompileColumn. Each SaveState needs exactly one RestoreState or ClearState to match it, or an
  // outer trial would go back to the wrong place.
  explicit TTplCompileState(TTplCompiler& Compiler)
      : FCompiler(Compiler), FLastDataType(Compiler.FLastDataType) {
    Compiler.FScanner.SaveState();
    Compiler.FProgram->SaveState();
  }
  ~TTplCompileState() {
    if (FDropped) return;
    FCompiler.FScanner.RestoreState();
    FCompiler.FProgram->RestoreState();
    // The type must go back together with the code. Otherwise EmitBinary or CompileArguments could
    // judge an operand by the type of code that was cut away.
    FCompiler.FLastDataType = FLastDataType;
  }
  // Keeps what the trial has compiled. The saved states are discarded rather than restored, and
  // the destructor then does nothing.
  void Drop() {
    FCompiler.FScanner.ClearState();
    FCompiler.FProgram->ClearState();
    FDropped = true;
  }
  TTplCompileState(const TTplCompileState&) = delete;
  TTplCompileState& operator=(const TTplCompileState&) = delete;

 private:
  TTplCompiler& FCompiler;
  const TTdbDataType* FLastDataType;
  bool FDropped = false;
};

namespace {

// Cuts a program back to a size when the guard goes.
class TCutBack {
 public:
  TCutBack(TTPlProgram& Program, int32_t Size) : FProgram(Program), FSize(Size) {}
  // Runs on exceptions too, so a failed compile leaves no partial code behind in a program that
  // belongs to the caller.
  ~TCutBack() { FProgram.CutCode(FSize); }
  TCutBack(const TCutBack&) = delete;
  TCutBack& operator=(const TCutBack&) = delete;

 private:
  TTPlProgram& FProgram;
  int32_t FSize;
};

// Nesting of conditions, expressions and statements, bounded so that a
// deeply nested source fails with an error instead of exhausting the stack.
constexpr int kMaxNesting = 200;

// Start is a zero-based byte offset, that is, a former Size() of the program. It is not one of the
// one-based addresses that NextAddress returns.
std::vector<uint8_t> CodeFrom(const TTPlProgram& Program, int32_t Start) {
  const auto all = Program.TokenStream();
  return {all.begin() + Start, all.end()};
}

}  // namespace

// This environment serves ParseDataType and ParseParameterList, which take none of their own. The
// other entries work with the environment they are given.
TTplCompiler::TTplCompiler(TTplDbEnvironment* Environment) : FOwnEnvironment(Environment) {}

TTplCompiler::~TTplCompiler() = default;

// ---------------------------------------------------------------------------
// Entries.

void TTplCompiler::Compile(TTplUnitList& UnitList, std::u16string_view SearchPath,
                           TTPlProgram& TplProgram, TTplDbEnvironment* Environment) {
  (void)SearchPath;
  // One entry spans the whole list, so the units share the program and the environment. The
  // scanner, the module and the unit number are set anew for each unit in the loop.
  TTplCompilerEntry entry(*this, 0, Environment, &TplProgram);
  for (TTplUnitSource& unit : UnitList) {
    std::u16string source = unit.Source;
    // Source text held in memory wins over the file. An empty Source means the unit is read from
    // FilePath, in binary mode so that the bytes arrive unchanged, and decoded from the system's
    // ANSI code page.
    if (source.empty()) {
      std::ifstream in(dwUtf16ToUtf8(unit.FilePath), std::ios::binary);
      if (!in) throw Exception(u"Cannot open file \"" + unit.FilePath + u"\"");
      const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      source = tvl::locale::FromSystemAnsi(bytes);
    }
    std::u16string dir, base, ext;
    dwSplitFileName(unit.FilePath, dir, base, ext);
    // The extension alone, compared without regard to case, decides between the two grammars: a
    // .job file is compiled as a report job, anything else as a module of variables and
    // procedures.
    unit.IsJob = dwCompareText(ext, u".job") == 0;
    FScanner.Initialize(std::move(source), unit.FilePath);
    FProcedure = nullptr;
    FModule = nullptr;
    if (unit.IsJob) {
      TplProgram.AddUnit(std::make_unique<TTplJob>(base, unit.FilePath));
      // Unit numbers are one-based and count the units already in the program. If the caller
      // passes a program with two units, the first one compiled here gets number 3. EmitLine and
      // CompileUserCall write this number into the code, so it must be set before compiling
      // starts.
      FUnitNo = static_cast<uint16_t>(TplProgram.UnitCount());
      FActiveClassId = 0;
      CompileJob();
    } else {
      auto module = std::make_unique<TTplModule>(base, unit.FilePath);
      // The pointer is taken before ownership moves into the program, which keeps the module alive
      // while FModule refers to it.
      FModule = module.get();
      TplProgram.AddUnit(std::move(module));
      FUnitNo = static_cast<uint16_t>(TplProgram.UnitCount());
      FActiveClassId = 0;
      // The class name can be resolved only with a library at hand. Otherwise the id stays 0 and
      // the unit is compiled without an active class.
      if (!unit.ActiveClassName.empty() && FEnvironment && FEnvironment->TplLibrary())
        FActiveClassId = FEnvironment->FindClass(unit.ActiveClassName);
      CompileModule();
    }
  }
}

const TTdbDataType* TTplCompiler::CompileScalarExpression(
    int16_t ClassId, std::u16string_view Source, TTdbRltnIdxSet* UsedRltns,
    std::vector<uint8_t>& Tokens, TTPlProgram* TplProgram, TTplDbEnvironment* Environment) {
  TTPlProgram own;
  // The caller may lend its program. The expression is then compiled behind the code already
  // there, copied out, and cut off again by the guard, so the caller's program ends at its old
  // size.
  TTPlProgram& program = TplProgram ? *TplProgram : own;
  TTplCompilerEntry entry(*this, ClassId, Environment, &program);
  const int32_t start = program.Size();
  TCutBack cut(program, start);
  FScanner.Initialize(std::u16string(Source), std::u16string());
  Next();
  CompileExpression();
  // The whole source has to be one expression. Text left over after it is an error rather than
  // being dropped.
  if (!Is(tptNone)) Unexpected(tptNone);
  // The copy has to be made here, before the guard cuts the program back on return.
  Tokens = CodeFrom(program, start);
  if (UsedRltns) *UsedRltns = {};
  return FLastDataType;
}

void TTplCompiler::CompileBooleanExpression(int16_t ClassId, std::u16string_view Source,
                                            std::vector<uint8_t>& Tokens, TTdbRltnIdxSet* UsedRltns,
                                            TTplDbEnvironment* Environment) {
  TTPlProgram program;
  TTplCompilerEntry entry(*this, ClassId, Environment, &program);
  FScanner.Initialize(std::u16string(Source), std::u16string());
  Next();
  CompileCondition();
  Tokens = CodeFrom(program, 0);
  if (UsedRltns) *UsedRltns = {};
}

void TTplCompiler::CompileBlock(int16_t ClassId, std::u16string_view Source,
                                TTdbRltnIdxSet* UsedRltns, std::vector<uint8_t>& Tokens,
                                TTplDbEnvironment* Environment) {
  TTPlProgram program;
  TTplCompilerEntry entry(*this, ClassId, Environment, &program);
  FScanner.Initialize(std::u16string(Source), std::u16string());
  Next();
  // The end of the source is the terminator, so a block needs no closing word. FProcedure is null
  // during this compile, which is why CompileStatement refuses "vardef" here.
  CompileStatements({tptNone});
  Tokens = CodeFrom(program, 0);
  if (UsedRltns) *UsedRltns = {};
}

const TTdbDataType* TTplCompiler::ValidateScalarExpression(int16_t ClassId,
                                                           TTplDbEnvironment* Environment,
                                                           std::u16string_view Expression) {
  TTPlProgram program;
  TTplCompilerEntry entry(*this, ClassId, Environment, &program);
  FScanner.Initialize(std::u16string(Expression), std::u16string());
  Next();
  CompileExpression();
  // The code goes away with the local program and the type is the whole result. It is null for an
  // expression without a value, such as a call of a procedure that declares no result type.
  return FLastDataType;
}

bool TTplCompiler::IsSameScalarExpression(int16_t ClassId, TTplDbEnvironment* Environment,
                                          std::u16string_view Expression1,
                                          std::u16string_view Expression2) {
  std::vector<uint8_t> code1, code2;
  CompileScalarExpression(ClassId, Expression1, nullptr, code1, nullptr, Environment);
  CompileScalarExpression(ClassId, Expression2, nullptr, code2, nullptr, Environment);
  // Equality means identical p-code, not equal meaning. "(1)" matches "1", since parentheses emit
  // nothing, but "1+2" and "2+1" differ because their literals are emitted in a different order.
  return code1 == code2;
}

const TTdbDataType* TTplCompiler::ParseDataType(std::u16string_view SourceCode) {
  TTPlProgram program;
  TTplCompilerEntry entry(*this, 0, FOwnEnvironment, &program);
  FScanner.Initialize(std::u16string(SourceCode), std::u16string());
  Next();
  // No bounds vector is passed, so dimensions given in brackets are parsed and dropped. The caller
  // learns that the type is an array but not its size.
  return CompileType();
}

std::vector<std::unique_ptr<TTplParameter>> TTplCompiler::ParseParameterList(
    std::u16string_view SourceCode) {
  TTPlProgram program;
  TTplCompilerEntry entry(*this, 0, FOwnEnvironment, &program);
  FScanner.Initialize(std::u16string(SourceCode), std::u16string());
  Next();
  // The source is the list without its surrounding parentheses. CompileParameters wants at least
  // one name, so an empty text is an error here and not an empty list.
  auto parameters = CompileParameters();
  if (!Is(tptNone)) Unexpected(tptNone);
  return parameters;
}

void TTplCompiler::RetrievePotentialSymbols(std::u16string_view Source, int32_t LineNo,
                                            int32_t CharNo, TTPlProgram& TplProgram,
                                            TTplDbEnvironment* Environment,
                                            std::vector<std::u16string>& Symbols,
                                            TTplLanguages Languages) {
  TTplLibrary* library = Environment ? Environment->TplLibrary() : nullptr;
  // Offers a member when its static flag matches the request and it shares at least one language
  // bit with the mask. A null class adds nothing, so the callers need not test for an unknown id.
  auto addMembers = [&](const TTplClass* Class, bool Static) {
    if (Class == nullptr) return;
    for (int32_t i = 0; i < Class->MemberCount(); ++i) {
      const TTplProcedure* member = Class->GetMember(i);
      if (((member->Attributes() & cmaStatic) != 0) == Static &&
          (member->Languages() & Languages) != 0)
        Symbols.push_back(member->Name());
    }
  };
  try {
    // Declared before the entry, so it is destroyed after it. The break position is removed on
    // each way out and cannot stop a later compile at the same place.
    struct TClearBreak {
      TTPlScanner& Scanner;
      ~TClearBreak() { Scanner.SetBreakingSymbol(0, 0); }
    } clearBreak{FScanner};
    TTplCompilerEntry entry(*this, 0, Environment, &TplProgram);
    FScanner.Initialize(std::u16string(Source), std::u16string());
    // The candidates are found by compiling up to the given position. The error raised there says
    // whether a member of a class or a free-standing name was expected, and the handlers below
    // turn that into the list.
    FScanner.SetBreakingSymbol(LineNo, CharNo);
    auto module = std::make_unique<TTplModule>(u"", u"");
    FModule = module.get();
    TplProgram.AddUnit(std::move(module));
    FUnitNo = static_cast<uint16_t>(TplProgram.UnitCount());
    CompileModule();
  } catch (const ETplMemberExpected& e) {
    const TTplClass* errorClass = library ? library->GetClass(e.ClassId()) : nullptr;
    // A member was expected behind a dot, so only instance members of that class can follow.
    // Procedures, enumerations and static members would not compile there.
    if (!e.Static()) {
      addMembers(errorClass, false);
      return;
    }
    // CompileArguments puts the parameter's type into the error on its way out. When that type is
    // an enumeration, its item names are offered first.
    if (const auto* enumeration = dynamic_cast<const TTdbEnumType*>(e.ExpectedDataType()))
      for (int32_t i = 0; i < enumeration->ItemCount(); ++i)
        Symbols.push_back(enumeration->GetEnumName(i));
    // The units belong to the caller's program and outlive the failed compile. Procedures appear
    // here from their header on, so the one being written is offered as well.
    for (int32_t u = 0; u < TplProgram.UnitCount(); ++u)
      if (const TTplModule* m = TplProgram.GetModule(u))
        for (int32_t i = 0; i < m->ProcedureCount(); ++i)
          Symbols.push_back(m->GetProcedure(i)->Name());
    if (e.ClassId() > 0) addMembers(errorClass, true);
    if (library)
      for (int32_t id = 1; id <= library->MaxClassId(); ++id)
        if (const TTplClass* c = library->GetClass(id); c && c->IsDefault()) addMembers(c, true);
  } catch (const ETplUnexpectedToken&) {
    throw ETdbEngine(kTdbeExpressionSyntax,
                     u"An dieser Stelle wird keine Elementauswahl angeboten.");
  }
}

std::u16string TTplCompiler::FindSymbolDefinition(TTplUnitList& UnitList,
                                                  std::u16string_view SearchPath,
                                                  int32_t PositionGiven, int32_t& PositionFound,
                                                  std::u16string_view UnitGiven,
                                                  TTplDbEnvironment* Environment) {
  std::u16string unitFound;
  PositionFound = 0;
  TTplSymbolReferencedProc saved = std::move(FOnSymbolReferenced);
  // Puts the caller's hook back even when the compile throws. The lambda below refers to locals of
  // this call and must not outlive it.
  struct TRestore {
    TTplSymbolReferencedProc& Hook;
    TTplSymbolReferencedProc& Saved;
    ~TRestore() { Hook = std::move(Saved); }
  } restore{FOnSymbolReferenced, saved};
  FOnSymbolReferenced = [&](TTplModule* TplUnit, int32_t Position, std::u16string_view Symbol,
                            TTplVariable* Variable, TTplProcedure* TplProcedure) {
    if (TplUnit == nullptr || dwCompareText(TplUnit->Name(), UnitGiven) != 0) return;
    // Tests whether the given position falls on the symbol, its first character included and the
    // one behind it excluded. A five-letter name at position 10 covers 10 to 14: position 14 is a
    // hit, 15 is not.
    if (Position > PositionGiven || Position + int32_t(Symbol.size()) <= PositionGiven) return;
    unitFound = TplUnit->Name();
    // For a variable declared with "vardef", the address is the source position of its name, as
    // stored by CompileVarDef.
    PositionFound = Variable ? Variable->Address() : TplProcedure->Address();
  };
  // The units are compiled only for the references they report. The code lands in this program and
  // is thrown away.
  TTPlProgram scratch;
  try {
    Compile(UnitList, SearchPath, scratch, Environment);
  } catch (const Exception&) {
    // A unit that fails after the reference still names its definition.
    if (unitFound.empty()) throw;
  }
  return unitFound;
}

// ---------------------------------------------------------------------------
// Errors.

void TTplCompiler::Fail(int16_t Code, std::u16string_view Text) const {
  // The scanner's error is built only to obtain the unit, the line and the character of the
  // current token. The exception that leaves here carries the engine's own code. The function does
  // not return, and callers rely on that after a failed check.
  const ETplSyntaxError at = FScanner.CreateSyntaxError(u"", {});
  throw ETdbCompilerError(Code, at.ErrorUnitName(), at.ErrorLine(), at.ErrorLineNo(),
                          at.ErrorCharNo(), {FormatArg(Text)});
}

void TTplCompiler::FailMessage(std::u16string_view Message) const {
  Fail(kTdbeMessage, Message);
}

void TTplCompiler::Unexpected(TTplTokenType Expected) const {
  FScanner.UnexpectedToken(FScanner.CurrentTokenString(), Expected);
}

void TTplCompiler::Unexpected(std::u16string_view Expected) const {
  throw FScanner.CreateUnexpectedTokenException(FScanner.CurrentTokenString(), Expected);
}

void TTplCompiler::TypeMismatch(const TTdbDataType* From, const TTdbDataType* To) const {
  Fail(kTdbeTypeMismatch, TypeName(From) + u"->" + TypeName(To));
}

// ---------------------------------------------------------------------------
// Helpers.

TTplCompiler::TNesting::TNesting(TTplCompiler& Compiler) : FCompiler(Compiler) {
  // Checked before counting. A constructor that throws gets no destructor call, so the count stays
  // balanced.
  if (Compiler.FNesting >= kMaxNesting) Compiler.FailMessage(u"Nesting too deep");
  ++Compiler.FNesting;
}

// Addresses are one-based: in an empty program the next instruction gets address 1. Taken before
// an append, this is the address of what is appended; taken afterwards, it is the target just
// behind it.
int32_t TTplCompiler::NextAddress() const {
  return FProgram->Size() + 1;
}

void TTplCompiler::Next() {
  // The field is 0 in ordinary compiling. CompileOutputField sets it to 1 before it compiles a
  // bare field name, so that the first read behind the name takes the guarded path below.
  if (FFieldNameRead == 0) {
    FScanner.ReadNextToken(false);
    return;
  }
  // The read behind an output field's name: when the text there is no
  // token, the name stays current and the position stays behind it.
  FFieldNameRead = 0;
  FScanner.SaveState();
  try {
    FScanner.ReadNextToken(true);
    FScanner.ClearState();
  } catch (const Exception&) {
    FScanner.RestoreState();
    // The value 2 tells CompileOutputField that nothing behind the name was consumed, so it must
    // not step back.
    FFieldNameRead = 2;
  }
}

// Written ahead of each statement's own code. It ties the p-code that follows to a unit number and
// a source line.
void TTplCompiler::EmitLine() {
  FProgram->AppendPCode(tpcLine);
  FProgram->AppendWord(FUnitNo);
  FProgram->AppendLongInt(FScanner.SourceLineNo());
}

// Leaves FLastDataType alone, as EmitStringLiteral does. A caller that uses the literal as the
// value of an expression has to set the type itself.
void TTplCompiler::EmitIntegerLiteral(int64_t Value) {
  FProgram->AppendInt64Value(IntegerType(), Value, true);
}

void TTplCompiler::EmitStringLiteral(std::u16string_view Value) {
  FProgram->AppendStringLiteral(TplType(kTdbColWideString), Value, true);
}

// Called once the code of both operands has been emitted, so the operator follows them: "1 + 2"
// becomes literal 1, literal 2, tpcAdd. Left is the type the caller saved before compiling the
// right operand, whose type is in FLastDataType.
void TTplCompiler::EmitBinary(TTplPCode PCode, TTdbDataBinaryOperator Op,
                              const TTdbDataType* Left) {
  const TTdbDataType* right = FLastDataType;
  if (Left == nullptr || right == nullptr) Fail(kTdbeNoValue, u"");
  const TTdbDataType* result = TTdbDataType::GetResultDataType(Op, Left, right);
  // An operation the two types do not define would fail on every run.
  if (result == nullptr) TypeMismatch(Left, right);
  FProgram->AppendPCode(PCode);
  FLastDataType = result;
}

TTplClass* TTplCompiler::ClassOf(int32_t ClassId) const {
  if (ClassId <= 0 || !FEnvironment || !FEnvironment->TplLibrary()) return nullptr;
  return FEnvironment->TplLibrary()->GetClass(ClassId);
}

void TTplCompiler::Referenced(std::u16string_view Name, int32_t Position, TTplVariable* Variable,
                              TTplProcedure* TplProcedure) {
  // While FLookAhead is above zero the code is a trial that will be compiled again, and reporting
  // then would announce the same reference twice.
  if (FOnSymbolReferenced && FLookAhead == 0)
    FOnSymbolReferenced(FModule, Position, Name, Variable, TplProcedure);
}

// Leaves the name as the current token, so callers advance themselves. A true result also proves
// that there is an environment, which CompileUpdateText uses without another test.
bool TTplCompiler::FindRelation(TTdbRltnIdx& RltnIdx) const {
  return Is(tptIdentifier) && FEnvironment &&
         FEnvironment->FindCursor(FScanner.CurrentTokenString(), RltnIdx);
}

// ---------------------------------------------------------------------------
// Modules.

void TTplCompiler::CompileModule() {
  Next();
  while (!Is(tptNone)) {
    if (Is(tptVarDef))
      CompileVarDef(nullptr);
    else if (Is(tptProcedure))
      CompileProcedure();
    else
      Unexpected(tptProcedure);
  }
}

void TTplCompiler::CompileVarDef(TTplProcedure* Owner) {
  // The type stands behind the names, so names and positions are collected first and the variables
  // are made once it is known. In "vardef a, b: integer;" both get the same type and the same
  // bounds.
  Next();
  std::vector<std::pair<std::u16string, int32_t>> names;
  for (;;) {
    FScanner.CheckTokenType(tptIdentifier);
    names.emplace_back(FScanner.CurrentTokenString(), FScanner.CurrentTokenPosition());
    Next();
    if (!Is(tptComma)) break;
    Next();
  }
  FScanner.SkipToken(tptColon);
  std::vector<int32_t> bounds;
  const TTdbDataType* type = CompileType(&bounds);
  FScanner.SkipToken(tptSemicolon);
  for (auto& [name, position] : names) {
    auto variable = std::make_unique<TTplVariable>(name, type);
    // The address of a declared variable is the position of its name in the source, not a place in
    // the code. FindSymbolDefinition returns it.
    variable->SetAddress(position);
    variable->SetBounds(bounds);
    if (Owner)
      Owner->AddLocalVariable(std::move(variable));
    else
      FModule->AddGlobalVariable(std::move(variable));
  }
}

void TTplCompiler::CompileProcedure() {
  Next();
  FScanner.CheckTokenType(tptIdentifier);
  const std::u16string name = FScanner.CurrentTokenString();
  Next();
  std::vector<std::unique_ptr<TTplParameter>> parameters;
  if (Is(tptLeftParenthesis)) {
    Next();
    parameters = CompileParameters();
    FScanner.SkipToken(tptRightParenthesis);
  }
  const TTdbDataType* resultType = nullptr;
  if (Is(tptColon)) {
    Next();
    resultType = CompileType();
  }
  if (Is(tptSemicolon)) Next();
  auto procedure = std::make_unique<TTplProcedure>(
      static_cast<uint16_t>(FModule->ProcedureCount() + 1), name, resultType, 0, u"");
  procedure->SetParameters(std::move(parameters));
  // Has to be taken before the body is compiled, because it is the address of the body's first
  // instruction.
  procedure->SetAddress(NextAddress());
  FProcedure = procedure.get();
  // Known from its header on, so that it can call itself.
  FModule->AddProcedure(std::move(procedure));
  CompileStatements({tptEndProcedure});
  Next();
  // Added whatever the body contains, so that running off its end returns instead of going on into
  // the code of the next procedure.
  FProgram->AppendPCode(tpcReturn);
  FProcedure = nullptr;
}

const TTdbDataType* TTplCompiler::CompileType(std::vector<int32_t>* Bounds) {
  const TTdbDataType* type = nullptr;
  switch (FScanner.CurrentTokenType()) {
    case tptString:
      type = TplType(kTdbColWideString);
      break;
    case tptBoolean:
      type = TplType(kTdbColBoolean);
      break;
    case tptInteger:
      type = TplType(kTdbColInt64);
      break;
    case tptReal:
      type = TplType(kTdbColFloat);
      break;
    case tptTime:
      type = TplType(kTdbColTime);
      break;
    case tptDate:
      type = TplType(kTdbColDate);
      break;
    case tptDateTime:
      type = TplType(kTdbColDateTime);
      break;
    case tptIdentifier:
      if (FEnvironment && FEnvironment->TplLibrary()) {
        const std::u16string& name = FScanner.CurrentTokenString();
        // An enumeration is looked up before a class and hides a class of the same name.
        if (const int16_t e = FEnvironment->FindEnumeration(name); e > 0)
          type = FEnvironment->TplLibrary()->GetEnumeration(e);
        else if (const int16_t c = FEnvironment->FindClass(name); c > 0)
          type = ClassOf(c);
      }
      break;
    default:
      break;
  }
  // Reached for a word that is no type, for an unknown name, and for a class or enumeration name
  // when there is no library to look it up in.
  if (type == nullptr) Unexpected(tptString);
  Next();
  if (Is(tptLeftBracket)) {
    // Each number is the upper bound of a dimension, whose indexes run from
    // 0. The variables declared with the type keep the bounds; their arrays
    // are made to them when the program runs.
    do {
      Next();
      const int64_t bound = FScanner.GetCurrentInteger();
      // Too large a bound is refused when the array is made.
      if (Bounds) Bounds->push_back(static_cast<int32_t>(std::min<int64_t>(bound, INT32_MAX)));
      Next();
    } while (Is(tptComma));
    FScanner.SkipToken(tptRightBracket);
    // The array class depends on the element type alone. The number of dimensions and their bounds
    // do not change the type, so arrays of different sizes have the same one.
    const TTplArrayClass* array = FEnvironment && FEnvironment->TplLibrary()
                                      ? FEnvironment->TplLibrary()->GetArrayClass(type)
                                      : nullptr;
    if (array == nullptr) Fail(kTdbeTypeMismatch, TypeName(type) + u"->[]");
    type = array;
  }
  return type;
}

std::vector<std::unique_ptr<TTplParameter>> TTplCompiler::CompileParameters() {
  std::vector<std::unique_ptr<TTplParameter>> parameters;
  for (;;) {
    // The passing mode starts again with each group. In "var a, b: integer; c: string", a and b
    // can hand a result back, while c is passed in only.
    TTplPassType pass = tppIn;
    if (Is(tptVar)) {
      pass = tppInOut;
      Next();
    }
    std::vector<std::u16string> names;
    for (;;) {
      FScanner.CheckTokenType(tptIdentifier);
      names.push_back(FScanner.CurrentTokenString());
      Next();
      if (!Is(tptComma)) break;
      Next();
    }
    FScanner.SkipToken(tptColon);
    const TTdbDataType* type = CompileType();
    for (auto& name : names)
      parameters.push_back(std::make_unique<TTplParameter>(name, type, pass));
    if (!Is(tptSemicolon)) break;
    Next();
  }
  return parameters;
}

// ---------------------------------------------------------------------------
// Statements.

void TTplCompiler::CompileStatements(std::initializer_list<TTplTokenType> Terminators) {
  // The terminator stays current, so the caller can see which one ended the list and step over it.
  // The test comes before the check for the end of the source, which lets CompileBlock use tptNone
  // itself as its terminator.
  for (;;) {
    for (TTplTokenType t : Terminators)
      if (Is(t)) return;
    // The source ended inside a construct. The first terminator given is the one named in the
    // error, so the order of the callers' lists matters.
    if (Is(tptNone)) Unexpected(*Terminators.begin());
    CompileStatement();
  }
}

void TTplCompiler::CompileStatement() {
  // Statements contain statements, and their nesting counts against the same limit as that of
  // expressions and conditions.
  TNesting nesting(*this);
  EmitLine();
  FLastDataType = nullptr;
  switch (FScanner.CurrentTokenType()) {
    case tptVarDef:
      // A block belongs to no procedure that could hold the variables.
      if (FProcedure == nullptr)
        throw FScanner.CreateSyntaxError(u"\"vardef\" is not allowed in a statement block", {});
      CompileVarDef(FProcedure);
      break;
    case tptIf:
      CompileIf();
      break;
    case tptWhile:
      CompileWhile();
      break;
    case tptRepeat:
      CompileRepeat();
      break;
    case tptFor:
      CompileFor();
      break;
    case tptTry:
      CompileTry();
      break;
    case tptUpdate:
      CompileUpdate();
      break;
    case tptSelect:
      CompileSelect();
      break;
    // Recognised only to explain itself. Without this case the word would fail in the expression
    // parser with a less helpful error.
    case tptElseif:
      throw FScanner.CreateSyntaxError(
          u"\"%s\" is not supported; write \"else\" and a nested \"if\"",
          {FormatArg(FScanner.CurrentTokenString())});
    default:
      CompileAssignmentOrExpression();
      break;
  }
}

// The code is laid out as condition, jump on false to the else part, then part, jump to the end,
// else part. Without an else part the second jump is left out and the first leads behind the then
// part.
void TTplCompiler::CompileIf() {
  Next();
  CompileCondition();
  FScanner.SkipToken(tptThen);
  const int32_t toElse = FProgram->AppendJump(tpcJumpFalse, 0);
  CompileStatements({tptEnd, tptElse});
  if (Is(tptElse)) {
    const int32_t toEnd = FProgram->AppendJump(tpcJump, 0);
    // The jump that ends the then part must already be in the program. NextAddress then lies
    // behind it, which is where the else part begins.
    FProgram->UpdateJump(toElse, NextAddress());
    Next();
    CompileStatements({tptEnd});
    FProgram->UpdateJump(toEnd, NextAddress());
  } else {
    FProgram->UpdateJump(toElse, NextAddress());
  }
  FScanner.SkipToken(tptEnd);
  FScanner.SkipToken(tptSemicolon);
}

namespace {

// "do" is an ordinary identifier to the scanner, not a token type of its own, so it is recognised
// by its text.
void SkipOptionalDo(TTPlScanner& Scanner) {
  if (Scanner.CurrentTokenType() == tptIdentifier && Scanner.IsIdentifier(u"do"))
    Scanner.ReadNextToken(false);
}

}  // namespace

void TTplCompiler::CompileWhile() {
  // Taken before the condition, so that the jump back evaluates the condition again on each pass.
  const int32_t top = NextAddress();
  Next();
  CompileCondition();
  // "do" may be left out only before a body that starts on a new line.
  if (!(Is(tptIdentifier) && FScanner.IsIdentifier(u"do")) && !FScanner.CurrentIsNewLine())
    Unexpected(u"do");
  SkipOptionalDo(FScanner);
  const int32_t toEnd = FProgram->AppendJump(tpcJumpFalse, 0);
  CompileStatements({tptEnd});
  FProgram->AppendJump(tpcJump, top);
  FProgram->UpdateJump(toEnd, NextAddress());
  FScanner.SkipToken(tptEnd);
  FScanner.SkipToken(tptSemicolon);
}

void TTplCompiler::CompileRepeat() {
  const int32_t top = NextAddress();
  Next();
  CompileStatements({tptUntil});
  Next();
  CompileCondition();
  // The target lies behind, so no patching is needed. The test follows the body, which therefore
  // runs at least once, and the loop goes on while the condition is false.
  FProgram->AppendJump(tpcJumpFalse, top);
  FScanner.SkipToken(tptSemicolon);
}

void TTplCompiler::CompileFor() {
  Next();
  if (Is(tptIdentifier) && FScanner.IsIdentifier(u"each")) {
    CompileForEach();
    return;
  }
  FScanner.CheckTokenType(tptIdentifier);
  // Only locals are searched, so a parameter or a module variable is refused as the counter. In a
  // block there is no procedure and therefore no counter to be found.
  const int32_t local =
      FProcedure ? FProcedure->FindLocalVariable(FScanner.CurrentTokenString()) : -1;
  if (local < 0)
    throw FScanner.CreateSyntaxError(u"For variable must be a local integer variable.", {});
  Referenced(FScanner.CurrentTokenString(), FScanner.CurrentTokenPosition(),
             FProcedure->GetLocalVariable(local), nullptr);
  const auto index = static_cast<uint16_t>(local);
  // Stores the value on the stack in the counter. The 0 is the subscript count, and the pop
  // removes the value that the assignment leaves behind. CompileAssignment ends with the same
  // sequence.
  auto assign = [&] {
    FProgram->AppendPCode(tpcAssign);
    FProgram->AppendWord(kTplAssignLocal);
    FProgram->AppendWord(index);
    FProgram->AppendWord(0);
    FProgram->AppendPCode(tpcPop);
    FProgram->AppendWord(1);
  };
  auto value = [&] {
    FProgram->AppendPCode(tpcLocalValue);
    FProgram->AppendWord(index);
    FProgram->AppendWord(0);
  };
  Next();
  FScanner.SkipToken(tptAssignment);
  CompileExpression();
  assign();
  FScanner.SkipToken(tptTo);
  // The end value is compiled inside the loop and so evaluated on each pass, which means that a
  // body changing it changes the number of passes.
  const int32_t top = NextAddress();
  value();
  CompileExpression();
  // Leaves the loop once the counter exceeds the end value. "for i := 1 to 3" runs with 1, 2 and
  // 3, then finds 4 > 3 and stops with i at 4. "for i := 3 to 2" never enters the body.
  FProgram->AppendPCode(tpcGreater);
  const int32_t toEnd = FProgram->AppendJump(tpcJumpTrue, 0);
  if (!(Is(tptIdentifier) && FScanner.IsIdentifier(u"do")) && !FScanner.CurrentIsNewLine())
    Unexpected(u"do");
  SkipOptionalDo(FScanner);
  CompileStatements({tptNext});
  value();
  EmitIntegerLiteral(1);
  FProgram->AppendPCode(tpcAdd);
  assign();
  FProgram->AppendJump(tpcJump, top);
  FProgram->UpdateJump(toEnd, NextAddress());
  FScanner.SkipToken(tptNext);
  FScanner.SkipToken(tptSemicolon);
}

void TTplCompiler::CompileForEach() {
  Next();
  FScanner.SkipIdentifier(u"from");
  std::vector<TTdbRltnIdx> relations;
  for (;;) {
    TTdbRltnIdx r = 0;
    if (!FindRelation(r)) throw FScanner.CreateSyntaxError(u"Table name expected", {});
    relations.push_back(r);
    Next();
    if (!Is(tptComma)) break;
    Next();
  }
  // The instruction carries the number of relations and then their indexes. The code of the
  // condition, if there is one, follows directly and reaches up to tpcNextRow; no length is
  // written for it.
  FProgram->AppendPCode(tpcForEach);
  FProgram->AppendWord(static_cast<uint16_t>(relations.size()));
  for (TTdbRltnIdx r : relations)
    FProgram->AppendWord(static_cast<uint16_t>(r));
  // Bare column names of the condition and the body are the loop's own.
  FLoopRelations.push_back(relations);
  CompileConditionWhere();
  // Required here, unlike in the other loops, even when the body starts on a new line.
  FScanner.SkipIdentifier(u"do");
  const int32_t top = NextAddress();
  // The jump behind tpcNextRow leads out of the loop. The body comes after that jump, so it is
  // reached only when tpcNextRow passes over the jump for a row it has found.
  FProgram->AppendPCode(tpcNextRow);
  const int32_t toEnd = FProgram->AppendJump(tpcJump, 0);
  CompileStatements({tptNext});
  // Removed as soon as the body ends, so that bare names behind the loop no longer resolve to its
  // tables.
  FLoopRelations.pop_back();
  FProgram->AppendJump(tpcJump, top);
  FProgram->UpdateJump(toEnd, NextAddress());
  FScanner.SkipToken(tptNext);
  FScanner.SkipToken(tptSemicolon);
}

// Emits nothing when there is no "where", so callers need not test for one.
void TTplCompiler::CompileConditionWhere() {
  if (Is(tptIdentifier) && FScanner.IsIdentifier(u"where")) {
    Next();
    CompileCondition();
  }
}

void TTplCompiler::CompileTry() {
  FProgram->AppendPCode(tpcTry);
  // Two address cells follow tpcTry: the start of the except part and the point where execution
  // goes on. Both are written as 0 and filled in later. The first stays 0 when there is no except
  // part.
  const int32_t exceptAt = NextAddress();
  FProgram->AppendLongInt(0);
  const int32_t continueAt = NextAddress();
  FProgram->AppendLongInt(0);
  Next();
  CompileStatements({tptExcept, tptFinally, tptEnd});
  FProgram->AppendPCode(tpcEndTry);
  if (Is(tptExcept)) {
    // A body that ends normally must not run into the handler, so it jumps over it. The handler
    // starts right behind this jump.
    const int32_t over = FProgram->AppendJump(tpcJump, 0);
    FProgram->SetLongInt(exceptAt, NextAddress());
    Next();
    CompileStatements({tptFinally, tptEnd});
    FProgram->UpdateJump(over, NextAddress());
  }
  // The finally part is plain code behind the handler. The body's jump and the end of the handler
  // both arrive at its beginning.
  if (Is(tptFinally)) {
    Next();
    CompileStatements({tptEnd});
  }
  FProgram->SetLongInt(continueAt, NextAddress());
  FScanner.SkipToken(tptEnd);
  FScanner.SkipToken(tptSemicolon);
}

void TTplCompiler::CompileUpdate() {
  const int32_t start = FScanner.CurrentTokenPosition();
  // Taken after CompileStatement has written the line record, so cutting back to it removes the
  // trial code of the update but keeps that record.
  const int32_t mark = FProgram->Size();
  try {
    // Compiled to check table, columns and expressions against the environment and to find the
    // closing semicolon. The code itself is not used.
    CompileUpdateText();
  } catch (const ETplUnexpectedToken&) {
    // Whatever is out of place, a name was wanted there.
    Unexpected(tptIdentifier);
  }
  const int32_t end = FScanner.CurrentTokenPosition();
  // The statement runs as SQL: only its text is kept.
  FProgram->CutCode(mark);
  FProgram->AppendPCode(tpcSqlText);
  // Positions are one-based, and the end is that of the semicolon, which is included. A statement
  // from position 11 to a semicolon at 40 gives substr(10, 30).
  FProgram->AppendString(
      std::u16string_view(FScanner.SourceCode()).substr(start - 1, end - start + 1));
  FLastDataType = nullptr;
  Next();
}

void TTplCompiler::CompileUpdateText() {
  Next();
  TTdbRltnIdx relation = 0;
  if (!FindRelation(relation)) Unexpected(tptIdentifier);
  Next();
  FScanner.SkipIdentifier(u"set");
  for (;;) {
    int16_t column = 0;
    const TTdbDataType* type = nullptr;
    if (!Is(tptIdentifier) ||
        !FEnvironment->FindTableColumn(relation, FScanner.CurrentTokenString(), column, type))
      Unexpected(tptIdentifier);
    Next();
    FScanner.SkipToken(tptEqual);
    CompileExpression();
    if (!Is(tptComma)) break;
    Next();
  }
  CompileConditionWhere();
  // Checked but not consumed: CompileUpdate needs the semicolon's position to find the end of the
  // text, and then steps over it.
  FScanner.CheckTokenType(tptSemicolon);
}

void TTplCompiler::CompileSelect() {
  FProgram->AppendPCode(tpcSelect);
  Next();
  // The table stands behind the assignment in the source, so the code has the same order:
  // tpcSelect, the complete assignment, the relation, the condition.
  CompileAssignment();
  // The one-value query fills one variable.
  if (Is(tptComma)) throw FScanner.CreateSyntaxError(u"\"select\" takes a single assignment", {});
  FScanner.SkipIdentifier(u"from");
  TTdbRltnIdx relation = 0;
  if (!FindRelation(relation)) Unexpected(u"Table");
  FProgram->AppendWord(static_cast<uint16_t>(relation));
  Next();
  CompileConditionWhere();
  // The condition ends here: what follows may be expression code too (a
  // loop's step, the condition of "until").
  FProgram->AppendPCode(tpcPop);
  // Popping 0 values has no effect on the stack. The instruction serves as a visible end mark and
  // is written even when there is no condition.
  FProgram->AppendWord(0);
  FScanner.SkipToken(tptSemicolon);
}

void TTplCompiler::CompileAssignmentOrExpression() {
  bool assignment = false;
  if (Is(tptIdentifier)) {
    // The trial is never dropped. Whatever it finds, the scanner, the program and the type are
    // back at the start of the statement when the block ends, and the real compile begins from
    // there.
    TTplCompileState state(*this);
    // The trial's references are reported by the compile that follows.
    ++FLookAhead;
    struct TLeave {
      int& Count;
      ~TLeave() { --Count; }
    } leave{FLookAhead};
    try {
      CompileDesignator(true);
      // Stopped before ". name :=" or at ":=".
      assignment = Is(tptAssignment) || Is(tptDot);
    } catch (const Exception&) {
      // The expression statement below reports the error in its own words.
    }
  }
  if (assignment) {
    CompileAssignment();
  } else {
    CompileExpression();
    // An expression used as a statement has no taker for its value, so the value is removed from
    // the stack.
    FProgram->AppendPCode(tpcPop);
    FProgram->AppendWord(1);
  }
  FScanner.SkipToken(tptSemicolon);
}

void TTplCompiler::CompileAssignment() {
  FScanner.CheckTokenType(tptIdentifier);
  // A copy, since reading on replaces the scanner's current token text.
  const std::u16string name = FScanner.CurrentTokenString();
  const int32_t position = FScanner.CurrentTokenPosition();
  // The three operands of tpcAssign. The third holds the subscript count for a variable and the
  // column number for a table column; it stays 0 for a property. A kind of 0 means that no target
  // has been found.
  uint16_t kind = 0, index = 0, third = 0;

  // A chain: the object by the expression rules, then its member.
  FScanner.SaveState();
  Next();
  const bool dotted = Is(tptDot);
  FScanner.RestoreState();
  TTdbRltnIdx relation = 0;
  const bool isRelation = FEnvironment && FEnvironment->FindCursor(name, relation);
  const bool isVariable = (FProcedure && (FProcedure->FindParameter(name) >= 0 ||
                                          FProcedure->FindLocalVariable(name) >= 0)) ||
                          (FModule && FModule->FindGlobalVariable(name) >= 0);
  // "t.x" addresses a column when t is a cursor, unless a parameter, a local or a module variable
  // has that name. In that case, as for other dotted names, it is an object and its member.
  if (dotted && (!isRelation || isVariable)) {
    CompileDesignator(true);
    const auto* cls = dynamic_cast<const TTplClass*>(FLastDataType);
    if (cls == nullptr) throw FScanner.CreateSyntaxError(u"Assignment expected", {});
    // CompileDesignator has put the object on the stack and left the last dot current. This steps
    // over the dot to the name of the property.
    Next();
    int32_t member = -1;
    const TTdbDataType* columnType = nullptr;
    if (!IsMemberName() || !FindMemberOf(*cls, FScanner.CurrentTokenString(), member, columnType))
      FScanner.MemberExpected(cls->EnglishName(), false, static_cast<int16_t>(cls->Id()));
    Next();
    kind = kTplAssignProperty;
    index = static_cast<uint16_t>(member);
  } else {
    Next();
    int32_t i = -1;
    int32_t member = -1;
    TTplVariable* variable = nullptr;
    if (FProcedure && (i = FProcedure->FindLocalVariable(name)) >= 0) {
      kind = kTplAssignLocal;
      variable = FProcedure->GetLocalVariable(i);
    } else if (FProcedure && (i = FProcedure->FindParameter(name)) >= 0) {
      kind = kTplAssignParam;
      variable = FProcedure->GetParameter(i);
    } else if (ActiveClass() && FEnvironment->FindMember(FActiveClassId, name, member) &&
               (ActiveClass()->GetMember(member)->Attributes() & cmaProperty) != 0 &&
               (ActiveClass()->GetMember(member)->Attributes() & cmaReadOnly) == 0) {
      // The object has to be on the stack before the value, in the same order that the chain
      // branch produces.
      FProgram->AppendPCode(tpcActiveObject);
      kind = kTplAssignProperty;
      i = member;
    } else if (FModule && (i = FModule->FindGlobalVariable(name)) >= 0) {
      kind = kTplAssignGlobal;
      variable = FModule->GetVariable(i);
    } else if (FEnvironment) {
      int16_t column = 0;
      const TTdbDataType* type = nullptr;
      if (isRelation && Is(tptDot)) {
        Next();
        if (Is(tptIdentifier) &&
            FEnvironment->FindTableColumn(relation, FScanner.CurrentTokenString(), column, type)) {
          Next();
          kind = kTplAssignColumn;
        }
      } else if (FindBareColumn(name, relation, column, type)) {
        kind = kTplAssignColumn;
      }
      if (kind == kTplAssignColumn) {
        i = relation;
        third = static_cast<uint16_t>(column);
      }
    }
    if (kind == 0) FailMessage(u"Assignment expected");
    if (variable) Referenced(name, position, variable, nullptr);
    index = static_cast<uint16_t>(i);
    // Index expressions are emitted ahead of the value: "a[i, 2] := 5" gives i, 2, 5 and then
    // tpcAssign with 2 as its third operand.
    if (variable) CompileSubscripts(third);
  }
  if (!Is(tptAssignment)) FailMessage(u"Assignment expected");
  Next();
  CompileExpression();
  FProgram->AppendPCode(tpcAssign);
  FProgram->AppendWord(kind);
  FProgram->AppendWord(index);
  FProgram->AppendWord(third);
  FProgram->AppendPCode(tpcPop);
  FProgram->AppendWord(1);
  // An assignment yields no value, and the null type keeps it from being taken for one.
  FLastDataType = nullptr;
}

// ---------------------------------------------------------------------------
// Conditions and expressions.

void TTplCompiler::CompileCondition() {
  // "or" binds more loosely than "and" and groups to the right. The left side is followed by a
  // jump that, if it is true, skips the right side and keeps the left value as the result.
  // Otherwise both values are on the stack and tpcOr combines them.
  TNesting nesting(*this);
  CompileAndTerm();
  if (Is(tptOr)) {
    const int32_t done = FProgram->AppendJump(tpcJumpTrueKeep, 0);
    Next();
    CompileCondition();
    FProgram->AppendPCode(tpcOr);
    FProgram->UpdateJump(done, NextAddress());
    FLastDataType = BooleanType();
  }
}

void TTplCompiler::CompileAndTerm() {
  CompileRelation();
  if (Is(tptAnd)) {
    // The counterpart for "and": a false left side already decides the result, so the right side
    // and tpcAnd are skipped and the false value stays on the stack.
    const int32_t done = FProgram->AppendJump(tpcJumpFalseKeep, 0);
    Next();
    CompileAndTerm();
    FProgram->AppendPCode(tpcAnd);
    FProgram->UpdateJump(done, NextAddress());
    FLastDataType = BooleanType();
  }
}

void TTplCompiler::CompileRelation() {
  // "not" applies to a single relation or a parenthesised condition: "not a = b and c = d" negates
  // the first comparison only.
  const bool negated = Is(tptNot);
  if (negated) Next();
  bool done = false;
  if (Is(tptLeftParenthesis)) {
    // A parenthesis may open a condition, as in "(a = b)", or an expression, as in "(a + b) = c".
    // The condition is tried first. If it fails, the guard restores everything at the end of this
    // block, before the comparison is compiled.
    TTplCompileState state(*this);
    try {
      Next();
      CompileCondition();
      done = true;
    } catch (const Exception&) {
      // Not a condition: compiled again below as a comparison that starts
      // with a parenthesised expression, which reports its own error.
    }
    if (done) {
      // Dropped before the closing parenthesis is read, so that the guard does not undo a
      // condition that compiled.
      state.Drop();
      FScanner.SkipToken(tptRightParenthesis);
    }
  }
  if (!done) {
    CompileExpression();
    TTplPCode op;
    switch (FScanner.CurrentTokenType()) {
      case tptEqual:
        op = tpcEqual;
        break;
      case tptLessThan:
        op = tpcLess;
        break;
      case tptLessOrEqual:
        op = tpcLessOrEqual;
        break;
      case tptGreaterThan:
        op = tpcGreater;
        break;
      case tptGreaterOrEqual:
        op = tpcGreaterOrEqual;
        break;
      case tptNotEqual:
        op = tpcNotEqual;
        break;
      default:
        // Throws, so op has a value whenever the code behind the switch is reached.
        Unexpected(u"=");
    }
    Next();
    CompileExpression();
    FProgram->AppendPCode(op);
  }
  if (negated) FProgram->AppendPCode(tpcNot);
  FLastDataType = BooleanType();
}

void TTplCompiler::CompileExpression() {
  TNesting nesting(*this);
  CompileTerm();
  // The loop groups to the left: "10 - 3 - 2" is emitted as 10, 3, subtract, 2, subtract and gives
  // 5.
  while (Is(tptPlus) || Is(tptMinus)) {
    const bool plus = Is(tptPlus);
    // Has to be saved now, because compiling the right operand overwrites FLastDataType.
    const TTdbDataType* left = FLastDataType;
    Next();
    CompileTerm();
    EmitBinary(plus ? tpcAdd : tpcSubtract, plus ? dboPlus : dboMinus, left);
  }
}

// Called for each operand of a sum, which gives multiplication and division precedence: "2 + 3 *
// 4" is emitted as 2, 3, 4, multiply, add.
void TTplCompiler::CompileTerm() {
  CompileFactor();
  while (Is(tptAsterisk) || Is(tptSlash)) {
    const bool times = Is(tptAsterisk);
    const TTdbDataType* left = FLastDataType;
    Next();
    CompileFactor();
    EmitBinary(times ? tpcMultiply : tpcDivide, times ? dboMultiply : dboDivide, left);
  }
}

void TTplCompiler::CompileFactor() {
  switch (FScanner.CurrentTokenType()) {
    case tptLeftParenthesis:
      Next();
      CompileExpression();
      FScanner.SkipToken(tptRightParenthesis);
      return;
    case tptPlus:
    case tptMinus:
    case tptNumericLiteral:
    case tptTrue:
    case tptFalse: {
      std::u16string text;
      if (Is(tptPlus) || Is(tptMinus)) {
        text = FScanner.CurrentTokenString();
        Next();
        // A sign is part of a number and not an operator of its own, so "-5" is accepted here
        // while "-x" and "-(1)" are refused.
        FScanner.CheckTokenType(tptNumericLiteral);
      }
      text += FScanner.CurrentTokenString();
      TTdbDataValue value;
      const TTdbDataType* type = nullptr;
      ParseLiteral(text, value, type);
      FProgram->AppendLiteralValue(type, value);
      // The literal has been written into the program by now, so the temporary value can be
      // released.
      type->DoneValue(value);
      FLastDataType = type;
      Next();
      return;
    }
    case tptStringLiteral:
      EmitStringLiteral(FScanner.CurrentTokenString());
      FLastDataType = TplType(kTdbColWideString);
      Next();
      return;
    case tptIdentifier:
      CompileDesignator();
      return;
    default: {
      const TTplClass* cls = ActiveClass();
      // Raised where an operand should start but none does. It carries the active class and the
      // static flag, which RetrievePotentialSymbols uses to list the names that could stand here.
      FScanner.MemberExpected(cls ? std::u16string_view(cls->EnglishName()) : u"[Unknown]", true,
                              FActiveClassId);
    }
  }
}

// Emits the index expressions in source order, before the instruction that uses them. Without a
// bracket the count is 0 and nothing is consumed, which means the variable as a whole.
void TTplCompiler::CompileSubscripts(uint16_t& Count) {
  Count = 0;
  if (!Is(tptLeftBracket)) return;
  do {
    Next();
    CompileExpression();
    if (!IsInteger(FLastDataType)) TypeMismatch(FLastDataType, IntegerType());
    ++Count;
  } while (Is(tptComma));
  FScanner.SkipToken(tptRightBracket);
}

namespace {

// The element type when subscripts are given.
const TTdbDataType* Subscripted(const TTdbDataType* Type, uint16_t Count) {
  if (Count == 0) return Type;
  const auto* array = dynamic_cast<const TTplArrayClass*>(Type);
  return array ? array->ElementType() : nullptr;
}

}  // namespace

bool TTplCompiler::CompileVariable(std::u16string_view Name) {
  if (FProcedure == nullptr) return false;
  TTplPCode pcode;
  // Parameters come before locals. A false result means that no token was read and no code
  // written, so the caller can go on to try the name's next meaning.
  int32_t i = FProcedure->FindParameter(Name);
  TTplVariable* variable = nullptr;
  if (i >= 0) {
    // Parameters and locals are first emitted as references. CompileArguments turns a reference
    // into a plain value where the parameter is passed in only.
    pcode = tpcParamRef;
    variable = FProcedure->GetParameter(i);
  } else if ((i = FProcedure->FindLocalVariable(Name)) >= 0) {
    pcode = tpcLocalRef;
    variable = FProcedure->GetLocalVariable(i);
  } else {
    return false;
  }
  CompileVariableAccess(pcode, i, variable);
  return true;
}

void TTplCompiler::CompileVariableAccess(TTplPCode PCode, int32_t Index, TTplVariable* Variable) {
  Referenced(FScanner.CurrentTokenString(), FScanner.CurrentTokenPosition(), Variable, nullptr);
  Next();
  uint16_t count = 0;
  CompileSubscripts(count);
  const TTdbDataType* type = Subscripted(Variable->DataType(), count);
  if (type == nullptr) TypeMismatch(Variable->DataType(), IntegerType());
  // Points at the access instruction itself, behind the code of any subscripts. CompileArguments
  // uses it to tell whether a variable makes up the whole argument.
  FLastVariableAccess = NextAddress();
  FProgram->AppendPCode(PCode);
  FProgram->AppendWord(static_cast<uint16_t>(Index));
  FProgram->AppendWord(count);
  FLastDataType = type;
}

bool TTplCompiler::CompileGlobal(std::u16string_view Name) {
  const int32_t i = FModule ? FModule->FindGlobalVariable(Name) : -1;
  if (i < 0) return false;
  // Unlike locals and parameters, a module variable is emitted as a value. CompileArguments
  // changes it to a reference when it is handed to a var parameter.
  CompileVariableAccess(tpcGlobalValue, i, FModule->GetVariable(i));
  return true;
}

bool TTplCompiler::CompileUserCall(std::u16string_view Name) {
  // Only the current module is searched, which is why the unit number written below is the current
  // one.
  const int32_t i = FModule ? FModule->FindProcedure(Name) : -1;
  if (i < 0) return false;
  TTplProcedure* procedure = FModule->GetProcedure(i);
  Referenced(Name, FScanner.CurrentTokenPosition(), nullptr, procedure);
  Next();
  CompileArguments(procedure);
  FProgram->AppendPCode(tpcCallUser);
  FProgram->AppendWord(FUnitNo);
  FProgram->AppendWord(static_cast<uint16_t>(i));
  FLastDataType = procedure->ResultType();
  return true;
}

bool TTplCompiler::CompileStaticCall(std::u16string_view Name) {
  if (!FEnvironment || !FEnvironment->TplLibrary()) return false;
  int32_t classId = 0, member = -1;
  // A static procedure of the active class hides one of the same name in a default class.
  if (ActiveClass()) {
    member = FEnvironment->FindStaticProcedure(FActiveClassId, Name);
    classId = FActiveClassId;
  }
  if (member < 0 && !FEnvironment->FindStaticDefaultProcedure(Name, classId, member)) return false;
  TTplProcedure* procedure = FEnvironment->TplLibrary()->GetStaticProcedure(classId, member);
  if (procedure == nullptr) return false;
  Referenced(Name, FScanner.CurrentTokenPosition(), nullptr, procedure);
  Next();
  // The slot has to be on the stack before the arguments. Calls of object members emit
  // tpcObjectCall at this point, with the object already on the stack.
  FProgram->AppendPCode(tpcResultSlot);
  CompileArguments(procedure);
  FProgram->AppendPCode(tpcCallLibrary);
  FProgram->AppendWord(static_cast<uint16_t>(classId));
  FProgram->AppendWord(static_cast<uint16_t>(member));
  FLastDataType = procedure->ResultType();
  return true;
}

bool TTplCompiler::CompileColumn(std::u16string_view Name) {
  if (!FEnvironment) return false;
  TTdbRltnIdx relation = 0;
  int16_t column = 0;
  const TTdbDataType* type = nullptr;
  bool found = false;
  if (FEnvironment->FindCursor(Name, relation)) {
    // A name that is a cursor may still turn out not to start "table.column". The position is then
    // restored and the name is tried once more as a bare column.
    FScanner.SaveState();
    Next();
    if (Is(tptDot)) {
      Next();
      found = Is(tptIdentifier) &&
              FEnvironment->FindTableColumn(relation, FScanner.CurrentTokenString(), column, type);
    }
    if (found) {
      FScanner.ClearState();
    } else {
      FScanner.RestoreState();
    }
  }
  if (!found && !FindBareColumn(Name, relation, column, type)) return false;
  // In both forms the column name is the current token at this point, so a single step passes it.
  Next();
  FProgram->AppendPCode(tpcColumn);
  FProgram->AppendWord(static_cast<uint16_t>(relation));
  FProgram->AppendWord(static_cast<uint16_t>(column));
  FLastDataType = type;
  return true;
}

void TTplCompiler::CompileDesignator(bool StopBeforeLastMember) {
  const std::u16string name = FScanner.CurrentTokenString();
  int32_t member = -1;
  // The order of these tests decides what a name means when several things share it: variable,
  // member of the active class, module variable, procedure, static procedure, "Choice", column,
  // database enumeration value, enumeration. The empty branches belong to helpers that have
  // already emitted their code.
  if (CompileVariable(name)) {
  } else if (ActiveClass() && FEnvironment->FindMember(FActiveClassId, name, member)) {
    FProgram->AppendPCode(tpcActiveObject);
    TTplProcedure* procedure = ActiveClass()->GetMember(member);
    Next();
    FProgram->AppendPCode(tpcObjectCall);
    CompileArguments(procedure);
    FProgram->AppendPCode(tpcCallLibrary);
    FProgram->AppendWord(static_cast<uint16_t>(FActiveClassId));
    FProgram->AppendWord(static_cast<uint16_t>(member));
    FLastDataType = procedure->ResultType();
  } else if (CompileGlobal(name) || CompileUserCall(name) || CompileStaticCall(name)) {
  } else if (dwCompareText(name, u"Choice") == 0) {
    CompileChoice();
  } else if (CompileColumn(name)) {
  } else if (int32_t value = 0; FEnvironment && FEnvironment->FindDbEnumValue(name, value)) {
    Next();
    EmitIntegerLiteral(value);
    // A database enumeration value is a plain integer, whereas "Type.Item" below keeps the
    // enumeration as its type, so that conversions are checked against it.
    FLastDataType = IntegerType();
  } else if (const int16_t e = FEnvironment && FEnvironment->TplLibrary()
                                   ? FEnvironment->FindEnumeration(name)
                                   : int16_t{0};
             e > 0) {
    const TTdbEnumType* enumeration = FEnvironment->TplLibrary()->GetEnumeration(e);
    Next();
    FScanner.SkipToken(tptDot);
    int32_t ordinal = 0;
    if (!Is(tptIdentifier) ||
        !enumeration->TryFindEnumValue(FScanner.CurrentTokenString(), ordinal))
      Unexpected(tptIdentifier);
    Next();
    EmitIntegerLiteral(ordinal);
    FLastDataType = enumeration;
  } else {
    Unexpected(tptIdentifier);
  }
  CompileMemberChain(StopBeforeLastMember);
}

void TTplCompiler::CompileMemberChain(bool StopBeforeLastMember) {
  // Without a database member in front, no cursor relation is known and names behind a dot can
  // only be members of the class.
  FLastCursorRltnIdx = 0;
  while (Is(tptDot)) {
    // Looks past the dot and the name for an assignment sign. If it is there, this member is the
    // target: the chain stops with the dot current and leaves the member to CompileAssignment.
    if (StopBeforeLastMember) {
      FScanner.SaveState();
      Next();
      Next();
      const bool last = Is(tptAssignment);
      FScanner.RestoreState();
      if (last) return;
    }
    const auto* cls = dynamic_cast<const TTplClass*>(FLastDataType);
    if (cls == nullptr) {
      if (FLastDataType == nullptr) Fail(kTdbeNoValue, u"");
      Fail(kTdbeTypeMismatch, FLastDataType->SqlName() + u"->class");
    }
    Next();
    int32_t member = -1;
    const TTdbDataType* columnType = nullptr;
    if (!IsMemberName() || !FindMemberOf(*cls, FScanner.CurrentTokenString(), member, columnType))
      FScanner.MemberExpected(cls->EnglishName(), false, static_cast<int16_t>(cls->Id()));
    Next();
    FProgram->AppendPCode(tpcObjectCall);
    // A column type means that the name is a table column behind a cursor. It has no procedure,
    // takes no arguments, and its type is the result.
    TTplProcedure* procedure = columnType ? nullptr : cls->GetMember(member);
    if (procedure) CompileArguments(procedure);
    FProgram->AppendPCode(tpcCallLibrary);
    FProgram->AppendWord(cls->Id());
    FProgram->AppendWord(static_cast<uint16_t>(member));
    FLastDataType = procedure ? procedure->ResultType() : columnType;
    // Remembers the relation that a database member stands for, so that the next name in the chain
    // can be one of its columns. Behind any other class it goes back to 0.
    FLastCursorRltnIdx = procedure && dynamic_cast<const TTplDatabaseClass*>(cls)
                             ? TTplDatabaseClass::MemberRelation(*procedure)
                             : TTdbRltnIdx{0};
  }
}

bool TTplCompiler::FindMemberOf(const TTplClass& Class, std::u16string_view Name, int32_t& Member,
                                const TTdbDataType*& ColumnType) const {
  ColumnType = nullptr;
  // Members of the class come first and hide columns of the same name. ColumnType stays null for
  // them, which is how callers tell the two apart.
  if (FEnvironment->FindMember(Class.Id(), Name, Member)) return true;
  const auto* cursorClass = dynamic_cast<const TTplCursorClass*>(&Class);
  int16_t column = 0;
  if (cursorClass == nullptr || FLastCursorRltnIdx < 1 ||
      !FEnvironment->FindTableColumn(FLastCursorRltnIdx, Name, column, ColumnType))
    return false;
  Member = cursorClass->ColumnMember(column);
  // The member index travels as a word.
  return Member <= UINT16_MAX;
}

bool TTplCompiler::FindBareColumn(std::u16string_view Name, TTdbRltnIdx& RltnIdx, int16_t& ColumnNo,
                                  const TTdbDataType*& ResultType) const {
  // The innermost loop is searched first, and within a loop its tables in the order in which they
  // were written. The environment's own lookup comes last. Callers make sure that there is an
  // environment.
  for (auto loop = FLoopRelations.rbegin(); loop != FLoopRelations.rend(); ++loop)
    for (const TTdbRltnIdx r : *loop)
      if (FEnvironment->FindTableColumn(r, Name, ColumnNo, ResultType)) {
        RltnIdx = r;
        return true;
      }
  return FEnvironment->FindTableColumn(Name, RltnIdx, ColumnNo, ResultType);
}

void TTplCompiler::CompileArguments(TTplProcedure* TplProcedure) {
  const int32_t count = TplProcedure->ParameterCount();
  // A procedure without parameters takes no parentheses: one that follows is left for the caller
  // to deal with.
  if (count == 0) return;
  int32_t given = 0;
  if (Is(tptLeftParenthesis)) {
    Next();
    for (;;) {
      if (given >= count) Unexpected(tptRightParenthesis);
      const TTplParameter* parameter = TplProcedure->GetParameter(given);
      const int32_t start = NextAddress();
      // Cleared so that the access of an earlier argument cannot be taken for this one.
      FLastVariableAccess = 0;
      try {
        CompileExpression();
      } catch (ETplMemberExpected& e) {
        // Only this place knows which type was wanted. RetrievePotentialSymbols reads it to offer
        // the items of an enumeration.
        e.SetExpectedDataType(parameter->DataType());
        throw;
      }
      if (FLastDataType == nullptr) Fail(kTdbeNoValue, u"");
      if (!TTdbDataType::CanConvert(FLastDataType, parameter->DataType(), false))
        TypeMismatch(FLastDataType, parameter->DataType());
      if (parameter->PassType() == tppIn) {
        int32_t at = start;
        switch (FProgram->PeekPCode(at)) {
          case tpcLocalRef:
            // Only the instruction code is exchanged. The operands and their length stay the same,
            // so no address behind it moves.
            FProgram->ReplacePCode(at, tpcLocalValue);
            break;
          case tpcParamRef:
            FProgram->ReplacePCode(at, tpcParamValue);
            break;
          case tpcGlobalRef:
            FProgram->ReplacePCode(at, tpcGlobalValue);
            break;
          default:
            break;
        }
      } else if (int32_t at = FLastVariableAccess; at >= start && at + 6 == NextAddress() &&
                                                   FProgram->PeekPCode(at) == tpcGlobalValue) {
        // A module variable (or element) that is the whole argument of a var
        // parameter is read by reference, as locals and parameters are, so
        // that it can receive the result.
        FProgram->ReplacePCode(at, tpcGlobalRef);
      }
      ++given;
      if (!Is(tptComma)) break;
      Next();
    }
    FScanner.SkipToken(tptRightParenthesis);
  }
  // Omitted trailing arguments are written as literals of their default values, so the call finds
  // the full number of arguments. A parameter that is not optional ends the compile instead.
  for (; given < count; ++given) {
    const TTplParameter* parameter = TplProcedure->GetParameter(given);
    if (!parameter->IsOptional()) FailMessage(u"Not enough parameters");
    const TTdbDataType* type = parameter->DataType();
    TTdbDataValue value;
    type->GetDefault(value);
    FProgram->AppendLiteralValue(type, value);
    type->DoneValue(value);
  }
}

void TTplCompiler::CompileChoice() {
  Next();
  FScanner.SkipToken(tptLeftParenthesis);
  CompileExpression();
  if (!IsInteger(FLastDataType)) Fail(kTdbeTypeMismatch, u"Integer");
  // At least one value must follow the selector. The check here also ensures that the loop below
  // sets a result type.
  FScanner.CheckTokenType(tptComma);
  const TTdbDataType* result = nullptr;
  uint16_t values = 0;
  while (Is(tptComma)) {
    Next();
    CompileExpression();
    const TTdbDataType* type = FLastDataType;
    if (type == nullptr) Fail(kTdbeNoValue, u"");
    if (result == nullptr) {
      // The result type starts as that of the first value and changes only when a later value
      // cannot be converted to it but the reverse works. If neither direction works, the values do
      // not fit together.
      result = type;
    } else if (!TTdbDataType::CanConvert(type, result, false)) {
      if (!TTdbDataType::CanConvert(result, type, false)) Fail(kTdbeTypeMismatch, u"Choice");
      result = type;
    }
    ++values;
  }
  FScanner.SkipToken(tptRightParenthesis);
  FProgram->AppendPCode(tpcChoice);
  // The count includes the selector: "Choice(n, a, b)" writes 3.
  FProgram->AppendWord(static_cast<uint16_t>(values + 1));
  FLastDataType = result;
}

// ---------------------------------------------------------------------------
// Report jobs.

namespace {

// The rank gives the required order of the sections, and -1 marks a token that starts none. The
// rank is also the index into kSectionBands, so the two must be changed together.
int SectionOrder(TTplTokenType Type) {
  switch (Type) {
    case tptPrologue:
      return 0;
    case tptHeader:
      return 1;
    case tptData:
      return 2;
    case tptFooter:
      return 3;
    case tptEpilogue:
      return 4;
    default:
      return -1;
  }
}

constexpr TTplBandKind kSectionBands[] = {takPrologue, takPageHeader, takData, takPageFooter,
                                          takEpilogue};

}  // namespace

void TTplCompiler::CompileJob() {
  // The job that Compile has just added to the program.
  TTplJob* job = FProgram->ActiveJob();
  job->SetAddress(NextAddress());
  FScanner.ReadNextFormat();
  bool fontAllowed = true;
  // Lines before the first section belong to the job itself, and this is the only stretch where
  // ".font" lines are accepted.
  CompileJobLines(fontAllowed);
  int last = -1;
  while (!Is(tptNone)) {
    const int order = SectionOrder(FScanner.CurrentTokenType());
    // Sections may be left out but not repeated or moved. After the data section (2), a header (1)
    // or a second data section is refused, since neither rank is above 2.
    if (order <= last) Unexpected(u"prologue");
    last = order;
    fontAllowed = false;
    FScanner.ReadToNewLine();
    auto band = std::make_unique<TTplBand>(kSectionBands[order]);
    // Taken before the lines of the section are compiled, so it is the address of the band's first
    // instruction.
    band->SetAddress(NextAddress());
    job->AddBand(std::move(band));
    FScanner.ReadNextFormat();
    CompileJobLines(fontAllowed);
  }
}

void TTplCompiler::CompileJobLines(bool& FontAllowed) {
  while (!Is(tptNone) && SectionOrder(FScanner.CurrentTokenType()) < 0) {
    switch (FScanner.CurrentTokenType()) {
      case tptText:
        EmitStringLiteral(FScanner.CurrentTokenString());
        // Output expects the value and then a width on the stack. Here 0 stands for no width
        // given.
        EmitIntegerLiteral(0);
        FProgram->AppendPCode(tpcOutput);
        FProgram->AppendWord(tjuDefault);
        FScanner.ReadNextFormat();
        break;
      case tptNewLine:
        FProgram->AppendPCode(tpcLineBreak);
        FScanner.ReadNextFormat();
        break;
      case tptOutputFormat:
        CompileOutputField();
        break;
      case tptDottedIdentifier:
      case tptFont:
      case tptSetFont:
        CompileDotLine(FontAllowed);
        break;
      default:
        Unexpected(tptText);
    }
  }
  // Ends the code of each section, and of the lines before the first one, so that it can be run on
  // its own from its address.
  FProgram->AppendPCode(tpcReturn);
}

void TTplCompiler::CompileOutputField() {
  Next();
  if (Is(tptLeftParenthesis)) {
    Next();
    // Several expressions may follow one another without a separator. Each is written with its own
    // width and justification.
    while (!Is(tptRightParenthesis)) {
      if (Is(tptNone)) Unexpected(tptRightParenthesis);
      CompileExpression();
      TTplJustification justification = tjuDefault;
      bool width = true;
      // The token behind the expression both introduces the width and chooses the justification.
      // With no such token the width is 0 and the token is left for the next pass.
      switch (FScanner.CurrentTokenType()) {
        case tptColon:
          break;
        case tptRForm:
          justification = tjuRight;
          break;
        case tptLForm:
          justification = tjuLeft;
          break;
        case tptCForm:
          justification = tjuCenter;
          break;
        default:
          width = false;
          break;
      }
      if (width) {
        Next();
        FScanner.CheckTokenType(tptNumericLiteral);
        TTdbDataValue value;
        const TTdbDataType* type = nullptr;
        ParseLiteral(FScanner.CurrentTokenString(), value, type);
        // The width has to be a whole number, so a literal such as 2.5 is refused.
        if (type->ColumnType() != kTdbColInt64) FailMessage(u"WrongType");
        FProgram->AppendLiteralValue(type, value);
        Next();
      } else {
        EmitIntegerLiteral(0);
      }
      FProgram->AppendPCode(tpcOutput);
      FProgram->AppendWord(justification);
    }
  } else {
    FScanner.CheckTokenType(tptIdentifier);
    const std::u16string name = FScanner.CurrentTokenString();
    // The text after the name need not be a token.
    FFieldNameRead = 1;
    // A bare name can be a variable, a procedure of the module, a module variable or a static
    // procedure. Columns and member chains need the parenthesised form, so a dot behind the name
    // is ordinary text.
    if (!CompileVariable(name) && !CompileUserCall(name) && !CompileGlobal(name) &&
        !CompileStaticCall(name))
      Unexpected(tptIdentifier);
    // What follows the name is format text again.
    if (FFieldNameRead == 0) FScanner.StepBack();
    FFieldNameRead = 0;
    EmitIntegerLiteral(0);
    FProgram->AppendPCode(tpcOutput);
    FProgram->AppendWord(tjuDefault);
  }
  FScanner.ReadNextFormat();
}

void TTplCompiler::CompileDotLine(bool FontAllowed) {
  auto endOfLine = [&] {
    if (!Is(tptNewLine) && !Is(tptNone)) Unexpected(tptNone);
  };
  // Expects to be called with the word before the number current, and leaves the token behind the
  // number current, which is where the callers look for a comma or the end of the line.
  auto readInteger = [&]() -> int64_t {
    FScanner.ReadNextToken(true);
    const int64_t value = FScanner.GetCurrentInteger();
    FScanner.ReadNextToken(true);
    return value;
  };
  switch (FScanner.CurrentTokenType()) {
    case tptFont: {
      if (!FontAllowed) FailMessage(u"Font muss vor dem Prolog kommen.");
      FScanner.ReadNextToken(true);
      FScanner.CheckTokenType(tptIdentifier);
      const std::u16string name = FScanner.CurrentTokenString();
      FScanner.ReadNextToken(true);
      FScanner.CheckTokenType(tptEqual);
      // The face name is taken as raw text up to the comma, since it may contain blanks and need
      // not be a single token. The blanks around it are trimmed below.
      FScanner.ReadToChar(u',');
      std::u16string face = FScanner.CurrentTokenString();
      const auto first = face.find_first_not_of(u" \t");
      const auto last = face.find_last_not_of(u" \t");
      face =
          first == std::u16string::npos ? std::u16string() : face.substr(first, last - first + 1);
      // These defaults apply when the line ends after the face name. The flags can be given only
      // behind a size.
      int64_t size = 10, bold = 0, italic = 0, underline = 0;
      FScanner.ReadNextToken(true);
      if (Is(tptComma)) {
        size = readInteger();
        while (Is(tptComma)) {
          FScanner.ReadNextToken(true);
          FScanner.CheckTokenType(tptIdentifier);
          const std::u16string& flag = FScanner.CurrentTokenString();
          // The flags are compared without regard to case, and several spellings set the same one.
          // A word that matches none of them is passed over without an error.
          if (dwCompareText(flag, u"u") == 0 || dwCompareText(flag, u"underline") == 0)
            underline = 1;
          else if (dwCompareText(flag, u"k") == 0 || dwCompareText(flag, u"i") == 0 ||
                   dwCompareText(flag, u"italic") == 0)
            italic = 1;
          else if (dwCompareText(flag, u"f") == 0 || dwCompareText(flag, u"b") == 0 ||
                   dwCompareText(flag, u"bold") == 0)
            bold = 1;
          FScanner.ReadNextToken(true);
        }
      }
      endOfLine();
      // The six operands go on the stack in a fixed order: name, face, size, bold, italic,
      // underline. Whatever handles tpcFont depends on it.
      EmitStringLiteral(name);
      EmitStringLiteral(face);
      EmitIntegerLiteral(size);
      EmitIntegerLiteral(bold);
      EmitIntegerLiteral(italic);
      EmitIntegerLiteral(underline);
      FProgram->AppendPCode(tpcFont);
      break;
    }
    case tptSetFont:
      FScanner.ReadNextToken(true);
      FScanner.CheckTokenType(tptIdentifier);
      FProgram->AppendPCode(tpcSetFont);
      // The font's name is stored in the code behind the instruction, unlike in the font
      // definition above, where it is pushed as a literal.
      FProgram->AppendString(FScanner.CurrentTokenString());
      FScanner.ReadNextToken(true);
      endOfLine();
      break;
    default: {
      // Dot procedures: "." name number {"," name number}.
      for (;;) {
        const int32_t number = FEnvironment && FEnvironment->TplLibrary()
                                   ? FEnvironment->FindDotProcedure(FScanner.CurrentTokenString())
                                   : 0;
        if (number <= 0) Unexpected(tptIdentifier);
        // The number is emitted before the call that takes it. One line can hold several such
        // pairs separated by commas, and each becomes a call of its own.
        EmitIntegerLiteral(readInteger());
        FProgram->AppendPCode(tpcCallDot);
        FProgram->AppendWord(static_cast<uint16_t>(number));
        if (!Is(tptComma)) break;
        FScanner.ReadNextToken(true);
        FScanner.CheckTokenType(tptIdentifier);
      }
      endOfLine();
      break;
    }
  }
  // Goes back from reading tokens to reading format text, which CompileJobLines expects when it
  // looks at the next line.
  FScanner.ReadNextFormat();
}

}  // namespace tdb
