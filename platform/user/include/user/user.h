// Windows, window classes, message queues, icons and the cursor in place of USER's.
//
// A window here has no pixels of its own: it is an object with a class, a window procedure, a title, styles,
// a rectangle, a shown/minimised state and its icons, owned by the thread that created it. That thread's
// message queue delivers the window's posted messages (GetMessageW/PeekMessageW + DispatchMessageW) and the
// messages other threads send it. What the display shows comes from the display layer (ddraw/ddraw.h), which
// uses a window only as the owner of exclusive full-screen mode and as the receiver of activation messages.
//
// Activation: one window of the process is the foreground (active) window. SetForegroundWindow makes another
// window active: the old one is posted WM_ACTIVATE (WA_INACTIVE), the new one WM_ACTIVATE (WA_ACTIVE, lParam
// the old window). The display layer does this when a window takes exclusive mode, and when the display comes
// back to it after another program had it. Creating a window activates nothing.
//
// The cursor is process-wide state (position, clip rectangle, current cursor handle; null = hidden); with no
// pointing device it moves only when told to. Handles are checked: a call with a handle that is not a live
// object of the expected kind fails (null, 0 or FALSE) with ERROR_INVALID_WINDOW_HANDLE (windows) or
// ERROR_INVALID_HANDLE (icons, cursors) as the thread's last error. All calls may come from any thread.
#pragma once

#include "base/hresult.h"
#include "base/lasterror.h"
#include "base/types.h"

// ---- errors of this layer (the thread's last error) --------------------------------------------------------
constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
constexpr DWORD ERROR_CANNOT_FIND_WND_CLASS = 1407;
constexpr DWORD ERROR_CLASS_ALREADY_EXISTS = 1410;
constexpr DWORD ERROR_CLASS_DOES_NOT_EXIST = 1411;
constexpr DWORD ERROR_CLASS_HAS_WINDOWS = 1412;
constexpr DWORD ERROR_INVALID_INDEX = 1413;
constexpr DWORD ERROR_RESOURCE_NAME_NOT_FOUND = 1814;

// ---- handles and scalars ---------------------------------------------------------------------------------
struct HWND__;
using HWND = HWND__*;  // also declared by gdi/gdi.h
struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;  // a module: the base address of a loaded library or program (ModuleOf)
using HMODULE = HINSTANCE;
struct HICON__;
using HICON = HICON__*;
using HCURSOR = HICON;  // cursors are icons with a hot spot; here nothing tells them apart
struct HBRUSH__;
using HBRUSH = HBRUSH__*;  // only the system colour brushes (HBRUSH)(COLOR_xxx + 1) exist
struct HMENU__;
using HMENU = HMENU__*;
using HANDLE_IMAGE = void*;  // what LoadImageW returns (an HICON for IMAGE_ICON and IMAGE_CURSOR)

using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using ATOM = WORD;

