// The page cache: typed reads and writes through page sites on hot pages,
// moving a site among cached pages, a cold scan of a 100 MB file through
// the cache against the raw pread of the same bytes, and pages of that file
// in random order, more than the cache holds, against a pread of each page
// the cache had to read.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/core/TdbPageMan.h"
#include "engine/core/TdbPageSite.h"
#include "engine/core/dwFileSystem.h"
#include "engine/core/dwUnicode.h"

namespace {

using namespace tdb;

constexpr int64_t kColdFileSize = 100 * 1024 * 1024;
constexpr int32_t kTile = 8192;

// A temporary directory with a 100 MB file and a small one, a cache with the
// default database share (40 MB) and a client on each file.
class TBenchFiles {
 public:
  TBenchFiles() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tdb_bench_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    FDir = pattern;
    MakeColdFile("cold.dat");
    FFs.SetBaseDirectory(dwUtf8ToUtf16(FDir));
    FPm.RegisterClient(1, 40960);

    FHot = std::make_unique<TTdbClientStorage>(FPm, FFs, 1);
    FHot->SetName(u"hot.dat");
    FHot->SetPageSize(4096);
    FHot->NewStorage();
    auto site = FHot->CreatePageSite();
    for (int32_t p = 0; p < 128; ++p) {
      site->InitPage(p);
      for (int32_t o = 0; o < 4096; o += 4)
        site->WriteInt32(o, p + o);
    }
    site.reset();
    FHot->Flush();

    FCold = std::make_unique<TTdbClientStorage>(FPm, FFs, 1);
    FCold->SetName(u"cold.dat");
    FCold->SetPageSize(kTile);
    FCold->Open(true, false);
  }
  ~TBenchFiles() {
    FRandom.reset();
    FCold.reset();
    FHot.reset();
    std::error_code ec;
    std::filesystem::remove_all(FDir, ec);
  }

  std::string FDir;
  TdwOSFileSystem FFs;
  TTdbPageManager FPm;
  std::unique_ptr<TTdbClientStorage> FHot;
  std::unique_ptr<TTdbClientStorage> FCold;
  // A file as large, in the 4096-byte pages of the tables' data and index
  // files, opened on first use.
  std::unique_ptr<TTdbClientStorage> FRandom;

  TTdbClientStorage& Random() {
    if (!FRandom) {
      MakeColdFile("random.dat");
      FRandom = std::make_unique<TTdbClientStorage>(FPm, FFs, 1);
      FRandom->SetName(u"random.dat");
      FRandom->SetPageSize(4096);
      FRandom->Open(true, false);
    }
    return *FRandom;
  }

