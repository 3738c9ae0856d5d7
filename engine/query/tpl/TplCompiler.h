// The procedural language's scanner and literal parser.
//
// Source text is UTF-16; a unit file is converted from the system ANSI code
// page (Windows-1250) before it is scanned, so its letters arrive as the
// code points below. Positions count characters from 1; lines from 1.
//
// Lexical rules (token mode, ReadNextToken):
//   blank        any character of code 32 or below except CR and LF
//   line break   CR LF, CR alone or LF alone; each counts one line
//   comment      ".." up to the end of the line
//   name         a letter A..Z, a..z, Ä, Ö, Ü, ä, ö, ü, then letters,
//                digits, "-", "_" and ß: a-b and x-1 are single names, so a
//                subtraction between names needs blanks around the minus.
//                "{" starts a braced name that runs to "}" on the same line
//                and may hold any other character. A leading "$" is dropped
//                ($if is the keyword if). A name equal to a keyword under
//                the engine's name comparison (dwCompareText: case-, accent-
//                and ligature-insensitive) is that keyword.
//   number       a digit and every following character of "0123456789.:";
//                no sign, exponent or letter
//   string       between two single or two double quotation marks; a
//                doubled closing mark stands for one; it may not cross a
//                line end ("Unterminated string")
//   symbols      ( ) [ ] , ; . + - * / = := : < <= <> > >= and "#" (not
//                equal)
//
// Output-format mode (ReadNextFormat) cuts the text lines of report jobs:
// "." at the start of a line followed by a name (a section word or a dotted
// identifier), a single "$" (an output field follows), line breaks, and text
// runs up to the line end or a single "$" ("$$" is one "$").
//
// Literal texts (ParseLiteral): "_" makes a timestamp (date "_" time), two
// "." a date read day.month.year, ":" a time, true and false Booleans, three
// or more "." are incomplete, anything else a 64-bit integer or else a float.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/TdbCommon.h"
#include "engine/core/TdbData.h"
#include "engine/core/TdbError.h"
#include "engine/query/tpl/TplBase.h"

namespace tdb {

class TTdbDataType;
struct TTdbDataValue;
class TTPlProgram;
class TTplDbEnvironment;
class TTplModule;
class TTplParameter;
class TTplProcedure;
class TTplVariable;
class TTplClass;

enum TTplTokenType : uint8_t {
  tptNone,
  tptBreakingSymbol,
  tptLeftParenthesis,
  tptRightParenthesis,
  tptLeftBracket,
  tptRightBracket,
  tptDot,
  tptComma,
  tptSemicolon,
  tptColon,
  tptPlus,
  tptMinus,
  tptAsterisk,
  tptSlash,
  tptOr,
  tptAnd,
  tptNot,
  tptEqual,
  tptLessThan,
  tptLessOrEqual,
  tptGreaterThan,
  tptGreaterOrEqual,
  tptNotEqual,
  tptIdentifier,
  tptUserIdent,
  tptString,
  tptBoolean,
  tptInteger,
  tptReal,
  tptTime,
  tptDate,
  tptDateTime,
  tptTrue,
  tptFalse,
  tptNumericLiteral,
  tptStringLiteral,
  tptConstant,
  tptAssignment,
  tptDllProcedure,
  tptProcedure,
  tptEndProcedure,
  tptVarDef,
  tptVar,
  tptRecord,
  tptEnd,
  tptIf,
  tptThen,
  tptElse,
  tptElseif,
  tptWhile,
  tptRepeat,
  tptUntil,
  tptFor,
  tptTo,
  tptNext,
  tptTry,
  tptExcept,
  tptFinally,
  tptUpdate,
  tptSelect,
  tptDottedIdentifier,
  tptOutputFormat,
  tptNewLine,
  tptText,
  tptRForm,
  tptLForm,
  tptCForm,
  tptPrologue,
  tptHeader,
  tptGroupHeader,
  tptData,
  tptGroupFooter,
  tptFooter,
  tptEpilogue,
  tptFont,
  tptSetFont,
};

// The text an error names for an expected token kind: "End of input",
// "Identifier", "Number", "String", the keyword of the kind, or empty for
// punctuation.
std::u16string_view TplExpectedTokenText(TTplTokenType TokenType);

// Engine error 56: '"<expected>" expected but "<found>" found'.
class ETplUnexpectedToken : public ETdbCompilerError {
 public:
  ETplUnexpectedToken(std::u16string UnitName, std::u16string Line, int32_t LineNo, int32_t CharNo,
                      std::u16string_view Expected, std::u16string_view Found);
};

// Engine error 25: 'Syntax error in expression "<message>"'.
class ETplSyntaxError : public ETdbCompilerError {
 public:
  ETplSyntaxError(std::u16string UnitName, std::u16string Line, int32_t LineNo, int32_t CharNo,
                  std::u16string_view Message);
};

// Engine error 136: the token text is no method or property of the class.
class ETplMemberExpected : public ETdbCompilerError {
 public:
  ETplMemberExpected(std::u16string UnitName, std::u16string Line, int32_t LineNo, int32_t CharNo,
                     std::u16string_view TokenText, std::u16string_view ClassName, bool IsStatic,
                     int16_t ClassId);

