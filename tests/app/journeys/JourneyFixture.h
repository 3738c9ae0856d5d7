// The journeys' fixture: the whole program on its own copy of the empty
// tables, the main window made and every window registered as the program
// registers them, and the steps a clerk takes: a menu command, a click on a
// control, keys to whatever has the focus, a window driven from its own
// event loop once it shows, and its screenshot under screenshots/journeys/.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDate>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QProcess>
#include <QTest>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/ProgramWindows.h"
#include "app/shell/FormRegistry.h"
#include "app/shell/MainForm.h"
#include "app/shell/MainMenu.h"
#include "platform/report/Report.h"
#include "platform/report/ReportPreview.h"
#include "platform/ui/DBCtrls.h"
#include "platform/ui/EditMask.h"
#include "platform/ui/Menus.h"
#include "platform/ui/StdCtrls.h"
#include "tests/TestProcess.h"
#include "tests/app/shell/ScriptParts.h"
#include "tests/app/shell/ShellFixture.h"

namespace tvl_test {

// The day FromToday days from today, as the windows show and store it.
inline QString Day(int FromToday) {
  return QDate::currentDate().addDays(FromToday).toString(QStringLiteral("yyyy.MM.dd"));
}

class JourneyFixture : public ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    Data = &OpenData();
    Main = &tvl::ui::Application().CreateForm<tvl::app::TForm1>();
    tvl::app::Forms().SetFactory(u"TForm1", [this]() -> tvl::ui::TForm& { return *Main; });
    tvl::app::RegisterProgramWindows();
    tvl::ui::Application().OnException = [this](tvl::ui::TComponent*, const std::exception& E) {
      Failures.push_back(E.what());
    };
  }
  void TearDown() override {
    FStation.reset();
    ShellFixture::TearDown();
  }

  tdb::components::TTdbTable& T(std::u16string_view Name) { return Data->tbl(Name); }

  // The main menu's command at the end of the caption path.
  tvl::ui::TMenuItem& Command(std::initializer_list<std::u16string_view> Path) {
    return tvl::app::test::MenuCommand(Main->MainMenu1->Items(), Path);
  }

  // Chooses the main menu's command at the end of the caption path with the
  // mouse, as a clerk does: a click on the menu in the bar, then on each
  // item of the menus that open; the last click runs the command (and
  // returns once a window it shows modally has closed).
  void ClickCommand(std::initializer_list<std::u16string_view> Path) {
    // The application's loop, which would show the main window, never runs
    // here; the clerk sees it.
    Main->Dialog()->show();
    auto* bar = Main->Dialog()->findChild<QMenuBar*>();
    ASSERT_NE(bar, nullptr);
    tvl::ui::TMenuItem* item = &Main->MainMenu1->Items();
    QMenu* open = nullptr;
    for (std::u16string_view caption : Path) {
      tvl::ui::TMenuItem* next = nullptr;
      for (int i = 0; i < item->Count() && next == nullptr; ++i)
        if (item->Item(i).Caption() == caption) next = &item->Item(i);
      ASSERT_NE(next, nullptr) << tvl::ui::test::Utf8(caption);
      ASSERT_TRUE(next->Enabled() && next->Visible()) << tvl::ui::test::Utf8(caption);
      if (open == nullptr)
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(next->Action()).center());
      else
        QTest::mouseClick(open, Qt::LeftButton, {}, open->actionGeometry(next->Action()).center());
      item = next;
      if (item->Menu() != nullptr) {
        open = item->Menu();
        ASSERT_TRUE(QTest::qWaitFor([open] { return open->isVisible(); }, 5000))
            << "the menu of " << tvl::ui::test::Utf8(caption) << " did not open";
      }
    }
    ASSERT_EQ(item->Menu(), nullptr) << "the path ends at a menu, not a command";
  }

  // Steps runs from the own event loop of the window of class Name once it
  // shows; the window closes afterwards if the steps left it open.
  void WhenShown(std::u16string_view Name, std::function<void(tvl::ui::TForm&)> Steps) {
    Script.OnShowForm(tvl::app::TFormRegistry::InstanceName(Name),
                      [Steps = std::move(Steps)](tvl::ui::TForm& Form) {
                        QApplication::setActiveWindow(Form.Dialog());
                        tvl::ui::test::Later([&Form, Steps] {
                          Steps(Form);
                          if (Form.Showing()) Form.Close();
                        });
                      });
  }

  template <class T>
  static T& Ctl(const tvl::ui::TForm& Form, std::u16string_view Name) {
    for (tvl::ui::TControl* control : Form.TabOrderList())
      if (control->Name() == Name)
        if (auto* typed = dynamic_cast<T*>(control)) return *typed;
    throw std::runtime_error("no control " + tvl::ui::test::Utf8(Name));
  }

  static void Click(const tvl::ui::TControl& Control) { tvl::ui::test::ClickOn(Control); }
  // A click the window system holds for Control until the program next
  // looks at its events: a clerk's second click while a run keeps the
  // program busy.
  static void ClickArrivingLater(const tvl::ui::TControl& Control) {
    QWidget* widget = Control.Handle();
    const QPointF at = QRectF(widget->rect()).center();
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
      QCoreApplication::postEvent(
          widget, new QMouseEvent(type, at, widget->mapToGlobal(at), Qt::LeftButton,
                                  type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                                  Qt::NoModifier));
  }
  // The window's edit bound to Field of Table.
  tvl::ui::TDBEdit& EditOf(const tvl::ui::TForm& Form, std::u16string_view Table,
                           std::u16string_view Field) {
    for (tvl::ui::TControl* control : Form.TabOrderList())
      if (auto* edit = dynamic_cast<tvl::ui::TDBEdit*>(control))
        if (edit->DataSource() == Data->dsr(Table) && edit->DataField() == Field) return *edit;
    throw std::runtime_error("no edit of " + tvl::ui::test::Utf8(Table) + "." +
                             tvl::ui::test::Utf8(Field));
  }
  // A button of the window's navigator (most windows have one, named so).
  static void Press(const tvl::ui::TForm& Form, tvl::ui::TNavigateBtn Button,
                    std::u16string_view Navigator = u"DBNavigator1") {
    tvl::ui::test::Press(Ctl<tvl::ui::TDBNavigator>(Form, Navigator), Button);
  }
  // The grid's column that shows Field, or -1.
  static int ColumnOf(const tvl::ui::TDBGrid& Grid, std::u16string_view Field) {
    for (int col = 0; col < Grid.ColumnCount(); ++col)
      if (Grid.Column(col).FieldName() == Field) return col;
    return -1;
  }
  // A key to the widget that has the focus.
  static void Key(Qt::Key Which) {
    QWidget* target = QApplication::focusWidget();
    ASSERT_NE(target, nullptr) << "no widget has the focus";
    QTest::keyClick(target, Which);
  }

  // The name of the control that holds the focus, or "<none>".
  static std::string Focused() {
    for (QWidget* w = QApplication::focusWidget(); w != nullptr; w = w->parentWidget())
      if (tvl::ui::TControl* control = tvl::ui::TControl::FromWidget(w))
        return tvl::ui::test::Utf8(control->Name());
    return "<none>";
  }
  // Tab until the control Name has the focus (at most a window's worth).
  static void TabTo(const char* Name) {
    for (int i = 0; i < 80 && Focused() != Name; ++i)
      Key(Qt::Key_Tab);
    ASSERT_EQ(Focused(), Name);
  }
  // Types each text into the control that has the focus, Enter after each;
  // the focus must reach each named control in turn.
  static void EnterFields(std::initializer_list<std::pair<const char*, const char*>> Fields) {
    for (const auto& [name, typed] : Fields) {
      ASSERT_EQ(Focused(), name) << "before typing " << typed;
      tvl::ui::test::TypeText(QString::fromUtf8(typed));
      Key(Qt::Key_Return);
    }
  }

  // A second workstation stores Count motors ("P000001", ...) while the
  // windows show the tables, and stays open as an idle workstation until
  // the test ends; the windows stay quiet meanwhile.
  void AnotherStationStoresMotors(int Count) {
    SCOPED_TRACE("a second workstation appends motors");
    FStation = std::make_unique<HelperProcess>(
        "tvl_appender", std::vector<std::string>{DataDir(), std::to_string(Count)});
    ASSERT_EQ(FStation->ReadLine(), "done");
    tvl::ui::test::ExpectGoesQuiet();
  }

  // Stores a motor for each number, Fill setting its other columns.
  void StoreMotors(std::initializer_list<const char16_t*> Numbers,
                   const std::function<void(tdb::components::TTdbTable&)>& Fill) {
    auto& motor = T(u"Motor");
    for (const char16_t* number : Numbers) {
      motor.Append();
      motor.FieldByName(u"NYSZAM").SetAsString(number);
      Fill(motor);
      motor.Post();
    }
  }

  // A motor for the planning windows: its number, the one state flag set
  // (none when null), and its last and next planned dates of one kind of
  // work.
  struct TPlannedMotor {
    const char16_t* Number;
    const char16_t* Flag;
    QString Last, Planned;
  };
  // Stores the motors, their dates in the columns LastField and
  // PlannedField.
  void StorePlannedMotors(std::initializer_list<TPlannedMotor> Motors,
                          std::u16string_view LastField, std::u16string_view PlannedField) {
    for (const TPlannedMotor& m : Motors)
      StoreMotors({m.Number}, [&](tdb::components::TTdbTable& Motor) {
        for (const char16_t* flag : {u"UZEMEL", u"RAKTBAN", u"HIBAS", u"SELEJT"})
          Motor.FieldByName(flag).SetAsBoolean(m.Flag != nullptr &&
                                               std::u16string_view(flag) == m.Flag);
        Motor.FieldByName(LastField).SetAsString(m.Last.toStdU16String());
        Motor.FieldByName(PlannedField).SetAsString(m.Planned.toStdU16String());
      });
  }
  // Field of every motor, by registration number, read through the engine.
  std::map<std::u16string, std::u16string> ByMotor(std::u16string_view Field) {
    const std::vector<std::u16string> numbers = Stored(u"Motor", u"NYSZAM"),
                                      values = Stored(u"Motor", Field);
    std::map<std::u16string, std::u16string> map;
    for (size_t i = 0; i < numbers.size(); ++i)
      map[numbers[i]] = values[i];
    return map;
  }

  // A row of Table for each of Names, in its column Field.
  void StoreNames(std::u16string_view Table, std::u16string_view Field,
                  std::initializer_list<const char16_t*> Names) {
    auto& table = T(Table);
    for (const char16_t* name : Names) {
      table.Append();
      table.FieldByName(Field).SetAsString(name);
      table.Post();
    }
  }
  // The manufacturers a motor can name.
  void StoreMakers(std::initializer_list<const char16_t*> Names) {
    StoreNames(u"T_Gyarto", u"GYART", Names);
  }

  // A postal code, its town and the town's telephone area code.
  struct TPostalCode {
    const char16_t* Code;
    const char16_t* Town;
    const char16_t* Area;
  };
  // The postal codes that the partner and address windows look towns up
  // by.
  void StorePostalCodes(std::initializer_list<TPostalCode> Codes) {
    auto& irsz = T(u"Irsz");
    for (const TPostalCode& code : Codes) {
      irsz.Append();
      irsz.FieldByName(u"IRSZ").SetAsString(code.Code);
      irsz.FieldByName(u"TELEP").SetAsString(code.Town);
      irsz.FieldByName(u"TELK").SetAsString(code.Area);
      irsz.Post();
    }
  }

  // The suppliers an invoice is entered for: each of Names, in Town.
  void StoreSuppliers(std::initializer_list<const char16_t*> Names, const char16_t* Town) {
    auto& szall = T(u"Szall");
    for (const char16_t* name : Names) {
      szall.Append();
      szall.FieldByName(u"SZALL").SetAsString(name);
      szall.FieldByName(u"TELEP").SetAsString(Town);
      szall.Post();
    }
  }

  // In the invoice entry window: the invoice's number, and its way of
  // payment picked from the list by its place.
  static void TypeInvoiceNumber(const tvl::ui::TForm& Form, const QString& Number, int Payment) {
    Click(Ctl<tvl::ui::TEdit>(Form, u"Edit7"));
    tvl::ui::test::TypeText(Number);
    tvl::ui::test::PickFromList(
        static_cast<QComboBox*>(Ctl<tvl::ui::TControl>(Form, u"ComboBox1").Handle()), Payment);
  }
  // In the invoice entry window: an item's name and what is typed into each
  // of its masks (quantity, prices, VAT rate), then its "Tárol".
  static void TypeInvoiceItem(
      const tvl::ui::TForm& Form, const QString& Name,
      std::initializer_list<std::pair<std::u16string_view, const char*>> Masks) {
    Click(Ctl<tvl::ui::TEdit>(Form, u"Edit12"));
    tvl::ui::test::TypeText(Name);
    for (const auto& [mask, typed] : Masks) {
      Click(Ctl<tvl::ui::TMaskEdit>(Form, mask));
      tvl::ui::test::TypeText(QString::fromLatin1(typed));
    }
    Click(Ctl<tvl::ui::TButton>(Form, u"BitBtn4"));
  }

  // The message boxes shown from Seen on, as "caption text"; Seen moves
  // past them.
  std::vector<std::string> BoxesSince(size_t& Seen) {
    return tvl::app::test::BoxesSince(Script, Seen);
  }

  // Runs the menu command at the end of Path, whose list shows in a
  // preview, saves it from there as the PDF file Pdf and reads it back as
  // pdftotext lays it out (pages apart by form feeds) into Printed.
  void PrintList(std::initializer_list<std::u16string_view> Path, const std::string& Pdf,
                 QString& Printed) {
    std::filesystem::remove(Pdf);
    bool previewed = false;
    WhenShown(tvl::report::TReport::PreviewFormName, [&](tvl::ui::TForm& form) {
      previewed = true;
      Script.QueueFile(std::filesystem::path(Pdf).u16string());
      Click(*dynamic_cast<tvl::report::TReportPreview&>(form).Button(u"SavePdf"));
      tvl::ui::test::ExpectGoesQuiet();
    });
    ClickCommand(Path);
    ASSERT_TRUE(previewed) << "no preview showed";
    QProcess text;
    text.start(QStringLiteral("pdftotext"),
               {QStringLiteral("-layout"), QString::fromStdString(Pdf), QStringLiteral("-")});
    ASSERT_TRUE(text.waitForFinished(60000)) << "pdftotext did not end on " << Pdf;
    Printed = QString::fromUtf8(text.readAllStandardOutput());
  }

  static void Shot(const tvl::ui::TForm& Form, const std::string& Name) {
    EXPECT_TRUE(tvl::ui::test::SaveScreenshot(Form, "journeys", Name));
  }

  // The values of Field in all the table's rows, read afresh in its order,
  // whatever filter a window left on it (which stays).
  std::vector<std::u16string> Stored(std::u16string_view Table, std::u16string_view Field) {
    auto& table = T(Table);
    const bool filtered = table.Filtered();
    table.SetFiltered(false);
    table.Refresh();
    std::vector<std::u16string> values;
    for (table.First(); !table.Eof(); table.Next())
      values.push_back(table.FieldByName(Field).AsString());
    table.SetFiltered(filtered);
    return values;
  }

  tvl::app::TDataModule2* Data = nullptr;
  tvl::app::TForm1* Main = nullptr;
  std::vector<std::string> Failures;
  std::unique_ptr<HelperProcess> FStation;
};

}  // namespace tvl_test
