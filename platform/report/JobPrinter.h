// A printer for the report jobs of the engine's procedural language: the
// twelve operations that the engine's print adapter calls, drawing onto the
// pages of a PDF file. A host installs them into the adapter with lambdas
// (the adapter's call-back types take the same arguments).
//
// Units: device dots at Resolution dots per inch (300 by default); the
// page is the report page's paper without margins, so a job's own margins
// place its text. Text is DejaVu Sans at FontSize points, embedded in the
// PDF; a text's size is its advance width and the font's line spacing.
//
// The file is written between BeginPrinting and EndPrinting; the first
// BeginPage uses the page the writer opened, every later one adds a page.
// Calls outside that span do nothing (and measure 0).
//
// Everything runs on the user-interface thread (fonts need the
// application object).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/report/Report.h"

namespace tvl::report {

class TJobPdfPrinter {
 public:
  explicit TJobPdfPrinter(std::string Path, TReportPage Page = {}, double FontSize = 10,
                          int32_t Resolution = 300);
  ~TJobPdfPrinter();
  TJobPdfPrinter(const TJobPdfPrinter&) = delete;
  TJobPdfPrinter& operator=(const TJobPdfPrinter&) = delete;

  // 0; -1 when the file cannot be written.
  int16_t BeginPrinting();
  int16_t BeginPage();
  int16_t EndPage(int16_t PageNo);
  // Finishes the file; a half-written one is removed.
  void EndPrinting();
  // Pages begun so far.
  int PageCount() const { return FPages; }
  // True after an EndPrinting that wrote the file.
  bool Written() const { return FWritten; }

  void GetResolution(int32_t& X, int32_t& Y);
  void GetPageSize(int32_t& Width, int32_t& Height);
  // Top-left corner of the text at (X, Y).
  void PrintXY(int32_t X, int32_t Y, const char16_t* Text);
  // Width of "M" and the line spacing.
  void GetCharSize(int32_t& Width, int32_t& Height);
  // The first Count characters of Text.
  void GetTextSize(const char16_t* Text, int32_t Count, int32_t& Width, int32_t& Height);
  int16_t MoveTo(int16_t X, int16_t Y);
  // A line from the current point, which moves to (X, Y).
  int16_t LineTo(int16_t X, int16_t Y);
  // A BMP, JPEG or PNG picture scaled into the rectangle; -1 when the bytes
  // are no picture. The format is not needed: the bytes tell.
  int16_t DrawPicture(const void* Data, int32_t Length, int Format, int16_t X1, int16_t Y1,
                      int16_t X2, int16_t Y2);

 private:
  struct TState;
  std::string FPath;
  TReportPage FPage;
  double FFontSize;
  int32_t FResolution;
  std::unique_ptr<TState> FState;  // while printing
  int FPages = 0;
  bool FWritten = false;
};

}  // namespace tvl::report
