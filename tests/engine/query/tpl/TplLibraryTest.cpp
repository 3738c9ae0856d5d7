// The system library, called from compiled expressions through the
// interpreter.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/TdbError.h"
#include "engine/core/dwExceptions.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/tpl/TplBase.h"
#include "engine/query/tpl/TplCompiler.h"
#include "engine/query/tpl/TplInterpreter.h"
#include "engine/query/tpl/TplSystem.h"

namespace tdb_test {
namespace {

using namespace tdb;

// Eval compiles an expression and runs it against the shared system library, with neither a
// catalog nor column accessors behind it, so the sources here cannot refer to table columns.
class TplLibrary : public ::testing::Test {
 protected:
  // Runs once, before the first fixture object is built, so the library is already filled when Env
  // and Ctx take its address.
  static void SetUpTestSuite() { TplEnsureSystemLibrary(); }

  std::string Eval(std::u16string_view Source, TTplLanguages Languages = tlnEnglish) {
    // The languages stay set in Env until the next call, so each Eval sets them anew and falls
    // back to English unless told otherwise.
    Env.SetLanguages(Languages);
    std::vector<uint8_t> tokens;
    Compiler.CompileScalarExpression(0, Source, nullptr, tokens, nullptr, &Env);
    TTdbDataValue value;
    const TTdbDataType* type = Run.EvaluateScalarExpression(0, tokens, nullptr, value, &Ctx);
    std::string text = "NULL";
    if (!type->IsNull(value)) {
      std::u16string s;
      type->ConvertToString(value, s);
      text = dwUtf16ToUtf8(s);
    }
    type->DoneValue(value);
    return text;
  }

  TTplDbEnvironment Env{&GetSystemLibrary(), nullptr};
  TTplContext Ctx{&GetSystemLibrary(), nullptr};
  TTplCompiler Compiler;
  TTplInterpreter Run;
};

TEST_F(TplLibrary, RegistersTheClassesInTheirOrder) {
  TTplLibrary& lib = GetSystemLibrary();
  const char16_t* names[] = {u"Object",         u"Cursor",      u"Database",    u"File",
                             u"System",         u"String",      u"IO",          u"__IntegerArray",
                             u"__StringArray",  u"__RealArray", u"__TimeArray", u"__DateArray",
                             u"__DateTimeArray"};
  // Stops the test before GetClass is asked for an id that does not exist. Further classes may
  // follow the 13 listed.
  ASSERT_GE(lib.MaxClassId(), 13);
  // Class ids count from 1, so the position in this list fixes the id: File is fourth and has id
  // 4, which the German name "Datei" must find as well. A result of 0 means not found.
  for (int32_t i = 0; i < 13; ++i)
    EXPECT_EQ(lib.GetClass(i + 1)->EnglishName(), names[i]);
  EXPECT_EQ(lib.FindClass(u"Datei", tlnGerman), 4);
  EXPECT_EQ(lib.FindClass(u"File", tlnGerman), 0);
  EXPECT_GT(lib.FindEnumeration(u"DateiTyp"), 0);
}

TEST_F(TplLibrary, ProceduresComputeTheirResults) {
  struct Case {
    const char16_t* Source;
    const char* Result;
  } cases[] = {
      {u"Round(0.125, 2)", "0.12"},
      {u"Round(2.345, 2)", "2.35"},
      {u"Round(2.5, 0)", "2"},
      {u"Str(3.7)", "4"},
      {u"Str(12)", "12"},
      {u"Abs(0 - 2.5)", "2.5"},
      {u"Sqrt(16)", "4"},
      {u"Floor(2.7) + Ceil(2.2)", "5"},
      {u"Length('abcd')", "4"},
      {u"Upper('abc') + Lower('DEF')", "ABCdef"},
      {u"Exchange('a-b-c', '-', '+')", "a+b+c"},
      {u"FillStr('ab', '.', 5)", "ab..."},
      {u"HexStr(255, 4)", "00FF"},
      {u"LTrim('  x ')", "x "},
      {u"RightStr('motor', 3)", "tor"},
      {u"Month(1.2.2024)", "2"},
  };
  // Round sends exact ties to the even digit, so 0.125 gives 0.12 and 2.5 gives 2. The binary
  // value of 2.345 lies slightly above the tie and goes up. The 1.2.2024 in Month is read day
  // first, hence February.
  for (const auto& c : cases) {
    SCOPED_TRACE(dwUtf16ToUtf8(c.Source));
    try {
      EXPECT_EQ(Eval(c.Source), c.Result);
    } catch (const Exception& e) {
      // Catching the error here reports its text and lets the remaining cases run.
      ADD_FAILURE() << dwUtf16ToUtf8(e.Message());
    }
  }
}

TEST_F(TplLibrary, LanguagesAndFailures) {
  // With German selected a procedure answers to its English name too, unlike the class lookup
  // above: 3 + 2 gives 5.
  EXPECT_EQ(Eval(u"Länge('abc') + Length('de')", tlnGerman), "5");
  try {
    Eval(u"Sqrt(0 - 1)");
    ADD_FAILURE();
  } catch (const ETdbEngine& e) {
    EXPECT_EQ(e.Code(), kTdbeValueOutOfRange);
    EXPECT_NE(dwUtf16ToUtf8(e.Message()).find("Sqrt"), std::string::npos);
  }
  // A context without database has no "DB"; without a catalog no relation
  // is a member of it.
  EXPECT_THROW(Eval(u"DB"), ETdbEngine);
  EXPECT_THROW(Eval(u"DB.motors"), ETplMemberExpected);
}

TEST_F(TplLibrary, FileSystemProcedures) {
  // The process id in the name keeps test processes that run at the same time out of each other's
  // directories.
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("tpl_io_" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  // Neither level exists yet, so CreateDirectory has to make the parent "a" along with "b".
  const std::u16string dir = dwUtf8ToUtf16((root / "a" / "b").string());
  std::vector<uint8_t> tokens;
  // The path is pasted between single quotes, so it must not contain one itself.
  Compiler.CompileBlock(0, u"CreateDirectory('" + dir + u"');", nullptr, tokens, &Env);
  Run.EvaluateStatements(0, tokens, &Ctx);
  EXPECT_TRUE(std::filesystem::is_directory(root / "a" / "b"));
  EXPECT_EQ(Eval(u"DirectoryExists('" + dir + u"')"), "True");
  EXPECT_EQ(Eval(u"FileExists('" + dir + u"')"), "False");
  tokens.clear();
  // The directory is not empty, as it still holds a/b; the check below expects the whole tree to
  // be gone.
  Compiler.CompileBlock(0, u"EraseDirectory('" + dwUtf8ToUtf16(root.string()) + u"', true);",
                        nullptr, tokens, &Env);
  Run.EvaluateStatements(0, tokens, &Ctx);
  EXPECT_FALSE(std::filesystem::exists(root));
  EXPECT_THROW(Eval(u"Str(ReadRec)"), Exception);
}

}  // namespace
}  // namespace tdb_test
