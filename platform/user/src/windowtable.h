// The process's window classes and windows, and the foreground window, under one lock (the window lock).
//
// Lock order: the window lock, then a message queue's mutex (posting under the window lock keeps the
// messages of a window in step with its destruction). The cursor and icon locks are separate leaves. No lock
// of this layer is held while a window procedure runs: callers look a window up, copy what they need, unlock,
// and only then call its procedure.
#pragma once

#include "user/user.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qz::user {

class MessageQueue;

struct WindowClass {
  std::u16string name;
  std::u16string key;  // the name folded for comparison
  ATOM atom;
  HINSTANCE instance;
  UINT style;
  WNDPROC proc;
  HICON icon;
  HICON small_icon;
  HCURSOR cursor;
  HBRUSH background;
  int windows = 0;  // windows of the class not yet freed; guarded by the window lock
};

struct Window {
  HWND handle;
  std::shared_ptr<WindowClass> window_class;
  WNDPROC proc;
  std::shared_ptr<MessageQueue> queue;  // the owning thread's
  DWORD thread_id;
  // Guarded by the window lock:
  std::u16string title;
  DWORD style;
  DWORD ex_style;
  RECT rect;
  LONG_PTR user_data = 0;
  HICON big_icon = nullptr;
  HICON small_icon = nullptr;
  bool destroying = false;  // DestroyWindow has begun; the window stays usable until freed
};

struct WindowTable {
  std::mutex lock;                                             // the window lock
  std::map<std::u16string, ATOM> atoms;                        // class name key -> atom; guarded by lock
  ATOM next_atom = 0xC000;                                     // guarded by lock
  std::vector<std::shared_ptr<WindowClass>> classes;           // guarded by lock
  std::map<uintptr_t, std::shared_ptr<Window>> windows;        // by handle, in creation order; guarded by lock
  uintptr_t next_handle = 0x10000;                             // guarded by lock
  HWND foreground = nullptr;                                   // guarded by lock
  bool foreground_locked = false;                              // guarded by lock

  // The live window of a handle, or null (lock held).
  Window* Find(HWND hwnd);
};

// The process's table; never destroyed (windows may be destroyed from static destructors).
WindowTable& Windows();

// The window of a handle, or null with ERROR_INVALID_WINDOW_HANDLE (takes the window lock).
std::shared_ptr<Window> LookupWindow(HWND hwnd);

// Calls the window's procedure on the calling thread, without any lock held. False (and *result 0) when the
// handle is no live window.
bool CallProcedure(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result);

// Queues a posted message for the window's thread (window lock held); the time and cursor position are the
// caller's, read before it took the lock.
void PostLocked(Window& window, UINT msg, WPARAM wParam, LPARAM lParam, DWORD time, POINT pt);

// The class registered under a name or atom for a module (window lock held): the module's own class, or with
// `exact` false, failing that, one registered without a module. Null when there is none.
std::shared_ptr<WindowClass> FindClassLocked(WindowTable& t, LPCWSTR className, HINSTANCE instance, bool exact);

// Folds a class or window name for comparison: ASCII letters compare without regard to case.
std::u16string FoldName(const char16_t* name);

// The cursor position, for the records of posted messages (takes the cursor lock).
POINT CursorPosition();

// Whether a handle is a live icon or cursor (takes the icon lock).
bool IsIcon(HICON icon);
// The system arrow, a shared cursor made on first use.
HCURSOR ArrowCursor();

// Puts the foreground state and the cursor back to their first state.
void ResetForeground();
void ResetCursor();

}  // namespace qz::user
