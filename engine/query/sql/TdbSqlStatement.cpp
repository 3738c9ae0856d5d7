/*
 * Turns SQL text or a ready tree into commands, prepares them and runs them under table locks. A
 * statement owns a list of commands, and a command may own a further list for its sub-queries, so
 * each phase passes down through nested lists. Preparation first splits sub-queries off, then sets
 * up tables and binds parameters, then readies execution; a run needs all three to have succeeded.
 * Parameters belong to the statement, and their values are handed down at the start of each run.
 * Failures travel as negative codes, with the detail kept as the last error of the catalog's
 * services.
 */
#include "engine/query/sql/TdbSqlStatement.h"

#include <exception>
#include <string>

#include "engine/core/TdbError.h"
#include "engine/core/TdbErrorCodes.h"
#include "engine/core/TdbResultCodes.h"
#include "engine/core/TdbServices.h"
#include "engine/query/catalog/TdbAccessor.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "engine/query/sql/TdbSqlCommand.h"
#include "engine/query/sql/TdbSqlDdl.h"
#include "engine/query/sql/TdbSqlDml.h"
#include "engine/query/sql/TdbSqlParser.h"
#include "engine/query/sql/TdbSqlSelect.h"
#include "engine/query/sql/TdbSqlStatements.h"
#include "engine/query/tpl/TplBase.h"
#include "engine/query/tpl/TplDatabase.h"
#include "engine/tables/TdbAliasRelation.h"
#include "engine/tables/TdbRelation.h"
#include "engine/tables/TdbWriteScope.h"

