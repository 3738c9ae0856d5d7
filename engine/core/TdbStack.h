// A session's last-in-first-out stack of byte blocks. A caller saves a piece
// of its state (a record buffer, a sort state, a cursor position) with a push
// and takes it back with a pop, nested to any depth. The stack neither locks
// nor checks types: the popping caller knows the size and kind of what it
// pushed.
//
// String entries: an 8-bit string of L bytes is a block of 4 + L bytes (an
// int32 L, then the bytes); a UTF-16 string of L code units is a block of
// 4 + 2L bytes (an int32 L, then the units). The block size is what counts
// when a string is popped.
//
// Misuse raises ETdbEngine 43 and leaves the stack unchanged: a pop or a size
// query on an empty stack, a pop of more bytes than the top block holds, a
// negative size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tdb {

// A saved position of a TTdbStack: names the entry that was on top (0 for an
// empty stack). Positions are never reused, so a position whose entry has
// been popped is not on the stack any more, whatever was pushed since.
using TStackPosition = uint64_t;

class TTdbStack {
 public:
  TTdbStack() = default;
  // Releases the entries still on the stack.
  ~TTdbStack() = default;
  TTdbStack(const TTdbStack&) = delete;
  TTdbStack& operator=(const TTdbStack&) = delete;

  // Pushes a copy of Size bytes at V.
  void Push(const void* V, int32_t Size);
  // Pushes the string entry of an 8-bit string.
  void PushAnsiStr(std::string_view S);
  // Pushes the string entry of a UTF-16 string.
  void PushStringW(std::u16string_view S);

  // Drops the top entry.
  void Pop();
  // Copies the first Size bytes of the top block into V, then drops the entry.
  void Pop(void* V, int32_t Size);
  // S := the top 8-bit string entry (NBytes - 4 bytes); drops the entry.
  void PopString(std::string& S);
  // S := the top UTF-16 string entry ((NBytes - 4) div 2 units); drops it.
  void PopString(std::u16string& S);

  // The size in bytes of the top block.
  int32_t StackGetTopSize() const;

  // The current top entry, for a later UnwindStack.
  TStackPosition GetStackPosition() const;
  // Drops entries until the top is Position or the stack is empty.
  void UnwindStack(TStackPosition Position);

 private:
  // One pushed block: its bytes lie in FBytes from Offset on. All blocks share
  // one buffer, so a push costs no allocation once the buffer has grown.
  struct TStackEntry {
    size_t Offset;
    int32_t NBytes;
    TStackPosition Serial;  // unique for the stack's lifetime
  };

  // A new top entry of NBytes uninitialised bytes.
  std::byte* Append(int32_t NBytes);
  const TStackEntry& Top(const char16_t* Operation) const;
  void DropTop();

  std::vector<TStackEntry> FEntries;  // bottom first
  std::vector<std::byte> FBytes;
  TStackPosition FLastSerial = 0;
};

}  // namespace tdb
