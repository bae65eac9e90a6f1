// Raising, chaining and logging error-info items: how every function of the system reports a failure.
//
// Inside a component, failures travel as exceptions that carry an item (thrown as an IQZErrorInfo pointer
// holding one reference, owned by whoever catches it); at an interface boundary the method frame
// (framework/qzmethodframe.h) turns them into an HRESULT plus the thread's error info. A caller that gets a
// failure back chains it: it appends its own context to the callee's item, or starts a new item with one of
// the error-chaining codes, and throws in turn, so a chain reads like a call stack, origin first.
//
//   qz::CheckPointer(ctx, ppOut, u"ppOut");                         // "Checking Pointer", E_POINTER
//   qz::CheckParameter(ctx, pwszKey != nullptr, u"pwszKey");        // "Checking Parameter", E_INVALIDARG
//   qz::ErrorItem(ctx, qz::kMsgQueryRegistryValue, hr, u"QueryValue")
//       .Param(u"KEY", pwszKey).Param(u"VALUE", pwszValue).Throw();
//   qz::ChainIfFailed(DoStep(), ctx, u"Do Step");                   // after a function of this module
//   qz::ChainIfFailed(pSink->LogItem(item), pSink, ctx, u"Log");    // after a call through an interface
//
// Source file and line come from the call site. Where no item can be made (memory exhausted), the failure
// travels as qz::ComError with the HRESULT that was meant to be reported.
#pragma once

#include "com/errorinfo.h"
#include "com/unknown.h"
#include "framework/coqzerrorinfo.h"
#include "framework/qzexceptions.h"
#include "framework/qzmessagecodes.h"
#include "framework/qzmethodcontext.h"
#include "idl/qzcommon.h"

#include <source_location>
#include <string>
#include <string_view>
#include <utility>

namespace qz {

namespace detail {
// Takes the thread's pending error info and lets it go.
void ReleasePendingErrorInfo() noexcept;
}  // namespace detail

// Drops whatever error info is pending on the thread: a method starts clean, a failure that was expected and
// handled leaves nothing behind, and what a hand-over left on the thread is not the caller's. With nothing
// pending (every method that starts and ends well) it only reads the thread's slot.
inline void DiscardErrorInfo() noexcept {
  if (ErrorInfoPending()) detail::ReleasePendingErrorInfo();
}

// The source file name of a call site as items store it (UTF-16, without its path).
std::u16string SourceFileName(const std::source_location& loc);

// A new item under construction: category, message code and HRESULT set, and one context from the method
// context, the call site and the step text. Add parameters, then Throw it, or hand it on with Log, Detach or
// Get (for information items and the logging paths).
class [[nodiscard]] ErrorItem {
 public:
  ErrorItem(const CQZMethodContext& ctx, DWORD code, HRESULT hr, std::u16string_view step,
            LONG category = kCategoryError, std::source_location loc = std::source_location::current());
  ErrorItem(const ErrorItem&) = delete;
  ErrorItem& operator=(const ErrorItem&) = delete;

  template <class T>
  ErrorItem& Param(std::u16string_view name, const T& value) {
    if (item_) item_->AddParam(name, value);
    return *this;
  }

  // Throws the item as an IQZErrorInfo pointer, or qz::ComError(hr) when no item could be made.
  [[noreturn]] void Throw();
  // Hands the item to the process logger (LogErrorItem) and lets it go.
  void Log();
  // The item (null when none could be made).
  ComPtr<IQZErrorInfo> Get() const;
  HRESULT HResult() const { return hr_; }

