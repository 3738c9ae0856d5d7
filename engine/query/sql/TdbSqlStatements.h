// Statement trees of SQL texts: the query structure below a statement
// (set operations, SELECTs, FROM items with joins, sort specifications)
// and the statement nodes (query, DELETE, INSERT, UPDATE, CREATE and ALTER
// TABLE, index statements, DROP). The parser builds them; the statement
// layer opens the tables, gives them internal names and runs the two
// preparation phases. Every node owns its children.
//
// Table lists. Nodes report their tables as comma texts of names in double
// quotes: the table names, the aliases and the internal names (the
// relations opened for them, the table name while unset). An empty part
// adds neither name nor comma.
//
// Joins. A FROM item followed by join keywords becomes a join node whose
// right operand is a whole FROM item: ON joins nest to the left
// ((A JOIN B ON ..) JOIN C ON ..), CROSS joins to the right.
//
// Optimize. A parenthesised table expression that is the whole expression
// is unwrapped; SELECT * FROM T without anything else becomes TABLE T.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/TdbCommon.h"
#include "engine/core/dwCrypt.h"
#include "engine/query/sql/TdbSqlCommand.h"

namespace tdb {

// Declared ahead because the signatures and owning pointers below need just the names. Code that
// destroys a std::unique_ptr to one of these types needs its complete definition, which is why
// several destructors here are declared without a body.
class TTdbCatalog;
class TTdbCandidateKeyDef;
class TTdbCheckDef;
class TTdbColumnDef;
class TTdbServices;
class TTplContext;
// The query tree is recursive: a primitive can own a table expression, which owns a term, which
// owns a primitive again. One of the types therefore has to be named before it is defined.
class TTdbSqlTableExpression;
class TTdbSqlQuery;
class TTdbSqlSelectExpression;

// Appends Part to List with a "," between two non-empty parts.
std::u16string SqlJoinLists(std::u16string List, std::u16string_view Part);
// A name of a table list: in double quotes.
std::u16string SqlQuotedName(std::u16string_view Name);
// The names of a table list, quotes removed.
std::vector<std::u16string> SqlSplitList(std::u16string_view List);

// The leaf of a term. Callers hold it by this base and learn which kind they have through
// IsTrivial() or AsSelect(). There are two kinds below: the named table or parenthesised query,
// and the SELECT.
class TTdbSqlTablePrimitive : public TTdbSyntaxNode {
 public:
  ~TTdbSqlTablePrimitive() override = default;

  virtual std::u16string GetTableList() const = 0;
  virtual std::u16string GetAliasList() const = 0;
  virtual std::u16string GetInternalNameList() const = 0;
  // Answers the stored name as it stands, so it is empty until SetInternalName was called. Kinds
  // that have a table name to fall back on override it.
  virtual std::u16string GetInternalName() const { return FInternalName; }
  virtual std::u16string GetSqlText() const = 0;
  virtual bool IsTrivial() const = 0;
  // The copy comes back as the base type and belongs to the caller. Use AsSelect() on it when the
  // SELECT interface is needed again.
  virtual std::unique_ptr<TTdbSqlTablePrimitive> Clone() const = 0;
  virtual void Optimize() = 0;
  virtual void TraverseDepthFirst(TTdbSyntaxNodeVisitor& Visitor) = 0;
  virtual void PreparePhase1(TTplContext& Context, TTdbPrepareOptions Options,
                             const TCheckForOuterReferenceEvent& OuterReferenceCallback) = 0;
  virtual void PreparePhase2(TTplContext& Context, TTdbPrepareOptions Options,
                             const TCheckForOuterReferenceEvent& OuterReferenceCallback) = 0;
  virtual void ReplaceAliases() = 0;
  // This primitive as a SELECT; nullptr for any other. Asked on every row
  // of a correlated sub-query, where a type query would cost more.
  virtual TTdbSqlSelectExpression* AsSelect() { return nullptr; }

  // Taken by value and moved in, so a caller that is done with its text can pass it with std::move
  // without a copy.
  void SetInternalName(std::u16string InternalName) { FInternalName = std::move(InternalName); }

 protected:
  std::u16string FInternalName;
};

// An explicit table (TABLE T) or a parenthesised query.
class TTdbSqlTableSimplePrimitive : public TTdbSqlTablePrimitive {
 public:
  // Constructor and destructor have no body here because FTableExpression points to a type that is
  // still incomplete at this place, and both may have to delete it.
  TTdbSqlTableSimplePrimitive();
  ~TTdbSqlTableSimplePrimitive() override;

  const std::u16string& TableName() const { return FTableName; }
  void SetTableName(std::u16string Value) { FTableName = std::move(Value); }
  // With no alias set the table name serves as the alias: table "Orders" without an alias answers
  // "Orders", and with alias "O" it answers "O". For a parenthesised query without an alias both
  // texts are empty, and so is the result.
  std::u16string AliasName() const { return FAliasName.empty() ? FTableName : FAliasName; }
  void SetAliasName(std::u16string Value) { FAliasName = std::move(Value); }
  // A borrowed pointer, nullptr for a named table. It must not be kept across SetTableExpression
  // or ReplaceTableExpression, which change what the primitive owns.
  TTdbSqlTableExpression* TableExpression() const { return FTableExpression.get(); }
  void SetTableExpression(std::unique_ptr<TTdbSqlTableExpression> Value);
  // The parenthesised query handed over; the primitive names TableName.
  std::unique_ptr<TTdbSqlTableExpression> ReplaceTableExpression(std::u16string TableName);

  std::u16string GetTableList() const override;
  std::u16string GetAliasList() const override;
  std::u16string GetInternalNameList() const override;
  std::u16string GetInternalName() const override;
  std::u16string GetSqlText() const override;
  // Decided by the table name alone, so a primitive that holds a parenthesised query counts as
  // trivial as soon as it is given a table name.
  bool IsTrivial() const override { return !FTableName.empty(); }
  // Copies the table name only.
  std::unique_ptr<TTdbSqlTablePrimitive> Clone() const override;
  void Optimize() override;
  void TraverseDepthFirst(TTdbSyntaxNodeVisitor& Visitor) override;
  // Neither phase does anything here, so a preparation call that arrives at this node ends at it.
  // A query in FTableExpression is not prepared by this call; it has to be reached through
  // TableExpression().
  void PreparePhase1(TTplContext&, TTdbPrepareOptions,
                     const TCheckForOuterReferenceEvent&) override {}
  void PreparePhase2(TTplContext&, TTdbPrepareOptions,
                     const TCheckForOuterReferenceEvent&) override {}
  // Ends here for the same reason as the two phases: the call is not passed on to a query in
  // FTableExpression.
  void ReplaceAliases() override {}

 private:
  // Empty marks the parenthesised form; IsTrivial() and AliasName() both rely on that.
  std::u16string FTableName;
  std::u16string FAliasName;
  std::unique_ptr<TTdbSqlTableExpression> FTableExpression;
};

// One item of a select list: "*", "T.*" or an expression.
class TTdbSqlSelectElement : public TTdbSyntaxNode {
 public:
  // With neither field filled the element is the plain "*".
  TTdbSqlSelectElement() = default;
  // Builds "T.*". An empty TableName leaves both fields unset and so gives the plain "*" instead.
  explicit TTdbSqlSelectElement(std::u16string TableName) : FTableName(std::move(TableName)) {}
  // Takes over the expression. A null pointer would make the element read as "*", because the kind
  // is derived from which field is filled.
  explicit TTdbSqlSelectElement(std::unique_ptr<TTdbExpression> Expression)
      : FScalarExpression(std::move(Expression)) {}
  std::unique_ptr<TTdbSqlSelectElement> Clone() const;

