// A read-only in-memory data set for the report tests: columns from a list,
// rows of cells added before opening, and an optional row filter that the
// data set applies like a filter text (RowFilter with Filtered on). Cells
// are texts (string and memo columns), numbers, Booleans or bytes (blobs).
//
// Record buffer: the row's index (int32) as bookmark and the bookmark flag.
#pragma once

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/locale/CodePages.h"
#include "tests/platform/dataset/TestRowsDataSet.h"

namespace tvl::report::test {

using tvl::db::TBlobStreamMode;
using tvl::db::TBookmarkFlag;
using tvl::db::TDataSet;
using tvl::db::TFieldType;
using tvl::db::TGetMode;
using tvl::db::TGetResult;
using tvl::db::TRecordBuffer;

using TCell = std::variant<std::monostate, std::u16string, double, bool, std::vector<uint8_t>>;

// Serves rows held in memory through the data set interface, so that reports can read them like
// any table. A record buffer carries just a row index and a flag; the cells stay in FRows.
// GetFieldData and CreateBlobStream both go through CellOf, which takes the index out of the
// active buffer and picks the cell by the field's number. The column list becomes the field
// definitions when the set asks for them, and the filter is consulted through Accept. Every write
// path raises an error.
class TRowsDataSet : public tvl::db::test::TTestRowsDataSet {
 public:
  struct TColumn {
    std::u16string Name;
    TFieldType Type;
    // For a string column this is also the byte limit to which GetFieldData cuts the text.
    int32_t Size = 0;
  };

  explicit TRowsDataSet(std::vector<TColumn> AColumns)
      : TTestRowsDataSet(nullptr), FColumns(AColumns) {}
  // Closing must happen here, while FRows and this class's overrides still exist; once this
  // destructor is done, virtual calls would reach the base class's versions.
  ~TRowsDataSet() override {
    SetDestroying();
    Close();
  }

  // requires: the data set is closed (or Refresh follows).
  void AddRow(std::vector<TCell> Cells) { FRows.push_back(std::move(Cells)); }
  size_t StoredRows() const { return FRows.size(); }

  // Rows the filter lets through while Filtered() is on; re-read on First.
  std::function<bool(const std::vector<TCell>& Row)> RowFilter;

 protected:
  // Counts stored rows whether or not the filter accepts them, since row indexes and bookmarks
  // refer to this unfiltered range. GetRecordCount gives the filtered number.
  int32_t RowCount() const override { return static_cast<int32_t>(FRows.size()); }
  int32_t RowBookmark(int32_t Row) const override { return Row; }
  int32_t RowOfBookmark(int32_t Bookmark) override {
    return Bookmark >= 0 && Bookmark < RowCount() ? Bookmark : -1;
  }
  // Nothing is copied, because CellOf fetches the cell from FRows by the bookmark in the buffer.
  void ReadRow(int32_t, TRecordBuffer) override {}
  bool Accept(int32_t Row) const override {
    return !Filtered() || !RowFilter || RowFilter(FRows[static_cast<size_t>(Row)]);
  }
  // Five bytes are the four of the int32 index and one for the flag; a larger record layout needs
  // a larger count here.
  void InternalInitRecord(TRecordBuffer Buffer) override { std::memset(Buffer, 0, 5); }
  void InternalAddRecord(TRecordBuffer, bool) override { tvl::db::DatabaseError(u"Read-only"); }
  void InternalPost() override { tvl::db::DatabaseError(u"Read-only"); }
  void InternalDelete() override { tvl::db::DatabaseError(u"Read-only"); }
  void InternalInitFieldDefs() override {
    // Clearing first keeps a repeated call from doubling the fields. The column order matters, as
    // CellOf turns a field number into a cell index.
    FieldDefs().Clear();
    for (const TColumn& C : FColumns)
      FieldDefs().Add(C.Name, C.Type, C.Size, false);
  }
  bool GetCanModify() override { return false; }
  int32_t GetRecordCount() override {
    int32_t Count = 0;
    for (size_t I = 0; I < FRows.size(); ++I)
      Count += Accept(static_cast<int32_t>(I)) ? 1 : 0;
    return Count;
  }

 public:
  bool GetFieldData(const tvl::db::TField& Field, void* Buffer) override {
    const TCell* Cell = CellOf(Field);
    // A cell left as monostate is the null value. A call without a buffer only asks whether there
    // is a value.
    if (Cell == nullptr || std::holds_alternative<std::monostate>(*Cell)) return false;
    if (Buffer == nullptr) return true;
    switch (Field.DataType()) {
      case TFieldType::ftString: {
        const std::string Ansi = tvl::locale::ToSystemAnsi(std::get<std::u16string>(*Cell));
        // The limit counts bytes after conversion to the ANSI code page, and the terminator comes
        // on top, so the buffer needs Size + 1 bytes.
        const size_t N = std::min(Ansi.size(), static_cast<size_t>(Field.Size()));
        std::memcpy(Buffer, Ansi.data(), N);
        static_cast<char*>(Buffer)[N] = '\0';
        return true;
      }
      case TFieldType::ftInteger: {
        // Numbers are held as double whatever the column type, so an integer column's cell must
        // also be given as a double; std::get throws on another alternative.
        const auto V = static_cast<int32_t>(std::get<double>(*Cell));
        std::memcpy(Buffer, &V, 4);
        return true;
      }
      case TFieldType::ftFloat: {
        const double V = std::get<double>(*Cell);
        std::memcpy(Buffer, &V, 8);
        return true;
      }
      case TFieldType::ftBoolean: {
        const int16_t V = std::get<bool>(*Cell) ? 1 : 0;
        std::memcpy(Buffer, &V, 2);
        return true;
      }
      // Memo and blob columns only report here that they are not null; their content comes from
      // CreateBlobStream.
      default:
        return true;
    }
  }
  std::unique_ptr<tvl::db::TStream> CreateBlobStream(tvl::db::TField& Field,
                                                     TBlobStreamMode Mode) override {
    if (Mode != TBlobStreamMode::bmRead) return nullptr;
    auto Stream = std::make_unique<tvl::db::TMemoryStream>();
    const TCell* Cell = CellOf(Field);
    if (Cell == nullptr) return Stream;
    if (const auto* Text = std::get_if<std::u16string>(Cell)) {
      const std::string Ansi = tvl::locale::ToSystemAnsi(*Text);
      Stream->WriteBuffer(Ansi.data(), static_cast<int64_t>(Ansi.size()));
    } else if (const auto* Bytes = std::get_if<std::vector<uint8_t>>(Cell)) {
      Stream->WriteBuffer(Bytes->data(), static_cast<int64_t>(Bytes->size()));
    }
    // Writing left the position at the end, so without this a reader would get no bytes.
    Stream->SetPosition(0);
    return Stream;
  }

 private:
  const TCell* CellOf(const tvl::db::TField& Field) {
    if (!Active() || IsEmpty() || Field.FieldNo() < 1) return nullptr;
    const int32_t Row = BufferBookmark(ActiveBuffer());
    if (Row < 0 || Row >= static_cast<int32_t>(FRows.size())) return nullptr;
    // Field numbers start at 1. The cell index is not checked, so each row added must have a cell
    // for every column.
    return &FRows[static_cast<size_t>(Row)][static_cast<size_t>(Field.FieldNo() - 1)];
  }

  std::vector<TColumn> FColumns;
  std::vector<std::vector<TCell>> FRows;
};

}  // namespace tvl::report::test
