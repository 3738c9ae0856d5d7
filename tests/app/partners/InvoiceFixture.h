// The fixture of the invoice windows' tests: the partner fixture with the
// invoice windows registered, suppliers, motors and stored invoices made
// directly in the tables, and the steps a user takes in an invoice window.
#pragma once

#include <gmock/gmock.h>

#include <QTableView>
#include <QTest>

#include <string>
#include <vector>

#include "app/partners/InvoiceForms.h"
#include "app/shell/ShellUtils.h"
#include "platform/ui/DBCtrls.h"
#include "platform/ui/DBGrids.h"
#include "platform/ui/EditMask.h"
#include "platform/ui/Menus.h"
#include "tests/app/partners/PartnerFixture.h"

namespace tvl_test {

class InvoiceFixture : public PartnerFixture {
 protected:
  struct TItem {
    std::u16string Name;
    int32_t Net, Rate, Vat, Gross;
  };
  struct TLink {
    int32_t Item;
    std::u16string Motor;
  };

  void SetUp() override {
    PartnerFixture::SetUp();
    tvl::app::partners::RegisterInvoiceWindows();
    AddSupplier(u"Kovács Kft", u"12345676-1-23", u"Kecskemét");
    AddSupplier(u"Szabó Bt", u"", u"Budapest");
    for (auto [number, price] :
         {std::pair{u"M-1", 270.0}, std::pair{u"M-100", 1000.0}, std::pair{u"M-2", 500.0},
          std::pair{u"M-3", 700.0}, std::pair{u"M-5", 10.0}})
      AddMotor(number, price);
  }

  void AddSupplier(std::u16string_view Name, std::u16string_view Tax, std::u16string_view Town) {
    auto& szall = Table(u"Szall");
    szall.Append();
    szall.FieldByName(u"SZALL").SetAsString(Name);
    szall.FieldByName(u"ADOSZ").SetAsString(Tax);
    szall.FieldByName(u"TELEP").SetAsString(Town);
    szall.Post();
  }
  void AddMotor(std::u16string_view Number, double Price) {
    auto& motor = Table(u"Motor");
    motor.Append();
    motor.FieldByName(u"NYSZAM").SetAsString(Number);
    motor.FieldByName(u"AR").SetAsFloat(Price);
    motor.Post();
  }
  // A stored invoice with its items (numbered from 1) and links.
  void AddInvoice(std::u16string_view Supplier, std::u16string_view Number,
                  const std::vector<TItem>& Items, const std::vector<TLink>& Links = {}) {
    int32_t net = 0, vat = 0, gross = 0;
    auto& items = Table(u"Szamla_Tet");
    int32_t n = 0;
    for (const TItem& item : Items) {
      items.Append();
      items.FieldByName(u"SZALL").SetAsString(Supplier);
      items.FieldByName(u"SZLASZ").SetAsString(Number);
      items.FieldByName(u"TETSZ").SetAsInteger(++n);
      items.FieldByName(u"MEGNEV").SetAsString(item.Name);
      items.FieldByName(u"MENNY").SetAsInteger(1);
      items.FieldByName(u"EGYSAR").SetAsInteger(item.Net);
      items.FieldByName(u"NETTAR").SetAsInteger(item.Net);
      items.FieldByName(u"AFASZ").SetAsInteger(item.Rate);
      items.FieldByName(u"AFA").SetAsInteger(item.Vat);
      items.FieldByName(u"BRAR").SetAsInteger(item.Gross);
      items.Post();
      net += item.Net;
      vat += item.Vat;
      gross += item.Gross;
    }
    auto& links = Table(u"Szamla_Tet_Mtars");
    for (const TLink& link : Links) {
      links.Append();
      links.FieldByName(u"SZALL").SetAsString(Supplier);
      links.FieldByName(u"SZLASZ").SetAsString(Number);
      links.FieldByName(u"TETSZ").SetAsInteger(link.Item);
      links.FieldByName(u"TMOTOR").SetAsString(link.Motor);
      links.Post();
    }
    auto& invoices = Table(u"Szamla");
    invoices.Append();
    invoices.FieldByName(u"SZALL").SetAsString(Supplier);
    invoices.FieldByName(u"SZLASZ").SetAsString(Number);
    invoices.FieldByName(u"SZLAKELET").SetAsString(u"2026.03.01");
    invoices.FieldByName(u"FIZMOD").SetAsString(u"Készpénz");
    invoices.FieldByName(u"SUMNETT").SetAsInteger(net);
    invoices.FieldByName(u"SUMAFA").SetAsInteger(vat);
    invoices.FieldByName(u"SUMBR").SetAsInteger(gross);
    invoices.Post();
  }
  // Makes the stored invoice of Number the invoice table's current row.
  void PositionOn(std::u16string_view Number) {
    auto& invoices = Table(u"Szamla");
    invoices.Refresh();
    ASSERT_TRUE(invoices.Locate(u"SZLASZ", tvl::db::TVariant(std::u16string(Number)), {}));
  }

