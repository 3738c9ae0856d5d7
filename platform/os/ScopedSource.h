// Installs one of the layer's process-wide sources (clock, date-time,
// random numbers) for the lifetime of the object and then restores the
// previous one. Install sets the source and returns the one it replaces.
#pragma once

namespace tvl::os {

template <class Source, Source* (*Install)(Source*)>
class ScopedSource {
 public:
  explicit ScopedSource(Source& ASource) : FPrevious(Install(&ASource)) {}
  ~ScopedSource() { Install(FPrevious); }
  ScopedSource(const ScopedSource&) = delete;
  ScopedSource& operator=(const ScopedSource&) = delete;

 private:
  Source* FPrevious;
};

}  // namespace tvl::os
