// The compiler is checked by the p-code it emits: a small disassembler turns
// the program buffer into text, with jump targets given as the index of the
// instruction they land on (so a target off an instruction boundary shows).
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/TdbError.h"
#include "engine/core/TdbFieldCodec.h"
#include "engine/core/dwExceptions.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/tpl/TplBase.h"
#include "engine/query/tpl/TplCompiler.h"
#include "tests/engine/query/sql/ExprTreeFixture.h"

namespace tdb_test {
namespace {

// Feeds source text for expressions, conditions, blocks, modules and report jobs to the template
// compiler and compares the listing of the emitted instructions, or the error raised, with a
// literal expectation. Expr, Cond and Block compile into a fresh token vector and list it at once;
// Unit compiles into the fixture's Program, from which Proc then lists one procedure, so Unit has
// to run first. SetUp fills the library, and the class and procedure numbers given there reappear
// as operands in the expected text. Reordering those registrations, or emitting one instruction
// more or less, therefore shifts operands or @ targets in the expectations.
std::string N(std::u16string_view s) {
  return dwUtf16ToUtf8(s);
}

const TTdbDataType* T(int16_t Code) {
  return TTdbDataType::GetVuzezIVDataType(Code);
}

// Null for a code without a case makes Disassemble give up, so a new instruction needs a name
// here. If it carries operands it needs a case in the operand switch there as well.
const char* Name(uint16_t PCode) {
  switch (PCode) {
    case tpcLiteral:
      return "Lit";
    case tpcLocalValue:
      return "LocalValue";
    case tpcLocalRef:
      return "LocalRef";
    case tpcParamValue:
      return "ParamValue";
    case tpcParamRef:
      return "ParamRef";
    case tpcGlobalValue:
      return "GlobalValue";
    case tpcGlobalRef:
      return "GlobalRef";
    case tpcAssign:
      return "Assign";
    case tpcCallUser:
      return "CallUser";
    case tpcCallLibrary:
      return "CallLib";
    case tpcCallDot:
      return "CallDot";
    case tpcColumn:
      return "Column";
    case tpcChoice:
      return "Choice";
    case tpcReturn:
      return "Return";
    case tpcJump:
      return "Jump";
    case tpcJumpTrue:
      return "JumpTrue";
    case tpcJumpFalse:
      return "JumpFalse";
    case tpcJumpTrueKeep:
      return "JumpTrueKeep";
    case tpcJumpFalseKeep:
      return "JumpFalseKeep";
    case tpcForEach:
      return "ForEach";
    case tpcNextRow:
      return "NextRow";
    case tpcTry:
      return "Try";
    case tpcEndTry:
      return "EndTry";
    case tpcPop:
      return "Pop";
    case tpcResultSlot:
      return "ResultSlot";
    case tpcObjectCall:
      return "ObjectCall";
    case tpcFont:
      return "Font";
    case tpcSetFont:
      return "SetFont";
    case tpcSqlText:
      return "Sql";
    case tpcSelect:
      return "Select";
    case tpcOutput:
      return "Output";
    case tpcLineBreak:
      return "LineBreak";
    case tpcActiveObject:
      return "ActiveObject";
    case tpcAdd:
      return "Add";
    case tpcSubtract:
      return "Sub";
    case tpcMultiply:
      return "Mul";
    case tpcDivide:
      return "Div";
    case tpcAnd:
      return "And";
    case tpcOr:
      return "Or";
    case tpcNot:
      return "Not";
    case tpcEqual:
      return "Eq";
    case tpcLess:
      return "Lt";
    case tpcLessOrEqual:
      return "Le";
    case tpcGreater:
      return "Gt";
    case tpcGreaterOrEqual:
      return "Ge";
    case tpcNotEqual:
      return "Ne";
    case tpcLine:
      return "Line";
    default:
      return nullptr;
  }
}

// Instructions from address From up to To (exclusive), "; "-separated.
// Absolute addresses (try records) and jump targets print as "@index".
std::string Disassemble(const TTPlProgram& Program, int32_t From = 1, int32_t To = 0) {
  // Works in two passes: the first decodes all instructions and keeps jump targets as addresses,
  // the second turns those into indexes, because a forward jump names an instruction not decoded
  // yet. Addresses start at 1, so the end of the program is Size() + 1, and To = 0 can stand for
  // "up to the end".
  if (To == 0) To = Program.Size() + 1;
  struct Ins {
    int32_t Address;
    std::string Text;
    std::vector<int32_t> Targets;  // addresses to print as @index
  };
  std::vector<Ins> list;
  bool inSelect = false;  // the relation word follows the assignment's Pop
  int32_t at = From;
  while (at < To) {
    // The address is taken before the p-code is read, because each Extract call moves at forward;
    // jumps land on the p-code, not on its operands.
    Ins ins{at, {}, {}};
    const uint16_t pc = Program.ExtractPCode(at);
    const char* name = Name(pc);
    // The operand length of an unknown code is not known either, so decoding can't find the next
    // instruction; the message replaces the whole listing.
    if (!name) return "bad p-code " + std::to_string(pc);
    ins.Text = name;
    // Reads the next operand word and moves at past it. Each case below must consume exactly the
    // operands its instruction carries, or the next loop pass would take operand bytes for a
    // p-code.
    auto word = [&] { ins.Text += " " + std::to_string(Program.ExtractWord(at)); };
    switch (pc) {
      // The literal carries its own type code, which selects both how the value is read and how it
      // prints. Floats get an f and are cut to four characters, so 2.5 becomes "2.500000", then
      // "2.50f", and can't be mistaken for an integer.
      case tpcLiteral: {
        const int16_t code = Program.ExtractLiteralType(at);
        const TTdbDataType* type = T(code);
        TTdbDataValue v;
        Program.ExtractLiteral(at, type, v);
        if (code == kTdbColWideString)
          ins.Text += " '" + N(type->GetWideString(v)) + "'";
        else if (code == kTdbColFloat)
          ins.Text += " " + std::to_string(type->GetDouble(v)).substr(0, 4) + "f";
        else if (code == kTdbColBoolean)
          ins.Text += type->GetInteger(v) ? " true" : " false";
        else
          ins.Text += " " + std::to_string(type->GetInteger(v));
        break;
      }
      case tpcLocalValue:
      case tpcLocalRef:
      case tpcParamValue:
      case tpcParamRef:
      case tpcGlobalValue:
      case tpcGlobalRef:
      case tpcCallUser:
      case tpcCallLibrary:
      case tpcColumn:
        word();
        word();
        break;
      case tpcAssign:
        word();
        word();
        word();
        break;
      case tpcPop:
        word();
        // Only the first Pop after a Select carries this extra word. The flag is cleared right
        // after, so the Pop that ends the select's condition reads one operand again: "Pop 1 rel
        // r; ...; Pop 0".
        if (inSelect) ins.Text += " rel " + std::to_string(Program.ExtractWord(at));
        inSelect = false;
        break;
      case tpcCallDot:
      case tpcChoice:
      case tpcOutput:
        word();
        break;
      case tpcJump:
      case tpcJumpTrue:
      case tpcJumpFalse:
      case tpcJumpTrueKeep:
      case tpcJumpFalseKeep: {
        // The distance counts from the address behind the operand. It has to be read in a
        // statement of its own, so that at has already moved when d is added to it.
        const int32_t d = Program.ExtractLongInt(at);
        ins.Targets.push_back(at + d);
        break;
      }
      // Unlike jumps, the two operands are absolute addresses, and 0 means there is no such place;
      // it prints as @none.
      case tpcTry:
        ins.Targets.push_back(Program.ExtractLongInt(at));
        ins.Targets.push_back(Program.ExtractLongInt(at));
        break;
      // The first word is a count and that many relation numbers follow, so the length of this
      // instruction varies: one table gives "ForEach 1 r".
      case tpcForEach: {
        const uint16_t n = Program.ExtractWord(at);
        ins.Text += " " + std::to_string(n);
        for (uint16_t i = 0; i < n; ++i)
          word();
        break;
      }
      case tpcSetFont:
      case tpcSqlText:
        ins.Text += " '" + N(Program.ExtractString(at)) + "'";
        break;
      case tpcSelect:
        inSelect = true;
        break;
      case tpcLine:
        word();
        ins.Text += " " + std::to_string(Program.ExtractLongInt(at));
        break;
      // The remaining instructions have no operands; the p-code alone is their full length.
      default:
        break;
    }
    list.push_back(std::move(ins));
  }
  std::map<int32_t, size_t> index;
  for (size_t i = 0; i < list.size(); ++i)
    index[list[i].Address] = i;
  // A jump may go just behind the last instruction, as a short-circuit at the end of a condition
  // does. With 13 instructions, numbered 0 to 12, that target prints as @13 instead of @bad.
  index[To] = list.size();
  std::string out;
  for (auto& ins : list) {
    for (int32_t target : ins.Targets) {
      if (target == 0) {
        ins.Text += " @none";
      } else {
        auto it = index.find(target);
        // @bad covers a target inside an instruction and also one outside the listed range, which
        // matters when only one procedure is listed.
        ins.Text += it == index.end() ? " @bad" : " @" + std::to_string(it->second);
      }
    }
    if (!out.empty()) out += "; ";
    out += ins.Text;
  }
  return out;
}

std::string Disassemble(const std::vector<uint8_t>& Tokens) {
  // Bare tokens are wrapped in a program of their own, so their addresses start at 1 again and the
  // same decoder serves both forms.
  TTPlProgram p(Tokens);
  return Disassemble(p);
}

// A library with a class, a default class, an enumeration, an array class
// and a dot procedure; the "Parts" table of the fixture is available.
class TplCompiler : public ExprTreeFixture {
 protected:
  void SetUp() override {
    auto motor = std::make_unique<TTplClass>(u"Motor", u"Motor", nullptr, false);
    // Kept as a plain pointer for later comparisons; the library takes over ownership below and
    // motor itself is empty after that.
    Motor = motor.get();
    auto power =
        std::make_unique<TTplBuiltInProcedure>(0, u"Power", T(kTdbColInt64), cmaProperty, u"");
    motor->AddProcedure(std::move(power));
    // The first argument of each procedure is the number that shows up as the second operand of
    // CallLib: Rename is "CallLib 1 1", Make "CallLib 1 2".
    auto rename = std::make_unique<TTplBuiltInProcedure>(1, u"Rename", nullptr, 0, u"");
    rename->AddParameter(std::make_unique<TTplParameter>(u"s", T(kTdbColWideString), tppIn));
    motor->AddProcedure(std::move(rename));
    // Make returns its own class, which allows chains such as Make.Power. The type pointer must be
    // fetched here, before motor is moved into the library.
    motor->AddProcedure(
        std::make_unique<TTplBuiltInProcedure>(2, u"Make", motor.get(), cmaStatic, u""));
    motor->AddProcedure(std::make_unique<TTplBuiltInProcedure>(3, u"Speed", T(kTdbColInt64),
                                                               cmaProperty | cmaReadOnly, u""));
    // Ids follow the order of registration: Motor becomes 1 and Sys 2, the first operand of
    // CallLib in the expected listings. A class added ahead of them would change those texts.
    MotorId = Library.AddClass(std::move(motor));

    // The last argument marks Sys as the default class, so Max and Today can be written without a
    // class name.
    auto sys = std::make_unique<TTplClass>(u"Sys", u"Sys", nullptr, true);
    auto max = std::make_unique<TTplBuiltInProcedure>(0, u"Max", T(kTdbColInt64), cmaStatic, u"");
    max->AddParameter(std::make_unique<TTplParameter>(u"a", T(kTdbColInt64), tppIn));
    max->AddParameter(std::make_unique<TTplParameter>(u"b", T(kTdbColInt64), tppIn));
    // Only a has to be given; for a missing b the compiler supplies a literal, so Max(1) compiles
    // as if it were Max(1, 0).
    max->SetMandatoryParamCount(1);
    sys->AddProcedure(std::move(max));
    sys->AddProcedure(
        std::make_unique<TTplBuiltInProcedure>(1, u"Today", T(kTdbColDate), cmaStatic, u""));
    SysId = Library.AddClass(std::move(sys));
    // The type behind declarations such as integer[3] or integer[2, 2]; the number and size of the
    // dimensions are not part of it.
    Library.AddClass(std::make_unique<TTplArrayClass>(u"__IntegerArray", T(kTdbColInt64)));
    Library.AddEnumeration(std::make_unique<TTdbEnumType>(
        u"Color", false, false, TTdbEnumItems{{u"Red", 1}, {u"Green", 2}, {u"Blue", 3}}, 6));
    // These are the dot commands a report job may call; in the job listing LeftMargin appears as
    // CallDot 1 and TopMargin as CallDot 2.
    Library.AddDotProcedure(
        std::make_unique<TTplBuiltInProcedure>(0, u"LeftMargin", nullptr, cmaStatic, u""));
    Library.AddDotProcedure(
        std::make_unique<TTplBuiltInProcedure>(1, u"TopMargin", nullptr, cmaStatic, u""));
    TTdbRltnIdxSet available;
    TdbIncludeRltnIdx(available, RltnIdx);
    Env.SetAvailableRltnIdxs(available);
  }

