// The wire form of calls between processes: values written field by field, little-endian, into a growable
// buffer (WireWriter) and read back with bounds checks (WireReader). Integers keep their width, floating-point
// values travel as their IEEE bits, GUIDs as 32-16-16-8x8, FILETIMEs as low then high 32 bits. Strings,
// VARIANTs and interface pointers have their own encodings (see the Put/Get functions below); interface
// pointers need the connection the message travels on, which both classes carry.
//
// A reader never reads past its buffer: a short or malformed message marks the reader failed, every later
// Get returns zero values, and the caller turns Failed() into RPC_X_BAD_STUB_DATA. Values nested deeper than
// kMaxValueNesting (VARIANTs holding arrays of VARIANTs) are malformed too, so that no message can exhaust the
// reader's stack.
#pragma once

#include "base/hresult.h"
#include "base/types.h"
#include "com/unknown.h"
#include "com/variant.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace qz::rpc {

class Connection;

// Malformed data in a call or a reply (HRESULT_FROM_WIN32(RPC_X_BAD_STUB_DATA)).
inline constexpr HRESULT RPC_X_BAD_STUB_DATA_HR = HRESULT_FROM_WIN32(1783);
// A method number the stub does not know (HRESULT_FROM_WIN32(RPC_S_PROCNUM_OUT_OF_RANGE)).
inline constexpr HRESULT RPC_S_PROCNUM_OUT_OF_RANGE_HR = HRESULT_FROM_WIN32(1745);

// Encodes a value type field by field. Specialised for GUID and FILETIME here and for the fixed records of
// the interface descriptions by the generated code.
template <class T>
struct WireCodec;

template <class T>
concept WireScalar = std::is_integral_v<T> || std::is_floating_point_v<T> || std::is_enum_v<T>;

template <class T>
concept WireValue = WireScalar<T> || requires { WireCodec<T>::kDefined; };

// Message buffers keep their memory for the next message on the same thread (a few spares per thread, each
// up to a bounded size), so a call allocates nothing once its thread has made one like it, and a large call
// does not fault in and give back its pages every time. TakeWireBuffer gives the largest spare, empty; the
// sized form gives it holding size bytes to be overwritten (what it held before is not cleared again);
// GiveWireBuffer keeps a buffer among the thread's spares, the largest ones when they are all there.
std::vector<uint8_t> TakeWireBuffer();
void TakeWireBuffer(size_t size, std::vector<uint8_t>* buffer);
void GiveWireBuffer(std::vector<uint8_t>&& buffer);

class WireWriter {
 public:
  explicit WireWriter(Connection* conn = nullptr) : buf_(TakeWireBuffer()), conn_(conn) {}
  WireWriter(const WireWriter&) = delete;
  WireWriter& operator=(const WireWriter&) = delete;

  Connection* GetConnection() const { return conn_; }
  const std::vector<uint8_t>& Data() const { return buf_; }
  std::vector<uint8_t>& Data() { return buf_; }
  size_t Size() const { return buf_.size(); }

  void PutBytes(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    buf_.insert(buf_.end(), b, b + n);
  }
  void PutU8(uint8_t v) { buf_.push_back(v); }
  void PutU16(uint16_t v) { PutLe(v, 2); }
  void PutU32(uint32_t v) { PutLe(v, 4); }
  void PutU64(uint64_t v) { PutLe(v, 8); }

  // Scalars keep their C++ width; enums travel as their underlying integer; bool as one byte.
  template <WireScalar T>
  void Put(T v) {
    if constexpr (std::is_enum_v<T>) {
      Put(static_cast<std::underlying_type_t<T>>(v));
    } else if constexpr (std::is_same_v<T, bool>) {
      PutU8(v ? 1 : 0);
    } else if constexpr (std::is_floating_point_v<T>) {
      using Bits = std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>;
      Bits bits;
      std::memcpy(&bits, &v, sizeof(bits));
      PutLe(bits, sizeof(bits));
    } else {
      PutLe(static_cast<uint64_t>(static_cast<std::make_unsigned_t<T>>(v)), sizeof(T));
    }
  }
  template <class T>
    requires(!WireScalar<T> && WireValue<T>)
  void Put(const T& v) {
    WireCodec<T>::Put(*this, v);
  }

