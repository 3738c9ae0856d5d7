// Controls of the scanner window that the window layer does not offer: the
// scroll bar of the effect values, the scroll box that holds the effect
// groups, the colour swatch, and the image control TArtImg, which runs the
// image effects (app/imaging) on its picture and sizes itself to it.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "app/imaging/ArtImg.h"
#include "platform/ui/Controls.h"
#include "platform/ui/ExtCtrls.h"

namespace tvl::app {

// A horizontal scroll bar. OnChange fires whenever the position changes, by
// the user or by SetPosition.
class TScrollBar : public tvl::ui::TControl {
 public:
  TScrollBar(tvl::ui::TControl& AParent, std::u16string_view AName);
  int Min() const;
  int Max() const;
  void SetRange(int AMin, int AMax);
  int Position() const;
  // Limited to the range.
  void SetPosition(int Value);
  tvl::ui::TNotifyEvent OnChange;
};

// A scrolling area; controls made on it live on a client area of the size
// set by SetClientSize.
class TScrollBox : public tvl::ui::TControl {
 public:
  TScrollBox(tvl::ui::TControl& AParent, std::u16string_view AName);
  void SetClientSize(int AWidth, int AHeight);

 protected:
  QWidget* ClientWidget() const override { return FClient; }

 private:
  QWidget* FClient;  // owned by the scroll area
};

// A coloured panel that reacts to a click.
class TSwatch : public tvl::ui::TControl {
 public:
  TSwatch(tvl::ui::TControl& AParent, std::u16string_view AName);
  // Runs the click as a user's click would.
  void Click();
  tvl::ui::TNotifyEvent OnClick;
};

// The picture converted for the effects and back.
imaging::TArtBitmap ToArtBitmap(const tvl::ui::TBitmap& Picture);
void FromArtBitmap(const imaging::TArtBitmap& Art, tvl::ui::TBitmap& Picture);

// The image control with the effect operations. Each converts the picture
// to 24 bits, works on it, shows the result and sizes the control to it.
class TArtImg : public tvl::ui::TImage {
 public:
  TArtImg(tvl::ui::TControl& AParent, std::u16string_view AName);

  void ai_ChangeRgb(int32_t R, int32_t G, int32_t B);
  void ai_Brightness(int32_t Amount);
  void ai_Contrast(int32_t Amount);
  void ai_Saturation(int32_t Amount);
  void ai_GrayScale();
  void ai_Invert();
  void ai_Posterize(int32_t Amount);
  void ai_Solarize(int32_t Amount);
  void ai_AddColorNoise(int32_t Amount);
  void ai_AddMonoNoise(int32_t Amount);
  void ai_Mosaic(int32_t Amount);
  void ai_AntiAlias();
  void ai_HiPass();
  void ai_Laplace();
  void ai_Sharpen();
  void ai_Soften();
  void ai_SoftenLess();
  void ai_Blur();
  void ai_EdgeEnhance();
  void ai_DraftOutlines();
  void ai_FindEdges(imaging::TaiDirection Direction);
  void ai_CustomFilter(std::span<const int32_t> FilrerArray_3x3, int32_t Divisor);
  void ai_Emboss(uint8_t Amount, imaging::TaiDirection Direction, bool isColor);
  void ai_TopographicalEmboss(imaging::TaiDirection Direction, bool isColor, int32_t Amount,
                              int32_t Precision);
  void ai_RuggedRustyEmboss(imaging::TaiDirection Direction, int32_t Amount, int32_t Roughness,
                            bool isRusty);
  void ai_Chalk();
  void ai_SplitBlur(uint8_t Amount);
  void ai_GaussianBlur(uint8_t Amount);
  void ai_Spray(uint8_t Amount);
  void ai_HorizontalMirror();
  void ai_VerticalMirror();
  void ai_AlphaBlend(const tvl::ui::TBitmap& Bitmap, uint8_t Alpha);
  // OutputBmp becomes its own size covered with InputBmp.
  void ai_TileBitmap(tvl::ui::TBitmap& OutputBmp, const tvl::ui::TBitmap& InputBmp);
  void ai_AddAlphaGradient(imaging::TColor SColor, imaging::TColor DColor, uint8_t Alpha,
                           imaging::TaiGradShape Shape);
  void ai_Interlaced(imaging::TColor LineColor, uint8_t LineWidth, uint8_t Space, uint8_t Alpha);
  void ai_AddSimpleFrame(int32_t frmWidth, uint8_t Alpha, imaging::TColor frmColor,
                         imaging::TaiGradShape frmShape);
  void ai_AddGradientFrame(int32_t frmWidth, uint8_t Alpha, imaging::TColor SrcColor,
                           imaging::TColor DestColor, imaging::TaiGradShape frmShape,
                           bool Feathering);
  void ai_AddArtisticFrame(int32_t frmWidth, uint8_t Alpha, imaging::TaiGradShape frmShape,
                           imaging::TaiFrameType FrameType, bool Feathering);
  void ai_AddBitmapFrame(const tvl::ui::TBitmap& Bitmap, int32_t frmWidth, uint8_t Alpha,
                         imaging::TaiGradShape frmShape, bool Feathering);
  void ai_DrawBrushStrokes(imaging::TColor BrushColor, imaging::TColor BackgroundColor,
                           int32_t maxPenWidth, int32_t ClrDeviation, int32_t DirDeviation,
                           int32_t Fancyness, int32_t Length, int32_t Density,
                           imaging::TBrushStrokeDirection bsDirection, uint8_t Alpha);
  void ai_PencilDrawing(uint8_t Density, uint8_t Inaccuracy);
  void ai_MonoBrushDrawing(imaging::TColor BrushColor, imaging::TColor CanvasColor,
                           uint8_t BrushWidth, uint8_t Density, uint8_t Noise);

  // Sizes the control to its picture.
  void AutoSize();

 protected:
  void PictureChanged() override { AutoSize(); }

 private:
  void Apply(const std::function<void(imaging::TArtBitmap&)>& Effect);
};

}  // namespace tvl::app
