// The built-in collation against ICU's collator on the same strings: short
// Hungarian names and 20-character index keys with long common prefixes.
// Each benchmark compares every neighbouring pair once per iteration; the
// items-per-second figure is comparisons per second.
#include <benchmark/benchmark.h>
#include <unicode/ucol.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/core/dwStrUtils.h"
#include "platform/locale/CodePages.h"

namespace {

using tdb::TStrCmpOptions;

constexpr uint32_t kHungarian = 0x040E;

std::vector<std::u16string> Names() {
  return {
      u"Kovács",   u"Kovacs", u"Nagy",    u"Szabó",  u"Tóth",   u"Horváth",  u"Varga",   u"Kiss",
      u"Molnár",   u"Németh", u"Farkas",  u"Balogh", u"Papp",   u"Takács",   u"Juhász",  u"Lakatos",
      u"Mészáros", u"Oláh",   u"Simon",   u"Rácz",   u"Fekete", u"Szilágyi", u"Török",   u"Fehér",
      u"Balázs",   u"Gál",    u"Kis",     u"Szűcs",  u"Kocsis", u"Orsós",    u"Pintér",  u"Fodor",
      u"Szalai",   u"Sipos",  u"Magyar",  u"Lukács", u"Gulyás", u"Bíró",     u"Király",  u"Katona",
      u"László",   u"Jakab",  u"Bogdán",  u"Balog",  u"Sándor", u"Boros",    u"Fazekas", u"Kelemen",
      u"Antal",    u"Orosz",  u"Somogyi", u"Fülöp",  u"Veres",  u"Budai",    u"Vincze",  u"Hegedűs",
      u"Deák",     u"Pap",    u"Bálint",  u"Illés",  u"Pál",    u"Vass",     u"Szőke",   u"Fábián"};
}

// Keys as an index holds them: sorted, so that neighbours share a prefix.
std::vector<std::u16string> Keys() {
  const std::u16string letters = u"ABCDEFGHIJKLMNOPRSTUVZÁÉÍÓÖŐÚÜŰ0123456789";
  std::mt19937 rng(42);
  std::uniform_int_distribution<size_t> pick(0, letters.size() - 1);
  std::vector<std::u16string> keys;
  for (int i = 0; i < 512; ++i) {
    std::u16string k = u"MOTOR-";
    k += (i % 4 == 0) ? u"ÁRAMFEJLESZTŐ" : u"VILLANYMOTOR-";
    while (k.size() > 14)
      k.pop_back();
    while (k.size() < 20)
      k += letters[pick(rng)];
    keys.push_back(k);
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

const std::vector<std::u16string>& Data(int which) {
  static const std::vector<std::u16string> names = Names();
  static const std::vector<std::u16string> keys = Keys();
  return which == 0 ? names : keys;
}

std::vector<std::string> AsAnsi(const std::vector<std::u16string>& wide) {
  std::vector<std::string> out;
  for (const std::u16string& w : wide)
    out.push_back(tvl::locale::ToSystemAnsi(w));
  return out;
}

// Compares every neighbouring pair of Data once per iteration.
template <typename TText, typename TCompare>
void CompareNeighbours(benchmark::State& state, const std::vector<TText>& data, TCompare Compare) {
  for (auto _ : state) {
    for (size_t i = 0; i + 1 < data.size(); ++i)
      benchmark::DoNotOptimize(Compare(data[i], data[i + 1]));
  }
  state.SetItemsProcessed(state.iterations() * (data.size() - 1));
  state.SetLabel(state.range(0) == 0 ? "names" : "20-char keys");
}

// The engine's wide compare for Locale.
void CompareWide(benchmark::State& state, uint32_t Locale) {
  const TStrCmpOptions options = static_cast<TStrCmpOptions>(state.range(1));
  CompareNeighbours(state, Data(static_cast<int>(state.range(0))),
                    [&](const std::u16string& X, const std::u16string& Y) {
                      return tdb::dwCompareStrW(X.data(), Y.data(), static_cast<int32_t>(X.size()),
                                                options, Locale, static_cast<int32_t>(Y.size()));
                    });
}

void BM_BuiltInWide(benchmark::State& state) {
  CompareWide(state, tdb::kBuiltInLocale);
}

void BM_BuiltInAnsi(benchmark::State& state) {
  const TStrCmpOptions options = static_cast<TStrCmpOptions>(state.range(1));
  CompareNeighbours(state, AsAnsi(Data(static_cast<int>(state.range(0)))),
                    [&](const std::string& X, const std::string& Y) {
                      return tdb::dwCompareStrA(X.data(), Y.data(), static_cast<int32_t>(X.size()),
                                                options, tdb::kBuiltInLocale,
                                                static_cast<int32_t>(Y.size()));
                    });
}

struct CollatorCloser {
  void operator()(UCollator* c) const { ucol_close(c); }
};

// ICU's collator for Hungarian, called directly: primary strength for the
// insensitive runs (options 0), tertiary for the sensitive ones.
void BM_IcuCollator(benchmark::State& state) {
  const auto& data = Data(static_cast<int>(state.range(0)));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCollator, CollatorCloser> coll(ucol_open("hu_HU", &status));
  if (U_FAILURE(status)) {
    state.SkipWithError("no Hungarian collator");
    return;
  }
  ucol_setStrength(coll.get(), state.range(1) == 0 ? UCOL_PRIMARY : UCOL_TERTIARY);
  CompareNeighbours(state, data, [&](const std::u16string& X, const std::u16string& Y) {
    return ucol_strcoll(coll.get(), X.data(), static_cast<int32_t>(X.size()), Y.data(),
                        static_cast<int32_t>(Y.size()));
  });
}

// The engine's compare for the Hungarian locale id: ICU plus the look-up of
// the cached collator.
void BM_EngineHungarian(benchmark::State& state) {
  CompareWide(state, kHungarian);
}

// Arguments: data set (0 names, 1 keys), options (0 insensitive; 5 case-
// and accent-sensitive).
void Args(benchmark::internal::Benchmark* b) {
  for (int64_t data : {0, 1})
    for (int64_t options : {0, tdb::scoCaseSensitive | tdb::scoAccentSensitive})
      b->Args({data, options});
}

BENCHMARK(BM_BuiltInWide)->Apply(Args);
BENCHMARK(BM_BuiltInAnsi)->Apply(Args);
BENCHMARK(BM_IcuCollator)->Apply(Args);
BENCHMARK(BM_EngineHungarian)->Apply(Args);

}  // namespace
