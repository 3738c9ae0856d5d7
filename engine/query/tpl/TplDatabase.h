// SQL calculations and conditions: read from their source text (which must
// be one whole expression or search condition), prepared in a run-time
// context, computed on the context's current records or on a record handed
// in. The session's factories make them for computed columns, checks,
// calculated indexes and filters.
//
// Index choice for SQL conditions: which columns of a relation a condition
// restricts and how well (field ratings), which index serves it best, and
// the key range that index must walk. Only AND chains are analysed; a condition with an OR at its
// top level rates nothing. The bounds are inclusive even for strict comparisons (a > 5 starts at
// 5), so a caller walking the range still tests the condition on every record, except where
// the first level's bounds are exact (TTdbFirstLevelBounds).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/core/TdbCommon.h"
#include "engine/core/TdbDefinitions.h"
#include "engine/query/sql/TdbExpression.h"
#include "engine/query/tpl/TplBase.h"

namespace tdb {

class TTdbExpression;
class TTdbRelation;
class TTdbSearchCondition;
class TTdbFlatAndChain;
class TTdbSortDef;
class TTplContext;
class TTplDbEnvironment;

// Hands a variable list to every simple factor of a new tree.
class TTdbInitNodesVisitor : public TTdbSyntaxNodeVisitor {
 public:
  explicit TTdbInitNodesVisitor(TTdbSqlVariableList* Variables) : FVariables(Variables) {}
  bool PerformOperation(TTdbSyntaxNode& Node) override;

 private:
  TTdbSqlVariableList* FVariables;
};

// How well one column is restricted: 4 equality, 3 a closed range or a
// LIKE prefix, 2 an inclusive half range, 1 a strict half range.
struct TTdbFieldRating {
  int16_t FieldNo = 0;
  // The relation of the column on the other side of a join comparison; 0
  // when the other side is constant.
  TTdbRltnIdx JoinedRltnIdx = 0;
  int16_t Rating = 0;
  bool IsFixed = false;
  // nullptr: the side is open.
  std::unique_ptr<TTdbExpression> LowerBound;
  std::unique_ptr<TTdbExpression> UpperBound;
  // The comparison of the condition's AND chain that gave each side, when
  // it is a plain one (=, <, <=, >, >= or BETWEEN, not negated); nullptr
  // otherwise. Strict: the comparison excludes its bound.
  const TTdbBooleanFactor* LowerSource = nullptr;
  const TTdbBooleanFactor* UpperSource = nullptr;
  bool LowerStrict = false;
  bool UpperStrict = false;
};
using TTdbFieldRatingArray = std::vector<TTdbFieldRating>;

struct TTdbTableRating {
  TTdbRltnIdx RltnIdx = 0;
  TTdbFieldRatingArray FieldRatings;
};
using TTdbTableRatingArray = std::vector<TTdbTableRating>;

// Two entries per index level: at 2i the bound where level i starts in
// index order, at 2i + 1 where it ends.
using TTdbExpressionArray = std::vector<std::unique_ptr<TTdbExpression>>;

// The first level of a key range over a whole-number column of an
// ascending index: a strict side's bound moves by one, so that the range
// holds exactly the values its comparison accepts (a < 5 ends at 4), and
// CalculateIndexInfo tells whether the side's key stands for its bound as
// given: a whole number of the column's range, neither null nor widened
// to a limit.
struct TTdbFirstLevelBounds {
  bool LowerStrict = false;
  bool UpperStrict = false;
  bool LowerExact = false;
  bool UpperExact = false;
};

class TTdbAccessorSet;

// A value computed in a run-time context against the context's accessors,
// prepared through a database environment.
//
// A calculation bound to one relation (a computed column, a calculated
// index) reads the record through the context's accessor of that relation.
// When the context has none, it works through a private accessor that
// lives only while it prepares or computes: an accessor kept beyond that
// would hold the relation in use, and would outlive it once it is closed.
// Its tree is then bound anew for each record.
class TTdbContextCalculation : public TTdbCalculation {
 public:
  TTdbContextCalculation(std::u16string Source, TTplDbEnvironment* Environment,
                         TTplContext* Context)
      : TTdbCalculation(std::move(Source)), FEnvironment(Environment), FContext(Context) {}

