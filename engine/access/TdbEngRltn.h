// The reading routines of the relation family of the procedural interface:
// an open table's name, table information, record count, edit locks, index
// names and descriptions, checks and integrity rules, full-text indexes.
//
// A relation handle is (session - 1) * 256 + relation index. Every routine
// first classifies it (TdbEng.h): a handle that names no active relation
// gives -17 unless the routine says otherwise. A server session's relation
// goes to the server, whose answer is the result. Texts go out into
// caller buffers as at most MaxLen characters and a zero (TdbCopyText).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "engine/access/TdbEng.h"
#include "engine/access/TdbEngRecords.h"

namespace tdb {

class TTdbColumnDef;
class TTdbFormatter;
class TTdbServices;

// The relation's name, or its full name with path. 0.
TTdbResult TdbRltnGetName(int16_t RltnHdl, std::span<char16_t> Name, int16_t TextLen,
                          bool FullName);
// Base tables only (-17): file name, level, collation, encryption method
// and capacity. 0.
TTdbResult TdbRltnGetTableInfo(int16_t RltnHdl, api::TTdbTableInfo& TableInfo);
// The record count (0 for a negative one); -101 for an invalid handle.
int32_t TdbRltnRecordCount(int16_t RltnHdl);
// Switches the record edit locks: 0, or -102 when the relation refuses;
// -105 for an invalid handle.
TTdbResult TdbRltnActivateEditLocks(int16_t RltnHdl, bool Value);
// Base tables only (-17): sets the automatic-number counter after the
// highest record id. 0. A server relation answers -107.
TTdbResult TdbRltnRecalcAutoInc(int16_t RltnHdl);
// The index names in slot order, joined by ",". 0.
TTdbResult TdbRltnGetIndexNames(int16_t RltnHdl, std::span<char16_t> Names, int16_t MaxLen);
// The definition text of index Name (-16 unknown, -32 when it cannot open)
// into Desc: 2 for the primary index, 1 for a unique one, else 0.
TTdbResult TdbRltnGetIndexDesc(int16_t RltnHdl, std::u16string_view Name, std::span<char16_t> Desc,
                               int16_t MaxLen, bool Readable, bool IncludeLen);
// Changes := the relation's definition stamp (TTdbRelation::
// DefinitionChanges): a description of one of its indexes read while the
// stamp had this value still holds. False for an invalid handle and for a
// server session's relation, whose changes are not seen here.
bool TdbRltnGetDefinitionChanges(int16_t RltnHdl, uint64_t& Changes);
// The stored name of an index: 0, -16 when it has none, -100 when the
// relation raises. A server relation answers -1.
TTdbResult TdbRltnGetRealIndexName(int16_t RltnHdl, std::u16string_view IndexName,
                                   std::span<char16_t> RealIndexName, int16_t MaxLen);
// The number of checks; Index counts from 0 (-16 outside). ConstraintType
// is left as the caller set it.
TTdbResult TdbRltnGetCheckCount(int16_t RltnHdl);
TTdbResult TdbRltnGetCheckSpec(int16_t RltnHdl, int16_t Index, api::TTdbCheckSpec& CheckSpec);
// The number of integrity rules; Index counts from 1 (-10 outside). The
// insert and update actions both carry the rule's update action.
TTdbResult TdbRltnGetIntegrityRuleCount(int16_t RltnHdl);
TTdbResult TdbRltnGetIntegrityRuleSpec(int16_t RltnHdl, int16_t Index,
                                       api::TTdbIntegrityRuleSpec& IntegrityRuleSpec);

// Base tables only (-17): the number of full-text indexes.
TTdbResult TdbRltnGetFullTextIndexCount(int16_t RltnHdl);
// Base tables only (-17). IndexNo counts from 1 (-16 outside). The name is
// filled first; an index that does not open gives -32. Then its column
// names joined by ",", its dictionary table and its separators. 0.
TTdbResult TdbRltnGetFulltextIndexSpec(int16_t RltnHdl, int16_t IndexNo,
                                       api::TTdbFullTextIndexSpec& FulltextSpec);

// The relation from which RltnHdl is reached in the automatic-link model
// of its catalog and the columns joining them: ChildFields and
// ParentFields are the index descriptions of the link, or, through a
// relation table, the relation column's name on one side and nothing on
// the other (the parent then being the relation table's own parent). The
// parent's handle; 0 without a parent; -103 when a text exceeds its
// MaxLen (nothing copied).
TTdbResult TdbRltnGetParentRltn(int16_t RltnHdl, std::span<char16_t> ParentFields,
                                std::span<char16_t> ChildFields, int16_t ParentMaxLen,
                                int16_t ChildMaxLen);
// TdbRltnGetParentRltn with MasterRltnHdl made the model's primary
// relation for the call (the former primary comes back on every path): 2
// when the parent found is the master, 1 for another parent, else its
// result. -105 for an invalid handle.
TTdbResult TdbRltnGetMasterLink(int16_t RltnHdl, int16_t MasterRltnHdl,
                                std::span<char16_t> ParentIndexDesc,
                                std::span<char16_t> ChildIndexDesc, int16_t ParentMaxLen,
                                int16_t ChildMaxLen);

// Closes the relation with its relation tables and frees its slot: 0, or
// -51 while it is still in use.
TTdbResult TdbRltnClose(int16_t RltnHdl);
// The file name of the relation table of relation column FieldName. 0.
TTdbResult TdbRltnGetRelationTableName(int16_t RltnHdl, std::u16string_view FieldName,
                                       std::span<char16_t> TableName, int32_t MaxLen);

// Base tables only (-17). A user index Name from the index text Desc: 0, or
// -18 with the refusal as the last error. A server gets name, text and
// the unique flag only.
TTdbResult TdbRltnCreateIndex(int16_t RltnHdl, std::u16string_view Name, std::u16string_view Desc,
                              bool MustBeUnique, int32_t Capacity, api::TTdbProgressFunc ProgFun);
// Base tables only (-17): -16 (last error cleared) for a name the table
// does not have, -48 when the index cannot go, else 0.
TTdbResult TdbRltnDeleteIndex(int16_t RltnHdl, std::u16string_view Name);
// Base tables only (-17). Rebuilds index IndexName (-16 unknown), or with
// an empty name every index of the table and of the relation tables its
// relation columns lead to. 0, or -100 on a failure.
TTdbResult TdbRltnRefreshIndex(int16_t RltnHdl, std::u16string_view IndexName,
                               api::TTdbProgressFunc ProgFun);

// Base tables only (-17). A full-text index over Fields (names joined by
// ",") with the words of Dictionary: 0, -18 when none was made, -32 when
// it does not open.
TTdbResult TdbRltnCreateFullTextIndex2(int16_t RltnHdl, std::u16string_view Name,
                                       std::u16string_view Fields, std::u16string_view Dictionary,
                                       std::u16string_view Separators,
                                       api::TTdbProgressFunc2 ProgressFunc, void* ProgressParam);
// The relation-table kind of full-text index (local relations only, a
// server's answers -107): the relation column Definition.Relation of the
// relation must relate to the open relation Definition.IndexTable (-17
// when that is not open; -10 with last error 50 for a column that is no
// such relation column, -17 when its relation table is not open). Builds
// through the catalog from the zero-separated FieldList, the stop-word file
// ContraIndex and the mode flags, fills RecordsRead, SizeOfIndexTable and
// SizeOfRelTable and moves every cursor on the index table to its first
// record. 0, or the build's negative result.
TTdbResult TdbRltnCreateFullTextIndex(int16_t RltnHdl, api::TTdbFullTextDefinition& Definition,
                                      api::TTdbProgressFunc Progress);
// Base tables only (-17): rebuilds the full-text index IndexName (-16
// unknown). 0. A server relation answers -107.
TTdbResult TdbRltnRefreshFullTextIndex(int16_t RltnHdl, std::u16string_view IndexName,
                                       api::TTdbProgressFunc2 ProgressFunc, void* ProgressParam);
// -105 for an invalid handle, -17 for a relation that is no base table,
// -16 for an unknown name, -48 when the index cannot go; else 0.
TTdbResult TdbRltnDeleteFulltextIndex(int16_t RltnHdl, std::u16string_view IndexName);
// The related relations of the relation columns, each name without its
// extension and ended by a zero, one more zero after the last: copied
// whole when it fits MaxLen, else its first MaxLen characters with a zero
// in the last. 0.
TTdbResult TdbRltnFullTextIndexGetIndexNames(int16_t RltnHdl, std::span<char16_t> Names,
                                             int16_t MaxLen);
// The name of the first relation column whose related relation is the
// relation of IndexHdl; empty for none. 0.
TTdbResult TdbRltnFullTextIndexGetRelationNames(int16_t RltnHdl, int16_t IndexHdl,
                                                std::span<char16_t> Names, int16_t MaxLen);

// The column definition of a field spec record at Level: nullable by
// option bit 32, text columns in the collation SelectOrLink names or else
// TableCollation, a computed column when RangeOrFormula holds a
// calculation. None for the types 0, 14, 15 and above 21. Raises
// ETdbEngine for a type or calculation the engine refuses.
std::unique_ptr<TTdbColumnDef> ColumnDefFromFieldSpec(const api::TTdbFieldSpec& FieldSpec,
                                                      int16_t Level,
                                                      std::u16string_view TableCollation,
                                                      TTdbServices& Services);
// A check's condition for a table going from FromLevel to ToLevel: "{"
// and "}" become "[" and "]" when it goes from the procedural language
// (below 5) to SQL, and back the other way; brackets inside string
// literals stay as they are.
std::u16string ConvertCheckBrackets(std::u16string_view Condition, int16_t FromLevel,
                                    int16_t ToLevel);
// Base tables only (-17). Rebuilds the open table with new columns (a
// field spec record with No above 0 keeps old column No), keys, checks
// and integrity rules at TableInfo's level, collation, encryption and
// capacity, carrying its rows over. Keys, checks or rules for a level of
// 3 or below are refused (engine error 117). 0, or -21 with the cause as
// the last error; a refused table stays as it was. A server is sent no
// progress function.
TTdbResult TdbRltnRestructure(int16_t RltnHdl, const api::TTdbTableInfo& TableInfo,
                              std::u16string_view NewKey,
                              std::span<const api::TTdbFieldSpec> FieldSpecs,
                              std::span<const api::TTdbKeySpec> KeySpecs,
                              std::span<const api::TTdbCheckSpec> CheckSpecs,
                              std::span<const api::TTdbIntegrityRuleSpec> IntegrityRuleSpecs,
                              api::TTdbProgressFunc ProgFun);

// The field, key, check and integrity-rule lists of a request that makes or
// restructures a table: each an int16 count and its entries, texts as
// zero-terminated wide strings.
void WriteDefinitionLists(TTdbFormatter& F, std::span<const api::TTdbFieldSpec> FieldSpecs,
                          std::span<const api::TTdbKeySpec> KeySpecs,
                          std::span<const api::TTdbCheckSpec> CheckSpecs,
                          std::span<const api::TTdbIntegrityRuleSpec> IntegrityRuleSpecs);

}  // namespace tdb
