// The interpreter over arbitrary programs. The first byte chooses the
// input: even, the rest is module source (one character per byte) that is
// compiled and whose procedure P runs; odd, the rest is raw p-code that is
// run as an expression or a statement block. Runs are bounded in steps;
// nothing may crash, hang, leak or read outside the program, and an
// evaluation leaves the interpreter ready for the next one. The system
// library is there, arrays and their methods included, but for the IO
// class, whose procedures would create and delete files. Raw code that
// makes a compiled plan (literals, arithmetic, comparisons, and, or, not)
// must answer through the plan exactly as through the interpreter.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/core/TdbData.h"
#include "engine/core/dwExceptions.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/tpl/TplBase.h"
#include "engine/query/tpl/TplCodePlan.h"
#include "engine/query/tpl/TplCompiler.h"
#include "engine/query/tpl/TplInterpreter.h"
#include "engine/query/tpl/TplSystem.h"

using namespace tdb;

namespace {

void Check(bool Condition) {
  if (!Condition) std::abort();
}

TTplLibrary& Library() {
  static TTplLibrary library;
  static const bool filled = [] {
    TplRegisterSystemLibrary(library);
    library.RemoveClass(u"IO");
    return true;
  }();
  (void)filled;
  return library;
}

// What an evaluation came to: the value's text and type, or the message of
// what it raised.
template <typename Fn>
std::string OutcomeOf(Fn Evaluate) {
  TTdbDataValue value;
  const TTdbDataType* type = nullptr;
  try {
    type = Evaluate(value);
    if (type == nullptr) return "left to the interpreter";
    std::u16string text;
    if (!type->IsNull(value)) type->ConvertToString(value, text);
    const std::string answer = "value " + std::to_string(type->ColumnType()) + " " +
                               (type->IsNull(value) ? "null" : dwUtf16ToUtf8(text));
    type->DoneValue(value);
    return answer;
  } catch (const Exception& e) {
    if (type != nullptr) type->DoneValue(value);
    return std::string("raises ") + e.what();
  }
}

void CheckPlans(std::span<const uint8_t> Code, uint8_t Options, TTplContext& Context) {
  if (std::unique_ptr<TTplCodePlan> plan = TTplCodePlan::BuildScalar(Code)) {
    TTplInterpreter interpreter;
    const std::string expected = OutcomeOf([&](TTdbDataValue& V) {
      return interpreter.EvaluateScalarExpression(0, Code, nullptr, V, &Context);
    });
    const std::string planned =
        OutcomeOf([&](TTdbDataValue& V) { return plan->Calculate(&Context, nullptr, V); });
    Check(planned == "left to the interpreter" || planned == expected);
  }
  const bool caseInsensitive = (Options & 4) != 0, jokers = (Options & 8) != 0;
  if (std::unique_ptr<TTplCodePlan> plan =
          TTplCodePlan::BuildCondition(Code, caseInsensitive, jokers)) {
    TTplInterpreter interpreter;
    interpreter.SetTextComparison(caseInsensitive, jokers);
    std::string expected, planned;
    try {
      expected = interpreter.EvaluateBooleanExpression(0, Code, &Context) ? "holds" : "fails";
    } catch (const Exception& e) {
      expected = std::string("raises ") + e.what();
    }
    try {
      const int answer = plan->Evaluate(&Context);
      planned = answer < 0 ? "left to the interpreter" : (answer ? "holds" : "fails");
    } catch (const Exception& e) {
      planned = std::string("raises ") + e.what();
    }
    Check(planned == "left to the interpreter" || planned == expected);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1) return 0;
  const uint8_t options = Data[0];
  TTplLibrary& library = Library();
  TTplDbEnvironment env(&library, nullptr);
  TTplContext context(&library, nullptr);
  TTplInterpreter interpreter;
  interpreter.SetStepLimit(20000);
  TTPlProgram program;
  try {
    if ((options & 1) == 0) {
      std::u16string source;
      for (size_t i = 1; i < Size; ++i)
        source.push_back(static_cast<char16_t>(Data[i]));
      TTplCompiler compiler;
      TTplUnitList units{{u"m.tpl", u"", u"", source, false}};
      compiler.Compile(units, u"", program, &env);
      interpreter.StartProcedure(u"P", &context, u"m", &program);
      const TTplDebugMode mode = (options & 2) ? tdmTraceInto : tdmRun;
      for (int i = 0; i < 1000 && interpreter.DebugState() == tdsBreaked; ++i)
        interpreter.Run(mode);
    } else {
      std::span<const uint8_t> code(Data + 1, Size - 1);
      if (options & 2) {
        interpreter.EvaluateStatements(0, code, &context);
      } else {
        TTdbDataValue value;
        const TTdbDataType* type =
            interpreter.EvaluateScalarExpression(0, code, nullptr, value, &context);
        if (type) type->DoneValue(value);
      }
    }
  } catch (const Exception&) {
  }
  if ((options & 1) != 0) CheckPlans({Data + 1, Size - 1}, options, context);
  // Still usable, also inside a procedure run that was left at a break.
  const int32_t size = program.Size();
  const uint8_t one[] = {1, 0, 20, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0};
  Check(interpreter.EvaluateBooleanExpression(0, one, &context));
  Check(program.Size() == size);
  interpreter.Reset();
  return 0;
}