  // There is no stored kind: the three tests read the two fields. With no name and no expression
  // only this one is true, with name "T" only the next one, and with an expression alone only
  // IsScalarExpression().
  bool IsUnqualifiedAsterisk() const { return FTableName.empty() && !FScalarExpression; }
  bool IsQualifiedAsterisk() const { return !FTableName.empty(); }
  bool IsScalarExpression() const { return FScalarExpression != nullptr; }
  const std::u16string& TableName() const { return FTableName; }
  // Changes the kind as well as the name: an empty Value turns "T.*" into "*", and a name turns
  // "*" into "T.*".
  void SetTableName(std::u16string Value) { FTableName = std::move(Value); }
  TTdbExpression* ScalarExpression() const { return FScalarExpression.get(); }
  std::u16string SqlText() const;

 private:
  // At most one of the two fields may be filled. With both set, IsQualifiedAsterisk() and
  // IsScalarExpression() would answer true together, and the result would depend on which test the
  // caller makes first.
  std::u16string FTableName;
  std::unique_ptr<TTdbExpression> FScalarExpression;
};

// tjtNone is what a new reference starts with and stands for no join type set yet. The enumeration
// is unscoped, so its names are visible throughout the namespace and need their prefix.
enum TTdbJoinType : uint8_t {
  tjtNone,
  tjtCrossJoin,
  tjtInnerJoin,
  tjtLeftOuterJoin,
  tjtRightOuterJoin,
  tjtFullOuterJoin,
};

// One FROM item: a table with its alias, or a join of two items.
class TTdbSqlTableReference : public TTdbSyntaxNode {
 public:
  // A join node without operands.
  TTdbSqlTableReference();
  // A plain table named and aliased TableName.
  explicit TTdbSqlTableReference(std::u16string TableName);
  // A deep copy is the way to duplicate a reference, since its owning pointers rule out the
  // implicit copy constructor. The result belongs to the caller.
  std::unique_ptr<TTdbSqlTableReference> Clone() const;

  // The kind is settled at construction and has no setter. Ask it before using operands or table
  // name, because a plain table has no operands.
  bool IsJoinedTable() const { return FIsJoinedTable; }
  const std::u16string& TableName() const { return FTableName; }
  const std::u16string& TableAlias() const { return FTableAlias; }
  void SetTableAlias(std::u16string Value) { FTableAlias = std::move(Value); }
  // Falls back to the table name until the table was given an internal name: table "T" answers
  // "T", and after SetInternalName with "X" it answers "X". Setting an empty name restores the
  // fallback.
  std::u16string InternalName() const { return FInternalName.empty() ? FTableName : FInternalName; }
  void SetInternalName(std::u16string Value) { FInternalName = std::move(Value); }
  TTdbJoinType JoinType() const { return FJoinType; }
  // Changes the type alone. To exchange the sides of an outer join use Swap(), which moves the
  // operands and adapts the type together.
  void SetJoinType(TTdbJoinType Value) { FJoinType = Value; }
  // Borrowed, and nullptr for a plain table or a join whose operand was not set yet. Code walking
  // the tree has to allow for both.
  TTdbSqlTableReference* SqlTableReferenceLeft() const { return FLeft.get(); }
  TTdbSqlTableReference* SqlTableReferenceRight() const { return FRight.get(); }
  // Takes ownership and frees the operand held before, with its whole subtree. Pointers into that
  // subtree, such as those gathered by CollectTables(), dangle afterwards.
  void SetTableReferenceLeft(std::unique_ptr<TTdbSqlTableReference> Value) {
    FLeft = std::move(Value);
  }
  void SetTableReferenceRight(std::unique_ptr<TTdbSqlTableReference> Value) {
    FRight = std::move(Value);
  }
  // nullptr as long as no ON condition was set, so it has to be tested before use; a CROSS join
  // has none.
  TTdbSearchCondition* JoinCondition() const { return FSearchCondition.get(); }
  void SetJoinCondition(std::unique_ptr<TTdbSearchCondition> Value) {
    FSearchCondition = std::move(Value);
  }

  bool ContainsTableName(std::u16string_view TableName) const;
  std::u16string GetTableList() const;
  std::u16string TableAliasList() const;
  std::u16string GetInternalNameList() const;
  // Exchanges the operands; LEFT and RIGHT OUTER turn into each other.
  void Swap();
  void ReplaceAlias(std::u16string_view Alias, std::u16string_view InternalName);
  void PreparePhase1(TTplContext& Context, TTdbPrepareOptions Options,
                     const TCheckForOuterReferenceEvent& OuterReferenceCallback);
  void PreparePhase2(TTplContext& Context, TTdbPrepareOptions Options,
                     const TCheckForOuterReferenceEvent& OuterReferenceCallback);
  void TraverseDepthFirst(TTdbSyntaxNodeVisitor& Visitor);
  std::u16string SqlText() const;
  // The procedural language's link text of a join: ESqlCommand 56 when
  // the first ON factor is no "=", 151 when a side involves not exactly
  // one table.
  std::u16string EasyText();

  // The plain tables, left before right.
  void CollectTables(std::vector<TTdbSqlTableReference*>& Tables);

 private:
  // Has no default value, unlike FJoinType, so each constructor has to set it.
  bool FIsJoinedTable;
  std::u16string FTableAlias;
  std::u16string FInternalName;
  std::u16string FTableName;
  TTdbJoinType FJoinType = tjtNone;
  // The operands are whole FROM items, so joins nest to any depth. (A JOIN B ON ..) JOIN C ON ..
  // has a join node on the left and the plain table C on the right.
  std::unique_ptr<TTdbSqlTableReference> FLeft;
  std::unique_ptr<TTdbSqlTableReference> FRight;
  std::unique_ptr<TTdbSearchCondition> FSearchCondition;
};

// The FROM clause in written order. The list owns its items, and the addresses of the items stay
// the same when the vector grows, because it stores pointers.
class TTdbSqlTableReferenceList {
 public:
  // Counts FROM items and not tables: FROM A JOIN B ON .., C has 2 items, while the sequence
  // numbers used by FindTableReferenceBySequenceNo run over its 3 tables, from 0 to 2.
  int32_t Count() const { return static_cast<int32_t>(FTableReferences.size()); }
  void Add(std::unique_ptr<TTdbSqlTableReference> Reference) {
    FTableReferences.push_back(std::move(Reference));
  }
  void Clear() { FTableReferences.clear(); }
  // The index is checked: at() throws std::out_of_range. A negative index is caught too, since -1
  // turns into the largest unsigned value. The pointer is valid until Clear() or the end of the
  // list.
  TTdbSqlTableReference* GetItem(int32_t Index) const { return FTableReferences.at(Index).get(); }
  std::u16string TableList() const;
  std::u16string AliasList() const;
  std::u16string GetInternalNameList() const;
  // The plain tables numbered depth-first from 0; nullptr when none has
  // the number.
  TTdbSqlTableReference* FindTableReferenceBySequenceNo(int32_t SequenceNo) const;

 private:
  std::vector<std::unique_ptr<TTdbSqlTableReference>> FTableReferences;
};

// One ORDER BY or index item. It keeps two texts: the name that preparation may rewrite and the
// text as it was written.
class TTdbSqlSortSpecification {
 public:
  // Leaves both texts empty and the direction ascending.
  TTdbSqlSortSpecification() = default;
  // The second initializer reads the member FColumnNameOrIdx, not the parameter, which is already
  // moved out by then. This depends on FColumnNameOrIdx being declared before FWrittenText; with
  // the two fields swapped the written text would be copied from a string not yet constructed.
  TTdbSqlSortSpecification(std::u16string ColumnNameOrIdx, bool Asc)
      : FColumnNameOrIdx(std::move(ColumnNameOrIdx)), FWrittenText(FColumnNameOrIdx), FAsc(Asc) {}
  std::unique_ptr<TTdbSqlSortSpecification> Clone() const {
    // The constructor sets both texts to the name in its present form, which alias rewriting may
    // have changed already.
    auto copy = std::make_unique<TTdbSqlSortSpecification>(FColumnNameOrIdx, FAsc);
    // Restores the original text. For an item written as "A.C" and rewritten to "X.C", the copy
    // would otherwise report "X.C" in messages.
    copy->FWrittenText = FWrittenText;
    return copy;
  }

