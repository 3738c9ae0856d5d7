// The registration-number change window TForm16 (" Nyilvántartási szám
// módosítása:"): gives the current motor a new number and its stator and
// rotor coil rows the same, in one transaction.
#pragma once

#include <string>

#include "platform/ui/Forms.h"

namespace tvl::ui {
class TEdit;
}

namespace tvl::app {

class TForm16 : public tvl::ui::TForm {
 public:
  TForm16();

 private:
  void FormShow();
  void SetClick();
  void GenerateClick();
  // Gives the current motor and its coil rows Number; false when a write
  // failed and everything was undone.
  bool Renumber(const std::u16string& Number);

  tvl::ui::TEdit* FEdit1 = nullptr;
  std::u16string FRemembered;
};

}  // namespace tvl::app
