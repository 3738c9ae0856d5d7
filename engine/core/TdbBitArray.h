// A growable array of bits with set operations between arrays: record sets
// and filters (one bit per record), hit sets of full-text searches.
//
// Layout: bit i is bit (i mod 8) of byte i div 8, least significant bit
// first. The buffer holds at least (Length + 7) div 8 bytes; it never shrinks.
// No bit at or beyond Length is ever set: every operation that could set one
// (Fill, InvertBits, the Or family, copies) clears it again, and shortening
// the array clears the bits it drops, so that bits a later growth brings back
// read as 0.
//
// Errors raise ETdbEngine 43: a negative length or index, a write at or
// beyond Length of an array that does not grow, growth of an array that
// wraps foreign memory beyond that memory, reading a system slot that holds
// no array.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace tdb {

class TTdbBitArray {
 public:
  // Create: Length bits, all 0, in (Length + 7) div 8 bytes.
  TTdbBitArray(int32_t Length, bool AutoGrow);
  TTdbBitArray(const TTdbBitArray&) = delete;
  TTdbBitArray& operator=(const TTdbBitArray&) = delete;
  // Frees owned bytes; wrapped memory stays with its owner.
  ~TTdbBitArray() = default;

  // An array of Length + 1 bits over (Length + 8) div 8 bytes of Data, which
  // belong to the caller and must outlive the array. It does not grow.
  // Requires: Data holds at least (Length + 8) div 8 bytes (else error 43).
  static std::unique_ptr<TTdbBitArray> CreateWrapper(int32_t Length, std::span<uint8_t> Data);
  // Same length and growth as Source; a copy of a wrapper wraps the same
  // memory, any other copy owns a copy of the bytes.
  static std::unique_ptr<TTdbBitArray> CreateCopy(const TTdbBitArray& Source);
  std::unique_ptr<TTdbBitArray> Clone() const { return CreateCopy(*this); }

  // Writes of one bit. With growth on and Index >= Length, the length first
  // becomes the larger of 2 x Length and Index + 1. Without growth, Index
  // must lie below Length.
  void SetBit(int32_t Index);
  void ResetBit(int32_t Index);
  void AssignBit(int32_t Index, bool Value);

  // The bit at Index; false for any index outside 0..Length-1 (never grows).
  bool TestBit(int32_t Index) const;
  bool GetBit(int32_t Index) const { return TestBit(Index); }

  int32_t Length() const { return FLength; }
  // Grows the buffer to (Value + 7) div 8 bytes when it is smaller (new bits
  // 0); a shorter length clears the bits it drops.
  void SetLength(int32_t Value);
  // Bytes in the buffer.
  int32_t MaxBytes() const { return FByteCount; }
  bool AutoGrow() const { return FAutoGrow; }
  // The buffer, MaxBytes() bytes.
  const uint8_t* Data() const { return FData; }

  // All bits 0.
  void Clear();
  // All bits below Length 1.
  void Fill();
  // Complements every bit below Length.
  void InvertBits();
  // The number of set bits (all lie below Length).
  int32_t nBits() const;

  // Byte-wise operations over the smaller of the two byte counts; bytes of
  // the first array beyond it stay unchanged, and its bits at or beyond its
  // Length stay 0. The two arrays may be the same.
  static void AssignBitArray(TTdbBitArray& Dest, const TTdbBitArray& Src);  // Dest := Src
  static void AndBitArray(TTdbBitArray& B1, const TTdbBitArray& B2);        // B1 and B2
  static void OrBitArray(TTdbBitArray& B1, const TTdbBitArray& B2);         // B1 or B2
  static void AndNotBitArray(TTdbBitArray& B1, const TTdbBitArray& B2);     // B1 and not B2
  static void OrNotBitArray(TTdbBitArray& B1, const TTdbBitArray& B2);      // B1 or not B2

  // The process-wide table of 16 saved arrays (thread-safe). ToSysBits puts a
  // copy that owns its bytes into slot n mod 16, replacing the one there.
  // FromSysBits makes this array a copy (length and bits) of the array in
  // slot n; n must be 0..15 and the slot filled.
  void ToSysBits(int32_t n) const;
  void FromSysBits(int32_t n);

 private:
  struct WrapTag {};

 public:
  // For the factories only (WrapTag is private): an array over Data.
  TTdbBitArray(WrapTag, int32_t Length, int32_t ByteCount, uint8_t* Data);

 private:
  // Makes Index writable: grows the array or raises.
  void PrepareWrite(int32_t Index);
  // Clears every bit at or beyond FLength in the buffer.
  void ClearBeyondLength();
  // Applies Op to the bytes both arrays hold, then restores the length rule.
  template <typename Op>
  static void Combine(TTdbBitArray& B1, const TTdbBitArray& B2, Op Operation);

  bool FAutoGrow = false;
  int32_t FLength = 0;       // bits
  uint8_t* FData = nullptr;  // FOwned's bytes, or wrapped memory
  int32_t FByteCount = 0;
  bool FWrapper = false;  // FData belongs to someone else
  std::vector<uint8_t> FOwned;
};

}  // namespace tdb
