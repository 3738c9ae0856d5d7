// The expression tree: the in-memory form of every scalar expression and
// search condition in the engine's SQL syntax (statement expressions and
// WHERE conditions, filters, checks and computed columns written in SQL).
//
// Shape. Every list is a right-nested chain:
//   search condition = boolean term [OR search condition]
//   boolean term     = boolean factor [AND boolean term]
//   boolean factor   = [NOT] ( "(" search condition ")"
//                            | left op right | left BETWEEN lower AND upper
//                            | left IN value set | left IS [NOT] NULL )
//   expression       = term [(+|-) expression]
//   term             = factor [(*|/|DIV|MOD) term]
//   factor           = simple factor (function, "(" expression ")",
//                      literal, column, parameter, outer reference) or a
//                      node class of the SQL commands.
// The operator of a chain applies between its head and the value of its
// whole tail: a - b - c is stored as a - (b + c) (the parser flips the
// operators that follow a minus, InvertOperation).
//
// Lifecycle. A tree is built untyped, prepared against a context of the
// procedural language (its accessor set holds one accessor per relation)
// which resolves columns, binds parameters and types every node, then
// evaluated any number of times. A prepared tree keeps observer pointers
// to accessors, variables and the catalog and must not outlive them.
// Nodes own their children; deep copies share variables and accessors.
//
// Truth values of conditions: kTdbTrue (0), kTdbFalse (1), kTdbUnknown
// (2), together with the set of relations whose columns decided them.
//
// Failures raise ETdbEngine; the tree stays as it was and may be prepared
// or evaluated again: 43 overflow, 44 type mismatch, 46/137/140/158 bad
// number, date, time and timestamp literals, 50 unknown identifier, 144
// operand without type, 161 no value, 9999 a failing comparison or write.
//
// Threads: every evaluation writes the working values held in the nodes,
// so a tree serves one evaluation at a time.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/TdbCommon.h"
#include "engine/core/TdbData.h"

namespace tdb {

class TTdbAccessor;
class TTdbCatalog;
class TTdbDataFunc;
class TTplContext;
class TTdbExpression;
class TTdbSearchCondition;
class TTdbSimpleFactor;

enum TTdbComparisonOperator : uint8_t {
  tcoNone,
  tcoIsNull,
  tcoIsNotNull,
  tcoEqual,
  tcoEqualNull,  // two nulls are equal
  tcoUnequal,
  tcoLess,
  tcoLessOrEqual,
  tcoGreater,
  tcoGreaterOrEqual,
  tcoIn,
  tcoBetween,
  tcoLike,
  tcoHas,
  tcoContains,
  tcoFullTextRank,
  tcoExists,
};

enum TTdbSimpleFactorType : uint8_t {
  sftUnknown,
  sftFunction,
  sftExpression,
  sftLiteral,
  sftColumn,
  sftParameter,
  sftOuterReference,
};

enum TSqlFactorSign : uint8_t { sfsNone, sfsMinus, sfsPlus };

using TTdbTruth = uint8_t;
inline constexpr TTdbTruth kTdbTrue = 0;
inline constexpr TTdbTruth kTdbFalse = 1;
inline constexpr TTdbTruth kTdbUnknown = 2;

// The operator NOT turns a comparison into; tcoNone when there is none.
// The top bit of Op is ignored.
TTdbComparisonOperator NegatedComparison(uint8_t Op);
// The operator after swapping the operands; tcoNone when there is none.
TTdbComparisonOperator MirroredComparison(uint8_t Op);
// Operator texts of SQL and of the procedural language ("<unknown op>" for
// operators without one). The top bit of Op is ignored.
std::u16string_view ComparisonSqlText(uint8_t Op);
std::u16string_view ComparisonTplText(uint8_t Op);

// The text of a value in the procedural language's literal forms: empty
// for an empty value, "<null>" for null; strings as they are, integers in
// decimal, Float in its shortest invariant form, "False"/"True", dates as
// dd.mm.yyyy, enumeration names, times and timestamps with milliseconds,
// GUIDs in braces; the empty text for other types.
std::u16string FormatLiteral(const TTdbDataValue& Value, const TTdbDataType* DataType);

// Converts the text of a literal into a value of the column type code.
// A nil DataType is chosen (not nullable, newest level; strings
// approximately as long as the text). LocalFormats reads numbers, dates
// and times in the engine's display settings (decimal comma, the short
// date format) instead of the invariant forms. Value must be empty or of
// DataType. Raises 44 (Boolean), 46 (number, GUID), 50 (enumeration), 137
// (date), 140 (time), 158 (timestamp) with the text.
void ConvertLiteral(std::u16string_view Text, int16_t ColumnType, bool LocalFormats,
                    const TTdbDataType*& DataType, TTdbDataValue& Value);

// A working value and the type that wrote it; released through that type,
// so that strings and blobs never leak when a node is retyped or freed.
class TTdbWorkValue {
 public:
  TTdbWorkValue() = default;
  ~TTdbWorkValue() { Release(); }
  TTdbWorkValue(const TTdbWorkValue&) = delete;
  TTdbWorkValue& operator=(const TTdbWorkValue&) = delete;

  // The value to be written through Type; released first when it was
  // written through another type.
  TTdbDataValue& For(const TTdbDataType* Type) {
    if (Type != FType) {
      Release();
      FType = Type;
    }
    return FValue;
  }
  const TTdbDataValue& Value() const { return FValue; }
  const TTdbDataType* Type() const { return FType; }
  bool IsEmpty() const { return TTdbDataType::IsEmpty(FValue); }
  void Release();
  // A deep copy of Source's value (nothing when it is empty).
  void CopyFrom(const TTdbWorkValue& Source);

