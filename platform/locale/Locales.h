// The locales the engine knows by their Windows locale ids (LCIDs). Ids map
// to ICU locales through ICU's LCID tables; the ANSI code page of a locale
// comes from its language.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tvl::locale {

struct LocaleInfo {
  uint32_t Id;                  // Windows locale id, e.g. 0x040E
  std::u16string LanguageName;  // English name of the language, e.g. "Hungarian"
  int32_t AnsiCodePage;         // default ANSI code page; 0 when the language has none
};

// The specific locales (language and country) that ICU can map, ascending by
// id, so that the main country of a language comes first. Built once.
std::span<const LocaleInfo> SupportedLocales();

// True when ICU maps Id to a locale: every entry of SupportedLocales(), the
// neutral language ids and the invariant locale 127.
bool IsKnownLocale(uint32_t Id);

// The ICU locale name of Id ("hu_HU"); empty when Id is not known.
std::string IcuLocaleName(uint32_t Id);

// English language name of a known locale; empty when Id is not known.
std::u16string LanguageName(uint32_t Id);

// Default ANSI code page of Id by its language: 1250 for Central European
// languages, 1251 Cyrillic, 1252 Western, ... ; 0 when the language has
// no ANSI code page or Id is not known.
int32_t AnsiCodePageOf(uint32_t Id);

}  // namespace tvl::locale
