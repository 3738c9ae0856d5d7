// Data-aware controls: edits, labels, memos, check boxes, pictures, lookup
// lists and the record navigator, each bound to a data source through a data
// link.
//
// A control shows the field of the data set's active record and follows
// every data event (a move, an edit, a filter, an index or a master change
// made anywhere), reading the field again; it keeps no copy of the data
// beyond what the user is typing. Typing into a bound control (or choosing,
// ticking, loading a picture) first puts the data set into edit state
// through the data source (automatic edit; refused when the source's
// AutoEdit is off, the link is read-only or the field cannot be modified,
// and then the change is undone). A typed text is written into the field
// when the focus leaves the control and whenever the data set asks its
// controls for their values (before a post); a conversion failure raises
// the field's own message with the control as sender, the focus stays and
// the record stays in edit. Choices, ticks and pictures are whole values and
// are written at once.
//
// The navigator's buttons call the data set's operations, so the data set's
// events (and the shared handlers and vetoes on them) act as for any caller.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dataset/DataSet.h"
#include "platform/ui/ExtCtrls.h"
#include "platform/ui/StdCtrls.h"

namespace tvl::ui {

namespace detail {
// Puts Link's record into edit state for a change the user began in a
// control (a bound one or a grid's cell editor). When the data set refuses
// (another workstation holds the row and the user gave up retrying) or
// raises, Undo takes back what the user typed or chose, so that the control
// shows the stored value again and nothing of the refused change reaches
// the record later; what was raised goes on.
bool EditOrUndo(db::TDataLink& Link, const std::function<void()>& Undo);
// The most characters a control takes for Field: the size of a text field,
// so that nothing typed is cut from it when it is stored; 0 (no limit) for
// any other field or none.
int FieldMaxLength(const db::TField* Field);
}  // namespace detail

// The link of a control to one field of a data source.
class TFieldDataLink : public db::TDataLink {
 public:
  const std::u16string& FieldName() const { return FFieldName; }
  void SetFieldName(std::u16string_view Value);
  // The bound field; nullptr while inactive or when the data set has no
  // field of that name.
  db::TField* Field() const { return FField; }
  // The link is not read-only and the field can be modified.
  bool CanModify() const;
  // Marks the control's value as changed by the user.
  void Modified() { FModified = true; }
  bool IsModified() const { return FModified; }
  // Shows the field's value again, dropping what was typed.
  void Reset() { RecordChanged(nullptr); }

  std::function<void()> OnDataChange;     // show the field's value
  std::function<void()> OnEditingChange;  // the editing flag changed
  std::function<void()> OnUpdateData;     // write the typed value into the field
  std::function<void()> OnActiveChange;

 protected:
  void ActiveChanged() override;
  void EditingChanged() override;
  void LayoutChanged() override;
  void RecordChanged(db::TField* AField) override;
  void UpdateData() override;

 private:
  void UpdateField();
  std::u16string FFieldName;
  db::TField* FField = nullptr;
  bool FModified = false;
};

// What every bound control offers: its source and field.
class TDataBound {
 public:
  db::TDataSource* DataSource() const { return FDataLink.DataSource(); }
  void SetDataSource(db::TDataSource* Value) { FDataLink.SetDataSource(Value); }
  const std::u16string& DataField() const { return FDataLink.FieldName(); }
  void SetDataField(std::u16string_view Value) { FDataLink.SetFieldName(Value); }
  db::TField* Field() const { return FDataLink.Field(); }
  bool ReadOnly() const { return FDataLink.ReadOnly(); }

 protected:
  TDataBound() = default;
  ~TDataBound() = default;
  TFieldDataLink FDataLink;
};

class TDBEdit : public TEdit, public TDataBound {
 public:
  TDBEdit(TControl& AParent, std::u16string_view AName);
  ~TDBEdit() override;
  bool ReadOnly() const { return TDataBound::ReadOnly(); }
  void SetReadOnly(bool Value);
  // 0: the size of a text field, otherwise no limit.
  int MaxLength() const { return FMaxLength; }
  void SetMaxLength(int Value);
  TNotifyEvent OnDblClick;

 protected:
  void DoExit() override;

 private:
  void DataChange();
  void UserEdited();
  int FMaxLength = 0;
  bool FShowing = false;  // the control itself writes the text
};

class TDBText : public TLabel, public TDataBound {
 public:
  TDBText(TControl& AParent, std::u16string_view AName);
  ~TDBText() override;

 private:
};

// Lines of a memo field joined by CR LF.
class TDBMemo : public TMemo, public TDataBound {
 public:
  TDBMemo(TControl& AParent, std::u16string_view AName);
  ~TDBMemo() override;
  void SetReadOnly(bool Value);

 protected:
  void DoExit() override;

 private:
  void UserEdited();
  bool FShowing = false;
};

// Ticked for a true value; a null value shows unticked.
class TDBCheckBox : public TCheckBox, public TDataBound {
 public:
  TDBCheckBox(TControl& AParent, std::u16string_view AName);
  ~TDBCheckBox() override;
  void SetReadOnly(bool Value) { FDataLink.SetReadOnly(Value); }

