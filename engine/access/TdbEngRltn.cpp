/*
 * Answers the relation routines of the procedural interface, given a relation handle, plus the
 * creation and renaming of tables, given a session handle. Route sorts the handle: a local
 * relation runs the routine's first function inside a work scope on its session, and a server
 * session's relation runs the second, which writes the arguments into a request and reads the
 * answer in the same field order. The automatic-link routines share the catalog's link model,
 * whose primary relation TdbRltnGetMasterLink changes for the length of one call. Table creation
 * and restructuring turn the interface records into engine definitions through BuildDefinitions,
 * or send them on through WriteDefinitionLists.
 */
#include "engine/access/TdbEngRltn.h"

#include <algorithm>
#include <climits>
#include <functional>
#include <iterator>
#include <optional>
#include <string>

#include "engine/access/TdbEngTable.h"
#include "engine/core/TdbCommon.h"
#include "engine/core/TdbData.h"
#include "engine/core/TdbDefinitions.h"
#include "engine/core/TdbError.h"
#include "engine/core/TdbErrorCodes.h"
#include "engine/core/TdbFieldCodec.h"
#include "engine/core/TdbIndexFile.h"
#include "engine/core/TdbResultCodes.h"
#include "engine/core/TdbServices.h"
#include "engine/core/dwCrypt.h"
#include "engine/core/dwFiles.h"
#include "engine/query/catalog/TdbAccessor.h"
#include "engine/query/catalog/TdbAdlModel.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "engine/query/catalog/TdbCursor.h"
#include "engine/query/catalog/TdbLocSess.h"
#include "engine/query/remote/TdbRemSess.h"
#include "engine/tables/TdbBaseTable.h"
#include "engine/tables/TdbRelTableFullText.h"
#include "engine/tables/TdbRelation.h"

