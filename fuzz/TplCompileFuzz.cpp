// The procedural language's compiler over arbitrary source. The first byte
// chooses what is compiled (module, report job, expression, condition or
// statement block) and the active class; the rest is the source, one
// character per byte. Nothing may crash, hang or leak; a failed compile
// leaves a given program at its old size and the compiler ready for the
// next source.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/TdbData.h"
#include "engine/core/TdbFieldCodec.h"
#include "engine/core/dwExceptions.h"
#include "engine/query/tpl/TplBase.h"
#include "engine/query/tpl/TplCompiler.h"

using namespace tdb;

namespace {

void Check(bool Condition) {
  if (!Condition) std::abort();
}

const TTdbDataType* T(int16_t Code) {
  return TTdbDataType::GetVuzezIVDataType(Code);
}

// A class with members, a default class with static procedures, an array
// class, an enumeration and a dot procedure.
TTplLibrary& Library() {
  static TTplLibrary* library = [] {
    auto* lib = new TTplLibrary;
    auto motor = std::make_unique<TTplClass>(u"Motor", u"Motor", nullptr, false);
    motor->AddProcedure(
        std::make_unique<TTplBuiltInProcedure>(0, u"Power", T(kTdbColInt64), cmaProperty, u""));
    auto rename = std::make_unique<TTplBuiltInProcedure>(1, u"Rename", nullptr, 0, u"");
    rename->AddParameter(std::make_unique<TTplParameter>(u"s", T(kTdbColWideString), tppIn));
    motor->AddProcedure(std::move(rename));
    motor->AddProcedure(
        std::make_unique<TTplBuiltInProcedure>(2, u"Make", motor.get(), cmaStatic, u""));
    lib->AddClass(std::move(motor));
    auto sys = std::make_unique<TTplClass>(u"Sys", u"Sys", nullptr, true);
    auto max = std::make_unique<TTplBuiltInProcedure>(0, u"Max", T(kTdbColInt64), cmaStatic, u"");
    max->AddParameter(std::make_unique<TTplParameter>(u"a", T(kTdbColInt64), tppIn));
    max->AddParameter(std::make_unique<TTplParameter>(u"b", T(kTdbColWideString), tppIn));
    max->SetMandatoryParamCount(1);
    sys->AddProcedure(std::move(max));
    lib->AddClass(std::move(sys));
    lib->AddClass(std::make_unique<TTplArrayClass>(u"IntArray", T(kTdbColInt64)));
    lib->AddEnumeration(std::make_unique<TTdbEnumType>(
        u"Color", false, false, TTdbEnumItems{{u"Red", 1}, {u"Green", 2}}, 6));
    lib->AddDotProcedure(
        std::make_unique<TTplBuiltInProcedure>(0, u"LeftMargin", nullptr, cmaStatic, u""));
    return lib;
  }();
  return *library;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1) return 0;
  const uint8_t options = Data[0];
  std::u16string source;
  for (size_t i = 1; i < Size; ++i)
    source.push_back(static_cast<char16_t>(Data[i]));

  TTplDbEnvironment env(&Library(), nullptr);
  TTplCompiler compiler;
  const int16_t classId = (options & 8) ? 1 : 0;
  std::vector<uint8_t> tokens;
  try {
    switch (options % 8) {
      case 0:
      case 1: {
        TTplUnitList units{{u"fuzz.tpl", u"", classId ? u"Motor" : u"", source, false}};
        TTPlProgram program;
        compiler.Compile(units, u"", program, &env);
        break;
      }
      case 2: {
        TTplUnitList units{{u"fuzz.job", u"", u"", source, false}};
        TTPlProgram program;
        compiler.Compile(units, u"", program, &env);
        break;
      }
      case 3: {
        TTPlProgram program;
        program.AppendPCode(tpcReturn);
        try {
          compiler.CompileScalarExpression(classId, source, nullptr, tokens, &program, &env);
        } catch (const Exception&) {
          Check(program.Size() == 2);
          throw;
        }
        Check(program.Size() == 2);
        break;
      }
      case 4:
        compiler.CompileBooleanExpression(classId, source, tokens, nullptr, &env);
        break;
      case 5:
        compiler.CompileBlock(classId, source, nullptr, tokens, &env);
        break;
      case 6:
        (void)compiler.ValidateScalarExpression(classId, &env, source);
        break;
      default:
        (void)compiler.ParseParameterList(source);
        break;
    }
  } catch (const Exception&) {
  }
  compiler.CompileScalarExpression(0, u"1 + 2", nullptr, tokens, nullptr, &env);
  Check(tokens.size() == 13 + 13 + 2);
  return 0;
}
