#include "platform/locale/CodePages.h"

#include <unicode/ucnv.h>
#include <unicode/unorm2.h>

#include <map>
#include <mutex>
#include <vector>

namespace tvl::locale {

namespace {

struct ConverterCloser {
  void operator()(UConverter* C) const { ucnv_close(C); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

// ICU knows the Windows code pages under "cp" names, the single-byte ones
// also as "windows-".
ConverterPtr OpenConverter(int32_t CodePage) {
  if (CodePage <= 0) return nullptr;
  std::string names[] = {"windows-" + std::to_string(CodePage), "cp" + std::to_string(CodePage),
                         "ibm-" + std::to_string(CodePage)};
  for (const std::string& name : names) {
    UErrorCode status = U_ZERO_ERROR;
    ConverterPtr c(ucnv_open(name.c_str(), &status));
    if (U_SUCCESS(status) && c) {
      // Stop at unmappable characters and never use best-fit mappings; the
      // callers substitute "?" themselves.
      ucnv_setFallback(c.get(), false);
      return c;
    }
  }
  return nullptr;
}

void SetSubstitution(UConverter* C) {
  UErrorCode status = U_ZERO_ERROR;
  ucnv_setFromUCallBack(C, UCNV_FROM_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &status);
  status = U_ZERO_ERROR;
  ucnv_setSubstChars(C, "?", 1, &status);
}

// The system code page from byte 0x80 on, as ICU's converter has it (its
// five unassigned bytes stand for the controls of the same number). Built
// in: every session converts through it (the lock files' user names, text
// columns), and taking it from the converter would bring the converters'
// code and data into memory for 256 characters.
constexpr std::array<char16_t, 128> kSystemAnsiHigh = {
    0x20AC, 0x0081, 0x201A, 0x0083, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x0088, 0x2030, 0x0160, 0x2039, 0x015A, 0x0164, 0x017D, 0x0179,  // 88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x0098, 0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A,  // 98
    0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6, 0x00A7,  // A0
    0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B,  // A8
    0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C,  // B8
    0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7,  // C0
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E,  // C8
    0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7,  // D0
    0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF,  // D8
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,  // E0
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F,  // E8
    0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7,  // F0
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,  // F8
};

}  // namespace

SingleByteCodePage::SingleByteCodePage(int32_t CodePage)
    : FCodePage(CodePage), FFromUnicode(std::make_unique<std::array<uint8_t, 65536>>()) {
  FFromUnicode->fill(0);
  if (CodePage == kSystemAnsiCodePage) {
    for (int b = 0; b < 256; ++b) {
      const char16_t u = b < 0x80 ? static_cast<char16_t>(b) : kSystemAnsiHigh[b - 0x80];
      FToUnicode[b] = u;
      (*FFromUnicode)[u] = static_cast<uint8_t>(b);
    }
    FValid = true;
    return;
  }
  ConverterPtr conv = OpenConverter(CodePage);
  if (!conv || ucnv_getMaxCharSize(conv.get()) != 1) return;
  UErrorCode status = U_ZERO_ERROR;
  ucnv_setFromUCallBack(conv.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  for (int b = 0; b < 256; ++b) {
    char in = static_cast<char>(b);
    UChar u[4];
    status = U_ZERO_ERROR;
    ucnv_resetToUnicode(conv.get());
    int32_t len = ucnv_toUChars(conv.get(), u, 4, &in, 1, &status);
    FToUnicode[b] = (U_SUCCESS(status) && len == 1) ? u[0] : 0xFFFD;
  }
  // Keep only the characters that come back as the byte they came from.
  for (int b = 0; b < 256; ++b) {
    char16_t u = FToUnicode[b];
    if (u == 0xFFFD || (*FFromUnicode)[u] != 0) continue;
    char out[4];
    status = U_ZERO_ERROR;
    ucnv_resetFromUnicode(conv.get());
    int32_t len = ucnv_fromUChars(conv.get(), out, 4, &u, 1, &status);
    if (U_SUCCESS(status) && len == 1 && static_cast<uint8_t>(out[0]) == b)
      (*FFromUnicode)[u] = static_cast<uint8_t>(b);
  }
  FValid = true;
}

const SingleByteCodePage* SingleByteCodePageOf(int32_t CodePage) {
  // Never destroyed: text is converted until the last static destructor.
  static std::mutex& mutex = *new std::mutex;
  static auto& pages = *new std::map<int32_t, std::unique_ptr<SingleByteCodePage>>;
  std::lock_guard lock(mutex);
  auto it = pages.find(CodePage);
  if (it == pages.end())
    it = pages.emplace(CodePage, std::make_unique<SingleByteCodePage>(CodePage)).first;
  return it->second->IsValid() ? it->second.get() : nullptr;
}

const SingleByteCodePage& SystemAnsiCodePage() {
  static const SingleByteCodePage* page = SingleByteCodePageOf(kSystemAnsiCodePage);
  return *page;
}

bool IsKnownCodePage(int32_t CodePage) {
  return OpenConverter(CodePage) != nullptr;
}

Status FromUtf16(int32_t CodePage, std::u16string_view Src, std::span<char> Dest,
                 int32_t& Written) {
  Written = 0;
  ConverterPtr conv = OpenConverter(CodePage);
  if (!conv) return Status::UnknownCodePage;
  SetSubstitution(conv.get());
  // Compose "e" plus a combining accent into "é" so that the code page's
  // precomposed letter is used.
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
  std::u16string composed;
  std::u16string_view text = Src;
  if (U_SUCCESS(status) &&
      !unorm2_isNormalized(nfc, Src.data(), static_cast<int32_t>(Src.size()), &status) &&
      U_SUCCESS(status)) {
    // Composition can expand a few characters, at most threefold.
    composed.resize(Src.size() * 3);
    status = U_ZERO_ERROR;
    int32_t len = unorm2_normalize(nfc, Src.data(), static_cast<int32_t>(Src.size()),
                                   composed.data(), static_cast<int32_t>(composed.size()), &status);
    if (U_SUCCESS(status)) {
      composed.resize(len);
      text = composed;
    }
  }
  status = U_ZERO_ERROR;
  int32_t len = ucnv_fromUChars(conv.get(), Dest.data(), static_cast<int32_t>(Dest.size()),
                                text.data(), static_cast<int32_t>(text.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    Written = static_cast<int32_t>(Dest.size());
    return Status::BufferTooSmall;
  }
  if (U_FAILURE(status)) return Status::Failed;
  Written = len;
  return Status::Ok;
}

Status ToUtf16(int32_t CodePage, std::string_view Src, std::u16string& Dest) {
  Dest.clear();
  ConverterPtr conv = OpenConverter(CodePage);
  if (!conv) return Status::UnknownCodePage;
  Dest.resize(Src.size() * 2 + 1);
  UErrorCode status = U_ZERO_ERROR;
  int32_t len = ucnv_toUChars(conv.get(), Dest.data(), static_cast<int32_t>(Dest.size()),
                              Src.data(), static_cast<int32_t>(Src.size()), &status);
  if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) {
    Dest.clear();
    return Status::Failed;
  }
  Dest.resize(len);
  return Status::Ok;
}

std::string ToSystemAnsi(std::u16string_view Src) {
  const SingleByteCodePage& cp = SystemAnsiCodePage();
  std::string out(Src.size(), '\0');
  for (size_t i = 0; i < Src.size(); ++i)
    out[i] = static_cast<char>(cp.FromUnicode(Src[i]));
  return out;
}

std::u16string FromSystemAnsi(std::string_view Src) {
  std::u16string out;
  FromSystemAnsi(Src, out);
  return out;
}

void FromSystemAnsi(std::string_view Src, std::u16string& Dest) {
  const SingleByteCodePage& cp = SystemAnsiCodePage();
  Dest.resize(Src.size());
  char16_t* out = Dest.data();
  for (size_t i = 0; i < Src.size(); ++i)
    out[i] = cp.ToUnicode(static_cast<uint8_t>(Src[i]));
}

}  // namespace tvl::locale
