/*
 * Builds the system library of the template language and runs its procedures. The registering half
 * fills a library with enumerations, classes and procedures, whose signatures are given as source
 * text and parsed on the spot. The running half is one switch over the procedure id: it reads the
 * arguments from the top of the value stack, works out a local result, pops the arguments and then
 * stores the result on the stack. The ids are what ties the halves together, so a procedure needs
 * its entry in both. Directory work and opening files are passed on to the IO procedure function,
 * page and line numbers come from the current print-out.
 */
#include "engine/query/tpl/TplSystem.h"

#include <cmath>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

#include "engine/core/TdbError.h"
#include "engine/core/TdbErrorCodes.h"
#include "engine/core/TdbFieldCodec.h"
#include "engine/core/dwTextUtils.h"
#include "engine/query/catalog/TdbAccessor.h"
#include "engine/query/tpl/TplCompiler.h"
#include "engine/query/tpl/TplDatabase.h"
#include "engine/query/tpl/TplFile.h"
#include "engine/query/tpl/TplPrintout.h"
#include "engine/tables/TdbDataFuncs.h"

namespace tdb {

namespace {

// The ids link a registration to its case in TTplSystemProcedure::ExecuteStatic. Entries without a
// number count on from the one before: kSin is 2 and kCeil 10, kUpper is 202 and kRightStr 208, so
// inserting a name in such a run shifts those after it. kReadRec can repeat the 1 of kAbs because
// TReadRec executes itself and does not enter that switch.
enum : uint16_t {
  kAbs = 1,
  kSin,
  kCos,
  kArcTan,
  kLog,
  kSqrt,
  kInt,
  kFrac,
  kFloor,
  kCeil,
  kHeute = 11,
  kJetzt = 12,
  kNow = 15,
  kStr = 18,
  kToday = 19,
  kMonth = 21,
  kRound = 22,
  kCombineDateTime = 23,
  kLength = 201,
  kUpper,
  kExchange,
  kFillStr,
  kHexStr,
  kLower,
  kLTrim,
  kRightStr,
  kSeite = 17,
  kZeile = 20,
  kDB = 50,
  kReadRec = 1,
  kOpenFile = 101,
  kCreateFile = 102,
  kFileExists = 105,
  kDirectoryExists = 106,
  kEraseFile = 107,
  kEraseDirectory = 108,
  kCreateDirectory = 109,
};

const TTdbDataType* T(int16_t Code) {
  return TplRunType(Code);
}

// Fills one library. It keeps a compiler whose environment looks at that same library, so result
// types and parameter lists can be written as source text. The text is parsed at the moment a
// procedure is added, against what the library holds by then.
class TRegistrar {
 public:
  explicit TRegistrar(TTplLibrary& Library)
      : FLibrary(Library), FEnvironment(&Library, nullptr), FCompiler(&FEnvironment) {
    // Both languages are switched on because the signatures name types in either one, for example
    // FileType in OpenFile and DateiTyp in DateiÖffnen.
    FEnvironment.SetLanguages(tlnGerman | tlnEnglish);
  }

