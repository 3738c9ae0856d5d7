// Image effects on 24-bit pictures: 3×3 convolutions, point operations,
// blurs, noise, mosaic, spray, mirrors, blending and tiling, gradient
// shapes, overlays, frames and stroke drawings. The image control of the
// scanner window (TArtImg) runs these on its picture; nothing here knows a
// window toolkit, so every pixel is reproducible from the inputs and the
// random source.
//
// A picture is W × H pixels, (0, 0) at the top left; a row holds W pixels of
// three bytes in the order blue, green, red. Colours (TColor) are 0x00BBGGRR.
// RoundEven rounds long double values half to even; div truncates toward
// zero. Random(N) comes from the process-wide random source of platform/os
// (tests install a seeded or recording one) and is drawn also for N = 0, so
// the number of draws of an effect never depends on its parameters' values.
//
// Every operation either completes or raises EDivByZero before it changes a
// pixel. Shapes and lines are rasterised here: rectangles and ellipses given
// by two corners exclude their right and bottom bounds; a thin line excludes
// its end point.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <span>
#include <vector>

namespace tvl::app::imaging {

using TColor = uint32_t;
inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clWhite = 0xFFFFFF;

// The platform's division error: a zero divisor or a tile without pixels.
class EDivByZero : public std::exception {
 public:
  const char* what() const noexcept override { return "Division by zero"; }
};

enum class TaiDirection {
  aiLeft,
  aiRight,
  aiUp,
  aiDown,
  aiUpLeft,
  aiUpRight,
  aiDownLeft,
  aiDownRight
};
enum class TaiGradShape {
  gsRect,
  gsRoundRect,
  gsEllipse,
  gsHorizCenter,
  gsVertCenter,
  gsLeft,
  gsRight,
  gsUp,
  gsDown,
  gsRadUpLeft,
  gsRadUp,
  gsRadUpRight,
  gsRadLeft,
  gsRadRight,
  gsRadDownLeft,
  gsRadDown,
  gsRadDownRight
};
enum class TaiFrameType {
  ftForest,
  ftAsphalt,
  ftFrost,
  ftRedChaos,
  ftDarkChaos,
  ftLightChaos,
  ftPaper,
  ftWall,
  ftOrangeSkin,
  ftRugged,
  ftSnow,
  ftRain,
  ftColdPoints,
  ftHotPoints,
  ftRock
};
enum class TBrushStrokeDirection { bsdLeft, bsdRight, bsdCross };

inline constexpr int kGradShapeCount = 17;
inline constexpr int kFrameTypeCount = 15;

// A 3×3 kernel k0..k8, top row first.
using TKernel = std::array<int32_t, 9>;

// A 24-bit picture with direct row access.
class TArtBitmap {
 public:
  TArtBitmap() = default;
  // AWidth × AHeight pixels of Fill (negative sizes count as 0).
  TArtBitmap(int AWidth, int AHeight, TColor Fill = clBlack);

  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  bool Empty() const { return FWidth == 0 || FHeight == 0; }
  // requires: 0 <= Y < Height. Width × 3 bytes: blue, green, red.
  uint8_t* ScanLine(int Y) { return FPixels.data() + static_cast<size_t>(Y) * FWidth * 3; }
  const uint8_t* ScanLine(int Y) const {
    return FPixels.data() + static_cast<size_t>(Y) * FWidth * 3;
  }
  // requires: the pixel lies inside.
  TColor Pixel(int X, int Y) const;
  void SetPixel(int X, int Y, TColor Color);
  void Fill(TColor Color);
  // Resizes keeping the top-left pixels; new pixels are black.
  void SetSize(int AWidth, int AHeight);
  bool operator==(const TArtBitmap& Other) const = default;

  // Rasterising, clipped to the picture. A rectangle (Left, Top)–(Right,
  // Bottom) covers Left <= x < Right and Top <= y < Bottom.
  void FillRect(int Left, int Top, int Right, int Bottom, TColor Color);
  // The ellipse inscribed in the rectangle: the pixels whose centres lie in it.
  void FillEllipse(int Left, int Top, int Right, int Bottom, TColor Color);
  // The rectangle with corners rounded by ellipses CornerW wide, CornerH high.
  void FillRoundRect(int Left, int Top, int Right, int Bottom, int CornerW, int CornerH,
                     TColor Color);
  // A line from (X0, Y0) to (X1, Y1). PenWidth below 2 draws one pixel per
  // point and leaves out the end point; a wider pen stamps a disc of that
  // diameter on every point, both ends included (a dot for no length).
  void Line(int X0, int Y0, int X1, int Y1, int PenWidth, TColor Color);

