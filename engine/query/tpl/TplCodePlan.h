// The p-code of a procedural condition or calculation compiled once more,
// into typed steps, so that a filter or a computed value evaluated on every
// record of a table does not pay the interpreter's machine for each one.
//
// Shapes served: operands that are columns, literals and the arithmetic
// "+", "-", "*", "/" of operands; for a condition, comparisons ("=", "<",
// "<=", ">", ">=", "<>") of two operands joined by "and", "or" and "not" in
// any nesting. Literals are decoded once, when the plan is built; a column
// is read once per evaluation however often the code names it, and the
// number of a value of an integer type is decoded when the value is made,
// so that integers are compared and added as plain numbers; every
// other step goes through the operation the interpreter uses for it (the
// types' arithmetic and result types, TplComparisonHolds), on values read
// as the interpreter reads them, so that nulls, conversions, overflow,
// division by zero, the collations of texts and the errors of types that do
// not go together stay exactly the interpreter's, and come in the same
// order. "and" and "or" stop at the first operand that decides, as the
// code's jumps do.
//
// Code of any other shape (variables, calls, choices, ...) gets no plan and
// stays with the interpreter; so does an evaluation that finds no accessor
// for a relation, a column number outside the relation or a long column
// (memo, blob): the caller then runs the interpreter, which reports what it
// reports for them.
//
// Threads: a plan serves one condition or calculation, used by one thread
// at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/core/TdbData.h"

namespace tdb {

class TTdbAccessorSet;
class TTplContext;

class TTplCodePlan {
 public:
  // The plan of Code, the p-code of a compiled condition; nullptr when the
  // code has a shape the plan does not serve, or is cut off or damaged.
  // CaseInsensitive and Jokers: the text comparison the interpreter that
  // would run the code is set to (TTplInterpreter::SetTextComparison).
  static std::unique_ptr<TTplCodePlan> BuildCondition(std::span<const uint8_t> Code,
                                                      bool CaseInsensitive, bool Jokers);
  // The same for the p-code of a compiled scalar expression.
  static std::unique_ptr<TTplCodePlan> BuildScalar(std::span<const uint8_t> Code);
  ~TTplCodePlan();
  TTplCodePlan(const TTplCodePlan&) = delete;
  TTplCodePlan& operator=(const TTplCodePlan&) = delete;

  // A condition's plan on the current records of Context's accessors: 1
  // holds, 0 does not, -1 when the plan cannot read a column it names (see
  // above) and the interpreter must decide. Errors are raised as the
  // interpreter raises them.
  int Evaluate(TTplContext* Context);
  // A scalar plan's value, as TTplInterpreter::EvaluateScalarExpression
  // gives it: converted into ResultType unless that is nullptr or the
  // value's own type; its type is answered. nullptr, with ResultValue
  // untouched, when the plan cannot read a column it names.
  const TTdbDataType* Calculate(TTplContext* Context, const TTdbDataType* ResultType,
                                TTdbDataValue& ResultValue);

 private:
  TTplCodePlan() = default;

