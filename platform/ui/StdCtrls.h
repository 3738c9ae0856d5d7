// The plain controls: labels, edits, memos, buttons, check and radio
// buttons, combo boxes, group boxes and panels. Each is made on a container
// with Create<T>(Name). Change events fire when the text changes, also by
// code (as the original controls do), except the combo box's, which fires on
// the user's choice or typing only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/Controls.h"

namespace tvl::ui {

class TBitmap;

class TLabel : public TControl {
 public:
  TLabel(TControl& AParent, std::u16string_view AName);
  std::u16string Caption() const;
  void SetCaption(std::u16string_view Value);
  void SetAlignment(TAlignment Value);
};

class TEdit : public TControl {
 public:
  TEdit(TControl& AParent, std::u16string_view AName);
  std::u16string Text() const;
  // The text whole, also when it is longer than the limit of typing.
  void SetText(std::u16string_view Value);
  // What the user may type; 0: no limit. A longer text the program set
  // stays whole: the user may shorten it but not lengthen it.
  void SetMaxLength(int Value);
  bool ReadOnly() const;
  void SetReadOnly(bool Value);
  TNotifyEvent OnChange;

 private:
  // The line edit's own limit: the limit of typing, or the length of a
  // longer text until the user shortens it.
  void FitLimit();
  int FTypingLimit = 32767;
};

// A multi-line text. Text joins the lines with CR LF (no break after the
// last); SetText takes CR LF, LF or CR breaks.
class TMemo : public TControl {
 public:
  TMemo(TControl& AParent, std::u16string_view AName);
  std::u16string Text() const;
  void SetText(std::u16string_view Value);
  int LineCount() const;
  std::u16string Line(int Index) const;
  void AddLine(std::u16string_view Value);
  void Clear();
  void SetReadOnly(bool Value);
  void SetWordWrap(bool Value);
  TNotifyEvent OnChange;
};

// A push button (also the picture and speed buttons of the windows).
class TButton : public TControl {
 public:
  TButton(TControl& AParent, std::u16string_view AName);
  std::u16string Caption() const;
  void SetCaption(std::u16string_view Value);
  // Runs the click as a user's click would (also through the dispatcher).
  void Click();
  // The picture shown on the button (beside a caption, or alone); pixels of
  // the colour of its bottom-left pixel show the button through. An empty
  // bitmap removes it.
  void SetGlyph(const TBitmap& Value);
  bool HasGlyph() const;
  // The modal result the click sets on its form (mrNone: none).
  void SetModalResult(int Value) { FModalResult = Value; }
  TNotifyEvent OnClick;

 protected:
  TButton(TControl& AParent, std::u16string_view AName, QWidget* AHandle);

 private:
  void Connect();
  int FModalResult = 0;
};

using TBitBtn = TButton;

// A flat button that takes no focus.
class TSpeedButton : public TButton {
 public:
  TSpeedButton(TControl& AParent, std::u16string_view AName);
};

class TCheckBox : public TControl {
 public:
  TCheckBox(TControl& AParent, std::u16string_view AName);
  std::u16string Caption() const;
  void SetCaption(std::u16string_view Value);
  bool Checked() const;
  // A change fires OnClick, by code as by the user.
  void SetChecked(bool Value);
  TNotifyEvent OnClick;
};

// Radio buttons exclude each other within one parent.
class TRadioButton : public TControl {
 public:
  TRadioButton(TControl& AParent, std::u16string_view AName);
  std::u16string Caption() const;
  void SetCaption(std::u16string_view Value);
  bool Checked() const;
  void SetChecked(bool Value);
  TNotifyEvent OnClick;
};

enum class TComboBoxStyle { csDropDown, csDropDownList };

class TComboBox : public TControl {
 public:
  TComboBox(TControl& AParent, std::u16string_view AName,
            TComboBoxStyle AStyle = TComboBoxStyle::csDropDown);
  void SetItems(const std::vector<std::u16string>& Items);
  void AddItem(std::u16string_view Item);
  int ItemCount() const;
  std::u16string Item(int Index) const;
  // -1: none chosen.
  int ItemIndex() const;
  void SetItemIndex(int Value);
  std::u16string Text() const;
  void SetText(std::u16string_view Value);
  TNotifyEvent OnChange;
};

class TGroupBox : public TControl {
 public:
  TGroupBox(TControl& AParent, std::u16string_view AName);
  void SetCaption(std::u16string_view Value);
};

class TPanel : public TControl {
 public:
  TPanel(TControl& AParent, std::u16string_view AName);
  void SetCaption(std::u16string_view Value);

 private:
  QWidget* FCaption;  // owned by the panel's widget
};

}  // namespace tvl::ui