  TTplDbEnvironment* Environment() const { return FEnvironment; }
  TTplContext* Context() const { return FContext; }

  // Compiles against the environment's relations; fills ResultType and
  // UsedRelations.
  virtual void Prepare(TTdbPrepareOptions Options, TTdbSqlVariableList* Variables) = 0;
  // A context without accessors receives Accessors first.
  virtual void Prepare(TTdbAccessorSet* Accessors, TTdbPrepareOptions Options,
                       TTdbSqlVariableList* Variables);
  // Writes both into the environment, then prepares without variables.
  void Prepare(TTdbRltnIdx PrimaryRltnIdx, const TTdbRltnIdxSet& AvailableRltnIdxs,
               TTdbPrepareOptions Options);
  // RltnIdx is the primary and the only available relation.
  void Prepare(TTdbRltnIdx RltnIdx, TTdbPrepareOptions Options) override;
  // Computes with the accessor of RltnIdx reading RecBuffer; its own
  // record is back afterwards, also on failure. RecBuffer must be a whole
  // record of the relation (9999 otherwise).
  void Calculate(TTdbRltnIdx RltnIdx, std::span<const uint8_t> RecBuffer,
                 TTdbDataValue& CalcResult) override;
  using TTdbCalculation::Calculate;

 protected:
  // Copies source, environment and context.
  TTdbContextCalculation(const TTdbContextCalculation& Source)
      : TTdbCalculation(Source), FEnvironment(Source.FEnvironment), FContext(Source.FContext) {}

  // Binds the compiled form to the accessors the context has now, when it
  // is not bound.
  virtual void Bind() {}
  // Forgets the bound form, keeping what Bind needs.
  virtual void Unbind() noexcept {}
  // Whether Bind has something to do.
  virtual bool NeedsBind() const { return false; }

  TTplDbEnvironment* FEnvironment;
  TTplContext* FContext;
};

class TTdbSqlCalculation : public TTdbContextCalculation {
 public:
  using TTdbContextCalculation::TTdbContextCalculation;
  ~TTdbSqlCalculation() override;

  TTdbExpressionSyntax Kind() const override { return tesZidarAZE; }
  // Source, environment and context; unprepared.
  std::unique_ptr<TTdbCalculation> Clone() const override;
  // The source must be one whole expression; parser errors pass on as
  // they are. A parameter needs Variables (50 otherwise).
  void Prepare(TTdbPrepareOptions Options, TTdbSqlVariableList* Variables) override;
  using TTdbContextCalculation::Prepare;
  // Frees the bound tree; computing on a record buffer binds the text read
  // again.
  void Unprepare() override;
  // Both SQL and of the same source text.
  bool IsSame(const TTdbCalculation& OtherCalculation) const override;
  // In the result type, which may have been forced to another than the
  // expression's. 9999 when unprepared. A failure leaves CalcResult
  // empty.
  void Calculate(TTdbDataValue& CalcResult) override;
  using TTdbContextCalculation::Calculate;
  TTdbExpression* Expression() const { return FExpression.get(); }

 protected:
  void Bind() override;
  void Unbind() noexcept override;
  bool NeedsBind() const override { return !FExpression && FParsed; }

 private:
  TTdbSqlCalculation(const TTdbSqlCalculation& Source) : TTdbContextCalculation(Source) {}

