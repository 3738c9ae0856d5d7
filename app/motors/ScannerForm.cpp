/*
 * Builds the scanner window, takes a picture from the scan device and lets the user try image
 * effects on a reduced copy before it is stored. A scan travels through three image controls:
 * FImgscan keeps it as delivered, FTmpimg holds the untouched preview, and FArtImg1 shows the
 * preview with the effect applied. RunEffect starts again from FTmpimg, so effects replace one
 * another instead of adding up. The effect groups are built in code and their controls are found
 * again by name, with a bar's number tying together its scroll bar, its value label and the effect
 * that reads it. The device has to be started, and its source opened, before a picture can be
 * acquired; the result comes back through PostScan.
 */
#include "app/motors/ScannerForm.h"

#include <algorithm>
#include <array>
#include <functional>
#include <initializer_list>
#include <string>

#include "app/imaging/ArtImg.h"
#include "app/motors/ScannerControls.h"
#include "app/shell/DataModule.h"
#include "app/shell/FormRegistry.h"
#include "app/shell/WindowParts.h"
#include "platform/dataset/SysUtils.h"
#include "platform/scanner/SaneScanner.h"
#include "platform/ui/ComCtrls.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/ExtCtrls.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/StdCtrls.h"

namespace tvl::app {

using namespace tvl::ui;
namespace im = tvl::app::imaging;

namespace {

constexpr std::u16string_view kError = u"Hiba történt:";
constexpr std::u16string_view kNoDevice = u"TWAIN meghajtó nem elérhető!!!";
constexpr std::u16string_view kNoSource = u"Nincs kiválasztva TWAIN meghajtó !!!";
// A scan with a side above this many pixels is reduced for the preview...
constexpr int kPreviewLimit = 419;
// ...to this many pixels on its longer side.
constexpr int kPreviewSide = 313;
constexpr TColor kBrushDefault = 0xC08000;

// ApplyGradient and ApplyFrame cast the chosen list position straight to im::TaiGradShape, so the
// order here has to be that of the enum. Inserting or sorting a name would select a different
// shape without any error.
constexpr std::u16string_view kShapes[] = {
    u"gsRect",    u"gsRoundRect",   u"gsEllipse", u"gsHorizCenter", u"gsVertCenter",
    u"gsLeft",    u"gsRight",       u"gsUp",      u"gsDown",        u"gsRadUpLeft",
    u"gsRadUp",   u"gsRadUpRight",  u"gsRadLeft", u"gsRadRight",    u"gsRadDownLeft",
    u"gsRadDown", u"gsRadDownRight"};
// Tied to im::TaiFrameType in the same way: ApplyFrame casts the position in this list to the
// enum.
constexpr std::u16string_view kFrameTypes[] = {
    u"ftForest",     u"ftAsphalt", u"ftFrost",      u"ftRedChaos",   u"ftDarkChaos",
    u"ftLightChaos", u"ftPaper",   u"ftWall",       u"ftOrangeSkin", u"ftRugged",
    u"ftSnow",       u"ftRain",    u"ftColdPoints", u"ftHotPoints",  u"ftRock"};
// The direction list and what each item passes ("ownRight" is the list's
// own spelling).
constexpr std::u16string_view kDirections[] = {u"UpLeft", u"Up",       u"UpRight", u"Left",
                                               u"Right",  u"DownLeft", u"Down",    u"ownRight"};
// Runs parallel to kDirections, position by position. ApplyEmboss looks the direction up here
// instead of casting, so these two tables must agree with each other but need not follow the order
// of the enum.
constexpr im::TaiDirection kDirectionValues[] = {
    im::TaiDirection::aiUpLeft, im::TaiDirection::aiUp,       im::TaiDirection::aiUpRight,
    im::TaiDirection::aiLeft,   im::TaiDirection::aiRight,    im::TaiDirection::aiDownLeft,
    im::TaiDirection::aiDown,   im::TaiDirection::aiDownRight};
// List positions, not enum values: 3 is "Left" in kDirections, and the two 1s below are
// "gsRoundRect" in kShapes and "ftAsphalt" in kFrameTypes. They must move along if those lists are
// reordered.
constexpr int kLeftDirection = 3;
constexpr int kRoundRect = 1;
constexpr int kAsphalt = 1;

// A small tileable texture for the bitmap frame: bricks.
void PaintFrameTexture(TBitmap& Texture) {
  // 64 is a whole number of bricks (32 wide) and of course pairs (2 x 16 high), so the mortar
  // lines meet when the texture is repeated.
  Texture.SetSize(64, 64);
  for (int Y = 0; Y < 64; ++Y)
    for (int X = 0; X < 64; ++X) {
      // Odd courses are moved by half a brick. At Y = 20 the course is 1 and the shift 16, so
      // upright joints fall on X = 16 and 48; in course 0 they fall on X = 0 and 32.
      const int Shift = (Y / 16) % 2 == 0 ? 0 : 16;
      const bool Mortar = Y % 16 == 0 || (X + Shift) % 32 == 0;
      // The remainder 0..22 less 11 gives -11..11. The lowest colour byte therefore stays within
      // 139..161 and the next within 49..71, so neither spills into its neighbour when they are
      // packed together.
      const int Tone = ((X * 7 + Y * 13) % 23) - 11;
      Texture.SetPixel(
          X, Y,
          Mortar ? 0xC8C8C8 : static_cast<TColor>((150 + Tone) | ((60 + Tone) << 8) | (40 << 16)));
    }
}

// A bar that runs Apply whenever it moves.
void OnBar(TScrollBar& Bar, std::function<void()> Apply) {
  // The sender is dropped because the callbacks find their bars by number. Since OnChange also
  // fires for SetPosition, Apply runs when the program moves a bar, not just when the user does.
  Bar.OnChange = [Apply = std::move(Apply)](TComponent&) { Apply(); };
}

// The array behind an initializer_list lives as long as the list object it initialises, here until
// the program ends. That lets the gradient and the frame group share it.
const std::initializer_list<std::u16string_view> kShapeItems{
    kShapes[0],  kShapes[1],  kShapes[2],  kShapes[3],  kShapes[4],  kShapes[5],
    kShapes[6],  kShapes[7],  kShapes[8],  kShapes[9],  kShapes[10], kShapes[11],
    kShapes[12], kShapes[13], kShapes[14], kShapes[15], kShapes[16]};

}  // namespace

TForm900::TForm900(TScannerMaker MakeScanner) : TForm(u"Form900") {
  SetCaption(u"Beolvasás szkennerről:");
  // A caller may supply its own scanner through MakeScanner; with an empty one the form creates
  // the SANE scanner itself. FTwain is just a pointer to whichever was made.
  FTwain = MakeScanner ? &MakeScanner(*this) : &Create<scanner::TSaneScanner>(u"Twain1");
  // Connected before the device is first started in FormShow, so no finished scan can arrive
  // without a receiver.
  FTwain->OnPostScan = [this](TComponent&, int32_t Flag) { PostScan(Flag); };
  FColorDialog1 = &Create<TColorDialog>(u"ColorDialog1");
  BuildWindow();
  OnShow = [this](TComponent&) { FormShow(); };

  // FormCreate.
  FArtImg1->ai_ChangeRgb(0, 0, 0);
  FArtImg1->AutoSize();
}

TForm900::~TForm900() = default;

const TBitmap& TForm900::Preview() const {
  return FTmpimg->Picture();
}

template <class T>
T& TForm900::Make(TControl& Parent, std::u16string_view Name) {
  // Creates the control on Parent and enters it in FNamed under its name. The map spans the whole
  // form, so names must be unique across the groups too: a second control with the same name would
  // take over the entry, and lookups would reach the wrong one.
  T& Made = Parent.Create<T>(Name);
  FNamed[std::u16string(Name)] = &Made;
  return Made;
}

// The order matters towards the end: BuildEffects sizes FEffects and finishes by setting the
// effect controls, so the scroll box and its panel have to exist first. FArtImg1 is also made
// before any control whose handler works on it.
void TForm900::BuildWindow() {
  SetClientSize(1240, 720);
  auto label = [this](TControl& Parent, std::u16string_view Name, std::u16string_view Caption,
                      int X, int Y) {
    auto& Made = Make<TLabel>(Parent, Name);
    Made.SetCaption(Caption);
    Made.SetBounds(X, Y, 200, 20);
  };
  label(*this, u"Label1", u"TWAIN", 8, 8);
  FSources = &Make<TComboBox>(*this, u"ComboBox5");
  FSources->SetBounds(8, 28, 200, 26);
  FSources->SetHint(u"TWAIN meghajtó kiválasztása !");
  const TRowButton Buttons[] = {
      {u"BitBtn1", u"Beolvas", u"Szkennelés indítása !", [this] { ScanClick(); }},
      {u"BitBtn2", u"Tárol", u"Fotó tárolása !", [this] { StoreClick(); }},
      {u"BitBtn3", u"Új", u"Fotó elvetése (új beolvasás) !", [this] { NewClick(); }},
      {u"BitBtn5", u"Elvet", u"Eddigi szerkesztések elvetése !", [this] { DiscardClick(); }},
      {u"BitBtn4", u"Befejezés", u"", [this] { Close(); }},
  };
  // AddButtonRow makes these buttons without going through Make, so they are entered in FNamed by
  // hand. SetScanState and StartScanner look up BitBtn1 and BitBtn2 there.
  for (TButton* Button : AddButtonRow(*this, Buttons, {8, 70, 150, 30, 38, true}))
    FNamed[Button->Name()] = Button;
  label(*this, u"Label2", u"BMP Frame", 8, 280);
  FImage2 = &Make<TImage>(*this, u"Image2");
  FImage2->SetBounds(8, 300, 64, 64);
  TBitmap Texture;
  PaintFrameTexture(Texture);
  FImage2->SetPicture(Texture);

  label(*this, u"Label3", u"Beolvasott fotó", 220, 8);
  auto& Area = Make<TPanel>(*this, u"Panel1");
  // With the image placed at 3, 3, the extra 6 pixels leave a margin of 3 on each side of the
  // largest preview: 419 + 6 = 425.
  Area.SetBounds(220, 28, kPreviewLimit + 6, kPreviewLimit + 6);
  Area.SetColor(clWhite);
  FArtImg1 = &Make<TArtImg>(Area, u"ArtImg1");
  // The size can start at zero because TArtImg sizes itself to its picture whenever that changes.
  FArtImg1->SetBounds(3, 3, 0, 0);
  // This control and tmpimg are never shown; they serve as storage for the full scan and for the
  // clean preview.
  FImgscan = &Make<TImage>(*this, u"Imgscan");
  FImgscan->SetVisible(false);
  FTmpimg = &Make<TImage>(*this, u"tmpimg");
  FTmpimg->SetVisible(false);

  label(*this, u"Label4", u"Effektek", 664, 8);
  FEffects = &Make<TScrollBox>(*this, u"ScrollBox1");
  FEffects->SetBounds(664, 28, 568, 684);
  FPanel = &Make<TPanel>(*FEffects, u"Panel");
  BuildEffects(*FPanel);
}

// Adds one line of title, bar and value label and moves Y down for the next. Number becomes part
// of the names, which is how Bar and ShowValue reach the row later, so it must not repeat in
// another group. The handler is attached by the caller after the range is set, so setting the
// range cannot start an effect.
TScrollBar& TForm900::BarRow(TControl& Group, int& Y, std::u16string_view Caption, int Number,
                             int Min, int Max) {
  const std::u16string N = db::IntToStr(Number);
  auto& Title = Make<TLabel>(Group, u"BarLabel" + N);
  Title.SetCaption(Caption);
  Title.SetBounds(10, Y, 165, 20);
  auto& Bar = Make<TScrollBar>(Group, u"ScrollBar" + N);
  Bar.SetRange(Min, Max);
  Bar.SetBounds(180, Y, 265, 20);
  auto& Value = Make<TLabel>(Group, u"Value" + N);
  Value.SetBounds(452, Y, 70, 20);
  Y += 26;
  return Bar;
}

TSwatch& TForm900::SwatchRow(TControl& Group, int& Y, std::u16string_view Caption,
                             std::u16string_view Name) {
  auto& Title = Make<TLabel>(Group, std::u16string(u"SwatchLabel") + std::u16string(Name));
  Title.SetCaption(Caption);
  Title.SetBounds(10, Y, 165, 20);
  auto& Swatch = Make<TSwatch>(Group, Name);
  Swatch.SetBounds(180, Y, 60, 20);
  Y += 26;
  return Swatch;
}

TComboBox& TForm900::ListRow(TControl& Group, int& Y, std::u16string_view Caption,
                             std::u16string_view Name,
                             std::initializer_list<std::u16string_view> Items) {
  auto& Title = Make<TLabel>(Group, std::u16string(u"ListLabel") + std::u16string(Name));
  Title.SetCaption(Caption);
  Title.SetBounds(10, Y, 165, 20);
  // Make passes on nothing but a name, and this box also needs its drop-down style, so it is
  // created directly and entered in FNamed here.
  TComboBox& Combo = Group.Create<TComboBox>(Name, TComboBoxStyle::csDropDownList);
  FNamed[std::u16string(Name)] = &Combo;
  // The items are copied into a vector within the call, which is why callers may pass a list that
  // is local to them. The views in it refer to string literals.
  std::vector<std::u16string> List(Items.begin(), Items.end());
  Combo.SetItems(List);
  Combo.SetBounds(180, Y, 180, 24);
  Y += 30;
  return Combo;
}

void TForm900::BuildEffects(TControl& Panel) {
  TEffectStack Stack{Panel};
  BuildAdjustments(Stack);
  BuildCommonEffects(Stack);
  BuildBlur(Stack);
  BuildEmboss(Stack);
  BuildAddNoise(Stack);
  BuildTransformations(Stack);
  BuildPencilDrawing(Stack);
  BuildMonoBrushDrawing(Stack);
  BuildAddAlphaGradient(Stack);
  BuildInterlaced(Stack);
  BuildAddFrame(Stack);
  // After the last group Stack.Top is the height of the whole stack. Panel and client area get the
  // same size, so the scroll box can reach the last group.
  Panel.SetBounds(0, 0, 540, Stack.Top);
  FEffects->SetClientSize(540, Stack.Top);
  // Has to come last: it looks up lists, swatches and bars from several groups by name, and they
  // must all have been made.
  ResetEffectControls();
}

TControl& TForm900::OpenGroup(TEffectStack& Stack, std::u16string_view Caption) {
  auto& Box = Make<TGroupBox>(Stack.Panel, u"GroupBox" + db::IntToStr(++Stack.GroupNo));
  Box.SetCaption(Caption);
  return Box;
}

void TForm900::CloseGroup(TEffectStack& Stack, TControl& Box, int Y) {
  // The box gets its bounds only now, when the rows have shown how far down they reach. Example:
  // Adjustments has 8 bars, so Y ends at 22 + 8 x 26 = 230, the box is 236 high and the next group
  // starts 244 below this one's top, a gap of 8.
  Box.SetBounds(4, Stack.Top, 530, Y + 6);
  Stack.Top += Y + 14;
}

void TForm900::SingleBar(TControl& Box, int& Y, std::u16string_view Caption, int Number, int Min,
                         int Max, void (*Effect)(TArtImg&, int)) {
  // Number and Effect are captured by value because the handler outlives this call. The bar's
  // position is read when the effect runs, so the handler sees the current value. Effect is a
  // plain function pointer, so the lambdas passed in cannot capture anything.
  OnBar(BarRow(Box, Y, Caption, Number, Min, Max), [this, Number, Effect] {
    RunEffect([this, Number, Effect] { Effect(*FArtImg1, Bar(Number)); }, {Number});
  });
}

// Adjustments.
void TForm900::BuildAdjustments(TEffectStack& Stack) {
  TControl& Box = OpenGroup(Stack, u"Adjustments");
  int Y = 22;
  // The three colour bars share one handler that passes all their values. As each run starts from
  // the clean preview, a handler for one bar alone would lose the settings of the other two.
  const auto Rgb = [this] {
    RunEffect([this] { FArtImg1->ai_ChangeRgb(Bar(1), Bar(2), Bar(3)); }, {1, 2, 3});
  };
  OnBar(BarRow(Box, Y, u"Red", 1, -255, 255), Rgb);
  OnBar(BarRow(Box, Y, u"Green", 2, -255, 255), Rgb);
  OnBar(BarRow(Box, Y, u"Blue", 3, -255, 255), Rgb);
  SingleBar(Box, Y, u"Contrast", 4, -255, 255, [](TArtImg& A, int V) { A.ai_Contrast(V); });
  SingleBar(Box, Y, u"Brightness", 5, -255, 255, [](TArtImg& A, int V) { A.ai_Brightness(V); });
  SingleBar(Box, Y, u"Saturation", 6, -128, 128, [](TArtImg& A, int V) { A.ai_Saturation(V); });
  SingleBar(Box, Y, u"Posterize", 14, 0, 255, [](TArtImg& A, int V) { A.ai_Posterize(V); });
  SingleBar(Box, Y, u"Solarize", 15, 0, 255, [](TArtImg& A, int V) { A.ai_Solarize(V); });
  CloseGroup(Stack, Box, Y);
}

// Common effects and the custom filter.
void TForm900::BuildCommonEffects(TEffectStack& Stack) {
  TControl& Box = OpenGroup(Stack, u"Common Effects");
  struct TEffectButton {
    std::u16string_view Caption;
    void (*Effect)(TArtImg&);
  };
  const TEffectButton Effects[] = {
      {u"Antialias", [](TArtImg& A) { A.ai_AntiAlias(); }},
      {u"Grayscale", [](TArtImg& A) { A.ai_GrayScale(); }},
      {u"Laplace", [](TArtImg& A) { A.ai_Laplace(); }},
      {u"Invert", [](TArtImg& A) { A.ai_Invert(); }},
      {u"HiPass", [](TArtImg& A) { A.ai_HiPass(); }},
      {u"Sharpen", [](TArtImg& A) { A.ai_Sharpen(); }},
      {u"Soften", [](TArtImg& A) { A.ai_Soften(); }},
      {u"SoftenLess", [](TArtImg& A) { A.ai_SoftenLess(); }},
      {u"FindEdges", [](TArtImg& A) { A.ai_FindEdges(im::TaiDirection::aiUp); }},
      {u"EdgeEnhance", [](TArtImg& A) { A.ai_EdgeEnhance(); }},
      {u"DraftOutlines", [](TArtImg& A) { A.ai_DraftOutlines(); }},
      {u"Chalk", [](TArtImg& A) { A.ai_Chalk(); }},
  };
  // Places the buttons four to a row. Soften has I = 6, so it lands in column 2, row 1, at X = 10
  // + 2 x 128 = 266 and Y = 22 + 32 = 54.
  int I = 0;
  for (const TEffectButton& E : Effects) {
    auto& Button = Make<TButton>(Box, u"Button" + db::IntToStr(I + 1));
    Button.SetCaption(E.Caption);
    Button.SetBounds(10 + (I % 4) * 128, 22 + (I / 4) * 32, 120, 28);
    // Copied out because E refers to an element of a local array that is gone by the time the
    // button is clicked.
    const auto Effect = E.Effect;
    Button.OnClick = [this, Effect](TComponent&) {
      RunEffect([this, Effect] { Effect(*FArtImg1); });
    };
    ++I;
  }
  // Fixed for the three rows that twelve buttons fill. A thirteenth would start a fourth row at Y
  // = 118 and run into the title placed here at 122; its name, Button13, would also collide with
  // the Apply button below.
  int Y = 22 + 3 * 32 + 4;
  auto& Title = Make<TLabel>(Box, u"Label5");
  Title.SetCaption(u"Custom Convolution Filter");
  Title.SetBounds(10, Y, 250, 20);
  Y += 22;
  FGrid = &Make<TStringGrid>(Box, u"StringGrid1");
  FGrid->SetColCount(3);
  FGrid->SetRowCount(3);
  FGrid->SetFixed(0, 0);
  FGrid->SetDefaultSizes(44, 26);
  FGrid->SetEditing(true);
  FGrid->SetBounds(10, Y, 140, 86);
  FDivisor = &Make<TEdit>(Box, u"Edit1");
  FDivisor->SetBounds(170, Y, 60, 24);
  auto& Apply = Make<TButton>(Box, u"Button13");
  Apply.SetCaption(u"Apply");
  Apply.SetBounds(250, Y, 100, 28);
  Apply.OnClick = [this](TComponent&) { ApplyCustomFilter(); };
  CloseGroup(Stack, Box, Y + 90);
}

// Blur.
void TForm900::BuildBlur(TEffectStack& Stack) {
  TControl& Box = OpenGroup(Stack, u"Blur");
  auto& Simple = Make<TButton>(Box, u"Button14");
  Simple.SetCaption(u"Simple blur");
  Simple.SetBounds(10, 22, 120, 28);
  Simple.OnClick = [this](TComponent&) { RunEffect([this] { FArtImg1->ai_Blur(); }); };
  int Y = 58;
  // The bar's range of 1 to 50 keeps the cast to uint8_t exact. The same holds for the other bars
  // whose value is cast: none goes above 255, and a maximum beyond that would wrap, 256 arriving
  // as 0.
  SingleBar(Box, Y, u"Gaussian blur - Amount", 7, 1, 50,
            [](TArtImg& A, int V) { A.ai_GaussianBlur(static_cast<uint8_t>(V)); });
  SingleBar(Box, Y, u"Split blur - Amount", 8, 1, 50,
            [](TArtImg& A, int V) { A.ai_SplitBlur(static_cast<uint8_t>(V)); });
  CloseGroup(Stack, Box, Y);
}

// Emboss.
void TForm900::BuildEmboss(TEffectStack& Stack) {
  TControl& Box = OpenGroup(Stack, u"Emboss");
  const std::u16string_view Kinds[] = {u"Simple Emboss", u"RuggedRusty Emboss",
                                       u"Topographical Emboss"};
  for (int I = 0; I < 3; ++I) {
    auto& Radio = Make<TRadioButton>(Box, u"RadioButton" + db::IntToStr(I + 1));
    Radio.SetCaption(Kinds[I]);
    Radio.SetBounds(10 + I * 170, 22, 165, 22);
    // Enables just the settings the chosen kind takes in ApplyEmboss: roughness and rusty for
    // RuggedRusty, precision for Topographical, colour for the other two. The bars and check boxes
    // named here are made further down; that works because they are looked up at the click, not
    // now.
    Radio.OnClick = [this, I](TComponent&) {
      Control<TScrollBar>(u"ScrollBar10").SetEnabled(I == 1);
      Control<TScrollBar>(u"ScrollBar11").SetEnabled(I == 2);
      Control<TCheckBox>(u"CheckBox1").SetEnabled(I != 1);
      Control<TCheckBox>(u"CheckBox2").SetEnabled(I == 1);
      ApplyEmboss();
    };
  }
  int Y = 50;
  std::initializer_list<std::u16string_view> Directions{
      kDirections[0], kDirections[1], kDirections[2], kDirections[3],
      kDirections[4], kDirections[5], kDirections[6], kDirections[7]};
  ListRow(Box, Y, u"Direction", u"ComboBox1", Directions).OnChange = [this](TComponent&) {
    ApplyEmboss();
  };
  const std::u16string_view Checks[] = {u"IsColor", u"IsRusty"};
  for (int I = 0; I < 2; ++I) {
    auto& Check = Make<TCheckBox>(Box, u"CheckBox" + db::IntToStr(I + 1));
    Check.SetCaption(Checks[I]);
    Check.SetBounds(10 + I * 130, Y, 120, 22);
    Check.OnClick = [this](TComponent&) { ApplyEmboss(); };
  }
  Y += 28;
  OnBar(BarRow(Box, Y, u"Amount", 9, 1, 10), [this] { ApplyEmboss(); });
  OnBar(BarRow(Box, Y, u"Roughness", 10, 1, 50), [this] { ApplyEmboss(); });
  OnBar(BarRow(Box, Y, u"Precision", 11, 1, 100), [this] { ApplyEmboss(); });
  CloseGroup(Stack, Box, Y);
}

// Add Noise.
void TForm900::BuildAddNoise(TEffectStack& Stack) {
  TControl& Box = OpenGroup(Stack, u"Add Noise");
  int Y = 22;
  SingleBar(Box, Y, u"Mono Noise", 12, 0, 255, [](TArtImg& A, int V) { A.ai_AddMonoNoise(V); });
  SingleBar(Box, Y, u"Color Noise", 13, 0, 255, [](TArtImg& A, int V) { A.ai_AddColorNoise(V); });
  CloseGroup(Stack, Box, Y);
}

// Transformations.
void TForm900::BuildTransformations(TEffectStack& Stack) {
  TControl& Box = OpenGroup(Stack, u"Transformations");
  int Y = 22;
  SingleBar(Box, Y, u"Mosaic", 16, 0, 30, [](TArtImg& A, int V) { A.ai_Mosaic(V); });
  auto& Title = Make<TLabel>(Box, u"Label6");
  Title.SetCaption(u"Mirror (Flip)");
  Title.SetBounds(10, Y, 130, 20);
  const std::u16string_view Mirrors[] = {u"Horizontal", u"Vertical"};
  for (int I = 0; I < 2; ++I) {
    // Check boxes are numbered on across groups: 1 and 2 belong to Emboss, 3 and 4 are made here
    // and read by ApplyMirror, and 5 is Feathering in the frame group.
    auto& Check = Make<TCheckBox>(Box, u"CheckBox" + db::IntToStr(I + 3));
    Check.SetCaption(Mirrors[I]);
    Check.SetBounds(180 + I * 130, Y, 120, 22);
    Check.OnClick = [this](TComponent&) { ApplyMirror(); };
  }
  Y += 28;
  SingleBar(Box, Y, u"Spray", 17, 0, 100,
            [](TArtImg& A, int V) { A.ai_Spray(static_cast<uint8_t>(V)); });
  CloseGroup(Stack, Box, Y);
}

// Pencil Drawing.
void TForm900::BuildPencilDrawing(TEffectStack& Stack) {
  TControl& Box = OpenGroup(Stack, u"Pencil Drawing");
  int Y = 22;
  OnBar(BarRow(Box, Y, u"Density", 18, 0, 255), [this] { ApplyPencil(); });
  OnBar(BarRow(Box, Y, u"Inaccuracy", 19, 0, 255), [this] { ApplyPencil(); });
  CloseGroup(Stack, Box, Y);
}

// Mono Brush Drawing.
void TForm900::BuildMonoBrushDrawing(TEffectStack& Stack) {
  TControl& Box = OpenGroup(Stack, u"Mono Brush Drawing");
  int Y = 22;
  auto& Brush = SwatchRow(Box, Y, u"Brush Color", u"Panel6");
  auto& Canvas = SwatchRow(Box, Y, u"Background Color", u"Panel7");
  for (TSwatch* S : {&Brush, &Canvas})
    S->OnClick = [this, S](TComponent&) { PickColour(*S, [this] { ApplyMonoBrush(); }); };
  OnBar(BarRow(Box, Y, u"Brush Width", 20, 1, 20), [this] { ApplyMonoBrush(); });
  OnBar(BarRow(Box, Y, u"Density", 21, 0, 255), [this] { ApplyMonoBrush(); });
  OnBar(BarRow(Box, Y, u"Noise", 22, 0, 255), [this] { ApplyMonoBrush(); });
  CloseGroup(Stack, Box, Y);
}

// Add Alpha Gradient.
void TForm900::BuildAddAlphaGradient(TEffectStack& Stack) {
  TControl& Box = OpenGroup(Stack, u"Add Alpha Gradient");
  int Y = 22;
  ListRow(Box, Y, u"Type", u"ComboBox2", kShapeItems).OnChange = [this](TComponent&) {
    ApplyGradient();
  };
  auto& Source = SwatchRow(Box, Y, u"Source Color", u"Panel9");
  auto& Dest = SwatchRow(Box, Y, u"Destination Color", u"Panel8");
  for (TSwatch* S : {&Source, &Dest})
    S->OnClick = [this, S](TComponent&) { PickColour(*S, [this] { ApplyGradient(); }); };
  OnBar(BarRow(Box, Y, u"Alpha", 23, 0, 100), [this] { ApplyGradient(); });
  CloseGroup(Stack, Box, Y);
}

// Interlaced.
void TForm900::BuildInterlaced(TEffectStack& Stack) {
  TControl& Box = OpenGroup(Stack, u"Interlaced");
  int Y = 22;
  auto& Line = SwatchRow(Box, Y, u"Spurce Color", u"Panel10");
  // Capturing the reference binds to the swatch itself, not to the local name, so the handler
  // stays valid after this method returns.
  Line.OnClick = [this, &Line](TComponent&) { PickColour(Line, [this] { ApplyInterlaced(); }); };
  OnBar(BarRow(Box, Y, u"Line Width", 24, 1, 255), [this] { ApplyInterlaced(); });
  OnBar(BarRow(Box, Y, u"Space Width", 25, 1, 255), [this] { ApplyInterlaced(); });
  OnBar(BarRow(Box, Y, u"Alpha", 26, 0, 100), [this] { ApplyInterlaced(); });
  CloseGroup(Stack, Box, Y);
}

// Add Frame.
void TForm900::BuildAddFrame(TEffectStack& Stack) {
  TControl& Box = OpenGroup(Stack, u"Add Frame");
  const std::u16string_view Kinds[] = {u"Simple", u"Gradient", u"Artistic", u"Bitmap"};
  for (int I = 0; I < 4; ++I) {
    // The buttons become RadioButton4 to RadioButton7, after the three of Emboss. ApplyFrame takes
    // 4 off again to get the kind, so the order of Kinds is also the order of its cases.
    auto& Radio = Make<TRadioButton>(Box, u"RadioButton" + db::IntToStr(I + 4));
    Radio.SetCaption(Kinds[I]);
    Radio.SetBounds(10 + I * 110, 22, 105, 22);
    Radio.OnClick = [this](TComponent&) { ApplyFrame(); };
  }
  int Y = 50;
  ListRow(Box, Y, u"FrameShape", u"ComboBox3", kShapeItems).OnChange = [this](TComponent&) {
    ApplyFrame();
  };
  auto& Source = SwatchRow(Box, Y, u"Spurce Color", u"Panel11");
  auto& Dest = SwatchRow(Box, Y, u"Destination Color", u"Panel12");
  for (TSwatch* S : {&Source, &Dest})
    S->OnClick = [this, S](TComponent&) { PickColour(*S, [this] { ApplyFrame(); }); };
  std::initializer_list<std::u16string_view> Types{
      kFrameTypes[0],  kFrameTypes[1],  kFrameTypes[2],  kFrameTypes[3],  kFrameTypes[4],
      kFrameTypes[5],  kFrameTypes[6],  kFrameTypes[7],  kFrameTypes[8],  kFrameTypes[9],
      kFrameTypes[10], kFrameTypes[11], kFrameTypes[12], kFrameTypes[13], kFrameTypes[14]};
  ListRow(Box, Y, u"FrameType", u"ComboBox4", Types).OnChange = [this](TComponent&) {
    ApplyFrame();
  };
  auto& Feathering = Make<TCheckBox>(Box, u"CheckBox5");
  Feathering.SetCaption(u"Feathering");
  Feathering.SetBounds(10, Y, 120, 22);
  Feathering.OnClick = [this](TComponent&) { ApplyFrame(); };
  Y += 28;
  OnBar(BarRow(Box, Y, u"Width", 27, 1, 50), [this] { ApplyFrame(); });
  OnBar(BarRow(Box, Y, u"Alpha", 28, 0, 100), [this] { ApplyFrame(); });
  CloseGroup(Stack, Box, Y);
}

// FormCreate's settings, and the starting positions the reset keeps.
void TForm900::ResetEffectControls() {
  for (int Row = 0; Row < 3; ++Row)
    for (int Col = 0; Col < 3; ++Col)
      FGrid->SetCell(Col, Row, Col == 1 && Row == 1 ? u"1" : u"0");
  FDivisor->SetText(u"1");
  Control<TComboBox>(u"ComboBox1").SetItemIndex(kLeftDirection);
  Control<TComboBox>(u"ComboBox2").SetItemIndex(kRoundRect);
  Control<TComboBox>(u"ComboBox3").SetItemIndex(kRoundRect);
  Control<TComboBox>(u"ComboBox4").SetItemIndex(kAsphalt);
  Control<TSwatch>(u"Panel12").SetColor(clWhite);
  // BarRow leaves the value labels blank, so they are filled once here. 28 is the highest bar
  // number; a new bar needs this limit raised, and the numbers must stay without gaps because
  // ShowValue looks up each one.
  for (int Number = 1; Number <= 28; ++Number)
    ShowValue(Number);
}

// ---------------------------------------------------------------------------

int TForm900::Bar(int Number) const {
  return Control<TScrollBar>(u"ScrollBar" + db::IntToStr(Number)).Position();
}

void TForm900::ShowValue(int Number) {
  Control<TLabel>(u"Value" + db::IntToStr(Number))
      .SetCaption(u"[" + db::IntToStr(Bar(Number)) + u"]");
}

// Scanning and storing exclude each other: while a picture is held, the scan button stays off
// until NewClick lets it go. The effects are usable only with a picture.
void TForm900::SetScanState(bool HaveScan) {
  Control<TButton>(u"BitBtn1").SetEnabled(!HaveScan);
  Control<TButton>(u"BitBtn2").SetEnabled(HaveScan);
  FPanel->SetEnabled(HaveScan);
}

// Checks that the device can be started, where 1 means success, and sets the scan and store
// buttons to match. NewClick passes false so that the list of sources and the user's choice in it
// stay as they are.
void TForm900::StartScanner(bool FillSources) {
  if (FTwain->StartDevice() == 1) {
    if (FillSources) {
      // Emptied before filling, otherwise each showing of the window would add the same sources
      // again.
      FSources->SetItems({});
      for (int32_t I = 0; I < FTwain->sourcesCount(); ++I)
        FSources->AddItem(FTwain->GetSourceProductName(I));
    }
    FTwain->CloseDataSource();
    Control<TButton>(u"BitBtn1").SetEnabled(true);
    Control<TButton>(u"BitBtn2").SetEnabled(false);
  } else {
    Control<TButton>(u"BitBtn1").SetEnabled(false);
    Control<TButton>(u"BitBtn2").SetEnabled(false);
    ExecuteMessageBox(kNoDevice, kError, MB_OK);
  }
}

void TForm900::FormShow() {
  FPanel->SetEnabled(false);
  StartScanner(true);
  // Has to come before the pictures are cleared. Moving the bars runs their effects, and each run
  // copies the preview of an earlier showing back into FArtImg1; clearing first would let the old
  // picture reappear.
  ResetEffects();
  FImgscan->ClearPicture();
  FImgscan->SetBounds(FImgscan->Left(), FImgscan->Top(), 17, 17);
  FTmpimg->ClearPicture();
  FArtImg1->ClearPicture();
}

void TForm900::ScanClick() {
  const std::u16string Chosen = FSources->Text();
  int Position = -1;
  for (int I = 0; I < FSources->ItemCount(); ++I)
    if (FSources->Item(I) == Chosen) {
      // The first match wins, so of two sources with the same name the upper one is used.
      Position = I;
      break;
    }
  // A typed name that is no source is as good as none: the device would
  // otherwise be asked for a position outside its list.
  if (Chosen.empty() || Position < 0) {
    ExecuteMessageBox(kNoSource, kError, MB_OK);
    return;
  }
  FTwain->StartDevice();
  // The source is chosen before it is opened, and the transfer settings are made before Acquire,
  // which starts the scan with them.
  FTwain->SetSourceIndex(Position);
  FTwain->SetShowUI(1);
  FTwain->OpenDataSource();
  FTwain->SetTransferMode(0);
  FTwain->SetDisableAfterAcquire(1);
  FTwain->Acquire();
  // Judged by the picture in hand rather than by a result of Acquire: a scan that delivered
  // nothing leaves scanning possible and storing disabled.
  SetScanState(!FImgscan->Picture().Empty());
}

void TForm900::PostScan(int32_t Flag) {
  if (Flag == 0) {
    // Cleared first so that a delivery without an image ends with an empty picture, not with the
    // previous one. With a nonzero Flag the picture is left as it was, and a message appears only
    // if the scanner reports an error code.
    FImgscan->ClearPicture();
    if (auto Image = FTwain->GetCurrentImageAsHBitmap()) FImgscan->SetPicture(*Image);
  } else if (FTwain->errorCode() != 0) {
    ExecuteMessageBox(FTwain->errorString(), kError, MB_OK);
  }
  if (FImgscan->Picture().Empty()) {
    SetScanState(false);
    return;
  }
  MakePreview();
  FArtImg1->SetPicture(FTmpimg->Picture());
  RestoreStep();
  SetScanState(true);
}

// Small scans are taken over unchanged; others get 313 pixels on the longer side and keep their
// proportions. A scan of 2480 x 3508 becomes 221 x 313, since 2480 x 313 / 3508 = 221.3. The limit
// is above the target size on purpose of the two constants: 419 x 419 stays as it is, while 420 x
// 100 shrinks to 313 x 75.
void TForm900::MakePreview() {
  const TBitmap& Scan = FImgscan->Picture();
  const int W = Scan.Width();
  const int H = Scan.Height();
  if (W <= kPreviewLimit && H <= kPreviewLimit) {
    FTmpimg->SetPicture(Scan);
    return;
  }
  int PW = kPreviewSide;
  int PH = kPreviewSide;
  if (H > W)
    PW = static_cast<int>(im::RoundEven(static_cast<long double>(W) * kPreviewSide / H));
  else
    PH = static_cast<int>(im::RoundEven(static_cast<long double>(H) * kPreviewSide / W));
  TBitmap Preview;
  // A very narrow scan could round to nothing: 10000 x 10 gives a height of 0.3, hence 0. At least
  // one pixel is kept so that the preview is not empty.
  Preview.SetSize(std::max(PW, 1), std::max(PH, 1));
  Preview.StretchDraw({0, 0, Preview.Width(), Preview.Height()}, Scan);
  FTmpimg->SetPicture(Preview);
}

void TForm900::RestoreStep() {
  FArtImg1->SetPicture(FTmpimg->Picture());
  // Adding zero to the colours is done for the work that goes with every TArtImg operation: the
  // picture is converted to 24 bits and the control is sized to it.
  FArtImg1->ai_ChangeRgb(0, 0, 0);
}

// Runs one effect on a fresh copy of the preview and then updates the labels of the bars it used.
// Effect is finished before this method returns, which is why callers may capture their locals by
// reference.
void TForm900::RunEffect(const std::function<void()>& Effect, std::initializer_list<int> Bars) {
  TBusyCursor Busy;
  RestoreStep();
  Effect();
  for (int Number : Bars)
    ShowValue(Number);
}

void TForm900::ApplyEmboss() {
  // With nothing selected ItemIndex is negative; raising it to 0 keeps the table lookup in bounds.
  // The list and the table both have eight entries, so no upper limit is needed.
  const int Item = std::max(Control<TComboBox>(u"ComboBox1").ItemIndex(), 0);
  const im::TaiDirection Direction = kDirectionValues[Item];
  const bool IsColor = Control<TCheckBox>(u"CheckBox1").Checked();
  RunEffect(
      [&] {
        if (Control<TRadioButton>(u"RadioButton2").Checked())
          FArtImg1->ai_RuggedRustyEmboss(Direction, Bar(9), Bar(10),
                                         Control<TCheckBox>(u"CheckBox2").Checked());
        else if (Control<TRadioButton>(u"RadioButton3").Checked())
          FArtImg1->ai_TopographicalEmboss(Direction, IsColor, Bar(9), Bar(11));
        else
          FArtImg1->ai_Emboss(static_cast<uint8_t>(Bar(9)), Direction, IsColor);
      },
      {9, 10, 11});
}

void TForm900::ApplyMirror() {
  // With both boxes ticked the two mirrors follow each other, which amounts to a half turn. With
  // neither, the run simply brings back the clean preview.
  RunEffect([this] {
    if (Control<TCheckBox>(u"CheckBox3").Checked()) FArtImg1->ai_HorizontalMirror();
    if (Control<TCheckBox>(u"CheckBox4").Checked()) FArtImg1->ai_VerticalMirror();
  });
}

void TForm900::ApplyPencil() {
  RunEffect(
      [this] {
        FArtImg1->ai_PencilDrawing(static_cast<uint8_t>(Bar(18)), static_cast<uint8_t>(Bar(19)));
      },
      {18, 19});
}

void TForm900::ApplyMonoBrush() {
  RunEffect(
      [this] {
        FArtImg1->ai_MonoBrushDrawing(Control<TSwatch>(u"Panel6").Color(),
                                      Control<TSwatch>(u"Panel7").Color(),
                                      static_cast<uint8_t>(Bar(20)), static_cast<uint8_t>(Bar(21)),
                                      static_cast<uint8_t>(Bar(22)));
      },
      {20, 21, 22});
}

void TForm900::ApplyGradient() {
  // No selection counts as the first shape. The position is cast to the enum below, which relies
  // on the order of kShapes.
  const int Shape = std::max(Control<TComboBox>(u"ComboBox2").ItemIndex(), 0);
  RunEffect(
      [&] {
        FArtImg1->ai_AddAlphaGradient(
            Control<TSwatch>(u"Panel9").Color(), Control<TSwatch>(u"Panel8").Color(),
            static_cast<uint8_t>(Bar(23)), static_cast<im::TaiGradShape>(Shape));
      },
      {23});
}

void TForm900::ApplyInterlaced() {
  RunEffect(
      [this] {
        FArtImg1->ai_Interlaced(Control<TSwatch>(u"Panel10").Color(), static_cast<uint8_t>(Bar(24)),
                                static_cast<uint8_t>(Bar(25)), static_cast<uint8_t>(Bar(26)));
      },
      {24, 25, 26});
}

void TForm900::ApplyFrame() {
  ShowValue(27);
  ShowValue(28);
  // Stays 0, the simple frame, if no button is checked. Otherwise RadioButton4 to 7 give 0 to 3,
  // which index the rows of Uses and the cases below. For the artistic frame, kind 2, the type
  // list and feathering are enabled and both colours disabled.
  int Kind = 0;
  for (int I = 0; I < 4; ++I)
    if (Control<TRadioButton>(u"RadioButton" + db::IntToStr(I + 4)).Checked()) Kind = I;
  // Which of type, source, destination and feathering the kind uses.
  static constexpr bool Uses[4][4] = {{false, true, false, false},
                                      {false, true, true, true},
                                      {true, false, false, true},
                                      {false, false, false, true}};
  Control<TComboBox>(u"ComboBox4").SetEnabled(Uses[Kind][0]);
  Control<TSwatch>(u"Panel11").SetEnabled(Uses[Kind][1]);
  Control<TSwatch>(u"Panel12").SetEnabled(Uses[Kind][2]);
  Control<TCheckBox>(u"CheckBox5").SetEnabled(Uses[Kind][3]);
  // The settings are read whether or not their control is enabled; the switch passes on just those
  // that the kind takes.
  const int32_t Width = Bar(27);
  const auto Alpha = static_cast<uint8_t>(Bar(28));
  const auto Shape =
      static_cast<im::TaiGradShape>(std::max(Control<TComboBox>(u"ComboBox3").ItemIndex(), 0));
  const bool Feathering = Control<TCheckBox>(u"CheckBox5").Checked();
  const TColor Source = Control<TSwatch>(u"Panel11").Color();
  const TColor Dest = Control<TSwatch>(u"Panel12").Color();
  RunEffect([&] {
    switch (Kind) {
      case 0:
        FArtImg1->ai_AddSimpleFrame(Width, Alpha, Source, Shape);
        break;
      case 1:
        FArtImg1->ai_AddGradientFrame(Width, Alpha, Source, Dest, Shape, Feathering);
        break;
      case 2:
        FArtImg1->ai_AddArtisticFrame(Width, Alpha, Shape,
                                      static_cast<im::TaiFrameType>(std::max(
                                          Control<TComboBox>(u"ComboBox4").ItemIndex(), 0)),
                                      Feathering);
        break;
      default:
        FArtImg1->ai_AddBitmapFrame(FImage2->Picture(), Width, Alpha, Shape, Feathering);
        break;
    }
  });
}

// Reapply runs even if the dialog is cancelled, so a click on a swatch always brings up the effect
// of its group, with the old colour if none was chosen.
void TForm900::PickColour(TSwatch& Swatch, const std::function<void()>& Reapply) {
  FColorDialog1->Color = Swatch.Color();
  if (FColorDialog1->Execute()) Swatch.SetColor(FColorDialog1->Color);
  Reapply();
}

void TForm900::ApplyCustomFilter() {
  // The cells are read column by column, so column 1, row 0 goes to Kernel[3]. Everything is
  // parsed before the effect starts: one cell or divisor that is no integer ends the method with
  // the shown picture untouched.
  std::array<int32_t, 9> Kernel{};
  int I = 0;
  for (int Col = 0; Col < 3; ++Col)
    for (int Row = 0; Row < 3; ++Row)
      if (!db::TryStrToInt(FGrid->Cell(Col, Row), Kernel[I++])) {
        ShowMessage(u"Please use only integers!");
        return;
      }
  int32_t Divisor = 0;
  if (!db::TryStrToInt(FDivisor->Text(), Divisor)) {
    ShowMessage(u"Please use only integers!");
    return;
  }
  if (Divisor == 0) {
    // A divisor of 0 is replaced by 1, and the field is rewritten so that it shows the value
    // actually used.
    FDivisor->SetText(u"1");
    Divisor = 1;
  }
  RunEffect([&] { FArtImg1->ai_CustomFilter(Kernel, Divisor); });
}

void TForm900::ResetEffects() {
  // Moving a bar fires its OnChange, so its effect runs on the preview and its value label is
  // updated on the way. FArtImg1 may therefore show some effect after a reset, and each caller
  // clears or replaces its picture afterwards.
  auto set = [this](int Number, int Value) {
    Control<TScrollBar>(u"ScrollBar" + db::IntToStr(Number)).SetPosition(Value);
  };
  for (int Number : {1, 2, 3, 4, 5, 6, 14, 15})
    set(Number, 0);
  for (int Row = 0; Row < 3; ++Row)
    for (int Col = 0; Col < 3; ++Col)
      FGrid->SetCell(Col, Row, Col == 1 && Row == 1 ? u"1" : u"0");
  FDivisor->SetText(u"1");
  Control<TComboBox>(u"ComboBox1").SetItemIndex(kLeftDirection);
  Control<TComboBox>(u"ComboBox2").SetItemIndex(kRoundRect);
  Control<TComboBox>(u"ComboBox3").SetItemIndex(kRoundRect);
  Control<TComboBox>(u"ComboBox4").SetItemIndex(kAsphalt);
  set(7, 1);
  set(8, 1);
  Control<TRadioButton>(u"RadioButton1").SetChecked(true);
  Control<TCheckBox>(u"CheckBox1").SetChecked(false);
  Control<TCheckBox>(u"CheckBox2").SetChecked(true);
  set(9, 1);
  set(10, 50);
  set(11, 50);
  for (int Number : {12, 13, 16, 17})
    set(Number, 0);
  Control<TCheckBox>(u"CheckBox3").SetChecked(false);
  Control<TCheckBox>(u"CheckBox4").SetChecked(false);
  set(18, 255);
  set(19, 150);
  Control<TSwatch>(u"Panel6").SetColor(kBrushDefault);
  Control<TSwatch>(u"Panel7").SetColor(clWhite);
  set(20, 1);
  set(21, 255);
  set(22, 255);
  Control<TSwatch>(u"Panel9").SetColor(clBlack);
  Control<TSwatch>(u"Panel8").SetColor(clWhite);
  set(23, 50);
  Control<TSwatch>(u"Panel10").SetColor(clBlack);
  set(24, 1);
  set(25, 1);
  set(26, 50);
  Control<TRadioButton>(u"RadioButton4").SetChecked(true);
  Control<TCheckBox>(u"CheckBox5").SetChecked(false);
  Control<TSwatch>(u"Panel11").SetColor(clBlack);
  set(27, 20);
  set(28, 50);
  Control<TPanel>(u"Panel1").SetColor(clWhite);
}

void TForm900::DiscardClick() {
  // Without a preview there is nothing to go back to, and the settings are left alone too.
  if (FTmpimg->Picture().Empty()) return;
  TBusyCursor Busy;
  ResetEffects();
  FArtImg1->ClearPicture();
  // Put back after the reset, because the bars moved there may have left an effect in the shown
  // picture.
  FArtImg1->SetPicture(FTmpimg->Picture());
}

void TForm900::NewClick() {
  FPanel->SetEnabled(false);
  StartScanner(false);
  // As in FormShow, the reset precedes the clearing, since its effects would otherwise copy the
  // old preview into the display again.
  ResetEffects();
  FTmpimg->ClearPicture();
  FArtImg1->ClearPicture();
  FImgscan->ClearPicture();
}

// Hands over what FArtImg1 shows, that is the reduced preview with the current effect, not the
// full scan. Form13 is served first if both forms are showing; with neither, nothing happens.
void TForm900::StoreClick() {
  if (Forms().Showing(u"Form13")) {
    if (auto* Target = Forms().Coupling<IPhotoTarget>(u"Form13"))
      Target->TakePhoto(FArtImg1->Picture());
  } else if (Forms().Showing(u"Form15")) {
    auto& Motor = DataModule2()->tbl(u"Motor");
    // Edit is called only from the browse state, so a record already being edited or inserted
    // keeps its state.
    if (Motor.State() == db::TDataSetState::dsBrowse) Motor.Edit();
    if (auto* Target = Forms().Coupling<IPhotoTarget>(u"Form15"))
      Target->TakePhoto(FArtImg1->Picture());
  }
}

void RegisterScannerForm() {
  // Registration stores just the factory; the window and its scanner are not created until the
  // factory is called.
  Forms().SetFactory(u"TForm900", []() -> TForm& { return Application().CreateForm<TForm900>(); });
}

}  // namespace tvl::app
