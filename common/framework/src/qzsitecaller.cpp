// The site-account check of a service's changing methods (see framework/qzsitecaller.h).
#include "framework/qzsitecaller.h"

#include "base/statefiles.h"
#include "com/callcontext.h"
#include "framework/qzerrors.h"
#include "framework/qzmethodframe.h"

#include <unistd.h>

namespace qz {

namespace {

bool MayChange(const CallerIdentity& caller) {
  return !caller.remote || caller.uid == 0 || caller.uid == geteuid() || IsSiteAccount(caller.uid);
}

}  // namespace

void RequireSiteCaller(const CQZMethodContext& ctx, std::source_location loc) {
  const CallerIdentity caller = CurrentCaller();
  if (MayChange(caller)) [[likely]] return;
  // One item for the process's log, the same again for the caller.
  for (const bool record : {true, false}) {
    ErrorItem item(ctx, kMsgCallerRefused, E_ACCESSDENIED, u"Caller not allowed", kCategoryError, loc);
    item.Param(u"UID", static_cast<DWORD>(caller.uid))
        .Param(u"PID", static_cast<LONG>(caller.pid))
        .Param(u"Method", ctx.GetName());
    if (!record) item.Throw();
    item.Log();
  }
}

HRESULT SiteCallerCheck(const CQZMethodContext& ctx, std::source_location loc) {
  return MethodFrame(ctx, [&] { RequireSiteCaller(ctx, loc); }, loc);
}

}  // namespace qz
