// Checks every include of the product code (engine/, platform/, app/)
// against the layers of LayerRules.h and prints each breach as
// "file:line: text". Exit status 0 without breaches, 1 with, 2 when the
// source tree cannot be read.
//
//   tdb_include_layers SOURCE_ROOT
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/layers/LayerRules.h"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s SOURCE_ROOT\n", argv[0]);
    return 2;
  }
  const fs::path root = argv[1];
  std::vector<fs::path> files;
  for (const char* top : {"engine", "platform", "app"}) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root / top, ec), end; !ec && it != end;
         it.increment(ec)) {
      const fs::path& p = it->path();
      if (it->is_regular_file() && (p.extension() == ".cpp" || p.extension() == ".h"))
        files.push_back(p);
    }
    if (ec) {
      std::fprintf(stderr, "%s: %s\n", (root / top).c_str(), ec.message().c_str());
      return 2;
    }
  }
  std::sort(files.begin(), files.end());
  int breaches = 0;
  for (const fs::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string relative = file.lexically_relative(root).generic_string();
    for (const tvl::layers::TBreach& b : tvl::layers::CheckFile(relative, text)) {
      std::printf("%s:%d: %s\n", relative.c_str(), b.Line, b.Text.c_str());
      ++breaches;
    }
  }
  std::printf("%zu files checked, %d breaches\n", files.size(), breaches);
  return breaches == 0 ? 0 : 1;
}