namespace tdb {

namespace {

using TRemoteWork = std::function<int32_t(TTdbRemoteSession&)>;

// The frame of every routine: Invalid for a handle that names no active
// relation; a server session's relation goes to Remote (-107 without it).
template <typename TWork>
int32_t Route(int16_t RltnHdl, TTdbResult Invalid, TWork&& Work, const TRemoteWork& Remote = {}) {
  // The kind is read from the handle before anything is looked up, so a server handle never
  // reaches GlobalRelationList. The local case only leaves the switch; its work stands below.
  switch (RltnHdlKind(RltnHdl)) {
    case THdlKind::Invalid:
      return Invalid.Value();
    case THdlKind::Remote: {
      // The session handle is derived from the relation handle. A server session that can't be
      // found gives the same Invalid code as a malformed handle, so callers can't tell the two
      // apart.
      TTdbRemoteSession* remote = GetRemoteSession(TRelationList::GetSessionHandle(RltnHdl));
      if (remote == nullptr) return Invalid.Value();
      // An empty std::function tests as false, so a routine that passes no Remote argument needs
      // no code of its own for server relations.
      return Remote ? Remote(*remote) : kTdbrNotSupportedRemote.Value();
    }
    case THdlKind::Local:
      break;
  }
  // Both lookups have to succeed before Work runs. SessionOf later dereferences the same session
  // lookup without a test and relies on this one.
  TTdbRelation* relation = GlobalRelationList.GetRelation(RltnHdl);
  TTdbLocalSession* session = GetLocalSessionOf(TRelationList::GetSessionHandle(RltnHdl));
  if (relation == nullptr || session == nullptr) return Invalid.Value();
  // The scope needs a name: an unnamed temporary would end at its own semicolon, while this one
  // lives until Work has returned its value.
  const TTdbWorkScope work = TdbWorkOf(*session);
  return Work(*relation);
}

// Narrows Route's answer to 16 bits, so Work and Remote must keep their results within int16_t:
// 40000 would come out as -25536 and look like an error. Routines with another code for an invalid
// handle, or with a 32-bit answer, call Route directly.
template <typename TWork>
TTdbResult Route16(int16_t RltnHdl, TWork&& Work, const TRemoteWork& Remote = {}) {
  return TTdbResult(static_cast<int16_t>(Route(RltnHdl, kTdbrInvalidRelation, Work, Remote)));
}

// The int16 result and a length-prefixed text into Text.
std::function<int32_t(TTdbFormatter&)> ResultAndText(std::span<char16_t> Text, int16_t MaxLen) {
  // The span and the limit are captured by value because the returned function outlives this call;
  // the caller's buffer itself has to stay in place until the answer has been read. With a
  // negative result the text is not read and the buffer keeps what it had.
  return [Text, MaxLen](TTdbFormatter& F) -> int32_t {
    const int16_t result = F.ReadInt16();
    if (result >= 0) TdbCopyText(F.ReadWideString(), Text, MaxLen);
    return result;
  };
}

// The local session that owns a relation handle the frame let through.
TTdbLocalSession& SessionOf(int16_t RltnHdl) {
  // Only for use inside the local work of Route, which has already found this session to exist.
  // Anywhere else the dereference could meet a null pointer.
  return *GetLocalSessionOf(TRelationList::GetSessionHandle(RltnHdl));
}

// The engine's progress call-back for an interface progress function (none
// for none).
TTdbProgressFunc EngineProgress(api::TTdbProgressFunc ProgFun) {
  // An empty function object is returned rather than a wrapper round the null pointer, since
  // calling such a wrapper would call through null.
  if (ProgFun == nullptr) return {};
  return [ProgFun](int32_t Achieved, int32_t Total) { return ProgFun(Achieved, Total); };
}
// Param is carried as a bare pointer, so whatever it points to has to outlive the operation that
// reports progress.
TTdbProgressFunc EngineProgress(api::TTdbProgressFunc2 ProgFun, void* Param) {
  if (ProgFun == nullptr) return {};
  return
      [ProgFun, Param](int32_t Achieved, int32_t Total) { return ProgFun(Achieved, Total, Param); };
}
// Unlike EngineProgress this never returns an empty function; the null test is made at each report
// instead. The answer of ProgFun is dropped here, so a returned 1 has no effect through this
// wrapper.
TTdbRemoteProgress RemoteProgress(api::TTdbProgressFunc2 ProgFun, void* Param) {
  return [ProgFun, Param](int32_t Achieved, int32_t Total) {
    if (ProgFun != nullptr) ProgFun(Achieved, Total, Param);
  };
}

// A routine that only serves base tables: -17 for any other relation.
template <typename TWork>
auto OnBaseTable(TWork&& Work) {
  // Work is stored inside the returned function, which is not mutable, so a Work that is itself a
  // mutable lambda would not compile. The lambdas passed in capture their routine's arguments by
  // reference, so the result is to be used within that routine and not kept.
  return [Work = std::forward<TWork>(Work)](TTdbRelation& Relation) -> int32_t {
    auto* table = dynamic_cast<TTdbBaseTable*>(&Relation);
    if (table == nullptr) return kTdbrInvalidRelation.Value();
    return Work(*table);
  };
}

// The file name of a relation without its extension.
std::u16string NameWithoutExtension(TTdbRelation& Relation) {
  // Only a dot after the last slash starts an extension. In "a.b/name" the dot is at 1 and the
  // slash at 3, so nothing is cut; "dir/name.x.dat" loses only ".dat".
  std::u16string name = Relation.Name();
  const size_t dot = name.find_last_of(u'.');
  const size_t slash = name.find_last_of(u"/\\");
  if (dot != std::u16string::npos && (slash == std::u16string::npos || dot > slash))
    name.resize(dot);
  return name;
}

// Reads a zero-terminated text into a fixed field of a record.
template <size_t N>
void ReadField(TTdbFormatter& F, char16_t (&Field)[N]) {
  // Each call consumes one text from the answer, so calls must stand in the order in which the
  // server wrote the fields. N comes from the array itself, which keeps the copy tied to the real
  // size of the field.
  TdbSetField(Field, F.GetPWideChar());
}

}  // namespace

// One request serves both forms of the name. TextLen goes to the server as well as into
// ResultAndText, so the limit is known on both sides.
TTdbResult TdbRltnGetName(int16_t RltnHdl, std::span<char16_t> Name, int16_t TextLen,
                          bool FullName) {
  return Route16(
      RltnHdl,
      [&](TTdbRelation& Relation) -> int32_t {
        TdbCopyText(FullName ? Relation.FullName() : Relation.Name(), Name, TextLen);
        return 0;
      },
      [&](TTdbRemoteSession& Remote) {
        return Remote.RltnRequest(
            2000, RltnHdl, true,
            [&](TTdbFormatter& F) {
              F.WriteInt16(TextLen);
              F.WriteInt16(FullName ? 1 : 0);
            },
            ResultAndText(Name, TextLen));
      });
}

// Serves base tables only. TableInfo is left as it was when the relation is of another kind or the
// server answers with a negative result, because both tests come before the first write.
TTdbResult TdbRltnGetTableInfo(int16_t RltnHdl, api::TTdbTableInfo& TableInfo) {
  return Route16(
      RltnHdl,
      [&](TTdbRelation& Relation) -> int32_t {
        auto* table = dynamic_cast<TTdbBaseTable*>(&Relation);
        if (table == nullptr) return kTdbrInvalidRelation.Value();
        TdbSetField(TableInfo.FileName, table->FullName());
        TableInfo.Level = table->Level();
        TdbSetField(TableInfo.Language, table->GetCollationName());
        TableInfo.EncryptionMethod = static_cast<uint8_t>(table->EncryptionMethod());
        TableInfo.Capacity = table->GetCapacity();
        return 0;
      },
      [&](TTdbRemoteSession& Remote) {
        // The answer holds the result and then the fields in the order of the record. They are
        // read one at a time because TTdbTableInfo is not one of the records that travel byte for
        // byte.
        return Remote.RltnRequest(2015, RltnHdl, true, {}, [&](TTdbFormatter& F) -> int32_t {
          const int16_t result = F.ReadInt16();
          if (result < 0) return result;
          ReadField(F, TableInfo.FileName);
          TableInfo.Level = F.ReadInt16();
          ReadField(F, TableInfo.Language);
          TableInfo.EncryptionMethod = F.ReadByte();
          TableInfo.Capacity = F.ReadInt32();
          return result;
        });
      });
}

// Calls Route and not Route16 because a count may pass 32767: 70000 records narrowed to 16 bits
// would be reported as 4464.
int32_t TdbRltnRecordCount(int16_t RltnHdl) {
  return Route(
      RltnHdl, kTdbrInvalidTable,
      [](TTdbRelation& Relation) -> int32_t {
        // A negative count from the relation is turned into 0, so that it can't be taken for an
        // error code by the caller.
        return std::max<int32_t>(Relation.RecordCount(), 0);
      },
      [&](TTdbRemoteSession& Remote) {
        return Remote.RltnRequest(2025, RltnHdl, false, {},
                                  [](TTdbFormatter& F) { return F.ReadInt32(); });
      });
}

// Route is called directly because an invalid handle is answered with kTdbrInvalidSession here,
// not with Route16's kTdbrInvalidRelation. For a local relation any non-zero status becomes the
// single code kTdbrUnexpected.
TTdbResult TdbRltnActivateEditLocks(int16_t RltnHdl, bool Value) {
  return TTdbResult(static_cast<int16_t>(Route(
      RltnHdl, kTdbrInvalidSession,
      [&](TTdbRelation& Relation) {
        return Relation.ActivateEditLocks(Value) != 0 ? kTdbrUnexpected.Value() : int16_t{0};
      },
      [&](TTdbRemoteSession& Remote) {
        return Remote.RltnRequest(2033, RltnHdl, false,
                                  [&](TTdbFormatter& F) { F.WriteByte(Value ? 1 : 0); });
      })));
}

// No Remote argument is given, so a relation of a server session gets the not-supported answer
// from Route and nothing is sent.
TTdbResult TdbRltnRecalcAutoInc(int16_t RltnHdl) {
  return Route16(RltnHdl, [](TTdbRelation& Relation) -> int32_t {
    auto* table = dynamic_cast<TTdbBaseTable*>(&Relation);
    if (table == nullptr) return kTdbrInvalidRelation.Value();
    table->RecalcAutoInc();
    return 0;
  });
}

TTdbResult TdbRltnGetIndexNames(int16_t RltnHdl, std::span<char16_t> Names, int16_t MaxLen) {
  return Route16(
      RltnHdl,
      [&](TTdbRelation& Relation) -> int32_t {
        std::u16string text;
        // Index numbers may have gaps, which show as a null file and are skipped. A negative first
        // number ends the loop at once and leaves the list empty.
        for (int16_t no = Relation.FirstIndexNo(); no >= 0 && no <= Relation.LastIndexNo(); ++no) {
          const TTdbIndexFile* file = Relation.GetIndexFile(static_cast<TTdbIndexNo>(no));
          if (file == nullptr) continue;
          // The comma depends on the text collected so far and not on the index number. With files
          // at numbers 0 and 2 and none at 1, the list is "A,C" with no empty entry between.
          if (!text.empty()) text += u',';
          text += file->Name();
        }
        TdbCopyText(text, Names, MaxLen);
        return 0;
      },
      [&](TTdbRemoteSession& Remote) {
        return Remote.RltnRequest(
            2009, RltnHdl, false, [&](TTdbFormatter& F) { F.WriteInt16(MaxLen); },
            ResultAndText(Names, MaxLen));
      });
}

// Besides copying the description, the result classifies the index: 2 for the primary index, 1 for
// another unique one, 0 for the rest. Error codes mean that no description was copied.
TTdbResult TdbRltnGetIndexDesc(int16_t RltnHdl, std::u16string_view Name, std::span<char16_t> Desc,
                               int16_t MaxLen, bool Readable, bool IncludeLen) {
  return Route16(
      RltnHdl,
      [&](TTdbRelation& Relation) -> int32_t {
        const int16_t found = Relation.GetIndexNo(Name);
        if (found < 0) return kTdbrNoSuchIndex.Value();
        const auto no = static_cast<TTdbIndexNo>(found);
        // The index is opened, or found to be open, before its specification and file are asked
        // for; if that fails nothing is written to Desc.
        if (!Relation.CheckIndexOpen(no, false)) return kTdbrIndexNotAvailable.Value();
        TdbCopyText(Relation.GetIndexSpecification(no, Readable, false, IncludeLen ? 1 : 0, false),
                    Desc, MaxLen);
        // The primary index is tested first, so it is reported as 2 and its uniqueness is never
        // looked at. Below, an index without a definition counts as not unique.
        if (no == Relation.PrimIndexNo()) return 2;
        const TTdbSortDef* def = Relation.GetIndexFile(no)->IndexDef();
        return def != nullptr && def->IsUnique() ? 1 : 0;
      },
      [&](TTdbRemoteSession& Remote) {
        return Remote.RltnRequest(
            2011, RltnHdl, false,
            [&](TTdbFormatter& F) {
              F.WriteZTWideString(Name);
              F.WriteInt16(MaxLen);
              F.WriteInt16(Readable ? 1 : 0);
              F.WriteInt16(IncludeLen ? 1 : 0);
            },
            ResultAndText(Desc, MaxLen));
      });
}

// The 64-bit value does not fit Route's 32-bit result, so it leaves through Changes and the result
// only says whether it was read. Changes is untouched when the answer is false, which includes
// every relation of a server session, since no Remote argument is given.
bool TdbRltnGetDefinitionChanges(int16_t RltnHdl, uint64_t& Changes) {
  return Route(RltnHdl, kTdbrInvalidRelation, [&](TTdbRelation& Relation) -> int32_t {
           Changes = Relation.DefinitionChanges();
           return 0;
         }) == 0;
}

// An empty name from the relation means that no index matches and gives kTdbrNoSuchIndex. For a
// relation of a server session nothing is sent and the answer is a plain -1.
TTdbResult TdbRltnGetRealIndexName(int16_t RltnHdl, std::u16string_view IndexName,
                                   std::span<char16_t> RealIndexName, int16_t MaxLen) {
  return TTdbResult(static_cast<int16_t>(Route(
      RltnHdl, kTdbrInvalidRelation,
      [&](TTdbRelation& Relation) -> int32_t {
        // The catch takes std::exception and not just the engine's own errors, so a standard
        // exception also ends as a result code. The last error of the session is not set on this
        // path.
        try {
          const std::u16string real = Relation.GetRealIndexName(IndexName);
          if (real.empty()) return kTdbrNoSuchIndex.Value();
          TdbCopyText(real, RealIndexName, MaxLen);
          return 0;
        } catch (const std::exception&) {
          return kTdbrEngineError.Value();
        }
      },
      [](TTdbRemoteSession&) { return -1; })));
}

// The count bounds the Index of TdbRltnGetCheckSpec, which starts at 0: with a count of 3 the
// valid values are 0, 1 and 2.
TTdbResult TdbRltnGetCheckCount(int16_t RltnHdl) {
  return Route16(
      RltnHdl, [](TTdbRelation& Relation) { return Relation.ConstraintCount(); },
      [&](TTdbRemoteSession& Remote) { return Remote.RltnRequest(2005, RltnHdl, false); });
}

TTdbResult TdbRltnGetCheckSpec(int16_t RltnHdl, int16_t Index, api::TTdbCheckSpec& CheckSpec) {
  return Route16(
      RltnHdl,
      [&](TTdbRelation& Relation) -> int32_t {
        // Checks are numbered from 0 here, while TdbRltnGetIntegrityRuleSpec and
        // TdbRltnGetFulltextIndexSpec number from 1. The range test must come first because
        // GetConstraint's result is dereferenced without a null test.
        if (Index < 0 || Index >= Relation.ConstraintCount()) return kTdbrNoSuchIndex.Value();
        const TTdbCheckDef* check = Relation.GetConstraint(Index);
        TdbSetField(CheckSpec.Name, check->Name());
        // A check may have no condition object; its search condition is then given as an empty
        // text.
        TdbSetField(CheckSpec.SearchCondition,
                    check->Condition() != nullptr ? check->Condition()->Source() : u"");
        return 0;
      },
      [&](TTdbRemoteSession& Remote) {
        return Remote.RltnRequest(
            2006, RltnHdl, false, [&](TTdbFormatter& F) { F.WriteInt16(Index); },
            [&](TTdbFormatter& F) -> int32_t {
              const int16_t result = F.ReadInt16();
              if (result < 0) return result;
              // The server's bytes are laid straight over the record. This works only because
              // TTdbCheckSpec is packed to 596 bytes with fixed offsets; a changed field would
              // shift everything after it, which is what the compile-time checks in the header
              // guard.
              F.ReadLPData({reinterpret_cast<uint8_t*>(&CheckSpec), sizeof CheckSpec},
                           sizeof CheckSpec);
              return result;
            });
      });
}

// Counts the rules that TdbRltnGetIntegrityRuleSpec can describe. The count is itself a valid
// Index there, as that numbering starts at 1.
TTdbResult TdbRltnGetIntegrityRuleCount(int16_t RltnHdl) {
  return Route16(
      RltnHdl, [](TTdbRelation& Relation) { return Relation.IntegrityRuleCount(); },
      [&](TTdbRemoteSession& Remote) { return Remote.RltnRequest(2017, RltnHdl, false); });
}

TTdbResult TdbRltnGetIntegrityRuleSpec(int16_t RltnHdl, int16_t Index,
                                       api::TTdbIntegrityRuleSpec& IntegrityRuleSpec) {
  return Route16(
      RltnHdl,
      [&](TTdbRelation& Relation) -> int32_t {
        // The interface counts rules from 1 and the relation from 0, hence the subtraction below.
        // With two rules, Index 1 and 2 read rules 0 and 1, while 0 and 3 are answered with
        // kTdbrUnknownColumn.
        if (Index < 1 || Index > Relation.IntegrityRuleCount()) return kTdbrUnknownColumn.Value();
        const TTdbForeignKeyDef* rule = Relation.GetIntegrityRule(Index - 1);
        TdbSetField(IntegrityRuleSpec.Name, rule->Name());
        TdbSetField(IntegrityRuleSpec.MasterTable, rule->ParentTableName());
        TdbSetField(IntegrityRuleSpec.MasterIndexSpec, rule->ParentColumnNamesTdb());
        TdbSetField(IntegrityRuleSpec.IndexSpec, rule->ColumnNamesTdb());
        IntegrityRuleSpec.InsertAction = static_cast<int16_t>(rule->UpdateAction());
        IntegrityRuleSpec.UpdateAction = static_cast<int16_t>(rule->UpdateAction());
        IntegrityRuleSpec.DeleteAction = static_cast<int16_t>(rule->DeleteAction());
        return 0;
      },
      [&](TTdbRemoteSession& Remote) {
        return Remote.RltnRequest(
            2018, RltnHdl, false, [&](TTdbFormatter& F) { F.WriteInt16(Index); },
            [&](TTdbFormatter& F) -> int32_t {
              const int16_t result = F.ReadInt16();
              if (result < 0) return result;
              // Read field by field, as this record has no fixed layout in the protocol. The order
              // is a contract with the server: four texts, then the three actions as 16-bit
              // numbers.
              ReadField(F, IntegrityRuleSpec.Name);
              ReadField(F, IntegrityRuleSpec.MasterTable);
              ReadField(F, IntegrityRuleSpec.MasterIndexSpec);
              ReadField(F, IntegrityRuleSpec.IndexSpec);
              IntegrityRuleSpec.InsertAction = F.ReadInt16();
              IntegrityRuleSpec.UpdateAction = F.ReadInt16();
              IntegrityRuleSpec.DeleteAction = F.ReadInt16();
              return result;
            });
      });
}

// Full-text indexes of this kind belong to base tables, so another relation gives
// kTdbrInvalidRelation and not a count of 0.
TTdbResult TdbRltnGetFullTextIndexCount(int16_t RltnHdl) {
  return Route16(
      RltnHdl,
      [](TTdbRelation& Relation) -> int32_t {
        auto* table = dynamic_cast<TTdbBaseTable*>(&Relation);
        if (table == nullptr) return kTdbrInvalidRelation.Value();
        return table->FullTextIndexCount();
      },
      [&](TTdbRemoteSession& Remote) { return Remote.RltnRequest(2007, RltnHdl, false); });
}

TTdbResult TdbRltnGetFulltextIndexSpec(int16_t RltnHdl, int16_t IndexNo,
                                       api::TTdbFullTextIndexSpec& FulltextSpec) {
  return Route16(
      RltnHdl,
      [&](TTdbRelation& Relation) -> int32_t {
        auto* table = dynamic_cast<TTdbBaseTable*>(&Relation);
        if (table == nullptr) return kTdbrInvalidRelation.Value();
        // Full-text index numbers run from 1 up to and including the count. The null test after
        // the lookup covers a number within the range that still has no index behind it.
        if (IndexNo < 1 || IndexNo > table->FullTextIndexCount()) return kTdbrNoSuchIndex.Value();
        const TTdbFulltextIndex* index = table->GetFullTextIndex(IndexNo);
        if (index == nullptr) return kTdbrNoSuchIndex.Value();
        // The name is set before the index is opened, so the caller gets it even when the opening
        // fails and kTdbrIndexNotAvailable is returned. The other three fields are then left as
        // they were.
        TdbSetField(FulltextSpec.Name, index->Name());
        // Opening fills the column names from the stored column numbers.
        if (!table->CheckFullTextIndexOpen(IndexNo)) return kTdbrIndexNotAvailable.Value();
        TdbSetField(FulltextSpec.Fields, index->FieldNames());
        TdbSetField(FulltextSpec.Dictionary, index->DictionaryName());
        TdbSetField(FulltextSpec.Separators, index->Separators());
        return 0;
      },
      [&](TTdbRemoteSession& Remote) {
        return Remote.RltnRequest(
            2008, RltnHdl, false, [&](TTdbFormatter& F) { F.WriteInt16(IndexNo); },
            [&](TTdbFormatter& F) -> int32_t {
              const int16_t result = F.ReadInt16();
              if (result < 0) return result;
              // In the answer Separators comes before Dictionary, which is the order of the record
              // and not the order of the local assignments above. Swapping the two reads would put
              // each text into the other's field.
              ReadField(F, FulltextSpec.Name);
              ReadField(F, FulltextSpec.Fields);
              ReadField(F, FulltextSpec.Separators);
              ReadField(F, FulltextSpec.Dictionary);
              return result;
            });
      });
}

// ---------------------------------------------------------------------------
// The automatic-link model

namespace {

// The relation column of Relation whose relation table is RelTable.
std::u16string RelationColumnTo(TTdbRelation& Relation, TTdbRelation& RelTable) {
  // Finds the column by comparing file base names, without path or extension, as computed for each
  // relation column in turn. The first match wins; a table that is not a base table, or one that
  // no column leads to, gives an empty text.
  auto* table = dynamic_cast<TTdbBaseTable*>(&RelTable);
  if (table == nullptr) return {};
  const std::u16string relName = dwExtractFileBaseName(table->FileName());
  for (int16_t column = 1; column <= Relation.ColumnCount(); ++column) {
    const TTdbColumnDef* def = Relation.GetColumnDef(column);
    if (def == nullptr || def->ColumnType() != kTdbColRelation) continue;
    const std::u16string name = dwExtractFileBaseName(Relation.CalcRelTableFileName(def->Name()));
    if (dwCompareText(name, relName) == 0) return def->Name();
  }
  return {};
}

int32_t LocalParentRltn(int16_t RltnHdl, std::span<char16_t> ParentFields,
                        std::span<char16_t> ChildFields, int16_t ParentMaxLen,
                        int16_t ChildMaxLen) {
  // Works out the parent of a relation in the link model and the columns that join the two. The
  // result is the parent's handle, 0 when there is none, or a negative code. It can raise
  // ETdbEngine, which both callers turn into kTdbrEngineError.
  TTdbCatalog& catalog = SessionOf(RltnHdl).Catalog();
  TTdbAdlModel& model = catalog.AdlModel();
  const TTdbRltnIdx idx = TTdbCatalog::GetRltnIdx(RltnHdl);
  TTdbRltnIdx parent = model.GetParentRltnIdx(idx);
  if (parent < 1) return 0;
  std::u16string parentText;
  std::u16string childText;
  TTdbRelation* relation = catalog.GetRelation(idx);
  TTdbRelation* parentRelation = catalog.GetRelation(parent);
  if (relation == nullptr || parentRelation == nullptr) return 0;
  // A relation table between two tables is stepped over, so the caller sees the table behind it as
  // the parent. If the relation table is itself the primary relation it is the root of the tree
  // with nothing behind it, and is treated as an ordinary parent.
  if (parentRelation->IsRelFile && parent != model.PrimaryRltnIdx()) {
    // Through a relation table: the relation column stands on one side.
    const auto* first = dynamic_cast<const TTdbAdlColumnDef*>(parentRelation->GetColumnDef(1));
    // Take A as primary, then relation table R, then B, and ask for the parent of B. If the first
    // column of R links to B, the relation column is looked up in B and becomes the child text;
    // otherwise it is looked up in A and becomes the parent text. The other text stays empty, and
    // A is the parent reported.
    const TTdbRltnIdx linked = first != nullptr ? first->LinkedRltnIdx() : TTdbRltnIdx{0};
    const TTdbRltnIdx grand = model.GetParentRltnIdx(parent);
    if (idx == linked) {
      childText = RelationColumnTo(*relation, *parentRelation);
    } else if (TTdbRelation* grandRelation = catalog.GetRelation(grand)) {
      parentText = RelationColumnTo(*grandRelation, *parentRelation);
    }
    parent = grand;
  } else {
    // With a direct link both sides have an index description. A negative code from the model is
    // passed on as it is, before either buffer has been touched.
    if (const int16_t r = model.GetChildIndexDesc(idx, parent, childText); r < 0) return r;
    if (const int16_t r = model.GetParentIndexDesc(idx, parent, parentText); r < 0) return r;
  }
  // Tested again because the step over a relation table replaced parent with its own parent, which
  // may not exist.
  if (parent < 1) return 0;
  // Both lengths are tested before either text is copied, so a buffer that is too small leaves
  // both as they were and never yields half a link. A text of exactly the given length passes this
  // test: 10 units with a limit of 10 go on to TdbCopyText.
  if (static_cast<int32_t>(childText.size()) > ChildMaxLen ||
      static_cast<int32_t>(parentText.size()) > ParentMaxLen)
    return kTdbrBufferTooSmall.Value();
  TdbCopyText(parentText, ParentFields, ParentMaxLen);
  TdbCopyText(childText, ChildFields, ChildMaxLen);
  return catalog.CalcRltnHdl(parent);
}

}  // namespace

TTdbResult TdbRltnGetParentRltn(int16_t RltnHdl, std::span<char16_t> ParentFields,
                                std::span<char16_t> ChildFields, int16_t ParentMaxLen,
                                int16_t ChildMaxLen) {
  return Route16(
      RltnHdl,
      [&](TTdbRelation&) -> int32_t {
        // The exception is caught inside the work function, while the session is still in its work
        // scope, and its details are kept as the session's last error, since the result code alone
        // does not carry them.
        try {
          return LocalParentRltn(RltnHdl, ParentFields, ChildFields, ParentMaxLen, ChildMaxLen);
        } catch (const ETdbEngine& E) {
          SessionOf(RltnHdl).Services().SetLastError(E);
          return kTdbrEngineError.Value();
        }
      },
      [&](TTdbRemoteSession& Remote) {
        return Remote.RltnRequest(
            2001, RltnHdl, true,
            [&](TTdbFormatter& F) {
              F.WriteInt16(ParentMaxLen);
              F.WriteInt16(ChildMaxLen);
            },
            [&](TTdbFormatter& F) -> int32_t {
              // Both texts follow the result in the answer and are read whatever its value, so the
              // buffers are written even when the server reports an error or no parent.
              const int16_t result = F.ReadInt16();
              TdbCopyText(F.GetPWideChar(), ParentFields, ParentMaxLen);
              TdbCopyText(F.GetPWideChar(), ChildFields, ChildMaxLen);
              return result;
            });
      });
}

TTdbResult TdbRltnGetMasterLink(int16_t RltnHdl, int16_t MasterRltnHdl,
                                std::span<char16_t> ParentIndexDesc,
                                std::span<char16_t> ChildIndexDesc, int16_t ParentMaxLen,
                                int16_t ChildMaxLen) {
  // Makes the master the primary relation of the link model, asks LocalParentRltn for the parent
  // of the relation in that tree, and puts the former primary relation back.
  return TTdbResult(static_cast<int16_t>(Route(
      RltnHdl, kTdbrInvalidSession,
      [&](TTdbRelation&) -> int32_t {
        // The master must belong to the same local session, because both relations are looked up
        // in one catalog's model and a relation index means nothing in another catalog. Route has
        // checked only RltnHdl, so the master's handle gets its own tests here.
        if (RltnHdlKind(MasterRltnHdl) != THdlKind::Local ||
            TRelationList::GetSessionHandle(MasterRltnHdl) !=
                TRelationList::GetSessionHandle(RltnHdl) ||
            GlobalRelationList.GetRelation(MasterRltnHdl) == nullptr)
          return kTdbrInvalidSession.Value();
        TTdbAdlModel& model = SessionOf(RltnHdl).Catalog().AdlModel();
        // Restores the primary relation on every way out, including the early return below and an
        // exception. It is built before the first change so that it remembers the old value.
        struct Restore {
          TTdbAdlModel& Model;
          TTdbRltnIdx Primary;
          ~Restore() {
            // A destructor is noexcept by default, so an exception leaving this one would end the
            // program; for that reason it is swallowed here.
            try {
              Model.SetPrimaryRltnIdx(Primary);
            } catch (const ETdbEngine&) {
              // The tree is rebuilt on its next use.
            }
          }
        } restore{model, model.PrimaryRltnIdx()};
        int32_t result = 0;
        try {
          if (const int16_t status =
                  model.SetPrimaryRltnIdx(TTdbCatalog::GetRltnIdx(MasterRltnHdl));
              status < 0)
            return status;
          result =
              LocalParentRltn(RltnHdl, ParentIndexDesc, ChildIndexDesc, ParentMaxLen, ChildMaxLen);
        } catch (const ETdbEngine& E) {
          SessionOf(RltnHdl).Services().SetLastError(E);
          return kTdbrEngineError.Value();
        }
        // Reduces the parent's handle to a kind of link: 2 when the parent is the master itself, 1
        // when it is some other relation, and 0 or a negative code unchanged. Equality has to be
        // tested first, since the master's handle is itself positive and would otherwise end as 1.
        if (result == MasterRltnHdl) return 2;
        return result <= 0 ? result : 1;
      },
      [&](TTdbRemoteSession& Remote) {
        return Remote.RltnRequest(
            2019, RltnHdl, false,
            [&](TTdbFormatter& F) {
              // The master's handle is one of this side's and travels as payload, so it is
              // translated into the server's own handle here.
              F.WriteInt16(Remote.RltnToServer(MasterRltnHdl));
              F.WriteInt16(ParentMaxLen);
              F.WriteInt16(ChildMaxLen);
            },
            [&](TTdbFormatter& F) -> int32_t {
              const int16_t result = F.ReadInt16();
              TdbCopyText(F.ReadWideString(), ParentIndexDesc, ParentMaxLen);
              TdbCopyText(F.ReadWideString(), ChildIndexDesc, ChildMaxLen);
              return result;
            });
      })));
}

// ---------------------------------------------------------------------------
// Closing, relation tables and indexes

TTdbResult TdbRltnClose(int16_t RltnHdl) {
  // Any negative status of the catalog is folded into kTdbrCannotDeleteTable, and any other status
  // into 0, so the caller learns only whether the closing was refused.
  return Route16(
      RltnHdl,
      [&](TTdbRelation&) -> int32_t {
        TTdbCatalog& catalog = SessionOf(RltnHdl).Catalog();
        const int16_t status =
            catalog.TryCloseRelation(TTdbCatalog::GetRltnIdx(RltnHdl), true, true);
        return status < 0 ? kTdbrCannotDeleteTable.Value() : 0;
      },
      [&](TTdbRemoteSession& Remote) { return Remote.RltnRequest(2028, RltnHdl, false); });
}

TTdbResult TdbRltnGetRelationTableName(int16_t RltnHdl, std::u16string_view FieldName,
                                       std::span<char16_t> TableName, int32_t MaxLen) {
  return Route16(
      RltnHdl,
      [&](TTdbRelation& Relation) -> int32_t {
        TdbCopyText(Relation.CalcRelTableFileName(FieldName), TableName, MaxLen);
        return 0;
      },
      [&](TTdbRemoteSession& Remote) {
        // MaxLen has 32 bits here but 16 in the request. A limit of 100000 is sent as 32767 and a
        // negative one as 0, where a plain cast would turn 100000 into -31072. The same limited
        // value governs the copy of the answer.
        const auto maxLen = static_cast<int16_t>(std::clamp<int32_t>(MaxLen, 0, 32767));
        return Remote.RltnRequest(
            2030, RltnHdl, true,
            [&](TTdbFormatter& F) {
              F.WriteZTWideString(FieldName);
              F.WriteInt16(maxLen);
            },
            ResultAndText(TableName, maxLen));
      });
}

// For a local table a negative status and an exception give the same code, but only the exception
// is recorded here as the last error. The request to a server carries the name, the description
// and the uniqueness; Capacity and ProgFun act on local tables only.
TTdbResult TdbRltnCreateIndex(int16_t RltnHdl, std::u16string_view Name, std::u16string_view Desc,
                              bool MustBeUnique, int32_t Capacity, api::TTdbProgressFunc ProgFun) {
  return Route16(RltnHdl, OnBaseTable([&](TTdbBaseTable& Table) -> int32_t {
                   try {
                     if (Table.CreateUserIndex(Name, Desc, MustBeUnique, Capacity,
                                               EngineProgress(ProgFun)) < 0)
                       return kTdbrInvalidIndexDefinition.Value();
                   } catch (const ETdbEngine& E) {
                     SessionOf(RltnHdl).Services().SetLastError(E);
                     return kTdbrInvalidIndexDefinition.Value();
                   }
                   return 0;
                 }),
                 [&](TTdbRemoteSession& Remote) {
                   return Remote.RltnRequest(2012, RltnHdl, false, [&](TTdbFormatter& F) {
                     F.WriteZTWideString(Name);
                     F.WriteZTWideString(Desc);
                     F.WriteInt16(MustBeUnique ? 1 : 0);
                   });
                 });
}

TTdbResult TdbRltnDeleteIndex(int16_t RltnHdl, std::u16string_view Name) {
  return Route16(RltnHdl, OnBaseTable([&](TTdbBaseTable& Table) -> int32_t {
                   const int16_t found = Table.GetIndexNo(Name);
                   if (found < 0) {
                     // A name that isn't found is answered by the code alone. The last error is
                     // cleared so that an older or unrelated message isn't read as the reason.
                     SessionOf(RltnHdl).Services().ClearLastError();
                     return kTdbrNoSuchIndex.Value();
                   }
                   // DeleteIndex signals success with 0 and nothing else, so positive values count
                   // as failure too.
                   return Table.DeleteIndex(static_cast<TTdbIndexNo>(found)) != 0
                              ? kTdbrCannotDeleteIndex.Value()
                              : 0;
                 }),
                 [&](TTdbRemoteSession& Remote) {
                   return Remote.RltnRequest(2013, RltnHdl, false,
                                             [&](TTdbFormatter& F) { F.WriteZTWideString(Name); });
                 });
}

// With a name, one index is rebuilt; with an empty name, all indexes of the table and then those
// of the linked relation tables. The empty name is also sent to a server as it stands.
TTdbResult TdbRltnRefreshIndex(int16_t RltnHdl, std::u16string_view IndexName,
                               api::TTdbProgressFunc ProgFun) {
  return Route16(
      RltnHdl, OnBaseTable([&](TTdbBaseTable& Table) -> int32_t {
        const TTdbProgressFunc progress = EngineProgress(ProgFun);
        if (!IndexName.empty()) {
          const int16_t found = Table.GetIndexNo(IndexName);
          if (found < 0) return kTdbrNoSuchIndex.Value();
          const auto no = static_cast<TTdbIndexNo>(found);
          // The index file is made anew with the table's present capacity. Lookup numbers from 0
          // upwards are valid here, unlike those of full-text indexes.
          return Table.ErzeugeIndexFile(no, Table.GetCapacity(), true, progress) < 0
                     ? kTdbrEngineError.Value()
                     : 0;
        }
        if (Table.RegenIndex(progress) < 0) return kTdbrEngineError.Value();
        // Then the indexes of the relation tables its relation columns lead to.
        TTdbCatalog& catalog = SessionOf(RltnHdl).Catalog();
        for (int16_t column = 1; column <= Table.ColumnCount(); ++column) {
          const auto* def = dynamic_cast<const TTdbAdlColumnDef*>(Table.GetColumnDef(column));
          if (def == nullptr || def->ColumnType() != kTdbColRelation) continue;
          // The cast gives null both for a relation that the catalog doesn't have and for one that
          // isn't a base table; either is passed over without an error.
          auto* relTable = dynamic_cast<TTdbBaseTable*>(catalog.GetRelation(def->LinkedRltnIdx()));
          // The first failure ends the routine. Whatever was rebuilt before it, including the
          // table's own indexes, stays rebuilt.
          if (relTable != nullptr && relTable->RegenIndex(progress) < 0)
            return kTdbrEngineError.Value();
        }
        return 0;
      }),
      [&](TTdbRemoteSession& Remote) {
        return Remote.RltnRequest(2020, RltnHdl, true,
                                  [&](TTdbFormatter& F) { F.WriteZTWideString(IndexName); });
      });
}

// ---------------------------------------------------------------------------
// Full-text indexes

TTdbResult TdbRltnCreateFullTextIndex2(int16_t RltnHdl, std::u16string_view Name,
                                       std::u16string_view Fields, std::u16string_view Dictionary,
                                       std::u16string_view Separators,
                                       api::TTdbProgressFunc2 ProgressFunc, void* ProgressParam) {
  // The result of CreateFullTextIndex goes back to the caller as it is, with no mapping to a
  // general code. For a server session the progress function takes the path through
  // RemoteProgress, where its answer is ignored.
  return Route16(RltnHdl, OnBaseTable([&](TTdbBaseTable& Table) -> int32_t {
                   return Table.CreateFullTextIndex(Name, Fields, Dictionary, Separators,
                                                    EngineProgress(ProgressFunc, ProgressParam));
                 }),
                 [&](TTdbRemoteSession& Remote) {
                   return Remote.RltnCreateFullTextIndex2(
                       RltnHdl, Name, Fields, Dictionary, Separators,
                       RemoteProgress(ProgressFunc, ProgressParam));
                 });
}

namespace {

// The definition's names, each ended by a zero with one more zero after the
// last, as one list joined by commas; nothing when the closing pair of zeros
// is not within the field. A name may carry the column marker "$" (the
// table component writes each so): the list names the bare columns.
std::optional<std::u16string> FieldListText(const api::TTdbFullTextDefinition& Definition) {
  // The view covers the whole array by its size, because a view made from the pointer alone would
  // end at the zero after the first name.
  const std::u16string_view field(Definition.FieldList, std::size(Definition.FieldList));
  // The length 2 is needed for the same reason: without it the search text would be empty and
  // would match at position 0, making every list look empty.
  const size_t end = field.find(std::u16string_view(u"\0\0", 2));
  if (end == std::u16string_view::npos) return std::nullopt;
  std::u16string fields;
  std::u16string_view rest = field.substr(0, end);
  // For "$Name", zero, "$Text", zero, zero the closing pair is found at 11, so rest holds both
  // names with one zero between. The first pass stops at 5 and adds "Name", the second adds a
  // comma and "Text". The flag lets an empty list run once, which gives an empty text and not
  // std::nullopt.
  for (bool first = true; first || !rest.empty(); first = false) {
    // Names may be separated by a comma as well as by a zero. The last name has no separator after
    // it, and std::min then turns npos into the length of the rest.
    const size_t stop = std::min(rest.find_first_of(std::u16string_view(u"\0,", 2)), rest.size());
    std::u16string_view name = rest.substr(0, stop);
    // Skips the separator too, but never more than is left, since removing more than the view
    // holds is undefined behaviour.
    rest.remove_prefix(std::min(stop + 1, rest.size()));
    const size_t start = std::min(name.find_first_not_of(u' '), name.size());
    // Leading spaces go only together with the marker: " $A" becomes "A", while " A" is kept with
    // its space. A lone "$" has nothing after it and stays as the name.
    if (name.size() > start + 1 && name[start] == u'$') name.remove_prefix(start + 1);
    if (!first) fields += u',';
    fields.append(name);
  }
  return fields;
}

}  // namespace

TTdbResult TdbRltnCreateFullTextIndex(int16_t RltnHdl, api::TTdbFullTextDefinition& Definition,
                                      api::TTdbProgressFunc Progress) {
  return Route16(
      RltnHdl,
      [&](TTdbRelation& Relation) -> int32_t {
        TTdbCatalog& catalog = SessionOf(RltnHdl).Catalog();
        TTdbServices& services = catalog.Services();
        // The index table must already be known to the catalog under this name; it is not opened
        // or created here.
        const TTdbRltnIdx indexTable = catalog.FindRltnIdx(TdbFieldText(Definition.IndexTable));
        if (indexTable <= 0) return kTdbrInvalidRelation.Value();
        const std::u16string column = TdbFieldText(Definition.Relation);
        const int16_t no = Relation.FindColumn(column, services.CaseSensitive());
        const auto* def =
            no > 0 ? dynamic_cast<const TTdbAdlColumnDef*>(Relation.GetColumnDef(no)) : nullptr;
        // The column must exist, be a relation column, and lead to this very index table. The null
        // test comes first and protects the two calls after it.
        if (def == nullptr || def->ColumnType() != kTdbColRelation ||
            def->RelatedRltnIdx() != indexTable) {
          services.SetLastError(kTdbeUnknownIdentifier, {FormatArg(column)});
          return kTdbrUnknownColumn.Value();
        }
        // The relation table behind the column is needed as well, so it is asked for before any
        // building begins.
        if (catalog.GetRelation(def->LinkedRltnIdx()) == nullptr)
          return kTdbrInvalidRelation.Value();
        const std::optional<std::u16string> fields = FieldListText(Definition);
        if (!fields) return kTdbrUnknownColumn.Value();
        const std::u16string maskName = TdbFieldText(Definition.MaskField);
        // Column 0 stands for no mask. The value is raised to at least 0 before the unsigned cast
        // in the call below, where -1 would otherwise become column 65535.
        const int16_t mask =
            maskName.empty() ? 0 : Relation.FindColumn(maskName, services.CaseSensitive());
        // Packs the record's byte flags into one mode word. IncludeNewWords is turned round,
        // because the engine's flag says the opposite: a 0 in the record sets kFtNoNewWords, any
        // other value leaves it out.
        const uint16_t mode = (Definition.UseExistingIndexTable ? kFtUseExistingIndexTable : 0) |
                              (Definition.IncludeNewWords ? 0 : kFtNoNewWords) |
                              (Definition.MinimalMode ? kFtMinimalMode : 0) |
                              (Definition.ScanHtml ? kFtScanHtml : 0) |
                              (Definition.ScanRTF ? kFtScanRtf : 0);
        int32_t rel = 0, words = 0, read = 0;
        const int32_t built = catalog.CreateFullTextIndex(
            TTdbCatalog::GetRltnIdx(RltnHdl), column, *fields,
            TdbFieldText(Definition.ExtendedCharSet),
            static_cast<uint16_t>(std::max<int16_t>(mask, 0)), Definition.MaxReference,
            TdbFieldText(Definition.ContraIndex), mode, Definition.WorkStep,
            EngineProgress(Progress), rel, words, read);
        // Keeps a large negative code negative when Route16 narrows it: -40000 would wrap to 25536
        // and pass for success, while the lower limit of -32768 survives the cast.
        if (built < 0) return std::max<int32_t>(built, INT16_MIN);
        // The three result fields are written only after a successful build; an earlier return
        // leaves the caller's values in place.
        Definition.RecordsRead = read;
        Definition.SizeOfIndexTable = words;
        Definition.SizeOfRelTable = rel;
        // The index table was rewritten under its cursors.
        TTdbRelation* rewritten = catalog.GetRelation(indexTable);
        // Goes through every local cursor handle and not only those of this session, comparing
        // relations by address. A cursor on the rewritten table is sent to its first record, as
        // its old position refers to contents that are gone.
        for (int16_t h = 1; h <= TTdbHandleTable::kMaxLocalHandle; ++h)
          if (TTdbCursor* cursor = TdbGetCursor(h);
              cursor != nullptr && &cursor->Relation() == rewritten)
            cursor->First();
        return 0;
      },
      [&](TTdbRemoteSession& Remote) {
        // The request carries the field list as one text: joined by commas, as
        // the server's own routine joins it, so that no name after the first is
        // cut off at its zero.
        const std::optional<std::u16string> fields = FieldListText(Definition);
        // The explicit int32_t matters: this lambda has no declared return type, so both of its
        // return statements must have the same one.
        if (!fields) return int32_t{kTdbrUnknownColumn.Value()};
        return Remote.RltnRequest(
            2022, RltnHdl, false,
            [&](TTdbFormatter& F) {
              F.WriteZTWideString(TdbFieldText(Definition.IndexTable));
              F.WriteZTWideString(TdbFieldText(Definition.Relation));
              F.WriteZTWideString(*fields);
              F.WriteZTWideString(TdbFieldText(Definition.ExtendedCharSet));
              F.WriteZTWideString(TdbFieldText(Definition.ContraIndex));
              F.WriteBool(Definition.ContraIndexIsAnsi != 0);
              F.WriteZTWideString(TdbFieldText(Definition.MaskField));
              F.WriteInt32(Definition.MaxReference);
              F.WriteInt32(Definition.WorkStep);
              // The flags go out as five booleans in the order of the record's fields; the server
              // can tell them apart only by position.
              for (uint8_t flag : {Definition.UseExistingIndexTable, Definition.IncludeNewWords,
                                   Definition.ScanHtml, Definition.ScanRTF, Definition.MinimalMode})
                F.WriteBool(flag != 0);
              F.WriteInt32(Definition.RecordsRead);
              F.WriteInt32(Definition.SizeOfIndexTable);
              F.WriteInt32(Definition.SizeOfRelTable);
            },
            [&](TTdbFormatter& F) -> int32_t {
              const int16_t result = F.ReadInt16();
              // The whole record comes back and is laid over Definition, input fields included,
              // whatever the result is. It depends on the fixed 1820-byte layout that the header
              // checks at compile time.
              F.ReadLPData({reinterpret_cast<uint8_t*>(&Definition), sizeof Definition},
                           sizeof Definition);
              return result;
            });
      });
}

TTdbResult TdbRltnRefreshFullTextIndex(int16_t RltnHdl, std::u16string_view IndexName,
                                       api::TTdbProgressFunc2 ProgressFunc, void* ProgressParam) {
  return Route16(RltnHdl, OnBaseTable([&](TTdbBaseTable& Table) -> int32_t {
                   const int16_t no = Table.GetFullTextIndexNo(IndexName);
                   // Full-text index numbers start at 1, so 0 also means not found here, whereas
                   // the lookups with GetIndexNo accept 0.
                   if (no < 1) return kTdbrNoSuchIndex.Value();
                   Table.RefreshFullTextIndex(no, EngineProgress(ProgressFunc, ProgressParam));
                   return 0;
                 }),
                 [&](TTdbRemoteSession& Remote) {
                   return Remote.RltnRefreshFullTextIndex(
                       RltnHdl, IndexName, RemoteProgress(ProgressFunc, ProgressParam));
                 });
}

// Route is called directly to answer an invalid handle with kTdbrInvalidSession. A relation that
// is valid but not a base table still gets kTdbrInvalidRelation from OnBaseTable.
TTdbResult TdbRltnDeleteFulltextIndex(int16_t RltnHdl, std::u16string_view IndexName) {
  return TTdbResult(static_cast<int16_t>(
      Route(RltnHdl, kTdbrInvalidSession, OnBaseTable([&](TTdbBaseTable& Table) -> int32_t {
              const int16_t no = Table.GetFullTextIndexNo(IndexName);
              if (no < 1) return kTdbrNoSuchIndex.Value();
              return Table.DeleteFulltextIndex(no) < 0 ? kTdbrCannotDeleteIndex.Value() : 0;
            }),
            [&](TTdbRemoteSession& Remote) {
              return Remote.RltnRequest(2016, RltnHdl, false,
                                        [&](TTdbFormatter& F) { F.WriteZTWideString(IndexName); });
            })));
}

TTdbResult TdbRltnFullTextIndexGetIndexNames(int16_t RltnHdl, std::span<char16_t> Names,
                                             int16_t MaxLen) {
  // Shared by the local and the remote path, so that both treat a short buffer alike.
  auto copy = [&](const std::u16string& List) {
    // The list's own zeros stand in it: it is copied whole or cut with a
    // zero in its last place, never ended by TdbCopyText's rule.
    const size_t room = std::min<size_t>(Names.size(), MaxLen > 0 ? size_t(MaxLen) : 0);
    // With names A and B the list is A, zero, B, zero, zero: 5 units. Room for 5 takes it whole.
    // Room for 3 copies A, zero, B and then puts a zero over the B, which leaves a well-formed
    // list of A alone.
    if (List.size() <= room) {
      std::copy(List.begin(), List.end(), Names.begin());
    } else if (room > 0) {
      std::copy_n(List.begin(), room, Names.begin());
      Names[room - 1] = u'\0';
    }
  };
  return Route16(
      RltnHdl,
      [&](TTdbRelation& Relation) -> int32_t {
        TTdbCatalog& catalog = SessionOf(RltnHdl).Catalog();
        std::u16string list;
        for (int16_t column = 1; column <= Relation.ColumnCount(); ++column) {
          const auto* def = dynamic_cast<const TTdbAdlColumnDef*>(Relation.GetColumnDef(column));
          if (def == nullptr || def->ColumnType() != kTdbColRelation) continue;
          // The name comes from the related relation, the index table, and not from the relation
          // column. A column whose index table the catalog doesn't have is left out of the list.
          TTdbRelation* related = catalog.GetRelation(def->RelatedRltnIdx());
          if (related == nullptr) continue;
          list += NameWithoutExtension(*related);
          list += u'\0';
        }
        // This last zero closes the list. Without relation columns it is all there is, so an empty
        // list is one zero.
        list += u'\0';
        copy(list);
        return 0;
      },
      [&](TTdbRemoteSession& Remote) {
        return Remote.RltnRequest(
            2010, RltnHdl, false, [&](TTdbFormatter& F) { F.WriteInt16(MaxLen); },
            [&](TTdbFormatter& F) -> int32_t {
              const int16_t result = F.ReadInt16();
              if (result >= 0) copy(F.ReadWideString());
              return result;
            });
      });
}

TTdbResult TdbRltnFullTextIndexGetRelationNames(int16_t RltnHdl, int16_t IndexHdl,
                                                std::span<char16_t> Names, int16_t MaxLen) {
  return Route16(
      RltnHdl,
      [&](TTdbRelation& Relation) -> int32_t {
        // The handle is used only for its relation index, which is compared with the columns of
        // the relation. Its session is not looked at, so the caller has to pass a handle from the
        // same session.
        const TTdbRltnIdx index = TTdbCatalog::GetRltnIdx(IndexHdl);
        std::u16string name;
        for (int16_t column = 1; column <= Relation.ColumnCount(); ++column) {
          const auto* def = dynamic_cast<const TTdbAdlColumnDef*>(Relation.GetColumnDef(column));
          // The first column that leads to the index table is taken and the search ends. When none
          // does, or the index is not positive, Names gets an empty text and the result is still
          // 0.
          if (def != nullptr && def->ColumnType() == kTdbColRelation &&
              def->RelatedRltnIdx() == index && index > 0) {
            name = def->Name();
            break;
          }
        }
        TdbCopyText(name, Names, MaxLen);
        return 0;
      },
      [&](TTdbRemoteSession& Remote) {
        return Remote.RltnRequest(
            2026, RltnHdl, false,
            [&](TTdbFormatter& F) {
              F.WriteInt16(IndexHdl);
              F.WriteInt16(MaxLen);
            },
            [&](TTdbFormatter& F) -> int32_t {
              const int16_t result = F.ReadInt16();
              if (result >= 0) TdbCopyText(F.GetPWideChar(), Names, MaxLen);
              return result;
            });
      });
}

// ---------------------------------------------------------------------------
// Definitions from interface records, and restructuring

std::unique_ptr<TTdbColumnDef> ColumnDefFromFieldSpec(const api::TTdbFieldSpec& FieldSpec,
                                                      int16_t Level,
                                                      std::u16string_view TableCollation,
                                                      TTdbServices& Services) {
  // Builds one engine column from an interface record, with the type code choosing the class.
  // SelectOrLink changes its role with that code: for text and memo columns it can name a
  // collation, while enumeration, link, relation and record-id columns receive it as their own
  // specification. The result is null for a code that is not accepted.
  const bool nullable = (FieldSpec.Options & kTdbColOptNullable) != 0;
  const uint16_t options = FieldSpec.Options;
  std::u16string name = TdbFieldText(FieldSpec.Name);
  const std::u16string selectOrLink = TdbFieldText(FieldSpec.SelectOrLink);
  const int16_t code = FieldSpec.FldType;
  // The float and time types take only the lower 16 bits of Param; 0x00020005, for instance, gives
  // 5. String columns use the full value.
  const auto low16 = static_cast<int16_t>(FieldSpec.Param & 0xFFFF);
  std::unique_ptr<TTdbColumnDef> def;
  switch (code) {
    case kTdbColString:
    case kTdbColWideString:
    case kTdbColMemo:
    case kTdbColWideMemo: {
      // Param is the length of the two string types only. Memos pass 0, whatever the record holds.
      const bool text = code == kTdbColString || code == kTdbColWideString;
      def = TTdbColumnDef::CreateStringColumnDef(
          name,
          TTdbDataType::GetStringType(code, nullable, text ? FieldSpec.Param : 0,
                                      selectOrLink.empty() ? TableCollation : selectOrLink, Level),
          options, selectOrLink);
      break;
    }
    case kTdbColFloat:
      def = TTdbColumnDef::CreateColumnDef(
          name, TTdbDataType::GetFloatType(code, nullable, low16, Level), options);
      break;
    case kTdbColEnum:
      def = std::make_unique<TTdbEnumColumnDef>(name, selectOrLink, options, Level);
      break;
    case kTdbColRecordId:
      // A record id can't be null, so nullability is taken away in both places that state it:
      // false for the data type and the bit cleared in the options. Leaving either would make the
      // two disagree.
      def = std::make_unique<TTdbRecordIdColumnDef>(name,
                                                    TTdbDataType::GetDataType(code, false, Level),
                                                    options & ~kTdbColOptNullable, selectOrLink);
      break;
    case kTdbColLink:
    case kTdbColRelation:
      def = std::make_unique<TTdbAdlColumnDef>(
          name, TTdbDataType::GetDataType(code, nullable, Level), options, selectOrLink);
      break;
    case kTdbColTime:
      def = TTdbColumnDef::CreateColumnDef(
          name, TTdbDataType::GetDateTimeType(code, nullable, low16, Level), options);
      break;
    default:
      // Codes outside the accepted range, and the two excluded within it, give null and not an
      // exception. BuildDefinitions then leaves the record out.
      if (code <= kTdbColChar || code == 14 || code == 15 || code > kTdbColGuid) return nullptr;
      def = TTdbColumnDef::CreateColumnDef(name, TTdbDataType::GetDataType(code, nullable, Level),
                                           options);
      break;
  }
  // The formula is attached last, the same way for every column type. Creating the calculation can
  // raise an engine error, so callers must be ready for one.
  const std::u16string formula = TdbFieldText(FieldSpec.RangeOrFormula);
  if (def != nullptr && !formula.empty())
    def->SetCalculation(Services.CreateCalculation(formula, Level));
  return def;
}

// Levels below 5 write column names in braces and levels from 5 up in square brackets. Only a
// change across that border rewrites the text; from 3 to 4 or from 5 to 6 it is returned as it
// came.
std::u16string ConvertCheckBrackets(std::u16string_view Condition, int16_t FromLevel,
                                    int16_t ToLevel) {
  std::u16string text(Condition);
  const bool toSql = FromLevel < 5 && ToLevel > 4;
  const bool toTpl = FromLevel >= 5 && ToLevel < 5;
  if (!toSql && !toTpl) return text;
  // Brackets inside a string literal are the literal's own characters.
  char16_t quote = 0;
  // From level 4 to 5, "{A} = '{x}'" becomes "[A] = '{x}'". A quote of the other kind inside a
  // literal doesn't end it, and a doubled quote closes and reopens the literal at once, so the
  // state is right again after the pair.
  for (char16_t& c : text) {
    if (quote != 0) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == u'\'' || c == u'"') {
      quote = c;
    } else if (toSql) {
      if (c == u'{') c = u'[';
      if (c == u'}') c = u']';
    } else {
      if (c == u'[') c = u'{';
      if (c == u']') c = u'}';
    }
  }
  return text;
}