  // As read, before preparing: what Bind prepares a copy of.
  std::unique_ptr<TTdbExpression> FParsed;
  std::unique_ptr<TTdbExpression> FExpression;
  TTdbPrepareOptions FOptions = 0;
};

// A condition computed in a run-time context against the context's
// accessors, prepared through a database environment. A condition bound to
// one relation (a check) works without a context's accessor of it as a
// calculation does.
class TTdbContextCondition : public TTdbCondition {
 public:
  TTdbContextCondition(std::u16string Source, TTplDbEnvironment* Environment, TTplContext* Context)
      : TTdbCondition(std::move(Source)), FEnvironment(Environment), FContext(Context) {}

  TTplDbEnvironment* Environment() const { return FEnvironment; }
  TTplContext* Context() const { return FContext; }

  virtual void Prepare(TTdbPrepareOptions Options) = 0;
  virtual void Prepare(TTplDbEnvironment* Environment, TTplContext* DbContext,
                       TTdbPrepareOptions Options) = 0;
  // The environment's available relations become AvailableRltnIdxs (all
  // the catalog's relations when empty); the accessor set's primary
  // relation is PrimaryRltnIdx while preparing and is restored afterwards,
  // also on failure.
  void Prepare(const TTdbRltnIdxSet& AvailableRltnIdxs, TTdbRltnIdx PrimaryRltnIdx,
               TTdbPrepareOptions Options) override;
  // Evaluates with the accessor of RltnIdx reading RecBuffer; its own
  // record is back afterwards, also on failure. RecBuffer must be a whole
  // record of the relation (9999 otherwise).
  bool Evaluate(TTdbRltnIdx RltnIdx, std::span<const uint8_t> RecBuffer) override;
  using TTdbCondition::Evaluate;

 protected:
  TTdbContextCondition(const TTdbContextCondition& Source)
      : TTdbCondition(Source), FEnvironment(Source.FEnvironment), FContext(Source.FContext) {}

  // As for calculations.
  virtual void Bind() {}
  virtual void Unbind() noexcept {}
  virtual bool NeedsBind() const { return false; }

  TTplDbEnvironment* FEnvironment;
  TTplContext* FContext;
};

class TTdbSqlCondition : public TTdbContextCondition {
 public:
  using TTdbContextCondition::TTdbContextCondition;
  // Takes a built and prepared tree; the source becomes its SQL text. No
  // environment: the tree is evaluated as given, never prepared again.
  // (The constructor from a source text reads it when prepared: the whole
  // text must be one search condition, 25 otherwise.)
  TTdbSqlCondition(std::unique_ptr<TTdbSearchCondition> SearchCondition, TTplContext* Context);
  ~TTdbSqlCondition() override;

  TTdbExpressionSyntax Syntax() const override { return tesZidarAZE; }
  // Clones the prepared tree.
  std::unique_ptr<TTdbCondition> Clone() const override;
  void Prepare(TTdbPrepareOptions Options) override;
  void Prepare(TTplDbEnvironment* Environment, TTplContext* DbContext,
               TTdbPrepareOptions Options) override;
  using TTdbContextCondition::Prepare;
  void Unprepare() override;
  // An empty source accepts every record; an unprepared non-empty one
  // raises 7.
  bool Evaluate(TTdbRltnIdxSet& RltnIdxs) override;
  using TTdbContextCondition::Evaluate;
  TTdbIndexNo FindBestIndexAndBounds(TTdbRltnIdx RltnIdx, std::span<uint8_t> RangeLowerBound,
                                     std::span<uint8_t> RangeUpperBound) override;
  // Where the range implies each comparison of the AND chain.
  bool HoldsThroughoutRange() override;
  TTdbSearchCondition* SearchCondition() const { return FSearchCondition.get(); }
  // For a condition made from a tree that tests only the records of the
  // range its last FindBestIndexAndBounds gave (as a statement's choice of
  // the rows it changes does): the comparisons that range's first level
  // holds exactly (TTdbFirstLevelBounds) are not tested again. A copy
  // tests the whole condition.
  void SetSkipImplied(bool Value) { FSkipImplied = Value; }