  bool Static() const { return FStatic; }       // looked for among static procedures
  int16_t ClassId() const { return FClassId; }  // 0 when there is no class
  // The type the parameter position expects; nullptr when unknown. The
  // compiler fills it in while the error passes an argument.
  const TTdbDataType* ExpectedDataType() const { return FExpectedDataType; }
  void SetExpectedDataType(const TTdbDataType* DataType) { FExpectedDataType = DataType; }

 private:
  bool FStatic;
  int16_t FClassId;
  const TTdbDataType* FExpectedDataType = nullptr;
};

// Where a scan stands, for SaveState and StepBack.
struct TTplScannerState {
  int32_t Position = 1;    // next character to read
  int32_t LineNo = 1;      // line of Position
  int32_t LineStart = 1;   // first character of that line
  int32_t CharNo = 0;      // column of the token's first character
  int32_t TokenStart = 1;  // first character of the token, delimiters included
  TTplTokenType TokenType = tptNone;
  std::u16string TokenString;
  bool IsNewLine = false;
  // Characters of the name itself when the token was read by the name rule
  // (keywords included; "$" and braces excluded); NameStart 0 otherwise.
  int32_t NameStart = 0;
  int32_t NameLength = 0;
  // Where the read of the token began, for StepBack.
  int32_t ReadStart = 1;
  int32_t ReadStartLineNo = 1;
  int32_t ReadStartLineStart = 1;
};

class TTPlScanner {
 public:
  TTPlScanner();
  TTPlScanner(const TTPlScanner&) = delete;
  TTPlScanner& operator=(const TTPlScanner&) = delete;

  // Takes a new source: position 1, line 1, no token, no saved states. The
  // unit name is copied into every error (empty for expressions). The
  // breaking symbol stays as it was set.
  void Initialize(std::u16string SourceCode, std::u16string UnitName);

  // Reads the next token in token mode. With LineBreakIsToken a line break
  // is the token tptNewLine (text CR LF, CR or LF); otherwise line breaks
  // are skipped like blanks and CurrentIsNewLine tells whether one was.
  // At the end of the text the token is tptNone with an empty text, again
  // and again. Raises ETplUnexpectedToken for a character that starts no
  // token and for a braced name without "}" on its line, and Exception
  // "Unterminated string"; the position then stays where the fault is.
  void ReadNextToken(bool LineBreakIsToken);
  // Reads the next token in output-format mode: tptNone at the end,
  // tptData, tptEpilogue, tptFont, tptFooter, tptHeader, tptPrologue,
  // tptSetFont or tptDottedIdentifier (the name) for "." and a name at the
  // start of a line, tptOutputFormat ("$"), tptNewLine, or tptText.
  void ReadNextFormat();
  // The rest of the line up to, not including, Ch or the line end becomes
  // a tptText token; the position stays on Ch.
  void ReadToChar(char16_t Ch);
  // Skips to the end of the line and over every CR and LF that follows.
  void ReadToNewLine();
  // Reads tokens from the current one on until one of TokenType or the
  // end; returns the texts passed over, each followed by one blank.
  std::u16string ReadToToken(TTplTokenType TokenType);

