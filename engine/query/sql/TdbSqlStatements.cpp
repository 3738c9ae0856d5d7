// Query structure nodes: set operations, SELECT, FROM items and joins,
// sort specifications.
#include "engine/query/sql/TdbSqlStatements.h"

#include <algorithm>

#include "engine/core/TdbError.h"
#include "engine/core/TdbErrorCodes.h"
#include "engine/core/dwStrUtils.h"
#include "engine/core/dwStringList.h"
#include "engine/query/catalog/TdbCatalog.h"

namespace tdb {

namespace {

// An absent child stays absent in the copy, so the Clone methods below can pass their optional
// members through here without testing each one first.
template <typename T>
std::unique_ptr<T> CloneOf(const std::unique_ptr<T>& Item) {
  return Item ? Item->Clone() : nullptr;
}

// A join type without words of its own, tjtNone included, reads as plain JOIN.
std::u16string JoinWords(TTdbJoinType Type) {
  switch (Type) {
    case tjtCrossJoin:
      return u"CROSS JOIN";
    case tjtInnerJoin:
      return u"INNER JOIN";
    case tjtLeftOuterJoin:
      return u"LEFT OUTER JOIN";
    case tjtRightOuterJoin:
      return u"RIGHT OUTER JOIN";
    case tjtFullOuterJoin:
      return u"FULL OUTER JOIN";
    default:
      return u"JOIN";
  }
}

// EasyText writes this letter twice for each join, once before the left table name and once before
// the right one. X stands for a type outside the five named here.
char16_t JoinLetter(TTdbJoinType Type) {
  switch (Type) {
    case tjtCrossJoin:
      return u'C';
    case tjtInnerJoin:
      return u'I';
    case tjtLeftOuterJoin:
      return u'L';
    case tjtRightOuterJoin:
      return u'R';
    case tjtFullOuterJoin:
      return u'F';
    default:
      return u'X';
  }
}

}  // namespace

// An empty name yields a pair of quotes, which is not an empty string. SqlJoinLists would
// therefore keep it as an item, and callers that want an unnamed table left out must test the name
// before quoting it.
std::u16string SqlQuotedName(std::u16string_view Name) {
  std::u16string out = u"\"";
  out += Name;
  out += u'"';
  return out;
}

// Takes apart the comma lists that SqlJoinLists puts together. The string list is local, so its
// items are copied into the returned vector.
std::vector<std::u16string> SqlSplitList(std::u16string_view List) {
  TStringList items;
  items.SetCommaText(List);
  return {items.begin(), items.end()};
}

// Either side may be empty without leaving a stray comma: an empty list and "A" give "A", then "B"
// makes it "A","B", and an empty part changes nothing. Other code relies on this when it takes a
// comma in a list to mean more than one table. List comes by value, so a loop can move its
// accumulator in and take it back.
std::u16string SqlJoinLists(std::u16string List, std::u16string_view Part) {
  if (Part.empty()) return List;
  if (!List.empty()) List += u',';
  List += Part;
  return List;
}

// ---------------------------------------------------------------------------
// Simple primitive.

TTdbSqlTableSimplePrimitive::TTdbSqlTableSimplePrimitive() = default;
TTdbSqlTableSimplePrimitive::~TTdbSqlTableSimplePrimitive() = default;

// Takes ownership and frees the expression held before. The table name is left alone, and while
// one is set GetSqlText prints the name and not this expression.
void TTdbSqlTableSimplePrimitive::SetTableExpression(
    std::unique_ptr<TTdbSqlTableExpression> Value) {
  FTableExpression = std::move(Value);
}

// Turns the parenthesised query into a reference to TableName and hands the detached query to the
// caller. With an empty TableName the primitive is left with neither name nor query, so the caller
// should be about to discard it, as TTdbSqlTableExpression::Optimize does.
std::unique_ptr<TTdbSqlTableExpression> TTdbSqlTableSimplePrimitive::ReplaceTableExpression(
    std::u16string TableName) {
  FTableName = std::move(TableName);
  return std::move(FTableExpression);
}

// A parenthesised query has no name and answers an empty string, which SqlJoinLists skips. The
// alias and internal name lists have no such test and yield a quoted item in every case.
std::u16string TTdbSqlTableSimplePrimitive::GetTableList() const {
  return FTableName.empty() ? std::u16string() : SqlQuotedName(FTableName);
}

std::u16string TTdbSqlTableSimplePrimitive::GetAliasList() const {
  return SqlQuotedName(AliasName());
}

std::u16string TTdbSqlTableSimplePrimitive::GetInternalNameList() const {
  return SqlQuotedName(GetInternalName());
}

// Without an internal name of its own the table goes by its table name.
std::u16string TTdbSqlTableSimplePrimitive::GetInternalName() const {
  return FInternalName.empty() ? FTableName : FInternalName;
}

// The name decides the form: with one set, a table expression that is also present does not show.
// With neither, the parentheses stay empty.
std::u16string TTdbSqlTableSimplePrimitive::GetSqlText() const {
  if (!FTableName.empty()) return u"TABLE " + FTableName;
  return u"(" + (FTableExpression ? FTableExpression->SqlText() : std::u16string()) + u") ";
}

std::unique_ptr<TTdbSqlTablePrimitive> TTdbSqlTableSimplePrimitive::Clone() const {
  auto copy = std::make_unique<TTdbSqlTableSimplePrimitive>();
  copy->FTableName = FTableName;
  // A parenthesised query has no name to copy; without its expression the
  // copy would be empty.
  if (FTableName.empty() && FTableExpression) copy->FTableExpression = FTableExpression->Clone();
  return copy;
}

void TTdbSqlTableSimplePrimitive::Optimize() {
  if (FTableExpression) FTableExpression->Optimize();
}

// The node is visited before its child, so a visitor meets the outer query first. The expression
// is tested after the visit, so one the visitor detaches is no longer followed.
void TTdbSqlTableSimplePrimitive::TraverseDepthFirst(TTdbSyntaxNodeVisitor& Visitor) {
  Visitor.PerformOperation(*this);
  if (FTableExpression) FTableExpression->TraverseDepthFirst(Visitor);
}

// ---------------------------------------------------------------------------
// Select elements.

std::unique_ptr<TTdbSqlSelectElement> TTdbSqlSelectElement::Clone() const {
  // The scalar expression is copied in depth, and an asterisk element, which has none, stays one.
  auto copy = std::make_unique<TTdbSqlSelectElement>(FTableName);
  copy->FScalarExpression = CloneOf(FScalarExpression);
  return copy;
}

// The order of the tests sets the meaning: an expression wins, then a table name gives T.*, and an
// element with neither is the bare asterisk.
std::u16string TTdbSqlSelectElement::SqlText() const {
  if (FScalarExpression) return FScalarExpression->SqlText();
  if (!FTableName.empty()) return FTableName + u".*";
  return u"*";
}

// ---------------------------------------------------------------------------
// Table references.

TTdbSqlTableReference::TTdbSqlTableReference() : FIsJoinedTable(true) {}

// The alias starts out equal to the table name, which SqlText later reads as no alias given.
// Members are initialised in the order the class declares them, so FTableAlias has to be declared
// before FTableName; the other way round it would copy a string already moved from.
TTdbSqlTableReference::TTdbSqlTableReference(std::u16string TableName)
    : FIsJoinedTable(false), FTableAlias(TableName), FTableName(std::move(TableName)) {}

// The constructor used here makes a single table whose alias is its name. The assignments that
// follow have to overwrite both the flag and the alias, or a join would be copied as a plain table
// and a real alias would be lost.
std::unique_ptr<TTdbSqlTableReference> TTdbSqlTableReference::Clone() const {
  auto copy = std::make_unique<TTdbSqlTableReference>(FTableName);
  copy->FIsJoinedTable = FIsJoinedTable;
  copy->FTableAlias = FTableAlias;
  copy->FInternalName = FInternalName;
  copy->FJoinType = FJoinType;
  copy->FLeft = CloneOf(FLeft);
  copy->FRight = CloneOf(FRight);
  copy->FSearchCondition = CloneOf(FSearchCondition);
  return copy;
}

// A join matches when either side does, at any depth. A single table answers to its table name,
// its internal name and its alias alike.
bool TTdbSqlTableReference::ContainsTableName(std::u16string_view TableName) const {
  if (FIsJoinedTable)
    return (FLeft && FLeft->ContainsTableName(TableName)) ||
           (FRight && FRight->ContainsTableName(TableName));
  return TTdbCatalog::IsTableNameEqual(TableName, FTableName) ||
         TTdbCatalog::IsTableNameEqual(TableName, InternalName()) ||
         TTdbCatalog::IsTableNameEqual(TableName, FTableAlias);
}

// A single table is listed by its internal name, not by FTableName. A joined node whose type is
// tjtNone is not walked either and answers its own internal name.
std::u16string TTdbSqlTableReference::GetTableList() const {
  if (FIsJoinedTable && FJoinType != tjtNone)
    return SqlJoinLists(FLeft ? FLeft->GetTableList() : std::u16string(),
                        FRight ? FRight->GetTableList() : std::u16string());
  return SqlQuotedName(InternalName());
}

// Walks the tables left to right exactly as GetInternalNameList does, with one quoted item for
// each table, so that item k of both lists belongs to the same table.
// TTdbSqlSelectExpression::ReplaceAliases pairs the two lists by position and depends on this.
std::u16string TTdbSqlTableReference::TableAliasList() const {
  if (FIsJoinedTable)
    return SqlJoinLists(FLeft ? FLeft->TableAliasList() : std::u16string(),
                        FRight ? FRight->TableAliasList() : std::u16string());
  return SqlQuotedName(FTableAlias);
}

std::u16string TTdbSqlTableReference::GetInternalNameList() const {
  if (FIsJoinedTable)
    return SqlJoinLists(FLeft ? FLeft->GetInternalNameList() : std::u16string(),
                        FRight ? FRight->GetInternalNameList() : std::u16string());
  return SqlQuotedName(InternalName());
}

// Exchanging the sides of an outer join must also mirror its type, or the other table's unmatched
// rows would be kept: A LEFT OUTER JOIN B becomes B RIGHT OUTER JOIN A. Inner, cross and full
// joins read the same both ways and keep their type. The search condition is not touched, so its
// left operand may now belong to the right table.
void TTdbSqlTableReference::Swap() {
  std::swap(FLeft, FRight);
  if (FJoinType == tjtLeftOuterJoin)
    FJoinType = tjtRightOuterJoin;
  else if (FJoinType == tjtRightOuterJoin)
    FJoinType = tjtLeftOuterJoin;
}

// Rewrites the join conditions in this subtree. The alias and names of the tables themselves do
// not change, and for a single table without a condition this does nothing.
void TTdbSqlTableReference::ReplaceAlias(std::u16string_view Alias,
                                         std::u16string_view InternalName) {
  if (FLeft) FLeft->ReplaceAlias(Alias, InternalName);
  if (FRight) FRight->ReplaceAlias(Alias, InternalName);
  if (FSearchCondition) FSearchCondition->ReplaceAlias(Alias, InternalName);
}

// This phase only passes the call down through the joins. Join conditions are prepared in the
// second phase.
void TTdbSqlTableReference::PreparePhase1(
    TTplContext& Context, TTdbPrepareOptions Options,
    const TCheckForOuterReferenceEvent& OuterReferenceCallback) {
  if (!FIsJoinedTable) return;
  if (FLeft) FLeft->PreparePhase1(Context, Options, OuterReferenceCallback);
  if (FRight) FRight->PreparePhase1(Context, Options, OuterReferenceCallback);
}

void TTdbSqlTableReference::PreparePhase2(
    TTplContext& Context, TTdbPrepareOptions Options,
    const TCheckForOuterReferenceEvent& OuterReferenceCallback) {
  if (!FIsJoinedTable) return;
  if (FLeft) FLeft->PreparePhase2(Context, Options, OuterReferenceCallback);
  if (FRight) FRight->PreparePhase2(Context, Options, OuterReferenceCallback);
  // Both sides are prepared before the condition that joins them. No outer reference callback is
  // handed on here, unlike for WHERE and HAVING.
  if (FSearchCondition) FSearchCondition->Prepare(Context, Options, nullptr);
}

// The reference itself is not passed to the visitor; what the visitor sees of a FROM item is the
// nodes of its join conditions, inner joins before the one around them.
void TTdbSqlTableReference::TraverseDepthFirst(TTdbSyntaxNodeVisitor& Visitor) {
  if (FLeft) FLeft->TraverseDepthFirst(Visitor);
  if (FRight) FRight->TraverseDepthFirst(Visitor);
  if (FSearchCondition) FSearchCondition->TraverseDepthFirst(Visitor);
}

std::u16string TTdbSqlTableReference::SqlText() const {
  std::u16string out;
  if (FIsJoinedTable) {
    out = (FLeft ? FLeft->SqlText() : std::u16string()) + u" " + JoinWords(FJoinType) + u" " +
          (FRight ? FRight->SqlText() : std::u16string());
    if (FSearchCondition) out += u"\n\rON (" + FSearchCondition->SqlText() + u")";
    return out;
  }
  out = FTableName;
  // The constructor sets the alias to the table name, so equality means there is nothing to print:
  // Orders with alias O reads Orders O, without one just Orders.
  if (FTableAlias != FTableName) out += u" " + FTableAlias;
  return out;
}

// Writes a join as the engine's link text: first the text of the left side, then one link holding
// both table names with their join letter and, given a condition, the two compared expressions. A
// single table is just its internal name. The result exists for joins on an equality between two
// tables; a condition of another shape throws ESqlCommand.
std::u16string TTdbSqlTableReference::EasyText() {
  if (!FIsJoinedTable) return InternalName();
  const char16_t letter = JoinLetter(FJoinType);
  std::u16string out = FLeft ? FLeft->EasyText() : std::u16string();
  TTdbSqlTableReference* leftTable = FLeft.get();
  // The left side of a chained join has already been written out in full, so the new link starts
  // from its right-hand table: for (A join B) join C the left name here is B. The step goes down
  // one level only.
  if (leftTable && leftTable->IsJoinedTable()) leftTable = leftTable->SqlTableReferenceRight();
  const std::u16string leftName = leftTable ? leftTable->InternalName() : std::u16string();
  const std::u16string rightName = FRight ? FRight->InternalName() : std::u16string();
  std::u16string compare, leftText, rightText;
  if (FSearchCondition) {
    TTdbBooleanTerm* term = FSearchCondition->BooleanTerm();
    TTdbBooleanFactor* factor = term ? term->BooleanFactor() : nullptr;
    // The text is built from the first factor of the first term. A missing term, factor or operand
    // is reported as an expected equals sign before anything is dereferenced.
    if (!factor || !factor->ExpressionLeft() || !factor->ExpressionRight())
      throw ESqlCommand(kTdbeExpectedButFound, {FormatArg(u"="), FormatArg(u"")});
    if (factor->ComparisonOperator() != tcoEqual)
      throw ESqlCommand(
          kTdbeExpectedButFound,
          {FormatArg(u"="), FormatArg(ComparisonSqlText(factor->ComparisonOperator()))});
    // InvolvedTables gives a comma list, so one table means a list that is not empty and holds no
    // comma. A constant names no table and an expression over both A and B names two; either is
    // refused as a side of the join.
    auto singleTable = [](const TTdbExpression& Side) {
      const std::u16string tables = Side.InvolvedTables();
      return !tables.empty() && tables.find(u',') == std::u16string::npos;
    };
    if (!singleTable(*factor->ExpressionLeft()) || !singleTable(*factor->ExpressionRight()))
      throw ESqlCommand(kTdbeInvalidEquateJoin, std::initializer_list<FormatArg>{});
    leftText = factor->ExpressionLeft()->TplText();
    rightText = factor->ExpressionRight()->TplText();
    compare = ComparisonTplText(factor->ComparisonOperator());
    // The condition may name its tables in either order. With A on the left and ON B.y = A.x, the
    // first text does not contain A followed by a dot, so the two texts change places and each
    // stands behind its own table name. Equality being symmetric, the comparison needs no change.
    if (leftText.find(leftName + u".") == std::u16string::npos) std::swap(leftText, rightText);
    auto bracket = [](const TTdbExpression& Side, const std::u16string& Text) {
      return Side.Expression() || Side.Term()->Term() ? u"[(" + Text + u")]" : u"[" + Text + u"]";
    };
    leftText = bracket(*factor->ExpressionLeft(), leftText);
    rightText = bracket(*factor->ExpressionRight(), rightText);
  }
  // Without a condition the texts and the comparison are empty, so A CROSS JOIN B gives A,CACB.
  // Joining C to that in the same way appends ,CBCC, with B as the left name.
  out += u",";
  out += letter;
  out += leftName + leftText + compare;
  out += letter;
  out += rightName + rightText;
  return out;
}

// Gathers the single tables of the subtree from left to right and leaves the join nodes out. The
// pointers are borrowed and hold only as long as the tree is not changed.
void TTdbSqlTableReference::CollectTables(std::vector<TTdbSqlTableReference*>& Tables) {
  if (!FIsJoinedTable) {
    Tables.push_back(this);
    return;
  }
  if (FLeft) FLeft->CollectTables(Tables);
  if (FRight) FRight->CollectTables(Tables);
}

// Each round moves the accumulated list through SqlJoinLists and back, so it is not copied for
// every item.
std::u16string TTdbSqlTableReferenceList::TableList() const {
  std::u16string out;
  for (const auto& item : FTableReferences)
    out = SqlJoinLists(std::move(out), item->GetTableList());
  return out;
}

std::u16string TTdbSqlTableReferenceList::AliasList() const {
  std::u16string out;
  for (const auto& item : FTableReferences)
    out = SqlJoinLists(std::move(out), item->TableAliasList());
  return out;
}

std::u16string TTdbSqlTableReferenceList::GetInternalNameList() const {
  std::u16string out;
  for (const auto& item : FTableReferences)
    out = SqlJoinLists(std::move(out), item->GetInternalNameList());
  return out;
}

// Numbers count the single tables from 0 across the whole FROM clause, not its items: in FROM A
// JOIN B, C the tables A, B and C have 0, 1 and 2, though the list has two items. A number outside
// the range, negative ones included, gives nullptr.
TTdbSqlTableReference* TTdbSqlTableReferenceList::FindTableReferenceBySequenceNo(
    int32_t SequenceNo) const {
  std::vector<TTdbSqlTableReference*> tables;
  for (const auto& item : FTableReferences)
    item->CollectTables(tables);
  return SequenceNo >= 0 && SequenceNo < static_cast<int32_t>(tables.size()) ? tables[SequenceNo]
                                                                             : nullptr;
}

// ---------------------------------------------------------------------------
// Sort specifications.

std::u16string TTdbSqlSortSpecification::SqlText() const {
  // Only a descending order is marked; ascending is what SQL assumes without a word.
  return u"[" + FColumnNameOrIdx + u"]" + (FAsc ? u"" : u" DESC");
}

std::u16string TTdbSqlSortSpecification::EasyText() const {
  // A descending column Total gives -${Total}. The explicit string is needed because both operands
  // would otherwise be character pointers, which cannot be added.
  return (FAsc ? u"" : u"-") + std::u16string(u"${") + FColumnNameOrIdx + u"}";
}

// Replaces the alias only where it is the whole qualifier. With alias O and internal name Orders,
// O.Total becomes Orders.Total, while Other.Total stays because its second character is no dot,
// and so does a column given by number such as 3. The length test has to come first, since it
// keeps the index of the dot inside the string.
void TTdbSqlSortSpecification::ReplaceAlias(std::u16string_view Alias,
                                            std::u16string_view InternalName) {
  if (Alias.empty() || FColumnNameOrIdx.size() <= Alias.size() ||
      FColumnNameOrIdx[Alias.size()] != u'.' ||
      dwCompareText(std::u16string_view(FColumnNameOrIdx).substr(0, Alias.size()), Alias) != 0)
    return;
  FColumnNameOrIdx = std::u16string(InternalName) + FColumnNameOrIdx.substr(Alias.size());
}

// Index is not checked and must name an existing item.
void TTdbSqlSortSpecificationList::DeleteAt(int32_t Index) {
  FSortSpecifications.erase(FSortSpecifications.begin() + Index);
}

// Unlike DeleteAt this checks the index: at() throws std::out_of_range for a bad one, before the
// list is changed. The move leaves a null entry behind, which the erase removes at once, so the
// list holds no empty items.
std::unique_ptr<TTdbSqlSortSpecification> TTdbSqlSortSpecificationList::RemoveAt(int32_t Index) {
  auto item = std::move(FSortSpecifications.at(Index));
  FSortSpecifications.erase(FSortSpecifications.begin() + Index);
  return item;
}

std::u16string TTdbSqlSortSpecificationList::GetSqlText() const {
  std::u16string out;
  for (const auto& item : FSortSpecifications) {
    if (!out.empty()) out += u", ";
    out += item->SqlText();
  }
  return out;
}

// The same list as GetSqlText in the engine's own notation. Testing the output for emptiness is
// enough to place the commas, as no item has an empty text.
std::u16string TTdbSqlSortSpecificationList::GetTdbText() const {
  std::u16string out;
  for (const auto& item : FSortSpecifications) {
    if (!out.empty()) out += u", ";
    out += item->EasyText();
  }
  return out;
}

std::unique_ptr<TTdbSqlSortSpecificationList> TTdbSqlSortSpecificationList::Clone() const {
  auto copy = std::make_unique<TTdbSqlSortSpecificationList>();
  for (const auto& item : FSortSpecifications)
    copy->Add(item->Clone());
  return copy;
}

// ---------------------------------------------------------------------------
// SELECT.

TTdbSqlSelectExpression::TTdbSqlSelectExpression(TTdbCatalog* Catalog) : FCatalog(Catalog) {}
TTdbSqlSelectExpression::~TTdbSqlSelectExpression() = default;

// FLabelList runs parallel to FSelectElements, one entry for each element and empty when there is
// no label. Whatever adds or removes an element has to do the same to the label, because
// GetSqlText indexes both with one counter.
void TTdbSqlSelectExpression::AddSelectElement(std::unique_ptr<TTdbSqlSelectElement> Element) {
  FSelectElements.push_back(std::move(Element));
  FLabelList.emplace_back();
}

// The element is found by its address, not by its content, so it must have been added before. For
// an element that is not in the list the label is dropped without an error.
void TTdbSqlSelectExpression::AddLabelForSelectElement(std::u16string Label,
                                                       const TTdbSqlSelectElement* Element) {
  for (size_t i = 0; i < FSelectElements.size(); ++i)
    if (FSelectElements[i].get() == Element) FLabelList[i] = std::move(Label);
}

// An index out of range throws before either list changes. Ownership passes to the caller, and the
// label goes with the element's place.
std::unique_ptr<TTdbSqlSelectElement> TTdbSqlSelectExpression::RemoveSelectElement(int32_t Index) {
  auto element = std::move(FSelectElements.at(Index));
  FSelectElements.erase(FSelectElements.begin() + Index);
  FLabelList.erase(FLabelList.begin() + Index);
  return element;
}

// A true answer from the condition makes the whole WHERE go away, so that no condition object
// remains in the SELECT; otherwise it stays with the factor's removal left to it.
void TTdbSqlSelectExpression::DeleteFactor(TTdbBooleanFactor* Factor) {
  if (FSearchCondition && FSearchCondition->DeleteFactor(Factor)) FSearchCondition.reset();
}

void TTdbSqlSelectExpression::SetGroupByRaster(std::unique_ptr<TTdbExpression> Begin,
                                               std::unique_ptr<TTdbExpression> End,
                                               std::unique_ptr<TTdbExpression> Step) {
  FGroupByRasterBegin = std::move(Begin);
  FGroupByRasterEnd = std::move(End);
  FGroupByRasterStep = std::move(Step);
}

// A GROUP BY settles it alone. Otherwise one aggregated select element is enough; asterisks have
// no scalar expression and must be passed over before it is asked.
bool TTdbSqlSelectExpression::IsAggregated() const {
  if (!FGroupByExpressions.empty()) return true;
  return std::any_of(FSelectElements.begin(), FSelectElements.end(), [](const auto& Element) {
    return Element->IsScalarExpression() && Element->ScalarExpression()->IsAggregated();
  });
}

bool TTdbSqlSelectExpression::ContainsTable(std::u16string_view TableName) const {
  for (int32_t i = 0; i < FTableReferences.Count(); ++i)
    if (FTableReferences.GetItem(i)->ContainsTableName(TableName)) return true;
  return false;
}

void TTdbSqlSelectExpression::GetTdbColumnType(std::u16string_view ColumnName,
                                               int16_t& ColumnType) const {
  SqlColumnTypeOverTables(FCatalog, GetTableList(), ColumnName, ColumnType);
}

// Makes the SELECT read from one table in place of its whole FROM clause and drops the WHERE with
// it. Select elements, grouping and HAVING stay and must fit the new table. The new reference has
// TableName as its alias too, and pointers to the old references, such as those from
// FindTableReferenceBySequenceNo, are dangling afterwards.
void TTdbSqlSelectExpression::ReplaceUngroupedTable(std::u16string TableName) {
  FTableReferences.Clear();
  FSearchCondition.reset();
  FTableReferences.Add(std::make_unique<TTdbSqlTableReference>(std::move(TableName)));
}

void TTdbSqlSelectExpression::ReplaceAlias(std::u16string_view Alias,
                                           std::u16string_view InternalName) {
  // This test is exact, so names differing only in letter case still go through the replacement.
  if (Alias == InternalName) return;
  for (int32_t i = 0; i < FTableReferences.Count(); ++i)
    FTableReferences.GetItem(i)->ReplaceAlias(Alias, InternalName);
  for (auto& element : FSelectElements) {
    if (element->IsScalarExpression()) {
      element->ScalarExpression()->ReplaceAlias(Alias, InternalName);
    } else if (element->IsQualifiedAsterisk() && dwCompareText(element->TableName(), Alias) == 0) {
      // An element such as O.* keeps its qualifier in the table name and not in an expression, so
      // it is rewritten here; a bare asterisk has none to rewrite.
      element->SetTableName(std::u16string(InternalName));
    }
  }
  if (FSearchCondition) FSearchCondition->ReplaceAlias(Alias, InternalName);
  for (auto& expression : FGroupByExpressions)
    expression->ReplaceAlias(Alias, InternalName);
  // The raster counts as present when its begin is set; end and step are looked at only then, and
  // each of them may be missing.
  if (FGroupByRasterBegin) {
    FGroupByRasterBegin->ReplaceAlias(Alias, InternalName);
    if (FGroupByRasterEnd) FGroupByRasterEnd->ReplaceAlias(Alias, InternalName);
    if (FGroupByRasterStep) FGroupByRasterStep->ReplaceAlias(Alias, InternalName);
  }
  if (FHavingCondition) FHavingCondition->ReplaceAlias(Alias, InternalName);
}

void TTdbSqlSelectExpression::ReplaceAliases() {
  for (int32_t i = 0; i < FTableReferences.Count(); ++i) {
    const TTdbSqlTableReference* item = FTableReferences.GetItem(i);
    const auto internals = SqlSplitList(item->GetInternalNameList());
    const auto aliases = SqlSplitList(item->TableAliasList());
    for (size_t k = 0; k < internals.size() && k < aliases.size(); ++k)
      ReplaceAlias(aliases[k], internals[k]);
  }
}

std::u16string TTdbSqlSelectExpression::GetSqlText() const {
  std::u16string out = u"SELECT ";
  if (FDistinct) out += u"DISTINCT ";
  for (size_t i = 0; i < FSelectElements.size(); ++i) {
    if (i > 0) out += u", ";
    out += FSelectElements[i]->SqlText();
    // The label follows its expression after a blank, without AS.
    if (!FLabelList[i].empty()) out += u" " + FLabelList[i];
  }
  out += u" FROM ";
  for (int32_t i = 0; i < FTableReferences.Count(); ++i) {
    if (i > 0) out += u", ";
    out += FTableReferences.GetItem(i)->SqlText();
  }
  if (FSearchCondition) out += u" WHERE " + FSearchCondition->SqlText();
  if (!FGroupByExpressions.empty()) {
    out += u" GROUP BY ";
    for (size_t i = 0; i < FGroupByExpressions.size(); ++i) {
      if (i > 0) out += u", ";
      out += FGroupByExpressions[i]->SqlText();
    }
  }
  if (FHavingCondition) out += u" HAVING " + FHavingCondition->SqlText();
  return out;
}

std::unique_ptr<TTdbSqlTablePrimitive> TTdbSqlSelectExpression::Clone() const {
  // The catalog pointer is shared with the copy. The elements are appended directly, not by
  // AddSelectElement, which would add an empty label for each; the label list is then copied as a
  // whole and so keeps matching them.
  auto copy = std::make_unique<TTdbSqlSelectExpression>(FCatalog);
  for (const auto& element : FSelectElements)
    copy->FSelectElements.push_back(element->Clone());
  copy->FLabelList = FLabelList;
  for (int32_t i = 0; i < FTableReferences.Count(); ++i)
    copy->FTableReferences.Add(FTableReferences.GetItem(i)->Clone());
  copy->FSearchCondition = CloneOf(FSearchCondition);
  for (const auto& expression : FGroupByExpressions)
    copy->FGroupByExpressions.push_back(expression->Clone());
  copy->FGroupByRasterBegin = CloneOf(FGroupByRasterBegin);
  copy->FGroupByRasterEnd = CloneOf(FGroupByRasterEnd);
  copy->FGroupByRasterStep = CloneOf(FGroupByRasterStep);
  copy->FHavingCondition = CloneOf(FHavingCondition);
  copy->FDistinct = FDistinct;
  copy->FVirtualRelations = FVirtualRelations;
  // A copy without its TOP would return more rows than the original.
  copy->FTopCount = FTopCount;
  return copy;
}

void TTdbSqlSelectExpression::Optimize() {
  if (FSearchCondition) FSearchCondition->Optimize();
  if (FHavingCondition) FHavingCondition->Optimize();
}

void TTdbSqlSelectExpression::TraverseDepthFirst(TTdbSyntaxNodeVisitor& Visitor) {
  Visitor.PerformOperation(*this);
  for (auto& element : FSelectElements)
    if (element->IsScalarExpression()) element->ScalarExpression()->TraverseDepthFirst(Visitor);
  for (int32_t i = 0; i < FTableReferences.Count(); ++i)
    FTableReferences.GetItem(i)->TraverseDepthFirst(Visitor);
  if (FSearchCondition) FSearchCondition->TraverseDepthFirst(Visitor);
  if (FHavingCondition) FHavingCondition->TraverseDepthFirst(Visitor);
}

// Select elements come first and have to know their data type once prepared; one that does not
// ends the preparation with an exception. Asterisks carry no expression and are skipped.
void TTdbSqlSelectExpression::PreparePhase1(
    TTplContext& Context, TTdbPrepareOptions Options,
    const TCheckForOuterReferenceEvent& OuterReferenceCallback) {
  for (auto& element : FSelectElements) {
    if (!element->IsScalarExpression()) continue;
    TTdbExpression& expression = *element->ScalarExpression();
    expression.Prepare(Context, Options, nullptr);
    if (!expression.DataType()) throw ESqlCommand(kTdbeUnknownColumnType, expression.SqlText());
  }
  for (int32_t i = 0; i < FTableReferences.Count(); ++i)
    FTableReferences.GetItem(i)->PreparePhase1(Context, Options, OuterReferenceCallback);
}

// The joins come before the conditions that filter their rows. WHERE and HAVING get the callback,
// so a column unknown here can still be resolved in an enclosing query.
void TTdbSqlSelectExpression::PreparePhase2(
    TTplContext& Context, TTdbPrepareOptions Options,
    const TCheckForOuterReferenceEvent& OuterReferenceCallback) {
  for (int32_t i = 0; i < FTableReferences.Count(); ++i)
    FTableReferences.GetItem(i)->PreparePhase2(Context, Options, OuterReferenceCallback);
  if (FSearchCondition) FSearchCondition->Prepare(Context, Options, OuterReferenceCallback);
  if (FHavingCondition) FHavingCondition->Prepare(Context, Options, OuterReferenceCallback);
}

// ---------------------------------------------------------------------------
// INTERSECT chain.

TTdbSqlTableTerm::TTdbSqlTableTerm(std::unique_ptr<TTdbSqlTablePrimitive> Primitive)
    : FTablePrimitive(std::move(Primitive)) {}
TTdbSqlTableTerm::~TTdbSqlTableTerm() = default;

std::unique_ptr<TTdbSqlTableTerm> TTdbSqlTableTerm::Clone() const {
  auto copy = std::make_unique<TTdbSqlTableTerm>(CloneOf(FTablePrimitive));
  copy->FTableTerm = CloneOf(FTableTerm);
  copy->CopySetOptions(*this);
  return copy;
}

// The primitive held before goes back to the caller, who then owns it. Passing null detaches it,
// but the other methods use the primitive without a test, so a new one must be in place before any
// of them is called.
std::unique_ptr<TTdbSqlTablePrimitive> TTdbSqlTableTerm::ReplaceTablePrimitive(
    std::unique_ptr<TTdbSqlTablePrimitive> Value) {
  std::swap(FTablePrimitive, Value);
  return Value;
}

// Here null is a regular value: it ends the INTERSECT chain at this term and returns the rest of
// it.
std::unique_ptr<TTdbSqlTableTerm> TTdbSqlTableTerm::ReplaceTableTerm(
    std::unique_ptr<TTdbSqlTableTerm> Value) {
  std::swap(FTableTerm, Value);
  return Value;
}

// The term's own tables come first, then those of the rest of the chain, so the list follows the
// order of the SQL text.
std::u16string TTdbSqlTableTerm::GetTableList() const {
  return SqlJoinLists(FTablePrimitive->GetTableList(),
                      FTableTerm ? FTableTerm->GetTableList() : std::u16string());
}

std::u16string TTdbSqlTableTerm::GetAliasList() const {
  return SqlJoinLists(FTablePrimitive->GetAliasList(),
                      FTableTerm ? FTableTerm->GetAliasList() : std::u16string());
}

std::u16string TTdbSqlTableTerm::GetInternalNameList() const {
  return SqlJoinLists(FTablePrimitive->GetInternalNameList(),
                      FTableTerm ? FTableTerm->GetInternalNameList() : std::u16string());
}

// Holds only for a chain of one, whose single primitive must be trivial itself.
bool TTdbSqlTableTerm::IsTrivial() const {
  return !FTableTerm && FTablePrimitive->IsTrivial();
}

std::u16string TTdbSqlTableTerm::GetSqlText() const {
  std::u16string out = FTablePrimitive->GetSqlText();
  if (FTableTerm) out += u" INTERSECT " + FTableTerm->GetSqlText();
  return out;
}

// Replaces SELECT * FROM T by the table T itself. This is allowed only for a bare asterisk over
// one unjoined table, since DISTINCT, TOP, WHERE, GROUP BY or HAVING would give other rows than
// the table has. The rest of the chain is optimised in the same way.
void TTdbSqlTableTerm::Optimize() {
  if (auto* select = dynamic_cast<TTdbSqlSelectExpression*>(FTablePrimitive.get())) {
    const std::u16string tables = select->GetTableList();
    if (select->SelectElementCount() == 1 && select->GetSelectElement(0)->IsUnqualifiedAsterisk() &&
        !select->IsDistinct() && select->TopCount() == 0 &&
        select->TableReferenceList().Count() == 1 && tables.find(u',') == std::u16string::npos &&
        !select->SearchCondition() && select->GroupByExpressionCount() == 0 &&
        !select->HavingCondition() && !select->TableReferenceList().GetItem(0)->IsJoinedTable()) {
      auto simple = std::make_unique<TTdbSqlTableSimplePrimitive>();
      std::u16string name = tables;
      // GetTableList quotes the name while the simple primitive keeps it bare, so "Orders" has to
      // become Orders.
      name.erase(std::remove(name.begin(), name.end(), u'"'), name.end());
      simple->SetTableName(std::move(name));
      simple->SetAliasName(select->TableReferenceList().GetItem(0)->TableAlias());
      // This frees the SELECT that select points to, so its tables and alias must have been read
      // before.
      FTablePrimitive = std::move(simple);
    }
  }
  FTablePrimitive->Optimize();
  if (FTableTerm) FTableTerm->Optimize();
}

// Outer node first, then the primitive, then the rest of the chain, so visitors meet the queries
// in the order they are written.
void TTdbSqlTableTerm::TraverseDepthFirst(TTdbSyntaxNodeVisitor& Visitor) {
  Visitor.PerformOperation(*this);
  FTablePrimitive->TraverseDepthFirst(Visitor);
  if (FTableTerm) FTableTerm->TraverseDepthFirst(Visitor);
}

// Each term prepares its primitive before it passes the call on, so an exception in an early query
// leaves the later ones unprepared.
void TTdbSqlTableTerm::PreparePhase1(TTplContext& Context, TTdbPrepareOptions Options,
                                     const TCheckForOuterReferenceEvent& OuterReferenceCallback) {
  FTablePrimitive->PreparePhase1(Context, Options, OuterReferenceCallback);
  if (FTableTerm) FTableTerm->PreparePhase1(Context, Options, OuterReferenceCallback);
}

void TTdbSqlTableTerm::PreparePhase2(TTplContext& Context, TTdbPrepareOptions Options,
                                     const TCheckForOuterReferenceEvent& OuterReferenceCallback) {
  FTablePrimitive->PreparePhase2(Context, Options, OuterReferenceCallback);
  if (FTableTerm) FTableTerm->PreparePhase2(Context, Options, OuterReferenceCallback);
}

void TTdbSqlTableTerm::ReplaceAliases() {
  FTablePrimitive->ReplaceAliases();
  if (FTableTerm) FTableTerm->ReplaceAliases();
}

// ---------------------------------------------------------------------------
// UNION / EXCEPT chain.

TTdbSqlTableExpression::TTdbSqlTableExpression(std::unique_ptr<TTdbSqlTableTerm> TableTerm)
    : FTableTerm(std::move(TableTerm)) {}
TTdbSqlTableExpression::~TTdbSqlTableExpression() = default;

// FIsUnion has to be copied along with the rest of the chain, since it alone tells UNION from
// EXCEPT.
std::unique_ptr<TTdbSqlTableExpression> TTdbSqlTableExpression::Clone() const {
  auto copy = std::make_unique<TTdbSqlTableExpression>(CloneOf(FTableTerm));
  copy->FTableExpression = CloneOf(FTableExpression);
  copy->FIsUnion = FIsUnion;
  copy->CopySetOptions(*this);
  return copy;
}

std::unique_ptr<TTdbSqlTableExpression> TTdbSqlTableExpression::ReplaceTableExpression(
    std::unique_ptr<TTdbSqlTableExpression> Value) {
  std::swap(FTableExpression, Value);
  return Value;
}

// Returns the old term to its new owner. Nearly every method uses the term without a test, so a
// null passed to detach it must be followed by a real term.
std::unique_ptr<TTdbSqlTableTerm> TTdbSqlTableExpression::ReplaceTableTerm(
    std::unique_ptr<TTdbSqlTableTerm> Value) {
  std::swap(FTableTerm, Value);
  return Value;
}

std::u16string TTdbSqlTableExpression::TableList() const {
  return SqlJoinLists(FTableTerm->GetTableList(),
                      FTableExpression ? FTableExpression->TableList() : std::u16string());
}

std::u16string TTdbSqlTableExpression::AliasList() const {
  return SqlJoinLists(FTableTerm->GetAliasList(),
                      FTableExpression ? FTableExpression->AliasList() : std::u16string());
}

std::u16string TTdbSqlTableExpression::InternalNameList() const {
  return SqlJoinLists(FTableTerm->GetInternalNameList(),
                      FTableExpression ? FTableExpression->InternalNameList() : std::u16string());
}

// One term and no UNION or EXCEPT after it; the term and its primitive then apply their own tests.
bool TTdbSqlTableExpression::IsTrivial() const {
  return !FTableExpression && FTableTerm->IsTrivial();
}

bool TTdbSqlTableExpression::IsSelect() const {
  return Select() != nullptr;
}

// The SELECT when it is the whole expression; nullptr as soon as a UNION, EXCEPT or INTERSECT
// follows, because one SELECT would then not stand for the full result. The pointer is borrowed
// from the tree.
TTdbSqlSelectExpression* TTdbSqlTableExpression::Select() const {
  if (FTableExpression || FTableTerm->TableTerm()) return nullptr;
  TTdbSqlTablePrimitive* primitive = FTableTerm->TablePrimitive();
  return primitive != nullptr ? primitive->AsSelect() : nullptr;
}

std::u16string TTdbSqlTableExpression::SqlText() const {
  std::u16string out = FTableTerm->GetSqlText();
  // FIsUnion describes the operator between this term and the expression after it, and has no
  // meaning when nothing follows.
  if (FTableExpression) out += (FIsUnion ? u" UNION " : u" EXCEPT ") + FTableExpression->SqlText();
  return out;
}

void TTdbSqlTableExpression::Optimize() {
  // Nested parentheses unwrap one level each round.
  while (true) {
    // Parentheses can go only when they enclose the whole expression. In (A UNION B) INTERSECT C
    // or (A UNION B) EXCEPT C this level already has a continuation, which the inner chain would
    // overwrite, so the loop stops. For ((SELECT * FROM T)) two rounds each remove a pair, and the
    // third finds the SELECT and ends.
    auto* simple = dynamic_cast<TTdbSqlTableSimplePrimitive*>(FTableTerm->TablePrimitive());
    if (!simple || !simple->TableName().empty() || !simple->TableExpression() ||
        FTableTerm->TableTerm() || FTableExpression)
      break;
    // The inner query is detached before its parts are taken over. The old term owns simple, and
    // wrapper keeps that term alive until the end of the round, so simple has to be fetched anew
    // in the next one.
    std::unique_ptr<TTdbSqlTableExpression> inner = simple->ReplaceTableExpression(u"");
    std::unique_ptr<TTdbSqlTableTerm> wrapper = std::move(FTableTerm);
    FTableTerm = std::move(inner->FTableTerm);
    FTableExpression = std::move(inner->FTableExpression);
    FIsUnion = inner->FIsUnion;
    // inner is freed at the end of the round, so options set inside the parentheses must move to
    // this level now.
    TakeSetOptions(*inner);
  }
  // Runs after the unwrapping because the term may turn a SELECT it now holds directly into a
  // plain table, as it would for the T above.
  FTableTerm->Optimize();
  if (FTableExpression) FTableExpression->Optimize();
}

void TTdbSqlTableExpression::TraverseDepthFirst(TTdbSyntaxNodeVisitor& Visitor) {
  Visitor.PerformOperation(*this);
  FTableTerm->TraverseDepthFirst(Visitor);
  if (FTableExpression) FTableExpression->TraverseDepthFirst(Visitor);
}

// Term first, then the expression after it, so the queries of a UNION or EXCEPT chain are prepared
// in written order. The second phase keeps the same order.
void TTdbSqlTableExpression::PreparePhase1(
    TTplContext& Context, TTdbPrepareOptions Options,
    const TCheckForOuterReferenceEvent& OuterReferenceCallback) {
  FTableTerm->PreparePhase1(Context, Options, OuterReferenceCallback);
  if (FTableExpression) FTableExpression->PreparePhase1(Context, Options, OuterReferenceCallback);
}

void TTdbSqlTableExpression::PreparePhase2(
    TTplContext& Context, TTdbPrepareOptions Options,
    const TCheckForOuterReferenceEvent& OuterReferenceCallback) {
  FTableTerm->PreparePhase2(Context, Options, OuterReferenceCallback);
  if (FTableExpression) FTableExpression->PreparePhase2(Context, Options, OuterReferenceCallback);
}

// Each SELECT of the chain replaces its own aliases, so the same alias may stand for different
// tables on the two sides of a UNION.
void TTdbSqlTableExpression::ReplaceAliases() {
  FTableTerm->ReplaceAliases();
  if (FTableExpression) FTableExpression->ReplaceAliases();
}

}  // namespace tdb