namespace tdb {

namespace {

// Widens byte by byte without decoding. The cast through unsigned char keeps bytes above 127
// positive: 0xE9 becomes 0x00E9, where a signed char would be extended to 0xFFE9.
std::u16string WhatOf(const std::exception& E) {
  std::u16string out;
  for (const char* p = E.what(); *p != 0; ++p)
    out += static_cast<char16_t>(static_cast<unsigned char>(*p));
  return out;
}

// The command kind for a tree; nullptr for a class no command executes.
template <typename TTree>
std::unique_ptr<TTdbCommand> MakeCommand(TTdbCatalog& Catalog, TTree&& Tree, TTdbSqlCommand& Node) {
  // Tree is either an owning pointer or a plain reference to Node, and forwarding it selects the
  // owning or the borrowing constructor. Node is the same tree, used only for the class tests, so
  // an owning pointer is moved from only in the branch that matches.
  if (dynamic_cast<TTdbSqlQuery*>(&Node) != nullptr)
    return std::make_unique<TTdbQuery>(Catalog, std::forward<TTree>(Tree));
  if (dynamic_cast<TTdbSqlInsertCommand*>(&Node) != nullptr ||
      dynamic_cast<TTdbSqlUpdateCommand*>(&Node) != nullptr ||
      dynamic_cast<TTdbSqlDeleteCommand*>(&Node) != nullptr)
    return std::make_unique<TTdbWriteCommand>(Catalog, std::forward<TTree>(Tree));
  if (dynamic_cast<TTdbSqlCreateTableCommand*>(&Node) != nullptr ||
      dynamic_cast<TTdbSqlCreateIndexCommand*>(&Node) != nullptr ||
      dynamic_cast<TTdbSqlCreateFulltextIndexCommand*>(&Node) != nullptr ||
      dynamic_cast<TTdbSqlAlterTableCommand*>(&Node) != nullptr ||
      dynamic_cast<TTdbSqlDropCommand*>(&Node) != nullptr ||
      dynamic_cast<TTdbSqlUpdateIndexCommand*>(&Node) != nullptr)
    return std::make_unique<TTdbDdlCommand>(Catalog, std::forward<TTree>(Tree));
  return nullptr;
}

// A query without a parent command has no outer row to read and is answered at once. TTdbQuery
// gives its own answer for the tree, asked once per preparation; the node is asked directly only
// if the command is of another class.
bool IsCorrelatedQuery(TTdbCommand& Command) {
  auto* query = dynamic_cast<TTdbSqlQuery*>(&Command.SqlCommand());
  if (query == nullptr || query->ParentCommand() == nullptr) return false;
  auto* select = dynamic_cast<TTdbQuery*>(&Command);
  return select != nullptr ? select->ReadsOuterRow() : query->IsCorrelated();
}

}  // namespace

// ---------------------------------------------------------------------------
// Touched relations.

TTdbTouchedRelations::TTdbTouchedRelations() {
  // The lists end at the first negative entry, so -1 in the first place makes them empty. A walk
  // such as the one in TTdbStatement::Execute relies on this mark and not on the count.
  Read.fill(0);
  Write.fill(0);
  Managed.fill(0);
  Read[0] = Write[0] = Managed[0] = -1;
}

// Adds nothing once the count has reached kTdbMaxRltnIdx - 1; the same limit holds for the written
// and the managed relations.
void TTdbTouchedRelations::AddRead(TTdbRltnIdx RltnIdx) {
  if (ReadCount < kTdbMaxRltnIdx - 1) TdbAddToRltnIdxVector(Read, ReadCount, RltnIdx);
}

void TTdbTouchedRelations::AddWrite(TTdbRltnIdx RltnIdx) {
  if (WriteCount < kTdbMaxRltnIdx - 1) TdbAddToRltnIdxVector(Write, WriteCount, RltnIdx);
}

void TTdbTouchedRelations::AddManaged(TTdbRltnIdx RltnIdx) {
  if (ManagedCount < kTdbMaxRltnIdx - 1) TdbAddToRltnIdxVector(Managed, ManagedCount, RltnIdx);
}

// ---------------------------------------------------------------------------
// Command.

TTdbCommand::TTdbCommand(TTdbCatalog& Catalog, std::unique_ptr<TTdbSqlCommand> SqlCommand)
    : FCatalog(Catalog),
      FOwnedSqlCommand(std::move(SqlCommand)),
      FSqlCommand(FOwnedSqlCommand.get()) {}

// Borrows the tree: FOwnedSqlCommand stays empty, so the node must outlive this command.
// Sub-queries are held this way.
TTdbCommand::TTdbCommand(TTdbCatalog& Catalog, TTdbSqlCommand& SqlCommand)
    : FCatalog(Catalog), FSqlCommand(&SqlCommand) {}

// Fixes the order of release here instead of leaving it to the order of the member declarations:
// sub-commands, then the context, then the accessors.
TTdbCommand::~TTdbCommand() {
  FSubCommands.reset();
  FContext.reset();
  FAccessorSet.reset();
}

// The default for commands that offer no row to a name from outside: the name counts as
// unresolved. TTdbQuery overrides it.
bool TTdbCommand::ResolveOuterReference(std::u16string_view, TTdbSqlVariable*&) {
  return false;
}

int16_t TTdbCommand::PrepareResult(TTdbSqlVariableList&) {
  return 0;
}

// The returned function holds a bare pointer to this command and must not be called after its end.
// It calls the virtual method, so a query's own resolution is reached from the base class code.
TCheckForOuterReferenceEvent TTdbCommand::OuterReferenceResolver() {
  return [this](std::u16string_view ColumnName, TTdbSqlVariable*& Variable) {
    return ResolveOuterReference(ColumnName, Variable);
  };
}

// Sets up the sub-commands before the command itself, because GetSubResultName can name a
// sub-query's result only once that result exists. The steps after it build on each other:
// placeholder names, open tables, bound parameters, first phase, result.
int16_t TTdbCommand::SetupTables(TTdbSqlVariableList& Parameters) {
  return Answer([&]() -> int16_t {
    if (FSubCommands != nullptr) {
      if (const int16_t r = FSubCommands->SetupTables(Parameters); r < 0) return r;
    }
    RenameSplitTables();
    if (const int16_t r = OpenTables(); r < 0) return r;
    // The walk over the tree hands it the statement's parameters and comes before PreparePhase1,
    // which runs only for a command that has a context.
    TTdbInitNodesVisitor binder(&Parameters);
    FSqlCommand->TraverseDepthFirst(binder);
    if (TTplContext* context = GetContext())
      FSqlCommand->PreparePhase1(*context, 2, OuterReferenceResolver());
    return PrepareResult(Parameters);
  });
}

// Runs the second phase of this command's own tree before that of its sub-commands, the reverse of
// SetupTables. A sub-command's negative code is passed on unchanged; an exception becomes one of
// two codes, engine errors being told apart from others.
int16_t TTdbCommand::InitExecution() {
  try {
    if (TTplContext* context = GetContext())
      FSqlCommand->PreparePhase2(*context, 0, OuterReferenceResolver());
    if (FSubCommands != nullptr) {
      if (const int16_t r = FSubCommands->InitExecution(); r < 0) return r;
    }
  } catch (const ETdbEngine& e) {
    FCatalog.Services().SetLastError(e);
    return kTdbrCannotPrepareSql.Value();
  } catch (const std::exception& e) {
    FCatalog.Services().SetLastError(kTdbeUnknownError, WhatOf(e));
    return kTdbrUnexpected.Value();
  }
  return 0;
}

// The base class only passes the values on to the sub-commands; it keeps none itself.
void TTdbCommand::UpdateParameterValues(const TTdbSqlVariableList& Parameters) {
  if (FSubCommands != nullptr) FSubCommands->UpdateParameterValues(Parameters);
}

// The base class has no work of its own: the answer is the sum from the sub-commands, their
// negative code, or 0 when there are none.
int32_t TTdbCommand::Execute() {
  return FSubCommands != nullptr ? FSubCommands->Execute() : 0;
}

// Removes the list of sub-commands altogether, not just their prepared state. AddSubQuery makes a
// fresh list when the statement is split again by the next preparation.
void TTdbCommand::Unprepare() {
  FContext.reset();
  FAccessorSet.reset();
  if (FSubCommands != nullptr) FSubCommands->Unprepare();
  FSubCommands.reset();
}

void TTdbCommand::GetTouchedRelations(TTdbTouchedRelations& Relations) {
  if (FSubCommands != nullptr) FSubCommands->GetTouchedRelations(Relations);
}

namespace {

// Fills the hit set of every CONTAINS of a condition by searching its
// table's full-text index with the search text's current value.
class TTdbFulltextVisitor : public TTdbSyntaxNodeVisitor {
 public:
  bool Found = false;  // a full-text predicate was met

