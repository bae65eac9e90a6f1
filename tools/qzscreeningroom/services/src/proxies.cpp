// The workbench's callback classes (see qzscreeningroom/proxies.h).
#include "qzscreeningroom/proxies.h"

#include "kernel/event.h"

namespace qz::screeningroom {
namespace {

// The receiver dialog that readings go to. The lock is held for the whole of a delivery, so taking the sink
// out under it waits for a delivery in progress.
std::mutex& ReadingsLock() {
  static std::mutex lock;
  return lock;
}
ReceiverReadings* g_readings = nullptr;  // guarded by ReadingsLock()

}  // namespace

ReceiverReadingsRegistration::ReceiverReadingsRegistration(ReceiverReadings* sink) : sink_(sink) {
  std::lock_guard lock(ReadingsLock());
  g_readings = sink_;
}

void ReceiverReadingsRegistration::Unregister() {
  if (!registered_) return;
  registered_ = false;
  std::lock_guard lock(ReadingsLock());
  // A newer dialog may have taken the place; its registration stays.
  if (g_readings == sink_) g_readings = nullptr;
}

HANDLE PlayConfirmationEvent() {
  static const HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  return event;
}

}  // namespace qz::screeningroom

HRESULT CoIRDProxy::Status(int iCommand, HRESULT /*hrReturn*/, LONG /*lCookie*/, VARIANT* pvarValue) {
  if ((iCommand != QZ_SIGNAL_QUALITY_NOISE && iCommand != QZ_SIGNAL_QUALITY) || !pvarValue) return S_OK;
  qz::Variant value;
  if (FAILED(VariantChangeType(&value, pvarValue, 0, VT_I4))) return S_OK;  // not a number: nothing to show
  std::lock_guard lock(qz::screeningroom::ReadingsLock());
  qz::screeningroom::ReceiverReadings* sink = qz::screeningroom::g_readings;
  if (!sink) return S_OK;  // no receiver dialog open: the reading is dropped
  if (iCommand == QZ_SIGNAL_QUALITY_NOISE)
    sink->OnSignalToNoise(value.lVal);
  else
    sink->OnSignalQuality(value.lVal);
  return S_OK;
}

HRESULT CoSTBCardProxy::NotifyFrame(LONG* plFrame) {
  if (!plFrame) return E_POINTER;
  SetEvent(qz::screeningroom::PlayConfirmationEvent());
  return E_NOTIMPL;
}
