// How each parameter of a remotable method crosses: one proxy-side and one stub-side template per
// (direction, C++ parameter type). The generated code names the parameter's type exactly as the interface
// declares it, so a type without a rule here fails to compile instead of crossing wrongly.
//
// Proxy side, ProxyArg<Dir, T>:
//   Prepare(v)   before the call: empties an [out] value so a failed call leaves nothing to free;
//   Write(w, v)  the [in] part ([in] values; for [out] and [in,out] pointers, whether the pointer is null);
//   Read(r, v)   the [out] part of the reply, into the caller's memory.
// Stub side, StubArg<Dir, T>: constructed from the call's reader, Arg() is what the object receives (a null
// pointer where the caller passed one), Write(w) writes the [out] part, and the destructor frees what the
// stub owned ([in] strings, [out] values after they were sent).
//
// Ownership follows the component model: [in] values stay the caller's; [out] values become the caller's;
// an [in,out] string, VARIANT or interface is freed by the callee before it stores the new value.
#pragma once

#include "com/bstr.h"
#include "com/unknown.h"
#include "com/variant.h"
#include "rpc/wire.h"

#include <string>
#include <type_traits>
#include <vector>

namespace qz::rpc {

struct In {};
struct Out {};
struct InOut {};

template <class T>
concept Interface = requires { qz_interface_traits<T>::iid; };

template <class T>
concept CharType = std::is_same_v<std::remove_cv_t<T>, char16_t> || std::is_same_v<std::remove_cv_t<T>, char> ||
                   std::is_same_v<std::remove_cv_t<T>, wchar_t>;

template <class T>
concept WireField = WireValue<T> && !CharType<T>;

template <class>
inline constexpr bool kUnsupportedParameter = false;

template <class Dir, class T>
struct ProxyArg {
  static_assert(kUnsupportedParameter<T>, "this parameter type and direction cannot be marshalled");
};
template <class Dir, class T>
struct StubArg {
  static_assert(kUnsupportedParameter<T>, "this parameter type and direction cannot be marshalled");
};

// ---- values: integers, enums, floating point, GUID, FILETIME, fixed records ------------------------------

template <WireField T>
struct ProxyArg<In, T> {
  static void Prepare(const T&) {}
  static void Write(WireWriter& w, const T& v) { w.Put(v); }
  static void Read(WireReader&, const T&) {}
};
template <WireField T>
struct StubArg<In, T> {
  explicit StubArg(WireReader& r) { r.Get(v_); }
  T Arg() const { return v_; }
  void Write(WireWriter&) {}
  T v_{};
};

template <WireField T>
struct ProxyArg<In, const T&> : ProxyArg<In, T> {};
template <WireField T>
struct StubArg<In, const T&> {
  explicit StubArg(WireReader& r) { r.Get(v_); }
  const T& Arg() const { return v_; }
  void Write(WireWriter&) {}
  T v_{};
};

template <WireField T>
struct ProxyArg<In, const T*> {
  static void Prepare(const T*) {}
  static void Write(WireWriter& w, const T* p) {
    w.PutU8(p ? 1 : 0);
    if (p) w.Put(*p);
  }
  static void Read(WireReader&, const T*) {}
};
template <WireField T>
struct StubArg<In, const T*> {
  explicit StubArg(WireReader& r) : present_(r.GetU8() != 0) {
    if (present_) r.Get(v_);
  }
  const T* Arg() const { return present_ ? &v_ : nullptr; }
  void Write(WireWriter&) {}
  bool present_;
  T v_{};
};

template <WireField T>
struct ProxyArg<Out, T*> {
  static void Prepare(T* p) {
    if (p) *p = T{};
  }
  static void Write(WireWriter& w, T* p) { w.PutU8(p ? 1 : 0); }
  static void Read(WireReader& r, T* p) {
    if (p) r.Get(*p);
  }
};
template <WireField T>
struct StubArg<Out, T*> {
  explicit StubArg(WireReader& r) : present_(r.GetU8() != 0) {}
  T* Arg() { return present_ ? &v_ : nullptr; }
  void Write(WireWriter& w) {
    if (present_) w.Put(v_);
  }
  bool present_;
  T v_{};
};

template <WireField T>
struct ProxyArg<InOut, T*> {
  static void Prepare(T*) {}
  static void Write(WireWriter& w, T* p) {
    w.PutU8(p ? 1 : 0);
    if (p) w.Put(*p);
  }
  static void Read(WireReader& r, T* p) {
    if (p) r.Get(*p);
  }
};
template <WireField T>
struct StubArg<InOut, T*> : StubArg<Out, T*> {
  explicit StubArg(WireReader& r) : StubArg<Out, T*>(r) {
    if (this->present_) r.Get(this->v_);
  }
};

// ---- BSTR ---------------------------------------------------------------------------------------------

template <>
struct ProxyArg<In, BSTR> {
  static void Prepare(BSTR) {}
  static void Write(WireWriter& w, BSTR s) { w.PutBstr(s); }
  static void Read(WireReader&, BSTR) {}
};
template <>
struct StubArg<In, BSTR> {
  explicit StubArg(WireReader& r) { r.GetBstr(&s_); }
  ~StubArg() { SysFreeString(s_); }
  StubArg(const StubArg&) = delete;
  StubArg& operator=(const StubArg&) = delete;
  BSTR Arg() const { return s_; }
  void Write(WireWriter&) {}
  BSTR s_ = nullptr;
};

template <>
struct ProxyArg<Out, BSTR*> {
  static void Prepare(BSTR* p) {
    if (p) *p = nullptr;
  }
  static void Write(WireWriter& w, BSTR* p) { w.PutU8(p ? 1 : 0); }
  static void Read(WireReader& r, BSTR* p) {
    if (p) r.GetBstr(p);
  }
};
template <>
struct StubArg<Out, BSTR*> {
  explicit StubArg(WireReader& r) : present_(r.GetU8() != 0) {}
  ~StubArg() { SysFreeString(s_); }
  StubArg(const StubArg&) = delete;
  StubArg& operator=(const StubArg&) = delete;
  BSTR* Arg() { return present_ ? &s_ : nullptr; }
  void Write(WireWriter& w) {
    if (present_) w.PutBstr(s_);
  }
  bool present_;
  BSTR s_ = nullptr;
};

template <>
struct ProxyArg<InOut, BSTR*> {
  static void Prepare(BSTR*) {}
  static void Write(WireWriter& w, BSTR* p) {
    w.PutU8(p ? 1 : 0);
    if (p) w.PutBstr(*p);
  }
  static void Read(WireReader& r, BSTR* p) {
    if (!p) return;
    BSTR fresh = nullptr;
    r.GetBstr(&fresh);
    if (r.Failed()) return;  // the caller keeps its string
    SysFreeString(*p);
    *p = fresh;
  }
};
template <>
struct StubArg<InOut, BSTR*> : StubArg<Out, BSTR*> {
  explicit StubArg(WireReader& r) : StubArg<Out, BSTR*>(r) {
    if (present_) r.GetBstr(&s_);
  }
};

// ---- a terminated wide string ([in, string] LPCWSTR) ---------------------------------------------------
// Travels as a BSTR does: presence byte (0 for null), 32-bit byte count, the UTF-16LE units up to the
// terminator. The callee sees its own terminated copy.

template <>
struct ProxyArg<In, LPCWSTR> {
  static void Prepare(LPCWSTR) {}
  static void Write(WireWriter& w, LPCWSTR s) {
    w.PutU8(s ? 1 : 0);
    if (!s) return;
    const size_t units = std::char_traits<char16_t>::length(s);
    w.PutU32(static_cast<uint32_t>(units * 2));
    for (size_t i = 0; i < units; ++i) w.PutU16(static_cast<uint16_t>(s[i]));
  }
  static void Read(WireReader&, LPCWSTR) {}
};
template <>
struct StubArg<In, LPCWSTR> {
  explicit StubArg(WireReader& r) : present_(r.GetU8() != 0) {
    if (!present_) return;
    const uint32_t bytes = r.GetU32();
    if (bytes % 2 != 0) {
      r.Fail();
      return;
    }
    const uint8_t* b = r.Take(bytes);
    if (!b) return;
    s_.resize(bytes / 2);
    for (size_t i = 0; i < s_.size(); ++i) s_[i] = static_cast<char16_t>(b[2 * i] | (b[2 * i + 1] << 8));
  }
  LPCWSTR Arg() const { return present_ ? s_.c_str() : nullptr; }
  void Write(WireWriter&) {}
  bool present_;
  std::u16string s_;
};

// ---- VARIANT ------------------------------------------------------------------------------------------
// A VARIANT [in] by value is the component model's usual form; the callee must not clear it.

template <>
struct ProxyArg<In, VARIANT> {
  static void Prepare(const VARIANT&) {}
  static void Write(WireWriter& w, const VARIANT& v) { w.PutVariant(v); }
  static void Read(WireReader&, const VARIANT&) {}
};
template <>
struct StubArg<In, VARIANT> {
  explicit StubArg(WireReader& r) {
    VariantInit(&v_);
    r.GetVariant(&v_);
  }
  ~StubArg() { VariantClear(&v_); }
  StubArg(const StubArg&) = delete;
  StubArg& operator=(const StubArg&) = delete;
  VARIANT Arg() const { return v_; }
  void Write(WireWriter&) {}
  VARIANT v_;
};

template <>
struct ProxyArg<In, const VARIANT*> {
  static void Prepare(const VARIANT*) {}
  static void Write(WireWriter& w, const VARIANT* p) {
    w.PutU8(p ? 1 : 0);
    if (p) w.PutVariant(*p);
  }
  static void Read(WireReader&, const VARIANT*) {}
};
template <>
struct StubArg<In, const VARIANT*> {
  explicit StubArg(WireReader& r) : present_(r.GetU8() != 0) {
    VariantInit(&v_);
    if (present_) r.GetVariant(&v_);
  }
  ~StubArg() { VariantClear(&v_); }
  StubArg(const StubArg&) = delete;
  StubArg& operator=(const StubArg&) = delete;
  const VARIANT* Arg() const { return present_ ? &v_ : nullptr; }
  void Write(WireWriter&) {}
  bool present_;
  VARIANT v_;
};

template <>
struct ProxyArg<Out, VARIANT*> {
  static void Prepare(VARIANT* p) {
    if (p) VariantInit(p);
  }
  static void Write(WireWriter& w, VARIANT* p) { w.PutU8(p ? 1 : 0); }
  static void Read(WireReader& r, VARIANT* p) {
    if (p) r.GetVariant(p);
  }
};
template <>
struct StubArg<Out, VARIANT*> {
  explicit StubArg(WireReader& r) : present_(r.GetU8() != 0) { VariantInit(&v_); }
  ~StubArg() { VariantClear(&v_); }
  StubArg(const StubArg&) = delete;
  StubArg& operator=(const StubArg&) = delete;
  VARIANT* Arg() { return present_ ? &v_ : nullptr; }
  void Write(WireWriter& w) {
    if (present_) w.PutVariant(v_);
  }
  bool present_;
  VARIANT v_;
};

template <>
struct ProxyArg<InOut, VARIANT*> {
  static void Prepare(VARIANT*) {}
  static void Write(WireWriter& w, VARIANT* p) {
    w.PutU8(p ? 1 : 0);
    if (p) w.PutVariant(*p);
  }
  static void Read(WireReader& r, VARIANT* p) {
    if (!p) return;
    VARIANT fresh;
    VariantInit(&fresh);
    r.GetVariant(&fresh);
    if (r.Failed()) return;  // the caller keeps its value
    VariantClear(p);
    *p = fresh;
  }
};
template <>
struct StubArg<InOut, VARIANT*> : StubArg<Out, VARIANT*> {
  explicit StubArg(WireReader& r) : StubArg<Out, VARIANT*>(r) {
    if (present_) r.GetVariant(&v_);
  }
};

// ---- interface pointers, by reference -----------------------------------------------------------------

template <Interface I>
struct ProxyArg<In, I*> {
  static void Prepare(I*) {}
  static void Write(WireWriter& w, I* p) { w.PutInterface(p, IidOf<I>()); }
  static void Read(WireReader&, I*) {}
};
template <Interface I>
struct StubArg<In, I*> {
  explicit StubArg(WireReader& r) { r.GetInterface(QZ_IID_PPV_ARGS(&p_)); }
  I* Arg() const { return p_.Get(); }
  void Write(WireWriter&) {}
  ComPtr<I> p_;
};

template <Interface I>
struct ProxyArg<Out, I**> {
  static void Prepare(I** pp) {
    if (pp) *pp = nullptr;
  }
  static void Write(WireWriter& w, I** pp) { w.PutU8(pp ? 1 : 0); }
  static void Read(WireReader& r, I** pp) {
    if (pp) r.GetInterface(QZ_IID_PPV_ARGS(pp));
  }
};
template <Interface I>
struct StubArg<Out, I**> {
  explicit StubArg(WireReader& r) : present_(r.GetU8() != 0) {}
  I** Arg() { return present_ ? p_.GetAddressOf() : nullptr; }
  void Write(WireWriter& w) {
    if (present_) w.PutInterface(p_.Get(), IidOf<I>());
  }
  bool present_;
  ComPtr<I> p_;
};

template <Interface I>
struct ProxyArg<InOut, I**> {
  static void Prepare(I**) {}
  static void Write(WireWriter& w, I** pp) {
    w.PutU8(pp ? 1 : 0);
    if (pp) w.PutInterface(*pp, IidOf<I>());
  }
  static void Read(WireReader& r, I** pp) {
    if (!pp) return;
    I* fresh = nullptr;
    r.GetInterface(QZ_IID_PPV_ARGS(&fresh));
    if (r.Failed()) return;
    if (*pp) (*pp)->Release();
    *pp = fresh;
  }
};
template <Interface I>
struct StubArg<InOut, I**> : StubArg<Out, I**> {
  explicit StubArg(WireReader& r) : StubArg<Out, I**>(r) {
    if (this->present_) r.GetInterface(QZ_IID_PPV_ARGS(&this->p_));
  }
};

// ---- an interface whose IID is another parameter ([out, iid_is(riid)] void** ppv) ----------------------

template <class Dir>
struct ProxyIidIsArg;
template <>
struct ProxyIidIsArg<Out> {
  static void Prepare(void** pp) {
    if (pp) *pp = nullptr;
  }
  static void Write(WireWriter& w, void** pp) { w.PutU8(pp ? 1 : 0); }
  static void Read(WireReader& r, void** pp, REFIID iid) {
    if (pp) r.GetInterface(iid, pp);
  }
};

template <class Dir>
struct StubIidIsArg;
template <>
struct StubIidIsArg<Out> {
  explicit StubIidIsArg(WireReader& r) : present_(r.GetU8() != 0) {}
  ~StubIidIsArg() {
    if (p_) static_cast<IUnknown*>(p_)->Release();
  }
  StubIidIsArg(const StubIidIsArg&) = delete;
  StubIidIsArg& operator=(const StubIidIsArg&) = delete;
  void** Arg() { return present_ ? &p_ : nullptr; }
  void Write(WireWriter& w, REFIID iid) {
    if (present_) w.PutInterface(static_cast<IUnknown*>(p_), iid);
  }
  bool present_;
  void* p_ = nullptr;
};

// ---- an array whose length is another parameter ([out, size_is(n)] T* p) ------------------------------
// The stub hands the callee n zeroed elements and sends all n back (count first); the proxy reads at most
// the n it asked for into the caller's array, which then owns what the elements hold. A stub refuses more
// than kMaxWireArrayElements elements, so a caller cannot make it allocate without bound.

inline constexpr uint32_t kMaxWireArrayElements = 4096;

template <class T>
void FreeWireElement(T& v) {
  if constexpr (requires { WireCodec<T>::Free(v); }) WireCodec<T>::Free(v);
}

template <class Dir, class T>
struct ProxyArrayArg {
  static_assert(kUnsupportedParameter<T>, "this array type and direction cannot be marshalled");
};
template <class Dir, class T>
struct StubArrayArg {
  static_assert(kUnsupportedParameter<T>, "this array type and direction cannot be marshalled");
};

template <WireField T>
struct ProxyArrayArg<Out, T*> {
  template <class N>
  static void Prepare(T* p, N n) {
    if (!p) return;
    for (uint64_t i = 0; i < static_cast<uint64_t>(n); ++i) p[i] = T{};
  }
  static void Write(WireWriter& w, T* p) { w.PutU8(p ? 1 : 0); }
  template <class N>
  static void Read(WireReader& r, T* p, N n) {
    if (!p) return;
    const uint32_t count = r.GetU32();
    if (count > static_cast<uint64_t>(n)) {
      r.Fail();
      return;
    }
    for (uint32_t i = 0; i < count && !r.Failed(); ++i) r.Get(p[i]);
  }
};
template <WireField T>
struct StubArrayArg<Out, T*> {
  template <class N>
  StubArrayArg(WireReader& r, N n) : present_(r.GetU8() != 0) {
    if (!present_ || r.Failed()) return;
    bool negative = false;
    if constexpr (std::is_signed_v<N>) negative = n < 0;
    if (negative || static_cast<uint64_t>(n) > kMaxWireArrayElements) {
      r.SetFailure(E_INVALIDARG);
      return;
    }
    count_ = static_cast<uint32_t>(n);
    v_.resize(count_ == 0 ? 1 : count_);  // never a null array for a present pointer
  }
  ~StubArrayArg() {
    for (T& e : v_) FreeWireElement(e);
  }
  StubArrayArg(const StubArrayArg&) = delete;
  StubArrayArg& operator=(const StubArrayArg&) = delete;
  T* Arg() { return present_ ? v_.data() : nullptr; }
  void Write(WireWriter& w) {
    if (!present_) return;
    w.PutU32(count_);
    for (uint32_t i = 0; i < count_; ++i) w.Put(v_[i]);
  }
  bool present_;
  uint32_t count_ = 0;
  std::vector<T> v_;
};

}  // namespace qz::rpc
