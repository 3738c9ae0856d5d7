/*
 * Edits 24-bit pictures held as rows of blue, green and red bytes, from drawing shapes and strokes
 * to complete effects and frames. The ai_ functions are the outer layer: each changes its picture
 * in place, mostly by handing over to a kernel pass, a per-pixel loop or a blend. Gradients and
 * brush strokes are painted into bitmaps of their own, which then reach the picture through a
 * percentage blend or a grey mask. Frames combine both: a black and white shape becomes the mask
 * that decides where the frame covers the picture. Nothing is kept between calls except what the
 * random source holds, so the order of random draws shapes the noise, spray and stroke results.
 */
#include "app/imaging/ArtImg.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "platform/os/Random.h"

namespace tvl::app::imaging {

namespace {

// A TColor keeps red in its lowest byte, then green, then blue, which is the reverse of the byte
// order in a pixel row. Code that moves between the two must swap the ends, as Pixel and SetPixel
// do.
constexpr uint8_t RedOf(TColor C) {
  return C & 0xFF;
}
constexpr uint8_t GreenOf(TColor C) {
  return (C >> 8) & 0xFF;
}
constexpr uint8_t BlueOf(TColor C) {
  return (C >> 16) & 0xFF;
}
// Expects each part to be within 0 to 255 already; a larger or negative value would spill into the
// neighbouring channels. Callers with computed values go through ClampByte or interpolate between
// two bytes first.
constexpr TColor Rgb(int R, int G, int B) {
  return static_cast<TColor>(R) | (static_cast<TColor>(G) << 8) | (static_cast<TColor>(B) << 16);
}

// Only the centre cell counts, so with a divisor of 1 the pass leaves the pixels alone and just
// adds the channel offsets.
constexpr TKernel kIdentity{0, 0, 0, 0, 1, 0, 0, 0, 0};

// Gray of a pixel at P (blue, green, red), as the grey scale and the masks
// weigh it.
int64_t GrayOf(const uint8_t* P) {
  // The weights add up to 1, so the result stays within 0 to 255. P[2] is red: a pure red pixel
  // gives 0.3 * 255 = 76.5, which rounds to the even 76.
  return RoundEven(0.3L * P[2] + 0.59L * P[1] + 0.11L * P[0]);
}

// Moves A by Part/Whole of the way toward B.
uint8_t Toward(int A, int B, int64_t Part, int Whole) {
  // The step is rounded half to even: from 10 toward 20 at 25/100 it is 2.5, so 2, giving 12. As
  // long as Part lies within 0 to Whole, the result stays between A and B and the cast to a byte
  // loses nothing.
  if (A < B)
    return static_cast<uint8_t>(A + RoundEven(static_cast<long double>((B - A) * Part) / Whole));
  return static_cast<uint8_t>(A - RoundEven(static_cast<long double>((A - B) * Part) / Whole));
}

// Runs Change over every colour byte in row order, without telling it which channel it has. Change
// must return a value within 0 to 255, because the result is cut to a byte without clamping.
template <class F>
void ForEachChannel(TArtBitmap& Bitmap, F&& Change) {
  for (int Y = 0; Y < Bitmap.Height(); ++Y) {
    uint8_t* Row = Bitmap.ScanLine(Y);
    for (int I = 0; I < Bitmap.Width() * 3; ++I)
      Row[I] = static_cast<uint8_t>(Change(Row[I]));
  }
}

}  // namespace

TArtBitmap::TArtBitmap(int AWidth, int AHeight, TColor Fill)
    : FWidth(std::max(AWidth, 0)), FHeight(std::max(AHeight, 0)) {
  // A picture with one side of zero loses the other side too, so the code below can test the width
  // alone to recognise an empty picture.
  if (FWidth == 0 || FHeight == 0) FWidth = FHeight = 0;
  FPixels.resize(static_cast<size_t>(FWidth) * FHeight * 3);
  this->Fill(Fill);
}

// Does no bounds check, and neither does SetPixel: the caller must keep X and Y inside the
// picture. The drawing methods clip before they get here.
TColor TArtBitmap::Pixel(int X, int Y) const {
  const uint8_t* P = ScanLine(Y) + X * 3;
  return Rgb(P[2], P[1], P[0]);
}

void TArtBitmap::SetPixel(int X, int Y, TColor Color) {
  uint8_t* P = ScanLine(Y) + X * 3;
  P[0] = BlueOf(Color);
  P[1] = GreenOf(Color);
  P[2] = RedOf(Color);
}

void TArtBitmap::Fill(TColor Color) {
  FillRect(0, 0, FWidth, FHeight, Color);
}

// Crops or extends at the right and bottom without scaling. The overlap at the top left is copied,
// and new area keeps the constructor's default fill. The copy has to finish before the move, which
// replaces the old pixels.
void TArtBitmap::SetSize(int AWidth, int AHeight) {
  TArtBitmap Sized(AWidth, AHeight);
  const int W = std::min(FWidth, Sized.FWidth);
  for (int Y = 0; Y < std::min(FHeight, Sized.FHeight); ++Y)
    std::copy_n(ScanLine(Y), W * 3, Sized.ScanLine(Y));
  *this = std::move(Sized);
}

// Right and Bottom are exclusive. Clipping makes any rectangle acceptable, and one that is
// reversed or lies outside simply runs no loop; the shapes below rely on this.
void TArtBitmap::FillRect(int Left, int Top, int Right, int Bottom, TColor Color) {
  Left = std::max(Left, 0);
  Top = std::max(Top, 0);
  Right = std::min(Right, FWidth);
  Bottom = std::min(Bottom, FHeight);
  for (int Y = Top; Y < Bottom; ++Y)
    for (int X = Left; X < Right; ++X)
      SetPixel(X, Y, Color);
}

// Fills row by row, taking the half width of the ellipse at the height of each row's centre. For
// the box 0, 0, 4, 4 the top row has Dy = -0.75 and Half of about 1.32, so X0 = 1 and X1 = 2 and
// only the two middle pixels are set.
void TArtBitmap::FillEllipse(int Left, int Top, int Right, int Bottom, TColor Color) {
  if (Right <= Left || Bottom <= Top) return;
  const double Cx = (static_cast<double>(Left) + Right) / 2;
  const double Cy = (static_cast<double>(Top) + Bottom) / 2;
  const double A = (static_cast<double>(Right) - Left) / 2;
  const double B = (static_cast<double>(Bottom) - Top) / 2;
  for (int Y = std::max(Top, 0); Y < std::min(Bottom, FHeight); ++Y) {
    const double Dy = (Y + 0.5 - Cy) / B;
    if (Dy * Dy > 1) continue;
    const double Half = A * std::sqrt(1 - Dy * Dy);
    // The pixels whose centres lie within the span.
    const double X0 = std::ceil(Cx - Half - 0.5);
    const double X1 = std::floor(Cx + Half - 0.5);
    // Rows wholly beside the picture are dropped and the rest clamped while still floating point,
    // so the casts below get values within the picture's width. X1 is the last pixel included,
    // hence the + 1 for the exclusive right edge.
    if (X1 < 0 || X0 >= FWidth) continue;
    FillRect(static_cast<int>(std::max(X0, 0.0)), Y,
             static_cast<int>(std::min(X1, FWidth - 1.0)) + 1, Y + 1, Color);
  }
}

void TArtBitmap::FillRoundRect(int Left, int Top, int Right, int Bottom, int CornerW, int CornerH,
                               TColor Color) {
  if (Right <= Left || Bottom <= Top) return;
  // CornerW and CornerH are the full width and height of the corner ellipse, so the radii are half
  // of them, limited to half the rectangle. A corner size of zero or less falls back to a plain
  // rectangle.
  const double A = std::min(CornerW, Right - Left) / 2.0;
  const double B = std::min(CornerH, Bottom - Top) / 2.0;
  if (A <= 0 || B <= 0) return FillRect(Left, Top, Right, Bottom, Color);
  for (int Y = std::max(Top, 0); Y < std::min(Bottom, FHeight); ++Y) {
    const double Py = Y + 0.5;
    // Dy is how far the row reaches into the top or bottom corner zone, as a fraction of the
    // radius. It stays 0 between the zones, which makes Inset 0 and the row full width.
    double Dy = 0;
    if (Py < Top + B)
      Dy = (Top + B - Py) / B;
    else if (Py > Bottom - B)
      Dy = (Py - (Bottom - B)) / B;
    if (Dy > 1) continue;
    const double Inset = A - A * std::sqrt(1 - Dy * Dy);
    const double X0 = std::ceil(Left + Inset - 0.5);
    const double X1 = std::floor(Right - Inset - 0.5);
    if (X1 < 0 || X0 >= FWidth) continue;
    FillRect(static_cast<int>(std::max(X0, 0.0)), Y,
             static_cast<int>(std::min(X1, FWidth - 1.0)) + 1, Y + 1, Color);
  }
}

void TArtBitmap::Line(int X0, int Y0, int X1, int Y1, int PenWidth, TColor Color) {
  // A wide pen has round caps: it stamps its disc on every point, the end
  // point too, so a line of no length still leaves a dot.
  const bool Wide = PenWidth >= 2;
  // Clips the thin pen by itself, because SetPixel does not; the wide pen leaves clipping to
  // FillEllipse. Coordinates are 64-bit so that strokes may start or end well outside the picture.
  auto Plot = [&](int64_t X, int64_t Y) {
    if (!Wide) {
      if (X >= 0 && X < FWidth && Y >= 0 && Y < FHeight)
        SetPixel(static_cast<int>(X), static_cast<int>(Y), Color);
      return;
    }
    const int Lx = static_cast<int>(X) - PenWidth / 2;
    const int Ty = static_cast<int>(Y) - PenWidth / 2;
    FillEllipse(Lx, Ty, Lx + PenWidth, Ty + PenWidth, Color);
  };
  // Steps along the line with an integer error term, Dx positive and Dy negative. From (0, 0) to
  // (3, 1) it visits (0, 0), (1, 0) and (2, 1) and stops on reaching the end, so a thin pen leaves
  // the end point (3, 1) unset. Callers that want a full row pass an end one past the last pixel.
  const int64_t Dx = std::abs(static_cast<int64_t>(X1) - X0);
  const int64_t Dy = -std::abs(static_cast<int64_t>(Y1) - Y0);
  const int Sx = X0 < X1 ? 1 : -1;
  const int Sy = Y0 < Y1 ? 1 : -1;
  int64_t Err = Dx + Dy;
  int64_t X = X0;
  int64_t Y = Y0;
  while (X != X1 || Y != Y1) {
    Plot(X, Y);
    const int64_t E2 = 2 * Err;
    if (E2 >= Dy) {
      Err += Dy;
      X += Sx;
    }
    if (E2 <= Dx) {
      Err += Dx;
      Y += Sy;
    }
  }
  if (Wide) Plot(X1, Y1);
}

int32_t ClampByte(int64_t Value) {
  return static_cast<int32_t>(std::clamp<int64_t>(Value, 0, 255));
}

// Rounds halves to the even neighbour: 2.5 gives 2, 3.5 gives 4. Working from the floor keeps this
// right for negative values too: -2.5 has floor -3, which is odd, so the result is -2.
int64_t RoundEven(long double X) {
  const long double Floor = std::floor(X);
  const long double Diff = X - Floor;
  auto Result = static_cast<int64_t>(Floor);
  if (Diff > 0.5L || (Diff == 0.5L && (Result & 1) != 0)) ++Result;
  return Result;
}

// A negative limit is passed on as 0; cast straight to unsigned it would become a huge range.
// Stroke and spray settings may well come in as 0.
int32_t Random(int32_t N) {
  return static_cast<int32_t>(os::Random(N > 0 ? static_cast<uint32_t>(N) : 0));
}

// Applies a 3x3 kernel in place: the weighted sum of a pixel and its eight neighbours is divided
// by Divisor, then shifted by the channel's offset and clamped. A zero divisor throws even for an
// empty picture, before any pixel changes.
void ConvolveBitmap3x3(TArtBitmap& Bitmap, const TKernel& Kernel, int32_t Divisor,
                       const std::array<int32_t, 3>& Offsets) {
  if (Divisor == 0) throw EDivByZero();
  const int W = Bitmap.Width();
  const int H = Bitmap.Height();
  if (W == 0) return;
  // The picture inside a one-pixel border that repeats its edge pixels.
  const int BW = W + 2;
  // The sums must read unchanged pixels while the result overwrites the picture, so they work from
  // this copy. Its border gives edge pixels a full set of neighbours without special cases in the
  // inner loop.
  std::vector<uint8_t> Copy(static_cast<size_t>(BW) * (H + 2) * 3);
  for (int Y = 0; Y < H + 2; ++Y) {
    const uint8_t* Src = Bitmap.ScanLine(std::clamp(Y - 1, 0, H - 1));
    uint8_t* Dst = Copy.data() + static_cast<size_t>(Y) * BW * 3;
    std::copy_n(Src, 3, Dst);
    std::copy_n(Src, W * 3, Dst + 3);
    std::copy_n(Src + (W - 1) * 3, 3, Dst + (W + 1) * 3);
  }
  // Offsets come red first; the pixel bytes blue first.
  const int32_t ChannelOffset[3] = {Offsets[2], Offsets[1], Offsets[0]};
  for (int Y = 0; Y < H; ++Y) {
    uint8_t* Out = Bitmap.ScanLine(Y);
    // Row Y of the copy is picture row Y - 1 because of the border, so these three are the rows
    // above, at and below the output row. In the same way X + Kx runs from the left to the right
    // neighbour.
    const uint8_t* Rows[3] = {Copy.data() + static_cast<size_t>(Y) * BW * 3,
                              Copy.data() + static_cast<size_t>(Y + 1) * BW * 3,
                              Copy.data() + static_cast<size_t>(Y + 2) * BW * 3};
    for (int X = 0; X < W; ++X)
      for (int C = 0; C < 3; ++C) {
        int64_t Sum = 0;
        for (int Ky = 0; Ky < 3; ++Ky)
          for (int Kx = 0; Kx < 3; ++Kx)
            Sum += int64_t{Kernel[Ky * 3 + Kx]} * Rows[Ky][(X + Kx) * 3 + C];
        // The division truncates toward zero and comes before the offset, so offsets are in plain
        // colour steps whatever the divisor.
        Out[X * 3 + C] = static_cast<uint8_t>(ClampByte(Sum / Divisor + ChannelOffset[C]));
      }
  }
}

void GrayscaleBitmap(TArtBitmap& Bitmap) {
  for (int Y = 0; Y < Bitmap.Height(); ++Y) {
    uint8_t* P = Bitmap.ScanLine(Y);
    // GrayOf reads all three bytes before the first assignment happens, so the pixel can be
    // overwritten directly.
    for (int X = 0; X < Bitmap.Width(); ++X, P += 3)
      P[0] = P[1] = P[2] = static_cast<uint8_t>(GrayOf(P));
  }
}

void InvertBitmap(TArtBitmap& Bitmap) {
  ForEachChannel(Bitmap, [](int V) { return 255 - V; });
}

// Pushes values away from the middle in proportion to their distance from it; a positive Amount
// counts tenfold. With Amount 10, A is 100: 200 moves by 73 * 100 / 255 = 28 to 228, and 100 moves
// by 10 to 90. A negative Amount pulls toward the middle: at -100, 200 becomes 172.
void ContrastBitmap(TArtBitmap& Bitmap, int32_t Amount) {
  const int64_t A = Amount > 0 ? int64_t{Amount} * 10 : Amount;
  ForEachChannel(Bitmap, [A](int V) {
    const int64_t D = std::abs(127 - V) * A / 255;
    return V > 127 ? ClampByte(V + D) : ClampByte(V - D);
  });
}

// Scales each channel's distance from the pixel's mean by Factor / 128. 128 leaves the pixel as it
// is, 0 makes it grey at the mean, and 256 doubles the distance.
void SaturateBitmap(TArtBitmap& Bitmap, int32_t Factor) {
  for (int Y = 0; Y < Bitmap.Height(); ++Y) {
    uint8_t* P = Bitmap.ScanLine(Y);
    for (int X = 0; X < Bitmap.Width(); ++X, P += 3) {
      const int M = (P[0] + P[1] + P[2]) / 3;
      for (int C = 0; C < 3; ++C)
        P[C] = static_cast<uint8_t>(ClampByte(M + int64_t{P[C] - M} * Factor / 128));
    }
  }
}

// Amount is the step between the remaining levels, not their number. With 100, a value of 130
// becomes 100, 150 becomes 200, and 255 rounds to 300 and is clamped to 255. A step of 0 would
// divide by zero, so it becomes 1, which changes nothing.
void PosterizeBitmap(TArtBitmap& Bitmap, int32_t Amount) {
  int32_t S = ClampByte(Amount);
  if (S == 0) S = 1;
  ForEachChannel(Bitmap,
                 [S](int V) { return ClampByte(S * RoundEven(static_cast<long double>(V) / S)); });
}

// Inverts only the upper half of the range, so 200 becomes 55 while 100 stays, and no result
// exceeds 127.
void FoldBitmap(TArtBitmap& Bitmap) {
  ForEachChannel(Bitmap, [](int V) { return V > 127 ? 255 - V : V; });
}

// Draws a fresh random number for each channel, which shifts the hue as well as the brightness.
// Half of Amount is taken off the draw so that noise can darken as well as brighten.
void AddColorNoiseBitmap(TArtBitmap& Bitmap, int32_t Amount) {
  const int32_t Half = Amount / 2;
  ForEachChannel(Bitmap, [&](int V) { return ClampByte(int64_t{V} + Random(Amount) - Half); });
}

void AddMonoNoiseBitmap(TArtBitmap& Bitmap, int32_t Amount) {
  const int32_t Half = Amount / 2;
  for (int Y = 0; Y < Bitmap.Height(); ++Y) {
    uint8_t* P = Bitmap.ScanLine(Y);
    for (int X = 0; X < Bitmap.Width(); ++X, P += 3) {
      // One draw serves all three channels, so apart from clamping the pixel only gets lighter or
      // darker and its tint stays.
      const int64_t R = Random(Amount);
      for (int C = 0; C < 3; ++C)
        P[C] = static_cast<uint8_t>(ClampByte(P[C] + R - Half));
    }
  }
}

// Each block takes the colour of its top left pixel: with Size 4, pixel (6, 9) copies (4, 8). That
// pixel is never altered by the pass, so no copy of the picture is needed. The early return also
// keeps a Size of 0 away from the remainder operations.
void MosaicBitmap(TArtBitmap& Bitmap, int32_t Size) {
  if (Size <= 1) return;
  for (int Y = 0; Y < Bitmap.Height(); ++Y) {
    const uint8_t* Top = Bitmap.ScanLine(Y - Y % Size);
    uint8_t* Row = Bitmap.ScanLine(Y);
    for (int X = 0; X < Bitmap.Width(); ++X)
      std::copy_n(Top + (X - X % Size) * 3, 3, Row + X * 3);
  }
}

// Averages the four pixels that lie Amount away diagonally. It works in place, so rows above have
// already been changed when they are read, and the order of the loops is part of the result.
void SplitBlurBitmap(TArtBitmap& Bitmap, int32_t Amount) {
  if (Amount == 0) return;
  const int W = Bitmap.Width();
  const int H = Bitmap.Height();
  // Capping at one less than the shorter side keeps H - Y and W - X below valid as indexes. For an
  // empty picture the cap gives -1, which the next check catches.
  if (Amount >= std::min(W, H) - 1) Amount = std::min(W, H) - 1;
  if (Amount < 0) return;  // an empty picture
  for (int Y = 0; Y < H; ++Y) {
    const int Yu = Y - Amount < 0 ? Y : Y - Amount;
    // Below the picture the lower neighbour mirrors in from the bottom.
    const int Yd = Y + Amount >= H ? H - Y : Y + Amount;
    for (int X = 0; X < W; ++X) {
      const int Xl = X - Amount < 0 ? X : X - Amount;
      const int Xr = X + Amount >= W ? W - X : X + Amount;
      uint8_t* P = Bitmap.ScanLine(Y) + X * 3;
      for (int C = 0; C < 3; ++C)
        P[C] = static_cast<uint8_t>(
            (Bitmap.ScanLine(Yu)[Xl * 3 + C] + Bitmap.ScanLine(Yd)[Xl * 3 + C] +
             Bitmap.ScanLine(Yu)[Xr * 3 + C] + Bitmap.ScanLine(Yd)[Xr * 3 + C]) /
            4);
    }
  }
}

void SprayBitmap(TArtBitmap& Bitmap, int32_t Amount) {
  // Sources are read from this snapshot, because targets land in rows that are still to be read.
  const TArtBitmap Copy = Bitmap;
  const int W = Bitmap.Width();
  const int H = Bitmap.Height();
  for (int Y = 0; Y < H; ++Y)
    for (int X = 0; X < W; ++X) {
      // R sets the reach for this pixel and feeds the two draws after it. The first displaces the
      // source column and the second the target row; when either falls outside the picture the
      // pixel is skipped and keeps what it has.
      const int64_t R = Random(Amount);
      const int64_t Sx = X + R - Random(static_cast<int32_t>(2 * R));
      const int64_t Ty = Y + R - Random(static_cast<int32_t>(2 * R));
      if (Sx >= 0 && Sx < W && Ty >= 0 && Ty < H)
        std::copy_n(Copy.ScanLine(Y) + Sx * 3, 3, Bitmap.ScanLine(static_cast<int>(Ty)) + X * 3);
    }
}

// Moves A toward B by Percent and keeps A's size; where B is smaller, A shows unchanged. Percent
// is held within 1 to 100, so 0 still blends by one percent, and 100 gives B's colours exactly.
TArtBitmap BlendBitmaps(const TArtBitmap& A, const TArtBitmap& B, int32_t Percent) {
  const int P = std::clamp(Percent, 1, 100);
  TArtBitmap Result = A;
  const int W = std::min(A.Width(), B.Width());
  for (int Y = 0; Y < std::min(A.Height(), B.Height()); ++Y) {
    uint8_t* R = Result.ScanLine(Y);
    const uint8_t* Bp = B.ScanLine(Y);
    for (int I = 0; I < W * 3; ++I)
      R[I] = Toward(R[I], Bp[I], P, 100);
  }
  return Result;
}

// Mixes per pixel by the mask's grey: black keeps A, white takes B, and 128 goes 128/255 of the
// way. B and the mask are cut or extended to A's size on copies, so the arguments stay as they are
// and the row loops need no bounds checks.
TArtBitmap MaskBlendBitmaps(const TArtBitmap& A, const TArtBitmap& B, const TArtBitmap& Mask) {
  TArtBitmap Bs = B;
  Bs.SetSize(A.Width(), A.Height());
  TArtBitmap Ms = Mask;
  Ms.SetSize(A.Width(), A.Height());
  TArtBitmap Result = A;
  for (int Y = 0; Y < A.Height(); ++Y) {
    uint8_t* R = Result.ScanLine(Y);
    const uint8_t* Bp = Bs.ScanLine(Y);
    const uint8_t* Mp = Ms.ScanLine(Y);
    for (int X = 0; X < A.Width(); ++X) {
      const int64_t M = GrayOf(Mp + X * 3);
      for (int C = 0; C < 3; ++C)
        R[X * 3 + C] = Toward(R[X * 3 + C], Bp[X * 3 + C], M, 255);
    }
  }
  return Result;
}

TArtBitmap TileIntoBitmap(const TArtBitmap& Tile, int Width, int Height) {
  // An empty tile would make the row remainder below divide by zero. The last tile in each row is
  // cut to the space left, and rows repeat by the remainder.
  if (Tile.Empty()) throw EDivByZero();
  TArtBitmap Result(Width, Height);
  for (int Y = 0; Y < Result.Height(); ++Y) {
    const uint8_t* Src = Tile.ScanLine(Y % Tile.Height());
    uint8_t* Dst = Result.ScanLine(Y);
    for (int X = 0; X < Result.Width(); X += Tile.Width())
      std::copy_n(Src, std::min(Tile.Width(), Result.Width() - X) * 3, Dst + X * 3);
  }
  return Result;
}

namespace {

bool CornerShape(TaiGradShape S) {
  return S == TaiGradShape::gsRadUpLeft || S == TaiGradShape::gsRadUpRight ||
         S == TaiGradShape::gsRadDownLeft || S == TaiGradShape::gsRadDownRight;
}

// Gives the inset at which the shape has shrunk to nothing in its tighter direction. Shapes
// centred on an edge have their full extent on one axis and half on the other, corner shapes the
// full extent on both, and the remaining ones half on both.
int32_t NaturalDepth(int W, int H, TaiGradShape S) {
  using enum TaiGradShape;
  switch (S) {
    case gsLeft:
    case gsRight:
      return W;
    case gsUp:
    case gsDown:
      return H;
    case gsRadUp:
    case gsRadDown:
      return std::min(W / 2, H);
    case gsRadLeft:
    case gsRadRight:
      return std::min(W, H / 2);
    default:
      return CornerShape(S) ? std::min(W, H) : std::min(W, H) / 2;
  }
}

// Draws the shape with its edge moved in by M, so a larger M gives a smaller shape lying within
// the previous one. The half and corner variants are ellipses centred on an edge or corner of the
// picture: for gsRadUpLeft the box M - W to W - M is centred on 0, and clipping leaves the visible
// quarter.
void DrawShape(TArtBitmap& B, TaiGradShape S, int M, TColor C) {
  using enum TaiGradShape;
  const int W = B.Width();
  const int H = B.Height();
  switch (S) {
    case gsRect:
      return B.FillRect(M, M, W - M, H - M, C);
    case gsRoundRect:
      // The inset is also the corner size, so the outermost shape is a plain rectangle and the
      // corners grow rounder inward.
      return B.FillRoundRect(M, M, W - M, H - M, M, M, C);
    case gsEllipse:
      return B.FillEllipse(M, M, W - M, H - M, C);
    case gsHorizCenter:
      return B.FillRect(0, M, W, H - M, C);
    case gsVertCenter:
      return B.FillRect(M, 0, W - M, H, C);
    case gsLeft:
      return B.FillRect(M, 0, W, H, C);
    case gsRight:
      return B.FillRect(0, 0, W - M, H, C);
    case gsUp:
      return B.FillRect(0, M, W, H, C);
    case gsDown:
      return B.FillRect(0, 0, W, H - M, C);
    case gsRadUpLeft:
      return B.FillEllipse(M - W, M - H, W - M, H - M, C);
    case gsRadUp:
      return B.FillEllipse(M, M - H, W - M, H - M, C);
    case gsRadUpRight:
      return B.FillEllipse(M, M - H, 2 * W - M, H - M, C);
    case gsRadLeft:
      return B.FillEllipse(M - W, M, W - M, H - M, C);
    case gsRadRight:
      return B.FillEllipse(M, M, 2 * W - M, H - M, C);
    case gsRadDownLeft:
      return B.FillEllipse(M - W, M, W - M, 2 * H - M, C);
    case gsRadDown:
      return B.FillEllipse(M, M, W - M, 2 * H - M, C);
    case gsRadDownRight:
      return B.FillEllipse(M, M, 2 * W - M, 2 * H - M, C);
  }
}

}  // namespace

// Depth counts only when Framing is set; otherwise the shape's own depth is used. Either way it is
// cut to what the picture can hold: a gsRect frame of 40 on a 100 by 60 picture becomes min(50,
// 30) = 30.
int32_t GradientDepth(int Width, int Height, int32_t Depth, TaiGradShape Shape, bool Framing) {
  using enum TaiGradShape;
  int32_t D = Framing ? Depth : NaturalDepth(Width, Height, Shape);
  D = std::max(D, 1);
  int32_t Bound;
  if (Shape == gsLeft || Shape == gsRight)
    Bound = Width;
  else if (Shape == gsUp || Shape == gsDown)
    Bound = Height;
  else if (CornerShape(Shape))
    Bound = std::min(Width, Height);
  else
    Bound = std::min(Width / 2, Height / 2);
  // A bound of 0 (a picture one pixel wide or high) would divide by zero.
  return std::max(std::min(D, Bound), 1);
}

TArtBitmap DrawGradientShape(TColor Color1, TColor Color2, int Width, int Height, int32_t Depth,
                             TaiGradShape Shape, bool Framing, bool HardMask) {
  const int32_t D = GradientDepth(Width, Height, Depth, Shape, Framing);
  TArtBitmap Result(Width, Height, Color1);
  if (HardMask) {
    DrawShape(Result, Shape, D, Color2);
  } else {
    // M must rise, since each smaller shape paints over the middle of the one before and leaves a
    // ring of the earlier colour. It starts at exactly Color1 and ends at exactly Color2.
    for (int32_t M = 0; M <= D; ++M) {
      const long double T = static_cast<long double>(M) / D;
      auto Mix = [T](int C1, int C2) {
        return static_cast<int>(C1 < C2 ? C1 + RoundEven(T * (C2 - C1))
                                        : C1 - RoundEven(T * (C1 - C2)));
      };
      DrawShape(Result, Shape, M,
                Rgb(Mix(RedOf(Color1), RedOf(Color2)), Mix(GreenOf(Color1), GreenOf(Color2)),
                    Mix(BlueOf(Color1), BlueOf(Color2))));
    }
  }
  // Averages each pixel with its four direct neighbours. For a hard mask this tints the pixels
  // just outside the shape, so the test below may count them as inside and widen the shape
  // slightly.
  if (Framing) ConvolveBitmap3x3(Result, {0, 1, 0, 1, 1, 1, 0, 1, 0}, 5);
  if (HardMask) {
    // Reduces the picture to black where it still equals Color1 and white elsewhere. Pixel returns
    // only the three colour bytes, so the top byte of Color1 is masked off before comparing. The
    // pass after this loop softens the hard edge by a pixel.
    for (int Y = 0; Y < Result.Height(); ++Y)
      for (int X = 0; X < Result.Width(); ++X)
        Result.SetPixel(X, Y, Result.Pixel(X, Y) == (Color1 & 0xFFFFFF) ? clBlack : clWhite);
    ConvolveBitmap3x3(Result, {0, 1, 0, 1, 0, 1, 0, 1, 0}, 4);
  }
  return Result;
}

TArtBitmap PaintBrushStrokes(TColor StrokeColor, TColor Background, int Width, int Height,
                             int32_t PenWidth, int32_t ColorDeviation, int32_t DirectionDeviation,
                             int32_t Fancyness, int32_t Length, int32_t Density,
                             TBrushStrokeDirection Mode) {
  TArtBitmap Result(Width, Height, Background);
  // The number of passes grows with the area: 200 by 100 pixels at Density 50 gives 50 * 20 =
  // 1000. Crossed mode paints two strokes per pass and so halves it to 500. The loop includes its
  // upper limit, so there is at least one pass for any Density from 0 up.
  int64_t Passes = int64_t{Density} * std::max(Result.Width() * Result.Height() / 1000, 1);
  if (Mode == TBrushStrokeDirection::bsdCross) Passes /= 2;
  const bool Left = Mode != TBrushStrokeDirection::bsdRight;
  const bool Right = Mode != TBrushStrokeDirection::bsdLeft;
  auto Stroke = [&](bool LeftStroke) {
    // Strokes start up to Length outside the picture, on the side they come from, so the edges are
    // covered as well; both kinds run downward. Line clips whatever stays outside.
    const int64_t X =
        LeftStroke ? int64_t{Random(Width + Length)} - Length : Random(Width + Length);
    const int64_t Y = int64_t{Random(Height + Length)} - Length;
    const int64_t D = Random(Length);
    // Dev is shared by the three channels and changes the brightness; Fancyness is drawn per
    // channel and changes the hue. Both swing either way: a ColorDeviation of 50 gives +30 for a
    // draw of 10 and -30 for a draw of 40.
    const int64_t Dev = ColorDeviation - 2 * int64_t{Random(ColorDeviation)};
    auto Channel = [&](int C0) {
      return ClampByte(C0 + Dev + Fancyness - 2 * int64_t{Random(Fancyness)});
    };
    // Separate statements fix the order of the random draws. Written as arguments of one call,
    // their order would be unspecified and the strokes could differ between compilers.
    const int R = Channel(RedOf(StrokeColor));
    const int G = Channel(GreenOf(StrokeColor));
    const int B = Channel(BlueOf(StrokeColor));
    const int Pen = Random(PenWidth);
    const int64_t Ey = Random(DirectionDeviation);
    const int64_t Ex = Random(DirectionDeviation);
    const int64_t ToX = LeftStroke ? X + D - Ex : X - D + Ex;
    Result.Line(static_cast<int>(X), static_cast<int>(Y), static_cast<int>(ToX),
                static_cast<int>(Y + D - Ey), Pen, Rgb(R, G, B));
  };
  for (int64_t I = 0; I <= Passes; ++I) {
    if (Left) Stroke(true);
    if (Right) Stroke(false);
  }
  return Result;
}

void ai_ChangeRgb(TArtBitmap& Picture, int32_t R, int32_t G, int32_t B) {
  ConvolveBitmap3x3(Picture, kIdentity, 1, {R, G, B});
}

void ai_Brightness(TArtBitmap& Picture, int32_t Amount) {
  ConvolveBitmap3x3(Picture, kIdentity, 1, {Amount, Amount, Amount});
}

void ai_Contrast(TArtBitmap& Picture, int32_t Amount) {
  ContrastBitmap(Picture, Amount);
}
void ai_Saturation(TArtBitmap& Picture, int32_t Amount) {
  // Shifts the scale so that 0 means no change and -128 means grey.
  SaturateBitmap(Picture, Amount + 128);
}
void ai_GrayScale(TArtBitmap& Picture) {
  GrayscaleBitmap(Picture);
}
void ai_Invert(TArtBitmap& Picture) {
  InvertBitmap(Picture);
}
void ai_Posterize(TArtBitmap& Picture, int32_t Amount) {
  PosterizeBitmap(Picture, Amount);
}

// Blends the picture with its folded copy, Amount being the share on a scale of 255: 128 gives 50
// percent, 255 the folded picture alone.
void ai_Solarize(TArtBitmap& Picture, int32_t Amount) {
  TArtBitmap Folded = Picture;
  FoldBitmap(Folded);
  const auto Percent =
      static_cast<uint8_t>(RoundEven(static_cast<long double>(Amount) / 255 * 100));
  Picture = BlendBitmaps(Picture, Folded, Percent);
}

void ai_AddColorNoise(TArtBitmap& Picture, int32_t Amount) {
  AddColorNoiseBitmap(Picture, Amount);
}
void ai_AddMonoNoise(TArtBitmap& Picture, int32_t Amount) {
  AddMonoNoiseBitmap(Picture, Amount);
}
void ai_Mosaic(TArtBitmap& Picture, int32_t Amount) {
  MosaicBitmap(Picture, Amount);
}
void ai_AntiAlias(TArtBitmap& Picture) {
  // The weights add up to the divisor, so flat areas keep their brightness. The same holds for the
  // other sharpening and softening kernels here; keep it so when changing a weight.
  ConvolveBitmap3x3(Picture, {0, 1, 0, 1, 4, 1, 0, 1, 0}, 8);
}
void ai_HiPass(TArtBitmap& Picture) {
  ConvolveBitmap3x3(Picture, {-1, -1, -1, -1, 9, -1, -1, -1, -1}, 1);
}
void ai_Laplace(TArtBitmap& Picture) {
  // The weights add up to 0, so flat areas turn black and only differences between neighbours
  // remain.
  ConvolveBitmap3x3(Picture, {-1, -1, -1, -1, 8, -1, -1, -1, -1}, 1);
}
void ai_Sharpen(TArtBitmap& Picture) {
  ConvolveBitmap3x3(Picture, {-1, -1, -1, -1, 16, -1, -1, -1, -1}, 8);
}
void ai_Soften(TArtBitmap& Picture) {
  ConvolveBitmap3x3(Picture, {2, 2, 2, 2, 0, 2, 2, 2, 2}, 16);
}
void ai_SoftenLess(TArtBitmap& Picture) {
  ConvolveBitmap3x3(Picture, {0, 1, 0, 1, 2, 1, 0, 1, 0}, 6);
}
void ai_Blur(TArtBitmap& Picture) {
  ConvolveBitmap3x3(Picture, {3, 3, 3, 3, 8, 3, 3, 3, 3}, 32);
}
void ai_EdgeEnhance(TArtBitmap& Picture) {
  ConvolveBitmap3x3(Picture, {0, -1, 0, -1, 5, -1, 0, -1, 0}, 1);
}
void ai_DraftOutlines(TArtBitmap& Picture) {
  ConvolveBitmap3x3(Picture, {3, 0, 3, 0, -10, 0, 3, 0, 3}, 2);
}

void ai_FindEdges(TArtBitmap& Picture, TaiDirection Direction) {
  // Indexed by the numeric value of Direction, so the rows must stay in the order of the
  // enumeration. Each row adds up to 0, which turns flat areas black.
  static constexpr TKernel Kernels[8] = {{-1, 1, 1, -1, -2, 1, -1, 1, 1},   // aiLeft
                                         {1, 1, -1, 1, -2, -1, 1, 1, -1},   // aiRight
                                         {-1, -1, -1, 1, -2, 1, 1, 1, 1},   // aiUp
                                         {1, 1, 1, 1, -2, 1, -1, -1, -1},   // aiDown
                                         {-1, -1, 1, -1, -2, 1, 1, 1, 1},   // aiUpLeft
                                         {1, -1, -1, 1, -2, -1, 1, 1, 1},   // aiUpRight
                                         {1, 1, 1, -1, -2, 1, -1, -1, 1},   // aiDownLeft
                                         {1, 1, 1, 1, -2, -1, 1, -1, -1}};  // aiDownRight
  ConvolveBitmap3x3(Picture, Kernels[static_cast<int>(Direction)], 1);
}

void ai_CustomFilter(TArtBitmap& Picture, std::span<const int32_t> FilrerArray_3x3,
                     int32_t Divisor) {
  // The copy below takes nine values without looking at the span's size, so the size must be
  // checked first. A zero divisor is left for ConvolveBitmap3x3 to reject.
  if (FilrerArray_3x3.size() != 9) throw std::invalid_argument("a 3x3 filter takes nine values");
  TKernel Kernel{};
  std::copy_n(FilrerArray_3x3.begin(), 9, Kernel.begin());
  ConvolveBitmap3x3(Picture, Kernel, Divisor);
}

// Subtracts one neighbour from the opposite one, Amount times. In grey mode flat areas land on
// 125: for aiLeft with Amount 2, a left neighbour of 100 and a right one of 90 give 200 - 180 +
// 125 = 145. In colour mode the centre cell keeps the original pixel under the relief.
void ai_Emboss(TArtBitmap& Picture, uint8_t Amount, TaiDirection Direction, bool isColor) {
  // The two opposite neighbours, +A and -A.
  static constexpr int Cells[8][2] = {{3, 5}, {5, 3}, {1, 7}, {7, 1},
                                      {0, 8}, {2, 6}, {6, 2}, {8, 0}};
  TKernel Kernel{};
  Kernel[4] = isColor ? 1 : 0;
  Kernel[Cells[static_cast<int>(Direction)][0]] = Amount;
  Kernel[Cells[static_cast<int>(Direction)][1]] = -Amount;
  const int32_t Offset = isColor ? 0 : 125;
  ConvolveBitmap3x3(Picture, Kernel, 1, {Offset, Offset, Offset});
  if (!isColor) GrayscaleBitmap(Picture);
}

void ai_TopographicalEmboss(TArtBitmap& Picture, TaiDirection Direction, bool isColor,
                            int32_t Amount, int32_t Precision) {
  // Posterizing first turns smooth shading into steps, whose edges the emboss then raises like
  // contour lines. The cast keeps only the low byte of Amount, so callers should stay within 0 to
  // 255.
  ai_Posterize(Picture, Precision);
  ai_Emboss(Picture, static_cast<uint8_t>(Amount), Direction, isColor);
}

void ai_RuggedRustyEmboss(TArtBitmap& Picture, TaiDirection Direction, int32_t Amount,
                          int32_t Roughness, bool isRusty) {
  // The noise has to come before the emboss, which turns it into relief. The result is grey, so
  // the rust tint is added last; earlier it would be lost.
  ai_AddMonoNoise(Picture, Roughness);
  ai_Emboss(Picture, static_cast<uint8_t>(Amount), Direction, false);
  if (isRusty) ai_ChangeRgb(Picture, 80, 20, -32);
}

void ai_Chalk(TArtBitmap& Picture) {
  ai_DraftOutlines(Picture);
  ai_SplitBlur(Picture, 2);
  ai_Emboss(Picture, 2, TaiDirection::aiUpLeft, false);
  ai_FindEdges(Picture, TaiDirection::aiUpLeft);
  ai_GrayScale(Picture);
}

void ai_SplitBlur(TArtBitmap& Picture, uint8_t Amount) {
  SplitBlurBitmap(Picture, Amount);
}

void ai_GaussianBlur(TArtBitmap& Picture, uint8_t Amount) {
  // Runs one pass more than N, so even an Amount of 0 gives two passes and the most is 41.
  const int N = std::clamp<int>(Amount, 1, 40);
  for (int I = 0; I <= N; ++I)
    SplitBlurBitmap(Picture, 3);
}

void ai_Spray(TArtBitmap& Picture, uint8_t Amount) {
  SprayBitmap(Picture, Amount);
}

// Swaps rows from top and bottom, turning the picture upside down; the middle row of an odd height
// stays. ai_VerticalMirror swaps left and right in the same way.
void ai_HorizontalMirror(TArtBitmap& Picture) {
  for (int Y = 0; Y < Picture.Height() / 2; ++Y)
    std::swap_ranges(Picture.ScanLine(Y), Picture.ScanLine(Y) + Picture.Width() * 3,
                     Picture.ScanLine(Picture.Height() - 1 - Y));
}

void ai_VerticalMirror(TArtBitmap& Picture) {
  const int W = Picture.Width();
  for (int Y = 0; Y < Picture.Height(); ++Y) {
    uint8_t* Row = Picture.ScanLine(Y);
    for (int X = 0; X < W / 2; ++X)
      std::swap_ranges(Row + X * 3, Row + X * 3 + 3, Row + (W - 1 - X) * 3);
  }
}

void ai_AlphaBlend(TArtBitmap& Picture, const TArtBitmap& Bitmap, uint8_t Alpha) {
  Picture = BlendBitmaps(Picture, Bitmap, Alpha);
}

// OutputBmp supplies only the size; its old pixels are replaced entirely.
void ai_TileBitmap(TArtBitmap& OutputBmp, const TArtBitmap& InputBmp) {
  OutputBmp = TileIntoBitmap(InputBmp, OutputBmp.Width(), OutputBmp.Height());
}

void ai_AddAlphaGradient(TArtBitmap& Picture, TColor SColor, TColor DColor, uint8_t Alpha,
                         TaiGradShape Shape) {
  // The depth of 0 is ignored because Framing is off, so the gradient spans the whole shape.
  const TArtBitmap G =
      DrawGradientShape(SColor, DColor, Picture.Width(), Picture.Height(), 0, Shape, false, false);
  Picture = BlendBitmaps(Picture, G, Alpha);
}

void ai_Interlaced(TArtBitmap& Picture, TColor LineColor, uint8_t LineWidth, uint8_t Space,
                   uint8_t Alpha) {
  TArtBitmap Lines = Picture;
  const int Lw = std::max<int>(LineWidth, 1);
  const int Sp = std::max<int>(Space, 1);
  int Y = 0;
  // Width and spacing are at least 1, so the divisor cannot be zero. With a height of 10, width 1
  // and space 2, the loop runs four times and draws rows 0, 3, 6 and 9; rows past the bottom are
  // clipped in Line.
  for (int I = 0; I <= Picture.Height() / (Lw + Sp); ++I) {
    for (int L = 0; L < Lw; ++L, ++Y)
      Lines.Line(0, Y, Picture.Width(), Y, 1, LineColor);
    Y += Sp;
  }
  ConvolveBitmap3x3(Lines, {0, 1, 0, 1, 4, 1, 0, 1, 0}, 8);
  Picture = BlendBitmaps(Picture, Lines, Alpha);
}

namespace {

// The frame image F laid over the picture where the mask M is dark.
void ApplyFrame(TArtBitmap& Picture, const TArtBitmap& Frame, const TArtBitmap& Mask,
                uint8_t Alpha) {
  // The frame is the base and the picture shows through where the mask is white. Alpha then
  // decides how much of this framed version replaces the original.
  const TArtBitmap Framed = MaskBlendBitmaps(Frame, Picture, Mask);
  Picture = BlendBitmaps(Picture, Framed, Alpha);
}

// Black outside the shape and white inside. With Feathering the change runs gradually over the
// frame width; without it the edge is sharp apart from a slight softening.
TArtBitmap FrameMask(const TArtBitmap& Picture, int32_t frmWidth, TaiGradShape Shape,
                     bool Feathering) {
  return DrawGradientShape(clBlack, clWhite, Picture.Width(), Picture.Height(), frmWidth, Shape,
                           true, !Feathering);
}

struct TFrameTexture {
  TColor Stroke;
  TColor Background;
  int32_t Density, Length, Fancyness, DirDeviation, ClrDeviation, PenWidth;
  // A replaces the strokes by their relief around middle grey, while B adds the relief to the
  // stroke colours.
  char Finishing;  // 0, 'A' or 'B'
};

// Indexed by TaiFrameType, so rows must keep the order of the enumeration. The number columns
// follow the struct, which differs from the parameter order of PaintBrushStrokes.
constexpr TFrameTexture kTextures[kFrameTypeCount] = {
    {Rgb(0, 128, 0), Rgb(0, 128, 128), 200, 50, 10, 0, 70, 3, 0},          // ftForest
    {Rgb(128, 128, 128), Rgb(128, 128, 128), 255, 0, 0, 20, 20, 4, 'A'},   // ftAsphalt
    {Rgb(194, 226, 245), Rgb(255, 255, 255), 50, 30, 0, 50, 100, 5, 0},    // ftFrost
    {Rgb(255, 0, 0), Rgb(255, 128, 128), 100, 30, 160, 0, 50, 5, 0},       // ftRedChaos
    {Rgb(0, 0, 0), Rgb(255, 255, 255), 100, 30, 100, 0, 50, 5, 0},         // ftDarkChaos
    {Rgb(255, 255, 255), Rgb(255, 255, 255), 100, 30, 100, 0, 50, 5, 0},   // ftLightChaos
    {Rgb(255, 255, 255), Rgb(219, 238, 247), 255, 5, 0, 0, 5, 2, 'B'},     // ftPaper
    {Rgb(255, 255, 255), Rgb(234, 234, 234), 255, 3, 0, 0, 10, 3, 'B'},    // ftWall
    {Rgb(255, 128, 0), Rgb(255, 128, 64), 255, 5, 0, 0, 10, 10, 'B'},      // ftOrangeSkin
    {Rgb(255, 255, 255), Rgb(0, 0, 0), 255, 20, 0, 0, 40, 1, 'A'},         // ftRugged
    {Rgb(255, 255, 255), Rgb(190, 222, 239), 255, 4, 0, 2, 15, 2, 0},      // ftSnow
    {Rgb(132, 132, 255), Rgb(198, 204, 244), 255, 10, 0, 0, 70, 1, 0},     // ftRain
    {Rgb(132, 132, 255), Rgb(198, 204, 244), 255, 1, 50, 0, 70, 10, 0},    // ftColdPoints
    {Rgb(255, 128, 128), Rgb(255, 0, 0), 255, 1, 50, 0, 70, 10, 0},        // ftHotPoints
    {Rgb(255, 128, 128), Rgb(255, 128, 128), 255, 1, 0, 0, 10, 15, 'A'}};  // ftRock

}  // namespace

void ai_AddSimpleFrame(TArtBitmap& Picture, int32_t frmWidth, uint8_t Alpha, TColor frmColor,
                       TaiGradShape frmShape) {
  const TArtBitmap Mask = FrameMask(Picture, frmWidth, frmShape, false);
  ApplyFrame(Picture, TArtBitmap(Picture.Width(), Picture.Height(), frmColor), Mask, Alpha);
}

void ai_AddGradientFrame(TArtBitmap& Picture, int32_t frmWidth, uint8_t Alpha, TColor SrcColor,
                         TColor DestColor, TaiGradShape frmShape, bool Feathering) {
  const TArtBitmap Mask = FrameMask(Picture, frmWidth, frmShape, Feathering);
  // Gradient and mask use the same width and shape, so the colours run across exactly the part
  // that the frame covers.
  ApplyFrame(Picture,
             DrawGradientShape(SrcColor, DestColor, Picture.Width(), Picture.Height(), frmWidth,
                               frmShape, true, false),
             Mask, Alpha);
}

void ai_AddArtisticFrame(TArtBitmap& Picture, int32_t frmWidth, uint8_t Alpha,
                         TaiGradShape frmShape, TaiFrameType FrameType, bool Feathering) {
  const TArtBitmap Mask = FrameMask(Picture, frmWidth, frmShape, Feathering);
  const TFrameTexture& T = kTextures[static_cast<int>(FrameType)];
  TArtBitmap Frame =
      PaintBrushStrokes(T.Stroke, T.Background, Picture.Width(), Picture.Height(), T.PenWidth,
                        T.ClrDeviation, T.DirDeviation, T.Fancyness, T.Length, T.Density,
                        FrameType == TaiFrameType::ftRain ? TBrushStrokeDirection::bsdLeft
                                                          : TBrushStrokeDirection::bsdCross);
  if (T.Finishing == 'A') {
    // Doubles the difference between the right and left neighbours and centres it on 128, so flat
    // areas become middle grey and little of the stroke colour is left.
    ConvolveBitmap3x3(Frame, {0, 0, 0, -2, 0, 2, 0, 0, 0}, 1, {128, 128, 128});
    if (FrameType == TaiFrameType::ftAsphalt) GrayscaleBitmap(Frame);
  } else if (T.Finishing == 'B') {
    ConvolveBitmap3x3(Frame, {0, 0, 0, -2, 1, 2, 0, 0, 0}, 1);
  }
  ApplyFrame(Picture, Frame, Mask, Alpha);
}

void ai_AddBitmapFrame(TArtBitmap& Picture, const TArtBitmap& Bitmap, int32_t frmWidth,
                       uint8_t Alpha, TaiGradShape frmShape, bool Feathering) {
  if (Bitmap.Empty()) throw EDivByZero();
  const TArtBitmap Mask = FrameMask(Picture, frmWidth, frmShape, Feathering);
  ApplyFrame(Picture, TileIntoBitmap(Bitmap, Picture.Width(), Picture.Height()), Mask, Alpha);
}

void ai_DrawBrushStrokes(TArtBitmap& Picture, TColor BrushColor, TColor BackgroundColor,
                         int32_t maxPenWidth, int32_t ClrDeviation, int32_t DirDeviation,
                         int32_t Fancyness, int32_t Length, int32_t Density,
                         TBrushStrokeDirection bsDirection, uint8_t Alpha) {
  TArtBitmap Strokes =
      PaintBrushStrokes(BrushColor, BackgroundColor, Picture.Width(), Picture.Height(), maxPenWidth,
                        ClrDeviation, DirDeviation, Fancyness, Length, Density, bsDirection);
  // At full strength the strokes simply take the picture's place, which gives the same pixels as a
  // blend at 100 percent.
  if (Alpha >= 100)
    Picture = std::move(Strokes);
  else
    Picture = BlendBitmaps(Picture, Strokes, Alpha);
}

// Builds a dark and a light sheet of strokes and lets the picture's brightness choose between
// them: dark areas show the first, bright areas the second. Inaccuracy is the last posterizing
// step, so larger values leave fewer tones; 0 changes nothing.
void ai_PencilDrawing(TArtBitmap& Picture, uint8_t Density, uint8_t Inaccuracy) {
  const int W = Picture.Width();
  const int H = Picture.Height();
  TArtBitmap Dark = PaintBrushStrokes(Rgb(50, 50, 50), clWhite, W, H, 2, 80, 10, 0, 80,
                                      Density + 20, TBrushStrokeDirection::bsdLeft);
  TArtBitmap Light = PaintBrushStrokes(clWhite, clWhite, W, H, 2, 80, 10, 0, 80, Density + 20,
                                       TBrushStrokeDirection::bsdCross);
  const TKernel Smear{0, 1, 0, 0, 2, 0, 0, 1, 0};
  ConvolveBitmap3x3(Dark, Smear, 4);
  ConvolveBitmap3x3(Light, Smear, 4);
  TArtBitmap Mask = Picture;
  ContrastBitmap(Mask, 20);
  PosterizeBitmap(Mask, 15);
  PosterizeBitmap(Mask, Inaccuracy);
  Picture = MaskBlendBitmaps(Dark, Light, Mask);
}

void ai_MonoBrushDrawing(TArtBitmap& Picture, TColor BrushColor, TColor CanvasColor,
                         uint8_t BrushWidth, uint8_t Density, uint8_t Noise) {
  const int W = Picture.Width();
  const int H = Picture.Height();
  // Adds 5, wraps like a byte and caps at 20: a BrushWidth of 10 gives 15, 30 gives 20, and 251
  // wraps to 0.
  const int Pen = std::min((BrushWidth + 5) % 256, 20);
  auto Shift = [BrushColor](int By) {
    return Rgb(ClampByte(RedOf(BrushColor) + By), ClampByte(GreenOf(BrushColor) + By),
               ClampByte(BlueOf(BrushColor) + By));
  };
  TArtBitmap Dark = PaintBrushStrokes(Shift(-100), CanvasColor, W, H, Pen, 30, 7, Noise, 50,
                                      Density / 3 + 10, TBrushStrokeDirection::bsdCross);
  TArtBitmap Light = PaintBrushStrokes(Shift(100), CanvasColor, W, H, Pen, 30, 7, Noise, 50,
                                       Density / 3 + 10, TBrushStrokeDirection::bsdCross);
  // Doubles the centre plus the difference between the rows below and above. That gives the
  // strokes relief, and a flat area of 60 comes out as 120.
  const TKernel Smear{0, -2, 0, 0, 2, 0, 0, 2, 0};
  ConvolveBitmap3x3(Dark, Smear, 1);
  ConvolveBitmap3x3(Light, Smear, 1);
  TArtBitmap Mask = Picture;
  // Brightening first favours the light strokes. The posterizing by 100 then leaves only the
  // levels 0, 100, 200 and 255, so the two sheets mix in at most four strengths.
  ConvolveBitmap3x3(Mask, kIdentity, 1, {50, 50, 50});
  ContrastBitmap(Mask, 20);
  PosterizeBitmap(Mask, 100);
  Picture = MaskBlendBitmaps(Dark, Light, Mask);
}

}  // namespace tvl::app::imaging