  // CheckTokenType, then ReadNextToken(false) / ReadNextFormat.
  void SkipToken(TTplTokenType TokenType);
  void SkipFormat(TTplTokenType TokenType);
  // The current token must be the identifier Identifier (ETplUnexpectedToken
  // with "Identifier" expected otherwise); then reads on.
  void SkipIdentifier(std::u16string_view Identifier);
  // Raises ETplUnexpectedToken when the current token is of another kind.
  void CheckTokenType(TTplTokenType TokenType) const;
  // The current token is an identifier equal to Identifier (engine's name
  // comparison).
  bool IsIdentifier(std::u16string_view Identifier) const;
  // The value of the current token when it is a number literal of the
  // 64-bit integer type; ETplUnexpectedToken with "Integer" expected
  // otherwise.
  int64_t GetCurrentInteger() const;

  // Source index of the current token's first character (its quotation
  // mark, "$" or brace included).
  int32_t CurrentTokenPosition() const { return FCur.TokenStart; }
  // Undoes the last read: position and line go back to where it began, so
  // that the same token is read again and the blanks and line breaks before
  // it are seen again (by ReadNextFormat, say). The current token stays.
  void StepBack();

  // Save the whole scan state; restore the last saved one; drop it.
  // Requires a saved state for RestoreState and ClearState
  // (EdwPreconditionFailed otherwise).
  void SaveState();
  void RestoreState();
  void ClearState();

  // The code-completion position: from line LineNo on, a token whose end
  // column lies after CharNo comes back as tptBreakingSymbol. (0, 0) turns
  // it off.
  void SetBreakingSymbol(int32_t LineNo, int32_t CharNo);

  // 1 to 40 characters: a letter, then letters, digits, "-", "_", ß.
  static bool IsValidIdentifier(std::u16string_view Text);
  // Text with every name equal to Ident1 (engine's name comparison;
  // written plain, after "$" or in braces) replaced by Ident2. Every other
  // character stays as written: quotes, braces, "$", comments, spacing.
  // Raises what scanning Text raises.
  static std::u16string ReplaceIdentifier(std::u16string_view Text, std::u16string_view Ident1,
                                          std::u16string_view Ident2);
  // Text as a valid identifier: "I_" before a first character that cannot
  // start one, "_" for each character that cannot follow, cut to 40.
  static std::u16string MakeValidIdentifier(std::u16string_view Text);

  // Errors at the current position: unit name, line number, column of the
  // current token and the text of the line that holds the position.
  [[noreturn]] void UnexpectedToken(std::u16string_view StringFound,
                                    TTplTokenType ExpectedTokenType) const;
  ETplUnexpectedToken CreateUnexpectedTokenException(std::u16string_view StringFound,
                                                     TTplTokenType ExpectedTokenType) const;
  ETplUnexpectedToken CreateUnexpectedTokenException(std::u16string_view StringFound,
                                                     std::u16string_view ExpectedText) const;
  // Msg formatted with Args as the argument of error 25.
  ETplSyntaxError CreateSyntaxError(std::u16string_view Msg,
                                    std::initializer_list<FormatArg> Args) const;
  // Error 136 for the current token text and ClassName.
  [[noreturn]] void MemberExpected(std::u16string_view ClassName, bool IsStatic,
                                   int16_t ClassId) const;

