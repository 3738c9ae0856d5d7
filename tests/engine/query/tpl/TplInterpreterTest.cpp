// The interpreter is checked by running compiled source and hand-built
// p-code against the "Parts" table of the expression fixture.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/core/TdbError.h"
#include "engine/core/dwExceptions.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/tpl/TplBase.h"
#include "engine/query/tpl/TplCompiler.h"
#include "engine/query/tpl/TplInterpreter.h"
#include "engine/query/tpl/TplSystem.h"
#include "tests/engine/query/sql/ExprTreeFixture.h"

namespace tdb_test {
namespace {

// Test names and engine texts are UTF-16, while SCOPED_TRACE and the expected results here are
// narrow strings, so everything compared or printed passes through this conversion.
std::string Utf8Of(std::u16string_view s) {
  return dwUtf16ToUtf8(s);
}

const TTdbDataType* DataTypeOf(int16_t Code) {
  return TTdbDataType::GetVuzezIVDataType(Code);
}

// Scalar, Condition and Statements each compile a source into a fresh token vector and run it
// against the current row. Module compiles a whole unit into Program and runs one procedure, after
// which Global reads the variables it left. A single interpreter serves all of them within a test,
// so state that one call leaves behind can show up in the next.
class TplInterpreter : public ExprTreeFixture {
 protected:
  void SetUp() override {
    TTdbRltnIdxSet available;
    // The fixture table is entered both as available and as primary relation; the sources below
    // name its columns bare, as in "Qty * 2".
    TdbIncludeRltnIdx(available, RltnIdx);
    Env.SetAvailableRltnIdxs(available);
    Env.SetPrimaryRltnIdx(RltnIdx);
    // The cap keeps a loop that fails to end from hanging the test. It still has to be high enough
    // for RecursionHitsTheStackLimit, which expects the stack to run out first.
    Run.SetStepLimit(1000000);
  }

  // The value of a scalar expression as text ("NULL" for null).
  std::string Scalar(std::u16string_view Source) {
    std::vector<uint8_t> tokens;
    Compiler.CompileScalarExpression(0, Source, nullptr, tokens, nullptr, &Env);
    TTdbDataValue value;
    // The type comes back together with the value and is needed to test it for null, convert it
    // and release it.
    const TTdbDataType* type = Run.EvaluateScalarExpression(0, tokens, nullptr, value, &Ctx);
    std::string text = "NULL";
    if (!type->IsNull(value)) {
      std::u16string s;
      type->ConvertToString(value, s);
      text = Utf8Of(s);
    }
    // Released only after the text has been taken. When the evaluation throws, control leaves
    // before there is a value to release.
    type->DoneValue(value);
    return text;
  }
  bool Condition(std::u16string_view Source) {
    std::vector<uint8_t> tokens;
    Compiler.CompileBooleanExpression(0, Source, tokens, nullptr, &Env);
    return Run.EvaluateBooleanExpression(0, tokens, &Ctx);
  }
  void Statements(std::u16string_view Source) {
    std::vector<uint8_t> tokens;
    Compiler.CompileBlock(0, Source, nullptr, tokens, &Env);
    Run.EvaluateStatements(0, tokens, &Ctx);
  }
  // Compiles the module and runs procedure P to its end.
  void Module(std::u16string Source, std::u16string_view Procedure = u"P") {
    // The unit is passed as "m.tpl" but started under "m", without the extension. Program is
    // shared by the calls of a test, so a test that calls Module repeatedly clears it in between.
    TTplUnitList units{{u"m.tpl", u"", u"", std::move(Source), false}};
    Compiler.Compile(units, u"", Program, &Env);
    Run.StartProcedure(Procedure, &Ctx, u"m", &Program);
    Run.Run(tdmRun);
  }
  int64_t Global(int32_t Index, int32_t Unit = 0) {
    // Index and Unit both count from 0, and variables are numbered in the order of their
    // declaration: after "vardef g, h: integer" g is 0 and h is 1.
    TTplVariable* v = Program.GetModule(Unit)->GetVariable(Index);
    return v->DataType()->GetInteger(*v->DataValuePtr());
  }