  // Parses the signature, then hands the finished procedure over to Class, which owns it from then
  // on. An empty ResultType gives a null result type, which marks a procedure without result:
  // ExecuteStatic stores nothing on the stack for it. An empty parameter list is not parsed at
  // all.
  template <class TProcedure = TTplSystemProcedure>
  void Add(TTplClass& Class, uint16_t Id, TTplLanguages Languages, std::u16string Description,
           TTplProcedureAttributes Attributes, std::u16string_view ResultType,
           std::u16string_view Parameters, std::u16string Name) {
    const TTdbDataType* result = ResultType.empty() ? nullptr : FCompiler.ParseDataType(ResultType);
    auto p = std::make_unique<TProcedure>(Id, std::move(Name), result, Attributes,
                                          std::move(Description));
    if (!Parameters.empty()) p->SetParameters(FCompiler.ParseParameterList(Parameters));
    p->SetLanguages(Languages);
    Class.AddProcedure(std::move(p));
  }
  // "English|German" names and parameter lists; one name serves both.
  template <class TProcedure = TTplSystemProcedure>
  void AddBilingual(TTplClass& Class, uint16_t Id, std::u16string_view Names,
                    std::u16string Description, std::u16string_view ResultType,
                    std::u16string_view Parameters,
                    TTplProcedureAttributes Attributes = cmaStatic) {
    // Two names become two procedures with the same id, so Length and Länge end in the same case
    // of the switch and differ only in language, name and, where given, parameter names.
    const size_t bar = Names.find(u'|');
    // Without a bar in the names a single procedure serves both languages. Parameters is then
    // passed on whole, so it must not contain a bar either.
    if (bar == std::u16string_view::npos) {
      Add<TProcedure>(Class, Id, tlnEnglish | tlnGerman, Description, Attributes, ResultType,
                      Parameters, std::u16string(Names));
      return;
    }
    // A list without a bar leaves pbar at npos; substr(0, npos) is then the whole text, and both
    // names get the same list. "Line: String|Zeile: String" is cut into "Line: String" for English
    // and "Zeile: String" for German.
    const size_t pbar = Parameters.find(u'|');
    const std::u16string_view pe = Parameters.substr(0, pbar);
    const std::u16string_view pg =
        pbar == std::u16string_view::npos ? Parameters : Parameters.substr(pbar + 1);
    Add<TProcedure>(Class, Id, tlnEnglish, Description, Attributes, ResultType, pe,
                    std::u16string(Names.substr(0, bar)));
    Add<TProcedure>(Class, Id, tlnGerman, Description, Attributes, ResultType, pg,
                    std::u16string(Names.substr(bar + 1)));
  }
  // The cursor given moves to the record; a call without a cursor, or for
  // a record the cursor cannot read, fails instead of passing silently.
  void AddReadRec(TTplClass& Database) {
    struct TReadRec : TTplBuiltInProcedure {
      using TTplBuiltInProcedure::TTplBuiltInProcedure;
      void ExecuteStatic(TTplContext&, TTplClass*, TTplValueStack& Arguments) override {
        // The cursor was pushed first and lies at -2, the record number at -1. A missing type, or
        // one that is no class, makes the cast null, and so object and cursor as well; all these
        // cases end in the one error below.
        const auto* cls = dynamic_cast<const TTplClass*>(Arguments.GetStackDataType(-2));
        auto* object =
            cls ? static_cast<TTplObject*>(cls->GetObject(*Arguments.GetStackDataValue(-2)))
                : nullptr;
        // The stack only tells that the value is some object. This cast checks that it really is a
        // cursor before its accessor is used.
        auto* cursor = dynamic_cast<TTplCursorObject*>(object);
        if (cursor == nullptr || cursor->Accessor() == nullptr)
          TdbRaise(kTdbeNonCritical, u"ReadRec: no cursor to read with");
        const TTdbDataType* t = Arguments.GetStackDataType(-1);
        // A missing number counts as 0, which the range check below refuses, as records are
        // counted from 1.
        const int64_t recNo = t ? t->GetInteger(*Arguments.GetStackDataValue(-1)) : 0;
        // The range is checked before the cast to 32 bits. Otherwise 4294967297 would turn into 1
        // and the cursor would move to the wrong record. The order of the conditions matters for
        // that.
        if (recNo < 1 || recNo > INT32_MAX ||
            cursor->Accessor()->GotoRecord(static_cast<int32_t>(recNo)) != 0)
          TdbRaise(kTdbeNonCritical, u"ReadRec: record " + dwIntToStr(recNo) + u" cannot be read");
        // Popped only after the move has succeeded; when an error is raised, both arguments are
        // still on the stack. There is no result to store.
        Arguments.Pop(2);
      }
    };
    auto p = std::make_unique<TReadRec>(kReadRec, u"ReadRec", nullptr, cmaStatic,
                                        u"Reads the given record");
    p->SetParameters(FCompiler.ParseParameterList(u"Cur: Cursor; RecNo: Integer"));
    p->SetLanguages(tlnEnglish);
    Database.AddProcedure(std::move(p));
  }
  TTplClass& AddClass(std::u16string English, std::u16string German, bool IsDefault) {
    auto c = std::make_unique<TTplClass>(std::move(English), std::move(German), nullptr, IsDefault);
    // The reference is taken before the pointer is moved away. The move changes the owner, not the
    // address, so ref stays usable as long as the library keeps the class.
    TTplClass& ref = *c;
    FLibrary.AddClass(std::move(c));
    return ref;
  }

