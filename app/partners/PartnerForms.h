// The windows of the partner registers: suppliers (Szall), manufacturers
// (T_Gyarto) and the address book (Cimtar). Each register has an entry, a
// modification, a rename and a deletion window built from one description
// of its boxes and texts; the address book adds the type window and the
// take-over window, which copies an entry into the supplier or the
// manufacturer entry window while that one is showing.
//
// The windows reach each other only through the registry (FormRegistry.h).
#pragma once

#include <string>

namespace tvl::app::partners {

// An address-book row handed over to an entry window.
struct TAddressRow {
  std::u16string Name, PostalCode, Town, Street, HouseNumber, Phone, Fax, Email, Web;
};

// What the take-over window writes into: the supplier and manufacturer
// entry windows' boxes, without their postal-code look-ups.
class IAddressTarget {
 public:
  virtual ~IAddressTarget() = default;
  virtual void TakeAddress(const TAddressRow& Row) = 0;
};

// Gives the partner windows their factories in the program's registry.
void RegisterPartnerWindows();

}  // namespace tvl::app::partners
