// An in-memory data set for the framework's tests: rows in a vector, each
// with a never-reused id that serves as bookmark, and hooks to make edit,
// post or delete fail a number of times.
//
// Columns: ID ftInteger, NAME ftString(20), AMOUNT ftFloat, DAY ftDate.
// Record buffer: per column one has-value byte and the native value, then
// the row id (int32) and the bookmark flag (byte).
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/platform/dataset/TestRowsDataSet.h"

namespace tvl::db::test {

// Stores rows as byte images laid out like the data part of a record buffer, so reading or posting
// a row is a plain copy of DataSize() bytes. The base class moves FPos over the rows and fetches
// them through RowCount, ReadRow and RowBookmark, while field writes change only the active buffer
// until InternalPost copies it into FRows. Bookmarks are row ids, looked up again at each use, so
// they survive rows shifting in the vector. TRecordingLink logs the notifications a linked data
// set sends.
class TMemDataSet : public TTestRowsDataSet {
 public:
  struct TColumn {
    const char16_t* Name;
    TFieldType Type;
    int32_t Size;
    int32_t Width;  // bytes of the native value
  };
  static constexpr TColumn kColumns[] = {
      {u"ID", TFieldType::ftInteger, 0, 4},
      {u"NAME", TFieldType::ftString, 20, 21},
      {u"AMOUNT", TFieldType::ftFloat, 0, 8},
      {u"DAY", TFieldType::ftDate, 0, 4},
  };

  // Lays the columns out one after another, each a has-value byte and its value: offsets 0, 5, 27
  // and 36, and 41 bytes in all. The base then keeps the bookmark at 41 and the flag at 45.
  explicit TMemDataSet(TComponent* AOwner = nullptr) : TTestRowsDataSet(AOwner) {
    int32_t Pos = 0;
    for (const TColumn& C : kColumns) {
      FOffsets.push_back(Pos);
      Pos += 1 + C.Width;
    }
    SetDataSize(Pos);
  }
  ~TMemDataSet() override {
    // Closing has to happen here, since virtual calls made from a base destructor would no longer
    // reach this class's overrides.
    SetDestroying();
    Close();
  }

  // Appends a stored row with ID = Id and NAME = "row<Id>"; returns its row id.
  int32_t AddRow(int32_t Id) {
    // Zero has-value bytes mean null, so AMOUNT and DAY stay null in a row added this way.
    std::vector<uint8_t> Data(static_cast<size_t>(DataSize()), 0);
    Data[static_cast<size_t>(FOffsets[0])] = 1;
    std::memcpy(&Data[static_cast<size_t>(FOffsets[0]) + 1], &Id, 4);
    std::string Name = "row" + std::to_string(Id);
    Data[static_cast<size_t>(FOffsets[1])] = 1;
    std::memcpy(&Data[static_cast<size_t>(FOffsets[1]) + 1], Name.c_str(), Name.size() + 1);
    FRows.push_back({FNextRowId, std::move(Data)});
    return FNextRowId++;
  }
  void AddRows(int32_t First, int32_t Last) {
    for (int32_t I = First; I <= Last; ++I)
      AddRow(I);
  }
  // The ID column of the stored rows, in order.
  std::vector<int32_t> StoredIds() const {
    std::vector<int32_t> Out;
    for (const auto& Row : FRows) {
      int32_t Id = 0;
      std::memcpy(&Id, &Row.Data[static_cast<size_t>(FOffsets[0]) + 1], 4);
      Out.push_back(Row.Data[static_cast<size_t>(FOffsets[0])] ? Id : -1);
    }
    return Out;
  }
  // The ID of each buffer of the window and the active one's index.
  std::vector<int32_t> WindowIds() {
    std::vector<int32_t> Out;
    for (int32_t I = 0; I < FRecordCount; ++I) {
      int32_t Id = -1;
      TRecordBuffer B = Buffers(I);
      if (B[FOffsets[0]]) std::memcpy(&Id, B + FOffsets[0] + 1, 4);
      Out.push_back(Id);
    }
    return Out;
  }
  int32_t ActiveIndex() const { return FActiveRecord; }