 private:
  TTdbDataValue FValue;
  const TTdbDataType* FType = nullptr;
};

// ---------------------------------------------------------------------------
// Nodes and visitors.

class TTdbSyntaxNode {
 public:
  virtual ~TTdbSyntaxNode() = default;
};

class TTdbSyntaxNodeVisitor {
 public:
  virtual ~TTdbSyntaxNodeVisitor() = default;
  // Called on each node, parent before children; the answer is ignored by
  // the traversal.
  virtual bool PerformOperation(TTdbSyntaxNode& Node) = 0;
};

// ---------------------------------------------------------------------------
// Variables: named value slots for statement parameters and outer
// references.

class TTdbSqlVariable {
 public:
  // Untyped when DataType is nullptr.
  TTdbSqlVariable(std::u16string Name, const TTdbDataType* DataType)
      : FName(std::move(Name)), FDataType(DataType), FUntyped(DataType == nullptr) {}
  TTdbSqlVariable(const TTdbSqlVariable&) = delete;
  TTdbSqlVariable& operator=(const TTdbSqlVariable&) = delete;

  // Name, type and whether it was made untyped kept, value empty.
  std::unique_ptr<TTdbSqlVariable> Clone() const {
    auto copy = std::make_unique<TTdbSqlVariable>(FName, FDataType);
    copy->FUntyped = FUntyped;
    return copy;
  }

  const std::u16string& Name() const { return FName; }
  const TTdbDataType* DataType() const { return FDataType; }
  // The column type code of the type; -99 while untyped.
  int16_t ColumnType() const { return FDataType ? FDataType->ColumnType() : int16_t{-99}; }
  const TTdbDataValue& Value() const { return FValue.Value(); }
  bool HasValue() const { return !FValue.IsEmpty(); }
  // Whether a value brings its own type: while untyped, and for a
  // variable made untyped as long as only values gave it one, not what it
  // is written into or compared with.
  bool TakesTypeOfValue() const { return FDataType == nullptr || FUntyped; }

  // Releases the value first unless the type stays the same.
  void SetDataType(const TTdbDataType* DataType);
  // SetDataType for a type given by what the variable is used with, not
  // by its value.
  void GiveDataType(const TTdbDataType* DataType);
  // Takes DataType keeping the value, converted explicitly into it; a
  // value that does not convert is released. The type is given as by
  // GiveDataType.
  void ChangeDataType(const TTdbDataType* DataType);
  // Null in the own type (nothing while untyped).
  void SetNull();
  // Assigns through the own type; an untyped variable takes DataType.
  void SetValue(const TTdbDataValue& Value, const TTdbDataType* DataType);
  // Writes Text through the own type, which must be a text type: a value
  // set again and again keeps its buffer.
  void SetText(std::u16string_view Text);
  // Assigns the value into Value through the own type.
  void GetValue(TTdbDataValue& Value) const;
  // The value converted into DataType, implicitly unless Explicitly.
  void GetValueAs(TTdbDataValue& Value, const TTdbDataType* DataType,
                  bool Explicitly = false) const;
  // The other variable's value converted explicitly into the own type.
  void AssignValue(const TTdbSqlVariable& Variable);
  void Clear() {
    FValue.Release();
    FWideText.Release();
  }
  // Whether the text last given had characters that the own Ansi text
  // type's code page lacks: the value holds them as "?", and WideText()
  // holds the text as it was given, of WideTextType().
  bool HoldsWideText() const { return !FWideText.IsEmpty(); }
  const TTdbDataValue& WideText() const { return FWideText.Value(); }
  const TTdbDataType* WideTextType() const { return FWideText.Type(); }

 private:
  // Keeps Value of DataType as wide text when it is a text with characters
  // the own Ansi text type's code page lacks; forgets the kept text
  // otherwise.
  void KeepWideText(const TTdbDataValue& Value, const TTdbDataType* DataType);

  std::u16string FName;
  const TTdbDataType* FDataType;
  TTdbWorkValue FValue;
  TTdbWorkValue FWideText;
  bool FUntyped;
};

class TTdbSqlVariableList {
 public:
  TTdbSqlVariableList() = default;
  TTdbSqlVariableList(const TTdbSqlVariableList&) = delete;
  TTdbSqlVariableList& operator=(const TTdbSqlVariableList&) = delete;

  // Copies of every variable (names and types, no values).
  std::unique_ptr<TTdbSqlVariableList> Clone() const;

  int32_t Count() const { return static_cast<int32_t>(FVariables.size()); }
  TTdbSqlVariable* AddVariable(std::unique_ptr<TTdbSqlVariable> Variable);
  // The first variable whose name matches under dwCompareText; nullptr
  // when none.
  TTdbSqlVariable* FindVariable(std::u16string_view Name) const;
  TTdbSqlVariable* GetVariable(int32_t Index) const { return FVariables.at(Index).get(); }

 private:
  std::vector<std::unique_ptr<TTdbSqlVariable>> FVariables;
};

// Answers whether ColumnName is a column of an enclosing query and then
// supplies the variable that carries its value.
using TCheckForOuterReferenceEvent =
    std::function<bool(std::u16string_view ColumnName, TTdbSqlVariable*& Variable)>;

// ---------------------------------------------------------------------------
// Functions.

class TTdbFunction : public TTdbSyntaxNode {
 public:
  TTdbFunction() = default;
  TTdbFunction(const TTdbFunction&) = delete;
  TTdbFunction& operator=(const TTdbFunction&) = delete;

  virtual bool IsDeterministic() const { return true; }
  virtual bool IsConstant() const;
  virtual bool IsAggregation() const { return false; }
  // The column type code argument Index must have; negative when unknown.
  virtual int16_t ArgumentColumnType(int32_t Index) const = 0;
  virtual void DoCalculate(TTdbDataValue& CalcResult, TTdbRltnIdxSet& RltnIdxs) = 0;
  virtual std::u16string EasyText() = 0;
  virtual std::u16string SqlText() const = 0;
  virtual std::unique_ptr<TTdbFunction> Clone() const = 0;
  // Same arguments, pairwise equal, and the same function called
  // (SameFunction).
  virtual bool IsSyntacticallyEqual(const TTdbFunction& Func) const;
  // Copies the session's decimal separator and prepares the arguments; a
  // lone parameter argument is typed by ArgumentColumnType (44 when that
  // is unknown).
  virtual void Prepare(TTplContext& Context, TTdbPrepareOptions Options,
                       const TCheckForOuterReferenceEvent& OuterReferenceCallback);
  virtual void ResetAggregations() = 0;
  virtual void CalcAggregations() = 0;