namespace {

// The engine's definitions of a table from the interface's lists, at Level
// (checks written for FromLevel get the brackets of Level). A field spec
// record with a positive No keeps that old column: the pair goes into
// Transfer when one is given. Raises the condition factory's errors.
void BuildDefinitions(TTdbServices& Services, int16_t Level, const std::u16string& Language,
                      int16_t FromLevel, std::span<const api::TTdbFieldSpec> FieldSpecs,
                      std::span<const api::TTdbKeySpec> KeySpecs,
                      std::span<const api::TTdbCheckSpec> CheckSpecs,
                      std::span<const api::TTdbIntegrityRuleSpec> IntegrityRuleSpecs,
                      TTdbColumnDefs& Columns, TTdbNamedDefs& Keys, TTdbNamedDefs& Checks,
                      TTdbNamedDefs& ForeignKeys, TTdbTransferVector* Transfer) {
  for (const api::TTdbFieldSpec& spec : FieldSpecs) {
    std::unique_ptr<TTdbColumnDef> def = ColumnDefFromFieldSpec(spec, Level, Language, Services);
    // A skipped record takes no column number, so the columns after it move up by one.
    if (def == nullptr) continue;
    // The pair is noted before the column is added, which is why the new number is the count plus
    // one. A record with No 5 that becomes the third column gives the pair 5 and 3. The size test
    // keeps the writes within the arrays of the vector.
    if (Transfer != nullptr && spec.No > 0 && Transfer->Size < TTdbTransferVector::kMaxPairs) {
      Transfer->FieldNos[0][Transfer->Size] = spec.No;
      Transfer->FieldNos[1][Transfer->Size] = static_cast<int16_t>(Columns.Count() + 1);
      ++Transfer->Size;
    }
    Columns.Add(std::move(def));
  }
  for (const api::TTdbKeySpec& key : KeySpecs)
    Keys.Add(std::make_unique<TTdbCandidateKeyDef>(TdbFieldText(key.Name), TdbFieldText(key.Fields),
                                                   key.IsPrimaryKey));
  for (const api::TTdbCheckSpec& check : CheckSpecs) {
    // The brackets have to be converted before the condition is created, since the condition
    // factory is given the new level.
    const std::u16string condition =
        ConvertCheckBrackets(TdbFieldText(check.SearchCondition), FromLevel, Level);
    Checks.Add(std::make_unique<TTdbCheckDef>(TdbFieldText(check.Name),
                                              Services.CreateCondition(condition, Level)));
  }
  for (const api::TTdbIntegrityRuleSpec& rule : IntegrityRuleSpecs)
    ForeignKeys.Add(std::make_unique<TTdbForeignKeyDef>(
        TdbFieldText(rule.Name), TdbFieldText(rule.IndexSpec), TdbFieldText(rule.MasterTable),
        TdbFieldText(rule.MasterIndexSpec), static_cast<TTdbReferentialAction>(rule.UpdateAction),
        static_cast<TTdbReferentialAction>(rule.DeleteAction)));
}

}  // namespace

