/*
 * Passes each call on to a TTdbFileMoves that works on the operating system's files, hidden behind
 * FImpl so the header needs neither engine type.
 */
#include "engine/access/TdbFileChange.h"

#include "engine/core/dwFileSystem.h"
#include "engine/tables/TdbFileMoves.h"

namespace tdb {

struct TTdbFileChange::TImpl {
  explicit TImpl(std::u16string_view ListBase) : Moves(Fs, ListBase) {}
  // Must stay declared before Moves, whose constructor takes it: members are built in this order
  // and destroyed in reverse.
  TdwOSFileSystem Fs;
  TTdbFileMoves Moves;
};

TTdbFileChange::TTdbFileChange(std::u16string_view ListBase)
    : FImpl(std::make_unique<TImpl>(ListBase)) {}

// Defined here because unique_ptr can delete TImpl only where that type is complete.
TTdbFileChange::~TTdbFileChange() = default;

bool TTdbFileChange::Begin(TMoves Moves) {
  return FImpl->Moves.Begin(std::move(Moves));
}
bool TTdbFileChange::Move() {
  return FImpl->Moves.Move();
}
bool TTdbFileChange::Undo() {
  return FImpl->Moves.Undo();
}
bool TTdbFileChange::End() {
  return FImpl->Moves.End();
}
void TTdbFileChange::Keep() {
  FImpl->Moves.Keep();
}
bool TTdbFileChange::SyncNames() {
  return FImpl->Moves.SyncNames();
}

int16_t TTdbFileChange::Mend(std::u16string_view ListBase) {
  TdwOSFileSystem fs;
  return TTdbFileMoves::Mend(fs, ListBase);
}

}  // namespace tdb