  void AddArgument(std::unique_ptr<TTdbExpression> Argument);
  TTdbExpression* GetArgument(int32_t Index) const { return FArgumentList.at(Index).get(); }
  int32_t ArgumentCount() const { return static_cast<int32_t>(FArgumentList.size()); }
  std::u16string InvolvedTables() const;
  bool IsAggregated() const;
  const TTdbDataType* DataType() const { return FResultType; }
  char16_t DecimalChar() const { return FDecimalChar; }
  bool Raise() const { return FRaise; }
  void Calculate(TTdbDataValue& CalcResult);
  void TraverseDepthFirst(TTdbSyntaxNodeVisitor& Visitor);
  void ReplaceAlias(std::u16string_view Alias, std::u16string_view InternalName);
  void ConvertColumnsToOuterRefs();

 protected:
  // Copies flags and result type and clones the arguments.
  void CopyFrom(const TTdbFunction& Source);
  // Whether Func calls the same function as this one.
  virtual bool SameFunction(const TTdbFunction& Func) const = 0;

  bool FRaise = true;
  char16_t FDecimalChar = u',';
  std::vector<std::unique_ptr<TTdbExpression>> FArgumentList;
  const TTdbDataType* FResultType = nullptr;
};

// A call of a built-in scalar function of the procedural language.
class TVuzezIvFunction : public TTdbFunction {
 public:
  explicit TVuzezIvFunction(const TTdbDataFunc* DataFunc);

  const TTdbDataFunc* DataFunc() const { return FDataFunc; }

  bool IsConstant() const override;
  int16_t ArgumentColumnType(int32_t Index) const override;
  void DoCalculate(TTdbDataValue& CalcResult, TTdbRltnIdxSet& RltnIdxs) override;
  std::u16string EasyText() override;
  std::u16string SqlText() const override;
  std::unique_ptr<TTdbFunction> Clone() const override;
  // The base preparation, then default-value arguments up to the
  // function's parameter count and its result type.
  void Prepare(TTplContext& Context, TTdbPrepareOptions Options,
               const TCheckForOuterReferenceEvent& OuterReferenceCallback) override;
  void ResetAggregations() override {}
  void CalcAggregations() override {}

 protected:
  bool SameFunction(const TTdbFunction& Func) const override;

 private:
  const TTdbDataFunc* FDataFunc;
};

// ---------------------------------------------------------------------------
// Factors.

class TTdbFactor : public TTdbSyntaxNode {
 public:
  TTdbFactor() = default;
  TTdbFactor(const TTdbFactor&) = delete;
  TTdbFactor& operator=(const TTdbFactor&) = delete;

  virtual bool IsAggregated() const = 0;
  virtual bool IsColumnName() const = 0;
  virtual bool IsConstant() const = 0;
  virtual bool IsFunction() const = 0;
  virtual bool IsParam() const = 0;
  virtual bool IsCaseOperation() const = 0;
  virtual bool IsLiteral() const = 0;
  virtual bool IsOuterReference() const { return false; }
  // This factor as a simple one; nullptr for any other. Asked for every
  // row an UPDATE assigns, where a type query would cost more.
  virtual TTdbSimpleFactor* AsSimpleFactor() { return nullptr; }
  virtual std::u16string LiteralValue() const = 0;
  virtual std::string LiteralValueAnsi() const = 0;
  virtual std::u16string InvolvedTables() const = 0;
  // Computes the value into CalcResult (written through DataType()) and
  // adds the relation index of every column read to RltnIdxs.
  virtual void DoCalculate(TTdbDataValue& CalcResult, TTdbRltnIdxSet& RltnIdxs) = 0;
  // May convert a literal's value; raises 44 for a comparison with an
  // empty side.
  virtual std::u16string EasyText() = 0;
  virtual std::u16string SqlText() const = 0;
  virtual std::unique_ptr<TTdbFactor> Clone() const = 0;
  virtual void TraverseDepthFirst(TTdbSyntaxNodeVisitor& Visitor) = 0;
  virtual bool IsSyntacticallyEqual(const TTdbFactor& Factor) const = 0;
  virtual void ReplaceAlias(std::u16string_view Alias, std::u16string_view InternalName) = 0;
  virtual void SetReferenceExpression(TTdbExpression&) {}
  virtual void ConvertColumnsToOuterRefs() {}
  virtual void Prepare(TTplContext& Context, TTdbPrepareOptions Options,
                       const TCheckForOuterReferenceEvent& OuterReferenceCallback) = 0;
  virtual void ResetAggregations() {}
  virtual void CalcAggregations() {}

  void Calculate(TTdbDataValue& CalcResult);
  TSqlFactorSign Sign() const { return FSign; }
  void SetSign(TSqlFactorSign Value) { FSign = Value; }
  const TTdbDataType* DataType() const { return FDataType; }
  // The factor's working value, written through DataType().
  TTdbWorkValue& WorkValue() { return FValue; }

 protected:
  // Sign, type and working value of Source.
  void CopyFrom(const TTdbFactor& Source);

  TSqlFactorSign FSign = sfsNone;
  const TTdbDataType* FDataType = nullptr;
  TTdbWorkValue FValue;
};

class TTdbSimpleFactor : public TTdbFactor {
 public:
  TTdbSimpleFactor() = default;
  ~TTdbSimpleFactor() override;
  TTdbSimpleFactor* AsSimpleFactor() override { return this; }
  static std::unique_ptr<TTdbSimpleFactor> CreateExpression(
      std::unique_ptr<TTdbExpression> Expression);
  static std::unique_ptr<TTdbSimpleFactor> CreateColumnReference(std::u16string ColumnName);
  // The value stays empty until preparation converts the text. String
  // (1) and WideString (18) get an approximate string type as long as the
  // text; other codes their type (not nullable, level 6).
  static std::unique_ptr<TTdbSimpleFactor> CreateLiteral(std::u16string Literal,
                                                         int16_t ColumnType);
  // The value assigned at once; the text "NULL" for a null value, else
  // the value's text.
  static std::unique_ptr<TTdbSimpleFactor> CreateLiteral(const TTdbDataValue& DataValue,
                                                         const TTdbDataType* DataType);
  static std::unique_ptr<TTdbSimpleFactor> CreateParameter(std::u16string Name);
  static std::unique_ptr<TTdbSimpleFactor> CreateFunction(std::unique_ptr<TTdbFunction> Function);

