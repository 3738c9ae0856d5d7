// The motor list with the stator coils as a clerk prints it: "Listázás" >
// "Motor" > "Listázás" > "Állórész adatok", saved as PDF from the preview
// and read back with pdftotext. Each motor is printed once, in the order of
// its number, with exactly its own coils under it; a motor without coils
// gets none of another's.
#include <QString>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/app/journeys/JourneyFixture.h"
#include "tests/app/shell/EngineRows.h"

namespace tvl_test {
namespace {

class CoilListJourney : public JourneyFixture {
 protected:
  void AddCoil(std::u16string_view Motor, std::u16string_view Name) {
    auto& coils = T(u"Motor_Allr_tek");
    coils.Append();
    coils.FieldByName(u"NYSZAM").SetAsString(Motor);
    coils.FieldByName(u"TEKMEGN").SetAsString(Name);
    coils.Post();
  }
};

TEST_F(CoilListJourney, EachMotorIsPrintedWithItsOwnStatorCoils) {
  // Stored out of their order; the list follows the numbers.
  StoreMotors({u"M-3", u"M-1", u"M-2"}, [](tdb::components::TTdbTable&) {});
  AddCoil(u"M-1", u"Tekercs-A1");
  AddCoil(u"M-2", u"Tekercs-B1");
  AddCoil(u"M-1", u"Tekercs-A2");
  ASSERT_EQ(EngineRows(u"Motor_Allr_tek", u"NYSZAM, TEKMEGN", u"NYSZAM, TEKMEGN"),
            (std::vector<std::string>{"M-1|Tekercs-A1", "M-1|Tekercs-A2", "M-2|Tekercs-B1"}));
  QString printed;
  PrintList({u"Listázás", u"Motor", u"Listázás", u"Állórész adatok"},
            (std::filesystem::current_path() / "coils.pdf").string(), printed);
  // Each motor's part of the text runs from its number to the next one's.
  std::vector<QString> parts;
  const QString numbers[] = {QStringLiteral("M-1"), QStringLiteral("M-2"), QStringLiteral("M-3")};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(printed.count(numbers[i]), 1) << numbers[i].toStdString() << " in\n"
                                            << printed.toStdString();
    const qsizetype from = printed.indexOf(numbers[i]);
    const qsizetype to = i < 2 ? printed.indexOf(numbers[i + 1]) : printed.size();
    ASSERT_GE(from, 0);
    ASSERT_GT(to, from) << "printed out of order:\n" << printed.toStdString();
    parts.push_back(printed.mid(from, to - from));
  }
  auto coils = [](const QString& Part) {
    std::vector<std::string> names;
    for (const char* name : {"Tekercs-A1", "Tekercs-A2", "Tekercs-B1"})
      for (qsizetype at = Part.indexOf(QLatin1String(name)); at >= 0;
           at = Part.indexOf(QLatin1String(name), at + 1))
        names.push_back(name);
    return names;
  };
  EXPECT_EQ(coils(parts[0]), (std::vector<std::string>{"Tekercs-A1", "Tekercs-A2"}));
  EXPECT_EQ(coils(parts[1]), (std::vector<std::string>{"Tekercs-B1"}));
  EXPECT_EQ(coils(parts[2]), std::vector<std::string>{});
  tvl::ui::test::ExpectGoesQuiet();
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

}  // namespace
}  // namespace tvl_test
