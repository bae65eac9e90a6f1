// CoQZAutomationTrackCommands: see coqzautomationtrackcommands.h.
#include "coqzautomationtrackcommands.h"

#include "com/safearray.h"
#include "qzautomationcommand.h"

#include <string>

using qz::ErrorItem;
using namespace qz::automation;

namespace {

using TrackMethod = CoQZAutomationTrackCommands::TrackMethod;

// Execute is driven by this table, so a further method of either shape needs only a row. The flag
// picks the shape: false sends the named dispatch once per track number through PerTrack, true
// sends it once without an argument through AllTracks. Hide with 4 thus becomes HideTrack with 4,
// and HideAll becomes a single HideAllTracks.
constexpr TrackMethod kMethods[] = {
    {u"Show", false, u"ShowTrack", kMsgShowingTrack, u"Showing a track.", u"Show track", u"Track.Show",
     u"Execute Show command"},
    {u"ShowAll", true, u"ShowAllTracks", kMsgShowingTrack, u"Showing all tracks.", u"Show all tracks",
     u"Track.ShowAll", u"Execute ShowAll command"},
    {u"Hide", false, u"HideTrack", kMsgHidingTrack, u"Hiding a track.", u"Hide track", u"Track.Hide",
     u"Execute Hide command"},
    {u"HideAll", true, u"HideAllTracks", kMsgHidingTrack, u"Hiding all tracks.", u"Hide all tracks",
     u"Track.HideAll", u"Execute HideAll command"},
    {u"Flush", false, u"FlushTrack", kMsgFlushingTrack, u"Flushing a track.", u"Flush track", u"Track.Flush",
     u"Execute Flush command"},
    {u"FlushAll", true, u"FlushAllTracks", kMsgFlushingTrack, u"Flushing all tracks.", u"Flush all tracks",
     u"Track.FlushAll", u"Execute FlushAll command"},
};

}  // namespace

HRESULT CoQZAutomationTrackCommands::Create(IUnknown* pIUnkAutomationTarget, LPCWSTR pwsRegistryKey) {
  return Method(u"Create", [&](const CQZMethodContext& ctx) {
    CheckCreateArguments(ctx, pIUnkAutomationTarget, pwsRegistryKey);
    qz::ComPtr<IQZDiagnostics> producer;
    const HRESULT hr = pIUnkAutomationTarget->QueryInterface(&producer);
    if (FAILED(hr)) {
      ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Get producer's IQZDiagnostics interface pointer.")
          .Param(u"IID", IID_IQZDiagnostics)
          .Throw();
    }
    qz::ChainIfFailed(
        producer->GetObject(u"Executive Director", QZ_IID_PPV_ARGS(&director_)),
        producer, ctx, u"Get executive director's IQZAutomationDispatch interface pointer.");
  });
}

HRESULT CoQZAutomationTrackCommands::Execute(LPCWSTR pwsMethod, VARIANT varArgs) {
  return Method(u"Execute", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, director_ != nullptr, u"Create");
    const std::u16string_view method = pwsMethod ? pwsMethod : u"";
    for (const TrackMethod& m : kMethods) {
      if (!SameName(method, m.name)) continue;
      qz::ChainedStep(ctx, m.context, [&] {
        if (m.all) {
          AllTracks(ctx, m, &varArgs);
        } else {
          PerTrack(ctx, m, &varArgs);
        }
      });
      // Leaves the lambda after the first matching row, so MethodNotFound below is reached only
      // when no row matches.
      return;
    }
    MethodNotFound(ctx, pwsMethod);
  });
}

// Accepts one VT_I4 or a one-dimensional array of VARIANTs. A single number runs unguarded and its
// failure reaches the caller, while array elements are guarded one by one.
void CoQZAutomationTrackCommands::PerTrack(const CQZMethodContext& ctx, const TrackMethod& m, VARIANT* args) {
  auto one = [&](VARIANT* track) {
    ErrorItem(ctx, m.info_code, S_OK, m.info, qz::kCategoryStatus).Param(u"Track", track->lVal).Log();
    Dispatch(ctx, director_.Get(), m.dispatch, track, m.step);
  };
  if (args->vt == VT_I4) {
    one(args);
    return;
  }
  if (args->vt != (VT_ARRAY | VT_VARIANT) || !args->parray || SafeArrayGetDim(args->parray) != 1) {
    WrongParameterType(ctx, m.command);
  }
  LONG lower = 0, upper = -1;
  SafeArrayGetLBound(args->parray, 1, &lower);
  SafeArrayGetUBound(args->parray, 1, &upper);
  // The loop runs between the array's own bounds, which need not start at 0. An empty array, with
  // bounds such as 0 and -1, dispatches nothing and raises nothing.
  for (LONG i = lower; i <= upper; ++i) {
    GuardElement(ctx, [&] {
      qz::Variant element;
      // SafeArrayGetElement copies the element, so the dispatch is given the copy and not the
      // caller's array.
      qz::ChainIfFailed(SafeArrayGetElement(args->parray, &i, &element), ctx, u"Get track number");
      // The type is checked inside the guard: for 3, "x", 5 the text fails alone, and tracks 3 and
      // 5 are still dispatched.
      if (element.vt != VT_I4) WrongParameterType(ctx, m.command);
      one(&element);
    });
  }
}

void CoQZAutomationTrackCommands::AllTracks(const CQZMethodContext& ctx, const TrackMethod& m, VARIANT* args) {
  WarnIfArguments(ctx, args, m.info, m.command);
  ErrorItem(ctx, m.info_code, S_OK, m.info, qz::kCategoryStatus).Param(u"Track", u"All").Log();
  // The null argument means that given arguments do not narrow the command: HideAll with 4 still
  // hides all tracks.
  Dispatch(ctx, director_.Get(), m.dispatch, nullptr, m.step);
}