 private:
  ComPtr<CoQZErrorInfo> item_;
  HRESULT hr_;
};

namespace detail {
[[noreturn]] void RaiseCheckingPointer(const CQZMethodContext& ctx, std::u16string_view name,
                                       const std::source_location& loc);
[[noreturn]] void RaiseCheckingParameter(const CQZMethodContext& ctx, std::u16string_view name,
                                         const std::source_location& loc);
}  // namespace detail

// The argument checks every method starts with. A name given as a literal (or any NUL-terminated text) is
// measured only when the check fails, so a passing check costs one test.

// Raises "Checking Pointer" (0xC000100E, E_POINTER, category 1, PARAM = name) when p is null.
template <class P>
void CheckPointer(const CQZMethodContext& ctx, const P* p, const char16_t* name,
                  std::source_location loc = std::source_location::current()) {
  if (!p) [[unlikely]] detail::RaiseCheckingPointer(ctx, name, loc);
}
template <class P>
void CheckPointer(const CQZMethodContext& ctx, const P* p, std::u16string_view name,
                  std::source_location loc = std::source_location::current()) {
  if (!p) [[unlikely]] detail::RaiseCheckingPointer(ctx, name, loc);
}
// Raises "Checking Parameter" (0xC000100D, E_INVALIDARG, category 1, PARAM = name) when ok is false.
inline void CheckParameter(const CQZMethodContext& ctx, bool ok, const char16_t* name,
                           std::source_location loc = std::source_location::current()) {
  if (!ok) [[unlikely]] detail::RaiseCheckingParameter(ctx, name, loc);
}
inline void CheckParameter(const CQZMethodContext& ctx, bool ok, std::u16string_view name,
                           std::source_location loc = std::source_location::current()) {
  if (!ok) [[unlikely]] detail::RaiseCheckingParameter(ctx, name, loc);
}

// Raises "Precondition Not Met" (0xC000101D, 0xC0040400, category 1, PARAM = what) when ok is false: the object
// is not in a state that allows the call.
inline void CheckPrecondition(const CQZMethodContext& ctx, bool ok, std::u16string_view what,
                              std::source_location loc = std::source_location::current()) {
  if (!ok) {
    ErrorItem(ctx, kMsgPreconditionNotMet, kHrPreconditionNotMet, u"Precondition Not Met", kCategoryError, loc)
        .Param(u"PARAM", what)
        .Throw();
  }
}

// After a failed call of a function that follows the method frame (not through an interface): takes the
// thread's pending error info; an item gets one more context (the caller's CLSID, a zero IID, the caller's
// name, file, line, step) and is returned; no error info gives a new item 0xC0000E01, foreign error info a
// new item 0xC0000E00 (category 1, HRESULT = hr, one context from ctx). Returns true with one reference in
// *out; throws qz::ComError(hr) when no item can be made.
bool ChainErrorInfo(HRESULT hr, const CQZMethodContext& ctx, LONG line, std::u16string_view file,
                    std::u16string_view step, IQZErrorInfo** out);

// After a failed call through interface iid of callee: 0xC0000E04 for a null callee, 0xC0000E03 when it has
// no ISupportErrorInfo, 0xC0000E02 when that does not say S_OK for iid, 0xC0000E01 when nothing is pending;
// a pending item gets one more context (the caller's CLSID, iid, name, file, line, step); foreign error info
// gives 0xC0000E00 with parameters DESCRIPTION and SOURCE. Returns as ChainErrorInfo.
bool ChainInterfaceErrorInfo(HRESULT hr, IUnknown* callee, REFIID iid, const CQZMethodContext& ctx, LONG line,
                             std::u16string_view file, std::u16string_view step, IQZErrorInfo** out);

// After a failed ADO call on adoObject (a connection, or a recordset whose active connection is read): a
// pending item is returned unchanged; otherwise a new database item (category 4) carrying the connection's
// first ADO error as parameters ("Number Of Errors", "Error Description", "SQL State", "Error Source",
// "Native Error", "Error Number"), code 0xC0001044; 0xC0001045 when the errors cannot be read, 0xC0001046
// when the recordset has no connection, 0xC0001060 (with "Description" and "Source") for foreign error info
// on an object that is neither. Clears the connection's Errors collection. Returns as ChainErrorInfo.
bool AddADOErrorParams(HRESULT hr, IUnknown* adoObject, REFIID iid, const CQZMethodContext& ctx, LONG line,
                       std::u16string_view file, std::u16string_view step, IQZErrorInfo** out);

// Throwing forms of the three above: nothing happens for a success code.
void ChainIfFailed(HRESULT hr, const CQZMethodContext& ctx, std::u16string_view step,
                   std::source_location loc = std::source_location::current());
void ChainIfFailed(HRESULT hr, IUnknown* callee, REFIID iid, const CQZMethodContext& ctx, std::u16string_view step,
                   std::source_location loc = std::source_location::current());
template <class I>
void ChainIfFailed(HRESULT hr, I* callee, const CQZMethodContext& ctx, std::u16string_view step,
                   std::source_location loc = std::source_location::current()) {
  if (FAILED(hr)) ChainIfFailed(hr, static_cast<IUnknown*>(callee), IidOf<I>(), ctx, step, loc);
}
template <class I>
void ChainIfFailed(HRESULT hr, const ComPtr<I>& callee, const CQZMethodContext& ctx, std::u16string_view step,
                   std::source_location loc = std::source_location::current()) {
  if (FAILED(hr)) ChainIfFailed(hr, static_cast<IUnknown*>(callee.Get()), IidOf<I>(), ctx, step, loc);
}
void ChainAdoIfFailed(HRESULT hr, IUnknown* adoObject, REFIID iid, const CQZMethodContext& ctx,
                      std::u16string_view step, std::source_location loc = std::source_location::current());

// ---- chains of internal steps -------------------------------------------------------------------------------
// An internal step raises items like any function; a step that runs another one adds its own context to an
// item on its way out, so the chain reads like a call stack without a frame per call:
//
//   qz::ChainedStep(ctx, u"Load series elements.", [&] { content = LoadSeriesElements(elements, at); });

// Adds the context (clsid, iid, method, the call site, description) to an item raised by a step.
void AddStepContext(IQZErrorInfo* item, REFCLSID clsid, REFIID iid, LPCWSTR method, std::u16string_view description,
                    const std::source_location& loc);

// Runs step(); an item it raises leaves with one more context (clsid, iid, method, description, the call site).
template <class Step>
void ChainedStep(REFCLSID clsid, REFIID iid, LPCWSTR method, std::u16string_view description, Step&& step,
                 std::source_location loc = std::source_location::current()) {
  try {
    std::forward<Step>(step)();
  } catch (IQZErrorInfo* item) {
    AddStepContext(item, clsid, iid, method, description, loc);
    throw;
  }
}
// The same with the class, interface and name of the running method's context.
template <class Step>
void ChainedStep(const CQZMethodContext& ctx, std::u16string_view description, Step&& step,
                 std::source_location loc = std::source_location::current()) {
  ChainedStep(ctx.GetCLSID(), ctx.GetIID(), ctx.GetName(), description, std::forward<Step>(step), loc);
}

// Keeps the first failure of a step sequence aside while later steps that must run still run:
//
//   qz::PendingFailure failure;
//   try { FirstStep(); } catch (...) { failure.Capture(); }
//   StepThatMustRun();
//   failure.RethrowIfAny();
class PendingFailure {
 public:
  // Call from a catch block: keeps a thrown item or qz::ComError; anything else is thrown on.
  void Capture() {
    try {
      throw;
    } catch (IQZErrorInfo* item) {
      item_ = ComPtr<IQZErrorInfo>::Adopt(item);
    } catch (const ComError& e) {
      hr_ = e.Error();
    }
  }
  // Throws what Capture kept, if anything.
  void RethrowIfAny() {
    if (item_) throw static_cast<IQZErrorInfo*>(item_.Detach());
    if (FAILED(hr_)) throw ComError(hr_);
  }