 private:
  int FWidth = 0;
  int FHeight = 0;
  std::vector<uint8_t> FPixels;
};

// Shared routines.
int32_t ClampByte(int64_t Value);
// Half to even, in extended precision.
int64_t RoundEven(long double X);
// A uniform integer 0..N-1 from the random source (0 for N <= 0; drawn anyway).
int32_t Random(int32_t N);

// Convolves with the kernel; red, green, blue get Offsets[0], [1], [2].
// Raises EDivByZero for Divisor 0.
void ConvolveBitmap3x3(TArtBitmap& Bitmap, const TKernel& Kernel, int32_t Divisor,
                       const std::array<int32_t, 3>& Offsets = {0, 0, 0});
void GrayscaleBitmap(TArtBitmap& Bitmap);
void InvertBitmap(TArtBitmap& Bitmap);
void ContrastBitmap(TArtBitmap& Bitmap, int32_t Amount);
void SaturateBitmap(TArtBitmap& Bitmap, int32_t Factor);
void PosterizeBitmap(TArtBitmap& Bitmap, int32_t Amount);
void FoldBitmap(TArtBitmap& Bitmap);
void AddColorNoiseBitmap(TArtBitmap& Bitmap, int32_t Amount);
void AddMonoNoiseBitmap(TArtBitmap& Bitmap, int32_t Amount);
void MosaicBitmap(TArtBitmap& Bitmap, int32_t Size);
// In place: pixels above and to the left are read with their new values.
void SplitBlurBitmap(TArtBitmap& Bitmap, int32_t Amount);
void SprayBitmap(TArtBitmap& Bitmap, int32_t Amount);
// A blended Percent (limited to 1..100) of the way from A toward B over
// their common area; A's size.
TArtBitmap BlendBitmaps(const TArtBitmap& A, const TArtBitmap& B, int32_t Percent);
// A toward B by the mask's grey: black keeps A, white gives B; A's size.
TArtBitmap MaskBlendBitmaps(const TArtBitmap& A, const TArtBitmap& B, const TArtBitmap& Mask);
// Width × Height covered with copies of Tile from the top left. Raises
// EDivByZero for a tile without pixels.
TArtBitmap TileIntoBitmap(const TArtBitmap& Tile, int Width, int Height);
// Nested shapes from Color1 outside to Color2 inside, Depth + 1 of them
// (only the innermost, in Color2, with HardMask); with Framing Depth is
// taken as given, otherwise the shape's own depth is used.
TArtBitmap DrawGradientShape(TColor Color1, TColor Color2, int Width, int Height, int32_t Depth,
                             TaiGradShape Shape, bool Framing, bool HardMask);
TArtBitmap PaintBrushStrokes(TColor StrokeColor, TColor Background, int Width, int Height,
                             int32_t PenWidth, int32_t ColorDeviation, int32_t DirectionDeviation,
                             int32_t Fancyness, int32_t Length, int32_t Density,
                             TBrushStrokeDirection Mode);
// The depth DrawGradientShape draws with, after its limits.
int32_t GradientDepth(int Width, int Height, int32_t Depth, TaiGradShape Shape, bool Framing);

// The effects of the image control, on its picture.
void ai_ChangeRgb(TArtBitmap& Picture, int32_t R, int32_t G, int32_t B);
void ai_Brightness(TArtBitmap& Picture, int32_t Amount);
void ai_Contrast(TArtBitmap& Picture, int32_t Amount);
void ai_Saturation(TArtBitmap& Picture, int32_t Amount);
void ai_GrayScale(TArtBitmap& Picture);
void ai_Invert(TArtBitmap& Picture);
void ai_Posterize(TArtBitmap& Picture, int32_t Amount);
void ai_Solarize(TArtBitmap& Picture, int32_t Amount);
void ai_AddColorNoise(TArtBitmap& Picture, int32_t Amount);
void ai_AddMonoNoise(TArtBitmap& Picture, int32_t Amount);
void ai_Mosaic(TArtBitmap& Picture, int32_t Amount);
void ai_AntiAlias(TArtBitmap& Picture);
void ai_HiPass(TArtBitmap& Picture);
void ai_Laplace(TArtBitmap& Picture);
void ai_Sharpen(TArtBitmap& Picture);
void ai_Soften(TArtBitmap& Picture);
void ai_SoftenLess(TArtBitmap& Picture);
void ai_Blur(TArtBitmap& Picture);
void ai_EdgeEnhance(TArtBitmap& Picture);
void ai_DraftOutlines(TArtBitmap& Picture);
void ai_FindEdges(TArtBitmap& Picture, TaiDirection Direction);
// Raises std::invalid_argument unless there are nine values, EDivByZero for
// Divisor 0.
void ai_CustomFilter(TArtBitmap& Picture, std::span<const int32_t> FilrerArray_3x3,
                     int32_t Divisor);
void ai_Emboss(TArtBitmap& Picture, uint8_t Amount, TaiDirection Direction, bool isColor);
void ai_TopographicalEmboss(TArtBitmap& Picture, TaiDirection Direction, bool isColor,
                            int32_t Amount, int32_t Precision);
void ai_RuggedRustyEmboss(TArtBitmap& Picture, TaiDirection Direction, int32_t Amount,
                          int32_t Roughness, bool isRusty);
void ai_Chalk(TArtBitmap& Picture);
void ai_SplitBlur(TArtBitmap& Picture, uint8_t Amount);
void ai_GaussianBlur(TArtBitmap& Picture, uint8_t Amount);
void ai_Spray(TArtBitmap& Picture, uint8_t Amount);
// Exact flips: upside down, and left to right.
void ai_HorizontalMirror(TArtBitmap& Picture);
void ai_VerticalMirror(TArtBitmap& Picture);
void ai_AlphaBlend(TArtBitmap& Picture, const TArtBitmap& Bitmap, uint8_t Alpha);
// OutputBmp becomes its own size covered with InputBmp; the picture is not
// touched. Raises EDivByZero for an InputBmp without pixels.
void ai_TileBitmap(TArtBitmap& OutputBmp, const TArtBitmap& InputBmp);
void ai_AddAlphaGradient(TArtBitmap& Picture, TColor SColor, TColor DColor, uint8_t Alpha,
                         TaiGradShape Shape);
void ai_Interlaced(TArtBitmap& Picture, TColor LineColor, uint8_t LineWidth, uint8_t Space,
                   uint8_t Alpha);
void ai_AddSimpleFrame(TArtBitmap& Picture, int32_t frmWidth, uint8_t Alpha, TColor frmColor,
                       TaiGradShape frmShape);
void ai_AddGradientFrame(TArtBitmap& Picture, int32_t frmWidth, uint8_t Alpha, TColor SrcColor,
                         TColor DestColor, TaiGradShape frmShape, bool Feathering);
void ai_AddArtisticFrame(TArtBitmap& Picture, int32_t frmWidth, uint8_t Alpha,
                         TaiGradShape frmShape, TaiFrameType FrameType, bool Feathering);
// Raises EDivByZero for a Bitmap without pixels.
void ai_AddBitmapFrame(TArtBitmap& Picture, const TArtBitmap& Bitmap, int32_t frmWidth,
                       uint8_t Alpha, TaiGradShape frmShape, bool Feathering);
void ai_DrawBrushStrokes(TArtBitmap& Picture, TColor BrushColor, TColor BackgroundColor,
                         int32_t maxPenWidth, int32_t ClrDeviation, int32_t DirDeviation,
                         int32_t Fancyness, int32_t Length, int32_t Density,
                         TBrushStrokeDirection bsDirection, uint8_t Alpha);
void ai_PencilDrawing(TArtBitmap& Picture, uint8_t Density, uint8_t Inaccuracy);
void ai_MonoBrushDrawing(TArtBitmap& Picture, TColor BrushColor, TColor CanvasColor,
                         uint8_t BrushWidth, uint8_t Density, uint8_t Noise);

}  // namespace tvl::app::imaging
