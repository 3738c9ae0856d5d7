/*
 * Binds the form names TForm53, TForm54, TForm56 and TForm58 to lambdas around the Make functions
 * declared here; only those functions are needed, so this unit stays independent of the window
 * classes.
 */
#include "app/partners/InvoiceForms.h"

#include "app/shell/FormRegistry.h"
#include "platform/ui/Forms.h"

namespace tvl::app::partners {

using tvl::ui::TForm;

TForm& MakeInvoiceEntryForm();
TForm& MakeInvoiceModifyForm();
TForm& MakeInvoiceLinkForm();
TForm& MakeInvoiceDeleteForm();

void RegisterInvoiceWindows() {
  Forms().SetFactory(u"TForm53", []() -> TForm& { return MakeInvoiceEntryForm(); });
  Forms().SetFactory(u"TForm54", []() -> TForm& { return MakeInvoiceLinkForm(); });
  Forms().SetFactory(u"TForm56", []() -> TForm& { return MakeInvoiceModifyForm(); });
  Forms().SetFactory(u"TForm58", []() -> TForm& { return MakeInvoiceDeleteForm(); });
}

}  // namespace tvl::app::partners