 private:
  ComPtr<IQZErrorInfo> item_;
  HRESULT hr_ = S_OK;
};

}  // namespace qz

// True when object is not null, answers iid and ISupportErrorInfo, and that says S_OK for iid.
bool SupportsErrorInfo(IUnknown* object, REFIID iid);
// False unless iid and supportIid are equal; then asks only ISupportErrorInfo for supportIid.
bool SupportsErrorInfo(IUnknown* object, REFIID iid, REFIID supportIid);

// Hands an item to the process logger (created in-process by CLSID_QZLogger; a singleton, so this reaches
// the process's one logger) as its IQZLogItem. Every failure is ignored and the thread's pending error info
// is left as it was; the caller keeps its own reference to the item.
void LogErrorItem(IUnknown* item);

// The description text of an object answering IQZObjectDescription, or "Unknown".
std::u16string GetObjectDescription(IUnknown* object);

// Takes the thread's pending error info on construction (leaving none on the thread) and puts it back on
// destruction. Clean-up after a failure runs inside a keeper, so its own calls cannot replace the error
// being returned.
class CQZErrorInfoKeeper {
 public:
  CQZErrorInfoKeeper();
  ~CQZErrorInfoKeeper();
  CQZErrorInfoKeeper(const CQZErrorInfoKeeper&) = delete;
  CQZErrorInfoKeeper& operator=(const CQZErrorInfoKeeper&) = delete;

 private:
  qz::ComPtr<IErrorInfo> saved_;
};
