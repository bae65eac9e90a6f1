// QZLanguage; see qzlanguage.h.
#include "actorframework/qzlanguage.h"

#include "base/paths.h"
#include "base/utf.h"
#include "com/errorinfo.h"
#include "framework/qzerrors.h"
#include "framework/qzprocesslocale.h"
#include "halvora/qzmessagecodes.h"

#include <clocale>
#include <dlfcn.h>
#include <sstream>
#include <map>
#include <mutex>

namespace {

// Looks up message texts by number in a table file for the current locale, held in one
// process-wide LanguageState. GetTranslation cleans the locale name, reads a new table when that
// name differs from the loaded one, and then searches the map. The two setters empty the cache, so
// the next lookup reads the files again. These three entry points take the state's lock
// themselves; CurrentLocale expects its caller to hold it.
constexpr size_t kMaxText = 511;

struct LanguageState {
  std::mutex lock;
  std::string directory;                     // empty: beside the library
  QZLanguage::LocaleSource source = nullptr;  // null: the process locale
  bool loaded = false;
  std::u16string loadedLocale;
  std::map<UINT, std::u16string> texts;
};

LanguageState& State() {
  static LanguageState state;
  return state;
}

std::string DefaultDirectory() {
  Dl_info info{};
  // dladdr finds the module that contains this function's address: a library at /opt/x/libq.so
  // gives /opt/x/lang, and a name without a slash gives ./lang.
  if (!dladdr(reinterpret_cast<void*>(&DefaultDirectory), &info) || !info.dli_fname) return "lang";
  std::string self = info.dli_fname;
  const size_t cut = self.rfind('/');
  return (cut == std::string::npos ? std::string(".") : self.substr(0, cut)) + "/lang";
}

std::u16string CurrentLocale(const LanguageState& s) {
  // The source runs while the lock is held. It must not call GetTranslation or a setter, because
  // std::mutex is not recursive.
  if (s.source) return s.source();
  if (const auto locale = qz::CurrentProcessLocale()) return qz::ToUtf16(locale->Name());
  const char* name = std::setlocale(LC_ALL, nullptr);  // a query only: nothing sets the global locale
  return qz::ToUtf16(name ? name : "");
}

// Reads a table file: "number<TAB>text" per line; lines that do not start with a number are skipped.
bool ReadTable(const std::string& path, std::map<UINT, std::u16string>* out) {
  // The directory may be set by a caller: the table is read as a file named by data.
  std::string content;
  // The caller's map is assigned only after the whole file has been read, so a failure leaves it
  // untouched.
  if (FAILED(qz::ReadNamedFile(path, &content))) return false;
  std::istringstream in(content);
  std::map<UINT, std::u16string> texts;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t tab = line.find('\t');
    if (tab == std::string::npos || tab == 0) continue;
    UINT id = 0;
    bool digits = true;
    for (size_t i = 0; i < tab; ++i) {
      if (line[i] < '0' || line[i] > '9') digits = false;
      else id = id * 10 + static_cast<UINT>(line[i] - '0');
    }
    if (!digits) continue;
    std::u16string text = qz::ToUtf16(std::string_view(line).substr(tab + 1));
    // The limit counts UTF-16 units, not bytes of the file.
    if (text.size() > kMaxText) text.resize(kMaxText);
    // When a number occurs twice, the later line wins.
    texts[id] = std::move(text);
  }
  *out = std::move(texts);
  return true;
}

}  // namespace

// Drops blanks, apostrophes, hyphens and parenthesised parts, and cuts at the first dot outside
// parentheses: "de_DE.UTF-8" gives "de_DE" and "sr (Latn)_RS" gives "sr_RS". The position does not
// advance after an erase, since the next character has moved into it.
std::u16string QZLanguage::CleanLocaleName(std::u16string_view name) {
  std::u16string s(name);
  size_t pos = 0;
  for (;;) {
    pos = s.find_first_of(u" ()'-.", pos);
    if (pos == std::u16string::npos) break;
    switch (s[pos]) {
      case u'(': {
        const size_t close = s.find(u')', pos);
        s.erase(pos, close == std::u16string::npos ? 1 : close - pos + 1);
        break;
      }
      case u'.':
        s.erase(pos);
        return s;
      default:
        s.erase(pos, 1);
        break;
    }
  }
  return s;
}

std::u16string QZLanguage::GetTranslation(UINT uID) {
  LanguageState& s = State();
  std::u16string result;
  try {
    std::lock_guard lock(s.lock);
    const std::u16string locale = CleanLocaleName(CurrentLocale(s));
    // A failed load changes neither field, so the next call tries the files again.
    if (!s.loaded || locale != s.loadedLocale) {
      const std::string dir = s.directory.empty() ? DefaultDirectory() : s.directory;
      // pt_BR tries Lang_pt_BR.txt and then Lang_pt.txt; without an underscore both names are the
      // same.
      const size_t underscore = locale.rfind(u'_');
      const std::u16string primary = u"Lang_" + locale + u".txt";
      const std::u16string fallback =
          u"Lang_" + (underscore == std::u16string::npos ? locale : locale.substr(0, underscore)) + u".txt";
      std::map<UINT, std::u16string> texts;
      if (ReadTable(dir + "/" + qz::ToUtf8(primary), &texts) || ReadTable(dir + "/" + qz::ToUtf8(fallback), &texts)) {
        s.texts = std::move(texts);
        s.loaded = true;
        s.loadedLocale = locale;
      } else {
        CQZMethodContext ctx(u"QZLanguage::GetTranslation");
        qz::ErrorItem(ctx, qz::halvora::kMsgLoadLanguage, E_FAIL, u"Load language DLL")
            .Param(u"Locale", locale)
            .Param(u"Filename", primary + u", " + fallback)
            .Log();
      }
    }
    // Before any table was read there is nothing to look in: the main program holds no texts.
    auto it = s.texts.find(uID);
    if (it != s.texts.end()) result = it->second;
  } catch (...) {
    // An exception from the lookup, the locale source included, becomes an empty text for the
    // caller.
    result.clear();
  }
  qz::DiscardErrorInfo();
  return result;
}

void QZLanguage::SetTableDirectory(const std::string& directory) {
  LanguageState& s = State();
  std::lock_guard lock(s.lock);
  s.directory = directory;
  s.loaded = false;
  s.loadedLocale.clear();
  s.texts.clear();
}

void QZLanguage::SetLocaleSource(LocaleSource source) {
  LanguageState& s = State();
  std::lock_guard lock(s.lock);
  s.source = source;
  s.loaded = false;
  s.loadedLocale.clear();
  s.texts.clear();
}
