/*
 * Decodes a JPEG held in memory, or first read from a file, into a QImage that a bitmap then takes
 * over. Decode drives libjpeg; when that gives up, a handler leaves its text in TErrorManager and
 * jumps back to the setjmp in Decode, which returns a result code. LoadJpegFromBytes turns that
 * code into an EJPEG, thrown only once Decode has returned, so no exception passes through
 * libjpeg's C frames. Target is touched only after a whole decode.
 */
#include "platform/ui/Jpeg.h"

#include <QImage>
#include <QString>

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace tvl::ui {

namespace {

// More scans than any encoder writes; each scan of a progressive file makes
// the decoder pass over the whole coefficient buffer again.
constexpr int kMaxScans = 1000;

// Lives in the caller of Decode, so Message can still be read after the jump and after the
// decompressor is destroyed.
struct TErrorManager {
  jpeg_error_mgr Pub;  // first: libjpeg sees only this part
  jpeg_progress_mgr Progress;
  std::jmp_buf Jump;
  char Message[JMSG_LENGTH_MAX];
};

extern "C" void JpegErrorExit(j_common_ptr Info) {
  auto* Err = reinterpret_cast<TErrorManager*>(Info->err);
  (*Info->err->format_message)(Info, Err->Message);
  std::longjmp(Err->Jump, 1);
}

extern "C" void JpegEmitMessage(j_common_ptr Info, int Level) {
  // Level -1 is a corrupt-data warning; higher levels are traces.
  if (Level < 0) JpegErrorExit(Info);
}

// libjpeg calls this during its passes. Scan 1000 still goes on, scan 1001 jumps out. The cast
// needs the is_decompressor test first, since a compressor has no input_scan_number.
extern "C" void JpegProgress(j_common_ptr Info) {
  if (!Info->is_decompressor) return;
  if (reinterpret_cast<j_decompress_ptr>(Info)->input_scan_number > kMaxScans) {
    auto* Err = reinterpret_cast<TErrorManager*>(Info->err);
    std::snprintf(Err->Message, sizeof Err->Message, "Too many scans in the JPEG file");
    std::longjmp(Err->Jump, 1);
  }
}

enum class TDecodeResult { Ok, Failed, TooLarge, NoMemory };

// Runs libjpeg between setjmp and longjmp. Only objects without destructors
// live in this frame, so jumping back out of libjpeg skips none; Out is the
// caller's.
TDecodeResult Decode(const uint8_t* Data, size_t Size, uint64_t MaxPixels, TErrorManager& Err,
                     QImage* Out) {
  jpeg_decompress_struct Info;
  Info.err = jpeg_std_error(&Err.Pub);
  Err.Pub.error_exit = JpegErrorExit;
  Err.Pub.emit_message = JpegEmitMessage;
  Err.Message[0] = 0;
  // Returns 0 when set and 1 after a longjmp. It stands before jpeg_create_decompress because that
  // call can already fail through JpegErrorExit.
  if (setjmp(Err.Jump)) {
    jpeg_destroy_decompress(&Info);
    return TDecodeResult::Failed;
  }
  jpeg_create_decompress(&Info);
  // Must follow jpeg_create_decompress, which zeroes the structure apart from its error manager
  // and would wipe an earlier progress pointer.
  Err.Progress.progress_monitor = JpegProgress;
  Info.progress = &Err.Progress;
  jpeg_mem_src(&Info, Data, static_cast<unsigned long>(Size));
  jpeg_read_header(&Info, TRUE);
  // With the default limit of 67,108,864, a picture of 8192 × 8192 just passes and one of 8193 ×
  // 8192 is refused.
  if (uint64_t{Info.image_width} * Info.image_height > MaxPixels) {
    jpeg_destroy_decompress(&Info);
    return TDecodeResult::TooLarge;
  }
  Info.out_color_space = JCS_RGB;
  Info.scale_num = 1;
  Info.scale_denom = 1;
  jpeg_start_decompress(&Info);
  *Out = QImage(static_cast<int>(Info.output_width), static_cast<int>(Info.output_height),
                QImage::Format_RGB888);
  if (Out->isNull() || Info.output_components != 3) {
    jpeg_destroy_decompress(&Info);
    return TDecodeResult::NoMemory;
  }
  // libjpeg writes straight into the image's row and advances output_scanline itself.
  while (Info.output_scanline < Info.output_height) {
    JSAMPROW Row = Out->scanLine(static_cast<int>(Info.output_scanline));
    jpeg_read_scanlines(&Info, &Row, 1);
  }
  // Reads on to the end-of-image marker, so a file cut off just before it still fails here
  // although every row is in place.
  jpeg_finish_decompress(&Info);
  jpeg_destroy_decompress(&Info);
  return TDecodeResult::Ok;
}

}  // namespace

void LoadJpegFromBytes(std::span<const uint8_t> Bytes, TBitmap& Target, uint64_t MaxPixels) {
  if (Bytes.empty()) throw EJPEG(u"Empty JPEG image");
  TErrorManager Err;
  QImage Image;
  switch (Decode(Bytes.data(), Bytes.size(), MaxPixels, Err, &Image)) {
    case TDecodeResult::Ok:
      break;
    case TDecodeResult::Failed:
      throw EJPEG(QString::fromLatin1(Err.Message).toStdU16String());
    case TDecodeResult::TooLarge:
      throw EJPEG(u"JPEG image is too large");
    case TDecodeResult::NoMemory:
      throw EJPEG(u"Out of memory for the JPEG image");
  }
  Target.SetImage(std::move(Image), TPixelFormat::pf24bit);
}

void LoadJpegFromFile(const std::string& FileName, TBitmap& Target, uint64_t MaxPixels) {
  const std::string Bytes = ReadPictureFile(FileName);
  LoadJpegFromBytes({reinterpret_cast<const uint8_t*>(Bytes.data()), Bytes.size()}, Target,
                    MaxPixels);
}

}  // namespace tvl::ui
