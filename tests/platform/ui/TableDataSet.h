// An in-memory table for the data-aware controls' tests: columns chosen by
// the test (integer, text, float, Boolean, date, memo, blob), rows in a vector
// with never-reused ids as bookmarks, an optional master (the rows whose
// integer key column equals the master's field), and a count of the records
// fetched, so a test can show that a control reads only what it shows.
//
// Record buffer: per non-blob column a has-value byte and the native value;
// then the row id (int32) and the bookmark flag (byte). Blob values live in
// the row; an edit keeps its new blob values aside until the post.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "tests/platform/dataset/TestRowsDataSet.h"

namespace tvl::ui::test {

using db::TBookmarkFlag;
using db::TDataSetState;
using db::TFieldType;
using db::TGetMode;
using db::TGetResult;
using db::TRecordBuffer;

struct TTestColumn {
  std::u16string Name;
  TFieldType Type;
  int32_t Size = 0;  // characters of a text column
};

// A stored value: none (null), integer, float, Boolean, ANSI text, or the
// bytes of a blob or memo.
using TTestValue =
    std::variant<std::monostate, int32_t, double, bool, std::string, std::vector<uint8_t>>;

class TTableDataSet : public db::test::TTestRowsDataSet {
 public:
  explicit TTableDataSet(std::vector<TTestColumn> AColumns) : TTestRowsDataSet(nullptr) {
    int32_t Pos = 0;
    for (TTestColumn& C : AColumns) {
      const int32_t Width = NativeWidth(C);
      FColumns.push_back({std::move(C), Pos, Width});
      if (Width > 0) Pos += 1 + Width;
    }
    SetDataSize(Pos);
  }
  ~TTableDataSet() override {
    SetDestroying();
    Close();
  }

  // Appends a stored row (values in column order; fewer leave the rest null).
  void AddRow(const std::vector<TTestValue>& Values) {
    TRow Row{FNextRowId++, std::vector<uint8_t>(static_cast<size_t>(DataSize()), 0), {}};
    for (size_t I = 0; I < Values.size() && I < FColumns.size(); ++I)
      Encode(I, Values[I], Row);
    FRows.push_back(std::move(Row));
    FIndexValid = false;
  }
  // The stored value of column Name in row Index (as stored, not filtered).
  TTestValue Stored(int32_t Index, std::u16string_view Name) const {
    const TRow& Row = FRows.at(static_cast<size_t>(Index));
    const size_t C = ColumnIndex(Name);
    const TColumnInfo& Info = FColumns[C];
    if (Info.Width == 0) {
      auto It = Row.Blobs.find(C);
      if (It == Row.Blobs.end() || It->second.empty()) return {};
      return It->second;
    }
    const uint8_t* P = Row.Data.data() + Info.Offset;
    if (!P[0]) return {};
    switch (Info.Column.Type) {
      case TFieldType::ftInteger:
      case TFieldType::ftDate: {
        int32_t V;
        std::memcpy(&V, P + 1, 4);
        return V;
      }
      case TFieldType::ftFloat: {
        double V;
        std::memcpy(&V, P + 1, 8);
        return V;
      }
      case TFieldType::ftBoolean: {
        int16_t V;
        std::memcpy(&V, P + 1, 2);
        return V != 0;
      }
      default:
        return std::string(reinterpret_cast<const char*>(P + 1));
    }
  }
  int32_t StoredCount() const { return static_cast<int32_t>(FRows.size()); }

  // Shows only the rows whose integer column DetailField equals the master's
  // field MasterField; rows made while so tied get the master's value.
  void SetMaster(db::TDataSource* Source, std::u16string_view MasterField,
                 std::u16string_view DetailField) {
    FMasterLink = std::make_unique<db::TMasterDataLink>(this);
    FMasterLink->SetFieldNames(MasterField);
    FMasterLink->SetDataSource(Source);
    FDetailColumn = ColumnIndex(DetailField);
    FMasterLink->OnMasterChange = [this](db::TMasterDataLink&) {
      if (Active()) First();
    };
    FMasterLink->OnMasterDisable = [this](db::TMasterDataLink&) {
      if (Active()) First();
    };
  }
  db::TDataSource* GetDataSource() override {
    return FMasterLink ? FMasterLink->DataSource() : nullptr;
  }

  int64_t Fetches = 0;  // records read into buffers

