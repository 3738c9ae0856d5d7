// The motor modification window TForm15 (" Motor adatok módosítása:"): the
// seven motor pages bound to the current motor and its coil rows, changed
// in place and stored or discarded with the navigators; the renumbering
// window opens from here. A pending change of the motor or of a coil row
// keeps the user on the motor until it is stored or discarded.
#pragma once

#include <memory>
#include <string_view>

#include "app/motors/MotorRecordPages.h"
#include "app/motors/NumberGenerator.h"

namespace tvl::ui {
class TImage;
class TLabel;
class TOpenDialog;
}  // namespace tvl::ui

namespace tvl::app {

class TAllLookupRows;

class TForm15 : public TMotorRecordForm, public IPhotoTarget, public INumberInputs {
 public:
  TForm15();
  ~TForm15() override;
  // The scanner's picture becomes the motor's photo, the motor in edit.
  void TakePhoto(const tvl::ui::TBitmap& Photo) override;
  // Manufacturer, phases, voltage, kilowatts and speed as shown.
  TNumberInputs GeneratorInputs() override;

  using TMotorRecordForm::Control;

 private:
  void BuildTopPanel();
  void BuildPhotoButtons();

  void FormShow();
  // The leave rule: false after the message of the first pending change
  // (the motor's only when Motor is set).
  bool MayLeave(bool Motor);
  void MotorBeforeAction(tvl::ui::TNavigateBtn Button);
  void CoilBeforeAction(bool Rotor, tvl::ui::TNavigateBtn Button);
  void PowerExit(bool FromKw);
  void RenumberClick();
  void ClearPhotoClick();
  void LoadPhotoClick();
  void MotorInEdit();
  void ShowCount(std::u16string_view Table, tvl::ui::TLabel& Label);

  tvl::ui::TImage* FImage1 = nullptr;
  tvl::ui::TOpenDialog* FOpenDialog = nullptr;
  class TPowerLink;
  std::unique_ptr<TPowerLink> FPowerLink;
  // While the window shows.
  std::unique_ptr<TAllLookupRows> FLookupRows;
  bool FKwChanged = false;
  bool FHpChanged = false;
};

}  // namespace tvl::app
