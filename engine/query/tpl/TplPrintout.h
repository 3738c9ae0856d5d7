// The text print-out of report jobs: the interpreter adds text and
// line-break components while a band of a job runs, and the print-out
// places them on pages: it wraps text to widths, moves down lines, stops
// above the page's footer area and continues on the next page.
//
// It draws nothing itself. Measuring, drawing, new pages, the sheet size
// and fonts are five callbacks of the host; an unset callback does nothing
// (and measures 0 by 0). Positions and sizes are integers in the host's
// units, y growing downwards.
//
// Page geometry: printable width = sheet width - left - right margin;
// printable height = sheet height - top - bottom margin; the footer area
// begins at top margin + printable height - footer height.
//
// A text component is a column: its text is cut into pieces that fit its
// width (at a blank, "-", tab, CR or LF, else between characters, at least
// one character) and stacked downwards from its top. A component that
// reaches the footer area stops and goes on from the next page's current
// line. A piece that does not fit even on a page on which nothing of the
// job's bands has been placed yet is placed there all the same, so every
// band ends.
//
// Threads: a print-out belongs to one interpreter. The current print-out
// (the one a job is printing, read by the system library) is one
// process-wide reference; two jobs must not print at the same time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/query/tpl/TplBase.h"

namespace tdb {

using TTplPrintStringProc = std::function<void(int32_t X, int32_t Y, std::u16string_view Str)>;
// Width and height of the Count characters of Str from 1-based Start.
using TTplMeasureStringProc = std::function<void(std::u16string_view Str, int32_t Start,
                                                 int32_t Count, int32_t& W, int32_t& H)>;
using TTplNewPageProc = std::function<void()>;
using TTplGetSheetSizeProc = std::function<void(int32_t& SheetWidth, int32_t& SheetHeight)>;
using TTplSetFont = std::function<void(std::u16string_view FaceName, int16_t Size, bool Bold,
                                       bool Italic, bool Underline)>;

enum TTplOutputComponentState : uint8_t { ocsNew, ocsStarted, ocsFinished };
// The compiler's justification operand (TplCompiler.h).
enum TTplJustification : uint16_t;

class TTplFont {
 public:
  TTplFont(std::u16string Name, std::u16string FaceName, int16_t Size, bool Bold, bool Italic,
           bool Underline)
      : FName(std::move(Name)),
        FFaceName(std::move(FaceName)),
        FSize(Size),
        FBold(Bold),
        FItalic(Italic),
        FUnderline(Underline) {}

  const std::u16string& Name() const { return FName; }  // how jobs select it
  const std::u16string& FaceName() const { return FFaceName; }
  int16_t Size() const { return FSize; }
  bool Bold() const { return FBold; }
  bool Italic() const { return FItalic; }
  bool Underline() const { return FUnderline; }

 private:
  std::u16string FName;
  std::u16string FFaceName;
  int16_t FSize;
  bool FBold, FItalic, FUnderline;
};

class TTplPrintout;

class TTplPrintComponent {
 public:
  explicit TTplPrintComponent(TTplPrintout& Owner) : FOwner(Owner) {}
  virtual ~TTplPrintComponent() = default;
  TTplPrintComponent(const TTplPrintComponent&) = delete;
  TTplPrintComponent& operator=(const TTplPrintComponent&) = delete;

  // Places what fits; true when at least one piece was placed.
  virtual bool Print() = 0;
  TTplOutputComponentState State() const { return FState; }

 protected:
  TTplPrintout& FOwner;
  int32_t FLeft = 0;  // where the component began, or goes on
  int32_t FTop = 0;
  TTplOutputComponentState FState = ocsNew;
};

class TTplTextComponent : public TTplPrintComponent {
 public:
  // Width 0: up to the right margin. Height 0: down to the footer area; a
  // positive height limits the component and it goes on later, a negative
  // one cuts it off.
  TTplTextComponent(TTplPrintout& Owner, std::u16string Text, TTplJustification Justification,
                    int32_t Indent, int32_t Height, int32_t Width);
  bool Print() override;
  const std::u16string& Text() const { return FText; }
  TTplJustification Justification() const { return FJustification; }
  int32_t Indent() const { return FIndent; }

 private:
  std::u16string FText;
  TTplJustification FJustification;
  int32_t FWidth;
  int32_t FHeight;
  int32_t FIndent;   // kept, not used
  int32_t FPos = 1;  // the next character to print, from 1
};

class TTplLineBreakComponent : public TTplPrintComponent {
 public:
  using TTplPrintComponent::TTplPrintComponent;
  bool Print() override;
};

class TTplPrintout {
 public:
  TTplPrintout() = default;
  TTplPrintout(const TTplPrintout&) = delete;
  TTplPrintout& operator=(const TTplPrintout&) = delete;

  TTplPrintStringProc OnPrintString;
  TTplMeasureStringProc OnMeasureString;
  TTplNewPageProc OnNewPage;
  TTplSetFont OnSetFont;
  TTplGetSheetSizeProc OnGetSheetSize;

  // Margins 0, no components pending, then the first page begins: page 1,
  // line 1, the sheet size asked, x at the left and y at the top margin.
  void StartDocument();
  void EndDocument() {}
  // OnNewPage, then a page begins.
  void NewPage();