  TTdbSimpleFactorType Kind() const { return FType; }
  const std::u16string& ColumnNameOrLiteral() const { return FColumnNameOrLiteral; }
  const std::u16string& ParameterName() const { return FParameterName; }
  const TTdbDataValue& LiteralData() const { return FLiteralValue; }
  TTdbFunction* SqlFunction() const { return FSqlFunction.get(); }
  TTdbExpression* Expression() const { return FExpression.get(); }
  TTdbAccessor* Accessor() const { return FAccessor; }
  TTdbSqlVariable* Variable() const { return FVariable; }
  TTdbSqlVariableList* Variables() const { return FVariables; }
  TTdbRltnIdx RltnIdx() const;
  int16_t RltnPos() const { return FRltnPos; }
  int16_t FieldNo() const { return FFieldNo; }
  int32_t LiteralSize() const { return FLiteralSize; }
  void SetLiteralSize(int32_t Value) { FLiteralSize = Value; }

  void SetColumnName(std::u16string Name);
  void SetParameterName(std::u16string Name);
  void SetExpression(std::unique_ptr<TTdbExpression> Expression);
  void SetSqlFunction(std::unique_ptr<TTdbFunction> Function);
  void SetLiteralValue(const TTdbDataValue& DataValue, const TTdbDataType* DataType);
  void SetLiteralValue(std::u16string Value, const TTdbDataType* DataType);
  void SetVariables(TTdbSqlVariableList* Variables) { FVariables = Variables; }

  // A literal converted explicitly into the procedural language's type of
  // the code; a parameter's variable retyped. Other kinds stay.
  void ChangeType(int16_t ColumnType, TTdbPrepareOptions Options);
  // Writes Value into the factor's column through its accessor; 9999 when
  // that fails.
  void AssignValue(const TTdbDataValue& Value, const TTdbDataType* DataType);

  bool IsAggregated() const override;
  // A column under a minus sign is an expression of it.
  bool IsColumnName() const override { return FType == sftColumn && FSign != sfsMinus; }
  bool IsConstant() const override;
  bool IsFunction() const override { return FSqlFunction != nullptr; }
  bool IsParam() const override { return FType == sftParameter; }
  bool IsCaseOperation() const override { return false; }
  bool IsLiteral() const override { return FType == sftLiteral; }
  bool IsOuterReference() const override { return FType == sftOuterReference; }
  std::u16string LiteralValue() const override;
  std::string LiteralValueAnsi() const override;
  std::u16string InvolvedTables() const override;
  void DoCalculate(TTdbDataValue& CalcResult, TTdbRltnIdxSet& RltnIdxs) override;
  std::u16string EasyText() override;
  std::u16string SqlText() const override;
  std::unique_ptr<TTdbFactor> Clone() const override;
  void TraverseDepthFirst(TTdbSyntaxNodeVisitor& Visitor) override;
  bool IsSyntacticallyEqual(const TTdbFactor& Factor) const override;
  void ReplaceAlias(std::u16string_view Alias, std::u16string_view InternalName) override;
  void SetReferenceExpression(TTdbExpression& Expression) override;
  // A placeholder compared with Expression: compared with a number, it
  // keeps a number type that holds its own value; else it takes
  // Expression's type as for an assignment.
  void SetComparedExpression(TTdbExpression& Expression);
  // A placeholder compared with the values of a sub-query's column of
  // Type: with a number, as SetComparedExpression; else it keeps its type.
  void SetComparedType(const TTdbDataType* Type);
  void ConvertColumnsToOuterRefs() override;
  void Prepare(TTplContext& Context, TTdbPrepareOptions Options,
               const TCheckForOuterReferenceEvent& OuterReferenceCallback) override;
  void ResetAggregations() override;
  void CalcAggregations() override;
  // Whether this is a parameter compared with an Ansi text, whose type
  // follows the text it is given: that Ansi type while the code page holds
  // the text, a wide text type of the same collation while it does not, so
  // that the comparison does not meet the "?"s the Ansi type would make of
  // it.
  bool FitsTextType() const { return FWideType != nullptr; }
  // Takes the type that fits the parameter's present text; whether the
  // type changed.
  bool FitTextType();
  // Whether the parameter now holds a text the Ansi type's code page lacks
  // characters of.
  bool HoldsWideText() const {
    return FWideType != nullptr && FVariable != nullptr && FVariable->HoldsWideText();
  }

 private:
  void ReleaseLiteral();
  void PrepareLiteral(TTdbPrepareOptions Options);
  // Whether a wide text literal compared with a column of ColumnType stays
  // wide instead of being read into that type: an Ansi column whose code
  // page lacks one of its characters.
  bool KeepsWideText(const TTdbDataType* ColumnType) const;

  TTdbSqlVariableList* FVariables = nullptr;
  TTdbSimpleFactorType FType = sftUnknown;
  std::u16string FColumnNameOrLiteral;
  int32_t FLiteralSize = 0;
  TTdbDataValue FLiteralValue;  // of FDataType
  std::u16string FParameterName;
  std::unique_ptr<TTdbExpression> FExpression;
  std::unique_ptr<TTdbFunction> FSqlFunction;
  TTdbSqlVariable* FVariable = nullptr;
  TTdbAccessor* FAccessor = nullptr;
  int16_t FRltnPos = 0;
  int16_t FFieldNo = 0;
  bool FComparedWithNumber = false;
  // A text literal compared with a text: read into a column's type, it
  // keeps its whole length.
  bool FComparedWithText = false;
  // A literal or parameter compared with an Ansi text.
  bool FComparedWithAnsiText = false;
  // For a parameter compared with an Ansi text: that type, and the wide
  // type of the same collation that a text the code page lacks takes
  // (FitTextType). Both nullptr otherwise.
  const TTdbDataType* FAnsiType = nullptr;
  const TTdbDataType* FWideType = nullptr;
  // The type of the value before a minus sign, when the negation's type
  // differs from it (FDataType); nullptr otherwise.
  const TTdbDataType* FValueType = nullptr;
};

// ---------------------------------------------------------------------------
// Terms and expressions.

class TTdbTerm : public TTdbSyntaxNode {
 public:
  TTdbTerm() = default;
  // Takes the factor's type.
  static std::unique_ptr<TTdbTerm> CreateSimple(std::unique_ptr<TTdbFactor> Factor);
  TTdbTerm(const TTdbTerm&) = delete;
  TTdbTerm& operator=(const TTdbTerm&) = delete;
  std::unique_ptr<TTdbTerm> Clone() const;

