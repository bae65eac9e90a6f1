// QZActorImpl: the actor base every actor class of the actor library derives from. It implements IQZActor and
// IQZActor2 once: identity (instance id, name, sequence order), the parent scene and parent actor, the costume
// and the background property object, the lifecycle status and default bodies of the lifecycle steps, and the
// bounds rectangle with its conversions between rectangle types and coordinate systems.
//
//   class CoQZAThing : public qz::ComClass<CoQZAThing, QZActorImpl, QZFailModeImpl, ISupportErrorInfo> {
//     const CLSID& GetObjectCLSID() const override { return CLSID_QZAThing; }
//     HRESULT Create(...) override {
//       CQZMethodContext ctx(CLSID_QZAThing, IID_IQZActor, u"Create");
//       return CreateFrame(ctx, pIQZSParentScene, pRect, [&] {
//         qz::ChainIfFailed(QZActorImpl::Create(...), ctx, u"Call base class Create");
//         ...the class's own work...
//       });
//     }
//     HRESULT Destroy() override { return DestroyFrame(ctx, [&] { return ResetMembers(); }); }
//   };
//
// Status (m_dwStatus) is a scale compared by numeric order: the base only tests it (except SetStatus); the
// class moves it. The Set and Get operations work from AS_Invalid_e on, which is what lets Create set the bounds
// and costume while the class holds the status at AS_Invalid_e. The bounding rectangle is kept parent-relative
// and converted on demand through the parent chain; sums and products that leave 32 bits are refused.
//
// The base takes no lock: an owner never runs one actor's operations on two threads at once.
#pragma once

#include "com/object.h"
#include "framework/qzmethodcontext.h"
#include "framework/qzmethodframe.h"
#include "idl/halvora.h"

#include <string>

class QZActorImpl;

// Lets qz::ComClass answer IQZActor2 and IQZActor with the base listed among a class's interfaces.
template <>
struct qz_interface_traits<QZActorImpl> {
  static constexpr const IID& iid = IID_IQZActor2;
  using base = IQZActor;
};

// Status texts of the precondition failures.
inline constexpr char16_t kNotInvalid[] = u"m_dwStatus - Object not Invalid";
inline constexpr char16_t kNotCreated[] = u"m_dwStatus - Object not Created";
inline constexpr char16_t kNotCreatedLower[] = u"m_dwStatus - Object not created";
inline constexpr char16_t kNotBuilt[] = u"m_dwStatus - Object not Built";
inline constexpr char16_t kNotBuiltLower[] = u"m_dwStatus - Object not built";
inline constexpr char16_t kAlreadyBuilt[] = u"m_dwStatus - Object already Built";
inline constexpr char16_t kActorNotBuilt[] = u"Actor not Built";

class QZActorImpl : public IQZActor2, public qz::ObjectMethods<QZActorImpl, IQZActor> {
 public:
  QZActorImpl();
  virtual ~QZActorImpl();
  QZActorImpl(const QZActorImpl&) = delete;
  QZActorImpl& operator=(const QZActorImpl&) = delete;

