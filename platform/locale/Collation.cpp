/*
 * Compares UTF-16 text by a locale's rules, maps its case and spells out ligatures. Compare
 * borrows a collator from one process-wide cache, which opens it on the first request for a locale
 * and flag set. ToUpper and ToLower are two instances of one template that writes into the
 * caller's buffer. The ligature functions use a fixed table and take no locale. An unsupported
 * locale is reported through the returned Status.
 */
#include "platform/locale/Collation.h"

#include <unicode/uchar.h>
#include <unicode/ucol.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "platform/locale/Locales.h"

namespace tvl::locale {

std::u16string StatusText(Status S) {
  switch (S) {
    case Status::Ok:
      return u"The operation completed successfully.";
    case Status::UnsupportedLocale:
    case Status::UnknownCodePage:
      return u"The parameter is incorrect.";
    case Status::BufferTooSmall:
      return u"The data area passed to a system call is too small.";
    case Status::Failed:
      break;
  }
  return u"The operation failed.";
}

namespace {

struct CollatorCloser {
  void operator()(UCollator* C) const { ucol_close(C); }
};
using CollatorPtr = std::unique_ptr<UCollator, CollatorCloser>;

// Collators are opened once per locale and flag set and never changed
// afterwards, so that comparisons may share them without a lock.
class CollatorCache {
 public:
  const UCollator* Get(uint32_t Locale, uint32_t Flags) {
    // Two low bits hold the flags and the locale sits above them: locale 0x40E with flags 1 gives
    // 0x1039. Real keys stay below 2^34, so the initial UINT64_MAX of lastKey never matches one.
    uint64_t key = (static_cast<uint64_t>(Locale) << 2) | (Flags & 3);
    // Collators live as long as the process, so a thread may remember the
    // one it used last and skip the lock for runs of comparisons.
    thread_local uint64_t lastKey = UINT64_MAX;
    // These belong to the thread, not to the cache object, which is sound only while Collators()
    // supplies the single instance.
    thread_local const UCollator* last = nullptr;
    if (key == lastKey) return last;
    {
      std::shared_lock lock(FMutex);
      auto it = FCollators.find(key);
      if (it != FCollators.end()) {
        lastKey = key;
        last = it->second.get();
        return last;
      }
    }
    std::string name = IcuLocaleName(Locale);
    // Failures are not remembered: lastKey keeps its old value and the next call for this locale
    // tries again.
    if (name.empty()) return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    CollatorPtr coll(ucol_open(name.c_str(), &status));
    if (U_FAILURE(status) || !coll) return nullptr;
    // Ignoring case keeps accents (secondary strength); ignoring accents
    // keeps case through the case level.
    UCollationStrength strength = UCOL_TERTIARY;
    bool caseLevel = false;
    if ((Flags & kIgnoreCase) && (Flags & kIgnoreNonSpace)) {
      strength = UCOL_PRIMARY;
    } else if (Flags & kIgnoreCase) {
      strength = UCOL_SECONDARY;
    } else if (Flags & kIgnoreNonSpace) {
      strength = UCOL_PRIMARY;
      // Primary strength alone would drop case together with the accents; the case level brings
      // case back as a separate comparison.
      caseLevel = true;
    }
    ucol_setStrength(coll.get(), strength);
    ucol_setAttribute(coll.get(), UCOL_CASE_LEVEL, caseLevel ? UCOL_ON : UCOL_OFF, &status);
    // With normalization on, a letter plus combining accent compares equal to its precomposed
    // form. ICU calls do nothing once status holds a failure, so one check after both settings is
    // enough.
    ucol_setAttribute(coll.get(), UCOL_NORMALIZATION_MODE, UCOL_ON, &status);
    if (U_FAILURE(status)) return nullptr;
    std::unique_lock lock(FMutex);
    // The collator was opened without the lock, so another thread may have stored the same key
    // meanwhile. try_emplace then keeps the stored one, which others may already be using, and
    // coll closes its own on return.
    auto [it, inserted] = FCollators.try_emplace(key, std::move(coll));
    lastKey = key;
    last = it->second.get();
    return last;
  }

