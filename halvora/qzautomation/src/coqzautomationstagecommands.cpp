// CoQZAutomationStageCommands: see coqzautomationstagecommands.h.
#include "coqzautomationstagecommands.h"

#include "com/safearray.h"
#include "qzautomationcommand.h"

using qz::ErrorItem;
using namespace qz::automation;

namespace {

// The format text of SetDefVidFmt's arguments: a string, or an array whose first element is one; null for
// any other form.
const BSTR* FormatOf(const VARIANT& args) {
  // The result points into the caller's VARIANT and copies nothing, so it must not be freed or
  // used after args is gone.
  if (args.vt == VT_BSTR) return &args.bstrVal;
  // The type must match exactly: an array of plain strings (VT_ARRAY | VT_BSTR) is refused, since
  // the code below reads the elements as VARIANTs. One dimension is required because a single
  // index is passed further down.
  if (args.vt != (VT_ARRAY | VT_VARIANT) || !args.parray || SafeArrayGetDim(args.parray) != 1) return nullptr;
  LONG lower = 0, upper = -1;
  // An array may start at an index other than 0, so the first element is found through the lower
  // bound. An empty array has an upper bound one below the lower, such as 0 and -1, and therefore
  // no first element.
  if (FAILED(SafeArrayGetLBound(args.parray, 1, &lower)) || FAILED(SafeArrayGetUBound(args.parray, 1, &upper)) ||
      upper < lower) {
    return nullptr;
  }
  VARIANT* first = nullptr;
  if (FAILED(SafeArrayPtrOfIndex(args.parray, &lower, reinterpret_cast<void**>(&first))) || !first ||
      first->vt != VT_BSTR) {
    return nullptr;
  }
  return &first->bstrVal;
}

}  // namespace

HRESULT CoQZAutomationStageCommands::Create(IUnknown* pIUnkAutomationTarget, LPCWSTR pwsRegistryKey) {
  return Method(u"Create", [&](const CQZMethodContext& ctx) {
    CheckCreateArguments(ctx, pIUnkAutomationTarget, pwsRegistryKey);
    qz::ComPtr<IQZProducer> producer;
    const HRESULT hr = pIUnkAutomationTarget->QueryInterface(&producer);
    if (FAILED(hr)) {
      ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Get producer's IQZProducer interface pointer.")
          .Param(u"IID", IID_IQZProducer)
          .Throw();
    }
    qz::ChainIfFailed(producer->GetStageManager(QZ_IID_PPV_ARGS(&stage_)),
                      producer, ctx, u"Get executive director/green room's IQZAutomationDispatch interface pointer.");
  });
}

HRESULT CoQZAutomationStageCommands::Execute(LPCWSTR pwsMethod, VARIANT varArgs) {
  return Method(u"Execute", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, stage_ != nullptr, u"Create");
    const std::u16string_view method = pwsMethod ? pwsMethod : u"";
    if (SameName(method, u"SetDefVidFmt")) {
      qz::ChainedStep(ctx, u"Execute SetDefaultVideoFormat command", [&] {
        const BSTR* format = FormatOf(varArgs);
        // The steps below rely on WrongParameterType not returning, because the log item
        // dereferences format.
        if (!format) WrongParameterType(ctx, u"Stage.SetDefVidFmt");
        ErrorItem(ctx, kMsgSettingVideoFormat, S_OK, u"Setting the default video format.", qz::kCategoryStatus)
            .Param(u"Format", qz::BstrView(*format))
            .Log();
        // The whole argument is passed on, not just the format text found above, so further
        // elements of an array reach the stage too, unchecked by FormatOf.
        Dispatch(ctx, stage_.Get(), u"SetDefVidFmt", &varArgs, u"Set Default Video Format");
      });
    } else if (SameName(method, u"Refresh")) {
      qz::ChainedStep(ctx, u"Execute Refresh command", [&] {
        WarnIfArguments(ctx, &varArgs, u"Refreshing stage.", u"Stage.Refresh");
        ErrorItem(ctx, kMsgRefreshingStage, S_OK, u"Refreshing the stage.", qz::kCategoryStatus).Log();
        Dispatch(ctx, stage_.Get(), u"Refresh", nullptr, u"Refresh stage");
      });
    } else {
      MethodNotFound(ctx, pwsMethod);
    }
  });
}
