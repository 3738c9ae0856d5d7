// The read-only record views of the partner registers (suppliers,
// manufacturers, address book): a navigator, the register's filter dialog,
// a printed sheet of the shown record, and double clicks on the e-mail and
// web boxes that hand the address to the desktop.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tvl::db {
class TDataSet;
}
namespace tvl::report {
class TReport;
}

namespace tvl::app::partners {

// Hands a mailto: or web address to the desktop's default handler.
using TOpenAddress = std::function<void(std::u16string_view Target)>;
// Replaces the handler (tests); returns the one it replaces. The default
// opens the address through the platform's shell.
TOpenAddress SetOpenAddress(TOpenAddress Handler);

// "mailto:" and the address without surrounding blanks, percent-encoded
// so that nothing in it reads as a header or another part of the link.
std::u16string MailTarget(std::u16string_view Address);
// The web address without surrounding blanks, "http://" put before one
// without a scheme; empty (nothing to open) for an empty address or one of
// any scheme but http and https.
std::u16string WebTarget(std::u16string_view Address);

// The sheet of one record printed by the view ViewClass ("TForm133",
// "TForm71", "TForm236") from the rows of Rows.
std::unique_ptr<tvl::report::TReport> MakeRecordSheet(std::u16string_view ViewClass,
                                                      tvl::db::TDataSet& Rows);
// The register list of the view's register: one record of Rows after the
// other, under the same captions as the sheet.
std::unique_ptr<tvl::report::TReport> MakeRegisterList(std::u16string_view ViewClass,
                                                       tvl::db::TDataSet& Rows);

}  // namespace tvl::app::partners
