#include "engine/core/dwUtils.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace tdb {

std::string dwUtf16ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;  // lone surrogate
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::u16string dwUtf8ToUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    uint8_t b = static_cast<uint8_t>(s[i]);
    uint32_t c;
    int extra;
    if (b < 0x80) {
      c = b;
      extra = 0;
    } else if ((b & 0xE0) == 0xC0) {
      c = b & 0x1F;
      extra = 1;
    } else if ((b & 0xF0) == 0xE0) {
      c = b & 0x0F;
      extra = 2;
    } else if ((b & 0xF8) == 0xF0) {
      c = b & 0x07;
      extra = 3;
    } else {
      out += u'\uFFFD';
      ++i;
      continue;
    }
    if (i + extra >= s.size()) {  // truncated sequence at the end
      out += u'\uFFFD';
      break;
    }
    bool ok = true;
    for (int k = 1; k <= extra; ++k) {
      uint8_t t = static_cast<uint8_t>(s[i + k]);
      if ((t & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      c = (c << 6) | (t & 0x3F);
    }
    static constexpr uint32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
    if (!ok || c < kMin[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      out += u'\uFFFD';
      ++i;
      continue;
    }
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
    i += extra + 1;
  }
  return out;
}

Exception::Exception(std::u16string message) {
  SetMessage(std::move(message));
}

void Exception::SetMessage(std::u16string message) {
  FMessage = std::move(message);
  FWhat = dwUtf16ToUtf8(FMessage);
}

void dwListIndexError(int32_t index) {
  std::string text = "List index out of bounds (" + std::to_string(index) + ")";
  throw EListError(dwUtf8ToUtf16(text));
}

// ---------------------------------------------------------------------------

int64_t TStream::GetSize() {
  int64_t pos = Seek(0, 1);
  int64_t size = Seek(0, 2);
  Seek(pos, 0);
  return size;
}

void TStream::ReadBuffer(void* Buffer, int32_t Count) {
  if (Count != 0 && Read(Buffer, Count) != Count) throw EReadError(u"Stream read error");
}

void TStream::WriteBuffer(const void* Buffer, int32_t Count) {
  if (Count != 0 && Write(Buffer, Count) != Count) throw EWriteError(u"Stream write error");
}

TdwMemoryStream::TdwMemoryStream(void* Memory, int32_t Size)
    : FMemory(Memory), FSize(Size), FCapacity(Size) {}

TdwMemoryStream::~TdwMemoryStream() {
  std::free(FMemory);
}

int32_t TdwMemoryStream::Read(void* Buffer, int32_t Count) {
  if (FPosition < 0 || Count <= 0) return 0;
  int32_t n = FSize - FPosition;
  if (n <= 0) return 0;
  if (n > Count) n = Count;
  std::memcpy(Buffer, static_cast<const char*>(FMemory) + FPosition, n);
  FPosition += n;
  return n;
}

int32_t TdwMemoryStream::Write(const void* Buffer, int32_t Count) {
  if (FPosition < 0 || Count <= 0) return 0;
  int64_t end = int64_t{FPosition} + Count;
  if (end > INT32_MAX) throw EWriteError(u"Stream write error");
  if (end > FCapacity) SetCapacity(static_cast<int32_t>(end));
  std::memcpy(static_cast<char*>(FMemory) + FPosition, Buffer, Count);
  FPosition = static_cast<int32_t>(end);
  if (FPosition > FSize) FSize = FPosition;
  return Count;
}

int64_t TdwMemoryStream::Seek(int64_t Offset, uint16_t Origin) {
  int64_t p;
  switch (Origin) {
    case 0:
      p = Offset;
      break;
    case 1:
      p = int64_t{FPosition} + Offset;
      break;
    case 2:
      p = int64_t{FSize} + Offset;
      break;
    default:
      return FPosition;
  }
  FPosition = static_cast<int32_t>(p);
  return FPosition;
}

void TdwMemoryStream::SetSize(int64_t NewSize) {
  if (NewSize < 0 || NewSize > INT32_MAX) throw EStreamError(u"Invalid stream size");
  int32_t n = static_cast<int32_t>(NewSize);
  if (n > FCapacity) SetCapacity(n);
  FSize = n;
  if (FPosition > n) FPosition = n;
}

void TdwMemoryStream::SetCapacity(int32_t Value) {
  if (Value <= FCapacity) return;
  int64_t rounded = (int64_t{Value} + 4095) / 4096 * 4096;
  if (rounded > INT32_MAX) throw EOutOfMemory(u"Out of memory");
  void* p = std::realloc(FMemory, static_cast<size_t>(rounded));
  if (!p) throw EOutOfMemory(u"Out of memory");
  FMemory = p;
  FCapacity = static_cast<int32_t>(rounded);
}

void TdwMemoryStream::DetachMemory() {
  FMemory = nullptr;
  FPosition = FSize = FCapacity = 0;
}

// ---------------------------------------------------------------------------

TGUID dwNullGuid() {
  return TGUID{};
}

TGUID dwAllOnesGuid() {
  TGUID g;
  g.D1 = 0xFFFFFFFFu;
  g.D2 = g.D3 = 0xFFFF;
  for (auto& b : g.D4)
    b = 0xFF;
  return g;
}

int32_t dwCompareGuids(const TGUID& A, const TGUID& B) {
  auto cmp = [](uint32_t a, uint32_t b) { return a < b ? -1 : (a > b ? 1 : 0); };
  if (int r = cmp(A.D1, B.D1)) return r;
  if (int r = cmp(A.D2, B.D2)) return r;
  if (int r = cmp(A.D3, B.D3)) return r;
  // Bytes 8 and 9 of the GUID are D4[0] and D4[1]; byte 9 is the high byte.
  if (int r = cmp(A.D4[0] | (A.D4[1] << 8), B.D4[0] | (B.D4[1] << 8))) return r;
  for (int i = 7; i >= 2; --i)
    if (int r = cmp(A.D4[i], B.D4[i])) return r;
  return 0;
}

void dwRequire(bool Condition, std::u16string_view Message) {
  if (!Condition) throw EdwPreconditionFailed(std::u16string(Message));
}

}  // namespace tdb