  // A column name, "T.C", or a result column number from 1.
  const std::u16string& ColumnNameOrIdx() const { return FColumnNameOrIdx; }
  // Leaves WrittenText() alone. An item made by the default constructor and filled through this
  // setter therefore keeps an empty written text.
  void SetColumnNameOrIdx(std::u16string Value) { FColumnNameOrIdx = std::move(Value); }
  // The item as the statement wrote it: alias rewriting leaves it alone, so
  // that a message about the item names what the user typed.
  const std::u16string& WrittenText() const { return FWrittenText; }
  bool Asc() const { return FAsc; }
  void SetAsc(bool Value) { FAsc = Value; }
  std::u16string SqlText() const;
  std::u16string EasyText() const;
  // A leading "Alias." becomes "InternalName."; the alias compares like
  // table names in expressions.
  void ReplaceAlias(std::u16string_view Alias, std::u16string_view InternalName);

 private:
  std::u16string FColumnNameOrIdx;
  std::u16string FWrittenText;
  bool FAsc = true;
};

// Keeps the items in the order they were added and owns them. DeleteAt and RemoveAt shift the
// later items down, so a loop that removes by rising index would skip the item after each removal.
class TTdbSqlSortSpecificationList {
 public:
  int32_t Count() const { return static_cast<int32_t>(FSortSpecifications.size()); }
  void Add(std::unique_ptr<TTdbSqlSortSpecification> Item) {
    FSortSpecifications.push_back(std::move(Item));
  }
  void Clear() { FSortSpecifications.clear(); }
  // Throws std::out_of_range for an index outside 0 to Count() - 1. The pointer is borrowed.
  TTdbSqlSortSpecification* GetItem(int32_t Index) const {
    return FSortSpecifications.at(Index).get();
  }
  void DeleteAt(int32_t Index);
  // The item goes to the caller, for instance to be added to another list; DeleteAt returns
  // nothing.
  std::unique_ptr<TTdbSqlSortSpecification> RemoveAt(int32_t Index);
  std::u16string GetSqlText() const;
  std::u16string GetTdbText() const;
  // Needed because a list of std::unique_ptr has no copy constructor of its own.
  std::unique_ptr<TTdbSqlSortSpecificationList> Clone() const;

 private:
  std::vector<std::unique_ptr<TTdbSqlSortSpecification>> FSortSpecifications;
};

// One SELECT with its clauses. WHERE, HAVING and the raster are optional and nullptr when missing;
// the select list, FROM and GROUP BY are lists that may be empty. The conditions can be taken out
// and put back, which lets a query be rewritten in place.
class TTdbSqlSelectExpression : public TTdbSqlTablePrimitive {
 public:
  explicit TTdbSqlSelectExpression(TTdbCatalog* Catalog);
  ~TTdbSqlSelectExpression() override;
  TTdbSqlSelectExpression* AsSelect() override { return this; }

  // A raw pointer given at construction; there is no setter for it.
  TTdbCatalog* Catalog() const { return FCatalog; }
  void AddSelectElement(std::unique_ptr<TTdbSqlSelectElement> Element);
  void AddLabelForSelectElement(std::u16string Label, const TTdbSqlSelectElement* Element);
  // The element is handed to the caller, and the ones behind it move down by one. Indexes taken
  // before the call are no longer right for them.
  std::unique_ptr<TTdbSqlSelectElement> RemoveSelectElement(int32_t Index);
  int32_t SelectElementCount() const { return static_cast<int32_t>(FSelectElements.size()); }
  // Bounds-checked like the other item getters: an invalid index throws std::out_of_range rather
  // than giving nullptr.
  TTdbSqlSelectElement* GetSelectElement(int32_t Index) const {
    return FSelectElements.at(Index).get();
  }
  const std::vector<std::u16string>& LabelList() const { return FLabelList; }
  // Gives direct access to the FROM list, so callers add or clear items through it; a const SELECT
  // gets the read-only overload.
  TTdbSqlTableReferenceList& TableReferenceList() { return FTableReferences; }
  const TTdbSqlTableReferenceList& TableReferenceList() const { return FTableReferences; }
  TTdbSearchCondition* SearchCondition() const { return FSearchCondition.get(); }
  // Frees the present WHERE. To build a new condition around the old one, call
  // ExtractSearchCondition() first and pass the combined condition here.
  void SetSearchCondition(std::unique_ptr<TTdbSearchCondition> Value) {
    FSearchCondition = std::move(Value);
  }
  // Moves the WHERE out and leaves nullptr behind: the SELECT has no WHERE until a new one is set,
  // and a second call returns nullptr. The std::move is required because a member is not moved
  // implicitly on return.
  std::unique_ptr<TTdbSearchCondition> ExtractSearchCondition() {
    return std::move(FSearchCondition);
  }
  TTdbSearchCondition* HavingCondition() const { return FHavingCondition.get(); }
  void SetHavingCondition(std::unique_ptr<TTdbSearchCondition> Value) {
    FHavingCondition = std::move(Value);
  }
  // Works as ExtractSearchCondition() does, for HAVING. The caller then owns the condition;
  // DeleteHavingCondition() destroys it instead.
  std::unique_ptr<TTdbSearchCondition> ExtractHavingCondition() {
    return std::move(FHavingCondition);
  }
  void DeleteHavingCondition() { FHavingCondition.reset(); }
  // Removes a factor of WHERE; an emptied WHERE is freed.
  void DeleteFactor(TTdbBooleanFactor* Factor);
  void AddGroupByExpression(std::unique_ptr<TTdbExpression> Expression) {
    FGroupByExpressions.push_back(std::move(Expression));
  }
  int32_t GroupByExpressionCount() const {
    return static_cast<int32_t>(FGroupByExpressions.size());
  }
  TTdbExpression* GetGroupByExpression(int32_t Index) const {
    return FGroupByExpressions.at(Index).get();
  }
  TTdbExpression* GroupByRasterBegin() const { return FGroupByRasterBegin.get(); }
  TTdbExpression* GroupByRasterEnd() const { return FGroupByRasterEnd.get(); }
  TTdbExpression* GroupByRasterStep() const { return FGroupByRasterStep.get(); }
  // The three expressions are set in one call, so a raster is replaced as a unit.
  void SetGroupByRaster(std::unique_ptr<TTdbExpression> Begin, std::unique_ptr<TTdbExpression> End,
                        std::unique_ptr<TTdbExpression> Step);
  // Tests the begin expression alone. A raster given without one would not be noticed, even with
  // an end or a step.
  bool IsRastered() const { return FGroupByRasterBegin != nullptr; }
  bool IsDistinct() const { return FDistinct; }
  void SetIsDistinct(bool Value) { FDistinct = Value; }
  int32_t TopCount() const { return FTopCount; }
  void SetTopCount(int32_t Value) { FTopCount = Value; }
  TTdbRltnIdxSet& VirtualRelations() { return FVirtualRelations; }
  // Declared const, so asking changes nothing in the SELECT.
  bool IsAggregated() const;
  bool ContainsTable(std::u16string_view TableName) const;
  void GetTdbColumnType(std::u16string_view ColumnName, int16_t& ColumnType) const;
  // The FROM list becomes the one table; WHERE is freed.
  void ReplaceUngroupedTable(std::u16string TableName);
  void ReplaceAlias(std::u16string_view Alias, std::u16string_view InternalName);