  // A BSTR: presence byte (0 for a null BSTR), 32-bit byte count, the bytes (UTF-16LE units).
  void PutBstr(const OLECHAR* bstr);
  // A VARIANT: 16-bit type, then the value. A VT_BYREF value travels as the value it points at; arrays with
  // their bounds and elements; a VT_UNKNOWN/VT_DISPATCH object that answers IPersistStream by value, every
  // other object by reference. A type that cannot travel (VT_DECIMAL, VT_RECORD) fails with
  // DISP_E_BADVARTYPE.
  HRESULT PutVariant(const VARIANT& v);
  // An interface pointer by reference (or null), marshalled as iid: the receiver gets a proxy, or its own
  // object back when the pointer is one of the receiver's objects. Adds the reference the receiver will own.
  HRESULT PutInterface(IUnknown* p, REFIID iid);
  // An object that answers IPersistStream, by value: u32 size, then its CLSID and state as OleSaveToStream
  // writes them.
  HRESULT PutObjectByValue(IUnknown* p);

  // The first failure met while writing (a value that could not be marshalled); the message is then not
  // sent and the failure is returned instead.
  HRESULT Status() const { return status_; }
  void SetFailure(HRESULT hr) {
    if (SUCCEEDED(status_)) status_ = hr;
  }

  // References registered by PutInterface for this message, dropped again by Rollback when the message is
  // never sent.
  void Rollback();
  void Commit() {
    exported_.clear();
    held_.clear();
  }
  // Records that object id was given a reference for the connection by this message.
  void NoteExported(uint64_t id) { exported_.push_back(id); }
  // Records that the message names object id of the receiver (one of its own objects coming home), through
  // proxy, which the message holds until it was sent: the Release that dropping the proxy may send then
  // follows the message, and the receiver keeps the object until it has read the message.
  void NoteHome(uint64_t id, IUnknown* proxy) {
    home_.push_back(id);
    held_.emplace_back(proxy);
  }
  const std::vector<uint64_t>& HomeIds() const { return home_; }
  ~WireWriter();

 private:
  void PutLe(uint64_t v, int bytes) {
    const size_t at = buf_.size();
    buf_.resize(at + static_cast<size_t>(bytes));
    for (int i = 0; i < bytes; ++i) buf_[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
  }

  std::vector<uint8_t> buf_;
  Connection* conn_;
  std::vector<uint64_t> exported_;  // object ids given a reference for conn_ by this message
  std::vector<uint64_t> home_;      // object ids of the receiver named by this message
  std::vector<ComPtr<IUnknown>> held_;  // the proxies of those objects, until the message was sent
  HRESULT status_ = S_OK;
};

// How deeply arrays may nest inside the VARIANTs of one message: far more than any interface passes, far
// less than a thread's stack can hold.
inline constexpr int kMaxValueNesting = 64;

class WireReader {
 public:
  WireReader(const uint8_t* data, size_t size, Connection* conn = nullptr)
      : p_(data), end_(data + size), conn_(conn) {}
  explicit WireReader(const std::vector<uint8_t>& data, Connection* conn = nullptr)
      : WireReader(data.data(), data.size(), conn) {}

  Connection* GetConnection() const { return conn_; }
  // Whether the message was short or malformed.
  bool Failed() const { return failed_; }
  void Fail() {
    failed_ = true;
    p_ = end_;
  }
  // S_OK while everything read so far could be used: RPC_X_BAD_STUB_DATA_HR for a malformed message, else
  // the first failure to rebuild a value (an object that was disconnected, a class that is not available
  // here for an object sent by value, exhausted memory).
  HRESULT Status() const { return failed_ ? RPC_X_BAD_STUB_DATA_HR : status_; }
  HRESULT SetFailure(HRESULT hr) {
    if (SUCCEEDED(status_)) status_ = hr;
    return hr;
  }
  size_t Remaining() const { return static_cast<size_t>(end_ - p_); }
  bool AtEnd() const { return p_ == end_; }

  // Enters one more level of nested values: false, and the reader failed, past kMaxValueNesting. Every
  // successful Enter is paired with a Leave.
  bool EnterNested() {
    if (depth_ >= kMaxValueNesting) {
      Fail();
      return false;
    }
    ++depth_;
    return true;
  }
  void LeaveNested() { --depth_; }

