// The text of a PDF file, read back with poppler, for the tests of what
// the report layer writes.
#pragma once

#include <gtest/gtest.h>

#include <poppler-document.h>
#include <poppler-font.h>
#include <poppler-page.h>

#include <memory>
#include <string>
#include <vector>

namespace tvl::report::test {

struct PdfText {
  std::vector<std::string> Pages;  // text of each page, UTF-8
  std::vector<double> Widths;      // points
  std::vector<double> Heights;
  bool FontsEmbedded = true;
  size_t Fonts = 0;
};

inline PdfText ReadPdf(const std::string& Path) {
  PdfText Out;
  std::unique_ptr<poppler::document> Doc(poppler::document::load_from_file(Path));
  if (!Doc) {
    ADD_FAILURE() << "poppler cannot read " << Path;
    return Out;
  }
  for (int I = 0; I < Doc->pages(); ++I) {
    std::unique_ptr<poppler::page> Page(Doc->create_page(I));
    const poppler::byte_array Text = Page->text().to_utf8();
    Out.Pages.emplace_back(Text.begin(), Text.end());
    Out.Widths.push_back(Page->page_rect().width());
    Out.Heights.push_back(Page->page_rect().height());
  }
  for (const poppler::font_info& Font : Doc->fonts()) {
    ++Out.Fonts;
    Out.FontsEmbedded = Out.FontsEmbedded && Font.is_embedded();
  }
  return Out;
}

}  // namespace tvl::report::test