  // ClassId 0 means no active class; with MotorId the members of Motor can be named directly.
  std::string Expr(std::u16string_view Source, int16_t ClassId = 0) {
    std::vector<uint8_t> tokens;
    Compiler.CompileScalarExpression(ClassId, Source, nullptr, tokens, nullptr, &Env);
    return Disassemble(tokens);
  }
  std::string Cond(std::u16string_view Source) {
    std::vector<uint8_t> tokens;
    Compiler.CompileBooleanExpression(0, Source, tokens, nullptr, &Env);
    return Disassemble(tokens);
  }
  std::string Block(std::u16string_view Source) {
    std::vector<uint8_t> tokens;
    Compiler.CompileBlock(0, Source, nullptr, tokens, &Env);
    return Disassemble(tokens);
  }
  // Compiles one module (or job, by the extension) into Program.
  void Unit(std::u16string Source, std::u16string Path = u"m.tpl") {
    // The file extension decides between module and job. The third field of a unit, empty here,
    // names the class whose members its code may use directly.
    TTplUnitList units{{std::move(Path), u"", u"", std::move(Source), false}};
    Compiler.Compile(units, u"", Program, &Env);
  }
  // The code of the module's procedure Index, without its line markers'
  // neighbours cut: from its address to the next procedure's (or the end).
  std::string Proc(int32_t Index, int32_t UnitIndex = 0) {
    // Relies on the procedures lying in the program in index order, one directly behind the other.
    // The last one is listed to the end of the whole program, so it would include the code of a
    // following unit. Target indexes count from the procedure's first instruction, not from the
    // program's.
    TTplModule* m = Program.GetModule(UnitIndex);
    const int32_t from = m->GetProcedure(Index)->Address();
    const int32_t to = Index + 1 < m->ProcedureCount() ? m->GetProcedure(Index + 1)->Address()
                                                       : Program.Size() + 1;
    return Disassemble(Program, from, to);
  }

