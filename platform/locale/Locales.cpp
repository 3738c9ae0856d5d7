#include "platform/locale/Locales.h"

#include <unicode/uloc.h>

#include <algorithm>
#include <map>
#include <vector>

namespace tvl::locale {

namespace {

constexpr uint32_t PrimaryLanguage(uint32_t Id) {
  return Id & 0x3FF;
}

// ANSI code pages by primary language id. Languages that are written in
// Latin letters outside these lists, and those written in scripts without a
// Windows code page, have none.
int32_t CodePageOfLanguage(uint32_t Id) {
  switch (Id) {
    // Chinese: traditional for Taiwan, Hong Kong and Macao.
    case 0x0404:
    case 0x0C04:
    case 0x1404:
    case 0x7C04:
      return 950;
    // Serbian and Bosnian in Cyrillic letters.
    case 0x0C1A:
    case 0x1C1A:
    case 0x201A:
    case 0x281A:
    case 0x301A:
    case 0x6C1A:
    case 0x7C1A:
      return 1251;
    case 0x082C:  // Azeri, Cyrillic
    case 0x0843:  // Uzbek, Cyrillic
      return 1251;
    default:
      break;
  }
  switch (PrimaryLanguage(Id)) {
    case 0x04:
      return 936;
    case 0x05:  // Czech
    case 0x0E:  // Hungarian
    case 0x15:  // Polish
    case 0x18:  // Romanian
    case 0x1A:  // Croatian, Serbian and Bosnian in Latin letters
    case 0x1B:  // Slovak
    case 0x1C:  // Albanian
    case 0x24:  // Slovenian
    case 0x42:  // Turkmen
      return 1250;
    case 0x02:  // Bulgarian
    case 0x19:  // Russian
    case 0x22:  // Ukrainian
    case 0x23:  // Belarusian
    case 0x28:  // Tajik
    case 0x2F:  // Macedonian
    case 0x3F:  // Kazakh
    case 0x40:  // Kyrgyz
    case 0x44:  // Tatar
    case 0x50:  // Mongolian
    case 0x6D:  // Bashkir
    case 0x85:  // Sakha
      return 1251;
    case 0x03:  // Catalan
    case 0x06:  // Danish
    case 0x07:  // German
    case 0x09:  // English
    case 0x0A:  // Spanish
    case 0x0B:  // Finnish
    case 0x0C:  // French
    case 0x0F:  // Icelandic
    case 0x10:  // Italian
    case 0x13:  // Dutch
    case 0x14:  // Norwegian
    case 0x16:  // Portuguese
    case 0x17:  // Romansh
    case 0x1D:  // Swedish
    case 0x21:  // Indonesian
    case 0x2D:  // Basque
    case 0x2E:  // Sorbian
    case 0x32:  // Tswana
    case 0x34:  // Xhosa
    case 0x35:  // Zulu
    case 0x36:  // Afrikaans
    case 0x38:  // Faroese
    case 0x3B:  // Sami
    case 0x3C:  // Irish
    case 0x3E:  // Malay
    case 0x41:  // Swahili
    case 0x52:  // Welsh
    case 0x56:  // Galician
    case 0x62:  // Frisian
    case 0x6E:  // Luxembourgish
    case 0x7E:  // Breton
    case 0x82:  // Occitan
    case 0x83:  // Corsican
    case 0x91:  // Scottish Gaelic
      return 1252;
    case 0x08:
      return 1253;  // Greek
    case 0x1F:      // Turkish
    case 0x2C:      // Azeri, Latin
    case 0x43:      // Uzbek, Latin
      return 1254;
    case 0x0D:
      return 1255;  // Hebrew
    case 0x01:      // Arabic
    case 0x20:      // Urdu
    case 0x29:      // Persian
      return 1256;
    case 0x25:  // Estonian
    case 0x26:  // Latvian
    case 0x27:  // Lithuanian
      return 1257;
    case 0x2A:
      return 1258;  // Vietnamese
    case 0x7F:
      return 1252;  // the invariant locale
    case 0x1E:
      return 874;  // Thai
    case 0x11:
      return 932;  // Japanese
    case 0x12:
      return 949;  // Korean
    default:
      return 0;
  }
}

std::u16string DisplayLanguage(const char* IcuName) {
  UChar buf[128];
  UErrorCode status = U_ZERO_ERROR;
  int32_t len = uloc_getDisplayLanguage(IcuName, "en", buf, 128, &status);
  if (U_FAILURE(status) || len <= 0) return {};
  return std::u16string(buf, std::min<int32_t>(len, 128));
}

struct LocaleTable {
  std::vector<LocaleInfo> List;
  LocaleTable() {
    std::map<uint32_t, const char*> byId;
    int32_t n = uloc_countAvailable();
    for (int32_t i = 0; i < n; ++i) {
      const char* name = uloc_getAvailable(i);
      uint32_t id = uloc_getLCID(name);
      // Only specific locales: the sublanguage bits above the primary
      // language are set.
      if (id < 0x400) continue;
      byId.emplace(id, name);
    }
    List.reserve(byId.size());
    for (const auto& [id, name] : byId)
      List.push_back(LocaleInfo{id, DisplayLanguage(name), CodePageOfLanguage(id)});
  }
};

const LocaleTable& Table() {
  // Never destroyed: asked until the last static destructor.
  static const LocaleTable* table = new LocaleTable;
  return *table;
}

}  // namespace

std::span<const LocaleInfo> SupportedLocales() {
  return Table().List;
}

std::string IcuLocaleName(uint32_t Id) {
  if (Id == 0) return {};
  char buf[ULOC_FULLNAME_CAPACITY];
  UErrorCode status = U_ZERO_ERROR;
  int32_t len = uloc_getLocaleForLCID(Id, buf, sizeof buf, &status);
  if (U_FAILURE(status) || len <= 0 || len >= static_cast<int32_t>(sizeof buf)) return {};
  return std::string(buf, len);
}

bool IsKnownLocale(uint32_t Id) {
  return !IcuLocaleName(Id).empty();
}

std::u16string LanguageName(uint32_t Id) {
  if (Id == 0x7F) return u"Invariant Language";
  std::string name = IcuLocaleName(Id);
  if (name.empty()) return {};
  return DisplayLanguage(name.c_str());
}

int32_t AnsiCodePageOf(uint32_t Id) {
  if (!IsKnownLocale(Id)) return 0;
  return CodePageOfLanguage(Id);
}

}  // namespace tvl::locale
