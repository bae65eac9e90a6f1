// The thread's error-info slot behind SetErrorInfo and GetErrorInfo.
//
// The slot is a plain thread-local pointer holding one reference, so it stays valid for the whole life of
// the thread, including while other thread-local objects are destroyed. A second thread-local object,
// created the first time the thread stores an item, releases what is pending when the thread ends; items
// stored after that (by code that runs during the thread's own teardown) are released at once.
#include "com/errorinfo.h"

#include <utility>

namespace qz::detail {
[[gnu::tls_model("initial-exec")]] constinit thread_local IErrorInfo* t_pending_error_info = nullptr;
}  // namespace qz::detail

namespace {

using qz::detail::t_pending_error_info;

thread_local bool t_ended = false;  // set once the thread's teardown has drained the slot

struct SlotDrain {
  bool armed = false;  // written on first use, which registers the destructor with the thread
  ~SlotDrain() {
    t_ended = true;
    // Releasing an item may run code that stores another one; keep draining until the slot stays empty.
    while (IErrorInfo* p = std::exchange(t_pending_error_info, nullptr)) p->Release();
  }
};
thread_local SlotDrain t_drain;

}  // namespace

HRESULT SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo) {
  if (dwReserved != 0) return E_INVALIDARG;
  if (perrinfo) perrinfo->AddRef();
  if (t_ended) {
    if (perrinfo) perrinfo->Release();
    return S_OK;
  }
  t_drain.armed = true;  // makes sure the thread releases its item when it ends
  IErrorInfo* previous = std::exchange(t_pending_error_info, perrinfo);
  if (previous) previous->Release();  // after the swap: its release may store a new item
  return S_OK;
}

HRESULT GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo) {
  if (!pperrinfo) return E_INVALIDARG;
  *pperrinfo = nullptr;
  if (dwReserved != 0) return E_INVALIDARG;
  *pperrinfo = std::exchange(t_pending_error_info, nullptr);
  return *pperrinfo ? S_OK : S_FALSE;
}
