// The laid-out pages of a report: what every output (preview, printer, PDF,
// picture, XML) draws or writes, so that all of them show the same pages.
// Positions are millimetres from the page's top left corner.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/report/Report.h"

class QPainter;

namespace tvl::ui {
class TBitmap;
}

namespace tvl::report {

struct TLaidItem {
  const TReportItem* Item;
  TReportBounds Rect;
  // The texts, one per printed line; memos have as many as land on this
  // page, other text items one, images none.
  std::vector<std::u16string> Lines;
  double LineHeight = 0;
  std::shared_ptr<const tvl::ui::TBitmap> Picture;  // images; null when empty
};

struct TLaidBand {
  const TReportBand* Band;
  double Top;
  double Height;
  bool Continued;  // the rest of a band cut at the previous page's end
  std::vector<TLaidItem> Items;
};

struct TLaidPage {
  std::vector<TLaidBand> Bands;
};

struct TReportLayout {
  TReportPage Page;
  std::vector<TLaidPage> Pages;
};

// Lays Report out from the current state of its data sets (see Report.h).
std::unique_ptr<TReportLayout> LayOut(const TReport& Report);

// Draws page Index of Layout on a painter whose device has DotsPerMm device
// units per millimetre and whose origin is the paper's corner.
void PaintPage(QPainter& Painter, const TReportLayout& Layout, size_t Index, double DotsPerMm);

}  // namespace tvl::report
