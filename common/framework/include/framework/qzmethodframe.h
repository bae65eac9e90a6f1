// The method frame: the one place where a method's failures become its result. A component class derives from
// qz::ClassMethods<CoQZThing, IQZThing> (below) and writes every interface method as
//
//   HRESULT CoQZThing::Load(IStream* pStream) {
//     return MethodOf<IPersistStream>(u"Load", [&](const CQZMethodContext& ctx) {
//       qz::CheckParameter(ctx, pStream != nullptr, u"pStream");
//       ...the real work, raising and chaining through framework/qzerrors.h...
//     });
//   }
//
// and Method(u"Name", body) for a method of IQZThing itself. That one line expands to the two
//
//     CQZMethodContext ctx(CLSID_QZThing, IID_IPersistStream, u"Load");
//     return qz::MethodFrame(ctx, [&] { ... });
//
// which is the form FunctionFrame and LoggingFrame are written in, and an interface method only where its class
// cannot take the base (CoQZErrorInfo, which this header includes; a class without registration data).
#pragma once

#include "framework/qzerrors.h"

#include <source_location>
#include <type_traits>
#include <utility>

namespace qz {

// The body returns void (success is S_OK) or an HRESULT of its own (S_FALSE, for example). The frame catches,
// in this order:
//   - a thrown IQZErrorInfo pointer: the item becomes the thread's error info and its HRESULT the result;
//   - qz::ComError: its HRESULT, no error info;
//   - SE_Exception: for a negative code, a new item "Win32 Structured Exception" (category 1, message code =
//     exception code + 0x4000, HRESULT = the exception code); a non-negative code leaves E_FAIL;
//   - anything else: a new item "Unexpected Exception" (category 0, code 0, E_UNEXPECTED).
// Where no item can be made, the result is the same code without error info.
//
// Three kinds of frame:
//   - MethodFrame, for interface methods: on success any error info pending on the thread is discarded, on
//     failure the item stays there for the caller;
//   - FunctionFrame, for functions that return an HRESULT but are not interface methods: pending error info
//     is left alone on success;
//   - LoggingFrame, for the ends of a chain where nobody receives error info (FinalConstruct, a worker
//     thread's body, clean-up epilogues): every item the frame catches or makes goes to the process logger
//     (LogErrorItem) instead of the thread, and the result is still the failure's HRESULT.
enum class FrameKind { kMethod, kFunction, kLogging };

namespace detail {

HRESULT CaughtItem(IQZErrorInfo* item, FrameKind kind) noexcept;
HRESULT CaughtStructured(const CQZMethodContext& ctx, DWORD code, FrameKind kind, const std::source_location& loc) noexcept;
HRESULT CaughtUnexpected(const CQZMethodContext& ctx, FrameKind kind, const std::source_location& loc) noexcept;

template <class Body>
HRESULT RunFrame(FrameKind kind, const CQZMethodContext& ctx, Body& body, const std::source_location& loc) noexcept {
  HRESULT hr = E_FAIL;
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<Body&>>) {
      body();
      hr = S_OK;
    } else {
      hr = body();
    }
  } catch (IQZErrorInfo* item) {
    hr = CaughtItem(item, kind);
  } catch (const ComError& e) {
    hr = e.Error();
  } catch (const SE_Exception& e) {
    hr = CaughtStructured(ctx, e.getSeNumber(), kind, loc);
  } catch (...) {
    hr = CaughtUnexpected(ctx, kind, loc);
  }
  if (kind == FrameKind::kMethod && SUCCEEDED(hr)) DiscardErrorInfo();
  return hr;
}

}  // namespace detail

template <class Body>
HRESULT MethodFrame(const CQZMethodContext& ctx, Body&& body,
                    std::source_location loc = std::source_location::current()) noexcept {
  return detail::RunFrame(FrameKind::kMethod, ctx, body, loc);
}

template <class Body>
HRESULT FunctionFrame(const CQZMethodContext& ctx, Body&& body,
                      std::source_location loc = std::source_location::current()) noexcept {
  return detail::RunFrame(FrameKind::kFunction, ctx, body, loc);
}