  // Adds the ratings of the condition's columns to the entry of each
  // column's relation; columns of relations without an entry are skipped.
  // The condition must be prepared in Context.
  static void CalculateFieldRatings(TTdbSearchCondition* SearchCondition, TTplContext& Context,
                                    TTdbTableRatingArray& TableRatings);
  // Keeps, of entries with the same column, the one with the higher rating
  // (the later on a tie), then orders them by rating, highest first,
  // keeping the order of equals.
  static void MergeFieldRatings(TTdbFieldRatingArray& FieldRatings);
  // The score of an index definition: per rated leading level its weight
  // (100, 50, 25, ...) times its rating; Reverse from the first level. A
  // descending level after an ascending first one scores 0.
  static int16_t ScoreIndexDef(const TTdbSortDef& IndexDef,
                               const TTdbFieldRatingArray& FieldRatings, bool& Reverse);
  struct TIndexCandidate {
    TTdbIndexNo IndexNo;
    const TTdbSortDef* IndexDef;
  };
  // Of the candidates (in ascending number), the first that scores more
  // than Baseline and more than every other; -1 when none does.
  static TTdbIndexNo ChooseIndex(const std::vector<TIndexCandidate>& Candidates,
                                 const TTdbFieldRatingArray& FieldRatings, int16_t Baseline,
                                 bool& Reverse);
  // The index of the relation that serves the ratings best (merging them
  // first); on equal scores the lower number. An index must score more
  // than half of what an index over the two best-rated columns would.
  // When none does and the services allow automatic indexes, that index
  // is created as a temporary one. -1: no index.
  static TTdbIndexNo FindBestIndex(TTdbRelation& Relation, TTdbFieldRatingArray& FieldRatings,
                                   bool& IndexReverse);
  // Two bound expressions per level of SortDef; an open side becomes the
  // column type's minimum or maximum; a descending level swaps its sides.
  // TakeBounds moves a bound out of its rating rather than copying it,
  // where no later level reads it again: for a caller that afterwards
  // reads only the ratings' sources and strictness.
  static void CalculateIndexBounds(TTdbRelation& Relation, const TTdbSortDef& SortDef,
                                   TTdbFieldRatingArray& FieldRatings,
                                   TTdbExpressionArray& Expressions, bool TakeBounds = false);
  // The rating whose bounds CalculateIndexBounds takes for a level of
  // column ColumnNo; nullptr when the level is open.
  static const TTdbFieldRating* LevelRating(const TTdbFieldRatingArray& FieldRatings,
                                            int16_t ColumnNo);
  // Whether the first level of IndexDef can have exact bounds: an
  // ascending level over a whole-number column (Int16, Byte, LongInt,
  // Int64) of a table of level 6 and up, whose keys put a null first.
  static bool CanBoundFirstLevelExactly(TTdbRelation& Relation, const TTdbSortDef& IndexDef);
  // The key (record number RecNo, 1 or 2147483647, then the levels) that
  // starts (RecNo 1) or ends the range in the order the index is walked.
  // A bound outside its column's range widens to the column's limit.
  // FirstLevel (only where CanBoundFirstLevelExactly holds, the index
  // walked forwards) moves strict bounds and reports the side's exactness.
  // requires: IndexInfo holds IndexDef.Size() bytes (9999 otherwise).
  static void CalculateIndexInfo(TTdbRelation& Relation, const TTdbSortDef& IndexDef,
                                 bool IndexReverse, int32_t RecNo,
                                 const TTdbExpressionArray& Expressions,
                                 std::span<uint8_t> IndexInfo,
                                 TTdbFirstLevelBounds* FirstLevel = nullptr);

 protected:
  void Bind() override;
  void Unbind() noexcept override;
  bool NeedsBind() const override { return !FSearchCondition && FParsed; }

 private:
  TTdbSqlCondition(const TTdbSqlCondition& Source);