 private:
  void UserToggled(bool Value);
};

// The picture of a blob field holding a BMP file image. Unbound it is a
// plain picture control. Bound, a change of the picture needs the record in
// edit state (taken automatically where the source allows, otherwise
// EDatabaseError "Dataset not in edit or insert mode") and is written into
// the field at once; an empty picture empties the field. A field whose
// bytes hold no bitmap shows empty.
class TDBImage : public TImage, public TDataBound {
 public:
  TDBImage(TControl& AParent, std::u16string_view AName);
  ~TDBImage() override;
  void SetReadOnly(bool Value) { FDataLink.SetReadOnly(Value); }
  // Reads the field again.
  void LoadPicture();

 protected:
  void PictureChanging() override;
  void PictureChanged() override;

 private:
};

// A drop-down list of the ListField values of ListSource's rows; choosing
// one makes its KeyField value the control's value. Bound to DataField, the
// value is that field's and a choice writes it; unbound, the control keeps
// the value itself. The list is read from the list data set when first
// needed after that data set changed (not on its mere moves); reading it
// neither moves the list data set nor tells any of its links.
class TDBLookupComboBox : public TControl, public TDataBound {
 public:
  TDBLookupComboBox(TControl& AParent, std::u16string_view AName);
  ~TDBLookupComboBox() override;
  db::TDataSource* ListSource() const { return FListLink->DataSource(); }
  void SetListSource(db::TDataSource* Value);
  const std::u16string& KeyField() const { return FKeyField; }
  void SetKeyField(std::u16string_view Value);
  const std::u16string& ListField() const { return FListField; }
  void SetListField(std::u16string_view Value);
  void SetReadOnly(bool Value) { FDataLink.SetReadOnly(Value); }

  // The key value as text (empty: none).
  std::u16string KeyValue();
  void SetKeyValue(std::u16string_view Value);
  // The list text shown for the value (empty when the list has no row for it).
  std::u16string Text();
  // The list texts in the list data set's order.
  std::vector<std::u16string> Items();
  // Chooses row Index of the list as the user would (also through the
  // dispatcher); -1 chooses none.
  void Choose(int Index);
  // After the user chose a row.
  TNotifyEvent OnCloseUp;

 private:
  friend class LookupListLink;
  struct TItem {
    std::u16string Key;
    std::u16string Text;
  };
  void ReadList();
  void Display();
  void Chosen(int Index);
  std::unique_ptr<db::TDataLink> FListLink;
  std::u16string FKeyField;
  std::u16string FListField;
  std::u16string FKeyValue;  // the unbound value
  std::vector<TItem> FItems;
  bool FListValid = false;
  bool FReading = false;
  bool FDisplayPending = false;
};

enum class TNavigateBtn {
  nbFirst,
  nbPrior,
  nbNext,
  nbLast,
  nbInsert,
  nbDelete,
  nbEdit,
  nbPost,
  nbCancel,
  nbRefresh
};
using TButtonSet = db::TSet<TNavigateBtn>;
using TNavClickEvent = std::function<void(TComponent& Sender, TNavigateBtn Button)>;

// Ten buttons that move, edit, post, cancel and refresh the data set of its
// source. A click runs BeforeAction (an EAbort there cancels the button
// silently), then the action, then OnClick, all with the navigator as the
// sender. The delete button asks "Delete record?" (Yes/No) first unless
// ConfirmDelete is off. The buttons take no focus; after the insert button
// the new row takes it (a grid on the same source, in its first cell).
// Buttons are enabled as the data set's state allows
// (no First at the beginning, no Post while browsing, ...).
class TDBNavigator : public TControl {
 public:
  TDBNavigator(TControl& AParent, std::u16string_view AName);
  ~TDBNavigator() override;
  db::TDataSource* DataSource() const { return FDataLink->DataSource(); }
  void SetDataSource(db::TDataSource* Value);
  TButtonSet VisibleButtons() const { return FVisible; }
  void SetVisibleButtons(TButtonSet Value);
  // "short|long" for one button; the short part is its tool tip, the long
  // part goes to the status bar.
  const std::u16string& ButtonHint(TNavigateBtn Button) const;
  void SetButtonHint(TNavigateBtn Button, std::u16string_view Value);
  // The ten hints in button order.
  void SetHints(const std::vector<std::u16string>& Hints);
  bool ConfirmDelete() const { return FConfirmDelete; }
  void SetConfirmDelete(bool Value) { FConfirmDelete = Value; }
  bool ButtonEnabled(TNavigateBtn Button) const;
  bool ButtonVisible(TNavigateBtn Button) const { return FVisible.Contains(Button); }
  // Presses the button as the user would (through the dispatcher).
  void BtnClick(TNavigateBtn Button);

  TNavClickEvent BeforeAction;
  TNavClickEvent OnClick;

 private:
  friend class NavigatorLink;
  void Action(TNavigateBtn Button);
  void UpdateButtons();
  std::unique_ptr<db::TDataLink> FDataLink;
  std::vector<QWidget*> FButtons;  // owned by the navigator's widget
  std::vector<std::u16string> FHints;
  TButtonSet FVisible;
  bool FConfirmDelete = true;
};

}  // namespace tvl::ui