  TTplLibrary Library;
  // Env gets the address of the library while that is still empty; what SetUp registers later is
  // seen through the same pointer.
  TTplDbEnvironment Env{&Library, &Catalog};
  TTplCompiler Compiler;
  TTPlProgram Program;
  TTplClass* Motor = nullptr;
  int16_t MotorId = 0;
  int16_t SysId = 0;
};

// Expected text for a column read. The relation number comes from the fixture and is not fixed,
// which is why expectations are put together instead of written out.
std::string Col(int r, int c) {
  return "Column " + std::to_string(r) + " " + std::to_string(c);
}

TEST_F(TplCompiler, LiteralsAndArithmeticAreByteExact) {
  std::vector<uint8_t> tokens;
  const TTdbDataType* type =
      Compiler.CompileScalarExpression(0, u"7", nullptr, tokens, nullptr, &Env);
  EXPECT_EQ(type, T(kTdbColInt64));
  // The one place where raw bytes are compared; the other listings go through the disassembler,
  // which would not notice a change made alike in writing and reading the code.
  const std::vector<uint8_t> seven = {1, 0, 20, 0, 1, 7, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(tokens, seven);

  // A Type of -1 leaves the result type unchecked. Among the cases, a sign before a number is
  // folded into the literal (-4 takes no instruction of its own), an enumeration item becomes its
  // value, and Choice counts its selector: one selector and three values give "Choice 4". Mixed
  // integer and float values make the result float, though the literal 1 stays an integer.
  struct Case {
    const char16_t* Source;
    std::string Code;
    int16_t Type;
  } cases[] = {
      {u"1 + 2 * 3", "Lit 1; Lit 2; Lit 3; Mul; Add", kTdbColInt64},
      {u"(1 + 2) * 3", "Lit 1; Lit 2; Add; Lit 3; Mul", kTdbColInt64},
      {u"10 - -4 / 2", "Lit 10; Lit -4; Lit 2; Div; Sub", -1},
      {u"+2.5", "Lit 2.50f", kTdbColFloat},
      {u"'ab' + \"c\"", "Lit 'ab'; Lit 'c'; Add", kTdbColWideString},
      {u"true", "Lit true", kTdbColBoolean},
      {u"Qty * 2", Col(RltnIdx, 2) + "; Lit 2; Mul", -1},
      {u"Parts.Price", Col(RltnIdx, 3), -1},
      {u"Color.Blue", "Lit 3", -1},
      {u"Today", "ResultSlot; CallLib 2 1", kTdbColDate},
      {u"Max(1)", "ResultSlot; Lit 1; Lit 0; CallLib 2 0", kTdbColInt64},
      {u"Max(1, Qty)", "ResultSlot; Lit 1; " + Col(RltnIdx, 2) + "; CallLib 2 0", kTdbColInt64},
      {u"Choice(2, 'a', 'b', 'c')", "Lit 2; Lit 'a'; Lit 'b'; Lit 'c'; Choice 4",
       kTdbColWideString},
      {u"Choice(1, 1, 2.5)", "Lit 1; Lit 1; Lit 2.50f; Choice 3", kTdbColFloat},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> code;
    const TTdbDataType* t =
        Compiler.CompileScalarExpression(0, c.Source, nullptr, code, nullptr, &Env);
    EXPECT_EQ(Disassemble(code), c.Code) << N(c.Source);
    if (c.Type > 0) {
      EXPECT_EQ(t->ColumnType(), c.Type) << N(c.Source);
    }
  }
}

TEST_F(TplCompiler, MembersOfTheActiveClassAndChains) {
  // ActiveObject supplies the object that is not written out, and ObjectCall marks the value on
  // top as the object of the next call. The static Make has no object and starts with ResultSlot
  // instead.
  EXPECT_EQ(Expr(u"Power + 1", MotorId), "ActiveObject; ObjectCall; CallLib 1 0; Lit 1; Add");
  EXPECT_EQ(Expr(u"Make.Power", MotorId), "ResultSlot; CallLib 1 2; ObjectCall; CallLib 1 0");
  EXPECT_EQ(Expr(u"Make.Rename('x')", MotorId),
            "ResultSlot; CallLib 1 2; ObjectCall; Lit 'x'; CallLib 1 1");
  // Without an active class the member is unknown.
  EXPECT_THROW(Expr(u"Power"), ETplUnexpectedToken);
}

TEST_F(TplCompiler, ConditionsShortCircuit) {
  const std::string q = Col(RltnIdx, 2);
  // a or (b or c): the first true operand skips the rest.
  EXPECT_EQ(Cond(u"Qty = 1 or Qty = 2 or Qty = 3"), q + "; Lit 1; Eq; JumpTrueKeep @13; " + q +
                                                        "; Lit 2; Eq; JumpTrueKeep @12; " + q +
                                                        "; Lit 3; Eq; Or; Or");
  // Not applies to the comparison behind it, not just to Qty, so it is emitted after Ge and before
  // And.
  EXPECT_EQ(Cond(u"Qty > 1 and not Qty >= 5"),
            q + "; Lit 1; Gt; JumpFalseKeep @9; " + q + "; Lit 5; Ge; Not; And");
  // Two parenthesised comparisons are two conditions.
  EXPECT_EQ(Cond(u"(Qty < 1) or (Qty <> 2)"),
            q + "; Lit 1; Lt; JumpTrueKeep @8; " + q + "; Lit 2; Ne; Or");
  // A parenthesised sum is an expression once the trial of a condition fails.
  EXPECT_EQ(Cond(u"(Qty + 1) * 2 <= 8"), q + "; Lit 1; Add; Lit 2; Mul; Lit 8; Le");
  EXPECT_EQ(Cond(u"Qty # 1"), q + "; Lit 1; Ne");
}

TEST_F(TplCompiler, ModuleStatements) {
  Unit(
      u"vardef g: integer;\r\n"
      u"procedure P(a: integer; var b: string): integer;\r\n"
      u"  vardef i, n: integer;\r\n"
      u"  if a = 1 then n := 2; else n := 3; end;\r\n"
      u"  while n < 5 do n := n + 1; end;\r\n"
      u"  repeat g := g - 1; until g = 0;\r\n"
      u"  b := 'x';\r\n"
      u"  P(n, b);\r\n"
      u"endproc\r\n");
  TTplModule* m = Program.GetModule(0);
  ASSERT_EQ(m->ProcedureCount(), 1);
  EXPECT_EQ(m->GlobalVariableCount(), 1);
  // For a variable, Address is the 1-based position of its name in the source: "vardef " takes
  // seven characters, so g stands at 8. For the procedure below it is the place of its code in the
  // program.
  EXPECT_EQ(m->GetVariable(0)->Address(), 8);
  TTplProcedure* p = m->GetProcedure(0);
  EXPECT_EQ(p->Id(), 1);
  EXPECT_EQ(p->Address(), 1);
  EXPECT_EQ(p->LocalVariableCount(), 2);
  EXPECT_EQ(p->GetParameter(1)->PassType(), tppInOut);
  // In "Assign 2 1 0" the second word is the index of the variable, here n, and the last the
  // number of subscripts. The while loop jumps back to 16, behind its line marker, and is left at
  // 27; the repeat loop goes back from its condition to 28, the marker of its first statement. In
  // the call, a is passed by LocalValue, but b, a var parameter, by ParamRef.
  EXPECT_EQ(Proc(0),
            "Line 1 3; "
            "Line 1 4; ParamRef 0 0; Lit 1; Eq; JumpFalse @11; "
            "Line 1 4; Lit 2; Assign 2 1 0; Pop 1; Jump @15; "
            "Line 1 4; Lit 3; Assign 2 1 0; Pop 1; "
            "Line 1 5; LocalRef 1 0; Lit 5; Lt; JumpFalse @27; "
            "Line 1 5; LocalRef 1 0; Lit 1; Add; Assign 2 1 0; Pop 1; Jump @16; "
            "Line 1 6; Line 1 6; GlobalValue 0 0; Lit 1; Sub; Assign 6 0 0; Pop 1; "
            "GlobalValue 0 0; Lit 0; Eq; JumpFalse @28; "
            "Line 1 7; Lit 'x'; Assign 4 1 0; Pop 1; "
            "Line 1 8; LocalValue 1 0; ParamRef 1 0; CallUser 1 0; Pop 1; "
            "Return");
}

TEST_F(TplCompiler, ForLoopsTryAndSql) {
  Unit(
      u"procedure P\n"
      u"  vardef i: integer;\n"
      u"  for i := 1 to Qty\n"
      u"    Qty := i;\n"
      u"  next;\n"
      u"  try i := 1; except i := 2; finally i := 3; end;\n"
      u"  try i := 4; end;\n"
      u"endproc\n");
  const std::string q = Col(RltnIdx, 2);
  // The for loop jumps back to 5, where the limit is read again, so assigning Qty in the body
  // changes the number of passes. The first Try names the except part at 27 and the instruction
  // behind the whole statement at 35. The normal path leaves through EndTry and jumps to the
  // finally part at 31, which the except part reaches by falling through. Without except the first
  // address is @none.
  EXPECT_EQ(Proc(0),
            "Line 1 2; "
            "Line 1 3; Lit 1; Assign 2 0 0; Pop 1; LocalValue 0 0; " +
                q +
                "; Gt; JumpTrue @19; "
                "Line 1 4; LocalRef 0 0; Assign 14 " +
                std::to_string(RltnIdx) +
                " 2; Pop 1; "
                "LocalValue 0 0; Lit 1; Add; Assign 2 0 0; Pop 1; Jump @5; "
                "Line 1 6; Try @27 @35; Line 1 6; Lit 1; Assign 2 0 0; Pop 1; EndTry; Jump @31; "
                "Line 1 6; Lit 2; Assign 2 0 0; Pop 1; "
                "Line 1 6; Lit 3; Assign 2 0 0; Pop 1; "
                "Line 1 7; Try @none @42; Line 1 7; Lit 4; Assign 2 0 0; Pop 1; EndTry; "
                "Return");
}

TEST_F(TplCompiler, RowLoopsUpdateAndSelect) {
  const std::string r = std::to_string(RltnIdx);
  const std::string q = Col(RltnIdx, 2);
  Unit(
      u"procedure P\n"
      u"  vardef n: integer;\n"
      u"  for each from Parts where Qty > 2 do n := Qty; next;\n"
      u"  update Parts set Qty = Qty + n, Name = 'a' where Qty = 1;\n"
      u"  select n := Qty * 2 from Parts where Price > 1;\n"
      u"endproc\n");
  // The condition is emitted once, ahead of NextRow, and the loop goes back to NextRow at 6, not
  // to the condition. The Jump behind NextRow leaves the loop, so the body at 8 is reached only
  // when NextRow skips that jump. The update stays text, including the name n and the semicolon,
  // while the select is compiled like a normal assignment with a condition behind it.
  EXPECT_EQ(Proc(0),
            "Line 1 2; "
            "Line 1 3; ForEach 1 " +
                r + "; " + q +
                "; Lit 2; Gt; NextRow; Jump @13; "
                "Line 1 3; " +
                q +
                "; Assign 2 0 0; Pop 1; Jump @6; "
                "Line 1 4; Sql 'update Parts set Qty = Qty + n, Name = 'a' where Qty = 1;'; "
                "Line 1 5; Select; " +
                q + "; Lit 2; Mul; Assign 2 0 0; Pop 1 rel " + r + "; " + Col(RltnIdx, 3) +
                "; Lit 1; Gt; Pop 0; Return");
}

TEST_F(TplCompiler, AssignmentTargets) {
  Unit(
      u"vardef g: integer; vardef a: integer[2, 2];\n"
      u"procedure P(p: integer)\n"
      u"  vardef l: integer[3]; vardef m: Motor;\n"
      u"  l[p] := 1; p := 2; g := 3; Qty := 4; Parts.Price := 5; a[1, 2] := 6;\n"
      u"  m.Power := 7; m.Rename('z');\n"
      u"endproc\n");
  const std::string r = std::to_string(RltnIdx);
  // The first word of Assign tells the kind of target: 2 for a local, 4 for a parameter, 6 for a
  // global, 8 for a property and 14 for a column. Subscripts are pushed before the value and
  // counted in the last word, so a[1, 2] := 6 gives "Lit 1; Lit 2; Lit 6; Assign 6 1 2". A
  // property needs its object below the value.
  EXPECT_EQ(Proc(0),
            "Line 1 3; Line 1 3; Line 1 4; ParamRef 0 0; Lit 1; Assign 2 0 1; Pop 1; "
            "Line 1 4; Lit 2; Assign 4 0 0; Pop 1; "
            "Line 1 4; Lit 3; Assign 6 0 0; Pop 1; "
            "Line 1 4; Lit 4; Assign 14 " +
                r +
                " 2; Pop 1; "
                "Line 1 4; Lit 5; Assign 14 " +
                r +
                " 3; Pop 1; "
                "Line 1 4; Lit 1; Lit 2; Lit 6; Assign 6 1 2; Pop 1; "
                "Line 1 5; LocalRef 1 0; Lit 7; Assign 8 0 0; Pop 1; "
                "Line 1 5; LocalRef 1 0; ObjectCall; Lit 'z'; CallLib 1 1; Pop 1; Return");

  // A property of the active class takes the active object first; a
  // read-only one is no target.
  TTplUnitList units{{u"c.tpl", u"", u"Motor", u"procedure Q\n Power := 1;\nendproc\n", false}};
  TTPlProgram program;
  Compiler.Compile(units, u"", program, &Env);
  EXPECT_EQ(Disassemble(program), "Line 1 2; ActiveObject; Lit 1; Assign 8 0 0; Pop 1; Return");
  units[0].Source = u"procedure Q\n Speed := 1;\nendproc\n";
  TTPlProgram refused;
  try {
    Compiler.Compile(units, u"", refused, &Env);
    ADD_FAILURE();
  } catch (const ETdbEngine& e) {
    EXPECT_EQ(N(e.Message()), "Assignment expected");
  }
}

TEST_F(TplCompiler, CallsPassValuesForInParameters) {
  Unit(
      u"vardef g: integer;\n"
      u"procedure A(x: integer; var y: integer): integer\nendproc\n"
      u"procedure B(q: integer)\n"
      u"  vardef l: integer;\n"
      u"  A(l, l); A(q, q); A(g, g); B(A(1, l));\n"
      u"endproc\n");
  // The same variable is passed twice in each call, so value and reference stand side by side. A
  // call used as a statement drops its result with Pop 1, but the inner A(1, l) has no Pop, since
  // its result is the argument of B.
  EXPECT_EQ(Proc(1),
            "Line 1 5; Line 1 6; LocalValue 0 0; LocalRef 0 0; CallUser 1 0; Pop 1; "
            "Line 1 6; ParamValue 0 0; ParamRef 0 0; CallUser 1 0; Pop 1; "
            "Line 1 6; GlobalValue 0 0; GlobalRef 0 0; CallUser 1 0; Pop 1; "
            "Line 1 6; Lit 1; LocalRef 0 0; CallUser 1 0; CallUser 1 1; Pop 1; Return");
  // Ids count from 1 while CallUser holds the index from 0: B has Id 2 and is called as "CallUser
  // 1 1".
  EXPECT_EQ(Program.GetModule(0)->GetProcedure(1)->Id(), 2);
}

// Line markers count lines alike for CR LF, LF and CR.
TEST_F(TplCompiler, LineEndsOfEveryKind) {
  std::string first;
  for (const char16_t* eol : {u"\r\n", u"\n", u"\r"}) {
    const std::u16string e = eol;
    TTplUnitList units{
        {u"m.tpl", u"", u"",
         u"procedure P" + e + u" vardef i: integer;" + e + e + u" i := 1;" + e + u"endproc" + e,
         false}};
    TTPlProgram program;
    Compiler.Compile(units, u"", program, &Env);
    const std::string code = Disassemble(program);
    EXPECT_EQ(code, "Line 1 2; Line 1 4; Lit 1; Assign 2 0 0; Pop 1; Return");
    if (first.empty()) first = code;
    EXPECT_EQ(code, first);
  }
}

// A Boolean alone is no condition; compared with true it is.
TEST_F(TplCompiler, ABooleanConditionNeedsAComparison) {
  EXPECT_THROW(Block(u"if Flag then end;"), ETplUnexpectedToken);
  // The unit number in the line marker is 0, because a block belongs to no unit. The empty body
  // lets the jump go to 5, just behind the last instruction.
  EXPECT_EQ(Block(u"if Flag = true then end;"),
            "Line 0 1; " + Col(RltnIdx, 4) + "; Lit true; Eq; JumpFalse @5");
}

TEST_F(TplCompiler, DoMayBeLeftOutOnlyBeforeANewLine) {
  EXPECT_NO_THROW(Unit(u"procedure P\n while Qty < 1\n Qty := 1; end;\nendproc\n"));
  EXPECT_THROW(Unit(u"procedure P\n while Qty < 1 Qty := 1; end;\nendproc\n"), ETplUnexpectedToken);
  // The row loop needs its do even before a new line; only the while loop above gets by without
  // it.
  EXPECT_THROW(Unit(u"procedure P\n for each from Parts\n Qty := 1; next;\nendproc\n"),
               ETdbCompilerError);
}

TEST_F(TplCompiler, ReportJob) {
  TTplUnitList units{{u"dir/List.JOB", u"", u"",
                      u".font F = Arial Narrow, 12, b, u, x\n"
                      u"Head $Today!\n"
                      u".prologue ignored\n"
                      u".setfont F\n"
                      u"$(Qty RJust 5 'a' : 3 Qty)\n"
                      u".LeftMargin 10, TopMargin 20\n"
                      u".footer\n"
                      u"End\n",
                      false}};
  Compiler.Compile(units, u"", Program, &Env);
  // Compile sets this flag from the extension, whatever its case, although the unit was passed in
  // with false.
  EXPECT_TRUE(units[0].IsJob);
  TTplJob* job = Program.ActiveJob();
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(N(job->Name()), "List");
  EXPECT_EQ(job->Address(), 1);
  ASSERT_EQ(job->BandCount(), 2);
  EXPECT_EQ(job->GetBand(0)->AreaKind(), takPrologue);
  EXPECT_EQ(job->GetBand(1)->AreaKind(), takPageFooter);
  const std::string q = Col(RltnIdx, 2);
  // What stands before the first band belongs to the job itself, and job and bands each end with
  // their own Return. The three literals after the size are the font's flags: b and u set the
  // first and third, and the unknown x leaves no trace. Each Output has a width literal before it,
  // 0 if none was written.
  EXPECT_EQ(Disassemble(Program, 1, job->GetBand(0)->Address()),
            "Lit 'F'; Lit 'Arial Narrow'; Lit 12; Lit 1; Lit 0; Lit 1; Font; "
            "Lit 'Head '; Lit 0; Output 0; ResultSlot; CallLib 2 1; Lit 0; Output 0; "
            "Lit '!'; Lit 0; Output 0; LineBreak; Return");
  // "RJust 5" and ": 3" both give a width, and the operand of Output tells the alignment: 3 for
  // RJust, 0 otherwise. Several dot commands may share a line, separated by commas. Lines with dot
  // commands add no LineBreak; text lines do.
  EXPECT_EQ(Disassemble(Program, job->GetBand(0)->Address(), job->GetBand(1)->Address()),
            "SetFont 'F'; " + q + "; Lit 5; Output 3; Lit 'a'; Lit 3; Output 0; " + q +
                "; Lit 0; Output 0; LineBreak; Lit 10; CallDot 1; Lit 20; CallDot 2; Return");
  EXPECT_EQ(Disassemble(Program, job->GetBand(1)->Address()),
            "Lit 'End'; Lit 0; Output 0; LineBreak; Return");
}

// One row per error situation: the code, a piece of the message, and the
// line and column of the token where compilation stopped.
TEST_F(TplCompiler, ErrorsNameTheirPlace) {
  struct Case {
    char Kind;  // e expression, c condition, b block, m module, j job
    const char16_t* Source;
    int Code;  // 0: a plain exception
    const char* Text;
    int Line, Col;
  } cases[] = {
      {'m', u"x", 56, "\"procedure\" expected", 1, 1},
      {'m', u"procedure P: nosuch\nendproc", 56, "\"string\" expected", 1, 14},
      {'m', u"procedure P\n if Flag then end;\nendproc", 56, "\"then\" found", 2, 10},
      {'m', u"vardef g: integer;\nprocedure P\n for g := 1 to 2 do next;\nendproc", 25,
       "For variable must be a local integer variable.", 3, 6},
      {'m', u"procedure P(a: integer)\n for a := 1 to 2 do next;\nendproc", 25,
       "For variable must be a local integer variable.", 2, 6},
      {'m', u"procedure P\n for each from Nope do next;\nendproc", 25, "Table name expected", 2,
       16},
      {'m', u"procedure P\n vardef n: integer;\n select n := 1 from Nope;\nendproc", 56,
       "\"Table\" expected", 3, 21},
      {'m', u"procedure P\n vardef n: integer;\n select n := 1, n := 2 from Parts;\nendproc", 25,
       "\"select\" takes a single assignment", 3, 15},
      {'m', u"procedure P\n update Parts set Nope = 1;\nendproc", 56, "\"Identifier\" expected", 2,
       19},
      {'m', u"procedure P\n update Parts set Qty 1;\nendproc", 56, "\"Identifier\" expected", 2,
       23},
      {'m', u"procedure P\n update Nope set Qty = 1;\nendproc", 56, "\"Identifier\" expected", 2,
       9},
      {'m', u"procedure Q\nendproc\nprocedure P\n Max(Q);\nendproc", 161, "", 4, 7},
      {'e', u"Max('a')", 44, "->", 1, 8},
      {'e', u"Max(1, 2, 3)", 56, "\"3\" found", 1, 11},
      {'e', u"Max", 135, "Not enough parameters", 1, 4},
      {'e', u"Qty.Power", 44, "->class", 1, 4},
      {'e', u"Choice('a', 1, 2)", 44, "Integer", 1, 11},
      {'e', u"(1 + 2", 56, "found", 1, 7},
      {'e', u"1 2", 56, "\"End of input\" expected", 1, 3},
      {'e', u"-'a'", 56, "\"a\" found", 1, 2},
      {'e', u"'abc", 0, "Unterminated string", 0, 0},
      {'e', u"1.2.3.4", 41, "", 0, 0},
      {'e', u"Color.Purple", 56, "\"Identifier\" expected", 1, 7},
      {'e', u"nosuch + 1", 56, "\"Identifier\" expected", 1, 1},
      {'c', u")", 136, "[Unknown]", 1, 1},
      {'e', u")", 136, "class \"Motor\"", 1, 1},
      {'e', u"Make.Nope", 136, "Motor", 1, 6},
      {'b', u"Today := 1;", 135, "Assignment expected", 1, 7},
      {'b', u"Qty.x := 1;", 25, "Assignment expected", 1, 4},
      {'b', u"Qty := 1 2;", 56, "\"2\" found", 1, 10},
      {'b', u"if Qty = 1 then\n Qty := 1;\nelseif Qty = 2 then end;", 25, "\"elseif\"", 3, 1},
      {'b', u"vardef x: integer;", 25, "\"vardef\"", 1, 1},
      {'b', u"if Qty = 1 then Qty := 1;", 56, "\"end\" expected", 1, 26},
      {'j', u".header\n.prologue\n", 56, "\"prologue\" expected", 2, 1},
      {'j', u".prologue\n.data\n.data\n", 56, "\"prologue\" expected", 3, 1},
      {'j', u".prologue\n.font F = Arial\n", 135, "Font muss vor dem Prolog kommen.", 2, 1},
      {'j', u"$(Qty : 2.5)", 135, "WrongType", 1, 9},
      {'j', u"$nosuch", 56, "\"Identifier\" expected", 1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(N(c.Source));
    std::vector<uint8_t> tokens;
    TTPlProgram program;
    TTplUnitList units{{c.Kind == 'j' ? u"u.job" : u"u.tpl", u"", u"", c.Source, false}};
    try {
      switch (c.Kind) {
        case 'e':
          // SysId - 1 is the id of Motor, registered just before Sys. The rows that expect Motor
          // in the message need it as the active class; conditions run without one and report
          // [Unknown].
          Compiler.CompileScalarExpression(SysId - 1, c.Source, nullptr, tokens, nullptr, &Env);
          break;
        case 'c':
          Compiler.CompileBooleanExpression(0, c.Source, tokens, nullptr, &Env);
          break;
        case 'b':
          Compiler.CompileBlock(0, c.Source, nullptr, tokens, &Env);
          break;
        default:
          Compiler.Compile(units, u"", program, &Env);
          break;
      }
      ADD_FAILURE() << "compiled";
    } catch (const ETdbEngine& e) {
      EXPECT_EQ(e.Code(), c.Code) << N(e.Message());
      // Engine errors are matched by a piece of their message, whereas the plain exceptions below
      // must match completely.
      EXPECT_NE(N(e.Message()).find(c.Text), std::string::npos) << N(e.Message());
      const auto* at = dynamic_cast<const ETdbCompilerError*>(&e);
      if (c.Line > 0) {
        // Only the compiler error type carries a position. The assertion ends the whole test, with
        // the remaining rows, before the null pointer could be used.
        ASSERT_NE(at, nullptr);
        EXPECT_EQ(at->ErrorLineNo(), c.Line);
        EXPECT_EQ(at->ErrorCharNo(), c.Col);
        // Expressions, conditions and blocks belong to no file, so their errors carry an empty
        // unit name.
        EXPECT_EQ(N(at->ErrorUnitName()),
                  c.Kind == 'm' || c.Kind == 'j' ? N(units[0].FilePath) : "");
        EXPECT_FALSE(at->ErrorLine().empty());
      }
    } catch (const Exception& e) {
      EXPECT_EQ(c.Code, 0);
      EXPECT_EQ(N(e.Message()), c.Text);
    }
  }
}

TEST_F(TplCompiler, EntriesLeaveTheCompilerClean) {
  // A given program is used only for the call, also when it fails.
  TTPlProgram program;
  // One instruction without operands gives the program a size of 2 to compare with; after the
  // calls below it has to be 2 again.
  program.AppendPCode(tpcReturn);
  std::vector<uint8_t> tokens;
  const TTdbDataType* type =
      Compiler.CompileScalarExpression(0, u"Qty + 1", nullptr, tokens, &program, &Env);
  EXPECT_EQ(type, T(kTdbColInt64));
  EXPECT_EQ(program.Size(), 2);
  EXPECT_EQ(Disassemble(tokens), Col(RltnIdx, 2) + "; Lit 1; Add");
  EXPECT_THROW(Compiler.CompileScalarExpression(0, u"Qty +", nullptr, tokens, &program, &Env),
               ETdbEngine);
  EXPECT_EQ(program.Size(), 2);

  // Text after a complete value is left to the caller by the validation.
  EXPECT_EQ(Compiler.ValidateScalarExpression(0, &Env, u"1 2"), T(kTdbColInt64));
  // Spacing and redundant parentheses make no difference, but the order of the operands does.
  EXPECT_TRUE(Compiler.IsSameScalarExpression(0, &Env, u"Qty+1", u"(Qty) + 1"));
  EXPECT_FALSE(Compiler.IsSameScalarExpression(0, &Env, u"Qty+1", u"1 + Qty"));
  EXPECT_EQ(Compiler.ParseDataType(u"datetime"), T(kTdbColDateTime));
  // Class and array names can be resolved in a type only if the compiler was constructed with an
  // environment; the fixture's Compiler was not and refuses Motor further down.
  TTplCompiler registration(&Env);
  EXPECT_EQ(registration.ParseDataType(u"Motor"), Motor);
  EXPECT_EQ(registration.ParseDataType(u"integer[4]"), Library.GetArrayClass(T(kTdbColInt64)));
  EXPECT_THROW(Compiler.ParseDataType(u"Motor"), ETplUnexpectedToken);
  auto parameters = Compiler.ParseParameterList(u"a, b: integer; var c: string");
  ASSERT_EQ(parameters.size(), 3u);
  // b shares the type written once for the group "a, b"; var turns c into an in-out parameter.
  EXPECT_EQ(parameters[1]->DataType(), T(kTdbColInt64));
  EXPECT_EQ(parameters[2]->PassType(), tppInOut);
}

// An entry made from inside a running compile is refused, and the running
// one goes on undisturbed.
TEST_F(TplCompiler, ANestedEntryIsRefused) {
  std::vector<std::string> refused;
  std::vector<std::string> symbols;
  Compiler.SetOnSymbolReferenced([&](TTplModule* Unit, int32_t Position, std::u16string_view Symbol,
                                     TTplVariable*, TTplProcedure*) {
    symbols.push_back(N(Unit->Name()) + ":" + N(Symbol) + "@" + std::to_string(Position));
    std::vector<uint8_t> tokens;
    // The refusal is caught inside the callback, because otherwise it would run on into the
    // compile that is calling it.
    try {
      Compiler.CompileScalarExpression(0, u"1", nullptr, tokens, nullptr, &Env);
    } catch (const ETdbEngine& e) {
      refused.push_back(N(e.Message()));
    }
  });
  Unit(u"procedure P\n vardef i: integer;\n i := i + 1;\nendproc\n");
  // Positions count characters from 1 over the whole source, line ends included. The two uses of i
  // in the assignment are reported, its declaration at 21 is not.
  EXPECT_EQ(symbols, (std::vector<std::string>{"m:i@34", "m:i@39"}));
  EXPECT_EQ(refused, (std::vector<std::string>{"Compiler is busy", "Compiler is busy"}));
  EXPECT_EQ(Proc(0), "Line 1 2; Line 1 3; LocalRef 0 0; Lit 1; Add; Assign 2 0 0; Pop 1; Return");
  // The callback holds references to locals of this test, while Compiler lives on in the fixture.
  // The compile that follows shows that the busy state has ended too.
  Compiler.SetOnSymbolReferenced(nullptr);
  std::vector<uint8_t> tokens;
  Compiler.CompileScalarExpression(0, u"1", nullptr, tokens, nullptr, &Env);
  EXPECT_EQ(Disassemble(tokens), "Lit 1");
}

// Deep nesting fails with an error instead of exhausting the stack.
TEST_F(TplCompiler, DeepNestingIsRefused) {
  const std::u16string deep = std::u16string(5000, u'(') + u"1" + std::u16string(5000, u')');
  // A parenthesis in a condition is first tried as a nested condition. The error of the depth
  // limit must come through that trial and not be taken as a sign to try an expression instead.
  for (const bool condition : {false, true}) {
    std::vector<uint8_t> tokens;
    try {
      if (condition)
        Compiler.CompileBooleanExpression(0, deep + u" = 1", tokens, nullptr, &Env);
      else
        Compiler.CompileScalarExpression(0, deep, nullptr, tokens, nullptr, &Env);
      ADD_FAILURE();
    } catch (const ETdbEngine& e) {
      EXPECT_EQ(N(e.Message()), "Nesting too deep");
    }
  }
  std::u16string ifs;
  for (int i = 0; i < 300; ++i)
    ifs += u"if 1 = 1 then ";
  EXPECT_THROW(Block(ifs), ETdbEngine);
  EXPECT_EQ(Expr(u"((1))"), "Lit 1");
}

TEST_F(TplCompiler, CodeCompletionOffersWhatMayStandThere) {
  std::vector<std::u16string> symbols;
  TTPlProgram members;
  Compiler.RetrievePotentialSymbols(u"procedure P\n vardef m: Motor;\n m.\nendproc\n", 3, 4,
                                    members, &Env, symbols, tlnEnglish);
  EXPECT_EQ(symbols, (std::vector<std::u16string>{u"Power", u"Rename", u"Speed"}));

  symbols.clear();
  TTPlProgram statics;
  // Inside the open parenthesis of Max( any value may start, so the module's own procedure is
  // offered together with the members of the default class.
  Compiler.RetrievePotentialSymbols(u"procedure P\n Max(\nendproc\n", 2, 6, statics, &Env, symbols,
                                    tlnEnglish);
  EXPECT_EQ(symbols, (std::vector<std::u16string>{u"P", u"Max", u"Today"}));

  symbols.clear();
  TTPlProgram none;
  try {
    Compiler.RetrievePotentialSymbols(u"procedure P\nendproc\n", 1, 0, none, &Env, symbols,
                                      tlnEnglish);
    ADD_FAILURE();
  } catch (const ETdbEngine& e) {
    EXPECT_EQ(e.Code(), kTdbeExpressionSyntax);
    EXPECT_NE(N(e.Message()).find("keine Elementauswahl"), std::string::npos);
  }
  // The breaking position is gone afterwards.
  EXPECT_EQ(Expr(u"1"), "Lit 1");
}

TEST_F(TplCompiler, SymbolDefinitions) {
  TTplUnitList units{
      {u"lib/m.tpl", u"", u"",
       u"vardef g: integer;\nprocedure P\n g := 1;\nendproc\nprocedure Q\n P;\nendproc\n", false},
      {u"n.tpl", u"", u"", u"procedure R\nendproc\n", false}};
  // Given is a 1-based position in unit m: 33 is the g of the assignment, 62 the call of P, 63 the
  // semicolon behind it and 1 the word vardef. The last two are no references and give an empty
  // name and 0. For g the result is the position of its declaration, 8; the 1 for P is not a text
  // position, as its heading starts at 20.
  struct Case {
    int32_t Given;
    const char* Unit;
    int32_t Found;
  } cases[] = {{33, "m", 8}, {62, "m", 1}, {63, "", 0}, {1, "", 0}};
  for (const auto& c : cases) {
    // Starts at -1 so that a result of 0 shows that the call has set it.
    int32_t found = -1;
    EXPECT_EQ(N(Compiler.FindSymbolDefinition(units, u"", c.Given, found, u"m", &Env)), c.Unit)
        << c.Given;
    EXPECT_EQ(found, c.Found) << c.Given;
  }
}

}  // namespace
}  // namespace tdb_test