 private:
  std::shared_mutex FMutex;
  std::map<uint64_t, CollatorPtr> FCollators;
};

CollatorCache& Collators() {
  // Never destroyed: text is compared until the last static destructor.
  static CollatorCache* cache = new CollatorCache;
  return *cache;
}

bool IsTurkic(uint32_t Locale) {
  // The low ten bits are the primary language, so every regional variant matches: 0x41F gives
  // 0x1F.
  uint32_t primary = Locale & 0x3FF;
  return primary == 0x1F || primary == 0x2C;  // Turkish, Azeri
}

// Maps one code point at a time with simple mappings, so the length never changes and "ß" stays
// "ß" in upper case. A Dest shorter than Src still gives Ok; Written below Src.size() shows that
// the text was cut.
template <bool Upper>
Status MapCase(uint32_t Locale, std::u16string_view Src, std::span<char16_t> Dest,
               int32_t& Written) {
  Written = 0;
  if (!IsKnownLocale(Locale)) return Status::UnsupportedLocale;
  const bool turkic = IsTurkic(Locale);
  size_t n = std::min(Src.size(), Dest.size());
  size_t i = 0;
  while (i < n) {
    UChar32 c = Src[i];
    size_t units = 1;
    // The look-ahead is bounded by Src, not by n, so a pair cut by the end of Dest is still
    // recognised. With "a" plus a pair and room for two units, the loop stops with Written 1. An
    // unpaired surrogate passes through as a single unit.
    if (U16_IS_LEAD(c) && i + 1 < Src.size() && U16_IS_TRAIL(Src[i + 1])) {
      c = U16_GET_SUPPLEMENTARY(c, Src[i + 1]);
      units = 2;
    }
    UChar32 m;
    // ICU's simple mappings take no locale, so the dotted and dotless i of Turkish and Azeri are
    // handled here.
    if (turkic && Upper && c == u'i')
      m = 0x0130;
    else if (turkic && !Upper && c == u'I')
      m = 0x0131;
    else
      m = Upper ? u_toupper(c) : u_tolower(c);
    // Simple mappings keep the plane, so the unit count stays.
    if (units == 1) {
      Dest[i] = static_cast<char16_t>(m);
    } else {
      if (i + 1 >= n) break;  // half a pair does not fit
      Dest[i] = U16_LEAD(m);
      Dest[i + 1] = U16_TRAIL(m);
    }
    i += units;
  }
  Written = static_cast<int32_t>(i);
  return Status::Ok;
}

struct Ligature {
  char16_t Code;
  const char16_t* Expansion;
};

// Sorted by code.
constexpr Ligature kLigatures[] = {
    {0x00C6, u"AE"},      {0x00DF, u"ss"},      {0x00E6, u"ae"},  {0x0132, u"IJ"},
    {0x0133, u"ij"},      {0x0152, u"OE"},      {0x0153, u"oe"},  {0x01C4, u"D\u017D"},
    {0x01C5, u"D\u017E"}, {0x01C6, u"d\u017E"}, {0x01C7, u"LJ"},  {0x01C8, u"Lj"},
    {0x01C9, u"lj"},      {0x01CA, u"NJ"},      {0x01CB, u"Nj"},  {0x01CC, u"nj"},
    {0x01F1, u"DZ"},      {0x01F2, u"Dz"},      {0x01F3, u"dz"},  {0xFB00, u"ff"},
    {0xFB01, u"fi"},      {0xFB02, u"fl"},      {0xFB03, u"ffi"}, {0xFB04, u"ffl"},
    {0xFB05, u"st"},      {0xFB06, u"st"},
};

const Ligature* FindLigature(char16_t C) {
  // 0xC6 is the table's lowest code, which spares ASCII text the scan; a lower entry would need
  // this bound moved too.
  if (C < 0xC6) return nullptr;
  for (const Ligature& l : kLigatures)
    if (l.Code == C) return &l;
  return nullptr;
}

}  // namespace

Status Compare(uint32_t Locale, uint32_t Flags, std::u16string_view A, std::u16string_view B,
               int32_t& Result) {
  // Result is 0 on failure as well, so it means "equal" only together with Status::Ok.
  Result = 0;
  const UCollator* coll = Collators().Get(Locale, Flags);
  if (!coll) return Status::UnsupportedLocale;
  UCollationResult r = ucol_strcoll(coll, A.data(), static_cast<int32_t>(A.size()), B.data(),
                                    static_cast<int32_t>(B.size()));
  Result = r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
  return Status::Ok;
}

Status ToUpper(uint32_t Locale, std::u16string_view Src, std::span<char16_t> Dest,
               int32_t& Written) {
  return MapCase<true>(Locale, Src, Dest, Written);
}

Status ToLower(uint32_t Locale, std::u16string_view Src, std::span<char16_t> Dest,
               int32_t& Written) {
  return MapCase<false>(Locale, Src, Dest, Written);
}

// Counts the UTF-16 units ExpandLigatures writes for C: 3 for U+FB03, 1 for a character outside
// the table.
int32_t LigatureLength(char16_t C) {
  const Ligature* l = FindLigature(C);
  return l ? static_cast<int32_t>(std::char_traits<char16_t>::length(l->Expansion)) : 1;
}

std::u16string ExpandLigatures(std::u16string_view Src) {
  std::u16string out;
  // Only a lower bound, since expansion can lengthen the text: "Straße" grows from 6 units to 7.
  out.reserve(Src.size());
  for (char16_t c : Src) {
    if (const Ligature* l = FindLigature(c))
      out += l->Expansion;
    else
      out += c;
  }
  return out;
}

}  // namespace tvl::locale