  // Library is declared ahead of Env and Ctx because both take its address; this way it is
  // constructed before them and destroyed after them.
  TTplLibrary Library;
  TTplDbEnvironment Env{&Library, &Catalog};
  TTplContext Ctx{&Library, &Accessors};
  TTplCompiler Compiler;
  TTPlProgram Program;
  TTplInterpreter Run;
};

TEST_F(TplInterpreter, ExpressionsAndComparisons) {
  // As the cases show, the values go to Name, Qty, Price, Flag, a fifth column left null here, and
  // Big.
  Row({u"Pump", u"7", u"2.5", u"1", nullptr, u"10"});
  struct Case {
    const char16_t* Source;
    const char* Result;
  } cases[] = {
      {u"1 + 2 * 3", "7"},
      {u"(1 + 2) * 3", "9"},
      {u"Qty - 10", "-3"},
      {u"Big * Qty", "70"},
      {u"Price * 2", "5"},
      {u"'ab' + Name", "abPump"},
      {u"Choice(2, 'a', 'b', 'c')", "b"},
      {u"Choice(0, 'a', 'b', 'c')", "c"},
      {u"Choice(9, 'a', 'b', 'c')", "c"},
  };
  // Choice counts from 1, so 2 picks 'b'. An index outside the list, whether 0 or 9, falls to the
  // last entry instead of failing.
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf8Of(c.Source));
    EXPECT_EQ(Scalar(c.Source), c.Result);
  }
}

