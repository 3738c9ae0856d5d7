// The picture control: shows one bitmap at its own size from the top left
// corner, centred, or stretched over the whole control, on the control's
// colour (white unless set).
#pragma once

#include <memory>
#include <string_view>

#include "platform/ui/Controls.h"
#include "platform/ui/Graphics.h"

namespace tvl::ui {

class TImage : public TControl {
 public:
  TImage(TControl& AParent, std::u16string_view AName);
  ~TImage() override;

  const TBitmap& Picture() const { return FPicture; }
  // Shows a copy of Value (an empty bitmap empties the control).
  void SetPicture(const TBitmap& Value);
  void ClearPicture();
  bool Center() const { return FCenter; }
  void SetCenter(bool Value);
  // Stretching wins over centring.
  bool Stretch() const { return FStretch; }
  void SetStretch(bool Value);

 protected:
  // Before the picture changes; may raise to refuse the change.
  virtual void PictureChanging() {}
  // After it changed by SetPicture or ClearPicture.
  virtual void PictureChanged() {}
  // Puts a picture in place without the two hooks (a bound control loading
  // its field).
  void ShowPicture(const TBitmap* Value);

 private:
  friend class ImageWidget;
  TBitmap FPicture;
  bool FCenter = false;
  bool FStretch = false;
};

}  // namespace tvl::ui
