// What every export of the program shares: the decimal text of a number,
// padding that never cuts, and the file writer (Windows-1250, CR LF, each
// text written as it is: nothing quoted or escaped, as the outside readers
// of these files expect).
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace tvl::app {

// The shortest form of Value with at most 15 significant digits and the
// decimal comma: 7.5 gives "7,5", 0 gives "0", 1e20 gives "1E20".
std::u16string FloatText(double Value);

// Text padded with blanks on the right to Width characters (UTF-16 units);
// a longer text is kept whole.
std::u16string PadRight(std::u16string_view Text, size_t Width);

// A text file written line by line in Windows-1250 with CR LF; characters
// the code page cannot hold become "?". Opening or writing failures raise
// EInOutError with the system's error code; a file of the database
// (IsDatabaseFile) is refused as one that cannot be created, with the code
// of a denied access.
class TExportWriter {
 public:
  // Creates or truncates the file.
  explicit TExportWriter(const std::filesystem::path& FileName);
  TExportWriter(const TExportWriter&) = delete;
  TExportWriter& operator=(const TExportWriter&) = delete;
  ~TExportWriter();

  void Write(std::u16string_view Text);
  void WriteLine(std::u16string_view Text = {});
  // Flushes and closes; raises on a failed flush. The destructor closes
  // silently when Close was not called.
  void Close();

 private:
  void Check();

  std::filesystem::path FFileName;
  std::ofstream FStream;
  std::string FBuffer;
};

}  // namespace tvl::app
