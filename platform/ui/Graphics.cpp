#include "platform/ui/Graphics.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <cstdint>
#include <iterator>
#include <new>

#include "platform/ui/UiInternal.h"

namespace tvl::ui {

namespace {

QImage Normalised(const QImage& Image) {
  if (Image.isNull()) return QImage();
  return Image.convertToFormat(QImage::Format_RGB888);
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

void TBitmap::SetSize(int AWidth, int AHeight) {
  if (AWidth <= 0 || AHeight <= 0) {
    *FImage = QImage();
    return;
  }
  QImage Made(AWidth, AHeight, QImage::Format_RGB888);
  if (Made.isNull()) throw std::bad_alloc();
  Made.fill(Qt::white);
  *FImage = std::move(Made);
}

void TBitmap::Assign(const TBitmap& Source) {
  if (&Source != this) *FImage = Source.FImage->copy();
}

TColor TBitmap::Pixel(int X, int Y) const {
  const uint8_t* P = ScanLine(Y) + static_cast<ptrdiff_t>(X) * 3;
  return static_cast<TColor>(P[0]) | (static_cast<TColor>(P[1]) << 8) |
         (static_cast<TColor>(P[2]) << 16);
}

void TBitmap::SetPixel(int X, int Y, TColor Color) {
  uint8_t* P = ScanLine(Y) + static_cast<ptrdiff_t>(X) * 3;
  P[0] = static_cast<uint8_t>(Color & 0xFF);
  P[1] = static_cast<uint8_t>((Color >> 8) & 0xFF);
  P[2] = static_cast<uint8_t>((Color >> 16) & 0xFF);
}

uint8_t* TBitmap::ScanLine(int Y) {
  return FImage->scanLine(Y);
}
const uint8_t* TBitmap::ScanLine(int Y) const {
  return FImage->constScanLine(Y);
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
  QImage Read;
  if (Bytes.size() > static_cast<size_t>(INT32_MAX) ||
      !Read.loadFromData(reinterpret_cast<const uchar*>(Bytes.data()),
                         static_cast<int>(Bytes.size()), "BMP")) {
    throw EInvalidGraphic();
  }
  *FImage = Normalised(Read);
}

}  // namespace tvl::ui
