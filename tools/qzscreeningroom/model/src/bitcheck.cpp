// The digital I/O relay and sensor check's logic (see qzscreeningroom/bitcheck.h).
#include "qzscreeningroom/bitcheck.h"

#include "raised.h"

#include "com/activation.h"
#include "com/coinit.h"
#include "kernel/wait.h"
#include "registry/scopedregkey.h"

#include <cstdio>

namespace qz::screeningroom {
namespace {

// Tests a digital I/O card by switching its relays and reading the sensors back, pair by pair.
// Open connects the card, Run exercises the pairs on the calling thread, and Close lets the card
// go; a set dio_ tells the methods that a card is open. Steps raise their failures, and nested
// Guarded calls turn them into reports and an HRESULT. The button states sit behind a mutex, and
// the dialog is told to read them again after a change.
constexpr const char* kClass = "CDialogSealevelBitCheckTest";

}  // namespace

CBitCheckRunner::CBitCheckRunner(CTest* test) : test_(test) {
  test_->m_nStages = kPairs;
  controls_.run = false;  // until a card is open
}

// The interfaces are released by hand because CoUninitialize must come after the last release, and
// members are destroyed only after this body.
CBitCheckRunner::~CBitCheckRunner() {
  dio_.Reset();
  device_.Reset();
  if (com_initialised_) CoUninitialize();
}

CControls CBitCheckRunner::Controls() const {
  std::lock_guard lock(mutex_);
  return controls_;
}

void CBitCheckRunner::SetControls(bool enabled) {
  {
    std::lock_guard lock(mutex_);
    // Run needs an open card, so after a failed Open the dialog can be closed but not run.
    controls_.run = enabled && dio_;
    controls_.close = enabled;
  }
  // The mutex is already released here, since the dialog answers by reading Controls(), which
  // takes it.
  test_->TestList()->Ui().DialogChanged(*test_);
}

HRESULT CBitCheckRunner::Open() {
  test_->TestList()->SetCurrentTest(test_->Name());
  // The inner guard reports the exact step without showing it; the outer one then shows the
  // general text with the same HRESULT.
  const HRESULT hr = Guarded(test_, kClass, "OnInitDialog", true, [&] {
    const HRESULT init = Guarded(test_, kClass, "InitSealevelCard", false, [&] { InitSealevelCard(); });
    Check(init, "InitSealevelCard failed");
  });
  SetControls(true);
  return hr;
}

void CBitCheckRunner::InitSealevelCard() {
  Check(test_->AddMessage("Initializing Test"), "m_pTest->AddMessage failed");
  const HRESULT co = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  Check(co, "CoInitializeEx failed");
  com_initialised_ = true;
  qz::ScopedRegKey key;
  const char16_t* path = kSeaIOKey;
  CLSID clsid = CLSID_QZSeaIO;
  // The key that opens decides both the path and the class, so the two change together; kSeaIOKey
  // wins when both exist.
  if (key.OpenForRead(HKEY_LOCAL_MACHINE, path) != ERROR_SUCCESS) {
    path = kWinRTDIOKey;
    clsid = CLSID_QZWinRTDIO;
    CheckTrue(key.OpenForRead(HKEY_LOCAL_MACHINE, path) == ERROR_SUCCESS,
              "Opening of the SeaLevel device registry key failed");
  }
  Check(qz::CreateInstance(clsid, device_.ReleaseAndGetAddressOf(), CLSCTX_SERVER),
        "CoCreateInstance for SeaLevel device failed");
  std::u16string key_path = path;
  Check(device_->Initialize(key_path.data(), nullptr), "m_pIQZDevice->Initialize failed");
  Check(device_->Connect(), "m_pIQZDevice->Connect failed");
  Check(device_->QueryInterface(&dio_),
        "m_pIQZDevice->QueryInterface - IID_IQZDIO failed");
  Check(test_->AddMessage("Initializing Complete"), "pSealevelBitCheckTest->AddMessage failed");
}

HRESULT CBitCheckRunner::Run() {
  SetControls(false);
  const HRESULT hr = Guarded(test_, kClass, "OnOk", true, [&] {
    CheckTrue(dio_ != nullptr, "The digital I/O card is not open");
    test_->m_nStage = 1;
    Check(test_->SetStatus(QZ_TEST_STATE_IN_PROGRESS), "m_pTest->SetStatus failed");
    for (LONG pair = 0; pair < kPairs; ++pair) {
      HRESULT defect = S_OK;
      const HRESULT hr = Guarded(test_, kClass, "ExerciseAndCheck", false, [&] { ExerciseAndCheck(pair, pair, &defect); });
      Check(hr, "ExerciseAndCheck failed");
      // A failed card call has already raised above; a defect means that the calls worked but a
      // sensor read wrong. The first such pair ends the run.
      if (FAILED(defect)) {
        char text[256];
        std::snprintf(text, sizeof(text),
                      "ExerciseAndCheck detected a defect in Relay-Sensor Pair %ld - %ld.\n\nPlease ensure that the "
                      "dongle was properly placed on the SeaIO port.",
                      static_cast<long>(pair), static_cast<long>(pair));
        Raise(text, defect);
      }
      test_->DisplayStage("Exercised relay pair " + std::to_string(pair));
    }
    Check(test_->AddMessage("Test complete and was successful for all relay/sensor pairs"),
          "pSealevelBitCheckTest->AddMessage failed");
    Check(test_->SetStatus(QZ_TEST_STATE_COMPLETE_PASSED), "m_pTest->SetStatus failed");
  });
  // Set outside the guard so that any raised step, from a missing card to a wrong sensor, ends as
  // failed.
  if (FAILED(hr)) test_->SetStatus(QZ_TEST_STATE_COMPLETE_FAILED);
  SetControls(true);
  return hr;
}

void CBitCheckRunner::ExerciseAndCheck(LONG relay, LONG sensor, HRESULT* defect) {
  *defect = S_OK;
  LONG previous = 1;
  for (int cycle = 0; cycle < kCycles && *defect == S_OK; ++cycle) {
    // The first cycle turns all relays to 0 and then this one to 1; the next turns all to 1 and
    // this one to 0, so the pair is tried in both directions.
    const LONG state = previous ? 0 : 1;
    const HRESULT all = Guarded(test_, kClass, "TurnAllRelays", false, [&] { TurnAllRelays(state); });
    Check(all, "TurnAllRelays failed");
    Sleep(kSettleMs);
    Check(dio_->WriteBit(relay, previous), "m_pIQZDIO->WriteBit failed");
    Sleep(kSettleMs);
    previous = state;
    bool all_right = false;
    const HRESULT read = Guarded(test_, kClass, "AllShouldBeExcept", false,
                                 [&] { AllShouldBeExcept(sensor, state, &all_right); });
    Check(read, "AllShouldBeExcept failed");
    if (!all_right) *defect = E_FAIL;
  }
}

void CBitCheckRunner::TurnAllRelays(LONG state) {
  for (LONG bit = 0; bit < kPairs; ++bit) Check(dio_->WriteBit(bit, state), "m_pIQZDIO->WriteBit failed");
}

void CBitCheckRunner::AllShouldBeExcept(LONG sensor, LONG state, bool* all_right) {
  *all_right = true;
  for (LONG bit = 0; bit < kPairs; ++bit) {
    LONG level = 0;
    Check(dio_->ReadBit(bit, &level), "m_pIQZDIO->ReadBit failed");
    const bool on = level == 1;
    // For sensor 0 and state 0, bit 0 must read on and the others off; state 1 reverses both.
    const bool want_on = bit == sensor ? !state : state != 0;
    if (on != want_on) {
      *all_right = false;
      return;
    }
  }
}

void CBitCheckRunner::CloseSealevelCard() {
  dio_.Reset();
  if (device_) {
    Check(device_->DisConnect(), "m_pIQZDevice->Disconnect failed");
    Check(device_->Destroy(), "m_pIQZDevice->Destroy failed");
  }
}

HRESULT CBitCheckRunner::Close() {
  return Guarded(test_, kClass, "OnCancel", true, [&] {
    // The result is kept so that the device is released and the status settled before a failed
    // close is raised.
    const HRESULT closed = Guarded(test_, kClass, "CloseSealevelCard", false, [&] { CloseSealevelCard(); });
    device_.Reset();
    if (test_->Status() != QZ_TEST_STATE_COMPLETE_PASSED)
      Check(test_->SetStatus(QZ_TEST_STATE_COMPLETE_FAILED), "m_pTest->SetStatus failed");
    Check(closed, "CloseSealevelCard failed");
  });
}

}  // namespace qz::screeningroom
