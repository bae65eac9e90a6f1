// The out-of-line parts of the class policies; see framework/qzclasspolicies.h.
#include "framework/qzclasspolicies.h"

#include "framework/qzerrors.h"
#include "framework/qzmethodframe.h"

namespace qz::detail {

bool InnerSupportsErrorInfo(IUnknown* inner, REFIID riid) noexcept {
  return inner != nullptr && ::SupportsErrorInfo(inner, riid);
}

void ReportMarshalerFailure(REFCLSID clsid, HRESULT hr) noexcept {
  CQZErrorInfoKeeper keep;  // asking an object for IMarshal must not disturb the caller's pending error
  CQZMethodContext ctx(clsid, u"QueryInterface");
  LoggingFrame(ctx, [&] { ErrorItem(ctx, kMsgCreateObject, hr, u"Create Free-Threaded Marshaler").Throw(); });
}

void ReleaseMarshalerKeepingErrorInfo(IUnknown* marshaler) noexcept {
  CQZErrorInfoKeeper keep;
  marshaler->Release();
}

}  // namespace qz::detail