  // The rows of a table as "a|b|c" of Fields, whatever its filter; the
  // filter is left as it was.
  std::vector<std::string> Dump(std::u16string_view Name, std::vector<std::u16string_view> Fields) {
    auto& table = Table(Name);
    const bool filtered = table.Filtered();
    table.SetFiltered(false);
    table.Refresh();
    std::vector<std::string> rows;
    for (table.First(); !table.Eof(); table.Next()) {
      std::u16string row;
      for (size_t i = 0; i < Fields.size(); ++i)
        row += (i == 0 ? u"" : u"|") + table.FieldByName(Fields[i]).AsString();
      rows.push_back(tvl::ui::test::Utf8(row));
    }
    table.SetFiltered(filtered);
    return rows;
  }
  std::vector<std::string> ItemRows() {
    return Dump(u"Szamla_Tet",
                {u"SZALL", u"SZLASZ", u"TETSZ", u"MEGNEV", u"NETTAR", u"AFA", u"BRAR"});
  }
  std::vector<std::string> LinkRows() {
    return Dump(u"Szamla_Tet_Mtars", {u"SZALL", u"SZLASZ", u"TETSZ", u"TMOTOR"});
  }
  std::vector<std::string> InvoiceRows() {
    return Dump(u"Szamla", {u"SZALL", u"SZLASZ", u"FIZMOD", u"SUMNETT", u"SUMAFA", u"SUMBR"});
  }

  // Leaves the control Name as Tab would.
  void Leave(tvl::ui::TForm& Form, std::u16string_view Name) {
    tvl::ui::test::TabOutOf(Get<tvl::ui::TControl>(Form, Name));
  }
  void Mask(tvl::ui::TForm& Form, std::u16string_view Name, std::u16string_view Text) {
    tvl::ui::test::Retype(Get<tvl::ui::TMaskEdit>(Form, Name), Text);
  }
  std::u16string MaskText(tvl::ui::TForm& Form, std::u16string_view Name) {
    return std::u16string(tvl::app::Trim(Get<tvl::ui::TMaskEdit>(Form, Name).Text()));
  }
  std::u16string Caption(tvl::ui::TForm& Form, std::u16string_view Name) {
    return Get<tvl::ui::TLabel>(Form, Name).Caption();
  }
  // Chooses a supplier in the box and leaves it.
  void ChooseSupplier(tvl::ui::TForm& Form, std::u16string_view Name) {
    tvl::ui::test::Choose(Get<tvl::ui::TDBLookupComboBox>(Form, u"DBLookupComboBox1"), Name);
    Leave(Form, u"DBLookupComboBox1");
  }
  void Header(tvl::ui::TForm& Form, std::u16string_view Supplier, std::u16string_view Number,
              std::u16string_view Payment = u"Készpénz") {
    ChooseSupplier(Form, Supplier);
    Type(Form, u"Edit7", Number);
    Leave(Form, u"Edit7");
    tvl::ui::test::Retype(Get<tvl::ui::TComboBox>(Form, u"ComboBox1"), Payment);
  }
  // Types an item of the entry window, lets the arithmetic fill the rest
  // and stores it.
  void Item(tvl::ui::TForm& Form, std::u16string_view Name, std::u16string_view Quantity,
            std::u16string_view Unit, std::u16string_view Rate) {
    Type(Form, u"Edit12", Name);
    Mask(Form, u"MaskEdit4", Quantity);
    Mask(Form, u"MaskEdit5", Unit);
    Mask(Form, u"MaskEdit7", Rate);
    Leave(Form, u"MaskEdit7");
    Click(Form, u"BitBtn4");
  }
  // Runs an item of the grid's menu as the user's choice would.
  void Menu(tvl::ui::TForm& Form, std::u16string_view Item) {
    tvl::ui::test::ChooseFromPopup(Get<tvl::ui::TDBGrid>(Form, u"DBGrid1"), Item);
  }
  // Moves the grid's current row up by one, as the arrow key does.
  void RowUp(tvl::ui::TForm& Form) {
    auto& grid = Get<tvl::ui::TDBGrid>(Form, u"DBGrid1");
    const QModelIndex current = grid.View()->currentIndex();
    tvl::ui::test::ClickCell(grid, current.row(), current.column());
    QTest::keyClick(grid.View(), Qt::Key_Up);
  }
  // Links Motor to the grid's current item through the link window.
  void LinkMotor(tvl::ui::TForm& Form, std::u16string_view LinkItem, std::u16string_view Motor) {
    tvl::ui::TForm& links = this->Form(u"TForm54");
    OnShown(links.Name(), [&, Motor] {
      tvl::ui::test::Choose(Get<tvl::ui::TDBLookupComboBox>(links, u"DBLookupComboBox1"), Motor);
      Click(links, u"BitBtn2");
    });
    Menu(Form, LinkItem);
  }
};

}  // namespace tvl_test