  // The three name lists come from the FROM clause alone. A table that occurs just in a sub-query
  // of WHERE or HAVING is not part of them.
  std::u16string GetTableList() const override { return FTableReferences.TableList(); }
  std::u16string GetAliasList() const override { return FTableReferences.AliasList(); }
  std::u16string GetInternalNameList() const override {
    return FTableReferences.GetInternalNameList();
  }
  std::u16string GetSqlText() const override;
  // False even for SELECT * FROM T. Such a query becomes trivial when it is replaced by TABLE T,
  // which is another primitive class.
  bool IsTrivial() const override { return false; }
  // A deep copy, TOP included.
  std::unique_ptr<TTdbSqlTablePrimitive> Clone() const override;
  void Optimize() override;
  void TraverseDepthFirst(TTdbSyntaxNodeVisitor& Visitor) override;
  // Prepares the select elements (144 for one without a type afterwards),
  // then the FROM items.
  void PreparePhase1(TTplContext& Context, TTdbPrepareOptions Options,
                     const TCheckForOuterReferenceEvent& OuterReferenceCallback) override;
  void PreparePhase2(TTplContext& Context, TTdbPrepareOptions Options,
                     const TCheckForOuterReferenceEvent& OuterReferenceCallback) override;
  void ReplaceAliases() override;

 private:
  TTdbCatalog* FCatalog;
  std::vector<std::unique_ptr<TTdbSqlSelectElement>> FSelectElements;
  // Kept apart from the select elements, so a change to one list does not by itself change the
  // other.
  std::vector<std::u16string> FLabelList;
  TTdbSqlTableReferenceList FTableReferences;
  std::unique_ptr<TTdbSearchCondition> FSearchCondition;
  std::vector<std::unique_ptr<TTdbExpression>> FGroupByExpressions;
  // The raster expressions lie outside FGroupByExpressions, so GroupByExpressionCount() does not
  // include them. Code that handles everything in GROUP BY has to look at both.
  std::unique_ptr<TTdbExpression> FGroupByRasterBegin;
  std::unique_ptr<TTdbExpression> FGroupByRasterEnd;
  std::unique_ptr<TTdbExpression> FGroupByRasterStep;
  std::unique_ptr<TTdbSearchCondition> FHavingCondition;
  bool FDistinct = false;
  TTdbRltnIdxSet FVirtualRelations;
  // The TOP of this SELECT. It is separate from FResultTopCount, which belongs to the enclosing
  // query.
  int32_t FTopCount = 0;
};

// What UNION, EXCEPT and INTERSECT share: ALL and CORRESPONDING BY.
class TTdbSqlSetOperation : public TTdbSyntaxNode {
 public:
  // True when ALL was written, so that rows occurring several times are kept; the default follows
  // SQL, where a set operation without ALL removes duplicates.
  bool WithDuplicates() const { return FAll; }
  void SetWithDuplicates(bool Value) { FAll = Value; }
  // nullptr without CORRESPONDING (columns paired by place); the names of
  // CORRESPONDING BY, or none for CORRESPONDING alone (paired by name).
  const std::vector<std::u16string>* CorrespondingFields() const {
    return FCorrespondingFields.get();
  }
  // Replaces the whole list, despite its name, and does not append. An empty vector is stored as
  // well: the pointer is then set and the count is 0, which means pairing by name over no given
  // names.
  void AddCorrespondingFields(std::vector<std::u16string> Fields) {
    FCorrespondingFields = std::make_unique<std::vector<std::u16string>>(std::move(Fields));
  }

 protected:
  // For use on a newly built node. When Source has no list, one already present here is left as it
  // is.
  void CopySetOptions(const TTdbSqlSetOperation& Source) {
    FAll = Source.FAll;
    // An empty list would pair a copy's columns by name.
    if (Source.FCorrespondingFields) AddCorrespondingFields(*Source.FCorrespondingFields);
  }
  // Moves the list out of Source, which afterwards pairs its columns by place but keeps its ALL
  // flag. Unlike CopySetOptions, it also clears a list held here when Source has none, so the
  // target ends up with exactly the options Source had.
  void TakeSetOptions(TTdbSqlSetOperation& Source) {
    FAll = Source.FAll;
    FCorrespondingFields = std::move(Source.FCorrespondingFields);
  }

 private:
  bool FAll = false;
  // A pointer to a vector, because three cases must be told apart: nullptr without CORRESPONDING,
  // a vector of size 0 for CORRESPONDING alone, and size 2 for CORRESPONDING BY (A, B).
  std::unique_ptr<std::vector<std::u16string>> FCorrespondingFields;
};

// An INTERSECT chain.
class TTdbSqlTableTerm : public TTdbSqlSetOperation {
 public:
  // Takes over the one primitive a term needs. The INTERSECT part is optional and added later with
  // SetTableTerm.
  explicit TTdbSqlTableTerm(std::unique_ptr<TTdbSqlTablePrimitive> Primitive);
  ~TTdbSqlTableTerm() override;
  std::unique_ptr<TTdbSqlTableTerm> Clone() const;

  TTdbSqlTablePrimitive* TablePrimitive() const { return FTablePrimitive.get(); }
  // The further part of the chain, nullptr when there is no INTERSECT. The inherited ALL and
  // CORRESPONDING options matter just when it is set.
  TTdbSqlTableTerm* TableTerm() const { return FTableTerm.get(); }
  // Returns the old primitive to the caller, so a SELECT can be swapped for a table while its tree
  // lives on. Dropping the result destroys that tree.
  std::unique_ptr<TTdbSqlTablePrimitive> ReplaceTablePrimitive(
      std::unique_ptr<TTdbSqlTablePrimitive> Value);
  std::unique_ptr<TTdbSqlTableTerm> ReplaceTableTerm(std::unique_ptr<TTdbSqlTableTerm> Value);
  // Frees a chain already held. Use ReplaceTableTerm when the old chain is still needed.
  void SetTableTerm(std::unique_ptr<TTdbSqlTableTerm> Value) { FTableTerm = std::move(Value); }

  std::u16string GetTableList() const;
  std::u16string GetAliasList() const;
  std::u16string GetInternalNameList() const;
  bool IsTrivial() const;
  std::u16string GetSqlText() const;
  void Optimize();
  void TraverseDepthFirst(TTdbSyntaxNodeVisitor& Visitor);
  void PreparePhase1(TTplContext& Context, TTdbPrepareOptions Options,
                     const TCheckForOuterReferenceEvent& OuterReferenceCallback);
  void PreparePhase2(TTplContext& Context, TTdbPrepareOptions Options,
                     const TCheckForOuterReferenceEvent& OuterReferenceCallback);
  void ReplaceAliases();

 private:
  std::unique_ptr<TTdbSqlTablePrimitive> FTablePrimitive;
  std::unique_ptr<TTdbSqlTableTerm> FTableTerm;
};

// A UNION / EXCEPT chain.
class TTdbSqlTableExpression : public TTdbSqlSetOperation {
 public:
  // Takes over the first term; a UNION or EXCEPT partner is added through SetTableExpression.
  explicit TTdbSqlTableExpression(std::unique_ptr<TTdbSqlTableTerm> TableTerm);
  ~TTdbSqlTableExpression() override;
  std::unique_ptr<TTdbSqlTableExpression> Clone() const;

  TTdbSqlTableTerm* TableTerm() const { return FTableTerm.get(); }
  // nullptr when there is no set operator on this level. Test it before reading IsUnion(),
  // WithDuplicates() or CorrespondingFields().
  TTdbSqlTableExpression* TableExpression() const { return FTableExpression.get(); }
  std::unique_ptr<TTdbSqlTableExpression> ReplaceTableExpression(
      std::unique_ptr<TTdbSqlTableExpression> Value);
  std::unique_ptr<TTdbSqlTableTerm> ReplaceTableTerm(std::unique_ptr<TTdbSqlTableTerm> Value);
  // Destroys the partner held before, while ReplaceTableExpression hands it back.
  void SetTableExpression(std::unique_ptr<TTdbSqlTableExpression> Value) {
    FTableExpression = std::move(Value);
  }
  // True for UNION, false for EXCEPT. It starts as true, so a single term also answers true; the
  // value says something only together with a non-null TableExpression().
  bool IsUnion() const { return FIsUnion; }
  void SetIsUnion(bool Value) { FIsUnion = Value; }

