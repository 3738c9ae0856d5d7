// Helpers shared by the units that implement the catalog (TdbCatalog*.cpp).
// Not for use outside them.
#pragma once

#include <string>
#include <string_view>

namespace tdb {

class TTdbRelation;

namespace catalog_internal {

// The extension of Path with its dot; empty when it has none.
std::u16string Extension(std::u16string_view Path);
// The directory of a relation's files: FullName carries none, a base
// table's file name does.
std::u16string TableDirectory(TTdbRelation& Relation);

}  // namespace catalog_internal
}  // namespace tdb
