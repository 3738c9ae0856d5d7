// The fixture of the result windows' tests: the service windows registered
// on a seeded copy of the tables, motors and operations inserted by the
// test, the windows driven from their own event loop, and the stored
// header and item rows read back through a query of their own.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>

#include <algorithm>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "app/service/ResultKinds.h"
#include "app/service/ServiceForms.h"
#include "app/shell/FormRegistry.h"
#include "platform/dataset/SysUtils.h"
#include "platform/os/Random.h"
#include "platform/ui/DBCtrls.h"
#include "platform/ui/DBGrids.h"
#include "platform/ui/Menus.h"
#include "platform/ui/StdCtrls.h"
#include "tests/app/shell/EngineRows.h"
#include "tests/app/shell/ScriptParts.h"
#include "tests/app/shell/ShellFixture.h"

namespace tvl_test {

using tvl::app::service::TResultKind;
using tvl::ui::TForm;

// Numbers from a list, then counting up from 1000.
class ListedRandom : public tvl::os::RandomSource {
 public:
  // The counter advances on each call, also when a listed number is used. With Values {7, 3} and
  // Range 5 the calls give 7 % 5 = 2, then 3, then 1002 % 5 = 2. Range 0 returns 0 instead of
  // dividing by zero, but still uses up a number.
  uint32_t Random(uint32_t Range) override {
    uint32_t value = FNext++;
    if (!Values.empty()) {
      value = Values.front();
      Values.pop_front();
    }
    return Range == 0 ? 0 : value % Range;
  }
  // Filled by the test and consumed from the front; listed numbers are reduced by Range too, so
  // list values below it to get them back unchanged.
  std::deque<uint32_t> Values;

