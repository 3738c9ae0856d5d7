// Plain routines on text and numbers: character classes, OEM code page 850
// and ANSI code page 1252 tables of old table levels, searching, trimming,
// separated lists, SQL quoting, HTML encoding, copying between wide, ANSI and
// short strings, and number text with the engine's fixed settings.
//
// Conventions: a string is wide (UTF-16) unless its name says ANSI; ANSI
// text holds bytes of the system's ANSI code page (Windows-1250); a short
// string is ANSI text of at most 255 bytes. Positions count from 1.
// Numbers written or read as engine text use "." and never depend on the
// user's locale. Wide text copied into ANSI bytes goes through the system's
// ANSI code page, one byte per UTF-16 unit; a character it cannot hold
// becomes "?".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tdb {

class TStringList;

// ---------------------------------------------------------------------------
// The user's display settings. The application follows Hungarian
// conventions whatever the machine's locale. The formats use the run-time
// library's date-time letters (in either case; an "m" after an "h" means
// minutes).

char16_t dwDecimalSeparator();              // ","
std::u16string dwLongDayName(int32_t Day);  // 1 = Sunday .. 7; empty outside
std::u16string dwLongTimeFormat();          // "H:mm:ss"
std::u16string dwShortDateFormat();         // "yyyy.MM.dd."
std::u16string dwShortTimeFormat();         // "H:mm"
// The locale whose case rules the user's text follows: 0x040E, Hungarian.
uint32_t dwUserLocale();

// ---------------------------------------------------------------------------
// Character classes (codes below 256 only; upper case by dwUpCaseCharW).

// A..Z, Ä, Ö, Ü, ß after upper-casing.
bool TdbIsLetter(char16_t C);
// "-", 0..9, "@", A..Z, "_", Ä, Ö, Ü, ß after upper-casing.
bool dwIsIdentCharW(char16_t C);
bool dwIsIdentCharA(char C);
// Codes 32..255.
bool TdbIsPrintableChar(char16_t C);
bool TdbIsDigitChar(char16_t C);

// ---------------------------------------------------------------------------
// Searching and editing. A Start or Offset below 1 counts as 1.

// First position of Ch at or after Start; 0 when absent.
int32_t dwCharPos(char16_t Ch, std::u16string_view S, int32_t Start = 1);
int32_t dwCharPosA(char Ch, std::string_view S, int32_t Start = 1);
// The same, but the length + 1 when absent.
int32_t dwCharPosOrEndA(char Ch, std::string_view S, int32_t Start = 1);
// Last position of Ch; 0 when absent.
int32_t dwLastCharPos(char16_t Ch, std::u16string_view S);
// First position of SubStr at or after Offset; 0 when absent or SubStr empty.
int32_t dwPosEx(std::u16string_view SubStr, std::u16string_view S, int32_t Offset = 1);
int32_t dwPosExA(std::string_view SubStr, std::string_view S, int32_t Offset = 1);
// Occurrences of SubStr, overlapping ones included; 0 for an empty SubStr.
int32_t dwCountSubStr(std::u16string_view SubStr, std::u16string_view S);

// True when A and B are the same but for the case of the ASCII letters.
bool dwSameText(std::u16string_view A, std::u16string_view B);
bool dwSameTextA(std::string_view A, std::string_view B);

void dwReplaceChar(std::u16string& S, char16_t Old, char16_t New);
// The same on a zero-terminated buffer (nullptr allowed).
void dwReplaceCharBuf(char16_t* Buffer, char16_t Old, char16_t New);
// Replaces every occurrence of Old, left to right, without rescanning the
// inserted text; nothing happens for an empty Old.
void TdbReplaceAll(std::u16string& S, std::u16string_view Old, std::u16string_view New);

// Remove bytes below 33 at both ends / at the end.
void dwTrimA(std::string& S);
void dwTrimRightA(std::string& S);
void TdbTrimLeftChar(std::u16string& S, char16_t Ch);
void TdbTrimRightChar(std::u16string& S, char16_t Ch);

// Position of the character at Line, Col (both from 1); CR, LF and CR LF end
// a line, and the place just after a line's last character is valid. -1
// when the text has fewer lines or the line is shorter than Col - 1.
int32_t dwLineColToPos(std::u16string_view Text, int32_t Line, int32_t Col);

// Min + a random 0..Max - Min lowercase letters a..z, drawn from the
// process's random source (platform/os/Random.h).
std::u16string dwRandomName(int32_t Min, int32_t Max);
std::string dwRandomNameA(int32_t Min, int32_t Max);

// ---------------------------------------------------------------------------
// Lists.

