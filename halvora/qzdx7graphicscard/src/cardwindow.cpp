// CardWindow: the window class of this library and the dispatch of its messages; see cardwindow.h.
#include "cardwindow.h"

#include "cardicon.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace qz::dx7 {
namespace {

// The dispatches in progress: which object each goes to, on which thread. Kept apart from the objects, so
// that a dispatch whose object was let go inside it (on its own thread) ends without touching the object.
struct Dispatches {
  std::mutex lock;  // also guards every window's GWLP_USERDATA attachment; never held while a message runs
  std::condition_variable ended;
  std::map<uint64_t, std::pair<const void*, std::thread::id>> active;  // by dispatch number; guarded by lock
  uint64_t next = 0;                                                    // guarded by lock
};
Dispatches& InProgress() {
  static Dispatches* d = new Dispatches;  // never destroyed: windows may be let go during process exit
  return *d;
}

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
  {
    Dispatches& d = InProgress();
    std::unique_lock lock(d.lock);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    const auto self = std::this_thread::get_id();
    d.ended.wait(lock, [&] {
      return std::none_of(d.active.begin(), d.active.end(),
                          [&](const auto& a) { return a.second.first == this && a.second.second != self; });
    });
  }
  DestroyWindow(hwnd);
}

LRESULT CardWindow::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  Dispatches& d = InProgress();
  CardWindow* self = nullptr;
  uint64_t number = 0;
  {
    std::lock_guard lock(d.lock);
    self = reinterpret_cast<CardWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self) {
      number = ++d.next;
      d.active.emplace(number, std::make_pair(static_cast<const void*>(self), std::this_thread::get_id()));
    }
  }
  if (self) {
    struct Leave {  // also when the handler throws
      Dispatches& d;
      uint64_t number;
      ~Leave() {
        {
          std::lock_guard lock(d.lock);
          d.active.erase(number);
        }
        d.ended.notify_all();
      }
    } leave{d, number};
    LRESULT result = 0;
    if (self->ProcessWindowMessage(hwnd, msg, wParam, lParam, &result)) return result;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

}  // namespace qz::dx7
