// CoQZExecutiveDirector (Halvora.QZExecutiveDirector): routes every take of the rendering engine, whatever its
// source (the screenplay reader, automation, the standing grid take), to the director of its track, which it
// creates from the registry on the track's first take and keeps in an aggregated diagnostics registry as
// "Director<n>". It owns the screenplay reader ("ScreenPlay Reader" there), starts it from its own thread
// after handing on the standing grid take, and relays the automation channel's track commands to the
// directors. Registry paths are under the producer's key (HKEY_LOCAL_MACHINE).
// In the library's object map file: QZ_OBJECT_ENTRY(CoQZExecutiveDirector).
//
// Threads: Create and Destroy on the producer's; ProcessTake on the reader's, its own (the grid take) and the
// automation channel's, possibly at once; Execute on the automation channel's.
// Locks: lock_ guards directors_ (and the creation of a new director under it, so two threads bringing a
// track's first takes create one director); a director's own lock comes after it, and directors are called
// outside it. state_lock_ guards producer_, reader_ and key_.
#pragma once

#include "com/classinfo.h"
#include "com/object.h"
#include "framework/iqzmonitorimpl.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "framework/qzworkerthread.h"
#include "idl/halvora.h"
#include "idl/halvoracategories.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

class CoQZExecutiveDirector
    : public qz::ComClass<CoQZExecutiveDirector, IQZExecutiveDirector, IQZMonitorImpl<CoQZExecutiveDirector>,
                          IQZAutomationDispatch,
                          qz::SupportsErrorInfoWithInner<CoQZExecutiveDirector, IQZExecutiveDirector, IQZMonitor,
                                                         IQZAutomationDispatch>,
                          qz::FreeThreadedMarshaler>,
      public qz::ClassMethods<CoQZExecutiveDirector, IQZExecutiveDirector>,
      public CQZWorkerThread {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZExecutiveDirector,
      .progid = u"Halvora.QZExecutiveDirector",
      .description = u"QZExecutiveDirector Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kHalvoraCategories,
  };

  // The delay from Create to the start of the reader's first window, in milliseconds.
  static constexpr DWORD kReaderDelay = 10000;

  ~CoQZExecutiveDirector() override;
  HRESULT FinalConstruct();
  void FinalRelease();
  // The aggregated diagnostics registry answers IQZDiagnostics.
  HRESULT QueryInterfaceExtra(REFIID iid, void** ppv);
  IUnknown* ErrorInfoInner() const { return m_pUnkDiagnostics.Get(); }

  // ---- IQZExecutiveDirector --------------------------------------------------------------------------------------
  HRESULT Create(IQZProducer* pProducer, LPWSTR pwszRegKey) override;
  HRESULT Destroy() override;
  HRESULT GetProducer(REFIID riid, void** ppvObject) override;
  HRESULT ProcessTake(IQZTake* pTake) override;

  // ---- IQZAutomationDispatch --------------------------------------------------------------------------------------
  HRESULT Execute(LPWSTR method, VARIANT* pvarArgs) override;

  // Whether a take is late: its promo time, as one 64-bit value, is set (non-zero) and before now.
  static bool IsLate(const FILETIME& promo, uint64_t nowTicks) {
    const uint64_t ticks = (static_cast<uint64_t>(promo.dwHighDateTime) << 32) | promo.dwLowDateTime;
    return ticks != 0 && ticks < nowTicks;
  }

  // The director of a track, created on its first take (E_FAIL without item for a negative track).
  HRESULT GetDirector(LONG track, IQZDirector** ppDirector);

 protected:
  DWORD RunThread() override;

 private:
  CLSID FindDirectorInRegistry(const CQZMethodContext& ctx, LONG track);
  void CreateProcessObject(const CQZMethodContext& ctx, const char16_t* name, REFCLSID clsid, REFIID iid, void** ppv);
  // The standing grid take: S_FALSE when there is none (its absence logged).
  HRESULT CreateVentryGrid();
  HRESULT LoadTake(IQZTake* pTake);
  // Runs a track command on the directors concerned (all of them when `all`).
  void RunTrackCommand(const CQZMethodContext& ctx, VARIANT* pvarArgs, bool all, const char16_t* word,
                       const char16_t* step);
  std::u16string Key() const;

  qz::ComPtr<IUnknown> m_pUnkDiagnostics;  // FinalConstruct to FinalRelease

  mutable std::mutex state_lock_;
  qz::ComPtr<IQZProducer> producer_;       // guarded by state_lock_
  qz::ComPtr<IQZScreenPlayReader> reader_; // guarded by state_lock_
  std::u16string key_;                     // guarded by state_lock_

  std::recursive_mutex lock_;
  std::map<LONG, qz::ComPtr<IQZDirector>> directors_;  // guarded by lock_
};