TTdbResult TdbSessCreateTable(int16_t SessHdl, const api::TTdbTableInfo& TableInfo,
                              std::u16string_view Password,
                              std::span<const api::TTdbFieldSpec> FieldSpecs,
                              std::span<const api::TTdbKeySpec> KeySpecs,
                              std::span<const api::TTdbCheckSpec> CheckSpecs,
                              std::span<const api::TTdbIntegrityRuleSpec> IntegrityRuleSpecs) {
  constexpr TTdbResult kCreateFailed{-14};
  // There is no relation handle yet, so Route can't serve here and the session is sorted and
  // checked by hand in the same manner.
  if (SessHdlKind(SessHdl) == THdlKind::Remote) {
    TTdbRemoteSession* remote = GetRemoteSession(SessHdl);
    if (remote == nullptr) return kTdbrInvalidSession;
    return TTdbResult(remote->CreateTable([&](TTdbFormatter& F) {
      F.WriteLPWideString(TdbFieldText(TableInfo.FileName));
      F.WriteInt16(TableInfo.Level);
      F.WriteLPWideString(TdbFieldText(TableInfo.Language));
      F.WriteInt16(TableInfo.EncryptionMethod);
      F.WriteInt32(TableInfo.Capacity);
      F.WriteZTWideString(Password);
      WriteDefinitionLists(F, FieldSpecs, KeySpecs, CheckSpecs, IntegrityRuleSpecs);
    }));
  }
  TTdbLocalSession* session = GetLocalSessionOf(SessHdl);
  if (session == nullptr || !session->IsOpen()) return kTdbrInvalidSession;
  const TTdbWorkScope work = TdbWorkOf(*session);
  TTdbServices& services = session->Services();
  TTdbCatalog& catalog = session->Catalog();
  const int16_t level = TableInfo.Level;
  const std::u16string language = TdbFieldText(TableInfo.Language);
  const std::u16string fileName = TdbFieldText(TableInfo.FileName);
  TTdbColumnDefs columns;
  TTdbNamedDefs keys, checks, foreignKeys;
  try {
    // Passing the same level twice leaves the brackets of the checks alone, and the null pointer
    // asks for no transfer pairs, as a new table has no old columns to keep.
    BuildDefinitions(services, level, language, level, FieldSpecs, KeySpecs, CheckSpecs,
                     IntegrityRuleSpecs, columns, keys, checks, foreignKeys, nullptr);
  } catch (const ETdbEngine& E) {
    services.SetLastError(E);
    return kCreateFailed;
  }
  const auto method = static_cast<TTdbEncryptionMethod>(TableInfo.EncryptionMethod);
  const TTdbNamedDefs noIndexes;
  if (catalog.CreateTable(session->TableFileName(fileName), language, method, Password, level,
                          TableInfo.Capacity, columns, keys, checks, foreignKeys, noIndexes,
                          rfmList, nullptr) < 0)
    return kCreateFailed;
  // Registered (in a managed database, in its catalog tables) and closed
  // again, as a table the session has not opened.
  const std::u16string key = method != temDefault ? std::u16string(Password) : catalog.Key();
  // The key must be the one the table was just created with: Password when the table has an
  // encryption method of its own, the catalog's key for temDefault. A failure to add matters only
  // in a managed database; elsewhere the table has been made and kTdbrOk is returned.
  const int16_t added = catalog.AddTable(session->TableFileName(fileName), key, 15, false);
  if (added < 0 && catalog.DbManagementLevel() == tmlManaged) {
    // Made but not listed, the table would be one that nobody finds and
    // that keeps its name from the next try: it goes again, and the
    // failure to list it is the answer.
    const int16_t code = services.LastErrorCode();
    const std::u16string message = services.LastErrorMsg();
    catalog.DeleteTable(session->TableFileName(fileName), key, rfmAll, {});
    services.SetLastErrorMsgPos(code, message, 0, u"");
    return kCreateFailed;
  }
  // Only a positive result is a relation index that can be closed; it was opened by the
  // registration alone.
  if (added > 0) catalog.TryCloseRelation(static_cast<TTdbRltnIdx>(added), true, true);
  return kTdbrOk;
}

