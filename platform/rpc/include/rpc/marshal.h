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

#include <type_traits>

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
  explicit StubArg(WireReader& r) { r.GetInterface(IidOf<I>(), p_.ReleaseAndGetVoidAddress()); }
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
    if (pp) r.GetInterface(IidOf<I>(), reinterpret_cast<void**>(pp));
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
    r.GetInterface(IidOf<I>(), reinterpret_cast<void**>(&fresh));
    if (r.Failed()) return;
    if (*pp) (*pp)->Release();
    *pp = fresh;
  }
};
template <Interface I>
struct StubArg<InOut, I**> : StubArg<Out, I**> {
  explicit StubArg(WireReader& r) : StubArg<Out, I**>(r) {
    if (this->present_) r.GetInterface(IidOf<I>(), this->p_.ReleaseAndGetVoidAddress());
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

}  // namespace qz::rpc
