/*
 * Turns a chosen picture file into a bitmap that fits the photo area, and a bitmap into the bytes
 * to be stored. The dialog yields a name, the extension picks the reader, and FitPhotoSize decides
 * whether the result is redrawn smaller. A null result means that there is no picture to take,
 * while reading errors pass through to the caller.
 */
#include "app/motors/PhotoFiles.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>

#include "platform/dataset/SysUtils.h"
#include "platform/ui/DBCtrls.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/ExtCtrls.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/Jpeg.h"
#include "platform/ui/TiffImage.h"

namespace tvl::app {

using namespace tvl::ui;

// The handlers keep a reference to Photo, so the control must live as long as the buttons made
// from them.
std::array<TRowButton, 2> PhotoFitButtons(TDBImage& Photo) {
  return {TRowButton{u"BitBtn11", u"Igazítás középre", u"Fotó igazítása a mező közepére !",
                     [&Photo] { Photo.SetCenter(!Photo.Center()); }},
          TRowButton{u"BitBtn12", u"Kitöltés", u"Fotó kitöltése az egész mezőre !",
                     [&Photo] { Photo.SetStretch(!Photo.Stretch()); }}};
}

void FitPhotoSize(int Width, int Height, int& FitWidth, int& FitHeight) {
  FitWidth = Width;
  FitHeight = Height;
  // An empty picture leaves here with its own size, which keeps the division below away from zero.
  if (Width <= 0 || Height <= 0 || (Width <= kPhotoWidth && Height <= kPhotoHeight)) return;
  // In 64 bits: a picture 7 million pixels wide would overflow 32.
  const auto scaled = [](int Side, int Longer) {
    const double exact = static_cast<double>(int64_t{Side} * kPhotoHeight) / Longer;
    return std::max(1, static_cast<int>(std::nearbyint(exact)));  // half to even
  };
  // 1000 × 500 becomes 313 × 156, as 156.5 rounds to the even side. The width limit of 801 only
  // decides whether to scale: 900 × 300 comes out as 313 × 104, not 801 wide. A square takes the
  // second branch and gets 313 both ways.
  if (Width < Height) {
    FitHeight = kPhotoHeight;
    FitWidth = scaled(Width, Height);
  } else {
    FitWidth = kPhotoHeight;
    FitHeight = scaled(Height, Width);
  }
}

std::unique_ptr<TBitmap> LoadPhotoFile(const std::string& FileName, TImage& Hidden) {
  std::string extension = std::filesystem::path(FileName).extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  auto read = std::make_unique<TBitmap>();
  if (extension == ".BMP") {
    read->LoadFromFile(FileName);
  } else if (extension == ".JPG") {
    LoadJpegFromFile(FileName, *read);
  } else if (extension == ".TIF") {
    // The TIFF reader delivers into an image control, so whatever picture Hidden held is replaced.
    LoadTiffToImage(FileName, Hidden);
    read->Assign(Hidden.Picture());
  } else {
    return nullptr;
  }
  int width = 0;
  int height = 0;
  FitPhotoSize(read->Width(), read->Height(), width, height);
  if (width == read->Width() && height == read->Height()) return read;
  auto fitted = std::make_unique<TBitmap>();
  fitted->SetPixelFormat(read->PixelFormat());
  fitted->SetSize(width, height);
  fitted->StretchDraw(TRect{0, 0, width, height}, *read);
  return fitted;
}

std::vector<uint8_t> PhotoBytes(const TBitmap& Photo) {
  // No photo gives no bytes at all, rather than a file header without pixels.
  if (Photo.Empty()) return {};
  TBitmap copy;
  copy.Assign(Photo);
  copy.SetPixelFormat(TPixelFormat::pf24bit);
  std::ostringstream stream;
  copy.SaveToStream(stream);
  const std::string written = std::move(stream).str();
  return {written.begin(), written.end()};
}

TOpenDialog& MakePhotoDialog(TForm& Form) {
  auto& dialog = Form.Create<TOpenDialog>(u"OpenPictureDialog1");
  dialog.Filter =
      u"JPEG állományok|*.jpg|TIFF állományok|*.tif|Bitmap állományok|*.bmp|"
      u"Minden fotó állomány|*.bmp; *.jpg; *.tif|Minden állomány|*.*";
  dialog.FilterIndex = 1;
  return dialog;
}

std::unique_ptr<TBitmap> ChoosePhotoFile(TOpenDialog& Dialog, TImage& Hidden) {
  // The dialog object is reused, so the name from an earlier choice is cleared before it opens.
  Dialog.FileName.clear();
  if (!Dialog.Execute() || Dialog.FileName.empty()) return nullptr;
  return LoadPhotoFile(tvl::db::Utf8Of(Dialog.FileName), Hidden);
}

}  // namespace tvl::app
