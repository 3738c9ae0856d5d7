// The scanner window TForm900 ("Beolvasás szkennerről:"): takes a picture
// from a scanner source, reduces it to the preview (the longer side 313
// pixels when a side exceeds 419), lets the user apply one image effect at a
// time to the preview, and hands the result to the photo of the motor entry
// or modification window, whichever is showing. Every effect starts from the
// preview, so effects never stack.
#pragma once

#include <functional>
#include <string_view>
#include <unordered_map>

#include "platform/ui/Forms.h"

namespace tvl::scanner {
class TSaneScanner;
}
namespace tvl::ui {
class TBitmap;
class TButton;
class TCheckBox;
class TColorDialog;
class TComboBox;
class TEdit;
class TImage;
class TLabel;
class TPanel;
class TRadioButton;
class TStringGrid;
}  // namespace tvl::ui

namespace tvl::app {

class TArtImg;
class TScrollBar;
class TScrollBox;
class TSwatch;

class TForm900 : public tvl::ui::TForm {
 public:
  // Makes the window's scanner control (named "Twain1") on the window; by
  // default the SANE control.
  using TScannerMaker = std::function<tvl::scanner::TSaneScanner&(tvl::ui::TForm& Owner)>;

  explicit TForm900(TScannerMaker MakeScanner = {});
  ~TForm900() override;

  // The control named Name.
  template <class T>
  T& Control(std::u16string_view Name) const {
    return dynamic_cast<T&>(*FNamed.at(std::u16string(Name)));
  }
  // The preview every effect starts from.
  const tvl::ui::TBitmap& Preview() const;

 private:
  template <class T>
  T& Make(tvl::ui::TControl& Parent, std::u16string_view Name);
  void BuildWindow();
  // The effect groups stacked on the effects panel, each group box below
  // the one before.
  struct TEffectStack {
    tvl::ui::TControl& Panel;
    int Top = 4;
    int GroupNo = 0;
  };
  void BuildEffects(tvl::ui::TControl& Panel);
  tvl::ui::TControl& OpenGroup(TEffectStack& Stack, std::u16string_view Caption);
  void CloseGroup(TEffectStack& Stack, tvl::ui::TControl& Box, int Y);
  // A bar whose effect takes its position alone.
  void SingleBar(tvl::ui::TControl& Box, int& Y, std::u16string_view Caption, int Number, int Min,
                 int Max, void (*Effect)(TArtImg&, int));
  void BuildAdjustments(TEffectStack& Stack);
  void BuildCommonEffects(TEffectStack& Stack);
  void BuildBlur(TEffectStack& Stack);
  void BuildEmboss(TEffectStack& Stack);
  void BuildAddNoise(TEffectStack& Stack);
  void BuildTransformations(TEffectStack& Stack);
  void BuildPencilDrawing(TEffectStack& Stack);
  void BuildMonoBrushDrawing(TEffectStack& Stack);
  void BuildAddAlphaGradient(TEffectStack& Stack);
  void BuildInterlaced(TEffectStack& Stack);
  void BuildAddFrame(TEffectStack& Stack);
  // The settings the effects start from, which the reset keeps.
  void ResetEffectControls();
  // A caption, a scroll bar ScrollBar<Number> and its value label.
  TScrollBar& BarRow(tvl::ui::TControl& Group, int& Y, std::u16string_view Caption, int Number,
                     int Min, int Max);
  TSwatch& SwatchRow(tvl::ui::TControl& Group, int& Y, std::u16string_view Caption,
                     std::u16string_view Name);
  tvl::ui::TComboBox& ListRow(tvl::ui::TControl& Group, int& Y, std::u16string_view Caption,
                              std::u16string_view Name,
                              std::initializer_list<std::u16string_view> Items);

  // Starts the scanner control: with a device "Beolvas" is enabled and
  // "Tárol" not (the source list filled first when asked), without one both
  // are disabled and the user is told.
  void StartScanner(bool FillSources);
  void FormShow();
  void ScanClick();
  void PostScan(int32_t Flag);
  void StoreClick();
  void NewClick();
  void DiscardClick();
  void ApplyCustomFilter();

  void MakePreview();
  // The preview back into the working image.
  void RestoreStep();
  // Restore, Effect, the value labels of the bars named.
  void RunEffect(const std::function<void()>& Effect, std::initializer_list<int> Bars = {});
  void ApplyEmboss();
  void ApplyFrame();
  void ApplyMirror();
  void ApplyPencil();
  void ApplyMonoBrush();
  void ApplyGradient();
  void ApplyInterlaced();
  void PickColour(TSwatch& Swatch, const std::function<void()>& Reapply);
  void ResetEffects();
  void SetScanState(bool HaveScan);
  int Bar(int Number) const;
  void ShowValue(int Number);

  std::unordered_map<std::u16string, tvl::ui::TControl*> FNamed;
  tvl::scanner::TSaneScanner* FTwain = nullptr;
  tvl::ui::TImage* FImgscan = nullptr;
  tvl::ui::TImage* FTmpimg = nullptr;
  TArtImg* FArtImg1 = nullptr;
  tvl::ui::TImage* FImage2 = nullptr;
  tvl::ui::TComboBox* FSources = nullptr;
  TScrollBox* FEffects = nullptr;
  tvl::ui::TPanel* FPanel = nullptr;
  tvl::ui::TStringGrid* FGrid = nullptr;
  tvl::ui::TEdit* FDivisor = nullptr;
  tvl::ui::TColorDialog* FColorDialog1 = nullptr;
};

// Puts the scanner window into the program's registry of windows.
void RegisterScannerForm();

}  // namespace tvl::app
