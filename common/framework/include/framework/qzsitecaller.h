// RequireSiteCaller: the first line of a method that changes a service (adds, releases, starts or stops what
// it runs), so that only the site's accounts change it. Members of the site's group reach a service's methods
// to read its state and monitor it; a method that changes the service starts with
//
//   HRESULT CoQZThing::ReleaseAllObjects() {
//     return Method(u"ReleaseAllObjects", [&](const CQZMethodContext& ctx) {
//       qz::RequireSiteCaller(ctx);
//       ...
//     });
//   }
//
// The caller is the one of the call this thread serves (com/callcontext.h): a call from another process is
// admitted when it comes from root, a site account (base/statefiles.h IsSiteAccount) or the process's own
// account; a call made inside the process always is.
#pragma once

#include "base/hresult.h"
#include "framework/qzmethodcontext.h"

#include <source_location>

namespace qz {

// Raises "Caller not allowed" (0xC000108D, E_ACCESSDENIED, category 1, parameters UID, PID and Method) for a
// caller that may not change the service, after recording the refusal once in the process's log; the caller
// gets the same item as its error info.
void RequireSiteCaller(const CQZMethodContext& ctx, std::source_location loc = std::source_location::current());

// The same check for a method that must refuse before its own frame begins (before it takes a lock or marks
// a state that a failure of its frame would change): S_OK, or E_ACCESSDENIED with the item as the thread's
// error info.
//
//   if (const HRESULT refused = qz::SiteCallerCheck(ctx); FAILED(refused)) return refused;
HRESULT SiteCallerCheck(const CQZMethodContext& ctx, std::source_location loc = std::source_location::current());

}  // namespace qz
