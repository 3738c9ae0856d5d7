// SANE's test backend as the scanner tests and journeys use it: its
// configuration beside the motor tests, and the backend kept loaded.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace tvl_test {

// Makes SANE read the configuration beside the motor tests: one colour
// device of the test backend.
inline void UseSanesTestBackend(const std::string& MotorTestsDir) {
  setenv("SANE_CONFIG_DIR", (MotorTestsDir + "/sane").c_str(), 1);
}

// SANE's test backend ends its reader thread at the end of every frame
// without waiting for it to free its pattern buffer, so a loaded machine now
// and then loses that buffer. Pinned, the backend stays mapped to the end and
// the loss carries its name for the sanitizer's suppression.
inline void KeepSanesTestBackendLoaded() {
  std::string Path;
  dl_iterate_phdr(
      [](dl_phdr_info* Info, size_t, void* Found) {
        const std::string_view Name = Info->dlpi_name != nullptr ? Info->dlpi_name : "";
        if (Name.find("/libsane-test.so") == std::string_view::npos) return 0;
        *static_cast<std::string*>(Found) = Name;
        return 1;
      },
      &Path);
  ASSERT_FALSE(Path.empty()) << "the test backend is loaded";
  ASSERT_NE(dlopen(Path.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE), nullptr) << dlerror();
}

}  // namespace tvl_test
