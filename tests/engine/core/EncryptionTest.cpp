/*
 * Checks the database's ciphers from the bottom up: first the MD5, AES and Blowfish primitives,
 * then the stored forms built on them, then how TdwCryptor turns a method and a key string into a
 * cipher object. Where stored data depends on the result, the expected bytes are written out;
 * elsewhere two cipher objects are compared by what they encipher. The usual path is to set method
 * and key, call Initialize or CreateEncryption, and use or compare the object that comes out. The
 * tests share no state, and the helpers build a fresh cryptor for each call.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/dwCrypt.h"
#include "engine/core/dwExceptions.h"
#include "platform/crypt/Crypt.h"

using namespace tdb;

namespace {

// Reads two digits per byte, so "ff23" gives 0xFF, 0x23. The loop needs a whole pair, so an odd
// last digit is dropped.
std::vector<uint8_t> Hex(std::string_view hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// Gives a repeatable pattern of 3, 10, 17 and so on, cut to a byte: index 37 gives 262, stored as
// 6. As 7 is odd, the pattern repeats only after 256 bytes, so blocks that are swapped or repeated
// show up.
std::vector<uint8_t> Plain(size_t size) {
  std::vector<uint8_t> v(size);
  for (size_t i = 0; i < size; ++i)
    v[i] = static_cast<uint8_t>(i * 7 + 3);
  return v;
}

// The span only points into the text, so the string behind it must outlive the span. The literals
// used here do.
std::span<const uint8_t> AsBytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// The cipher object outlives the local cryptor, so it must not refer back to it. The result is
// null when method and key give no cipher.
std::unique_ptr<TTdbEncryption> Make(TdwEncryptionMethod method, std::u16string key) {
  TdwCryptor cryptor;
  cryptor.SetEncryptionMethod(method);
  cryptor.SetKey(std::move(key));
  return cryptor.CreateEncryption();
}

// Whether two cipher objects encipher alike (the cryptor's own test block).
bool SameCipher(TdwEncryptionMethod method, std::u16string key, TTdbEncryption& other) {
  TdwCryptor cryptor;
  cryptor.SetEncryptionMethod(method);
  cryptor.SetKey(std::move(key));
  // Initialize must run first, because it creates the object that the comparison uses. A key that
  // gives no cipher also ends in false, so a false result alone does not prove that two ciphers
  // differ.
  return cryptor.Initialize() && cryptor.IsCorrectEncryption(&other);
}

// ---------------------------------------------------------------------------
// The primitives under the block ciphers, pinned with published vectors.

TEST(Encryption, Md5MatchesThePublishedTestSuite) {
  // The last text has 80 bytes, more than the 64-byte block of MD5, so it is the case that carries
  // state from one block to the next. The empty text hashes padding alone.
  const struct {
    std::string_view text, digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) {
    const auto digest = tvl::crypt::Md5(AsBytes(c.text));
    EXPECT_EQ(std::vector<uint8_t>(digest.begin(), digest.end()), Hex(c.digest)) << c.text;
  }
}

TEST(Encryption, Aes128MatchesThePublishedVector) {
  const auto key = Hex("000102030405060708090a0b0c0d0e0f");
  const auto plain = Hex("00112233445566778899aabbccddeeff");
  const auto expected = Hex("69c4e0d86a7b0430d8cdb78070b4c55a");
  // A span of fixed extent does not check its length at run time, so the key must really hold 16
  // bytes, that is 32 hex digits.
  auto aes = tvl::crypt::NewAes128(std::span<const uint8_t, 16>(key.data(), 16));
  ASSERT_EQ(aes->BlockSize(), 16u);
  std::vector<uint8_t> block(16);
  aes->EncryptBlock(plain.data(), block.data());
  EXPECT_EQ(block, expected);
  // Source and destination are the same buffer here, so the cipher has to take in the whole block
  // before it writes any of it.
  aes->DecryptBlock(block.data(), block.data());
  EXPECT_EQ(block, plain);
}

TEST(Encryption, BlowfishMatchesThePublishedVectors) {
  const struct {
    std::string_view key, plain, cipher;
  } cases[] = {
      {"0000000000000000", "0000000000000000", "4ef997456198dd78"},
      {"ffffffffffffffff", "ffffffffffffffff", "51866fd5b85ecb8a"},
      {"0123456789abcdef", "1111111111111111", "61f9c3802281b096"},
      // A 128-bit key, the size the table ciphers use.
      {"f0e1d2c3b4a5968778695a4b3c2d1e0f", "fedcba9876543210", "93142887ee3be15c"},
  };
  for (const auto& c : cases) {
    auto bf = tvl::crypt::NewBlowfish(Hex(c.key));
    // Stops the test before a larger block could overrun the 8-byte buffer below.
    ASSERT_EQ(bf->BlockSize(), 8u);
    const auto plain = Hex(c.plain);
    std::vector<uint8_t> block(8);
    bf->EncryptBlock(plain.data(), block.data());
    EXPECT_EQ(block, Hex(c.cipher)) << c.key;
    bf->DecryptBlock(block.data(), block.data());
    EXPECT_EQ(block, plain) << c.key;
  }
}

// ---------------------------------------------------------------------------
// The stored forms. The block-cipher answers were computed independently:
// MD5 of "Tervalin" in UTF-16LE as key, standard CBC from E(0...0), the tail
// XORed with the encryption of the last block.

TEST(Encryption, BlockCiphersChainFromTheEncryptedZeroBlock) {
  // 37 bytes are two 16-byte Rijndael blocks or four 8-byte Blowfish blocks, each with 5 bytes
  // left over, so both chaining and tail are covered. 5 bytes hold no whole block and test the
  // tail alone.
  const struct {
    TdwEncryptionMethod method;
    size_t size;
    std::string_view cipher;
  } cases[] = {
      {emRijndael, 37,
       "ff23570d3ba9e5728b06eed2f24e4fcfd21be49bab979e8ef0c70dc36544f953cf31286fd0"},
      {emRijndael, 5, "28cb9f750f"},
      {emBlowfish, 37,
       "98f78bd30ee89bf47367451f7b11a3269a110b62ad4e680f39d07249a68d74ab38a5468a7b"},
      {emBlowfish, 5, "a20d83a198"},
  };
  for (const auto& c : cases) {
    auto enc = Make(c.method, u"Tervalin");
    ASSERT_TRUE(enc);
    std::vector<uint8_t> buf(c.size);
    for (size_t i = 0; i < c.size; ++i)
      buf[i] = static_cast<uint8_t>(i);
    // Works in place and without padding: 37 bytes in give 37 bytes out, so stored data keeps its
    // size.
    enc->EncryptBlock(buf.data(), static_cast<int32_t>(buf.size()));
    EXPECT_EQ(buf, Hex(c.cipher)) << int(c.method) << " " << c.size;
  }
}

// The fast cipher's constants and the key hash are the engine's own; files
// depend on them, so their output must never drift.
TEST(Encryption, FastCipherAndKeyHashArePinned) {
  // With no characters there is nothing to add and no rotation, so the start value comes back
  // unchanged.
  EXPECT_EQ(static_cast<uint32_t>(dwKeyHash(u"")), 0xB7E15162u);
  EXPECT_EQ(static_cast<uint32_t>(dwKeyHash(u"Tervalin")), 0x9C97233Eu);
  auto buf = Plain(24);
  // The constructor takes the 32-bit key itself, so this pins the cipher apart from the key hash.
  TTdbFastEncryption(0x12345678).EncryptBlock(buf.data(), 24);
  EXPECT_EQ(buf, Hex("932cf92491f39282fef6ea4d0d7cab85e764715f501e0095"));
}

TEST(Encryption, KeyHashRotatesAfterEveryCharacter) {
  // One character at an odd position is added shifted by 16, then the sum
  // rotates right by 8.
  const uint32_t start = 0xB7E15162u;
  // With 'A' as 0x41 the sum is 0xB7E15162 + 0x00410000 = 0xB8225162, and rotating it gives
  // 0x62B82251. Positions count from 1, so the first character is an odd one.
  const uint32_t one = start + (uint32_t{u'A'} << 16);
  EXPECT_EQ(static_cast<uint32_t>(dwKeyHash(u"A")), (one >> 8) | (one << 24));
  const uint32_t rotated = (one >> 8) | (one << 24);
  // The second character is at an even position and is added unshifted: 0x62B82251 + 0x42 =
  // 0x62B82293, which rotates to 0x9362B822.
  const uint32_t two = rotated + u'B';
  EXPECT_EQ(static_cast<uint32_t>(dwKeyHash(u"AB")), (two >> 8) | (two << 24));
}

// ---------------------------------------------------------------------------
// Round trips.

TEST(Encryption, EveryMethodRoundTripsAtAnyLength) {
  const struct {
    TdwEncryptionMethod method;
    const char16_t* key;
  } methods[] = {
      {emNone, u""},          {emProtection, u"jelszo"},    {emClassic1, u"jelszo;4711"},
      {emClassic1, u"x;-1"},  {emClassic5, u"jelszo;4711"}, {emFast, u"Tervalin"},
      {emBlowfish, u"titok"}, {emRijndael, u"titok"},
  };
  for (const auto& m : methods) {
    // The sizes lie just below and on the 8 and 16 byte block limits, with one lone byte and a
    // 4096-byte buffer at the ends.
    for (size_t size : {1, 7, 8, 15, 16, 4096}) {
      SCOPED_TRACE(testing::Message() << "method " << int(m.method) << " size " << size);
      auto enc = Make(m.method, m.key);
      ASSERT_TRUE(enc);
      const auto plain = Plain(size);
      auto buf = plain;
      enc->EncryptBlock(buf.data(), static_cast<int32_t>(size));
      ASSERT_EQ(buf.size(), size);
      // emNone and emProtection still yield an object, but one that leaves the data as it is.
      const bool enciphers = m.method != emNone && m.method != emProtection;
      // A single byte can encipher to itself by chance, so a change is demanded only from 7 bytes
      // up.
      if (enciphers && size >= 7) {
        EXPECT_NE(buf, plain);
      } else if (!enciphers) {
        EXPECT_EQ(buf, plain);
      }
      // Each call starts afresh: another buffer in between changes nothing,
      // and a new object deciphers what this one enciphered.
      auto other = Plain(33);
      enc->EncryptBlock(other.data(), 33);
      auto again = plain;
      enc->EncryptBlock(again.data(), static_cast<int32_t>(size));
      EXPECT_EQ(again, buf);
      // The new object knows nothing but method and key, so this would fail if deciphering needed
      // state left over from enciphering.
      Make(m.method, m.key)->DecryptBlock(buf.data(), static_cast<int32_t>(size));
      EXPECT_EQ(buf, plain);
    }
  }
}

TEST(Encryption, EncryptToKeepsTheSourcePlain) {
  auto enc = Make(emRijndael, u"titok");
  const auto plain = Plain(4096);
  std::vector<uint8_t> page(plain), out(4096);
  // Writes to a separate buffer, and the result must be byte for byte what the in-place call
  // gives.
  enc->EncryptTo(page, out);
  EXPECT_EQ(page, plain);
  auto inPlace = plain;
  enc->EncryptBlock(inPlace.data(), 4096);
  EXPECT_EQ(out, inPlace);
  std::vector<uint8_t> back(4096);
  enc->DecryptTo(out, back);
  EXPECT_EQ(back, plain);
  // Dest may be the source itself.
  enc->EncryptTo(page, page);
  EXPECT_EQ(page, inPlace);
}

TEST(Encryption, EmptyAndNegativeSizesLeaveTheBufferAlone) {
  // The key "a;1" suits each of these methods: emClassic1 needs a number after the semicolon, the
  // others accept the text. Sizes are signed, so a negative one must count as empty and not turn
  // into a huge length.
  for (auto method : {emClassic1, emFast, emBlowfish, emRijndael}) {
    auto enc = Make(method, u"a;1");
    auto buf = Plain(16);
    enc->EncryptBlock(buf.data(), 0);
    enc->EncryptBlock(buf.data(), -5);
    enc->DecryptBlock(buf.data(), -5);
    EXPECT_EQ(buf, Plain(16));
  }
}

// ---------------------------------------------------------------------------
// Key derivation by method.

TEST(Encryption, ClassicKeysSplitPasswordAndCode) {
  TdwCryptor c;
  c.SetKey(u"geheim;12345");
  // Asked before a classic method is chosen: the answer depends on the form of the key, not on the
  // current method.
  EXPECT_TRUE(c.CanBeClassic());

  c.SetEncryptionMethod(emClassic1);
  EXPECT_EQ(c.Password(), u"GEHEIM");
  // emClassic1 uses the code as a number, 12345, directly as the cipher key. emClassic5 below
  // hashes the text "12345" instead, and emFast hashes the whole key with password and semicolon.
  TTdbFastEncryption byCode(12345);
  EXPECT_TRUE(SameCipher(emClassic1, u"geheim;12345", byCode));

  c.SetEncryptionMethod(emClassic5);
  EXPECT_EQ(c.Password(), u"");
  TTdbFastEncryption byCodeHash(dwKeyHash(u"12345"));
  EXPECT_TRUE(SameCipher(emClassic5, u"geheim;12345", byCodeHash));

  c.SetEncryptionMethod(emFast);
  TTdbFastEncryption byKeyHash(dwKeyHash(u"geheim;12345"));
  EXPECT_TRUE(SameCipher(emFast, u"geheim;12345", byKeyHash));
  // Shows that the comparison can fail, so the matches above mean something.
  EXPECT_FALSE(SameCipher(emFast, u"geheim;12345", byCodeHash));
}

TEST(Encryption, ClassicCodeIsTheTextAfterTheLastSemicolon) {
  TdwCryptor c;
  c.SetEncryptionMethod(emClassic1);
  // Splitting at the first semicolon would leave "cd;42", which is no number, so the last one has
  // to be used.
  c.SetKey(u"ab;cd;42");
  EXPECT_EQ(c.Password(), u"AB;CD");
  TTdbFastEncryption byCode(42);
  EXPECT_TRUE(SameCipher(emClassic1, u"ab;cd;42", byCode));

  // Upper case covers the Hungarian letters; the password keeps 10 characters.
  c.SetKey(u"árvíztűrő tükörfúrógép;1");
  // The cut counts characters, not bytes: nine letters and the blank make ten, so the blank at the
  // end stays.
  EXPECT_EQ(c.Password(), u"ÁRVÍZTŰRŐ ");
  c.SetKey(u"abcdefghijkl;1");
  EXPECT_EQ(c.Password(), u"ABCDEFGHIJ");

  // Without a semicolon the whole key is the code, but there is no password.
  c.SetKey(u"77");
  EXPECT_FALSE(c.CanBeClassic());
  TTdbFastEncryption by77(77);
  EXPECT_TRUE(SameCipher(emClassic1, u"77", by77));
  // FAIL() leaves the test when Password() returns normally, so only the expected exception
  // reaches the checks below.
  try {
    (void)c.Password();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Invalid Key");
  }
}

TEST(Encryption, ClassicCodeFollowsTheIntegerSyntax) {
  // Leading blanks, a sign and the hex prefixes $ and 0x are accepted. Decimal codes must fit a
  // signed 32-bit integer, while hex may use all 32 bits, so $FFFFFFFF is -1 and $100000000 is
  // refused.
  const struct {
    const char16_t* code;
    bool valid;
    int32_t value;
  } cases[] = {
      {u"0", true, 0},
      {u"-17", true, -17},
      {u"+17", true, 17},
      {u"  9", true, 9},
      {u"$ff", true, 255},
      {u"0x1F", true, 31},
      {u"-$10", true, -16},
      {u"$FFFFFFFF", true, -1},
      {u"2147483647", true, 2147483647},
      {u"-2147483648", true, INT32_MIN},
      {u"2147483648", false, 0},
      {u"-2147483649", false, 0},
      {u"$100000000", false, 0},
      {u"99999999999999999999", false, 0},
      {u"", false, 0},
      {u"-", false, 0},
      {u"$", false, 0},
      {u"12a", false, 0},
      {u"1 2", false, 0},
      {u"abc", false, 0},
      {u"$fg", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "code "
                 << std::string(c.code, c.code + std::char_traits<char16_t>::length(c.code)));
    const std::u16string key = std::u16string(u"pw;") + c.code;
    TdwCryptor cryptor;
    cryptor.SetEncryptionMethod(emClassic1);
    cryptor.SetKey(key);
    // A code that does not parse makes Initialize return false and leaves no object behind.
    EXPECT_EQ(cryptor.Initialize(), c.valid);
    EXPECT_EQ(cryptor.Encryption() != nullptr, c.valid);
    if (c.valid) {
      TTdbFastEncryption expected(c.value);
      EXPECT_TRUE(cryptor.IsCorrectEncryption(&expected));
    }
  }
}

TEST(Encryption, ProtectionChecksThePasswordOnly) {
  TdwCryptor c;
  c.SetEncryptionMethod(emProtection);
  c.SetKey(u"abcdefghijklmnop;1");
  // The password is cut to ten characters but keeps its case, unlike the upper-case password of
  // emClassic1.
  EXPECT_EQ(c.Password(), u"abcdefghij");
  ASSERT_TRUE(c.Initialize());
  auto buf = Plain(100);
  c.Encryption()->EncryptBlock(buf.data(), 100);
  EXPECT_EQ(buf, Plain(100));
}

// ---------------------------------------------------------------------------
// The cryptor's life.

TEST(Encryption, InitializeNeedsAKeyForEveryMethodButNone) {
  TdwCryptor c;
  EXPECT_EQ(c.EncryptionMethod(), emNone);
  EXPECT_EQ(c.Encryption(), nullptr);
  // emNone works without a key and still creates an object, so callers need no special case for
  // plain data.
  EXPECT_TRUE(c.Initialize());
  EXPECT_NE(c.Encryption(), nullptr);
  c.Reset();
  EXPECT_EQ(c.Encryption(), nullptr);

  // No key has been set so far, so each of these methods must refuse, and a failed Initialize
  // leaves Encryption() null.
  for (auto method : {emProtection, emClassic1, emClassic5, emFast, emBlowfish, emRijndael}) {
    c.SetEncryptionMethod(method);
    EXPECT_EQ(c.CreateEncryption(), nullptr);
    EXPECT_FALSE(c.Initialize());
    EXPECT_EQ(c.Encryption(), nullptr);
  }
  // A key is set this time, so the null can only come from the method code.
  c.SetEncryptionMethod(static_cast<TdwEncryptionMethod>(9));
  c.SetKey(u"k");
  EXPECT_EQ(c.CreateEncryption(), nullptr);
}

TEST(Encryption, SettersLeaveTheCurrentObjectUntilReset) {
  TdwCryptor c;
  c.SetEncryptionMethod(emFast);
  c.SetKey(u"first");
  ASSERT_TRUE(c.Initialize());
  // The cryptor keeps ownership of this object, so the pointer must not be used after Reset.
  TTdbEncryption* first = c.Encryption();
  c.SetKey(u"second");
  c.SetEncryptionMethod(emBlowfish);
  EXPECT_EQ(c.Encryption(), first);
  TTdbFastEncryption firstKey(dwKeyHash(u"first"));
  // The kept object is still keyed by "first", although method and key already hold the new
  // values.
  EXPECT_TRUE(c.IsCorrectEncryption(&firstKey));
  c.Reset();
  ASSERT_TRUE(c.Initialize());
  auto second = Make(emBlowfish, u"second");
  EXPECT_TRUE(c.IsCorrectEncryption(second.get()));
}

TEST(Encryption, TestBlockDetectsAWrongKey) {
  // The wrong keys differ in as little as a letter's case or a blank at the end, since neither may
  // be normalised away.
  const struct {
    TdwEncryptionMethod method;
    const char16_t* right;
    const char16_t* wrong;
  } cases[] = {
      {emClassic1, u"pw;1", u"pw;2"},     {emClassic5, u"pw;1", u"pw;2"},
      {emFast, u"Tervalin", u"tervalin"}, {emBlowfish, u"titok", u"titok "},
      {emRijndael, u"titok", u"Titok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.method));
    TdwCryptor cryptor;
    cryptor.SetEncryptionMethod(c.method);
    cryptor.SetKey(c.right);
    ASSERT_TRUE(cryptor.Initialize());
    auto right = Make(c.method, c.right);
    auto wrong = Make(c.method, c.wrong);
    EXPECT_TRUE(cryptor.IsCorrectEncryption(right.get()));
    EXPECT_FALSE(cryptor.IsCorrectEncryption(wrong.get()));
    EXPECT_FALSE(cryptor.IsCorrectEncryption(nullptr));
  }
  // emClassic5 hashes the code alone: the password part does not key it.
  TdwCryptor classic;
  classic.SetEncryptionMethod(emClassic5);
  classic.SetKey(u"pw;1");
  ASSERT_TRUE(classic.Initialize());
  auto otherPassword = Make(emClassic5, u"other;1");
  EXPECT_TRUE(classic.IsCorrectEncryption(otherPassword.get()));

  TdwCryptor uninitialised;
  auto plain = Make(emNone, u"");
  // An emNone object would fit the default method, but without Initialize there is nothing to
  // compare with, so the answer is false.
  EXPECT_FALSE(uninitialised.IsCorrectEncryption(plain.get()));
}

// ---------------------------------------------------------------------------
// Method codes and stored passwords.

TEST(Encryption, MethodCodesConvertBothWays) {
  // The codes are plain bytes so that values outside the enum can be tried. The top bit is
  // ignored: 0x84 reads as 4 and 0x86 as 6. Codes without a method give temNone.
  const struct {
    uint8_t dw;
    TTdbEncryptionMethod tdb;
  } from[] = {
      {0, temNone},           {1, temProtection}, {2, temClassic},     {3, temClassic},
      {4, temFastEncrypt},    {5, temBlowfish},   {6, temRijndael},    {7, temNone},
      {0x84, temFastEncrypt}, {0x80, temNone},    {0x86, temRijndael}, {0xFF, temNone},
  };
  for (const auto& c : from)
    EXPECT_EQ(TdbEncryptionMethodFromDw(static_cast<TdwEncryptionMethod>(c.dw)), c.tdb)
        << int(c.dw);

  // Two codes above become temClassic, so the way back must settle on one, emClassic5. Converting
  // there and back can therefore change a classic method.
  const struct {
    uint8_t tdb;
    TdwEncryptionMethod dw;
  } to[] = {
      {temDefault, emNone},          {temNone, emNone},
      {temProtection, emProtection}, {temClassic, emClassic5},
      {temFastEncrypt, emFast},      {temBlowfish, emBlowfish},
      {temRijndael, emRijndael},     {7, emNone},
  };
  for (const auto& c : to)
    EXPECT_EQ(TdbEncryptionMethodToDw(static_cast<TTdbEncryptionMethod>(c.tdb)), c.dw)
        << int(c.tdb);
}

TEST(Encryption, EncodePasswordReversesAndComplements) {
  // "ab" is 0x61 0x62; reversed and complemented it becomes 0x9D 0x9E.
  EXPECT_EQ(TdbEncodePassword(std::string("ab")), std::string({char(~'b'), char(~'a')}));
  EXPECT_EQ(TdbEncodePassword(std::u16string(u"ab")),
            std::u16string({char16_t(~u'b'), char16_t(~u'a')}));
  EXPECT_EQ(TdbEncodePassword(std::string()), std::string());
  // 0xFF complements to 0 and comes first after reversing, so the encoded form starts with a null
  // character. Encoded passwords must be handled by length, not as null-terminated text. Encoding
  // twice restores the input.
  const std::string ansi = "Jelsz\xF3\x01\xFF";
  EXPECT_EQ(TdbEncodePassword(TdbEncodePassword(ansi)), ansi);
  const std::u16string wide = u"árvíztűrő\xFFFF";
  EXPECT_EQ(TdbEncodePassword(TdbEncodePassword(wide)), wide);
}

}  // namespace
