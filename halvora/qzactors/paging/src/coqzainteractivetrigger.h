// CoQZAInteractiveTrigger (Halvora.QZAInteractiveTrigger): an invisible actor that sends one trigger text to
// the interactive trigger device of its track when its scene goes on stage. The text is built at InitContent
// from the costume's "command-format" (fields in braces filled from the actor, its scene or its data row)
// followed by the checksum text that "checksum-format" makes of the command's 16-bit checksum.
#pragma once

#include "com/classinfo.h"
#include "com/object.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodcontext.h"
#include "framework/qzmethodframe.h"
#include "idl/halvora.h"
#include "qzactorclasses.h"
#include "actorframework/qzactorimpl.h"
#include "actorframework/qzattributelist.h"
#include "actorframework/qzfailmodeimpl.h"

#include <string>

class CoQZAInteractiveTrigger
    : public qz::ComClass<CoQZAInteractiveTrigger, IQZAInteractiveTrigger, QZActorImpl, IQZStoryBoardRegister,
                          QZFailModeImpl,
                          qz::SupportsErrorInfo<IQZAInteractiveTrigger, IQZActor, IQZActor2, IQZStoryBoardRegister>,
                          qz::FreeThreadedMarshaler>,
      public qz::ClassMethods<CoQZAInteractiveTrigger, IQZActor> {
  // The frames that name this class (a shared base it derives from has frames of its own).
  using qz::ClassMethods<CoQZAInteractiveTrigger, IQZActor>::Method;
  using qz::ClassMethods<CoQZAInteractiveTrigger, IQZActor>::MethodOf;

 public:
  static constexpr qz::ClassInfo kClassInfo = qz::actors::kClassTable[qz::actors::kRowQZAInteractiveTrigger];
  const CLSID& GetObjectCLSID() const override { return kClassInfo.clsid; }

  CoQZAInteractiveTrigger() { ResetMembers(); }
  ~CoQZAInteractiveTrigger() override;

  // ---- IQZActor ----------------------------------------------------------------------------------------------
  // A status of AS_Created_e or more is refused and changes nothing; any other failure leaves the actor
  // destroyed.
  HRESULT Create(IQZScene* pIQZSParentScene, IQZActor* pIQZAParentActor, LONG lActorInstanceID,
                 tagQZCoordinateSystem eCoordSys, RECT* pRect, LONG lSeqOrder, LPWSTR lpwsName) override;
  // Gives back a device-source handle still held, then resets; always S_OK.
  HRESULT Destroy() override;
  // Builds the trigger text from the kept formats (each call starts from them again).
  HRESULT InitContent(IQZTelePrompter* pIQZTPDataSource, LONG lBaseRow, LONG lMaxRows, FILETIME ftPlayTime) override;
  // "command-format", "checksum-format", "device-source" and the fail mode; the actor has no background.
  HRESULT SetCostume(IQZCostume* pIQZCostume) override;
  HRESULT Cue(IUnknown* pIUnkStageManager, FILETIME ftPlayTime) override;
  HRESULT Build(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) override;
  HRESULT Render(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) override;
  // Sends the trigger once (status 32); a failure gives the handle back, so a later call tries again.
  HRESULT OnStage() override;
  HRESULT OffStage() override;
  HRESULT CreateProxy(IQZScene*, LONG, LONG, tagQZCoordinateSystem, RECT*, LONG, LPWSTR) override { return E_NOTIMPL; }
  HRESULT InitProxyContent(IQZTelePrompter*, LONG, LONG, FILETIME) override { return E_NOTIMPL; }

  // ---- IQZStoryBoardRegister ---------------------------------------------------------------------------------
  HRESULT GetObjectInfo(tagQZObjectInfo* pInfo) override;
  HRESULT EnumAttributes(IQZEnumAttributes** ppEnum) override;

 private:
  void ResetMembers();
  HRESULT Reset();
  void RequestDeviceSourceHandle(const CQZMethodContext& ctx);
  void ReleaseDeviceSourceHandle(const CQZMethodContext& ctx);
  void SendTrigger(const CQZMethodContext& ctx);
  // Replaces each field of text by its value; values are inserted as they are, never expanded again.
  void ExpandFields(const CQZMethodContext& ctx, std::string* text);
  std::string GetFieldValue(const CQZMethodContext& ctx, const std::string& field);

  LONG device_source_handle_ = -1;
  LONG device_source_index_ = 0;
  std::string command_format_;   // "command-format" as the costume gives it (ANSI)
  std::string checksum_format_;  // "checksum-format" as the costume gives it (ANSI)
  std::string trigger_text_;     // the expanded command followed by its checksum text
  qz::ComPtr<IQZAct> act_;
  qz::ComPtr<IQZStageManager> stage_manager_;
  qz::ComPtr<IQZTake> m_pIQZTake;
  LONG base_row_ = 0;
  qz::ComPtr<IQZTelePrompter> data_source_;  // held only while InitContent runs
  QZAttributeList m_attributes;
};
