// The process locale: the one locale whose names and conventions our own formatters use (month and day names
// of CQZDateTime's patterns, the language tables of the actors). It is held here, not in the C run-time's
// global locale, because changing that (setlocale) while other threads format text is undefined; nothing in
// the system calls setlocale once threads run.
//
// SetProcessLocale builds the new locale first (newlocale) and swaps it in whole; readers take a counted
// reference (CurrentProcessLocale), so a locale being used by a formatter stays alive until it is done, and a
// swap never waits for a reader. Until a locale is set, readers see none and keep the run-time's "C" forms.
#pragma once

#include <locale.h>

#include <memory>
#include <string>

namespace qz {

// One locale of the C run-time, freed with its last holder.
class ProcessLocale {
 public:
  ProcessLocale(locale_t handle, std::string name) : handle_(handle), name_(std::move(name)) {}
  ~ProcessLocale();
  ProcessLocale(const ProcessLocale&) = delete;
  ProcessLocale& operator=(const ProcessLocale&) = delete;

  // For the *_l functions (nl_langinfo_l, strcoll_l ...).
  locale_t Handle() const { return handle_; }
  // The name it was set with; the system's default locale (set with "") has the name the environment gives
  // it (LC_ALL, LC_MESSAGES or LANG; "C" when none is set).
  const std::string& Name() const { return name_; }

 private:
  locale_t handle_;
  std::string name_;
};

// Makes the named locale (all categories) the process locale. The empty name selects the system's default
// locale (LANG and LC_* of the environment). False, with the process locale unchanged, when the run-time does
// not know the name.
bool SetProcessLocale(const std::string& name);

// The process locale now in force, or null when none has been set.
std::shared_ptr<const ProcessLocale> CurrentProcessLocale();

}  // namespace qz
