/*
 * Turns a key text into a cipher and enciphers or deciphers buffers in place without changing
 * their length. TdwCryptor selects the cipher from its method and key: a pass-through, a
 * three-pass stream cipher keyed by a 32-bit number, or Blowfish or AES-128 in chained blocks
 * keyed by an MD5 digest. Every call on a buffer starts again from the key or the initial vector,
 * so data must be deciphered with the same start and length with which it was enciphered. The
 * remaining functions map method numbers between two enumerations and encode passwords reversibly.
 */
#include "engine/core/dwCrypt.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <vector>

#include "engine/core/dwExceptions.h"
#include "engine/core/dwStrUtils.h"
#include "engine/core/dwTextUtils.h"
#include "platform/crypt/Crypt.h"

namespace tdb {

namespace {

// ---------------------------------------------------------------------------
// Fixed values of the engine's own ciphers. Files enciphered with emClassic1,
// emClassic5 and emFast depend on them bit for bit: never change them. They
// are hexadecimal digits of the fractional parts of e (hash) and pi (passes),
// chosen so that nobody can suspect a hidden structure.

constexpr uint32_t kKeyHashStart = 0xB7E15162;

struct TFastPass {
  uint16_t A, B;  // added to H, and to L with H's carry, at every byte
  uint16_t M, N;  // xored into L and H when the low byte of L has even parity
};

// One entry per pass; encryption uses them in the order 0, 1, 2 and decryption in the order 2, 1,
// 0.
constexpr TFastPass kFastPasses[3] = {
    {0x243F, 0x6A88, 0x85A3, 0x08D3},
    {0x1319, 0x8A2E, 0x0370, 0x7344},
    {0xA409, 0x3822, 0x299F, 0x31D0},
};

// One pass of the fast cipher over Data, first to last byte or, when
// Backwards, last to first. Encrypt chooses the direction of the keystream
// addition; the feedback always uses the enciphered byte, so deciphering a
// pass regenerates exactly the keystream of its encryption.
template <bool Encrypt>
void FastPass(uint8_t* Data, int32_t Size, bool Backwards, const TFastPass& C, uint32_t Key) {
  // The 32-bit key is the start state: its upper half in h, its lower half in l.
  uint16_t h = static_cast<uint16_t>(Key >> 16);
  uint16_t l = static_cast<uint16_t>(Key);
  for (int32_t i = 0; i < Size; ++i) {
    uint8_t& b = Data[Backwards ? Size - 1 - i : i];

    // The sum is kept in 32 bits so that its carry can be passed on. With h = 0xF000 and A =
    // 0x243F the sum is 0x1143F: h becomes 0x143F and l receives an extra 1.
    const uint32_t sum = uint32_t{h} + C.A;
    h = static_cast<uint16_t>(sum);
    l = static_cast<uint16_t>(l + C.B + (sum >> 16));

    // L shifts left into H, which rotates right through that bit; the bit
    // leaving H is added to L's low byte.
    const uint16_t outOfL = l >> 15;
    const uint16_t outOfH = h & 1;
    l = static_cast<uint16_t>(l << 1);
    h = static_cast<uint16_t>((h >> 1) | (outOfL << 15));
    // The shift has just cleared bit 0 of l, so adding outOfH cannot carry out of the low byte.
    // For example h = 0x0003 and l = 0x80FF become h = 0x8001 and l = 0x01FF.
    l = static_cast<uint16_t>((l & 0xFF00) | static_cast<uint8_t>((l & 0xFF) + outOfH));

    if (std::popcount(static_cast<uint8_t>(l)) % 2 == 0) {
      l ^= C.M;
      h ^= C.N;
      // Both bytes are saved before either word is overwritten, because the low byte of h and the
      // high byte of l change places. h = 0x1234 and l = 0xABCD become 0x12AB and 0x34CD, and the
      // rotation then makes h 0x8955.
      const uint16_t lowOfH = h & 0xFF;
      const uint16_t highOfL = l >> 8;
      h = static_cast<uint16_t>((h & 0xFF00) | highOfL);
      l = static_cast<uint16_t>((l & 0x00FF) | (lowOfH << 8));
      h = std::rotr(h, 1);
    }

    const uint8_t k = static_cast<uint8_t>(h >> 8);
    uint8_t c;
    // Addition and subtraction wrap modulo 256 and so undo each other: 0xF0 + 0x20 gives 0x10, and
    // 0x10 - 0x20 gives 0xF0 again.
    if constexpr (Encrypt) {
      c = static_cast<uint8_t>(b + k);
      b = c;
    } else {
      // The enciphered byte has to be kept before b is overwritten, since the feedback below needs
      // it.
      c = b;
      b = static_cast<uint8_t>(b - k);
    }

    // The enciphered byte enters the low byte of l, and the result enters the high byte of h, from
    // which later keystream bytes are taken.
    l ^= c;
    h ^= static_cast<uint16_t>((l & 0xFF) << 8);
  }
}

// The text after the last ";", or the whole key when there is none.
std::u16string_view ClassicCode(std::u16string_view Key) {
  // "abc;123" gives "123"; a key ending in ";" gives an empty text.
  const size_t p = Key.rfind(u';');
  return p == std::u16string_view::npos ? Key : Key.substr(p + 1);
}

tvl::crypt::Md5Digest PassPhraseDigest(std::u16string_view PassPhrase) {
  std::vector<uint8_t> bytes;
  bytes.reserve(PassPhrase.size() * 2);
  // Each UTF-16 unit is fed low byte first whatever the machine's byte order, so "A" is hashed as
  // 41 00 and a key gives the same digest everywhere.
  for (char16_t c : PassPhrase) {
    bytes.push_back(static_cast<uint8_t>(c));
    bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  return tvl::crypt::Md5(bytes);
}

void XorInto(uint8_t* Dest, const uint8_t* Source, size_t Count) {
  for (size_t i = 0; i < Count; ++i)
    Dest[i] ^= Source[i];
}

}  // namespace

// ---------------------------------------------------------------------------

TTdbEncryptionMethod TdbEncryptionMethodFromDw(TdwEncryptionMethod Method) {
  // The top bit of the method byte is masked off before the comparison, so a method with that bit
  // set maps like the one without it.
  switch (static_cast<uint8_t>(Method) & 0x7F) {
    case emProtection:
      return temProtection;
    case emClassic1:
    case emClassic5:
      return temClassic;
    case emFast:
      return temFastEncrypt;
    case emBlowfish:
      return temBlowfish;
    case emRijndael:
      return temRijndael;
    default:
      return temNone;
  }
}

TdwEncryptionMethod TdbEncryptionMethodToDw(TTdbEncryptionMethod Method) {
  switch (Method) {
    case temProtection:
      return emProtection;
    case temClassic:
      // The mapping is not a round trip: emClassic1 and emClassic5 both become temClassic, which
      // comes back as emClassic5.
      return emClassic5;
    case temFastEncrypt:
      return emFast;
    case temBlowfish:
      return emBlowfish;
    case temRijndael:
      return emRijndael;
    default:
      return emNone;
  }
}

// Reverses the bytes and inverts their bits, so applying it twice restores the text. Bytes 41 42
// become BD BE.
std::string TdbEncodePassword(std::string_view Text) {
  std::string result(Text.rbegin(), Text.rend());
  for (char& c : result)
    c = static_cast<char>(~static_cast<unsigned char>(c));
  return result;
}

// The same scheme on whole 16-bit units; its result is not the widened form of the byte version's
// result.
std::u16string TdbEncodePassword(std::u16string_view Text) {
  std::u16string result(Text.rbegin(), Text.rend());
  for (char16_t& c : result)
    c = static_cast<char16_t>(~c);
  return result;
}

int32_t dwKeyHash(std::u16string_view Text) {
  // Unsigned arithmetic is needed because the sum may wrap. For "A", 0x00410000 is added to give
  // 0xB8225162, and the rotation makes that 0x62B82251. An empty text yields the start value, and
  // letter case matters.
  uint32_t sum = kKeyHashStart;
  for (size_t i = 0; i < Text.size(); ++i) {
    // Position i + 1 is odd for even i.
    sum += (i % 2 == 0) ? uint32_t{Text[i]} << 16 : uint32_t{Text[i]};
    sum = std::rotr(sum, 8);
  }
  return static_cast<int32_t>(sum);
}

// ---------------------------------------------------------------------------

void TTdbEncryption::EncryptTo(std::span<const uint8_t> Source, std::span<uint8_t> Dest) {
  assert(Source.size() == Dest.size());
  // Where asserts are compiled out, the shorter of the two lengths is processed.
  const size_t n = std::min(Source.size(), Dest.size());
  if (n == 0) return;
  // Source and Dest may be the same buffer but must not overlap partly, as memcpy does not allow
  // that.
  if (Dest.data() != Source.data()) std::memcpy(Dest.data(), Source.data(), n);
  EncryptBlock(Dest.data(), static_cast<int32_t>(n));
}

void TTdbEncryption::DecryptTo(std::span<const uint8_t> Source, std::span<uint8_t> Dest) {
  assert(Source.size() == Dest.size());
  const size_t n = std::min(Source.size(), Dest.size());
  if (n == 0) return;
  if (Dest.data() != Source.data()) std::memcpy(Dest.data(), Source.data(), n);
  DecryptBlock(Dest.data(), static_cast<int32_t>(n));
}

void TTdbFastEncryption::EncryptBlock(void* Data, int32_t Size) {
  if (Size <= 0) return;
  auto* p = static_cast<uint8_t*>(Data);
  const auto key = static_cast<uint32_t>(FKey);
  FastPass<true>(p, Size, false, kFastPasses[0], key);
  // The middle pass runs backwards: a forward pass carries a changed byte only to the bytes after
  // it, this one to the bytes before it.
  FastPass<true>(p, Size, true, kFastPasses[1], key);
  FastPass<true>(p, Size, false, kFastPasses[2], key);
}

void TTdbFastEncryption::DecryptBlock(void* Data, int32_t Size) {
  if (Size <= 0) return;
  auto* p = static_cast<uint8_t*>(Data);
  const auto key = static_cast<uint32_t>(FKey);
  // The passes are undone last first, each in the direction it had when enciphering, because its
  // keystream depends on the enciphered bytes in that order.
  FastPass<false>(p, Size, false, kFastPasses[2], key);
  FastPass<false>(p, Size, true, kFastPasses[1], key);
  FastPass<false>(p, Size, false, kFastPasses[0], key);
}

// ---------------------------------------------------------------------------

TTdbDCPEncryption::TTdbDCPEncryption(std::unique_ptr<tvl::crypt::BlockCipher> Cipher)
    : FCipher(std::move(Cipher)) {
  assert(FCipher->BlockSize() <= sizeof(FInitVector));
  // The initial vector is one zero block enciphered under the key, so both directions derive it
  // and nothing has to be stored with the data. The cipher passed in must not be null.
  const uint8_t zero[sizeof(FInitVector)] = {};
  FCipher->EncryptBlock(zero, FInitVector);
}

TTdbDCPEncryption::~TTdbDCPEncryption() = default;

void TTdbDCPEncryption::EncryptBlock(void* Data, int32_t Size) {
  if (Size <= 0) return;
  auto* p = static_cast<uint8_t*>(Data);
  const size_t bs = FCipher->BlockSize();
  size_t left = static_cast<size_t>(Size);
  // chain points at the previous enciphered block inside the buffer itself, or at the initial
  // vector for the first one.
  const uint8_t* chain = FInitVector;
  for (; left >= bs; left -= bs, p += bs) {
    XorInto(p, chain, bs);
    FCipher->EncryptBlock(p, p);
    chain = p;
  }
  // A remainder shorter than a block is XORed with the enciphered chain value, which keeps the
  // length. With 16-byte blocks, 20 bytes are one block and a tail of 4; a buffer of fewer than 16
  // bytes is all tail, using the initial vector.
  if (left > 0) {
    uint8_t pad[sizeof(FInitVector)];
    FCipher->EncryptBlock(chain, pad);
    XorInto(p, pad, left);
  }
}

void TTdbDCPEncryption::DecryptBlock(void* Data, int32_t Size) {
  if (Size <= 0) return;
  auto* p = static_cast<uint8_t*>(Data);
  const size_t bs = FCipher->BlockSize();
  size_t left = static_cast<size_t>(Size);
  uint8_t chain[sizeof(FInitVector)];
  uint8_t next[sizeof(FInitVector)];
  std::memcpy(chain, FInitVector, bs);
  for (; left >= bs; left -= bs, p += bs) {
    // Deciphering in place destroys the enciphered block that the next round must XOR with, so it
    // is copied first.
    std::memcpy(next, p, bs);
    FCipher->DecryptBlock(p, p);
    XorInto(p, chain, bs);
    std::memcpy(chain, next, bs);
  }
  if (left > 0) {
    uint8_t pad[sizeof(FInitVector)];
    // The tail's pad is made with EncryptBlock here too: the same pad XORed twice restores the
    // bytes.
    FCipher->EncryptBlock(chain, pad);
    XorInto(p, pad, left);
  }
}

TTdbBlowfishEncryption::TTdbBlowfishEncryption(std::u16string_view PassPhrase)
    : TTdbDCPEncryption(tvl::crypt::NewBlowfish(PassPhraseDigest(PassPhrase))) {}

TTdbRijndaelEncryption::TTdbRijndaelEncryption(std::u16string_view PassPhrase)
    : TTdbDCPEncryption(tvl::crypt::NewAes128(PassPhraseDigest(PassPhrase))) {}

// ---------------------------------------------------------------------------

std::u16string TdwCryptor::GetPassword() const {
  // For emClassic1 the password is what precedes the last ";", cut to 10 characters and
  // upper-cased, so "secret;42" gives "SECRET". emProtection keeps the case, and the other methods
  // yield an empty text.
  switch (FEncryptionMethod) {
    case emClassic1: {
      const size_t p = FKey.rfind(u';');
      if (p == std::u16string::npos) throw Exception(u"Invalid Key");
      std::u16string result = FKey.substr(0, std::min<size_t>(p, 10));
      // The user's case rules, so that the Hungarian double-acute letters
      // (outside Latin-1) are upper-cased too.
      const auto n = static_cast<int32_t>(result.size());
      dwUpperCaseBufW(result.data(), result.data(), n, dwUserLocale(), n);
      return result;
    }
    case emProtection:
      return FKey.substr(0, 10);
    default:
      return {};
  }
}

// Null means that the key does not suit the method: it is empty although one is needed, or
// emClassic1's code is not a number.
std::unique_ptr<TTdbEncryption> TdwCryptor::CreateEncryption() const {
  if (FEncryptionMethod != emNone && FKey.empty()) return nullptr;
  switch (FEncryptionMethod) {
    case emNone:
    case emProtection:
      return std::make_unique<TTdbNoEncryption>();
    case emClassic1: {
      int32_t code;
      if (!dwTryStrToInt(ClassicCode(FKey), code)) return nullptr;
      return std::make_unique<TTdbFastEncryption>(code);
    }
    case emClassic5:
      // Only the part after the last ";" is hashed here, whereas emFast hashes the whole key,
      // separator included.
      return std::make_unique<TTdbFastEncryption>(dwKeyHash(ClassicCode(FKey)));
    case emFast:
      return std::make_unique<TTdbFastEncryption>(dwKeyHash(FKey));
    case emBlowfish:
      return std::make_unique<TTdbBlowfishEncryption>(FKey);
    case emRijndael:
      return std::make_unique<TTdbRijndaelEncryption>(FKey);
  }
  return nullptr;
}

bool TdwCryptor::Initialize() {
  if (FEncryptionMethod != emNone && FKey.empty()) return false;
  FEncryption = CreateEncryption();
  // False also covers a code that CreateEncryption could not parse.
  return FEncryption != nullptr;
}

bool TdwCryptor::CanBeClassic() const {
  return FKey.find(u';') != std::u16string::npos;
}

// Tests whether AEncryption undoes this object's own cipher: the numbers 0..999 are enciphered
// with one, deciphered with the other and compared. Without an initialised cipher on this side the
// answer is false.
bool TdwCryptor::IsCorrectEncryption(TTdbEncryption* AEncryption) const {
  if (!FEncryption || !AEncryption) return false;
  constexpr int32_t kValues = 1000;
  uint8_t block[kValues * 4];
  for (int32_t i = 0; i < kValues; ++i) {
    // Values are laid out low byte first by hand, so 300 is stored as 2C 01 00 00 on any machine;
    // the check below reads them back the same way.
    block[i * 4] = static_cast<uint8_t>(i);
    block[i * 4 + 1] = static_cast<uint8_t>(i >> 8);
    block[i * 4 + 2] = 0;
    block[i * 4 + 3] = 0;
  }
  FEncryption->EncryptBlock(block, sizeof(block));
  AEncryption->DecryptBlock(block, sizeof(block));
  for (int32_t i = 0; i < kValues; ++i) {
    const uint32_t v = uint32_t{block[i * 4]} | uint32_t{block[i * 4 + 1]} << 8 |
                       uint32_t{block[i * 4 + 2]} << 16 | uint32_t{block[i * 4 + 3]} << 24;
    if (v != static_cast<uint32_t>(i)) return false;
  }
  return true;
}

}  // namespace tdb