  TTdbFactor* Factor() const { return FFactor.get(); }
  TTdbTerm* Term() const { return FTerm.get(); }
  TTdbDataBinaryOperator Op() const { return FOperator; }
  void SetFactor(std::unique_ptr<TTdbFactor> Factor) { FFactor = std::move(Factor); }
  // The tail and the operator between the factor and the tail's value.
  void SetTerm(TTdbDataBinaryOperator Op, std::unique_ptr<TTdbTerm> Term) {
    FOperator = Op;
    FTerm = std::move(Term);
  }
  bool IsAggregated() const;
  bool IsColumnName() const { return !FTerm && FFactor->IsColumnName(); }
  bool IsConstant() const;
  bool IsLiteral() const { return !FTerm && FFactor->IsLiteral(); }
  std::u16string InvolvedTables() const;
  const TTdbDataType* DataType() const { return FDataType; }
  std::u16string SqlText() const;
  std::u16string EasyText();
  std::u16string LiteralValue() const;
  std::string LiteralValueAnsi() const;

  void Prepare(TTplContext& Context, TTdbPrepareOptions Options,
               const TCheckForOuterReferenceEvent& OuterReferenceCallback);
  void Calculate(TTdbDataValue& CalcResult);
  void Calculate(TTdbDataValue& CalcResult, TTdbRltnIdxSet& RltnIdxs);
  void ResetAggregations();
  void CalcAggregations();
  void TraverseDepthFirst(TTdbSyntaxNodeVisitor& Visitor);
  bool IsSyntacticallyEqual(const TTdbTerm& Term) const;
  void ReplaceAlias(std::u16string_view Alias, std::u16string_view InternalName);
  void ConvertColumnsToOuterRefs();
  TTdbWorkValue& WorkValue() { return FValue; }

 private:
  // An expression of one factor retypes its lone term (FitTextType).
  friend class TTdbExpression;

  std::unique_ptr<TTdbFactor> FFactor;
  std::unique_ptr<TTdbTerm> FTerm;
  TTdbDataBinaryOperator FOperator = dboMultiply;
  const TTdbDataType* FDataType = nullptr;
  TTdbWorkValue FValue;
};

class TTdbExpression : public TTdbSyntaxNode {
 public:
  TTdbExpression() = default;
  TTdbExpression(const TTdbExpression&) = delete;
  TTdbExpression& operator=(const TTdbExpression&) = delete;
  // Takes the term's type.
  static std::unique_ptr<TTdbExpression> CreateSimple(std::unique_ptr<TTdbTerm> Term);
  static std::unique_ptr<TTdbExpression> CreateSimple(std::unique_ptr<TTdbFactor> Factor);
  static std::unique_ptr<TTdbExpression> CreateLiteral(const TTdbDataValue& DataValue,
                                                       const TTdbDataType* DataType);
  static std::unique_ptr<TTdbExpression> CreateLiteral(std::u16string Literal, int16_t ColumnType);
  // A literal of the default value of the procedural language's type of
  // the code.
  static std::unique_ptr<TTdbExpression> CreateDefaultValue(int16_t ColumnType);
  std::unique_ptr<TTdbExpression> Clone() const;

  TTdbTerm* Term() const { return FTerm.get(); }
  TTdbExpression* Expression() const { return FExpression.get(); }
  TTdbDataBinaryOperator BinaryOperator() const { return FOperator; }
  void SetTerm(std::unique_ptr<TTdbTerm> Term) { FTerm = std::move(Term); }
  // The tail and the operator (dboPlus or dboMinus) between the term and
  // the tail's value.
  void SetExpression(TTdbDataBinaryOperator Op, std::unique_ptr<TTdbExpression> Expression) {
    FOperator = Op;
    FExpression = std::move(Expression);
  }
  // dboPlus <-> dboMinus.
  void InvertOperation();
  TTdbCatalog* Catalog() const { return FCatalog; }
  bool IsAggregated() const;
  bool IsColumnName() const { return !FExpression && FTerm->IsColumnName(); }
  bool IsConstant() const;
  bool IsLiteral() const { return !FExpression && FTerm->IsLiteral(); }
  std::u16string InvolvedTables() const;
  const TTdbDataType* DataType() const { return FDataType; }
  std::u16string SqlText() const;
  std::u16string TplText();
  std::u16string LiteralValue() const;
  std::string LiteralValueAnsi() const;
  // The lone simple factor of a one-term, one-factor expression; nullptr
  // otherwise.
  TTdbSimpleFactor* LoneFactor() const;

  void Prepare(TTplContext& Context, TTdbPrepareOptions Options,
               const TCheckForOuterReferenceEvent& OuterReferenceCallback);
  // 43 for an overflow, 161 for a result without value (both with the SQL
  // text).
  void Calculate(TTdbDataValue& CalcResult);
  void Calculate(TTdbDataValue& CalcResult, TTdbRltnIdxSet& RltnIdxs);
  void ResetAggregations();
  void CalcAggregations();
  void TraverseDepthFirst(TTdbSyntaxNodeVisitor& Visitor);
  bool IsSyntacticallyEqual(const TTdbExpression& Expression) const;
  void ReplaceAlias(std::u16string_view Alias, std::u16string_view InternalName);
  void ConvertColumnsToOuterRefs();
  // A lone parameter compared with an Ansi text takes the type that fits
  // its present text (TTdbSimpleFactor::FitTextType); whether it changed.
  bool FitTextType();
  // Whether a parameter of the expression compared with an Ansi text now
  // holds a text that the Ansi type's code page lacks characters of.
  bool HoldsWideParameterText();

