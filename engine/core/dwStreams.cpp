/*
 * Derives a stream's size and its exact-count transfers from the virtual Seek, Read and Write.
 */
#include "engine/core/dwStreams.h"

#include "engine/core/dwExceptions.h"

namespace tdb {

int64_t TStream::GetSize() {
  int64_t pos = Seek(0, 1);
  int64_t size = Seek(0, 2);
  // Puts back the position that the seek to the end has moved.
  Seek(pos, 0);
  return size;
}

void TStream::ReadBuffer(void* Buffer, int32_t Count) {
  if (Count != 0 && Read(Buffer, Count) != Count) throw EReadError(u"Stream read error");
}

void TStream::WriteBuffer(const void* Buffer, int32_t Count) {
  if (Count != 0 && Write(Buffer, Count) != Count) throw EWriteError(u"Stream write error");
}

}  // namespace tdb
