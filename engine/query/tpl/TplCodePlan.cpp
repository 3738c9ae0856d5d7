/*
 * Turns p-code into a tree of values and Boolean nodes by running it once on a symbolic stack,
 * then evaluates that tree on the current records. Build makes the tree; after that Evaluate
 * answers a condition and Calculate a scalar, both starting with NextEvaluation so that columns
 * are read afresh. Holds walks the nodes, Compares asks Compute for its two operands, and Compute
 * recurses through arithmetic down to ReadColumn. Integers travel between these steps as plain
 * int64 numbers, and Materialize writes a typed value when a step needs one. A column that cannot
 * be read is passed up as false, -1 or nullptr.
 */
#include "engine/query/tpl/TplCodePlan.h"

#include <algorithm>

#include "engine/core/TdbDefinitions.h"
#include "engine/core/TdbError.h"
#include "engine/core/TdbErrorCodes.h"
#include "engine/core/dwExceptions.h"
#include "engine/query/catalog/TdbAccessor.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "engine/query/tpl/TplBase.h"
#include "engine/query/tpl/TplCompiler.h"
#include "engine/query/tpl/TplInterpreter.h"
#include "engine/tables/TdbRelation.h"

namespace tdb {

namespace {

// Steps a plan takes at most: values and the nesting of "and", "or" and
// "not" are walked recursively, and a longer condition is rare enough to
// leave to the interpreter.
constexpr size_t kMaxSteps = 256;

}  // namespace

// Releases Value alone: Slot is a reference into record memory, which the plan does not own.
TTplCodePlan::~TTplCodePlan() {
  for (TValue& v : FValues)
    TTplValueStack::ReleaseValue(v.Type, v.Value);
}

std::unique_ptr<TTplCodePlan> TTplCodePlan::BuildCondition(std::span<const uint8_t> Code,
                                                           bool CaseInsensitive, bool Jokers) {
  std::unique_ptr<TTplCodePlan> plan = Build(Code, true);
  if (plan) {
    // Building needs neither flag. They matter in the last step of Compares, where at least one
    // side is not an integer.
    plan->FCaseInsensitive = CaseInsensitive;
    plan->FJokers = Jokers;
  }
  return plan;
}

std::unique_ptr<TTplCodePlan> TTplCodePlan::BuildScalar(std::span<const uint8_t> Code) {
  return Build(Code, false);
}

std::unique_ptr<TTplCodePlan> TTplCodePlan::Build(std::span<const uint8_t> Code, bool Condition) {
  std::unique_ptr<TTplCodePlan> plan(new TTplCodePlan());
  // What the code leaves on the interpreter's stack, symbolically: a value
  // or the node of a Boolean (by index).
  struct TItem {
    bool IsNode = false;
    // Indexes FNodes when IsNode is set, FValues otherwise. Indexes stay good while the vectors
    // grow, where pointers would not.
    int32_t Index = 0;
  };
  // An "and" or "or" whose left side jumps past its right side.
  struct TOpen {
    uint16_t Jump = 0;
    // The position just past the operator's own p-code, because "at" has already moved over that
    // p-code when the two are compared.
    int32_t Target = 0;
    size_t Height = 0;  // items with the left side on top
  };
  std::vector<TItem> items;
  std::vector<TOpen> open;
  auto addNode = [&](const TNode& Node) {
    plan->FNodes.push_back(Node);
    return static_cast<int32_t>(plan->FNodes.size() - 1);
  };
  // The reference returned lasts until the next addValue, which may move FValues to new memory.
  auto addValue = [&]() -> TValue& {
    items.push_back({false, static_cast<int32_t>(plan->FValues.size())});
    return plan->FValues.emplace_back();
  };
  // The two values on top, taken off; false when they are not values.
  auto takeTwoValues = [&](int32_t& Left, int32_t& Right) {
    if (items.size() < 2 || items[items.size() - 1].IsNode || items[items.size() - 2].IsNode)
      return false;
    // The right operand was pushed last, so it comes off first.
    Right = items.back().Index;
    items.pop_back();
    Left = items.back().Index;
    items.pop_back();
    return true;
  };
  try {
    const TTPlProgram program(Code);
    // Positions in the code count from 1, so the last one is Size() itself.
    int32_t at = 1;
    while (at <= program.Size()) {
      if (plan->FNodes.size() + plan->FValues.size() > kMaxSteps) return nullptr;
      const uint16_t pcode = program.ExtractPCode(at);
      switch (pcode) {
        case tpcLiteral: {
          const TTdbDataType* type = TplRunType(program.ExtractLiteralType(at));
          if (type == nullptr) return nullptr;
          TTdbDataValue ref;
          TTdbDataType::InitValue(ref);
          // The plan outlives both program and ref, so what it keeps is the value assigned below.
          program.ExtractLiteral(at, type, ref);
          TValue& v = addValue();
          // Taken as the interpreter pushes it: a value of its own.
          type->Assign(v.Value, ref, type);
          v.Type = type;
          if (const TTdbIntegerType* number = type->AsIntegerType()) {
            v.NumberNull = number->NullOf(v.Value);
            v.Number = number->IntegerOf(v.Value);
          }
          break;
        }
        case tpcColumn: {
          const uint16_t rltn = program.ExtractWord(at);
          const auto column = static_cast<int16_t>(program.ExtractWord(at));
          if (rltn == 0) return nullptr;
          // A column named again is the value it already is.
          const auto& values = plan->FValues;
          const auto same = std::find_if(values.begin(), values.end(), [&](const TValue& V) {
            return V.Kind == TValueKind::Column && V.Rltn == rltn && V.Column == column;
          });
          // The item shares the existing index. For a column added to itself, the column is value
          // 0 and the sum is value 1 with Left and Right both 0, so one read serves both operands.
          if (same != values.end()) {
            items.push_back({false, static_cast<int32_t>(same - values.begin())});
            break;
          }
          TValue& v = addValue();
          v.Kind = TValueKind::Column;
          v.Rltn = rltn;
          v.Column = column;
          break;
        }
        case tpcAdd:
        case tpcSubtract:
        case tpcMultiply:
        case tpcDivide: {
          int32_t left = 0, right = 0;
          if (!takeTwoValues(left, right)) return nullptr;
          TValue& v = addValue();
          v.Kind = TValueKind::Arithmetic;
          v.Op = pcode == tpcAdd        ? dboPlus
                 : pcode == tpcSubtract ? dboMinus
                 : pcode == tpcMultiply ? dboMultiply
                                        : dboDivide;
          // Operands were added before v and so have lower indexes, which means the recursion in
          // Compute cannot run in a circle.
          v.Left = left;
          v.Right = right;
          break;
        }
        case tpcEqual:
        case tpcLess:
        case tpcLessOrEqual:
        case tpcGreater:
        case tpcGreaterOrEqual:
        case tpcNotEqual: {
          TNode node{TKind::Compare, pcode, 0, 0};
          // Comparisons are the one source of first nodes, so refusing them here also keeps "not",
          // the jumps, "and" and "or" out of a scalar plan, as those need a node on the stack.
          if (!Condition || !takeTwoValues(node.Left, node.Right)) return nullptr;
          // Settles the operator for the four possible results now, so that comparing two numbers
          // later ends in a table lookup.
          for (int32_t r = 0; r < 4; ++r)
            node.Outcome[r] = TplComparisonHolds(pcode, static_cast<TTdbCompareResult>(r));
          const TValue& left = plan->FValues[static_cast<size_t>(node.Left)];
          const TValue& right = plan->FValues[static_cast<size_t>(node.Right)];
          // The column's type is not known until a record is read, so Compares still has to check
          // it. A literal on the left, as in 5 < column, takes the general way.
          if (left.Kind == TValueKind::Column && right.Kind == TValueKind::Literal &&
              right.Type->AsIntegerType() != nullptr) {
            node.ColumnToNumber = true;
            node.NumberNull = right.NumberNull;
            node.Number = right.Number;
          }
          items.push_back({true, addNode(node)});
          break;
        }
        case tpcNot:
          if (items.empty() || !items.back().IsNode) return nullptr;
          // Replaces the item in place. The stack height stays the same, which the height check of
          // an enclosing "and" or "or" relies on.
          items.back() = {true, addNode({TKind::Not, 0, items.back().Index, 0})};
          break;
        case tpcJumpFalseKeep:
        case tpcJumpTrueKeep: {
          if (items.empty() || !items.back().IsNode) return nullptr;
          const int32_t offset = program.ExtractLongInt(at);
          // Only forward jumps can skip a right side; a jump backwards would be a loop, which a
          // tree cannot express.
          if (offset <= 0) return nullptr;
          // "at" is already past the offset here, so the offset counts from the next instruction.
          open.push_back({pcode, at + offset, items.size()});
          break;
        }
        case tpcAnd:
        case tpcOr: {
          // Only as the end of the right side the open jump skips, with
          // the jump that fits the operator.
          if (open.empty() || open.back().Target != at ||
              open.back().Jump != (pcode == tpcAnd ? tpcJumpFalseKeep : tpcJumpTrueKeep) ||
              items.size() != open.back().Height + 1 || !items.back().IsNode)
            return nullptr;
          // Jumps close in reverse order, as the operators nest. For a and (b or c), the jump
          // after a records height 1 and the one after b height 2. With c on the stack there are 3
          // items, so "or" fits (2 + 1) and leaves 2, and then "and" fits (1 + 1).
          open.pop_back();
          const int32_t right = items.back().Index;
          items.pop_back();
          const int32_t left = items.back().Index;
          items.back() = {true,
                          addNode({pcode == tpcAnd ? TKind::And : TKind::Or, 0, left, right})};
          break;
        }
        default:
          return nullptr;
      }
    }
  } catch (const Exception&) {
    // Code cut off inside an operand: the interpreter reports it.
    return nullptr;
  }
  // Exactly one result of the wanted kind must be left, so empty code gets no plan. Condition also
  // settles whether FRoot indexes FNodes or FValues.
  if (!open.empty() || items.size() != 1 || items.back().IsNode != Condition) return nullptr;
  plan->FRoot = items.back().Index;
  if (Condition) plan->FindConjunction();
  return plan;
}

// Walks the tree with an explicit stack. An "or" or "not" found anywhere empties the list again,
// and Evaluate then goes through Holds.
void TTplCodePlan::FindConjunction() {
  // Left to right, as the "and"s would take them.
  std::vector<int32_t> pending{FRoot};
  while (!pending.empty()) {
    const TNode& n = FNodes[static_cast<size_t>(pending.back())];
    pending.pop_back();
    if (n.Kind == TKind::And) {
      // The right side is pushed first so that the left is popped first: (a and b) and c pushes c,
      // then the inner "and", then b and a, and is listed as a, b, c.
      pending.push_back(n.Right);
      pending.push_back(n.Left);
    } else if (n.Kind == TKind::Compare) {
      FConjunction.push_back(&n);
    } else {
      FConjunction.clear();
      return;
    }
  }
}

// Moving the counter on makes every ReadIn and MaterializedIn stamp stale at once, without a pass
// over the values.
void TTplCodePlan::NextEvaluation() {
  if (++FEvaluation != 0) return;
  // Wrapped round: a value last read 2^32 evaluations ago would count as
  // read in this one.
  for (TValue& v : FValues)
    v.ReadIn = v.MaterializedIn = 0;
  // Starts again at 1 because 0 is the stamp of a value not read yet.
  FEvaluation = 1;
}

int TTplCodePlan::Evaluate(TTplContext* Context) {
  NextEvaluation();
  // A condition of literals alone needs no accessors; ReadColumn refuses
  // without them.
  TTdbAccessorSet* accessors = Context ? Context->AccessorSet() : nullptr;
  // A condition has at least one comparison, so an empty list means that the tree holds an "or" or
  // "not".
  if (FConjunction.empty()) return Holds(accessors, FRoot);
  // The first comparison that does not hold decides, as the "and"s would.
  for (const TNode* n : FConjunction)
    if (const int holds = Compares(accessors, *n); holds != 1) return holds;
  return 1;
}

const TTdbDataType* TTplCodePlan::Calculate(TTplContext* Context, const TTdbDataType* ResultType,
                                            TTdbDataValue& ResultValue) {
  NextEvaluation();
  TValue& root = FValues[static_cast<size_t>(FRoot)];
  // Comes before anything is written to ResultValue, so the caller can still hand the untouched
  // result to the interpreter.
  if (!Compute(Context ? Context->AccessorSet() : nullptr, root)) return nullptr;
  // Writes the number straight into the result and skips the plan's own Value. The root stays
  // Pending, and its next computation replaces the number.
  if (root.Pending && (ResultType == nullptr || ResultType == root.Type)) {
    // What assigning the number, once stored, would come to.
    root.Type->AsIntegerType()->StoreInteger(ResultValue, root.Number);
    return root.Type;
  }
  const TTdbDataValue& value = Materialize(root);
  // From here the root has a typed value, which is either converted to the type asked for or
  // assigned as it is.
  if (ResultType != nullptr && ResultType != root.Type) {
    TTdbDataType::Convert(value, ResultValue, root.Type, ResultType, false);
    return ResultType;
  }
  root.Type->Assign(ResultValue, value, root.Type);
  return root.Type;
}

int TTplCodePlan::Holds(TTdbAccessorSet* Accessors, int32_t Node) {
  const TNode& n = FNodes[static_cast<size_t>(Node)];
  switch (n.Kind) {
    case TKind::Compare:
      return Compares(Accessors, n);
    case TKind::And: {
      const int left = Holds(Accessors, n.Left);
      // Both 0 and -1 end an "and" here, so an unreadable column on the right goes unnoticed when
      // the left already decides.
      return left != 1 ? left : Holds(Accessors, n.Right);
    }
    case TKind::Or: {
      const int left = Holds(Accessors, n.Left);
      // Both 1 and -1 end an "or"; only a left side of 0 lets the right be evaluated.
      return left != 0 ? left : Holds(Accessors, n.Right);
    }
    case TKind::Not: {
      const int left = Holds(Accessors, n.Left);
      // -1 passes through unchanged, as 1 - (-1) would give 2. Nulls have already become 0 or 1 in
      // the comparison, so there is no third truth value to negate.
      return left < 0 ? left : 1 - left;
    }
  }
  return 0;
}

int TTplCodePlan::Compares(TTdbAccessorSet* Accessors, const TNode& Node) {
  TValue& a = FValues[static_cast<size_t>(Node.Left)];
  if (Node.ColumnToNumber) {
    // The literal was decoded by Build, so the column is the one operand to fetch.
    if (a.ReadIn != FEvaluation && !ReadColumn(Accessors, a)) return -1;
    // Two numbers, as below; a column of another type goes the whole way.
    if (a.SlotType->AsIntegerType() != nullptr) {
      TTdbCompareResult r = TTdbCompareResult::crNull;
      if (!a.NumberNull && !Node.NumberNull)
        r = a.Number < Node.Number ? TTdbCompareResult::crLess
                                   : (a.Number == Node.Number ? TTdbCompareResult::crEqual
                                                              : TTdbCompareResult::crGreater);
      // For column > 5 with 7 in the record, r is crGreater and the entry for it gives 1. A null
      // on either side leaves r at crNull, which has its own entry.
      return Node.Outcome[static_cast<size_t>(r)] ? 1 : 0;
    }
  }
  // A column of another type arrives here already stamped as read, so Compute does not read it
  // twice.
  TValue& b = FValues[static_cast<size_t>(Node.Right)];
  // In the order the interpreter pushes them.
  if (!Compute(Accessors, a) || !Compute(Accessors, b)) return -1;
  const TTdbDataType* typeA = RawType(a);
  const TTdbDataType* typeB = RawType(b);
  // The types are tested before the numbers, because Number and NumberNull are not refreshed for
  // other types.
  if (typeA->AsIntegerType() != nullptr && typeB->AsIntegerType() != nullptr) {
    // Two numbers, as their values were made.
    TTdbCompareResult r = TTdbCompareResult::crNull;
    if (!a.NumberNull && !b.NumberNull)
      r = a.Number < b.Number
              ? TTdbCompareResult::crLess
              : (a.Number == b.Number ? TTdbCompareResult::crEqual : TTdbCompareResult::crGreater);
    return Node.Outcome[static_cast<size_t>(r)] ? 1 : 0;
  }
  const TTdbDataValue& x = Materialize(a);
  // When both sides are the same column, a and b are one TValue. The stamp set by the first call
  // makes this one return at once, without releasing what x refers to.
  const TTdbDataValue& y = Materialize(b);
  return TplComparisonHolds(Node.PCode, typeA, x, typeB, y, FCaseInsensitive, FJokers) ? 1 : 0;
}

bool TTplCodePlan::ComputeArithmetic(TTdbAccessorSet* Accessors, TValue& V) {
  TValue& left = FValues[static_cast<size_t>(V.Left)];
  TValue& right = FValues[static_cast<size_t>(V.Right)];
  // Left is computed before right, so an error in the left operand is raised first.
  if (!Compute(Accessors, left) || !Compute(Accessors, right)) return false;
  if (!QuickIntegerStep(V, left, right)) Arithmetic(V);
  return true;
}

// Relies on what an earlier Arithmetic run stored in V: the operand types, the result type and its
// range. V is changed only after every check has passed, so false leaves it as it was.
bool TTplCodePlan::QuickIntegerStep(TValue& V, const TValue& Left, const TValue& Right) {
  // IntegersTaken holds only for integer operand types, which the numbers
  // of both operands were decoded for when they were made.
  if (!V.IntegersTaken || !V.IntegerResult || RawType(Left) != V.OperandTypes[0] ||
      RawType(Right) != V.OperandTypes[1] || Left.NumberNull || Right.NumberNull)
    return false;
  int64_t r = 0;
  // Starts as true so that an operator without a case below, such as division, is refused.
  bool overflow = true;
  switch (V.Op) {
    case dboPlus:
      overflow = __builtin_add_overflow(Left.Number, Right.Number, &r);
      break;
    case dboMinus:
      overflow = __builtin_sub_overflow(Left.Number, Right.Number, &r);
      break;
    case dboMultiply:
      overflow = __builtin_mul_overflow(Left.Number, Right.Number, &r);
      break;
    default:
      break;
  }
  // Fitting in int64_t is not enough. With a result range of -32768 to 32767, 30000 + 10000 gives
  // 40000 without overflow here and is still refused.
  if (overflow || r < V.ResultMinimum || r > V.ResultMaximum) return false;
  // Released under the old type, before Type is replaced on the next line.
  TTplValueStack::ReleaseValue(V.Type, V.Value);
  V.Type = V.ResultType;
  V.Number = r;
  V.NumberNull = false;
  V.Pending = true;
  return true;
}

// Computes V through the types' own operations and remembers the result type for the next record.
// Both operands must have been computed already.
void TTplCodePlan::Arithmetic(TValue& V) {
  TValue& a = FValues[static_cast<size_t>(V.Left)];
  TValue& b = FValues[static_cast<size_t>(V.Right)];
  const TTdbDataType* t1 = RawType(a);
  const TTdbDataType* t2 = RawType(b);
  // The result type depends on the operator and the operand types alone.
  if (V.ResultType == nullptr || V.OperandTypes[0] != t1 || V.OperandTypes[1] != t2) {
    V.ResultType = TTdbDataType::GetResultDataType(V.Op, t1, t2);
    V.OperandTypes[0] = t1;
    V.OperandTypes[1] = t2;
    // Belongs to the previous operand types; left set, it would let the new ones skip
    // CalculateWith.
    V.IntegersTaken = false;
    V.IntegerResult = false;
    if (V.ResultType == nullptr)
      throw ETdbEngine(kTdbeNonCritical, {u"Cannot perform this operation on these data types."});
    if (const TTdbIntegerType* number = V.ResultType->AsIntegerType()) {
      V.IntegerResult = true;
      V.ResultMinimum = number->Minimum();
      V.ResultMaximum = number->Maximum();
    }
  }
  const TTdbDataType* rt = V.ResultType;
  TTplValueStack::ReleaseValue(V.Type, V.Value);
  // The calculation below may throw. Clearing Type and Pending first keeps V from passing off the
  // last record's result as a current one.
  V.Type = nullptr;
  V.Pending = false;
  const TTdbIntegerType* i1 = t1->AsIntegerType();
  const TTdbIntegerType* i2 = t2->AsIntegerType();
  if (i1 != nullptr && i2 != nullptr && V.IntegersTaken && SumOrProduct(V)) return;
  TTdbDataValue result;
  TTdbDataType::InitValue(result);
  if (i1 != nullptr && i2 != nullptr) {
    i1->CalculateWith(V.Op, Raw(a), Raw(b), result, t1, t2, rt);
    // Reached only when CalculateWith did not throw, so the first calculation with a pair of
    // integer types goes through it even when the sum would fit.
    V.IntegersTaken = true;
  } else {
    TTdbDataType::Calculate(V.Op, Materialize(a), Materialize(b), result, t1, t2, rt);
  }
  V.Value = result;
  V.Type = rt;
  if (const TTdbIntegerType* number = rt->AsIntegerType()) {
    // Decoded now so that an enclosing sum or comparison can use the number without asking the
    // type.
    V.NumberNull = number->NullOf(V.Value);
    V.Number = number->IntegerOf(V.Value);
  }
}

bool TTplCodePlan::SumOrProduct(TValue& V) {
  const TTdbIntegerType* number = V.ResultType->AsIntegerType();
  if (number == nullptr) return false;
  const TValue& left = FValues[static_cast<size_t>(V.Left)];
  const TValue& right = FValues[static_cast<size_t>(V.Right)];
  if (left.NumberNull || right.NumberNull) return false;
  const int64_t a = left.Number, b = right.Number;
  int64_t r = 0;
  // Division has no case below, so it stays refused and CalculateWith answers it.
  bool overflow = true;
  switch (V.Op) {
    case dboPlus:
      overflow = __builtin_add_overflow(a, b, &r);
      break;
    case dboMinus:
      overflow = __builtin_sub_overflow(a, b, &r);
      break;
    case dboMultiply:
      overflow = __builtin_mul_overflow(a, b, &r);
      break;
    default:
      break;
  }
  // The result type's range is what storing the number checks.
  if (overflow || r < number->Minimum() || r > number->Maximum()) return false;
  V.Number = r;
  V.NumberNull = false;
  // Value stays empty until Materialize is asked for it.
  V.Pending = true;
  V.Type = V.ResultType;
  return true;
}

const TTdbDataValue& TTplCodePlan::Raw(TValue& V) {
  // Gives a column's slot as it is, which spares integer arithmetic the conversion Materialize
  // does.
  return V.Kind == TValueKind::Column ? V.Slot : Materialize(V);
}

// Each return of false comes before ReadIn is stamped, so a refused column is tried again the next
// time it is needed.
bool TTplCodePlan::ReadColumn(TTdbAccessorSet* Accessors, TValue& V) {
  TTdbAccessor* accessor =
      Accessors ? Accessors->GetAccessor(static_cast<TTdbRltnIdx>(V.Rltn)) : nullptr;
  if (accessor == nullptr) return false;
  const TTdbRelation& relation = *accessor->Relation();
  // Column numbers count from 1. One that became negative in Build's cast to int16_t is refused
  // here too.
  if (V.Column < 1 || V.Column > relation.ColumnCount()) return false;
  const TTdbColumnDef& def = *relation.GetColumnDef(V.Column);
  // Whether the plan reads the column depends on its type alone.
  if (const TTdbDataType* type = def.DataType(); type != V.SlotType) {
    switch (type->ColumnType()) {
      case kTdbColMemo:
      case kTdbColBlob:
      case kTdbColWideMemo:
      // SlotType is not updated on this way out, so the same column is refused again on the next
      // record.
      case kTdbColRelation:
        // Read by the accessor's long-value path, or as another type.
        return false;
      default:
        break;
    }
    V.SlotType = type;
    // Forces a new reference below even if the address has not changed, since the old one was made
    // for another type.
    V.SlotAt = nullptr;
  }
  const std::span<uint8_t> record = accessor->ColumnRecord(V.Column);
  // The whole slot must lie inside the record: position 10 with size 4 needs at least 14 bytes.
  // Adding as size_t avoids overflow of the narrower types.
  if (def.Position() < 0 || size_t(def.Position()) + size_t(def.Size()) > record.size())
    return false;
  uint8_t* at = record.data() + def.Position();
  // When the next record is loaded at the same address, the reference still points to the right
  // bytes and is kept.
  if (at != V.SlotAt) {
    V.SlotType->SetReference(V.Slot, at);
    V.SlotAt = at;
  }
  // Decoded on each read, even when the reference was kept, because the bytes behind it may have
  // changed.
  if (const TTdbIntegerType* number = V.SlotType->AsIntegerType()) {
    V.NumberNull = number->NullOf(V.Slot);
    V.Number = number->IntegerOf(V.Slot);
  }
  V.ReadIn = FEvaluation;
  return true;
}

const TTdbDataValue& TTplCodePlan::Materialize(TValue& V) {
  if (V.Pending) {
    // As the types' arithmetic stores its integer result.
    V.Pending = false;
    // Pending is set only after the old Value was released, so nothing is overwritten here.
    V.Type->AsIntegerType()->StoreInteger(V.Value, V.Number);
    return V.Value;
  }
  // Literals and stored results are ready in Value. A column is converted at most once per
  // evaluation, however many steps ask for it.
  if (V.Kind != TValueKind::Column || V.MaterializedIn == FEvaluation) return V.Value;
  // Drops the conversion made for an earlier record, under the type it was made with, before Type
  // changes.
  TTplValueStack::ReleaseValue(V.Type, V.Value);
  V.Type = V.SlotType;
  // What the accessor answers for a column read into its own type.
  V.SlotType->ConvertTo(V.Slot, V.Value, V.SlotType);
  V.MaterializedIn = FEvaluation;
  return V.Value;
}

}  // namespace tdb