  // Where callers that keep the expression's value evaluate it.
  TTdbWorkValue ResultValue;
  // Calculate into ResultValue; its value.
  const TTdbDataValue& CalculateResult(TTdbRltnIdxSet& RltnIdxs);

 private:
  TTdbWorkValue FIntermediateValue;
  TTdbCatalog* FCatalog = nullptr;
  std::unique_ptr<TTdbTerm> FTerm;
  std::unique_ptr<TTdbExpression> FExpression;
  TTdbDataBinaryOperator FOperator = dboPlus;
  const TTdbDataType* FDataType = nullptr;
};

class TTdbSqlValueSet : public TTdbSyntaxNode {
 public:
  TTdbSqlValueSet() = default;
  TTdbSqlValueSet(const TTdbSqlValueSet&) = delete;
  TTdbSqlValueSet& operator=(const TTdbSqlValueSet&) = delete;
  virtual std::unique_ptr<TTdbSqlValueSet> Clone() const;

  void AddExpression(std::unique_ptr<TTdbExpression> Expression) {
    FExpressions.push_back(std::move(Expression));
  }
  int32_t ExpressionCount() const { return static_cast<int32_t>(FExpressions.size()); }
  TTdbExpression* Expressions(int32_t Index) const { return FExpressions.at(Index).get(); }
  std::u16string SqlText() const;
  std::u16string EasyText();
  void Prepare(TTplContext& Context, TTdbPrepareOptions Options,
               const TCheckForOuterReferenceEvent& OuterReferenceCallback);
  void TraverseDepthFirst(TTdbSyntaxNodeVisitor& Visitor);

 private:
  std::vector<std::unique_ptr<TTdbExpression>> FExpressions;
};

// ---------------------------------------------------------------------------
// Conditions.

class TTdbBooleanFactor : public TTdbSyntaxNode {
 public:
  // No operands, tcoEqual, not negated.
  TTdbBooleanFactor() = default;
  TTdbBooleanFactor(const TTdbBooleanFactor&) = delete;
  TTdbBooleanFactor& operator=(const TTdbBooleanFactor&) = delete;
  static std::unique_ptr<TTdbBooleanFactor> CreateSearchCondition(
      std::unique_ptr<TTdbSearchCondition> SearchCondition, bool IsNot);
  // Left Op Right.
  static std::unique_ptr<TTdbBooleanFactor> CreateComparison(std::unique_ptr<TTdbExpression> Left,
                                                             TTdbComparisonOperator Op,
                                                             std::unique_ptr<TTdbExpression> Right);
  // Copies also the left and right working values.
  virtual std::unique_ptr<TTdbBooleanFactor> Clone() const;

  bool IsNot() const { return FIsNot; }
  void SetIsNot(bool Value) { FIsNot = Value; }
  bool IsFullText() const {
    return FComparisonOperator == tcoContains || FComparisonOperator == tcoFullTextRank;
  }
  TTdbSearchCondition* SearchCondition() const { return FSearchCondition.get(); }
  TTdbExpression* ExpressionLeft() const { return FExpressionLeft.get(); }
  TTdbExpression* ExpressionRight() const { return FExpressionRight.get(); }
  TTdbExpression* ExpressionRightEx() const { return FExpressionRightEx.get(); }
  TTdbSqlValueSet* ValueSet() const { return FValueSet.get(); }
  TTdbComparisonOperator ComparisonOperator() const { return FComparisonOperator; }
  char16_t LikeEscapeChar() const { return FLikeEscapeChar; }
  TTdbPrepareOptions Options() const { return FOptions; }
  void SetSearchCondition(std::unique_ptr<TTdbSearchCondition> Value);
  void SetExpressionLeft(std::unique_ptr<TTdbExpression> Value) {
    FExpressionLeft = std::move(Value);
  }
  // The right operand; the upper bound of BETWEEN.
  void SetExpressionRight(std::unique_ptr<TTdbExpression> Value) {
    FExpressionRight = std::move(Value);
  }
  // The lower bound of BETWEEN.
  void SetExpressionRightEx(std::unique_ptr<TTdbExpression> Value) {
    FExpressionRightEx = std::move(Value);
  }
  void SetValueSet(std::unique_ptr<TTdbSqlValueSet> Value) { FValueSet = std::move(Value); }
  void SetComparisonOperator(TTdbComparisonOperator Value) { FComparisonOperator = Value; }
  void SetLikeEscapeChar(char16_t Value) { FLikeEscapeChar = Value; }
  // Hands the parenthesised condition over to the caller.
  std::unique_ptr<TTdbSearchCondition> ReleaseSearchCondition();

  virtual std::u16string EasyText();
  virtual std::u16string SqlText() const;
  virtual void DoEvaluate(TTdbRltnIdxSet& RltnIdxs, TTdbTruth& Truth);
  virtual void ReplaceAlias(std::u16string_view Alias, std::u16string_view InternalName);
  virtual void Prepare(TTplContext& Context, TTdbPrepareOptions Options,
                       const TCheckForOuterReferenceEvent& OuterReferenceCallback);
  // Optimises a parenthesised condition.
  virtual void Normalize();
  // Whether the truth value is true.
  bool Evaluate();
  // DoEvaluate's truth of a number column compared with a constant and
  // the column's relation, its only one; false, nothing evaluated, for any
  // other factor.
  bool EvaluateNumber(TTdbTruth& Truth, TTdbRltnIdx& RltnIdx);
  void TraverseDepthFirst(TTdbSyntaxNodeVisitor& Visitor);

 protected:
  // Compares the working values (left first) into a truth value.
  TTdbTruth CompareValues(TTdbComparisonOperator Op, const TTdbDataValue& Left,
                          const TTdbDataType* LeftType, const TTdbDataValue& Right,
                          const TTdbDataType* RightType) const;
  void CopyFrom(const TTdbBooleanFactor& Source);

