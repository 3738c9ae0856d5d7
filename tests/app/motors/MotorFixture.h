// The motor windows' tests: the shell fixture's own working directory with
// the 39 empty tables, the data module open, the motor windows registered,
// and helpers that type into the entry window as a user would and read the
// stored rows back.
#pragma once

#include <gtest/gtest.h>

#include <QDialog>

#include <functional>
#include <string>
#include <string_view>

#include "app/motors/MotorEntry.h"
#include "platform/ui/DBCtrls.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/EditMask.h"
#include "platform/ui/Menus.h"
#include "platform/ui/StdCtrls.h"
#include "tests/app/shell/ShellFixture.h"

namespace tvl_test {

class MotorFixture : public ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    OpenData();
    tvl::app::RegisterMotorForms();
    AddLookup(u"T_Gyarto", u"GYART", u"Kiss Motor");
    AddLookup(u"T_Mtip", u"TIP", u"Aszinkron");
  }

  void AddLookup(std::u16string_view Table, std::u16string_view Field, std::u16string_view Value) {
    auto& table = FData->tbl(Table);
    table.Append();
    table.FieldByName(Field).SetAsString(Value);
    table.Post();
  }

  tvl::app::TForm13& Form() {
    return static_cast<tvl::app::TForm13&>(tvl::app::Forms().Form(u"TForm13"));
  }

  // Shows the window, runs Steps on it and closes it.
  void Run(const std::function<void(tvl::app::TForm13&)>& Steps) {
    tvl::app::TForm13& form = Form();
    Script.OnShowForm(u"Form13", [&](tvl::ui::TForm&) {
      QApplication::setActiveWindow(form.Dialog());
      tvl::ui::test::Later([&] {
        Steps(form);
        form.Close();
      });
    });
    form.ShowModal();
  }

  // Types Text into the control Name over what it held (the full shown text
  // of a mask), turning to its page first.
  void Type(std::u16string_view Name, std::u16string_view Text) {
    tvl::ui::test::Retype(Form().Control<tvl::ui::TControl>(Name), Text);
  }
  std::u16string Shown(std::u16string_view Name) {
    tvl::ui::TControl& control = Form().Control<tvl::ui::TControl>(Name);
    if (auto* mask = dynamic_cast<tvl::ui::TMaskEdit*>(&control)) return mask->Text();
    if (auto* edit = dynamic_cast<tvl::ui::TEdit*>(&control)) return edit->Text();
    if (auto* label = dynamic_cast<tvl::ui::TLabel*>(&control)) return label->Caption();
    if (auto* combo = dynamic_cast<tvl::ui::TComboBox*>(&control)) return combo->Text();
    return u"?";
  }
  void Choose(std::u16string_view Lookup, std::u16string_view Value) {
    tvl::ui::test::Choose(Form().Control<tvl::ui::TDBLookupComboBox>(Lookup), Value);
  }
  // Clicks run as a user's do, from the event loop's level, so that a
  // silent abort ends only the click.
  void Click(std::u16string_view Button) {
    tvl::ui::TNestedLoop user;
    tvl::ui::test::ClickOn(Form().Control<tvl::ui::TButton>(Button));
  }
  void Menu(std::u16string_view Popup, std::u16string_view Item) {
    tvl::ui::test::ChooseFromPopup(
        Form().Control<tvl::ui::TControl>(Popup == u"PopupMenu1" ? u"DBGrid1" : u"DBGrid2"), Item);
  }
  // Leaves the control Name as Tab would.
  void Leave(std::u16string_view Name) {
    tvl::ui::test::TabOutOf(Form().Control<tvl::ui::TControl>(Name));
  }
  // "Tárol" of the window, with the boxes it shows answered OK.
  void Store(int Boxes = 0) {
    for (int i = 0; i < Boxes; ++i)
      Script.QueueAnswer(tvl::ui::IDOK);
    Click(u"BitBtn2");
  }
  std::u16string LastBox() {
    return Script.Boxes().empty() ? std::u16string() : Script.Boxes().back().Text;
  }

  // The stored motor Number made current; false when there is none.
  bool FindMotor(std::u16string_view Number) {
    auto& motor = FData->tbl(u"Motor");
    motor.Refresh();
    motor.SetIndexName(u"NYSZAM");
    return motor.FindKey({tvl::db::TVariant(std::u16string(Number))});
  }
  std::u16string MotorText(std::u16string_view Field) {
    return FData->tbl(u"Motor").FieldByName(Field).AsString();
  }
  double MotorNumber(std::u16string_view Field) {
    return FData->tbl(u"Motor").FieldByName(Field).AsFloat();
  }
  int32_t MotorCount() {
    auto& motor = FData->tbl(u"Motor");
    motor.Refresh();
    return motor.RecordCount();
  }
  // Rows of Table in all (work tables unfiltered for the count).
  int32_t AllRows(std::u16string_view Table) {
    auto& table = FData->tbl(Table);
    const bool filtered = table.Filtered();
    table.SetFiltered(false);
    table.Refresh();
    const int32_t count = table.RecordCount();
    table.SetFiltered(filtered);
    return count;
  }
};

}  // namespace tvl_test
