// CoQZBitMask (QZCommon.QZBitMask): a growable set of bits numbered from 0. The multicast file receiver keeps
// one bit per fragment in it and saves it in the "Frags" stream of its fragment-list file and in the
// database; the fragment-list viewer and the video actor read and clear sets.
//
// State:
//   - the stored words: bit n is bit (n mod 32) of word n / 32;
//   - the fill word (0 or 0xFFFFFFFF): the value of every bit beyond the stored words, and the word appended
//     whenever the storage grows, so the unused high bits of the last word always hold the fill value;
//   - the highest bit (-1 for an empty set); the set's size is highest bit + 1;
//   - the set-bit count: the number of 1 bits below the size, kept exact by every change;
//   - the walk cursor (word and bit) of GetFirstBitSet / GetNextBitSet; word -1 when no walk was started.
//
// Bit numbers come from the network (fragment numbers), so every operation refuses bit numbers below 0 or at
// or above kMaxBitCount, and so do Init, SetBSTR and a loaded stream for sizes beyond it.
//
// Stream form (LoadData/SaveData), no header, all values 32-bit little-endian: fill word, highest bit, set-bit
// count, walk word, walk bit, N = the number of stored words, then the N words, word 0 first. A loaded stream
// is checked whole before it replaces anything: a short stream, a fill word other than 0 or all ones, a size
// or word count beyond the limit or a walk position outside the words is refused and leaves the set as it
// was; the set-bit count is recomputed from the bits rather than trusted.
//
// Text form (GetBSTR/SetBSTR): "1" or "0" for the fill value, then one character per bit from bit 0 to the
// highest. A refused text leaves the set as it was.
//
// Every operation holds the object lock for its whole body.
#pragma once

#include "com/classinfo.h"
#include "com/errorinfo.h"
#include "com/object.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "idl/qzcommon.h"
#include "framework/qzpersiststreamimpl.h"
#include "idl/qzcommoncategories.h"

#include <cstdint>
#include <vector>

class CoQZBitMask : public qz::ComClass<CoQZBitMask, IQZBitMask, QZPersistStreamImpl<CoQZBitMask>,
                                        qz::SupportsErrorInfo<IQZBitMask, IPersistStream>, qz::FreeThreadedMarshaler>,
                    public qz::ClassMethods<CoQZBitMask, IQZBitMask> {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZBitMask,
      .progid = u"QZCommon.QZBitMask",
      .description = u"QZBitMask Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kQZCommonCategories,
  };

  // The largest set: 2^26 bits (8 MiB of words). Bit numbers run from 0 to kMaxBitCount - 1.
  static constexpr int32_t kMaxBitCount = 1 << 26;

  void FinalRelease();

  // ---- IQZBitMask ------------------------------------------------------------------------------------------
  HRESULT GetBit(LONG nBitNumber, DWORD* pdwBitValue) override;
  HRESULT SetBit(LONG nBitNumber, BOOL bValue) override;
  HRESULT GetBitRange(LONG nBitNumber, DWORD* piBitRange) override;
  HRESULT SetBitRange(LONG nBitNumber, DWORD dwBits) override;
  HRESULT SetAllBits(BOOL bValue) override;
  HRESULT GetBSTR(BSTR* pbstrValue) override;
  HRESULT SetBSTR(BSTR inbstrValue) override;
  HRESULT GetFirstBitSet(DWORD* dwValue, DWORD* dwIndex) override;
  HRESULT GetNextBitSet(DWORD* pdwIndex) override;
  HRESULT GetSize(DWORD* pdwSize) override;
  HRESULT Init(DWORD dwSize, BOOL bValue) override;
  HRESULT Any() override;
  HRESULT None() override;

  // ---- persistence (through QZPersistStreamImpl) -------------------------------------------------------------
  HRESULT LoadData(IStream* pStm);
  HRESULT SaveData(IStream* pStm);

 private:
  // The stored word q, or the fill word beyond the stored words.
  uint32_t Word(size_t q) const { return q < words_.size() ? words_[q] : fill_; }
  bool Bit(int64_t n) const { return (Word(static_cast<size_t>(n >> 5)) >> (n & 31)) & 1u; }
  // Appends fill words until word q exists.
  void GrowTo(size_t q);
  // The number of 1 bits among bits first..last (0 when last < first).
  int32_t Ones(int64_t first, int64_t last) const;
  // Runs write, which may change bits first..last, then extends the size to cover last and brings the set-bit
  // count up to date (for the bits rewritten and for the bits that came into the set between the old size and
  // first).
  template <class Write>
  void Rewrite(int32_t first, int32_t last, Write&& write);
  // Empties the storage and sets the fill word from bit 0 of value; ends any walk.
  void Clear(bool value);

  // All guarded by the object lock:
  std::vector<uint32_t> words_;
  uint32_t fill_ = 0;
  int32_t highest_ = -1;
  int32_t count_ = 0;
  int32_t walk_word_ = -1;  // -1: no walk started
  int32_t walk_bit_ = 0;
};
