/*
 * Exports the motors with their coils, either as semicolon-separated CSV files or as one text file
 * of readable blocks. TForm68 supplies the two formats to the shared export window, and both walk
 * the motor table from the first row to the last. Columns and labels come from the data model, and
 * header and rows go through the same field lists, so they stay in step. The CSV way writes
 * motors, stator coils and rotor coils to separate files, asking before each coil file; the text
 * way puts each motor and its coils together through WriteMotorBlock.
 */
#include "app/motors/MotorExport.h"

#include <cmath>
#include <iterator>
#include <vector>

#include "app/motors/MotorPages.h"
#include "app/shell/DataModel.h"
#include "app/shell/DataModule.h"
#include "app/shell/ExportFlow.h"
#include "app/shell/ExportText.h"
#include "app/shell/FormRegistry.h"
#include "app/shell/ShellUtils.h"
#include "app/shell/TableEvents.h"
#include "platform/dataset/DataSet.h"
#include "platform/dataset/Fields.h"
#include "platform/dataset/SysUtils.h"

namespace tvl::app {

namespace {

using namespace tvl::ui;

// Where the export names a motor field otherwise than the data model's
// long labels do: its readers know these names.
constexpr TFieldLabel kExportLabels[] = {
    {u"VAKDKSZ", u"Kapocsdoboz kiv.-ek sz."}, {u"VAKDBEKM", u"Kapocsdoboz bek.-i mód"},
    {u"FHGYE", u"Felsz.-i hely - Gyáregys."}, {u"FHBEREND", u"Felsz.-i hely - Berend."},
    {u"TERVKBEV", u"Terv. követk. bevizsg."}, {u"TERVKKARB", u"Terv. követk. karbant."},
};

// A motor value of the exports: its field and its label there.
struct TMotorValue {
  // Both members only refer to data held elsewhere, and MotorValues keeps them for the whole run,
  // so the field descriptions and label texts must last as long.
  const TFieldDesc* Field;
  std::u16string_view Label;
};

// The 108 values: the listed motor fields but the notes and the photo.
const std::vector<TMotorValue>& MotorValues() {
  // Built on the first call and then reused, so the order of columns is the same in the header, in
  // every row and in the text block. The Motor table must be in the data model, as the pointer is
  // not tested.
  static const std::vector<TMotorValue> values = [] {
    std::vector<TMotorValue> list;
    for (const TFieldDesc* field : ShownFields(*FindTable(u"Motor"))) {
      if (field->Kind == TDataKind::dkMemo || field->Kind == TDataKind::dkBlob) continue;
      list.push_back({field, LongLabelOf(*field, kExportLabels)});
    }
    return list;
  }();
  return values;
}

// A value as the files write it: yes/no as "True"/"False" (empty when
// unset) in the CSV file, as "Igen"/"Nem" in the TEXT block.
std::u16string MotorValueText(const tvl::db::TField& Field, TValueForm Form, bool ForText) {
  // Unset values differ by form: text stays empty, whole and decimal numbers become 0, and a
  // yes/no is empty in CSV but "Nem" in the text block.
  switch (Form) {
    case TValueForm::vfText:
      return Field.IsNull() ? std::u16string() : Field.AsString();
    case TValueForm::vfWhole: {
      if (Field.IsNull()) return u"0";
      if (const std::optional<int64_t> whole = WholeOf(Field)) return tvl::db::IntToStr(*whole);
      // Beyond 64 bits the rounded value keeps its decimal notation.
      return FloatText(std::nearbyint(Field.AsFloat()));
    }
    case TValueForm::vfDecimal:
      return Field.IsNull() ? std::u16string(u"0") : FloatText(Field.AsFloat());
    case TValueForm::vfYesNo:
      if (ForText) return !Field.IsNull() && Field.AsBoolean() ? u"Igen" : u"Nem";
      if (Field.IsNull()) return {};
      return Field.AsBoolean() ? u"True" : u"False";
  }
  return {};
}

// A coil field's text: a decimal in the decimal form, empty when unset.
std::u16string CoilValueText(const tvl::db::TField& Field, const TFieldDesc& Desc) {
  // Unlike a motor's numbers, an unset coil number stays empty and does not turn into 0.
  if (Field.IsNull()) return {};
  if (ValueForm(Desc) == TValueForm::vfDecimal) return FloatText(Field.AsFloat());
  return Field.AsString();
}

// One text for each coil field in the order of CoilFields, which the two header functions follow
// too.
std::vector<std::u16string> CoilValues(tvl::db::TDataSet& Coils, bool Rotor) {
  std::vector<std::u16string> values;
  for (const TFieldDesc* field : CoilFields(Rotor))
    values.push_back(CoilValueText(Coils.FieldByName(field->Name), *field));
  return values;
}

// The header of a CSV coil file: the motor's number, then the coil fields,
// under the data model's labels.
std::u16string CoilFileHeader(bool Rotor) {
  // Unlike the motor file's header, this one has no semicolon after its last label; the rows of
  // WriteCoilFile are built the same way.
  std::u16string header(FindTable(u"Motor")->FindField(u"NYSZAM")->Label);
  for (const TFieldDesc* field : CoilFields(Rotor))
    header += u";" + std::u16string(field->Label);
  return header;
}

// The column header of a coil list in the TEXT block: the labels set as
// the values below them, the wire diameter shortened.
std::u16string CoilColumnsHeader(bool Rotor) {
  static constexpr TFieldLabel kShort[] = {{u"HUZATM", u"Huzal átm."}};
  std::vector<std::u16string> heads;
  for (const TFieldDesc* field : CoilFields(Rotor))
    heads.emplace_back(LabelOf(*field, kShort));
  // Going through MotorCoilLine gives the heads the same padding as the values under them.
  return MotorCoilLine(heads);
}

// A section line: the title padded to 25, ": " and the dashes.
std::u16string SectionLine(std::u16string_view Title, size_t Dashes = 44) {
  // With a title of up to 25 characters and the usual 44 dashes the line is 25 + 2 + 44 = 71 long.
  return PadRight(Title, 25) + u": " + std::u16string(Dashes, u'-');
}

// A Width above zero wraps the notes to that width; zero keeps the line breaks as stored. In the
// second case empty notes still take up one blank line.
void WriteNotes(TExportWriter& Writer, const tvl::db::TField& Notes, size_t Width) {
  const std::u16string text = Notes.IsNull() ? std::u16string() : Notes.AsString();
  if (Width > 0) {
    for (const std::u16string& line : WrapLines(text, Width))
      Writer.WriteLine(u"  " + line);
    return;
  }
  if (text.empty()) {
    Writer.WriteLine();
    return;
  }
  // The stored lines, a break at the very end opening no further line.
  size_t start = 0;
  // CR, LF and the pair CR LF each count as one break. For "a", CR LF, "b", CR LF the first pass
  // stops at 1, steps over the pair and goes on at 3; the second ends with start at 6, the text's
  // size, so no third line is written.
  while (start < text.size()) {
    size_t end = start;
    while (end < text.size() && text[end] != u'\r' && text[end] != u'\n')
      ++end;
    Writer.WriteLine(u"  " +
                     std::u16string(Trim(std::u16string_view(text).substr(start, end - start))));
    if (end < text.size() && text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n')
      ++end;
    start = end + 1;
  }
}

// The base class owns the window and calls these overrides; here are only the tables to refresh
// and the two ways of writing them. The window is reset each time it is shown.
class TForm68 : public TExportForm {
 public:
  TForm68()
      : TExportForm(u"Form68", u" Motor adatok exportálása:",
                    {u"Label4", u"Label3", u"Label7", u"Label8"}) {
    OnShow = [this](TComponent&) { ResetWindow(); };
  }

 protected:
  tvl::db::TDataSet& Exported() override { return Table(u"Motor"); }

  void RefreshTables() override {
    Table(u"Motor").Refresh();
    Table(u"Motor_Allr_tek").Refresh();
    Table(u"Motor_Fr_Tek").Refresh();
  }

  void ExportCsv() override;
  void ExportText() override;

 private:
  static comp::TTdbTable& Table(std::u16string_view Name) { return DataModule2()->tbl(Name); }

  // Writes the coil file Name of every row of the coil table.
  void WriteCoilFile(std::u16string_view Name, comp::TTdbTable& Coils, bool Rotor);
};

void TForm68::ExportCsv() {
  // Lives until the method returns, so it covers the coil files as well as the motor file.
  TDetachedCoils detached;
  const std::u16string fileName = FileName();
  if (!MayWrite(fileName)) return;
  // The inner block ends the motor file's writer before the questions start and the coil files are
  // opened.
  comp::TTdbTable& motor = Table(u"Motor");
  {
    TExportWriter writer{std::filesystem::path(fileName)};
    StartProgress(SelectedRows(motor));
    std::u16string line;
    for (const TMotorValue& value : MotorValues()) {
      line += value.Label;
      // Each value is followed by a semicolon, the last one too, in the header and in the rows
      // alike, so both have the same number of columns.
      line += u';';
    }
    writer.WriteLine(line);
    for (motor.First(); !motor.Eof(); motor.Next()) {
      line.clear();
      for (const TMotorValue& value : MotorValues()) {
        line +=
            MotorValueText(motor.FieldByName(value.Field->Name), ValueForm(*value.Field), false);
        line += u';';
      }
      writer.WriteLine(line);
      Step();
    }
    writer.Close();
  }
  // The rotor question comes up on every path: after the stator file, after a stator file that may
  // not be written, and after a no to the stator coils.
  bool rotor = false;
  if (AskContinue(
          u"Motor adatok exportálása elkészült ! Kívánja exportálni az állórész tekercs adatokat "
          u"is ?")) {
    const std::u16string statorName = CompanionFileName(fileName, u"_Allr_Tek");
    SetFileName(statorName);
    if (MayWrite(statorName)) {
      WriteCoilFile(statorName, Table(u"Motor_Allr_tek"), false);
      rotor = AskContinue(
          u"Az állórész tekercs adatok exportálása elkészült ! Kívánja exportálni a forgórész "
          u"tekercs adatokat is ?");
    } else {
      rotor = AskContinue(u"Kívánja exportálni a forgórész tekercs adatokat is ?");
    }
  } else {
    rotor = AskContinue(u"Kívánja exportálni a forgórész tekercs adatokat is ?");
  }
  if (!rotor) return;
  // Built from the motor file's name read at the start, not from the name now shown in the window,
  // which may already be that of the stator file.
  const std::u16string rotorName = CompanionFileName(fileName, u"_Fr_Tek");
  SetFileName(rotorName);
  if (MayWrite(rotorName)) WriteCoilFile(rotorName, Table(u"Motor_Fr_Tek"), true);
}

void TForm68::WriteCoilFile(std::u16string_view Name, comp::TTdbTable& Coils, bool Rotor) {
  TExportWriter writer{std::filesystem::path(Name)};
  // Taken before the loop for the progress display, and used again below to recognise an empty
  // table.
  const int32_t rows = ShowTableState(Coils);
  StartProgress(rows);
  writer.WriteLine(CoilFileHeader(Rotor));
  // An empty table gets its header only, not a line of bare separators.
  for (Coils.First(); !Coils.Eof(); Coils.Next()) {
    std::u16string line = Coils.FieldByName(u"NYSZAM").AsString();
    for (const std::u16string& value : CoilValues(Coils, Rotor)) {
      line += u';';
      line += value;
    }
    writer.WriteLine(line);
    Step();
  }
  // With no rows Step has not run once. A stator file is followed by a question in ExportCsv, the
  // rotor file by nothing, so only the rotor file needs this.
  if (Rotor && rows == 0) ShowEmptyDone();
  writer.Close();
}

void TForm68::ExportText() {
  const std::u16string fileName = FileName();
  if (!MayWrite(fileName)) return;
  comp::TTdbTable& motor = Table(u"Motor");
  TExportWriter writer{std::filesystem::path(fileName)};
  StartProgress(SelectedRows(motor));
  for (motor.First(); !motor.Eof(); motor.Next()) {
    // The coil tables are passed as they stand for the current motor row. With BlankCoilRow off, a
    // motor without coils gets the column heads and nothing under them.
    WriteMotorBlock(writer, motor, Table(u"Motor_Allr_tek"), Table(u"Motor_Fr_Tek"),
                    {.NotesWidth = kMotorNotesWidth, .BlankCoilRow = false});
    Step();
  }
  writer.Close();
}

}  // namespace

// Sets a coil list's values, or its heads, in fixed columns. The number of values picks the
// widths: nine mean a rotor line, fewer a stator line, so Values must hold one text for each coil
// field, empty ones included.
std::u16string MotorCoilLine(std::span<const std::u16string> Values) {
  static constexpr size_t kStatorWidths[] = {22, 11, 22, 12, 22, 13, 16, 8};
  static constexpr size_t kRotorWidths[] = {22, 11, 22, 12, 22, 13, 16, 10, 7};
  // The rotor widths add up to 135, the length of the line that closes a motor block; the stator
  // widths add up to 126.
  const bool rotor = Values.size() == std::size(kRotorWidths);
  std::u16string line;
  for (size_t i = 0; i < Values.size() && i < std::size(kRotorWidths); ++i)
    line += PadRight(Values[i], rotor ? kRotorWidths[i] : kStatorWidths[i]);
  return line;
}

// Rounds to the nearest whole number, halves going to the even neighbour in the default rounding
// mode: 2.5 gives 2 and 3.5 gives 4. An unset field counts as 0, while no result means the value
// does not fit 64 bits, and MotorValueText then writes it through FloatText.
std::optional<int64_t> WholeOf(const tvl::db::TField& Field) {
  if (Field.IsNull()) return 0;
  const double value = std::nearbyint(Field.AsFloat());
  // 2^63 is the first double beyond the range; NaN fails both tests.
  if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0)) return std::nullopt;
  // Converting a double outside the range of int64_t is undefined, which is why the test stands
  // before the cast.
  return static_cast<int64_t>(value);
}