  // A value of the code: a column, a literal, or the arithmetic of two
  // values.
  enum class TValueKind : uint8_t { Column, Literal, Arithmetic };
  struct TValue {
    TValueKind Kind = TValueKind::Literal;
    uint16_t Rltn = 0;
    int16_t Column = 0;
    TTdbDataBinaryOperator Op{};
    int32_t Left = 0;
    int32_t Right = 0;
    // Column: a reference onto the column's slot in the record read last,
    // that column's type, and the slot's address the reference was made
    // for (it is made again only when the address or the type changes).
    // ReadIn: the evaluation that read it; a column named twice in the
    // code is one value, read once per evaluation, as nothing in a plan's
    // shapes can move the record between the two.
    const TTdbDataType* SlotType = nullptr;
    TTdbDataValue Slot;
    const uint8_t* SlotAt = nullptr;
    uint32_t ReadIn = 0;
    uint32_t MaterializedIn = 0;
    // The value as the interpreter holds it: a literal's (owned), a
    // column's converted into its own type, an arithmetic result; and its
    // type (nullptr while empty).
    const TTdbDataType* Type = nullptr;
    TTdbDataValue Value;
    // Arithmetic: the result type found last, for these operand types,
    // and whether the types' own integer arithmetic took them once: it
    // refuses types by their codes alone.
    const TTdbDataType* OperandTypes[2] = {};
    const TTdbDataType* ResultType = nullptr;
    bool IntegersTaken = false;
    // Arithmetic whose result type is an integer type, with that type's
    // range: what storing a sum, difference or product checks.
    bool IntegerResult = false;
    int64_t ResultMinimum = 0;
    int64_t ResultMaximum = 0;
    // The number of a value of an integer type (literal, column or
    // result), decoded when the value is made, so that comparisons and
    // sums of integers read it without the type; an integer result not
    // written into Value yet (Pending) while nothing needs it there.
    bool Pending = false;
    bool NumberNull = false;
    int64_t Number = 0;
  };
  enum class TKind : uint8_t { Compare, And, Or, Not };
  // Compare: PCode on values Left and Right; And, Or: nodes Left and
  // Right; Not: node Left.
  struct TNode {
    TKind Kind = TKind::Compare;
    uint16_t PCode = 0;
    int32_t Left = 0;
    int32_t Right = 0;
    // Compare: whether PCode holds, by TTdbCompareResult (null, less,
    // equal, greater).
    bool Outcome[4] = {};
    // Compare of a column (left) with a literal of an integer type
    // (right), the usual filter's step: the literal's number, taken here
    // so that a column of an integer type is compared without the values'
    // kinds and types.
    bool ColumnToNumber = false;
    bool NumberNull = false;
    int64_t Number = 0;
  };

  static std::unique_ptr<TTplCodePlan> Build(std::span<const uint8_t> Code, bool Condition);
  // Computes V: false when a column cannot be read here. Its type and
  // value are then Raw (a column's slot, else Value) and, once Materialize
  // ran, Value. A literal and a column read in this evaluation cost no
  // call.
  bool Compute(TTdbAccessorSet* Accessors, TValue& V) {
    switch (V.Kind) {
      case TValueKind::Literal:
        return true;
      case TValueKind::Column:
        return V.ReadIn == FEvaluation || ReadColumn(Accessors, V);
      case TValueKind::Arithmetic:
        return ComputeArithmetic(Accessors, V);
    }
    return false;
  }
  bool ComputeArithmetic(TTdbAccessorSet* Accessors, TValue& V);
  // V's sum, difference or product as a pending number, when both
  // operands are numbers of the types the integer arithmetic took for V
  // before, neither is null and the result fits: SumOrProduct's answer
  // without asking the types again. False leaves V to Arithmetic.
  bool QuickIntegerStep(TValue& V, const TValue& Left, const TValue& Right);
  const TTdbDataType* RawType(const TValue& V) const {
    return V.Kind == TValueKind::Column ? V.SlotType : V.Type;
  }
  // A column's slot, else the value (a pending result written first).
  const TTdbDataValue& Raw(TValue& V);
  // The value in the form the interpreter pushes it (a column's converted
  // into its own type, as the accessor answers).
  const TTdbDataValue& Materialize(TValue& V);
  bool ReadColumn(TTdbAccessorSet* Accessors, TValue& V);
  // Starts an evaluation: every column is to be read again.
  void NextEvaluation();
  void Arithmetic(TValue& V);
  // Sum, difference or product of V's operands, both of integer types and
  // not null, when it fits the integer result type, as V's pending number;
  // false for anything else (a null, an overflow, another operator or
  // result type), which the types' arithmetic is left to answer or raise.
  // Requires: V's value released (empty).
  bool SumOrProduct(TValue& V);
  // Whether node Node holds: 1 holds, 0 does not, -1 when a column cannot
  // be read here (as Evaluate).
  int Holds(TTdbAccessorSet* Accessors, int32_t Node);
  // Fills FConjunction when the condition is comparisons joined by "and"
  // alone.
  void FindConjunction();
  int Compares(TTdbAccessorSet* Accessors, const TNode& Node);

  std::vector<TValue> FValues;
  std::vector<TNode> FNodes;
  int32_t FRoot = 0;  // a node of a condition, a value of a calculation
  // The comparisons of a condition that is nothing but comparisons joined
  // by "and", in the order the code takes them (the usual filter), walked
  // without the tree; empty for any other condition. Points into FNodes,
  // which no longer grows once the plan is built.
  std::vector<const TNode*> FConjunction;
  bool FCaseInsensitive = false;
  bool FJokers = false;
  uint32_t FEvaluation = 1;  // the evaluation under way (never 0)
};

}  // namespace tdb