// A comparison with null gives a definite true or false, not a third state. Only <= and <> hold
// for the null Qty. No sort position of null explains this: if null ranked below 1, < would hold
// as well. Code that derives one operator from another must therefore keep these results.
TEST_F(TplInterpreter, NullComparisonsFollowTheStoredRule) {
  Row({u"Pump", nullptr});
  struct Case {
    const char16_t* Source;
    bool Holds;
  } cases[] = {
      {u"Qty = 1", false},
      {u"Qty < 1", false},
      {u"Qty <= 1", true},
      {u"Qty > 1", false},
      {u"Qty >= 1", false},
      {u"Qty <> 1", true},
      {u"Name = 'Pump'", true},
      {u"not (Name = 'Pump')", false},
      {u"Name = 'Pump' and Qty <= 1", true},
      {u"Name = 'x' or Qty = 1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf8Of(c.Source));
    EXPECT_EQ(Condition(c.Source), c.Holds);
  }
}

// Integer operands of different widths and nullability: comparisons and
// arithmetic take the wider range, a null operand gives null, and a result
// outside Int64 is refused.
TEST_F(TplInterpreter, IntegersOfEveryWidthCompareAndCount) {
  Row({u"Pump", u"-7", u"2.5", u"True", nullptr, u"9223372036854775800"});
  struct Comparison {
    const char16_t* Source;
    bool Holds;
  } comparisons[] = {
      {u"Qty < Big", true},
      {u"Big > 2147483647", true},
      {u"Qty = -7", true},
      {u"Qty <> -7", false},
      {u"Flag = 1 and Qty < 0", true},
      {u"Flag > Qty", true},
      {u"Flag < Qty or Big < Qty", false},
  };
  // Operands of unlike width must not be cut to the narrower one: Big is far beyond 32 bits, and
  // Flag, stored as True, takes part as the integer 1, so Flag > Qty compares 1 with -7.
  for (const auto& c : comparisons) {
    SCOPED_TRACE(Utf8Of(c.Source));
    EXPECT_EQ(Condition(c.Source), c.Holds);
  }
  struct Sum {
    const char16_t* Source;
    const char* Result;  // nullptr: refused as out of range
  } sums[] = {
      {u"Qty * 2147483647", "-15032385529"},
      {u"Big + 7", "9223372036854775807"},
      {u"Big + 8", nullptr},
      {u"Qty - Big - 9", nullptr},
  };
  // Big lies 7 below the Int64 maximum, so adding 7 just fits and adding 8 does not. At the other
  // end, Qty - Big gives -9223372036854775807, which still fits, and only the further - 9 leaves
  // the range.
  for (const auto& c : sums) {
    SCOPED_TRACE(Utf8Of(c.Source));
    if (c.Result != nullptr) {
      EXPECT_EQ(Scalar(c.Source), c.Result);
      continue;
    }
    try {
      Scalar(c.Source);
      // Reached only if the evaluation returned normally; without it a missing error would pass
      // unnoticed.
      ADD_FAILURE();
    } catch (const ETdbEngine& e) {
      EXPECT_EQ(e.Code(), kTdbeValueExceedsRange);
    }
  }
  // Null stands on the left in "Qty + Big" and on the right in "Big * Qty", so both operand
  // positions are covered.
  Row({u"Pump", nullptr, u"2.5", nullptr, nullptr, u"3"});
  for (const char16_t* source : {u"Qty + Big", u"Big * Qty", u"Flag + 1"}) {
    SCOPED_TRACE(Utf8Of(source));
    EXPECT_EQ(Scalar(source), "NULL");
  }
}

// A filter's literals are decoded once and kept for the rows after: codes of
// the same length that differ only in a literal, run in turn on one
// interpreter, each answer by their own.
TEST_F(TplInterpreter, ConditionsRunInTurnEachReadTheirOwnLiterals) {
  Row({u"Pump", u"7", u"2.5", u"1", nullptr, u"10"});
  struct Case {
    const char16_t* Source;
    bool Holds;
  } cases[] = {
      {u"Qty = 7", true},
      {u"Qty = 8", false},
      {u"Qty > 6", true},
      {u"Qty > 7", false},
      {u"Price = 2.5", true},
      {u"Price = 3.5", false},
      {u"Qty >= 7 and Big = 10", true},
      {u"Qty >= 7 and Big = 11", false},
      {u"Name = 'Pump'", true},
      {u"Name = 'Pimp'", false},
  };
  // Each Condition call builds its code in a new local vector, which may well land at the address
  // of the previous one. Address and length therefore do not identify a code. Three rounds bring
  // each condition back after the others have run, so a literal kept from the wrong code gives a
  // wrong answer.
  for (int round = 0; round < 3; ++round)
    for (const auto& c : cases) {
      SCOPED_TRACE(Utf8Of(c.Source));
      EXPECT_EQ(Condition(c.Source), c.Holds);
    }
  // A running program's code, into which an evaluation is appended, keeps
  // its own literals too.
  TTplUnitList units{{u"m.tpl", u"", u"", u"procedure P\n Qty := 8;\nendproc\n", false}};
  Compiler.Compile(units, u"", Program, &Env);
  Run.StartProcedure(u"P", &Ctx, u"m", &Program);
  // The run stops at the assignment before carrying it out. Qty is still 7 for the two conditions
  // that follow and becomes 8 only once the run is resumed.
  Run.Run(tdmTraceInto);
  ASSERT_EQ(Run.DebugState(), tdsBreaked);
  EXPECT_TRUE(Condition(u"Qty = 7"));
  EXPECT_FALSE(Condition(u"Qty = 8"));
  Run.Run(tdmRun);
  EXPECT_FALSE(Condition(u"Qty = 7"));
  EXPECT_TRUE(Condition(u"Qty = 8"));
}

TEST_F(TplInterpreter, StatementsWriteColumns) {
  Row({u"Pump", u"1"});
  // The if has to see the value written just before it: 1 + 41 gives 42, so Name is set too. The
  // separate evaluations below then show that both writes reached the row.
  Statements(u"Qty := Qty + 41; if Qty = 42 then Name := 'done'; end;");
  EXPECT_EQ(Scalar(u"Qty"), "42");
  EXPECT_EQ(Scalar(u"Name"), "done");
}

TEST_F(TplInterpreter, HandBuiltCode) {
  // Runs the raw code as a scalar expression, without the compiler. The code must leave exactly
  // one value on the stack, and that value must be readable as an integer.
  auto run = [&](TTPlProgram& P) {
    TTdbDataValue v;
    const TTdbDataType* t = Run.EvaluateScalarExpression(0, P.TokenStream(), nullptr, v, &Ctx);
    const int64_t r = t->GetInteger(v);
    t->DoneValue(v);
    return r;
  };
  {
    // A jump of 0 continues with the next instruction.
    TTPlProgram p;
    p.AppendInt64Value(DataTypeOf(kTdbColInt64), 5, true);
    p.AppendPCode(tpcJump);
    p.AppendLongInt(0);
    EXPECT_EQ(run(p), 5);
  }
  {
    // Offsets count from the address after the offset field.
    TTPlProgram p;
    p.AppendPCode(tpcJump);
    // The 13 is the length of one appended Int64 literal, so the jump passes over the 1 and lands
    // on the 2. If the encoding of a literal changes, this number has to change with it.
    p.AppendLongInt(13);
    p.AppendInt64Value(DataTypeOf(kTdbColInt64), 1, true);
    p.AppendInt64Value(DataTypeOf(kTdbColInt64), 2, true);
    EXPECT_EQ(run(p), 2);
  }
  {
    // A statement block that leaves a value fails with 161, and so does an
    // expression that leaves two.
    TTPlProgram p;
    p.AppendInt64Value(DataTypeOf(kTdbColInt64), 1, true);
    try {
      Run.EvaluateStatements(0, p.TokenStream(), &Ctx);
      ADD_FAILURE();
    } catch (const ETdbEngine& e) {
      EXPECT_EQ(e.Code(), kTdbeNoValue);
    }
    // Appended to the same program, which now holds two literals and so leaves two values.
    p.AppendInt64Value(DataTypeOf(kTdbColInt64), 1, true);
    try {
      run(p);
      ADD_FAILURE();
    } catch (const ETdbEngine& e) {
      EXPECT_EQ(e.Code(), kTdbeNoValue);
    }
  }
  for (uint16_t bad : {0, 8, 9, 17, 50, 0xEFEE}) {
    TTPlProgram p;
    p.AppendPCode(bad);
    try {
      run(p);
      ADD_FAILURE() << bad;
    } catch (const ETdbEngine&) {
      // An unknown code must raise a plain Exception. The handler for ETdbEngine stands first, so
      // an engine error fails the test instead of being judged by its message.
      ADD_FAILURE() << bad;
    } catch (const Exception& e) {
      EXPECT_EQ(Utf8Of(e.Message()), "Program is defect");
    }
  }
  {
    // A dot procedure keeps its argument; one without work of its own,
    // which has no class to turn to, does nothing.
    Library.AddDotProcedure(
        std::make_unique<TTplBuiltInProcedure>(1, u"X", nullptr, cmaStatic, u""));
    TTPlProgram p;
    p.AppendInt64Value(DataTypeOf(kTdbColInt64), 20, true);
    p.AppendPCode(tpcCallDot);
    // The operand gives the procedure by number, here the one registered just above. The 20 pushed
    // before the call is still the only value afterwards, as run demands.
    p.AppendWord(1);
    EXPECT_EQ(run(p), 20);
  }
  {
    // An operand cut off by the end of the code.
    TTPlProgram p;
    p.AppendPCode(tpcPop);
    // The instruction needs a longer operand than the single byte given, so reading it must raise
    // an error and not run past the end of the code.
    p.AppendCode(std::vector<uint8_t>{1});
    EXPECT_THROW(run(p), Exception);
  }
}

TEST_F(TplInterpreter, EvaluationRestoresTheRunningProgram) {
  Row({u"Pump", u"3"});
  TTplUnitList units{{u"m.tpl", u"", u"", u"procedure P\n Qty := 1;\nendproc\n", false}};
  Compiler.Compile(units, u"", Program, &Env);
  // An evaluation during a break appends its code to the running program. Size and address are
  // noted here to show that both are put back afterwards.
  const int32_t size = Program.Size();
  Run.StartProcedure(u"P", &Ctx, u"m", &Program);
  Run.Run(tdmTraceInto);
  ASSERT_EQ(Run.DebugState(), tdsBreaked);
  const int32_t address = Run.Machine().CurrentAddress();
  EXPECT_EQ(Scalar(u"Qty * 2"), "6");
  // The failing evaluation matters as much as the good one: the appended code has to be removed
  // and the address restored when an error cuts the evaluation short, or the resumed run would
  // continue in the wrong place.
  EXPECT_THROW(Scalar(u"Qty / 0"), ETdbEngine);
  EXPECT_EQ(Program.Size(), size);
  EXPECT_EQ(Run.Machine().CurrentAddress(), address);
  EXPECT_EQ(Run.DebugState(), tdsBreaked);
  // Resumes at the restored address and carries out the assignment that was pending, which is why
  // Qty reads 1 at the end and not 3.
  Run.Run(tdmRun);
  EXPECT_EQ(Run.DebugState(), tdsNone);
  EXPECT_EQ(Scalar(u"Qty"), "1");
}

TEST_F(TplInterpreter, ProceduresLoopsAndGlobals) {
  Module(
      u"vardef g, h: integer;\n"
      u"procedure Accumulate(a: integer)\n"
      u"  g := g + a;\n"
      u"endproc\n"
      u"procedure P\n"
      u"  vardef i, n: integer;\n"
      u"  for i := 1 to 4\n"
      u"    Accumulate(i);\n"
      u"  next;\n"
      u"  n := 0;\n"
      u"  while n < 5 do n := n + 1; end;\n"
      u"  h := n * 10;\n"
      u"endproc\n");
  // The loop includes its upper bound: 1 + 2 + 3 + 4 gives 10. The while loop leaves n at 5, and h
  // becomes 50.
  EXPECT_EQ(Global(0), 10);
  EXPECT_EQ(Global(1), 50);
  // Calls and loops must leave nothing behind on the value stack.
  EXPECT_EQ(Run.Machine().ValueStack().Height(), 0);
}

TEST_F(TplInterpreter, FailingProgramsUnwindToTheTryBlock) {
  Module(
      u"vardef g, h: integer;\n"
      u"procedure Fail(a: integer)\n"
      u"  g := a / 0;\n"
      u"endproc\n"
      u"procedure P\n"
      u"  try g := 1; Fail(3); g := 2;\n"
      u"  except h := 7;\n"
      u"  finally g := g + 10; end;\n"
      u"  try h := h / 0; except h := h + 1; end;\n"
      u"endproc\n");
  // The division fails inside Fail, so neither its assignment nor g := 2 takes place. The except
  // part sets h to 7 and the finally part raises g from 1 to 11. In the second block h is still 7
  // when its own division fails, and becomes 8.
  EXPECT_EQ(Global(0), 11);
  EXPECT_EQ(Global(1), 8);
  // The error left Fail without its normal return, so its call frame and the try entries must have
  // been taken down by the unwinding itself.
  EXPECT_EQ(Run.Machine().CallStackTop(), 0);
  EXPECT_EQ(Run.Machine().TryStackTop(), 0);
  EXPECT_EQ(Run.Machine().ValueStack().Height(), 0);

  // Outside a try block, and in one without an except part, the error
  // ends the run; a finally part runs first.
  struct Case {
    const char16_t* Body;
    int64_t G;
  } cases[] = {
      {u"  h := 1 / 0; g := 5;\n", 0},
      {u"  try h := 1 / 0; g := 5; end;\n", 0},
      {u"  try try h := 1 / 0; g := 5; finally g := g + 1; end; finally g := g + 2; end;\n", 3},
      {u"  try Fail(2); finally g := 9; end;\n", 9},
  };
  for (const auto& c : cases) {
    const char16_t* body = c.Body;
    SCOPED_TRACE(Utf8Of(body));
    // Each case starts with fresh globals: the first expects g to be 0 although the run above left
    // it at 11.
    Program.Clear();
    try {
      Module(std::u16string(u"vardef g, h: integer;\nprocedure Fail(a: integer)\n h := a / 0;\n"
                            u"endproc\nprocedure P\n") +
             body + u"endproc\n");
      ADD_FAILURE();
    } catch (const ETdbEngine& e) {
      EXPECT_EQ(e.Code(), kTdbeDivisionByZero);
    }
    // The globals stay readable after the failed run. In the nested case g := 5 is skipped, the
    // inner finally makes g 1 and the outer one 3, before the error reaches the caller.
    EXPECT_EQ(Global(0), c.G);
  }
}

TEST_F(TplInterpreter, TraceIntoBreaksAtEveryLine) {
  TTplUnitList units{{u"m.tpl", u"", u"",
                      u"vardef g: integer;\nprocedure P\n g := 1;\n g := 2;\nendproc\n", false}};
  Compiler.Compile(units, u"", Program, &Env);
  Run.StartProcedure(u"P", &Ctx, u"m", &Program);
  std::vector<int32_t> lines;
  do {
    Run.Run(tdmTraceInto);
    uint16_t unit = 0;
    int32_t line = 0;
    Run.GetCurrentSourceLocation(unit, line);
    if (Run.DebugState() == tdsBreaked) {
      // Source locations number the units from 1, whereas GetModule counts them from 0.
      EXPECT_EQ(unit, 1);
      lines.push_back(line);
    }
  } while (Run.DebugState() == tdsBreaked);
  EXPECT_EQ(lines, (std::vector<int32_t>{3, 4}));
  EXPECT_EQ(Global(0), 2);
}

TEST_F(TplInterpreter, StepOverSkipsTheLinesOfCalledProcedures) {
  TTplUnitList units{{u"m.tpl", u"", u"",
                      u"vardef g: integer;\n"
                      u"procedure Q\n g := g + 1;\n g := g + 1;\nendproc\n"
                      u"procedure P\n Q;\n Q;\nendproc\n",
                      false}};
  Compiler.Compile(units, u"", Program, &Env);
  for (TTplDebugMode mode : {tdmStepOver, tdmTraceInto}) {
    Run.StartProcedure(u"P", &Ctx, u"m", &Program);
    std::vector<int32_t> lines;
    for (Run.Run(mode); Run.DebugState() == tdsBreaked; Run.Run(mode)) {
      uint16_t unit = 0;
      int32_t line = 0;
      Run.GetCurrentSourceLocation(unit, line);
      lines.push_back(line);
    }
    const std::vector<int32_t> want =
        mode == tdmStepOver ? std::vector<int32_t>{7, 8} : std::vector<int32_t>{7, 3, 4, 8, 3, 4};
    EXPECT_EQ(lines, want);
  }
  // Starting a procedure again does not reset the globals of a compiled program. Each run calls Q
  // twice and adds 4, so the two modes together give 8.
  EXPECT_EQ(Global(0), 8);
}

TEST_F(TplInterpreter, StartProcedureSearchesTheUnits) {
  TTplUnitList units{
      {u"a.tpl", u"", u"", u"procedure Q\nendproc\n", false},
      {u"b.tpl", u"", u"", u"vardef g: integer;\nprocedure P\n g := 3;\nendproc\n", false},
  };
  Compiler.Compile(units, u"", Program, &Env);
  // The lower-case name finds P, the blank after the comma is accepted, and the search goes on to
  // b because a has no such procedure.
  Run.StartProcedure(u"p", &Ctx, u"a, b", &Program);
  Run.Run(tdmRun);
  EXPECT_EQ(Global(0, 1), 3);
  struct Case {
    const char16_t* Units;
    const char16_t* Procedure;
    const char* Message;
  } cases[] = {
      {u"a,nosuch", u"P", "Unit \"nosuch\" not found."},
      {u"a", u"P", "Procedure \"P\" not found."},
  };
  // Only the units listed are searched: with "a" alone P is not found, although b in the same
  // program has it.
  for (const auto& c : cases) {
    try {
      Run.StartProcedure(c.Procedure, &Ctx, c.Units, &Program);
      ADD_FAILURE();
    } catch (const Exception& e) {
      EXPECT_EQ(Utf8Of(e.Message()), c.Message);
    }
  }
  TTPlProgram withParams;
  TTplUnitList p{{u"c.tpl", u"", u"", u"procedure R(a: integer)\nendproc\n", false}};
  Compiler.Compile(p, u"", withParams, &Env);
  // StartProcedure takes no arguments for the procedure, so one that declares parameters is
  // refused.
  EXPECT_THROW(Run.StartProcedure(u"R", &Ctx, u"c", &withParams), Exception);
}

TEST_F(TplInterpreter, RecursionHitsTheStackLimit) {
  try {
    Module(u"procedure P\n P;\nendproc\n");
    ADD_FAILURE();
  } catch (const ETdbEngine&) {
    // The overflow is raised as a plain Exception; an engine error here counts as a failure.
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(Utf8Of(e.Message()), "Stack overflow");
  }
}

TEST_F(TplInterpreter, DeclaredArraysAreSizedToTheirBounds) {
  // Array classes such as __IntegerArray and __StringArray belong to the system library, so it is
  // registered before the module is compiled.
  TplRegisterSystemLibrary(Library);
  Module(
      u"vardef g, h, k: integer;\n"
      u"vardef m: integer[2, 3];\n"
      u"vardef names: string[2];\n"
      u"procedure Fill(n: integer)\n"
      u"  vardef a: integer[4];\n"
      u"  vardef i: integer;\n"
      u"  for i := 0 to 4\n"
      u"    a[i] := a[i] + i * n;\n"
      u"  next;\n"
      u"  g := a[0] + a[1] + a[2] + a[3] + a[4];\n"
      u"endproc\n"
      u"procedure P\n"
      u"  vardef i, j: integer;\n"
      u"  vardef r: real[1];\n"
      u"  Fill(2);\n"
      u"  Fill(1);\n"
      u"  for i := 0 to 2\n"
      u"    for j := 0 to 3\n"
      u"      m[i, j] := i * 10 + j;\n"
      u"    next;\n"
      u"  next;\n"
      u"  h := m[2, 3] * 100 + m[1, 0];\n"
      u"  r[1] := 2.5;\n"
      u"  names[0] := 'a';\n"
      u"  names[2] := 'c';\n"
      u"  if names[0] + names[1] + names[2] = 'ac' then k := 1; end;\n"
      u"  names.Clear;\n"
      u"  if names[0] + names[2] = '' then k := k + 10; end;\n"
      u"  if r[1] * 2 = 5 then k := k + 100; end;\n"
      u"endproc\n");
  // A local array keeps its elements from one call to the next: the second
  // call adds to the first.
  EXPECT_EQ(Global(0), 30);
  // Bounds are inclusive, so m[2, 3] is a valid element holding 23, and m[1, 0] holds 10: 23 * 100
  // + 10.
  EXPECT_EQ(Global(1), 2310);
  // The three checks add 1, 10 and 100. The first relies on names[1], which was never assigned,
  // adding nothing between 'a' and 'c'.
  EXPECT_EQ(Global(2), 111);

  // Indexes outside the bounds, or too few of them, are refused.
  for (const char16_t* body : {u"  a[5] := 1;\n", u"  h := a[5];\n", u"  m[1] := 1;\n",
                               u"  h := m[3, 0];\n", u"  h := m[0, 1, 2];\n"}) {
    // The indexes 5 and 3 lie one past the bounds 4 and 2, and m[0, 1, 2] has one index too many.
    // Both writing and reading are covered.
    SCOPED_TRACE(Utf8Of(body));
    Program.Clear();
    try {
      Module(std::u16string(u"vardef h: integer;\nvardef m: integer[2, 3];\nprocedure P\n"
                            u"  vardef a: integer[4];\n") +
             body + u"endproc\n");
      ADD_FAILURE();
    } catch (const ETdbEngine& e) {
      EXPECT_EQ(e.Code(), kTdbeValueExceedsRange);
    }
  }
}

TEST_F(TplInterpreter, VarParametersAreWrittenBack) {
  TplRegisterSystemLibrary(Library);
  Module(
      u"vardef g, h, k: integer;\n"
      u"vardef s: string;\n"
      u"vardef arr: integer[3];\n"
      u"procedure Inc(var x: integer; by: integer)\n"
      u"  x := x + by;\n"
      u"endproc\n"
      u"procedure Twice(var y: integer)\n"
      u"  Inc(y, 1);\n"
      u"  Inc(y, 1);\n"
      u"endproc\n"
      u"procedure Exclaim(var t: string)\n"
      u"  t := t + '!';\n"
      u"endproc\n"
      u"procedure Keep(x: integer)\n"
      u"  x := 99;\n"
      u"endproc\n"
      u"procedure SetAt(a: integer[3]; i: integer)\n"
      u"  a[i] := 9;\n"
      u"endproc\n"
      u"procedure P\n"
      u"  vardef l: integer;\n"
      u"  l := 5;\n"
      u"  Inc(l, 10);\n"
      u"  Inc(g, 3);\n"
      u"  Twice(g);\n"
      u"  arr[2] := 7;\n"
      u"  Inc(arr[2], 1);\n"
      u"  Inc(l + 1, 100);\n"
      u"  Keep(l);\n"
      u"  h := l * 100 + arr[2];\n"
      u"  s := 'hi';\n"
      u"  Exclaim(s);\n"
      u"  Exclaim(s);\n"
      u"  if s = 'hi!!' then k := 1; end;\n"
      // An array handed over is the caller's: its elements change.
      u"  SetAt(arr, 1);\n"
      u"  if arr[1] = 9 then k := k + 10; end;\n"
      u"endproc\n");
  // An argument that is no variable (l + 1) and a parameter passed by
  // value (Keep) leave the variable alone.
  EXPECT_EQ(Global(0), 5);
  // Inc raises l from 5 to 15 and arr[2] from 7 to 8, which gives 15 * 100 + 8. The g of 5 above
  // is 3 plus the two steps of Twice, which hands its own var parameter on to Inc.
  EXPECT_EQ(Global(1), 1508);
  EXPECT_EQ(Global(2), 11);
  EXPECT_EQ(Run.Machine().ValueStack().Height(), 0);
}

}  // namespace
}  // namespace tdb_test
