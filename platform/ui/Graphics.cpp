#include "platform/ui/Graphics.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <new>

#include "platform/dataset/SysUtils.h"
#include "platform/ui/UiInternal.h"

namespace tvl::ui {

namespace {

QImage::Format QtFormat(TPixelFormat Format) {
  return Format == TPixelFormat::pf32bit ? QImage::Format_ARGB32 : QImage::Format_RGB888;
}

QImage Normalised(const QImage& Image) {
  if (Image.isNull()) return QImage();
  return Image.convertToFormat(QImage::Format_RGB888);
}

uint32_t Le32(const uint8_t* P) {
  return static_cast<uint32_t>(P[0]) | (static_cast<uint32_t>(P[1]) << 8) |
         (static_cast<uint32_t>(P[2]) << 16) | (static_cast<uint32_t>(P[3]) << 24);
}

uint16_t Le16(const uint8_t* P) {
  return static_cast<uint16_t>(P[0] | (P[1] << 8));
}

// What a BMP header declares: the pixel count, and whether the file ends
// before the last row of uncompressed pixel data. False when the bytes hold
// no header the reader could start on.
bool ReadBmpHeader(std::span<const uint8_t> Bytes, uint64_t& Pixels, bool& Short) {
  if (Bytes.size() < 26 || Bytes[0] != 'B' || Bytes[1] != 'M') return false;
  const uint32_t InfoSize = Le32(&Bytes[14]);
  uint64_t Width = 0;
  uint64_t Height = 0;
  uint32_t BitCount = 0;
  uint32_t Compression = 0;
  if (InfoSize == 12) {  // the old core header: 16-bit sizes, never compressed
    Width = Le16(&Bytes[18]);
    Height = Le16(&Bytes[20]);
    BitCount = Le16(&Bytes[24]);
  } else {
    Width = static_cast<uint64_t>(std::llabs(static_cast<int32_t>(Le32(&Bytes[18]))));
    Height = static_cast<uint64_t>(std::llabs(static_cast<int32_t>(Le32(&Bytes[22]))));
    if (Bytes.size() >= 30) BitCount = Le16(&Bytes[28]);
    if (InfoSize >= 20 && Bytes.size() >= 34) Compression = Le32(&Bytes[30]);
  }
  Pixels = Width * Height;
  // Uncompressed rows (plain or with colour masks) have a fixed size, so a
  // file shorter than its rows is damaged. The reader would give the missing
  // rows undefined pixels, after taking and converting memory for all of
  // them: a few bytes could cost seconds and show garbage. Such a file is
  // not a bitmap, as a stream that ends early is not one.
  Short = false;
  const bool Uncompressed = Compression == 0 || Compression == 3 || Compression == 6;
  const bool KnownDepth = BitCount == 1 || BitCount == 2 || BitCount == 4 || BitCount == 8 ||
                          BitCount == 16 || BitCount == 24 || BitCount == 32;
  if (Uncompressed && KnownDepth && Pixels > 0 && Pixels <= kMaxPicturePixels) {
    // The rows cannot start before the end of the headers, whatever the
    // offset field says.
    const uint64_t Start = std::max<uint64_t>(Le32(&Bytes[10]), uint64_t{14} + InfoSize);
    // Every row is read whole, the padding of the last one included.
    const uint64_t Stride = (Width * BitCount + 31) / 32 * 4;
    Short = Start + Stride * Height > Bytes.size();
  }
  return true;
}

}  // namespace

TBitmap::TBitmap() : FImage(std::make_unique<QImage>()) {}

TBitmap::TBitmap(const QImage& Image) : FImage(std::make_unique<QImage>(Normalised(Image))) {}

TBitmap::~TBitmap() = default;

int TBitmap::Width() const {
  return FImage->width();
}
int TBitmap::Height() const {
  return FImage->height();
}
bool TBitmap::Empty() const {
  return FImage->isNull();
}

void TBitmap::SetPixelFormat(TPixelFormat Value) {
  if (Value == FPixelFormat) return;
  if (!FImage->isNull()) {
    QImage Converted = FImage->convertToFormat(QtFormat(Value));
    if (Converted.isNull()) throw std::bad_alloc();
    *FImage = std::move(Converted);
  }
  FPixelFormat = Value;
}

void TBitmap::SetSize(int AWidth, int AHeight) {
  if (AWidth <= 0 || AHeight <= 0) {
    *FImage = QImage();
    return;
  }
  if (static_cast<uint64_t>(AWidth) * static_cast<uint64_t>(AHeight) > kMaxPicturePixels)
    throw std::bad_alloc();
  QImage Made(AWidth, AHeight, QtFormat(FPixelFormat));
  if (Made.isNull()) throw std::bad_alloc();
  Made.fill(Qt::white);
  *FImage = std::move(Made);
}

void TBitmap::Assign(const TBitmap& Source) {
  if (&Source == this) return;
  *FImage = Source.FImage->copy();
  FPixelFormat = Source.FPixelFormat;
}

void TBitmap::Clear() {
  *FImage = QImage();
}

void TBitmap::SetImage(QImage Image, TPixelFormat Format) {
  if (!Image.isNull() && Image.format() != QtFormat(Format))
    Image = Image.convertToFormat(QtFormat(Format));
  *FImage = std::move(Image);
  FPixelFormat = Format;
}

TColor TBitmap::Pixel(int X, int Y) const {
  const uint8_t* P;
  if (FPixelFormat == TPixelFormat::pf32bit) {
    const QRgb Rgb = reinterpret_cast<const QRgb*>(ScanLine(Y))[X];
    return static_cast<TColor>(qRed(Rgb)) | (static_cast<TColor>(qGreen(Rgb)) << 8) |
           (static_cast<TColor>(qBlue(Rgb)) << 16);
  }
  P = ScanLine(Y) + static_cast<ptrdiff_t>(X) * 3;
  return static_cast<TColor>(P[0]) | (static_cast<TColor>(P[1]) << 8) |
         (static_cast<TColor>(P[2]) << 16);
}

void TBitmap::SetPixel(int X, int Y, TColor Color) {
  const int R = static_cast<int>(Color & 0xFF), G = static_cast<int>((Color >> 8) & 0xFF),
            B = static_cast<int>((Color >> 16) & 0xFF);
  if (FPixelFormat == TPixelFormat::pf32bit) {
    reinterpret_cast<QRgb*>(ScanLine(Y))[X] = qRgb(R, G, B);
    return;
  }
  uint8_t* P = ScanLine(Y) + static_cast<ptrdiff_t>(X) * 3;
  P[0] = static_cast<uint8_t>(R);
  P[1] = static_cast<uint8_t>(G);
  P[2] = static_cast<uint8_t>(B);
}

uint8_t* TBitmap::ScanLine(int Y) {
  return FImage->scanLine(Y);
}
const uint8_t* TBitmap::ScanLine(int Y) const {
  return FImage->constScanLine(Y);
}

void TBitmap::StretchDraw(const TRect& Dest, const TBitmap& Source) {
  if (FImage->isNull() || Source.Empty() || Dest.Width() <= 0 || Dest.Height() <= 0) return;
  QPainter Painter(FImage.get());
  Painter.setRenderHint(QPainter::SmoothPixmapTransform);
  Painter.drawImage(QRect(Dest.Left, Dest.Top, Dest.Width(), Dest.Height()), *Source.FImage);
}

void TBitmap::SaveToStream(std::ostream& Stream) const {
  QByteArray Bytes;
  QBuffer Buffer(&Bytes);
  Buffer.open(QIODevice::WriteOnly);
  // BMP has no 0 × 0 image: an empty bitmap writes nothing.
  if (!FImage->isNull()) FImage->save(&Buffer, "BMP");
  Stream.write(Bytes.constData(), Bytes.size());
}

void TBitmap::LoadFromStream(std::istream& Stream) {
  const std::string Bytes{std::istreambuf_iterator<char>(Stream), std::istreambuf_iterator<char>()};
  LoadFromBytes({reinterpret_cast<const uint8_t*>(Bytes.data()), Bytes.size()});
}

void TBitmap::LoadFromBytes(std::span<const uint8_t> Bytes) {
  uint64_t Pixels = 0;
  bool Short = false;
  if (!ReadBmpHeader(Bytes, Pixels, Short) || Short || Pixels == 0 || Pixels > kMaxPicturePixels ||
      Bytes.size() > static_cast<size_t>(INT32_MAX))
    throw EInvalidGraphic();
  QImage Read;
  if (!Read.loadFromData(Bytes.data(), static_cast<int>(Bytes.size()), "BMP"))
    throw EInvalidGraphic();
  *FImage = Normalised(Read);
  FPixelFormat = TPixelFormat::pf24bit;
}

void TBitmap::LoadFromFile(const std::string& FileName) {
  const std::string Bytes = ReadPictureFile(FileName);
  LoadFromBytes({reinterpret_cast<const uint8_t*>(Bytes.data()), Bytes.size()});
}

std::string ReadPictureFile(const std::string& FileName) {
  std::ifstream In(FileName, std::ios::binary);
  if (!In)
    throw db::Exception(u"Cannot open file \"" + QString::fromStdString(FileName).toStdU16String() +
                        u"\"");
  return std::string{std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

}  // namespace tvl::ui