 private:
  uint32_t FNext = 1000;
};

// One test per kind of result.
class ResultFixture : public ShellFixture, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    OpenData();
    tvl::app::service::RegisterServiceWindows();
    // An exception that reaches the application's handler while a window runs is kept here as
    // text. It does not fail the test by itself: a test has to check at its end that Failures is
    // empty.
    tvl::ui::Application().OnException = [this](tvl::ui::TComponent*, const std::exception& E) {
      Failures.push_back(E.what());
    };
  }

  // Inspection for the parameter false, maintenance for true.
  const TResultKind& Kind() const {
    return GetParam() ? tvl::app::service::MaintenanceResults()
                      : tvl::app::service::InspectionResults();
  }
  // True for inspections, whose items carry the extra OSZT field; tests also use it to choose
  // between the two kinds' expected texts and column counts.
  bool Graded() const { return Kind().Graded; }
  // Hands out the data module's own table, not a copy: an index, filter or cursor position set
  // through it is what the windows then work with.
  tdb::components::TTdbTable& T(std::u16string_view Name) { return FData->tbl(Name); }

  // Sets just the number and the date field that belongs to the current kind; the motor's other
  // fields are not filled.
  void AddMotor(std::u16string_view Number, std::u16string_view LastDate = u"") {
    auto& motor = T(u"Motor");
    motor.Append();
    motor.FieldByName(u"NYSZAM").SetAsString(Number);
    motor.FieldByName(Kind().MotorDateField).SetAsString(LastDate);
    motor.Post();
  }
  std::u16string MotorDate(std::u16string_view Number) {
    auto& motor = T(u"Motor");
    // Refreshed first so that a date written elsewhere is seen. The call leaves the motor table on
    // the NYSZAM index and moves its cursor.
    motor.Refresh();
    motor.SetIndexName(u"NYSZAM");
    if (!motor.FindKey({tvl::db::TVariant(std::u16string(Number))})) return u"<none>";
    return motor.FieldByName(Kind().MotorDateField).AsString();
  }
  void AddOperations(std::initializer_list<std::u16string_view> Names) {
    auto& operations = T(Kind().Operations);
    for (std::u16string_view name : Names) {
      operations.Append();
      operations.FieldByName(u"MUVELET").SetAsString(name);
      operations.Post();
    }
  }

  // A stored result with items numbered 1.. in the order given.
  void AddResult(std::u16string_view Number, std::u16string_view Date,
                 const std::vector<std::u16string>& Operations) {
    auto& header = T(Kind().Header);
    auto& items = T(Kind().Items);
    // Number and date are joined without a separator, so M1 on 2014.01.10 gets the key
    // "M12014.01.10". Header and items must store the same text, as it ties them together.
    const std::u16string key = std::u16string(Number) + std::u16string(Date);
    header.Append();
    header.FieldByName(u"NYSZAM").SetAsString(Number);
    header.FieldByName(Kind().DateField).SetAsString(Date);
    header.FieldByName(Kind().KeyField).SetAsString(key);
    // The stored count has to agree with the number of item rows appended below.
    header.FieldByName(u"TTSZ").SetAsInteger(static_cast<int32_t>(Operations.size()));
    header.FieldByName(u"EREDM").SetAsString(u"rendben");
    header.Post();
    int32_t number = 0;
    for (const std::u16string& operation : Operations) {
      items.Append();
      items.FieldByName(u"NYSZAM").SetAsString(Number);
      items.FieldByName(Kind().DateField).SetAsString(Date);
      items.FieldByName(Kind().KeyField).SetAsString(key);
      // Incremented before use, so the first item gets 1 and the last one gets the header's TTSZ.
      items.FieldByName(u"TETSZ").SetAsInteger(++number);
      items.FieldByName(u"MUVELET").SetAsString(operation);
      items.FieldByName(u"MUVEREDM").SetAsString(u"r");
      items.Post();
    }
  }
  // Items as "key|TETSZ|MUVELET" and headers as "key|TTSZ".
  std::vector<std::string> ItemNumbers() {
    // Sorted by key and then number, so the result does not depend on the order in which the rows
    // were written.
    return Rows(Kind().Items, std::u16string(Kind().KeyField) + u", TETSZ, MUVELET",
                std::u16string(Kind().KeyField) + u", TETSZ");
  }
  std::vector<std::string> HeaderCounts() {
    return Rows(Kind().Header, std::u16string(Kind().KeyField) + u", TTSZ", Kind().KeyField);
  }

  // Rows of a whole table as "F1|F2|..." in the query's order.
  std::vector<std::string> Rows(std::u16string_view Table, std::u16string_view Fields,
                                std::u16string_view OrderBy = u"") {
    return tvl_test::EngineRows(Table, Fields, OrderBy);
  }
  std::vector<std::string> ItemRows() {
    std::u16string fields = u"NYSZAM, " + std::u16string(Kind().DateField) + u", " +
                            std::u16string(Kind().KeyField) + u", TETSZ, MUVELET, MUVEREDM";
    // OSZT goes last, so an inspection row has seven parts and a maintenance row six, with the
    // first six in the same places.
    if (Graded()) fields += u", OSZT";
    return Rows(Kind().Items, fields, std::u16string(Kind().KeyField) + u", TETSZ");
  }
  std::vector<std::string> HeaderRows() {
    return Rows(Kind().Header,
                u"NYSZAM, " + std::u16string(Kind().DateField) + u", " +
                    std::u16string(Kind().KeyField) + u", TTSZ",
                Kind().KeyField);
  }
  // The work table's rows of every tag as "AZ|MUVELET".
  std::vector<std::string> WorkRows() { return Rows(Kind().Work, u"AZ, MUVELET"); }

  // Takes the first control of that name in the form's tab order list. A missing name throws
  // out_of_range with the name in it, and a control of another type throws bad_cast from the
  // reference cast, so the result is never null.
  template <class T>
  static T& Get(TForm& Form, std::u16string_view Name) {
    for (tvl::ui::TControl* control : Form.TabOrderList())
      if (control->Name() == Name) return dynamic_cast<T&>(*control);
    throw std::out_of_range("no control " + tvl::ui::test::Utf8(Name));
  }
  static std::u16string Caption(TForm& Form, std::u16string_view Label) {
    return Get<tvl::ui::TLabel>(Form, Label).Caption();
  }
  static void Click(TForm& Form, std::u16string_view Button) {
    tvl::ui::test::ClickOn(Get<tvl::ui::TButton>(Form, Button));
  }
  static void MenuClick(TForm& Form, std::u16string_view Item) {
    tvl::ui::test::ChooseFromPopup(Get<tvl::ui::TDBGrid>(Form, u"DBGrid1"), Item);
  }
  static void ChooseOperation(TForm& Form, std::u16string_view Name) {
    tvl::ui::test::Choose(Get<tvl::ui::TDBLookupComboBox>(Form, u"DBLookupComboBox1"), Name);
  }

  // Shows Form modally, runs Work from its event loop, then closes it.
  void WhileShown(TForm& Form, std::function<void()> Work) {
    // Must be arranged before ShowModal(), which returns only once the form is closed; anything
    // after that call runs too late to act on the open window.
    tvl::app::test::CloseAfter(Script, Form, std::move(Work));
    Form.ShowModal();
  }

  // Call this before the step that opens the message box, because the box waits inside that step.
  void Answer(int Answer) { Script.QueueAnswer(Answer); }
  static std::string U(std::u16string_view Text) { return tvl::ui::test::Utf8(Text); }

  std::vector<std::string> Failures;
};

// Must match Kind(), where true means maintenance. Test name suffixes may hold only letters,
// digits and underscores.
inline std::string KindName(const ::testing::TestParamInfo<bool>& Info) {
  return Info.param ? "Maintenance" : "Inspection";
}

}  // namespace tvl_test
