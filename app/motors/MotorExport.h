// The motor export window TForm68 (" Motor adatok exportálása:"): the
// motors tbl_Motor selects, in its order, into a CSV file of 108 values a
// motor (then, on request, the stator and rotor coil files of every coil
// row) or into a TEXT file of one labelled block a motor with its notes and
// coil lists. The flow and the labels are the export flow's (ExportFlow.h).
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace tvl::app {

// Width at which the notes break in the TEXT file.
inline constexpr size_t kMotorNotesWidth = 70;

// One coil line of the TEXT file from the coil row's texts (TEKMEGN to
// LEPESK, and ELTOL for a rotor coil), each padded to its column; a longer
// text pushes the rest of the line right.
std::u16string MotorCoilLine(std::span<const std::u16string> Values);

// Puts TForm68 into the program's registry of windows.
void RegisterMotorExport();

}  // namespace tvl::app