  bool GetFieldData(const db::TField& Field, void* Buffer) override {
    TRecordBuffer Rec = CurrentBuffer();
    if (!Rec || Field.FieldNo() < 1) return false;
    const auto C = static_cast<size_t>(Field.FieldNo() - 1);
    const TColumnInfo& Info = FColumns[C];
    if (Info.Width == 0) return !BlobOf(Rec, C).empty();
    if (!Rec[Info.Offset]) return false;
    if (Buffer) std::memcpy(Buffer, Rec + Info.Offset + 1, static_cast<size_t>(Info.Width));
    return true;
  }
  void SetFieldData(db::TField& Field, const void* Buffer) override {
    CheckWritable(Field);
    Field.Validate(Buffer);
    TRecordBuffer Rec = CurrentBuffer();
    const TColumnInfo& Info = FColumns[static_cast<size_t>(Field.FieldNo() - 1)];
    std::memset(Rec + Info.Offset, 0, static_cast<size_t>(Info.Width) + 1);
    if (Buffer) {
      Rec[Info.Offset] = 1;
      std::memcpy(Rec + Info.Offset + 1, Buffer, static_cast<size_t>(Info.Width));
    }
    DataEvent(db::TDataEvent::deFieldChange, 0, &Field);
  }
  std::unique_ptr<db::TStream> CreateBlobStream(db::TField& Field,
                                                db::TBlobStreamMode Mode) override {
    const auto C = static_cast<size_t>(Field.FieldNo() - 1);
    if (Mode == db::TBlobStreamMode::bmRead) {
      auto Stream = std::make_unique<db::TMemoryStream>();
      if (TRecordBuffer Rec = CurrentBuffer()) {
        const std::vector<uint8_t>& Bytes = BlobOf(Rec, C);
        if (!Bytes.empty()) Stream->WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
      }
      Stream->SetPosition(0);
      return Stream;
    }
    CheckWritable(Field);
    return std::make_unique<TBlobWriter>(*this, Field, C);
  }

 protected:
  int32_t RowCount() const override { return static_cast<int32_t>(FRows.size()); }
  int32_t RowBookmark(int32_t Row) const override { return FRows[static_cast<size_t>(Row)].RowId; }
  int32_t RowOfBookmark(int32_t Bookmark) override { return IndexOfRow(Bookmark); }
  void ReadRow(int32_t Row, TRecordBuffer Buffer) override {
    std::memcpy(Buffer, FRows[static_cast<size_t>(Row)].Data.data(),
                static_cast<size_t>(DataSize()));
    ++Fetches;
  }
  void InternalInitRecord(TRecordBuffer Buffer) override {
    std::memset(Buffer, 0, static_cast<size_t>(DataSize()));
    FPending.clear();
    if (FMasterLink && FMasterLink->Active() && !FMasterLink->Fields().empty()) {
      const int32_t Key = FMasterLink->Fields()[0]->AsInteger();
      const TColumnInfo& Info = FColumns[FDetailColumn];
      Buffer[Info.Offset] = 1;
      std::memcpy(Buffer + Info.Offset + 1, &Key, 4);
    }
  }
  void InternalAddRecord(TRecordBuffer Buffer, bool) override {
    FRows.push_back({FNextRowId++, std::vector<uint8_t>(Buffer, Buffer + DataSize()), {}});
    FPos = static_cast<int32_t>(FRows.size()) - 1;
    FIndexValid = false;
  }
  void InternalEdit() override { FPending.clear(); }
  void InternalCancel() override { FPending.clear(); }
  void InternalPost() override {
    TRecordBuffer Buffer = ActiveBuffer();
    std::vector<uint8_t> Data(Buffer, Buffer + DataSize());
    if (State() == TDataSetState::dsEdit) {
      TRow& Row = FRows[static_cast<size_t>(FPos)];
      Row.Data = std::move(Data);
      for (auto& [C, Bytes] : FPending)
        Row.Blobs[C] = std::move(Bytes);
      FPending.clear();
      return;
    }
    const int32_t At = InsertPosition(Buffer);
    TRow Row{FNextRowId++, std::move(Data), {}};
    for (auto& [C, Bytes] : FPending)
      Row.Blobs[C] = std::move(Bytes);
    FPending.clear();
    FRows.insert(FRows.begin() + At, std::move(Row));
    FPos = At;
    FIndexValid = false;
  }
  void InternalDelete() override {
    FRows.erase(FRows.begin() + FPos);
    FIndexValid = false;
  }
  void InternalInitFieldDefs() override {
    FieldDefs().Clear();
    for (const TColumnInfo& C : FColumns)
      FieldDefs().Add(C.Column.Name, C.Column.Type, C.Column.Size, false);
  }
  int32_t GetRecordCount() override {
    if (!FMasterLink) return static_cast<int32_t>(FRows.size());
    int32_t Count = 0;
    for (int32_t I = 0; I < static_cast<int32_t>(FRows.size()); ++I)
      Count += Accept(I);
    return Count;
  }
  int32_t GetRecNo() override {
    if (FRecordCount == 0 || GetBookmarkFlag(ActiveBuffer()) != TBookmarkFlag::bfCurrent) return -1;
    const int32_t At = IndexOfRow(BufferBookmark(ActiveBuffer()));
    if (!FMasterLink) return At + 1;
    int32_t No = 0;
    for (int32_t I = 0; I <= At; ++I)
      No += Accept(I);
    return No;
  }