TTdbResult TdbSessRenameTable(int16_t SessHdl, std::u16string_view OldTableName,
                              std::u16string_view NewTableName, std::u16string_view Key) {
  if (SessHdlKind(SessHdl) == THdlKind::Remote) {
    TTdbRemoteSession* remote = GetRemoteSession(SessHdl);
    if (remote == nullptr) return kTdbrInvalidSession;
    return TTdbResult(remote->RenameTable(OldTableName, NewTableName, Key));
  }
  TTdbLocalSession* session = GetLocalSessionOf(SessHdl);
  if (session == nullptr || !session->IsOpen()) return kTdbrInvalidSession;
  const TTdbWorkScope work = TdbWorkOf(*session);
  const int16_t status = session->Catalog().RenameTable(OldTableName, NewTableName, Key);
  // Negative codes are reduced to kTdbrEngineError, while a status of 0 or more reaches the caller
  // unchanged.
  return TTdbResult(status < 0 ? kTdbrEngineError.Value() : status);
}

TTdbResult TdbRltnRestructure(int16_t RltnHdl, const api::TTdbTableInfo& TableInfo,
                              std::u16string_view NewKey,
                              std::span<const api::TTdbFieldSpec> FieldSpecs,
                              std::span<const api::TTdbKeySpec> KeySpecs,
                              std::span<const api::TTdbCheckSpec> CheckSpecs,
                              std::span<const api::TTdbIntegrityRuleSpec> IntegrityRuleSpecs,
                              api::TTdbProgressFunc ProgFun) {
  constexpr TTdbResult kRestructureFailed{-21};
  // Kept in a variable and passed to Route16 at the end. The request carries the new definition
  // but not the progress function, which is used for local tables only.
  auto remote = [&](TTdbRemoteSession& Remote) {
    return Remote.RltnRequest(2004, RltnHdl, false, [&](TTdbFormatter& F) {
      F.WriteZTWideString(TdbFieldText(TableInfo.FileName));
      F.WriteInt16(TableInfo.Level);
      F.WriteZTWideString(TdbFieldText(TableInfo.Language));
      F.WriteByte(TableInfo.EncryptionMethod);
      F.WriteInt32(TableInfo.Capacity);
      F.WriteZTWideString(NewKey);
      WriteDefinitionLists(F, FieldSpecs, KeySpecs, CheckSpecs, IntegrityRuleSpecs);
    });
  };
  return Route16(RltnHdl, OnBaseTable([&](TTdbBaseTable& Table) -> int32_t {
                   TTdbLocalSession& session = SessionOf(RltnHdl);
                   TTdbServices& services = session.Services();
                   const int16_t level = TableInfo.Level;
                   const std::u16string fileName = TdbFieldText(TableInfo.FileName);
                   // Tables up to level 3 can hold no keys, checks or integrity rules, so any of
                   // them is refused before something is built or changed.
                   if (level <= 3 &&
                       (!KeySpecs.empty() || !CheckSpecs.empty() || !IntegrityRuleSpecs.empty())) {
                     services.SetLastError(kTdbeNotSupportedByLevel,
                                           {FormatArg(fileName), FormatArg(u"Checks")});
                     return kRestructureFailed.Value();
                   }
                   const std::u16string language = TdbFieldText(TableInfo.Language);
                   TTdbColumnDefs columns;
                   TTdbNamedDefs keys, checks, foreignKeys;
                   auto transfer = std::make_unique<TTdbTransferVector>();
                   try {
                     // The table's present level is the one the checks were written for, so moving
                     // a level 4 table to level 5 turns their braces into square brackets. The
                     // transfer vector collects which old column feeds which new one; AlterTable
                     // needs it to carry the data over.
                     BuildDefinitions(services, level, language, Table.Level(), FieldSpecs,
                                      KeySpecs, CheckSpecs, IntegrityRuleSpecs, columns, keys,
                                      checks, foreignKeys, transfer.get());
                   } catch (const ETdbEngine& E) {
                     services.SetLastError(E);
                     return kRestructureFailed.Value();
                   }
                   const int16_t status = session.Catalog().AlterTable(
                       TTdbCatalog::GetRltnIdx(RltnHdl), language,
                       static_cast<TTdbEncryptionMethod>(TableInfo.EncryptionMethod), NewKey, level,
                       TableInfo.Capacity, columns, keys, checks, foreignKeys, *transfer,
                       EngineProgress(ProgFun));
                   // A positive status is reduced to 0, so the caller gets either success or the
                   // one failure code.
                   return status < 0 ? kRestructureFailed.Value() : 0;
                 }),
                 remote);
}

