// Masked entry. An edit mask "mask;save;blank" has a place per character of
// its first part: "9" an optional digit, "#" an optional digit or sign ("+",
// "-"), any other character a literal that stands fixed at its place. The
// second part ("1", the default, or "0") tells whether Text keeps the
// literals; the third is the character shown for a place not filled (a blank
// by default). So the mask "9999.99.99;1; " shows "    .  .  " untouched, and
// "2014" then "0517" typed give "2014.05.17". A blank typed into an optional
// place is kept, as the original control lets it through. A click into a mask
// of blanks only puts the caret on its first place, elsewhere where clicked;
// a character typed behind the last place goes where the text stops, so none
// is lost while the mask has room for it.
//
// TEditMaskText is the text model alone; TMaskEdit the control over it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/Controls.h"

namespace tvl::ui {

class TEditMaskText {
 public:
  explicit TEditMaskText(std::u16string_view Mask = {});

  // The mask's places, one per character of the shown text.
  size_t Length() const { return FPlaces.size(); }
  // The text shown: every place, literals included.
  const std::u16string& EditText() const { return FText; }
  // The text read by the program: the shown text, or without the literals
  // when the mask says so.
  std::u16string Text() const;
  // Fills the places from Value: with literals saved, place by place; else
  // the editable places in turn. A character a place refuses stays blank.
  void SetText(std::u16string_view Value);
  void Clear();

  // Cursor place, 0..Length().
  size_t Cursor() const { return FCursor; }
  // Puts the cursor at Place (clamped) with a selection of Count places.
  void Select(size_t Place, size_t Count = 0);
  size_t SelectionLength() const { return FSelLength; }

  // Types C at the cursor: a selection is blanked first; literals are
  // skipped; a character the place refuses changes nothing. Typing the
  // literal that stands at the cursor steps over it. Behind the last place,
  // C goes to the place after the last filled one (or else the first empty
  // place). Returns whether anything changed or moved.
  bool Type(char16_t C);
  // Blanks the place before the cursor (skipping literals) and moves there.
  bool Backspace();
  // Blanks the place at the cursor (or the selection).
  bool Delete();

  bool IsLiteral(size_t Place) const { return FPlaces[Place].Kind == Literal; }
  // Every editable place is blank.
  bool Empty() const;
  // The first editable place (Length() when there is none).
  size_t FirstPlace() const;
  bool Accepts(size_t Place, char16_t C) const;

 private:
  enum PlaceKind { Literal, Digit, DigitOrSign };
  struct Place {
    PlaceKind Kind;
    char16_t Char;  // the literal
  };
  void BlankSelection();
  size_t SkipLiterals(size_t Place) const;
  // The editable place after the last filled one, else the first empty one;
  // Length() when the mask is full.
  size_t PlaceAfterText() const;

  std::vector<Place> FPlaces;
  std::u16string FText;
  bool FSaveLiterals = true;
  char16_t FBlank = u' ';
  size_t FCursor = 0;
  size_t FSelLength = 0;
};

class TMaskEdit : public TControl {
 public:
  TMaskEdit(TControl& AParent, std::u16string_view AName);
  // Sets the mask and empties the edit.
  void SetEditMask(std::u16string_view Mask);
  std::u16string EditText() const { return FModel.EditText(); }
  // Full width: "    .  .  " when untouched.
  std::u16string Text() const { return FModel.Text(); }
  void SetText(std::u16string_view Value);
  void Clear();
  const TEditMaskText& Model() const { return FModel; }
  TNotifyEvent OnChange;

 private:
  friend class MaskLineEdit;
  // Shows the model and fires OnChange when the text changed.
  void Sync(const std::u16string& Before);
  TEditMaskText FModel;
};

}  // namespace tvl::ui
