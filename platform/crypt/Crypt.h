// Block cipher and digest primitives: Blowfish, AES-128 and MD5, each in its
// standard form (one block at a time, no mode). Chaining, initial vectors and
// partial blocks are the caller's business.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace tvl::crypt {

// A keyed block cipher. Immutable after construction, so one object may be
// used by several threads at once.
class BlockCipher {
 public:
  BlockCipher() = default;
  BlockCipher(const BlockCipher&) = delete;
  BlockCipher& operator=(const BlockCipher&) = delete;
  virtual ~BlockCipher() = default;

  // Bytes per block: 8 for Blowfish, 16 for AES.
  virtual size_t BlockSize() const = 0;
  // Enciphers / deciphers exactly one block from In to Out. In and Out may be
  // the same buffer; partial overlap is not allowed.
  virtual void EncryptBlock(const uint8_t* In, uint8_t* Out) const = 0;
  virtual void DecryptBlock(const uint8_t* In, uint8_t* Out) const = 0;
};

inline constexpr size_t kBlowfishMinKeySize = 8;
inline constexpr size_t kBlowfishMaxKeySize = 56;

// Blowfish keyed with 8..56 bytes; requires a key size in that range. Weak
// keys are accepted (the standard algorithm does not refuse them).
std::unique_ptr<BlockCipher> NewBlowfish(std::span<const uint8_t> Key);

// AES with a 128-bit key.
std::unique_ptr<BlockCipher> NewAes128(std::span<const uint8_t, 16> Key);

using Md5Digest = std::array<uint8_t, 16>;

// The MD5 digest of Data.
Md5Digest Md5(std::span<const uint8_t> Data);

}  // namespace tvl::crypt
