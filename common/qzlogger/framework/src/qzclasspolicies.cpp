// The out-of-line parts of the class policies; see framework/qzclasspolicies.h.
#include "framework/qzclasspolicies.h"

#include "framework/qzmethodframe.h"

namespace qz::detail {

void ReportMarshalerFailure(REFCLSID clsid, HRESULT hr) noexcept {
  CQZErrorInfoKeeper keep;  // creating an object must not disturb its creator's pending error
  CQZMethodContext ctx(clsid, u"FinalConstruct");
  LoggingFrame(ctx, [&] { ErrorItem(ctx, kMsgCreateObject, hr, u"Create Free-Threaded Marshaler").Throw(); });
}

void ReleaseMarshalerKeepingErrorInfo(ComPtr<IUnknown>& marshaler) noexcept {
  CQZErrorInfoKeeper keep;
  marshaler = nullptr;
}

}  // namespace qz::detail