  TTplTokenType CurrentTokenType() const { return FCur.TokenType; }
  // Without quotation marks, "$" and braces.
  const std::u16string& CurrentTokenString() const { return FCur.TokenString; }
  bool CurrentIsNewLine() const { return FCur.IsNewLine; }
  int32_t SourcePos() const { return FCur.Position; }
  int32_t SourceLineNo() const { return FCur.LineNo; }
  int32_t SourceCharNo() const { return FCur.CharNo; }
  const std::u16string& SourceCode() const { return FSourceCode; }
  const std::u16string& SourceUnitName() const { return FSourceUnitName; }

 private:
  bool AtEnd(int32_t Pos) const { return Pos > static_cast<int32_t>(FSourceCode.size()); }
  // The character at Pos; 0 beyond the end.
  char16_t At(int32_t Pos) const { return AtEnd(Pos) ? char16_t{0} : FSourceCode[Pos - 1]; }
  void BeginRead();
  void BeginToken();
  // At the end of the text: the token becomes tptNone; true.
  bool EndOfSource();
  // Consumes the line break at the position (CR LF as one) into Text.
  void ConsumeLineBreak(std::u16string* Text);
  void ReadString(char16_t Quote);
  // Reads a plain or braced name into the token text and records its span.
  void ReadName();
  void SetToken(TTplTokenType TokenType, int32_t Length);
  std::u16string CurrentLineText() const;