 private:
  void MakeColdFile(const std::string& Name) {
    std::ofstream out(FDir + "/" + Name, std::ios::binary);
    std::vector<char> block(1 << 20);
    for (size_t i = 0; i < block.size(); ++i)
      block[i] = static_cast<char>(i * 31);
    for (int64_t written = 0; written < kColdFileSize; written += block.size())
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
};

TBenchFiles& Files() {
  static TBenchFiles files;
  return files;
}

// Reads of a page a site holds bound: the stale test and a load.
void BM_SiteReadBoundPage(benchmark::State& State) {
  auto site = Files().FHot->ReadPage(3);
  int32_t offset = 0;
  for (auto _ : State) {
    benchmark::DoNotOptimize(site->ReadInt32(offset));
    offset = (offset + 68) & 4092;
  }
  State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_SiteReadBoundPage);

// Writes to a bound page that is modified already: no lock either.
void BM_SiteWriteBoundPage(benchmark::State& State) {
  auto site = Files().FHot->ReadPage(5);
  site->Modify();
  int32_t offset = 0;
  for (auto _ : State) {
    site->WriteInt32(offset, offset);
    offset = (offset + 68) & 4092;
  }
  benchmark::ClobberMemory();
  State.SetItemsProcessed(State.iterations());
  Files().FHot->Flush();
}
BENCHMARK(BM_SiteWriteBoundPage);

// LoadPage of the page the site is on, then a read.
void BM_SiteLoadSamePage(benchmark::State& State) {
  auto site = Files().FHot->ReadPage(7);
  for (auto _ : State) {
    site->LoadPage(7);
    benchmark::DoNotOptimize(site->ReadInt32(100));
  }
  State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_SiteLoadSamePage);

// Moving among pages of the same tile (4096-byte pages): no lock, no lookup.
void BM_SiteMoveWithinTile(benchmark::State& State) {
  auto site = Files().FHot->ReadPage(8);
  int32_t page = 8;
  for (auto _ : State) {
    page ^= 1;
    site->LoadPage(page);
    benchmark::DoNotOptimize(site->ReadInt32(100));
  }
  State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_SiteMoveWithinTile);

// Moving among 64 cached tiles: the lock and a hash lookup per move.
void BM_SiteMoveAmongCachedTiles(benchmark::State& State) {
  auto site = Files().FHot->CreatePageSite();
  int32_t page = 0;
  for (auto _ : State) {
    page = (page + 2) & 127;
    site->LoadPage(page);
    benchmark::DoNotOptimize(site->ReadInt32(100));
  }
  State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_SiteMoveAmongCachedTiles);

// Every 8192-byte page of the 100 MB file once, from an emptied cache (the
// operating system's cache is warm, as for the raw reads below).
void BM_ColdScan100MB(benchmark::State& State) {
  TTdbClientStorage& cold = *Files().FCold;
  auto site = cold.CreatePageSite();
  const auto pages = static_cast<int32_t>(cold.PageCount());
  for (auto _ : State) {
    site->UnloadPage();
    cold.Invalidate();
    int64_t sum = 0;
    for (int32_t p = 0; p < pages; ++p) {
      site->LoadPage(p);
      sum += site->ReadInt32(4000);
    }
    benchmark::DoNotOptimize(sum);
  }
  State.SetItemsProcessed(State.iterations() * pages);
  State.SetBytesProcessed(State.iterations() * kColdFileSize);
}
BENCHMARK(BM_ColdScan100MB)->Unit(benchmark::kMillisecond);

// New pages written one after another into a fresh file, more of them than
// the cache holds: every tile stays bound and modified until the flush, so
// the cache cannot shrink and must not walk all its tiles per new one.
void BM_WriteNewPagesBeyondTheCache(benchmark::State& State) {
  TBenchFiles& files = Files();
  const auto pages = static_cast<int32_t>(State.range(0));
  for (auto _ : State) {
    TTdbClientStorage store(files.FPm, files.FFs, 1);
    store.SetName(u"new.dat");
    store.SetPageSize(kTile);
    store.NewStorage();
    auto site = store.CreatePageSite();
    for (int32_t p = 0; p < pages; ++p) {
      site->InitPage(p);
      site->WriteInt32(0, p);
    }
    site.reset();
    store.Flush();
  }
  State.SetItemsProcessed(State.iterations() * pages);
}
BENCHMARK(BM_WriteNewPagesBeyondTheCache)
    ->Arg(2500)
    ->Arg(10000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond);

// The same bytes with pread into one buffer.
void BM_RawPread100MB(benchmark::State& State) {
  const std::string path = Files().FDir + "/cold.dat";
  const int fd = ::open(path.c_str(), O_RDONLY);
  std::vector<char> buffer(kTile);
  const int64_t pages = kColdFileSize / kTile;
  for (auto _ : State) {
    int64_t sum = 0;
    for (int64_t p = 0; p < pages; ++p) {
      if (::pread(fd, buffer.data(), kTile, p * kTile) != kTile) std::abort();
      sum += buffer[4000];
    }
    benchmark::DoNotOptimize(sum);
  }
  ::close(fd);
  State.SetItemsProcessed(State.iterations() * pages);
  State.SetBytesProcessed(State.iterations() * kColdFileSize);
}
BENCHMARK(BM_RawPread100MB)->Unit(benchmark::kMillisecond);

// 4096-byte pages of a 100 MB file in random order through the 40 MB cache:
// a look-up in a table larger than the cache. "reads" is the share of pages
// the cache read from the file; BM_RawPreadRandom gives what a read of each
// page's tile costs alone.
constexpr int32_t kRandomPage = 4096;
std::vector<int32_t> RandomPages() {
  std::vector<int32_t> pages(1 << 17);
  std::mt19937 random(135);
  for (int32_t& p : pages)
    p = static_cast<int32_t>(random() % (kColdFileSize / kRandomPage));
  return pages;
}

void BM_RandomPagesBeyondTheCache(benchmark::State& State) {
  TBenchFiles& files = Files();
  auto site = files.Random().CreatePageSite();
  const std::vector<int32_t> pages = RandomPages();
  // The cache full of the file's pages, as after a while of such work.
  for (int32_t p : pages)
    site->LoadPage(p);
  const uint64_t readsBefore = files.FPm.ReadCounts().Reads;
  int64_t sum = 0;
  size_t next = 0;
  for (auto _ : State) {
    site->LoadPage(pages[next]);
    sum += site->ReadInt32(4000);
    next = (next + 1) % pages.size();
  }
  benchmark::DoNotOptimize(sum);
  State.SetItemsProcessed(State.iterations());
  State.counters["reads"] =
      benchmark::Counter(static_cast<double>(files.FPm.ReadCounts().Reads - readsBefore) /
                         static_cast<double>(std::max<int64_t>(State.iterations(), 1)));
}
BENCHMARK(BM_RandomPagesBeyondTheCache);

// A pread of each page's tile, in the same order, into one buffer.
void BM_RawPreadRandom(benchmark::State& State) {
  Files().Random();
  const std::string path = Files().FDir + "/random.dat";
  const int fd = ::open(path.c_str(), O_RDONLY);
  std::vector<char> buffer(kTile);
  const std::vector<int32_t> pages = RandomPages();
  int64_t sum = 0;
  size_t next = 0;
  for (auto _ : State) {
    const int64_t tile = int64_t{pages[next]} * kRandomPage / kTile * kTile;
    if (::pread(fd, buffer.data(), kTile, tile) != kTile) std::abort();
    sum += buffer[4000];
    next = (next + 1) % pages.size();
  }
  benchmark::DoNotOptimize(sum);
  ::close(fd);
  State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_RawPreadRandom);

}  // namespace