// Reads the next item of a Separator-separated list from Pos on and moves
// Pos past its separator. Leading and trailing white space is dropped. When
// Quote is not 0 an item may be enclosed in it ("(", "[", "{" close with their
// partner), and separators inside do not count. False at the end of the
// text; an empty item between two separators is an empty string.
bool dwNextToken(std::u16string_view Text, char16_t Separator, char16_t Quote, std::u16string& Item,
                 int32_t& Pos);
// Reads the next item, skipping separators inside brackets and quotes whose
// openers are in Openers ("(", "[", "{" close with their partner, any other
// opener with itself; inside a quote only its closing quote counts).
// Returns 1 for an item, 0 at the end, -1 for unbalanced brackets or quotes.
// A separator at the very end yields one final empty item.
int32_t dwNextNestedToken(std::u16string_view Text, char16_t Separator, std::u16string_view Openers,
                          std::u16string& Item, int32_t& Pos);
// Appends every item of Text (dwNextToken from position 1) to List.
void dwSplitString(std::u16string_view Text, char16_t Separator, char16_t Quote, TStringList& List);
// The items with Separator between them (none when 0), each enclosed in
// Quote when Quote is not 0; quotes inside items are not doubled.
std::u16string dwJoinStrings(const TStringList& List, char16_t Separator, char16_t Quote);
// Next comma-separated item with the openers ( [ { ' "; an item of more
// than one character in braces loses them.
bool TdbNextListItem(std::u16string_view Text, int32_t& Pos, std::u16string& Item);
// Next field of an index key list "[-]name[:length]": a leading minus
// means descending; "$name" and "{expression}" lose their markers.
bool TdbNextSortField(std::u16string_view Text, int32_t& Pos, std::u16string& Name, int32_t& Length,
                      bool& Descending);

// ---------------------------------------------------------------------------
// Quoting and encoding.

// An SQL string literal of Text that never doubles a quote: segments in
// apostrophes or double quotes, whichever the segment does not contain,
// joined by "+".
std::u16string TdbQuoteSqlString(std::u16string_view Text);
// Replaces each character not in Allowed by TdbHtmlCharEntity; returns 0.
int32_t TdbHtmlEncode(std::u16string& Text, std::u16string_view Allowed);
// "&quot;", "&amp;", "&Auml;", ... for the named characters, "&#NNN;" for
// the other codes 128..255, the character itself otherwise.
std::u16string TdbHtmlCharEntity(uint32_t Code);
// Ä, ä to "AE", Ö, ö to "OE", Ü, ü to "UE", ß to "SS"; drops "-".
void TdbExpandUmlauts(std::string& S);

// ---------------------------------------------------------------------------
// Copying. The routines that write into a caller's buffer do not know its
// size: the caller gives a MaxLen within it.

int32_t dwStrLenW(const char16_t* S);  // 0 for nullptr
char16_t* dwStrCopyW(char16_t* Dest, const char16_t* Src);
// At most MaxLen units, then a terminator (Dest needs MaxLen + 1).
char16_t* dwStrLCopyW(char16_t* Dest, const char16_t* Src, int32_t MaxLen);
bool dwIsEmptyPWideChar(const char16_t* P);
char16_t* dwStrPCopyW(char16_t* Dest, std::u16string_view S);
char16_t* dwStrPLCopyW(char16_t* Dest, std::u16string_view S, int32_t MaxLen);

// At most MaxLen (at most 255) characters up to the terminator, as ANSI.
void dwPWideToShortStr(std::string& Dest, const char16_t* Src, int32_t MaxLen);
void dwStrToShortStr(std::string& Dest, std::u16string_view S, int32_t MaxLen);
// At most MaxLen characters up to the terminator as ANSI bytes from Dest[0]
// on, then a zero byte (Dest needs MaxLen + 1 bytes).
void dwPWideToPAnsiBuf(char* Dest, const char16_t* Src, int32_t MaxLen);
void dwStrToPAnsiBuf(char* Dest, std::u16string_view S, int32_t MaxLen);
// All characters of S as ANSI bytes, then a zero byte.
void dwStrToPAnsiChar(char* Dest, std::u16string_view S);
// Count characters of Src from Index (from 1), limited to what Src holds.
std::string dwCopyCharsA(std::string_view Src, int32_t Index, int32_t Count);
std::u16string dwCopyCharsW(std::u16string_view Src, int32_t Index, int32_t Count);

// ---------------------------------------------------------------------------
// OEM code page 850 and ANSI code page 1252, as old table levels store them.