  std::u16string FSourceCode;
  std::u16string FSourceUnitName;
  TTplScannerState FCur;
  int32_t FBreakingSymbolLineNo = 0;
  int32_t FBreakingSymbolCharNo = 0;
  std::vector<TTplScannerState> FStateStack;
};

// Turns a literal text into a value of the language's shared types
// (TTdbDataType::GetVuzezIVDataType), trying in order:
//   any "_"          timestamp, DateTime (17): date part "_" time part
//   exactly two "."  date (6), day.month.year
//   any ":"          time (13)
//   true / false     Boolean (5) 1 / 0, any case
//   three "." or more   ETdbEngine 41
//   a whole number   Int64 (20)
//   a number         Float (3)
//   otherwise        ETdbEngine 46 with the text
// A date, time or timestamp that does not parse raises ETdbEngine 158 with
// the text; so does a time of 24:00 (no time of day), while a timestamp at
// 24:00 is midnight of the next day. Value is overwritten: release what it
// held first.
void ParseLiteral(std::u16string_view Text, TTdbDataValue& Value, const TTdbDataType*& DataType);

// ---------------------------------------------------------------------------
// The compiler. Its p-code goes into a program buffer (TplBase.h); every
// instruction is a 16-bit code followed by its operands.

enum TTplPCode : uint16_t {
  tpcLiteral = 1,    // literal
  tpcLocalValue,     // word index, word subscripts
  tpcLocalRef,       // word index, word subscripts
  tpcParamValue,     // word index, word subscripts
  tpcParamRef,       // word index, word subscripts
  tpcGlobalValue,    // word index, word subscripts
  tpcGlobalRef,      // word index, word subscripts
  tpcAssign = 10,    // word kind, word index, word subscripts or column
  tpcCallUser,       // word unit (1-based), word procedure (0-based)
  tpcCallLibrary,    // word class id, word member
  tpcCallDot,        // word dot procedure
  tpcColumn,         // word relation, word column
  tpcChoice,         // word number of values + 1
  tpcReturn,         //
  tpcJump = 18,      // int32 displacement
  tpcJumpTrue,       // int32 displacement
  tpcJumpFalse,      // int32 displacement
  tpcJumpTrueKeep,   // int32 displacement
  tpcJumpFalseKeep,  // int32 displacement
  tpcForEach,        // word n, n words relation; the condition follows
  tpcNextRow,        //
  tpcTry,            // int32 except address, int32 continue address
  tpcEndTry,         //
  tpcPop,            // word n
  tpcResultSlot,     //
  tpcObjectCall,     //
  tpcFont,           //
  tpcSetFont,        // string
  tpcSqlText,        // string
  tpcSelect,         // assignment, word relation, condition
  tpcOutput,         // word justification
  tpcLineBreak,      //
  tpcActiveObject,   //
  tpcAdd,
  tpcSubtract,
  tpcMultiply,
  tpcDivide,
  tpcAnd,
  tpcOr,
  tpcNot,
  tpcEqual,
  tpcLess,
  tpcLessOrEqual,
  tpcGreater,
  tpcGreaterOrEqual,
  tpcNotEqual,
  tpcLine = 0xEFEF,  // word unit, int32 line
};

// Target kinds of tpcAssign.
inline constexpr uint16_t kTplAssignLocal = 2;
inline constexpr uint16_t kTplAssignParam = 4;
inline constexpr uint16_t kTplAssignGlobal = 6;
inline constexpr uint16_t kTplAssignProperty = 8;
inline constexpr uint16_t kTplAssignColumn = 14;

enum TTplJustification : uint16_t { tjuDefault, tjuLeft, tjuCenter, tjuRight, tjuTab };

// One unit handed to Compile. Its name is the base name of FilePath; an
// empty Source makes Compile read the file (Windows-1250).
struct TTplUnitSource {
  std::u16string FilePath;
  std::u16string PrimaryTable;  // not used by the compiler
  std::u16string ActiveClassName;
  std::u16string Source;
  bool IsJob = false;  // set by Compile from the extension ".job"
};
using TTplUnitList = std::vector<TTplUnitSource>;

// Called for each reference to a variable or a procedure while set: the
// module being compiled, the token's source index, its text, and the one
// referred to.
using TTplSymbolReferencedProc =
    std::function<void(TTplModule* TplUnit, int32_t Position, std::u16string_view Symbol,
                       TTplVariable* Variable, TTplProcedure* TplProcedure)>;

// Errors carry the unit, line, column and line text of the token where
// compilation stopped. Failures the language reports as plain messages
// ("Assignment expected", "Not enough parameters", ...) come as engine
// error 135, whose text is the message alone.
//
// A compiler serves one caller at a time and holds no program or
// environment between entries; an entry made while another runs is refused
// (engine error 135, "Compiler is busy") and leaves the running one as it
// was.
class TTplCompiler {
 public:
  explicit TTplCompiler(TTplDbEnvironment* Environment = nullptr);
  ~TTplCompiler();
  TTplCompiler(const TTplCompiler&) = delete;
  TTplCompiler& operator=(const TTplCompiler&) = delete;

  // Every unit of the list, in order, into TplProgram. A failure leaves
  // what was appended before it.
  void Compile(TTplUnitList& UnitList, std::u16string_view SearchPath, TTPlProgram& TplProgram,
               TTplDbEnvironment* Environment);
  // Source as one expression, which must take the whole text. With a
  // TplProgram the code is appended only for the call (the program is cut
  // back afterwards); Tokens receives the bytes this call appended.
  const TTdbDataType* CompileScalarExpression(int16_t ClassId, std::u16string_view Source,
                                              TTdbRltnIdxSet* UsedRltns,
                                              std::vector<uint8_t>& Tokens, TTPlProgram* TplProgram,
                                              TTplDbEnvironment* Environment);
  // Source as a condition; text after a complete condition is not read.
  void CompileBooleanExpression(int16_t ClassId, std::u16string_view Source,
                                std::vector<uint8_t>& Tokens, TTdbRltnIdxSet* UsedRltns,
                                TTplDbEnvironment* Environment);
  // Statements up to the end of Source; their line markers carry unit 0.
  void CompileBlock(int16_t ClassId, std::u16string_view Source, TTdbRltnIdxSet* UsedRltns,
                    std::vector<uint8_t>& Tokens, TTplDbEnvironment* Environment);
  // The type of Expression; text after it is not read.
  const TTdbDataType* ValidateScalarExpression(int16_t ClassId, TTplDbEnvironment* Environment,
                                               std::u16string_view Expression);
  // Both compiled in the same class and environment give the same p-code.
  bool IsSameScalarExpression(int16_t ClassId, TTplDbEnvironment* Environment,
                              std::u16string_view Expression1, std::u16string_view Expression2);
  // A type text ("integer", "integer[10]", a class or enumeration name) and
  // a parameter list text ("a, b: integer; var c: string") of the library,
  // resolved in the environment the compiler was made with.
  const TTdbDataType* ParseDataType(std::u16string_view SourceCode);
  std::vector<std::unique_ptr<TTplParameter>> ParseParameterList(std::u16string_view SourceCode);

