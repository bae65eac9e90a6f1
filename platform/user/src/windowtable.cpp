// The process's window table and the helpers every part of the window layer shares (see windowtable.h).
#include "windowtable.h"

#include "messagequeue.h"

namespace qz::user {

WindowTable& Windows() {
  static WindowTable* table = new WindowTable;
  return *table;
}

Window* WindowTable::Find(HWND hwnd) {
  auto it = windows.find(reinterpret_cast<uintptr_t>(hwnd));
  return it == windows.end() ? nullptr : it->second.get();
}

std::shared_ptr<Window> LookupWindow(HWND hwnd) {
  WindowTable& t = Windows();
  std::lock_guard lock(t.lock);
  auto it = t.windows.find(reinterpret_cast<uintptr_t>(hwnd));
  if (it == t.windows.end()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  return it->second;
}

bool CallProcedure(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  *result = 0;
  WNDPROC proc = nullptr;
  {
    WindowTable& t = Windows();
    std::lock_guard lock(t.lock);
    Window* w = t.Find(hwnd);
    if (!w) return false;
    proc = w->proc;
  }
  *result = proc(hwnd, msg, wParam, lParam);
  return true;
}

void PostLocked(Window& window, UINT msg, WPARAM wParam, LPARAM lParam, DWORD time, POINT pt) {
  window.queue->Post(MSG{window.handle, msg, wParam, lParam, time, pt});
}

std::u16string FoldName(const char16_t* name) {
  std::u16string folded(name ? name : u"");
  for (char16_t& c : folded) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return folded;
}

}  // namespace qz::user
