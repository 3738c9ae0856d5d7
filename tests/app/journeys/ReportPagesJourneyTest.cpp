// Long service lists as a clerk prints them: each chosen from the main
// menu, saved as PDF with the preview's button and read back page by page
// with pdftotext. Every stored row that the list takes is printed exactly
// once, in the list's order, whichever page it falls on; rows the list
// leaves out are not printed; every page carries its number.
#include <QDate>
#include <QStringList>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/app/journeys/JourneyFixture.h"
#include "tests/app/shell/EngineRows.h"

namespace tvl_test {
namespace {

using tvl::ui::TForm;
using tvl::ui::test::ExpectGoesQuiet;

std::u16string Number(int I) {
  return QStringLiteral("R-%1").arg(I, 4, 10, QLatin1Char('0')).toStdU16String();
}

class ReportPagesJourney : public JourneyFixture {
 protected:
  // The list behind the menu command, saved as PDF from its preview; its
  // pages as pdftotext reads them.
  QStringList PrintedPages(std::initializer_list<std::u16string_view> Path) {
    QString printed;
    PrintList(Path, (std::filesystem::current_path() / "list.pdf").string(), printed);
    QStringList pages = printed.split(QChar(u'\f'));
    if (!pages.isEmpty() && pages.back().trimmed().isEmpty()) pages.removeLast();
    return pages;
  }

  // Checks that Wanted appear once each across Pages, in this order, that
  // none of Unwanted appears, and that page n carries "n. oldal".
  static void ExpectListed(const QStringList& Pages, const std::vector<QString>& Wanted,
                           const std::vector<QString>& Unwanted) {
    const QString all = Pages.join(QChar(u'\f'));
    qsizetype from = 0;
    for (const QString& want : Wanted) {
      EXPECT_EQ(all.count(want), 1) << want.toStdString();
      const qsizetype at = all.indexOf(want, from);
      EXPECT_GE(at, 0) << want.toStdString() << " missing or out of order";
      if (at >= 0) from = at;
    }
    for (const QString& not_wanted : Unwanted)
      EXPECT_FALSE(all.contains(not_wanted)) << not_wanted.toStdString();
    for (int page = 0; page < Pages.size(); ++page)
      EXPECT_TRUE(Pages[page].contains(QStringLiteral("%1. oldal").arg(page + 1)))
          << "page " << page + 1 << ":\n"
          << Pages[page].toStdString();
  }
};

// Sixty inspections of three items each, some with a remark of several
// lines: more pages than one, every header and every item printed once.
TEST_F(ReportPagesJourney, TheFullInspectionListPrintsEveryResultAndItemAcrossItsPages) {
  std::vector<QString> wanted;
  auto& header = T(u"Bevizsg");
  auto& items = T(u"Bevizsg_tet");
  for (int i = 1; i <= 60; ++i) {
    const std::u16string number = Number(i), date = u"2024.02.10";
    header.Append();
    header.FieldByName(u"NYSZAM").SetAsString(number);
    header.FieldByName(u"VDAT").SetAsString(date);
    header.FieldByName(u"NYSZPVD").SetAsString(number + date);
    header.FieldByName(u"EREDM").SetAsString(u"Eredmény " + number);
    header.FieldByName(u"TTSZ").SetAsInteger(3);
    if (i % 7 == 0)
      header.FieldByName(u"MEGJ").SetAsString(u"Első sor\r\nMásodik sor\r\nHarmadik sor\r\nVége");
    header.Post();
    wanted.push_back(QString::fromStdU16String(u"Eredmény " + number));
    for (int k = 1; k <= 3; ++k) {
      const std::u16string operation =
          u"Művelet " + number + u"/" + tvl::db::IntToStr(k) + u" mérés";
      items.Append();
      items.FieldByName(u"NYSZAM").SetAsString(number);
      items.FieldByName(u"VDAT").SetAsString(date);
      items.FieldByName(u"NYSZPVD").SetAsString(number + date);
      items.FieldByName(u"TETSZ").SetAsInteger(k);
      items.FieldByName(u"MUVELET").SetAsString(operation);
      items.Post();
      wanted.push_back(QString::fromStdU16String(operation));
    }
  }
  const QStringList pages =
      PrintedPages({u"Bevizsgálás", u"Eredmények listázása", u"Listázás", u"Teljes"});
  EXPECT_GT(pages.size(), 2);
  ExpectListed(pages, wanted, {});
  EXPECT_EQ(pages.join(QString()).count(QStringLiteral("Harmadik sor")), 8)
      << "every remark printed whole";
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

// Eighty motors, those planned after today listed in number order over
// several pages; those planned today, earlier or not at all left out.
// The maintenance list prints the same motors by their own dates.
TEST_F(ReportPagesJourney, ThePlannedListsPrintEveryMotorPlannedAheadAndNoOther) {
  const QDate today = QDate::currentDate();
  std::vector<QString> ahead, notAhead;
  auto& motor = T(u"Motor");
  for (int i = 1; i <= 80; ++i) {
    const int offset = i % 4 == 0 ? 0 : i % 4 == 1 ? -3 : 5 + i;
    motor.Append();
    motor.FieldByName(u"NYSZAM").SetAsString(Number(i));
    const QString date = today.addDays(offset).toString(QStringLiteral("yyyy.MM.dd"));
    if (i % 10 != 3) {
      motor.FieldByName(u"TERVKBEV").SetAsString(date.toStdU16String());
      motor.FieldByName(u"TERVKKARB").SetAsString(date.toStdU16String());
    }
    motor.Post();
    (offset > 0 && i % 10 != 3 ? ahead : notAhead).push_back(QString::fromStdU16String(Number(i)));
  }
  ASSERT_GT(ahead.size(), 30u);
  for (auto path : {std::initializer_list<std::u16string_view>{u"Bevizsgálás", u"Tervezés",
                                                               u"Tervezett bevizsgálások listája"},
                    std::initializer_list<std::u16string_view>{
                        u"Karbantartás", u"Tervezés", u"Tervezett karbantartások listája"}}) {
    SCOPED_TRACE(tvl::ui::test::Utf8(*(path.end() - 1)));
    const QStringList pages = PrintedPages(path);
    EXPECT_GT(pages.size(), 2);
    ExpectListed(pages, ahead, notAhead);
    EXPECT_FALSE(T(u"Motor").Filtered()) << "the list put the motors' filter back";
  }
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

}  // namespace
}  // namespace tvl_test