 private:
  struct TColumnInfo {
    TTestColumn Column;
    int32_t Offset;
    int32_t Width;  // bytes of the native value; 0 for blobs
  };
  struct TRow {
    int32_t RowId;
    std::vector<uint8_t> Data;
    std::map<size_t, std::vector<uint8_t>> Blobs;
  };
  // Keeps what is written until it goes out of scope, then puts it into the
  // edited record as the field's new value.
  class TBlobWriter : public db::TMemoryStream {
   public:
    TBlobWriter(TTableDataSet& ASet, db::TField& AField, size_t AColumn)
        : FSet(ASet), FField(AField), FColumn(AColumn) {}
    ~TBlobWriter() override {
      FSet.FPending[FColumn] = Memory();
      try {
        FSet.DataEvent(db::TDataEvent::deFieldChange, 0, &FField);
      } catch (...) {
      }
    }

   private:
    TTableDataSet& FSet;
    db::TField& FField;
    size_t FColumn;
  };

  static int32_t NativeWidth(const TTestColumn& C) {
    switch (C.Type) {
      case TFieldType::ftInteger:
      case TFieldType::ftDate:
        return 4;
      case TFieldType::ftFloat:
        return 8;
      case TFieldType::ftBoolean:
        return 2;
      case TFieldType::ftString:
        return C.Size + 1;
      default:
        return 0;
    }
  }
  size_t ColumnIndex(std::u16string_view Name) const {
    for (size_t I = 0; I < FColumns.size(); ++I)
      if (FColumns[I].Column.Name == Name) return I;
    throw std::out_of_range("no such column");
  }
  void Encode(size_t C, const TTestValue& Value, TRow& Row) {
    const TColumnInfo& Info = FColumns[C];
    if (std::holds_alternative<std::monostate>(Value)) return;
    if (Info.Width == 0) {
      if (auto* Bytes = std::get_if<std::vector<uint8_t>>(&Value)) Row.Blobs[C] = *Bytes;
      if (auto* Text = std::get_if<std::string>(&Value))
        Row.Blobs[C].assign(Text->begin(), Text->end());
      return;
    }
    uint8_t* P = Row.Data.data() + Info.Offset;
    P[0] = 1;
    if (auto* I = std::get_if<int32_t>(&Value)) std::memcpy(P + 1, I, 4);
    if (auto* D = std::get_if<double>(&Value)) std::memcpy(P + 1, D, 8);
    if (auto* B = std::get_if<bool>(&Value)) {
      const int16_t V = *B;
      std::memcpy(P + 1, &V, 2);
    }
    if (auto* S = std::get_if<std::string>(&Value))
      std::memcpy(P + 1, S->c_str(),
                  std::min<size_t>(S->size(), static_cast<size_t>(Info.Width - 1)));
  }
  bool Accept(int32_t Index) const override {
    if (!FMasterLink) return true;
    if (!FMasterLink->Active() || FMasterLink->Fields().empty()) return false;
    const db::TField* Master = FMasterLink->Fields()[0];
    if (Master->IsNull()) return false;
    const TColumnInfo& Info = FColumns[FDetailColumn];
    const uint8_t* P = FRows[static_cast<size_t>(Index)].Data.data() + Info.Offset;
    return P[0] && IdOf(P + 1) == Master->AsInteger();
  }
  const std::vector<uint8_t>& BlobOf(TRecordBuffer Rec, size_t C) {
    static const std::vector<uint8_t> None;
    const bool Editing = State() == TDataSetState::dsEdit || State() == TDataSetState::dsInsert;
    if (Editing && Rec == ActiveBuffer()) {
      if (auto It = FPending.find(C); It != FPending.end()) return It->second;
      if (State() == TDataSetState::dsInsert) return None;
    }
    const int32_t I = IndexOfRow(BufferBookmark(Rec));
    if (I < 0) return None;
    const auto& Blobs = FRows[static_cast<size_t>(I)].Blobs;
    auto It = Blobs.find(C);
    return It == Blobs.end() ? None : It->second;
  }
  void CheckWritable(const db::TField& Field) {
    if (State() != TDataSetState::dsEdit && State() != TDataSetState::dsInsert)
      db::DatabaseError(u"Dataset not in edit or insert mode", this);
    if (Field.ReadOnly())
      db::DatabaseErrorFmt(u"Field '%s' cannot be modified", {Field.DisplayName()});
  }
  int32_t IndexOfRow(int32_t RowId) {
    if (!FIndexValid) {
      FIndex.clear();
      for (size_t I = 0; I < FRows.size(); ++I)
        FIndex[FRows[I].RowId] = static_cast<int32_t>(I);
      FIndexValid = true;
    }
    auto It = FIndex.find(RowId);
    return It == FIndex.end() ? -1 : It->second;
  }

  std::vector<TColumnInfo> FColumns;
  std::vector<TRow> FRows;
  std::map<size_t, std::vector<uint8_t>> FPending;
  std::unordered_map<int32_t, int32_t> FIndex;
  bool FIndexValid = false;
  std::unique_ptr<db::TMasterDataLink> FMasterLink;
  size_t FDetailColumn = 0;
  int32_t FNextRowId = 1;
};

}  // namespace tvl::ui::test
