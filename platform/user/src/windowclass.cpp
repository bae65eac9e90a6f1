// Window classes: registration under a name and a module, with one atom per name for the whole process.
#include "windowtable.h"

namespace qz::user {
namespace {

// The name key a class is asked for by: its text, or the text behind an atom. Empty when there is none.
std::u16string KeyOf(WindowTable& t, LPCWSTR className) {
  if (!className) return {};
  if (!IS_INTRESOURCE(className)) return FoldName(className);
  const auto atom = static_cast<ATOM>(reinterpret_cast<uintptr_t>(className));
  for (const auto& [key, a] : t.atoms) {
    if (a == atom) return key;
  }
  return {};
}

}  // namespace

std::shared_ptr<WindowClass> FindClassLocked(WindowTable& t, LPCWSTR className, HINSTANCE instance, bool exact) {
  const std::u16string key = KeyOf(t, className);
  if (key.empty()) return nullptr;
  std::shared_ptr<WindowClass> common;
  for (const auto& c : t.classes) {
    if (c->key != key) continue;
    if (c->instance == instance) return c;
    if (!c->instance) common = c;
  }
  return exact ? nullptr : common;
}

}  // namespace qz::user

using namespace qz::user;

ATOM RegisterClassExW(const WNDCLASSEXW* wc) {
  if (!wc || wc->cbSize != sizeof(WNDCLASSEXW) || !wc->lpfnWndProc || !wc->lpszClassName ||
      IS_INTRESOURCE(wc->lpszClassName) || !wc->lpszClassName[0] || wc->cbClsExtra != 0 || wc->cbWndExtra != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  WindowTable& t = Windows();
  std::lock_guard lock(t.lock);
  const std::u16string key = FoldName(wc->lpszClassName);
  for (const auto& c : t.classes) {
    if (c->key == key && c->instance == wc->hInstance) {
      SetLastError(ERROR_CLASS_ALREADY_EXISTS);
      return 0;
    }
  }
  auto atom = t.atoms.find(key);
  if (atom == t.atoms.end()) {
    if (t.next_atom == 0) {  // every atom of the range is taken
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    atom = t.atoms.emplace(key, t.next_atom++).first;
  }
  auto c = std::make_shared<WindowClass>();
  c->name = wc->lpszClassName;
  c->key = key;
  c->atom = atom->second;
  c->instance = wc->hInstance;
  c->style = wc->style;
  c->proc = wc->lpfnWndProc;
  c->icon = wc->hIcon;
  c->small_icon = wc->hIconSm;
  c->cursor = wc->hCursor;
  c->background = wc->hbrBackground;
  t.classes.push_back(c);
  return c->atom;
}

BOOL UnregisterClassW(LPCWSTR className, HINSTANCE hInstance) {
  WindowTable& t = Windows();
  std::lock_guard lock(t.lock);
  auto c = FindClassLocked(t, className, hInstance, true);
  if (!c) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  if (c->windows > 0) {
    SetLastError(ERROR_CLASS_HAS_WINDOWS);
    return FALSE;
  }
  std::erase(t.classes, c);
  return TRUE;
}
