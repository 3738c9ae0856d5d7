#include "engine/access/TdbTable.h"

#include "engine/core/TdbDefinitions.h"
#include "engine/core/TdbResultCodes.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "engine/access/TdbComponentErrors.h"
#include "engine/access/TdbEngRltn.h"
#include "engine/access/TdbEngSess.h"
#include "engine/access/TdbEngTable.h"
#include "engine/core/dwFiles.h"
#include "engine/core/dwFormat.h"
#include "engine/core/dwStrUtils.h"
#include "engine/core/dwTextUtils.h"
#include "platform/dataset/Fields.h"

namespace tdb::components {

namespace db = tvl::db;
using db::TDataSetState;

namespace {

// All key items: the engine cuts the count to the index's levels.
constexpr int32_t kAllKeyItems = 256;

bool EndsWithNoCase(std::u16string_view Text, std::u16string_view Tail) {
  if (Text.size() < Tail.size()) return false;
  return dwSameText(Text.substr(Text.size() - Tail.size()), Tail);
}

// The index name without the index file extension.
std::u16string WithoutIndexExtension(std::u16string_view Name) {
  for (std::u16string_view ext : {u".ind", u".tdbi"})
    if (EndsWithNoCase(Name, ext)) return std::u16string(Name.substr(0, Name.size() - ext.size()));
  return std::u16string(Name);
}

std::vector<std::u16string> SplitList(std::u16string_view Text, char16_t Separator,
                                      char16_t Quote) {
  std::vector<std::u16string> items;
  std::u16string item;
  int32_t pos = 1;
  while (dwNextToken(Text, Separator, Quote, item, pos))
    items.push_back(item);
  return items;
}

std::u16string TextOf(std::span<const char16_t> Buffer) {
  const auto end = std::find(Buffer.begin(), Buffer.end(), u'\0');
  return std::u16string(Buffer.begin(), end);
}

// Field names of an engine index description: "{" quotes names, "$" and
// "-" mark plain and descending levels.
std::u16string DescriptionFieldName(std::u16string Item) {
  if (!Item.empty() && Item.front() == u'-') Item.erase(0, 1);
  if (!Item.empty() && Item.front() == u'$') Item.erase(0, 1);
  if (Item.size() >= 2 && Item.front() == u'{' && Item.back() == u'}')
    Item = Item.substr(1, Item.size() - 2);
  return Item;
}

// The column specifications of a relation, read through a temporary
// cursor; none when no cursor opens.
std::vector<api::TTdbFieldSpec> ColumnSpecs(int16_t RltnHdl, std::u16string_view CursorName) {
  std::vector<api::TTdbFieldSpec> specs;
  const int16_t cursor = TdbTableCreate(RltnHdl, CursorName).Value();
  if (cursor <= 0) return specs;
  const int16_t count = TdbTableGetNumFields(cursor).Value();
  for (int16_t i = 1; i <= count; ++i) {
    api::TTdbFieldSpec spec{};
    if (TdbTableGetFieldSpec(cursor, i, spec).Value() >= 0) specs.push_back(spec);
  }
  TdbTableDelete(cursor);
  return specs;
}

}  // namespace

TTdbTable::TTdbTable(db::TComponent* AOwner)
    : TTdbDataSet(AOwner),
      FIndexDefs(std::make_unique<db::TIndexDefs>(this)),
      FFulltextIndexDefs(std::make_unique<TTdbFulltextIndexDefs>(this)) {
  SetTableLevelValue(6);
}

TTdbTable::~TTdbTable() {
  Close();
}

void TTdbTable::SetFullTextTable(TTdbTable* Value) {
  if (Value == FFullTextTable) return;
  if (FFullTextTable != nullptr) FFullTextTable->RemoveFreeNotification(this);
  FFullTextTable = Value;
  if (Value != nullptr) Value->FreeNotification(this);
}

void TTdbTable::Notification(db::TComponent* AComponent, db::TOperation Operation) {
  TTdbDataSet::Notification(AComponent, Operation);
  if (Operation == db::TOperation::opRemove && AComponent == FFullTextTable)
    FFullTextTable = nullptr;
}

// ---- Master/detail.

db::TDataSource* TTdbTable::MasterSource() const {
  return FMasterLink ? FMasterLink->DataSource() : nullptr;
}

std::u16string TTdbTable::MasterFields() const {
  if (FRltnHdl <= 0 || !FMasterLink) return FMasterFields;
  return FMasterLink->IsAdlLink() ? std::u16string() : FMasterLink->FieldNames();
}

void TTdbTable::SetMasterSource(db::TDataSource* Value) {
  // A bounded walk: a chain longer than the number of data sets could only
  // be a loop made behind the check's back.
  int32_t steps = 0;
  for (db::TDataSource* source = Value; source != nullptr && steps < 10000; ++steps) {
    db::TDataSet* dataSet = source->DataSet();
    if (dataSet == nullptr) break;
    if (dataSet == this) db::DatabaseError(u"Circular datalinks are not allowed", this);
    source = dataSet->GetDataSource();
  }
  if (!FMasterLink && Value == nullptr) return;
  MasterLink().SetDataSource(Value);
  if (Value == nullptr || FRltnHdl > 0) SetUpMasterLink();
}

void TTdbTable::SetMasterFields(std::u16string_view Value) {
  FMasterFields = Value;
  if (!FMasterLink && Value.empty()) return;
  MasterLink().SetFieldNames(Value);
}

void TTdbTable::SetDetailFields(std::u16string_view Value) {
  if (Value == FDetailFields) return;
  FDetailFields = Value;
  if (IsCursorOpen()) SetUpMasterLink();
}

TTdbMasterDataLink& TTdbTable::MasterLink() {
  if (!FMasterLink) {
    FMasterLink = std::make_unique<TTdbMasterDataLink>(this);
    FMasterLink->OnMasterChange = [this](db::TMasterDataLink&) { MasterChanged(); };
    FMasterLink->OnMasterDisable = [this](db::TMasterDataLink&) { MasterDisabled(); };
  }
  return *FMasterLink;
}

void TTdbTable::SetUpMasterLink() {
  if (!FMasterLink) return;
  db::TDataSource* source = FMasterLink->DataSource();
  auto* master = source != nullptr ? dynamic_cast<TTdbTable*>(source->DataSet()) : nullptr;
  if (master == nullptr || !FMasterFields.empty()) {
    FMasterLink->SetIsAdlLink(false);
    FMasterLink->SetFieldNames(FMasterFields);
    return;
  }
  // The automatic links decide the rows; every field of the master may
  // carry them, so any change of the master's row is followed.
  FMasterLink->SetIsAdlLink(true);
  if (FRltnHdl <= 0) return;
  const int16_t masterRltn = master->FRltnHdl > 0 ? master->FRltnHdl : master->OpenRelation();
  std::vector<char16_t> parent(512), child(512);
  if (TdbRltnGetMasterLink(FRltnHdl, masterRltn, parent, child, 511, 511).Value() <= 0) return;
  // The master's columns, which its fields are made from when it opens,
  // also while it is still closed.
  std::u16string names;
  for (const api::TTdbFieldSpec& spec : ColumnSpecs(masterRltn, u"MasterFields_Temp"))
    names += (names.empty() ? u"" : u";") + TextOf(spec.Name);
  FMasterLink->SetFieldNames(names);
}

std::u16string TTdbTable::DetailFieldNames() const {
  return FDetailFields.empty() ? FMasterFields : FDetailFields;
}

void TTdbTable::MasterFieldPairs(std::vector<db::TField*>& Masters,
                                 std::vector<db::TField*>& Details) {
  Masters.clear();
  Details.clear();
  if (!FMasterLink || !FMasterLink->Active() || FMasterFields.empty()) return;
  FMasterLink->DataSet()->GetFieldList(Masters, FMasterFields);
  GetFieldList(Details, DetailFieldNames());
  const size_t n = std::min(Masters.size(), Details.size());
  Masters.resize(n);
  Details.resize(n);
}

namespace {

// The first record-id column of an open table; empty when the table is
// not open in the session or has none.
std::u16string AutoIncFieldName(int16_t SessHdl, std::u16string_view TableName) {
  const int16_t rltn = TdbSessFindRltnHdl(SessHdl, TableName).Value();
  if (rltn <= 0) return {};
  for (const api::TTdbFieldSpec& spec : ColumnSpecs(rltn, u"FindAutoInc_Temp"))
    if (spec.FldType == 9) return TextOf(spec.Name);
  return {};
}

// A table's name in a link text: the file name without ".dat" (or the
// level-6 ".tdbt").
std::u16string LinkTableName(std::u16string_view TableName) {
  std::u16string dir, base, ext;
  dwSplitFileName(TableName, dir, base, ext);
  for (std::u16string_view known : {u".dat", u".tdbt"})
    if (dwSameText(ext, known)) return base;
  return base + ext;
}

// "$a,$b" of the ";"-separated names, trimmed.
std::u16string LinkFieldList(std::u16string_view Names) {
  std::u16string list;
  for (std::u16string name : SplitList(Names, u';', u'"')) {
    TdbTrimLeftChar(name, u' ');
    TdbTrimRightChar(name, u' ');
    list += (list.empty() ? u"$" : u",$") + name;
  }
  return list;
}

// Whether Def is a link (Link) or relation field towards Table.
bool LinksTo(TTdbFieldDef* Def, std::u16string_view Table, bool& Link) {
  if (Def == nullptr) return false;
  const TTdbDataType type = Def->DataTypeTdb();
  if (type != TTdbDataType::dtLink && type != TTdbDataType::dtRelation) return false;
  Link = type == TTdbDataType::dtLink;
  return dwSameText(LinkTableName(Def->Specification()), Table);
}

}  // namespace

std::u16string TTdbTable::MasterLinkText(TTdbTable& Master) {
  const std::u16string detailTable = LinkTableName(FTableName);
  const std::u16string masterTable = LinkTableName(Master.TableName());
  std::u16string detailFields;
  std::u16string masterFields;
  bool link = false;
  if (FMasterFields.empty() && FDetailFields.empty()) return {};
  if (FMasterFields.empty()) {
    if (!LinksTo(FieldDefsTdb().Find(FDetailFields), masterTable, link)) return {};
    detailFields = FDetailFields;
    if (link) masterFields = AutoIncFieldName(SessionHdl(), Master.TableName());
  } else if (FDetailFields.empty()) {
    if (LinksTo(Master.FieldDefsTdb().Find(FMasterFields), detailTable, link)) {
      if (link) detailFields = AutoIncFieldName(SessionHdl(), FTableName);
    } else {
      detailFields = FMasterFields;
    }
    masterFields = FMasterFields;
  } else {
    detailFields = FDetailFields;
    masterFields = FMasterFields;
  }
  return Format(u"$%s[%s]=$%s[%s]", {detailTable, LinkFieldList(detailFields), masterTable,
                                     LinkFieldList(masterFields)});
}

const std::u16string& TTdbTable::KeptMasterLinkText(TTdbTable& Master) {
  TKeptLinkText& kept = FKeptLinkText;
  if (kept.Master != &Master || kept.MasterOpen != Master.FOpenSerial ||
      kept.OwnOpen != FOpenSerial || kept.MasterFields != FMasterFields ||
      kept.DetailFields != FDetailFields || FOpenSerial == 0 || Master.FOpenSerial == 0) {
    kept = {};
    kept.Text = MasterLinkText(Master);
    kept.Master = &Master;
    kept.MasterOpen = Master.FOpenSerial;
    kept.OwnOpen = FOpenSerial;
    kept.MasterFields = FMasterFields;
    kept.DetailFields = FDetailFields;
  }
  return kept.Text;
}

const std::u16string& TTdbTable::CursorOrder() {
  TKeptOrder& kept = FKeptOrder;
  const bool sameIndex = FIndexFieldNames.empty() && !FIndexName.empty() && FOpenSerial != 0 &&
                         kept.Kept && kept.Relation == FRltnHdl && kept.Open == FOpenSerial &&
                         kept.IndexName == FIndexName;
  // No stamp given anywhere since the relation's was read: it still holds,
  // and asking the relation again (a routed call per master move) is spared.
  const uint64_t lastStamp = TdbLastDefinitionStamp();
  if (sameIndex && kept.LastStamp == lastStamp) return kept.Text;
  uint64_t changes = 0;
  // Another index made, deleted or read anew under this name, or columns
  // renamed, give the relation a new stamp.
  const bool seen = FIndexFieldNames.empty() && !FIndexName.empty() && FOpenSerial != 0 &&
                    TdbRltnGetDefinitionChanges(FRltnHdl, changes) && changes != 0;
  if (seen && sameIndex && kept.DefinitionChanges == changes) {
    kept.LastStamp = lastStamp;
    return kept.Text;
  }
  kept = {};
  if (!FIndexFieldNames.empty()) {
    kept.Text = FIndexFieldNames;
    std::replace(kept.Text.begin(), kept.Text.end(), u';', u',');
    return kept.Text;
  }
  if (FIndexName.empty()) return kept.Text;
  std::vector<char16_t> desc(1024);
  TdbRltnGetIndexDesc(FRltnHdl, WithoutIndexExtension(FIndexName), desc, 1023, false, false);
  kept.Text = TextOf(desc);
  kept.Kept = seen;
  kept.Relation = FRltnHdl;
  kept.Open = FOpenSerial;
  kept.IndexName = FIndexName;
  kept.DefinitionChanges = changes;
  kept.LastStamp = lastStamp;
  return kept.Text;
}

bool TTdbTable::ApplyMasterLink(int32_t KeepRecNo, std::optional<bool>* Kept) {
  if (!FMasterLink || !FMasterLink->Active()) return false;
  const std::u16string& order = CursorOrder();
  int32_t result = 0;
  auto* master = dynamic_cast<TTdbTable*>(FMasterLink->DataSet());
  if (master != nullptr) {
    const std::u16string& link = KeptMasterLinkText(*master);
    // The link reads the master's row from its cursor, as the user sees it.
    master->BeginStoredProcedure();
    result =
        TdbTableLink(Handle(), master->Handle(), master->RecordNo(), link, order, KeepRecNo, Kept)
            .Value();
    if (result < 0)
      RaiseEngineError(SessionHdl(), u"Linking to master table:" + link,
                       static_cast<int16_t>(result));
  } else {
    if (FMasterFields.empty()) db::DatabaseError(u"You need to define a value for MasterFields");
    std::vector<db::TField*> masters;
    std::vector<db::TField*> details;
    MasterFieldPairs(masters, details);
    std::u16string condition;
    for (size_t i = 0; i < masters.size(); ++i) {
      const std::u16string& name = details[i]->FieldName();
      std::u16string term;
      if (masters[i]->IsNull()) {
        term = Format(u"%s IS NULL", {name});
      } else {
        TTdbFieldDef* def = FieldDefsTdb().Find(name);
        try {
          if (def == nullptr) throw db::EDatabaseError(name);
          term = Format(u"%s = %s", {name, FormatConditionLiteral(masters[i]->AsVariant(), *def)});
        } catch (const std::exception&) {
          db::DatabaseError(u"Cannot use this field type for master-detail relationship");
        }
      }
      condition += (condition.empty() ? u"" : u" and ") + term;
    }
    result = TdbTableSetSQLFilter(Handle(), condition, 1, true).Value();
    if (result >= 0) result = TdbTableActivateFilter(Handle(), true).Value();
    if (result < 0)
      RaiseEngineErrorFmt(SessionHdl(), u"Opening DuzudOZ detail table %s", {FTableName},
                          static_cast<int16_t>(result));
    TdbTableSetSortOrder(Handle(), order);
  }
  if (Handle() < 1)
    RaiseEngineErrorFmt(SessionHdl(), u"Opening DuzudOZ detail table %s", {FTableName}, Handle());
  FMasterFollow = master != nullptr ? TMasterFollow::mfEngineLink : TMasterFollow::mfFilter;
  return true;
}

void TTdbTable::MasterChanged() {
  CheckBrowseMode();
  const int32_t recordNo = IsEmpty() ? -1 : RecordNo();
  std::optional<bool> kept;
  if (!ApplyMasterLink(recordNo, &kept)) return;
  // The row stays current while it still belongs to the master (it only
  // posted). The link tells where it could: the engine's link tried the
  // row already.
  if (recordNo > 0 && (kept ? *kept : TdbTableSetRecNo(Handle(), recordNo) == recordNo)) {
    FOutOfTableState = TOutOfTableState::ootNone;
    Resync({});
    return;
  }
  First();
}

void TTdbTable::MasterDisabled() {
  CheckBrowseMode();
  const TMasterFollow follow = FMasterFollow;
  if (follow == TMasterFollow::mfNone) return;
  FMasterFollow = TMasterFollow::mfNone;
  // Unlinked, the cursor shows the whole table again, in its own order.
  if (follow == TMasterFollow::mfEngineLink) {
    Check(TdbTableLink(Handle(), 0, 0, u"", u"").Value(), u"Linking to master table:");
  } else {
    Check(TdbTableActivateFilter(Handle(), false).Value(), u"Setting filter");
    Check(TdbTableSetSQLFilter(Handle(), u"", 1, true).Value(), u"Setting filter");
    FFilterUpdated = false;
    ApplyPendingFilter();
  }
  if (!FIndexFieldNames.empty())
    ApplySortOrder();
  else if (!FIndexName.empty())
    ApplyIndexName();
  First();
}

void TTdbTable::Post() {
  bool leaves = false;
  const TDataSetState state = State();
  if (FMasterFollow != TMasterFollow::mfNone &&
      (state == TDataSetState::dsEdit || state == TDataSetState::dsInsert)) {
    std::vector<db::TField*> masters;
    std::vector<db::TField*> details;
    MasterFieldPairs(masters, details);
    for (size_t i = 0; i < details.size(); ++i)
      leaves = leaves || details[i]->AsVariant() != masters[i]->AsVariant();
  }
  // The row's place among the master's rows: the one that followed it
  // takes that place once it left.
  const int32_t position = leaves ? RecNo() : 0;
  TTdbDataSet::Post();
  if (!leaves) return;
  ApplyMasterLink();
  if (position > 0 && position <= RecordCount()) {
    SetRecNo(position);
    return;
  }
  Last();
}

bool TTdbTable::CanAppendStoredRows(std::span<const TStoredCopy> Copies) {
  if (FMasterFollow != TMasterFollow::mfNone || (FMasterLink && FMasterLink->Active()))
    return false;
  return TTdbDataSet::CanAppendStoredRows(Copies);
}

bool TTdbTable::CanReadStoredRows() {
  if (FMasterFollow != TMasterFollow::mfNone || (FMasterLink && FMasterLink->Active()))
    return false;
  return TTdbDataSet::CanReadStoredRows();
}

void TTdbTable::InternalInsert() {
  if (FMasterLink && FMasterLink->Active())
    if (auto* master = dynamic_cast<TTdbDataSet*>(FMasterLink->DataSet()))
      master->BeginStoredProcedure();
  TTdbDataSet::InternalInsert();
}

void TTdbTable::DoOnNewRecord() {
  // A link field the new row cannot take, or one it lacks, would leave the
  // row outside its master once posted: the error goes to the caller and
  // the data set gives the insert up.
  if (FMasterLink && FMasterLink->Active() && !FMasterFields.empty()) {
    std::vector<db::TField*> masters;
    std::vector<db::TField*> details;
    FMasterLink->DataSet()->GetFieldList(masters, FMasterFields);
    GetFieldList(details, DetailFieldNames());
    for (size_t i = 0; i < details.size() && i < masters.size(); ++i)
      details[i]->SetAsVariant(masters[i]->AsVariant());
  }
  TTdbDataSet::DoOnNewRecord();
}

void TTdbTable::SetTableName(std::u16string_view Value) {
  if (Loading()) {
    FTableName = Value;
    return;
  }
  if (FTableName == Value) return;
  CheckInactive();
  FTableName = Value;
  DataEvent(db::TDataEvent::dePropertyChange);
}

void TTdbTable::SetReadOnly(bool Value) {
  CheckInactive();
  FReadOnly = Value;
}

void TTdbTable::SetExclusive(bool Value) {
  CheckInactive();
  FExclusive = Value;
}

void TTdbTable::SetTableLevel(int32_t Value) {
  if (Value < 1 || Value > 6)
    db::DatabaseErrorFmt(u"Table level %s is not supported, use 1 to 6", {dwIntToStr(Value)});
  SetTableLevelValue(Value);
}

int16_t TTdbTable::OpenRelation() {
  TTdbDatabase& database = GetDatabase();
  if (FTableName.empty()) db::DatabaseErrorFmt(u"No table name defined for \"%s\".", {Name()});
  const bool force = FOpenMode == TTdbTableOpenMode::tomForce;
  int16_t relation = database.OpenRelation(
      FTableName, FPassword, force, database.TableOpenMode(FExclusive, kTdbAllRights, FFlushMode));
  if (relation == -1 && !FReadOnly && !database.ReadOnly())
    relation = database.OpenRelation(FTableName, FPassword, force,
                                     database.TableOpenMode(FExclusive, {}, FFlushMode));
  if (relation < 1)
    RaiseEngineErrorFmt(database.Handle(), u"Opening table \"%s\"", {FTableName}, relation);
  return relation;
}

void TTdbTable::OpenHandle() {
  FRltnHdl = OpenRelation();
  const std::u16string cursorName =
      Name().empty() ? u"CompTable_" + Name() : u"CompTable_For_" + FTableName;
  const int16_t handle = TdbTableCreate(FRltnHdl, cursorName).Value();
  if (handle <= 0)
    RaiseEngineErrorFmt(SessionHdl(), u"Opening DuzudOZ table %s", {FTableName}, handle);
  SetHandle(handle);
}

void TTdbTable::InternalOpen() {
  static std::atomic<uint64_t> opens{0};
  FOpenSerial = ++opens;
  TTdbDataSet::InternalOpen();
  auto info = std::make_unique<api::TTdbTableInfo>();
  *info = {};
  if (TdbRltnGetTableInfo(FRltnHdl, *info).Value() >= 0) {
    FCollation = TextOf(std::span<const char16_t>(info->Language, 40));
    FEncryptionMethod = info->EncryptionMethod;
    FCapacity = info->Capacity;
  }
  for (auto& store : FKeyBufferStore) {
    store = AllocRecordBuffer();
    InternalInitRecord(store.get());
  }
  for (size_t i = 0; i < 3; ++i)
    FKeyBuffers[i] = FKeyBufferStore[i].get();
  UpdateIndexDefs();
  UpdateFulltextIndexDefs();
  UpdateConstraints();
  UpdateForeignKeyDefs();
  if (!FIndexFieldNames.empty())
    ApplySortOrder();
  else if (!FIndexName.empty())
    ApplyIndexName();
  FMasterFollow = TMasterFollow::mfNone;
  SetUpMasterLink();
  ApplyMasterLink();
  InternalFirst();
}

void TTdbTable::InternalClose() {
  for (size_t i = 0; i < 3; ++i) {
    FKeyBuffers[i] = nullptr;
    if (FKeyBufferStore[i]) FreeRecordBuffer(FKeyBufferStore[i]);
  }
  TTdbDataSet::InternalClose();
  FRltnHdl = 0;
  FOpenSerial = 0;
  FMasterFollow = TMasterFollow::mfNone;
}

// ---- Index definitions.

void TTdbTable::UpdateIndexDefs() {
  FIndexDefs->Clear();
  if (FRltnHdl <= 0) return;
  std::vector<char16_t> names(1024);
  if (TdbRltnGetIndexNames(FRltnHdl, names, 1023).Failed()) return;
  std::vector<char16_t> desc(1024);
  for (const std::u16string& name : SplitList(TextOf(names), u',', 0)) {
    std::fill(desc.begin(), desc.end(), u'\0');
    const int32_t kind = TdbRltnGetIndexDesc(FRltnHdl, name, desc, 1023, true, false).Value();
    db::TIndexDef& def = FIndexDefs->AddIndexDef();
    def.SetName(name);
    if (kind < 0) {
      def.SetExpression(u"CORRUPT: DELETE AND RECREATE");
      continue;
    }
    const std::u16string text = TextOf(desc);
    db::TIndexOptions options;
    if (!text.empty() && text.front() == u'(') {
      def.SetExpression(text.substr(1, text.size() >= 2 ? text.size() - 2 : 0));
      options.Include(db::TIndexOption::ixExpression);
    } else if (!text.empty()) {
      std::u16string fields, descFields;
      for (const std::u16string& item : SplitList(text, u',', u'{')) {
        const std::u16string field = DescriptionFieldName(item);
        if (!fields.empty()) fields += u';';
        fields += field;
        if (!item.empty() && item.front() == u'-') {
          if (!descFields.empty()) descFields += u';';
          descFields += field;
        }
      }
      def.SetFields(fields);
      def.SetDescFields(descFields);
    }
    if (kind == 2) options.Include(db::TIndexOption::ixPrimary);
    if (kind >= 1) options.Include(db::TIndexOption::ixUnique);
    def.SetOptions(options);
  }
}

void TTdbTable::UpdateFulltextIndexDefs() {
  FFulltextIndexDefs->Clear();
  if (FRltnHdl <= 0) return;
  if (TableLevel() < 4) {
    // The keyword tables of the relation fields, each name ended by a zero.
    std::vector<char16_t> names(1001);
    if (TdbRltnFullTextIndexGetIndexNames(FRltnHdl, names, 1000).Failed()) return;
    for (size_t at = 0; at < names.size() && names[at] != u'\0';) {
      const std::u16string name = TextOf(std::span<const char16_t>(names).subspan(at));
      TTdbFulltextIndexDef& def = FFulltextIndexDefs->Add();
      def.SetName(name);
      def.Fields = u"DEPRECATED NON-MAINTAINED v1 FULL-TEXT INDEX";
      at += name.size() + 1;
    }
    return;
  }
  const int32_t count = TdbRltnGetFullTextIndexCount(FRltnHdl).Value();
  auto spec = std::make_unique<api::TTdbFullTextIndexSpec>();
  for (int16_t i = 1; i <= count; ++i) {
    *spec = {};
    const bool read = TdbRltnGetFulltextIndexSpec(FRltnHdl, i, *spec).Value() >= 0;
    TTdbFulltextIndexDef& def = FFulltextIndexDefs->Add();
    def.SetName(TextOf(spec->Name));
    if (!read) {
      def.Fields = u"CORRUPT: DELETE AND RECREATE";
      continue;
    }
    def.Fields = TextOf(spec->Fields);
    std::replace(def.Fields.begin(), def.Fields.end(), u',', u';');
    def.Separators = TextOf(spec->Separators);
    def.Dictionary = TextOf(spec->Dictionary);
  }
}

void TTdbTable::UpdateConstraints() {
  Constraints().Clear();
  if (FRltnHdl <= 0) return;
  const int32_t count = TdbRltnGetCheckCount(FRltnHdl).Value();
  api::TTdbCheckSpec spec{};
  for (int16_t i = 0; i < count; ++i) {
    spec = {};
    if (TdbRltnGetCheckSpec(FRltnHdl, i, spec).Value() < 0) continue;
    Constraints().Add().ImportedConstraint = TextOf(spec.SearchCondition);
  }
}

void TTdbTable::UpdateForeignKeyDefs() {
  ForeignKeyDefs().Clear();
  if (FRltnHdl <= 0) return;
  const int32_t count = TdbRltnGetIntegrityRuleCount(FRltnHdl).Value();
  auto spec = std::make_unique<api::TTdbIntegrityRuleSpec>();
  auto action = [](int16_t Value) {
    return Value >= 0 && Value <= 3 ? static_cast<TTdbForeignKeyAction>(Value)
                                    : TTdbForeignKeyAction::tiaReject;
  };
  for (int16_t i = 1; i <= count; ++i) {
    *spec = {};
    if (TdbRltnGetIntegrityRuleSpec(FRltnHdl, i, *spec).Value() < 0) continue;
    TTdbForeignKeyDef& def = ForeignKeyDefs().Add();
    def.SetName(TextOf(spec->Name));
    def.ParentTableName = TextOf(spec->MasterTable);
    def.ParentFields = TextOf(spec->MasterIndexSpec);
    std::replace(def.ParentFields.begin(), def.ParentFields.end(), u',', u';');
    def.ChildFields = TextOf(spec->IndexSpec);
    std::replace(def.ChildFields.begin(), def.ChildFields.end(), u',', u';');
    def.UpdateAction = action(spec->UpdateAction);
    def.DeleteAction = action(spec->DeleteAction);
  }
}

void TTdbTable::GetUsage(api::TTdbTableUsage& TableUsage) {
  CheckActive();
  Check(TdbTableGetUsage(Handle(), TableUsage).Value(), u"Retrieving table usage");
}

void TTdbTable::GetIndexNames(std::vector<std::u16string>& List) {
  UpdateIndexDefs();
  List.clear();
  for (int32_t i = 0; i < FIndexDefs->Count(); ++i)
    List.push_back(FIndexDefs->Items(i)->Name());
}

// ---- Index selection.

void TTdbTable::ResyncToOrder() {
  if (!Active()) return;
  if (db::TRecordBuffer buffer = GetActiveRecBuf(); buffer && !IsEmpty())
    InternalSetToRecord(buffer);
  Resync({});
}

void TTdbTable::SetIndexName(std::u16string_view Value) {
  if (Value == FIndexName) return;
  FIndexFieldNames.clear();
  FIndexName = Value;
  if (IsCursorOpen()) {
    ApplyIndexName();
    // The master's rows come in the cursor's order: they are linked anew.
    if (FMasterFollow != TMasterFollow::mfNone) ApplyMasterLink();
    ResyncToOrder();
  }
}

void TTdbTable::SetIndexFieldNames(std::u16string_view Value) {
  if (Value == FIndexFieldNames) return;
  FIndexName.clear();
  FIndexFieldNames = Value;
  if (IsCursorOpen()) {
    ApplySortOrder();
    if (FMasterFollow != TMasterFollow::mfNone) ApplyMasterLink();
    ResyncToOrder();
  }
}

void TTdbTable::ApplyIndexName() {
  FIndexName = WithoutIndexExtension(FIndexName);
  const int32_t result = TdbTableSetIndex(Handle(), FIndexName, false).Value();
  if (result == kTdbrNoSuchIndex.Value())
    db::DatabaseErrorFmt(u"The index %s does not exist", {FIndexName});
  if (result != 0)
    RaiseEngineErrorFmt(SessionHdl(), u"The index %s does not exist", {FIndexName},
                        static_cast<int16_t>(result));
}

void TTdbTable::ApplySortOrder() {
  std::u16string order = FIndexFieldNames;
  std::replace(order.begin(), order.end(), u';', u',');
  Check(TdbTableSetSortOrder(Handle(), order).Value(), u"Setting index field names");
}

std::vector<std::u16string> TTdbTable::ActiveIndexFields() {
  if (FIndexName.empty() && FIndexFieldNames.empty())
    db::DatabaseError(u"This operation requires an active index.");
  if (!FIndexName.empty()) {
    const std::u16string name = WithoutIndexExtension(FIndexName);
    const db::TIndexDef* def = nullptr;
    for (int32_t i = 0; i < FIndexDefs->Count() && !def; ++i)
      if (dwSameText(FIndexDefs->Items(i)->Name(), name)) def = FIndexDefs->Items(i);
    if (!def) {
      std::vector<char16_t> real(45);
      TdbRltnGetRealIndexName(FRltnHdl, name, real, 44);
      const std::u16string realName = TextOf(real);
      for (int32_t i = 0; i < FIndexDefs->Count() && !def; ++i)
        if (dwSameText(FIndexDefs->Items(i)->Name(), realName)) def = FIndexDefs->Items(i);
    }
    if (!def) return {};
    return SplitList(def->Fields(), u';', u'"');
  }
  std::vector<char16_t> access(64);
  Check(TdbTableGetAccess(Handle(), access, 63).Value(), u"Retrieven active index name");
  std::vector<char16_t> desc(41);
  TdbRltnGetIndexDesc(FRltnHdl, TextOf(access), desc, 40, true, false);
  std::u16string text = TextOf(desc);
  std::replace(text.begin(), text.end(), u'$', u' ');
  std::vector<std::u16string> fields;
  for (const std::u16string& item : SplitList(text, u',', u'{'))
    fields.push_back(DescriptionFieldName(item));
  return fields;
}

// ---- Keys.

void TTdbTable::SetKeyBuffer(TKeyIndex KeyIndex, bool Clear) {
  CheckBrowseMode();
  FCurrentKeyIndex = KeyIndex;
  if (Clear) InternalInitRecord(FKeyBuffers[static_cast<size_t>(KeyIndex)]);
  SetState(TDataSetState::dsSetKey);
  DataEvent(db::TDataEvent::deDataSetChange);
}

void TTdbTable::FillKeyBuffer(TKeyIndex KeyIndex, const std::vector<db::TVariant>& Values) {
  const std::vector<std::u16string> fields = ActiveIndexFields();
  const TKeyIndex savedIndex = FCurrentKeyIndex;
  FCurrentKeyIndex = KeyIndex;
  const TDataSetState saved = SetTempState(TDataSetState::dsSetKey);
  try {
    for (size_t i = 0; i < Values.size(); ++i) {
      if (i >= fields.size())
        db::DatabaseErrorFmt(u"Active index has only %s fields",
                             {std::u16string(dwIntToStr(static_cast<int32_t>(fields.size())))});
      FieldByName(fields[i]).SetAsVariant(Values[i]);
    }
  } catch (...) {
    RestoreState(saved);
    FCurrentKeyIndex = savedIndex;
    throw;
  }
  RestoreState(saved);
  FCurrentKeyIndex = savedIndex;
}

bool TTdbTable::SearchKey(int32_t KeyItems) {
  bool exact = true;
  const int32_t result = TdbTableLocateRec2(
      Handle(), FIndexName,
      std::span<const uint8_t>(FKeyBuffers[static_cast<size_t>(TKeyIndex::kiLookup)],
                               static_cast<size_t>(GetRecordSize())),
      KeyItems, exact);
  if (result < 0) RaiseError(u"Searching record by key", result);
  if (result == 0) return false;
  FOutOfTableState = TOutOfTableState::ootNone;
  Resync({db::TResyncModeItem::rmExact, db::TResyncModeItem::rmCenter});
  if (AfterScroll) AfterScroll(*this);
  return true;
}

bool TTdbTable::FindKey(const std::vector<db::TVariant>& KeyValues) {
  CheckBrowseMode();
  if (BeforeScroll) BeforeScroll(*this);
  CursorPosChanged();
  if (FIndexName.empty()) db::DatabaseError(u"GotoKey needs an active index");
  FillKeyBuffer(TKeyIndex::kiLookup, KeyValues);
  return SearchKey(static_cast<int32_t>(KeyValues.size()));
}

bool TTdbTable::GotoKey() {
  CheckBrowseMode();
  if (BeforeScroll) BeforeScroll(*this);
  CursorPosChanged();
  if (FIndexName.empty()) db::DatabaseError(u"GotoKey needs an active index");
  return SearchKey(kAllKeyItems);
}

void TTdbTable::FindNearest(const std::vector<db::TVariant>& KeyValues) {
  CheckBrowseMode();
  FillKeyBuffer(TKeyIndex::kiLookup, KeyValues);
  GotoNearest();
}

void TTdbTable::GotoNearest() {
  CheckBrowseMode();
  if (BeforeScroll) BeforeScroll(*this);
  CursorPosChanged();
  bool exact = false;
  const int32_t result = TdbTableLocateRec2(
      Handle(), FIndexName,
      std::span<const uint8_t>(FKeyBuffers[static_cast<size_t>(TKeyIndex::kiLookup)],
                               static_cast<size_t>(GetRecordSize())),
      kAllKeyItems, exact);
  if (result < 0) RaiseError(u"Searching nearest record", result);
  if (result == 0) {
    Last();
    return;
  }
  FOutOfTableState = TOutOfTableState::ootNone;
  Resync({db::TResyncModeItem::rmCenter});
  if (AfterScroll) AfterScroll(*this);
}

// ---- Ranges.

int32_t TTdbTable::SetCursorRange(int16_t StartCount, int16_t EndCount) {
  const auto size = static_cast<size_t>(GetRecordSize());
  return TdbTableSetRange(Handle(),
                          std::span<const uint8_t>(
                              FKeyBuffers[static_cast<size_t>(TKeyIndex::kiRangeStart)], size),
                          std::span<const uint8_t>(
                              FKeyBuffers[static_cast<size_t>(TKeyIndex::kiRangeEnd)], size),
                          static_cast<int32_t>(size), StartCount, EndCount)
      .Value();
}

void TTdbTable::ApplyRangeCounts(int16_t StartCount, int16_t EndCount) {
  const int32_t result = SetCursorRange(StartCount, EndCount);
  if (result < 0) RaiseError(u"Setting range", result);
  if (result == 0) First();
}

void TTdbTable::SetRange(const std::vector<db::TVariant>& StartValues,
                         const std::vector<db::TVariant>& EndValues) {
  CheckBrowseMode();
  InternalInitRecord(FKeyBuffers[static_cast<size_t>(TKeyIndex::kiRangeStart)]);
  InternalInitRecord(FKeyBuffers[static_cast<size_t>(TKeyIndex::kiRangeEnd)]);
  FillKeyBuffer(TKeyIndex::kiRangeStart, StartValues);
  FillKeyBuffer(TKeyIndex::kiRangeEnd, EndValues);
  // Each count goes with its own buffer: swapped, a range with more start
  // than end values would cut at the wrong level.
  ApplyRangeCounts(static_cast<int16_t>(StartValues.size()),
                   static_cast<int16_t>(EndValues.size()));
}

void TTdbTable::ApplyRange() {
  CheckBrowseMode();
  ApplyRangeCounts(0, 0);
}

void TTdbTable::CancelRange() {
  CheckBrowseMode();
  UpdateCursorPos();
  Check(TdbTableClearRange(Handle()).Value(), u"Setting range");
  Resync({});
}

// ---- Other tables, locks and numbers.

void TTdbTable::GotoCurrent(TTdbTable& Table) {
  CheckBrowseMode();
  Table.CheckBrowseMode();
  if (!dwSameText(DatabaseName(), Table.DatabaseName()) || ShortName() != Table.ShortName())
    db::DatabaseError(u"Source and destination tables are incompatible");
  Table.UpdateCursorPos();
  const int32_t recNo = TdbTableGetRecNo(Table.Handle());
  TdbTableRefresh(Handle(), false);
  const int32_t result = TdbTableSetRecNo(Handle(), recNo);
  if (result < 0)
    RaiseEngineErrorFmt(SessionHdl(), u"Setting to record number %s",
                        {std::u16string(dwIntToStr(recNo))}, static_cast<int16_t>(result));
  if (result != recNo)
    db::DatabaseErrorFmt(u"Record %s not found", {std::u16string(dwIntToStr(recNo))});
  FOutOfTableState = TOutOfTableState::ootNone;
  if (BeforeScroll) BeforeScroll(*this);
  Resync({db::TResyncModeItem::rmExact, db::TResyncModeItem::rmCenter});
  if (AfterScroll) AfterScroll(*this);
}

void TTdbTable::LockTable(TTdbLockType LockType) {
  CheckActive();
  const int16_t type = LockType == TTdbLockType::tltWriteLock ? 1 : 2;
  // A table another workstation holds is given 100 ms to come free.
  const int32_t result = TdbTableLock(Handle(), type, 100).Value();
  if (result < 0)
    RaiseEngineErrorFmt(SessionHdl(), u"Locking table %s", {FTableName},
                        static_cast<int16_t>(result));
}

void TTdbTable::UnlockTable(TTdbLockType LockType) {
  CheckActive();
  const int16_t type = LockType == TTdbLockType::tltWriteLock ? 1 : 2;
  const int32_t result = TdbTableUnlock(Handle(), type).Value();
  if (result < 0)
    RaiseEngineErrorFmt(SessionHdl(), u"Unlocking table %s", {FTableName},
                        static_cast<int16_t>(result));
}

void TTdbTable::SetNextAutoIncValue(int16_t FieldNo, int32_t Value) {
  CheckActive();
  Check(TdbTableSetNextRecordId(Handle(), FieldNo, Value).Value(), u"Setting AutoInc value");
}

void TTdbTable::Assign(const db::TDataSet& Source) {
  TTdbDataSet::Assign(Source);
  const auto* table = dynamic_cast<const TTdbTable*>(&Source);
  if (table == nullptr) return;
  FTableName = table->FTableName;
  FEncryptionMethod = table->FEncryptionMethod;
  FPassword = table->FPassword;
  FReadOnly = table->FReadOnly;
  FExclusive = table->FExclusive;
  FIndexName = table->FIndexName;
  FIndexDefs->Assign(*table->FIndexDefs);
  FFulltextIndexDefs->Assign(*table->FFulltextIndexDefs);
  FCollation = table->FCollation;
  FCapacity = table->FCapacity;
  FFlushMode = table->FFlushMode;
  FOpenMode = table->FOpenMode;
}

// ---- Names and files.

std::u16string TTdbTable::ShortName() const {
  std::u16string dir, base, ext;
  dwSplitFileName(FTableName, dir, base, ext);
  std::u16string name = base;
  if (!dwSameText(ext, u".dat") && !dwSameText(ext, u".tdbt")) name += ext;
  for (char16_t& c : name)
    c = dwUpCaseCharW(c);
  return name;
}

std::u16string TTdbTable::TableFileName() {
  if (Active()) {
    auto info = std::make_unique<api::TTdbTableInfo>();
    *info = {};
    Check(TdbRltnGetTableInfo(FRltnHdl, *info).Value(), u"Retrieving table info");
    return TextOf(info->FileName);
  }
  const TTdbDatabase* database =
      Database() ? Database() : TTdbDatabase::FindDatabase(DatabaseName());
  const std::u16string directory = TTdbDatabase::DataSetDirectory(database, DatabaseName());
  std::u16string name = FTableName;
  if (!dwIsAbsolutePath(FTableName) && !directory.empty())
    name = dwExpandRelativePath(directory, FTableName);
  std::u16string dir, base, ext;
  dwSplitFileName(name, dir, base, ext);
  if (ext.empty()) name += TableLevel() > 5 ? u".tdbt" : u".dat";
  return name;
}

bool TTdbTable::Exists() {
  if (Active()) return true;
  if (FTableName.empty()) return false;
  // The database's session knows where its tables lie, also on a server.
  const TTdbDatabase& database = GetDatabase();
  return TdbSessExistsTable(database.Handle(), FTableName) == TTdbResult(1);
}

// --- filters

void TTdbTable::ApplyFilter(std::u16string_view Condition, std::u16string_view WordFilter,
                            db::TFilterOptions Options) {
  TTdbDataSet::ApplyFilter(Condition, WordFilter, Options);
  if (WordFilter.empty()) return;
  if (TableLevel() < 4) {
    ApplyKeywordFilter(Condition, WordFilter);
  } else {
    std::u16string index;
    if (FFulltextIndexDefs->Count() > 0) index = FFulltextIndexDefs->Items(0).Name();
    TThreadProgressScope progress(this);
    Check(TdbTableSetWordFilter(Handle(), index, WordFilter, Condition.empty() ? 1 : 6).Value(),
          u"Setting word filter");
  }
  // Words alone leave nothing in front when the filter is switched on: the
  // words went into the background, and they are what Filtered shows.
  if (Filtered() && Condition.empty())
    Check(TdbTableActivateFilter(Handle(), true).Value(), u"Setting word filter");
  FFilterUpdated = true;
}

void TTdbTable::ApplyKeywordFilter(std::u16string_view Condition, std::u16string_view WordFilter) {
  const std::u16string_view noKeywords =
      u"Keyword table must be defined and active for keyword filtering";
  std::u16string keywordName;
  int16_t keywordRltn = 0;
  if (FFullTextTable != nullptr) {
    if (!FFullTextTable->Active()) db::DatabaseError(noKeywords, this);
    keywordName = FFullTextTable->TableName();
    keywordRltn = FFullTextTable->RltnHdl();
  } else if (FFulltextIndexDefs->Count() > 0) {
    keywordName = FFulltextIndexDefs->Items(0).Name();
    keywordRltn = TdbSessFindRltnHdl(SessionHdl(), keywordName).Value();
  }
  // A keyword table named but not open in the session is as good as none.
  if (keywordRltn <= 0) db::DatabaseError(noKeywords, this);
  TThreadProgressScope progress(this);
  const std::u16string_view notLinked =
      u"The full text table is not linked via a relation field or its first column is not "
      u"alphanumeric";
  std::vector<char16_t> names(1024);
  Check(TdbRltnFullTextIndexGetRelationNames(FRltnHdl, keywordRltn, names, 1023).Value(),
        notLinked);
  std::u16string field = TextOf(names);
  field = field.substr(0, field.find(u','));
  if (field.empty()) db::DatabaseError(notLinked, this);
  std::vector<char16_t> relTable(45);
  Check(TdbRltnGetRelationTableName(FRltnHdl, field, relTable, 44).Value(), notLinked);
  auto search = std::make_unique<api::TTdbFullTextSearch>();
  *search = {};
  TdbSetField(search->IndexTable, std::u16string_view(keywordName).substr(0, 44));
  TdbSetField(search->RelationList, TextOf(relTable));
  TdbSetField(search->Expression, WordFilter.substr(0, 255));
  TdbSetField(search->ExtendedCharSet, u"_0123456789");
  Check(TdbTableMarkFullText(Handle(), *search, !Condition.empty(), TableProgressCallback),
        u"Setting filter");
}

// --- maintenance

std::u16string TTdbTable::IndexFieldText(std::u16string_view Fields, std::u16string_view DescFields,
                                         std::u16string_view Expression,
                                         db::TIndexOptions Options) {
  if (Options.Contains(db::TIndexOption::ixExpression))
    return u"(" + std::u16string(Expression) + u")";
  const std::vector<std::u16string> descending = SplitList(DescFields, u';', u'"');
  std::u16string text;
  for (const std::u16string& name : SplitList(Fields, u';', u'"')) {
    const bool desc = std::any_of(descending.begin(), descending.end(),
                                  [&name](const std::u16string& D) { return dwSameText(D, name); });
    if (!text.empty()) text += u",";
    text += (desc ? u"-${" : u"${") + name + u"}";
  }
  return text;
}

api::TTdbFieldSpec TTdbTable::FieldSpecOf(TTdbFieldDef& Def, int32_t Level) {
  api::TTdbFieldSpec spec{};
  const TTdbDataType type = Def.DataTypeTdb();
  const uint16_t code = TdbDataTypeToColumnType(type);
  if (code == 65535)
    db::DatabaseErrorFmt(u"Data type of field %s is not available with DuzudOZ tables.",
                         {Def.Name()});
  spec.No = Def.InitialFieldNo();
  TdbSetField(spec.Name, Def.Name());
  spec.FldType = static_cast<int16_t>(code);
  const bool plainAtOld = type == TTdbDataType::dtString || type == TTdbDataType::dtAutoInc ||
                          type == TTdbDataType::dtWideString;
  if (!Def.Required() && (Level < 4 ? !plainAtOld : type != TTdbDataType::dtAutoInc))
    spec.Options |= kTdbColOptNullable;
  if (!Def.CalcExpression().empty()) {
    if (Def.InternalCalcField()) spec.Options |= 1;
    TdbSetField(spec.RangeOrFormula, std::u16string_view(Def.CalcExpression()).substr(0, 255));
  }
  const std::u16string& text = Def.Specification();
  auto cut = [&](size_t Length) { return std::u16string_view(text).substr(0, Length); };
  switch (type) {
    case TTdbDataType::dtString:
    case TTdbDataType::dtWideString:
      spec.Param = Def.Size();
      TdbSetField(spec.SelectOrLink, cut(40));
      break;
    case TTdbDataType::dtMemo:
    case TTdbDataType::dtWideMemo:
      TdbSetField(spec.SelectOrLink, cut(40));
      break;
    case TTdbDataType::dtEnum:
      if (text.empty())
        db::DatabaseError(
            u"Enumeration field must specify enumeration values in Specification property.");
      TdbSetField(spec.SelectOrLink, cut(255));
      break;
    case TTdbDataType::dtAutoInc: {
      std::u16string indexSpec = text;
      if (!indexSpec.empty() && indexSpec[0] != u'(')
        for (char16_t& c : indexSpec)
          if (c == u';') c = u',';
      TdbSetField(spec.SelectOrLink, indexSpec);
      spec.Param = 1;
      if (Def.IsSpecial()) spec.Options |= TTdbFieldDef::kSpecialOption;
      break;
    }
    case TTdbDataType::dtLink:
    case TTdbDataType::dtRelation:
      if (text.empty())
        db::DatabaseError(
            u"Link and relation fields must specify linked table in Specification property.");
      TdbSetField(spec.SelectOrLink, cut(255));
      if (Def.Required()) spec.Options |= 8;
      if (Def.IsSpecial()) spec.Options |= TTdbFieldDef::kSpecialOption;
      break;
    case TTdbDataType::dtFloat:
    case TTdbDataType::dtTime:
      spec.Param = Def.Precision();
      break;
    default:
      break;
  }
  return spec;
}

namespace {

// The engine's table definition of a table component.
struct TTableDefinition {
  api::TTdbTableInfo Info{};
  std::vector<api::TTdbFieldSpec> Fields;
  std::vector<api::TTdbKeySpec> Keys;
  std::vector<api::TTdbCheckSpec> Checks;
  std::vector<api::TTdbIntegrityRuleSpec> Rules;
};

std::u16string CommaList(std::u16string Text) {
  std::replace(Text.begin(), Text.end(), u';', u',');
  return Text;
}

}  // namespace

static std::unique_ptr<TTableDefinition> BuildDefinition(TTdbTable& Table) {
  auto def = std::make_unique<TTableDefinition>();
  const int32_t level = Table.TableLevel();
  TdbSetField(def->Info.FileName, std::u16string_view(Table.TableName()).substr(0, 255));
  def->Info.Level = static_cast<int16_t>(level);
  TdbSetField(def->Info.Language, std::u16string_view(Table.Collation()).substr(0, 40));
  def->Info.EncryptionMethod = Table.EncryptionMethod();
  def->Info.Capacity = Table.Capacity();
  TTdbFieldDefs& fields = Table.FieldDefsTdb();
  for (int32_t i = 0; i < fields.Count(); ++i)
    def->Fields.push_back(TTdbTable::FieldSpecOf(fields.FieldDefs(i), level));
  db::TIndexDefs& indexes = Table.IndexDefs();
  for (int32_t i = 0; i < indexes.Count(); ++i) {
    const db::TIndexDef& index = *indexes.Items(i);
    const db::TIndexOptions options = index.Options();
    if (!options.Contains(db::TIndexOption::ixPrimary) &&
        !options.Contains(db::TIndexOption::ixUnique))
      continue;
    api::TTdbKeySpec& key = def->Keys.emplace_back();
    key.IsPrimaryKey = options.Contains(db::TIndexOption::ixPrimary);
    TdbSetField(key.Name, std::u16string_view(index.Name()).substr(0, 40));
    TdbSetField(key.Fields, TTdbTable::IndexFieldText(index.Fields(), index.DescFields(),
                                                      index.Expression(), options)
                                .substr(0, 255));
  }
  db::TCheckConstraints& constraints = Table.Constraints();
  for (int32_t i = 0; i < constraints.Count(); ++i) {
    const db::TCheckConstraint& constraint = *constraints.Items(i);
    api::TTdbCheckSpec& check = def->Checks.emplace_back();
    TdbSetField(check.Name, std::u16string_view(constraint.DisplayName()).substr(0, 40));
    TdbSetField(check.SearchCondition,
                std::u16string_view(constraint.ImportedConstraint).substr(0, 255));
  }
  TTdbForeignKeyDefs& foreignKeys = Table.ForeignKeyDefs();
  for (int32_t i = 0; i < foreignKeys.Count(); ++i) {
    const TTdbForeignKeyDef& foreignKey = foreignKeys.Items(i);
    api::TTdbIntegrityRuleSpec& rule = def->Rules.emplace_back();
    TdbSetField(rule.Name, std::u16string_view(foreignKey.Name()).substr(0, 40));
    TdbSetField(rule.IndexSpec, CommaList(foreignKey.ChildFields).substr(0, 255));
    TdbSetField(rule.MasterTable, std::u16string_view(foreignKey.ParentTableName).substr(0, 44));
    TdbSetField(rule.MasterIndexSpec, CommaList(foreignKey.ParentFields).substr(0, 255));
    rule.UpdateAction = static_cast<int16_t>(foreignKey.UpdateAction);
    rule.DeleteAction = static_cast<int16_t>(foreignKey.DeleteAction);
  }
  return def;
}

void TTdbTable::CreateTable() {
  CheckInactive();
  TTdbDatabase& database = GetDatabase();
  const std::unique_ptr<TTableDefinition> def = BuildDefinition(*this);
  // A name without extension gets the one of its level: the session would
  // otherwise give it the newest level's, which an older table cannot have.
  std::u16string dir, base, ext;
  dwSplitFileName(FTableName, dir, base, ext);
  if (ext.empty())
    TdbSetField(
        def->Info.FileName,
        std::u16string_view(FTableName + (TableLevel() > 5 ? u".tdbt" : u".dat")).substr(0, 255));
  CheckEngineResult(TdbSessCreateTable(database.Handle(), def->Info, FPassword, def->Fields,
                                       def->Keys, def->Checks, def->Rules)
                        .Value(),
                    database.Handle(), u"Creating table \"%s\"", {FTableName});
  if (FIndexDefs->Count() == 0 && FFulltextIndexDefs->Count() == 0) return;
  const int16_t relation = OpenRelation();
  try {
    for (int32_t i = 0; i < FIndexDefs->Count(); ++i) {
      const db::TIndexDef& index = *FIndexDefs->Items(i);
      const db::TIndexOptions options = index.Options();
      // Keys were made with the table; system and old index files are the
      // engine's own.
      const std::u16string& name = index.Name();
      std::u16string lower = name;
      for (char16_t& c : lower)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
      const bool systemName = lower.starts_with(u"sys_") || lower.ends_with(u".id") ||
                              lower.ends_with(u".inr") ||
                              (lower.size() >= 4 && lower.substr(lower.size() - 4, 3) == u".in" &&
                               lower.back() >= u'1' && lower.back() <= u'9');
      if (options.Contains(db::TIndexOption::ixPrimary) ||
          options.Contains(db::TIndexOption::ixUnique) || systemName)
        continue;
      TThreadProgressScope progress(this);
      CheckEngineResult(TdbRltnCreateIndex(relation, WithoutIndexExtension(name),
                                           IndexFieldText(index.Fields(), index.DescFields(),
                                                          index.Expression(), options),
                                           false, Capacity(), TableProgressCallback)
                            .Value(),
                        database.Handle(), u"Creating index \"%s\"", {name});
    }
    for (int32_t i = 0; i < FFulltextIndexDefs->Count(); ++i) {
      const TTdbFulltextIndexDef& index = FFulltextIndexDefs->Items(i);
      CheckEngineResult(TdbRltnCreateFullTextIndex2(relation, index.Name(), CommaList(index.Fields),
                                                    index.Dictionary, index.Separators,
                                                    DataSetProgressCallback, this)
                            .Value(),
                        database.Handle(), u"Creating full-text index %s", {index.Name()});
    }
  } catch (...) {
    TdbRltnClose(relation);
    throw;
  }
  TdbRltnClose(relation);
}

void TTdbTable::AlterTable() {
  CheckActive();
  const std::unique_ptr<TTableDefinition> def = BuildDefinition(*this);
  auto current = std::make_unique<api::TTdbTableInfo>();
  *current = {};
  Check(TdbRltnGetTableInfo(FRltnHdl, *current).Value(), u"Retrieving table info");
  const int32_t from = current->Level;
  const int32_t to = def->Info.Level;
  for (api::TTdbFieldSpec& spec : def->Fields) {
    std::u16string expression = TextOf(spec.RangeOrFormula);
    if (expression.empty()) continue;
    const std::u16string field = TextOf(spec.Name);
    if (from > 4 && to <= 4) {
      if (expression.front() != u'@')
        db::DatabaseErrorFmt(
            u"Altering table %s: Expression for calculated field \"%s\" can not "
            u"be translated to VuzezIV. Translate it manually, prefix it with "
            u"\"@\" and try again",
            {FTableName, field});
      expression.erase(0, 1);
    } else if (from <= 4 && to > 4) {
      if (expression.size() > 254)
        db::DatabaseErrorFmt(
            u"Altering table %s: Expression for calculated field \"%s\" is too "
            u"long to add the necessary \"@\" marker. Make it one character "
            u"shorter",
            {FTableName, field});
      expression.insert(0, u"@");
    }
    TdbSetField(spec.RangeOrFormula, expression);
  }
  int32_t result;
  {
    TThreadProgressScope progress(this);
    TdbTableDelete(Handle());
    SetHandle(0);
    result = TdbRltnRestructure(FRltnHdl, def->Info, FPassword, def->Fields, def->Keys, def->Checks,
                                def->Rules, TableProgressCallback)
                 .Value();
    // The cursor and the data set come back whatever the outcome.
    OpenHandle();
    Close();
    Open();
  }
  CheckEngineResult(result, SessionHdl(), u"Altering table %s", {FTableName});
}

void TTdbTable::RenameTable(std::u16string_view NewTableName) {
  CheckInactive();
  TTdbDatabase& database = GetDatabase();
  if (NewTableName.find_first_of(u"/\\") != std::u16string_view::npos)
    db::DatabaseError(u"Renaming a table cannot move it. Omit directory");
  CheckEngineResult(
      TdbSessRenameTable(database.Handle(), FTableName, NewTableName, FPassword).Value(),
      database.Handle(), u"Renaming table %s", {FTableName});
  SetTableName(NewTableName);
}

void TTdbTable::EmptyTable() {
  const bool wasActive = Active();
  if (!wasActive) Open();
  try {
    CheckBrowseMode();
    CheckEngineResult(TdbTableEmpty(Handle()).Value(), SessionHdl(), u"Emptying table %s",
                      {FTableName});
    First();
    DataEvent(db::TDataEvent::deDataSetChange);
  } catch (...) {
    if (!wasActive) Close();
    throw;
  }
  if (!wasActive) Close();
}

void TTdbTable::DeleteAll() {
  CheckActive();
  CheckBrowseMode();
  ApplyPendingFilter();
  int32_t result;
  // The word filter selects rows as much as the condition does: with words
  // alone the table is not emptied.
  if (!Filter().empty() || !WordFilter().empty()) {
    if (Filtered()) TdbTableActivateFilter(Handle(), false);
    result = TdbTableDeleteMarkedRecs(Handle(), nullptr, false).Value();
    if (Filtered()) TdbTableActivateFilter(Handle(), true);
  } else {
    result = TdbTableEmpty(Handle()).Value();
  }
  CheckEngineResult(result, SessionHdl(), u"Emptying table %s", {FTableName});
  First();
  DataEvent(db::TDataEvent::deDataSetChange);
}

void TTdbTable::DeleteTable() {
  CheckInactive();
  TTdbDatabase& database = GetDatabase();
  database.CloseCachedTables();
  CheckEngineResult(TdbSessDeleteTable(database.Handle(), FTableName, FPassword).Value(),
                    database.Handle(), u"Deleting table \"%s\"", {FTableName});
}

void TTdbTable::AddIndex(std::u16string_view IndexName, std::u16string_view Fields,
                         std::u16string_view DescFields, db::TIndexOptions Options) {
  const bool wasActive = Active();
  if (!wasActive) Open();
  try {
    TThreadProgressScope progress(this);
    CheckEngineResult(TdbRltnCreateIndex(FRltnHdl, WithoutIndexExtension(IndexName),
                                         IndexFieldText(Fields, DescFields, u"", Options),
                                         Options.Contains(db::TIndexOption::ixUnique), Capacity(),
                                         TableProgressCallback)
                          .Value(),
                      SessionHdl(), u"Creating index \"%s\"", {std::u16string(IndexName)});
  } catch (...) {
    if (!wasActive) Close();
    throw;
  }
  IndexDefs().SetUpdated(false);
  if (!wasActive) Close();
}

void TTdbTable::DeleteIndex(std::u16string_view IndexName) {
  const int16_t relation = FRltnHdl > 0 ? FRltnHdl : OpenRelation();
  CheckEngineResult(TdbRltnDeleteIndex(relation, WithoutIndexExtension(IndexName)).Value(),
                    SessionHdl() > 0 ? SessionHdl() : GetDatabase().Handle(),
                    u"Deleting index \"%s\"", {std::u16string(IndexName)});
  IndexDefs().SetUpdated(false);
}

void TTdbTable::UpdateIndex(std::u16string_view IndexName) {
  CheckActive();
  int32_t result;
  {
    TThreadProgressScope progress(this);
    result = TdbRltnRefreshIndex(FRltnHdl, IndexName, TableProgressCallback).Value();
  }
  CheckEngineResult(result, SessionHdl(), u"Updating index %s", {std::u16string(IndexName)});
}

void TTdbTable::AddFulltextIndex2(std::u16string_view IndexName, std::u16string_view Fields,
                                  std::u16string_view AdditionalSeparators,
                                  std::u16string_view Dictionary) {
  const bool wasActive = Active();
  if (!wasActive) Open();
  std::u16string fields(Fields);
  std::replace(fields.begin(), fields.end(), u';', u',');
  try {
    TThreadProgressScope progress(this);
    CheckEngineResult(
        TdbRltnCreateFullTextIndex2(FRltnHdl, IndexName, fields, Dictionary, AdditionalSeparators,
                                    DataSetProgressCallback, this)
            .Value(),
        SessionHdl(), u"Creating full-text index %s", {std::u16string(IndexName)});
  } catch (...) {
    if (!wasActive) Close();
    throw;
  }
  FulltextIndexDefs().SetUpdated(false);
  if (!wasActive) Close();
}

void TTdbTable::UpdateFulltextIndex(std::u16string_view IndexName) {
  CheckActive();
  int32_t result;
  {
    TThreadProgressScope progress(this);
    result =
        TdbRltnRefreshFullTextIndex(FRltnHdl, IndexName, DataSetProgressCallback, this).Value();
  }
  CheckEngineResult(result, SessionHdl(), u"Updating full text index %s",
                    {std::u16string(IndexName)});
  Refresh();
}

void TTdbTable::AddFulltextIndex(std::u16string_view Fields, std::u16string_view RelationField,
                                 int32_t Limit, std::u16string_view CounterIndexFileName) {
  const bool wasActive = Active();
  if (!wasActive) Open();
  try {
    const int32_t fieldNo = TdbTableGetFieldNo(Handle(), RelationField).Value();
    if (fieldNo < 0)
      RaiseEngineError(SessionHdl(), u"Adding full-text index", static_cast<int16_t>(fieldNo));
    if (fieldNo == 0) {
      TTdbTable keywords(nullptr);
      keywords.SetDatabaseName(DatabaseName());
      // Named after the table without its file extension: "x.dat_Keywords"
      // would name no table file.
      std::u16string base = FTableName;
      for (std::u16string_view ext : {u".dat", u".tdbt"})
        if (EndsWithNoCase(base, ext)) base.resize(base.size() - ext.size());
      keywords.SetTableName(base + u"_Keywords");
      // The scheme keeps its tables at the level of the indexed one.
      keywords.SetTableLevel(TableLevel());
      TTdbFieldDefs& defs = keywords.FieldDefsTdb();
      defs.Add(u"Keyword", TTdbDataType::dtString, true, 40);
      defs.Add(u"Frequency", TTdbDataType::dtSmallInt, false, 0);
      defs.Add(u"RecordId", TTdbDataType::dtAutoInc, true, 0);
      // The word search seeks the words through an index on them.
      db::TIndexDef& byKeyword = keywords.IndexDefs().AddIndexDef();
      byKeyword.SetName(u"Keyword");
      byKeyword.SetFields(u"Keyword");
      keywords.CreateTable();
      FieldDefsTdb()
          .Add(RelationField, TTdbDataType::dtRelation, false, 0)
          .SetSpecification(keywords.TableName());
      AlterTable();
    }
    if (FFullTextTable != nullptr && FFullTextTable->Active()) {
      BuildKeywordIndex(*FFullTextTable, Fields, RelationField, Limit, CounterIndexFileName);
    } else {
      // Without an open FullTextTable (a keyword table made just now cannot
      // have one yet) the keyword table of the field serves.
      TTdbTable keywords(nullptr);
      keywords.SetDatabaseName(DatabaseName());
      keywords.SetTableName(FieldDefsTdb().FieldByName(RelationField).Specification());
      keywords.Open();
      BuildKeywordIndex(keywords, Fields, RelationField, Limit, CounterIndexFileName);
    }
  } catch (...) {
    if (!wasActive) Close();
    throw;
  }
  FulltextIndexDefs().SetUpdated(false);
  if (!wasActive) Close();
}

void TTdbTable::UpdateFulltextIndex(std::u16string_view Fields, std::u16string_view RelationField,
                                    int32_t Limit, std::u16string_view CounterIndexFileName) {
  CheckActive();
  if (FFullTextTable == nullptr || !FFullTextTable->Active())
    db::DatabaseError(u"FullTextTable must be assigned and open to create full-text index", this);
  BuildKeywordIndex(*FFullTextTable, Fields, RelationField, Limit, CounterIndexFileName);
}

void TTdbTable::BuildKeywordIndex(TTdbTable& Keywords, std::u16string_view Fields,
                                  std::u16string_view RelationField, int32_t Limit,
                                  std::u16string_view CounterIndexFileName) {
  auto def = std::make_unique<api::TTdbFullTextDefinition>();
  *def = {};
  TdbSetField(def->IndexTable, std::u16string_view(Keywords.ShortName()).substr(0, 44));
  TdbSetField(def->Relation, RelationField.substr(0, 40));
  // Each name as "$name" ended by a zero, one more zero after the last; a
  // list cut at the field's end loses its closing pair and is refused.
  std::u16string list(Fields);
  std::replace(list.begin(), list.end(), u',', u';');
  std::u16string fieldList;
  for (const std::u16string& name : SplitList(list, u';', 0)) {
    fieldList += name == u"$" ? name : u"$" + name;
    fieldList += u'\0';
  }
  fieldList += u'\0';
  std::copy_n(fieldList.begin(), std::min<size_t>(fieldList.size(), 255), def->FieldList);
  TdbSetField(def->ExtendedCharSet, u"_0123456789");
  TdbSetField(def->ContraIndex, CounterIndexFileName.substr(0, 255));
  def->ContraIndexIsAnsi = 1;
  def->MaxReference = Limit;
  def->WorkStep = 1000;
  def->IncludeNewWords = 1;
  int32_t result;
  {
    TThreadProgressScope progress(this);
    result = TdbRltnCreateFullTextIndex(FRltnHdl, *def, TableProgressCallback).Value();
  }
  CheckEngineResult(result, SessionHdl(), u"Creating full text index %s", {Keywords.TableName()});
  Refresh();
  Keywords.Refresh();
}

void TTdbTable::DeleteFulltextIndex(std::u16string_view IndexName) {
  CheckActive();
  if (TableLevel() < 4) {
    TTdbFieldDef* field = FieldDefsTdb().Find(IndexName);
    if (field == nullptr) db::DatabaseErrorFmt(u"Field %s not found", {std::u16string(IndexName)});
    if (field->DataTypeTdb() != TTdbDataType::dtRelation)
      db::DatabaseErrorFmt(u"Field %s is not a relation field", {std::u16string(IndexName)});
    const std::u16string keywordTable = field->Specification();
    TTdbTable keywords(nullptr);
    keywords.SetDatabaseName(DatabaseName());
    keywords.SetTableName(keywordTable);
    keywords.DeleteTable();
    FieldDefsTdb().TCollection::Delete(field->Index());
    AlterTable();
    FulltextIndexDefs().SetUpdated(false);
    return;
  }
  // A refusal is reported: the caller must not go on believing the index
  // gone.
  CheckEngineResult(TdbRltnDeleteFulltextIndex(FRltnHdl, IndexName).Value(), SessionHdl(),
                    u"Deleting full-text index %s", {std::u16string(IndexName)});
  FulltextIndexDefs().SetUpdated(false);
}

}  // namespace tdb::components
