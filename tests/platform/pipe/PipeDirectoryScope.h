// Points the process's pipe directory at a test's own directory for the
// scope's life, then back to what it was.
#pragma once

#include <string>

#include "platform/pipe/Pipe.h"

namespace tvl_test {

class PipeDirectoryScope {
 public:
  explicit PipeDirectoryScope(const std::string& Directory) : FSaved(tvl::pipe::PipeDirectory()) {
    tvl::pipe::SetPipeDirectory(Directory);
  }
  ~PipeDirectoryScope() { tvl::pipe::SetPipeDirectory(FSaved); }
  PipeDirectoryScope(const PipeDirectoryScope&) = delete;
  PipeDirectoryScope& operator=(const PipeDirectoryScope&) = delete;

 private:
  std::string FSaved;
};

}  // namespace tvl_test
