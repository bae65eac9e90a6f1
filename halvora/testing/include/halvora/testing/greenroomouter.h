// The green room as its tests and benchmark drive it: aggregated by a small outer object that stands for the
// stage manager, answering the scheduler and stage-manager doubles, with a stage surface for tracks 0 to 9.
#pragma once

#include "com/activation.h"
#include "com/object.h"
#include "idl/halvora.h"
#include "qzgreenroom/qzgreenroomtesting.h"
#include "halvora/testing/testscheduler.h"
#include "halvora/testing/teststagemanager.h"
#include "halvora/testing/teststagesurface.h"

#include <vector>

namespace qz::testing {

// The stage manager's part in the green room's life: it aggregates the green room and answers the scheduler.
class Outer : public qz::ComClass<Outer, IQZDestroy> {
 public:
  static constexpr qz::ClassInfo kClassInfo{.clsid = QZ_GUID("7E570002-0000-4000-8000-0000000000E1")};
  HRESULT FinalConstruct() {
    HRESULT hr = qz::testing::TestScheduler::CreateObject(&scheduler);
    if (FAILED(hr)) return hr;
    hr = qz::testing::TestStageManager::CreateObject(&stage, 4);
    if (FAILED(hr)) return hr;
    // Every track has a stage surface, left alone at clean-up unless a test says otherwise.
    stage->SetCleanup({CFS_None_e, CFT_None_e, 0, false, false});
    for (LONG track = 0; track < 10; ++track) {
      qz::ComPtr<qz::testing::TestStageSurface> surface;
      hr = qz::testing::TestStageSurface::CreateObject(&surface, qz::testing::TestStageSurface::kShowHide);
      if (FAILED(hr)) return hr;
      surface->Create(640, 480, nullptr);
      surfaces.push_back(surface);
      stage->SetGlobalSurface(track, surface.Get());
    }
    return CoCreateInstance(CLSID_QZGreenRoom, GetControllingUnknown(), CLSCTX_INPROC_SERVER, IID_IUnknown,
                            green_.ReleaseAndGetVoidAddress());
  }
  void FinalRelease() { green_ = nullptr; }
  HRESULT QueryInterfaceExtra(REFIID iid, void** ppv) {
    if (iid == IID_IQZSchedule) return scheduler->QueryInterface(iid, ppv);
    if (iid == IID_IQZStageManager4 || iid == IID_IQZStageManager3) return stage->QueryInterface(iid, ppv);
    if (iid == IID_IQZGreenRoom || iid == IID_IQZGreenRoomActNotify || iid == IID_IQZScheduleEvent ||
        iid == IID_IQZAutomationDispatch || iid == IID_IQZMonitor || iid == IID_IQZGreenRoomTesting)
      return green_->QueryInterface(iid, ppv);
    return E_NOINTERFACE;
  }
  HRESULT Destroy() override { return S_OK; }

  qz::ComPtr<qz::testing::TestScheduler> scheduler;
  qz::ComPtr<qz::testing::TestStageManager> stage;
  std::vector<qz::ComPtr<qz::testing::TestStageSurface>> surfaces;  // the stage surface of tracks 0 to 9

 private:
  qz::ComPtr<IUnknown> green_;
};

}  // namespace qz::testing
