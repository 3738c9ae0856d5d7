// Rasterising, gradient shapes, overlays, frames and stroke drawings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/app/imaging/EffectsFixture.h"

namespace tvl::app::imaging::test {
namespace {

using enum TaiGradShape;
using Rows = std::vector<std::vector<int>>;

class ImageFrames : public EffectsTest {
 protected:
  // '#' where the picture is white.
  static std::vector<std::string> Ink(const TArtBitmap& B) {
    std::vector<std::string> Lines;
    for (int Y = 0; Y < B.Height(); ++Y) {
      std::string Line;
      for (int X = 0; X < B.Width(); ++X)
        Line += B.Pixel(X, Y) == clWhite ? '#' : '.';
      Lines.push_back(Line);
    }
    return Lines;
  }
};

TEST_F(ImageFrames, ShapesExcludeTheirRightAndBottomBounds) {
  struct Case {
    const char* Name;
    void (*Draw)(TArtBitmap&);
    std::vector<std::string> Expected;
  } Cases[] = {
      {"rect",
       [](TArtBitmap& B) { B.FillRect(1, 1, 4, 3, clWhite); },
       {".....", ".###.", ".###.", ".....", "....."}},
      {"ellipse",
       [](TArtBitmap& B) { B.FillEllipse(0, 0, 4, 4, clWhite); },
       {".##..", "####.", "####.", ".##..", "....."}},
      {"clipped ellipse",
       [](TArtBitmap& B) { B.FillEllipse(-5, -5, 5, 5, clWhite); },
       {"#####", "#####", "####.", "####.", "##..."}},
      {"round rect",
       [](TArtBitmap& B) { B.FillRoundRect(0, 0, 5, 5, 4, 4, clWhite); },
       {".###.", "#####", "#####", "#####", ".###."}},
      {"empty",
       [](TArtBitmap& B) { B.FillEllipse(3, 3, 3, 5, clWhite); },
       {".....", ".....", ".....", ".....", "....."}},
      {"line",
       [](TArtBitmap& B) { B.Line(0, 0, 4, 2, 1, clWhite); },
       {"#....", ".##..", "...#.", ".....", "....."}},
      {"line up",
       [](TArtBitmap& B) { B.Line(1, 4, 1, 0, 0, clWhite); },
       {".....", ".#...", ".#...", ".#...", ".#..."}},
      {"wide line",
       [](TArtBitmap& B) { B.Line(1, 2, 4, 2, 3, clWhite); },
       {".....", "#####", "#####", "#####", "....."}},
      {"wide dot",
       [](TArtBitmap& B) { B.Line(2, 2, 2, 2, 3, clWhite); },
       {".....", ".###.", ".###.", ".###.", "....."}},
      {"thin dot",
       [](TArtBitmap& B) { B.Line(2, 2, 2, 2, 1, clWhite); },
       {".....", ".....", ".....", ".....", "....."}},
  };
  for (const Case& C : Cases) {
    TArtBitmap B(5, 5);
    C.Draw(B);
    EXPECT_EQ(Ink(B), C.Expected) << C.Name;
  }
}

TEST_F(ImageFrames, GradientDepthFollowsTheShapeAndItsBounds) {
  struct Case {
    int W, H, Depth;
    TaiGradShape Shape;
    bool Framing;
    int Expected;
  } Cases[] = {
      // Without framing the shape's own depth applies.
      {40, 30, 999, gsRect, false, 15},
      {40, 30, 0, gsEllipse, false, 15},
      {40, 30, 0, gsLeft, false, 40},
      {40, 30, 0, gsDown, false, 30},
      {40, 30, 0, gsRadUpLeft, false, 30},
      {40, 30, 0, gsRadUp, false, 15},
      {40, 30, 0, gsRadRight, false, 15},
      {40, 30, 0, gsRadDownRight, false, 30},
      // With framing the given depth, at least 1 and at most the bound.
      {40, 30, 0, gsRect, true, 1},
      {40, 30, -7, gsRect, true, 1},
      {40, 30, 20, gsRect, true, 15},
      {40, 30, 50, gsLeft, true, 40},
      {40, 30, 50, gsUp, true, 30},
      {40, 30, 50, gsRadDownLeft, true, 30},
      {40, 30, 50, gsRadUp, true, 15},
      {40, 30, 12, gsRoundRect, true, 12},
      // A picture one pixel high bounds the depth by 0: raised to 1.
      {40, 1, 20, gsRect, true, 1},
      {1, 1, 0, gsEllipse, false, 1},
      {5, 1, 0, gsRadLeft, false, 1},
  };
  for (const Case& C : Cases)
    EXPECT_EQ(GradientDepth(C.W, C.H, C.Depth, C.Shape, C.Framing), C.Expected)
        << C.W << "x" << C.H << " depth " << C.Depth << " shape " << static_cast<int>(C.Shape)
        << " framing " << C.Framing;
}

TEST_F(ImageFrames, GradientRunsFromTheFirstColourOutsideToTheSecondInside) {
  // gsLeft on 4 × 1: depth 4, inset m covers x >= m in the colour at m / 4.
  TArtBitmap Left = DrawGradientShape(clBlack, Rgb(200, 0, 0), 4, 1, 0, gsLeft, false, false);
  EXPECT_EQ(Reds(Left), (Rows{{0, 50, 100, 150}}));
  // Falling colours: 200 - RoundEven(t × 200).
  TArtBitmap Down = DrawGradientShape(Rgb(200, 0, 0), clBlack, 1, 4, 0, gsDown, false, false);
  EXPECT_EQ(Reds(Down), (Rows{{50}, {100}, {150}, {200}}));
  // gsRect on 6 × 6: depth 3, rings of 0, 100, 200 (the empty inset 3 adds nothing).
  TArtBitmap Rect = DrawGradientShape(clBlack, Gray(255), 6, 6, 0, gsRect, false, false);
  EXPECT_EQ(Reds(Rect)[2], (std::vector<int>{0, 85, 170, 170, 85, 0}));
  // One pixel high: every inset but the first is empty, no division by zero.
  TArtBitmap Thin = DrawGradientShape(Gray(7), clWhite, 5, 1, 0, gsRect, false, false);
  EXPECT_EQ(Reds(Thin), (Rows{{7, 7, 7, 7, 7}}));
}

TEST_F(ImageFrames, HardMaskIsBlackUpToTheInsetAndWhiteInside) {
  const TArtBitmap Mask = DrawGradientShape(clBlack, clWhite, 12, 12, 3, gsRect, true, true);
  // The softening pass leaves one black ring and a two-pixel ramp.
  EXPECT_EQ(Reds(Mask)[6],
            (std::vector<int>{0, 63, 191, 255, 255, 255, 255, 255, 255, 191, 63, 0}));
  EXPECT_EQ(Reds(Mask)[0], std::vector<int>(12, 0));
  for (int Y = 3; Y <= 8; ++Y)
    for (int X = 3; X <= 8; ++X)
      EXPECT_EQ(Mask.Pixel(X, Y), clWhite) << X << "," << Y;
}

TEST_F(ImageFrames, SimpleFrameWithAlpha100ShowsOnlyTheFrameOnTheEdge) {
  TArtBitmap B(12, 12, Gray(100));
  ai_AddSimpleFrame(B, 3, 100, Rgb(255, 0, 0), gsRect);
  EXPECT_EQ(B.Pixel(0, 6), Rgb(255, 0, 0));
  EXPECT_EQ(B.Pixel(11, 11), Rgb(255, 0, 0));
  EXPECT_EQ(B.Pixel(6, 6), Gray(100));
  // 63 / 255 of the way from the frame to the picture: 255 - RoundEven(155 × 63 / 255).
  EXPECT_EQ(B.Pixel(1, 6), Rgb(217, 25, 25));
}

TEST_F(ImageFrames, FrameWidthZeroDrawsDepthOne) {
  TArtBitmap Zero(10, 8, Gray(100));
  TArtBitmap One = Zero;
  ai_AddSimpleFrame(Zero, 0, 100, clBlack, gsRect);
  ai_AddSimpleFrame(One, 1, 100, clBlack, gsRect);
  EXPECT_EQ(Zero, One);
  // The softened mask keeps half of the frame in the corners only.
  EXPECT_EQ(Zero.Pixel(0, 0), Gray(50));
  EXPECT_EQ(Zero.Pixel(0, 4), Gray(100));
}

TEST_F(ImageFrames, FramesBlendWithAlphaOverThePicture) {
  TArtBitmap Half(12, 12, Gray(100));
  ai_AddSimpleFrame(Half, 3, 50, Gray(200), gsRect);
  EXPECT_EQ(Half.Pixel(0, 6), Gray(150));
  EXPECT_EQ(Half.Pixel(6, 6), Gray(100));
  // A gradient frame runs from the source colour at the edge; feathered, its
  // mask has no hard black ring inside the edge.
  TArtBitmap Gradient(12, 12, Gray(100));
  ai_AddGradientFrame(Gradient, 3, 100, Rgb(0, 0, 255), clWhite, gsRect, false);
  EXPECT_EQ(Gradient.Pixel(0, 6), Rgb(17, 17, 255)) << "softened toward the first ring";
  EXPECT_EQ(Gradient.Pixel(6, 6), Gray(100));
  // A bitmap frame tiles its bitmap under the mask.
  TArtBitmap Tiled(12, 12, Gray(100));
  ai_AddBitmapFrame(Tiled, Picture({{Gray(10), Gray(20)}}), 3, 100, gsRect, false);
  EXPECT_EQ(Reds(Tiled)[6][0], 10);
  EXPECT_EQ(Reds(Tiled)[0][11], 20);
  EXPECT_EQ(Tiled.Pixel(6, 6), Gray(100));
}

TEST_F(ImageFrames, InterlacedLinesAreSoftenedThenBlended) {
  TArtBitmap B(4, 4, clWhite);
  ai_Interlaced(B, clBlack, 1, 1, 100);
  // Lines on rows 0 and 2, then the anti-alias kernel (replicated edges).
  EXPECT_EQ(Reds(B),
            (Rows{{31, 31, 31, 31}, {191, 191, 191, 191}, {63, 63, 63, 63}, {223, 223, 223, 223}}));
}

TEST_F(ImageFrames, AlphaGradientWithAlphaZeroStillMovesOnePercent) {
  TArtBitmap B(4, 1, Gray(200));
  ai_AddAlphaGradient(B, clBlack, clWhite, 0, gsLeft);
  // Gradient 0, 64, 128, 191; 1 % of 200 - g rounded.
  EXPECT_EQ(Reds(B), (Rows{{198, 199, 199, 200}}));
}

TEST_F(ImageFrames, StrokeDrawsItsRandomNumbersInOrder) {
  // One stroke: x = 6 - 4, y = 6 - 4, d = 3, no deviations, pen 0: a line
  // from (2, 2) toward (5, 5).
  Draws.Answers = {6, 6, 3};
  const TArtBitmap S =
      PaintBrushStrokes(clWhite, clBlack, 8, 8, 1, 0, 0, 0, 4, 0, TBrushStrokeDirection::bsdLeft);
  EXPECT_EQ(Draws.Ranges, (std::vector<uint32_t>{12, 12, 4, 0, 0, 0, 0, 1, 0, 0}));
  EXPECT_EQ(Ink(S), (std::vector<std::string>{"........", "........", "..#.....", "...#....",
                                              "....#...", "........", "........", "........"}));
}

TEST_F(ImageFrames, StrokePassesFollowDensityAreaAndMode) {
  struct Case {
    int W, H, Density;
    TBrushStrokeDirection Mode;
    size_t Strokes;
  } Cases[] = {
      {10, 10, 0, TBrushStrokeDirection::bsdLeft, 1},   // always one pass more
      {10, 10, 3, TBrushStrokeDirection::bsdRight, 4},  // area below 1000 counts as 1
      {50, 50, 3, TBrushStrokeDirection::bsdLeft, 7},   // 2500 div 1000 = 2, so 6 + 1
      {50, 50, 3, TBrushStrokeDirection::bsdCross, 8},  // 6 div 2 + 1 passes, two strokes each
      {10, 10, 1, TBrushStrokeDirection::bsdCross, 2},
  };
  for (const Case& C : Cases) {
    Draws.Ranges.clear();
    PaintBrushStrokes(clWhite, clBlack, C.W, C.H, 3, 5, 5, 5, 10, C.Density, C.Mode);
    EXPECT_EQ(Draws.Ranges.size(), C.Strokes * 10)
        << C.W << " " << C.Density << " " << static_cast<int>(C.Mode);
  }
  // A right stroke starts without the left one's shift and draws the other way.
  Draws.Ranges.clear();
  Draws.Answers = {1, 6, 3};
  const TArtBitmap S =
      PaintBrushStrokes(clWhite, clBlack, 8, 8, 1, 0, 0, 0, 4, 0, TBrushStrokeDirection::bsdRight);
  EXPECT_EQ(S.Pixel(1, 2), clWhite);
  EXPECT_EQ(S.Pixel(0, 3), clWhite);
  EXPECT_EQ(S.Pixel(2, 2), clBlack);
}

TEST_F(ImageFrames, BrushStrokesWithAlpha100ShowOnlyTheStrokes) {
  os::SeededRandom First(7);
  TArtBitmap Strokes;
  {
    os::ScopedRandomSource Use(First);
    Strokes = PaintBrushStrokes(Rgb(0, 128, 0), clWhite, 20, 10, 3, 20, 5, 10, 8, 5,
                                TBrushStrokeDirection::bsdCross);
  }
  for (int Alpha : {100, 255}) {
    os::SeededRandom Again(7);
    os::ScopedRandomSource Use(Again);
    TArtBitmap B = Pattern(20, 10);
    ai_DrawBrushStrokes(B, Rgb(0, 128, 0), clWhite, 3, 20, 5, 10, 8, 5,
                        TBrushStrokeDirection::bsdCross, static_cast<uint8_t>(Alpha));
    EXPECT_EQ(B, Strokes) << Alpha;
  }
  os::SeededRandom Third(7);
  os::ScopedRandomSource Use(Third);
  TArtBitmap Blended = Pattern(20, 10);
  ai_DrawBrushStrokes(Blended, Rgb(0, 128, 0), clWhite, 3, 20, 5, 10, 8, 5,
                      TBrushStrokeDirection::bsdCross, 99);
  EXPECT_NE(Blended, Strokes);
}

TEST_F(ImageFrames, DrawingsAndArtisticFramesDrawTheirStrokesInOrder) {
  // Pencil: dark strokes (left), then white ones (cross), each stroke's first
  // draw is x; 10 × 10 pixels give Density + 20 + 1 and (Density + 20) div 2 + 1 passes.
  TArtBitmap B = Pattern(10, 10);
  ai_PencilDrawing(B, 0, 150);
  ASSERT_EQ(Draws.Ranges.size(), (21u + 2 * 11u) * 10);
  EXPECT_EQ(Draws.Ranges[0], 90u) << "left stroke: Random(W + L)";
  EXPECT_EQ(Draws.Ranges[3], 80u) << "colour deviation";
  // Mono brush: both stroke sets in cross mode with Density div 3 + 10 passes.
  Draws.Ranges.clear();
  B = Pattern(10, 10);
  ai_MonoBrushDrawing(B, 0xC08000, clWhite, 1, 255, 255);
  EXPECT_EQ(Draws.Ranges.size(), 2u * (95 / 2 + 1) * 2 * 10);
  EXPECT_EQ(Draws.Ranges[7], 6u) << "pen width (1 + 5)";
  // Artistic frames on 10 × 10 pixels: the table's density, rain with left
  // strokes only, every other type crossing (half the passes, two strokes).
  const int Density[kFrameTypeCount] = {200, 255, 50,  100, 100, 100, 255, 255,
                                        255, 255, 255, 255, 255, 255, 255};
  for (int Type = 0; Type < kFrameTypeCount; ++Type) {
    Draws.Ranges.clear();
    TArtBitmap F = Pattern(10, 10);
    ai_AddArtisticFrame(F, 2, 100, gsRect, static_cast<TaiFrameType>(Type), false);
    const bool Rain = static_cast<TaiFrameType>(Type) == TaiFrameType::ftRain;
    const size_t Strokes = Rain ? Density[Type] + 1 : (Density[Type] / 2 + 1) * 2;
    EXPECT_EQ(Draws.Ranges.size(), Strokes * 10) << Type;
  }
}

}  // namespace
}  // namespace tvl::app::imaging::test