  // Code completion: Source compiled as a module into TplProgram up to the
  // token that ends after column CharNo of line LineNo; Symbols receives the
  // names that may stand there, of the languages in Languages. ETdbEngine
  // 25 where no choice of names is offered; other errors pass.
  void RetrievePotentialSymbols(std::u16string_view Source, int32_t LineNo, int32_t CharNo,
                                TTPlProgram& TplProgram, TTplDbEnvironment* Environment,
                                std::vector<std::u16string>& Symbols, TTplLanguages Languages);
  // The unit that defines the name at source index PositionGiven of the unit
  // named UnitGiven, and the definition's address (a variable's source
  // index, a procedure's code address) in PositionFound; empty and 0 when
  // no reference covers that index.
  std::u16string FindSymbolDefinition(TTplUnitList& UnitList, std::u16string_view SearchPath,
                                      int32_t PositionGiven, int32_t& PositionFound,
                                      std::u16string_view UnitGiven,
                                      TTplDbEnvironment* Environment);

  void SetOnSymbolReferenced(TTplSymbolReferencedProc Value) {
    FOnSymbolReferenced = std::move(Value);
  }
  // The type of the expression compiled last; nullptr when it gave none.
  const TTdbDataType* LastDataType() const { return FLastDataType; }

 private:
  friend class TTplCompilerEntry;
  friend class TTplCompileState;

  // ---- Grammar.
  void CompileModule();
  void CompileVarDef(TTplProcedure* Owner);
  void CompileProcedure();
  // Bounds, when given, receives the upper bounds of an array type.
  const TTdbDataType* CompileType(std::vector<int32_t>* Bounds = nullptr);
  std::vector<std::unique_ptr<TTplParameter>> CompileParameters();
  void CompileStatements(std::initializer_list<TTplTokenType> Terminators);
  void CompileStatement();
  void CompileIf();
  void CompileWhile();
  void CompileRepeat();
  void CompileFor();
  void CompileForEach();
  void CompileTry();
  void CompileUpdate();
  // The statement up to its ";", compiled only to check it.
  void CompileUpdateText();
  void CompileSelect();
  void CompileAssignmentOrExpression();
  void CompileAssignment();
  void CompileCondition();
  void CompileAndTerm();
  void CompileRelation();
  void CompileExpression();
  void CompileTerm();
  void CompileFactor();
  // Stops before a last ". name :=" when asked, for assignment targets.
  void CompileDesignator(bool StopBeforeLastMember = false);
  void CompileMemberChain(bool StopBeforeLastMember);
  void CompileSubscripts(uint16_t& Count);
  void CompileArguments(TTplProcedure* TplProcedure);
  void CompileChoice();
  bool CompileStaticCall(std::u16string_view Name);
  bool CompileColumn(std::u16string_view Name);
  bool CompileUserCall(std::u16string_view Name);
  bool CompileVariable(std::u16string_view Name);
  bool CompileGlobal(std::u16string_view Name);
  // The variable's name at the current token, its subscripts, then PCode.
  void CompileVariableAccess(TTplPCode PCode, int32_t Index, TTplVariable* Variable);
  void CompileJob();
  void CompileJobLines(bool& FontAllowed);
  void CompileOutputField();
  void CompileDotLine(bool FontAllowed);
  void CompileConditionWhere();
  // A relation name of the catalog at the current token.
  bool FindRelation(TTdbRltnIdx& RltnIdx) const;
  // A column named without its table: among the tables of the open row
  // loops, the innermost first, then among the environment's available
  // relations.
  bool FindBareColumn(std::u16string_view Name, TTdbRltnIdx& RltnIdx, int16_t& ColumnNo,
                      const TTdbDataType*& ResultType) const;
  // Member Name of Class: a declared one, or a column of the cursor the
  // member chain answered last when its relation is known.
  bool FindMemberOf(const TTplClass& Class, std::u16string_view Name, int32_t& Member,
                    const TTdbDataType*& ColumnType) const;