  // Each counter is the number of coming calls that fail: with 2, the next two raise an error and
  // the third goes through.
  int32_t EditFailures = 0;
  int32_t PostFailures = 0;
  int32_t DeleteFailures = 0;
  bool ReadOnlyCursor = false;
  // Read when the field definitions are built, so it must be set before the data set opens.
  bool Required = false;  // NAME is required

 protected:
  int32_t RowCount() const override { return static_cast<int32_t>(FRows.size()); }
  int32_t RowBookmark(int32_t Row) const override { return FRows[static_cast<size_t>(Row)].RowId; }
  int32_t RowOfBookmark(int32_t Bookmark) override { return IndexOfRow(Bookmark); }
  void ReadRow(int32_t Row, TRecordBuffer Buffer) override {
    std::memcpy(Buffer, FRows[static_cast<size_t>(Row)].Data.data(),
                static_cast<size_t>(DataSize()));
  }
  // Clears only the data, leaving the bookmark and flag behind it, which InsertPosition needs when
  // the record is posted.
  void InternalInitRecord(TRecordBuffer Buffer) override {
    std::memset(Buffer, 0, static_cast<size_t>(DataSize()));
  }
  void InternalAddRecord(TRecordBuffer Buffer, bool Append) override {
    int32_t At = Append ? static_cast<int32_t>(FRows.size())
                        : std::clamp(FPos, 0, static_cast<int32_t>(FRows.size()));
    FRows.insert(FRows.begin() + At,
                 {FNextRowId++, std::vector<uint8_t>(Buffer, Buffer + DataSize())});
    FPos = At;
  }
  void InternalEdit() override {
    if (EditFailures > 0) {
      --EditFailures;
      DatabaseError(u"Record locked by another user");
    }
  }
  void InternalPost() override {
    if (PostFailures > 0) {
      --PostFailures;
      DatabaseError(u"Table is locked");
    }
    TRecordBuffer Buffer = ActiveBuffer();
    std::vector<uint8_t> Data(Buffer, Buffer + DataSize());
    if (State() == TDataSetState::dsEdit) {
      // Only the data is replaced; the row keeps its id, so bookmarks to it stay valid.
      FRows[static_cast<size_t>(FPos)].Data = std::move(Data);
      return;
    }
    // The bookmark flag decides the place: with row ids 1, 2, 3 and a buffer flagged bfInserted on
    // id 2, the new row goes to index 1 and gets the next id.
    const int32_t At = InsertPosition(Buffer);
    FRows.insert(FRows.begin() + At, {FNextRowId++, std::move(Data)});
    FPos = At;
  }
  void InternalDelete() override {
    if (DeleteFailures > 0) {
      --DeleteFailures;
      DatabaseError(u"Record locked by another user");
    }
    // FPos now stands on the row that followed, or equals RowCount() after the last row went,
    // which GetRecord with gmCurrent reports as grEOF.
    FRows.erase(FRows.begin() + FPos);
  }
  void InternalInitFieldDefs() override {
    FieldDefs().Clear();
    for (const TColumn& C : kColumns)
      FieldDefs().Add(C.Name, C.Type, C.Size, Required && C.Size == 20);
  }
  bool GetCanModify() override { return !ReadOnlyCursor; }
  int32_t GetRecordCount() override { return static_cast<int32_t>(FRows.size()); }
  int32_t GetRecNo() override {
    if (FRecordCount == 0 || GetBookmarkFlag(ActiveBuffer()) != TBookmarkFlag::bfCurrent) return -1;
    return IndexOfRow(BufferBookmark(ActiveBuffer())) + 1;
  }

