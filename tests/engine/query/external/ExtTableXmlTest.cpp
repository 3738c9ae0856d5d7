/*
 * Checks the XML export of TXmlTable, which writes a data packet with a metadata part for the
 * columns and a ROW element per record. Export sets up the columns, writes the rows through the
 * shared fixture and returns the whole file, so tests can compare it in full or search it for one
 * row. Values arrive as display texts and are reshaped by column type, which is what most of the
 * expected strings pin down. The remaining tests cover refused column names and the reading side,
 * which delivers no rows.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/TdbFieldCodec.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/external/TdbExtTable.h"
#include "tests/engine/query/external/ExtTableFixture.h"

using namespace tdb;

namespace {

// type is one of the kTdbCol codes. width is 0 where the test gives none; an enum column still
// gets WIDTH 40 in the file.
struct Column {
  std::u16string name;
  int32_t type;
  int32_t width;
};

class XmlTables : public exttable_test::ExtTableFixture {
 protected:
  std::string Export(const std::vector<Column>& Columns,
                     const std::vector<std::vector<std::u16string>>& Rows,
                     std::u16string_view Comment = u"") {
    TXmlTable t;
    // The name has no extension; the table adds .xml, which the read below relies on.
    t.SetTableName(NameOf("x"));
    t.SetComment(Comment);
    for (const Column& c : Columns)
      t.AddColumn(c.name, c.type, c.width);
    exttable_test::WriteRows(t, Rows);
    return ReadFile("x.xml");
  }
};

constexpr const char* kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";

TEST_F(XmlTables, DataPacketCoversEveryColumnType) {
  // Twenty columns go in but nineteen FIELD lines are expected: the Guid column G shows up neither
  // in the metadata nor as an attribute of the row.
  const std::vector<Column> columns = {
      {u"Ch", kTdbColChar, 1},     {u"S", kTdbColString, 20},     {u"I", kTdbColInt16, 0},
      {u"F", kTdbColFloat, 0},     {u"By", kTdbColByte, 0},       {u"B", kTdbColBoolean, 0},
      {u"D", kTdbColDate, 0},      {u"M", kTdbColMemo, 0},        {u"E", kTdbColEnum, 0},
      {u"R", kTdbColRecordId, 0},  {u"Ln", kTdbColLink, 0},       {u"Bl", kTdbColBlob, 0},
      {u"Re", kTdbColRelation, 0}, {u"T", kTdbColTime, 0},        {u"L", kTdbColLongInt, 0},
      {u"DT", kTdbColDateTime, 0}, {u"W", kTdbColWideString, 10}, {u"WM", kTdbColWideMemo, 0},
      {u"I8", kTdbColInt64, 0},    {u"G", kTdbColGuid, 0},
  };
  // Texts are in the engine's display form. On the way out the decimal comma becomes a point,
  // 26.06.1990 becomes 19900626, and 12:30 is filled up to 12:30:00000, with seconds and
  // milliseconds joined. The char, link, blob and relation columns give empty attributes whatever
  // text they were handed.
  const std::vector<std::u16string> row = {u"c",
                                           u"Motor \"A\" ő",
                                           u"-12",
                                           u"3,25",
                                           u"7",
                                           u"True",
                                           u"26.06.1990",
                                           u"a<b & c>d",
                                           u"Ja",
                                           u"5",
                                           u"9",
                                           u"blob",
                                           u"rel",
                                           u"12:30",
                                           u"70000",
                                           u"26.06.1990 12:30:45.123",
                                           u"ű",
                                           u"line1\r\nline2",
                                           u"-9007199254740993",
                                           u"{00000000-0000-0000-0000-000000000000}"};
  // The file is UTF-8, so ő is expected as C5 91 and ű as C5 B1. Quotes, angle brackets and
  // ampersands are escaped, and a line break inside a value becomes &#13;&#10; so that an XML
  // parser does not turn it into a blank.
  std::string expected =
      std::string(kHead) +
      "<!-- made &amp; kept -->\r\n"
      "<DATAPACKET Version=\"2.0\">\r\n"
      "  <METADATA>\r\n"
      "    <FIELDS>\r\n"
      "      <FIELD attrname=\"Ch\" fieldtype=\"\" />\r\n"
      "      <FIELD attrname=\"S\" fieldtype=\"string\" WIDTH=\"20\" />\r\n"
      "      <FIELD attrname=\"I\" fieldtype=\"i2\" />\r\n"
      "      <FIELD attrname=\"F\" fieldtype=\"r8\" />\r\n"
      "      <FIELD attrname=\"By\" fieldtype=\"i2\" />\r\n"
      "      <FIELD attrname=\"B\" fieldtype=\"boolean\" />\r\n"
      "      <FIELD attrname=\"D\" fieldtype=\"date\" />\r\n"
      "      <FIELD attrname=\"M\" fieldtype=\"bin.hex\" SUBTYPE=\"Text\" />\r\n"
      "      <FIELD attrname=\"E\" fieldtype=\"string\" WIDTH=\"40\" />\r\n"
      "      <FIELD attrname=\"R\" fieldtype=\"i4\" />\r\n"
      "      <FIELD attrname=\"Ln\" fieldtype=\"i4\" />\r\n"
      "      <FIELD attrname=\"Bl\" fieldtype=\"bin.hex\" SUBTYPE=\"Binary\" />\r\n"
      "      <FIELD attrname=\"Re\" fieldtype=\"\" />\r\n"
      "      <FIELD attrname=\"T\" fieldtype=\"time\" />\r\n"
      "      <FIELD attrname=\"L\" fieldtype=\"i4\" />\r\n"
      "      <FIELD attrname=\"DT\" fieldtype=\"dateTime\" />\r\n"
      "      <FIELD attrname=\"W\" fieldtype=\"string\" WIDTH=\"10\" />\r\n"
      "      <FIELD attrname=\"WM\" fieldtype=\"bin.hex\" SUBTYPE=\"Text\" />\r\n"
      "      <FIELD attrname=\"I8\" fieldtype=\"i8\" />\r\n"
      "    </FIELDS>\r\n"
      "  </METADATA>\r\n"
      "  <ROWDATA>\r\n"
      "    <ROW RowState=\"4\" Ch=\"\" S=\"Motor &quot;A&quot; \xC5\x91\" I=\"-12\" F=\"3.25\" "
      "By=\"7\" B=\"TRUE\" D=\"19900626\" M=\"a&lt;b &amp; c&gt;d\" E=\"Ja\" R=\"5\" Ln=\"\" "
      "Bl=\"\" Re=\"\" T=\"12:30:00000\" L=\"70000\" DT=\"19900626T12:30:45123\" "
      "W=\"\xC5\xB1\" WM=\"line1&#13;&#10;line2\" I8=\"-9007199254740993\" />\r\n"
      "  </ROWDATA>\r\n"
      "</DATAPACKET>\r\n";
  // The ampersand of the comment text is escaped too, although it stands inside an XML comment.
  EXPECT_EQ(Export(columns, {row}, u"made & kept"), expected);
}

TEST_F(XmlTables, ValuesByTypeFromTheirTexts) {
  // Texts that do not fit the type give an empty attribute instead of an error, as with a date and
  // time lacking its seconds. A boolean is the exception: an empty text is written as FALSE.
  const struct {
    int32_t type;
    std::u16string text;
    std::string written;
  } cases[] = {
      {kTdbColBoolean, u"t", "FALSE"},  // only an upper-case T counts
      {kTdbColBoolean, u"", "FALSE"},
      {kTdbColBoolean, u"TRUE", "TRUE"},
      {kTdbColFloat, u"1,5,5", "1.5,5"},  // only the first comma
      {kTdbColDate, u"1.1.1990", ""},     // shorter than DD.MM.YYYY
      {kTdbColDate, u"", ""},
      {kTdbColDateTime, u"26.06.1990 12:30", ""},
      {kTdbColTime, u"", ""},
  };
  for (const auto& c : cases) {
    std::string xml = Export({{u"V", c.type, 0}}, {{c.text}});
    // The search covers the whole ROW element, so extra characters around the value or a second
    // attribute would fail it.
    EXPECT_NE(xml.find("<ROW RowState=\"4\" V=\"" + c.written + "\" />"), std::string::npos)
        << c.type << " " << dwUtf16ToUtf8(c.text) << "\n"
        << xml;
  }
}

TEST_F(XmlTables, ColumnNameThatIsNoXmlNameIsRefused) {
  // In turn: a leading digit, a blank, a quote, no name at all and an angle bracket. Names become
  // attribute names in the rows, where these would break the XML.
  for (std::u16string name : {u"1st", u"a b", u"x\"y", u"", u"a<b"}) {
    TXmlTable t;
    t.SetTableName(NameOf("bad"));
    t.AddColumn(name, kTdbColString, 10);
    t.SetWriting(true);
    try {
      // AddColumn takes the name without complaint; the check comes at Open.
      t.Open();
      ADD_FAILURE() << dwUtf16ToUtf8(name);
    } catch (const ETable& e) {
      EXPECT_EQ(e.ErrorCode(), 0);
    }
  }
  // Underscores and letters beyond ASCII are allowed, so such column names need no rewriting.
  EXPECT_TRUE(TdbIsXmlName(u"Motor_Fr_Tek"));
  EXPECT_TRUE(TdbIsXmlName(u"Feszültség"));
}

TEST_F(XmlTables, ReadingDeliversNoRowAndRefusesPost) {
  // Any small file will do: the table opens it but is at its end right after First.
  WriteFile("r.xml", "<x/>");
  TXmlTable t;
  t.SetTableName(NameOf("r.xml"));
  t.Open();
  t.First();
  EXPECT_TRUE(t.Eof());
  try {
    // Post needs writing mode, which was not set before Open. The table can still be closed
    // normally after the refusal.
    t.Post();
    FAIL();
  } catch (const ETable& e) {
    EXPECT_EQ(e.Message(), u"Cannot post in non-writing mode");
  }
  t.Close();
}

}  // namespace