  // Points at the next n bytes and skips them (null, and the reader failed, when fewer remain).
  const uint8_t* Take(size_t n) {
    if (failed_ || Remaining() < n) {
      Fail();
      return nullptr;
    }
    const uint8_t* at = p_;
    p_ += n;
    return at;
  }
  uint8_t GetU8() { return static_cast<uint8_t>(GetLe(1)); }
  uint16_t GetU16() { return static_cast<uint16_t>(GetLe(2)); }
  uint32_t GetU32() { return static_cast<uint32_t>(GetLe(4)); }
  uint64_t GetU64() { return GetLe(8); }

  template <WireScalar T>
  void Get(T& v) {
    if constexpr (std::is_enum_v<T>) {
      std::underlying_type_t<T> u{};
      Get(u);
      v = static_cast<T>(u);
    } else if constexpr (std::is_same_v<T, bool>) {
      v = GetU8() != 0;
    } else if constexpr (std::is_floating_point_v<T>) {
      using Bits = std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>;
      Bits bits = static_cast<Bits>(GetLe(sizeof(Bits)));
      std::memcpy(&v, &bits, sizeof(bits));
    } else {
      v = static_cast<T>(static_cast<std::make_unsigned_t<T>>(GetLe(sizeof(T))));
    }
  }
  template <class T>
    requires(!WireScalar<T> && WireValue<T>)
  void Get(T& v) {
    WireCodec<T>::Get(*this, v);
  }
  template <class T>
  T Get() {
    T v{};
    Get(v);
    return v;
  }

  // Reads a BSTR into *out (a new string the caller frees; null for a null BSTR).
  HRESULT GetBstr(BSTR* out);
  // Reads a VARIANT into *out (which is treated as uninitialised; VT_EMPTY on failure).
  HRESULT GetVariant(VARIANT* out);
  // Reads an interface pointer and returns it as iid in *ppv (null for a null pointer).
  HRESULT GetInterface(REFIID iid, void** ppv);
  // Rebuilds an object written by PutObjectByValue (OleLoadFromStream: its class must be available in this
  // process) and returns it as iid.
  HRESULT GetObjectByValue(REFIID iid, void** ppv);

 private:
  uint64_t GetLe(int bytes) {
    const uint8_t* b = Take(static_cast<size_t>(bytes));
    if (!b) return 0;
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(b[i]) << (8 * i);
    return v;
  }

  const uint8_t* p_;
  const uint8_t* end_;
  Connection* conn_;
  bool failed_ = false;
  int depth_ = 0;  // arrays being read inside one another
  HRESULT status_ = S_OK;
};

template <>
struct WireCodec<GUID> {
  static constexpr bool kDefined = true;
  static void Put(WireWriter& w, const GUID& g) {
    w.PutU32(g.Data1);
    w.PutU16(g.Data2);
    w.PutU16(g.Data3);
    w.PutBytes(g.Data4, 8);
  }
  static void Get(WireReader& r, GUID& g) {
    g.Data1 = r.GetU32();
    g.Data2 = r.GetU16();
    g.Data3 = r.GetU16();
    const uint8_t* b = r.Take(8);
    if (b) std::memcpy(g.Data4, b, 8);
  }
};

template <>
struct WireCodec<FILETIME> {
  static constexpr bool kDefined = true;
  static void Put(WireWriter& w, const FILETIME& t) {
    w.PutU32(t.dwLowDateTime);
    w.PutU32(t.dwHighDateTime);
  }
  static void Get(WireReader& r, FILETIME& t) {
    t.dwLowDateTime = r.GetU32();
    t.dwHighDateTime = r.GetU32();
  }
};

// A VARIANT as an element of an array ([out, size_is(n)] VARIANT* of IEnumVARIANT::Next), in its own form
// (PutVariant); each element the stub filled is cleared after it was sent.
template <>
struct WireCodec<VARIANT> {
  static constexpr bool kDefined = true;
  static void Put(WireWriter& w, const VARIANT& v) { w.PutVariant(v); }
  static void Get(WireReader& r, VARIANT& v) { r.GetVariant(&v); }
  static void Free(VARIANT& v) { VariantClear(&v); }
};

}  // namespace qz::rpc
