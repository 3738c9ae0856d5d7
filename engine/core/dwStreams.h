// The run-time library's stream base class as the engine uses it.
#pragma once

#include <cstdint>

namespace tdb {

class TStream {
 public:
  virtual ~TStream() = default;

  // Copies up to Count bytes; returns how many were copied.
  virtual int32_t Read(void* Buffer, int32_t Count) = 0;
  // Returns how many bytes were taken.
  virtual int32_t Write(const void* Buffer, int32_t Count) = 0;
  // Origin 0 from the beginning, 1 from the current position, 2 from the end.
  virtual int64_t Seek(int64_t Offset, uint16_t Origin) = 0;
  virtual int64_t GetSize();
  virtual void SetSize(int64_t NewSize) = 0;

  int64_t GetPosition() { return Seek(0, 1); }
  void SetPosition(int64_t Pos) { Seek(Pos, 0); }

  // Read or write exactly Count bytes; EReadError "Stream read error" or
  // EWriteError "Stream write error" otherwise.
  void ReadBuffer(void* Buffer, int32_t Count);
  void WriteBuffer(const void* Buffer, int32_t Count);
};

}  // namespace tdb
