/*
 * Builds the parts the result windows share: look-ups by number and key, the transaction around a
 * change, the ordered item list and the item entry group. A change lives in the scope of a
 * TResultTransaction; leaving that scope before Commit has succeeded undoes it. TItemsByNumber
 * reads items through a query of its own, follows the header through a data link and leads from
 * the row shown back to the row of the table. TItemGroup lays out the entry controls, checks them
 * and hands over their values, but sets no click handlers. The tables are shared through the data
 * module, so an index or current row changed here is changed for other users of that table too.
 */
#include "app/service/ResultParts.h"

#include <memory>
#include <string>
#include <vector>

#include "app/shell/DataModule.h"
#include "app/shell/TableEvents.h"
#include "engine/access/TdbQuery.h"
#include "platform/dataset/Params.h"
#include "platform/dataset/SysUtils.h"
#include "platform/ui/DBCtrls.h"
#include "platform/ui/DBGrids.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Menus.h"
#include "platform/ui/StdCtrls.h"

namespace tvl::app::service {

using namespace tvl::ui;

void ShowError(std::u16string_view Text, std::u16string_view Caption) {
  Application().MessageBox(Text, Caption, MB_OK);
}

bool AskYes(std::u16string_view Text, std::u16string_view Caption) {
  return Application().MessageBox(Text, Caption, MB_YESNO) == IDYES;
}

// States other than insert and edit are left alone, so a table with nothing pending can be passed
// as well.
void CancelPending(tdb::components::TTdbTable& Table) {
  using tvl::db::TDataSetState;
  if (Table.State() == TDataSetState::dsInsert || Table.State() == TDataSetState::dsEdit)
    Table.Cancel();
}

// Selects the NYSZAM index first, because FindKey compares its value with the fields of the
// current index. The index is not put back, and a hit leaves the motor found as the current row.
bool FindMotor(std::u16string_view Number, std::u16string_view ErrorCaption) {
  try {
    tdb::components::TTdbTable& motor = DataModule2()->tbl(u"Motor");
    motor.SetIndexName(u"NYSZAM");
    return motor.FindKey({tvl::db::TVariant(std::u16string(Number))});
  } catch (const tvl::db::EAbort&) {
    // EAbort is the silent exception that ends an operation without a message; it has to be caught
    // before the general handler, which would report it as an error.
    throw;
  } catch (const std::exception&) {
    ShowError(u"Hiba történt !!!", ErrorCaption);
    return false;
  }
}

bool MotorStored(std::u16string_view Number, std::u16string_view ErrorCaption) {
  // The guard must live through the look-up: FindMotor runs while it exists, and it ends when the
  // method returns.
  TAllRowsShown all(DataModule2()->tbl(u"Motor"));
  return FindMotor(Number, ErrorCaption);
}

// Looks the key up in the shared header table itself, so the current row has to be saved before
// and restored after. The answer holds until another workstation posts; a caller that goes on to
// store the key calls LockKeys first.
bool KeyTaken(const TResultKind& Kind, std::u16string_view Key) {
  tdb::components::TTdbTable& header = DataModule2()->tbl(Kind.Header);
  // The correction goes on to rekey the header it shows, so that header
  // stays current also when no filter is set (the guard keeps it only
  // under a filter).
  const tvl::db::TBookmark mark = header.GetBookmark();
  bool taken = false;
  {
    TAllRowsShown all(header);
    // With no locate options the whole key has to match, not just its beginning.
    taken = header.Locate(Kind.KeyField, tvl::db::TVariant(std::u16string(Key)), {});
  }
  // Stands after the guard's block, so that the filter is back before the row is sought. With an
  // empty or no longer valid bookmark the table stays where it is.
  if (!mark.empty() && header.BookmarkValid(mark)) header.GotoBookmark(mark);
  return taken;
}

// Keeps pointers to the tables without owning them; they must outlive this object, since the
// destructor cancels and refreshes them.
TResultTransaction::TResultTransaction(std::initializer_list<tdb::components::TTdbTable*> Tables)
    : FTables(Tables) {
  DataModule2()->TdbDatabase1().StartTransaction();
}

// Each stage has its own try block, because an exception leaving a destructor would end the
// program and a failed stage must not keep the rollback from running. Pending edits are cancelled
// first, so that no half-filled record is left when the tables are refreshed.
TResultTransaction::~TResultTransaction() {
  if (FDone) return;
  for (tdb::components::TTdbTable* table : FTables)
    try {
      CancelPending(*table);
    } catch (const std::exception&) {
      // Rolled back below all the same.
    }
  try {
    Unlock();
  } catch (const std::exception&) {
    // The lock goes with the transaction's end at the latest.
  }
  try {
    DataModule2()->TdbDatabase1().Rollback();
    for (tdb::components::TTdbTable* table : FTables)
      table->Refresh();
  } catch (const std::exception&) {
    // The first failure is the one the user needs to see.
  }
}

void TResultTransaction::LockKeys(tdb::components::TTdbTable& Header) {
  // The engine's write lock would refuse the holder's own post.
  LockForStore(Header);
  // Noted after the lock has been obtained: if LockForStore throws, FLocked stays null and Unlock
  // has nothing to release.
  FLocked = &Header;
}

void TResultTransaction::Unlock() {
  if (FLocked == nullptr) return;
  tdb::components::TTdbTable* locked = FLocked;
  // Cleared before the call, so that an unlock that throws in Commit is not tried a second time by
  // the destructor.
  FLocked = nullptr;
  locked->UnlockTable(tdb::components::TTdbLockType::tltTotalLock);
}

void TResultTransaction::Commit() {
  // Committing with an explicit lock held is refused; the transaction
  // keeps the table locked until it ends.
  Unlock();
  DataModule2()->TdbDatabase1().Commit();
  // Set last: if the unlock or the commit throws, FDone is still false and the destructor rolls
  // back.
  FDone = true;
}

// The header is followed through a link of its own, which reads the items
// anew whenever the header's row changes or the header opens or closes.
class TItemsByNumber::THeaderLink final : public tvl::db::TDataLink {
 public:
  explicit THeaderLink(TItemsByNumber& Owner) : FOwner(Owner) {}

