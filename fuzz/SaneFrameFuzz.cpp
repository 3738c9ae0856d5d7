// Scans as a faulty or hostile driver may send them: each frame is a header of
// announced parameters followed by its bytes, split into reads of random
// sizes. Nothing may crash, read out of bounds or allocate without bound.
#include <cstdint>
#include <cstring>
#include <span>

#include "platform/scanner/SaneFrame.h"

namespace {

int32_t Int(const uint8_t* P) {
  int32_t V;
  std::memcpy(&V, P, 4);
  return V;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  tvl::scanner::TSaneFrame Frame;
  std::span<const uint8_t> In(Data, Size);
  constexpr size_t Header = 16;
  for (int Frames = 0; Frames < 4 && In.size() >= Header; ++Frames) {
    SANE_Parameters P{};
    P.format = static_cast<SANE_Frame>(In[0] % 6);
    P.last_frame = (In[1] & 1) != 0 ? SANE_TRUE : SANE_FALSE;
    P.depth = In[2];
    const uint8_t Chunk = In[3];
    P.pixels_per_line = Int(&In[4]);
    P.bytes_per_line = Int(&In[8]);
    P.lines = Int(&In[12]);
    In = In.subspan(Header);
    // Large frames that pass the limits would only make the run slow.
    if (int64_t{P.pixels_per_line} * (P.lines > 0 ? P.lines : 1) > (int64_t{1} << 22) &&
        int64_t{P.pixels_per_line} * (P.lines > 0 ? P.lines : 1) <=
            tvl::scanner::TSaneFrame::MaxPixels)
      return 0;
    if (!Frame.Begin(P).empty()) break;
    const size_t Take = std::min(In.size(), static_cast<size_t>(P.bytes_per_line) * 64);
    std::span<const uint8_t> Bytes = In.subspan(0, Take);
    In = In.subspan(Take);
    while (!Bytes.empty()) {
      const size_t Step = std::min(Bytes.size(), static_cast<size_t>(Chunk) + 1);
      if (!Frame.Feed(Bytes.subspan(0, Step)).empty()) return 0;
      Bytes = Bytes.subspan(Step);
    }
  }
  Frame.Take();
  return 0;
}