uint8_t dwOemToAnsiChar(uint8_t C);
uint8_t dwAnsiToOemChar(uint8_t C);
void dwOemToAnsiShortStr(std::string& S);
void dwOemToAnsiBuf(char* Buffer);  // zero-terminated, nullptr allowed
void dwAnsiToOemStrA(std::string& S);
// Convert the characters below 256 of a wide string; others stay.
void dwOemToAnsiStr(std::u16string& S);
void dwAnsiToOemStr(std::u16string& S);
// True when all Len characters are below 256.
bool dwIsByteRange(const char16_t* Buffer, int32_t Len);
// Converts SrcLen characters of Src (negative: up to the terminator) into at
// most DestBytes bytes of CodePage, without best-fit characters, composing
// accents first, "?" for what the code page cannot hold. Returns the bytes
// written. Raises Exception with the platform's error text on failure
// (unknown code page, Dest too small).
int32_t dwWideToAnsiBuf(char* Dest, const char16_t* Src, int32_t DestBytes, int32_t CodePage,
                        int32_t SrcLen);

// ---------------------------------------------------------------------------
// Numbers.

// Leading blanks, sign, digits with "." and an exponent, nothing after.
// Raises EConvertError "%s is not a valid floating point number".
double dwValFloatA(std::string_view S);
// Invariant conversion: blanks around, sign, digits with ".", exponent;
// also "NAN", "INF" and "-INF" as dwFloatToInvariantStr writes them.
// Raises EConvertError "Invalid double: "%s"".
double dwStrToDouble(std::u16string_view S);
double dwStrToDoubleA(std::string_view S);
bool dwTryStrToDouble(std::u16string_view S, double& Value);
bool dwTryStrToDoubleA(std::string_view S, double& Value);
// The run-time library's integer syntax: leading blanks, a sign, then
// decimal digits, or hexadecimal digits after "$" or "0x". A decimal value
// must fit the signed type; a hexadecimal one its width, read as the bit
// pattern ("$FFFFFFFF" is -1 as int32). False on anything else.
bool dwTryShortStrToInt(std::string_view S, int32_t& Value);
bool dwTryStrToInt(std::u16string_view S, int32_t& Value);
bool dwTryStrToInt64(std::u16string_view S, int64_t& Value);

// 15 significant digits, "." as decimal point, no trailing zeros.
// Fixed-point when the value is 0 or at least 1E-5 and below 1E15 in
// magnitude; otherwise scientific with "E", a "-" for negative exponents
// only and no leading zeros in the exponent: "1.5E-7", "1E20". NAN, INF and
// -INF for the special values. dwStrToDouble reads every such text back.
std::u16string dwFloatToInvariantStr(double X);
// Without decimals when X is whole; else 15 significant digits in
// fixed-point form, trailing zeros removed (the point stays).
std::u16string dwFloatToTrimmedStr(double X);
// Decimals < 0: dwFloatToInvariantStr; else fixed-point with Decimals.
std::string TdbFloatToAnsiStr(int32_t Decimals, double X);
// Fixed-point text with 15 decimals, cut to DestLen characters, then a
// terminator (Dest needs DestLen + 1).
void TdbFloatToPChar(char16_t* Dest, int32_t DestLen, double X);
// Fixed-point with Decimals (at most 11), DecimalChar as decimal point,
// ThousandSep (unless 0) between groups of three digits, padded on the left
// with FillChar to Width (at most 80). 1234567.891, 2 decimals, "," and "."
// give "1.234.567,89".
void TdbFormatNumber(int32_t Width, int32_t Decimals, char ThousandSep, std::string& Text,
                     char DecimalChar, char FillChar, double X);
// X rounded to a whole number, halves to even, whatever the floating-point
// rounding mode; NaN and the infinities stay. The engine's one rounding
// rule wherever a value is "rounded".
double dwRoundHalfEven(double X);
// X rounded half to even, limited to -2147483647..2147483647; 0 for NaN.
int32_t TdbDoubleToInt32(double X);
// N div 100, at least 1.
int32_t TdbProgressInterval(int32_t N);
// Relative equality to Digits decimal digits.
bool dwSameFloat(int16_t Digits, double A, double B);
// The digits of abs(N) as words joined by "*": "one*two" for 12.
std::string TdbSpellDigits(int64_t N);

// Text extended to Count characters by repeating Pattern.
std::u16string TdbPadWithPattern(std::u16string_view Text, std::u16string_view Pattern,
                                 int32_t Count);
// Cut to Count when longer, else FillChar prepended up to Count.
void TdbPadLeftAnsi(std::string& S, int32_t Count, char FillChar);
// Shorten from the end until at most Width bytes are printable (above 31),
// then add FillChar at the end / at the front until Width are; a short
// string never grows beyond 255 bytes.
void TdbPadRightShortStr(std::string& S, int32_t Width, char FillChar);
void TdbPadLeftShortStr(std::string& S, int32_t Width, char FillChar);
// Bytes above 31.
int32_t TdbPrintableLength(std::string_view S);

}  // namespace tdb