  bool PerformOperation(TTdbSyntaxNode& Node) override {
    if (auto* function = dynamic_cast<TSqlStdFunction*>(&Node);
        function != nullptr && function->SqlFunction() == sftFullTextRank)
      throw ESqlCommand(kTdbeUnknownError, u"Not yet implemented");
    auto* predicate = dynamic_cast<TTdbSqlFulltextPredicate*>(&Node);
    if (predicate != nullptr) Found = true;
    // Found is set before this test, so a predicate that has no accessor or no hit set yet is
    // still reported, although no search is run for it.
    if (predicate == nullptr || predicate->Accessor() == nullptr ||
        predicate->FulltextResult() == nullptr)
      return true;
    // Mode 1 hands the hits of the older relation-table scheme over into
    // the result; the index of the newer levels fills it whatever the mode.
    const int16_t found = predicate->Accessor()->Relation()->SearchFullText(
        predicate->FullTextSearchColumns(), predicate->FulltextExpression(),
        *predicate->FulltextResult(), 1, {});
    // 9999 leaves the search's own error as the last error.
    if (found < 0) throw ESqlCommand(kTdbeNonCritical, u"");
    return true;
  }
};

}  // namespace

// A null condition counts as success with nothing found. Found is written only after the whole
// walk, so it stays false when a search throws; read it only after a result that is not negative.
int16_t TTdbCommand::RunFulltextSearches(TTdbSearchCondition* Condition, bool* Found) {
  if (Found != nullptr) *Found = false;
  if (Condition == nullptr) return 0;
  return Answer([Condition, Found]() -> int16_t {
    TTdbFulltextVisitor visitor;
    Condition->TraverseDepthFirst(visitor);
    if (Found != nullptr) *Found = visitor.Found;
    return int16_t{0};
  });
}

// Failure must hold an exception; it is thrown again so that the catch clauses can sort it by
// type. An engine error returns the code that SetLastError gives for it, while the others are
// recorded as kTdbeUnknownError and share the return at the end.
int16_t TTdbCommand::Failed(std::exception_ptr Failure) {
  try {
    std::rethrow_exception(Failure);
  } catch (const ETdbEngine& e) {
    return FCatalog.Services().SetLastError(e);
  } catch (const std::exception& e) {
    FCatalog.Services().SetLastError(kTdbeUnknownError, WhatOf(e));
  } catch (...) {
    FCatalog.Services().SetLastError(kTdbeUnknownError, u"");
  }
  return TdbFailure(kTdbeUnknownError);
}

// The parent is set before the command is made, since IsCorrelatedQuery treats a query without one
// as independent, and the list would then run it by itself. The node is only borrowed, so its
// owner must keep it alive.
void TTdbCommand::AddSubQuery(TTdbSqlQuery& Query, TTdbSqlCommand* Parent) {
  if (FSubCommands == nullptr) FSubCommands = std::make_unique<TTdbCommandList>();
  Query.SetParentCommand(Parent);
  FSubCommands->AddBorrowedSqlCommand(FCatalog, Query);
}

// Index counts the sub-commands in the order they were added. The name is empty for an index out
// of range, for a command that is not a query, and for a query whose result is not there yet.
std::u16string TTdbCommand::GetSubResultName(int32_t Index) const {
  if (FSubCommands == nullptr || Index < 0 || Index >= FSubCommands->CommandCount()) return {};
  auto* query = dynamic_cast<TTdbQuery*>(FSubCommands->GetCommand(Index));
  if (query == nullptr || query->ResultSet() == nullptr) return {};
  return query->ResultSet()->StdName();
}

// ---------------------------------------------------------------------------
// Command list.

TTdbCommandList::~TTdbCommandList() {
  Clear();
}

void TTdbCommandList::Clear() {
  // Later commands may read the results of earlier ones: they go first.
  while (!FCommands.empty())
    FCommands.pop_back();
}

// Returns nullptr when the list has taken the tree, and the tree itself when no command class fits
// it, so ownership goes back to the caller. A null tree adds nothing and also returns nullptr.
std::unique_ptr<TTdbSqlCommand> TTdbCommandList::AddSqlCommand(
    TTdbCatalog& Catalog, std::unique_ptr<TTdbSqlCommand> SqlCommand) {
  if (SqlCommand == nullptr) return nullptr;
  TTdbSqlCommand& node = *SqlCommand;
  // The trial command borrows the tree and is discarded at once, so a refusal leaves SqlCommand
  // still owning it. Queries skip the trial because MakeCommand accepts every one of them.
  if (dynamic_cast<TTdbSqlQuery*>(&node) == nullptr && MakeCommand(Catalog, node, node) == nullptr)
    return SqlCommand;
  // Moving the pointer does not move the tree it points to, so node stays valid for the class
  // tests in MakeCommand.
  FCommands.push_back(MakeCommand(Catalog, std::move(SqlCommand), node));
  return nullptr;
}

// Unlike AddSqlCommand this takes no ownership: the caller keeps the tree alive for as long as the
// command is in the list. False means that nothing was added.
bool TTdbCommandList::AddBorrowedSqlCommand(TTdbCatalog& Catalog, TTdbSqlCommand& SqlCommand) {
  std::unique_ptr<TTdbCommand> command = MakeCommand(Catalog, SqlCommand, SqlCommand);
  if (command == nullptr) return false;
  FCommands.push_back(std::move(command));
  return true;
}

// Stops at the first negative code and leaves the later commands untouched; otherwise the answer
// is the last command's code, or 0 for an empty list. SetupTables and InitExecution follow the
// same rule.
int16_t TTdbCommandList::SplitCommands() {
  int16_t result = 0;
  for (auto& command : FCommands)
    if ((result = command->SplitSubQueries()) < 0) return result;
  return result;
}

int16_t TTdbCommandList::SetupTables(TTdbSqlVariableList& Parameters) {
  int16_t result = 0;
  for (auto& command : FCommands)
    if ((result = command->SetupTables(Parameters)) < 0) return result;
  return result;
}

int16_t TTdbCommandList::InitExecution() {
  int16_t result = 0;
  for (auto& command : FCommands)
    if ((result = command->InitExecution()) < 0) return result;
  return result;
}

// Adds up what the commands return: results of 3 and 2 with a correlated query between them give
// 5. The first negative result ends the run and replaces the sum.
int32_t TTdbCommandList::Execute() {
  int32_t sum = 0;
  for (auto& command : FCommands) {
    if (IsCorrelatedQuery(*command)) {
      // A correlated query has no result of its own until there is an outer row, so it is not run
      // here. It is only told that a new run begins, which makes it check the links of its
      // relations again.
      if (auto* query = dynamic_cast<TTdbQuery*>(command.get())) query->BeginOuterRun();
      continue;
    }
    const int32_t result = command->Execute();
    if (result < 0) return result;
    sum += result;
  }
  return sum;
}

void TTdbCommandList::UpdateParameterValues(const TTdbSqlVariableList& Parameters) {
  for (auto& command : FCommands)
    command->UpdateParameterValues(Parameters);
}

// Goes backwards for the same reason as Clear: a later command may still read the result of an
// earlier one.
void TTdbCommandList::Unprepare() {
  for (auto it = FCommands.rbegin(); it != FCommands.rend(); ++it)
    (*it)->Unprepare();
}

void TTdbCommandList::GetTouchedRelations(TTdbTouchedRelations& Relations) {
  for (auto& command : FCommands)
    command->GetTouchedRelations(Relations);
}

// Visits a command's own tree first and then, recursively, the trees of its sub-commands, before
// it moves on to the next command.
void TTdbCommandList::TraverseDepthFirst(TTdbSyntaxNodeVisitor& Visitor) {
  for (auto& command : FCommands) {
    command->SqlCommand().TraverseDepthFirst(Visitor);
    if (command->SubCommands() != nullptr) command->SubCommands()->TraverseDepthFirst(Visitor);
  }
}

// ---------------------------------------------------------------------------
// Statement.

TTdbStatement::TTdbStatement(TTdbCatalog& Catalog)
    : FCatalog(Catalog),
      FParameters(std::make_unique<TTdbSqlVariableList>()),
      FCommands(std::make_unique<TTdbCommandList>()) {}

TTdbStatement::~TTdbStatement() {
  try {
    Unprepare();
  } catch (...) {
    // Destructors never throw; what is left goes with the catalog.
  }
  // Resetting the list here ends the commands while FParameters still exists, whatever the order
  // in which the members are declared.
  FCommands.reset();
}

// Replaces all commands but keeps the parameters, so their types and values outlast a change of
// text. A syntax error stores its row and column for the caller, and the statements parsed before
// it remain in the list. Only parser errors become a code; other exceptions pass through.
int16_t TTdbStatement::SetText(std::u16string_view Text) {
  if (FPrepared) Unprepare();
  FCommands->Clear();
  TSqlParser parser;
  parser.SetIsOdbcCompatible(FCompat > 0);
  parser.SetStatementText(std::u16string(Text));
  try {
    std::unique_ptr<TTdbSqlCommand> tree = parser.ParseFirstStatement(&FCatalog);
    while (tree != nullptr) {
      // The tree is optimized before a command is built on it, so preparation sees only the final
      // form.
      tree->Optimize();
      FCommands->AddSqlCommand(FCatalog, std::move(tree));
      tree = parser.ParseNextStatement(&FCatalog);
    }
  } catch (const ESqlParser& e) {
    FLastErrorRow = e.ErrorLineNo();
    FLastErrorCol = e.ErrorCharNo();
    FCatalog.Services().SetLastError(e);
    return kTdbrSqlErrorAt.Value();
  }
  return 0;
}

// Takes a tree built elsewhere in place of parsed text. The old commands are unprepared before
// they are cleared, as in SetText.
void TTdbStatement::SetSqlCommand(std::unique_ptr<TTdbSqlCommand> SqlCommand) {
  if (FPrepared) Unprepare();
  FCommands->Clear();
  FCommands->AddSqlCommand(FCatalog, std::move(SqlCommand));
}

// The parser reads this setting in SetText, so it affects the next text that is set and not the
// commands already parsed.
int16_t TTdbStatement::SetCompat(int16_t Compat) {
  FCompat = Compat;
  return 0;
}

// A name can be declared once only; a second call fails and leaves the first declaration as it
// was. Types 0 and -99 leave the data type null, in which case SetParamBytes works with a blob
// type and a null value gets the null type.
int16_t TTdbStatement::AddParameter(std::u16string_view ParamName, int8_t ParamType,
                                    int32_t ParamSpec) {
  if (FParameters->FindVariable(ParamName) != nullptr) return TdbFailure(kTdbeDuplicateIdentifier);
  const TTdbDataType* type = nullptr;
  switch (ParamType) {
    case 0:
    case -99:
      break;
    case kTdbColString:
      // ParamSpec is the length of the text: 100 gives a string of 100, 0 or less gives one of
      // 255, and 40000 is above the limit and gives a memo.
      type = ParamSpec > 32764 ? TTdbDataType::GetStringType(kTdbColMemo, true, 0, u"", 6)
                               : TTdbDataType::GetStringType(
                                     kTdbColString, true, ParamSpec > 0 ? ParamSpec : 255, u"", 6);
      break;
    case kTdbColMemo:
      type = TTdbDataType::GetStringType(kTdbColString, true, 0, u"", 6);
      break;
    case kTdbColBlob:
    case 22:
      type = TTdbDataType::GetVuzezIVDataType(kTdbColBlob);
      break;
    case kTdbColWideString:
      // The limit is half that of the narrow string, as each character takes two bytes: 16382 * 2
      // = 32764.
      type = ParamSpec > 16382
                 ? TTdbDataType::GetStringType(kTdbColWideMemo, true, 0, u"", 6)
                 : TTdbDataType::GetStringType(kTdbColWideString, true,
                                               ParamSpec > 0 ? ParamSpec : 255, u"", 6);
      break;
    case kTdbColWideMemo:
      type = TTdbDataType::GetStringType(kTdbColWideString, true, 0, u"", 6);
      break;
    default:
      type = TTdbDataType::GetDataType(ParamType, true, 6);
      break;
  }
  FParameters->AddVariable(std::make_unique<TTdbSqlVariable>(std::u16string(ParamName), type));
  return 0;
}

void TTdbStatement::ClearParams() {
  for (int32_t i = 0; i < FParameters->Count(); ++i)
    FParameters->GetVariable(i)->Clear();
}

namespace {

// The type a text takes as a literal: an integer, a decimal number, else
// nothing (the caller makes it a wide string).
const TTdbDataType* LiteralTypeOf(std::u16string_view Text, int16_t& ColumnType) {
  // A leading sign is skipped here but still counts in Text.size() below.
  size_t i = (!Text.empty() && (Text[0] == u'-' || Text[0] == u'+')) ? 1 : 0;
  bool digits = false, point = false;
  for (; i < Text.size(); ++i) {
    if (Text[i] >= u'0' && Text[i] <= u'9') {
      digits = true;
    } else if (Text[i] == u'.' && !point) {
      point = true;
    } else {
      return nullptr;
    }
  }
  // Reached by an empty text, a lone sign or a lone point, none of which is a number. A second
  // point, as in "1.2.3", has already ended the loop.
  if (!digits) return nullptr;
  // Up to 9 characters fit a 32-bit integer, as 999999999 is below 2147483647. The length includes
  // the sign, so "-123456789" with its 10 characters becomes a 64-bit integer, and "1.5" becomes a
  // float.
  ColumnType = point ? kTdbColFloat : (Text.size() > 9 ? kTdbColInt64 : kTdbColLongInt);
  return TTdbDataType::GetDataType(ColumnType, true, 6);
}

}  // namespace

// Handles four cases in turn: binary parameters, null, parameters that take their type from the
// value, and parameters with a fixed type. Size is a character count only for binary ones; for the
// rest -1 means null and other sizes are ignored, the whole of Value being used.
int16_t TTdbStatement::SetParamValue(std::u16string_view Name, std::u16string_view Value,
                                     int32_t Size) {
  TTdbServices& services = FCatalog.Services();
  TTdbSqlVariable* variable = FParameters->FindVariable(Name);
  if (variable == nullptr) {
    services.SetLastError(kTdbeUnknownIdentifier, Name);
    return kTdbrInvalidIdentifier.Value();
  }
  const int16_t columnType = variable->ColumnType();
  if (columnType == kTdbColBlob || columnType == 22) {
    // Binary values come through SetParamBytes; a text is taken as bytes.
    if (Size <= 0) {
      variable->SetNull();
      return 0;
    }
    std::vector<uint8_t> bytes;
    // Keeps the low 8 bits of each character, so 0x0141 is stored as 0x41. A Size beyond the end
    // of the text is cut to its length by substr.
    for (char16_t c : Value.substr(0, static_cast<size_t>(Size)))
      bytes.push_back(static_cast<uint8_t>(c));
    return SetParamBytes(Name, bytes);
  }
  if (Size == -1) {
    if (variable->DataType() == nullptr) variable->SetDataType(TTdbDataType::GetNullType(6));
    variable->SetNull();
    return 0;
  }
  try {
    if (variable->TakesTypeOfValue()) {
      int16_t literalType = 0;
      const TTdbDataType* type = LiteralTypeOf(Value, literalType);
      TTdbWorkValue value;
      if (type != nullptr) {
        // A text can look like a number and still fail to convert. An engine error therefore only
        // clears the type, and the text is stored as a wide string below.
        try {
          ConvertLiteral(Value, literalType, false, type, value.For(type));
        } catch (const ETdbEngine&) {
          type = nullptr;
        }
      }
      if (type == nullptr) {
        type = TTdbDataType::GetVuzezIVDataType(kTdbColWideString);
        // The failed attempt may have left the work value set up for the number type; it is
        // released before it is used again for text.
        value.Release();
        type->SetWideString(value.For(type), Value);
      }
      // The variable takes the type first and then the value, so both agree even if an earlier
      // value had another type.
      variable->SetDataType(type);
      variable->SetValue(value.Value(), type);
      return 0;
    }
    const TTdbDataType* type = variable->DataType();
    if (type->AsStringType() != nullptr) {
      // Text into text: straight into the parameter's own buffer, which an
      // append of many rows sets again for every row.
      variable->SetText(Value);
      return 0;
    }
    // Other types are reached in two steps: the text becomes a wide string value, which is then
    // converted to the parameter's type. The variable is set only after the conversion, so a
    // failed one leaves its old value in place.
    const TTdbDataType* textType = TTdbDataType::GetVuzezIVDataType(kTdbColWideString);
    TTdbWorkValue text;
    textType->SetWideString(text.For(textType), Value);
    TTdbWorkValue converted;
    TTdbDataType::Convert(text.Value(), converted.For(type), textType, type, true);
    variable->SetValue(converted.Value(), type);
  } catch (const ETdbEngine& e) {
    services.SetLastError(e);
    return kTdbrEngineError.Value();
  } catch (const std::exception&) {
    const TTdbDataType* type = variable->DataType();
    // Shows the text and the target type together, for example "abc"-> followed by the type's SQL
    // name, so that the message tells which conversion failed.
    services.SetLastError(kTdbeTypeMismatch,
                          u"\"" + std::u16string(Value) + u"\"->" +
                              (type != nullptr ? type->SqlName() : std::u16string()));
    return kTdbrInvalidIdentifier.Value();
  }
  return 0;
}

// Works for a parameter of any declared type, whose own SetBytes interprets the bytes; without a
// type they are stored as a blob. Exceptions are not caught here and reach the caller.
int16_t TTdbStatement::SetParamBytes(std::u16string_view Name, std::span<const uint8_t> Value) {
  TTdbSqlVariable* variable = FParameters->FindVariable(Name);
  if (variable == nullptr) {
    FCatalog.Services().SetLastError(kTdbeUnknownIdentifier, Name);
    return kTdbrInvalidIdentifier.Value();
  }
  const TTdbDataType* type = variable->DataType() != nullptr
                                 ? variable->DataType()
                                 : TTdbDataType::GetVuzezIVDataType(kTdbColBlob);
  TTdbWorkValue value;
  type->SetBytes(value.For(type), Value.data(), nullptr, static_cast<int32_t>(Value.size()), 0);
  variable->SetValue(value.Value(), type);
  return 0;
}

int16_t TTdbStatement::SetParamValue(std::u16string_view Name, const TTdbDataValue& Value,
                                     const TTdbDataType* DataType) {
  TTdbSqlVariable* variable = FParameters->FindVariable(Name);
  if (variable == nullptr) {
    FCatalog.Services().SetLastError(kTdbeUnknownIdentifier, Name);
    return kTdbrInvalidIdentifier.Value();
  }
  // Only a parameter that follows its values changes its type here. Otherwise the declared type
  // stays, and SetValue is told the type in which the value arrives.
  if (variable->TakesTypeOfValue()) variable->SetDataType(DataType);
  variable->SetValue(Value, DataType);
  return 0;
}

// Each phase runs over all commands before the next one begins. The cursor type is set ahead of
// them because the queries choose their kind of result while their tables are set up.
int16_t TTdbStatement::Prepare() {
  for (int32_t i = 0; i < FCommands->CommandCount(); ++i)
    if (auto* query = dynamic_cast<TTdbQuery*>(FCommands->GetCommand(i)))
      query->SetRequestedCursorType(FRequestedCursorType);
  int16_t result = FCommands->SplitCommands();
  if (result >= 0) result = FCommands->SetupTables(*FParameters);
  if (result >= 0) result = FCommands->InitExecution();
  // A failure in any phase undoes the preparation of every command, but the code returned is that
  // of the failed phase.
  if (result < 0) {
    FCommands->Unprepare();
    FPrepared = false;
    return result;
  }
  FPrepared = true;
  return result;
}

// Collects the relations of all commands and locks them together, write locks first, so the whole
// statement runs under one set of locks. If the read locks fail, the write locks are given back
// before the return.
int32_t TTdbStatement::Execute() {
  if (!FPrepared) return kTdbrSqlExecutionError.Value();
  TTdbTouchedRelations touched;
  FCommands->GetTouchedRelations(touched);
  // A managed relation is locked by the command that manages it, also
  // where another command reads it through an alias.
  for (int32_t m = 0; m < touched.ManagedCount && m < kTdbMaxRltnIdx; ++m) {
    const TTdbRltnIdx managed = touched.Managed[static_cast<size_t>(m)];
    for (auto* vector : {&touched.Read, &touched.Write})
      for (TTdbRltnIdx& entry : *vector) {
        if (entry < 0) break;
        auto* alias = dynamic_cast<TTdbVirtualRelation*>(FCatalog.GetRelation(entry));
        if (entry == managed || (alias != nullptr && alias->BaseRelation().RltnIdx() == managed))
          entry = 0;
      }
  }
  // The rows the statement writes reach the files once, when it ends.
  TTdbWriteScope writes;
  if (FCatalog.AcquireWriteLocks(touched.Write) < 0) return kTdbrTableLocked.Value();
  if (FCatalog.AcquireReadLocks(touched.Read) < 0) {
    FCatalog.ReleaseWriteLocks(touched.Write);
    return kTdbrTableLocked.Value();
  }
  int32_t result = 0;
  try {
    // Values are passed on at every run, so a prepared statement can be executed again with new
    // values without another Prepare.
    FCommands->UpdateParameterValues(*FParameters);
    result = FCommands->Execute();
  } catch (const ETdbEngine& e) {
    // Exceptions are turned into codes here so that control reaches the release of the locks
    // below.
    result = FCatalog.Services().SetLastError(e);
  } catch (const std::exception& e) {
    result = FCatalog.Services().SetLastError(kTdbeUnknownError, WhatOf(e));
  }
  FCatalog.ReleaseReadLocks(touched.Read);
  FCatalog.ReleaseWriteLocks(touched.Write);
  // A failed write at the end turns a successful run into a failure, while an earlier error keeps
  // its own result.
  if (writes.Close() < 0 && result >= 0) result = -1;
  // The caller sees one code for every failure; what went wrong in detail is in the last error.
  return result < 0 ? kTdbrCannotExecuteSql.Value() : result;
}

// The commands and parameters stay, so the statement can be prepared again without setting its
// text.
void TTdbStatement::Unprepare() {
  FCommands->Unprepare();
  FPrepared = false;
}

// With several statements in the text, the last query among the commands supplies the result, even
// if other commands follow it; 0 means there is no query.
TTdbRltnIdx TTdbStatement::ResultRltnIdx() const {
  for (int32_t i = FCommands->CommandCount() - 1; i >= 0; --i)
    if (auto* query = dynamic_cast<TTdbQuery*>(FCommands->GetCommand(i)))
      return query->ResultRltnIdx();
  return 0;
}

// Picks the same query as ResultRltnIdx, so the index number belongs to the relation returned
// there.
int16_t TTdbStatement::ResultIndexNo() const {
  for (int32_t i = FCommands->CommandCount() - 1; i >= 0; --i)
    if (auto* query = dynamic_cast<TTdbQuery*>(FCommands->GetCommand(i)))
      return query->LiveResultIndexNo();
  return 0;
}

}  // namespace tdb