using WNDPROC = LRESULT (*)(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// A numeric resource or class name in place of a text, as MAKEINTRESOURCEW makes it.
inline LPCWSTR MAKEINTRESOURCEW(WORD id) { return reinterpret_cast<LPCWSTR>(static_cast<uintptr_t>(id)); }
inline bool IS_INTRESOURCE(LPCWSTR name) { return (reinterpret_cast<uintptr_t>(name) >> 16) == 0; }

// ---- messages ----------------------------------------------------------------------------------------------
constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;  // lParam: CREATESTRUCTW*; -1 from the procedure fails the creation
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_ACTIVATE = 0x0006;  // LOWORD(wParam): WA_xxx
constexpr UINT WM_CLOSE = 0x0010;     // DefWindowProcW destroys the window
constexpr UINT WM_QUIT = 0x0012;      // GetMessageW returns 0 when it takes this
constexpr UINT WM_ERASEBKGND = 0x0014;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_SETCURSOR = 0x0020;
constexpr UINT WM_GETICON = 0x007F;    // wParam ICON_xxx; DefWindowProcW returns the window's icon
constexpr UINT WM_SETICON = 0x0080;    // wParam ICON_xxx, lParam HICON; DefWindowProcW returns the old one
constexpr UINT WM_NCCREATE = 0x0081;   // lParam: CREATESTRUCTW*; FALSE from the procedure fails the creation
constexpr UINT WM_NCDESTROY = 0x0082;  // the last message a window receives
constexpr UINT WM_USER = 0x0400;

constexpr WPARAM WA_INACTIVE = 0;
constexpr WPARAM WA_ACTIVE = 1;
constexpr WPARAM WA_CLICKACTIVE = 2;

constexpr WPARAM ICON_SMALL = 0;
constexpr WPARAM ICON_BIG = 1;

// ---- styles, show commands, class styles --------------------------------------------------------------
constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_MINIMIZE = 0x20000000;
constexpr DWORD WS_EX_TOPMOST = 0x00000008;

constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_RESTORE = 9;

constexpr UINT CS_VREDRAW = 0x0001;
constexpr UINT CS_HREDRAW = 0x0002;
constexpr UINT CS_DBLCLKS = 0x0008;

constexpr int COLOR_WINDOW = 5;

constexpr int GWL_STYLE = -16;
constexpr int GWL_EXSTYLE = -20;
constexpr int GWLP_USERDATA = -21;

constexpr UINT LSFW_LOCK = 1;
constexpr UINT LSFW_UNLOCK = 2;

constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;

constexpr UINT IMAGE_ICON = 1;
constexpr UINT IMAGE_CURSOR = 2;
constexpr UINT LR_DEFAULTCOLOR = 0x0000;
constexpr UINT LR_SHARED = 0x8000;  // the handle is shared and never destroyed

// The system arrow (LoadCursorW(nullptr, IDC_ARROW)).
inline LPCWSTR const IDC_ARROW = MAKEINTRESOURCEW(32512);

// ---- records --------------------------------------------------------------------------------------------
struct WNDCLASSEXW {
  UINT cbSize;  // sizeof(WNDCLASSEXW)
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;  // must be 0
  int cbWndExtra;  // must be 0
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCWSTR lpszMenuName;
  LPCWSTR lpszClassName;  // a text, or MAKEINTRESOURCEW(atom) when unregistering/creating
  HICON hIconSm;
};

struct CREATESTRUCTW {
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  LPCWSTR lpszName;
  LPCWSTR lpszClass;
  DWORD dwExStyle;
};

struct MSG {
  HWND hwnd;  // null for a thread message (WM_QUIT)
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;  // milliseconds of the platform's time source when posted
  POINT pt;    // cursor position when posted
};

// ---- window classes ------------------------------------------------------------------------------------
// Registers a class for the given module (hInstance, may be null). The atom, or 0 with
// ERROR_CLASS_ALREADY_EXISTS / ERROR_INVALID_PARAMETER (bad cbSize, null procedure or name, extra bytes).
ATOM RegisterClassExW(const WNDCLASSEXW* wc);
// FALSE with ERROR_CLASS_HAS_WINDOWS while windows of the class exist, ERROR_CLASS_DOES_NOT_EXIST if unknown.
BOOL UnregisterClassW(LPCWSTR className, HINSTANCE hInstance);

// ---- windows ------------------------------------------------------------------------------------------------
// Creates a top-level window (hWndParent must be null) owned by the calling thread. The procedure receives
// WM_NCCREATE and WM_CREATE, both sent before this returns; a FALSE / -1 result destroys the window again and
// the call returns null. With WS_VISIBLE the window starts shown (no message). Null with
// ERROR_CANNOT_FIND_WND_CLASS for an unknown class.
HWND CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle, int x, int y,
                     int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance, LPVOID lpParam);
// Sends WM_DESTROY and WM_NCDESTROY and frees the window; its queued messages are dropped. Any thread may
// destroy a window (an object that owns a window may be released on any thread): the procedure then gets the
// two messages on the destroying thread.
BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);
// Shows, hides, minimises or restores (a state change: no message is sent, activation does not move);
// returns whether the window was visible before.
BOOL ShowWindow(HWND hwnd, int nCmdShow);
BOOL IsWindowVisible(HWND hwnd);
BOOL IsIconic(HWND hwnd);
BOOL GetWindowRect(HWND hwnd, RECT* rc);
// Copies the title (at most nMaxCount - 1 characters and a terminator); the length copied.
int GetWindowTextW(HWND hwnd, LPWSTR text, int nMaxCount);
BOOL SetWindowTextW(HWND hwnd, LPCWSTR text);
LONG GetWindowLongW(HWND hwnd, int index);  // GWL_STYLE, GWL_EXSTYLE
LONG_PTR GetWindowLongPtrW(HWND hwnd, int index);  // GWLP_USERDATA, GWL_STYLE, GWL_EXSTYLE
LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value);  // GWLP_USERDATA; returns the old value
// The thread id (GetCurrentThreadId's value) of the owning thread; 0 for a bad handle.
DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId);
// Finds a top-level window by class and/or title (null matches any); null when none.
HWND FindWindowW(LPCWSTR className, LPCWSTR windowName);

