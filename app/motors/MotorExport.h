// The motor export window TForm68 (" Motor adatok exportálása:"): the
// motors tbl_Motor selects, in its order, into a CSV file of 108 values a
// motor (then, on request, the stator and rotor coil files of every coil
// row) or into a TEXT file of one labelled block a motor with its notes and
// coil lists. The flow and the labels are the export flow's (ExportFlow.h).
//
// The labelled block is also what the scrapping windows write of a scrapped
// motor; its values are the motor fields the windows list, in their order,
// under the data model's labels.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tvl::db {
class TDataSet;
class TField;
}  // namespace tvl::db

namespace tvl::app {

class TExportWriter;

// Width at which the notes break in the TEXT file.
inline constexpr size_t kMotorNotesWidth = 70;

// One coil line of the TEXT file from the coil row's texts (TEKMEGN to
// LEPESK, and ELTOL for a rotor coil), each padded to its column; a longer
// text pushes the rest of the line right.
std::u16string MotorCoilLine(std::span<const std::u16string> Values);

// The value of a number field as a whole number, a stored fraction rounded
// half to even; 0 without a value. nullopt when the value has no whole
// number of 64 bits (not finite or too large).
std::optional<int64_t> WholeOf(const tvl::db::TField& Field);

// How a block writes what a motor may lack.
struct TMotorBlockStyle {
  // Above 0: the notes broken as a word-wrapping box of that many
  // characters shows them, and empty notes give no line. 0: each stored
  // line of the notes without its outer blanks, and empty notes give one
  // empty line.
  size_t NotesWidth = 0;
  // A coil list without rows still gets one line of blanks, as wide as its
  // column header.
  bool BlankCoilRow = false;
};

// Writes the labelled block of Motor's current row with the rows of Stator
// and Rotor (the coil components following the motor); the writer raises
// EInOutError on a failed write.
void WriteMotorBlock(TExportWriter& Writer, tvl::db::TDataSet& Motor, tvl::db::TDataSet& Stator,
                     tvl::db::TDataSet& Rotor, const TMotorBlockStyle& Style);

// Puts TForm68 into the program's registry of windows.
void RegisterMotorExport();

}  // namespace tvl::app
