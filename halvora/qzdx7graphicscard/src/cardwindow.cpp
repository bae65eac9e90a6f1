// CardWindow: the window class of this library and the dispatch of its messages; see cardwindow.h.
#include "cardwindow.h"

#include "cardicon.h"

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <shared_mutex>
#include <string>

namespace qzdx7 {
namespace {

// Held shared by every dispatch to an object, and exclusively while an object is detached from its window.
std::shared_mutex& DispatchGate() {
  static std::shared_mutex gate;
  return gate;
}

// How deep the calling thread is in dispatches to objects: a message sent from inside a handler runs nested
// and already holds the gate.
thread_local int t_dispatchDepth = 0;

// The window class, registered on first use and removed with the library. Its name carries the library's
// address, so two copies of the library never share one.
class WindowClass {
 public:
  explicit WindowClass(WNDPROC proc) {
    char address[32];
    std::snprintf(address, sizeof(address), "%p", static_cast<void*>(CardLibrary()));
    name_ = u"QZDX7GraphicsCard:";
    for (const char* c = address; *c; ++c) name_ += static_cast<char16_t>(*c);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
    wc.lpfnWndProc = proc;
    wc.hInstance = CardLibrary();
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_WINDOW + 1));
    wc.lpszClassName = name_.c_str();
    atom_ = RegisterClassExW(&wc);
  }
  ~WindowClass() {
    if (atom_) UnregisterClassW(name_.c_str(), CardLibrary());
  }
  LPCWSTR Name() const { return atom_ ? name_.c_str() : nullptr; }

 private:
  std::u16string name_;
  ATOM atom_ = 0;
};

}  // namespace

HWND CardWindow::CreateCardWindow(LPCWSTR title, const RECT& rc, DWORD style, DWORD exStyle) {
  static WindowClass windowClass(&CardWindow::WindowProc);
  if (!windowClass.Name()) return nullptr;
  HWND hwnd = CreateWindowExW(exStyle, windowClass.Name(), title, style, rc.left, rc.top, rc.right - rc.left,
                              rc.bottom - rc.top, nullptr, nullptr, CardLibrary(), nullptr);
  if (!hwnd) return nullptr;
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  m_hWnd.store(hwnd);
  return hwnd;
}

void CardWindow::DestroyCardWindow() {
  HWND hwnd = m_hWnd.exchange(nullptr);
  if (!hwnd) return;
  if (t_dispatchDepth > 0) {
    // Inside a dispatch on the window's own thread: no other thread dispatches this window's messages.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
  } else {
    std::unique_lock gate(DispatchGate());
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
  }
  DestroyWindow(hwnd);
}

LRESULT CardWindow::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  {
    std::shared_lock<std::shared_mutex> gate;
    if (t_dispatchDepth == 0) gate = std::shared_lock(DispatchGate());
    auto* self = reinterpret_cast<CardWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self) {
      struct Depth {
        Depth() { ++t_dispatchDepth; }
        ~Depth() { --t_dispatchDepth; }
      } depth;
      LRESULT result = 0;
      if (self->ProcessWindowMessage(hwnd, msg, wParam, lParam, &result)) return result;
    }
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

}  // namespace qzdx7