 private:
  // The order of these members matters: they are initialised as declared, and FCompiler is given
  // the address of FEnvironment, which therefore has to come first.
  TTplLibrary& FLibrary;
  TTplDbEnvironment FEnvironment;
  TTplCompiler FCompiler;
};

// Adds one enumeration type per language from a single list. Each item must have the form
// English|German=number, and Names the form English|German. Both types get the same numbers, so a
// procedure reading the value need not know in which language it was written.
void AddEnumeration(TTplLibrary& Library, std::u16string_view Names, std::u16string_view Values) {
  TTdbEnumItems english, german;
  int32_t pos = 1;
  std::u16string item;
  while (dwNextToken(Values, u',', 0, item, pos)) {
    const size_t bar = item.find(u'|');
    const size_t eq = item.find(u'=');
    // The characters after "=" are narrowed one by one, which is exact for digits. In
    // "Binary|Binär=4" the bar is at 6 and "=" at 12, which gives value 4, the English name from
    // the first 6 characters and the German one from the 5 characters after the bar.
    const int32_t value = std::stoi(std::string(item.begin() + eq + 1, item.end()));
    english.push_back({item.substr(0, bar), value});
    german.push_back({item.substr(bar + 1, eq - bar - 1), value});
  }
  const size_t bar = Names.find(u'|');
  Library.AddEnumeration(std::make_unique<TTdbEnumType>(std::u16string(Names.substr(0, bar)), false,
                                                        false, english, 6));
  Library.AddEnumeration(std::make_unique<TTdbEnumType>(std::u16string(Names.substr(bar + 1)),
                                                        false, false, german, 6));
}

}  // namespace

// The order of the steps counts: enumerations and classes come first, because the signatures added
// later name them, such as FileType and File in OpenFile or Cursor in ReadRec. A new type belongs
// above the first procedure that mentions it.
void TplRegisterSystemLibrary(TTplLibrary& Library) {
  TRegistrar r(Library);
  AddEnumeration(Library, u"FileType|DateiTyp",
                 u"Oem|Oem=1,Ansi|Ansi=2,Unicode|Unicode=3,Binary|Binär=4");
  AddEnumeration(Library, u"FileAccess|DateiZugriff",
                 u"Read|Lesen=0,Write|Schreiben=1,ReadWrite|LesenSchreiben=2");
  r.AddClass(u"Object", u"Objekt", false);
  // The cursor class is made before the database class, whose constructor takes a pointer to it.
  TTplClass& cursor = *Library.GetClass(Library.AddClass(std::make_unique<TTplCursorClass>()));
  TTplClass& db =
      *Library.GetClass(Library.AddClass(std::make_unique<TTplDatabaseClass>(&cursor, true)));
  TTplClass& file = r.AddClass(u"File", u"Datei", false);
  TTplClass& sys = r.AddClass(u"System", u"System", true);
  TTplClass& str = r.AddClass(u"String", u"String", true);
  TTplClass& io = r.AddClass(u"IO", u"IO", true);
  Library.AddClass(std::make_unique<TTplArrayClass>(u"__IntegerArray", T(kTdbColInt64)));
  // Kept in a reference because Clear is added to this class further down.
  TTplClass& strArray = *Library.GetClass(
      Library.AddClass(std::make_unique<TTplArrayClass>(u"__StringArray", T(kTdbColWideString))));
  Library.AddClass(std::make_unique<TTplArrayClass>(u"__RealArray", T(kTdbColFloat)));
  Library.AddClass(std::make_unique<TTplArrayClass>(u"__TimeArray", T(kTdbColTime)));
  Library.AddClass(std::make_unique<TTplArrayClass>(u"__DateArray", T(kTdbColDate)));
  Library.AddClass(std::make_unique<TTplArrayClass>(u"__DateTimeArray", T(kTdbColDateTime)));

  const TTplLanguages E = tlnEnglish, G = tlnGerman, EG = tlnEnglish | tlnGerman;
  r.Add(sys, kStr, EG, u"Converts the number to a string.", cmaStatic, u"String", u"Value: Real",
        u"Str");
  r.Add(sys, kHeute, G, u"Indicates the current date as a string.", cmaStatic, u"String", u"",
        u"Heute");
  r.Add(sys, kJetzt, G, u"Indicates the current time of day as a string.", cmaStatic, u"String",
        u"", u"Jetzt");
  r.Add(sys, kToday, EG, u"Indicates the current date.", cmaStatic, u"Date", u"", u"Today");
  r.Add(sys, kNow, EG, u"Indicates the current time of day.", cmaStatic, u"Time", u"", u"Now");
  r.Add(sys, kMonth, E, u"Extracts the month out of a date.", cmaStatic, u"Integer", u"ADate: Date",
        u"Month");
  r.Add(sys, kCombineDateTime, E, u"Calculates the time stamp defined by a date and a time.",
        cmaStatic, u"DateTime", u"ADate: Date; ATime: Time", u"CombineDateTime");
  r.Add(sys, kAbs, EG, u"Removes the sign from a number.", cmaStatic, u"Real", u"Value: Real",
        u"Abs");
  r.Add(sys, kSin, EG, u"Returns the sine of the argument in radians", cmaStatic, u"Real",
        u"Value: Real", u"Sin");
  r.Add(sys, kCos, EG, u"Returns the cosine of a number.", cmaStatic, u"Real", u"Value: Real",
        u"Cos");
  r.Add(sys, kArcTan, EG, u"Returns the arc tangent of the number.", cmaStatic, u"Real",
        u"Value: Real", u"ArcTan");
  r.Add(sys, kSqrt, EG, u"Returns the square root of the argument", cmaStatic, u"Real",
        u"Value: Real", u"Sqrt");
  r.Add(sys, kLog, EG, u"Returns the natural log of the value.", cmaStatic, u"Real", u"Value: Real",
        u"Log");
  r.Add(sys, kInt, EG, u"Returns the integral part of the value.", cmaStatic, u"Real",
        u"Value: Real", u"Int");
  r.Add(sys, kFrac, EG, u"Returns the fractional part of X.", cmaStatic, u"Real", u"Value: Real",
        u"Frac");
  r.Add(sys, kFloor, EG, u"Returns the greatest integral number less or equal to the argument.",
        cmaStatic, u"Real", u"Value: Real", u"Floor");
  r.Add(sys, kCeil, EG, u"Returns the least integral number greater or equal to the argument.",
        cmaStatic, u"Real", u"Value: Real", u"Ceil");
  r.Add(sys, kRound, EG, u"Rounds the value to the indicated number of digits.", cmaStatic, u"Real",
        u"Value: Real; Digits: Integer", u"Round");

  r.AddBilingual(str, kLength, u"Length|Länge", u"Returns the number of characters in the string.",
                 u"Integer", u"Str: String");
  r.AddBilingual(str, kUpper, u"Upper|Groß", u"Returns the string in upper case.", u"String",
                 u"Str: String");
  r.Add(str, kExchange, E, u"Replaces all occurences of Old in S by New.", cmaStatic, u"String",
        u"S, Old, New: String", u"Exchange");
  r.Add(str, kFillStr, E, u"Returns S filled up to length Length with Fill.", cmaStatic, u"String",
        u"Str, FillStr: String; Length: Integer", u"FillStr");
  r.Add(str, kHexStr, E, u"Returns the hexadecimal representation of a number.", cmaStatic,
        u"String", u"Value: Integer; Digits: Integer", u"HexStr");
  r.AddBilingual(str, kLower, u"Lower|Klein", u"Returns the string in lowercase.", u"String",
                 u"Str: String");
  r.Add(str, kLTrim, E, u"Returns the string without leading blanks.", cmaStatic, u"String",
        u"Str: String", u"LTrim");
  r.Add(str, kRightStr, E, u"Returns the right part of the string.", cmaStatic, u"String",
        u"Str: String; Count: Integer", u"RightStr");

  r.AddReadRec(db);
  r.Add(sys, kDB, EG, u"Returns a reference to the default database.", cmaStatic, u"Database", u"",
        u"DB");
  r.Add(sys, kSeite, G, u"Indicates the current document page as a string.", cmaStatic, u"String",
        u"", u"Seite");
  r.Add(sys, kZeile, G, u"Indicates the current document line as a string.", cmaStatic, u"String",
        u"", u"Zeile");
  // File methods and opening files work on file objects.
  r.AddBilingual<TTplFileProcedure>(file, 1, u"IsEndOfFile|IstDateiEnde",
                                    u"Returns true when the current file position is at its end.",
                                    u"Boolean", u"", 0);
  r.AddBilingual<TTplFileProcedure>(file, 2, u"ReadLine|ZeileLesen",
                                    u"Reads a text line from the file.", u"String", u"", 0);
  r.AddBilingual<TTplFileProcedure>(file, 3, u"ReadChar|ZeichenLesen",
                                    u"Reads a character from the file.", u"String", u"", 0);
  r.AddBilingual<TTplFileProcedure>(file, 4, u"WriteString|StringSchreiben",
                                    u"Writes a string to the file.", u"", u"Str: String", 0);
  r.AddBilingual<TTplFileProcedure>(file, 5, u"WriteLine|ZeileSchreiben",
                                    u"Writes a text line to the file.", u"",
                                    u"Line: String|Zeile: String", 0);
  r.AddBilingual<TTplFileProcedure>(file, 6, u"Close|Schließen", u"Closes the file.", u"", u"", 0);
  r.AddBilingual(io, kOpenFile, u"OpenFile|DateiÖffnen",
                 u"Opens a file and returns the file object.", u"File",
                 u"FilePath: String; Type: FileType; Access: FileAccess|DateiPfad: String; Typ: "
                 u"DateiTyp; Zugriff: DateiZugriff");
  r.AddBilingual(io, kCreateFile, u"CreateFile|DateiErstellen",
                 u"Create a file and returns the file object.", u"File",
                 u"FilePath: String; Type: FileType|DateiPfad: String; Typ: DateiTyp");
  // Both answer whether the path is there, so they are typed Boolean; a
  // created directory is no file, so CreateDirectory has no result.
  r.AddBilingual(io, kCreateDirectory, u"CreateDirectory|VerzeichnisErstellen",
                 u"Creates a new directory including parent directories.", u"",
                 u"FilePath: String|DateiPfad: String");
  r.AddBilingual(io, kEraseFile, u"EraseFile|DateiLöschen", u"Deletes a file.", u"",
                 u"FilePath: String|DateiPfad: String");
  r.AddBilingual(
      io, kEraseDirectory, u"EraseDirectory|VerzeichnisLöschen",
      u"Deletes a directory including all its content.", u"",
      u"DirPath: String; WithContent: Boolean|VerzeichnisPfad: String; MitInhalt: Boolean");
  r.AddBilingual(io, kFileExists, u"FileExists|ExistiertDatei",
                 u"Returns true if a file with the given name exists.", u"Boolean",
                 u"FilePath: String|DateiPfad: String");
  r.AddBilingual(io, kDirectoryExists, u"DirectoryExists|ExistiertVerzeichnis",
                 u"Returns true if a directory with the given name exists.", u"Boolean",
                 u"FilePath: String|DateiPfad: String");
  r.Add(strArray, 1, EG, u"Sets all elements of the array to their default value.", 0, u"", u"",
        u"Clear");
  // dots, dotIds and dotHelp are read with the same index, so a new dot procedure needs an entry
  // at the same place in all three and a higher bound in the loop. PO and ML share id 1: they are
  // the German and the English name for setting the left margin.
  const std::pair<const char16_t*, TTplLanguages> dots[] = {
      {u"PO", G}, {u"ML", E}, {u"MT", EG}, {u"MR", EG}, {u"MB", EG}};
  const uint16_t dotIds[] = {1, 1, 2, 3, 4};
  const char16_t* dotHelp[] = {
      u"Defines the size of the left margin.", u"Defines the size of the left margin.",
      u"Defines the size of the top margin.", u"Defines the size of the right margin.",
      u"Defines the size of the bottom margin."};
  for (size_t i = 0; i < 5; ++i) {
    auto dot = std::make_unique<TTplDotProcedure>(dotIds[i], dots[i].first, nullptr, cmaStatic,
                                                  dotHelp[i]);
    dot->SetLanguages(dots[i].second);
    Library.AddDotProcedure(std::move(dot));
  }
}

// May be called repeatedly and from several threads: the first call registers, others arriving
// meanwhile wait until it is done. If registering throws, the flag stays unset and the next call
// runs it again.
void TplEnsureSystemLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { TplRegisterSystemLibrary(GetSystemLibrary()); });
}