// Writes one motor from the current row of Motor. It moves through Stator and Rotor from their
// first row and writes every row they yield, so the caller must have them limited to this motor;
// both are left at their end.
void WriteMotorBlock(TExportWriter& Writer, tvl::db::TDataSet& Motor, tvl::db::TDataSet& Stator,
                     tvl::db::TDataSet& Rotor, const TMotorBlockStyle& Style) {
  const TTableDesc& model = *FindTable(u"Motor");
  uint8_t group = 0;
  for (const TMotorValue& value : MotorValues()) {
    // A heading is written whenever the group changes, so the fields of one group must follow each
    // other in the list or its heading would repeat. Counting starts from 0, so fields of group 0
    // at the front would get no heading.
    if (value.Field->Group != group) {
      group = value.Field->Group;
      Writer.WriteLine(
          SectionLine(u"- " + std::u16string(model.GroupName(group)), group == 1 ? 45 : 44));
    }
    Writer.WriteLine(
        PadRight(value.Label, 25) + u": " +
        MotorValueText(Motor.FieldByName(value.Field->Name), ValueForm(*value.Field), true));
  }
  Writer.WriteLine(SectionLine(u"- " + std::u16string(model.FindField(u"MEGJ")->Label)));
  WriteNotes(Writer, Motor.FieldByName(u"MEGJ"), Style.NotesWidth);
  const struct {
    std::u16string_view Title;
    tvl::db::TDataSet& Coils;
    bool Rotor;
  } lists[] = {{u"- Állórész tekercsek", Stator, false}, {u"- Forgórész tekercsek", Rotor, true}};
  for (const auto& list : lists) {
    // Made once, on the first block written, and shared by all later ones.
    static const std::u16string kHeaders[] = {CoilColumnsHeader(false), CoilColumnsHeader(true)};
    const std::u16string& header = kHeaders[list.Rotor ? 1 : 0];
    Writer.WriteLine(SectionLine(list.Title));
    Writer.WriteLine(header);
    list.Coils.First();
    // The blank row is as long as the column heads, so a list without coils still takes up one
    // line when the style asks for it.
    if (list.Coils.Eof() && Style.BlankCoilRow)
      Writer.WriteLine(std::u16string(header.size(), u' '));
    for (; !list.Coils.Eof(); list.Coils.Next())
      Writer.WriteLine(MotorCoilLine(CoilValues(list.Coils, list.Rotor)));
  }
  Writer.WriteLine(std::u16string(135, u'='));
}

void RegisterMotorExport() {
  // The registry gets a way to create the export window; the window itself is made when this
  // factory is called.
  Forms().SetFactory(u"TForm68", []() -> TForm& { return Application().CreateForm<TForm68>(); });
}

}  // namespace tvl::app
