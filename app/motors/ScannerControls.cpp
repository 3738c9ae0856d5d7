/*
 * Wraps Qt widgets as the program's own controls and gives an image control the picture effects of
 * the imaging namespace. Events from Qt and changes made in code both reach the handlers through
 * Dispatch. Each effect on the image follows one path: Apply copies the picture into the imaging
 * format, runs the effect on the copy and sets the result as the new picture. The two bitmap
 * converters carry the pixels both ways, since the formats order the colour bytes differently.
 */
#include "app/motors/ScannerControls.h"

#include <QFrame>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>

#include <algorithm>

#include "platform/ui/Graphics.h"

namespace tvl::app {

using namespace tvl::ui;
namespace im = tvl::app::imaging;

namespace {

class SwatchWidget : public QFrame {
 public:
  explicit SwatchWidget(std::function<void()> AClicked) : FClicked(std::move(AClicked)) {
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setAutoFillBackground(true);
  }

 protected:
  // Acts on the press, not the release, and for the left button only.
  void mousePressEvent(QMouseEvent* Event) override {
    if (Event->button() == Qt::LeftButton) FClicked();
  }

 private:
  std::function<void()> FClicked;
};

// The cast is unchecked, so this may be called only for a control that was built on a QScrollBar.
QScrollBar* Bar(const TControl& Control) {
  return static_cast<QScrollBar*>(Control.Handle());
}

}  // namespace

TScrollBar::TScrollBar(TControl& AParent, std::u16string_view AName)
    : TControl(&AParent, AName, new QScrollBar(Qt::Horizontal)) {
  SetTabStop(true);
  // The widget is also the connection's context object, so Qt drops the connection when the widget
  // goes. Moves by the user arrive here; SetRange and SetPosition block the signal.
  QObject::connect(Bar(*this), &QScrollBar::valueChanged, Handle(), [this](int) {
    Dispatch(this, [this] {
      if (OnChange) OnChange(*this);
    });
  });
}

int TScrollBar::Min() const {
  return Bar(*this)->minimum();
}
int TScrollBar::Max() const {
  return Bar(*this)->maximum();
}

void TScrollBar::SetRange(int AMin, int AMax) {
  // A narrower range can move the value: a bar at 80 given the range 0 to 50 jumps to 50. The
  // blocker keeps OnChange from running for that, so a caller who needs the new position must read
  // it.
  const QSignalBlocker Quiet(Bar(*this));
  Bar(*this)->setRange(AMin, AMax);
}

int TScrollBar::Position() const {
  return Bar(*this)->value();
}

void TScrollBar::SetPosition(int Value) {
  // Qt never keeps a maximum below the minimum, so clamp gets its bounds in order. In the range 0
  // to 100 a request for 120 becomes 100, and a bar already there returns without calling
  // OnChange.
  Value = std::clamp(Value, Min(), Max());
  if (Value == Position()) return;
  {
    // The handler runs here rather than inside Qt's signal, so that its
    // failures reach the caller.
    const QSignalBlocker Quiet(Bar(*this));
    Bar(*this)->setValue(Value);
  }
  // The blocker has ended with its block, so signals flow again before the handler runs. A handler
  // may set the same position again, because the equality test above ends that round.
  Dispatch(this, [this] {
    if (OnChange) OnChange(*this);
  });
}

TScrollBox::TScrollBox(TControl& AParent, std::u16string_view AName)
    : TControl(&AParent, AName, new QScrollArea), FClient(new QWidget) {
  auto* Area = static_cast<QScrollArea*>(Handle());
  // The scroll area takes ownership of the client widget and deletes it with itself, so FClient
  // must not be deleted separately.
  Area->setWidget(FClient);
  // The client keeps the size given by SetClientSize instead of following the viewport; a client
  // larger than the view can then be scrolled.
  Area->setWidgetResizable(false);
}

void TScrollBox::SetClientSize(int AWidth, int AHeight) {
  FClient->resize(AWidth, AHeight);
}

TSwatch::TSwatch(TControl& AParent, std::u16string_view AName)
    : TControl(&AParent, AName, new SwatchWidget([this] { Click(); })) {}

void TSwatch::Click() {
  Dispatch(this, [this] {
    if (OnClick) OnClick(*this);
  });
}

// ---------------------------------------------------------------------------

im::TArtBitmap ToArtBitmap(const TBitmap& Picture) {
  // Setting the pixel format converts the pixels, so it is done on a copy and the caller's picture
  // keeps its own format.
  TBitmap Rgb;
  Rgb.Assign(Picture);
  Rgb.SetPixelFormat(TPixelFormat::pf24bit);
  im::TArtBitmap Art(Rgb.Width(), Rgb.Height());
  for (int Y = 0; Y < Art.Height(); ++Y) {
    const uint8_t* Src = Rgb.ScanLine(Y);
    uint8_t* Dst = Art.ScanLine(Y);
    for (int X = 0; X < Art.Width(); ++X) {
      // The first and third bytes change places: 10, 20, 30 becomes 30, 20, 10. Rows are fetched
      // one at a time through ScanLine, so nothing is assumed about padding between them.
      Dst[X * 3] = Src[X * 3 + 2];
      Dst[X * 3 + 1] = Src[X * 3 + 1];
      Dst[X * 3 + 2] = Src[X * 3];
    }
  }
  return Art;
}

void FromArtBitmap(const im::TArtBitmap& Art, TBitmap& Picture) {
  Picture.Clear();
  // Format and size must both be set before the loop, which writes three bytes for each pixel into
  // rows that have to exist. The old contents are given up first.
  Picture.SetPixelFormat(TPixelFormat::pf24bit);
  Picture.SetSize(Art.Width(), Art.Height());
  for (int Y = 0; Y < Art.Height(); ++Y) {
    const uint8_t* Src = Art.ScanLine(Y);
    uint8_t* Dst = Picture.ScanLine(Y);
    for (int X = 0; X < Art.Width(); ++X) {
      Dst[X * 3] = Src[X * 3 + 2];
      Dst[X * 3 + 1] = Src[X * 3 + 1];
      Dst[X * 3 + 2] = Src[X * 3];
    }
  }
}

TArtImg::TArtImg(TControl& AParent, std::u16string_view AName) : TImage(AParent, AName) {}

// Keeps the position and takes the picture's size. Apply doesn't call this, so the control keeps
// its bounds when an effect changes the picture's dimensions.
void TArtImg::AutoSize() {
  SetBounds(Left(), Top(), Picture().Width(), Picture().Height());
}

// SetPicture comes last, so an effect that throws leaves the shown picture as it was. The size is
// taken from Art, which lets an effect change it, and the result is 24-bit whatever the picture
// was before. Each call converts the whole picture twice, so a chain of effects pays for that
// every time.
void TArtImg::Apply(const std::function<void(im::TArtBitmap&)>& Effect) {
  im::TArtBitmap Art = ToArtBitmap(Picture());
  Effect(Art);
  TBitmap Result;
  FromArtBitmap(Art, Result);
  SetPicture(Result);
}

void TArtImg::ai_ChangeRgb(int32_t R, int32_t G, int32_t B) {
  // The im:: is needed, because the bare name would find this method itself. Capturing the
  // arguments by reference is enough here and below, as Apply runs the effect before it returns.
  Apply([&](im::TArtBitmap& P) { im::ai_ChangeRgb(P, R, G, B); });
}
void TArtImg::ai_Brightness(int32_t Amount) {
  Apply([&](im::TArtBitmap& P) { im::ai_Brightness(P, Amount); });
}
void TArtImg::ai_Contrast(int32_t Amount) {
  Apply([&](im::TArtBitmap& P) { im::ai_Contrast(P, Amount); });
}
void TArtImg::ai_Saturation(int32_t Amount) {
  Apply([&](im::TArtBitmap& P) { im::ai_Saturation(P, Amount); });
}
void TArtImg::ai_GrayScale() {
  // A function that takes just the bitmap is passed by name. Giving it an overload or another
  // parameter, even one with a default, would stop this from compiling and call for a lambda.
  Apply(im::ai_GrayScale);
}
void TArtImg::ai_Invert() {
  Apply(im::ai_Invert);
}
void TArtImg::ai_Posterize(int32_t Amount) {
  Apply([&](im::TArtBitmap& P) { im::ai_Posterize(P, Amount); });
}
void TArtImg::ai_Solarize(int32_t Amount) {
  Apply([&](im::TArtBitmap& P) { im::ai_Solarize(P, Amount); });
}
void TArtImg::ai_AddColorNoise(int32_t Amount) {
  Apply([&](im::TArtBitmap& P) { im::ai_AddColorNoise(P, Amount); });
}
void TArtImg::ai_AddMonoNoise(int32_t Amount) {
  Apply([&](im::TArtBitmap& P) { im::ai_AddMonoNoise(P, Amount); });
}
void TArtImg::ai_Mosaic(int32_t Amount) {
  Apply([&](im::TArtBitmap& P) { im::ai_Mosaic(P, Amount); });
}
void TArtImg::ai_AntiAlias() {
  Apply(im::ai_AntiAlias);
}
void TArtImg::ai_HiPass() {
  Apply(im::ai_HiPass);
}
void TArtImg::ai_Laplace() {
  Apply(im::ai_Laplace);
}
void TArtImg::ai_Sharpen() {
  Apply(im::ai_Sharpen);
}
void TArtImg::ai_Soften() {
  Apply(im::ai_Soften);
}
void TArtImg::ai_SoftenLess() {
  Apply(im::ai_SoftenLess);
}
void TArtImg::ai_Blur() {
  Apply(im::ai_Blur);
}
void TArtImg::ai_EdgeEnhance() {
  Apply(im::ai_EdgeEnhance);
}
void TArtImg::ai_DraftOutlines() {
  Apply(im::ai_DraftOutlines);
}
void TArtImg::ai_FindEdges(im::TaiDirection Direction) {
  Apply([&](im::TArtBitmap& P) { im::ai_FindEdges(P, Direction); });
}
// The span is only a view, and the caller's array has to last just for this call. Neither its
// length nor Divisor is tested here.
void TArtImg::ai_CustomFilter(std::span<const int32_t> FilrerArray_3x3, int32_t Divisor) {
  Apply([&](im::TArtBitmap& P) { im::ai_CustomFilter(P, FilrerArray_3x3, Divisor); });
}
void TArtImg::ai_Emboss(uint8_t Amount, im::TaiDirection Direction, bool isColor) {
  Apply([&](im::TArtBitmap& P) { im::ai_Emboss(P, Amount, Direction, isColor); });
}
void TArtImg::ai_TopographicalEmboss(im::TaiDirection Direction, bool isColor, int32_t Amount,
                                     int32_t Precision) {
  Apply([&](im::TArtBitmap& P) {
    im::ai_TopographicalEmboss(P, Direction, isColor, Amount, Precision);
  });
}
// The flag comes last here but before Amount in ai_TopographicalEmboss. Since bool and int32_t
// convert to each other silently, arguments in the wrong order would still compile.
void TArtImg::ai_RuggedRustyEmboss(im::TaiDirection Direction, int32_t Amount, int32_t Roughness,
                                   bool isRusty) {
  Apply([&](im::TArtBitmap& P) {
    im::ai_RuggedRustyEmboss(P, Direction, Amount, Roughness, isRusty);
  });
}
void TArtImg::ai_Chalk() {
  Apply(im::ai_Chalk);
}
// A uint8_t amount wraps at the call: 300 arrives as 44. Callers with wider values must limit them
// to 255 beforehand.
void TArtImg::ai_SplitBlur(uint8_t Amount) {
  Apply([&](im::TArtBitmap& P) { im::ai_SplitBlur(P, Amount); });
}
void TArtImg::ai_GaussianBlur(uint8_t Amount) {
  Apply([&](im::TArtBitmap& P) { im::ai_GaussianBlur(P, Amount); });
}
void TArtImg::ai_Spray(uint8_t Amount) {
  Apply([&](im::TArtBitmap& P) { im::ai_Spray(P, Amount); });
}
void TArtImg::ai_HorizontalMirror() {
  Apply(im::ai_HorizontalMirror);
}
void TArtImg::ai_VerticalMirror() {
  Apply(im::ai_VerticalMirror);
}
void TArtImg::ai_AlphaBlend(const TBitmap& Bitmap, uint8_t Alpha) {
  // Converted once, ahead of Apply, so Bitmap may even be this image's own picture.
  const im::TArtBitmap Over = ToArtBitmap(Bitmap);
  Apply([&](im::TArtBitmap& P) { im::ai_AlphaBlend(P, Over, Alpha); });
}
void TArtImg::ai_TileBitmap(TBitmap& OutputBmp, const TBitmap& InputBmp) {
  // Works on the two bitmaps passed in and leaves this image alone. Out starts with the size and
  // pixels of OutputBmp, and both inputs are copied before anything is written back, so they may
  // be the same object.
  im::TArtBitmap Out = ToArtBitmap(OutputBmp);
  im::ai_TileBitmap(Out, ToArtBitmap(InputBmp));
  FromArtBitmap(Out, OutputBmp);
}
void TArtImg::ai_AddAlphaGradient(im::TColor SColor, im::TColor DColor, uint8_t Alpha,
                                  im::TaiGradShape Shape) {
  // Colour values go on as given; only pixel bytes are reordered, and that happens inside Apply.
  Apply([&](im::TArtBitmap& P) { im::ai_AddAlphaGradient(P, SColor, DColor, Alpha, Shape); });
}
void TArtImg::ai_Interlaced(im::TColor LineColor, uint8_t LineWidth, uint8_t Space, uint8_t Alpha) {
  Apply([&](im::TArtBitmap& P) { im::ai_Interlaced(P, LineColor, LineWidth, Space, Alpha); });
}
void TArtImg::ai_AddSimpleFrame(int32_t frmWidth, uint8_t Alpha, im::TColor frmColor,
                                im::TaiGradShape frmShape) {
  Apply([&](im::TArtBitmap& P) { im::ai_AddSimpleFrame(P, frmWidth, Alpha, frmColor, frmShape); });
}
void TArtImg::ai_AddGradientFrame(int32_t frmWidth, uint8_t Alpha, im::TColor SrcColor,
                                  im::TColor DestColor, im::TaiGradShape frmShape,
                                  bool Feathering) {
  Apply([&](im::TArtBitmap& P) {
    im::ai_AddGradientFrame(P, frmWidth, Alpha, SrcColor, DestColor, frmShape, Feathering);
  });
}
void TArtImg::ai_AddArtisticFrame(int32_t frmWidth, uint8_t Alpha, im::TaiGradShape frmShape,
                                  im::TaiFrameType FrameType, bool Feathering) {
  Apply([&](im::TArtBitmap& P) {
    im::ai_AddArtisticFrame(P, frmWidth, Alpha, frmShape, FrameType, Feathering);
  });
}
void TArtImg::ai_AddBitmapFrame(const TBitmap& Bitmap, int32_t frmWidth, uint8_t Alpha,
                                im::TaiGradShape frmShape, bool Feathering) {
  // The frame's bitmap needs the imaging format too, and the lambda only reads the finished copy.
  const im::TArtBitmap Tile = ToArtBitmap(Bitmap);
  Apply([&](im::TArtBitmap& P) {
    im::ai_AddBitmapFrame(P, Tile, frmWidth, Alpha, frmShape, Feathering);
  });
}
void TArtImg::ai_DrawBrushStrokes(im::TColor BrushColor, im::TColor BackgroundColor,
                                  int32_t maxPenWidth, int32_t ClrDeviation, int32_t DirDeviation,
                                  int32_t Fancyness, int32_t Length, int32_t Density,
                                  im::TBrushStrokeDirection bsDirection, uint8_t Alpha) {
  // Six neighbouring int32_t values, from maxPenWidth to Density, are passed by position. The
  // compiler can't notice two that are swapped, so keep this order the same as in the signature.
  Apply([&](im::TArtBitmap& P) {
    im::ai_DrawBrushStrokes(P, BrushColor, BackgroundColor, maxPenWidth, ClrDeviation, DirDeviation,
                            Fancyness, Length, Density, bsDirection, Alpha);
  });
}
void TArtImg::ai_PencilDrawing(uint8_t Density, uint8_t Inaccuracy) {
  Apply([&](im::TArtBitmap& P) { im::ai_PencilDrawing(P, Density, Inaccuracy); });
}
void TArtImg::ai_MonoBrushDrawing(im::TColor BrushColor, im::TColor CanvasColor, uint8_t BrushWidth,
                                  uint8_t Density, uint8_t Noise) {
  Apply([&](im::TArtBitmap& P) {
    im::ai_MonoBrushDrawing(P, BrushColor, CanvasColor, BrushWidth, Density, Noise);
  });
}

}  // namespace tvl::app
