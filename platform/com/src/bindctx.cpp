// Bind contexts: the context of a moniker operation, which here only leads to the running object table.
#include "com/object.h"
#include "com/rot.h"

namespace {

class BindContext : public qz::ComClass<BindContext, IBindCtx> {
 public:
  HRESULT GetRunningObjectTable(IRunningObjectTable** pprot) override { return ::GetRunningObjectTable(0, pprot); }
};

}  // namespace

HRESULT CreateBindCtx(DWORD reserved, IBindCtx** ppbc) {
  if (!ppbc) return E_INVALIDARG;
  *ppbc = nullptr;
  if (reserved != 0) return E_INVALIDARG;
  return BindContext::CreateInstance(nullptr, QZ_IID_PPV_ARGS(ppbc));
}