// Runs the procedure chosen by Id(). The arguments stay on the stack until the result is complete.
// An error leaves through the catch block, which frees a partly made result but does not pop the
// arguments.
void TTplSystemProcedure::ExecuteStatic(TTplContext& Context, TTplClass*,
                                        TTplValueStack& Arguments) {
  const int32_t n = ParameterCount();
  auto arg = [&](int32_t I) {
    const TTdbDataType* t = Arguments.GetStackDataType(I - n);
    if (t == nullptr) TdbRaise(kTdbeNonCritical, u"Missing argument");
    return TTdbDataArg{*Arguments.GetStackDataValue(I - n), t};
  };
  const TTdbDataType* rt = ResultType();
  TTdbDataValue result;
  // The result starts out empty so that the catch block can tell whether a case had already stored
  // something that must be released.
  TTdbDataType::InitValue(result);
  bool produced = true;
  try {
    switch (Id()) {
      case kStr: {
        TTdbDataArg a = arg(0);
        if (a.Type->IsNull(a.Value))
          rt->SetNull(result);
        else
          // A fraction is rounded by the engine's one rule, not refused.
          rt->SetWideString(
              result,
              dwIntToStr(static_cast<int64_t>(dwRoundHalfEven(a.Type->GetDouble(a.Value)))));
        break;
      }
      case kHeute:
      case kJetzt: {
        // The result type here is String, while the clock functions fill a date or a time. The
        // value is therefore made in a temporary of its own type, turned into text, and released
        // with DoneValue before the text is stored.
        const TTdbDataType* t = T(Id() == kHeute ? kTdbColDate : kTdbColTime);
        TTdbDataValue now;
        TTdbDataType::InitValue(now);
        if (Id() == kHeute)
          DataFuncCurrentDate(now, t);
        else
          DataFuncCurrentTime(now, t);
        std::u16string text;
        t->ConvertToString(now, text);
        t->DoneValue(now);
        rt->SetWideString(result, text);
        break;
      }
      // Here rt is the date type itself, so the value goes straight into result, without the
      // temporary and the text that Heute needs.
      case kToday:
        DataFuncCurrentDate(result, rt);
        break;
      case kNow:
        DataFuncCurrentTime(result, rt);
        break;
      case kMonth:
        DataFuncExtractMonth(result, arg(0), rt);
        break;
      case kCombineDateTime:
        DataFuncCombineDateTime(result, arg(0), arg(1), rt);
        break;
      case kAbs:
        DataFuncAbs(result, arg(0), rt);
        break;
      case kSin:
        DataFuncSin(result, arg(0), rt);
        break;
      case kCos:
        DataFuncCos(result, arg(0), rt);
        break;
      case kArcTan:
        DataFuncArcTan(result, arg(0), rt);
        break;
      case kLog:
        DataFuncLog(result, arg(0), rt);
        break;
      case kSqrt: {
        TTdbDataArg a = arg(0);
        if (a.Type->IsNull(a.Value)) {
          rt->SetNull(result);
        } else {
          const double x = a.Type->GetDouble(a.Value);
          const double r = std::sqrt(x);
          // The square root of a negative number comes back as NaN, which is reported as out of
          // range instead of being stored. Testing the result also catches an argument that is NaN
          // already.
          if (std::isnan(r)) TdbRaise(kTdbeValueOutOfRange, {u"Sqrt"});
          rt->SetDouble(result, r);
        }
        break;
      }
      case kInt:
        DataFuncInt(result, arg(0), rt);
        break;
      case kFrac:
        DataFuncFrac(result, arg(0), rt);
        break;
      case kFloor:
        DataFuncFloor(result, arg(0), rt);
        break;
      case kCeil:
        DataFuncCeiling(result, arg(0), rt);
        break;
      case kRound: {
        TTdbDataArg a = arg(0);
        TTdbDataArg d = arg(1);
        if (a.Type->IsNull(a.Value)) {
          rt->SetNull(result);
        } else {
          // The limits keep the power of ten finite. Negative digits round before the decimal
          // point: 1234 with -2 is scaled to 12.34, rounded to 12 and divided by 0.01, which gives
          // 1200. With 2 digits, 3.14159 becomes 314.159, then 314, then 3.14.
          const int64_t digits = std::clamp<int64_t>(d.Type->GetInteger(d.Value), -15, 15);
          const double scale = std::pow(10.0, double(digits));
          const double x = a.Type->GetDouble(a.Value);
          const double scaled = x * scale;
          // Scaling can overflow: 1e300 with 15 digits would be 1e315, more than a double holds.
          // The value is then returned as it came.
          rt->SetDouble(result, std::isfinite(scaled) ? dwRoundHalfEven(scaled) / scale : x);
        }
        break;
      }
      case kLength:
        DataFuncLen(result, arg(0), rt);
        break;
      case kUpper:
        DataFuncUpper(result, arg(0), rt);
        break;
      case kLower:
        DataFuncLower(result, arg(0), rt);
        break;
      case kRightStr:
        DataFuncRightStr(result, arg(0), arg(1), rt);
        break;
      case kExchange: {
        std::u16string s, o, w;
        TTdbDataArg a = arg(0), b = arg(1), c = arg(2);
        a.Type->GetWideString(a.Value, s);
        b.Type->GetWideString(b.Value, o);
        c.Type->GetWideString(c.Value, w);
        std::u16string out;
        // An empty Old would match at every position without moving i on, and the loop below would
        // never end. S is returned unchanged instead.
        if (o.empty()) {
          out = s;
        } else {
          // Goes from left to right and continues behind each match, so inserted text is not
          // searched again and matches do not overlap: "aaa" with Old "aa" and New "b" gives "ba".
          // Near the end, compare sees only the characters left, and a shorter rest does not
          // match.
          for (size_t i = 0; i < s.size();) {
            if (s.compare(i, o.size(), o) == 0) {
              out += w;
              i += o.size();
            } else {
              out += s[i++];
            }
          }
        }
        rt->SetWideString(result, out);
        break;
      }
      case kFillStr: {
        std::u16string s, f;
        TTdbDataArg a = arg(0), b = arg(1), c = arg(2);
        a.Type->GetWideString(a.Value, s);
        b.Type->GetWideString(b.Value, f);
        // The cap of 1048576 characters keeps a huge Length from filling memory. It limits the
        // filling only: a string already longer than Length is returned whole, not cut.
        const int64_t len = std::min<int64_t>(c.Type->GetInteger(c.Value), 1 << 20);
        // Appends the fill string character by character, starting over at its end: "7" filled
        // with "ab" to length 4 gives "7aba". The test for an empty fill string also protects the
        // remainder below from a division by zero.
        for (size_t i = 0; !f.empty() && int64_t(s.size()) < len; ++i)
          s += f[i % f.size()];
        rt->SetWideString(result, s);
        break;
      }
      case kHexStr: {
        TTdbDataArg a = arg(0), b = arg(1);
        // Unsigned, so that shifting right brings in zeros and the loop ends for negative numbers
        // too: -1 gives sixteen F. Sixteen hexadecimal digits hold all 64 bits, hence the upper
        // limit for Digits.
        uint64_t v = static_cast<uint64_t>(a.Type->GetInteger(a.Value));
        const int64_t digits = std::clamp<int64_t>(b.Type->GetInteger(b.Value), 0, 16);
        std::u16string out;
        // The body runs at least once, so 0 gives "0" even when Digits is 0. Digits is a minimum
        // width: 255 with 4 gives "00FF", while with 1 it stays "FF".
        do {
          out.insert(out.begin(), u"0123456789ABCDEF"[v & 15]);
          v >>= 4;
        } while (v != 0);
        while (int64_t(out.size()) < digits)
          out.insert(out.begin(), u'0');
        rt->SetWideString(result, out);
        break;
      }
      case kLTrim: {
        std::u16string s;
        TTdbDataArg a = arg(0);
        a.Type->GetWideString(a.Value, s);
        TdbTrimLeftChar(s, u' ');
        rt->SetWideString(result, s);
        break;
      }
      case kDB: {
        // The result type of DB is the class Database itself, so rt is passed on as the class for
        // the object that the context supplies. The const_cast is there because result types are
        // held as const.
        TTplDatabaseObject& database =
            TplContextDatabase(Context, const_cast<TTplClass*>(dynamic_cast<const TTplClass*>(rt)));
        rt->SetObject(result, &database);
        break;
      }
      case kOpenFile:
      case kCreateFile:
      case kFileExists:
      case kDirectoryExists:
      case kCreateDirectory:
      case kEraseFile:
      case kEraseDirectory:
        // The arguments are still on the stack during this call and are popped below for all cases
        // alike, so the called function must leave them there. Its answer decides whether result
        // is stored.
        produced = TplExecuteIoProcedure(Id(), Context, Arguments, n, rt, result);
        break;
      case kSeite:
      case kZeile: {
        const TTplPrintout* printout = TplCurrentPrintout();
        // Page and line exist only while a job prints, so a call outside of one raises an error
        // rather than returning a made-up number.
        if (printout == nullptr) TdbRaise(kTdbeNonCritical, u"No print-out is running");
        rt->SetWideString(result, dwIntToStr(Id() == kSeite ? printout->CurrentPageNo()
                                                            : printout->CurrentLineNo()));
        break;
      }
      default:
        // Print-out and file work is done by the objects that own it.
        produced = false;
        break;
    }
  } catch (...) {
    // A case may fail after it has filled result. Nobody else knows of this local value, so it is
    // released here; an empty one holds nothing, and without a result type there is none.
    if (rt && !TTdbDataType::IsEmpty(result)) rt->DoneValue(result);
    throw;
  }
  // After the pop, -1 is the item that lay just below the arguments. The caller must have put an
  // empty item there for a procedure with a result. The value is assigned as it is and not
  // released here, so the stack item takes over what it holds.
  Arguments.Pop(n);
  if (rt && produced) *Arguments.ReplaceEmptyStackItem(-1, rt) = result;
}

}  // namespace tdb
