/*
 * Compares what the export's text helpers return with expected values; no window, file or table
 * takes part. The name helpers turn the chosen path and the filter index into the path to write,
 * the type shown for it and the paths of companion files. The others break text into lines of a
 * given width and turn a part and a total into a whole percentage.
 */
#include "app/shell/ExportFlow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tvl::app {
namespace {

TEST(ExportFlow, TheChosenNameGivesTheFileNameAndType) {
  const struct {
    const char16_t* Chosen;
    int FilterIndex;
    const char16_t* Name;
    std::u16string_view Type;
  } cases[] = {
      {u"/d/motors", 1, u"/d/motors.csv", kExportCsvType},
      {u"/d/motors", 2, u"/d/motors.txt", kExportTextType},
      {u"/d/motors.dat", 1, u"/d/motors.dat", kExportCsvType},
      {u"/d/motors.dat", 2, u"/d/motors.dat", kExportTextType},
      {u"/d/invoices.csv", 2, u"/d/invoices.csv", kExportCsvType},
      {u"/d/lista.TXT", 1, u"/d/lista.TXT", kExportTextType},
      {u"/d.x/motors", 2, u"/d.x/motors.txt", kExportTextType},
      {u"", 2, u"", kExportTextType},
  };
  for (const auto& c : cases) {
    const std::u16string name = ExportFileName(c.Chosen, c.FilterIndex);
    EXPECT_EQ(name, c.Name);
    // The type is asked for the completed name. A known ending decides in any letter case, so
    // /d/invoices.csv stays CSV under filter 2; with .dat the filter decides. A dot in a
    // directory, as in /d.x/motors, is no ending.
    EXPECT_EQ(ExportTypeText(name, c.FilterIndex), c.Type);
  }
  // With no name chosen the label still reads "Nem megadott.": the type
  // comes from the filter.
  EXPECT_EQ(ExportTypeText(kExportNotGiven, 1), kExportCsvType);
  EXPECT_EQ(ExportTypeText(kExportNotGiven, 2), kExportTextType);
}

TEST(ExportFlow, CompanionFilesStandBesideTheChosenFile) {
  EXPECT_EQ(CompanionFileName(u"/x/motors.csv", u"_Allr_Tek"), u"/x/motors_Allr_Tek.csv");
  EXPECT_EQ(CompanionFileName(u"/x/motors.csv", u"_Fr_Tek"), u"/x/motors_Fr_Tek.csv");
  EXPECT_EQ(CompanionFileName(u"/x/y.z/számlák.dat", u"_Tet"), u"/x/y.z/számlák_Tet.dat");
  EXPECT_EQ(CompanionFileName(u"invoices.csv", u"_Mtars"), u"invoices_Mtars.csv");
}

TEST(ExportFlow, TextWrapsAtWordsAndKeepsEveryLineBreak) {
  using Lines = std::vector<std::u16string>;
  const struct {
    const char16_t* Text;
    size_t Width;
    Lines Expected;
  } cases[] = {
      {u"", 10, {}},
      {u"rövid", 10, {u"rövid"}},
      {u"egy kettő három négy", 9, {u"egy kettő", u"három", u"négy"}},
      {u"egy\r\n\r\nkettő\nhárom", 10, {u"egy", u"", u"kettő", u"három"}},
      {u"vége\r\n", 10, {u"vége"}},
      {u"abcdefghijklmn", 5, {u"abcde", u"fghij", u"klmn"}},
      {u"0123456789 x", 10, {u"0123456789", u"x"}},
  };
  // A line may fill the width exactly: "egy kettő" is 9 characters. The space at a break is
  // dropped, a longer word is cut, and a closing line break adds no empty line.
  for (const auto& c : cases)
    EXPECT_EQ(WrapLines(c.Text, c.Width), c.Expected);
}

// 1 of 8 is 12.5 and goes down to the even 12, while 3 of 8 is 37.5 and goes up to the even 38.
TEST(ExportFlow, PercentagesRoundHalfToEven) {
  EXPECT_EQ(PercentText(0, 4), u"0 %");
  EXPECT_EQ(PercentText(1, 8), u"12 %");
  EXPECT_EQ(PercentText(3, 8), u"38 %");
  EXPECT_EQ(PercentText(1, 3), u"33 %");
  EXPECT_EQ(PercentText(2, 2), u"100 %");
}

}  // namespace
}  // namespace tvl::app
