// The small pictures of the tool bar and of the buttons that carry a picture
// instead of a caption, drawn here rather than taken from the desktop's
// theme, so that they look the same on every workstation.
#pragma once

#include <cstdint>

class QImage;

namespace tvl::ui {
class TButton;
}

namespace tvl::app {

enum class TGlyph : uint8_t {
  None,
  MotorAdd,
  MotorEdit,
  MotorDelete,
  Search,
  Grid,
  Sheet,
  List,
  Sort,
  Filter,
  Backup,
  Restore,
  Help,
  About,
  Quit,
  Print,
  Lookups,
  Generate,  // a registration number made up
  OpenFile   // a file chosen in a dialog
};

// Picture on a transparent 20 by 20 square.
QImage GlyphImage(TGlyph Picture);
// Gives Button the picture.
void ShowGlyph(tvl::ui::TButton& Button, TGlyph Picture);

}  // namespace tvl::app
