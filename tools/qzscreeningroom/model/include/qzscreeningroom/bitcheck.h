// The digital I/O relay and sensor check ("Sealevel Bit Check"): the logic of its dialog. With the loop-back
// plug on the card's port, relay n drives sensor n; the check exercises the eight pairs in turn, ten cycles
// each, setting all relays to one level and the exercised relay to the other, and reads all eight sensors
// back 50 ms later (on the platform clock). The card is the rendering system's own device: QZSeaIO when its
// key exists, else QZWinRTDIO.
//
// For the shell: Open, Run and Close are the dialog's opening and buttons. Run blocks its caller for the
// whole check (about eight seconds); it writes stage lines, so the shell calls it on the user-interface
// thread, or from a worker with StageLine marshalled like the other lines.
#pragma once

#include "qzscreeningroom/test.h"

#include "base/hresult.h"
#include "com/unknown.h"
#include "idl/halvora.h"
#include "idl/halvora/dio.h"

#include <mutex>
#include <string>

namespace qz::screeningroom {

inline constexpr const char16_t* kSeaIOKey = u"Software\\Ventry Networks\\Halvora\\Devices\\SeaIO";
inline constexpr const char16_t* kWinRTDIOKey = u"Software\\Ventry Networks\\Halvora\\Devices\\WinRTDIO";

class CBitCheckRunner {
 public:
  static constexpr int kPairs = 8;
  static constexpr int kCycles = 10;
  static constexpr DWORD kSettleMs = 50;

  // Hands the test to the dialog: eight stages, one per pair.
  explicit CBitCheckRunner(CTest* test);
  ~CBitCheckRunner();
  CBitCheckRunner(const CBitCheckRunner&) = delete;
  CBitCheckRunner& operator=(const CBitCheckRunner&) = delete;

  // Opens the card; a failure is reported (shown) and Run stays disabled.
  HRESULT Open();
  // The check over the eight pairs: "Complete and passed", or "Complete and failed" with the defect (or the
  // I/O failure) in the exception report.
  HRESULT Run();
  // Releases the card; status Complete and failed unless passed.
  HRESULT Close();

  CControls Controls() const;

 private:
  void InitSealevelCard();
  void CloseSealevelCard();
  void ExerciseAndCheck(LONG relay, LONG sensor, HRESULT* defect);
  void TurnAllRelays(LONG state);
  void AllShouldBeExcept(LONG sensor, LONG state, bool* all_right);
  void SetControls(bool enabled);

  CTest* const test_;
  qz::ComPtr<IQZDevice> device_;
  qz::ComPtr<IQZDIO> dio_;
  bool com_initialised_ = false;
  mutable std::mutex mutex_;
  CControls controls_;  // guarded by mutex_
};

}  // namespace qz::screeningroom
