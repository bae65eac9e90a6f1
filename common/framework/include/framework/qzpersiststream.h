// QZPersistStream: the stream operators with which persistable objects write values to and read them from
// an IStream, field by field, little-endian:
//
//   32-bit integers                 4 bytes
//   64-bit integers, FILETIME       8 bytes, low half first
//   GUID                            16 bytes: Data1 (32-bit), Data2, Data3 (16-bit), then the 8 bytes of Data4
//   wide text, BSTR, narrow text    the string form: a u32 byte count N, then N bytes of UTF-16LE text ending
//                                   in one 16-bit zero; N = 0 for a null text (read back as "" into a string,
//                                   as null into a BSTR). Narrow text is UTF-8 and converted to UTF-16.
//   VARIANT                         the 16-bit VARTYPE, then 1, 2, 4 or 8 bytes for the numeric types, the
//                                   object form for VT_UNKNOWN/VT_DISPATCH, and for every other type its text
//                                   (VariantChangeType to VT_BSTR) in the string form, converted back when read
//   object (IUnknown*)              the object form of OleSaveToStream (its CLSID, then its IPersistStream or
//                                   IPersistStreamInit data); a null object is 16 zero bytes and reads back
//                                   as no object
//
// A failing stream call throws qz::ComError with the stream's HRESULT; a stream that ends inside a fixed-size
// field throws qz::ComError(E_FAIL). These readers decode files and datagrams, so a string's count is
// checked before anything is allocated: it must be 0, or even, at least 2, within the bytes left in the
// stream, with the text ending in its terminator. Anything else is refused with an error item (code
// 0xC000100D "Invalid String Count", HRESULT_FROM_WIN32(ERROR_INVALID_DATA), parameter COUNT) raised against
// the method context given to the stream. An object whose class is not registered here is refused with
// REGDB_E_CLASSNOTREG rather than skipped, since its data would otherwise be read as the fields that follow.
#pragma once

#include "com/bstr.h"
#include "com/stream.h"
#include "com/unknown.h"
#include "com/variant.h"
#include "framework/qzmethodcontext.h"

#include <cstdint>
#include <string>
#include <string_view>

class QZPersistStream {
 public:
  // Holds a reference to the stream. ctx names the method that reports refused data (it must outlive the
  // operators' use); without one the reports name "QZPersistStream".
  explicit QZPersistStream(IStream* stream, const CQZMethodContext* ctx = nullptr) : stream_(stream), ctx_(ctx) {}

  IStream* Stream() const { return stream_.Get(); }

  QZPersistStream& operator<<(int32_t v);
  QZPersistStream& operator<<(uint32_t v);
  QZPersistStream& operator<<(int64_t v);
  QZPersistStream& operator<<(uint64_t v);
  QZPersistStream& operator<<(const FILETIME& v);
  QZPersistStream& operator<<(const GUID& v);
  // Wide text (null allowed) and BSTRs, which are wide text with a length prefix.
  QZPersistStream& operator<<(const char16_t* text);
  QZPersistStream& operator<<(std::u16string_view text);
  QZPersistStream& operator<<(const std::u16string& text) { return *this << std::u16string_view(text); }
  QZPersistStream& operator<<(const qz::Bstr& text);
  // Narrow (UTF-8) text; null allowed.
  QZPersistStream& operator<<(const char* text);
  QZPersistStream& operator<<(const std::string& text);
  QZPersistStream& operator<<(const VARIANT& v);
  QZPersistStream& operator<<(IUnknown* object);

  QZPersistStream& operator>>(int32_t& v);
  QZPersistStream& operator>>(uint32_t& v);
  QZPersistStream& operator>>(int64_t& v);
  QZPersistStream& operator>>(uint64_t& v);
  QZPersistStream& operator>>(FILETIME& v);
  QZPersistStream& operator>>(GUID& v);
  QZPersistStream& operator>>(std::u16string& text);
  // A new BSTR that the caller owns (null for no string); what *text held is not freed.
  QZPersistStream& operator>>(BSTR& text);
  QZPersistStream& operator>>(qz::Bstr& text);
  QZPersistStream& operator>>(std::string& text);
  // A new zero-terminated array holding the UTF-8 text, which the caller frees with delete[] (an empty
  // array for no string).
  QZPersistStream& operator>>(char*& text);
  // Clears v first.
  QZPersistStream& operator>>(VARIANT& v);
  QZPersistStream& operator>>(qz::ComPtr<IUnknown>& object);

  // Low-level pieces of the operators, for forms that need them.
  void WriteBytes(const void* data, ULONG size);
  void ReadBytes(void* data, ULONG size);
  // Reads a string; false for "no string" (count 0).
  bool ReadString(std::u16string* text);

 private:
  [[noreturn]] void RefuseString(uint32_t count);

  qz::ComPtr<IStream> stream_;
  const CQZMethodContext* ctx_;
};
