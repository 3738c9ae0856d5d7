// Motor photos from picture files: BMP, JPEG and TIFF chosen by the upper
// case of the file's extension, fitted to the photo area of 801 × 313
// pixels, and the byte form kept in the motor's FOTO field.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/WindowParts.h"

namespace tvl::ui {
class TBitmap;
class TDBImage;
class TForm;
class TImage;
class TOpenDialog;
}  // namespace tvl::ui

namespace tvl::app {

inline constexpr int kPhotoWidth = 801;
inline constexpr int kPhotoHeight = 313;

// The size a Width × Height picture is shown at: its own when it fits the
// photo area, else its longer side made 313 (the other rounded half to
// even, at least 1).
void FitPhotoSize(int Width, int Height, int& FitWidth, int& FitHeight);

// Reads the picture file FileName (UTF-8) fitted to the photo area; nullptr
// for an extension other than .BMP, .JPG and .TIF in any case. TIFF goes
// through Hidden and comes back empty when unreadable; a BMP or JPEG file
// that cannot be read raises the reader's error.
std::unique_ptr<tvl::ui::TBitmap> LoadPhotoFile(const std::string& FileName,
                                                tvl::ui::TImage& Hidden);

// The motor windows' open-picture dialog OpenPictureDialog1, made on Form.
tvl::ui::TOpenDialog& MakePhotoDialog(tvl::ui::TForm& Form);

// Asks Dialog for a picture file and reads it as LoadPhotoFile does;
// nullptr when none was chosen or its extension is not taken.
std::unique_ptr<tvl::ui::TBitmap> ChoosePhotoFile(tvl::ui::TOpenDialog& Dialog,
                                                  tvl::ui::TImage& Hidden);

// The photo page's "Igazítás középre" (BitBtn11) and "Kitöltés"
// (BitBtn12), which turn Photo's centring and its stretching on and off.
std::array<TRowButton, 2> PhotoFitButtons(tvl::ui::TDBImage& Photo);

// The bytes of Photo as a 24-bit BMP file, as FOTO holds it.
std::vector<uint8_t> PhotoBytes(const tvl::ui::TBitmap& Photo);

}  // namespace tvl::app