  // As read and optimised, before preparing: what Bind prepares a copy
  // of; nullptr for a condition made from a tree.
  std::unique_ptr<TTdbSearchCondition> FParsed;
  std::unique_ptr<TTdbSearchCondition> FSearchCondition;
  // FSearchCondition's one step, where it is an AND chain of columns
  // compared with constants; nullptr otherwise.
  std::unique_ptr<TTdbFlatAndChain> FFlat;
  TTdbPrepareOptions FOptions = 0;
  bool FSkipImplied = false;
  // The comparisons the last range implies, and its relation.
  std::vector<const TTdbBooleanFactor*> FImplied;
  TTdbRltnIdx FImpliedRltnIdx = 0;
  // What the range of a tree that stays bound was worked out from, kept
  // from run to run: the ratings, the index chosen and the bound
  // expressions, which read the parameters' values anew when the range is
  // computed. It stands for its relation while the relation's definition
  // stamp stays: another session's new or dropped index moves it once the
  // relation knows of it, as does an index this one creates.
  struct TKeptChoice {
    TTdbRelation* Relation = nullptr;
    TTplContext* Context = nullptr;
    TTdbRltnIdx RltnIdx = 0;
    uint64_t Stamp = 0;
    TTdbIndexNo IndexNo = -1;
    TTdbTableRatingArray Tables;
    TTdbExpressionArray Bounds;
  };
  std::unique_ptr<TKeptChoice> FKept;
};

// Calculations and conditions in procedural syntax: compiled to p-code
// when prepared and run by an interpreter of their own, which reads columns
// through the context's accessors.
class TTplInterpreter;
class TTplCodePlan;

class TTdbTplCalculation : public TTdbContextCalculation {
 public:
  TTdbTplCalculation(std::u16string Source, TTplDbEnvironment* Environment, TTplContext* Context);
  ~TTdbTplCalculation() override;
  TTdbExpressionSyntax Kind() const override { return tesVuzezIV; }
  std::unique_ptr<TTdbCalculation> Clone() const override;
  // Compiler errors pass on as they are.
  void Prepare(TTdbPrepareOptions Options, TTdbSqlVariableList* Variables) override;
  using TTdbContextCalculation::Prepare;
  // The code stays: computing on a record buffer needs nothing bound.
  void Unprepare() override {}
  bool IsSame(const TTdbCalculation& OtherCalculation) const override;
  // 9999 when never prepared.
  void Calculate(TTdbDataValue& CalcResult) override;
  using TTdbContextCalculation::Calculate;

 private:
  std::vector<uint8_t> FTokens;
  std::unique_ptr<TTplInterpreter> FInterpreter;
  // The tokens as typed steps where their shape allows (columns, literals
  // and arithmetic); nullptr leaves every value to the interpreter.
  std::unique_ptr<TTplCodePlan> FPlan;
};

class TTdbTplCondition : public TTdbContextCondition {
 public:
  TTdbTplCondition(std::u16string Source, TTplDbEnvironment* Environment, TTplContext* Context);
  ~TTdbTplCondition() override;
  TTdbExpressionSyntax Syntax() const override { return tesVuzezIV; }
  std::unique_ptr<TTdbCondition> Clone() const override;
  void Prepare(TTdbPrepareOptions Options) override;
  void Prepare(TTplDbEnvironment* Environment, TTplContext* DbContext,
               TTdbPrepareOptions Options) override;
  using TTdbContextCondition::Prepare;
  void Unprepare() override;
  // An empty source accepts every record; an unprepared non-empty one
  // raises 7.
  bool Evaluate(TTdbRltnIdxSet& RltnIdxs) override;
  using TTdbContextCondition::Evaluate;
  // The index an SQL condition would choose for the part of this one that
  // TplIndexCondition keeps, with its key range; -1 when none.
  TTdbIndexNo FindBestIndexAndBounds(TTdbRltnIdx RltnIdx, std::span<uint8_t> RangeLowerBound,
                                     std::span<uint8_t> RangeUpperBound) override;