  std::u16string TableList() const;
  std::u16string AliasList() const;
  std::u16string InternalNameList() const;
  bool IsTrivial() const;
  // One SELECT: no set operator, no INTERSECT.
  bool IsSelect() const;
  // The SELECT when IsSelect; nullptr otherwise.
  TTdbSqlSelectExpression* Select() const;
  std::u16string SqlText() const;
  void Optimize();
  void TraverseDepthFirst(TTdbSyntaxNodeVisitor& Visitor);
  void PreparePhase1(TTplContext& Context, TTdbPrepareOptions Options,
                     const TCheckForOuterReferenceEvent& OuterReferenceCallback);
  void PreparePhase2(TTplContext& Context, TTdbPrepareOptions Options,
                     const TCheckForOuterReferenceEvent& OuterReferenceCallback);
  void ReplaceAliases();

 private:
  std::unique_ptr<TTdbSqlTableTerm> FTableTerm;
  std::unique_ptr<TTdbSqlTableExpression> FTableExpression;
  bool FIsUnion = true;
};

// ---------------------------------------------------------------------------
// Statements.

// A value of an outer query that a sub-query uses.
struct TSqlOuterReference {
  // Refers to the query that uses the value and does not own it. The entry belongs to the outer
  // command whose column is used.
  TTdbSqlQuery* SubQuery = nullptr;
  // Relation and field number together locate the column, so the current value can be fetched for
  // each outer row without resolving the name again.
  TTdbRltnIdx RltnIdx = 0;
  int16_t FieldNo = 0;
  // Owned here, while the expression that uses the value gets a raw pointer through the Variable
  // parameter of CheckForOuterReference. The entry must therefore outlive every use of that
  // expression.
  std::unique_ptr<TTdbSqlVariable> Variable;
};

// Common base of the statements: it holds the catalog, the target table name, the outer references
// and the sub-queries of comparisons. Statements with children extend the traversal, the phases
// and Optimize; the others keep the defaults.
class TTdbSqlCommand : public TTdbSyntaxNode {
 public:
  explicit TTdbSqlCommand(TTdbCatalog* Catalog) : FCatalog(Catalog) {}
  ~TTdbSqlCommand() override;
  // Copying is ruled out, and declaring it suppresses the implicit move as well. A command thus
  // keeps its address, which matters because queries hold a raw pointer to their parent command.
  TTdbSqlCommand(const TTdbSqlCommand&) = delete;
  TTdbSqlCommand& operator=(const TTdbSqlCommand&) = delete;

  TTdbCatalog* Catalog() const { return FCatalog; }
  TTplContext* Context() const { return FContext; }
  const std::u16string& TableName() const { return FTableName; }
  void SetTableName(std::u16string Value) { FTableName = std::move(Value); }
  bool IsPrepared() const { return FIsPrepared; }
  int32_t OuterReferenceCount() const { return static_cast<int32_t>(FOuterReferences.size()); }
  // Returns a reference into an object held by pointer, so it stays valid when further outer
  // references are recorded.
  const TSqlOuterReference& GetOuterReference(int32_t Index) const {
    return *FOuterReferences.at(Index);
  }

  virtual std::u16string GetTableList() const;
  // The text holds two double quotes, which is a list with one empty name and not an empty string.
  // A test with empty() would therefore be false.
  virtual std::u16string GetAliasList() const { return u"\"\""; }
  virtual std::u16string GetSqlText() const = 0;
  virtual bool UsesTable(std::u16string_view TableName) const;
  // Visits just the command itself and ignores the visitor's answer. A statement that owns
  // expressions or queries has to override this, or visitors will not see them.
  virtual void TraverseDepthFirst(TTdbSyntaxNodeVisitor& Visitor) {
    Visitor.PerformOperation(*this);
  }
  // Whether ColumnName is a column of this command's tables; then a new
  // variable for it is recorded as an outer reference of Source.
  virtual bool CheckForOuterReference(TTdbSqlQuery* Source, std::u16string_view ColumnName,
                                      TTdbSqlVariable*& Variable);
  virtual void PreparePhase1(TTplContext& Context, TTdbPrepareOptions Options,
                             const TCheckForOuterReferenceEvent& OuterReferenceCallback);
  virtual void PreparePhase2(TTplContext& Context, TTdbPrepareOptions Options,
                             const TCheckForOuterReferenceEvent& OuterReferenceCallback);
  // Sets ColumnType to the column's type code when the name ("C", "T.C",
  // "{T.C}") is a column of the command's tables; otherwise leaves it.
  virtual void GetTdbColumnType(std::u16string_view ColumnName, int16_t& ColumnType) const;
  // Nothing to do for statements without conditions or queries, such as CREATE TABLE or DROP; the
  // query, DELETE, INSERT and UPDATE override it.
  virtual void Optimize() {}
  // Takes the outer columns' current values; a sub-query whose value
  // changed must be recomputed.
  void UpdateOuterReferences();
  // The queries of the statement's sub-query comparisons, which refer to
  // them without owning them; they live as long as the command.
  void AdoptSubQueries(std::vector<std::unique_ptr<TTdbSqlSubQuery>> SubQueries);
  int32_t SubQueryComparisonCount() const { return static_cast<int32_t>(FOwnedSubQueries.size()); }
  TTdbSqlSubQuery* GetSubQueryOfComparison(int32_t Index) const {
    return FOwnedSubQueries.at(Index).get();
  }

 protected:
  bool FindOuterColumn(std::u16string_view ColumnName, TTdbSqlQuery* Source,
                       TTdbSqlVariable*& Variable);

  // A raw pointer shared with the nodes built for the same catalog; the header gives it no owner
  // here.
  TTdbCatalog* FCatalog;
  // Stays nullptr until the command is given a context, so Context() has to be tested when the
  // command may not be prepared yet.
  TTplContext* FContext = nullptr;
  std::u16string FTableName;
  // Stored by pointer so that an entry keeps its address while the vector grows; expressions and
  // callers refer to entries and their variables.
  std::vector<std::unique_ptr<TSqlOuterReference>> FOuterReferences;
  bool FIsPrepared = false;
  // Lies in the base class on purpose of lifetime: members of a derived command are destroyed
  // first, so a search condition that refers to these queries is gone before the queries are
  // freed.
  std::vector<std::unique_ptr<TTdbSqlSubQuery>> FOwnedSubQueries;
};

// Resolves a column name over a comma text of quoted table names.
void SqlColumnTypeOverTables(TTdbCatalog* Catalog, std::u16string_view TableList,
                             std::u16string_view ColumnName, int16_t& ColumnType);

using TTdbQueryRecalcEvent = std::function<void()>;

// Is both a command, which can be prepared and traversed, and the sub-query that a comparison
// works with. The two bases lie at different addresses in the object, so convert between them with
// the language's casts and never through void*.
class TTdbSqlQuery : public TTdbSqlCommand, public TTdbSqlSubQuery {
 public:
  // Takes over the table expression, while ParentCommand is just referred to and has to stay alive
  // as long as the query uses it.
  TTdbSqlQuery(TTdbCatalog* Catalog, TTdbSqlCommand* ParentCommand,
               std::unique_ptr<TTdbSqlTableExpression> TableExpression);
  ~TTdbSqlQuery() override;

