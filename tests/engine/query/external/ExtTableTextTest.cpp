/*
 * Checks the delimited text table and the parser below it. WriteAll and ReadAll each set up a
 * fresh TPlainTextTable, so a round trip depends on the file and the settings passed in, which
 * have to match on both sides. Expected files are compared as bytes, to pin down quoting, line
 * ends and code pages. The last tests go to failing input: an unclosed quote, calls in the wrong
 * mode and a missing file.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/TdbFieldCodec.h"
#include "engine/core/dwExceptions.h"
#include "engine/query/external/TdbExtTable.h"
#include "tests/engine/query/external/ExtTableFixture.h"

using namespace tdb;
using tdb::exttable_test::Row;

namespace {

class TextTables : public exttable_test::ExtTableFixture {
 protected:
  // Every row of a text file as the table reads it.
  std::vector<Row> ReadAll(std::string_view Name, bool ColumnRow, TTdbCharSet CharSet = tcsAnsi,
                           Row* Columns = nullptr) {
    TPlainTextTable t;
    t.SetTableName(NameOf(Name));
    t.SetColumnRow(ColumnRow);
    t.SetCharSet(CharSet);
    std::vector<Row> rows = exttable_test::ReadRows(t);
    // ReadRows has already closed the table here, so the column names must outlive Close.
    if (Columns) {
      Columns->clear();
      for (int32_t i = 0; i < t.ColumnCount(); ++i)
        Columns->push_back(t.GetColumnName(i));
    }
    return rows;
  }

  void WriteAll(std::string_view Name, const Row& Columns, const std::vector<Row>& Rows,
                bool ColumnRow, TTdbCharSet CharSet = tcsAnsi, uint8_t Quote = '"') {
    TPlainTextTable t;
    t.SetTableName(NameOf(Name));
    t.SetColumnRow(ColumnRow);
    t.SetCharSet(CharSet);
    t.SetQuote(Quote);
    // Columns are added before WriteRows opens the table, since Open is where the column row can
    // be written from them.
    for (const auto& c : Columns)
      t.AddColumn(c, kTdbColString, 20);
    exttable_test::WriteRows(t, Rows);
  }
};

TEST_F(TextTables, ReadsQuotingSeparatorsLineEndsAndEmptyLines) {
  // Column row; quoted fields with doubled quotes, separators and a CR LF
  // inside; blank padding around unquoted fields; empty lines between rows;
  // text after a closing quote dropped; a last line without line end.
  WriteFile("in.txt",
            "Name;Note;Qty\r\n"
            "  Motor A ;\"say \"\"hi\"\"\";12\r\n"
            "\r\n\r\n"
            "\"  kept  \";\"a;b\r\nc\";\n"
            "x;\"q\"junk;\t7 \n"
            ";;\r"
            "last;;");
  Row columns;
  std::vector<Row> rows = ReadAll("in.txt", true, tcsAnsi, &columns);
  EXPECT_EQ(columns, (Row{u"Name", u"Note", u"Qty"}));
  // The doubled quotes become single ones, and blanks survive only inside quotes. The line of two
  // bare separators is a row of three empty fields ended by a lone CR, while the fully empty lines
  // give no row.
  const std::vector<Row> expected = {
      {u"Motor A", u"say \"hi\"", u"12"},
      {u"  kept  ", u"a;b\r\nc", u""},
      {u"x", u"q", u"7"},
      {u"", u"", u""},
      {u"last", u"", u""},
  };
  EXPECT_EQ(rows, expected);
}

TEST_F(TextTables, WritesQuotedFieldsAndEmptyFieldsAsNothing) {
  // Given without extension, the name becomes out.txt. An empty field gets no quotes even though a
  // quote byte is set, so the first row has two separators side by side.
  WriteAll("out", {u"A", u"B", u"C"}, {{u"x", u"", u"say \"hi\""}, {u"", u"a;b\r\nc", u""}}, true);
  EXPECT_EQ(ReadFile("out.txt"),
            "\"A\";\"B\";\"C\"\r\n"
            "\"x\";;\"say \"\"hi\"\"\"\r\n"
            ";\"a;b\r\nc\";\r\n");
  std::vector<Row> back = ReadAll("out.txt", true);
  EXPECT_EQ(back, (std::vector<Row>{{u"x", u"", u"say \"hi\""}, {u"", u"a;b\r\nc", u""}}));
}

TEST_F(TextTables, WithoutQuoteByteFieldsAreWrittenBare) {
  WriteAll("bare.txt", {u"A", u"B"}, {{u"1", u"two"}}, false, tcsAnsi, 0);
  EXPECT_EQ(ReadFile("bare.txt"), "1;two\r\n");
}

TEST_F(TextTables, WithoutColumnRowColumnsAreNumberedFromTheFirstLine) {
  // The first line sets the column count, three here, and is still returned as a row.
  WriteFile("nc.txt", "a;b;c\r\nd;e\r\n");
  Row columns;
  std::vector<Row> rows = ReadAll("nc.txt", false, tcsAnsi, &columns);
  EXPECT_EQ(columns, (Row{u"Column1", u"Column2", u"Column3"}));
  // A short row is padded to the column count.
  EXPECT_EQ(rows, (std::vector<Row>{{u"a", u"b", u"c"}, {u"d", u"e", u""}}));
}

TEST_F(TextTables, CodePagesMapHungarianAndOemLetters) {
  // tcsAnsi is the system code page 1250 (ő 0xF5, ű 0xFB); tcsOem the
  // engine's 850 tables (ä 0x84, é 0x82).
  const struct {
    TTdbCharSet charSet;
    std::u16string text;
    std::string bytes;
  } cases[] = {
      {tcsAnsi, u"őű", "\xF5\xFB"},
      {tcsAnsi, u"ÁÉ", "\xC1\xC9"},
      {tcsOem, u"äé", "\x84\x82"},
  };
  for (const auto& c : cases) {
    WriteAll("cp.txt", {u"A"}, {{c.text}}, false, c.charSet, 0);
    EXPECT_EQ(ReadFile("cp.txt"), c.bytes + "\r\n") << c.bytes;
    // No column row is written, so it is read with the same setting; otherwise the one data line
    // would be taken for names.
    EXPECT_EQ(ReadAll("cp.txt", false, c.charSet), (std::vector<Row>{{c.text}})) << c.bytes;
  }
}

TEST_F(TextTables, UnterminatedQuoteFailsTheLineAndReadingEnds) {
  // The quote opens once after a good line and once as the whole file, so the failure is met both
  // by Next and by First.
  for (std::string bytes : {std::string("a;b\r\n\"open;never closed\r\nnext"), std::string("\"")}) {
    WriteFile("bad.txt", bytes);
    TPlainTextTable t;
    t.SetTableName(NameOf("bad.txt"));
    t.Open();
    t.First();
    int32_t reads = 0;
    bool sawFailure = false;
    // The limit of 10 stops a table that never reaches its end. The error is looked at before
    // moving on, because a failed line still counts as a current row and Next replaces its result.
    while (!t.Eof() && reads < 10) {
      sawFailure = sawFailure || t.LastReadError() == 255;
      t.Next();
      ++reads;
    }
    EXPECT_TRUE(sawFailure) << bytes;
    EXPECT_TRUE(t.Eof()) << bytes;
    EXPECT_LT(reads, 10) << bytes;
  }
}

TEST_F(TextTables, ParserLineResultsAndRefusals) {
  WriteFile("p.txt", "a;\"b\r\n");
  TTextFileParser p(TTextFileParser::kModeRead);
  EXPECT_THROW(p.SetSeparator(0), ETextFileParser);
  p.SetFileName(NameOf("p.txt"));
  p.Open();
  Row fields;
  // The open quote swallows the line end up to the end of the file. The result is 255, yet the
  // fields gathered so far are handed over, b with its CR LF included.
  EXPECT_EQ(p.ReadOneLine(fields), 255);
  EXPECT_EQ(fields, (Row{u"a", u"b\r\n"}));
  // At the end of the file the result is 1 and the fields of the line before are cleared.
  EXPECT_EQ(p.ReadOneLine(fields), 1);
  EXPECT_TRUE(fields.empty());

  TPlainTextTable reading;
  try {
    // Writing mode was never set, so the call is refused before any file is needed, with code 0
    // and just a message.
    reading.Append();
    FAIL() << "append while reading";
  } catch (const ETable& e) {
    EXPECT_EQ(e.ErrorCode(), 0);
    EXPECT_EQ(e.Message(), u"Must be in writing mode to append");
  }
}

TEST_F(TextTables, MissingFileIsRefusedAtOpen) {
  TPlainTextTable t;
  t.SetTableName(NameOf("absent"));
  // A missing file surfaces as the file system's open error, unlike the ETable of a refused call.
  // The name has its .txt by then.
  EXPECT_THROW(t.Open(), EFOpenError);
  EXPECT_EQ(t.TableName(), NameOf("absent.txt"));
}

}  // namespace
