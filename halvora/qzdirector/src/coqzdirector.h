// CoQZDirector (Halvora.QZDirector): turns each take of one track into a queued act. It loads the take's data
// rows with the take's stored-procedure call into a recordset table, asks the site database whether the act
// is a proxy act (usp_isproxy), has the act factory build a plain act (then given the take and the rows) or a
// proxy act (built with them), and queues the act in the green room. It relays the track commands "Show",
// "Hide" and "Flush" to the green room.
// In the library's object map file: QZ_OBJECT_ENTRY(CoQZDirector).
//
// The take's procedure text is data (a screenplay row, an automation request): only a call of a procedure the
// site database defines runs, with its values bound by the database layer; any other text is refused before
// a connection is asked for or, for an unknown procedure, before any data query.
//
// Threads: no thread of its own; every call runs on the caller's. lock_ guards every member below it and is
// held across a take's work (one take at a time per track), never while a failed take is cleaned up.
#pragma once

#include "com/classinfo.h"
#include "com/object.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "idl/halvora.h"
#include "idl/halvoracategories.h"

#include <mutex>
#include <string>

class CoQZDirector : public qz::ComClass<CoQZDirector, IQZDirector, IQZAutomationDispatch,
                                         qz::SupportsErrorInfo<IQZDirector, IQZAutomationDispatch>,
                                         qz::FreeThreadedMarshaler>,
                     public qz::ClassMethods<CoQZDirector, IQZDirector> {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZDirector,
      .progid = u"Halvora.QZDirector",
      .description = u"QZDirector Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kHalvoraCategories,
  };

  // The key whose presence marks a projector (under HKEY_LOCAL_MACHINE): no proxy acts there.
  static constexpr char16_t kProjectorKey[] = u"Software\\Ventry Networks\\Halvora\\Services\\Projector";

  void FinalRelease();

  // ---- IQZDirector ----------------------------------------------------------------------------------------------
  HRESULT Create(IQZProducer* pProducer, IQZExecutiveDirector* pExecutiveDirector, LONG nTrack, LPWSTR pwszRegKey,
                 LONG boStartThread) override;
  HRESULT Destroy() override;
  HRESULT GetProducer(REFIID riid, void** ppvObject) override;
  HRESULT GetExecutiveDirector(REFIID riid, void** ppvObject) override;
  HRESULT GetActFactory(REFIID riid, void** ppvObject) override;
  HRESULT ProcessTake(IQZTake* pTake) override;
  HRESULT GetTakeInSemaphoreName(BSTR* pbstrName) override;

  // ---- IQZAutomationDispatch --------------------------------------------------------------------------------------
  HRESULT Execute(LPWSTR method, VARIANT* pvarArgs) override;

 private:
  void SetStartingNode(const CQZMethodContext& caller);
  void SetMachineType(const CQZMethodContext& caller);
  void SetDatabaseInfo(const CQZMethodContext& caller);
  // Releases every reference and empties the settings (the password wiped); track -1.
  void Clear();

  std::recursive_mutex lock_;
  qz::ComPtr<IQZProducer> m_pProducer;                    // guarded by lock_
  qz::ComPtr<IQZExecutiveDirector> m_pExecutiveDirector;  // guarded by lock_
  qz::ComPtr<IQZGreenRoom> green_room_;                   // guarded by lock_
  qz::ComPtr<IQZFactory> m_pActFactory;                   // guarded by lock_
  qz::ComPtr<IQZFactory2> act_factory2_;                  // guarded by lock_
  LONG track_ = -1;                                       // guarded by lock_
  bool projector_ = false;                                // guarded by lock_
  std::u16string key_;                                    // guarded by lock_
  std::u16string dsn_;                                    // guarded by lock_
  std::u16string user_;                                   // guarded by lock_
  std::u16string password_;  // guarded by lock_; never logged or put in an item; wiped by Clear
};