  TTdbSqlCommand* ParentCommand() const { return FParentCommand; }
  void SetParentCommand(TTdbSqlCommand* Value) { FParentCommand = Value; }
  TTdbSqlTableExpression* TableExpression() const { return FTableExpression.get(); }
  TTdbSqlSortSpecificationList& SortOrder() { return FSortSpecificationList; }
  TTdbRelation* ResultSet() const { return FResultSet; }
  // Records the relation that holds the rows. SetOnRecalc supplies the action for refilling it
  // when an outer value changes.
  void SetResultSet(TTdbRelation* Value) { FResultSet = Value; }
  int32_t ResultTopCount() const { return FResultTopCount; }
  const TTdbQueryRecalcEvent& OnRecalc() const { return FOnRecalc; }
  void SetOnRecalc(TTdbQueryRecalcEvent Value) { FOnRecalc = std::move(Value); }
  // Sets the mark and computes nothing. MustRecalc() answers true from then on, so several changed
  // outer columns lead to one recomputation when the value is next needed.
  void OuterReferenceModified() { FMustRecalc = true; }
  bool IsCorrelated();
  bool IsPrimitiveQuery() const;
  // The SELECT command answers these; a bare query has neither.
  virtual TTdbSqlTableReference* FindTableReferenceBySequenceNo(int32_t) const { return nullptr; }
  virtual TTdbBooleanFactor* GetFullTextSearchCondition(int32_t) const { return nullptr; }
  virtual int32_t FullTextSearchConditionCount() const { return 0; }
  void ReplaceAliases();
  std::unique_ptr<TTdbSqlQuery> Clone() const;

  std::u16string GetTableList() const override;
  std::u16string GetAliasList() const override;
  std::u16string GetSqlText() const override;
  bool UsesTable(std::u16string_view TableName) const override;
  void TraverseDepthFirst(TTdbSyntaxNodeVisitor& Visitor) override;
  bool CheckForOuterReference(TTdbSqlQuery* Source, std::u16string_view ColumnName,
                              TTdbSqlVariable*& Variable) override;
  void PreparePhase1(TTplContext& Context, TTdbPrepareOptions Options,
                     const TCheckForOuterReferenceEvent& OuterReferenceCallback) override;
  void PreparePhase2(TTplContext& Context, TTdbPrepareOptions Options,
                     const TCheckForOuterReferenceEvent& OuterReferenceCallback) override;
  void GetTdbColumnType(std::u16string_view ColumnName, int16_t& ColumnType) const override;
  void Optimize() override;

  // The sub-query side.
  bool HasSortOrder() const override { return FSortSpecificationList.Count() > 0; }
  void ClearSortOrder() override { FSortSpecificationList.Clear(); }
  void AddSortSpecification(std::u16string ColumnNameOrIdx, bool Asc) override;
  bool IsSelectWithTop() const override;
  const TTdbExpression* FirstSelectExpression() const override;
  bool UsesHaving() const override;
  // The caller owns the condition afterwards. It can be changed and returned through SetCondition,
  // with the same Having flag so that it goes back to the clause it came from.
  std::unique_ptr<TTdbSearchCondition> DetachCondition(bool Having) override;
  void SetCondition(bool Having, std::unique_ptr<TTdbSearchCondition> Condition) override;
  std::u16string TableExpressionText() const override;
  bool MustRecalc() const override { return FMustRecalc; }
  void Recalc() override;
  bool HasResultSet() const override;
  void SetResultTopCount(int32_t Count) override;

 private:
  TTdbSqlCommand* FParentCommand;
  std::unique_ptr<TTdbSqlTableExpression> FTableExpression;
  TTdbSqlSortSpecificationList FSortSpecificationList;
  TTdbRelation* FResultSet = nullptr;
  TTdbQueryRecalcEvent FOnRecalc;
  // False at first: a new query asks for recomputation only after OuterReferenceModified() was
  // called.
  bool FMustRecalc = false;
  int32_t FResultTopCount = 0;
};

class TTdbSqlDeleteCommand : public TTdbSqlCommand {
 public:
  using TTdbSqlCommand::TTdbSqlCommand;
  // nullptr for a DELETE without WHERE. The table itself is the inherited TableName().
  TTdbSearchCondition* SearchCondition() const { return FSearchCondition.get(); }
  void SetSearchCondition(std::unique_ptr<TTdbSearchCondition> Value) {
    FSearchCondition = std::move(Value);
  }
  std::u16string GetSqlText() const override;
  void TraverseDepthFirst(TTdbSyntaxNodeVisitor& Visitor) override;
  // Only the second phase is overridden; the first is the one of the base command.
  void PreparePhase2(TTplContext& Context, TTdbPrepareOptions Options,
                     const TCheckForOuterReferenceEvent& OuterReferenceCallback) override;
  void Optimize() override;

 private:
  std::unique_ptr<TTdbSearchCondition> FSearchCondition;
};

// Has two forms: a list of values, or a source query that delivers the rows. SourceQuery() is
// nullptr for the first form, and code handling INSERT has to cover both.
class TTdbSqlInsertCommand : public TTdbSqlCommand {
 public:
  using TTdbSqlCommand::TTdbSqlCommand;
  ~TTdbSqlInsertCommand() override;
  void AddColumn(std::unique_ptr<TTdbExpression> Column) { FColumns.push_back(std::move(Column)); }
  // Values and columns are paired by index, value 2 with column 2, so both must be added in the
  // same order. The lists are filled independently, and no length check is made here.
  void AddValue(std::unique_ptr<TTdbExpression> Value) { FValues.push_back(std::move(Value)); }
  int32_t ColumnCount() const { return static_cast<int32_t>(FColumns.size()); }
  int32_t ValueCount() const { return static_cast<int32_t>(FValues.size()); }
  std::u16string GetColumnName(int32_t Index) const;
  TTdbExpression* GetColumn(int32_t Index) const { return FColumns.at(Index).get(); }
  TTdbExpression* GetValue(int32_t Index) const { return FValues.at(Index).get(); }
  TTdbSqlQuery* SourceQuery() const { return FSourceQuery.get(); }
  // Frees the query held before; ReplaceSourceQuery returns it, for a caller that still has to run
  // it.
  void SetSourceQuery(std::unique_ptr<TTdbSqlQuery> Value) { FSourceQuery = std::move(Value); }
  // The source becomes TABLE TableName; the previous one is handed back.
  std::unique_ptr<TTdbSqlQuery> ReplaceSourceQuery(std::u16string TableName);
  // Each value calculated and written into its column.
  void ExecuteAssignment();

  std::u16string GetTableList() const override;
  std::u16string GetSqlText() const override;
  void TraverseDepthFirst(TTdbSyntaxNodeVisitor& Visitor) override;
  void PreparePhase1(TTplContext& Context, TTdbPrepareOptions Options,
                     const TCheckForOuterReferenceEvent& OuterReferenceCallback) override;
  void PreparePhase2(TTplContext& Context, TTdbPrepareOptions Options,
                     const TCheckForOuterReferenceEvent& OuterReferenceCallback) override;
  void Optimize() override;

 private:
  std::vector<std::unique_ptr<TTdbExpression>> FColumns;
  std::vector<std::unique_ptr<TTdbExpression>> FValues;
  std::unique_ptr<TTdbSqlQuery> FSourceQuery;
};

// Keeps the SET columns, the expressions and the sub-queries in three lists that it owns. It takes
// part in the search for outer references, so a sub-query in SET or WHERE can use columns of the
// table being updated.
class TTdbSqlUpdateCommand : public TTdbSqlCommand {
 public:
  using TTdbSqlCommand::TTdbSqlCommand;
  ~TTdbSqlUpdateCommand() override;
  void AddColumn(std::unique_ptr<TTdbExpression> Column) { FColumns.push_back(std::move(Column)); }
  void AddExpression(std::unique_ptr<TTdbExpression> Expression);
  void AddSubQuery(std::unique_ptr<TTdbSqlQuery> SubQuery);
  int32_t ColumnCount() const { return static_cast<int32_t>(FColumns.size()); }
  int32_t ExpressionCount() const { return static_cast<int32_t>(FExpressions.size()); }
  int32_t SubQueryCount() const { return static_cast<int32_t>(FSubQueries.size()); }
  bool HasSubQueries() const;
  TTdbExpression* GetColumn(int32_t Index) const { return FColumns.at(Index).get(); }
  TTdbExpression* GetExpression(int32_t Index) const { return FExpressions.at(Index).get(); }
  TTdbSqlQuery* GetSubQuery(int32_t Index) const { return FSubQueries.at(Index).get(); }
  // Returns nothing, unlike ReplaceSubquery, so a pointer got from GetExpression() for this index
  // must not be used afterwards.
  void ReplaceExpression(int32_t Index, std::unique_ptr<TTdbExpression> NewExpression);
  // The old sub-query is handed back.
  std::unique_ptr<TTdbSqlQuery> ReplaceSubquery(int32_t Index,
                                                std::unique_ptr<TTdbSqlQuery> NewSubquery);
  TTdbSearchCondition* SearchCondition() const { return FSearchCondition.get(); }
  void SetSearchCondition(std::unique_ptr<TTdbSearchCondition> Value) {
    FSearchCondition = std::move(Value);
  }
  void ExecuteAssignment();