// Writes the four lists for table creation and for restructuring, each as a 16-bit count followed
// by its entries. Nothing in the stream marks a list or a field, so the order here is the
// protocol: fields, keys, checks, rules. A list may have at most 32767 entries for its count to
// fit.
void WriteDefinitionLists(TTdbFormatter& F, std::span<const api::TTdbFieldSpec> FieldSpecs,
                          std::span<const api::TTdbKeySpec> KeySpecs,
                          std::span<const api::TTdbCheckSpec> CheckSpecs,
                          std::span<const api::TTdbIntegrityRuleSpec> IntegrityRuleSpecs) {
  auto count = [&F](size_t Count) { F.WriteInt16(static_cast<int16_t>(Count)); };
  count(FieldSpecs.size());
  for (const api::TTdbFieldSpec& spec : FieldSpecs) {
    // Members are written singly, not as a block of memory, since TTdbFieldSpec has no fixed
    // layout. It also means that a text costs only its own length, where SelectOrLink alone is
    // 2001 units in memory.
    F.WriteInt16(spec.No);
    F.WriteZTWideString(TdbFieldText(spec.Name));
    F.WriteByte(spec.Options);
    F.WriteZTWideString(TdbFieldText(spec.RangeOrFormula));
    F.WriteZTWideString(TdbFieldText(spec.SelectOrLink));
    F.WriteInt16(spec.FldType);
    F.WriteInt32(spec.Param);
    F.WriteInt16(spec.InternalPosition);
    F.WriteInt16(spec.InternalSize);
  }
  count(KeySpecs.size());
  for (const api::TTdbKeySpec& key : KeySpecs) {
    // The boolean travels as a 16-bit number, unlike the flags of the full-text definition, which
    // use WriteBool. The reader has to take two bytes here.
    F.WriteInt16(key.IsPrimaryKey ? 1 : 0);
    F.WriteZTWideString(TdbFieldText(key.Name));
    F.WriteZTWideString(TdbFieldText(key.Fields));
  }
  count(CheckSpecs.size());
  for (const api::TTdbCheckSpec& check : CheckSpecs) {
    // The brackets of the condition are sent as the caller wrote them; no conversion between
    // levels takes place on this side.
    F.WriteInt16(check.ConstraintType);
    F.WriteZTWideString(TdbFieldText(check.Name));
    F.WriteZTWideString(TdbFieldText(check.SearchCondition));
  }
  count(IntegrityRuleSpecs.size());
  for (const api::TTdbIntegrityRuleSpec& rule : IntegrityRuleSpecs) {
    // The parent's columns go before the child's, as in the record. TdbRltnGetIntegrityRuleSpec
    // reads its answer in the same order.
    F.WriteZTWideString(TdbFieldText(rule.Name));
    F.WriteZTWideString(TdbFieldText(rule.MasterTable));
    F.WriteZTWideString(TdbFieldText(rule.MasterIndexSpec));
    F.WriteZTWideString(TdbFieldText(rule.IndexSpec));
    F.WriteInt16(rule.InsertAction);
    F.WriteInt16(rule.UpdateAction);
    F.WriteInt16(rule.DeleteAction);
  }
}

}  // namespace tdb
