// CoQZAct (Halvora.QZAct): one take on one track as a timed sequence of scenes. The act factory creates it
// and calls Create (its scenes from the storyboard) or CreateProxy (its scenes from the take's own rows, the
// take processed at once); ProcessTake spreads the take's duration over the scenes, gives each its play time,
// lets it load its content, and reads the act's animations and automation commands from the take's rows.
#pragma once

#include "qzactanimation.h"

#include "com/classinfo.h"
#include "qzactors/qzattributelist.h"
#include "com/object.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "idl/halvora.h"
#include "idl/halvoracategories.h"
#include "kernel/handle.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

inline constexpr CATID CATID_HalvoraActObjects = QZ_GUID("DABA1002-1998-11D1-B9E5-00805FCD9693");

class CoQZAct : public qz::ComClass<CoQZAct, IQZAct2, IQZActStaging, IQZStoryBoardRegister, IQZAutomationDispatch,
                                    qz::SupportsErrorInfo<IQZAct, IQZAct2, IQZActStaging, IQZStoryBoardRegister,
                                                          IQZAutomationDispatch>,
                                    qz::FreeThreadedMarshaler>,
                public qz::ClassMethods<CoQZAct, IQZAct> {
 public:
  static constexpr qz::CategoryInfo kCategories[] = {
      kCategoryHalvoraObjects,
      {CATID_HalvoraActObjects, u"Halvora Act Objects"},
      {CATID_HalvoraStoryBoardRegistrableObjects, u"Halvora StoryBoard Registrable Objects"},
  };
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZAct,
      .progid = u"Halvora.QZAct",
      .description = u"QZAct Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kCategories,
  };

  // Status values of the act.
  enum Status : LONG {
    kInvalid = 0,
    kCreated = 1,
    kTakeProcessed = 2,
    kCued = 3,
    kProceeded = 4,
    kOnStage = 5,
    kEnded = 6,
    kAborted = 7,
  };

  CoQZAct();
  ~CoQZAct() override;

  // ---- IQZAct ------------------------------------------------------------------------------------------------
  HRESULT Create(IQZProducer* pProducer, LONG nActID, RECT* lprc, LPWSTR pwszName, LPWSTR pwszQuery) override;
  HRESULT Destroy() override;
  HRESULT ProcessTake(IQZTake* pTake, IQZTelePrompter* pTelePrompter) override;
  HRESULT Cue(IUnknown* pUnkStageManager) override;
  HRESULT GetOffScreenBuffer(IQZOffScreenBuffer** ppOSB) override;
  HRESULT GetProducer(REFIID riid, void** ppvObject) override;
  HRESULT GetID(LONG* pnID) override;
  HRESULT GetRect(RECT* lprc) override;
  HRESULT GetName(BSTR* pbstrName) override;
  HRESULT GetQuery(BSTR* pbstrQuery) override;
  HRESULT GetTake(IQZTake** ppTake) override;
  HRESULT GetStageManager(IQZStageManager** ppStageManager) override;
  HRESULT GetTrack(LONG* plTrack) override;

  // ---- IQZAct2 -----------------------------------------------------------------------------------------------
  HRESULT CreateProxy(IQZProducer* pProducer, LONG nActID, RECT* lprc, LPWSTR pwszName, LPWSTR pwszQuery,
                      IQZTake* pTake, IQZTelePrompter* pTelePrompter, IUnknown* pIUnkADOConnection,
                      LONG lNodeID) override;
  // The proxy act's take processing (CreateProxy calls it).
  HRESULT ProcessProxyTake(IQZTake* pTake, IQZTelePrompter* pTelePrompter);

  // ---- IQZActStaging, IQZAutomationDispatch, IQZStoryBoardRegister ----------------------------------------
  // Set (bit 0x1 refused once the act ended or was aborted: S_FALSE) or Clear (while the act plays and is
  // visible, hiding aborts it instead); any other mode fails with E_FAIL. The visible event follows the flag.
  HRESULT SetStagingInfo(DWORD dwFlags, tagQZFlagMode eMode) override;
  HRESULT GetStagingInfo(DWORD* lpdwFlags) override;
  // "Show", "Hide" or "Abort", without arguments.
  HRESULT Execute(LPWSTR method, VARIANT* pvarArgs) override;
  HRESULT GetObjectInfo(tagQZObjectInfo* pInfo) override;
  HRESULT EnumAttributes(IQZEnumAttributes** ppEnum) override;

  // ---- for the act's own tests -------------------------------------------------------------------------------
  LONG GetStatus() const { return m_eStatus.load(); }
  DWORD GetBackgroundColor() const { return m_clrBackground; }
  const QZActAnimation* AnimationIn() const { return m_pAnimationIn.get(); }
  const QZActAnimation* AnimationOut() const { return m_pAnimationOut.get(); }
  const std::u16string& AutoCommandIn() const { return m_strAutoCommandIn; }
  const std::u16string& AutoCommandOut() const { return m_strAutoCommandOut; }
  // Whether the abort or the visible event is set.
  bool AbortRequested() const;
  bool VisibleSignalled() const;
  void SetStatusForTest(LONG status) { m_eStatus = status; }
  // Gives the act a buffer, a rectangle and a track blend flag, and finishes the rectangle as a refresh does.
  HRESULT FinalizeForTest(IQZOffScreenBuffer* buffer, RECT rc, LONG blended) {
    qz::ObjectLockGuard lock(this);
    m_pOffScreenBuffer = buffer;
    m_rcAct = rc;
    m_GlobalSurfaceInfo.fIsBlended = blended;
    return FinalizeGraphic();
  }

 private:
  // One scene of the act, ordered by the sequence the scene gave when it was inserted.
  struct CQZSceneEntry {
    qz::ComPtr<IQZScene> pScene;
    LONG lSequence = 0;
    FILETIME ftPlayTime{};
  };
  using SceneSet = std::vector<CQZSceneEntry>;

  void ResetMembers();
  HRESULT Build(LPCWSTR method, IQZProducer* pProducer, LONG nActID, RECT* lprc, LPWSTR pwszName, LPWSTR pwszQuery,
                IQZTake* pTake, IQZTelePrompter* pTelePrompter, IUnknown* pIUnkADOConnection, bool proxy);
  HRESULT Process(LPCWSTR method, IQZTake* pTake, IQZTelePrompter* pTelePrompter, bool proxy);
  static void Insert(SceneSet& set, qz::ComPtr<IQZScene> scene);
  void InitCostume(const CQZMethodContext& ctx, IQZProducer* pProducer);
  void InitAnimations(const CQZMethodContext& ctx, IQZTelePrompter* pTelePrompter);
  void InitAutomationCommand(IQZTelePrompter* pTelePrompter);
  void DestroyScenes(SceneSet& set, const char16_t* step);
  void Reset();
  // On a blended track, turns the act's rectangle of the off-screen buffer from premultiplied into straight
  // alpha (StraightenPixel); on any other track nothing changes. The caller holds the act lock.
  HRESULT FinalizeGraphic();
  // The act's cross-thread signals (0xC0001014 / 0xC0001015 with the Win32 error when they fail).
  void SignalEvent(const CQZMethodContext& ctx, HANDLE h, bool set, const char16_t* description);

  qz::ComPtr<IQZOffScreenBuffer> m_pOffScreenBuffer;
  qz::ComPtr<IQZProducer> m_pProducer;
  qz::ComPtr<IQZStageManager> m_pStageManager;
  qz::ComPtr<IQZTake> m_pTake;
  LONG m_lActID = -1;
  RECT m_rcAct{};
  std::u16string m_strName;
  std::u16string m_strQuery;
  HANDLE m_hCueEvent = nullptr;
  HANDLE m_hAbortEvent = nullptr;
  HANDLE m_hVisibleEvent = nullptr;
  SceneSet m_setScenes;       // guarded by the act lock
  SceneSet m_setProxyScenes;  // guarded by the act lock
  bool m_bProxy = false;
  std::atomic<DWORD> m_dwStagingFlags{3};
  std::atomic<LONG> m_eStatus{kInvalid};
  DWORD m_clrBackground = 0xFF000000;
  // The track's global surface 0 as the stage manager describes it; its string and object are the act's.
  tagQZGlobalSurfaceInfo m_GlobalSurfaceInfo{};
  std::unique_ptr<QZActAnimation> m_pAnimationIn;   // guarded by the act lock
  std::unique_ptr<QZActAnimation> m_pAnimationOut;  // guarded by the act lock
  std::u16string m_strAutoCommandIn;
  std::u16string m_strAutoCommandOut;
  QZAttributeList m_attributes;  // built and emptied inside one EnumAttributes
};