  // ---- IQZActor: identity, parents, costume, status and lifecycle (qzactorimpl.cpp) --------------------------
  HRESULT Create(IQZScene* pIQZSParentScene, IQZActor* pIQZAParentActor, LONG lActorInstanceID,
                 tagQZCoordinateSystem eCoordSys, RECT* pRect, LONG lSeqOrder, LPWSTR lpwsName) override;
  // Reset; always S_OK (a failed reset is logged).
  HRESULT Destroy() override;
  HRESULT InitContent(IQZTelePrompter* pIQZTPDataSource, LONG lBaseRow, LONG lMaxRows, FILETIME ftPlayTime) override;
  HRESULT SetParentScene(IQZScene* pIQZSParentScene) override;
  HRESULT GetParentScene(REFIID riid, void** ppInterface) override;
  HRESULT SetParentActor(IQZActor* pIQZAParentActor) override;
  HRESULT GetParentActor(REFIID riid, void** ppInterface) override;
  // Stores the costume, makes the background object once (QZPBackground, created with the parent scene) and
  // gives it the costume.
  HRESULT SetCostume(IQZCostume* pIQZCostume) override;
  HRESULT GetCostume(REFIID riid, void** ppInterface) override;
  HRESULT SetBackground(IQZPBackground* pIQZPBackground) override;
  HRESULT GetBackground(REFIID riid, void** ppInterface) override;
  HRESULT SetSeqOrder(LONG lSeqOrder) override;
  HRESULT GetSeqOrder(LONG* plSeqOrder) override;
  HRESULT GetInstanceID(LONG* plID) override;
  // An empty name gives S_OK and a null BSTR; a copy that cannot be made fails with E_OUTOFMEMORY.
  HRESULT GetName(BSTR* pbstrName) override;
  HRESULT SetStatus(DWORD dwStatus) override;
  HRESULT GetStatus(DWORD* pdwStatus) override;
  HRESULT Cue(IUnknown* pIUnkStageManager, FILETIME ftPlayTime) override;
  // Always fails (E_NOTIMPL): every actor class builds itself.
  HRESULT Build(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) override;
  // Draws the background (if any) into the bounding rectangle, stage-relative.
  HRESULT Render(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) override;
  // The object's own Render.
  HRESULT Refresh(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) override;
  HRESULT OnStage() override;
  HRESULT OffStage() override;

  // ---- IQZActor: geometry (qzactorgeometry.cpp) ------------------------------------------------------------
  HRESULT SetBoundsRect(tagQZBoundsRectType eRectType, tagQZCoordinateSystem eCoordSys, RECT* pRect) override;
  HRESULT GetBoundsRect(tagQZBoundsRectType eRectType, tagQZCoordinateSystem eCoordSys, RECT* pRect) override;
  HRESULT SetBoundsPosition(tagQZBoundsRectType eRectType, tagQZCoordinateSystem eCoordSys, DWORD dwAlign,
                            POINT ptPosition) override;
  HRESULT GetBoundsPosition(tagQZBoundsRectType eRectType, tagQZCoordinateSystem eCoordSys, DWORD dwAlign,
                            POINT* pptPosition) override;
  HRESULT SetBoundsWidth(tagQZBoundsRectType eRectType, LONG lWidth) override;
  HRESULT GetBoundsWidth(tagQZBoundsRectType eRectType, LONG* plWidth) override;
  HRESULT SetBoundsHeight(tagQZBoundsRectType eRectType, LONG lHeight) override;
  HRESULT GetBoundsHeight(tagQZBoundsRectType eRectType, LONG* plHeight) override;
  HRESULT OffsetBoundsRect(LONG lXOffset, LONG lYOffset) override;
  HRESULT TransformBoundsRect(LONG lXScalar, LONG lXOffset, LONG lYScalar, LONG lYOffset) override;
  HRESULT GetDisplayExtents(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime, tagQZDisplayExtents* pdeExtents) override;
  HRESULT GetRequiredSurfaceRect(tagQZCoordinateSystem eCoordSys, RECT* pRect) override;

  // ---- IQZActor2 ---------------------------------------------------------------------------------------------
  HRESULT CreateProxy(IQZScene* pIQZSParentScene, LONG lActorInstanceID, LONG lStyleID,
                      tagQZCoordinateSystem eCoordSys, RECT* pRect, LONG lSeqOrder, LPWSTR lpwsName) override;
  HRESULT InitProxyContent(IQZTelePrompter* pIQZTPDataSource, LONG lBaseRow, LONG lMaxRows,
                           FILETIME ftPlayTime) override;

  // The CLSID every method context of the object carries: the concrete class's.
  virtual const CLSID& GetObjectCLSID() const = 0;

  // Copies the source's identity, parents, costume and bounds (not the status) and gives this actor its own
  // clone of the source's background object.
  HRESULT InitClone(const QZActorImpl* pOriginal);
  // Releases the references and empties the members (not the status); keeps the thread's error info.
  HRESULT Reset();