  // When x sits at the old margin or left of Value it moves to Value.
  void SetLeftMargin(int32_t Value);
  // The same for y.
  void SetTopMargin(int32_t Value);
  void SetRightMargin(int32_t Value) { FRightMargin = Value; }
  void SetBottomMargin(int32_t Value) { FBottomMargin = Value; }
  int32_t LeftMargin() const { return FLeftMargin; }
  int32_t TopMargin() const { return FTopMargin; }
  int32_t RightMargin() const { return FRightMargin; }
  int32_t BottomMargin() const { return FBottomMargin; }
  int32_t FooterHeight() const { return FFooterHeight; }
  void SetFooterHeight(int32_t Value) { FFooterHeight = Value; }

  // A font of the same name (ignoring case) is replaced.
  void AddFont(std::unique_ptr<TTplFont> Font);
  // nullptr when none.
  TTplFont* FindFont(std::u16string_view Name) const;
  TTplFont* GetFont(int32_t Index) const { return FFonts.at(size_t(Index)).get(); }
  int32_t FontCount() const { return static_cast<int32_t>(FFonts.size()); }
  // OnSetFont with the font's face and style; engine error 50 with the name
  // for a font never added.
  void SetFont(std::u16string_view Name);

  // Justification tjuDefault is kept as tjuLeft.
  void AddTextComponent(std::u16string Str, TTplJustification Justification, int32_t Indent,
                        int32_t Height, int32_t Width);
  void AddLineBreakComponent();
  int32_t ComponentCount() const { return static_cast<int32_t>(FComponents.size()); }
  TTplPrintComponent* GetComponent(int32_t Index) const {
    return FComponents.at(size_t(Index)).get();
  }

  // A band begins: its components follow those still pending from a band
  // that did not end.
  void StartBand();
  // Places the band's components; true when all of them are placed. When a
  // band ends, components still pending from an earlier band are the ones
  // the next EndBand places.
  bool EndBand();
  // Drops what is left of the band being placed (a header or footer that
  // does not fit its area); pending components of an earlier band stay.
  void DiscardBand();
  // Everything placed from now on lies below what is on the page now; a
  // piece that fits nowhere is then placed anyway (see the top).
  void MarkBodyTop();

  // Page, line, position and the line's bottom are saved and nothing is
  // drawn until EndMeasuring restores them.
  void StartMeasuring();
  void EndMeasuring();
  // y at the footer area, x at the left margin, footer height 0 until
  // EndFooter.
  void StartFooter();
  void EndFooter();
  // y - top margin.
  int32_t CurrentPageHeight() const { return FCurrentY - FTopMargin; }

  int32_t CurrentPageNo() const { return FCurrentPageNo; }
  int32_t CurrentLineNo() const { return FCurrentLineNo; }
  int32_t CurrentX() const { return FCurrentX; }
  int32_t CurrentY() const { return FCurrentY; }
  int32_t SheetWidth() const { return FSheetWidth; }
  int32_t SheetHeight() const { return FSheetHeight; }
  int32_t PrintableWidth() const { return FSheetWidth - FLeftMargin - FRightMargin; }
  int32_t PrintableHeight() const { return FSheetHeight - FTopMargin - FBottomMargin; }
  int32_t FooterTop() const { return FTopMargin + PrintableHeight() - FFooterHeight; }

 private:
  friend class TTplTextComponent;
  friend class TTplLineBreakComponent;

  void BeginPage();
  void NewLine();
  void Measure(std::u16string_view Str, int32_t Start, int32_t Count, int32_t& W, int32_t& H);
  void Draw(int32_t X, int32_t Y, std::u16string_view Str);
  // Removes the finished components of [From, To).
  void RemoveFinished(int32_t From, int32_t To);

  std::vector<std::unique_ptr<TTplFont>> FFonts;
  std::vector<std::unique_ptr<TTplPrintComponent>> FComponents;
  int32_t FFirstActiveComponent = -1;  // first component of the band placed; -1 none pending
  int32_t FLeftMargin = 0, FTopMargin = 0, FRightMargin = 0, FBottomMargin = 0;
  int32_t FFooterHeight = 0;  // kept free at the page bottom
  int32_t FCurrentPageNo = 0, FCurrentLineNo = 0, FCurrentX = -1, FCurrentY = -1;
  int32_t FNewY = 0;  // where the next line begins: the lowest bottom on this line
  int32_t FSheetWidth = 0, FSheetHeight = 0;
  int32_t FBodyTop = 0;       // y where the page's body began (below its header)
  int32_t FPiecesOnBody = 0;  // pieces placed on the body since
  bool FMeasuring = false;
  struct TSaved {
    int32_t PageNo, LineNo, X, Y, NewY, PiecesOnBody;
  } FSave{};
  int32_t FSaveFooterHeight = 0;
};

// The print-out a job is printing; nullptr when none.
TTplPrintout* TplCurrentPrintout();
// Makes Printout the current one (nullptr: none).
void TplSetCurrentPrintout(TTplPrintout* Printout);

// The dot procedures of report jobs: each sets a margin of the current
// print-out to its integer argument, which stays on the stack (id 1 left,
// 2 top, 3 right, 4 bottom). Engine error 9999 when no job is printing.
class TTplDotProcedure : public TTplBuiltInProcedure {
 public:
  using TTplBuiltInProcedure::TTplBuiltInProcedure;
  void ExecuteStatic(TTplContext& Context, TTplClass* TplClass, TTplValueStack& Arguments) override;
};

}  // namespace tdb
