// Encryption objects. A table's cryptor holds its encryption method and key
// text and makes the matching cipher object; the page cache and the table
// files hand whole pages, records, header streams and blocks to that object.
//
// Every cipher object transforms a buffer so that its length is kept and
// each call starts afresh: no state is carried from one buffer to the next,
// so any buffer can be deciphered on its own.
//
// Enciphered forms (what files hold):
//
//   Fast cipher (emClassic1, emClassic5, emFast): three passes over the
//   buffer (first to last byte, last to first, first to last) of an additive
//   keystream generator seeded with the 32-bit key and fed back with each
//   enciphered byte. The key of emClassic5 and emFast is the 32-bit key hash
//   of a text. The generator's constants and the hash's start value are this
//   engine's own (see dwCrypt.cpp) and must never change.
//
//   Blowfish, Rijndael (emBlowfish, emRijndael): key = MD5 of the pass
//   phrase's UTF-16LE bytes (16 bytes, a 128-bit key). CBC over the buffer
//   with the initial vector E(0...0), the encryption of an all-zero block; a
//   final partial block of r bytes is XORed with the first r bytes of the
//   encryption of the last chaining value (the IV when the buffer is shorter
//   than one block).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace tvl::crypt {
class BlockCipher;
}

namespace tdb {

// The cryptor's own method (one byte).
enum TdwEncryptionMethod : uint8_t {
  emNone = 0,
  emProtection = 1,  // password check only; the data stay plain
  emClassic1 = 2,    // key "password;code", code a 32-bit integer
  emClassic5 = 3,    // key "password;code", keyed with the hash of code
  emFast = 4,
  emBlowfish = 5,
  emRijndael = 6,
};

// The method code of the procedural interface and of table headers.
enum TTdbEncryptionMethod : uint8_t {
  temDefault = 0,
  temNone = 1,
  temProtection = 2,
  temClassic = 3,
  temFastEncrypt = 4,
  temBlowfish = 5,
  temRijndael = 6,
};

// Bit 7 is ignored; unknown values give temNone.
TTdbEncryptionMethod TdbEncryptionMethodFromDw(TdwEncryptionMethod Method);
// temClassic gives emClassic5; temDefault, temNone and unknown values emNone.
TdwEncryptionMethod TdbEncryptionMethodToDw(TTdbEncryptionMethod Method);

// The characters of Text in reverse order, each bitwise complemented (8 bits
// in the ANSI form, 16 in the wide form). Its own inverse.
std::string TdbEncodePassword(std::string_view Text);
std::u16string TdbEncodePassword(std::u16string_view Text);

// The engine's 32-bit key hash of a text (its UTF-16 code units).
int32_t dwKeyHash(std::u16string_view Text);

// ---------------------------------------------------------------------------
// Cipher objects. Not thread-safe: one thread at a time per object.

class TTdbEncryption {
 public:
  TTdbEncryption() = default;
  TTdbEncryption(const TTdbEncryption&) = delete;
  TTdbEncryption& operator=(const TTdbEncryption&) = delete;
  virtual ~TTdbEncryption() = default;

  // In place: enciphers / deciphers Size bytes of Data. Nothing happens when
  // Size is 0 or negative.
  virtual void EncryptBlock(void* Data, int32_t Size) = 0;
  virtual void DecryptBlock(void* Data, int32_t Size) = 0;
  // True when enciphering leaves every byte as it is.
  virtual bool KeepsBytes() const { return false; }

