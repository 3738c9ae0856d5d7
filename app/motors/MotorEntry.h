// The motor entry window TForm13 (" Motor adatok felvétele:"): unbound
// controls on the six data pages, the stator and rotor coil groups, the
// photo page; "Tárol" checks the entries, stores the motor with its coils
// in one transaction and empties the window for the next motor. While it
// shows it owns a work tag that marks its coil rows in the work tables.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "app/shell/FormRegistry.h"
#include "platform/ui/Forms.h"

namespace tvl::ui {
class TDBImage;
class TFormBuilder;
class TImage;
class TLabel;
class TOpenDialog;
}  // namespace tvl::ui

namespace tvl::app {

class TAllLookupRows;
class TCoilGroup;

class TForm13 : public tvl::ui::TForm, public IPhotoTarget {
 public:
  TForm13();
  ~TForm13() override;

  // The scanner's picture becomes the photo.
  void TakePhoto(const tvl::ui::TBitmap& Photo) override;

  // The control named Name (a data field, a coil field, a button, ...).
  template <class T>
  T& Control(std::u16string_view Name) const {
    return dynamic_cast<T&>(*FindControl(Name));
  }
  int32_t WorkTag() const { return FTag; }

 private:
  tvl::ui::TControl* FindControl(std::u16string_view Name) const;
  void BuildPages();
  void BuildTopPanel(tvl::ui::TControl& Panel);
  void BuildPhotoPage(tvl::ui::TControl& Page);

  void FormShow();
  void FormClose();
  void StoreClick();
  void DiscardClick();
  void LoadPhotoClick();
  void PowerExit(bool FromKw);

  // Checks every entry; false after the first failure's message.
  bool CheckEntries();
  // Inserts the motor row from the controls and posts it.
  void WriteMotor();
  void ResetWindow();
  // As the window opens, and after a store or a discard, the clerk types
  // the motor: the focus goes to its first field, not to a button.
  void FocusFirstField();
  void RegisterTag();
  void ReleaseTag();
  void FilterWorkTables(bool On);
  void ClearCoilWork();

  std::unique_ptr<tvl::ui::TFormBuilder> FBuilder;
  // While the window shows.
  std::unique_ptr<TAllLookupRows> FLookupRows;
  std::unique_ptr<TCoilGroup> FStator;
  std::unique_ptr<TCoilGroup> FRotor;
  tvl::ui::TLabel* FLabel2 = nullptr;
  tvl::ui::TDBImage* FPhoto = nullptr;
  tvl::ui::TImage* FImage1 = nullptr;
  tvl::ui::TOpenDialog* FOpenDialog = nullptr;
  int32_t FTag = 0;
};

// Puts the motor windows into the program's registry of windows.
void RegisterMotorForms();

}  // namespace tvl::app
