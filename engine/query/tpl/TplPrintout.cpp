/*
 * Lays queued texts and line breaks out on pages and passes the placed pieces to drawing
 * callbacks. Adding a component only queues it; EndBand prints the band's components in order and
 * answers false when one does not fit, keeping the rest for another EndBand after NewPage.
 * Components share the print-out's position: FCurrentX and FCurrentY are where the next text
 * starts, FNewY where the next line does. StartMeasuring and EndMeasuring enclose a trial layout
 * that draws nothing. The dot procedures change the margins of whichever print-out is set as
 * current.
 */
#include "engine/query/tpl/TplPrintout.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <utility>

#include "engine/core/TdbError.h"
#include "engine/core/TdbErrorCodes.h"
#include "engine/core/dwStrUtils.h"
#include "engine/query/tpl/TplCompiler.h"

namespace tdb {

namespace {

std::atomic<TTplPrintout*> CurrentPrintout{nullptr};

// A line may end after any of these. The hyphen is missing from IsTrailingChar, so it stays on its
// line, while blanks at the break are dropped.
bool IsBreakChar(char16_t C) {
  return C == u' ' || C == u'-' || C == u'\t' || C == u'\n' || C == u'\r';
}

bool IsTrailingChar(char16_t C) {
  return C == u' ' || C == u'\t' || C == u'\n' || C == u'\r';
}

}  // namespace

TTplPrintout* TplCurrentPrintout() {
  return CurrentPrintout.load();
}

void TplSetCurrentPrintout(TTplPrintout* Printout) {
  CurrentPrintout.store(Printout);
}

// ---- Components.

TTplTextComponent::TTplTextComponent(TTplPrintout& Owner, std::u16string Text,
                                     TTplJustification Justification, int32_t Indent,
                                     int32_t Height, int32_t Width)
    : TTplPrintComponent(Owner),
      FText(std::move(Text)),
      FJustification(Justification == tjuDefault ? tjuLeft : Justification),
      FWidth(Width),
      FHeight(Height),
      FIndent(Indent) {}

namespace {

// Positions in the text count from 1. Next can lie more than Count characters on, by the blanks
// dropped at the break.
struct TPiece {
  int32_t Count;  // characters drawn
  int32_t Next;   // where the next piece starts
  int32_t W, H;
};

}  // namespace

bool TTplTextComponent::Print() {
  TTplPrintout& p = FOwner;
  if (FState == ocsFinished) return false;
  const int32_t right = p.FLeftMargin + p.PrintableWidth();
  if (p.FCurrentX >= right) p.NewLine();
  // A text begun on an earlier page keeps its column. One that placed nothing there has not
  // started and takes the current position.
  if (FState == ocsStarted) p.FCurrentX = FLeft;
  FLeft = p.FCurrentX;
  FTop = p.FCurrentY;
  // The text's own width counts only if it ends within the right margin: with the margin at 1000
  // and the text at 800, a width of 100 is kept, but 300 is cut to 200.
  int32_t width = right - FLeft;
  if (FWidth > 0 && FLeft + FWidth <= right) width = FWidth;
  const int32_t height = FHeight > 0 ? FHeight : p.FooterTop() - FTop;
  const auto length = static_cast<int32_t>(FText.size());

  // Finds the piece that fits from Start on. A rest that fits is taken whole, so a line feed is a
  // place to break and does not force one. With room for 8 characters of equal width, "one two
  // three" gives "one two" (Count 7) and continues at 9.
  auto cut = [&](int32_t Start) -> TPiece {
    const int32_t rest = length - Start + 1;
    int32_t w = 0, h = 0;
    p.Measure(FText, Start, rest, w, h);
    if (w <= width) return {rest, length + 1, w, h};
    // Back to a break character, without the blanks before it.
    for (int32_t end = rest; end >= 1;) {
      int32_t k = end;
      while (k >= 1 && !IsBreakChar(FText[size_t(Start - 1 + k - 1)]))
        --k;
      if (k < 1) break;
      int32_t count = k;
      while (count > 0 && IsTrailingChar(FText[size_t(Start - 1 + count - 1)]))
        --count;
      w = h = 0;
      if (count > 0) p.Measure(FText, Start, count, w, h);
      if (w <= width) return {count, Start + k, w, h};
      end = k - 1;
    }
    // The longest run that fits, at least one character.
    int32_t lo = 1, hi = rest - 1;
    // Bisects for the largest count that fits, which needs widths that grow with the count.
    // Rounding mid up matters: with lo 4 and hi 5, rounding down would test 4 again forever.
    while (lo < hi) {
      const int32_t mid = lo + (hi - lo + 1) / 2;
      p.Measure(FText, Start, mid, w, h);
      if (w <= width)
        lo = mid;
      else
        hi = mid - 1;
    }
    // Measured again because the last probe may have been another length.
    p.Measure(FText, Start, lo, w, h);
    return {lo, Start + lo, w, h};
  };

  int32_t top = FTop;
  int32_t lastWidth = 0;
  bool consumed = false;
  while (FPos <= length) {
    const TPiece piece = cut(FPos);
    if (top + piece.H > FTop + height) {
      // Only a piece that no page could hold is placed below the limit:
      // one at the top of a page body on which nothing stands yet.
      const bool nowhereElse = !consumed && p.FPiecesOnBody == 0 && FTop <= p.FBodyTop;
      if (!nowhereElse) break;
    }
    int32_t x = FLeft;
    if (FJustification == tjuCenter)
      x += (width - piece.W) / 2;
    else if (FJustification == tjuRight)
      x += width - piece.W;
    // A tab takes up its room without drawing its text. A piece made of blanks alone has Count 0.
    if (FJustification != tjuTab && piece.Count > 0)
      p.Draw(x, top, std::u16string_view(FText).substr(size_t(FPos - 1), size_t(piece.Count)));
    top += piece.H;
    p.FNewY = std::max(p.FNewY, top);
    FPos = piece.Next;
    lastWidth = piece.W;
    consumed = true;
    ++p.FPiecesOnBody;
  }
  if (consumed || length == 0) {
    // After left-justified text without a width the next text follows directly; otherwise it
    // starts behind the full width. A negative height finishes the text even if part of it was not
    // placed.
    p.FCurrentX = FLeft + (FJustification == tjuLeft && FWidth == 0 ? lastWidth : width);
    FState = FPos > length || FHeight < 0 ? ocsFinished : ocsStarted;
  }
  return consumed;
}

bool TTplLineBreakComponent::Print() {
  FOwner.NewLine();
  FState = ocsFinished;
  return true;
}

// ---- Print-out.

void TTplPrintout::Measure(std::u16string_view Str, int32_t Start, int32_t Count, int32_t& W,
                           int32_t& H) {
  // Without a callback every size is 0, so all text fits on one line.
  W = H = 0;
  if (OnMeasureString) OnMeasureString(Str, Start, Count, W, H);
}

void TTplPrintout::Draw(int32_t X, int32_t Y, std::u16string_view Str) {
  if (!FMeasuring && OnPrintString) OnPrintString(X, Y, Str);
}

void TTplPrintout::BeginPage() {
  ++FCurrentPageNo;
  FCurrentLineNo = 1;
  if (OnGetSheetSize) OnGetSheetSize(FSheetWidth, FSheetHeight);
  FCurrentY = FTopMargin;
  // One unit below the top, so that a line break on an empty line still moves down.
  FNewY = FTopMargin + 1;
  FCurrentX = FLeftMargin;
  FBodyTop = FTopMargin;
  FPiecesOnBody = 0;
}

void TTplPrintout::StartDocument() {
  // Fonts are not cleared and stay known to the next document.
  FComponents.clear();
  FFirstActiveComponent = -1;
  FLeftMargin = FTopMargin = FRightMargin = FBottomMargin = 0;
  FFooterHeight = 0;
  FMeasuring = false;
  FCurrentX = FCurrentY = -1;
  FCurrentPageNo = 0;
  FCurrentLineNo = -1;
  BeginPage();
}

void TTplPrintout::NewPage() {
  if (OnNewPage) OnNewPage();
  BeginPage();
}

void TTplPrintout::NewLine() {
  // FNewY is the bottom of the deepest text on the line: texts 12 and 20 high at 100 put the next
  // line at 120.
  FCurrentY = FNewY;
  FNewY = FCurrentY + 1;
  FCurrentX = FLeftMargin;
  ++FCurrentLineNo;
}

void TTplPrintout::SetLeftMargin(int32_t Value) {
  // A position at the line's start, or left of the new margin, moves along; one further right
  // stays.
  if (FCurrentX == FLeftMargin || FCurrentX < Value) FCurrentX = Value;
  FLeftMargin = Value;
}

void TTplPrintout::SetTopMargin(int32_t Value) {
  if (FCurrentY == FTopMargin || FCurrentY < Value) {
    FCurrentY = Value;
    FNewY = std::max(FNewY, FCurrentY + 1);
  }
  FTopMargin = Value;
}

void TTplPrintout::AddFont(std::unique_ptr<TTplFont> Font) {
  std::erase_if(FFonts, [&](const std::unique_ptr<TTplFont>& F) {
    return dwCompareText(F->Name(), Font->Name()) == 0;
  });
  FFonts.push_back(std::move(Font));
}

TTplFont* TTplPrintout::FindFont(std::u16string_view Name) const {
  for (const auto& f : FFonts)
    if (dwCompareText(f->Name(), Name) == 0) return f.get();
  return nullptr;
}

void TTplPrintout::SetFont(std::u16string_view Name) {
  const TTplFont* f = FindFont(Name);
  if (f == nullptr) TdbRaise(kTdbeUnknownIdentifier, {std::u16string(Name)});
  if (OnSetFont) OnSetFont(f->FaceName(), f->Size(), f->Bold(), f->Italic(), f->Underline());
}

void TTplPrintout::AddTextComponent(std::u16string Str, TTplJustification Justification,
                                    int32_t Indent, int32_t Height, int32_t Width) {
  FComponents.push_back(std::make_unique<TTplTextComponent>(*this, std::move(Str), Justification,
                                                            Indent, Height, Width));
}

void TTplPrintout::AddLineBreakComponent() {
  FComponents.push_back(std::make_unique<TTplLineBreakComponent>(*this));
}

void TTplPrintout::StartBand() {
  // -1 means no band is open. A footer or header started while a body band waits with 3 components
  // begins at index 3, behind them. Only this one level of nesting is kept, as EndBand returns to
  // index 0.
  FFirstActiveComponent = FFirstActiveComponent == -1 ? 0 : ComponentCount();
}

void TTplPrintout::RemoveFinished(int32_t From, int32_t To) {
  auto first = FComponents.begin() + From;
  auto last = FComponents.begin() + To;
  FComponents.erase(std::remove_if(first, last,
                                   [](const std::unique_ptr<TTplPrintComponent>& C) {
                                     return C->State() == ocsFinished;
                                   }),
                    last);
}

bool TTplPrintout::EndBand() {
  const int32_t start = std::max(FFirstActiveComponent, 0);
  const int32_t count = ComponentCount();
  int32_t i = start;
  for (; i < count; ++i) {
    TTplPrintComponent* c = FComponents[size_t(i)].get();
    if (c->State() == ocsFinished) continue;
    c->Print();
    // Later components must wait for this one, or they would be printed ahead of it.
    if (c->State() != ocsFinished) break;
  }
  const bool ended = i == count;
  RemoveFinished(start, i);
  if (!ended) {
    FFirstActiveComponent = start;
    return false;
  }
  FFirstActiveComponent = start == 0 ? -1 : 0;
  return true;
}

void TTplPrintout::DiscardBand() {
  // Meant to follow an EndBand that answered false, which leaves the index at this band's start;
  // an outer band's components before it remain.
  const int32_t start = std::max(FFirstActiveComponent, 0);
  FComponents.erase(FComponents.begin() + std::min(start, ComponentCount()), FComponents.end());
  FFirstActiveComponent = start == 0 ? -1 : 0;
}

void TTplPrintout::MarkBodyTop() {
  // At the right margin the next text first starts a new line, so the body begins at FNewY.
  FBodyTop = FCurrentX >= FLeftMargin + PrintableWidth() ? FNewY : FCurrentY;
  FPiecesOnBody = 0;
}

void TTplPrintout::StartMeasuring() {
  // There is one saved position, so measuring cannot be nested.
  FSave = {FCurrentPageNo, FCurrentLineNo, FCurrentX, FCurrentY, FNewY, FPiecesOnBody};
  FMeasuring = true;
}

void TTplPrintout::EndMeasuring() {
  FCurrentPageNo = FSave.PageNo;
  FCurrentLineNo = FSave.LineNo;
  FCurrentX = FSave.X;
  FCurrentY = FSave.Y;
  FNewY = FSave.NewY;
  FPiecesOnBody = FSave.PiecesOnBody;
  FMeasuring = false;
}

void TTplPrintout::StartFooter() {
  // The footer's top is read before its height is set to 0, which gives the footer's own text the
  // room down to the bottom; EndFooter restores the height for the next page.
  FCurrentY = FooterTop();
  FNewY = FCurrentY + 1;
  FCurrentX = FLeftMargin;
  FSaveFooterHeight = FFooterHeight;
  FFooterHeight = 0;
}

void TTplPrintout::EndFooter() {
  FFooterHeight = FSaveFooterHeight;
}

// ---- Dot procedures.

void TTplDotProcedure::ExecuteStatic(TTplContext&, TTplClass*, TTplValueStack& Arguments) {
  TTplPrintout* p = TplCurrentPrintout();
  if (p == nullptr) TdbRaise(kTdbeNonCritical, u"No print-out is running");
  const TTdbDataType* type = Arguments.GetStackDataType(-1);
  if (type == nullptr) TdbRaise(kTdbeNonCritical, u"Missing argument");
  const auto value = static_cast<int32_t>(std::clamp<int64_t>(
      type->GetInteger(*Arguments.GetStackDataValue(-1)), INT32_MIN, INT32_MAX));
  switch (Id()) {
    case 1:
      p->SetLeftMargin(value);
      break;
    case 2:
      p->SetTopMargin(value);
      break;
    case 3:
      p->SetRightMargin(value);
      break;
    case 4:
      p->SetBottomMargin(value);
      break;
    default:
      break;
  }
}

}  // namespace tdb
