// Translations: texts that depend on the machine's language (the words of formatted time fields, for example),
// looked up by number in the language table of the process's current locale. Tables are data files
// "Lang_<locale>.txt" in the "lang" directory beside the library: one text per line, its number, a tab, the text
// in UTF-8. The table of the full cleaned locale name is tried first ("Lang_English_UnitedStates.txt"), then that
// of its part before the last underscore ("Lang_English.txt"). A table is read on first use and again whenever
// the locale changes; nothing is ever loaded from a library or a bare name.
//
// One process-wide lock covers the whole look-up (the check, the reload and the copy of the text).
#pragma once

#include "base/types.h"

#include <string>
#include <string_view>

class QZLanguage {
 public:
  // The text of number uID (at most 511 characters), or empty when there is none. Never fails: a table that
  // cannot be read is logged ("Load language DLL") and the previous one stays in use.
  static std::u16string GetTranslation(UINT uID);

  // The locale name cleaned for a file name: "(...)" groups, blanks, apostrophes and hyphens removed, and
  // everything from the first period on ("English_United States.1252" gives "English_UnitedStates").
  static std::u16string CleanLocaleName(std::u16string_view name);

  // For tests: the directory of the tables (empty: "lang" beside the library), and where the locale name comes
  // from (null: the C runtime's current locale for all categories). Both reset the loaded table.
  static void SetTableDirectory(const std::string& directory);
  using LocaleSource = std::u16string (*)();
  static void SetLocaleSource(LocaleSource source);
};
