/*
 * Writes values through the fields of a table component, stores them in a real table and reads
 * them back. The first group covers plain columns, with one nullable column for each type, and the
 * checks made when a field is written. The second group covers memos and blobs, which are reached
 * as strings, bytes or streams and can also be linked to a file on disk. The usual path is Edit or
 * Append, a write to the field, then Post; many tests then close and open the table so that the
 * value comes from storage and not from the record buffer.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/access/TdbBlobStream.h"
#include "engine/access/TdbFieldClasses.h"
#include "engine/core/dwStreams.h"
#include "engine/core/dwUnicode.h"
#include "platform/dataset/SysUtils.h"
#include "tests/engine/access/TableFixture.h"

namespace tdb::components::test {
namespace {

using ::testing::HasSubstr;

constexpr int32_t kMSecsPerHour = 3600000, kMSecsPerMinute = 60000;

// Creates the table that the plain field tests share and returns the engine's result, 0 on
// success. The column names are the ones the tests look up, so a renamed column has to be renamed
// in the cases as well.
int16_t CreateValuesTable(TTdbCatalog& Catalog, const std::u16string& Path) {
  df::TSchema schema;
  df::AddRecordId(schema, u"Id", 6);
  const auto nullable = [&](std::u16string Name, const tdb::TTdbDataType* Type) {
    df::Add(schema, std::move(Name), Type, kTdbColOptNullable);
  };
  nullable(u"B", df::Type(kTdbColByte, true, 6));
  nullable(u"S", df::Type(kTdbColInt16, true, 6));
  nullable(u"I", df::Type(kTdbColLongInt, true, 6));
  nullable(u"F", df::Type(kTdbColFloat, true, 6));
  nullable(u"L", df::Type(kTdbColBoolean, true, 6));
  nullable(u"D", df::Type(kTdbColDate, true, 6));
  // The three time columns differ in precision: T2 keeps minutes, T3 seconds and T4 milliseconds,
  // as the expected values of the round trip show.
  nullable(u"T2", tdb::TTdbDataType::GetDateTimeType(kTdbColTime, true, 2, 6));
  nullable(u"T3", tdb::TTdbDataType::GetDateTimeType(kTdbColTime, true, 3, 6));
  nullable(u"T4", tdb::TTdbDataType::GetDateTimeType(kTdbColTime, true, 4, 6));
  nullable(u"DT", tdb::TTdbDataType::GetDateTimeType(kTdbColDateTime, true, 4, 6));
  df::AddString(schema, u"A", kTdbColString, 20, u"", true, 6);
  df::AddString(schema, u"W", kTdbColWideString, 20, u"", true, 6);
  nullable(u"G", df::Type(kTdbColInt64, true, 6));
  nullable(u"U", df::Type(kTdbColGuid, true, 6));
  // The list is split at the comma into three values; a text outside it is refused when it is
  // written.
  nullable(u"E", tdb::TTdbDataType::GetEnumType(true, false, u"kicsi,kozepes,nagy", u',', 0, 6));
  const TTdbNamedDefs none;
  return Catalog.CreateTable(Path, u"", temNone, u"", 6, 100, schema.Columns, none, none, none,
                             none);
}

class ComponentFieldValues : public TableFixture {
 protected:
  // The database must be open before the table can be created, because its handle leads to the
  // local session whose catalog does the work. The table component then opens the new file by its
  // table name.
  TTdbTable& OpenValues() {
    TTdbDatabase& database = NewDatabase(u"Db", u"Database1");
    database.Open();
    EXPECT_EQ(
        CreateValuesTable(GetLocalSessionOf(database.Handle())->Catalog(), Path("values.tdbt")), 0);
    TTdbTable& table = NewTable(u"Values", u"values");
    table.Open();
    return table;
  }
  // Reads the raw value of a time field, the milliseconds since midnight, so the comparison is
  // exact and free of the fractions of a day that AsDateTime works with. A null field fails the
  // expectation and leaves -1, which is no time of day.
  static int32_t MSecs(const db::TField& Field) {
    int32_t ms = -1;
    EXPECT_TRUE(Field.GetData(&ms));
    return ms;
  }
};

// One column with the way to fill it and the way to verify it. Keeping both as functions lets a
// single loop drive types that use different accessors.
struct TValueCase {
  const char16_t* Field;
  std::function<void(db::TField&)> Write;
  std::function<void(const db::TField&)> Check;
};

TEST_F(ComponentFieldValues, EveryTypeRoundTripsThroughTheEngine) {
  TTdbTable& table = OpenValues();
  const double date = 45351;  // 29 February 2024
  // The values sit where a narrower type or a wrong rounding would show: 200 does not fit a signed
  // byte, and 1 << 40 does not fit 32 bits. For T3, 86399.6 seconds round to 86400, a full day,
  // which comes back as 0. T4 keeps the 123 milliseconds after noon.
  const std::vector<TValueCase> cases = {
      {u"B", [](db::TField& f) { f.SetAsInteger(200); },
       [](const db::TField& f) { EXPECT_EQ(f.AsInteger(), 200); }},
      {u"S", [](db::TField& f) { f.SetAsInteger(-1234); },
       [](const db::TField& f) { EXPECT_EQ(f.AsInteger(), -1234); }},
      {u"I", [](db::TField& f) { f.SetAsInteger(123456789); },
       [](const db::TField& f) { EXPECT_EQ(f.AsInteger(), 123456789); }},
      {u"F", [](db::TField& f) { f.SetAsFloat(2.5); },
       [](const db::TField& f) { EXPECT_EQ(f.AsFloat(), 2.5); }},
      {u"L", [](db::TField& f) { f.SetAsBoolean(true); },
       [](const db::TField& f) { EXPECT_TRUE(f.AsBoolean()); }},
      {u"D", [&](db::TField& f) { f.SetAsDateTime(date); },
       [&](const db::TField& f) { EXPECT_EQ(f.AsDateTime(), date); }},
      // 10:15:40 to the minute.
      {u"T2", [](db::TField& f) { f.SetAsDateTime((10 * 3600 + 15 * 60 + 40) / 86400.0); },
       [](const db::TField& f) { EXPECT_EQ(MSecs(f), 10 * kMSecsPerHour + 16 * kMSecsPerMinute); }},
      // 23:59:59.600 to the second is the next midnight, kept within the day.
      {u"T3", [](db::TField& f) { f.SetAsDateTime(86399.6 / 86400.0); },
       [](const db::TField& f) { EXPECT_EQ(MSecs(f), 0); }},
      {u"T4", [](db::TField& f) { f.SetAsDateTime(43200.123 / 86400.0); },
       [](const db::TField& f) { EXPECT_EQ(MSecs(f), 12 * kMSecsPerHour + 123); }},
      {u"DT", [&](db::TField& f) { f.SetAsDateTime(date + 0.5); },
       [&](const db::TField& f) { EXPECT_EQ(f.AsDateTime(), date + 0.5); }},
      {u"A", [](db::TField& f) { f.SetAsString(u"őű"); },
       [](const db::TField& f) { EXPECT_EQ(f.AsString(), u"őű"); }},
      {u"W", [](db::TField& f) { f.SetAsString(u"Ωőx"); },
       [](const db::TField& f) { EXPECT_EQ(f.AsString(), u"Ωőx"); }},
      {u"G", [](db::TField& f) { f.SetAsLargeInt(int64_t{1} << 40); },
       [](const db::TField& f) { EXPECT_EQ(f.AsLargeInt(), int64_t{1} << 40); }},
      {u"U", [](db::TField& f) { f.SetAsString(u"{0123ABCD-4567-89EF-0123-456789ABCDEF}"); },
       [](const db::TField& f) {
         EXPECT_EQ(f.AsString(), u"{0123ABCD-4567-89EF-0123-456789ABCDEF}");
       }},
      {u"E", [](db::TField& f) { f.SetAsString(u"nagy"); },
       [](const db::TField& f) { EXPECT_EQ(f.AsString(), u"nagy"); }},
  };
  table.Append();
  for (const TValueCase& c : cases) {
    SCOPED_TRACE(dwUtf16ToUtf8(c.Field));
    // The new record has to start out null, or the check after the write would prove less.
    EXPECT_TRUE(table.FieldByName(c.Field).IsNull());
    c.Write(table.FieldByName(c.Field));
  }
  table.Post();
  // Closing and opening again drops the record buffer, so the checks below read what was stored.
  table.Close();
  table.Open();
  // A scan reads texts into one string it keeps: every field's text read
  // there is what AsString gives, nothing of a longer text before it left.
  std::u16string kept;
  auto readsAsItsString = [&] {
    for (const TValueCase& c : cases) {
      SCOPED_TRACE(dwUtf16ToUtf8(c.Field));
      // This text has 43 characters, more than the 38 of the GUID in braces, so a shorter value
      // that did not replace it fully would leave a visible tail.
      kept = u"a text longer than every value of the table";
      table.FieldByName(c.Field).ReadString(kept);
      EXPECT_EQ(dwUtf16ToUtf8(kept), dwUtf16ToUtf8(table.FieldByName(c.Field).AsString()));
    }
  };
  for (const TValueCase& c : cases) {
    SCOPED_TRACE(dwUtf16ToUtf8(c.Field));
    c.Check(table.FieldByName(c.Field));
  }
  readsAsItsString();
  // Null again.
  table.Edit();
  for (const TValueCase& c : cases)
    table.FieldByName(c.Field).Clear();
  table.Post();
  for (const TValueCase& c : cases)
    EXPECT_TRUE(table.FieldByName(c.Field).IsNull()) << dwUtf16ToUtf8(c.Field);
  // Run again on nulls: ReadString has to overwrite the old text even when there is no value to
  // copy.
  readsAsItsString();
}

TEST_F(ComponentFieldValues, WriteChecks) {
  TTdbTable& table = OpenValues();
  // The table is open but only browsing, so the write is refused before the field's own flags
  // matter.
  EXPECT_THAT(MessageOf([&] { table.FieldByName(u"I").SetAsInteger(1); }),
              HasSubstr("Dataset not in edit or insert mode"));
  table.Append();
  table.FieldByName(u"I").SetReadOnly(true);
  EXPECT_THAT(MessageOf([&] { table.FieldByName(u"I").SetAsInteger(1); }),
              HasSubstr("Field 'I' cannot be modified"));
  table.FieldByName(u"I").SetRequired(true);
  // Read-only is lifted so that the refusal tested next is the one for a null in a required field.
  table.FieldByName(u"I").SetReadOnly(false);
  try {
    table.FieldByName(u"I").Clear();
    ADD_FAILURE() << "a required field took null";
  } catch (const db::EDatabaseError& e) {
    EXPECT_THAT(e.what(), HasSubstr("Field 'I' must have a value"));
  }
  table.Cancel();
}

TEST_F(ComponentFieldValues, OnWriteFieldErrorDecides) {
  TTdbTable& table = OpenValues();
  table.Append();
  db::TField& e = table.FieldByName(u"E");
  // Without a handler the error goes straight to the caller.
  EXPECT_THAT(MessageOf([&] { e.SetAsString(u"oriasi"); }),
              HasSubstr("'oriasi' is not a valid enumeration value for this field"));

  int32_t calls = 0;
  // The handler captures this by reference, so each assignment below changes its next answer.
  db::TDataAction answer = db::TDataAction::daRetry;
  table.OnWriteFieldError = [&](TTdbDataSet&, db::TField& Field, std::exception&,
                                db::TDataAction& Action) {
    ++calls;
    EXPECT_EQ(&Field, &e);
    // The action arrives as daFail, so a handler that leaves it alone lets the error through.
    EXPECT_EQ(Action, db::TDataAction::daFail);
    Action = answer;
  };
  e.SetAsString(u"kicsi");
  EXPECT_NO_THROW(e.SetAsString(u"oriasi"));  // dropped: the old value stays
  EXPECT_EQ(e.AsString(), u"kicsi");
  answer = db::TDataAction::daAbort;
  EXPECT_THROW(e.SetAsString(u"oriasi"), db::EAbort);
  answer = db::TDataAction::daFail;
  EXPECT_THROW(e.SetAsString(u"oriasi"), db::EDatabaseError);
  // One call for each bad write made while the handler was set. The valid write does not call it,
  // and daRetry does not make it loop over the same bad value.
  EXPECT_EQ(calls, 3);
  table.Cancel();
}

}  // namespace
}  // namespace tdb::components::test

namespace tdb::components::test {
namespace {

class ComponentBlobs : public TableFixture {
 protected:
  // Registers two motors with no memo or blob and opens the table on the first, which the tests
  // then edit.
  TTdbTable& OpenMotors() {
    RegisterDatabase({{u"M1", u"Ganz", 1.5}, {u"M2", u"Ganz", 2.2}});
    TTdbTable& table = NewTable();
    table.Open();
    return table;
  }
  // A view made from a literal ends at its first zero byte, so data that contains zeros cannot be
  // passed this way.
  static std::vector<uint8_t> Bytes(std::string_view Text) { return {Text.begin(), Text.end()}; }
  // Goes back to the start before reading, since a stream that has just been written stands at its
  // end. The position is left at the end of the value.
  static std::vector<uint8_t> ReadAll(db::TStream& Stream) {
    std::vector<uint8_t> data(static_cast<size_t>(Stream.Size()));
    Stream.SetPosition(0);
    EXPECT_EQ(Stream.Read(data.data(), static_cast<int64_t>(data.size())),
              static_cast<int64_t>(data.size()));
    return data;
  }
};

TEST_F(ComponentBlobs, MemosAndBlobsAreWrittenOnPostAndReadBack) {
  TTdbTable& table = OpenMotors();
  auto& photo = static_cast<db::TBlobField&>(table.FieldByName(u"Foto"));
  EXPECT_TRUE(photo.IsNull());
  table.Edit();
  table.FieldByName(u"Megjegyzes").SetAsString(u"árvíztűrő");
  table.FieldByName(u"Leiras").SetAsString(u"Ωmega");
  {
    auto stream = table.CreateBlobStream(photo, db::TBlobStreamMode::bmWrite);
    auto& blob = static_cast<TTdbBlobStream&>(*stream);
    blob.SetFormat(TTdbBlobFormat::tbfJPG);
    // Six bytes: the two escapes and four letters. The second escape stops at the j, which is not
    // a hexadecimal digit.
    blob.WriteBuffer("\xFF\xD8jpeg", 6);
  }
  EXPECT_TRUE(photo.Modified());
  table.Post();
  table.Close();
  table.Open();
  EXPECT_EQ(table.FieldByName(u"Megjegyzes").AsString(), u"árvíztűrő");
  EXPECT_EQ(table.FieldByName(u"Leiras").AsString(), u"Ωmega");
  auto stream = table.CreateBlobStream(table.FieldByName(u"Foto"), db::TBlobStreamMode::bmRead);
  auto& blob = static_cast<TTdbBlobStream&>(*stream);
  EXPECT_EQ(blob.Format(), TTdbBlobFormat::tbfJPG);
  // The data lies in the table itself; a linked blob answers false here.
  EXPECT_TRUE(blob.Embedded());
  EXPECT_EQ(ReadAll(blob), Bytes("\xFF\xD8jpeg"));
  EXPECT_FALSE(table.FieldByName(u"Foto").IsNull());
  // The other row has none of them.
  table.Next();
  EXPECT_EQ(table.FieldByName(u"Megjegyzes").AsString(), u"");
  EXPECT_TRUE(table.FieldByName(u"Foto").IsNull());
}

TEST_F(ComponentBlobs, MemosGivenToAppendRecordAndInsertRecordAreStored) {
  TTdbTable& table = OpenMotors();
  // AppendRecord and InsertRecord take their values by field position, so the name is turned into
  // an index.
  const auto at = [&](const char16_t* Name) {
    return static_cast<size_t>(table.FieldByName(Name).Index());
  };
  std::vector<db::TVariant> values(static_cast<size_t>(table.FieldCount()));
  values[at(u"Megjegyzes")] = db::TVariant(u"appended");
  values[at(u"Leiras")] = db::TVariant(u"Ωmega");
  table.AppendRecord(values);
  // The vector is used again with one element changed, so both new rows carry the same Leiras.
  values[at(u"Megjegyzes")] = db::TVariant(u"inserted");
  table.InsertRecord(values);
  table.Close();
  table.Open();
  std::vector<std::u16string> memos;
  for (table.First(); !table.Eof(); table.Next())
    memos.push_back(table.FieldByName(u"Megjegyzes").AsString());
  // The two registered rows are in the list too, and the order is not under test, so only the
  // presence of the new memos is checked.
  EXPECT_THAT(memos,
              ::testing::IsSupersetOf({std::u16string(u"appended"), std::u16string(u"inserted")}));
}

// Clear on a memo, wide memo or blob empties the stored value on post.
TEST_F(ComponentBlobs, ClearedMemosAndBlobsAreEmptyAfterPost) {
  TTdbTable& table = OpenMotors();
  table.Edit();
  table.FieldByName(u"Megjegyzes").SetAsString(u"notes");
  table.FieldByName(u"Leiras").SetAsString(u"wide");
  static_cast<db::TBlobField&>(table.FieldByName(u"Foto")).SetAsBytes(Bytes("picture"));
  table.Post();
  // Stops the test if no picture was stored, since clearing an empty field would show nothing.
  ASSERT_FALSE(table.FieldByName(u"Foto").IsNull());

  table.Edit();
  for (const char16_t* name : {u"Megjegyzes", u"Leiras", u"Foto"}) {
    table.FieldByName(name).Clear();
    EXPECT_TRUE(table.FieldByName(name).IsNull()) << dwUtf16ToUtf8(name);
  }
  // Clearing counts as a change of the blob, although no stream was written.
  EXPECT_TRUE(static_cast<db::TBlobField&>(table.FieldByName(u"Foto")).Modified());
  table.Post();
  // Read back from the table, not from the buffer's cache.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass == 0 ? "after post" : "reopened");
    EXPECT_EQ(table.FieldByName(u"Megjegyzes").AsString(), u"");
    EXPECT_EQ(table.FieldByName(u"Leiras").AsString(), u"");
    EXPECT_TRUE(table.FieldByName(u"Foto").IsNull());
    // An empty blob still gives a stream, one of size 0, so callers do not have to test for null
    // first.
    auto stream = table.CreateBlobStream(table.FieldByName(u"Foto"), db::TBlobStreamMode::bmRead);
    EXPECT_EQ(stream->Size(), 0);
    table.Close();
    table.Open();
  }
  // A cleared value that is set again before the post keeps the new value.
  table.Edit();
  table.FieldByName(u"Megjegyzes").Clear();
  table.FieldByName(u"Megjegyzes").SetAsString(u"again");
  table.Post();
  table.Refresh();
  EXPECT_EQ(table.FieldByName(u"Megjegyzes").AsString(), u"again");
}

TEST_F(ComponentBlobs, AWriteAfterASeekCutsTheValue) {
  TTdbTable& table = OpenMotors();
  table.Edit();
  auto stream =
      table.CreateBlobStream(table.FieldByName(u"Megjegyzes"), db::TBlobStreamMode::bmWrite);
  stream->WriteBuffer("abcdefgh", 8);
  EXPECT_EQ(stream->Seek(3, db::TSeekOrigin::soBeginning), 3);
  // The write at position 3 keeps "abc", adds "XY" and drops the rest: the size goes from 8 to 5.
  // A plain overwrite would have left "abcXYfgh".
  stream->WriteBuffer("XY", 2);
  EXPECT_EQ(ReadAll(*stream), Bytes("abcXY"));
  // With 5 bytes left, one back from the end is position 4, the Y.
  EXPECT_EQ(stream->Seek(-1, db::TSeekOrigin::soEnd), 4);
  char last = 0;
  EXPECT_EQ(stream->Read(&last, 10), 1);
  EXPECT_EQ(last, 'Y');
  // The writer is released before the post, as in the other tests that write through a stream.
  stream.reset();
  table.Post();
  EXPECT_EQ(table.FieldByName(u"Megjegyzes").AsString(), u"abcXY");
}

TEST_F(ComponentBlobs, StreamModesAndStates) {
  TTdbTable& table = OpenMotors();
  db::TField& memo = table.FieldByName(u"Megjegyzes");
  // Only writing needs edit mode; the read stream below is made while browsing.
  EXPECT_THAT(MessageOf([&] { table.CreateBlobStream(memo, db::TBlobStreamMode::bmWrite); }),
              HasSubstr("Dataset not in edit or insert mode"));
  auto reader = table.CreateBlobStream(memo, db::TBlobStreamMode::bmRead);
  // A write to a read stream is not an error: it reports 0 bytes and leaves the value as it was.
  EXPECT_EQ(reader->Write("x", 1), 0);  // read mode is read-only
  EXPECT_EQ(reader->Size(), 0);
  table.Edit();
  // The table is in edit mode now, so this refusal comes from the field's own flag.
  memo.SetReadOnly(true);
  EXPECT_THAT(MessageOf([&] { table.CreateBlobStream(memo, db::TBlobStreamMode::bmWrite); }),
              HasSubstr("Field 'Megjegyzes' cannot be modified"));
  table.Cancel();
}

TEST_F(ComponentBlobs, ReadWideStringStopsAtTheValue) {
  TTdbTable& table = OpenMotors();
  table.Edit();
  table.FieldByName(u"Leiras").SetAsString(u"ab");
  // The value is not posted yet, so the stream has to deliver it from the record being edited.
  auto stream = table.CreateBlobStream(table.FieldByName(u"Leiras"), db::TBlobStreamMode::bmRead);
  std::u16string text;
  // The count is in characters, not bytes, and the request for 100 is cut to the 2 there are.
  EXPECT_EQ(static_cast<TTdbBlobStream&>(*stream).ReadWideString(text, 100), 2);
  EXPECT_EQ(text, u"ab");
  // The call before reached the end of the value, yet this one returns its first character: each
  // call starts at the beginning and replaces the text.
  EXPECT_EQ(static_cast<TTdbBlobStream&>(*stream).ReadWideString(text, 1), 1);
  EXPECT_EQ(text, u"a");
  table.Cancel();
}

TEST_F(ComponentBlobs, AnOddWideMemoIsRefusedOnPost) {
  TTdbTable& table = OpenMotors();
  table.Edit();
  {
    auto stream =
        table.CreateBlobStream(table.FieldByName(u"Leiras"), db::TBlobStreamMode::bmWrite);
    // Three bytes are one and a half UTF-16 units. The stream accepts them, and the length is
    // checked when the record is posted.
    stream->WriteBuffer("abc", 3);
  }
  EXPECT_THAT(MessageOf([&] { table.Post(); }),
              HasSubstr("Wide memo \"Leiras\" is invalid, must have even number of bytes."));
  // A refused post keeps the record in edit mode, so the user's changes are not lost and can be
  // corrected or cancelled.
  EXPECT_EQ(table.State(), db::TDataSetState::dsEdit);
  table.Cancel();
}

TEST_F(ComponentBlobs, LinkedBlobsReadTheirFile) {
  TTdbTable& table = OpenMotors();
  {
    std::ofstream file(Disk("kep.jpg"), std::ios::binary);
    file << "picture";
  }
  db::TField& photo = table.FieldByName(u"Foto");
  table.Edit();
  EXPECT_THAT(MessageOf([&] { table.LinkBlob(photo, u""); }),
              HasSubstr("Blob file name to link must not be empty"));
  table.LinkBlob(photo, Path("kep.jpg"));
  // The name comes back without the folder it was linked with.
  EXPECT_EQ(table.GetLinkedBlobFileName(photo), u"kep.jpg");
  table.Post();
  table.Close();
  table.Open();
  EXPECT_EQ(table.GetLinkedBlobFileName(table.FieldByName(u"Foto")), u"kep.jpg");
  {
    auto stream = table.CreateBlobStream(table.FieldByName(u"Foto"), db::TBlobStreamMode::bmRead);
    // The stream of a linked blob reads like any other, but its bytes come from the file, so
    // Embedded is false.
    EXPECT_FALSE(static_cast<TTdbBlobStream&>(*stream).Embedded());
    EXPECT_EQ(ReadAll(*stream), Bytes("picture"));
  }
  table.Close();
  // Removed while the table is closed. The table still opens without the file; the error comes
  // when a stream is made for the blob.
  std::filesystem::remove(Disk("kep.jpg"));
  table.Open();
  EXPECT_THAT(MessageOf([&] {
                table.CreateBlobStream(table.FieldByName(u"Foto"), db::TBlobStreamMode::bmRead);
              }),
              HasSubstr("kep.jpg\" does not exist."));
}

}  // namespace
}  // namespace tdb::components::test

namespace tdb::components::test {
namespace {

TEST_F(ComponentBlobs, TheDataSetMakesItsOwnFieldClasses) {
  TTdbTable& table = OpenMotors();
  // FieldByName returns the general field class, so the casts below check which class the data set
  // really made.
  db::TField& tipus = table.FieldByName(u"Tipus");
  EXPECT_NE(dynamic_cast<TTdbStringField*>(&tipus), nullptr);
  auto* photo = dynamic_cast<TTdbBlobField*>(&table.FieldByName(u"Foto"));
  ASSERT_NE(photo, nullptr);
  EXPECT_THAT(MessageOf([&] { table.GetLinkData(tipus); }),
              HasSubstr("Field Tipus is not a link field"));
  table.Edit();
  // Text given as a variant must read back as the same text, both while editing and after the
  // post.
  photo->SetAsVariant(db::TVariant(u"kép"));
  EXPECT_EQ(photo->AsWideString(), u"kép");
  table.Post();
  EXPECT_EQ(photo->AsWideString(), u"kép");
}

TEST_F(ComponentFieldValues, LargeIntegersKeepAllTheirBits) {
  TTdbTable& table = OpenValues();
  db::TField& g = table.FieldByName(u"G");
  EXPECT_NE(dynamic_cast<TTdbLargeIntField*>(&g), nullptr);
  table.Append();
  // The value needs more than 32 bits: cut to them it would read 0x456789AB.
  g.SetAsVariant(db::TVariant(int64_t{0x123456789AB}));
  EXPECT_EQ(g.AsLargeInt(), int64_t{0x123456789AB});
  table.Cancel();
}

// A field's reads keep what they need of its definition (type and size);
// a change of the definition while the table is open is read from then on.
TEST_F(ComponentFieldValues, ReadsFollowAChangedDefinition) {
  TTdbTable& table = OpenValues();
  table.Append();
  db::TField& a = table.FieldByName(u"A");
  a.SetAsString(u"abcdefgh");
  table.Post();
  ASSERT_EQ(a.AsString(), u"abcdefgh");
  db::TFieldDef* def = table.FieldDefs().Find(u"A");
  ASSERT_NE(def, nullptr);
  // The stored text has 8 characters and the reads are cut to the new size, giving "abc".
  // Restoring 20, the size the column was created with, brings the whole text back, so the change
  // affects the reading and not the data.
  def->SetSize(3);
  EXPECT_EQ(a.AsString(), u"abc");
  def->SetSize(20);
  EXPECT_EQ(a.AsString(), u"abcdefgh");
}

// A field finds its definition by name once; what it found must not
// outlive the table's definitions: opened again on a table with the same
// names in the other order, each field reads its own column.
TEST_F(ComponentFieldValues, FieldsReadTheirOwnColumnsAfterTheTableIsChanged) {
  TTdbDatabase& database = NewDatabase(u"Db", u"Database1");
  database.Open();
  TTdbCatalog& catalog = GetLocalSessionOf(database.Handle())->Catalog();
  // Makes a table with the columns A and N in either order after Id. One of the two conditional
  // lines adds N, so both tables have the same names and types at different positions.
  const auto create = [&](const char* File, bool TextFirst) {
    df::TSchema schema;
    df::AddRecordId(schema, u"Id", 6);
    if (!TextFirst) df::Add(schema, u"N", df::Type(kTdbColLongInt, true, 6), kTdbColOptNullable);
    df::AddString(schema, u"A", kTdbColString, 20, u"", true, 6);
    if (TextFirst) df::Add(schema, u"N", df::Type(kTdbColLongInt, true, 6), kTdbColOptNullable);
    const TTdbNamedDefs none;
    EXPECT_EQ(catalog.CreateTable(Path(File), u"", temNone, u"", 6, 100, schema.Columns, none, none,
                                  none, none),
              0);
  };
  create("first.tdbt", true);
  create("second.tdbt", false);
  TTdbTable& table = NewTable(u"Values", u"first");
  const struct {
    const char16_t* Table;
    const char16_t* Text;
    int32_t Number;
  } cases[] = {{u"first", u"egy", 1}, {u"second", u"ketto", 2}, {u"first", u"harom", 3}};
  // The order first, second, first changes the layout in both directions with the same table
  // component.
  for (const auto& c : cases) {
    SCOPED_TRACE(dwUtf16ToUtf8(c.Table));
    // In the first round the table is not open yet, so Close has to accept a closed table. The
    // name is changed while it is closed.
    table.Close();
    table.SetTableName(c.Table);
    table.Open();
    table.Append();
    table.FieldByName(u"A").SetAsString(c.Text);
    table.FieldByName(u"N").SetAsInteger(c.Number);
    table.Post();
    // In the third round the table already holds the row of the first, so the check has to move to
    // the row just added.
    table.Last();
    EXPECT_EQ(table.FieldByName(u"A").AsString(), c.Text);
    EXPECT_EQ(table.FieldByName(u"N").AsInteger(), c.Number);
  }
}

}  // namespace
}  // namespace tdb::components::test
