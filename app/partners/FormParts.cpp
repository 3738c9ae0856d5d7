/*
 * Gives the partner windows a shared close button, a wrapper that turns a database error into a
 * yes-or-no answer, and a column of labelled boxes bound to one data source. AddBoundRows and
 * BoundHeight walk the same rows with the same steps, 92 pixels for a memo and 28 for an edit box,
 * so a change to one step has to be made in both.
 */
#include "app/partners/FormParts.h"

#include "platform/dataset/DB.h"
#include "platform/ui/DBCtrls.h"
#include "platform/ui/Forms.h"
#include "platform/ui/StdCtrls.h"

namespace tvl::app::partners {

using namespace tvl::ui;

void AddCloseButton(TControl& Panel, int Left) {
  TButton& close = Panel.Create<TBitBtn>(u"BitBtn1");
  close.SetCaption(u"Befejezés");
  close.SetHint(u"Befejezés !");
  close.SetBounds(Left, 8, 90, 28);
  // Looked up once, here, so Panel must already sit on its form when the button is made.
  TForm* form = Panel.OwnerForm();
  close.OnClick = [form](TComponent&) { form->Close(); };
}

bool DatabaseFailed(const std::function<void()>& Work) {
  try {
    Work();
    return false;
  } catch (const tvl::db::EDatabaseError&) {
    // Other exceptions pass through to the caller.
    return true;
  }
}

// Data-bound boxes on the register's source.
void AddBoundRows(TPanel& Data, std::span<const TBoxRow> Rows, bool AllReadOnly,
                  tvl::db::TDataSource* Source, std::vector<TControl*>& Boxes) {
  int top = 8;
  for (const TBoxRow& row : Rows) {
    TLabel& label = Data.Create<TLabel>(std::u16string(u"Label_") + std::u16string(row.Name));
    label.SetCaption(row.Caption);
    label.SetBounds(8, top + 3, 130, 18);
    TControl* box = nullptr;
    if (row.Kind == TBoxKind::Memo) {
      TDBMemo& memo = Data.Create<TDBMemo>(row.Name);
      memo.SetDataSource(Source);
      memo.SetDataField(row.Field);
      if (AllReadOnly) memo.SetReadOnly(true);
      memo.SetBounds(140, top, row.Width, 84);
      box = &memo;
      top += 92;
    } else {
      TDBEdit& edit = Data.Create<TDBEdit>(row.Name);
      edit.SetDataSource(Source);
      edit.SetDataField(row.Field);
      if (AllReadOnly || row.ReadOnly) edit.SetReadOnly(true);
      edit.SetBounds(140, top, row.Width, 24);
      EnterMovesOn(edit);
      box = &edit;
      top += 28;
    }
    Boxes.push_back(box);
  }
}

int BoundHeight(std::span<const TBoxRow> Rows) {
  // The 16 covers the 8 pixels above the first row and a margin below: one memo and two edits give
  // 16 + 92 + 56 = 164.
  int height = 16;
  for (const TBoxRow& row : Rows)
    height += row.Kind == TBoxKind::Memo ? 92 : 28;
  return height;
}

}  // namespace tvl::app::partners
