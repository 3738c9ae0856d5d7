// Helpers shared by the sources of this layer; not part of its interface.
#pragma once

#include <cstdint>
#include <string>

namespace tvl::os::detail {

// Sets the last error after a POSIX call on Native failed with Errno. A
// missing entry is "file not found" when its directory exists and "path not
// found" when it does not, as the original platform tells them apart.
int32_t SetLastErrorForPath(const std::string& Native, int Errno);

// True for the kernel's magic number (statfs f_type) of a network file
// system: NFS, SMB, CIFS, SMB2.
bool IsNetworkFileSystemType(uint32_t Type);

}  // namespace tvl::os::detail