 private:
  // Makes FPlan for FTokens as prepared with FOptions.
  void BuildPlan();

  std::vector<uint8_t> FTokens;
  TTdbRltnIdxSet FUsedRelations;
  TTdbPrepareOptions FOptions = 0;
  std::unique_ptr<TTplInterpreter> FInterpreter;
  // The tokens as typed steps where their shape allows (a filter's usual
  // comparisons); nullptr leaves every record to the interpreter.
  std::unique_ptr<TTplCodePlan> FPlan;
};

// The part of a compiled procedural condition that an index of the
// relation RltnIdx can serve, as SQL condition text: each comparison of a
// column of that relation with a literal text or integer by "=", "<", ">"
// or ">=", joined by "and". Left out are "<=" and "<>" (they hold for a
// null, which an index range would miss), other relations' columns,
// variables, arithmetic, and whatever "or" and "not" join, so that the rows
// the text selects include every row the condition accepts. Options as the
// condition was prepared with: when case is ignored, a text comparison
// stays only where the column's collation ignores case too; with jokers, an
// equality with a text ending in "*" becomes a LIKE of the text before it.
// Empty when nothing is left or the code is not a condition it can read.
std::u16string TplIndexCondition(std::span<const uint8_t> Code, TTdbCatalog& Catalog,
                                 TTdbRltnIdx RltnIdx, TTdbPrepareOptions Options);
// The index, with its key range, that an SQL condition prepared in
// Environment and Context chooses for what TplIndexCondition keeps of
// Code; -1 when nothing is kept or no index serves.
TTdbIndexNo TplChooseIndex(std::span<const uint8_t> Code, TTplDbEnvironment& Environment,
                           TTplContext& Context, TTdbRltnIdx RltnIdx, TTdbPrepareOptions Options,
                           std::span<uint8_t> RangeLowerBound, std::span<uint8_t> RangeUpperBound);

// ---------------------------------------------------------------------------
// The procedural language's classes for databases and cursors.

class TTdbAccessor;
class TTdbCatalog;

// "Cursor" ("Kursor"): walks the records of one relation through an
// accessor. Members: "Begin" (id 100) puts the cursor before the first
// record; "Next" (id 101) moves to the next record and answers whether
// there was one. Ids 1 to the relation's column count read a column and,
// as properties, write it (the record is put into editing first). Begin
// and Next come before the columns, so a relation of 100 columns or more
// keeps them.
//
// The columns are members too past the declared ones: member index
// MemberCount() + c - 1 stands for column c of the cursor's relation, so
// that code naming a cursor of a known relation reads and writes any of
// its columns, the hundredth and the hundred-and-first included.
class TTplCursorClass : public TTplClass {
 public:
  static constexpr uint16_t kBeginId = 100;
  static constexpr uint16_t kNextId = 101;

  TTplCursorClass();
  // A cursor without accessor.
  std::unique_ptr<TTplObject> CreateObject() override;
  int32_t ColumnMember(int16_t Column) const { return MemberCount() + Column - 1; }
  // The column a member index past the declared ones stands for; 0 for a
  // declared member.
  int16_t MemberColumn(int32_t Index) const;
  bool ExecuteUndeclaredMember(int32_t Index, TTplValueStack& Arguments, bool SetProperty) override;
};

class TTplCursorObject : public TTplObject {
 public:
  // Accessor nullptr: a cursor on nothing, whose members raise 9999.
  TTplCursorObject(TTplClass* MyClass, TTdbAccessor* Accessor)
      : TTplObject(MyClass), FAccessor(Accessor) {}
  // Walks the accessor Accessors holds for RltnIdx at each call: a closed
  // relation leaves a cursor on nothing rather than one on freed memory.
  TTplCursorObject(TTplClass* MyClass, TTdbAccessorSet* Accessors, TTdbRltnIdx RltnIdx)
      : TTplObject(MyClass), FAccessor(nullptr), FAccessors(Accessors), FRltnIdx(RltnIdx) {}
  TTdbAccessor* Accessor() const;
  // The result goes into the slot at Delta -2 (the member's object lies on
  // top, no arguments).
  void ExecuteProcedure(TTplProcedure* TplProcedure, TTplValueStack& Arguments) override;
  // The new value is the top item.
  void SetObjectProperty(TTplProcedure* Member, TTplValueStack& Arguments) override;
  // Column Column of the current record into the slot at Delta -2; 9999
  // for a column the relation does not have.
  void ReadColumn(int16_t Column, TTplValueStack& Arguments);
  // The top item into column Column, editing the record first.
  void WriteColumn(int16_t Column, TTplValueStack& Arguments);

