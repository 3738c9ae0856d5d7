// Archive bytes through the archive test and the extraction into a
// directory that holds one file already, as a restore over a data
// directory: in place, or beside the files under a suffix. Nothing may
// crash or hang, and nothing may appear outside the target directory: no
// escaped member, no directory, no link and no temporary file left behind;
// an extraction that fails leaves the directory as it was, and one beside
// the files leaves the old file as it was and adds only suffixed names.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/zip/ZipArchive.h"

namespace fs = std::filesystem;

namespace {

// One working directory for the whole run, in memory where the system has it
// (extraction syncs every file it writes).
const fs::path& Root() {
  static const fs::path root = [] {
    std::error_code ec;
    fs::path base =
        fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (base / "tvl_zipfuzz_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return fs::path(pattern);
  }();
  static const bool cleanup = [] {
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(root, ec);
    });
    return true;
  }();
  (void)cleanup;
  return root;
}

void Expect(bool Condition) {
  if (!Condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const fs::path& root = Root();
  const fs::path work = root / "work";
  const fs::path out = work / "out";
  const fs::path archive = root / "archive.zip";
  std::error_code ec;
  fs::remove_all(work, ec);
  fs::create_directories(out);
  std::ofstream(archive, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(Data), static_cast<std::streamsize>(Size));

  std::ofstream(out / "old.dat", std::ios::binary) << "old";
  const bool isZip = tvl::zip::ZipArchive::IsZipFile(archive.string());
  // Some runs take only short names, as a restore takes only data files.
  std::function<bool(std::string_view)> accept;
  if (Size > 0 && (Data[0] & 1) != 0)
    accept = [](std::string_view Name) { return Name.size() < 8; };
  // Chosen by the length, which varies among well-formed archives too.
  const bool beside = (Size & 1) != 0;
  bool extracted = false;
  try {
    if (beside) {
      const auto names =
          tvl::zip::ZipArchive::ExtractBeside(archive.string(), out.string(), ".new", accept);
      for (const auto& name : names)
        Expect(fs::is_regular_file(out / (name + ".new")));
    } else {
      tvl::zip::ZipArchive::ExtractAll(archive.string(), out.string(), accept);
    }
    Expect(isZip);
    extracted = true;
  } catch (const tvl::zip::EZipError&) {
  }
  if (extracted && beside) {
    std::ifstream in(out / "old.dat", std::ios::binary);
    Expect(std::string(std::istreambuf_iterator<char>(in), {}) == "old");
    for (const auto& entry : fs::directory_iterator(out)) {
      const std::string name = entry.path().filename().string();
      Expect(name == "old.dat" || (name.size() > 4 && name.ends_with(".new")));
    }
  }
  if (!extracted) {
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(out)) {
      Expect(entry.path().filename() == "old.dat");
      ++files;
    }
    Expect(files == 1);
    std::ifstream in(out / "old.dat", std::ios::binary);
    Expect(std::string(std::istreambuf_iterator<char>(in), {}) == "old");
  }

  const std::string tempPrefix = ".tvlzip." + std::to_string(::getpid()) + ".";
  size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(root)) {
    Expect(entry.path() == work || entry.path() == archive);
    ++entries;
  }
  Expect(entries == 2);
  for (const auto& entry : fs::directory_iterator(work))
    Expect(entry.path() == out);
  for (const auto& entry : fs::directory_iterator(out)) {
    Expect(entry.is_regular_file() && !entry.is_symlink());
    // A member may bear any plain name, also one like a temporary file's;
    // only this process's own temporary names must be gone.
    const std::string name = entry.path().filename().string();
    const auto endsWith = [&](std::string_view End) {
      return name.size() >= End.size() &&
             name.compare(name.size() - End.size(), End.size(), End) == 0;
    };
    Expect(name.rfind(tempPrefix, 0) != 0 || !(endsWith(".tmp") || endsWith(".old")));
  }
  return 0;
}