  std::unique_ptr<TTdbExpression> FExpressionRight;
  std::unique_ptr<TTdbExpression> FExpressionRightEx;
  std::unique_ptr<TTdbSqlValueSet> FValueSet;
  std::unique_ptr<TTdbSearchCondition> FSearchCondition;
  TTdbWorkValue FLeftValue;
  TTdbWorkValue FRightValue;
  TTdbPrepareOptions FOptions = 0;
  bool FIsNot = false;
  TTdbComparisonOperator FComparisonOperator = tcoEqual;
  char16_t FLikeEscapeChar = 0;
  std::unique_ptr<TTdbExpression> FExpressionLeft;

 private:
  void PrepareComparison(TTplContext& Context, TTdbPrepareOptions Options,
                         const TCheckForOuterReferenceEvent& OuterReferenceCallback);
  // Fills FSignTruth for the comparison operator; false, nothing set, for
  // an operator that orders nothing.
  bool PrepareSignTruth();
  // Sets the number comparison below when the prepared operands allow it.
  void PrepareNumberComparison();
  // The number comparison's truth for the current row, not negated.
  TTdbTruth CompareNumberColumn();
  // The sign of X - the constant, for a whole-number column: exact, also
  // against a float constant (never NaN).
  int32_t WholeSign(int64_t X) const;
  // Sets the text comparison below when the prepared operands allow it.
  void PrepareTextComparison();
  // The text comparison's truth for the current row; false, nothing
  // decided, where the column is not read in place (the general path then
  // reads it).
  bool CompareTextColumn(TTdbRltnIdxSet& RltnIdxs, TTdbTruth& Truth);
  // The operands that are parameters compared with an Ansi text take the
  // types that fit their present texts.
  void FitTextTypes();
  std::u16string ComparisonEasyText();
  friend class TTdbFlatAndChain;

  // A number column compared with a number constant (a filter walking a
  // table, or a sub-query run for every outer row, tests one per row): the
  // column is read in its own type and compared as a number, without the
  // conversions and the general comparison, which come to the same answer.
  // Set by preparation, never copied: a copy prepares its own.
  TTdbSimpleFactor* FNumberColumn = nullptr;
  // The column's accessor, field and relation, taken from it once so that
  // a row reads the value without going through the factor; and whether
  // this factor's own DoEvaluate is the one in force (a kind of factor
  // that evaluates itself is asked through its own).
  TTdbAccessor* FNumberAccessor = nullptr;
  int16_t FNumberFieldNo = 0;
  TTdbRltnIdx FNumberRltnIdx = 0;
  bool FNumberInline = false;
  const TTdbDataType* FNumberType = nullptr;  // the column's own type
  bool FRealColumn = false;                   // a float column, else a whole number
  bool FRealConstant = false;                 // FRealValue holds the constant, else FWholeValue
  int64_t FWholeValue = 0;
  double FRealValue = 0;
  // The truth for column - constant below, equal to and above 0.
  std::array<TTdbTruth, 3> FSignTruth{};
  // A text column compared with a constant: the constant is made once, not
  // copied for every row, and the column is compared where it lies in the
  // accessor's current record, not copied out of it; the general
  // comparison decides. Set by preparation, never copied.
  TTdbSimpleFactor* FTextColumn = nullptr;
  TTdbWorkValue FTextConstant;
  // An Ansi column ordered against the constant (not a null-safe equality):
  // the constant's Ansi text, made once, is compared with the slot's
  // characters directly and the sign looked up in FSignTruth, without the
  // general comparison's choice of types on every row. Null otherwise.
  const TTdbAnsiStringType* FTextAnsiType = nullptr;
  std::string FTextAnsi;
  // Whether an operand is a parameter compared with an Ansi text, whose
  // type follows its text from execution to execution (FitTextTypes).
  bool FFitsTextTypes = false;
};

class TTdbBooleanTerm : public TTdbSyntaxNode {
 public:
  TTdbBooleanTerm() = default;
  TTdbBooleanTerm(std::unique_ptr<TTdbBooleanFactor> Factor, std::unique_ptr<TTdbBooleanTerm> Term)
      : FBooleanFactor(std::move(Factor)), FBooleanTerm(std::move(Term)) {}
  TTdbBooleanTerm(const TTdbBooleanTerm&) = delete;
  TTdbBooleanTerm& operator=(const TTdbBooleanTerm&) = delete;
  static std::unique_ptr<TTdbBooleanTerm> CreateSimple(std::unique_ptr<TTdbBooleanFactor> Factor) {
    return std::make_unique<TTdbBooleanTerm>(std::move(Factor), nullptr);
  }
  virtual std::unique_ptr<TTdbBooleanTerm> Clone() const;

  TTdbBooleanFactor* BooleanFactor() const { return FBooleanFactor.get(); }
  TTdbBooleanTerm* BooleanTerm() const { return FBooleanTerm.get(); }
  void SetBooleanFactor(std::unique_ptr<TTdbBooleanFactor> Value) {
    FBooleanFactor = std::move(Value);
  }
  void SetBooleanTerm(std::unique_ptr<TTdbBooleanTerm> Value) { FBooleanTerm = std::move(Value); }
  std::unique_ptr<TTdbBooleanFactor> ReleaseBooleanFactor() { return std::move(FBooleanFactor); }
  std::unique_ptr<TTdbBooleanTerm> ReleaseBooleanTerm() { return std::move(FBooleanTerm); }

  std::u16string SqlText() const;
  std::u16string EasyText();
  void Prepare(TTplContext& Context, TTdbPrepareOptions Options,
               const TCheckForOuterReferenceEvent& OuterReferenceCallback);
  void DoEvaluate(TTdbRltnIdxSet& RltnIdxs, TTdbTruth& Truth);
  void TraverseDepthFirst(TTdbSyntaxNodeVisitor& Visitor);
  void ReplaceAlias(std::u16string_view Alias, std::u16string_view InternalName);
  // Normalises every factor of the AND chain and unwraps a factor that is
  // a parenthesised single factor (its negation toggled by the outer one).
  void Normalize();
  // Frees Factor when it is in this AND chain; true when the term became
  // empty (its owner then frees it).
  bool DeleteFactor(TTdbBooleanFactor* Factor, bool& Found);