 protected:
  // The frame of a class's Create, CreateProxy (and, without the status check, InitClone): a status of
  // AS_Created_e or more is refused and changes nothing; otherwise the status goes to AS_Invalid_e, the body
  // runs, and the status ends at AS_Created_e, or on any failure at AS_None_e after the object's own Destroy
  // (whose failure is logged as "Call class Destroy"; the first error stays the caller's).
  template <class Body>
  HRESULT CreateFrame(const CQZMethodContext& ctx, const void* pIQZSParentScene, const RECT* pRect, Body&& body) {
    return qz::MethodFrame(ctx, [&] {
      qz::CheckPrecondition(ctx, m_dwStatus < AS_Created_e, kNotInvalid);
      RunOrDestroy(ctx, [&] {
        qz::CheckParameter(ctx, pIQZSParentScene != nullptr, u"pIQZSParentScene");
        qz::CheckParameter(ctx, pRect != nullptr, u"pRect");
        m_dwStatus = AS_Invalid_e;
        body();
      });
      m_dwStatus = AS_Created_e;
    });
  }
  template <class Body>
  HRESULT InitCloneFrame(const CQZMethodContext& ctx, Body&& body) {
    return qz::FunctionFrame(ctx, [&] {
      RunOrDestroy(ctx, [&] {
        m_dwStatus = AS_Invalid_e;
        body();
      });
      m_dwStatus = AS_Created_e;
    });
  }
  // The frame of a class's Destroy: the base Destroy, then the class's own reset (an HRESULT-returning
  // callable), then AS_None_e. Failures are logged; the result is always S_OK.
  template <class ResetOwn>
  HRESULT DestroyFrame(const CQZMethodContext& ctx, ResetOwn&& resetOwn) {
    qz::LoggingFrame(ctx, [&] {
      qz::ChainIfFailed(QZActorImpl::Destroy(), static_cast<IQZActor*>(this), ctx, u"Call base class Destroy");
    });
    qz::LoggingFrame(ctx, [&] { qz::ChainIfFailed(resetOwn(), ctx, u"Reset all member variables"); });
    m_dwStatus = AS_None_e;
    return S_OK;
  }

  // The opening of a class's SetCostume: from AS_Invalid_e and before AS_Built_e, a costume, then the base's
  // own SetCostume; the class reads its own attributes after it.
  void SetCostumeSteps(const CQZMethodContext& ctx, IQZCostume* pIQZCostume);
  // The opening of a class's InitContent: from AS_Created_e and before AS_Built_e, a data source and a row of 0
  // or more, then the base's own InitContent.
  void InitContentSteps(const CQZMethodContext& ctx, IQZTelePrompter* pIQZTPDataSource, LONG lBaseRow, LONG lMaxRows,
                        FILETIME ftPlayTime);

  // The parent-relative system's origin in the act's or the stage's system.
  POINT ParentOrigin(const CQZMethodContext& ctx, tagQZCoordinateSystem eCoordSys);
  // The bounding rectangle in a coordinate system (1 to 4), or "Checking Parameter" eCoordSys.
  RECT BoundsIn(const CQZMethodContext& ctx, tagQZCoordinateSystem eCoordSys);

  RECT m_rcBounds{};
  DWORD m_dwStatus = AS_None_e;
  LONG m_lSeqOrder = 0;
  LONG m_lInstanceID = 0;
  std::u16string m_wsName;
  qz::ComPtr<IQZActor> m_pIQZAParentActor;
  qz::ComPtr<IQZScene> m_pIQZSParentScene;
  qz::ComPtr<IQZCostume> m_pIQZCostume;
  qz::ComPtr<IQZPBackground> m_pIQZPBackground;

 private:
  template <class Body>
  void RunOrDestroy(const CQZMethodContext& ctx, Body&& body) {
    try {
      body();
    } catch (...) {
      m_dwStatus = AS_None_e;
      DestroyAfterFailure(ctx);
      throw;
    }
  }
  void DestroyAfterFailure(const CQZMethodContext& ctx) noexcept;
  void ClearMembers() noexcept;
  // Create and CreateProxy after their checks: bounds, parents, identity, then the costume through the scene's
  // act, producer and costume factory.
  void CreateBody(const CQZMethodContext& ctx, IQZScene* scene, IQZActor* parent, bool setParent, LONG id,
                  LONG style, bool proxy, tagQZCoordinateSystem cs, RECT* rect, LONG seq, LPWSTR name);
  HRESULT ContentBody(LPCWSTR method, IQZTelePrompter* pIQZTPDataSource, LONG lBaseRow, LONG lMaxRows);
};