 protected:
  void ActiveChanged() override { FOwner.Follow(); }
  // A null Field means that the record as a whole changed. A change of a single field, as while
  // the clerk types in the header, does not read the items again.
  void RecordChanged(tvl::db::TField* Field) override {
    if (Field == nullptr) FOwner.Follow();
  }

 private:
  TItemsByNumber& FOwner;
};

// Headers decides the mode for the object's lifetime. With it the query selects from the item
// table by the key field, for inspections "SELECT * FROM Bevizsg_tet WHERE NYSZPVD = :NYSZPVD
// ORDER BY TETSZ"; without it, from the work table by the tag AZ. Kind is kept by reference and
// must outlive the object.
TItemsByNumber::TItemsByNumber(const TResultKind& Kind, tvl::db::TDataSource* Headers)
    : FKind(Kind),
      FHeaders(Headers),
      FQuery(std::make_unique<tdb::components::TTdbQuery>(nullptr)),
      FSource(std::make_unique<tvl::db::TDataSource>(nullptr)),
      FLink(std::make_unique<THeaderLink>(*this)) {
  FQuery->SetDatabaseName(u"TdbDatabase1");
  // The rows are for showing; a change goes through the item table, which ShowCurrentIn moves to
  // the matching row.
  FQuery->SetRequestLive(false);
  const std::u16string key(Headers != nullptr ? Kind.KeyField : u"AZ");
  // The sort keeps the order in which the rows were found, the file's
  // order among one key's rows, for items of one number.
  FQuery->SetSQL(u"SELECT * FROM " + std::u16string(Headers != nullptr ? Kind.Items : Kind.Work) +
                 u" WHERE " + key + u" = :" + key + u" ORDER BY TETSZ");
  FSource->SetDataSet(FQuery.get());
}

TItemsByNumber::~TItemsByNumber() {
  // Detached first, so that the header can no longer call Follow while the members are being taken
  // down.
  FLink->SetDataSource(nullptr);
  // The grids let go of the source before the query goes.
  FSource->SetDataSet(nullptr);
}

tvl::db::TDataSet& TItemsByNumber::Rows() {
  return *FQuery;
}

void TItemsByNumber::Open() {
  // Attached while FOpen is still false on a first opening: a notification sent by attaching is
  // ignored by Follow, and the items are read once, below.
  FLink->SetDataSource(FHeaders);
  FOpen = true;
  Read(1);
}

// Meant for an object built without Headers; with them Read would take the header's key and ignore
// the tag.
void TItemsByNumber::Open(int32_t Tag) {
  FTag = Tag;
  FOpen = true;
  Read(1);
}

void TItemsByNumber::Close() {
  // Cleared before the link is detached, so that a notification from detaching does not open the
  // query again.
  FOpen = false;
  FLink->SetDataSource(nullptr);
  FQuery->Close();
}

void TItemsByNumber::Reread() {
  if (FOpen) Read(FQuery->Active() && !FQuery->IsEmpty() ? FQuery->RecNo() : 1);
}

// While a search key is being entered (dsSetKey) the header's buffer holds that key and not a
// record, so the items stay as they are. Otherwise the new header's list starts at its first item.
void TItemsByNumber::Follow() {
  if (FOpen && FHeaders != nullptr && FHeaders->State() != tvl::db::TDataSetState::dsSetKey)
    Read(1);
}

// Sets the parameter, then closes and reopens the query, as an open result set would not take up
// the new value. A missing, closed or empty header or a null key clears the parameter; a
// comparison with null matches no row, so the list becomes empty.
void TItemsByNumber::Read(int32_t Place) {
  if (FHeaders != nullptr) {
    tvl::db::TDataSet* header = FHeaders->DataSet();
    tvl::db::TParam& key = FQuery->Params().ParamByName(FKind.KeyField);
    const tvl::db::TField* value = header != nullptr && header->Active() && !header->IsEmpty()
                                       ? &header->FieldByName(FKind.KeyField)
                                       : nullptr;
    if (value != nullptr && !value->IsNull())
      key.SetAsString(value->AsString());
    else
      key.Clear();
  } else {
    FQuery->Params().ParamByName(u"AZ").SetAsInteger(FTag);
  }
  FQuery->Close();
  FQuery->Open();
  // Opening leaves the first row current, so place 3 is two steps further on.
  if (Place > 1) FQuery->MoveBy(Place - 1);
}

// Goes through Items from the top and compares values, as the query's rows carry no position in
// the table. On false, Items is left at its end and its current row must not be taken for the
// item.
bool TItemsByNumber::ShowCurrentIn(tdb::components::TTdbTable& Items) {
  if (!FQuery->Active() || FQuery->IsEmpty()) return false;
  std::vector<std::u16string_view> fields = {u"TETSZ", u"MUVELET", u"MUVEREDM"};
  if (FKind.Graded) fields.push_back(u"OSZT");
  // Compares as text; a null equals another null but not an empty text.
  const auto same = [](const tvl::db::TField& A, const tvl::db::TField& B) {
    return A.IsNull() ? B.IsNull() : !B.IsNull() && A.AsString() == B.AsString();
  };
  // Items alike in every shown value and in their number are one item to
  // the clerk: the first of them is taken.
  for (Items.First(); !Items.Eof(); Items.Next()) {
    bool found = true;
    for (std::u16string_view field : fields)
      found = found && same(FQuery->FieldByName(field), Items.FieldByName(field));
    if (found) return true;
  }
  return false;
}

TLabel& PlaceLabel(TControl& Parent, std::u16string_view Name, std::u16string_view Caption,
                   int Left, int Top, int Width) {
  TLabel& label = Parent.Create<TLabel>(Name);
  label.SetCaption(Caption);
  label.SetBounds(Left, Top, Width, 18);
  return label;
}

namespace {

template <class T>
T& Bound(TForm& Form, std::u16string_view Name, std::u16string_view Field,
         tvl::db::TDataSource* Source, bool ReadOnly, int Left, int Top, int Width,
         int Height = 24) {
  T& control = Form.Create<T>(Name);
  control.SetDataSource(Source);
  control.SetDataField(Field);
  if (ReadOnly) control.SetReadOnly(true);
  control.SetBounds(Left, Top, Width, Height);
  return control;
}

}  // namespace

void PlaceHeaderControls(TForm& Form, const TResultKind& Kind, tvl::db::TDataSource* Source,
                         bool ReadOnly) {
  PlaceLabel(Form, u"Label3", u"Nyilvántartási szám", 8, 52, 160);
  // Number and date are read-only whatever ReadOnly says: the key is made of these two, and
  // editing one here would leave the key behind.
  EnterMovesOn(Bound<TDBEdit>(Form, u"DBEdit1", u"NYSZAM", Source, true, 8, 72, 200));
  PlaceLabel(Form, u"Label4", Kind.DateLabel, 220, 52, 160);
  EnterMovesOn(Bound<TDBEdit>(Form, u"DBEdit2", Kind.DateField, Source, true, 220, 72, 100));
  Bound<TDBCheckBox>(Form, u"DBCheckBox1", u"TERV", Source, ReadOnly, 340, 72, 220)
      .SetCaption(Kind.PlannedCaption);
  PlaceLabel(Form, u"Label5", u"Eredmény", 8, 104, 160);
  EnterMovesOn(Bound<TDBEdit>(Form, u"DBEdit3", u"EREDM", Source, ReadOnly, 8, 124, 240));
  if (Kind.Graded) {
    PlaceLabel(Form, u"Label6", u"Osztályzat", 260, 104, 100);
    EnterMovesOn(Bound<TDBEdit>(Form, u"DBEdit4", u"OSZT", Source, ReadOnly, 260, 124, 40));
    Bound<TDBCheckBox>(Form, u"DBCheckBox2", u"KARBSZ", Source, ReadOnly, 340, 124, 220)
        .SetCaption(u"Karbantartás szükséges");
  }
  PlaceLabel(Form, u"Label7", u"Megjegyzés", 8, 156, 160);
  Bound<TDBMemo>(Form, u"DBMemo1", u"MEGJ", Source, ReadOnly, 8, 176, 624, 100);
}

TItemGroup::TItemGroup(TForm& Form, const TResultKind& AKind, const TItemNames& Names,
                       tvl::db::TDataSource* GridSource, int Top)
    : Kind(AKind) {
  TGroupBox& group = Form.Create<TGroupBox>(u"GroupBox1");
  group.SetCaption(u" Tételek ");
  group.SetBounds(8, Top, 624, 250);
  PlaceLabel(group, u"Label9", Kind.OperationLabel, 12, 22, 200);
  Lookup = &group.Create<TDBLookupComboBox>(u"DBLookupComboBox1");
  Lookup->SetBounds(12, 42, 250, 24);
  // Without a data module the box is still created, just with no list of operations.
  if (TDataModule2* data = DataModule2()) Lookup->SetListSource(data->dsr(Kind.Operations));
  // Key and list field are the same, so the text shown is also the value that Show sets and
  // Operation returns.
  Lookup->SetKeyField(u"MUVELET");
  Lookup->SetListField(u"MUVELET");
  EnterMovesOn(*Lookup);
  PlaceLabel(group, u"Label10", u"Művelet eredménye", 272, 22, 180);
  ResultEdit = &group.Create<TEdit>(Names.ResultEdit);
  ResultEdit->SetMaxLength(25);
  ResultEdit->SetBounds(272, 42, 220, 24);
  EnterMovesOn(*ResultEdit);
  if (Kind.Graded) {
    PlaceLabel(group, u"Label13", u"Osztályzat", 502, 22, 100);
    GradeBox = &group.Create<TComboBox>(u"ComboBox1");
    GradeBox->SetItems({u"0", u"1", u"2", u"3", u"4", u"5", u"6", u"7", u"8", u"9"});
    GradeBox->SetBounds(502, 42, 60, 24);
    EnterMovesOn(*GradeBox);
  }
  Store = &group.Create<TBitBtn>(Names.StoreButton);
  Store->SetCaption(u"Tárol");
  Store->SetHint(Names.StoreHint);
  Store->SetBounds(12, 74, 90, 28);
  Drop = &group.Create<TBitBtn>(Names.DropButton);
  Drop->SetCaption(u"Elvet");
  Drop->SetHint(Names.DropHint);
  Drop->SetBounds(110, 74, 90, 28);
  PlaceLabel(group, u"Label11", Kind.ItemCountLabel, 272, 80, 200);
  Count = &PlaceLabel(group, u"Label12", u"0", 480, 80, 60);

  Grid = &group.Create<TDBGrid>(u"DBGrid1");
  Grid->SetReadOnly(true);
  Grid->SetBounds(12, 110, 600, 130);
  Grid->SetDataSource(GridSource);
  Grid->AddColumn(u"MUVELET", Kind.OperationLabel, 280);
  Grid->AddColumn(u"MUVEREDM", u"Művelet eredménye", 200);
  if (Kind.Graded) Grid->AddColumn(u"OSZT", u"Osztályzat", 80, TAlignment::taCenter);
  Grid->SetHint(Names.GridHint);
  auto& popup = Form.Create<TPopupMenu>(u"PopupMenu1");
  Modify = &popup.Items().Add(u"Mdosts1", u"Módosítás");
  Modify->SetHint(Names.ModifyHint);
  Delete = &popup.Items().Add(u"rls1", u"Törlés");
  Delete->SetHint(Names.DeleteHint);
  Grid->SetPopupMenu(&popup);
}

// The operation must not be blank, while the grade may be. A grade that is given must be exactly
// one digit: "5" passes, "10" and "5 " do not, because the untrimmed text is measured. The result
// text is not checked.
bool TItemGroup::Check() const {
  if (Trim(Lookup->Text()).empty()) {
    ShowError(Kind.NoOperation);
    return false;
  }
  if (GradeBox != nullptr) {
    const std::u16string grade = GradeBox->Text();
    const std::u16string_view trimmed = Trim(grade);
    if (!trimmed.empty() && (grade.size() != 1 || grade[0] < u'0' || grade[0] > u'9')) {
      ShowError(u"Hibás a vizsgálati művelet osztályzata (csak 0 - 9 közé eső szám lehet) !!!");
      return false;
    }
  }
  return true;
}

std::u16string TItemGroup::Operation() const {
  return Lookup->Text();
}

std::u16string TItemGroup::Result() const {
  return std::u16string(Trim(ResultEdit->Text()));
}

std::u16string TItemGroup::Grade() const {
  return GradeBox != nullptr ? GradeBox->Text() : std::u16string();
}

void TItemGroup::Show(std::u16string_view Operation, std::u16string_view Result,
                      std::u16string_view Grade) {
  Lookup->SetKeyValue(Operation);
  ResultEdit->SetText(Result);
  if (GradeBox != nullptr) GradeBox->SetText(Grade);
}

void TItemGroup::Clear() {
  Lookup->SetKeyValue(u"");
  ResultEdit->SetText(u"");
  if (GradeBox != nullptr) {
    // The text is cleared as well as the selection, since a typed grade need not belong to a
    // selected entry.
    GradeBox->SetItemIndex(-1);
    GradeBox->SetText(u"");
  }
}

void TItemGroup::SetCount(int32_t Count) {
  this->Count->SetCaption(tvl::db::IntToStr(Count));
}

}  // namespace tvl::app::service