  std::u16string GetSqlText() const override;
  void TraverseDepthFirst(TTdbSyntaxNodeVisitor& Visitor) override;
  // Called on behalf of Source, the query that met an unknown column name. On success Variable is
  // set to the variable that stands for the column.
  bool CheckForOuterReference(TTdbSqlQuery* Source, std::u16string_view ColumnName,
                              TTdbSqlVariable*& Variable) override;
  void PreparePhase1(TTplContext& Context, TTdbPrepareOptions Options,
                     const TCheckForOuterReferenceEvent& OuterReferenceCallback) override;
  void PreparePhase2(TTplContext& Context, TTdbPrepareOptions Options,
                     const TCheckForOuterReferenceEvent& OuterReferenceCallback) override;
  void Optimize() override;

 private:
  std::vector<std::unique_ptr<TTdbExpression>> FColumns;
  std::vector<std::unique_ptr<TTdbExpression>> FExpressions;
  std::vector<std::unique_ptr<TTdbSqlQuery>> FSubQueries;
  std::unique_ptr<TTdbSearchCondition> FSearchCondition;
};

// Not a syntax node but a holder for a named condition. CreateCheckDef is const, so the stored
// form can be built without giving up the condition.
class TTdbSqlCheckConstraint {
 public:
  TTdbSqlCheckConstraint(TTdbCatalog* Catalog, std::u16string Name)
      : FCatalog(Catalog), FName(std::move(Name)) {}
  TTdbCatalog* Catalog() const { return FCatalog; }
  const std::u16string& Name() const { return FName; }
  TTdbSearchCondition* SearchCondition() const { return FSearchCondition.get(); }
  void SetSearchCondition(std::unique_ptr<TTdbSearchCondition> Value) {
    FSearchCondition = std::move(Value);
  }
  // The stored check: procedural text for levels 1 to 4, SQL otherwise.
  // 187 when the condition holds a sub-query or CONTAINS.
  std::unique_ptr<TTdbCheckDef> CreateCheckDef(int16_t Level, TTdbServices& Services) const;

 private:
  TTdbCatalog* FCatalog;
  std::u16string FName;
  std::unique_ptr<TTdbSearchCondition> FSearchCondition;
};

// The engine's column of a column definition at a table level (0: the
// newest); 187 for a calculation with a sub-query or CONTAINS.
std::unique_ptr<TTdbColumnDef> SqlCreateColumnDef(const TTdbSqlColumnDefinition& Definition,
                                                  TTdbServices& Services, int16_t Level);

// Collects the parts of the new table: columns, keys and checks, each list in the order of adding.
// CreateColumnDef and CreateCheckDef turn single entries into engine definitions that the caller
// owns.
class TTdbSqlCreateTableCommand : public TTdbSqlCommand {
 public:
  using TTdbSqlCommand::TTdbSqlCommand;
  ~TTdbSqlCreateTableCommand() override;
  int16_t Level() const { return FLevel; }
  void SetLevel(int16_t Value) { FLevel = Value; }
  const std::u16string& Language() const { return FLanguage; }
  void SetLanguage(std::u16string Value) { FLanguage = std::move(Value); }
  // An encryption method, despite the name, and unrelated to Level(). ALTER TABLE has the same
  // value under the name EncryptionMethod().
  TTdbEncryptionMethod SecurityLevel() const { return FSecurityLevel; }
  void SetSecurityLevel(TTdbEncryptionMethod Value) { FSecurityLevel = Value; }
  const std::u16string& Key() const { return FKey; }
  void SetKey(std::u16string Value) { FKey = std::move(Value); }
  int32_t Capacity() const { return FCapacity; }
  void AddColumnDefinition(std::unique_ptr<TTdbSqlColumnDefinition> Definition) {
    FColumnDefinitions.push_back(std::move(Definition));
  }
  int32_t ColumnCount() const { return static_cast<int32_t>(FColumnDefinitions.size()); }
  TTdbSqlColumnDefinition* GetColumnDefinition(int32_t Index) const {
    return FColumnDefinitions.at(Index).get();
  }
  // Defined outside the header because the key type is incomplete here.
  void AddCandidateKey(std::unique_ptr<TTdbCandidateKeyDef> Key);
  void AddForeignKey(std::unique_ptr<TTdbForeignKeyDef> Key);
  void AddCheck(std::unique_ptr<TTdbSqlCheckConstraint> Check) {
    FCheckConstraints.push_back(std::move(Check));
  }
  int32_t CandidateKeyCount() const { return FCandidateKeys.Count(); }
  int32_t ForeignKeyCount() const { return FForeignKeys.Count(); }
  int32_t CheckCount() const { return static_cast<int32_t>(FCheckConstraints.size()); }
  TTdbNamedDefs& CandidateKeys() { return FCandidateKeys; }
  TTdbNamedDefs& ForeignKeys() { return FForeignKeys; }
  TTdbSqlCheckConstraint* GetCheck(int32_t Index) const {
    return FCheckConstraints.at(Index).get();
  }
  std::unique_ptr<TTdbColumnDef> CreateColumnDef(int32_t Index, TTdbServices& Services) const;
  std::unique_ptr<TTdbCheckDef> CreateCheckDef(int32_t Index, TTdbServices& Services) const;

  std::u16string GetSqlText() const override;

