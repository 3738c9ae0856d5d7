/*
 * Puts nettle's Blowfish and AES-128 behind the BlockCipher interface and computes MD5 in one
 * call. A factory builds the cipher, whose constructor expands the key once; the block methods
 * then only read that schedule, so threads can share the object. Callers hold just the interface,
 * as both classes are local to the unnamed namespace.
 */
#include "platform/crypt/Crypt.h"

#include <nettle/aes.h>
#include <nettle/blowfish.h>
#include <nettle/md5.h>

#include <cassert>

namespace tvl::crypt {

namespace {

class Blowfish final : public BlockCipher {
 public:
  explicit Blowfish(std::span<const uint8_t> Key) {
    assert(Key.size() >= kBlowfishMinKeySize && Key.size() <= kBlowfishMaxKeySize);
    // The key schedule is complete even when nettle reports a weak key; only
    // the report is ignored.
    (void)blowfish_set_key(&FCtx, Key.size(), Key.data());
  }
  size_t BlockSize() const override { return BLOWFISH_BLOCK_SIZE; }
  void EncryptBlock(const uint8_t* In, uint8_t* Out) const override {
    // Nettle takes the destination before the source, the reverse of this method's order.
    blowfish_encrypt(&FCtx, BLOWFISH_BLOCK_SIZE, Out, In);
  }
  void DecryptBlock(const uint8_t* In, uint8_t* Out) const override {
    blowfish_decrypt(&FCtx, BLOWFISH_BLOCK_SIZE, Out, In);
  }

 private:
  blowfish_ctx FCtx;
};

class Aes128 final : public BlockCipher {
 public:
  explicit Aes128(std::span<const uint8_t, 16> Key) {
    aes128_set_encrypt_key(&FEncrypt, Key.data());
    // The decryption schedule is derived from the finished encryption schedule, so the line above
    // must run first.
    aes128_invert_key(&FDecrypt, &FEncrypt);
  }
  size_t BlockSize() const override { return AES_BLOCK_SIZE; }
  void EncryptBlock(const uint8_t* In, uint8_t* Out) const override {
    aes128_encrypt(&FEncrypt, AES_BLOCK_SIZE, Out, In);
  }
  void DecryptBlock(const uint8_t* In, uint8_t* Out) const override {
    aes128_decrypt(&FDecrypt, AES_BLOCK_SIZE, Out, In);
  }

 private:
  aes128_ctx FEncrypt;
  aes128_ctx FDecrypt;
};

}  // namespace

std::unique_ptr<BlockCipher> NewBlowfish(std::span<const uint8_t> Key) {
  return std::make_unique<Blowfish>(Key);
}

std::unique_ptr<BlockCipher> NewAes128(std::span<const uint8_t, 16> Key) {
  return std::make_unique<Aes128>(Key);
}

Md5Digest Md5(std::span<const uint8_t> Data) {
  md5_ctx ctx;
  md5_init(&ctx);
  // One update is enough, as the whole input is in memory; empty data still gives a digest.
  md5_update(&ctx, Data.size(), Data.data());
  Md5Digest digest;
  md5_digest(&ctx, digest.size(), digest.data());
  return digest;
}

}  // namespace tvl::crypt