// ---- activation ----------------------------------------------------------------------------------------
// Makes hwnd the foreground window (see the top of this file). TRUE, also when hwnd already is the foreground
// window (then no message is posted). The foreground lock keeps other programs from taking the foreground;
// this process has no other program to refuse, so the lock never refuses this call.
BOOL SetForegroundWindow(HWND hwnd);
HWND GetForegroundWindow();
// Clears the foreground window (the display was taken by another program): the old window is posted
// WM_ACTIVATE (WA_INACTIVE).
void ClearForegroundWindow();
// LSFW_LOCK / LSFW_UNLOCK of the process's foreground lock; IsForegroundLocked tells its state.
BOOL LockSetForegroundWindow(UINT uLockCode);
bool IsForegroundLocked();

// ---- messages ------------------------------------------------------------------------------------------------
// Calls the window's procedure: directly on the owning thread; from another thread, the message waits in the
// owner's queue until the owner next calls GetMessageW or PeekMessageW (which run sent messages first), and
// the sender waits for the result. 0 with ERROR_INVALID_WINDOW_HANDLE for a bad window.
LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Queues the message for the owning thread. FALSE for a bad window. Once the owning thread has ended the
// message is dropped (nobody will read it) and the call still succeeds; SendMessageW to such a window fails
// at once (0, ERROR_INVALID_WINDOW_HANDLE), as does a send whose window is destroyed before it is handled.
BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Queues WM_QUIT (wParam exitCode) for the calling thread. It is taken, whatever the filters, once no other
// posted message that the filters let through is waiting.
void PostQuitMessage(int exitCode);
// Waits for the calling thread's next posted message (running sent messages meanwhile); 0 for WM_QUIT, else
// TRUE; -1 when hwnd is not a window of the calling thread (ERROR_INVALID_WINDOW_HANDLE). hwnd null takes any
// message of the thread; filters wMsgFilterMin..Max (both 0: all).
BOOL GetMessageW(MSG* msg, HWND hwnd, UINT wMsgFilterMin, UINT wMsgFilterMax);
// As GetMessageW without waiting: TRUE when a message was there (removed with PM_REMOVE).
BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg);
BOOL TranslateMessage(const MSG* msg);  // no keyboard: FALSE
// Calls the procedure of msg->hwnd with the message; 0 for a thread message.
LRESULT DispatchMessageW(const MSG* msg);
// The default handling: WM_CLOSE destroys the window; WM_SETICON stores the icon and returns the old one;
// WM_GETICON returns it; WM_NCCREATE returns TRUE; everything else 0.
LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// ---- icons and cursors ---------------------------------------------------------------------------------
// An icon resource of a module (IMAGE_ICON, name MAKEINTRESOURCEW(id)) scaled to cx x cy (0: its own size),
// or the system arrow for IMAGE_CURSOR with a null module and IDC_ARROW. Null with
// ERROR_RESOURCE_NAME_NOT_FOUND when the module has no such resource. Destroy icons with DestroyIcon unless
// LR_SHARED was given.
HANDLE_IMAGE LoadImageW(HINSTANCE hInstance, LPCWSTR name, UINT type, int cx, int cy, UINT fuLoad);
HCURSOR LoadCursorW(HINSTANCE hInstance, LPCWSTR cursorName);  // shared; only IDC_ARROW of null exists
BOOL DestroyIcon(HICON icon);
// The size of an icon; FALSE for a bad handle.
BOOL GetIconSize(HICON icon, int* cx, int* cy);

// Sets the current cursor (null hides it) and returns the previous one.
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursor();
// Moves the cursor, kept inside the clip rectangle when there is one.
BOOL SetCursorPos(int x, int y);
BOOL GetCursorPos(POINT* pt);
// Confines the cursor to rc (right and bottom exclusive); null frees it.
BOOL ClipCursor(const RECT* rc);
// The confining rectangle; FALSE when the cursor is free.
BOOL GetClipCursor(RECT* rc);

namespace qz::user {

// The module (library or program) that holds address: its load base, as HINSTANCE; null if none.
HINSTANCE ModuleOf(const void* address);

// An icon image: width x height 0xAARRGGBB pixels, rows top-down, owned by the caller.
struct IconImage {
  int width;
  int height;
  const DWORD* pixels;
};

// A module's icon resource, registered for as long as this object lives (declare one at namespace scope in
// the library that carries the icon): LoadImageW(ModuleOf(&that object), MAKEINTRESOURCEW(id), IMAGE_ICON...)
// then finds it. The pixels must outlive the registration.
class IconResource {
 public:
  IconResource(const void* addressInModule, WORD id, IconImage image);
  ~IconResource();
  IconResource(const IconResource&) = delete;
  IconResource& operator=(const IconResource&) = delete;

 private:
  HINSTANCE module_;
  WORD id_;
};

// Back to the first state (no windows may exist): no foreground window, foreground unlocked, cursor visible
// (the arrow) at (0, 0) and free. For tests.
void ResetForTests();

}  // namespace qz::user
