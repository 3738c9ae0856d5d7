// Filters, point operations, blurs, noise, geometry and blending on small
// pictures with exact expected pixels.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/app/imaging/EffectsFixture.h"

namespace tvl::app::imaging::test {
namespace {

using Effect = std::function<void(TArtBitmap&)>;

// Each test gets a fresh fixture, so ranges recorded and answers queued in one test never reach
// the next. A test that queues nothing draws zeros.
class ImageEffects : public EffectsTest {};

// Only exact halves go to the even neighbour: 2.5 gives 2, while 2.5001 gives 3 and 2.4999 gives
// 2. The negative cases mirror the positive ones, so -1.5 gives -2 and not -1.
TEST_F(ImageEffects, RoundEvenTakesHalvesToTheEvenNeighbour) {
  struct Case {
    long double X;
    int64_t Expected;
  } Cases[] = {{0.5L, 0},    {1.5L, 2},    {2.5L, 2},     {-0.5L, 0}, {-1.5L, -2}, {-2.5L, -2},
               {2.4999L, 2}, {2.5001L, 3}, {124.5L, 124}, {7.0L, 7},  {-7.2L, -7}};
  for (const Case& C : Cases)
    EXPECT_EQ(RoundEven(C.X), C.Expected) << static_cast<double>(C.X);
}

// With the edge repeated outside, all nine cells under a 3 × 3 kernel are the same pixel. The
// result is then the pixel times the kernel's sum over its divisor: the pixel itself where the two
// are equal, black where the cells cancel out. For grey emboss the neighbours cancel and only the
// offset 125 is left.
TEST_F(ImageEffects, OnePixelPictureSeesItselfNineTimes) {
  const TColor P = Rgb(10, 20, 30);
  struct Case {
    const char* Name;
    Effect Apply;
    TColor Expected;
  } Cases[] = {
      {"AntiAlias", ai_AntiAlias, P},
      {"HiPass", ai_HiPass, P},
      {"Laplace", ai_Laplace, clBlack},
      {"Sharpen", ai_Sharpen, P},
      {"Soften", ai_Soften, P},
      {"SoftenLess", ai_SoftenLess, P},
      {"Blur", ai_Blur, P},
      {"EdgeEnhance", ai_EdgeEnhance, P},
      {"DraftOutlines", ai_DraftOutlines, P},
      {"FindEdges", [](TArtBitmap& B) { ai_FindEdges(B, TaiDirection::aiDownRight); }, clBlack},
      {"Custom",
       [](TArtBitmap& B) {
         // Nine cells of weight 1 over a divisor of 3 triple the pixel: red 10 becomes 90 / 3 =
         // 30.
         ai_CustomFilter(B, std::vector<int32_t>{1, 1, 1, 1, 1, 1, 1, 1, 1}, 3);
       },
       Rgb(30, 60, 90)},
      {"EmbossColour", [](TArtBitmap& B) { ai_Emboss(B, 5, TaiDirection::aiUp, true); }, P},
      {"EmbossGray", [](TArtBitmap& B) { ai_Emboss(B, 5, TaiDirection::aiUp, false); }, Gray(125)},
      {"SplitBlur", [](TArtBitmap& B) { ai_SplitBlur(B, 9); }, P},
      {"Mosaic", [](TArtBitmap& B) { ai_Mosaic(B, 5); }, P},
  };
  for (const Case& C : Cases) {
    TArtBitmap B(1, 1, P);
    C.Apply(B);
    EXPECT_EQ(B.Pixel(0, 0), C.Expected) << C.Name;
  }
}

TEST_F(ImageEffects, ConvolutionRepeatsTheEdgePixelsOutside) {
  // Each kernel takes one neighbour, so the result is the picture shifted;
  // what shifts in from outside is the nearest edge pixel.
  const TArtBitmap Source =
      Picture({{Gray(10), Gray(20), Gray(30)}, {Gray(40), Gray(50), Gray(60)}});
  // Cells count row by row from the top left, so 4 is the centre. With cell 0 the bottom right
  // pixel takes the 20 above and left of it, and the top row, having nothing above, reads itself.
  struct Case {
    int Cell;
    std::vector<std::vector<int>> Expected;
  } Cases[] = {
      {3, {{10, 10, 20}, {40, 40, 50}}},  // left neighbour
      {5, {{20, 30, 30}, {50, 60, 60}}},  // right
      {1, {{10, 20, 30}, {10, 20, 30}}},  // above
      {7, {{40, 50, 60}, {40, 50, 60}}},  // below
      {0, {{10, 10, 20}, {10, 10, 20}}},  // above left
      {8, {{50, 60, 60}, {50, 60, 60}}},  // below right
  };
  for (const Case& C : Cases) {
    TArtBitmap B = Source;
    // The braces zero all the cells; the one set below must be the only weight, or the result
    // would not be a plain shift.
    TKernel K{};
    K[C.Cell] = 1;
    ConvolveBitmap3x3(B, K, 1);
    EXPECT_EQ(Reds(B), C.Expected) << "cell " << C.Cell;
  }
}

// The order is sum, division, offset, clamp. For the first case -3 div 2 = -1 and -1 + 10 = 9;
// rounding down would give 8, and adding the offset before dividing would give 3.
TEST_F(ImageEffects, NegativeSumsTruncateTowardZeroBeforeTheOffset) {
  struct Case {
    int Value, Centre, Divisor, Offset, Expected;
  } Cases[] = {
      {3, -1, 2, 10, 9},    // -3 div 2 = -1, not -2
      {7, -1, 4, 10, 9},    // -7 div 4 = -1
      {3, -1, -2, 10, 11},  // -3 div -2 = 1
      {200, 2, 1, 0, 255},  // clamped above
      {20, -1, 1, 5, 0},    // clamped below
  };
  for (const Case& C : Cases) {
    TArtBitmap B(2, 1, Gray(C.Value));
    // Only the centre cell has a weight, so the sum is Value × Centre whatever the neighbours
    // hold. The last case reaches -20 + 5 = -15 and is stored as 0.
    ConvolveBitmap3x3(B, {0, 0, 0, 0, C.Centre, 0, 0, 0, 0}, C.Divisor,
                      {C.Offset, C.Offset, C.Offset});
    EXPECT_EQ(B.Pixel(1, 0), Gray(C.Expected)) << C.Value << " " << C.Centre << " " << C.Divisor;
  }
}

// Three different offsets show up any swap of channels. Blue reaches 300 and is stored as 255, so
// the brightness step that follows takes it to 165, not 210; green falls from 80 to -10 and is
// stored as 0.
TEST_F(ImageEffects, OffsetsGoToRedGreenBlueInThatOrder) {
  TArtBitmap B(1, 1, Rgb(100, 100, 100));
  ai_ChangeRgb(B, 10, -20, 200);
  EXPECT_EQ(B.Pixel(0, 0), Rgb(110, 80, 255));
  ai_Brightness(B, -90);
  EXPECT_EQ(B.Pixel(0, 0), Rgb(20, 0, 165));
}

// Amounts of 0 and, for block sizes and posterize steps, also 1 must return without a change and
// without raising. The pattern's differing colours make a shifted or swapped pixel visible.
TEST_F(ImageEffects, NeutralAmountsLeaveThePictureAlone) {
  const TArtBitmap Source = Pattern(5, 4);
  struct Case {
    const char* Name;
    Effect Apply;
  } Cases[] = {
      {"ChangeRgb(0,0,0)", [](TArtBitmap& B) { ai_ChangeRgb(B, 0, 0, 0); }},
      {"Brightness(0)", [](TArtBitmap& B) { ai_Brightness(B, 0); }},
      {"Mosaic(1)", [](TArtBitmap& B) { ai_Mosaic(B, 1); }},
      {"Mosaic(0)", [](TArtBitmap& B) { ai_Mosaic(B, 0); }},
      {"SplitBlur(0)", [](TArtBitmap& B) { ai_SplitBlur(B, 0); }},
      {"Posterize(1)", [](TArtBitmap& B) { ai_Posterize(B, 1); }},
      {"Posterize(0)", [](TArtBitmap& B) { ai_Posterize(B, 0); }},
      {"Contrast(0)", [](TArtBitmap& B) { ai_Contrast(B, 0); }},
      {"Saturation(0)", [](TArtBitmap& B) { ai_Saturation(B, 0); }},
      {"CustomIdentity",
       [](TArtBitmap& B) {
         ai_CustomFilter(B, std::vector<int32_t>{0, 0, 0, 0, 1, 0, 0, 0, 0}, 1);
       }},
  };
  for (const Case& C : Cases) {
    TArtBitmap B = Source;
    C.Apply(B);
    EXPECT_EQ(B, Source) << C.Name;
  }
}

// Saturation 128 doubles the distance from the mean: for (10, 20, 60) the mean is 30, so 60
// becomes 90, 20 becomes 10, and 10 would be -10 and is stored as 0. Contrast truncates toward
// zero: 50 is 77 below 127, and 77 × 100 div 255 = 30 takes it to 20. Solarize leaves values in
// the lower half alone, and even amount 0 still moves the upper ones by 1 %.
TEST_F(ImageEffects, PointOperationsOnOnePixel) {
  struct Case {
    const char* Name;
    Effect Apply;
    TColor Before, After;
  } Cases[] = {
      {"Invert", ai_Invert, Rgb(0, 100, 255), Rgb(255, 155, 0)},
      // 0.3 × 10 + 0.59 × 200 + 0.11 × 50 = 126.5, rounded to even.
      {"GrayScale", ai_GrayScale, Rgb(10, 200, 50), Gray(126)},
      {"GrayScale", ai_GrayScale, Rgb(200, 100, 50), Gray(124)},
      {"Saturation(-128)", [](TArtBitmap& B) { ai_Saturation(B, -128); }, Rgb(10, 20, 61),
       Gray(30)},
      {"Saturation(128)", [](TArtBitmap& B) { ai_Saturation(B, 128); }, Rgb(10, 20, 60),
       Rgb(0, 10, 90)},
      // Contrast 10 works as 100: 200 gains 73 × 100 div 255 = 28.
      {"Contrast(10)", [](TArtBitmap& B) { ai_Contrast(B, 10); }, Rgb(200, 50, 127),
       Rgb(228, 20, 127)},
      // Negative amounts are not multiplied and pull toward 127.
      {"Contrast(-50)", [](TArtBitmap& B) { ai_Contrast(B, -50); }, Rgb(200, 50, 127),
       Rgb(186, 65, 127)},
      // 96 / 64 = 1.5 and 32 / 64 = 0.5 round to even.
      {"Posterize(64)", [](TArtBitmap& B) { ai_Posterize(B, 64); }, Rgb(200, 96, 32),
       Rgb(192, 128, 0)},
      {"Posterize(300)", [](TArtBitmap& B) { ai_Posterize(B, 300); }, Rgb(200, 96, 127),
       Rgb(255, 0, 0)},
      // The folded image of 200 is 55; 1 % of the way is 1.45, so 1.
      {"Solarize(0)", [](TArtBitmap& B) { ai_Solarize(B, 0); }, Rgb(200, 100, 0), Rgb(199, 100, 0)},
      {"Solarize(255)", [](TArtBitmap& B) { ai_Solarize(B, 255); }, Rgb(200, 100, 0),
       Rgb(55, 100, 0)},
  };
  for (const Case& C : Cases) {
    TArtBitmap B(1, 1, C.Before);
    C.Apply(B);
    EXPECT_EQ(B.Pixel(0, 0), C.After) << C.Name;
  }
}

TEST_F(ImageEffects, SaturationMinus128GivesEachPixelItsMean) {
  TArtBitmap B = Pattern(4, 3);
  // Taken before the effect, which overwrites B; the means must come from the old colours.
  const TArtBitmap Source = B;
  ai_Saturation(B, -128);
  for (int Y = 0; Y < 3; ++Y)
    for (int X = 0; X < 4; ++X) {
      const TColor S = Source.Pixel(X, Y);
      // The mean is cut, not rounded: pixel (1, 0) of the pattern is (60, 31, 0), and 91 / 3 gives
      // 30.
      const int Mean = static_cast<int>(((S & 0xFF) + ((S >> 8) & 0xFF) + ((S >> 16) & 0xFF)) / 3);
      EXPECT_EQ(B.Pixel(X, Y), Gray(Mean)) << X << "," << Y;
    }
}

TEST_F(ImageEffects, SplitBlurWorksInPlaceReadingNewValues) {
  // Worked by hand: (3, 0) reads its own new left neighbour (2, 0) = 147 and,
  // past the right edge, column W - x = 1, also new: (147 + 161 + 86 + 114) div 4.
  const int Grid[4][4] = {
      {0, 60, 120, 180}, {17, 114, 161, 208}, {34, 118, 202, 236}, {51, 122, 193, 8}};
  TArtBitmap B(4, 4);
  for (int Y = 0; Y < 4; ++Y)
    for (int X = 0; X < 4; ++X)
      B.SetPixel(X, Y, Gray(Grid[Y][X]));
  // A pixel becomes the sum of its four diagonal samples div 4, row by row from the left. (0, 0)
  // becomes 47, so (1, 0) reads 47 + 120 + 17 + 161 = 345 and becomes 86; from an untouched copy
  // it would be 74. The bottom edge folds like the right one: (0, 3) reads row H - y = 1, giving
  // (87 + 114 + 71 + 107) div 4 = 94.
  ai_SplitBlur(B, 1);
  const std::vector<std::vector<int>> Expected = {
      {47, 86, 147, 127}, {71, 107, 141, 138}, {87, 114, 93, 140}, {94, 98, 124, 113}};
  EXPECT_EQ(Reds(B), Expected);
  EXPECT_EQ(B.Pixel(2, 2), Gray(93)) << "all three channels alike";
}

// The picture is 6 × 3, and a distance of 200 is cut to 2, one less than its height.
TEST_F(ImageEffects, SplitBlurDistanceIsLimitedByTheSmallerSide) {
  TArtBitmap Big = Pattern(6, 3);
  TArtBitmap Limited = Big;
  ai_SplitBlur(Big, 200);
  SplitBlurBitmap(Limited, 2);
  EXPECT_EQ(Big, Limited);
}

TEST_F(ImageEffects, GaussianBlurRunsAmountPlusOnePassesFromOneTo40) {
  // White on the right spreads leftward by at most three pixels a pass, so
  // the picture still changes after 40 passes.
  auto Source = [] {
    TArtBitmap B(300, 8, clBlack);
    B.FillRect(250, 0, 300, 8, clWhite);
    return B;
  };
  // The reference result: N single passes at distance 3, always from a fresh source.
  auto Passes = [&](int N) {
    TArtBitmap B = Source();
    for (int I = 0; I < N; ++I)
      SplitBlurBitmap(B, 3);
    return B;
  };
  // Amount 0 counts as 1 and 200 as 40, hence 2 and 41 passes.
  struct Case {
    int Amount, PassCount;
  } Cases[] = {{0, 2}, {1, 2}, {5, 6}, {40, 41}, {200, 41}};
  for (const Case& C : Cases) {
    TArtBitmap B = Source();
    ai_GaussianBlur(B, static_cast<uint8_t>(C.Amount));
    EXPECT_EQ(B, Passes(C.PassCount)) << C.Amount;
  }
  // These two checks give the cases above their force: had the picture settled by then, 40, 41 and
  // 42 passes would look alike and a wrong limit would go unnoticed.
  ASSERT_NE(Passes(41), Passes(40));
  ASSERT_NE(Passes(41), Passes(42));
}

// Blocks at the right and bottom edges are cut: with size 2 the last column is one pixel wide, so
// 6 becomes 3, and 9 stands alone.
TEST_F(ImageEffects, MosaicTakesEachBlocksTopLeftPixel) {
  TArtBitmap B = Picture(
      {{Gray(1), Gray(2), Gray(3)}, {Gray(4), Gray(5), Gray(6)}, {Gray(7), Gray(8), Gray(9)}});
  ai_Mosaic(B, 2);
  EXPECT_EQ(Reds(B), (std::vector<std::vector<int>>{{1, 1, 3}, {1, 1, 3}, {7, 7, 9}}));
}

// The horizontal mirror swaps top and bottom rows, the vertical one left and right columns. The
// last step mirrors the result of the one before, so both together turn the picture by 180
// degrees.
TEST_F(ImageEffects, MirrorsAreExactFlips) {
  const TArtBitmap Source = Picture({{Gray(1), Gray(2), Gray(3)}, {Gray(4), Gray(5), Gray(6)}});
  TArtBitmap B = Source;
  ai_HorizontalMirror(B);
  EXPECT_EQ(Reds(B), (std::vector<std::vector<int>>{{4, 5, 6}, {1, 2, 3}}));
  B = Source;
  ai_VerticalMirror(B);
  EXPECT_EQ(Reds(B), (std::vector<std::vector<int>>{{3, 2, 1}, {6, 5, 4}}));
  ai_HorizontalMirror(B);
  EXPECT_EQ(Reds(B), (std::vector<std::vector<int>>{{6, 5, 4}, {3, 2, 1}}));
}

// The percentage is the share of the second bitmap. 0 counts as 1, so red moves 2 of its 200; 101
// counts as 100 and gives the second bitmap itself.
TEST_F(ImageEffects, BlendPercentIsLimitedToOneToHundred) {
  const TArtBitmap A(1, 1, Rgb(0, 200, 100));
  const TArtBitmap B(1, 1, Rgb(200, 0, 100));
  struct Case {
    int Percent;
    TColor Expected;
  } Cases[] = {{0, Rgb(2, 198, 100)},   {1, Rgb(2, 198, 100)},   {50, Rgb(100, 100, 100)},
               {25, Rgb(50, 150, 100)}, {101, Rgb(200, 0, 100)}, {100, Rgb(200, 0, 100)}};
  for (const Case& C : Cases)
    EXPECT_EQ(BlendBitmaps(A, B, C.Percent).Pixel(0, 0), C.Expected) << C.Percent;
  // Halves go to the even neighbour: 5 × 50 / 100 = 2.5.
  EXPECT_EQ(BlendBitmaps(TArtBitmap(1, 1, Gray(0)), TArtBitmap(1, 1, Gray(5)), 50).Pixel(0, 0),
            Gray(2));
}

TEST_F(ImageEffects, AlphaBlendLaysASmallerBitmapOverTheTopLeft) {
  TArtBitmap B(3, 2, Gray(0));
  ai_AlphaBlend(B, TArtBitmap(2, 1, Gray(100)), 100);
  EXPECT_EQ(Reds(B), (std::vector<std::vector<int>>{{100, 100, 0}, {0, 0, 0}}));
}

// Black keeps the first bitmap and white takes the second; grey 51 is a fifth of 255, so 200 × 51
// / 255 = 40.
TEST_F(ImageEffects, MaskBlendFollowsTheMasksGrey) {
  const TArtBitmap A(3, 1, Gray(0));
  const TArtBitmap B(3, 1, Gray(200));
  const TArtBitmap Mask = Picture({{clBlack, Gray(51), clWhite}});
  EXPECT_EQ(Reds(MaskBlendBitmaps(A, B, Mask)), (std::vector<std::vector<int>>{{0, 40, 200}}));
}

TEST_F(ImageEffects, TilesCoverTheAreaAndAreCutAtTheEdges) {
  TArtBitmap Out(5, 3);
  ai_TileBitmap(Out, Picture({{Gray(1), Gray(2)}, {Gray(3), Gray(4)}}));
  EXPECT_EQ(Reds(Out),
            (std::vector<std::vector<int>>{{1, 2, 1, 2, 1}, {3, 4, 3, 4, 3}, {1, 2, 1, 2, 1}}));
}

// A refusal must come before the first pixel is written, so both the exception and the untouched
// picture are checked.
TEST_F(ImageEffects, RefusedFiltersAndTilesLeaveThePictureUnchanged) {
  const TArtBitmap Source = Pattern(4, 4);
  struct Case {
    const char* Name;
    Effect Apply;
  } Cases[] = {
      {"CustomFilter divisor 0",
       [](TArtBitmap& B) {
         ai_CustomFilter(B, std::vector<int32_t>{0, 0, 0, 0, 1, 0, 0, 0, 0}, 0);
       }},
      {"TileBitmap empty tile", [](TArtBitmap& B) { ai_TileBitmap(B, TArtBitmap()); }},
      {"BitmapFrame empty bitmap",
       [](TArtBitmap& B) {
         ai_AddBitmapFrame(B, TArtBitmap(), 5, 100, TaiGradShape::gsRect, false);
       }},
  };
  for (const Case& C : Cases) {
    TArtBitmap B = Source;
    EXPECT_THROW(C.Apply(B), EDivByZero) << C.Name;
    EXPECT_EQ(B, Source) << C.Name;
  }
  // A filter of another size is refused the same way.
  for (size_t Count : {0, 8, 10}) {
    // The divisor is a valid 1 here, so the count of cells alone, anything but nine, causes the
    // refusal.
    TArtBitmap B = Source;
    EXPECT_THROW(ai_CustomFilter(B, std::vector<int32_t>(Count, 1), 1), std::invalid_argument)
        << Count;
    EXPECT_EQ(B, Source) << Count;
  }
}

// The number, ranges and order of draws are part of the result, since a change would shift the
// values later draws receive. Colour noise draws three times a pixel, mono noise once, and mono
// noise still draws when its amount is 0.
TEST_F(ImageEffects, NoiseAndSprayDrawInTheirOrder) {
  struct Case {
    const char* Name;
    Effect Apply;
    std::vector<uint32_t> Ranges;
  } Cases[] = {
      {"ColorNoise", [](TArtBitmap& B) { ai_AddColorNoise(B, 9); }, std::vector<uint32_t>(6, 9)},
      {"MonoNoise", [](TArtBitmap& B) { ai_AddMonoNoise(B, 9); }, {9, 9}},
      {"MonoNoise(0) draws too", [](TArtBitmap& B) { ai_AddMonoNoise(B, 0); }, {0, 0}},
      // Each pixel: r, then 2r twice (the answers below give r = 3, then 0).
      {"Spray", [](TArtBitmap& B) { ai_Spray(B, 5); }, {5, 6, 6, 5, 0, 0}},
  };
  for (const Case& C : Cases) {
    // All cases share one recorder. The answers are set anew as well, because mono noise uses only
    // two of the three.
    Draws.Ranges.clear();
    Draws.Answers = {3, 0, 0};
    TArtBitmap B(2, 1, Gray(100));
    C.Apply(B);
    EXPECT_EQ(Draws.Ranges, C.Ranges) << C.Name;
  }
}

// The change is the draw less half the amount: with 10, a draw of 0 gives -5, 9 gives +4 and 5
// leaves red at 100. Mono noise then adds one +4 to all three channels of that result.
TEST_F(ImageEffects, NoiseMovesAroundHalfTheAmount) {
  Draws.Answers = {0, 9, 5};  // blue, green, red of the one pixel
  TArtBitmap B(1, 1, Gray(100));
  ai_AddColorNoise(B, 10);
  EXPECT_EQ(B.Pixel(0, 0), Rgb(100, 104, 95));
  Draws.Answers = {9};
  ai_AddMonoNoise(B, 10);
  EXPECT_EQ(B.Pixel(0, 0), Rgb(104, 108, 99));
}

TEST_F(ImageEffects, SprayMovesThePixelOfTheSourceRowIntoAnotherRow) {
  // The first three pixels draw r = 0 and keep their colours; the last,
  // (1, 1), draws r = 2, sx = 1 + 2 - 3 = 0, ty = 1 + 2 - 3 = 0: the pixel
  // (1, 0) takes the colour that (0, 1) had before the pass.
  Draws.Answers = {0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 3};
  TArtBitmap B = Picture({{Gray(1), Gray(2)}, {Gray(3), Gray(4)}});
  ai_Spray(B, 3);
  EXPECT_EQ(Reds(B), (std::vector<std::vector<int>>{{1, 3}, {3, 4}}));
}

TEST_F(ImageEffects, ChalkChainsItsFiveSteps) {
  TArtBitmap Chained = Pattern(6, 5);
  // Copied before the chain starts, so both begin with the same pattern. A change to the order or
  // an amount of any step in the effect must be repeated in the chain below.
  TArtBitmap Chalk = Chained;
  ai_DraftOutlines(Chained);
  ai_SplitBlur(Chained, 2);
  ai_Emboss(Chained, 2, TaiDirection::aiUpLeft, false);
  ai_FindEdges(Chained, TaiDirection::aiUpLeft);
  ai_GrayScale(Chained);
  ai_Chalk(Chalk);
  EXPECT_EQ(Chalk, Chained);
}

// One neighbour is added and the opposite one subtracted, on top of 125 for grey or of the pixel
// itself for colour. For aiRight in colour the right pixel sees itself past the edge: 100 + (100 -
// 0) = 200. For aiUp the single row is its own neighbour above and below, so the two cancel and
// leave 125.
TEST_F(ImageEffects, EmbossPutsTheAmountOnOppositeNeighbours) {
  // A vertical edge: left column 0, right column 100.
  const TArtBitmap Source = Picture({{Gray(0), Gray(100)}});
  struct Case {
    TaiDirection Direction;
    bool Colour;
    std::vector<int> Expected;
  } Cases[] = {
      {TaiDirection::aiLeft, false, {25, 25}},  // 125 + (0 - 100) for the left pixel, then grey
      {TaiDirection::aiRight, false, {225, 225}}, {TaiDirection::aiUp, false, {125, 125}},
      {TaiDirection::aiLeft, true, {0, 0}},       {TaiDirection::aiRight, true, {100, 200}},
  };
  for (const Case& C : Cases) {
    TArtBitmap B = Source;
    ai_Emboss(B, 1, C.Direction, C.Colour);
    EXPECT_EQ(Reds(B)[0], C.Expected) << static_cast<int>(C.Direction) << C.Colour;
  }
}

}  // namespace
}  // namespace tvl::app::imaging::test