  // Into a copy: Dest receives the enciphered / deciphered form of Source,
  // which stays as it was. Requires Dest.size() == Source.size(); Dest may
  // be Source itself but must not overlap it otherwise. For callers that
  // must keep their plain bytes (pages that stay in the cache).
  void EncryptTo(std::span<const uint8_t> Source, std::span<uint8_t> Dest);
  void DecryptTo(std::span<const uint8_t> Source, std::span<uint8_t> Dest);
};

// Leaves the data unchanged.
class TTdbNoEncryption final : public TTdbEncryption {
 public:
  void EncryptBlock(void*, int32_t) override {}
  void DecryptBlock(void*, int32_t) override {}
  bool KeepsBytes() const override { return true; }
};

// The engine's own stream cipher, keyed with 32 bits.
class TTdbFastEncryption final : public TTdbEncryption {
 public:
  explicit TTdbFastEncryption(int32_t Key) : FKey(Key) {}
  void EncryptBlock(void* Data, int32_t Size) override;
  void DecryptBlock(void* Data, int32_t Size) override;

 private:
  int32_t FKey;
};

// A standard block cipher in CBC mode with the rules at the top of this file.
class TTdbDCPEncryption : public TTdbEncryption {
 public:
  ~TTdbDCPEncryption() override;
  void EncryptBlock(void* Data, int32_t Size) override;
  void DecryptBlock(void* Data, int32_t Size) override;

 protected:
  // Takes ownership of Cipher (block size at most 16).
  explicit TTdbDCPEncryption(std::unique_ptr<tvl::crypt::BlockCipher> Cipher);

 private:
  std::unique_ptr<tvl::crypt::BlockCipher> FCipher;
  uint8_t FInitVector[16];  // E(0...0), the chaining value every call starts from
};

class TTdbBlowfishEncryption final : public TTdbDCPEncryption {
 public:
  explicit TTdbBlowfishEncryption(std::u16string_view PassPhrase);
};

class TTdbRijndaelEncryption final : public TTdbDCPEncryption {
 public:
  explicit TTdbRijndaelEncryption(std::u16string_view PassPhrase);
};

// ---------------------------------------------------------------------------
// A table's cryptor. Key text by method: emProtection the password;
// emClassic1 and emClassic5 the password, ";" and a code (the code is the
// text after the last ";"); emFast, emBlowfish, emRijndael a pass phrase.

class TdwCryptor {
 public:
  TdwCryptor() = default;
  TdwCryptor(const TdwCryptor&) = delete;
  TdwCryptor& operator=(const TdwCryptor&) = delete;

  TdwEncryptionMethod EncryptionMethod() const { return FEncryptionMethod; }
  // Neither setter touches an existing encryption object; Reset does.
  void SetEncryptionMethod(TdwEncryptionMethod Value) { FEncryptionMethod = Value; }
  const std::u16string& Key() const { return FKey; }
  void SetKey(std::u16string Value) { FKey = std::move(Value); }

  // emClassic1: the key up to its last ";", upper case, at most 10
  // characters (Exception "Invalid Key" when the key has no ";");
  // emProtection: the first 10 characters of the key; otherwise empty.
  std::u16string GetPassword() const;
  std::u16string Password() const { return GetPassword(); }

  // The object made by Initialize; null before and after Reset.
  TTdbEncryption* Encryption() const { return FEncryption.get(); }

  // A new cipher object for the current method and key; null for an empty
  // key with a method other than emNone, for an emClassic1 code that is not
  // a 32-bit integer, and for unknown methods.
  std::unique_ptr<TTdbEncryption> CreateEncryption() const;

  // False when the method is not emNone and the key is empty; otherwise
  // makes the encryption object and answers whether one could be made.
  // Requires: no encryption object yet (Reset first).
  bool Initialize();
  void Reset() { FEncryption.reset(); }

  // The key contains ";".
  bool CanBeClassic() const;

  // Enciphers a 4000-byte test block (the 32-bit values 0..999) with this
  // cryptor's object and deciphers it with AEncryption: true when all values
  // come back. False when either object is missing.
  bool IsCorrectEncryption(TTdbEncryption* AEncryption) const;

 private:
  TdwEncryptionMethod FEncryptionMethod = emNone;
  std::u16string FKey;
  std::unique_ptr<TTdbEncryption> FEncryption;
};

}  // namespace tdb
