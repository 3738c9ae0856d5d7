/*
 * Paints one bitmap in a plain widget that reads its owner's picture, colour and flags at each
 * paint. The setters therefore only store their value and ask for a repaint. SetPicture and
 * ClearPicture put the change between the two hooks, while ShowPicture changes the same bitmap
 * without them.
 */
#include "platform/ui/ExtCtrls.h"

#include <QImage>
#include <QPainter>
#include <QWidget>

#include "platform/ui/UiInternal.h"

namespace tvl::ui {

class ImageWidget : public QWidget {
 public:
  explicit ImageWidget(TImage* AOwner) : FOwner(AOwner) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter Painter(this);
    const TColor Back = FOwner->Color() == clDefault ? clWhite : FOwner->Color();
    Painter.fillRect(rect(), detail::ToQColor(Back));
    const TBitmap& Picture = FOwner->FPicture;
    if (Picture.Empty()) return;
    const QImage& Image = Picture.Image();
    if (FOwner->FStretch) {
      Painter.setRenderHint(QPainter::SmoothPixmapTransform);
      Painter.drawImage(rect(), Image);
    } else if (FOwner->FCenter) {
      // A picture larger than the control gets a negative offset and is cut evenly: 300 wide in
      // 200 starts at -50.
      Painter.drawImage(QPoint((width() - Image.width()) / 2, (height() - Image.height()) / 2),
                        Image);
    } else {
      Painter.drawImage(QPoint(0, 0), Image);
    }
  }

 private:
  TImage* FOwner;
};

TImage::TImage(TControl& AParent, std::u16string_view AName)
    : TControl(&AParent, AName, new ImageWidget(this)) {
  Handle()->setFocusPolicy(Qt::NoFocus);
}

TImage::~TImage() = default;

void TImage::SetPicture(const TBitmap& Value) {
  // An exception from this hook leaves the old picture in place, since nothing is assigned yet.
  PictureChanging();
  FPicture.Assign(Value);
  Handle()->update();
  PictureChanged();
}

void TImage::ClearPicture() {
  PictureChanging();
  FPicture.Clear();
  Handle()->update();
  PictureChanged();
}

void TImage::ShowPicture(const TBitmap* Value) {
  if (Value != nullptr)
    FPicture.Assign(*Value);
  else
    FPicture.Clear();
  Handle()->update();
}

void TImage::SetCenter(bool Value) {
  FCenter = Value;
  Handle()->update();
}

void TImage::SetStretch(bool Value) {
  FStretch = Value;
  Handle()->update();
}

}  // namespace tvl::ui
