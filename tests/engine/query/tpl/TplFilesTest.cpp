// File objects and the IO procedures, driven by small procedural programs
// that write and read files, and by the objects directly where a program
// cannot reach the case.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/TdbError.h"
#include "engine/core/dwExceptions.h"
#include "engine/core/dwStreams.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/tpl/TplBase.h"
#include "engine/query/tpl/TplCompiler.h"
#include "engine/query/tpl/TplFile.h"
#include "engine/query/tpl/TplInterpreter.h"
#include "engine/query/tpl/TplSystem.h"
#include "tests/TempDir.h"

namespace tdb_test {
namespace {

using namespace tdb;
namespace fs = std::filesystem;

// Reads the whole file in binary mode, so line ends are compared byte for byte. A file that cannot
// be opened gives an empty string, not a failure.
std::string Bytes(const fs::path& Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces any earlier content. The string_view carries its length, so bytes after an embedded NUL
// are written too, and the temporary stream closes the file before the next statement opens it.
void Put(const fs::path& Path, std::string_view Data) {
  std::ofstream(Path, std::ios::binary) << Data;
}

// Fixture that compiles a module into Program, runs its procedure P and then reads the module's
// global variables. Members are destroyed in reverse order: the interpreter and the program go
// before Dir, whose directory holds the files they worked on.
class TplFiles : public ::testing::Test {
 protected:
  // Runs before the first fixture is built, because the initializers of Env and Ctx already ask
  // for the system library.
  static void SetUpTestSuite() { TplEnsureSystemLibrary(); }
  void SetUp() override {
    ASSERT_FALSE(Dir.Path().empty());
    Run.SetStepLimit(1000000);
  }

  // Tests paste the result between single quotes in program text, so Name must not contain an
  // apostrophe.
  std::u16string Path(std::string_view Name) const {
    return dwUtf8ToUtf16((fs::path(Dir.Path()) / Name).string());
  }
  // Compiles the module and runs its procedure P.
  void Module(std::u16string Source) {
    // The source must define a procedure P. An exception the program does not catch leaves through
    // this call, which the missing file test relies on.
    TTplUnitList units{{u"m.tpl", u"", u"", std::move(Source), false}};
    Compiler.Compile(units, u"", Program, &Env);
    Run.StartProcedure(u"P", &Ctx, u"m", &Program);
    Run.Run(tdmRun);
  }
  // Index counts the module's variables in the order of their vardefs, from 0: after "vardef a, b:
  // string; vardef eof1, eof2: boolean" b is 1 and eof2 is 3. A null value reads as an empty
  // string, so the two cannot be told apart here.
  std::u16string Text(int32_t Index) {
    TTplVariable* v = Program.GetModule(0)->GetVariable(Index);
    std::u16string s;
    if (!v->DataType()->IsNull(*v->DataValuePtr()))
      v->DataType()->GetWideString(*v->DataValuePtr(), s);
    return s;
  }
  // Serves booleans as well, which read as 0 or 1. Unlike Text it makes no check for null.
  int64_t Integer(int32_t Index) {
    TTplVariable* v = Program.GetModule(0)->GetVariable(Index);
    return v->DataType()->GetInteger(*v->DataValuePtr());
  }
  TTplClass* FileClass() { return GetSystemLibrary().GetClass(kTplFileClassId); }

  tvl_test::TempDir Dir{"tpl_files"};
  TTplDbEnvironment Env{&GetSystemLibrary(), nullptr};
  TTplContext Ctx{&GetSystemLibrary(), nullptr};
  TTplCompiler Compiler;
  TTPlProgram Program;
  TTplInterpreter Run;
};

TEST_F(TplFiles, ProgramReadsAnsiLinesUpToTheEnd) {
  // The last line has no line end: the second ReadLine stops at the end of the file, and only then
  // does IsEndOfFile turn true.
  Put(fs::path(Dir.Path()) / "in.txt", "A\r\nB");
  Module(
      u"vardef a, b: string; vardef eof1, eof2: boolean;\n"
      u"procedure P\n"
      u"  vardef f: File;\n"
      u"  f := OpenFile('" +
      Path("in.txt") +
      u"', FileType.Ansi, FileAccess.Read);\n"
      u"  a := f.ReadLine; eof1 := f.IsEndOfFile;\n"
      u"  b := f.ReadLine; eof2 := f.IsEndOfFile;\n"
      u"  f.Close;\n"
      u"endproc\n");
  EXPECT_EQ(Text(0), u"A");
  EXPECT_EQ(Text(1), u"B");
  EXPECT_EQ(Integer(2), 0);
  EXPECT_EQ(Integer(3), 1);
}

TEST_F(TplFiles, ProgramWritesEachKindAndReadsItBack) {
  // Every kind keeps what it can hold: Hungarian letters through code page
  // 1250, letters of code page 850 that 1252 also has through OEM.
  struct Case {
    const char16_t* Kind;
    std::u16string Text;
    // Expected file content. Strings with embedded NULs give their length, as a plain literal
    // would end at the first one: "Ab" with CR LF is 4 units of 2 bytes, so 8.
    std::string Bytes;
  } cases[] = {
      {u"Ansi", u"Tűrő ő ű", "T\xFBr\xF5 \xF5 \xFB\r\n"},
      {u"Oem", u"Müller ß é", "M\x81ller \xE1 \x82\r\n"},
      {u"Unicode", u"Ab", std::string("A\0b\0\r\0\n\0", 8)},
      {u"Binary", u"Ω", std::string("\xA9\x03\r\0\n\0", 6)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(dwUtf16ToUtf8(c.Kind));
    const std::u16string file = Path("out.txt");
    // Text reads module 0, so the previous case's module has to go first. The file name is reused
    // too: CreateFile must replace the old content, and the empty WriteString must add nothing.
    Program.Clear();
    Module(
        u"vardef back: string;\n"
        u"procedure P\n"
        u"  vardef f: File;\n"
        u"  f := CreateFile('" +
        file + u"', FileType." + c.Kind +
        u");\n"
        u"  f.WriteString('');\n"
        u"  f.WriteLine('" +
        c.Text +
        u"');\n"
        u"  f.Close;\n"
        u"  f := OpenFile('" +
        file + u"', FileType." + c.Kind +
        u", FileAccess.Read);\n"
        u"  back := f.ReadLine;\n"
        u"  f.Close;\n"
        u"endproc\n");
    EXPECT_EQ(Bytes(dwUtf16ToUtf8(file)), c.Bytes);
    EXPECT_EQ(Text(0), c.Text);
  }
}

TEST_F(TplFiles, LineEndsAndTheLastLine) {
  struct Case {
    const char* Name;
    std::string Bytes;
    std::vector<std::u16string> Lines;
  } cases[] = {
      {"CR LF", "a\r\nb\r\n", {u"a", u"b"}},
      {"LF", "a\nb", {u"a", u"b"}},
      {"lone CR keeps what follows", "a\rb\rc", {u"a", u"b", u"c"}},
      {"lone CR at the end", "a\r", {u"a"}},
      {"empty lines", "\r\n\n", {u"", u""}},
  };
  // The end is tested before each read, so a closing line end adds no empty line: "a\r\nb\r\n"
  // gives two lines. In "\r\n\n" the CR LF counts once and the LF once, giving two empty lines.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Put(fs::path(Dir.Path()) / "l.txt", c.Bytes);
    auto f = TTplFileObject::OpenFile(FileClass(), Path("l.txt"), 0, tfkAnsi);
    std::vector<std::u16string> lines;
    while (!f->IsEndOfFile())
      lines.push_back(f->ReadLine());
    EXPECT_EQ(lines, c.Lines);
  }
}

TEST_F(TplFiles, ReadingPastTheEndOrFromAutoIsError2) {
  Put(fs::path(Dir.Path()) / "one.txt", std::string("x\0y", 3));
  // Returns the error code of one ReadChar, or 0 if it succeeded; the character itself is dropped.
  // Exceptions of other types pass through.
  auto read = [](TTplFileObject& F) {
    try {
      F.ReadChar();
    } catch (const ETdbEngine& e) {
      return e.Code();
    }
    // Typed to match Code(), since all returns of a lambda must deduce the same type.
    return int16_t{0};
  };
  // Three bytes give three characters, the NUL among them; only the fourth read fails.
  auto ansi = TTplFileObject::OpenFile(FileClass(), Path("one.txt"), 0, tfkAnsi);
  EXPECT_EQ(read(*ansi), 0);
  EXPECT_EQ(read(*ansi), 0);
  EXPECT_EQ(read(*ansi), 0);
  EXPECT_EQ(read(*ansi), 2);
  // Open files are exclusive, so each object is released before the same file is opened again.
  ansi.reset();
  // Three bytes hold one UTF-16 unit and a half.
  auto wide = TTplFileObject::OpenFile(FileClass(), Path("one.txt"), 0, tfkUnicode);
  // The bytes 'x' and NUL form the first unit, low byte first. The single 'y' left over is
  // reported as the end, not as half a character.
  EXPECT_EQ(wide->ReadChar(), u'x');
  EXPECT_EQ(read(*wide), 2);
  wide.reset();
  auto automatic = TTplFileObject::OpenFile(FileClass(), Path("one.txt"), 0, tfkAuto);
  EXPECT_EQ(read(*automatic), 2);
  // A closed object still answers: reads fail with the same code and IsEndOfFile is true, so a
  // loop reading up to the end stops.
  automatic->Close();
  EXPECT_EQ(read(*automatic), 2);
  EXPECT_TRUE(automatic->IsEndOfFile());
}

TEST_F(TplFiles, MissingFileReachesTheCallerAsOpenError) {
  EXPECT_THROW(Module(u"procedure P vardef f: File;\n f := OpenFile('" + Path("none.txt") +
                      u"', FileType.Ansi, FileAccess.Read);\nendproc\n"),
               EFOpenError);
}

TEST_F(TplFiles, ReleasedObjectClosesItsFile) {
  const std::u16string file = Path("held.txt");
  auto f = TTplFileObject::CreateFile(FileClass(), file, tfkAnsi);
  f->WriteString(u"x");
  // Open files are exclusive: nobody else may open or delete it meanwhile.
  EXPECT_FALSE(TTplFileObject::EraseFile(file));
  // No Close was called: releasing the object alone must write out the text and give up the file,
  // after which erasing succeeds.
  f.reset();
  EXPECT_EQ(Bytes(dwUtf16ToUtf8(file)), "x");
  EXPECT_TRUE(TTplFileObject::EraseFile(file));
  EXPECT_FALSE(TTplFileObject::FileExists(file));
}

TEST_F(TplFiles, DirectoriesWithBackslashesAndMissingParents) {
  // None of the three levels exists yet, so the parents must be created as well.
  const std::u16string nested = dwUtf8ToUtf16(Dir.Path()) + u"\\a\\b\\c";
  Module(u"vardef there, file: boolean;\nprocedure P\n  CreateDirectory('" + nested +
         u"');\n  there := DirectoryExists('" + nested + u"');\n  file := FileExists('" + nested +
         u"');\nendproc\n");
  // Checked component by component through std::filesystem, which proves that the backslashes were
  // taken as separators and not as part of one long name.
  EXPECT_TRUE(fs::is_directory(fs::path(Dir.Path()) / "a" / "b" / "c"));
  EXPECT_EQ(Integer(0), 1);
  EXPECT_EQ(Integer(1), 0);
}

TEST_F(TplFiles, EraseDirectoryRemovesTheTreeButNoLinkTarget) {
  const fs::path root = fs::path(Dir.Path()) / "tree";
  const fs::path outside = fs::path(Dir.Path()) / "outside";
  fs::create_directories(root / "x" / "y");
  fs::create_directories(outside / "keep");
  Put(root / "f1", "1");
  Put(root / "x" / "y" / "f2", "2");
  Put(outside / "keep" / "precious", "p");
  // Following either link while deleting would destroy "precious", which lies outside the tree.
  fs::create_directory_symlink(outside, root / "x" / "link");
  fs::create_symlink(outside / "keep" / "precious", root / "filelink");

  // Without the recursive flag a directory with content is refused and left untouched.
  EXPECT_FALSE(TTplFileObject::EraseDirectory(dwUtf8ToUtf16(root.string()), false));
  EXPECT_TRUE(fs::exists(root / "f1"));

  Module(u"procedure P\n  EraseDirectory('" + dwUtf8ToUtf16(root.string()) +
         u"', true);\nendproc\n");
  EXPECT_FALSE(fs::exists(root));
  EXPECT_EQ(Bytes(outside / "keep" / "precious"), "p");

  // A link named as the directory goes itself.
  fs::create_directory_symlink(outside, fs::path(Dir.Path()) / "alias");
  EXPECT_TRUE(TTplFileObject::EraseDirectory(
      dwUtf8ToUtf16((fs::path(Dir.Path()) / "alias").string()), true));
  // symlink_status looks at the link itself, so a link left dangling would still be noticed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(fs::path(Dir.Path()) / "alias")));
  EXPECT_EQ(Bytes(outside / "keep" / "precious"), "p");
}

TEST_F(TplFiles, MemoryFileOutlivesTheObjectsThatClosedIt) {
  // "ramtext" is found before anything opens it and again after EraseAllMemoryFiles, unlike files
  // made by name. Lookups ignore case.
  ASSERT_NE(TTplFileObject::FindMemoryFile(u"ramtext"), nullptr);
  EXPECT_EQ(TTplFileObject::FindMemoryFile(u"Scratch"), nullptr);
  auto w = TTplFileObject::OpenMemoryFile(FileClass(), u"Scratch", tfkUnicode);
  w->WriteLine(u"kept");
  w->Close();
  w.reset();
  TStream* stream = TTplFileObject::FindMemoryFile(u"SCRATCH");
  ASSERT_NE(stream, nullptr);
  // "kept" and CR LF are 6 units of 2 bytes each.
  EXPECT_EQ(stream->GetSize(), 12);
  // Opening does not rewind the stream, so without this the reader would start behind the text
  // just written.
  stream->SetPosition(0);
  auto r = TTplFileObject::OpenMemoryFile(FileClass(), u"scratch", tfkUnicode);
  EXPECT_EQ(r->ReadLine(), u"kept");
  r.reset();
  TTplFileObject::EraseAllMemoryFiles();
  EXPECT_EQ(TTplFileObject::FindMemoryFile(u"Scratch"), nullptr);
  ASSERT_NE(TTplFileObject::FindMemoryFile(u"RamText"), nullptr);
}

TEST_F(TplFiles, MemoryFileListFromSeveralThreads) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      const std::u16string name = u"T" + dwUtf8ToUtf16(std::to_string(t));
      for (int i = 0; i < 200; ++i) {
        // Each thread has a name of its own, so the threads contend for the shared list and not
        // for one file's content.
        auto f = TTplFileObject::OpenMemoryFile(nullptr, name, tfkAnsi);
        f->WriteString(u"x");
        EXPECT_NE(TTplFileObject::FindMemoryFile(name), nullptr);
      }
    });
  for (auto& t : threads)
    t.join();
  for (int t = 0; t < 4; ++t)
    EXPECT_EQ(TTplFileObject::FindMemoryFile(u"t" + dwUtf8ToUtf16(std::to_string(t)))->GetSize(),
              200);
}

}  // namespace
}  // namespace tdb_test
