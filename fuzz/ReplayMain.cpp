// Stands in for libFuzzer where it is not linked: runs the target once over
// every file named on the command line or found in a named directory, so a
// corpus is replayed as a regression test under any compiler and sanitizer.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size);

namespace {

void RunFile(const std::filesystem::path& Path) {
  std::ifstream In(Path, std::ios::binary);
  std::vector<uint8_t> Bytes((std::istreambuf_iterator<char>(In)),
                             std::istreambuf_iterator<char>());
  // A copy of exactly the input's size, so reads past its end are caught.
  std::vector<uint8_t> Exact(Bytes);
  LLVMFuzzerTestOneInput(Exact.empty() ? nullptr : Exact.data(), Exact.size());
}

}  // namespace

int main(int argc, char** argv) {
  size_t Count = 0;
  for (int i = 1; i < argc; ++i) {
    std::filesystem::path Arg(argv[i]);
    if (std::filesystem::is_directory(Arg)) {
      for (const auto& Entry : std::filesystem::recursive_directory_iterator(Arg)) {
        if (Entry.is_regular_file()) {
          RunFile(Entry.path());
          ++Count;
        }
      }
    } else {
      RunFile(Arg);
      ++Count;
    }
  }
  std::printf("replayed %zu inputs\n", Count);
  return Count > 0 ? 0 : 1;
}