 private:
  std::unique_ptr<TTdbBooleanFactor> FBooleanFactor;
  std::unique_ptr<TTdbBooleanTerm> FBooleanTerm;
};

class TTdbSearchCondition : public TTdbSyntaxNode {
 public:
  TTdbSearchCondition() = default;
  TTdbSearchCondition(const TTdbSearchCondition&) = delete;
  TTdbSearchCondition& operator=(const TTdbSearchCondition&) = delete;
  static std::unique_ptr<TTdbSearchCondition> CreateSimple(std::unique_ptr<TTdbBooleanTerm> Term);
  // A condition of one term of one factor.
  static std::unique_ptr<TTdbSearchCondition> CreateSimple(
      std::unique_ptr<TTdbBooleanFactor> Factor);
  std::unique_ptr<TTdbSearchCondition> Clone() const;
  // The conjunction of First and Second: one term of two parenthesised
  // factors, each holding one of them.
  static std::unique_ptr<TTdbSearchCondition> AppendFactor(
      std::unique_ptr<TTdbSearchCondition> First, std::unique_ptr<TTdbSearchCondition> Second);

  TTdbBooleanTerm* BooleanTerm() const { return FBooleanTerm.get(); }
  TTdbSearchCondition* SearchCondition() const { return FSearchCondition.get(); }
  void SetBooleanTerm(std::unique_ptr<TTdbBooleanTerm> Value) { FBooleanTerm = std::move(Value); }
  void SetSearchCondition(std::unique_ptr<TTdbSearchCondition> Value) {
    FSearchCondition = std::move(Value);
  }

  std::u16string SqlText() const;
  std::u16string EasyText();
  void Prepare(TTplContext& Context, TTdbPrepareOptions Options,
               const TCheckForOuterReferenceEvent& OuterReferenceCallback);
  void DoEvaluate(TTdbRltnIdxSet& RltnIdxs, TTdbTruth& Truth);
  // Whether the truth value is true (unknown is not).
  bool Evaluate();
  bool Evaluate(TTdbRltnIdxSet& RltnIdxs);
  // Evaluate for an AND chain (no OR) whose factors a key range may imply
  // for the row at hand: a factor Implied answers a relation for (else 0)
  // is true without a test, and that relation is among the ones that
  // decided it. The answer and RltnIdxs are those of the whole chain.
  bool EvaluateAndChain(TTdbRltnIdxSet& RltnIdxs,
                        const std::function<TTdbRltnIdx(const TTdbBooleanFactor&)>& Implied);
  void TraverseDepthFirst(TTdbSyntaxNodeVisitor& Visitor);
  void ReplaceAlias(std::u16string_view Alias, std::u16string_view InternalName);
  // Frees Factor when it is in the top-level OR chain or one of its AND
  // chains (not inside parentheses); true when the whole condition became
  // empty (the caller then frees it).
  bool DeleteFactor(TTdbBooleanFactor* Factor);
  // The Index-th full-text factor (from 1, counted in CurrentIndex, which
  // callers start at 0) in chain order, parentheses included; nullptr when
  // there are fewer.
  TTdbBooleanFactor* GetFullTextSearchCondition(int32_t Index, int32_t& CurrentIndex);
  // Unwraps parentheses around single factors and around the whole
  // condition, and turns a = b OR (a IS NULL AND b IS NULL) into one
  // null-safe equality.
  void Optimize();

 private:
  bool DeleteFactorFound(TTdbBooleanFactor* Factor, bool& Found);

  std::unique_ptr<TTdbBooleanTerm> FBooleanTerm;
  std::unique_ptr<TTdbSearchCondition> FSearchCondition;
};

// A prepared condition that is one AND chain with whole-number columns of
// one accessor compared with constants (a filter walking a table), answered
// as TTdbSearchCondition::Evaluate answers it, in one step: those columns
// are read where they lie in the accessor's record, at places worked out
// once for the relation's definitions, and compared with the prepared
// constants. Every other factor, and a number comparison on a row the
// accessor does not read from its own record (a work record, the empty
// side of an outer join), is evaluated as the chain would.
class TTdbFlatAndChain {
 public:
  // nullptr for a condition that is no such chain. The chain refers to
  // Condition's factors: it lives no longer than Condition's preparation.
  static std::unique_ptr<TTdbFlatAndChain> Create(const TTdbSearchCondition& Condition);
  bool Evaluate(TTdbRltnIdxSet& RltnIdxs);

 private:
  TTdbFlatAndChain() = default;
  struct TItem {
    TTdbBooleanFactor* Factor = nullptr;
    bool Number = false;  // a whole-number column of the accessor
    // The column's slot in the record; -1 where it cannot be read there.
    int32_t SlotPos = -1;
    const TTdbIntegerType* Type = nullptr;  // the column's, where SlotPos is set
    // The truth for column - constant below, equal to and above 0, the
    // factor's negation applied.
    std::array<TTdbTruth, 3> Truth{};
  };
  // The column slots for the relation's current definitions and the
  // accessor's record Record.
  void Locate(std::span<const uint8_t> Record);
  // The accessor's record for the row, its slots located; empty where the
  // factors read the row themselves.
  std::span<const uint8_t> Record();
  TTdbTruth NumberTruth(TItem& Item, std::span<const uint8_t> Record);

  std::vector<TItem> FItems;
  // The items from the first that are read in place (SlotPos set).
  size_t FLeadingSlots = 0;
  TTdbAccessor* FAccessor = nullptr;
  TTdbRltnIdx FRltnIdx = 0;
  int16_t FFirstFieldNo = 0;
  // What the slots were worked out for: the relation, its definitions'
  // change count and the record's place and size.
  const void* FRelation = nullptr;
  uint64_t FChanges = 0;
  const uint8_t* FRecord = nullptr;
  size_t FRecordSize = 0;
};

}  // namespace tdb
