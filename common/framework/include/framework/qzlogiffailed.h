// LogIfFailed: for a step whose failure must not stop its caller (status notifications, one pass of a worker
// loop, clean-up, a value that cannot be read and is left out): the failure is chained with the step's text
// exactly as ChainIfFailed would raise it, and handed to the process logger instead; the caller goes on.
//
//   qz::LogIfFailed(Notify(), ctx, u"Notify");                          // a function of this module
//   qz::LogIfFailed(pSink->Flush(), pSink, ctx, u"Flush");              // a call through an interface
//   qz::LogIfFailed(conn->Close(), qz::AdoObject(conn), ctx, u"Close"); // an ADO call: its Errors collection
//
// The item's file and line are the call site's, and so are those of an item the frame itself makes.
#pragma once

#include "framework/qzmethodframe.h"

#include <source_location>
#include <string_view>

namespace qz {

// Chains a failed hr (from a function that follows the method frame) with step and logs the item.
inline void LogIfFailed(HRESULT hr, const CQZMethodContext& ctx, std::u16string_view step,
                        std::source_location loc = std::source_location::current()) {
  if (FAILED(hr)) LoggingFrame(ctx, [&] { ChainIfFailed(hr, ctx, step, loc); }, loc);
}

// The same after a failed call through interface I of callee.
template <class I>
void LogIfFailed(HRESULT hr, I* callee, const CQZMethodContext& ctx, std::u16string_view step,
                 std::source_location loc = std::source_location::current()) {
  if (FAILED(hr)) LoggingFrame(ctx, [&] { ChainIfFailed(hr, callee, ctx, step, loc); }, loc);
}
template <class I>
void LogIfFailed(HRESULT hr, const ComPtr<I>& callee, const CQZMethodContext& ctx, std::u16string_view step,
                 std::source_location loc = std::source_location::current()) {
  LogIfFailed(hr, callee.Get(), ctx, step, loc);
}

// An ADO object (a connection, or a recordset) whose failed call is reported from its connection's Errors
// collection (see AddADOErrorParams) rather than through ISupportErrorInfo.
struct AdoObject {
  template <class I>
  explicit AdoObject(I* p) : object(p), iid(IidOf<I>()) {}
  template <class I>
  explicit AdoObject(const ComPtr<I>& p) : object(p.Get()), iid(IidOf<I>()) {}

  IUnknown* object;
  const IID& iid;
};

// The same after a failed call on an ADO object: the item carries the connection's first ADO error.
inline void LogIfFailed(HRESULT hr, AdoObject ado, const CQZMethodContext& ctx, std::u16string_view step,
                        std::source_location loc = std::source_location::current()) {
  if (FAILED(hr)) LoggingFrame(ctx, [&] { ChainAdoIfFailed(hr, ado.object, ado.iid, ctx, step, loc); }, loc);
}

}  // namespace qz
