// Tables for the link suites of the interface and the components: each has
// Id (record id) and Name String(20); its further columns are link or
// relation columns to "makers". "makers" itself is keyed on Name, so that
// a maker's name is its link text; the others on Id.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/TdbDefinitions.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "tests/engine/core/DataFileFixture.h"

namespace tdb::link_tables {

using TLinks = std::vector<std::pair<std::u16string, int16_t>>;

inline void CreateLinkTable(TTdbCatalog& Catalog, const std::u16string& Path,
                            const std::string& Name, const TLinks& Links) {
  namespace df = datafile_test;
  df::TSchema schema;
  df::AddRecordId(schema, u"Id", 6);
  df::AddString(schema, u"Name", kTdbColString, 20, u"", false, 6);
  for (const auto& [column, type] : Links)
    df::AddLink(schema, column, type, u"makers", 6, true);
  schema.Keys.Add(
      std::make_unique<TTdbCandidateKeyDef>(u"", Name == "makers" ? u"Name" : u"Id", true));
  const TTdbNamedDefs none;
  ASSERT_EQ(Catalog.CreateTable(Path, u"", temNone, u"", 6, 100, schema.Columns, schema.Keys, none,
                                none, none, rfmAll),
            0);
}

}  // namespace tdb::link_tables
