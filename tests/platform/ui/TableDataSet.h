// An in-memory detail table for the data-aware controls' tests: integer and
// text columns, rows in a vector with never-reused ids as bookmarks, and a
// master link that shows only the rows whose integer key column equals the
// master's field (rows made while so tied get the master's value). The
// engine's table component does not follow a master yet; the other tests
// run over engine tables (EngineTables.h).
//
// Record buffer: per column a has-value byte and the native value; then the
// row id (int32) and the bookmark flag (byte).
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "tests/platform/dataset/TestRowsDataSet.h"

namespace tvl::ui::test {

using db::TFieldType;
using db::TRecordBuffer;

struct TTestColumn {
  std::u16string Name;
  TFieldType Type;   // ftInteger or ftString
  int32_t Size = 0;  // characters of a text column
};

// A stored value: none (null), integer or ANSI text.
using TTestValue = std::variant<std::monostate, int32_t, std::string>;

class TTableDataSet : public db::test::TTestRowsDataSet {
 public:
  explicit TTableDataSet(std::vector<TTestColumn> AColumns) : TTestRowsDataSet(nullptr) {
    int32_t Pos = 0;
    for (TTestColumn& C : AColumns) {
      const int32_t Width = C.Type == TFieldType::ftInteger ? 4 : C.Size + 1;
      FColumns.push_back({std::move(C), Pos, Width});
      Pos += 1 + Width;
    }
    SetDataSize(Pos);
  }
  ~TTableDataSet() override {
    SetDestroying();
    Close();
  }

  // Appends a stored row (values in column order; fewer leave the rest null).
  void AddRow(const std::vector<TTestValue>& Values) {
    TRow Row{FNextRowId++, std::vector<uint8_t>(static_cast<size_t>(DataSize()), 0)};
    for (size_t I = 0; I < Values.size() && I < FColumns.size(); ++I)
      Encode(I, Values[I], Row.Data.data());
    FRows.push_back(std::move(Row));
    FIndexValid = false;
  }

  // Shows only the rows whose integer column DetailField equals the master's
  // field MasterField.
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

  bool GetFieldData(const db::TField& Field, void* Buffer) override {
    TRecordBuffer Rec = CurrentBuffer();
    if (!Rec || Field.FieldNo() < 1) return false;
    const TColumnInfo& Info = FColumns[static_cast<size_t>(Field.FieldNo() - 1)];
    if (!Rec[Info.Offset]) return false;
    if (Buffer) std::memcpy(Buffer, Rec + Info.Offset + 1, static_cast<size_t>(Info.Width));
    return true;
  }
  void SetFieldData(db::TField& Field, const void* Buffer) override {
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

 protected:
  int32_t RowCount() const override { return static_cast<int32_t>(FRows.size()); }
  int32_t RowBookmark(int32_t Row) const override { return FRows[static_cast<size_t>(Row)].RowId; }
  int32_t RowOfBookmark(int32_t Bookmark) override { return IndexOfRow(Bookmark); }
  void ReadRow(int32_t Row, TRecordBuffer Buffer) override {
    std::memcpy(Buffer, FRows[static_cast<size_t>(Row)].Data.data(),
                static_cast<size_t>(DataSize()));
  }
  void InternalInitRecord(TRecordBuffer Buffer) override {
    std::memset(Buffer, 0, static_cast<size_t>(DataSize()));
    if (FMasterLink && FMasterLink->Active() && !FMasterLink->Fields().empty())
      Encode(FDetailColumn, FMasterLink->Fields()[0]->AsInteger(), Buffer);
  }
  void InternalAddRecord(TRecordBuffer Buffer, bool) override {
    FRows.push_back({FNextRowId++, std::vector<uint8_t>(Buffer, Buffer + DataSize())});
    FPos = static_cast<int32_t>(FRows.size()) - 1;
    FIndexValid = false;
  }
  void InternalPost() override {
    TRecordBuffer Buffer = ActiveBuffer();
    std::vector<uint8_t> Data(Buffer, Buffer + DataSize());
    if (State() == db::TDataSetState::dsEdit) {
      FRows[static_cast<size_t>(FPos)].Data = std::move(Data);
      return;
    }
    const int32_t At = InsertPosition(Buffer);
    FRows.insert(FRows.begin() + At, TRow{FNextRowId++, std::move(Data)});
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
    int32_t Count = 0;
    for (int32_t I = 0; I < static_cast<int32_t>(FRows.size()); ++I)
      Count += Accept(I);
    return Count;
  }
  int32_t GetRecNo() override {
    if (FRecordCount == 0 || GetBookmarkFlag(ActiveBuffer()) != db::TBookmarkFlag::bfCurrent)
      return -1;
    const int32_t At = IndexOfRow(BufferBookmark(ActiveBuffer()));
    int32_t No = 0;
    for (int32_t I = 0; I <= At; ++I)
      No += Accept(I);
    return No;
  }

 private:
  struct TColumnInfo {
    TTestColumn Column;
    int32_t Offset;
    int32_t Width;  // bytes of the native value
  };
  struct TRow {
    int32_t RowId;
    std::vector<uint8_t> Data;
  };

  size_t ColumnIndex(std::u16string_view Name) const {
    for (size_t I = 0; I < FColumns.size(); ++I)
      if (FColumns[I].Column.Name == Name) return I;
    throw std::out_of_range("no such column");
  }
  void Encode(size_t C, const TTestValue& Value, uint8_t* Record) const {
    const TColumnInfo& Info = FColumns[C];
    uint8_t* P = Record + Info.Offset;
    if (auto* I = std::get_if<int32_t>(&Value)) std::memcpy(P + 1, I, 4);
    if (auto* S = std::get_if<std::string>(&Value))
      std::memcpy(P + 1, S->c_str(),
                  std::min<size_t>(S->size(), static_cast<size_t>(Info.Width - 1)));
    P[0] = !std::holds_alternative<std::monostate>(Value);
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
  std::unordered_map<int32_t, int32_t> FIndex;
  bool FIndexValid = false;
  std::unique_ptr<db::TMasterDataLink> FMasterLink;
  size_t FDetailColumn = 0;
  int32_t FNextRowId = 1;
};

}  // namespace tvl::ui::test
