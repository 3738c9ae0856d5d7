// The interpreter's report jobs: the print instructions and PrintJob.
#include <algorithm>
#include <climits>
#include <memory>
#include <utility>

#include "engine/core/TdbError.h"
#include "engine/core/TdbErrorCodes.h"
#include "engine/core/dwExceptions.h"
#include "engine/query/tpl/TplCompiler.h"
#include "engine/query/tpl/TplInterpreter.h"
#include "engine/query/tpl/TplPrintout.h"

namespace tdb {

namespace {

// Delta counts from the top of the stack, -1 being the top item. A null value, or an item without
// a type, gives an empty text.
std::u16string StackText(TTplValueStack& Stack, int32_t Delta) {
  const TTdbDataType* type = Stack.GetStackDataType(Delta);
  std::u16string text;
  const TTdbDataValue& value = *Stack.GetStackDataValue(Delta);
  if (type != nullptr && !type->IsNull(value)) type->ConvertToString(value, text);
  return text;
}

// Null reads as 0, so a null width means no width of its own and a null font flag means off.
int64_t StackInteger(TTplValueStack& Stack, int32_t Delta) {
  const TTdbDataType* type = Stack.GetStackDataType(Delta);
  const TTdbDataValue& value = *Stack.GetStackDataValue(Delta);
  return type == nullptr || type->IsNull(value) ? 0 : type->GetInteger(value);
}

// Clamps instead of wrapping: 3000000000 becomes 2147483647, not a negative width.
int32_t ToInt32(int64_t Value) {
  return static_cast<int32_t>(std::clamp<int64_t>(Value, INT32_MIN, INT32_MAX));
}

// Makes a print-out the current one for as long as it lives.
class TCurrentPrintout {
 public:
  explicit TCurrentPrintout(TTplPrintout& Printout) { TplSetCurrentPrintout(&Printout); }
  // Runs also when the job raises, so a margin procedure called afterwards finds no print-out and
  // raises instead of moving this one's margins.
  ~TCurrentPrintout() { TplSetCurrentPrintout(nullptr); }
  TCurrentPrintout(const TCurrentPrintout&) = delete;
  TCurrentPrintout& operator=(const TCurrentPrintout&) = delete;
};

}  // namespace

void TTplInterpreter::SetPrintingCallbacks(TTplSetFont SetFontProc,
                                           TTplGetSheetSizeProc GetSheetSizeProc,
                                           TTplNewPageProc NewPageProc,
                                           TTplMeasureStringProc MeasureStringProc,
                                           TTplPrintStringProc PrintStringProc) {
  FPrintout->OnSetFont = std::move(SetFontProc);
  FPrintout->OnGetSheetSize = std::move(GetSheetSizeProc);
  FPrintout->OnNewPage = std::move(NewPageProc);
  FPrintout->OnMeasureString = std::move(MeasureStringProc);
  FPrintout->OnPrintString = std::move(PrintStringProc);
}

void TTplInterpreter::ExecutePrint(uint16_t PCode) {
  TTplValueStack& stack = FMachine->ValueStack();
  switch (PCode) {
    // The size is clamped before the cast to int16_t: null or 0 becomes 1, and 40000 becomes
    // 32767.
    case tpcFont:
      // The six values stay; the band's return clears them.
      FPrintout->AddFont(std::make_unique<TTplFont>(
          StackText(stack, -6), StackText(stack, -5),
          static_cast<int16_t>(std::clamp<int64_t>(StackInteger(stack, -4), 1, INT16_MAX)),
          StackInteger(stack, -3) != 0, StackInteger(stack, -2) != 0,
          StackInteger(stack, -1) != 0));
      break;
    case tpcSetFont:
      FPrintout->SetFont(FProgram->ExtractString(FMachine->Address()));
      break;
    // The text is only queued here; EndBand places and draws it. Its height of 0 lets it run down
    // to the footer, and a width of 0 lets it run to the right margin.
    case tpcOutput: {
      const auto justification =
          static_cast<TTplJustification>(FProgram->ExtractWord(FMachine->Address()));
      if (justification > tjuTab) TdbRaise(kTdbeNonCritical, u"Unknown justification");
      std::u16string text = StackText(stack, -2);
      const int32_t width = ToInt32(StackInteger(stack, -1));
      stack.Pop(2);
      FPrintout->AddTextComponent(std::move(text), justification, 0, 0, width);
      break;
    }
    case tpcLineBreak:
      FPrintout->AddLineBreakComponent();
      break;
    default:
      break;
  }
}

void TTplInterpreter::RunBand(TTplBand* Band, int32_t Address) {
  FMachine->SetCurrentAddress(0);
  FMachine->CallJobBand(Band, Address);
  FDebugMode = tdmRun;
  FDebugState = tdsRunning;
  // The count starts again for each band, so a step limit bounds a single band and not the whole
  // job.
  FSteps = 0;
  Dispatch();
  // The band's empty result.
  TTplValueStack& stack = FMachine->ValueStack();
  if (stack.Height() > 0) stack.Pop(stack.Height());
}

void TTplInterpreter::PrintJob(std::u16string_view JobName, TTPlProgram* TplProgram,
                               TTplContext* Context) {
  const int32_t unit = TplProgram->FindUnit(JobName);
  if (unit < 0) throw Exception(u"Job not found");
  auto* job = dynamic_cast<TTplJob*>(TplProgram->GetUnit(unit));
  if (job == nullptr) throw Exception(u"Not a job");
  // Declared outside the try block because FContext may point to it until finish clears that
  // pointer.
  TTplContext fallback(&GetSystemLibrary(), nullptr);
  TTplPrintout& p = *FPrintout;
  TCurrentPrintout current(p);
  auto finish = [&] {
    p.EndDocument();
    FPending.clear();
    FDebugMode = tdmRun;
    FDebugState = tdsNone;
    FProgram = nullptr;
    FContext = nullptr;
  };
  p.StartDocument();
  try {
    FMachine->Reset();
    FPending.clear();
    FProgram = TplProgram;
    FContext = Context ? Context : &fallback;
    // A band is placed whole, or what is left of it waits for the next
    // page; a header or footer that does not fit its area loses the rest.
    auto fixedBand = [&](TTplBand* Band) {
      p.StartBand();
      RunBand(Band, Band->Address());
      if (!p.EndBand()) p.DiscardBand();
    };
    // The header code comes before the footer is measured, since the fonts and margins it sets
    // decide how high the footer gets.
    p.StartBand();
    RunBand(nullptr, job->Address());
    if (!p.EndBand()) p.DiscardBand();

    TTplBand* footer = job->GetFirstBand(takPageFooter);
    TTplBand* header = job->GetFirstBand(takPageHeader);
    TTplBand* prologue = job->GetFirstBand(takPrologue);
    int32_t footerHeight = 0;
    // The footer's code really runs here, once more than the footer is printed; only the drawing
    // is held back. The difference must be taken before EndMeasuring puts the old position back.
    if (footer != nullptr) {
      p.StartMeasuring();
      const int32_t before = p.CurrentPageHeight();
      fixedBand(footer);
      footerHeight = p.CurrentPageHeight() - before;
      p.EndMeasuring();
    }
    p.SetFooterHeight(footerHeight);
    auto pageFooter = [&] {
      if (footer == nullptr) return;
      p.StartFooter();
      fixedBand(footer);
      p.EndFooter();
    };
    if (prologue != nullptr) {
      p.StartBand();
      RunBand(prologue, prologue->Address());
      // A false answer means the page is full and the rest of the prologue is still queued. The
      // old page gets its footer before NewPage, the new one its header before MarkBodyTop, and
      // the next EndBand goes on with the rest. The first page therefore has no page header.
      while (!p.EndBand()) {
        pageFooter();
        p.NewPage();
        if (header != nullptr) fixedBand(header);
        p.MarkBodyTop();
      }
    }
    // The pages closed in the loop have their footers already; this one is for the last page, or
    // for the only page when there is no prologue.
    pageFooter();
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

}  // namespace tdb
