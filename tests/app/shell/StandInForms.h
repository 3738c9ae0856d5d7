// Stand-ins for the windows and report templates of modules a test program
// does not link: a form with the class's instance name and the class name
// as caption that carries the controls and couplings other windows and the
// data module reach in the real one (count labels, the registration-number
// edit, the planning windows' motor navigator on dsr_Motor). The program
// itself registers every class and refuses to start without one.
#pragma once

#include <string>
#include <string_view>

#include "app/shell/DataModule.h"
#include "app/shell/FormRegistry.h"
#include "app/shell/MainMenu.h"
#include "platform/ui/DBCtrls.h"
#include "platform/ui/StdCtrls.h"

namespace tvl::app::test {

using namespace tvl::ui;

// What a stand-in carries besides its caption.
enum : uint8_t {
  kLabel2 = 1,      // record count
  kLabel12 = 2,     // item count
  kEdit1 = 4,       // registration number handed over by the motor search
  kNavigator1 = 8,  // DBNavigator1 on dsr_Motor
};

struct TStandInFields {
  std::u16string_view ClassName;
  uint8_t Fields;
};

// The fields of the inspection, maintenance and scrapping windows that the
// shell, the data module and the motor windows reach.
inline constexpr TStandInFields kStandInFields[] = {
    {u"TForm155", kNavigator1 | kLabel2},
    {u"TForm117", kNavigator1 | kLabel2},
    {u"TForm157", kEdit1},
    {u"TForm119", kEdit1},
    {u"TForm160", kEdit1},
    {u"TForm121", kEdit1},
    {u"TForm159", kLabel12},
    {u"TForm120", kLabel12},
    {u"TForm162", kLabel2 | kLabel12},
    {u"TForm123", kLabel2 | kLabel12},
    {u"TForm163", kLabel12},
    {u"TForm166", kLabel12},
    {u"TForm124", kLabel12},
    {u"TForm127", kLabel12},
};

class TStandInForm : public TForm, public ICountLabels, public IRegNumberTarget {
 public:
  TStandInForm(std::u16string_view ClassName, std::u16string_view Caption)
      : TForm(TFormRegistry::InstanceName(ClassName)) {
    SetCaption(Caption);
    SetClientSize(400, 120);
    uint8_t fields = 0;
    for (const TStandInFields& item : kStandInFields)
      if (item.ClassName == ClassName) fields = item.Fields;
    if (fields & kLabel2) Create<TLabel>(u"Label2").SetBounds(10, 10, 80, 20);
    if (fields & kLabel12) Create<TLabel>(u"Label12").SetBounds(100, 10, 80, 20);
    if (fields & kEdit1) FEdit1 = &Create<TEdit>(u"Edit1");
    if (fields & kNavigator1) {
      TDBNavigator& navigator = Create<TDBNavigator>(u"DBNavigator1");
      navigator.SetBounds(10, 40, 240, 25);
      if (TDataModule2* data = DataModule2()) navigator.SetDataSource(data->dsr(u"Motor"));
    }
  }

  void SetCountLabel(std::u16string_view LabelName, int32_t Count) override {
    for (TControl* control : TabOrderList())
      if (control->Name() == LabelName)
        if (auto* label = dynamic_cast<TLabel*>(control))
          label->SetCaption(tvl::db::IntToStr(Count));
  }

  void HandOverRegNumber(std::u16string_view RegNumber) override {
    if (FEdit1 != nullptr) FEdit1->SetText(RegNumber);
  }

 private:
  TEdit* FEdit1 = nullptr;
};

inline TForm& MakeStandInForm(std::u16string_view ClassName) {
  return Application().CreateForm<TStandInForm>(ClassName, ClassName);
}

// Gives every window and report template of the start-up list that has no
// class of its own in this program a stand-in.
inline void UseStandIns() {
  for (std::u16string_view className : Forms().Unregistered())
    Forms().SetFactory(className, [className]() -> TForm& { return MakeStandInForm(className); });
  for (std::u16string_view className : TFormRegistry::ClassNames())
    if (IsReportClass(className) && !Reports().HasPreview(className))
      Reports().SetPreview(className, [className] {
        TForm* form = Application().FindForm(TFormRegistry::InstanceName(className));
        (form != nullptr ? *form : MakeStandInForm(className)).ShowModal();
      });
}

}  // namespace tvl::app::test