 private:
  // The level of a table whose statement names none. At 6 a check is stored as SQL text, because
  // the procedural form is used for levels 1 to 4.
  int16_t FLevel = 6;
  std::u16string FLanguage;
  TTdbEncryptionMethod FSecurityLevel = temDefault;
  std::u16string FKey;
  int32_t FCapacity = 1000000;
  std::vector<std::unique_ptr<TTdbSqlColumnDefinition>> FColumnDefinitions;
  TTdbNamedDefs FCandidateKeys;
  TTdbNamedDefs FForeignKeys;
  std::vector<std::unique_ptr<TTdbSqlCheckConstraint>> FCheckConstraints;
};

class TTdbSqlAlterTableCommand : public TTdbSqlCommand {
 public:
  using TTdbSqlCommand::TTdbSqlCommand;
  // Lies outside the header, where the types behind the owning lists are complete.
  ~TTdbSqlAlterTableCommand() override;
  // 0: the table keeps its level.
  int16_t Level() const { return FLevel; }
  void SetLevel(int16_t Value) { FLevel = Value; }
  TTdbEncryptionMethod EncryptionMethod() const { return FEncryptionMethod; }
  void SetEncryptionMethod(TTdbEncryptionMethod Value) {
    FEncryptionMethod = Value;
    // Needed because temNone is also the initial method. An ALTER without ENCRYPTION has temNone
    // and false and leaves the table as it is; one that asks for temNone has temNone and true and
    // changes it.
    FEncryptionGiven = true;
  }
  // ENCRYPTION was written; without it the table keeps its encryption.
  bool EncryptionGiven() const { return FEncryptionGiven; }
  const std::u16string& Key() const { return FKey; }
  void SetKey(std::u16string Value) { FKey = std::move(Value); }
  const std::u16string& Language() const { return FLanguage; }
  void SetLanguage(std::u16string Value) { FLanguage = std::move(Value); }
  int32_t Capacity() const { return FCapacity; }
  // Starts one column change and must be paired with one AddColumnDefinition, as both lists are
  // read with the same index. A null definition also takes a place and keeps the later entries
  // aligned.
  void AddColumnName(std::u16string ColumnName) { FColumnNames.push_back(std::move(ColumnName)); }
  void AddColumnDefinition(std::unique_ptr<TTdbSqlColumnDefinition> Definition) {
    FColumnDefinitions.push_back(std::move(Definition));
  }
  void AddConstraintNameToDelete(std::u16string Name) {
    FDeletedConstraintNames.push_back(std::move(Name));
  }
  void AddCandidateKey(std::unique_ptr<TTdbCandidateKeyDef> Key);
  void AddForeignKey(std::unique_ptr<TTdbForeignKeyDef> Key);
  void AddCheck(std::unique_ptr<TTdbSqlCheckConstraint> Check) {
    FCheckConstraints.push_back(std::move(Check));
  }
  // Counts the column names, not the definitions. With 3 names and 2 definitions it answers 3, and
  // GetColumnDefinition(2) throws std::out_of_range.
  int32_t ColumnDefinitionCount() const { return static_cast<int32_t>(FColumnNames.size()); }
  int32_t CheckConstraintCount() const { return static_cast<int32_t>(FCheckConstraints.size()); }
  int32_t DeletedConstraintCount() const {
    return static_cast<int32_t>(FDeletedConstraintNames.size());
  }
  TTdbNamedDefs& CandidateKeys() { return FCandidateKeys; }
  TTdbNamedDefs& ForeignKeys() { return FForeignKeys; }
  const std::u16string& GetOldColumnName(int32_t Index) const { return FColumnNames.at(Index); }
  std::u16string GetNewColumnName(int32_t Index) const;
  TTdbSqlType GetNewColumnType(int32_t Index) const;
  TTdbSqlColumnDefinition* GetColumnDefinition(int32_t Index) const {
    return FColumnDefinitions.at(Index).get();
  }
  const std::u16string& GetDeletedConstraintName(int32_t Index) const {
    return FDeletedConstraintNames.at(Index);
  }
  TTdbSqlCheckConstraint* GetCheck(int32_t Index) const {
    return FCheckConstraints.at(Index).get();
  }
  // TableLevel is the level the table has now; it counts when the
  // statement names none.
  std::unique_ptr<TTdbColumnDef> CreateColumnDef(int32_t Index, TTdbServices& Services,
                                                 int16_t TableLevel) const;
  std::unique_ptr<TTdbCheckDef> CreateCheckDef(int32_t Index, TTdbServices& Services,
                                               int16_t TableLevel) const;

  std::u16string GetSqlText() const override;

 private:
  // The level used for new definitions. With FLevel 0 and a table at level 4 it gives 4, and a
  // check becomes procedural text; with FLevel 6 on the same table it gives 6, and the check stays
  // SQL.
  int16_t EffectiveLevel(int16_t TableLevel) const { return FLevel != 0 ? FLevel : TableLevel; }

  int16_t FLevel = 0;
  TTdbEncryptionMethod FEncryptionMethod = temNone;
  bool FEncryptionGiven = false;
  std::u16string FKey;
  std::u16string FLanguage;
  int32_t FCapacity = 0;
  std::vector<std::u16string> FColumnNames;
  std::vector<std::unique_ptr<TTdbSqlColumnDefinition>> FColumnDefinitions;
  std::vector<std::u16string> FDeletedConstraintNames;
  TTdbNamedDefs FCandidateKeys;
  TTdbNamedDefs FForeignKeys;
  std::vector<std::unique_ptr<TTdbSqlCheckConstraint>> FCheckConstraints;
};

// Reuses the sort items of ORDER BY for the index columns, so each column has its own direction.
// Their order is the order of the index key.
class TTdbSqlCreateIndexCommand : public TTdbSqlCommand {
 public:
  using TTdbSqlCommand::TTdbSqlCommand;
  const std::u16string& IndexName() const { return FIndexName; }
  void SetIndexName(std::u16string Value) { FIndexName = std::move(Value); }
  bool Unique() const { return FUnique; }
  void SetUnique(bool Value) { FUnique = Value; }
  void AddSortSpecification(std::unique_ptr<TTdbSqlSortSpecification> Item) {
    FSortSpecifications.Add(std::move(Item));
  }
  const TTdbSqlSortSpecificationList& SortSpecifications() const { return FSortSpecifications; }
  // "{A},-{B}".
  std::u16string TdbIndexExpression() const;
  std::u16string GetSqlText() const override;

 private:
  std::u16string FIndexName;
  bool FUnique = false;
  TTdbSqlSortSpecificationList FSortSpecifications;
};

// Describes a full-text index over one or more fields. The two dictionary flags are independent of
// each other and of the dictionary name; both start as false.
class TTdbSqlCreateFulltextIndexCommand : public TTdbSqlCommand {
 public:
  using TTdbSqlCommand::TTdbSqlCommand;
  const std::u16string& IndexName() const { return FIndexName; }
  void SetIndexName(std::u16string Value) { FIndexName = std::move(Value); }
  const std::vector<std::u16string>& FieldNames() const { return FFieldNames; }
  void AddFieldName(std::u16string Value) { FFieldNames.push_back(std::move(Value)); }
  const std::u16string& DictionaryName() const { return FDictionaryName; }
  void SetDictionaryName(std::u16string Value) { FDictionaryName = std::move(Value); }
  bool CreateDictionary() const { return FCreateDictionary; }
  void SetCreateDictionary(bool Value) { FCreateDictionary = Value; }
  bool UpdateDictionary() const { return FUpdateDictionary; }
  void SetUpdateDictionary(bool Value) { FUpdateDictionary = Value; }
  const std::u16string& Separators() const { return FSeparators; }
  void SetSeparators(std::u16string Value) { FSeparators = std::move(Value); }
  std::u16string GetSqlText() const override;

 private:
  std::u16string FIndexName;
  std::vector<std::u16string> FFieldNames;
  std::u16string FDictionaryName;
  bool FCreateDictionary = false;
  bool FUpdateDictionary = false;
  std::u16string FSeparators;
};

// The inherited table name says whose indexes are meant, and IsFulltext() tells the full-text form
// from the ordinary one.
class TTdbSqlUpdateIndexCommand : public TTdbSqlCommand {
 public:
  using TTdbSqlCommand::TTdbSqlCommand;
  // "*" for every index.
  const std::u16string& IndexName() const { return FIndexName; }
  void SetIndexName(std::u16string Value) { FIndexName = std::move(Value); }
  bool IsFulltext() const { return FIsFulltext; }
  void SetIsFulltext(bool Value) { FIsFulltext = Value; }
  std::u16string GetSqlText() const override;

 private:
  std::u16string FIndexName;
  bool FIsFulltext = false;
};

class TTdbSqlDropCommand : public TTdbSqlCommand {
 public:
  using TTdbSqlCommand::TTdbSqlCommand;
  const std::u16string& IndexName() const { return FIndexName; }
  void SetIndexName(std::u16string Value) { FIndexName = std::move(Value); }
  // There is no separate flag for the kind of DROP: with index name "I" the statement drops that
  // index of the table, and with an empty name it drops the table. A caller must therefore never
  // pass on an index name that turned out empty.
  bool ForIndex() const { return !FIndexName.empty(); }
  std::u16string GetSqlText() const override;

 private:
  std::u16string FIndexName;
};

// Finds outer references: a sub-query comparison stops nothing but is not
// looked into further by this visitor's answer.
class TTdbCheckCorrelatedVisitor : public TTdbSyntaxNodeVisitor {
 public:
  // Meaningful after a traversal has run with this visitor. There is no reset, so take a new
  // visitor for each query to be examined.
  bool IsCorrelated() const { return FIsCorrelated; }
  bool PerformOperation(TTdbSyntaxNode& Node) override;

 private:
  bool FIsCorrelated = false;
};

}  // namespace tdb
