// Small pictures and a random source that records what the effects draw.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <vector>

#include "app/imaging/ArtImg.h"
#include "platform/os/Random.h"

namespace tvl::app::imaging::test {

constexpr TColor Rgb(int R, int G, int B) {
  return static_cast<TColor>(R) | (static_cast<TColor>(G) << 8) | (static_cast<TColor>(B) << 16);
}
constexpr TColor Gray(int V) {
  return Rgb(V, V, V);
}

// A picture from rows of colours.
inline TArtBitmap Picture(std::initializer_list<std::initializer_list<TColor>> Rows) {
  TArtBitmap B(static_cast<int>(Rows.begin()->size()), static_cast<int>(Rows.size()));
  int Y = 0;
  for (const auto& Row : Rows) {
    int X = 0;
    for (TColor C : Row)
      B.SetPixel(X++, Y, C);
    ++Y;
  }
  return B;
}

// W × H pixels of differing colours.
inline TArtBitmap Pattern(int W, int H) {
  TArtBitmap B(W, H);
  for (int Y = 0; Y < H; ++Y)
    for (int X = 0; X < W; ++X)
      B.SetPixel(X, Y, Rgb((X * 60 + Y * 17) % 256, (X * 31 + Y * 90) % 256, (X * Y * 37) % 256));
  return B;
}

// The rows of a picture's red channel, for readable failures.
inline std::vector<std::vector<int>> Reds(const TArtBitmap& B) {
  std::vector<std::vector<int>> Rows(B.Height());
  for (int Y = 0; Y < B.Height(); ++Y)
    for (int X = 0; X < B.Width(); ++X)
      Rows[Y].push_back(static_cast<int>(B.Pixel(X, Y) & 0xFF));
  return Rows;
}

// Records every range asked for; answers from a queue (cut to the range),
// then 0.
class TRecordingRandom : public os::RandomSource {
 public:
  uint32_t Random(uint32_t Range) override {
    Ranges.push_back(Range);
    uint32_t Value = 0;
    if (!Answers.empty()) {
      Value = Answers.front();
      Answers.pop_front();
    }
    return Range == 0 ? 0 : std::min(Value, Range - 1);
  }
  std::vector<uint32_t> Ranges;
  std::deque<uint32_t> Answers;
};

class EffectsTest : public ::testing::Test {
 protected:
  TRecordingRandom Draws;
  os::ScopedRandomSource Installed{Draws};
};

}  // namespace tvl::app::imaging::test