  // ---- Emitting.
  void EmitLine();
  void EmitIntegerLiteral(int64_t Value);
  void EmitStringLiteral(std::u16string_view Value);
  void EmitBinary(TTplPCode PCode, TTdbDataBinaryOperator Op, const TTdbDataType* Left);
  int32_t NextAddress() const;

  // ---- Errors at the current token.
  [[noreturn]] void Fail(int16_t Code, std::u16string_view Text) const;
  [[noreturn]] void FailMessage(std::u16string_view Message) const;
  [[noreturn]] void Unexpected(TTplTokenType Expected) const;
  [[noreturn]] void Unexpected(std::u16string_view Expected) const;
  [[noreturn]] void TypeMismatch(const TTdbDataType* From, const TTdbDataType* To) const;

  void Next();
  bool Is(TTplTokenType Type) const { return FScanner.CurrentTokenType() == Type; }
  // After a dot a keyword names a member as well: a cursor's "Next".
  bool IsMemberName() const {
    const TTplTokenType t = FScanner.CurrentTokenType();
    return t == tptIdentifier || (t >= tptDllProcedure && t <= tptSelect);
  }
  TTplClass* ClassOf(int32_t ClassId) const;
  TTplClass* ActiveClass() const { return ClassOf(FActiveClassId); }
  void Referenced(std::u16string_view Name, int32_t Position, TTplVariable* Variable,
                  TTplProcedure* TplProcedure);

  TTPlScanner FScanner;
  TTPlProgram* FProgram = nullptr;
  int16_t FActiveClassId = 0;
  TTplDbEnvironment* FEnvironment = nullptr;
  TTplDbEnvironment* FOwnEnvironment;  // for the library's type and parameter texts
  TTdbRltnIdxSet FUsedRltns;
  const TTdbDataType* FLastDataType = nullptr;
  // The relation whose cursor the member chain answered last; 0 when that
  // was no relation member of a database.
  TTdbRltnIdx FLastCursorRltnIdx = 0;
  // The tables of the row loops being compiled, the innermost last.
  std::vector<std::vector<TTdbRltnIdx>> FLoopRelations;
  TTplSymbolReferencedProc FOnSymbolReferenced;
  TTplModule* FModule = nullptr;        // the module being compiled
  TTplProcedure* FProcedure = nullptr;  // the procedure being compiled
  uint16_t FUnitNo = 0;                 // 1-based; 0 outside a program
  int32_t FLastVariableAccess = 0;      // address of the last variable access emitted
  bool FBusy = false;
  int FNesting = 0;  // conditions, expressions and statements open
  class TNesting {
   public:
    explicit TNesting(TTplCompiler& Compiler);
    ~TNesting() { --FCompiler.FNesting; }
    TNesting(const TNesting&) = delete;
    TNesting& operator=(const TNesting&) = delete;

   private:
    TTplCompiler& FCompiler;
  };
  int FLookAhead = 0;      // assignment look-aheads under way
  int FFieldNameRead = 0;  // 1: the next read follows an output field's name; 2: it failed
};

}  // namespace tdb