template <class Body>
HRESULT LoggingFrame(const CQZMethodContext& ctx, Body&& body,
                     std::source_location loc = std::source_location::current()) noexcept {
  return detail::RunFrame(FrameKind::kLogging, ctx, body, loc);
}

// A class's method frames in one line each. A class that declares its registration data (kClassInfo) and
// derives from ClassMethods<Derived, Itf> writes every method of its own interface Itf as
//
//   HRESULT CoQZThing::GetThing(LONG* plThing) {
//     return Method(u"GetThing", [&](const CQZMethodContext& ctx) {
//       qz::CheckPointer(ctx, plThing, u"plThing");
//       *plThing = thing_;
//     });
//   }
//
// and a method of another interface I it implements as MethodOf<I>(u"Name", body). The context takes the
// class's CLSID, the interface's IID and the method name (a literal); the body gets the context and returns
// void or an HRESULT of its own, as with MethodFrame. A class whose reports carry a qualifier (an instance's
// key, say) passes it second: Method(u"Name", qualifier, body), and the context's name reads
// "<qualifier> - Name"; the qualifier's text must outlive the call.
template <class Derived, class Itf>
class ClassMethods {
 protected:
  template <class Body>
  static HRESULT Method(LPCWSTR name, Body&& body, std::source_location loc = std::source_location::current()) {
    return MethodOf<Itf>(name, std::forward<Body>(body), loc);
  }
  template <class I, class Body>
  static HRESULT MethodOf(LPCWSTR name, Body&& body, std::source_location loc = std::source_location::current()) {
    CQZMethodContext ctx(Derived::kClassInfo.clsid, IidOf<I>(), name);
    return MethodFrame(ctx, [&] { return body(static_cast<const CQZMethodContext&>(ctx)); }, loc);
  }
  template <class Body>
  static HRESULT Method(LPCWSTR name, LPCWSTR qualifier, Body&& body,
                        std::source_location loc = std::source_location::current()) {
    return MethodOf<Itf>(name, qualifier, std::forward<Body>(body), loc);
  }
  template <class I, class Body>
  static HRESULT MethodOf(LPCWSTR name, LPCWSTR qualifier, Body&& body,
                          std::source_location loc = std::source_location::current()) {
    CQZMethodContext ctx(Derived::kClassInfo.clsid, IidOf<I>(), name, qualifier);
    return MethodFrame(ctx, [&] { return body(static_cast<const CQZMethodContext&>(ctx)); }, loc);
  }
};

// The same one-line frames for a shared base class, whose objects name their class only at run time. A base
// that declares GetObjectCLSID() (const; each concrete class overrides it) and derives publicly from
// ObjectMethods<Base, Itf> writes its methods of Itf as
//
//   HRESULT QZThingBase::GetThing(LONG* plThing) {
//     return Method(u"GetThing", [&](const CQZMethodContext& ctx) { ... });
//   }
//
// and a method of another interface I as MethodOf<I>(u"Name", body). The context takes the object's own
// GetObjectCLSID(), so the record names the concrete class, never the base; IID, name and body as with
// ClassMethods. A class that finds Method in more than one base (two such bases, or one beside ClassMethods)
// says which one it means with a using-declaration.
template <class Derived, class Itf>
class ObjectMethods {
 protected:
  template <class Body>
  HRESULT Method(LPCWSTR name, Body&& body, std::source_location loc = std::source_location::current()) const {
    return MethodOf<Itf>(name, std::forward<Body>(body), loc);
  }
  template <class I, class Body>
  HRESULT MethodOf(LPCWSTR name, Body&& body, std::source_location loc = std::source_location::current()) const {
    CQZMethodContext ctx(static_cast<const Derived&>(*this).GetObjectCLSID(), IidOf<I>(), name);
    return MethodFrame(ctx, [&] { return body(static_cast<const CQZMethodContext&>(ctx)); }, loc);
  }
};

}  // namespace qz
