// The fail-mode keywords; see qzmefailmode.h.
#include "qzmefailmode.h"

#include "qzmarkupsupport.h"

namespace qz::markup {

namespace {

constexpr std::u16string_view kKeywords[] = {u"IGNORE", u"THROW", u"LOG", u"ALT"};
// Runs parallel to kKeywords: "log" is found at 2 and gives kModes[2], FM_Log_e. A keyword added
// to one table needs its mode at the same place in the other.
constexpr tagQZFailMode kModes[] = {FM_Ignore_e, FM_Throw_e, FM_Log_e, FM_Alt_e};

}  // namespace

tagQZFailMode FailModeFromKeyword(std::u16string_view text, tagQZFailMode current) {
  if (text.empty()) return current;
  int found = FindKeyword(text, kKeywords);
  return found < 0 ? FM_Ignore_e : kModes[found];
}

std::u16string_view FailModeKeyword(tagQZFailMode mode) {
  // Spells the keywords independently of kKeywords, so a new mode needs a case here too.
  switch (mode) {
    case FM_Throw_e:
      return u"THROW";
    case FM_Log_e:
      return u"LOG";
    case FM_Alt_e:
      return u"ALT";
    default:
      return u"IGNORE";
  }
}

}  // namespace qz::markup