 private:
  // The walked accessor; raises 9999 when there is none.
  TTdbAccessor& Walked() const;

  TTdbAccessor* FAccessor;
  TTdbAccessorSet* FAccessors = nullptr;
  TTdbRltnIdx FRltnIdx = 0;
};

// "Database" ("Datenbank") of a catalog: one member per relation index
// from 1 to the catalog's highest, named by the relation's standard name
// (an empty name for a free index). The member of the relation at
// position p (from 0) has id 101 + p, and the database object answers it
// with its cursor at the same position.
class TTplDatabaseClass : public TTplClass {
 public:
  explicit TTplDatabaseClass(TTdbCatalog& Catalog);
  // The library's class, bound to no catalog: one unnamed member per
  // possible relation index, answering a cursor of CursorClass. Code
  // compiled against a catalog names them by the catalog's relations.
  TTplDatabaseClass(TTplClass* CursorClass, bool IsDefault);
  // nullptr for the library's class.
  TTdbCatalog* Catalog() const { return FCatalog; }
  std::unique_ptr<TTplObject> CreateObject() override;
  static constexpr uint16_t kFirstRelationId = 101;
  // The relation whose cursor the member answers; 0 for other members.
  static TTdbRltnIdx MemberRelation(const TTplProcedure& Member);
  // The member of the relation of that name in Catalog, for the class
  // bound to no catalog; -1 otherwise.
  int32_t FindCatalogMember(std::u16string_view Name, TTdbCatalog& Catalog) const override;

 private:
  TTdbCatalog* FCatalog;
};

class TTplDatabaseObject : public TTplObject {
 public:
  explicit TTplDatabaseObject(TTplClass* MyClass) : TTplObject(MyClass) {}
  // The database of an accessor set: the cursor of a relation is made at
  // the first call of its member, over the set's accessor of it, and lives
  // as long as this object.
  TTplDatabaseObject(TTplClass* MyClass, TTdbAccessorSet& Accessors)
      : TTplObject(MyClass), FAccessors(&Accessors) {}
  TTdbAccessorSet* AccessorSet() const { return FAccessors; }
  // The cursor answers the member of the next relation position; it
  // stays its owner's.
  void AddCursorObject(TTplCursorObject* Cursor) { FCursors.push_back(Cursor); }
  int32_t CursorCount() const { return static_cast<int32_t>(FCursors.size()); }
  // The cursor of the relation member goes into the slot at Delta -2;
  // 9999 for a member without cursor.
  void ExecuteProcedure(TTplProcedure* TplProcedure, TTplValueStack& Arguments) override;

 private:
  std::vector<TTplCursorObject*> FCursors;
  TTdbAccessorSet* FAccessors = nullptr;
  std::vector<std::unique_ptr<TTplCursorObject>> FOwnedCursors;
};

// The database object of the context's accessor set, of class
// DatabaseClass: made at the first call and kept in the context's object
// table; made anew when the context has another accessor set since. 9999
// when the context has none or the class is no database class.
TTplDatabaseObject& TplContextDatabase(TTplContext& Context, TTplClass* DatabaseClass);

}  // namespace tdb
