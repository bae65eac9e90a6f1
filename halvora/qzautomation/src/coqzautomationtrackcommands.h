// CoQZAutomationTrackCommands (Halvora.QZAutomationTrackCommands): the automation object "Track". Show, Hide
// and Flush take one track number or a list of them; ShowAll, HideAll and FlushAll take none. Each becomes a
// call of the executive director's automation dispatch ("ShowTrack", "HideAllTracks", ...), found in the
// producer's diagnostics registry at Create. In a list every number is guarded by itself: its failure is
// logged and the next number follows. In QZAutomation's object map: QZ_OBJECT_ENTRY(CoQZAutomationTrackCommands).
#pragma once

#include "com/classinfo.h"
#include "com/variant.h"
#include "com/object.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "idl/halvora.h"
#include "idl/halvoracategories.h"

class CoQZAutomationTrackCommands
    : public qz::ComClass<CoQZAutomationTrackCommands, IQZAutomationCommand,
                          qz::SupportsErrorInfo<IQZAutomationCommand>,  // ISupportErrorInfo
                          qz::FreeThreadedMarshaler>,                    // IMarshal
      public qz::ClassMethods<CoQZAutomationTrackCommands, IQZAutomationCommand> {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZAutomationTrackCommands,
      .progid = u"Halvora.QZAutomationTrackCommands.1",
      .version_independent_progid = u"Halvora.QZAutomationTrackCommands",
      .description = u"QZAutomationTrackCommands Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kHalvoraCategories,
  };

  HRESULT Create(IUnknown* pIUnkAutomationTarget, LPCWSTR pwsRegistryKey) override;
  HRESULT Destroy() override { return S_OK; }
  HRESULT Execute(LPCWSTR pwsMethod, VARIANT varArgs) override;

  // One row of the method table.
  struct TrackMethod {
    const char16_t* name;      // "Show"
    bool all;                  // a method for all tracks, without arguments
    const char16_t* dispatch;  // "ShowTrack"
    DWORD info_code;
    const char16_t* info;      // "Showing a track."
    const char16_t* step;      // "Show track"
    const char16_t* command;   // "Track.Show"
    const char16_t* context;   // "Execute Show command"
  };

 private:
  void PerTrack(const CQZMethodContext& ctx, const TrackMethod& m, VARIANT* args);
  void AllTracks(const CQZMethodContext& ctx, const TrackMethod& m, VARIANT* args);

  qz::ComPtr<IQZAutomationDispatch> director_;  // written by Create only
};