 public:
  bool GetFieldData(const TField& Field, void* Buffer) override {
    TRecordBuffer Rec = CurrentBuffer();
    if (!Rec || Field.FieldNo() < 1) return false;
    int32_t Off = FOffsets[static_cast<size_t>(Field.FieldNo() - 1)];
    if (!Rec[Off]) return false;
    // A null Buffer asks only whether the field has a value.
    if (Buffer)
      std::memcpy(Buffer, Rec + Off + 1, static_cast<size_t>(kColumns[Field.FieldNo() - 1].Width));
    return true;
  }
  void SetFieldData(TField& Field, const void* Buffer) override {
    TDataSetState S = State();
    if (S < TDataSetState::dsEdit || S > TDataSetState::dsNewValue)
      DatabaseError(u"Dataset not in edit or insert mode", this);
    if (Field.ReadOnly()) DatabaseErrorFmt(u"Field '%s' cannot be modified", {Field.DisplayName()});
    // Runs before the buffer is touched, so a value it rejects by throwing leaves the old one in
    // place.
    Field.Validate(Buffer);
    TRecordBuffer Rec = CurrentBuffer();
    int32_t Off = FOffsets[static_cast<size_t>(Field.FieldNo() - 1)];
    auto Width = static_cast<size_t>(kColumns[Field.FieldNo() - 1].Width);
    // Clears the has-value byte and the old value together, so a null Buffer leaves the field
    // null. Otherwise the caller must supply the full native width, 21 bytes for NAME.
    std::memset(Rec + Off, 0, Width + 1);
    if (Buffer) {
      Rec[Off] = 1;
      std::memcpy(Rec + Off + 1, Buffer, Width);
    }
    DataEvent(TDataEvent::deFieldChange, 0, &Field);
  }

 private:
  struct TRow {
    int32_t RowId;
    std::vector<uint8_t> Data;
  };
  int32_t IndexOfRow(int32_t RowId) const {
    for (size_t I = 0; I < FRows.size(); ++I)
      if (FRows[I].RowId == RowId) return static_cast<int32_t>(I);
    return -1;
  }

  std::vector<TRow> FRows;
  std::vector<int32_t> FOffsets;
  int32_t FNextRowId = 1;
};

// A link that writes down what it is told, and reads the IDs of its window
// as a grid does.
class TRecordingLink : public TDataLink {
 public:
  std::vector<std::string> Log;
  std::u16string PendingName;  // written into NAME by UpdateData when set

  std::vector<int32_t> VisibleIds() {
    std::vector<int32_t> Out;
    // Each SetActiveRecord points the fields at another window row, so the index is put back at
    // the end.
    int32_t Saved = ActiveRecord();
    for (int32_t I = 0; I < RecordCount(); ++I) {
      SetActiveRecord(I);
      Out.push_back(DataSet()->FieldByName(u"ID").AsInteger());
    }
    SetActiveRecord(Saved);
    return Out;
  }

 protected:
  void ActiveChanged() override { Log.push_back(Active() ? "active" : "inactive"); }
  void CheckBrowseMode() override { Log.push_back("checkbrowse"); }
  void DataSetChanged() override { Log.push_back("changed"); }
  void LayoutChanged() override { Log.push_back("layout"); }
  void DataSetScrolled(int32_t Distance) override {
    Log.push_back("scrolled " + std::to_string(Distance));
  }
  void EditingChanged() override { Log.push_back(Editing() ? "editing" : "not editing"); }
  void RecordChanged(TField* Field) override {
    Log.push_back(Field ? "record " +
                              std::string(Field->FieldName().begin(), Field->FieldName().end())
                        : "record");
  }
  void UpdateData() override {
    Log.push_back("updatedata");
    // Cleared only after the write, so a write that throws leaves the name pending; a later call
    // without a new name writes nothing.
    if (!PendingName.empty()) DataSet()->FieldByName(u"NAME").SetAsString(PendingName);
    PendingName.clear();
  }
};

}  // namespace tvl::db::test
