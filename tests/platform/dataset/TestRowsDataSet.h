// What the in-memory test data sets share: rows that the derived set keeps in
// their order, a position before (-1), on, or after (RowCount()) them, and
// record buffers that end in the row's bookmark (int32) and its flag (byte).
// A derived set says how many rows there are, which it shows, how a row is
// copied into a buffer and how bookmarks name rows; stepping, bookmarks and
// opening are done here.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/dataset/DataSet.h"

namespace tvl::db::test {

class TTestRowsDataSet : public TDataSet {
 public:
  bool BookmarkValid(const TBookmark& Bookmark) override {
    return Bookmark.size() == 4 && RowOfBookmark(IdOf(Bookmark.data())) >= 0;
  }
  int32_t CompareBookmarks(const TBookmark& B1, const TBookmark& B2) override {
    if (B1.empty() || B2.empty()) return B1.empty() == B2.empty() ? 0 : B1.empty() ? 1 : -1;
    const int32_t I1 = RowOfBookmark(IdOf(B1.data())), I2 = RowOfBookmark(IdOf(B2.data()));
    return I1 < I2 ? -1 : I1 > I2 ? 1 : 0;
  }

 protected:
  explicit TTestRowsDataSet(TComponent* AOwner) : TDataSet(AOwner) {}

  virtual int32_t RowCount() const = 0;
  // The row's bookmark, which stays the row's own while others come and go.
  virtual int32_t RowBookmark(int32_t Row) const = 0;
  // The row a bookmark names, or -1.
  virtual int32_t RowOfBookmark(int32_t Bookmark) = 0;
  // Copies the row into the first DataSize() bytes of a record buffer.
  virtual void ReadRow(int32_t Row, TRecordBuffer Buffer) = 0;
  // Rows a filter or a master leaves out are stepped over.
  virtual bool Accept(int32_t) const { return true; }

  // Bytes of a record buffer before its bookmark.
  void SetDataSize(int32_t Size) { FDataSize = Size; }
  int32_t DataSize() const { return FDataSize; }
  static int32_t IdOf(const uint8_t* P) {
    int32_t Id;
    std::memcpy(&Id, P, 4);
    return Id;
  }
  int32_t BufferBookmark(const uint8_t* Buffer) const { return IdOf(Buffer + FDataSize); }
  // The buffer whose fields are read and written now, none on an empty set.
  TRecordBuffer CurrentBuffer() {
    if (State() == TDataSetState::dsInactive) return nullptr;
    if (FRecordCount == 0 && State() == TDataSetState::dsBrowse) return nullptr;
    return ActiveBuffer();
  }
  // Where a posted new record goes: before the row it was inserted at, first
  // when inserted before all rows, else (an append) last.
  int32_t InsertPosition(TRecordBuffer Buffer) {
    if (GetBookmarkFlag(Buffer) == TBookmarkFlag::bfBOF) return 0;
    if (GetBookmarkFlag(Buffer) == TBookmarkFlag::bfInserted)
      if (const int32_t I = RowOfBookmark(BufferBookmark(Buffer)); I >= 0) return I;
    return RowCount();
  }

  std::unique_ptr<uint8_t[]> AllocRecordBuffer() override {
    return std::make_unique<uint8_t[]>(static_cast<size_t>(FDataSize + 5));
  }
  void GetBookmarkData(TRecordBuffer Buffer, void* Data) override {
    std::memcpy(Data, Buffer + FDataSize, 4);
  }
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer Buffer) override {
    return static_cast<TBookmarkFlag>(Buffer[FDataSize + 4]);
  }
  void SetBookmarkData(TRecordBuffer Buffer, const void* Data) override {
    std::memcpy(Buffer + FDataSize, Data, 4);
  }
  void SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) override {
    Buffer[FDataSize + 4] = static_cast<uint8_t>(Value);
  }
  TGetResult GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool) override {
    const int32_t N = RowCount();
    switch (GetMode) {
      case TGetMode::gmCurrent:
        while (FPos >= 0 && FPos < N && !Accept(FPos))
          ++FPos;
        if (FPos < 0) return TGetResult::grBOF;
        if (FPos >= N) return TGetResult::grEOF;
        break;
      case TGetMode::gmNext:
        do {
          ++FPos;
        } while (FPos < N && !Accept(FPos));
        if (FPos >= N) {
          FPos = N;
          return TGetResult::grEOF;
        }
        break;
      case TGetMode::gmPrior:
        FPos = std::min(FPos, N);
        do {
          --FPos;
        } while (FPos >= 0 && !Accept(FPos));
        if (FPos < 0) {
          FPos = -1;
          return TGetResult::grBOF;
        }
        break;
    }
    ReadRow(FPos, Buffer);
    const int32_t Bookmark = RowBookmark(FPos);
    std::memcpy(Buffer + FDataSize, &Bookmark, 4);
    Buffer[FDataSize + 4] = static_cast<uint8_t>(TBookmarkFlag::bfCurrent);
    return TGetResult::grOK;
  }
  void InternalFirst() override { FPos = -1; }
  void InternalLast() override { FPos = RowCount(); }
  void InternalGotoBookmark(const void* Bookmark) override {
    FPos = RowOfBookmark(IdOf(static_cast<const uint8_t*>(Bookmark)));
  }
  void InternalSetToRecord(TRecordBuffer Buffer) override {
    const int32_t I = RowOfBookmark(BufferBookmark(Buffer));
    if (I >= 0) FPos = I;
  }
  void InternalOpen() override {
    FieldDefs().SetUpdated(false);
    InitFieldDefs();
    if (Fields().Count() == 0) CreateFields();
    BindFields(true);
    SetBookmarkSize(4);
    FPos = -1;
    FOpen = true;
  }
  void InternalClose() override {
    BindFields(false);
    DestroyFields();
    FOpen = false;
  }
  bool IsCursorOpen() override { return FOpen; }

  int32_t FPos = -1;

 private:
  int32_t FDataSize = 0;
  bool FOpen = false;
};

}  // namespace tvl::db::test
