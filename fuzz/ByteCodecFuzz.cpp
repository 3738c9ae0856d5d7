// The byte codec's checked readers and stream readers over arbitrary
// bytes. Input: a reader choice, a signed offset, then the buffer. A read
// either stays inside the buffer or raises the damage error; the stream
// readers raise a read error when the stream ends early, never allocate
// for a count the stream cannot hold.
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "engine/core/dwMemory.h"
#include "engine/core/dwUtils.h"
#include "fuzz/FuzzSupport.h"

using namespace tdb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 5) return 0;
  const uint8_t choice = Data[0];
  int32_t offset32;
  std::memcpy(&offset32, Data + 1, 4);
  // Mostly offsets near the buffer, sometimes anything a damaged file holds.
  const int64_t offset = (choice & 0x80) ? offset32 : offset32 % 64;
  const std::vector<uint8_t> bytes(Data + 5, Data + Size);
  const std::span<const uint8_t> buffer(bytes);
  const TdwDamage damage{kTdbeIndexCorrupt, u"fuzz"};
  tdb_fuzz::Tolerate([&] {
    switch (choice % 14) {
      case 0:
        TdwMemory::ReadInt8Checked(buffer, offset, damage);
        TdwMemory::ReadUInt8Checked(buffer, offset, damage);
        break;
      case 1:
        TdwMemory::ReadInt16Checked(buffer, offset, damage);
        break;
      case 2:
        TdwMemory::ReadInt32Checked(buffer, offset, damage);
        break;
      case 3:
        TdwMemory::ReadInt64Checked(buffer, offset, damage);
        break;
      case 4:
        TdwMemory::ReadDoubleChecked(buffer, offset, damage);
        break;
      case 5:
        TdwMemory::ReadReal48Checked(buffer, offset, damage);
        break;
      case 6:
        TdwMemory::ReadGuidChecked(buffer, offset, damage);
        break;
      case 7:
        TdwMemory::ReadBPAnsiStringChecked(buffer, offset, damage);
        break;
      case 8:
        TdwMemory::ReadWPAnsiStringChecked(buffer, offset, damage);
        break;
      case 9:
        TdwMemory::ReadWPWideStringChecked(buffer, offset, damage);
        break;
      case 10:
        TdwMemory::ReadZTAnsiStringChecked(buffer, offset, damage);
        break;
      case 11:
        TdwMemory::ReadZTWideStringChecked(buffer, offset, damage);
        break;
      default: {
        // The stream readers, one after the other until the stream ends.
        TdwMemoryStream stream;
        if (!bytes.empty()) stream.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
        stream.SetPosition(0);
        for (int i = 0; i < 16; ++i) {
          switch (((choice >> 4) + i) & 3) {
            case 0:
              dwStreamReadWord(stream);
              break;
            case 1:
              dwStreamReadShortStr(stream);
              break;
            case 2:
              dwStreamReadLongStr(stream);
              break;
            default:
              dwStreamReadFixedStr(stream, static_cast<int32_t>(offset));
              break;
          }
        }
        break;
      }
    }
  });
  return 0;
}
