// Windows: creation with WM_NCCREATE / WM_CREATE, destruction with WM_DESTROY / WM_NCDESTROY from any thread,
// and the state a window keeps (title, styles, rectangle, shown and minimised, user data).
#include "messagequeue.h"
#include "windowtable.h"

#include "kernel/thread.h"

#include <unistd.h>

namespace qz::user {
namespace {

// Frees a window whose destruction has begun: sends WM_DESTROY (when `sendDestroy`) and WM_NCDESTROY on the
// calling thread, then drops the window and its waiting messages.
void Finish(const std::shared_ptr<Window>& w, bool sendDestroy) {
  LRESULT ignored;
  if (sendDestroy) CallProcedure(w->handle, WM_DESTROY, 0, 0, &ignored);
  CallProcedure(w->handle, WM_NCDESTROY, 0, 0, &ignored);
  {
    WindowTable& t = Windows();
    std::lock_guard lock(t.lock);
    t.windows.erase(reinterpret_cast<uintptr_t>(w->handle));
    --w->window_class->windows;
  }
  w->queue->ForgetWindow(w->handle);
}

// Marks a window as being destroyed; false when it is no window or its destruction has already begun.
bool BeginDestroy(HWND hwnd, std::shared_ptr<Window>* out) {
  WindowTable& t = Windows();
  std::lock_guard lock(t.lock);
  auto it = t.windows.find(reinterpret_cast<uintptr_t>(hwnd));
  if (it == t.windows.end() || it->second->destroying) return false;
  it->second->destroying = true;
  if (t.foreground == hwnd) t.foreground = nullptr;
  *out = it->second;
  return true;
}

// Runs `f` on the window under the window lock; false with ERROR_INVALID_WINDOW_HANDLE for a bad handle.
template <class F>
bool WithWindow(HWND hwnd, F&& f) {
  WindowTable& t = Windows();
  std::lock_guard lock(t.lock);
  Window* w = t.Find(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  f(*w);
  return true;
}

}  // namespace
}  // namespace qz::user

using namespace qz::user;

HWND CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle, int x, int y,
                     int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance, LPVOID lpParam) {
  if (hWndParent) {  // only top-level windows exist
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto w = std::make_shared<Window>();
  {
    WindowTable& t = Windows();
    std::lock_guard lock(t.lock);
    auto c = FindClassLocked(t, lpClassName, hInstance, false);
    if (!c) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    w->handle = reinterpret_cast<HWND>(t.next_handle);
    t.next_handle += 4;
    w->window_class = c;
    w->proc = c->proc;
    w->queue = MessageQueue::Current();
    w->thread_id = GetCurrentThreadId();
    w->title = lpWindowName ? lpWindowName : u"";
    w->style = dwStyle;
    w->ex_style = dwExStyle;
    w->rect = RECT{x, y, static_cast<LONG>(static_cast<uint32_t>(x) + static_cast<uint32_t>(nWidth)),
                   static_cast<LONG>(static_cast<uint32_t>(y) + static_cast<uint32_t>(nHeight))};
    ++c->windows;
    t.windows.emplace(reinterpret_cast<uintptr_t>(w->handle), w);
  }
  const HWND hwnd = w->handle;
  CREATESTRUCTW cs{lpParam, hInstance, hMenu, hWndParent, nHeight, nWidth, y, x, static_cast<LONG>(dwStyle),
                   lpWindowName, lpClassName, dwExStyle};
  const auto lp = reinterpret_cast<LPARAM>(&cs);
  LRESULT result = 0;
  // A refusal in WM_NCCREATE frees the window with WM_NCDESTROY alone; one in WM_CREATE with both messages.
  if (!CallProcedure(hwnd, WM_NCCREATE, 0, lp, &result)) return nullptr;  // destroyed by its own procedure
  if (!result) {
    std::shared_ptr<Window> self;
    if (BeginDestroy(hwnd, &self)) Finish(self, false);
    return nullptr;
  }
  if (!CallProcedure(hwnd, WM_CREATE, 0, lp, &result)) return nullptr;
  if (result == -1) {
    std::shared_ptr<Window> self;
    if (BeginDestroy(hwnd, &self)) Finish(self, true);
    return nullptr;
  }
  WindowTable& t = Windows();
  std::lock_guard lock(t.lock);
  Window* alive = t.Find(hwnd);
  return alive && !alive->destroying ? hwnd : nullptr;
}

BOOL DestroyWindow(HWND hwnd) {
  std::shared_ptr<Window> w;
  if (!BeginDestroy(hwnd, &w)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  Finish(w, true);
  return TRUE;
}

BOOL IsWindow(HWND hwnd) {
  WindowTable& t = Windows();
  std::lock_guard lock(t.lock);
  return t.Find(hwnd) ? TRUE : FALSE;
}

BOOL ShowWindow(HWND hwnd, int nCmdShow) {
  BOOL wasVisible = FALSE;
  bool known = true;
  const bool ok = WithWindow(hwnd, [&](Window& w) {
    wasVisible = (w.style & WS_VISIBLE) ? TRUE : FALSE;
    switch (nCmdShow) {
      case SW_HIDE: w.style &= ~WS_VISIBLE; break;
      case SW_SHOW: w.style |= WS_VISIBLE; break;
      case SW_SHOWNORMAL:
      case SW_RESTORE: w.style = (w.style | WS_VISIBLE) & ~WS_MINIMIZE; break;
      case SW_SHOWMINIMIZED:
      case SW_MINIMIZE: w.style |= WS_VISIBLE | WS_MINIMIZE; break;
      default: known = false;
    }
  });
  if (ok && !known) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return wasVisible;
}

BOOL IsWindowVisible(HWND hwnd) {
  BOOL visible = FALSE;
  WithWindow(hwnd, [&](Window& w) { visible = (w.style & WS_VISIBLE) ? TRUE : FALSE; });
  return visible;
}

BOOL IsIconic(HWND hwnd) {
  BOOL iconic = FALSE;
  WithWindow(hwnd, [&](Window& w) { iconic = (w.style & WS_MINIMIZE) ? TRUE : FALSE; });
  return iconic;
}

BOOL GetWindowRect(HWND hwnd, RECT* rc) {
  if (!rc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return WithWindow(hwnd, [&](Window& w) { *rc = w.rect; }) ? TRUE : FALSE;
}

int GetWindowTextW(HWND hwnd, LPWSTR text, int nMaxCount) {
  int copied = 0;
  if (!WithWindow(hwnd, [&](Window& w) {
        if (!text || nMaxCount <= 0) return;
        copied = static_cast<int>(std::min<size_t>(w.title.size(), static_cast<size_t>(nMaxCount) - 1));
        w.title.copy(text, static_cast<size_t>(copied));
        text[copied] = u'\0';
      })) {
    return 0;
  }
  if (!text || nMaxCount <= 0) SetLastError(ERROR_INVALID_PARAMETER);
  return copied;
}

BOOL SetWindowTextW(HWND hwnd, LPCWSTR text) {
  return WithWindow(hwnd, [&](Window& w) { w.title = text ? text : u""; }) ? TRUE : FALSE;
}

LONG GetWindowLongW(HWND hwnd, int index) {
  if (index != GWL_STYLE && index != GWL_EXSTYLE) {
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
  }
  return static_cast<LONG>(GetWindowLongPtrW(hwnd, index));
}

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) {
  LONG_PTR value = 0;
  bool known = true;
  WithWindow(hwnd, [&](Window& w) {
    switch (index) {
      case GWL_STYLE: value = static_cast<LONG>(w.style); break;
      case GWL_EXSTYLE: value = static_cast<LONG>(w.ex_style); break;
      case GWLP_USERDATA: value = w.user_data; break;
      default: known = false;
    }
  });
  if (!known) SetLastError(ERROR_INVALID_INDEX);
  return value;
}

LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
  if (index != GWLP_USERDATA) {
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
  }
  LONG_PTR old = 0;
  WithWindow(hwnd, [&](Window& w) {
    old = w.user_data;
    w.user_data = value;
  });
  return old;
}

DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId) {
  DWORD thread = 0;
  if (WithWindow(hwnd, [&](Window& w) { thread = w.thread_id; }) && processId) {
    *processId = static_cast<DWORD>(getpid());
  }
  return thread;
}

HWND FindWindowW(LPCWSTR className, LPCWSTR windowName) {
  WindowTable& t = Windows();
  std::lock_guard lock(t.lock);
  std::u16string classKey;
  if (className) {
    if (IS_INTRESOURCE(className)) {
      const auto atom = static_cast<ATOM>(reinterpret_cast<uintptr_t>(className));
      for (const auto& [key, a] : t.atoms) {
        if (a == atom) classKey = key;
      }
      if (classKey.empty()) return nullptr;
    } else {
      classKey = FoldName(className);
    }
  }
  const std::u16string titleKey = windowName ? FoldName(windowName) : std::u16string();
  for (const auto& [handle, w] : t.windows) {
    if (className && w->window_class->key != classKey) continue;
    if (windowName && FoldName(w->title.c_str()) != titleKey) continue;
    return w->handle;
  }
  return nullptr;
}
